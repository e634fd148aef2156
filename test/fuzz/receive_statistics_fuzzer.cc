// Arbitrary sequences of received RTP headers (sequence number, timestamp, arrival spacing) through the
// receive statistics and the NACK module, with reports taken in between.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/nack_module.h"
#include "system_wrappers/include/clock.h"

namespace {

class NullRequests : public webrtc::NackSender, public webrtc::KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>&, bool) override {}
  void RequestKeyFrame() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::SimulatedClock clock(1000000);
  NullRequests requests;
  std::unique_ptr<webrtc::ReceiveStatistics> statistics = webrtc::ReceiveStatistics::Create(&clock);
  webrtc::NackModule nack(&clock, &requests, &requests);
  statistics->EnableRetransmitDetection(7, true);
  // 9 bytes per packet: ssrc selector and flags, sequence number, timestamp, arrival step.
  for (size_t i = 0; i + 9 <= size; i += 9) {
    const uint8_t* p = data + i;
    webrtc::RtpPacketReceived packet;
    packet.SetSsrc(p[0] & 1 ? 7 : 8);
    packet.SetSequenceNumber(static_cast<uint16_t>(p[1] << 8 | p[2]));
    packet.SetTimestamp(static_cast<uint32_t>(p[3]) << 24 | p[4] << 16 | p[5] << 8 | p[6]);
    packet.set_payload_type_frequency(p[0] & 2 ? 90000 : 48000);
    statistics->OnRtpPacket(packet);
    nack.OnReceivedPacket(packet.SequenceNumber(), p[0] & 4, p[0] & 8);
    clock.AdvanceTimeMilliseconds(p[7] * 4);
    if (p[8] & 1) statistics->RtcpReportBlocks(p[8] >> 4);
    if (p[8] & 2) nack.Process();
    if (p[8] & 4) nack.UpdateRtt(p[8] * 3);
    if (p[8] & 8) nack.ClearUpTo(packet.SequenceNumber());
  }
  if (webrtc::StreamStatistician* s = statistics->GetStatistician(7)) {
    s->GetStats();
    s->GetFractionLostInPercent();
    s->BitrateReceived();
  }
  return 0;
}
