// The call's bitrate allocation on the call's own threads (fake time): what the send streams ask for is
// added up for the congestion controller, every stream hears its share of the estimate, and one that left
// hears nothing more.
#include "call/call.h"

#include <atomic>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <vector>

#include "call/bitrate_allocator.h"
#include "modules/congestion_controller/receive_side_congestion_controller.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/include/transport_feedback_observer.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/network/sent_packet.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "gtest/gtest.h"
#include "rtc_base/fake_clock.h"
#include "call/peer_network_feedback.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "test/peer_feedback_report.h"

namespace webrtc {
namespace {

class CountingObserver : public BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) override {
    last_bps = static_cast<uint32_t>(update.target_bitrate.bps());
    ++calls;
    return 0;
  }
  std::atomic<uint32_t> last_bps{0};
  std::atomic<int> calls{0};
};

MediaStreamAllocationConfig Limits(uint32_t min_bps, uint32_t max_bps, uint32_t pad_bps) {
  MediaStreamAllocationConfig config;
  config.min_bitrate_bps = min_bps;
  config.max_bitrate_bps = max_bps;
  config.pad_up_bitrate_bps = pad_bps;
  return config;
}

class CallBitrateAllocationTest : public ::testing::Test {
 protected:
  CallBitrateAllocationTest() {
    fake_clock_.AdvanceTimeMs(100000);
    Call::Config config;
    config.bitrate_config.min_bitrate_bps = config.bitrate_config.start_bitrate_bps =
        config.bitrate_config.max_bitrate_bps = 1000000;
    call_.reset(Call::Create(config));
    call_->SignalChannelNetworkState(MediaType::ANY, kNetworkUp);
  }
  // Until the allocation's queue ran what was given to it (GetStartBitrate waits for it).
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      fake_clock_.AdvanceTimeMs(5);
      call_->GetBitrateAllocator()->GetStartBitrate(&probe_);
    }
  }

  rtc::ScopedFakeClock fake_clock_;
  std::unique_ptr<Call> call_;
  CountingObserver probe_;
};

TEST_F(CallBitrateAllocationTest, StreamsLimitsAddUpAndEachHearsItsShare) {
  CountingObserver audio, video;
  BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator();
  allocator->AddObserver(&audio, Limits(6000, 32000, 0));
  allocator->AddObserver(&video, Limits(30000, 2500000, 800000));
  Settle();
  // Both streams' padding: the last one does not overwrite the first.
  EXPECT_EQ(call_->GetStats().max_padding_bitrate_bps, 800000);
  ASSERT_EQ(call_->GetStats().send_bandwidth_bps, 1000000);
  EXPECT_EQ(audio.last_bps.load(), 32000u);
  EXPECT_EQ(video.last_bps.load(), 1000000u - 32000u);

  // A stream that changes what it asks for is updated, not added again.
  allocator->AddObserver(&audio, Limits(6000, 32000, 100000));
  Settle();
  EXPECT_EQ(call_->GetStats().max_padding_bitrate_bps, 900000);

  // Gone: the other one takes the whole estimate, and the removed one hears nothing more.
  allocator->RemoveObserver(&video);
  const int calls = video.calls.load();
  allocator->AddObserver(&audio, Limits(6000, 500000, 0));
  Settle();
  EXPECT_EQ(video.calls.load(), calls);
  EXPECT_EQ(call_->GetStats().max_padding_bitrate_bps, 0);
  // Above its maximum a lone stream is given up to twice its maximum.
  EXPECT_EQ(audio.last_bps.load(), 1000000u);
  allocator->RemoveObserver(&audio);
}

// What the allocator hears of the receivers' feedback: the call fetches the list with each estimate for a
// one-to-one call, and in a larger room only with e2e_bitrate_allocate_support_nvn; the scenario follows the
// user count and the list.
class FeedbackObserver : public BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) override {
    e2e_active = update.e2e_active;
    scenario = update.scenario;
    ++calls;
    return 0;
  }
  std::atomic<bool> e2e_active{false};
  std::atomic<int> scenario{-1};
  std::atomic<int> calls{0};
};

struct FeedbackCase {
  const char* name;
  int users;
  bool nvn;
  int consumers;  // feedback entries for the stream
  int scenario;   // what the stream hears
};

class CallFeedbackScenarioTest : public ::testing::TestWithParam<FeedbackCase> {
 protected:
  CallFeedbackScenarioTest()
      : keys_({{"enable_e2e_bitrate_allocate", "true"},
               {"e2e_bitrate_allocate_support_nvn", GetParam().nvn ? "true" : "false"}}) {
    fake_clock_.AdvanceTimeMs(100000);
    Call::Config config;
    config.bitrate_config.min_bitrate_bps = config.bitrate_config.start_bitrate_bps =
        config.bitrate_config.max_bitrate_bps = 1000000;
    call_.reset(Call::Create(config));
  }
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      fake_clock_.AdvanceTimeMs(5);
      call_->GetBitrateAllocator()->GetStartBitrate(&probe_);
    }
  }

  rtc::ScopedTuningForTesting keys_;
  rtc::ScopedFakeClock fake_clock_;
  std::unique_ptr<Call> call_;
  FeedbackObserver probe_;
};

TEST_P(CallFeedbackScenarioTest, TheListReachesTheAllocatorAsTheUserCountAndTheKeySay) {
  FeedbackObserver video;
  MediaStreamAllocationConfig config = Limits(30000, 2500000, 0);
  config.content_type = 1;
  call_->GetBitrateAllocator()->AddObserver(&video, config);
  std::vector<test::Consumer> consumers;
  for (int i = 0; i < GetParam().consumers; ++i) consumers.push_back({static_cast<uint32_t>(i + 1)});
  const test::Bytes report = test::Report(consumers);
  call_->GetTransportControllerSend()->GetPeerNetworkFeedback()->OnReliableRTCP(&video, 2, 1, report);
  call_->SetUserCount(GetParam().users);
  call_->SignalChannelNetworkState(MediaType::ANY, kNetworkUp);
  Settle();
  ASSERT_GT(video.calls.load(), 0);
  EXPECT_EQ(video.scenario.load(), GetParam().scenario);
  EXPECT_EQ(video.e2e_active.load(), GetParam().scenario != 0);
  call_->GetBitrateAllocator()->RemoveObserver(&video);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallFeedbackScenarioTest,
    ::testing::Values(FeedbackCase{"one_to_one", 2, false, 1, 1}, FeedbackCase{"room_without_the_key", 3, false, 2, 0},
                      FeedbackCase{"room_with_the_key", 3, true, 2, 2},
                      FeedbackCase{"room_with_the_key_but_a_consumer_missing", 3, true, 1, 0},
                      FeedbackCase{"alone", 1, true, 1, 0}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return info.param.name; });

// The room's user count reaches the send streams that asked for it: those registered before at each change,
// one registered later at once; a stream that left hears nothing more, a negative count reads as 0.
class UserCounts : public RoomUserCountObserver {
 public:
  void OnRoomUserCountChanged(uint64_t user_count) override { counts.push_back(user_count); }
  std::vector<uint64_t> counts;
};

TEST(CallUserCountTest, TheCountReachesTheSendStreamsThatAskForIt) {
  rtc::ScopedFakeClock fake_clock;
  std::unique_ptr<Call> call(Call::Create(Call::Config()));
  auto module = [](uint32_t ssrc) {
    RtpRtcp::Configuration config;
    config.clock = Clock::GetRealTimeClock();
    config.local_media_ssrc = ssrc;
    return RtpRtcp::Create(config);
  };
  std::unique_ptr<RtpRtcp> first_module = module(0x1001);
  std::unique_ptr<RtpRtcp> quiet_module = module(0x1002);
  std::unique_ptr<RtpRtcp> late_module = module(0x1003);
  UserCounts first;
  UserCounts late;
  Call::SendStreamConfig config;
  config.rtp_rtcp = first_module.get();
  config.user_count_observer = &first;
  Call::SendStream* first_stream = call->CreateSendStream(config);
  ASSERT_NE(first_stream, nullptr);
  EXPECT_TRUE(first.counts.empty()) << "no count told yet";
  config.rtp_rtcp = quiet_module.get();
  config.user_count_observer = nullptr;
  Call::SendStream* quiet_stream = call->CreateSendStream(config);
  ASSERT_NE(quiet_stream, nullptr);

  call->SetUserCount(3);
  config.rtp_rtcp = late_module.get();
  config.user_count_observer = &late;
  Call::SendStream* late_stream = call->CreateSendStream(config);
  ASSERT_NE(late_stream, nullptr);
  call->SetUserCount(2);
  call->DestroySendStream(first_stream);
  call->SetUserCount(-4);
  EXPECT_EQ(first.counts, (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(late.counts, (std::vector<uint64_t>{3, 2, 0}));
  call->DestroySendStream(quiet_stream);
  call->DestroySendStream(late_stream);
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace call_ptp_unittest {

class LastPacketSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { last = packet; }
  std::optional<RtpPacketReceived> last;
};

// The ptp-time-stamp of a received packet is attached only when the call reads it and the value is set.
TEST(CallPtpTimeTest, ReceivedPacketsCarryTheirPtpTime) {
  constexpr int kPtpId = 12;
  RtpHeaderExtensionMap map;
  map.Register<PTPTimeStamp>(kPtpId);
  auto packet_with = [&](bool filled) {
    RtpPacketToSend packet(&map);
    packet.SetSsrc(0x1234);
    packet.SetSequenceNumber(1000);
    if (filled) {
      packet.SetExtension<PTPTimeStamp>(0xA0B0C0D0u);
    } else {
      packet.ReserveExtension<PTPTimeStamp>();
    }
    packet.AllocatePayload(10);
    return rtc::CopyOnWriteBuffer(packet.data(), packet.size());
  };
  const struct {
    const char* name;
    bool read;
    bool filled;
    bool attached;
  } kCases[] = {
      {"read, filled", true, true, true},
      {"read, reserved zeros", true, false, false},
      {"not read", false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Call::Config config;
    config.enable_ptp_time_rtp_ext = c.read;
    std::unique_ptr<Call> call(Call::Create(config));
    LastPacketSink sink;
    Call::ReceiveStreamConfig stream;
    stream.media_type = MediaType::AUDIO;
    stream.remote_ssrc = 0x1234;
    stream.extensions = {RtpExtension(PTPTimeStamp::kUri, kPtpId)};
    stream.rtp_sink = &sink;
    Call::ReceiveStream* receive = call->CreateReceiveStream(stream);
    ASSERT_TRUE(receive);
    EXPECT_EQ(call->Receiver()->DeliverPacket(MediaType::AUDIO, packet_with(c.filled), -1), PacketReceiver::DELIVERY_OK);
    ASSERT_TRUE(sink.last);
    EXPECT_EQ(sink.last->ptp_time_stamp().has_value(), c.attached);
    if (c.attached) {
      EXPECT_EQ(sink.last->ptp_time_stamp()->ptp_time, 0xA0B0C0D0u);
      EXPECT_EQ(sink.last->ptp_time_stamp()->encode_elapsed(), PtpTimeStampValue::kNotSet);
    }
    call->DestroyReceiveStream(receive);
  }
}

}  // namespace call_ptp_unittest
}  // namespace webrtc

namespace webrtc {
namespace call_recv_loss_unittest {

class LossRecorder : public TransportRecvLossObserver {
 public:
  void OnTransportRecvLoss(uint32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<uint32_t> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> values_;
};

// Once a second the call hands its receive-loss observer the loss of the transport-wide numbered packets
// that arrived since the previous report, in whole percent; a second without any reports nothing, and the
// adaptive subscription's loss window is left as it was.
TEST(CallRecvLossTest, TransportLossGoesToTheObserverOnceASecond) {
  constexpr int kTransportCcId = 5;
  rtc::ScopedFakeClock fake_clock;
  fake_clock.AdvanceTimeMs(100000);
  std::unique_ptr<Call> call(Call::Create(Call::Config()));
  call_ptp_unittest::LastPacketSink sink;
  Call::ReceiveStreamConfig stream;
  stream.media_type = MediaType::VIDEO;
  stream.remote_ssrc = 0x1234;
  stream.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId)};
  stream.transport_cc = true;
  stream.rtp_sink = &sink;
  Call::ReceiveStream* receive = call->CreateReceiveStream(stream);
  ASSERT_TRUE(receive);
  LossRecorder recorder;
  call->SetTransportRecvLossObserver(&recorder);
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTransportCcId);
  auto deliver = [&](uint16_t transport_sequence) {
    RtpPacketToSend packet(&map);
    packet.SetSsrc(0x1234);
    packet.SetSequenceNumber(transport_sequence);
    packet.SetExtension<TransportSequenceNumber>(transport_sequence);
    packet.AllocatePayload(10);
    call->Receiver()->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(packet.data(), packet.size()), -1);
  };
  auto pass = [&](int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) fake_clock.AdvanceTimeMs(10);
  };
  // Two of ten lost in the first second, one of three (33.3 %) in the second, none in the third.
  for (uint16_t s : {1, 2, 3, 5, 6, 7, 8, 10}) deliver(s);
  pass(1000);
  EXPECT_EQ(recorder.values(), (std::vector<uint32_t>{20}));
  for (uint16_t s : {11, 13}) deliver(s);
  pass(1000);
  EXPECT_EQ(recorder.values(), (std::vector<uint32_t>{20, 33}));
  pass(1000);
  EXPECT_EQ(recorder.values(), (std::vector<uint32_t>{20, 33})) << "no packets, no report";
  // 3 of 13 since the subscription's window began: the reports took nothing from it.
  EXPECT_NEAR(call->GetReceiveSideCongestionController()->GetTransportWideLossRate(false), 300.0f / 13, 0.01);
  call->ClearTransportRecvLossObserver(&recorder);
  call->DestroyReceiveStream(receive);
}

}  // namespace call_recv_loss_unittest
}  // namespace webrtc

namespace webrtc {
namespace call_loss_mask_unittest {

// The FEC rate controller's loss mask: one verdict per packet transport feedback reported, in order, each
// reader from where it stopped and with the packets of its own media SSRCs only (not its RTX, nor another
// sender's).
TEST(CallLossMaskTest, TransportFeedbackVerdictsInOrder) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(100000);
  std::unique_ptr<Call> call(Call::Create(Call::Config()));
  RtpTransportControllerSendInterface* transport = call->GetTransportControllerSend();
  for (uint16_t seq = 1; seq <= 6; ++seq) {
    RtpPacketSendInfo info;
    info.transport_sequence_number = seq;
    // Three of the first stream, one resend on its RTX SSRC, two of a second stream.
    info.ssrc = seq <= 3 ? 0x1234 : seq == 4 ? 0x5678 : 0x9abc;
    info.rtp_sequence_number = seq;
    info.length = 1000;
    info.packet_type = RtpPacketMediaType::kVideo;
    transport->transport_feedback_observer()->OnAddPacket(info);
    rtc::SentPacket sent(seq, rtc::TimeMillis());
    sent.info.included_in_feedback = true;
    sent.info.packet_size_bytes = 1000;
    call->OnSentPacket(sent);
  }
  clock.AdvanceTimeMs(50);
  rtcp::TransportFeedback feedback;
  feedback.SetBase(1, rtc::TimeMicros());
  for (uint16_t seq : {1, 2, 5, 6}) ASSERT_TRUE(feedback.AddReceivedPacket(seq, rtc::TimeMicros() + seq * 1000));
  transport->transport_feedback_observer()->OnTransportFeedback(feedback);
  uint64_t first = 0, second = 0, both = 0;
  EXPECT_EQ(transport->LossMaskSince(&first, {0x1234}), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(transport->LossMaskSince(&first, {0x1234}).empty());
  EXPECT_EQ(transport->LossMaskSince(&second, {0x9abc}), (std::vector<bool>{false, false}));
  EXPECT_EQ(transport->LossMaskSince(&both, {0x9abc, 0x1234}),
            (std::vector<bool>{false, false, true, false, false}));
}

}  // namespace call_loss_mask_unittest
}  // namespace webrtc

#include <future>

#include "rtc_base/ref_counted_object.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "test/log_capture.h"

namespace webrtc {
namespace call_av_sync_unittest {

class Audio : public AVSyncAudioStream, public Syncable {
 public:
  Syncable* syncable() override { return this; }
  uint32_t remote_ssrc() const override { return 11; }
  bool IsPeerIdFresh() const override { return true; }
  void SetBaseMinimumPlayoutDelayMsFromWorkThread(int) override {}
  uint32_t id() const override { return 11; }
  std::optional<Info> GetInfo() const override { return std::nullopt; }
  bool GetPlayoutRtpTimestamp(uint32_t*, int64_t*) const override { return false; }
  void SetMinimumPlayoutDelay(int) override {}
};

class Video : public AVSyncVideoStream {
 public:
  bool is_need_sync() const override { return true; }
  uint32_t remote_ssrc() const override { return 21; }
  bool IsPeerIdFresh() const override { return true; }
  void SetSync(Syncable* audio) override { following = audio; }
  bool GetAVSyncStats(AVSyncStatsInfo* info) override {
    if (!following) return false;
    info->av_sync_diff_ms = -40;
    return true;
  }
  std::atomic<Syncable*> following{nullptr};
};

TEST(CallAVSyncTest, StatisticsComeFromTheControllerAndOnlyWithOne) {
  for (bool with_controller : {true, false}) {
    SCOPED_TRACE(with_controller ? "with a controller" : "without");
    test::LogCapture log;
    Call::Config config;
    rtc::scoped_refptr<AVSyncController> controller;
    if (with_controller) {
      controller = new rtc::RefCountedObject<AVSyncController>(nullptr);
      config.av_sync_controller = controller;
    }
    std::unique_ptr<Call> call(Call::Create(config));
    EXPECT_EQ(call->GetSyncProcessThread(),
              with_controller ? controller->GetProcessThread() : call->GetModuleProcessThread());
    Audio audio;
    Video video;
    call->AddAVSyncAudioReceiveStream(&audio);
    call->AddAVSyncVideoReceiveStream(&video);
    call->OnRecvRtpPacketFromPeer(&video, 7);
    call->OnRecvRtpPacketFromPeer(&audio, 7);
    if (with_controller) {
      std::promise<void> done;
      controller->GetProcessThread()->PostTask(ToQueuedTask([&done] { done.set_value(); }));
      done.get_future().wait();
    }
    const std::vector<AVSyncStatsInfo> records = call->GetStats().av_sync_stats;
    if (with_controller) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].peer_id, 7u);
      EXPECT_EQ(records[0].audio_ssrc, 11u);
      EXPECT_EQ(records[0].video_ssrc, 21u);
      EXPECT_EQ(records[0].av_sync_diff_ms, -40);
    } else {
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(video.following, nullptr);
    }
    call->RemoveAVSyncVideoReceiveStream(&video);
    call->RemoveAVSyncAudioReceiveStream(&audio);
    const size_t not_controller = log.Matching("[AVSync] Not Controller On").size();
    EXPECT_EQ(not_controller, with_controller ? 0u : 6u);
    if (!with_controller) {
      EXPECT_EQ(log.Matching("[AVSync] Not Controller OnRecvRtpPacketFromPeer:7 Video Stream:").size(), 1u);
      EXPECT_EQ(log.Matching("[AVSync] Not Controller OnRecvRtpPacketFromPeer:7 Audio Stream:").size(), 1u);
      EXPECT_EQ(log.Matching("[AVSync] Not Controller OnAddVideoReceiveStream: Video Stream:").size(), 1u);
      EXPECT_EQ(log.Matching("[AVSync] Not Controller OnRemoveAudioReceiveStream: Audio Stream:").size(), 1u);
    }
  }
}

}  // namespace call_av_sync_unittest
}  // namespace webrtc

namespace webrtc {
namespace call_fec_rtt_unittest {

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

// An FEC receive stream's module only receives: it learns the round trip from the call, which learnt it from
// the receiver reports of what it sends.
TEST(CallFecRttTest, FecReceiveStreamsLearnTheCallsRoundTrip) {
  rtc::ScopedFakeClock fake_clock;
  fake_clock.AdvanceTimeMs(100000);
  std::unique_ptr<Call> call(Call::Create(Call::Config()));
  NullTransport transport;
  FecReceiveStreamConfig config;
  config.payload_type = 120;
  config.remote_ssrc = 0x5678;
  config.local_ssrc = 0x9abc;
  config.protected_media_ssrcs = {0x1234};
  config.rtcp_send_transport = &transport;
  RSfecReceiveStream* rs = call->CreateRSfecReceiveStream(config);
  config.remote_ssrc = 0x5679;
  RQfecReceiveStream* rq = call->CreateRQfecReceiveStream(config);
  ASSERT_TRUE(rs && rq);
  call->GetTransportControllerSend()->GetBandwidthObserver()->OnReceivedRtcpReceiverReport(
      {}, 250, Clock::GetRealTimeClock()->TimeInMilliseconds());
  fake_clock.AdvanceTimeMs(1100);
  for (FecReceiveStream* stream : std::initializer_list<FecReceiveStream*>{rs, rq}) {
    auto* module = static_cast<ModuleRtpRtcpImpl*>(stream->rtp_rtcp());
    module->Process();
    EXPECT_EQ(module->rtt_ms(), 250);
  }
  call->DestroyRSfecReceiveStream(rs);
  call->DestroyRQfecReceiveStream(rq);
}

}  // namespace call_fec_rtt_unittest
}  // namespace webrtc
