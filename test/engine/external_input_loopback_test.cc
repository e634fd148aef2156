// Media the application pushes into the engine, checked where it arrives: at the receiving side of a
// loopback call whose sending peer connection is built with the device manager's factory.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZEngine/testing/engine_fixture.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/video/i420_buffer.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/buffer.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"
#include "test/audio/tone_analysis.h"

namespace ZRtcEngine {
namespace testing {
namespace {

// Sets up a real call between two peers in one process and pushes video pictures, PCM, Opus
// packets and H.264 units into the engine at the sending end. The fixture builds the call: the
// sender comes from the engine's own factory, the receiver from a separate one whose audio device
// reports to the playout recorder and whose video track feeds a frame store. Each test calls
// Call() first, pushes media at real-time pace, then compares what was recorded with what was
// pushed. Playout and decoded frames are shared with the media threads, so each store has its own
// lock.
constexpr int kPlayoutRate = 48000;

// The last second of what the receiving side plays out.
class Playout : public webrtc::RemoteAudioDataObserver {
 public:
  // Keeps the first channel only, as pcm[i * channels] steps over the others: with 2 channels it
  // takes samples 0, 2, 4 and so on. Blocks at another rate are dropped, since the analysis
  // assumes kPlayoutRate throughout.
  void OnPlaybackAudioFrame(const void* data, uint64_t samples, uint64_t, uint64_t channels, uint32_t rate) override {
    if (!data || channels == 0 || rate != kPlayoutRate) return;
    const int16_t* pcm = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t i = 0; i < samples; ++i) played_.push_back(pcm[i * channels]);
    // Trims from the front once more than 48000 samples are held, so the newest second stays and
    // memory does not grow with the length of the call.
    if (played_.size() > size_t{kPlayoutRate})
      played_.erase(played_.begin(), played_.end() - static_cast<std::ptrdiff_t>(kPlayoutRate));
  }
  // The last half second.
  std::vector<int16_t> recent() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Up to 24000 samples, fewer if less has been played and none before the first block. In the
    // PCM test each tone lasts 1.5 s, so this window lies well clear of the tone before it.
    const size_t n = std::min(played_.size(), size_t{kPlayoutRate / 2});
    return std::vector<int16_t>(played_.end() - static_cast<std::ptrdiff_t>(n), played_.end());
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> played_;
};

// Keeps the decoded frames of the remote video track.
class DecodedFrames : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    // The conversion is done before the lock is taken, so a reader is not held up by it.
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(i420);
  }
  std::vector<rtc::scoped_refptr<webrtc::I420BufferInterface>> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy of the list; the references in it keep the pictures alive while further
    // frames go on arriving.
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<rtc::scoped_refptr<webrtc::I420BufferInterface>> frames_;
};

class ReceivingPeer : public webrtc::test::TestPeer {
 public:
  using TestPeer::TestPeer;
  // The track can outlive this object's members, because the base class still holds the connection
  // when they are destroyed. Taking the sink off here keeps a late frame from reaching a destroyed
  // `decoded`.
  ~ReceivingPeer() override {
    if (video_) video_->RemoveSink(&decoded);
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    TestPeer::OnTrack(transceiver);
    auto track = transceiver->receiver()->track();
    // The audio track needs no sink: its sound is observed through the receiving factory's audio
    // device instead.
    if (track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) return;
    video_ = static_cast<webrtc::VideoTrackInterface*>(track.get());
    video_->AddOrUpdateSink(&decoded, rtc::VideoSinkWants());
  }
  DecodedFrames decoded;

 private:
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video_;
};

class ExternalInputLoopbackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Both peers run on this machine, so loopback networks are allowed before the engine is
    // initialized and any connection gathers candidates.
    zrtc::ohos::OhosDeviceManager::Inst()->SetAllowLoopbackNetworks(true);
    initializedEngine();
    wrapper_ = engine()->contextForTesting()->getWrapper();
    receiving_adm_ = webrtc::ios_adm::CustomAudioDeviceModule::Create(kPlayoutRate, 1, kPlayoutRate, 1, &playout_);
    receiving_factory_ = webrtc::test::CreateLoopbackFactory(receiving_adm_);
    ASSERT_TRUE(receiving_factory_);
  }
  void TearDown() override {
    // The order matters: the peers go before the factories that made them, then the receiving
    // audio device, then the engine, and last the device manager's factory, so that the next test
    // does not take over this one's.
    sender_.reset();
    receiver_.reset();
    receiving_factory_ = nullptr;
    receiving_adm_ = nullptr;
    EngineTest::TearDown();
    zrtc::ohos::OhosDeviceManager::Inst()->ReleasePeerConnectionFactory();
  }

  // A call from the device manager's factory, sending the engine's camera source and an audio track.
  void Call(bool publishEncodedVideo) {
    // Both switches are set before the factory is fetched, so they are already in place for
    // anything that reads them while it is being built.
    wrapper_->setPublishEncodedVideo(publishEncodedVideo);
    wrapper_->setEnableCustomAudioCapture(true);
    auto factory = wrapper_->getPeerConnectionFactory();
    ASSERT_TRUE(factory);
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    sender_ = std::make_unique<webrtc::test::TestPeer>(factory.get(), config);
    receiver_ = std::make_unique<ReceivingPeer>(receiving_factory_.get(), config);
    ASSERT_TRUE(sender_->pc() && receiver_->pc());
    webrtc::VideoTrackInterface* video =
        wrapper_->createVideoTrack("camera", engine()->videoCaptureManagerForExt()->VideoSource().get());
    ASSERT_TRUE(video);
    ASSERT_TRUE(sender_->pc()->AddTrack(video, {"s"}).ok());
    auto audio_source = wrapper_->createAudioSource();
    webrtc::AudioTrackInterface* audio = wrapper_->createAudioTrack("mic", audio_source.get());
    ASSERT_TRUE(audio);
    ASSERT_TRUE(sender_->pc()->AddTrack(audio, {"s"}).ok());
    auto offer = sender_->CreateOffer();
    ASSERT_TRUE(offer.first.ok());
    ASSERT_TRUE(sender_->SetLocal(webrtc::SdpType::kOffer, offer.second).ok());
    // Candidates are not passed across one by one here. They travel inside the description, so
    // each side waits for its own before its SDP is read and handed over.
    sender_->WaitForLocalCandidates();
    // Units pushed already encoded are H.264 and cannot be turned into another codec on the way,
    // so the offer shown to the receiver puts H.264 first. For raw pictures the usual codec order
    // is left alone.
    const std::string sdp = publishEncodedVideo ? webrtc::test::PreferH264(sender_->LocalSdp()) : sender_->LocalSdp();
    ASSERT_TRUE(receiver_->SetRemote(webrtc::SdpType::kOffer, sdp).ok());
    auto answer = receiver_->CreateAnswer();
    ASSERT_TRUE(answer.first.ok());
    ASSERT_TRUE(receiver_->SetLocal(webrtc::SdpType::kAnswer, answer.second).ok());
    receiver_->WaitForLocalCandidates();
    ASSERT_TRUE(sender_->SetRemote(webrtc::SdpType::kAnswer, receiver_->LocalSdp()).ok());
    ASSERT_TRUE(sender_->WaitForConnection(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    ASSERT_TRUE(receiver_->WaitForConnection(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
  }

  // Borrowed from the engine's context, not owned; it is valid only while the engine is up.
  IRtcContextWrapper* wrapper_ = nullptr;
  // Declared before the audio device that holds a pointer to it, so it is destroyed after that
  // device.
  Playout playout_;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> receiving_adm_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> receiving_factory_;
  std::unique_ptr<webrtc::test::TestPeer> sender_;
  std::unique_ptr<ReceivingPeer> receiver_;
};

// `picture` in a buffer whose rows are padded: Y rows 64 bytes longer, chroma rows 32.
std::vector<uint8_t> PaddedCopy(const webrtc::I420BufferInterface& picture, VideoFrame* frame) {
  // Chroma sizes round up, so an odd width or height keeps its last column or row.
  const int w = picture.width(), h = picture.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int sy = w + 64, su = cw + 32, sv = cw + 32;
  // For 320x240 the strides are 384, 192 and 192, giving 384 * 240 + 2 * 192 * 120 = 138240 bytes,
  // with U starting at 92160 and V at 115200. The padding is filled with 0x7f, so code that took
  // the width for the stride would mix it into the picture and lower the PSNR.
  std::vector<uint8_t> bytes(static_cast<size_t>(sy * h + su * ch + sv * ch), 0x7f);
  for (int y = 0; y < h; ++y) std::memcpy(&bytes[y * sy], picture.DataY() + y * picture.StrideY(), w);
  for (int y = 0; y < ch; ++y) {
    std::memcpy(&bytes[sy * h + y * su], picture.DataU() + y * picture.StrideU(), cw);
    std::memcpy(&bytes[sy * h + su * ch + y * sv], picture.DataV() + y * picture.StrideV(), cw);
  }
  frame->type = 0;
  frame->width = w;
  frame->height = h;
  frame->strideY = sy;
  frame->strideU = su;
  frame->strideV = sv;
  // `data` is left for the caller to set from the returned vector, which must stay alive as long
  // as the frame is used.
  frame->dataSize = static_cast<int64_t>(bytes.size());
  return bytes;
}

struct PcmCase {
  int rate;
  size_t channels;
  double tone_hz;
};

TEST_F(ExternalInputLoopbackTest, PaddedI420AndPcmAtEveryRateReachTheFarSide) {
  Call(false);
  const rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::test::MovingPattern(320, 240, 7);
  std::atomic<bool> video_running{true};
  // Video runs on its own thread so that both kinds of media flow together and the 10 ms audio
  // pacing is undisturbed. The same still picture is sent each time, so any decoded frame can be
  // compared with it.
  std::thread camera([&] {
    VideoFrame frame;
    const std::vector<uint8_t> bytes = PaddedCopy(*picture, &frame);
    frame.data = bytes.data();
    while (video_running.load()) {
      frame.timestampNs = generateCustomPts();
      engine()->pushExternalVideoFrame(98, frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });

  // The tones lie 200 Hz apart and the check allows 30 Hz, so sound left over from one case cannot
  // pass for the next. Only EXPECT_ is used in this loop: an ASSERT_ would return with the camera
  // thread still joinable, which ends the process.
  for (const PcmCase& c : {PcmCase{16000, 1, 500}, PcmCase{44100, 1, 700}, PcmCase{44100, 2, 900},
                           PcmCase{48000, 2, 1100}, PcmCase{48000, 1, 1300}}) {
    const size_t block = static_cast<size_t>(c.rate / 100);
    auto next = std::chrono::steady_clock::now();
    for (size_t start = 0; start < block * 150; start += block) {  // 1.5 s, in 10 ms blocks
      std::vector<int16_t> pcm = brisvel_test::MakeTone(c.tone_hz, c.rate, block, c.channels, 8000.0, start);
      AudioFrame frame;
      frame.data = pcm.data();
      // Samples are counted per channel while dataSize covers all channels: 10 ms of 44100 Hz
      // stereo is 441 samples in 1764 bytes.
      frame.samples = block;
      frame.channels = c.channels;
      frame.sampleRate = c.rate;
      frame.dataSize = pcm.size() * sizeof(int16_t);
      engine()->pushExternalAudioFrame(frame);
      next += std::chrono::milliseconds(10);
      // Waiting for an absolute time keeps the average pace at 10 ms a block, because time spent
      // pushing is not added to the wait.
      std::this_thread::sleep_until(next);
    }
    const brisvel_test::Spectrum s = brisvel_test::Analyse(playout_.recent(), 1, 0, kPlayoutRate);
    EXPECT_NEAR(c.tone_hz, s.peak_hz, 30) << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_GT(s.rms, 1000) << c.rate << " Hz, " << c.channels << " channels";
  }
  video_running = false;
  camera.join();

  const auto decoded = receiver_->decoded.frames();
  // Some 7.5 s of pushing at 33 ms gives roughly 225 pictures, so this bound leaves ample room for
  // start-up and dropped frames.
  ASSERT_GT(decoded.size(), 30u);
  const auto& last = decoded.back();
  ASSERT_EQ(320, last->width());
  EXPECT_GT(webrtc::test::Psnr(*picture, *last), 30.0) << "the planes were read from their strides";
}

TEST_F(ExternalInputLoopbackTest, PushedOpusFramesAreDecodedAtTheFarSide) {
  Call(false);
  // 20 ms Opus packets of a tone, as the application's own encoder makes them.
  auto opus =
      webrtc::CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(111, webrtc::SdpAudioFormat("opus", 48000, 2));
  ASSERT_TRUE(opus);
  constexpr int kRate = 48000;
  constexpr size_t kBlock = kRate / 100;
  // The encoder is asked for its channel count because the 2 in the Opus format is fixed by the
  // SDP mapping and does not by itself mean stereo.
  const size_t channels = opus->NumChannels();
  rtc::Buffer encoded;
  uint32_t rtp_timestamp = 0;
  size_t blocks = 0;
  auto next = std::chrono::steady_clock::now();
  for (size_t start = 0; start < kBlock * 200; start += kBlock) {  // 2 s
    const std::vector<int16_t> tone = brisvel_test::MakeTone(600.0, kRate, kBlock, channels, 8000.0, start);
    const webrtc::AudioEncoder::EncodedInfo info = opus->Encode(rtp_timestamp, tone, &encoded);
    rtp_timestamp += kBlock;
    ++blocks;
    next += std::chrono::milliseconds(10);
    // The encoder takes 10 ms at a time and returns no bytes until a packet is full. With 20 ms
    // packets every second call gives one, and the frame then reports 2 * 480 = 960 samples.
    if (info.encoded_bytes > 0) {
      AudioFrame frame;
      frame.codecType = kAudioCodecOpus;
      frame.data = encoded.data();
      frame.dataSize = encoded.size();
      frame.samples = blocks * kBlock;
      frame.channels = channels;
      frame.sampleRate = kRate;
      engine()->pushExternalAudioFrame(frame);
      // Encode() appends to the buffer, so without this the next packet would follow the old one
      // in the same frame.
      encoded.Clear();
      blocks = 0;
    }
    std::this_thread::sleep_until(next);
  }
  const brisvel_test::Spectrum s = brisvel_test::Analyse(playout_.recent(), 1, 0, kPlayoutRate);
  EXPECT_NEAR(600.0, s.peak_hz, 20);
  EXPECT_GT(s.rms, 1000);
  EXPECT_GT(s.purity_db, 10.0);
}

TEST_F(ExternalInputLoopbackTest, PushedH264AccessUnitsAreDecodedAtTheFarSide) {
  Call(true);
  // The application's encoder: every access unit an IDR, so a unit lost to pacing breaks nothing after it.
  // The collector outlives the encoder, which may hand out units on its own thread (a hardware one).
  webrtc::test::EncodedCollector units;
  cricket::VideoCodec codec(cricket::kH264CodecName);
  codec.SetParam(cricket::kH264FmtpPacketizationMode, "1");
  auto encoder = webrtc::H264Encoder::Create(codec);
  webrtc::VideoCodec settings = webrtc::test::CodecSettings(webrtc::kVideoCodecH264, 160, 120, 300, 15);
  ASSERT_EQ(0, encoder->InitEncode(&settings, webrtc::test::EncoderSettings()));
  encoder->RegisterEncodeCompleteCallback(&units);
  encoder->SetRates(webrtc::test::Rates(300, 15));
  std::vector<webrtc::VideoFrameType> key = {webrtc::VideoFrameType::kVideoFrameKey};
  const rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::test::MovingPattern(160, 120, 3);
  for (size_t i = 0; i < 45; ++i) {
    // Paced as a camera paces them: a hardware encoder has only a few input buffers.
    if (i >= webrtc::test::kMaxFramesInFlight)
      ASSERT_TRUE(units.WaitForFrames(i - webrtc::test::kMaxFramesInFlight + 1)) << i;
    ASSERT_EQ(0, encoder->Encode(webrtc::VideoFrame::builder()
                                     .set_video_frame_buffer(picture)
                                     .set_timestamp_ms(static_cast<int64_t>(i) * 66)
                                     .build(),
                                 &key))
        << i;
  }
  ASSERT_TRUE(units.WaitForFrames(45));
  // With the encoder gone nothing can add to `units.frames` any more, so the loops below read it
  // without a lock.
  encoder.reset();
  ASSERT_EQ(45u, units.frames.size());

  auto next = std::chrono::steady_clock::now();
  for (const auto& unit : units.frames) {
    VideoFrame frame;
    // Type 1 goes with an encoded unit, where PaddedCopy() sets 0 for raw planes; no strides are
    // given as there are no planes.
    frame.type = 1;
    frame.data = unit.image.data();
    frame.dataSize = static_cast<int64_t>(unit.image.size());
    frame.width = 160;
    frame.height = 120;
    frame.timestampNs = generateCustomPts();
    engine()->pushExternalVideoFrame(98, frame);
    next += std::chrono::milliseconds(66);
    std::this_thread::sleep_until(next);
  }
  // Gives the last units time to cross the call and be decoded before the frames are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto decoded = receiver_->decoded.frames();
  // Fewer than half of the 45 units are enough, since each can be decoded without the others.
  ASSERT_GT(decoded.size(), 20u);
  EXPECT_EQ(160, decoded.back()->width());
  EXPECT_EQ(120, decoded.back()->height());
  EXPECT_GT(webrtc::test::Psnr(*picture, *decoded.back()), 30.0);
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
