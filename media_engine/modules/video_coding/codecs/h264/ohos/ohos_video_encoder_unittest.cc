// The hardware encoder against the AVCodec stand-in (openh264 behind the platform's callbacks): probe, set-up
// refusals and format keys, rates, key frames and codec data, buffer and texture input, and ffprobe reading
// what came out.
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <multimedia/player_framework/native_avcodec_base.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/video/i420_buffer.h"
#include "common_video/h264/h264_common.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_capture/ohos/video_capture_ohos.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"
#include "testing/avcodec_testing.h"
#include "testing/camera_testing.h"

namespace webrtc {
namespace ohos_video_encoder_unittest {
namespace {

// The process-wide GL state outlives the tests, its converter thread with a current context among it; the
// sanitizers' exit-time leak check reads that thread's dynamic TLS and at times crashes on the GL driver's.
class ReleaseGlStateAtTheEnd : public ::testing::Environment {
 public:
  // GoogleTest runs an environment's TearDown after the last test and before the process's static
  // destructors, so the converter thread is gone before the leak check at exit.
  void TearDown() override { OhosEGLContextManager::Instance().Clear(); }
};
::testing::Environment* const kReleaseGlState = ::testing::AddGlobalTestEnvironment(new ReleaseGlStateAtTheEnd);

using test::CodecSettings;
using test::EncoderSettings;
using test::PatternFrame;
using test::Rates;

// 360 is not a multiple of 16 (22.5 macroblock rows), so the padded plane height of 368 differs
// from the picture height and a mix-up of the two shows in the tests. 640 is a multiple of 16 and
// needs no padding.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

// The camera's picture `counter` as I420, for comparing with what came out.
std::vector<uint8_t> RampsOf(int counter) {
  // The bytes returned are RGBA, four to a pixel; FromRgba turns them into the I420 picture that
  // the PSNR comparison takes.
  std::vector<uint8_t> rgba;
  ohos_stub::RenderCameraPicture(counter, kWidth, kHeight, &rgba);
  return rgba;
}
rtc::scoped_refptr<I420Buffer> FromRgba(const std::vector<uint8_t>& rgba) {
  rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(kWidth, kHeight);
  // libyuv names its formats by the little-endian word, so its ABGR is R, G, B, A in memory, which
  // is the order of these bytes. A row is 640 * 4 = 2560 bytes with no padding.
  libyuv::ABGRToI420(rgba.data(), kWidth * 4, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                     i420->StrideU(), i420->MutableDataV(), i420->StrideV(), kWidth, kHeight);
  return i420;
}

// Keeps what the encoder hands out on the platform's output thread.
class Sink : public EncodedImageCallback {
 public:
  struct Frame {
    EncodedImage image;
    bool idr = false;
    std::vector<std::pair<size_t, size_t>> fragments;
  };
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override {
    // The encoder calls this on the platform's output thread while the test reads from its own, so
    // every access to frames_ is made under mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    Frame f;
    f.image = image;
    // The payload is copied into a buffer that belongs to the stored frame, so a test can read it
    // long after this callback has returned, even once the encoder is released.
    f.image.SetEncodedData(EncodedImageBuffer::Create(image.data(), image.size()));
    // Without codec information the frame counts as no IDR; without fragmentation the loop below
    // does not run and the list stays empty. A test then fails on its comparison, not on a null
    // pointer.
    f.idr = info && info->codecSpecific.H264.idr_frame;
    for (size_t i = 0; fragmentation && i < fragmentation->Size(); ++i)
      f.fragments.push_back({fragmentation->Offset(i), fragmentation->Length(i)});
    frames_.push_back(std::move(f));
    cv_.notify_all();
    return Result(Result::OK);
  }
  // The count is of all frames since the sink was made, not since the last wait: a test that
  // waited for 2 and encodes 2 more waits for 4. Frames already there satisfy it at once. False
  // means the time ran out, so callers assert on it before they index frames().
  bool WaitFor(size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames_.size() >= count; });
  }
  // Hands out a copy made under the lock, so the caller can walk it while the output thread goes
  // on appending.
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Joins the payloads in the order they arrived. Each carries its own start codes, so the plain
  // concatenation is again an Annex-B stream that ffprobe and ffmpeg can read.
  std::vector<uint8_t> Stream() {
    std::vector<uint8_t> out;
    for (const Frame& f : frames()) out.insert(out.end(), f.image.data(), f.image.data() + f.image.size());
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

// The type is the low five bits of the byte after the start code: 0x67 & 0x1F is 7 (SPS), 0x68
// gives 8 (PPS), 0x65 gives 5 (IDR slice) and 0x41 gives 1 (a slice of a non-IDR picture).
std::vector<int> NalTypes(const EncodedImage& image) {
  std::vector<int> types;
  for (const H264::NaluIndex& n : H264::FindNaluIndices(image.data(), image.size()))
    types.push_back(image.data()[n.payload_start_offset] & 0x1F);
  return types;
}

// ffprobe's view of an Annex-B file: "profile,width,height,frames".
std::string Probe(const test::TempDir& dir, const std::vector<uint8_t>& stream) {
  // Each failure gives an empty string, which no expectation equals, so a tool that is not
  // installed fails the test instead of passing unnoticed. With -count_frames ffprobe decodes the
  // stream, and the last field is the number of frames it could really read.
  const std::string file = dir.File("probe.h264"), out = dir.File("probe.txt");
  if (!test::WriteFile(file, stream)) return "";
  if (test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=profile,width,height,nb_read_frames -of csv=p=0 '" + file + "' > '" + out + "'") != 0)
    return "";
  std::vector<uint8_t> text = test::ReadFile(out);
  std::string s(text.begin(), text.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // The line break ffprobe ends its line with has been taken off, so the result compares equal to
  // a plain literal.
  return s;
}

class OhosEncoderTest : public ::testing::Test {
 protected:
  // The probe remembers its answer for the whole process. It is forgotten together with the
  // platform's state, or a test that ran without hardware would decide for the next one.
  void SetUp() override {
    ohos_stub::AVCodecResetWithHardware();
    ResetOhosHardwareEncoderProbeForTesting();
    ASSERT_TRUE(OhosEGLContextManagerOk());
  }
  void TearDown() override {
    ohos_stub::AVCodecReset();
    ResetOhosHardwareEncoderProbeForTesting();
  }
  // The context is a temporary that ends with this statement; the call only tells whether one can
  // be made here. A test that needs a current context makes its own.
  static bool OhosEGLContextManagerOk() { return gl_test::CurrentContext().ok(); }

  VideoCodec Settings(int width = kWidth, int height = kHeight, int kbps = 800) {
    return CodecSettings(kVideoCodecH264, width, height, kbps, kFps);
  }

  // An encoder set up and switched to buffer input by its first frame.
  void EncodeFrames(OhosVideoEncoder* encoder, int first, int count, int key_at = -1) {
    // With key_at left at -1 no index matches and each frame is asked for as a delta frame. The
    // first frame of a new codec comes out as a key frame even so.
    for (int i = first; i < first + count; ++i) {
      std::vector<VideoFrameType> types{i == key_at ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
      VideoFrame frame = PatternFrame(kWidth, kHeight, i, kFps);
      // Buffer input takes a frame when the platform has offered a buffer.
      int32_t result = WEBRTC_VIDEO_CODEC_NO_OUTPUT;
      // NO_OUTPUT as the starting value gets the loop going; after that it means "no buffer yet,
      // offer the same frame again". Any other result ends the loop at once. 2000 tries with 1 ms
      // between them bound the wait to some seconds.
      for (int tries = 0; tries < 2000 && result == WEBRTC_VIDEO_CODEC_NO_OUTPUT; ++tries) {
        result = encoder->Encode(frame, &types);
        if (result == WEBRTC_VIDEO_CODEC_NO_OUTPUT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A fatal assertion leaves this helper only, not the test that called it. The test goes on
      // and stops at its own wait for the frames, which do not come.
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, result) << i;
    }
  }

  test::TempDir dir_;
  // The capture lives as long as the test, so lines from earlier rounds of a loop are still in it.
  // Tests that count lines compare against a count taken at the start of the round.
  gl_test::LogCapture logs_;
};

// Both probes ask the platform once, whatever they learn.
TEST_F(OhosEncoderTest, ProbesAskThePlatformOnce) {
  // Pairs each probe with the function that makes it forget, so the same loop covers encoder and
  // decoder, each with the hardware present and absent.
  struct Case {
    bool (*probe)();
    void (*reset)();
    bool encoder;
  } probes[] = {{&IsOhosHardwareEncoderSupported, &ResetOhosHardwareEncoderProbeForTesting, true},
                {&IsOhosHardwareDecoderSupported, &ResetOhosHardwareDecoderProbeForTesting, false}};
  for (const Case& c : probes) {
    for (bool hardware : {true, false}) {
      SCOPED_TRACE(std::string(c.encoder ? "encoder " : "decoder ") + (hardware ? "present" : "absent"));
      ohos_stub::AVCodecResetWithHardware();
      c.reset();
      // The conditional below yields the member itself, not its value, so the assignment writes
      // into whichever of the two fields the case is about. The other field keeps its default.
      ohos_stub::AVCodecDevice device;
      (c.encoder ? device.hardware_encoder : device.hardware_decoder) = hardware;
      ohos_stub::AVCodecSetDevice(device);
      // Three calls must cost one query for "absent" as well: a probe that remembered only a
      // positive answer would ask three times in that round.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(hardware, c.probe());
      EXPECT_EQ(1, ohos_stub::AVCodecCapabilityQueries());
      // The fixture resets the encoder's probe only, so the decoder's answer has to be cleared
      // here or it would reach later tests.
      c.reset();
    }
  }
}

// H.264 creation takes the hardware codecs where the device has them, asking the platform once.
TEST_F(OhosEncoderTest, CreationChoosesByTheProbes) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    ohos_stub::AVCodecResetWithHardware();
    ResetOhosHardwareEncoderProbeForTesting();
    ResetOhosHardwareDecoderProbeForTesting();
    ohos_stub::AVCodecDevice device;
    device.hardware_encoder = device.hardware_decoder = hardware;
    ohos_stub::AVCodecSetDevice(device);
    // The counts so far are the baseline: in the second round the log still holds the first
    // round's lines, and only the difference belongs to this one.
    const int hardware_logs = logs_.Count("Creating OHOS HardWare Encoder.");
    const int software_logs = logs_.Count("OHOS HardWare Encoder Not Support Creating OHOS Software Encoder.");
    const int decoder_logs = logs_.Count("Creating OHOS HardWare Decoder.");
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<H264Encoder> encoder = H264Encoder::Create(cricket::VideoCodec(cricket::kH264CodecName));
      std::unique_ptr<H264Decoder> decoder = H264Decoder::Create();
      EXPECT_EQ(hardware, dynamic_cast<OhosVideoEncoder*>(encoder.get()) != nullptr);
      EXPECT_EQ(hardware, dynamic_cast<OhosVideoDecoder*>(decoder.get()) != nullptr);
    }
    // Single-NAL-unit mode needs each NAL unit within one packet, which the hardware encoder cannot keep.
    cricket::VideoCodec single_nal(cricket::kH264CodecName);
    // Mode 0 is single-NAL-unit mode and mode 1 is non-interleaved. The first must give no
    // hardware encoder even where the device has one; the second follows the probe like a codec
    // with no such parameter.
    single_nal.SetParam(cricket::kH264FmtpPacketizationMode, "0");
    EXPECT_EQ(nullptr, dynamic_cast<OhosVideoEncoder*>(H264Encoder::Create(single_nal).get()));
    cricket::VideoCodec non_interleaved(cricket::kH264CodecName);
    non_interleaved.SetParam(cricket::kH264FmtpPacketizationMode, "1");
    EXPECT_EQ(hardware, dynamic_cast<OhosVideoEncoder*>(H264Encoder::Create(non_interleaved).get()) != nullptr);
    // Two queries, one by the encoder probe and one by the decoder probe, although five encoders
    // and three decoders were created.
    EXPECT_EQ(2, ohos_stub::AVCodecCapabilityQueries());
    // With hardware, four encoders are hardware ones: three from the loop and the one with mode 1.
    // The one with mode 0 is the single software encoder. Without hardware all five are software:
    // 3 + 1 + 1.
    EXPECT_EQ(hardware ? 4 : 0, logs_.Count("Creating OHOS HardWare Encoder.") - hardware_logs);
    EXPECT_EQ(hardware ? 3 : 0, logs_.Count("Creating OHOS HardWare Decoder.") - decoder_logs);
    EXPECT_EQ(hardware ? 1 : 5,
              logs_.Count("OHOS HardWare Encoder Not Support Creating OHOS Software Encoder.") - software_logs);
  }
  ResetOhosHardwareEncoderProbeForTesting();
  ResetOhosHardwareDecoderProbeForTesting();
}

TEST_F(OhosEncoderTest, InitEncodeRefusals) {
  struct Case {
    const char* name;
    VideoCodecType type;
    int width, height;
    bool hardware;
    // kDestroy marks a row in which no platform call is made to fail: the type, the device or the
    // size alone has to cause the refusal. The other rows name the set-up call that fails, in the
    // order configure, callback, surface, prepare, start.
    ohos_stub::AVCodecCall fail;
    int32_t want;
    const char* log;
  } cases[] = {
      {"VP8", kVideoCodecVP8, kWidth, kHeight, true, ohos_stub::AVCodecCall::kDestroy, -13,
       "codec OhosVideoEncoder only support h264"},
      {"no hardware", kVideoCodecH264, kWidth, kHeight, false, ohos_stub::AVCodecCall::kDestroy, -13,
       "codec OhosVideoEncoder Hardware Not Support"},
      {"odd size", kVideoCodecH264, 641, 361, true, ohos_stub::AVCodecCall::kDestroy, -13,
       "codec OhosVideoEncoder video size not support!"},
      {"configure", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kConfigure, -13,
       "OH_VideoEncoder_Configure failed: "},
      {"callback", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kRegisterCallback, -13,
       "OH_VideoEncoder_SetCallback failed: "},
      {"surface", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kGetSurface, -13,
       "init GL context failed!"},
      {"prepare", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kPrepare, -13,
       "OH_VideoEncoder_Prepare failed: "},
      {"start", kVideoCodecH264, kWidth, kHeight, true, ohos_stub::AVCodecCall::kStart, -13,
       "OH_VideoEncoder_Start failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::AVCodecResetWithHardware();
    ohos_stub::AVCodecDevice device;
    device.hardware_encoder = c.hardware;
    ohos_stub::AVCodecSetDevice(device);
    // The failure is planned before InitEncode and hits the next call of that kind, so the set-up
    // gets as far as the steps before it and must undo them.
    if (c.fail != ohos_stub::AVCodecCall::kDestroy) ohos_stub::AVCodecFailNext(c.fail, 6);
    {
      // The inner scope ends the encoder before the last check. Live codecs are thus counted
      // twice, once after the failed InitEncode and once after the destructor.
      OhosVideoEncoder encoder;
      VideoCodec settings = CodecSettings(c.type, c.width, c.height, 800, kFps);
      EXPECT_EQ(c.want, encoder.InitEncode(&settings, EncoderSettings()));
      // The log keeps the lines of earlier rows, but each row looks for a text no other row has,
      // so an old line cannot satisfy a later one.
      EXPECT_TRUE(logs_.Has(c.log)) << logs_.Text();
      // Nothing half made stays behind, and the encoder is not set up.
      EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
      EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
    }
    // Whatever was created is gone with the encoder.
    EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
  }
  ohos_stub::AVCodecResetWithHardware();
  OhosVideoEncoder encoder;
  // Null settings are a caller's error and get their own code, unlike the refusals in the table.
  // Encode afterwards reports that nothing is set up.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder.InitEncode(nullptr, EncoderSettings()));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
}

TEST_F(OhosEncoderTest, FormatKeys) {
  struct Case {
    // An interval of 0 reaches the platform as 20000 ms and 3 as 3000 ms. The rate goes from
    // kilobits to bits per second, 1500 becoming 1500000, and a rate of 0 sends no bitrate key at
    // all.
    int key_frame_interval;
    int kbps;
    std::string interval_ms, bitrate;
  } cases[] = {{0, 1500, "int:20000", "long:1500000"}, {3, 800, "int:3000", "long:800000"}, {3, 0, "int:3000", ""}};
  for (const Case& c : cases) {
    ohos_stub::AVCodecResetWithHardware();
    OhosVideoEncoder encoder;
    VideoCodec settings = Settings(kWidth, kHeight, c.kbps);
    settings.H264()->keyFrameInterval = c.key_frame_interval;
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
    // One InitEncode makes one platform encoder. The size is asserted before the first record is
    // indexed.
    const std::vector<ohos_stub::AVCodecRecord> records = ohos_stub::AVCodecRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(records[0].surface);
    std::map<std::string, std::string> want = {
        {OH_MD_KEY_FRAME_RATE, "double:30"}, {OH_MD_KEY_I_FRAME_INTERVAL, c.interval_ms},
        {OH_MD_KEY_PROFILE, "int:0"}, {OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE, "int:0"},
        {OH_MD_KEY_VIDEO_ENCODER_ENABLE_B_FRAME, "int:0"}, {OH_MD_KEY_BITRATE, c.bitrate},
        {OH_MD_KEY_WIDTH, "int:640"}, {OH_MD_KEY_HEIGHT, "int:360"}, {OH_MD_KEY_PIXEL_FORMAT, "int:1"},
        {OH_MD_KEY_VIDEO_ENCODER_QP_MAX, "int:51"}, {OH_MD_KEY_VIDEO_ENCODER_QP_MIN, "int:18"}};
    // No start rate (a simulcast stream waiting for its share): the platform's own until SetRates.
    if (c.bitrate.empty()) want.erase(OH_MD_KEY_BITRATE);
    // The whole map is compared, so a key too many fails just as one too few does. Values carry
    // their type in front, so a number set with the wrong setter, an int where a long is expected,
    // fails too.
    EXPECT_EQ(want, records[0].configured);
    // Padded as the device pads: rows of 640 stay, 360 rows lie in planes of 368.
    EXPECT_EQ(640, encoder.input_stride());
    EXPECT_EQ(368, encoder.input_slice_height());
    const VideoEncoder::EncoderInfo info = encoder.GetEncoderInfo();
    EXPECT_TRUE(info.supports_native_handle);
    EXPECT_TRUE(info.is_hardware_accelerated);
    // The encoder is configured for QP 18 to 51, so no QP in that range lies below the low
    // threshold of 1 or above the high one of 51.
    EXPECT_EQ(1, info.scaling_settings.thresholds->low);
    EXPECT_EQ(51, info.scaling_settings.thresholds->high);
  }
  // Without a described layout: the width raised to 16, the height.
  ohos_stub::AVCodecResetWithHardware();
  ohos_stub::AVCodecDevice device;
  device.describe_stride = false;
  device.describe_slice_height = false;
  ohos_stub::AVCodecSetDevice(device);
  OhosVideoEncoder encoder;
  // The sides are swapped to portrait so that the width is the one that needs raising: 360 becomes
  // 23 * 16 = 368, where 640 would have stayed as it is. The height of 640 is taken unchanged.
  VideoCodec settings = Settings(360, 640);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  EXPECT_EQ(368, encoder.input_stride());
  EXPECT_EQ(640, encoder.input_slice_height());
}

// Frames in memory: the first one moves the encoder to buffer input; key frames come as codec data plus IDR,
// delta frames alone, one fragment per NAL unit; ffprobe reads baseline at the size with every frame.
TEST_F(OhosEncoderTest, BufferInputKeyFramesAndFfprobe) {
  // Declared before the encoder and so destroyed after it: outputs that still arrive while the
  // encoder goes down find a live callback. The other tests keep this order too.
  Sink sink;
  OhosVideoEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings();
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  constexpr int kFrames = 30;
  // Frame 0 is asked for as a delta frame and still has to be a key frame, being the first of its
  // codec. Frame 12 is a key frame because it is asked for.
  EncodeFrames(&encoder, 0, kFrames, /*key_at=*/12);
  ASSERT_TRUE(sink.WaitFor(kFrames));
  EXPECT_FALSE(encoder.surface_input());
  std::vector<ohos_stub::AVCodecRecord> records = ohos_stub::AVCodecRecords();
  // The first record is the surface encoder made by InitEncode, the second the buffer encoder that
  // the first frame in memory brought about. The old one must be destroyed, not left beside the
  // new one.
  ASSERT_EQ(2u, records.size());
  EXPECT_TRUE(records[0].destroyed);
  EXPECT_FALSE(records[1].surface);

  std::vector<Sink::Frame> frames = sink.frames();
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const bool key = i == 0 || i == 12;
    EXPECT_EQ(key, frames[i].image._frameType == VideoFrameType::kVideoFrameKey);
    EXPECT_EQ(key, frames[i].idr);
    EXPECT_EQ(key ? std::vector<int>({7, 8, 5}) : std::vector<int>({1}), NalTypes(frames[i].image));
    // The fragments are checked against an independent parse of the same bytes. For a payload that
    // opens with 00 00 00 01 67 the first offset is 4, the position of the 67, and the length
    // leaves out the start code.
    const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(frames[i].image.data(), frames[i].image.size());
    ASSERT_EQ(nalus.size(), frames[i].fragments.size());
    for (size_t n = 0; n < nalus.size(); ++n) {
      EXPECT_EQ(nalus[n].payload_start_offset, frames[i].fragments[n].first);
      EXPECT_EQ(nalus[n].payload_size, frames[i].fragments[n].second);
    }
    // Each output carries its own frame's times.
    const VideoFrame source = PatternFrame(kWidth, kHeight, i, kFps);
    EXPECT_EQ(source.timestamp(), frames[i].image.Timestamp());
    EXPECT_EQ(source.render_time_ms(), frames[i].image.capture_time_ms_);
    EXPECT_EQ(static_cast<uint32_t>(kWidth), frames[i].image._encodedWidth);
    // 18 is the configured minimum. The check also fails if no QP was read from the stream, as the
    // field then keeps its negative default.
    EXPECT_GE(frames[i].image.qp_, 18);
  }
  EXPECT_EQ("Constrained Baseline,640,360,30", Probe(dir_, sink.Stream()));
  // Release can be called again on an encoder that is already released and still answers OK; in
  // between, Encode reports that nothing is set up.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Release());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Release());
  EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
}

// The first frame in memory sets the codec up again for buffer input; it waits for that codec's first input
// buffer instead of finding none and being lost. A set-up that fails there leaves no codec behind.
TEST_F(OhosEncoderTest, LeavingSurfaceInputKeepsTheFirstFrame) {
  VideoCodec settings = Settings();
  // Whether the new codec offers its buffer before Encode looks for it depends on the platform's
  // threads, so the switch is tried three times, each with a fresh encoder.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Sink sink;
    OhosVideoEncoder encoder;
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
    ASSERT_TRUE(encoder.surface_input());
    // Called once, without the retry of EncodeFrames: a NO_OUTPUT here means the frame was lost in
    // the switch.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Encode(PatternFrame(kWidth, kHeight, round, kFps), nullptr));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, sink.frames()[0].image._frameType);
  }
  OhosVideoEncoder encoder;
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  // Planned after InitEncode has succeeded, so it hits the configure call of the second set-up,
  // the one made inside Encode. The caller is then told to fall back to software, and neither the
  // surface codec nor the half-made one may remain.
  ohos_stub::AVCodecFailNext(ohos_stub::AVCodecCall::kConfigure, 6);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, encoder.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
  EXPECT_EQ(0, ohos_stub::AVCodecLiveCodecs());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder.Encode(PatternFrame(kWidth, kHeight, 1, kFps), nullptr));
  // The failed switch is not final: a new InitEncode brings the same object back into use, the
  // planned failure having been used up by one call.
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
}

// The first set-up is for the frames that will come: the surface unless the settings say only frames in memory
// will, and then the first frame is taken at once with no second set-up.
TEST_F(OhosEncoderTest, TheFirstSetUpIsForTheFramesThatWillCome) {
  struct Case {
    bool texture_frames;
    std::vector<bool> set_ups;  // surface input of each platform encoder made, in order
  } cases[] = {{true, {true, false}}, {false, {false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture_frames);
    ohos_stub::AVCodecResetWithHardware();
    Sink sink;
    OhosVideoEncoder encoder;
    encoder.RegisterEncodeCompleteCallback(&sink);
    VideoCodec settings = Settings();
    VideoEncoder::Settings encoder_settings = EncoderSettings();
    encoder_settings.texture_frames = c.texture_frames;
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, encoder_settings));
    EXPECT_EQ(c.texture_frames, encoder.surface_input());
    // One frame, offered once and with no retry, must be enough on both paths: with a switch of
    // input in the first row, without one in the second.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, sink.frames()[0].image._frameType);
    std::vector<bool> set_ups;
    for (const ohos_stub::AVCodecRecord& r : ohos_stub::AVCodecRecords()) set_ups.push_back(r.surface);
    EXPECT_EQ(c.set_ups, set_ups);
    // The last platform encoder has taken one frame, so the set-up again inside Encode did not
    // push the picture twice.
    EXPECT_EQ(1, ohos_stub::AVCodecRecords().back().pushed);
  }
}

TEST_F(OhosEncoderTest, SetRates) {
  Sink sink;
  OhosVideoEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings();
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  // These two frames move the encoder to buffer input before any rate is set, so the last record
  // belongs to the same codec for the rest of the test.
  EncodeFrames(&encoder, 0, 2);
  ASSERT_TRUE(sink.WaitFor(2));
  struct Case {
    uint32_t kbps;
    double fps;
    // A rate of 0.5 frames per second sends nothing, 3 is raised to 5, and 24 goes out as it is. A
    // bitrate of 0 sends nothing either and pauses the encoder, which is why that row stands last.
    std::map<std::string, std::string> sent;  // empty: nothing sent
  } cases[] = {
      {800, 0.5, {}},
      {800, 3, {{OH_MD_KEY_BITRATE, "long:800000"}, {OH_MD_KEY_FRAME_RATE, "double:5"}}},
      {1200, 24, {{OH_MD_KEY_BITRATE, "long:1200000"}, {OH_MD_KEY_FRAME_RATE, "double:24"}}},
      {0, 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    // Each accepted rate adds one set of parameters holding both keys. The count beforehand tells
    // "nothing sent" apart from "the same values sent again".
    const size_t before = ohos_stub::AVCodecRecords().back().parameters.size();
    encoder.SetRates(Rates(c.kbps, c.fps));
    const std::vector<std::map<std::string, std::string>> sent = ohos_stub::AVCodecRecords().back().parameters;
    if (c.sent.empty()) {
      EXPECT_EQ(before, sent.size());
    } else {
      ASSERT_EQ(before + 1, sent.size());
      EXPECT_EQ(c.sent, sent.back());
    }
  }
  // Paused by the zero rate: frames are dropped without a trace until a rate comes back.
  const int pushed = ohos_stub::AVCodecRecords().back().pushed;
  // A paused encoder answers OK and not NO_OUTPUT, so the caller does not offer the frame again.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Encode(PatternFrame(kWidth, kHeight, 2, kFps), nullptr));
  ASSERT_TRUE(ohos_stub::AVCodecSettle());
  EXPECT_EQ(pushed, ohos_stub::AVCodecRecords().back().pushed);
  encoder.SetRates(Rates(600, 30));
  EncodeFrames(&encoder, 3, 2);
  // Four in all: the two before the pause and the two after it. The frame dropped while paused
  // must produce no output.
  ASSERT_TRUE(sink.WaitFor(4));
  EXPECT_EQ(pushed + 2, ohos_stub::AVCodecRecords().back().pushed);
}

TEST_F(OhosEncoderTest, NoInputBufferTakesNoFrame) {
  ohos_stub::AVCodecDevice device;
  // No input buffer is ever offered, so the wait for the first one after the switch to buffer
  // input has to end by itself. Encode then returns NO_OUTPUT instead of blocking the encoder
  // thread.
  device.offer_input = false;
  ohos_stub::AVCodecSetDevice(device);
  Sink sink;
  OhosVideoEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings();
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, encoder.Encode(PatternFrame(kWidth, kHeight, i, kFps), nullptr));
  ASSERT_TRUE(ohos_stub::AVCodecSettle());
  // Nothing was pushed and nothing came out, so NO_OUTPUT really meant that the frame was not
  // taken. EncodeFrames relies on this when it offers the same frame again.
  EXPECT_EQ(0, ohos_stub::AVCodecRecords().back().pushed);
  EXPECT_TRUE(sink.frames().empty());
}

// Texture frames are drawn into the input surface; a texture of the stand-in camera's picture comes out as
// a stream ffprobe reads, close to the picture.
TEST_F(OhosEncoderTest, TextureInputThroughTheSurface) {
  Sink sink;
  OhosVideoEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings();
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  // The producer's context, current on this thread as a camera's is on its own.
  gl_test::CurrentContext context;
  ASSERT_TRUE(context.ok());
  std::vector<uint8_t> rgba;
  ohos_stub::RenderCameraPicture(0, kWidth, kHeight, &rgba);
  gl_test::OesTexture texture(rgba, kWidth, kHeight);
  ASSERT_TRUE(texture.ok());
  TextureInfo info;
  info.textureId = texture.id();
  info.type = kOES;

  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    // One texture is refilled for every frame under an unchanged id. The picture compared at the
    // end is the last one, after which the texture is not written again.
    ohos_stub::RenderCameraPicture(i, kWidth, kHeight, &rgba);
    ASSERT_TRUE(texture.Update(rgba, kWidth, kHeight));
    // The RTP stamps only have to differ from frame to frame: 90 ticks are 1 ms at 90 kHz, while
    // the capture times are 33333 microseconds apart. Frame 5 alone is marked as rotated, so a
    // rotation attached to the wrong output would show.
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(OhosVideoBuffer::Create(kWidth, kHeight, info))
                           .set_timestamp_rtp(90 * i)
                           .set_timestamp_us(33333 * i)
                           .set_rotation(i == 5 ? kVideoRotation_180 : kVideoRotation_0)
                           .build();
    // No retry is needed as for buffer input: a texture is drawn into the surface and does not
    // wait for an offered input buffer.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.Encode(frame, nullptr));
  }
  ASSERT_TRUE(sink.WaitFor(kFrames));
  EXPECT_TRUE(encoder.surface_input());
  // Texture frames match the input chosen at InitEncode, so no second platform encoder is made.
  EXPECT_EQ(1u, ohos_stub::AVCodecRecords().size());
  std::vector<Sink::Frame> frames = sink.frames();
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(static_cast<uint32_t>(90 * i), frames[i].image.Timestamp());
  // The rotation travels with the frame; the picture is drawn as it lies.
  EXPECT_EQ(kVideoRotation_180, frames[5].image.rotation_);
  EXPECT_EQ("Constrained Baseline,640,360,10", Probe(dir_, sink.Stream()));

  // The last picture decoded by ffmpeg is the camera's last picture.
  const std::string file = dir_.File("texture.h264"), raw = dir_.File("texture.yuv");
  ASSERT_TRUE(test::WriteFile(file, sink.Stream()));
  ASSERT_EQ(0, test::RunCommand("ffmpeg -hide_banner -loglevel error -y -i '" + file +
                                "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"));
  std::vector<rtc::scoped_refptr<I420Buffer>> decoded = test::FromRawI420(test::ReadFile(raw), kWidth, kHeight);
  // Checked before decoded.back() is used, which would be undefined on an empty list.
  ASSERT_EQ(static_cast<size_t>(kFrames), decoded.size());
  // The picture carries its own counter, which is read back from the luma plane. Ten frames are
  // numbered from 0, so the last must say 9; a lost or repeated last picture would say something
  // else.
  EXPECT_EQ(kFrames - 1, ohos_stub::ReadCameraCounter(decoded.back()->DataY(), decoded.back()->StrideY(), kWidth,
                                                      kHeight));
  const std::vector<uint8_t> source = RampsOf(kFrames - 1);
  // Coding and the two colour conversions both cost precision, so equality cannot be asked for. 30
  // dB allows a mean squared error of 255 * 255 / 1000, about 65, or roughly 8 levels per sample.
  EXPECT_GT(test::Psnr(*FromRgba(source), *decoded.back()), 30.0);
}

// The camera module's texture frames, on its own thread, straight into the encoder.
TEST_F(OhosEncoderTest, CameraTextureInput) {
  rtc::ScopedFakeClock clock;
  ohos_stub::CameraReset();
  Sink sink;
  OhosVideoEncoder encoder;
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoCodec settings = Settings(1280, 720, 1500);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
  class Feed : public rtc::VideoSinkInterface<VideoFrame> {
   public:
    explicit Feed(OhosVideoEncoder* encoder) : encoder_(encoder) {}
    void OnFrame(const VideoFrame& frame) override {
      // A frame of another size is passed over, so the encoder sees only the size it was set up
      // for and ffprobe can expect a single one.
      if (frame.width() != 1280 || frame.height() != 720) return;
      if (encoder_->Encode(frame, nullptr) == WEBRTC_VIDEO_CODEC_OK) ++taken;
    }
    // Counted on the camera's thread and read by the test's, hence atomic. Only frames the encoder
    // accepted count, so the number can be held against the outputs exactly.
    std::atomic<int> taken{0};

   private:
    OhosVideoEncoder* encoder_;
  } feed(&encoder);
  rtc::scoped_refptr<videocapturemodule::VideoCaptureOhos> camera(
      new rtc::RefCountedObject<videocapturemodule::VideoCaptureOhos>(videocapturemodule::kCaptureModeTexture, false));
  ASSERT_EQ(0, camera->Open("camera_back"));
  camera->RegisterCaptureDataCallback(&feed);
  VideoCaptureCapability capability;
  capability.width = 1280;
  capability.height = 720;
  capability.maxFPS = 30;
  ASSERT_EQ(0, camera->StartCapture(capability));
  // A step of 34 ms is just over the 33.3 ms between frames at 30 per second. The loop ends once
  // 12 frames are taken, or after 100 steps, 3.4 s on the fake clock.
  for (int step = 0; step < 100 && feed.taken < 12; ++step) ASSERT_TRUE(ohos_stub::CameraAdvance(&clock, 34));
  EXPECT_EQ(0, camera->StopCapture());
  camera->DeRegisterCaptureDataCallback();
  // Read after capture has stopped and the callback is gone, so the number no longer changes. It
  // can exceed 12, as a frame may still arrive between the loop's last look and the stop.
  const int taken = feed.taken;
  ASSERT_GE(taken, 12);
  ASSERT_TRUE(sink.WaitFor(taken));
  EXPECT_EQ("Constrained Baseline,1280,720," + std::to_string(taken), Probe(dir_, sink.Stream()));
  // Encode ran on the camera's thread, Release runs on this one. It comes after the capture has
  // stopped, so the two do not overlap.
  encoder.Release();
  camera = nullptr;
  ohos_stub::CameraReset();
}

// The encoded-stream dump is written only when the setting asks for it, owner-only.
TEST_F(OhosEncoderTest, DumpOnlyWhenAskedFor) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The directory tree is made relative to the temporary directory, which is the working directory
  // until the end of the test. The old one is restored there, as it belongs to the whole process.
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  ASSERT_EQ(0, test::RunCommand("mkdir -p data/storage/el2/base/files/dump_data"));
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // The getter answers "1" for the dump's key in the second round only and an empty string for
    // everything else. It holds its own copy of the flag, since it outlives the statement that
    // installs it.
    setGlobalConfigValueGetter([on](const std::string& key) { return key == kOhosEncoderDumpKey && on ? "1" : ""; });
    Sink sink;
    OhosVideoEncoder encoder;
    encoder.RegisterEncodeCompleteCallback(&sink);
    VideoCodec settings = Settings();
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, encoder.InitEncode(&settings, EncoderSettings()));
    EncodeFrames(&encoder, 0, 5);
    ASSERT_TRUE(sink.WaitFor(5));
    // The path is taken before Release, the size after it: writes to a FILE are buffered, so the
    // file has its full length only once it is closed.
    const std::string path = encoder.dump_path();
    encoder.Release();
    if (!on) {
      EXPECT_TRUE(path.empty());
      continue;
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    // The mask 0777 drops the file-type bits that st_mode also holds. What remains must be read
    // and write for the owner and nothing for group or others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(std::string::npos, path.find("dump_data/CaptureEncoder640x360_"));
    // Codec data and every frame.
    EXPECT_EQ(static_cast<off_t>(sink.Stream().size()), st.st_size);
  }
  // The getter is global to the process; left in place, it would turn the dump on for the encoders
  // of later tests.
  setGlobalConfigValueGetter(nullptr);
  ASSERT_EQ(0, chdir(cwd));
}

}  // namespace
}  // namespace ohos_video_encoder_unittest
}  // namespace webrtc
