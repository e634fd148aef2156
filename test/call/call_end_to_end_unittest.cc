// Two calls, each with an RTP/RTCP module, over a lossy simulated link in fake time: the sender's video goes
// through its pacer; the receiver's NACK module asks for what the link dropped, the sender resends it over
// RTX from its history, and the receiver's transport-wide feedback and reports reach the sender's
// congestion controller.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "api/transport/network_control.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/rtp_packet_sink_interface.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/nack_module.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/network/sent_packet.h"
#include "system_wrappers/include/clock.h"
#include "test/call/sent_packet_transport.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 1111;
constexpr uint32_t kRtxSsrc = 2222;
constexpr uint32_t kReceiverSsrc = 3333;
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
// The sender's module and both receive streams have to use the same id, or the transport-wide
// sequence number is not found in the packets.
constexpr int kTransportCcId = 5;
// At 4 packets every 33 ms, about 121 a second, this holds roughly 5 s of video, far more than the
// 60 ms the two link delays add up to.
constexpr int kHistorySize = 600;

// The receive stream: statistics, and the NACK module told about every media sequence number, whether it
// came directly or restored from RTX.
class Receiver : public RtpPacketSinkInterface, public NackSender, public KeyFrameRequestSender {
 public:
  Receiver(Clock* clock, ReceiveStatistics* statistics) : statistics_(statistics), nack_(clock, this, this) {}

  // The module is made after this object, so it is passed in later. It has to be set before
  // packets flow, since SendNack uses it unchecked.
  void set_module(RtpRtcp* module) { module_ = module; }

  void OnRtpPacket(const RtpPacketReceived& packet) override {
    statistics_->OnRtpPacket(packet);
    if (packet.Ssrc() == kMediaSsrc) {
      received.insert(packet.SequenceNumber());
      // Each number, in order or not, goes to the NACK module, which finds the gaps from the jumps
      // between them.
      nack_.OnReceivedPacket(packet.SequenceNumber(), false);
    } else if (packet.Ssrc() == kRtxSsrc && packet.payload_size() >= 2) {
      ++rtx_packets;
      // An RTX payload begins with the original sequence number in network byte order: bytes 01 2C
      // give 300. The size check above keeps out packets too short to hold one, such as pure
      // padding.
      uint16_t original = ByteReader<uint16_t>::ReadBigEndian(packet.payload().data());
      recovered.insert(original);
      received.insert(original);
      // The last argument marks the packet as recovered, so the NACK module can tell it from one
      // that came directly.
      nack_.OnReceivedPacket(original, false, true);
    }
  }

  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool /*buffering_allowed*/) override {
    // Counts sequence numbers, not messages, and a number asked for twice counts twice.
    nacked += sequence_numbers.size();
    module_->SendNack(sequence_numbers);
  }
  // Payloads are filler bytes that nobody decodes, so a key frame would help nothing here.
  void RequestKeyFrame() override {}

  // Stands in for a process thread: the test loop calls it after every time step, and the module
  // runs only when it is due.
  void MaybeProcessNack() {
    if (nack_.TimeUntilNextProcess() <= 0) nack_.Process();
  }

  // Plain 16-bit numbers are enough as keys, because the test sends only about 1200 packets and no
  // number comes round twice.
  std::set<uint16_t> received;
  std::set<uint16_t> recovered;
  size_t rtx_packets = 0;
  size_t nacked = 0;

 private:
  ReceiveStatistics* const statistics_;
  NackModule nack_;
  RtpRtcp* module_ = nullptr;
};

struct LinkCase {
  int loss_percent;
  // Average length of a run of lost packets; -1 makes the losses independent of each other.
  int burst_length;
};

class CallEndToEndTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  CallEndToEndTest() { fake_clock_.AdvanceTimeMs(100000); }

  // While this lives, clock_ reads its time in milliseconds from here. The calls are locals of the
  // test body, so they are gone before it is.
  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
};

TEST_P(CallEndToEndTest, NackRecoversLossesFromTheHistoryAndFeedbackReachesTheSender) {
  const LinkCase link = GetParam();
  std::unique_ptr<Call> sender_call(Call::Create(Call::Config()));
  std::unique_ptr<Call> receiver_call(Call::Create(Call::Config()));

  SimulatedNetwork::Config forward;
  forward.loss_percent = link.loss_percent;
  forward.avg_burst_loss_length = link.burst_length;
  forward.queue_delay_ms = 30;
  // Well above the 900 kbit/s of video, which leaves room for retransmissions and keeps the queue
  // from being the main cause of loss.
  forward.link_capacity_kbps = 5000;
  SimulatedNetwork::Config backward;
  // No loss is set on the way back, so NACKs, reports and feedback are only delayed.
  backward.queue_delay_ms = 30;
  // The fixed seeds make the pattern of losses the same from run to run.
  FakeNetworkPipe to_receiver(clock_, std::make_unique<SimulatedNetwork>(forward, 11), receiver_call->Receiver());
  FakeNetworkPipe to_sender(clock_, std::make_unique<SimulatedNetwork>(backward, 12), sender_call->Receiver());
  SentPacketTransport send_transport(sender_call.get(), &to_receiver, clock_);

  // Sender.
  RtpTransportControllerSendInterface* transport = sender_call->GetTransportControllerSend();
  RtpRtcp::Configuration send_config;
  send_config.clock = clock_;
  send_config.outgoing_transport = &send_transport;
  // These hooks tie the module to the sender call's congestion controller: packets leave through
  // its pacer, and sent packets and incoming reports are passed to it.
  send_config.paced_sender = transport->packet_sender();
  send_config.transport_feedback_callback = transport->transport_feedback_observer();
  send_config.bandwidth_callback = transport->GetBandwidthObserver();
  send_config.local_media_ssrc = kMediaSsrc;
  send_config.rtx_send_ssrc = kRtxSsrc;
  std::unique_ptr<RtpRtcp> sender = RtpRtcp::Create(send_config);
  sender->SetRTCPStatus(RtcpMode::kCompound);
  sender->SetRemoteSSRC(kReceiverSsrc);
  // Without stored packets the sender would have nothing to resend when a NACK comes in.
  sender->SetStorePacketsStatus(true, kHistorySize);
  sender->SetRtxSendStatus(kRtxRetransmitted);
  // The RTX type comes first, then the media type it stands for: a resent packet of type 96 goes
  // out as type 97.
  sender->SetRtxSendPayloadType(kRtxPayloadType, kPayloadType);
  sender->RegisterSendPayloadFrequency(kPayloadType, 90000);
  // Without this extension packets would carry no transport-wide sequence number, and the receiver
  // could not build its feedback.
  ASSERT_TRUE(sender->RegisterRtpHeaderExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId));
  sender->SetSendingStatus(true);
  sender->SetSendingMediaStatus(true);
  sender_call->GetModuleProcessThread()->RegisterModule(sender.get(), RTC_FROM_HERE);
  Call::SendStreamConfig send_stream_config;
  send_stream_config.rtp_rtcp = sender.get();
  Call::SendStream* send_stream = sender_call->CreateSendStream(send_stream_config);
  ASSERT_NE(send_stream, nullptr);
  sender_call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);

  // Receiver.
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(clock_);
  Receiver receiver(clock_, statistics.get());
  RtpRtcp::Configuration receive_config;
  receive_config.clock = clock_;
  receive_config.receiver_only = true;
  receive_config.receive_statistics = statistics.get();
  receive_config.outgoing_transport = &to_sender;
  receive_config.local_media_ssrc = kReceiverSsrc;
  std::unique_ptr<RtpRtcp> receiver_module = RtpRtcp::Create(receive_config);
  receiver_module->SetRTCPStatus(RtcpMode::kCompound);
  receiver_module->SetRemoteSSRC(kMediaSsrc);
  receiver.set_module(receiver_module.get());
  receiver_call->GetModuleProcessThread()->RegisterModule(receiver_module.get(), RTC_FROM_HERE);
  std::vector<Call::ReceiveStream*> receive_streams;
  for (uint32_t ssrc : {kMediaSsrc, kRtxSsrc}) {
    Call::ReceiveStreamConfig config;
    config.remote_ssrc = ssrc;
    config.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, kTransportCcId);
    config.transport_cc = true;
    config.rtp_sink = &receiver;
    // Both streams share the sink, which tells them apart by SSRC, but only the media stream is
    // linked to the module.
    config.rtp_rtcp = ssrc == kMediaSsrc ? receiver_module.get() : nullptr;
    receive_streams.push_back(receiver_call->CreateReceiveStream(config));
    ASSERT_NE(receive_streams.back(), nullptr);
  }
  receiver_call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);

  // 10 s of 30 frames per second, 4 packets of 900 bytes each (about 900 kbit/s).
  RTPSender* rtp_sender = static_cast<ModuleRtpRtcpImpl*>(sender.get())->RtpSender();
  ASSERT_NE(rtp_sender, nullptr);
  std::vector<uint16_t> sent;
  const int64_t start_ms = clock_->TimeInMilliseconds();
  int64_t next_frame_ms = start_ms;
  uint32_t rtp_timestamp = 1000;
  const int64_t kDurationMs = 10000;
  // The loop runs 1 s past the last frame, so that late NACKs and their retransmissions can still
  // cross the link.
  while (clock_->TimeInMilliseconds() < start_ms + kDurationMs + 1000) {
    const int64_t now = clock_->TimeInMilliseconds();
    if (now >= next_frame_ms && now < start_ms + kDurationMs) {
      sender->OnSendingRtpFrame(rtp_timestamp, now, kPayloadType, false);
      for (int i = 0; i < 4; ++i) {
        std::unique_ptr<RtpPacketToSend> packet = rtp_sender->AllocatePacket();
        packet->SetPayloadType(kPayloadType);
        packet->SetTimestamp(rtp_timestamp);
        packet->SetMarker(i == 3);
        packet->set_capture_time_ms(now);
        packet->set_packet_type(RtpPacketMediaType::kVideo);
        // Lets the packet be sent again when a NACK asks for it; the recovery checked below
        // depends on this.
        packet->set_allow_retransmission(true);
        uint8_t* payload = packet->AllocatePayload(900);
        std::fill(payload, payload + 900, static_cast<uint8_t>(i));
        ASSERT_TRUE(rtp_sender->AssignSequenceNumber(packet.get()));
        // The number has to be read here, after it is assigned and before the packet is moved away
        // on sending.
        sent.push_back(packet->SequenceNumber());
        ASSERT_TRUE(rtp_sender->SendToNetwork(std::move(packet)));
      }
      // 3000 ticks of the 90 kHz clock are 33.3 ms, close to the 33 ms between frames.
      rtp_timestamp += 3000;
      // Counted from the due time, not from now, so the 2 ms steps add no drift: a frame due at 33
      // goes out at 34, yet the next is still due at 66.
      next_frame_ms += 33;
    }
    // Time moves only here. The links deliver what is now due before the NACK timer is checked, so
    // a packet arriving in this step is known by then.
    fake_clock_.AdvanceTimeMs(2);
    to_receiver.Process();
    to_sender.Process();
    receiver.MaybeProcessNack();
  }

  // Every packet arrived, directly or restored; the link did drop some, so NACK and RTX did the work. A
  // loss in the last frame may go unnoticed: no later packet reveals the gap.
  std::vector<size_t> missing;
  // The last 4 packets, one frame, are left out. Adding to i rather than subtracting from the size
  // avoids unsigned wrap when little was sent.
  for (size_t i = 0; i + 4 < sent.size(); ++i) {
    if (!receiver.received.count(sent[i])) missing.push_back(i);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << sent.size() << ", first at index "
                               << (missing.empty() ? 0 : missing[0]);
  // Dividing by 200 instead of 100 asks for half the expected loss: with about 1200 packets at 5 %
  // that is about 30 where 60 are expected, which leaves room for chance.
  EXPECT_GT(to_receiver.DroppedPackets(), sent.size() * link.loss_percent / 200);
  EXPECT_GT(receiver.nacked, 0u);
  EXPECT_GT(receiver.rtx_packets, 0u);
  // The link can also drop RTX copies, so drops and recovered numbers need not match, and half is
  // enough.
  EXPECT_GE(receiver.recovered.size(), to_receiver.DroppedPackets() / 2);

  // The feedback and the reports came back: an estimate and a round trip. (The round trip is measured on
  // the NTP times of the reports, which follow the wall clock rather than the fake one, so only its
  // presence is checked.)
  Call::Stats stats = sender_call->GetStats();
  EXPECT_GT(stats.send_bandwidth_bps, 0);
  EXPECT_GT(stats.rtt_ms, 0);
  EXPECT_EQ(receiver_call->GetStats().malformed_packets, 0);

  // The modules are destroyed before the calls, being declared later, so they have to leave the
  // calls' process threads first.
  sender_call->GetModuleProcessThread()->DeRegisterModule(sender.get());
  receiver_call->GetModuleProcessThread()->DeRegisterModule(receiver_module.get());
  sender_call->DestroySendStream(send_stream);
  for (Call::ReceiveStream* stream : receive_streams) receiver_call->DestroyReceiveStream(stream);
}

// One link loses 5 % of packets independently, the other 10 % in runs of 3 on average, where
// neighbouring packets have to be recovered together.
INSTANTIATE_TEST_SUITE_P(Links, CallEndToEndTest, ::testing::Values(LinkCase{5, -1}, LinkCase{10, 3}));

}  // namespace
}  // namespace webrtc
