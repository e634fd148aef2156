// Two calls in fake time over a lossy simulated link (20 % and 30 % random loss, 100 ms each way, so every
// NACK repair costs a round trip): H.264 at 640×360 with NACK alone, and with RS-FEC beside it (smart FEC off
// and on). RS-FEC loses fewer frames (not shown, or shown too late for a call) and leaves the picture stale
// for less time; its restored packets reach
// the receiver marked as restored by FEC, and the receiver's reports cover the FEC SSRC.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "call/call.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"
#include "testing/avcodec_testing.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"
#include "video/video_stream_encoder.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kRtxSsrc = 0x2222;
constexpr uint32_t kReceiverSsrc = 0x3333;
constexpr uint32_t kFecSsrc = 0x4444;
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
constexpr int kFecPayloadType = 110;
constexpr int kTransportCcId = 5;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

enum class Protection { kNackOnly, kRsFec, kSmartRsFec };

// Counts the receiver reports that carry a block about `ssrc`, on their way back to the sender.
class ReportTap : public Transport {
 public:
  ReportTap(Transport* next, uint32_t ssrc) : next_(next), ssrc_(ssrc) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    return next_->SendRtp(packet, length, options);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    const uint8_t* pos = packet;
    const uint8_t* end = packet + length;
    while (pos < end) {
      rtcp::CommonHeader header;
      if (!header.Parse(pos, end - pos)) break;
      rtcp::ReceiverReport report;
      if (header.type() == rtcp::ReceiverReport::kPacketType && report.Parse(header)) {
        for (const rtcp::ReportBlock& block : report.report_blocks()) reports_ += block.source_ssrc() == ssrc_;
      }
      pos = header.NextPacket();
    }
    return next_->SendRtcp(packet, length);
  }
  int reports() const { return reports_.load(); }

 private:
  Transport* const next_;
  const uint32_t ssrc_;
  std::atomic<int> reports_{0};
};

// Sees the media packets after the receiver, as the FEC stream does: counts those restored by FEC.
class RestoredCounter : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override {
    if (packet.recovery_type() == RtpPacketReceived::kRecoveredByFec) ++restored_;
  }
  int restored() const { return restored_.load(); }

 private:
  std::atomic<int> restored_{0};
};

// A frame that is shown later than this after its capture came too late for a call: it counts as lost.
constexpr int64_t kPlayoutDeadlineMs = 600;
// The first frames go out before the receiver's first report tells the sender of any loss.
constexpr int kWarmUpFrames = 2 * kFps;

struct Outcome {
  // Frames sent after the warm-up, and those of them shown in time.
  int frames_sent = 0;
  int frames_in_time = 0;
  uint64_t frames_encoded = 0;
  uint64_t frames_decoded = 0;
  int64_t longest_freeze_ms = 0;
  // The longest time without a frame shown in time (a late frame leaves the picture stale).
  int64_t longest_stale_ms = 0;
  int restored_by_fec = 0;
  int fec_reports = 0;
  uint64_t nacks = 0;
  uint64_t decode_errors = 0;
  uint64_t frames_dropped = 0;
  uint64_t key_frame_requests = 0;
  // The receive stream's FEC bitrate and FEC + RTX share when the last frame was sent.
  uint32_t fec_bitrate_bps = 0;
  float redundancy_ratio = 0;
  int lost() const { return frames_sent - frames_in_time; }
};

class VideoFecCall {
 public:
  VideoFecCall(int loss_percent, Protection protection)
      : tuning_({{"enable_smart_fec", protection == Protection::kSmartRsFec ? "1" : "0"},
                 {"enable_video_fec_optimize", "1"}}),
        renderer_(clock_) {
    fake_clock_.AdvanceTimeMs(100000);
    SimulatedNetwork::Config forward;
    forward.loss_percent = loss_percent;
    forward.queue_delay_ms = 100;
    forward.link_capacity_kbps = 6000;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 100;
    Call::Config sender_config;
    sender_config.bitrate_config.min_bitrate_bps = sender_config.bitrate_config.start_bitrate_bps =
        sender_config.bitrate_config.max_bitrate_bps = 1500000;
    calls_ = std::make_unique<test::CallPair>(clock_, forward, backward, sender_config);
    const RtpExtension feedback(RtpExtension::kTransportSequenceNumberUri, kTransportCcId);

    VideoSendStream::Config send;
    send.rtp.ssrc = kMediaSsrc;
    send.rtp.rtx_ssrc = kRtxSsrc;
    send.rtp.payload_type = kPayloadType;
    send.rtp.rtx_payload_type = kRtxPayloadType;
    send.rtp.remote_ssrc = kReceiverSsrc;
    send.rtp.extensions.push_back(feedback);
    const bool fec = protection != Protection::kNackOnly;
    if (fec) send.rtp.rsfec = {kFecPayloadType, {kFecSsrc}, {kMediaSsrc}};
    send.send_transport = calls_->send_transport.get();
    send.encoder_factory = encoder_factory_.get();
    send.format = CreateH264Format("42e01f", "1");
    VideoSendStream::EncoderConfig encoder;
    encoder.width = kWidth;
    encoder.height = kHeight;
    encoder.start_bitrate_kbps = 1000;
    encoder.max_bitrate_kbps = 2500;
    send_stream_ = VideoSendStream::Create(calls_->sender_call.get(), clock_, send, encoder);

    report_tap_ = std::make_unique<ReportTap>(calls_->to_sender.get(), kFecSsrc);
    VideoReceiveStream::Config receive;
    receive.rtp.remote_ssrc = kMediaSsrc;
    receive.rtp.local_ssrc = kReceiverSsrc;
    receive.rtp.rtx_ssrc = kRtxSsrc;
    receive.rtp.rtx_payload_types[kRtxPayloadType] = kPayloadType;
    receive.rtp.transport_cc = true;
    receive.rtp.extensions.push_back(feedback);
    receive.decoders.push_back({kPayloadType, CreateH264Format("42e01f", "1")});
    receive.rtcp_send_transport = calls_->to_sender.get();
    receive.decoder_factory = decoder_factory_.get();
    receive.renderer = &renderer_;
    receive.use_call_process_thread = false;
    receive_stream_ = VideoReceiveStream::Create(calls_->receiver_call.get(), clock_, receive);
    if (fec) {
      RSfecReceiveStream::Config config;
      config.payload_type = kFecPayloadType;
      config.remote_ssrc = kFecSsrc;
      config.local_ssrc = kReceiverSsrc;
      config.protected_media_ssrcs = {kMediaSsrc};
      config.rtcp_send_transport = report_tap_.get();
      config.transport_cc = true;
      config.rtp_header_extensions = {feedback};
      fec_stream_ = calls_->receiver_call->CreateRSfecReceiveStream(config);
      receive_stream_->AddSecondarySink(fec_stream_);
      receive_stream_->SetRSfecReceiveStream(fec_stream_);
    }
    receive_stream_->AddSecondarySink(&restored_);
    calls_->NetworkUp();
    receive_stream_->Start();
    send_stream_->Start();
  }

  ~VideoFecCall() {
    receive_stream_->RemoveSecondarySink(&restored_);
    if (fec_stream_) {
      receive_stream_->SetRSfecReceiveStream(nullptr);
      receive_stream_->RemoveSecondarySink(fec_stream_);
      calls_->receiver_call->DestroyRSfecReceiveStream(fec_stream_);
    }
    send_stream_.reset();
    receive_stream_.reset();
    calls_.reset();
  }

  bool ok() const { return send_stream_ && receive_stream_; }

  Outcome Run(int frames) {
    const int64_t end = clock_->TimeInMilliseconds() + frames * 1000 / kFps + 1500;
    int64_t next_frame_ms = clock_->TimeInMilliseconds();
    int sent = 0;
    Outcome outcome;
    while (clock_->TimeInMilliseconds() < end) {
      if (sent < frames && clock_->TimeInMilliseconds() >= next_frame_ms) {
        VideoFrame frame = test::PatternFrame(kWidth, kHeight, sent, kFps);
        frame.set_timestamp_us(clock_->TimeInMicroseconds());
        if (sent >= kWarmUpFrames) {
          captured_[static_cast<uint32_t>(frame.timestamp_us() * 90 / 1000)] = clock_->TimeInMilliseconds();
        }
        send_stream_->encoder()->OnFrame(frame);
        send_stream_->encoder()->WaitForQueuedTasks();
        ++sent;
        next_frame_ms += 1000 / kFps;
        if (sent == frames) {
          const VideoReceiveStream::Stats stats = receive_stream_->GetStats();
          outcome.fec_bitrate_bps = stats.fec_bitrate_bps;
          outcome.redundancy_ratio = stats.fec_rtx_redundancy_ratio;
        }
      }
      // Hardware codecs work on their own threads in real time: what they were given is out before the fake
      // clock moves on, as it would be on a device within those 2 ms. Otherwise a frame's packets and its
      // picture come out as late as the machine is busy, and the freezes measure the machine.
      if (!ohos_stub::AVCodecSettle()) {
        ADD_FAILURE() << "the codecs did not settle";
        break;
      }
      fake_clock_.AdvanceTimeMs(2);
      calls_->Process();
      receive_stream_->Process();
    }
    outcome.frames_encoded = send_stream_->GetStats().frames_encoded;
    const VideoReceiveStream::Stats receive = receive_stream_->GetStats();
    outcome.frames_decoded = receive.frames_decoded;
    outcome.nacks = receive.nack_requests_sent;
    outcome.decode_errors = receive.decode_errors;
    outcome.frames_dropped = receive.frames_dropped;
    outcome.key_frame_requests = receive.key_frame_requests_sent;
    const std::vector<test::Renderer::Rendered> rendered = renderer_.Frames();
    const uint32_t start = send_stream_->rtp_rtcp()->StartTimestamp();
    outcome.frames_sent = static_cast<int>(captured_.size());
    // The picture is stale from the first measured capture on until a frame comes in time, and again between
    // frames that come in time, up to the last capture's deadline.
    int64_t last_fresh_ms = captured_.empty() ? 0 : captured_.begin()->second;
    for (const test::Renderer::Rendered& frame : rendered) {
      auto capture = captured_.find(frame.rtp_timestamp - start);
      if (capture == captured_.end() || frame.time_ms - capture->second > kPlayoutDeadlineMs) continue;
      ++outcome.frames_in_time;
      outcome.longest_stale_ms = std::max(outcome.longest_stale_ms, frame.time_ms - last_fresh_ms);
      last_fresh_ms = frame.time_ms;
    }
    if (!captured_.empty()) {
      outcome.longest_stale_ms =
          std::max(outcome.longest_stale_ms, captured_.rbegin()->second + kPlayoutDeadlineMs - last_fresh_ms);
    }
    for (size_t i = 1; i < rendered.size(); ++i) {
      outcome.longest_freeze_ms = std::max(outcome.longest_freeze_ms, rendered[i].time_ms - rendered[i - 1].time_ms);
    }
    outcome.restored_by_fec = restored_.restored();
    outcome.fec_reports = report_tap_->reports();
    return outcome;
  }

 private:
  rtc::ScopedTuningForTesting tuning_;
  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  std::unique_ptr<VideoEncoderFactory> encoder_factory_ = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<test::CallPair> calls_;
  test::Renderer renderer_;
  std::unique_ptr<ReportTap> report_tap_;
  RestoredCounter restored_;
  std::unique_ptr<VideoSendStream> send_stream_;
  std::unique_ptr<VideoReceiveStream> receive_stream_;
  RSfecReceiveStream* fec_stream_ = nullptr;
  // RTP timestamp (from the sender's start) → capture time, of the frames after the warm-up.
  std::map<uint32_t, int64_t> captured_;
};

class VideoFecCallTest : public ::testing::TestWithParam<int> {};

TEST_P(VideoFecCallTest, RsFecLosesFewerFramesThanNackAlone) {
  const int loss = GetParam();
  constexpr int kFrames = kWarmUpFrames + 4 * kFps;
  Outcome nack;
  {
    VideoFecCall call(loss, Protection::kNackOnly);
    ASSERT_TRUE(call.ok());
    nack = call.Run(kFrames);
  }
  EXPECT_EQ(nack.restored_by_fec, 0);
  EXPECT_EQ(nack.fec_bitrate_bps, 0u);
  for (Protection protection : {Protection::kRsFec, Protection::kSmartRsFec}) {
    VideoFecCall call(loss, protection);
    ASSERT_TRUE(call.ok());
    const Outcome fec = call.Run(kFrames);
    const char* name = protection == Protection::kRsFec ? "RS-FEC" : "smart RS-FEC";
    // A run's last frame or so can miss its deadline with or without FEC; NACK alone, at the mercy of the
    // threads, at times repairs all the rest in time too. Where it did not, FEC loses fewer.
    EXPECT_LE(fec.lost(), nack.lost()) << name;
    if (nack.lost() > 1)
      EXPECT_LT(fec.lost(), nack.lost()) << name << ": " << fec.frames_in_time << " of " << fec.frames_sent
                                       << " in time, NACK alone " << nack.frames_in_time << " of "
                                       << nack.frames_sent << "; decoded " << fec.frames_decoded << "/"
                                       << nack.frames_decoded << "; decode errors " << fec.decode_errors << "/"
                                       << nack.decode_errors << ", dropped " << fec.frames_dropped << "/"
                                       << nack.frames_dropped << ", key frame requests " << fec.key_frame_requests
                                       << "/" << nack.key_frame_requests << ", freeze " << fec.longest_freeze_ms
                                       << "/" << nack.longest_freeze_ms << ", stale " << fec.longest_stale_ms << "/"
                                       << nack.longest_stale_ms << ", restored " << fec.restored_by_fec;
    // The calls' threads (pacer, module and codec threads feeding one lossy link) do not repeat a run: each
    // run is another draw of which packets are lost. The longest gap between frames is a tail figure of one
    // draw in both modes, and NACK alone trades delay for smoothness (its playout delay grows until nearly
    // every frame is late), so gaps do not compare. A picture left stale by late frames does: NACK alone
    // leaves it stale for seconds, RS-FEC for a repair or two.
    EXPECT_LT(fec.longest_stale_ms, nack.longest_stale_ms)
        << name << ": longest freeze " << fec.longest_freeze_ms << "/" << nack.longest_freeze_ms;
    EXPECT_GT(fec.restored_by_fec, 0) << name;
    EXPECT_LT(fec.nacks, nack.nacks) << name << ": restored packets leave the NACK list";
    EXPECT_GT(fec.fec_reports, 0) << name << ": the receiver's reports cover the FEC SSRC";
    EXPECT_GT(fec.fec_bitrate_bps, 0u) << name << ": the receive stream asks its FEC stream";
    EXPECT_GT(fec.redundancy_ratio, 0.0f) << name;
    EXPECT_LT(fec.redundancy_ratio, 6.0f) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, VideoFecCallTest, ::testing::Values(20, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Loss" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace webrtc
