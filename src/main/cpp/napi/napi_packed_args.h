// Reading a packed ArrayBuffer argument into one of its records, refusing buffers the format cannot address.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_PACKED_ARGS_H_
#define SRC_MAIN_CPP_NAPI_NAPI_PACKED_ARGS_H_

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/napi/unpacker.h"

namespace brisvel_napi {

// Fills `out` from the ArrayBuffer `value` (anything else reads as an empty buffer). False, with a log line
// naming `method`, when the buffer is larger than the 16-bit sizes of the format reach: its fields cannot be
// read as the writer meant them, so the call is refused rather than read cut short.
template <typename Record>
bool ReadPackedArg(napi_env env, napi_value value, const char* method, Record& out) {
  const BufferArg buffer = ArrayBufferOf(env, value);
  brisvel::commons::unpacker in(buffer.data, buffer.length);
  if (in.oversized()) {
    zrtc_log_print(kLogError, kLogTag, "%s: packed buffer of %zu bytes is larger than %zu bytes, refused", method,
                   buffer.length, brisvel::commons::unpacker::kMaxSize);
    return false;
  }
  in >> out;
  return true;
}

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_PACKED_ARGS_H_
