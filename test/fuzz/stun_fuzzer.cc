// STUN codec on arbitrary bytes: parsing, integrity and fingerprint checks, and a write/read round trip of
// whatever parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "p2p/base/stun.h"

// Runs the checks on raw bytes for their memory behaviour alone, ignoring the results, then reads
// the bytes as a plain STUN message and as an ICE one. Only the ICE message goes on to the round
// trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  cricket::StunMessage::ValidateMessageIntegrity(bytes, size, "password");
  cricket::StunMessage::ValidateFingerprint(bytes, size);
  cricket::StunMessage::IsStunMessage(bytes, size);
  cricket::StunMessage plain;
  rtc::ByteBufferReader plain_buf(bytes, size);
  plain.Read(&plain_buf);

  cricket::IceMessage msg;
  rtc::ByteBufferReader buf(bytes, size);
  if (!msg.Read(&buf)) return 0;
  rtc::ByteBufferWriter out;
  if (!msg.Write(&out)) abort();
  cricket::IceMessage again;
  rtc::ByteBufferReader in(out.Data(), out.Length());
  if (!again.Read(&in) || again.attributes().size() != msg.attributes().size()) abort();
  rtc::ByteBufferWriter out2;
  // Compares the two writes, not the input, because padding bytes may differ in a message that
  // means the same.
  if (!again.Write(&out2) || std::string(out.Data(), out.Length()) != std::string(out2.Data(), out2.Length())) abort();
  return 0;
}
