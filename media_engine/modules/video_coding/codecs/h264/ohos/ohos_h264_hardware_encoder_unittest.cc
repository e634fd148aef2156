// The threaded buffer-mode encoder against the AVCodec stand-in: its codes, the configured key-frame interval
// and start rate, rates, key frames as codec data plus IDR, and its waits for input on fake time.
#include "modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_encoder.h"

#include <gtest/gtest.h>
#include <multimedia/player_framework/native_avcodec_base.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common_video/h264/h264_common.h"
#include "common_video/ohos/gl_test_support.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace ohos_h264_hardware_encoder_unittest {
namespace {

using test::CodecSettings;
using test::EncoderSettings;
using test::PatternFrame;

constexpr int kWidth = 320;
// 180 is not a multiple of 16, so the coded picture is 12 macroblock rows, 192 lines, high. The
// stream has to signal cropping for ffprobe to report 180 further down.
constexpr int kHeight = 180;

// Sink for the encoder's output, which arrives on another thread. It stores its own copy of the
// bytes, so a stored image stays readable after the encoder's callback has returned.
class Collect : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EncodedImage copy = image;
    copy.SetEncodedData(EncodedImageBuffer::Create(image.data(), image.size()));
    images_.push_back(copy);
    cv_.notify_all();
    return Result(Result::OK);
  }
  // Waits in real time for at least `count` images and returns false after 10 s. Images that came
  // before the call count too, because the predicate is checked before the first sleep.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return images_.size() >= count; });
  }
  std::vector<EncodedImage> images() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<EncodedImage> images_;
};

class InnerEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ohos_stub::AVCodecResetWithHardware(); }
  // The config getter is global to the process, so one left installed would feed its key-frame
  // interval to later tests.
  void TearDown() override {
    setGlobalConfigValueGetter(nullptr);
    ohos_stub::AVCodecReset();
  }
  VideoCodec Settings(int width = kWidth, int height = kHeight) {
    return CodecSettings(kVideoCodecH264, width, height, 900, 30);
  }
  gl_test::LogCapture logs_;
};

TEST_F(InnerEncoderTest, InitEncodeCodes) {
  struct Case {
    const char* name;
    VideoCodecType type;
    int width, height;
    uint32_t fps;
    int streams;
    bool fail_configure;
    int32_t want;
  } cases[] = {
      {"VP8", kVideoCodecVP8, kWidth, kHeight, 30, 1, false, -4},
      {"frame rate 0", kVideoCodecH264, kWidth, kHeight, 0, 1, false, -4},
      {"width 0", kVideoCodecH264, 0, kHeight, 30, 1, false, -4},
      {"two simulcast streams", kVideoCodecH264, kWidth, kHeight, 30, 2, false, -15},
      {"size refused", kVideoCodecH264, 8, 8, 30, 1, false, -16},
      {"configure fails", kVideoCodecH264, kWidth, kHeight, 30, 1, true, -16},
      {"runs", kVideoCodecH264, kWidth, kHeight, 30, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::AVCodecResetWithHardware();
    // Armed after the reset and before InitEncode, so the failure hits this row's own Configure
    // call.
    if (c.fail_configure) ohos_stub::AVCodecFailNext(ohos_stub::AVCodecCall::kConfigure, 6);
    OHOSH264HardwareEncoder encoder;
    VideoCodec settings = CodecSettings(c.type, c.width, c.height, 900, 30);
    settings.maxFramerate = c.fps;
    settings.numberOfSimulcastStreams = c.streams;
    EXPECT_EQ(c.want, encoder.InitEncode(&settings, EncoderSettings()));
  }
  OHOSH264HardwareEncoder encoder;
  // Null settings are refused and leave the encoder uninitialised, which the next Encode reports
  // with a code of its own. Once set up for 320x180, it rejects a 640x360 frame instead of scaling
  // it.
  EXPECT_EQ(-4, encoder.InitEncode(nullptr, EncoderSettings()));
  EXPECT_EQ(-7, encoder.Encode(PatternFrame(kWidth, kHeight, 0, 30), nullptr));
  VideoCodec settings = Settings();
  ASSERT_EQ(0, encoder.InitEncode(&settings, EncoderSettings()));
  EXPECT_EQ(-1, encoder.Encode(PatternFrame(640, 360, 0, 30), nullptr));
  EXPECT_TRUE(logs_.Has("[OHOS264Encoder] Encoder Format Failed:640x360->320x180"));
}

// The setting is read as leading digits: "1500ms" gives 1500 and "abc" gives 0, while an unset key
// gives 3000. The other configured values are expected to stay the same whatever the interval is.
TEST_F(InnerEncoderTest, KeyFrameIntervalAndStartRateFromTheConfiguration) {
  struct Case {
    const char* configured;  // null: unset
    std::string want;
  } cases[] = {{nullptr, "int:3000"}, {"2000", "int:2000"}, {"1500ms", "int:1500"}, {"abc", "int:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured ? c.configured : "(unset)");
    ohos_stub::AVCodecResetWithHardware();
    const std::string value = c.configured ? c.configured : "";
    // The value is captured by copy because the global getter stays installed after this
    // iteration's string is gone.
    setGlobalConfigValueGetter([value](const std::string& key) { return key == "key_frame_interval" ? value : ""; });
    OHOSH264HardwareEncoder encoder;
    VideoCodec settings = Settings();
    ASSERT_EQ(0, encoder.InitEncode(&settings, EncoderSettings()));
    const std::map<std::string, std::string> configured = ohos_stub::AVCodecRecords().back().configured;
    // `at` throws when a key is missing, so an entry that was not configured fails the test
    // instead of comparing as an empty string.
    EXPECT_EQ(c.want, configured.at(OH_MD_KEY_I_FRAME_INTERVAL));
    EXPECT_EQ("long:500000", configured.at(OH_MD_KEY_BITRATE));
    EXPECT_EQ("int:1", configured.at(OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY));
    EXPECT_EQ("int:0", configured.at(OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE));
    EXPECT_EQ("int:0", configured.at(OH_MD_KEY_PROFILE));
  }
}

TEST_F(InnerEncoderTest, SetRates) {
  OHOSH264HardwareEncoder encoder;
  VideoCodec settings = Settings();
  ASSERT_EQ(0, encoder.InitEncode(&settings, EncoderSettings()));
  // Kilobits become bits, 700 to 700000. The frame rate is cut to a whole number, 24.7 to 24, but
  // does not go below 1, so 0.5 is sent as 1. Comparing whole maps also proves that no other key
  // is sent.
  struct Case {
    uint32_t kbps;
    double fps;
    std::map<std::string, std::string> sent;
  } cases[] = {
      {700, 0.5, {{OH_MD_KEY_BITRATE, "long:700000"}, {OH_MD_KEY_FRAME_RATE, "long:1"}}},
      {1200, 24.7, {{OH_MD_KEY_BITRATE, "long:1200000"}, {OH_MD_KEY_FRAME_RATE, "long:24"}}},
  };
  for (const Case& c : cases) {
    encoder.SetRates(test::Rates(c.kbps, c.fps));
    EXPECT_EQ(c.sent, ohos_stub::AVCodecRecords().back().parameters.back());
  }
}

TEST_F(InnerEncoderTest, EncodesKeyFramesAsCodecDataPlusIdr) {
  Collect sink;
  OHOSH264HardwareEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings();
  ASSERT_EQ(0, encoder.InitEncode(&settings, EncoderSettings()));
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    // Only frame 10 is requested as a key frame. Frame 0 is asked for as a delta frame and must
    // still come out as a key frame, since a stream cannot start without one.
    std::vector<VideoFrameType> types{i == 10 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
    ASSERT_EQ(0, encoder.Encode(PatternFrame(kWidth, kHeight, i, 30), &types));
  }
  // An assertion, because the loop below indexes kFrames images and would read past the end if
  // fewer had arrived.
  ASSERT_TRUE(sink.WaitFor(kFrames));
  std::vector<EncodedImage> images = sink.images();
  std::vector<uint8_t> stream;
  for (int i = 0; i < kFrames; ++i) {
    const bool key = i == 0 || i == 10;
    EXPECT_EQ(key, images[i]._frameType == VideoFrameType::kVideoFrameKey) << i;
    // The low five bits of a NAL unit's first byte are its type: 0x67 & 0x1F is 7, a sequence
    // parameter set. A key frame must hold 7, 8 (picture parameter set) and 5 (IDR slice) in that
    // order, a delta frame a single slice of type 1.
    std::vector<int> types;
    for (const H264::NaluIndex& n : H264::FindNaluIndices(images[i].data(), images[i].size()))
      types.push_back(images[i].data()[n.payload_start_offset] & 0x1F);
    EXPECT_EQ(key ? std::vector<int>({7, 8, 5}) : std::vector<int>({1}), types) << i;
    EXPECT_EQ(PatternFrame(kWidth, kHeight, i, 30).timestamp(), images[i].Timestamp());
    stream.insert(stream.end(), images[i].data(), images[i].data() + images[i].size());
  }
  test::TempDir dir;
  const std::string file = dir.File("inner.h264"), out = dir.File("probe.txt");
  ASSERT_TRUE(test::WriteFile(file, stream));
  // An independent decoder reads the joined images as one stream. Counting frames makes ffprobe
  // decode them, so 20 means that each image was usable, not just well framed.
  ASSERT_EQ(0, test::RunCommand("ffprobe -v error -count_frames -show_entries stream=profile,width,height,nb_read_frames "
                                "-of csv=p=0 '" + file + "' > '" + out + "'"));
  std::vector<uint8_t> text = test::ReadFile(out);
  EXPECT_EQ("Constrained Baseline,320,180,20\n", std::string(text.begin(), text.end()));
}

// With no input buffer the encode task waits on the engine clock, logs after 3 s, and gives up at a release.
TEST_F(InnerEncoderTest, WaitsForInputOnFakeTimeUntilReleased) {
  // A plain fake clock: the worker stays blocked in the task, so nothing may wait for its queue.
  rtc::FakeClock clock;
  // The clock is declared before the encoder and so destroyed after it, which matters because the
  // encoder's worker reads it while waiting.
  rtc::ClockInterface* previous = rtc::SetClockForTesting(&clock);
  ohos_stub::AVCodecDevice device;
  device.offer_input = false;
  ohos_stub::AVCodecSetDevice(device);
  OHOSH264HardwareEncoder encoder;
  VideoCodec settings = Settings();
  ASSERT_EQ(0, encoder.InitEncode(&settings, EncoderSettings()));
  ASSERT_EQ(0, encoder.Encode(PatternFrame(kWidth, kHeight, 0, 30), nullptr));
  // Real time for the worker to enter its wait and note the fake start time. If the clock moved
  // first, the 3 s would count from the later time and never run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(logs_.Has("Wait InputBuffer Data Failed For 3 Second"));
  clock.AdvanceTimeMs(3000);
  // The worker notices the new time on its own thread, so the log is polled for up to 500 * 2 ms,
  // about one second.
  for (int i = 0; i < 500 && !logs_.Has("Wait InputBuffer Data Failed For 3 Second"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(logs_.Has("Wait InputBuffer Data Failed For 3 Second"));
  // Called while the worker is still blocked for input. Release has to end that wait itself, as no
  // buffer will ever be offered.
  EXPECT_EQ(0, encoder.Release());
  EXPECT_TRUE(logs_.Has("[OHOS264Encoder] Encoder Release"));
  EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
  rtc::SetClockForTesting(previous);
}

}  // namespace
}  // namespace ohos_h264_hardware_encoder_unittest
}  // namespace webrtc
