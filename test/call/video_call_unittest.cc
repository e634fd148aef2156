// Two calls over a simulated link in fake time, with a video send stream on one and a video receive stream
// on the other: a moving 640×360 pattern goes through encoder, packetizer, pacer, link, depacketizer,
// frame buffer and decoder, and is compared with what was sent. Under loss, NACK over RTX repairs what the
// link dropped; an outage longer than the sender's history ends in a key-frame request and recovery; the
// encoder follows the congestion controller's target, and 720p over a narrow link drops its resolution to fit. A
// link cut below the stream's minimum makes the network weak; a paused stream then asks for stream probes, which
// find the link when it is back and make the network available again.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "api/transport/network_control.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "test/log_capture.h"
#include "rtc_base/network/sent_packet.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"
#include "video/video_stream_encoder.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kRtxSsrc = 0x2222;
constexpr uint32_t kReceiverSsrc = 0x3333;
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int kTransportCcId = 5;
constexpr int kAbsSendTimeId = 6;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

using test::Gate;
using test::Renderer;

struct CallCase {
  const char* name;
  bool vp8;
  int loss_percent;
  int fixed_kbps;  // 0: the congestion controller's target.
  int link_kbps = 4000;
  int width = kWidth;
  int height = kHeight;
  // The receiver estimates and sends REMB (abs-send-time) instead of transport-wide feedback.
  bool remb = false;
};

class VideoCallTest : public ::testing::TestWithParam<CallCase> {
 protected:
  VideoCallTest() : renderer_(clock_) { fake_clock_.AdvanceTimeMs(100000); }

  SdpVideoFormat Format() const {
    return GetParam().vp8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1");
  }

  void SetUpCalls(int history_size) {
    SimulatedNetwork::Config forward;
    forward.loss_percent = GetParam().loss_percent;
    forward.queue_delay_ms = 30;
    forward.link_capacity_kbps = GetParam().link_kbps;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 30;
    // A fixed rate is the estimate held between equal bounds.
    Call::Config sender_config;
    if (GetParam().fixed_kbps > 0) {
      sender_config.bitrate_config.min_bitrate_bps = sender_config.bitrate_config.start_bitrate_bps =
          sender_config.bitrate_config.max_bitrate_bps = GetParam().fixed_kbps * 1000;
    }
    calls_ = std::make_unique<test::CallPair>(clock_, forward, backward, sender_config);
    sender_call_ = calls_->sender_call.get();
    receiver_call_ = calls_->receiver_call.get();
    gate_ = calls_->gate.get();
    to_receiver_ = calls_->to_receiver.get();
    to_sender_ = calls_->to_sender.get();

    VideoSendStream::Config send_config;
    send_config.rtp.ssrc = kMediaSsrc;
    send_config.rtp.rtx_ssrc = kRtxSsrc;
    send_config.rtp.payload_type = kPayloadType;
    send_config.rtp.rtx_payload_type = kRtxPayloadType;
    send_config.rtp.remote_ssrc = kReceiverSsrc;
    send_config.rtp.history_size = static_cast<uint16_t>(history_size);
    const RtpExtension feedback_extension = GetParam().remb
                                                ? RtpExtension(RtpExtension::kAbsSendTimeUri, kAbsSendTimeId)
                                                : RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId);
    send_config.rtp.extensions.push_back(feedback_extension);
    send_config.send_transport = calls_->send_transport.get();
    send_config.encoder_factory = encoder_factory_.get();
    send_config.format = Format();
    VideoSendStream::EncoderConfig encoder_config;
    encoder_config.width = GetParam().width;
    encoder_config.height = GetParam().height;
    encoder_config.start_bitrate_kbps = 1000;
    encoder_config.max_bitrate_kbps = 2500;
    send_stream_ = VideoSendStream::Create(sender_call_, clock_, send_config, encoder_config);
    ASSERT_NE(send_stream_, nullptr);

    VideoReceiveStream::Config receive_config;
    receive_config.rtp.remote_ssrc = kMediaSsrc;
    receive_config.rtp.local_ssrc = kReceiverSsrc;
    receive_config.rtp.rtx_ssrc = kRtxSsrc;
    receive_config.rtp.rtx_payload_types[kRtxPayloadType] = kPayloadType;
    receive_config.rtp.transport_cc = !GetParam().remb;
    receive_config.rtp.remb = GetParam().remb;
    receive_config.rtp.extensions.push_back(feedback_extension);
    receive_config.decoders.push_back({kPayloadType, Format()});
    receive_config.rtcp_send_transport = to_sender_;
    receive_config.decoder_factory = decoder_factory_.get();
    receive_config.renderer = &renderer_;
    receive_config.use_call_process_thread = false;  // Driven below, in step with the fake clock.
    receive_stream_ = VideoReceiveStream::Create(receiver_call_, clock_, receive_config);
    ASSERT_NE(receive_stream_, nullptr);

    calls_->NetworkUp();
    receive_stream_->Start();
    send_stream_->Start();
  }

  void TearDown() override {
    send_stream_.reset();
    receive_stream_.reset();
    calls_.reset();
  }

  // Sends `frames` pattern frames at 30 fps, running links and the receive stream every 2 ms.
  void Run(int frames, int settle_ms = 1000) {
    const int64_t start = clock_->TimeInMilliseconds();
    const int64_t end = start + frames * 1000 / kFps + settle_ms;
    int64_t next_frame_ms = start;
    int sent = 0;
    while (clock_->TimeInMilliseconds() < end) {
      const int64_t now = clock_->TimeInMilliseconds();
      if (sent < frames && now >= next_frame_ms) {
        VideoFrame frame = test::PatternFrame(GetParam().width, GetParam().height, frame_index_, kFps);
        frame.set_timestamp_us(clock_->TimeInMicroseconds());
        sources_[static_cast<uint32_t>(frame.timestamp_us() * 90 / 1000)] = frame_index_;
        ++frame_index_;
        send_stream_->encoder()->OnFrame(frame);
        send_stream_->encoder()->WaitForQueuedTasks();
        ++sent;
        next_frame_ms += 1000 / kFps;
      }
      // Hardware codecs work on their own threads in real time: what they were given is out before the fake
      // clock moves on, as it would be on a device within those 2 ms.
      ASSERT_TRUE(ohos_stub::AVCodecSettle());
      fake_clock_.AdvanceTimeMs(2);
      calls_->Process();
      receive_stream_->Process();
    }
  }

  // PSNR of every rendered frame against the pattern frame it came from.
  std::vector<double> Psnrs() {
    std::vector<double> psnrs;
    const uint32_t start = send_stream_->rtp_rtcp()->StartTimestamp();
    for (const Renderer::Rendered& rendered : renderer_.Frames()) {
      auto source = sources_.find(rendered.rtp_timestamp - start);
      EXPECT_NE(source, sources_.end()) << rendered.rtp_timestamp;
      if (source == sources_.end()) continue;
      psnrs.push_back(test::PatternPsnr(*rendered.buffer, GetParam().width, GetParam().height, source->second));
    }
    return psnrs;
  }

  // The longest time between two rendered frames.
  int64_t LongestFreezeMs() {
    int64_t longest = 0;
    std::vector<Renderer::Rendered> frames = renderer_.Frames();
    for (size_t i = 1; i < frames.size(); ++i) longest = std::max(longest, frames[i].time_ms - frames[i - 1].time_ms);
    return longest;
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  std::unique_ptr<VideoEncoderFactory> encoder_factory_ = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<test::CallPair> calls_;
  Call* sender_call_ = nullptr;
  Call* receiver_call_ = nullptr;
  Gate* gate_ = nullptr;
  FakeNetworkPipe* to_receiver_ = nullptr;
  FakeNetworkPipe* to_sender_ = nullptr;
  Renderer renderer_;
  std::unique_ptr<VideoSendStream> send_stream_;
  std::unique_ptr<VideoReceiveStream> receive_stream_;
  // Local RTP timestamp → pattern index.
  std::map<uint32_t, int> sources_;
  int frame_index_ = 0;
};

TEST_P(VideoCallTest, PatternArrivesWithHighPsnrAndLossesAreRepaired) {
  SetUpCalls(600);
  Run(4 * kFps);
  const std::vector<double> psnrs = Psnrs();
  const VideoSendStream::Stats send = send_stream_->GetStats();
  const VideoReceiveStream::Stats receive = receive_stream_->GetStats();
  // Nearly every encoded frame is decoded and shown; what was lost was asked for again and resent.
  EXPECT_GE(receive.frames_decoded + 3, send.frames_encoded);
  EXPECT_GE(psnrs.size() + 3, send.frames_encoded);
  EXPECT_EQ(receive.decode_errors, 0u);
  ASSERT_FALSE(psnrs.empty());
  const double min_psnr = *std::min_element(psnrs.begin(), psnrs.end());
  double mean = 0;
  for (double psnr : psnrs) mean += psnr / psnrs.size();
  EXPECT_GT(min_psnr, 35.0) << "mean " << mean;
  EXPECT_EQ(receive.width, kWidth);
  EXPECT_EQ(receive.height, kHeight);
  EXPECT_LT(LongestFreezeMs(), 400);
  // Playout waits for the link (30 ms one way) and its jitter, and not far longer.
  EXPECT_GT(receive.current_delay_ms, 0);
  EXPECT_LT(receive.current_delay_ms, 500);
  if (GetParam().loss_percent > 0) {
    EXPECT_GT(to_receiver_->DroppedPackets(), 0u);
    EXPECT_GT(receive.nack_requests_sent, 0u);
    EXPECT_GT(receive.rtx_packets_received, 0u);
    EXPECT_GT(send.retransmitted_packets, 0u);
  }
  EXPECT_GT(send.rtt_ms, 0);
}

TEST_P(VideoCallTest, OutageBeyondTheHistoryEndsInAKeyFrameAndRecovery) {
  SetUpCalls(60);  // Two seconds' worth at most: the outage below outlasts it.
  Run(2 * kFps, 0);
  const uint64_t key_frames_before = send_stream_->GetStats().key_frames_encoded;
  const size_t rendered_before = renderer_.Frames().size();
  ASSERT_GT(rendered_before, 30u);
  gate_->closed = true;
  Run(3 * kFps, 0);
  gate_->closed = false;
  Run(3 * kFps);
  const VideoSendStream::Stats send = send_stream_->GetStats();
  const VideoReceiveStream::Stats receive = receive_stream_->GetStats();
  EXPECT_GT(receive.key_frame_requests_sent, 0u);
  EXPECT_GT(send.key_frame_requests, 0u);
  EXPECT_GT(send.key_frames_encoded, key_frames_before);
  // Pictures come again after the outage, and they are right.
  std::vector<Renderer::Rendered> frames = renderer_.Frames();
  EXPECT_GT(frames.size(), rendered_before + kFps);
  const std::vector<double> psnrs = Psnrs();
  ASSERT_FALSE(psnrs.empty());
  EXPECT_GT(psnrs.back(), 35.0);
}

// Links where the congestion controller's target drives the encoder.
class VideoCallEstimateTest : public VideoCallTest {};

TEST_P(VideoCallEstimateTest, EncoderFollowsTheCongestionControllersTarget) {
  SetUpCalls(600);
  Run(6 * kFps, 0);  // The sent rate is measured over the last second: no idle time at the end.
  const VideoSendStream::Stats send = send_stream_->GetStats();
  const int64_t target = calls_->TargetBps();
  ASSERT_GT(target, 0);
  // The encoder took the estimate (capped at its maximum), and what it produced is near that.
  EXPECT_EQ(send.target_media_bitrate_bps, static_cast<uint32_t>(std::min<int64_t>(target, 2500000)));
  EXPECT_GT(send.media_bitrate_bps, send.target_media_bitrate_bps / 3);
  EXPECT_LT(send.media_bitrate_bps, send.target_media_bitrate_bps * 3 / 2);
  // Over REMB the receiver's own estimate is what came back.
  if (GetParam().remb) EXPECT_GT(receiver_call_->GetStats().recv_bandwidth_bps, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, VideoCallTest,
                         ::testing::Values(CallCase{"Vp8Clean", true, 0, 1500}, CallCase{"Vp8Loss5", true, 5, 1500},
                                           CallCase{"H264Clean", false, 0, 1500},
                                           CallCase{"H264Loss5", false, 5, 1500},
                                           CallCase{"Vp8Estimate", true, 0, 0}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });
// 720p over a 5 % lossy link that carries far less than 720p wants: the estimate finds the link, and the
// encoder lowers the resolution to fit it while the pictures keep coming.
class VideoCallNarrowLinkTest : public VideoCallTest {};

TEST_P(VideoCallNarrowLinkTest, ResolutionFollowsANarrowLink) {
  SetUpCalls(600);
  Run(8 * kFps, 0);
  const VideoSendStream::Stats send = send_stream_->GetStats();
  EXPECT_LT(send.encode_width, 1280);
  EXPECT_LT(send.target_media_bitrate_bps, static_cast<uint32_t>(GetParam().link_kbps * 1000));
  EXPECT_LT(send.media_bitrate_bps, static_cast<uint32_t>(GetParam().link_kbps * 1000));
  const VideoReceiveStream::Stats receive = receive_stream_->GetStats();
  EXPECT_LT(receive.width, 1280);
  // Most of the 8 s arrive (the frame dropper spends some at the start, more so in the slower sanitizer builds),
  // and no gap is long.
  EXPECT_GT(receive.frames_decoded, 5u * kFps);
  EXPECT_LT(LongestFreezeMs(), 1000);
  const std::vector<double> psnrs = Psnrs();
  ASSERT_FALSE(psnrs.empty());
  EXPECT_GT(psnrs.back(), 30.0);
}

// Told when the sender call's allocator finds the network weak or available again, with the time.
class NetworkAvailability : public MediaNetworkObserver {
 public:
  explicit NetworkAvailability(Clock* clock) : clock_(clock) {}
  void OnMediaNetworkAvailable(bool available) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({available, clock_->TimeInMilliseconds()});
  }
  std::vector<std::pair<bool, int64_t>> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  Clock* const clock_;
  std::mutex mutex_;
  std::vector<std::pair<bool, int64_t>> reports_;
};

// The probing lines of the engine's log with the (fake) time they were written.
class ProbeLog : public rtc::LogSink {
 public:
  explicit ProbeLog(Clock* clock) : clock_(clock) { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~ProbeLog() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    if (message.find("Probe") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({clock_->TimeInMilliseconds(), message});
  }
  // The lines with `text` written at or after `from_ms`, with their times.
  std::vector<std::pair<int64_t, std::string>> Matching(const std::string& text, int64_t from_ms = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<int64_t, std::string>> found;
    for (const auto& line : lines_) {
      if (line.first >= from_ms && line.second.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  Clock* const clock_;
  std::mutex mutex_;
  std::vector<std::pair<int64_t, std::string>> lines_;
};

// The number after `key` in `line` (-1 when absent).
int64_t NumberAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(line.c_str() + at + key.size(), nullptr, 10);
}

// The link cut below the stream's minimum: the stream is held at its minimum and the sender's allocator
// reports the network unavailable once, more than a second after the estimate reached the minimum. The
// application then pauses the stream; its encoder times out and the stream probes it asks for (50 kbit/s at
// each round's start, then 80 % of each new estimate, a round every stream_pause_probe_interval) reach the
// pacer and the link. With the link back the probes find it, the paused stream is given its max and the network
// is available again, no sooner than 10 s after it went weak; resuming withdraws the request.
class VideoCallWeakNetworkTest : public VideoCallTest {};

TEST_P(VideoCallWeakNetworkTest, PausedStreamProbesAWeakLinkAndFindsItBack) {
  constexpr int64_t kIntervalMs = 2000;
  rtc::ScopedTuningForTesting keys(
      {{"enable_stream_pause_probe", "true"}, {"stream_pause_probe_interval", std::to_string(kIntervalMs / 1000)}});
  test::LogCapture log(rtc::LS_INFO);
  ProbeLog probes(clock_);
  SetUpCalls(600);
  NetworkAvailability network(clock_);
  sender_call_->GetBitrateAllocator()->SetMediaNetworkObserver(&network);
  Run(3 * kFps, 0);
  const uint32_t min_bps = send_stream_->allocation_config().min_bitrate_bps;
  SimulatedNetwork::Config cut;
  cut.queue_delay_ms = 30;
  cut.queue_length_packets = 10;
  cut.link_capacity_kbps = static_cast<int>(min_bps / 2000);
  calls_->forward_link->SetConfig(cut);
  // The estimate comes down to the stream's minimum, which holds it there.
  for (int i = 0; i < 60 * kFps && calls_->TargetBps() > static_cast<int64_t>(min_bps); ++i) Run(1, 0);
  ASSERT_LE(calls_->TargetBps(), static_cast<int64_t>(min_bps));
  const int64_t low_ms = clock_->TimeInMilliseconds();
  EXPECT_TRUE(network.reports().empty());
  for (int i = 0; i < 4 * kFps && network.reports().empty(); ++i) Run(1, 0);
  Run(kFps / 2, 0);  // No second report follows.
  auto reports = network.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].first);
  const int64_t weak_ms = reports[0].second;
  // More than a second after the first estimate at the minimum, which came within the last frame's time.
  EXPECT_GT(weak_ms - low_ms, 1000 - 1000 / kFps);
  EXPECT_GE(send_stream_->GetStats().target_media_bitrate_bps, min_bps * 9 / 10) << "held near its minimum";
  EXPECT_TRUE(sender_call_->GetBitrateAllocator()->IsNetworkWeak());

  // Paused as the application would: the running configuration with its layer off, the stream still started.
  // It then asks for no more than its minimum.
  VideoEncoderConfig resumed;
  resumed.codec_type = kVideoCodecVP8;
  resumed.number_of_streams = 1;
  resumed.max_bitrate_bps = 2500000;
  resumed.simulcast_layers.resize(1);
  resumed.simulcast_layers[0].width = GetParam().width;
  resumed.simulcast_layers[0].height = GetParam().height;
  resumed.simulcast_layers[0].max_framerate = kFps;
  resumed.simulcast_layers[0].min_bitrate_bps = static_cast<int>(min_bps);
  resumed.simulcast_layers[0].max_bitrate_bps = 2500000;
  VideoEncoderConfig paused = resumed;
  paused.simulcast_layers[0].active = false;
  ASSERT_TRUE(send_stream_->ReconfigureEncoder(paused));
  Run(kFps, 0);
  ASSERT_TRUE(send_stream_->IsStreamPaused());
  EXPECT_EQ(send_stream_->allocation_config().max_bitrate_bps, min_bps);
  // Nothing but the stream probes goes on the wire from here on.
  auto packets = std::make_shared<std::atomic<int>>(0);
  gate_->drop_if = [packets](const rtc::CopyOnWriteBuffer&) {
    ++*packets;
    return false;
  };
  const int64_t paused_ms = clock_->TimeInMilliseconds();
  Run(7 * kFps, 0);
  const int64_t request_bps = static_cast<int64_t>(1.5f * static_cast<float>(min_bps));
  EXPECT_EQ(log.Count("Probe ,EncoderTimedOut Signal Probe Task:" + std::to_string(request_bps) +
                      " Interval:" + std::to_string(kIntervalMs)),
            1u);
  EXPECT_GT(packets->load(), 0) << "the probes reach the link";
  // Each round starts with 50 kbit/s, one interval after the last (the controller looks every 25 ms).
  const auto rounds = probes.Matching("Probe Start Target:", paused_ms);
  ASSERT_GE(rounds.size(), 3u);
  for (size_t i = 1; i < rounds.size(); ++i) {
    EXPECT_GT(rounds[i].first - rounds[i - 1].first, kIntervalMs - 50);
    EXPECT_LT(rounds[i].first - rounds[i - 1].first, kIntervalMs + 100);
  }
  // Within a round each new estimate is probed at 80 % of it; every stream probe (cluster 0) reaches the pacer
  // at one of these rates.
  std::vector<int64_t> asked = {50000};
  for (const auto& [time, line] : probes.Matching("Probe Target:", paused_ms)) {
    const int64_t estimate = NumberAfter(line, "bitrate_bps:");
    const int64_t probe = NumberAfter(line, "probe:");
    EXPECT_EQ(probe, static_cast<int64_t>(0.8f * static_cast<float>(estimate))) << line;
    asked.push_back(probe);
  }
  EXPECT_GT(asked.size(), 1u) << "estimates were probed within the rounds";
  const auto clusters = probes.Matching("Probe cluster 0 (", paused_ms);
  ASSERT_GE(clusters.size(), rounds.size());
  for (const auto& [time, line] : clusters) {
    const int64_t rate = NumberAfter(line, "): (");
    EXPECT_NE(std::find(asked.begin(), asked.end(), rate), asked.end()) << line;
  }
  EXPECT_EQ(network.reports().size(), 1u) << "the paused stream explains the low share";

  // The link back within 10 s of the switch: the probes find it and the paused stream gets its max, but the
  // network is declared available only 10 s after it went weak.
  ASSERT_LT(clock_->TimeInMilliseconds() - weak_ms, 10000);
  SimulatedNetwork::Config back;
  back.queue_delay_ms = 30;
  back.link_capacity_kbps = GetParam().link_kbps;
  calls_->forward_link->SetConfig(back);
  for (int i = 0; i < 20 * kFps && network.reports().size() < 2; ++i) Run(1, 0);
  reports = network.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].first);
  EXPECT_GE(reports[1].second - weak_ms, 10000);
  EXPECT_LT(reports[1].second - weak_ms, 10000 + 1000) << "once the switch is allowed";
  EXPECT_FALSE(sender_call_->GetBitrateAllocator()->IsNetworkWeak());
  EXPECT_GT(calls_->TargetBps(), static_cast<int64_t>(min_bps));
  // Its max, and no longer held at the minimum.
  EXPECT_GT(send_stream_->GetStats().target_media_bitrate_bps, send_stream_->allocation_config().max_bitrate_bps);

  // Resumed: the encoder is active again, the stream asks for its whole range, and the request is withdrawn,
  // so no round starts any more.
  ASSERT_TRUE(send_stream_->ReconfigureEncoder(resumed));
  Run(3 * kFps, 0);
  EXPECT_FALSE(send_stream_->IsStreamPaused());
  EXPECT_EQ(send_stream_->allocation_config().max_bitrate_bps, 2500000u);
  EXPECT_EQ(log.Count("SignalEncoderActive, Encoder is active."), 1u);
  const int64_t resumed_ms = clock_->TimeInMilliseconds();
  Run(2 * kIntervalMs * kFps / 1000, 0);
  EXPECT_TRUE(probes.Matching("Probe Start Target:", resumed_ms).empty());
  EXPECT_TRUE(probes.Matching("Probe cluster 0 (", resumed_ms).empty());
  EXPECT_GT(send_stream_->GetStats().frames_encoded, 0u);
  gate_->drop_if = nullptr;
  sender_call_->GetBitrateAllocator()->SetMediaNetworkObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Links, VideoCallEstimateTest,
                         ::testing::Values(CallCase{"Vp8Estimate", true, 0, 0}, CallCase{"H264Estimate", false, 0, 0},
                                           CallCase{"Vp8Remb", true, 0, 0, 4000, kWidth, kHeight, true}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Links, VideoCallNarrowLinkTest,
                         ::testing::Values(CallCase{"Vp8Narrow720p", true, 5, 0, 700, 1280, 720},
                                           CallCase{"Vp8Narrow720pRemb", true, 0, 0, 700, 1280, 720, true}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Links, VideoCallWeakNetworkTest, ::testing::Values(CallCase{"Vp8", true, 0, 0}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
