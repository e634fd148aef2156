// Arbitrary RTCP into a sending RTP/RTCP module that has packets in its history, so NACKs resend, report
// blocks feed the round trip and feedback reaches the observers. Whatever arrives, nothing may crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/call/transport.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "system_wrappers/include/clock.h"

namespace {

// Sets up a sending RTP/RTCP module on a simulated clock, sends eight video packets so that its
// history is filled, then hands it the whole input as one incoming RTCP packet. The transport
// accepts everything and drops it, while the feedback observer and the reliable monitor only read
// what they are given. Time then moves on and Process runs once, so that work left by the input is
// carried out too.
class NullTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

class NullFeedback : public webrtc::TransportFeedbackObserver {
 public:
  void OnAddPacket(const webrtc::RtpPacketSendInfo&) override {}
  void OnTransportFeedback(const webrtc::rtcp::TransportFeedback& feedback) override {
    // Reads the list of received packets, so that decoding the feedback is exercised and not just
    // its delivery.
    feedback.GetReceivedPackets();
  }
};

// Takes every reliable payload type, as the engine's streams do.
class AnyReliableMonitor : public webrtc::ReliableRTCPMonitor {
 public:
  void OnReliableRTCP(webrtc::rtcp::RTCPReliableType, const rtc::CopyOnWriteBuffer& payload) override {
    payload.size();
  }
  std::vector<webrtc::rtcp::RTCPReliableType> ReliableRTCPTypes() const override {
    return {webrtc::rtcp::RTCPReliableType::kProducerRegistration,
            webrtc::rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo,
            webrtc::rtcp::RTCPReliableType::kSimulcastStreams};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::SimulatedClock clock(123456789);
  NullTransport transport;
  NullFeedback feedback;
  webrtc::RtpRtcp::Configuration config;
  config.clock = &clock;
  // The module keeps raw pointers to the clock, transport and observer; they are declared before
  // it and so are destroyed after it.
  config.outgoing_transport = &transport;
  config.transport_feedback_callback = &feedback;
  // The SSRCs the fuzzer is most likely to hit.
  config.local_media_ssrc = 0;
  config.rtx_send_ssrc = 1;
  config.enable_audio_burst_loss_fec = true;
  webrtc::ModuleRtpRtcpImpl module(config);
  AnyReliableMonitor monitor;
  module.RegisterReliableRTCPMonitor(&monitor);
  module.SetRTCPStatus(webrtc::RtcpMode::kCompound);
  module.SetRemoteSSRC(0);
  // Storage has to be on before the packets below are sent, or a NACK would find nothing to
  // resend; 100 leaves room for all eight.
  module.SetStorePacketsStatus(true, 100);
  module.SetRtxSendStatus(webrtc::kRtxRetransmitted);
  module.SetRtxSendPayloadType(97, 96);
  // A fixed start gives the packets the sequence numbers 0 to 7, so a NACK for 3 names a packet
  // that was sent.
  module.SetSequenceNumber(0);
  module.SetSendingStatus(true);
  webrtc::RTPSender* sender = module.RtpSender();
  for (int i = 0; i < 8; ++i) {
    auto packet = sender->AllocatePacket();
    packet->SetPayloadType(96);
    packet->AllocatePayload(20);
    packet->set_packet_type(webrtc::RtpPacketMediaType::kVideo);
    // Without this mark a packet is not kept for resending.
    packet->set_allow_retransmission(true);
    // The number must be assigned before the move below gives the packet away.
    sender->AssignSequenceNumber(packet.get());
    sender->SendToNetwork(std::move(packet));
  }
  module.IncomingRtcpPacket(data, size);
  // Moves the clock one second past the arrival, so that periodic work can fall due in Process.
  clock.AdvanceTimeMilliseconds(1000);
  module.Process();
  return 0;
}
