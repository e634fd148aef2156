// Arbitrary packet sequences (sequence numbers, timestamps, markers, payloads) into the RTP video stream
// receiver: depacketizers, packet buffer, reference finder and NACK module together, with fake time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"
#include "video/rtp_video_stream_receiver.h"

namespace {

// Turns the input into a run of RTP packets for one SSRC and feeds them to a single receiver. The
// loop builds each packet, parses the built bytes back as a received one, then delivers it.
// Completed frames come back through the sink, whose latest frame id the loop may report as
// decoded.
class Sink : public webrtc::video_coding::OnCompleteFrameCallback,
             public webrtc::NackSender,
             public webrtc::KeyFrameRequestSender {
 public:
  void OnCompleteFrame(std::unique_ptr<webrtc::video_coding::EncodedFrame> frame) override {
    // Touch every byte handed out.
    for (size_t i = 0; i < frame->size(); ++i) checksum += frame->data()[i];
    last_id = frame->id;
  }
  void SendNack(const std::vector<uint16_t>&, bool) override {}
  void RequestKeyFrame() override {}
  unsigned checksum = 0;
  // Stays negative until a first frame completes, which holds back FrameDecoded until there is an
  // id to give.
  int64_t last_id = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::SimulatedClock clock(1000000);
  Sink sink;
  webrtc::RtpVideoStreamReceiver::Config config;
  config.remote_ssrc = 1;
  config.payload_types = {{96, webrtc::kVideoCodecVP8}, {102, webrtc::kVideoCodecH264}};
  webrtc::RtpVideoStreamReceiver receiver(&clock, config, nullptr, &sink, &sink, &sink);
  // Each record: flags (payload type, marker), sequence delta, timestamp delta, payload length, payload.
  size_t offset = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  while (offset + 4 <= size) {
    const uint8_t flags = data[offset];
    // The delta is signed, so 0 repeats a number and 0xFF steps back by one: from 0 that gives
    // 65535, which covers reordering and wraparound.
    seq = static_cast<uint16_t>(seq + static_cast<int8_t>(data[offset + 1]));
    ts += data[offset + 2] * 300u;
    const size_t length = data[offset + 3];
    offset += 4;
    // The loop condition keeps offset at or below size here, so the subtraction cannot wrap. A
    // record cut short ends the run.
    if (length > size - offset) break;
    webrtc::RtpPacketToSend packet(nullptr);
    packet.SetSsrc(1);
    packet.SetPayloadType((flags & 1) ? 96 : 102);
    packet.SetMarker((flags & 2) != 0);
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(ts);
    uint8_t* payload = packet.AllocatePayload(length);
    for (size_t i = 0; i < length; ++i) payload[i] = data[offset + i];
    offset += length;
    webrtc::RtpPacketReceived received;
    if (!received.Parse(packet.data(), packet.size())) continue;
    // The high four bits give 0 to 15 ms, added before the packet is delivered.
    clock.AdvanceTimeMilliseconds(flags >> 4);
    receiver.OnRtpPacket(received);
    if (flags & 4) receiver.Process();
    if ((flags & 8) && sink.last_id >= 0) receiver.FrameDecoded(sink.last_id);
  }
  return 0;
}
