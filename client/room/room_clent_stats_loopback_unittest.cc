// The reporter over the live statistics of two of the engine's peer connections connected on loopback.
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "client/room/room_clent_stats.h"
#include "client/signal/sdk_settings.h"
#include "gtest/gtest.h"
#include "pc/test/peer_connection_test_util.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using webrtc::PeerConnectionInterface;
using Items = std::vector<std::string>;

class ReportObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    promise_.set_value(report);
  }
  std::future<rtc::scoped_refptr<const webrtc::RTCStatsReport>> future() { return promise_.get_future(); }

 private:
  std::promise<rtc::scoped_refptr<const webrtc::RTCStatsReport>> promise_;
};

rtc::scoped_refptr<const webrtc::RTCStatsReport> Collect(PeerConnectionInterface* pc) {
  rtc::scoped_refptr<ReportObserver> observer(new rtc::RefCountedObject<ReportObserver>());
  auto f = observer->future();
  pc->GetStats(observer.get());
  if (f.wait_for(std::chrono::milliseconds(webrtc::test::kTestTimeoutMs)) != std::future_status::ready) return nullptr;
  return f.get();
}

// What the pair's live statistics carry: data-channel traffic on a DTLS transport, and the sender's
// microphone and camera tracks and sources. No RTP flows between the engine's peer connections yet, so the
// report holds no RTP stream objects of its own.
class LiveStats : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = webrtc::test::CreateLoopbackFactory();
    PeerConnectionInterface::RTCConfiguration config;
    caller_ = std::make_unique<webrtc::test::TestPeer>(factory_.get(), config);
    callee_ = std::make_unique<webrtc::test::TestPeer>(factory_.get(), config);
    ASSERT_TRUE(caller_->pc() && callee_->pc());
    channel_ = caller_->pc()->CreateDataChannel("ZRTC_SIGNAL", nullptr);
    auto mic = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
    ASSERT_TRUE(caller_->pc()->AddTrack(mic, {"s0"}).ok());
    auto cam = factory_->CreateVideoTrack("Camera0", factory_->CreateVideoSource(false).get());
    ASSERT_TRUE(caller_->pc()->AddTrack(cam, {"s0"}).ok());
    ASSERT_TRUE(webrtc::test::Negotiate(caller_.get(), callee_.get()).ok());
    ASSERT_TRUE(caller_->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
    webrtc::test::ChannelRecorder opened(channel_);
    ASSERT_TRUE(opened.WaitForState(webrtc::DataChannelInterface::kOpen));
    auto remote = callee_->WaitForRemoteChannel();
    ASSERT_TRUE(remote);
    webrtc::test::ChannelRecorder received(remote);

    // Rates are measured between two collections; the collector caches a report for 50 ms.
    ASSERT_TRUE(Collect(caller_->pc()) && Collect(callee_->pc()));
    for (int i = 0; i < 40; ++i) channel_->Send(webrtc::DataBuffer(std::string(1000, 'x')));
    ASSERT_TRUE(received.WaitForMessages(40));
    remote->Send(webrtc::DataBuffer(std::string(500, 'y')));
    ASSERT_TRUE(opened.WaitForMessages(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    send_ = Collect(caller_->pc());
    recv_ = Collect(callee_->pc());
    ASSERT_TRUE(send_ && recv_);
    auto sendTransports = send_->GetStatsOfType<webrtc::RTCTransportStats>();
    auto recvTransports = recv_->GetStatsOfType<webrtc::RTCTransportStats>();
    ASSERT_EQ(sendTransports.size(), 1u);
    ASSERT_EQ(recvTransports.size(), 1u);
    sendTransport_ = sendTransports[0];
    recvTransport_ = recvTransports[0];
  }
  void TearDown() override {
    channel_ = nullptr;
    caller_.reset();
    callee_.reset();
  }

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::unique_ptr<webrtc::test::TestPeer> caller_, callee_;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  rtc::scoped_refptr<const webrtc::RTCStatsReport> send_, recv_;
  const webrtc::RTCTransportStats* sendTransport_ = nullptr;
  const webrtc::RTCTransportStats* recvTransport_ = nullptr;
};

TEST_F(LiveStats, TheApplicationDocumentCarriesTheLiveTransportFigures) {
  ASSERT_TRUE(sendTransport_->transport_send_bps.is_defined());
  ASSERT_TRUE(recvTransport_->transport_recv_bps.is_defined());
  EXPECT_GT(*sendTransport_->transport_send_bps, 0u);
  EXPECT_GT(*recvTransport_->transport_recv_bps, 0u);

  signal::setGetSDKBaseInfoCallback([](const std::string& key) { return key == "netType" ? "" : "1"; });
  const nlohmann::json send = nlohmann::json::parse(send_->ToJson());
  const nlohmann::json recv = nlohmann::json::parse(recv_->ToJson());
  // The receive transport followed by one more receiving transport (here the sender's, which receives
  // the answer message).
  nlohmann::json all = recv;
  for (const auto& o : send) all.push_back(o);
  nlohmann::json out;
  RoomClentStats(RoomClentStats::Outlets()).getSDKStats(send, recv, all, out);
  signal::setGetSDKBaseInfoCallback(nullptr);

  EXPECT_EQ(out["network"]["bandwidthUp"].get<int64_t>(), 8 * static_cast<int64_t>(*sendTransport_->transport_send_bps));
  EXPECT_EQ(out["network"]["bandwidthDown"].get<int64_t>(),
            8 * static_cast<int64_t>(*recvTransport_->transport_recv_bps +
                                     sendTransport_->transport_recv_bps.ValueOrDefault(0)));
  ASSERT_TRUE(recvTransport_->round_trip_time.is_defined());
  EXPECT_DOUBLE_EQ(out["network"]["delayMs"].get<double>(), static_cast<float>(*recvTransport_->round_trip_time));
  EXPECT_EQ(out["cpu"]["appUse"].get<double>(), 1.0);
  EXPECT_EQ(out["mem"]["totalMB"], 1);
  // No frames flow: the camera is known by its source but has no size, rate or bit rate yet.
  EXPECT_EQ(out["video"]["widthUp"], 0);
  EXPECT_EQ(out["audio"]["micDB"], 0);
}

// The live report and its JSON, with one received stream added (the engine reports none of its own yet),
// give the same "base" list apart from the notation the two sources differ in; the transport items carry
// the live figures.
TEST_F(LiveStats, BothNotationsReportTheLiveTransportInTheStreamList) {
  rtc::scoped_refptr<webrtc::RTCStatsReport> report = send_->Copy();
  std::string audioTrackId;
  for (const auto* track : report->GetStatsOfType<webrtc::RTCMediaStreamTrackStats>())
    if (track->kind.ValueOrDefault("") == "audio") audioTrackId = track->id();
  ASSERT_FALSE(audioTrackId.empty());
  auto stream = std::make_unique<webrtc::RTCInboundRTPStreamStats>("IT01A9", 5000);
  stream->ssrc = 9;
  stream->media_type = "audio";
  stream->track_id = audioTrackId;
  stream->remote_peer_id = 12;
  stream->packets_received = 77;
  report->AddStats(std::move(stream));
  rtc::scoped_refptr<const webrtc::RTCStatsReport> live(report);
  const nlohmann::json document = nlohmann::json::parse(live->ToJson());

  std::vector<std::pair<std::string, Items>> sent;
  RoomClentStats::Outlets outlets;
  outlets.report = [&](const std::string& event, const UserInfo&, std::vector<std::string>& items) {
    sent.emplace_back(event, items);
  };
  outlets.abTestInfo = [] { return std::vector<config_manager::ABOptimizationReason>(); };
  RoomClentStats stats(outlets);
  std::map<uint32_t, std::string> ids;
  std::unordered_map<std::string, std::string> publishers = {{"12", "1"}};
  StatsStreamCountInfo counts;
  StatsBaseInfo base;
  base.info.roomId = 3456;
  stats.reportRTCTransportStatsEx(base, live, 0, ids, publishers, &counts);
  stats.reportRTCTransportStats(base, document, 0, ids, publishers, &counts);
  ASSERT_EQ(sent.size(), 2u);
  const Items& fromReport = sent[0].second;
  const Items& fromDocument = sent[1].second;
  ASSERT_EQ(fromReport.size(), 199u);
  ASSERT_EQ(fromDocument.size(), 199u);

  const webrtc::RTCTransportStats& t = *sendTransport_;
  for (const Items* items : {&fromReport, &fromDocument}) {
    EXPECT_EQ((*items)[0], "3456.12.1.1.1");
    EXPECT_EQ((*items)[8], std::to_string(*t.bytes_received));
    EXPECT_EQ((*items)[9], std::to_string(*t.bytes_sent));
    EXPECT_EQ((*items)[32], "77");
    EXPECT_EQ((*items)[113], std::to_string(8 * t.transport_recv_bps.ValueOrDefault(0)));
    EXPECT_EQ((*items)[114], std::to_string(8 * *t.transport_send_bps));
    EXPECT_EQ((*items)[129], "1");
    EXPECT_EQ((*items)[163], std::to_string(*t.packets_sent));
    EXPECT_EQ((*items)[164], std::to_string(*t.discarded_packets_sent));
  }
  // Positions where the two sources are allowed to differ: doubles of the stream and the transport,
  // frame rate and echo delay (fixed notation in the document), the text items that a document leaves
  // empty, and item 17, which the document fills with the object's timestamp.
  const std::set<size_t> notation = {15, 17, 18, 20, 23, 25, 29, 38, 39, 40, 41, 42, 44, 49, 54, 56, 61, 64,
                                     67, 89, 90, 120, 124, 134, 150, 157, 199};
  for (size_t pos = 1; pos <= 199; ++pos)
    if (!notation.count(pos)) {
      EXPECT_EQ(fromReport[pos - 1], fromDocument[pos - 1]) << "item " << pos;
    }
  EXPECT_EQ(fromReport[16], "0");
  EXPECT_EQ(fromDocument[16], "5000");
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
