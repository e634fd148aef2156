// The reader of the packed argument buffers an application hands to the module: any bytes give complete
// records and never a read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "src/main/cpp/napi/unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisvel::commons;  // NOLINT
  {
    unpacker in(data, size);
    PRtcAuthInfo auth;
    PRoomConfig room;
    PRoomMediaOptions media;
    in >> auth >> room >> media;
  }
  {
    unpacker in(data, size);
    PStreamEncoderParam param;
    PStreamMixingConfig config;
    in >> param >> config;
    if (config.layouts.size() > size) __builtin_trap();
  }
  {
    unpacker in(data, size);
    PVideoEncoderConfiguration encoder;
    PCapturerConfiguration capture;
    PVideoSubscriptionOptions options;
    in >> encoder >> capture >> options;
    if (in.cursor() > (size > 2 ? size : 2)) __builtin_trap();
  }
  return 0;
}
