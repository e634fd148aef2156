// Arbitrary RTP payloads into the H.264 and VP8 depacketizers; whatever they accept must lie within what
// they were given or their own buffer, and packetizing it again must not fail badly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const webrtc::VideoCodecType codec = (data[0] & 1) ? webrtc::kVideoCodecVP8 : webrtc::kVideoCodecH264;
  auto depacketizer = webrtc::RtpDepacketizer::Create(codec);
  std::vector<uint8_t> assembled;
  // The rest is a sequence of payloads, each behind a one-byte length.
  size_t offset = 1;
  while (offset < size) {
    const size_t length = data[offset++];
    if (length > size - offset) break;
    // A copy of its own, so reading past the payload is caught.
    std::vector<uint8_t> payload(data + offset, data + offset + length);
    offset += length;
    webrtc::RtpDepacketizer::ParsedPayload parsed;
    if (depacketizer->Parse(&parsed, payload.data(), payload.size())) {
      assembled.insert(assembled.end(), parsed.payload, parsed.payload + parsed.payload_length);
    }
  }
  if (assembled.empty()) return 0;
  webrtc::RTPVideoHeader header;
  webrtc::RtpPacketizer::PayloadSizeLimits limits;
  limits.max_payload_len = 1 + data[0] % 200;
  auto packetizer = webrtc::RtpPacketizer::Create(codec, assembled, limits, header, nullptr);
  webrtc::RtpPacketToSend packet(nullptr);
  size_t count = 0;
  while (packetizer && packetizer->NextPacket(&packet)) {
    if (packet.payload_size() > static_cast<size_t>(limits.max_payload_len)) __builtin_trap();
    ++count;
  }
  return 0;
}
