// H.265 receive path over arbitrary input: RTP payloads through the depacketizer and the parameter-set
// tracker, what the tracker lets through into the slice-QP walk, and each payload's body through the
// parameter-set and slice-header parsers directly.
// Input: an Annex B stream (starting with a 4-byte start code; cut into payloads by our packetizer, so the
// fixtures seed it), or else payloads, each behind a one-byte length; the first three of those also go to
// the tracker as out-of-band parameter sets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/h265/h265_vps_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

namespace {

using Bytes = std::vector<uint8_t>;

void ParseDirectly(const Bytes& payload) {
  if (payload.size() < webrtc::H265::kNaluHeaderSize) return;
  const uint8_t* body = payload.data() + webrtc::H265::kNaluHeaderSize;
  const size_t size = payload.size() - webrtc::H265::kNaluHeaderSize;
  webrtc::H265VpsParser::ParseVps(body, size);
  webrtc::H265SpsParser::ParseSps(body, size);
  webrtc::H265PpsParser::ParsePps(body, size);
  uint32_t pps_id = 0, sps_id = 0;
  webrtc::H265PpsParser::ParsePpsIds(body, size, &pps_id, &sps_id);
  webrtc::H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(body, size, webrtc::H265::ParseNaluType(payload[0]));
}

class Receiver {
 public:
  void OnPayload(const Bytes& received) {
    // A copy of its own, so reading past the payload is caught.
    const Bytes payload = received;
    ParseDirectly(payload);
    webrtc::RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer_.Parse(&parsed, payload.data(), payload.size())) return;
    const auto& h265 = std::get<webrtc::RTPVideoHeaderH265>(parsed.video.video_type_header);
    if (h265.nalus_length > webrtc::kMaxNalusPerPacket) __builtin_trap();
    webrtc::video_coding::PacketBuffer::Packet packet(seq_++, 3000, false, parsed.video);
    packet.video_payload.SetData(parsed.payload, parsed.payload_length);
    if (tracker_.CopyAndFixBitstream(&packet) != webrtc::video_coding::H265VpsSpsPpsTracker::kInsert) return;
    qp_parser_.ParseBitstream(packet.video_payload.cdata(), packet.video_payload.size());
    const std::optional<int> qp = qp_parser_.GetLastSliceQp();
    if (qp && (*qp < 0 || *qp > 51)) __builtin_trap();
  }
  webrtc::video_coding::H265VpsSpsPpsTracker& tracker() { return tracker_; }

 private:
  webrtc::RtpDepacketizerH265 depacketizer_;
  webrtc::video_coding::H265VpsSpsPpsTracker tracker_;
  webrtc::H265BitstreamParser qp_parser_;
  uint16_t seq_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Receiver receiver;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    webrtc::RtpPacketizer::PayloadSizeLimits limits;
    limits.max_payload_len = 64 + static_cast<int>(size % 1200);
    webrtc::RTPVideoHeader header;
    auto packetizer = webrtc::RtpPacketizer::Create(webrtc::kVideoCodecH265, rtc::ArrayView<const uint8_t>(data, size),
                                                    limits, header, nullptr);
    webrtc::RtpPacketToSend packet(nullptr);
    while (packetizer && packetizer->NextPacket(&packet)) {
      if (packet.payload_size() > static_cast<size_t>(limits.max_payload_len)) __builtin_trap();
      receiver.OnPayload(Bytes(packet.payload().begin(), packet.payload().end()));
    }
    return 0;
  }
  std::vector<Bytes> payloads;
  for (size_t offset = 0; offset < size;) {
    const size_t length = data[offset++];
    if (length > size - offset) break;
    payloads.emplace_back(data + offset, data + offset + length);
    offset += length;
  }
  if (payloads.size() >= 3) receiver.tracker().InsertVpsSpsPpsNalus(payloads[0], payloads[1], payloads[2]);
  for (const Bytes& payload : payloads) receiver.OnPayload(payload);
  return 0;
}
