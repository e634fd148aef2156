// A peer's audio and video reach a call with an AV sync controller through the real receive streams, on
// fake time: both name peer 7 in their CSRC, the sender reports map both clocks to one capture clock, and
// the video arrives 300 ms after the audio of the same moment. The controller pairs the two, the video
// stream's synchroniser runs on the controller's thread, and the call's statistics carry the pair's record.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/av_sync_controller.h"
#include "api/call/transport.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"
#include "video/av_sync_test_tuning.h"
#include "video/video_receive_stream.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using Tuning = std::map<std::string, std::string>;
constexpr uint32_t kAudioSsrc = 0x1111;
constexpr uint32_t kVideoSsrc = 0x2222;
constexpr int kAudioPt = 111;
constexpr uint8_t kVideoPt = 96;
constexpr int64_t kAudioTransitMs = 20;
constexpr int64_t kVideoLateMs = 300;

std::vector<Bytes> Vp8Frames() {
  return test::ReadIvfFrames(test::ReadFile(std::string(VIDEO_FIXTURE_DIR) + "/vp8_320x180.ivf"));
}

// Outputs a gray frame per input.
class GrayDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    VideoFrame frame(I420Buffer::Create(320, 180), image.Timestamp(), 0, kVideoRotation_0);
    callback_->Decoded(frame);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }

 private:
  DecodedImageCallback* callback_ = nullptr;
};

class GrayDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("VP8")}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    return std::make_unique<GrayDecoder>();
  }
};

class NullRtcp : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

// A sender whose audio (48 kHz) and video (90 kHz) clocks both follow its capture clock (ms); media
// captured at `t` reaches the receiver at t + 20 ms (audio) and t + 20 + 300 ms (video).
class AVSyncStreamsTest : public ::testing::TestWithParam<bool> {
 protected:
  struct Sent {
    int64_t arrival_ms;
    MediaType type;
    Bytes bytes;
  };

  void SetUp() override {
    fake_clock_.AdvanceTimeMs(100000);
    controller_ = new rtc::RefCountedObject<AVSyncController>(nullptr);
    Call::Config config;
    config.av_sync_controller = controller_;
    call_.reset(Call::Create(config));
    AudioState::Config state_config;
    state_config.audio_mixer = AudioMixerImpl::Create();
    state_ = AudioState::Create(state_config);
    encoder_ = CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(kAudioPt, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));

    AudioReceiveStream::Config audio;
    audio.rtp.remote_ssrc = kAudioSsrc;
    audio.rtp.local_ssrc = 0x77;
    audio.rtcp_send_transport = &rtcp_;
    audio.decoder_map = {{kAudioPt, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}})}};
    audio.decoder_factory = CreateBuiltinAudioDecoderFactory();
    audio_ = AudioReceiveStream::Create(audio, state_, call_.get(), clock_);
    ASSERT_NE(audio_, nullptr);
    audio_->Start();

    VideoReceiveStream::Config video;
    video.rtp.remote_ssrc = kVideoSsrc;
    video.rtp.local_ssrc = 0x78;
    video.decoders.push_back({kVideoPt, SdpVideoFormat("VP8")});
    video.rtcp_send_transport = &rtcp_;
    video.decoder_factory = &decoders_;
    video.use_call_process_thread = false;
    video.is_need_sync = true;
    video_ = VideoReceiveStream::Create(call_.get(), clock_, video);
    ASSERT_NE(video_, nullptr);
    video_->Start();
    capture_origin_ms_ = clock_->TimeInMilliseconds();
  }

  void TearDown() override {
    video_.reset();
    audio_.reset();
    call_.reset();
  }

  int64_t CaptureMs() const { return clock_->TimeInMilliseconds() - capture_origin_ms_; }
  uint32_t AudioRtp(int64_t capture_ms) const { return static_cast<uint32_t>(3000 + capture_ms * 48); }
  uint32_t VideoRtp(int64_t capture_ms) const { return static_cast<uint32_t>(900000 + capture_ms * 90); }
  NtpTime Ntp(int64_t capture_ms) const {
    const int64_t ms = capture_ms + 3'900'000'000'000LL;
    return NtpTime(static_cast<uint32_t>(ms / 1000),
                   static_cast<uint32_t>((ms % 1000) * NtpTime::kFractionsPerSecond / 1000));
  }

  void QueueAudio(int64_t capture_ms) {
    rtc::Buffer encoded;
    AudioEncoder::EncodedInfo info;
    while (info.encoded_bytes == 0) {
      std::vector<int16_t> pcm(960);
      for (size_t i = 0; i < pcm.size(); i += 2) {
        pcm[i] = pcm[i + 1] = static_cast<int16_t>(8000 * std::sin(tone_phase_));
        tone_phase_ += 2 * M_PI * 440 / 48000;
      }
      info = encoder_->Encode(AudioRtp(capture_ms), pcm, &encoded);
    }
    RtpPacket packet(nullptr);
    packet.SetPayloadType(kAudioPt);
    packet.SetSequenceNumber(audio_seq_++);
    packet.SetTimestamp(info.encoded_timestamp);
    packet.SetSsrc(kAudioSsrc);
    packet.SetCsrcs(std::vector<uint32_t>{audio_peer_});
    std::memcpy(packet.AllocatePayload(encoded.size()), encoded.data(), encoded.size());
    queue_.push_back({capture_ms + kAudioTransitMs, MediaType::AUDIO, Bytes(packet.data(), packet.data() + packet.size())});
  }

  void QueueVideo(int64_t capture_ms) {
    const Bytes& frame = frames_[frame_index_++ % frames_.size()];
    RTPVideoHeader header;
    header.codec = kVideoCodecVP8;
    header.video_type_header.emplace<RTPVideoHeaderVP8>().pictureId = static_cast<int16_t>(picture_id_++ & 0x7FFF);
    RtpPacketizer::PayloadSizeLimits limits;
    limits.max_payload_len = 1000;
    auto packetizer = RtpPacketizer::Create(kVideoCodecVP8, frame, limits, header, nullptr);
    RtpPacketToSend packet(nullptr);
    packet.SetPayloadType(kVideoPt);
    packet.SetSsrc(kVideoSsrc);
    packet.SetCsrcs(std::vector<uint32_t>{video_peer_});
    packet.SetTimestamp(VideoRtp(capture_ms));
    while (true) {
      packet.SetSequenceNumber(video_seq_);
      if (!packetizer->NextPacket(&packet)) break;
      ++video_seq_;
      queue_.push_back({capture_ms + kAudioTransitMs + kVideoLateMs, MediaType::VIDEO,
                        Bytes(packet.data(), packet.data() + packet.size())});
    }
  }

  void QueueSenderReports(int64_t capture_ms) {
    for (const auto& [ssrc, type, rtp] : {std::make_tuple(kAudioSsrc, MediaType::AUDIO, AudioRtp(capture_ms)),
                                          std::make_tuple(kVideoSsrc, MediaType::VIDEO, VideoRtp(capture_ms))}) {
      rtcp::SenderReport report;
      report.SetSenderSsrc(ssrc);
      report.SetNtp(Ntp(capture_ms));
      report.SetRtpTimestamp(rtp);
      const rtc::Buffer bytes = report.Build();
      queue_.push_back({capture_ms + kAudioTransitMs, type, Bytes(bytes.data(), bytes.data() + bytes.size())});
    }
  }

  void DeliverDue() {
    const int64_t now = CaptureMs();
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->arrival_ms > now) {
        ++it;
        continue;
      }
      if (it->type == MediaType::VIDEO && it->bytes.size() > 1 && it->bytes[1] != 200) {
        RtpPacketReceived received;
        ASSERT_TRUE(received.Parse(it->bytes.data(), it->bytes.size()));
        received.set_arrival_time_ms(clock_->TimeInMilliseconds());
        video_->OnRtpPacket(received);
      } else {
        call_->Receiver()->DeliverPacket(it->type, rtc::CopyOnWriteBuffer(it->bytes.data(), it->bytes.size()), -1);
      }
      it = queue_.erase(it);
    }
  }

  // Runs the link for `ms` in 10 ms steps: capture, delivery, one device pull and the video's decoding.
  void Run(int64_t ms) {
    for (int64_t end = CaptureMs() + ms; CaptureMs() < end;) {
      const int64_t t = CaptureMs();
      if (t % 20 == 0) QueueAudio(t);
      if (t % 30 == 0) QueueVideo(t);
      if (t % 1000 == 0) QueueSenderReports(t);
      DeliverDue();
      std::vector<int16_t> out(960);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      state_->audio_transport()->NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp);
      video_->Process();
      fake_clock_.AdvanceTimeMs(10);
      // The synchronisers' thread catches up with the clock before the next step.
      std::promise<void> done;
      controller_->GetProcessThread()->PostTask(ToQueuedTask([&done] { done.set_value(); }));
      done.get_future().wait();
    }
  }

  std::optional<AVSyncStatsInfo> Record() {
    const std::vector<AVSyncStatsInfo> records = call_->GetStats().av_sync_stats;
    if (records.empty()) return std::nullopt;
    return records.front();
  }

  static Tuning ModeTuning(bool limited) {
    Tuning tuning = limited ? test::LimitedSyncTuning() : test::ClassicSyncTuning();
    tuning["video_jitbuf_base_delay"] = "0";
    return tuning;
  }
  test::ScopedTuning tuning_{ModeTuning(GetParam())};
  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  rtc::scoped_refptr<AVSyncController> controller_;
  std::unique_ptr<Call> call_;
  rtc::scoped_refptr<AudioState> state_;
  std::unique_ptr<AudioEncoder> encoder_;
  GrayDecoderFactory decoders_;
  NullRtcp rtcp_;
  std::unique_ptr<AudioReceiveStream> audio_;
  std::unique_ptr<VideoReceiveStream> video_;
  const std::vector<Bytes> frames_ = Vp8Frames();
  int64_t capture_origin_ms_ = 0;
  std::vector<Sent> queue_;
  double tone_phase_ = 0;
  uint16_t audio_seq_ = 100;
  uint16_t video_seq_ = 65000;
  size_t frame_index_ = 0;
  int picture_id_ = 1;
  // The peer ids the packets carry from now on.
  uint32_t audio_peer_ = 7;
  uint32_t video_peer_ = 7;
};

// Classic: the audio is held back until the pair plays within the dead zone. Limited with its 500 ms
// bounds: 300 ms apart is within them, so nothing is added and the gap stays.
TEST_P(AVSyncStreamsTest, VideoThreeHundredMsLateMovesTheAudioDelayByMode) {
  const bool limited = GetParam();
  test::LogCapture log;
  Run(3000);
  EXPECT_EQ(log.Matching("[AVSync] Sync 7 success").size(), 1u);
  const std::optional<AVSyncStatsInfo> first = Record();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->peer_id, 7u);
  EXPECT_EQ(first->audio_ssrc, kAudioSsrc);
  EXPECT_EQ(first->video_ssrc, kVideoSsrc);
  // The audio playing is newer than the video shown by about the video's lateness.
  EXPECT_GT(first->av_sync_diff_ms, 250);
  EXPECT_LT(first->av_sync_diff_ms, 350);

  Run(27000);
  const std::optional<AVSyncStatsInfo> last = Record();
  ASSERT_TRUE(last.has_value());
  if (limited) {
    EXPECT_EQ(last->extra_audio_delay_ms, 0);
    EXPECT_GT(last->av_sync_diff_ms, 250);
    EXPECT_LT(last->av_sync_diff_ms, 350);
  } else {
    EXPECT_GT(last->extra_audio_delay_ms, 200);
    EXPECT_LT(std::abs(last->av_sync_diff_ms), 120);
  }
  // The video is the late one: it never gets a delay of its own.
  EXPECT_EQ(last->extra_video_delay_ms, 0);
}

// The audio's packets start naming peer 9: the video of peer 7 loses its pairing and no peer has a record;
// once the video names peer 9 too, the pair is back under the new peer.
TEST_P(AVSyncStreamsTest, PairingFollowsThePeerTheCsrcsName) {
  test::LogCapture log;
  Run(3000);
  ASSERT_TRUE(Record().has_value());
  audio_peer_ = 9;
  Run(1000);
  EXPECT_EQ(log.Matching("[AVSync] Sync 7 clear old Peer Sync success").size(), 1u);
  EXPECT_FALSE(Record().has_value());
  video_peer_ = 9;
  Run(3000);
  EXPECT_EQ(log.Matching("[AVSync] Sync 9 success").size(), 1u);
  const std::optional<AVSyncStatsInfo> record = Record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->peer_id, 9u);
}

INSTANTIATE_TEST_SUITE_P(Modes, AVSyncStreamsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Limited" : "Classic"; });

}  // namespace
}  // namespace webrtc
