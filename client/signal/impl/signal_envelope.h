// The JSON envelope that carries signalling over the data channel, and the gzip / Brotli streams its binary
// frames hold.
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_ENVELOPE_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_ENVELOPE_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zrtc {
namespace client {
namespace signal {

enum SignalEnvelopeType {
  kEnvelopeUnknown = -1,
  kEnvelopeNotification = 1,
  kEnvelopeAck = 2,
  kEnvelopeEcho = 3,
};

// Output is produced in chunks of this size, and the whole stream is returned.
constexpr size_t kSignalCompressChunk = 16384;

// A complete gzip (RFC 1952) or Brotli (RFC 7932) stream of `text`; false when the compressor failed.
bool SignalCompress(const std::string& text, bool brotli, std::string* out);
// Signalling texts are SDP-sized; a frame that inflates beyond this is refused rather than allowed to take
// the process's memory (deflate reaches about 1000:1, Brotli far more).
constexpr size_t kSignalMaxDecompressed = 64u << 20;

// Inflates a gzip or zlib stream (Brotli: decodes). Returns true when the stream ended cleanly; on a stream
// that fails part-way, `out` holds what was decoded before the failure and false is returned. A stream
// whose output would pass `max_size` leaves `out` empty and returns false.
bool SignalDecompress(const std::string& bytes, bool brotli, std::string* out,
                      size_t max_size = kSignalMaxDecompressed);

// Compact JSON; invalid UTF-8 in texts is replaced rather than thrown on.
std::string SignalDump(const nlohmann::json& value);

// {"msg":"timeout","requestId":id,"status":-1}.
std::string SignalTimeoutReply(const std::string& msgId);

// The envelope of a request. `body` is the parsed request body (null when it was not JSON).
nlohmann::json SignalRequestEnvelope(const std::string& msgId, const std::string& name, const nlohmann::json& body,
                                     int64_t utcMillis);

// Readers of a received envelope: a member of another type counts as absent ("msgType" -1, texts empty,
// "eventData" null). "msgType" must be an integer; a fractional number counts as absent.
struct SignalEnvelopeFields {
  int type = kEnvelopeUnknown;
  std::string msgId;
  std::string eventName;
  nlohmann::json eventData;  // null when absent
};
SignalEnvelopeFields SignalReadEnvelope(const nlohmann::json& envelope);

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_ENVELOPE_H_
