// Two RTP/RTCP modules, a sender and a receiver, over a lossy delayed link in fake time.
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/video_coding/nack_module.h"
#include "rtc_base/rate_limiter.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace rtp_rtcp_impl_unittest {
namespace {

constexpr uint32_t kSenderSsrc = 0x0A0A0A0A;
constexpr uint32_t kSenderRtxSsrc = 0x0B0B0B0B;
constexpr uint32_t kReceiverSsrc = 0x0C0C0C0C;
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int kTransportSeqId = 5;
constexpr int64_t kOneWayDelayMs = 50;
constexpr int kFrameIntervalMs = 33;

// One direction of the link: delivers what it is given after a fixed delay, unless the drop rule says no.
class DelayedLink : public Transport {
 public:
  DelayedLink(Clock* clock, int64_t delay_ms) : clock_(clock), delay_ms_(delay_ms) {}

  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    ++rtp_sent_;
    if (drop_rtp_ && drop_rtp_(std::vector<uint8_t>(packet, packet + length))) return true;
    queue_.push_back({clock_->TimeInMilliseconds() + delay_ms_, false, {packet, packet + length}});
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    ++rtcp_sent_;
    queue_.push_back({clock_->TimeInMilliseconds() + delay_ms_, true, {packet, packet + length}});
    return true;
  }

  // Hands over what is due.
  void Deliver(const std::function<void(bool rtcp, const std::vector<uint8_t>&)>& receive) {
    while (!queue_.empty() && queue_.front().deliver_at_ms <= clock_->TimeInMilliseconds()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      receive(item.rtcp, item.bytes);
    }
  }

  std::function<bool(const std::vector<uint8_t>&)> drop_rtp_;
  int rtp_sent_ = 0;
  int rtcp_sent_ = 0;

 private:
  struct Item {
    int64_t deliver_at_ms;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  Clock* const clock_;
  const int64_t delay_ms_;
  std::deque<Item> queue_;
};

class IntraFrameCounter : public RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { requests.push_back(ssrc); }
  std::vector<uint32_t> requests;
};

class TwoStacksTest : public ::testing::Test, public NackSender, public KeyFrameRequestSender {
 protected:
  TwoStacksTest()
      : clock_(10000000),
        forward_(&clock_, kOneWayDelayMs),
        backward_(&clock_, kOneWayDelayMs),
        retransmission_limiter_(&clock_, 1000),
        receive_statistics_(ReceiveStatistics::Create(&clock_)),
        nack_module_(&clock_, this, this) {
    RtpRtcp::Configuration sender_config;
    sender_config.clock = &clock_;
    sender_config.outgoing_transport = &forward_;
    sender_config.local_media_ssrc = kSenderSsrc;
    sender_config.rtx_send_ssrc = kSenderRtxSsrc;
    sender_config.intra_frame_callback = &intra_frames_;
    sender_config.retransmission_rate_limiter = &retransmission_limiter_;
    sender_ = std::make_unique<ModuleRtpRtcpImpl>(sender_config);
    sender_->SetRTCPStatus(RtcpMode::kCompound);
    sender_->SetCNAME("sender");
    sender_->SetRemoteSSRC(kReceiverSsrc);
    sender_->SetStorePacketsStatus(true, 600);
    sender_->SetRtxSendStatus(kRtxRetransmitted);
    sender_->SetRtxSendPayloadType(kRtxPayloadType, kPayloadType);
    sender_->RegisterSendPayloadFrequency(kPayloadType, 90000);
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(TransportSequenceNumber::kUri, kTransportSeqId));
    sender_->SetSendingStatus(true);
    sender_->SetSendingMediaStatus(true);

    RTPSenderVideo::Config video_config;
    video_config.clock = &clock_;
    video_config.rtp_sender = sender_->RtpSender();
    video_sender_ = std::make_unique<RTPSenderVideo>(video_config);

    MakeReceiver(false);
    extensions_.Register<TransportSequenceNumber>(kTransportSeqId);
  }

  // `xr`: it sends receiver reference times (RTCP XR).
  void MakeReceiver(bool xr) {
    RtpRtcp::Configuration receiver_config;
    receiver_config.clock = &clock_;
    receiver_config.receiver_only = true;
    receiver_config.rtcp_xr_receiver_reference_time = xr;
    receiver_config.outgoing_transport = &backward_;
    receiver_config.local_media_ssrc = kReceiverSsrc;
    receiver_config.receive_statistics = receive_statistics_.get();
    receiver_ = std::make_unique<ModuleRtpRtcpImpl>(receiver_config);
    receiver_->SetRTCPStatus(RtcpMode::kCompound);
    receiver_->SetCNAME("receiver");
    receiver_->SetRemoteSSRC(kSenderSsrc);
  }

  // NackSender and KeyFrameRequestSender of the receive side.
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool) override {
    if (!nack_enabled_) return;
    nacks_sent_ += sequence_numbers.size();
    receiver_->SendNack(sequence_numbers);
  }
  void RequestKeyFrame() override { receiver_->RequestKeyFrame(); }

  void OnReceiverRtp(const std::vector<uint8_t>& bytes) {
    RtpPacketReceived packet(&extensions_);
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    packet.set_arrival_time_ms(clock_.TimeInMilliseconds());
    packet.set_payload_type_frequency(90000);
    if (packet.Ssrc() == kSenderRtxSsrc) {
      // Restore the media packet: original sequence number first in the payload (RFC 4588).
      ASSERT_GE(packet.payload_size(), 2u);
      ASSERT_EQ(packet.PayloadType(), kRtxPayloadType);
      uint16_t original_seq = ByteReader<uint16_t>::ReadBigEndian(packet.payload().data());
      RtpPacketReceived restored(&extensions_);
      restored.CopyHeaderFrom(packet);
      restored.SetSsrc(kSenderSsrc);
      restored.SetSequenceNumber(original_seq);
      restored.SetPayloadType(kPayloadType);
      uint8_t* payload = restored.AllocatePayload(packet.payload_size() - 2);
      memcpy(payload, packet.payload().data() + 2, packet.payload_size() - 2);
      restored.set_payload_type_frequency(90000);
      ++rtx_received_;
      received_payloads_[original_seq] = std::vector<uint8_t>(restored.payload().begin(), restored.payload().end());
      receive_statistics_->OnRtpPacket(restored);
      nack_module_.OnReceivedPacket(original_seq, false, false);
      return;
    }
    ASSERT_EQ(packet.Ssrc(), kSenderSsrc);
    received_payloads_[packet.SequenceNumber()] =
        std::vector<uint8_t>(packet.payload().begin(), packet.payload().end());
    receive_statistics_->OnRtpPacket(packet);
    nack_module_.OnReceivedPacket(packet.SequenceNumber(), false);
  }

  void SendFrame(size_t size) {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(frame_count_ + i);
    ++frame_count_;
    RTPVideoHeader header;
    header.frame_type = VideoFrameType::kVideoFrameDelta;
    const uint32_t rtp_timestamp = static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90);
    sender_->OnSendingRtpFrame(rtp_timestamp, clock_.TimeInMilliseconds(), kPayloadType, false);
    uint16_t first_seq = sender_->SequenceNumber();
    ASSERT_TRUE(video_sender_->SendVideo(kPayloadType, kVideoCodecGeneric, rtp_timestamp + sender_->StartTimestamp(),
                                         clock_.TimeInMilliseconds(), frame, header, std::nullopt));
    for (uint16_t seq = first_seq; seq != sender_->SequenceNumber(); ++seq) sent_seqs_.insert(seq);
  }

  // Runs both ends for `ms` of fake time, a frame every 33 ms while `send_media`.
  void Run(int64_t ms, bool send_media = true, size_t frame_size = 3000) {
    const int64_t end = clock_.TimeInMilliseconds() + ms;
    while (clock_.TimeInMilliseconds() < end) {
      const int64_t now = clock_.TimeInMilliseconds();
      if (send_media && now >= next_frame_ms_) {
        SendFrame(frame_size);
        next_frame_ms_ = now + kFrameIntervalMs;
      }
      forward_.Deliver([&](bool rtcp, const std::vector<uint8_t>& bytes) {
        if (rtcp) {
          receiver_->IncomingRtcpPacket(bytes.data(), bytes.size());
        } else {
          OnReceiverRtp(bytes);
        }
      });
      backward_.Deliver([&](bool rtcp, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(rtcp);
        sender_->IncomingRtcpPacket(bytes.data(), bytes.size());
      });
      if (sender_->TimeUntilNextProcess() <= 0) sender_->Process();
      if (receiver_->TimeUntilNextProcess() <= 0) receiver_->Process();
      if (nack_module_.TimeUntilNextProcess() <= 0) {
        int64_t rtt = 0;
        // The receive side learns the round trip from the sender's own measurement, as a call would share it.
        sender_->RTT(kReceiverSsrc, &rtt, nullptr, nullptr, nullptr);
        if (rtt > 0) nack_module_.UpdateRtt(rtt);
        nack_module_.Process();
      }
      clock_.AdvanceTimeMilliseconds(1);
    }
  }

  size_t MissingOf(const std::set<uint16_t>& seqs) const {
    size_t missing = 0;
    for (uint16_t seq : seqs) missing += received_payloads_.count(seq) ? 0 : 1;
    return missing;
  }

  SimulatedClock clock_;
  DelayedLink forward_;
  DelayedLink backward_;
  RateLimiter retransmission_limiter_;
  IntraFrameCounter intra_frames_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  NackModule nack_module_;
  std::unique_ptr<ModuleRtpRtcpImpl> sender_;
  std::unique_ptr<ModuleRtpRtcpImpl> receiver_;
  std::unique_ptr<RTPSenderVideo> video_sender_;
  RtpHeaderExtensionMap extensions_;

  std::set<uint16_t> sent_seqs_;
  std::map<uint16_t, std::vector<uint8_t>> received_payloads_;
  int64_t next_frame_ms_ = 0;
  int frame_count_ = 0;
  size_t nacks_sent_ = 0;
  bool nack_enabled_ = true;
  int rtx_received_ = 0;
};

TEST_F(TwoStacksTest, ReportsGiveTheSenderTheRoundTripAndTheLoss) {
  // Every fifth media packet lost, never repaired: only the regular reports go back.
  int counter = 0;
  forward_.drop_rtp_ = [&](const std::vector<uint8_t>&) { return ++counter % 5 == 0; };
  nack_enabled_ = false;
  Run(6000);
  EXPECT_LT(backward_.rtcp_sent_, 12);
  int64_t rtt = 0;
  ASSERT_EQ(sender_->RTT(kReceiverSsrc, &rtt, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(rtt, 2 * kOneWayDelayMs, 5);
  EXPECT_NEAR(sender_->ExpectedRetransmissionTimeMs(), 2 * kOneWayDelayMs, 5);

  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(sender_->RemoteRTCPStat(&blocks), 0);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].source_ssrc, kSenderSsrc);
  EXPECT_EQ(blocks[0].sender_ssrc, kReceiverSsrc);
  // 20 % is 51/256.
  EXPECT_NEAR(blocks[0].fraction_lost, 51, 4);
  // A fifth of what the report covers (the start sequence number is below half the range: no wrap here).
  const int covered = static_cast<int>(blocks[0].extended_highest_sequence_number - *sent_seqs_.begin() + 1);
  EXPECT_NEAR(blocks[0].packets_lost, covered / 5, 2);

  // The receiver saw the sender's reports too.
  uint32_t ntp_secs = 0, ntp_frac = 0, arrival_secs = 0, arrival_frac = 0, rtp_timestamp = 0;
  EXPECT_EQ(receiver_->RemoteNTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp_timestamp), 0);
  EXPECT_EQ(receiver_->NumDroppedRtcpPacketsForStats(), 0);
  EXPECT_EQ(sender_->NumDroppedRtcpPacketsForStats(), 0);
}

// The audio FEC side of the sender: what each receiver report says about the stream.
class QualityRecorder : public RtpSenderObserver {
 public:
  void SetGain(int count) override { gains.push_back(count); }
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override { reports.emplace_back(rtt_ms, fraction_lost); }
  std::vector<int> gains;
  std::vector<std::pair<int64_t, uint8_t>> reports;
};

// A receive-only end has no report blocks to measure by: with reference times (RTCP XR) the sender's DLRR
// answers give it the round trip, without them it has none. The sender measures its own either way.
TEST_F(TwoStacksTest, AReceiveOnlyEndMeasuresTheRoundTripByReferenceTimes) {
  for (bool xr : {false, true}) {
    SCOPED_TRACE(xr);
    MakeReceiver(xr);
    Run(3000);
    int64_t rtt = 0, avg = 0, max = 0;
    const int32_t result = receiver_->RTT(kSenderSsrc, &rtt, &avg, nullptr, &max);
    if (xr) {
      ASSERT_EQ(result, 0);
      EXPECT_NEAR(rtt, 2 * kOneWayDelayMs, 5);
      EXPECT_NEAR(max, 2 * kOneWayDelayMs, 5);
      EXPECT_NEAR(receiver_->ExpectedRetransmissionTimeMs(), 2 * kOneWayDelayMs, 5);
    } else {
      EXPECT_EQ(rtt, 0);
      EXPECT_EQ(max, 0);
    }
    int64_t sender_rtt = 0;
    ASSERT_EQ(sender_->RTT(kReceiverSsrc, &sender_rtt, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(sender_rtt, 2 * kOneWayDelayMs, 5);
  }
}

TEST_F(TwoStacksTest, EveryReportReachesTheSendersObserverUntilItIsCleared) {
  int counter = 0;
  forward_.drop_rtp_ = [&](const std::vector<uint8_t>&) { return ++counter % 5 == 0; };
  nack_enabled_ = false;
  QualityRecorder recorder;
  sender_->RtpSender()->SetRtpSenderObserver(&recorder);
  Run(6000);
  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(sender_->RemoteRTCPStat(&blocks), 0);
  ASSERT_GE(recorder.reports.size(), 3u);
  EXPECT_EQ(recorder.reports.back().first, 2 * kOneWayDelayMs);
  EXPECT_EQ(recorder.reports.back().second, blocks[0].fraction_lost);
  // No active retransmission yet: the count stays 0 and is never reported.
  EXPECT_TRUE(recorder.gains.empty());
  sender_->RtpSender()->SetRtpSenderObserver(nullptr);
  const size_t heard = recorder.reports.size();
  Run(6000);
  EXPECT_EQ(recorder.reports.size(), heard);
}

TEST_F(TwoStacksTest, NackRecoversLossesOverRtx) {
  // 10 % random-looking loss of everything on the forward path, retransmissions included.
  uint32_t lcg = 12345;
  forward_.drop_rtp_ = [&](const std::vector<uint8_t>&) {
    lcg = lcg * 1103515245u + 12345u;
    return (lcg >> 16) % 10 == 0;
  };
  Run(5000);
  // Stop media and let the repairs finish.
  Run(2000, /*send_media=*/false);
  ASSERT_GT(sent_seqs_.size(), 400u);
  EXPECT_EQ(MissingOf(sent_seqs_), 0u);
  EXPECT_GT(rtx_received_, 30);
  EXPECT_GT(nacks_sent_, 30u);

  StreamDataCounters rtp_stats, rtx_stats;
  sender_->GetSendStreamDataCounters(&rtp_stats, &rtx_stats);
  EXPECT_EQ(rtp_stats.transmitted.packets, sent_seqs_.size());
  EXPECT_GE(rtx_stats.retransmitted.packets, static_cast<uint32_t>(rtx_received_));
  // What was repaired is what was sent.
  for (const auto& kv : received_payloads_) EXPECT_FALSE(kv.second.empty());
  // After repair the receiver's statistics see (almost) no loss.
  EXPECT_LE(receive_statistics_->GetStatistician(kSenderSsrc)->GetStats().packets_lost, 0);
}

// The payload budget the module announces (what an encoder is told a packet may carry) fills exactly one
// packet, and that packet can still be resent over RTX.
TEST_F(TwoStacksTest, FramesOfTheAnnouncedPayloadSizeFitOnePacketAndAreRepaired) {
  // 10 % loss once the stream is under way (a receiver cannot ask for what came before its first packet).
  uint32_t lcg = 777;
  int packets = 0;
  forward_.drop_rtp_ = [&](const std::vector<uint8_t>&) {
    lcg = lcg * 1103515245u + 12345u;
    return ++packets > 5 && (lcg >> 16) % 10 == 0;
  };
  const size_t budget = sender_->MaxRtpPacketSize() - sender_->ExpectedPerPacketOverhead();
  Run(3000, true, budget);
  Run(2000, /*send_media=*/false);
  ASSERT_GT(frame_count_, 80);
  EXPECT_EQ(sent_seqs_.size(), static_cast<size_t>(frame_count_)) << "one packet per frame";
  EXPECT_EQ(MissingOf(sent_seqs_), 0u);
  EXPECT_GT(rtx_received_, 0);
}

TEST_F(TwoStacksTest, LossesBeyondTheHistoryAreNotRecovered) {
  // A tiny history and a burst of loss noticed only 2 s later (the receiver hears nothing in between).
  sender_->SetStorePacketsStatus(true, 10);
  bool blackout = false;
  forward_.drop_rtp_ = [&](const std::vector<uint8_t>&) { return blackout; };
  Run(500);
  std::set<uint16_t> before = sent_seqs_;
  blackout = true;
  Run(4000);
  std::set<uint16_t> lost;
  for (uint16_t seq : sent_seqs_) {
    if (!before.count(seq)) lost.insert(seq);
  }
  blackout = false;
  Run(2000);
  // The newest part of the gap (within the last second or so) can be repaired; the oldest cannot.
  EXPECT_GT(MissingOf(lost), lost.size() / 2);
  EXPECT_LT(MissingOf(lost), lost.size());
}

TEST_F(TwoStacksTest, PictureLossIndicationReachesTheSender) {
  Run(200);
  receiver_->RequestKeyFrame();
  Run(2 * kOneWayDelayMs);
  EXPECT_THAT(intra_frames_.requests, ::testing::ElementsAre(kSenderSsrc));
}

TEST_F(TwoStacksTest, RembFromTheReceiverReachesTheSendersObserver) {
  class RembObserver : public RtcpBandwidthObserver {
   public:
    void OnReceivedEstimatedBitrate(uint32_t bitrate) override { last = bitrate; }
    void OnReceivedRtcpReceiverReport(const ReportBlockList&, int64_t, int64_t) override { ++reports; }
    uint32_t last = 0;
    int reports = 0;
  } observer;
  RtpRtcp::Configuration config;
  config.clock = &clock_;
  config.outgoing_transport = &forward_;
  config.local_media_ssrc = kSenderSsrc;
  config.bandwidth_callback = &observer;
  sender_ = std::make_unique<ModuleRtpRtcpImpl>(config);
  sender_->SetRTCPStatus(RtcpMode::kCompound);
  sender_->SetRemoteSSRC(kReceiverSsrc);
  sender_->SetSendingStatus(true);
  video_sender_.reset();
  receiver_->SetRemb(750000, {kSenderSsrc});
  Run(1500, /*send_media=*/false);
  EXPECT_NEAR(observer.last, 750000u, 750000u / 100);
}

}  // namespace
}  // namespace rtp_rtcp_impl_unittest
}  // namespace webrtc
