// Application-fed video as it arrives at the capture manager's source.
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZMedia/testing/video_frame_collector.h"

#include "ZEngine/testing/engine_fixture.h"
#include "ZEngine/testing/fake_context.h"
#include "ZEngine/zrtc_audio_engine_imp.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "api/video/encoded_video_frame_buffer.h"

namespace ZRtcEngine {
namespace testing {
namespace {

using FrameSink = VideoFrameCollector;

// A width × height I420 picture in a buffer with padded rows: plane p's visible byte (x, y) is
// 16 * p + y * width + x (mod 256), padding bytes are 0xEE.
struct PaddedI420 {
  // Strides are taken as given, so a caller must turn 0 into the packed value first. Chroma sizes
  // round up: a 7x5 picture has 4x3 U and V planes. With 6x4 and strides 8, 4, 4 the buffer holds
  // 32 + 8 + 8 = 48 bytes, U starting at 32 and V at 40.
  PaddedI420(int width, int height, int stride_y, int stride_u, int stride_v)
      : width(width), height(height), stride_y(stride_y), stride_u(stride_u), stride_v(stride_v) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    bytes.assign(static_cast<size_t>(stride_y * height + stride_u * ch + stride_v * ch), 0xEE);
    Fill(0, 0, stride_y, width, height);
    Fill(1, stride_y * height, stride_u, cw, ch);
    Fill(2, stride_y * height + stride_u * ch, stride_v, cw, ch);
  }
  // The value counts visible bytes (y * w) while the position counts the stride, so a reader that
  // uses a wrong stride or plane offset meets other values or the 0xEE padding. The stride must be
  // at least w, or rows would overwrite each other.
  void Fill(int plane, int offset, int stride, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[offset + y * stride + x] = static_cast<uint8_t>(16 * plane + y * w + x);
  }
  // The frame only borrows the bytes, so the picture must outlive every push of it. Timestamp and
  // rotation keep their defaults.
  VideoFrame frame() const {
    VideoFrame f;
    f.type = 0;
    f.data = bytes.data();
    f.dataSize = static_cast<int64_t>(bytes.size());
    f.width = width;
    f.height = height;
    f.strideY = stride_y;
    f.strideU = stride_u;
    f.strideV = stride_v;
    return f;
  }
  int width, height, stride_y, stride_u, stride_v;
  std::vector<uint8_t> bytes;
};

// Recomputes the pattern of Fill from the visible width, so the output may use another stride than
// the input and its padding is not looked at. In a 6x4 picture the U plane is 3x2 and its byte (1,
// 1) must be 16 + 3 + 1 = 20.
bool PlaneMatches(const uint8_t* data, int stride, int plane, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (data[y * stride + x] != static_cast<uint8_t>(16 * plane + y * w + x)) return false;
  return true;
}

class ExternalVideoTest : public EngineTest {
 protected:
  // The sink is attached before a test pushes anything, so every frame the source delivers during
  // the test is collected.
  void SetUp() override {
    EngineTest::SetUp();
    source = engine()->videoCaptureManagerForExt()->VideoSource();
    source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  }
  // The source holds a plain pointer to the sink, a member of this fixture, so the sink is taken
  // off first. Our reference to the source is dropped before the base fixture tears down.
  void TearDown() override {
    source->RemoveSink(&sink);
    source = nullptr;
    EngineTest::TearDown();
  }
  rtc::scoped_refptr<ZVideoTrackSource> source;
  FrameSink sink;
};

// A stride of 0 stands for a packed plane: the second case describes a 6x4 picture with rows of 6,
// 3 and 3 bytes. The 7x5 case covers odd sizes, where chroma rounds up.
TEST_F(ExternalVideoTest, PlanesAreLocatedByTheirStrides) {
  struct Case {
    int width, height, stride_y, stride_u, stride_v;
  };
  for (const Case& c : {Case{6, 4, 8, 4, 4}, Case{6, 4, 0, 0, 0}, Case{7, 5, 16, 8, 6}, Case{4, 4, 4, 2, 2}}) {
    const PaddedI420 picture(c.width, c.height, c.stride_y ? c.stride_y : c.width,
                             c.stride_u ? c.stride_u : (c.width + 1) / 2, c.stride_v ? c.stride_v : (c.width + 1) / 2);
    VideoFrame frame = picture.frame();
    // picture.frame() reports the resolved strides; the case's own values go back in so that the
    // engine really sees the zeros.
    frame.strideY = c.stride_y;
    frame.strideU = c.stride_u;
    frame.strideV = c.stride_v;
    // The sink keeps the frames of earlier cases, so each case checks for exactly one more.
    // Nothing is flushed in between: the frame must have arrived when the push returns.
    const size_t before = sink.frames().size();
    engine()->pushExternalVideoFrame(98, frame);
    ASSERT_EQ(before + 1, sink.frames().size()) << c.width << "x" << c.height << " stride " << c.stride_y;
    const webrtc::I420BufferInterface* out = sink.frames().back().video_frame_buffer()->GetI420();
    ASSERT_TRUE(out);
    const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    EXPECT_TRUE(PlaneMatches(out->DataY(), out->StrideY(), 0, c.width, c.height));
    EXPECT_TRUE(PlaneMatches(out->DataU(), out->StrideU(), 1, cw, ch));
    EXPECT_TRUE(PlaneMatches(out->DataV(), out->StrideV(), 2, cw, ch));
  }
}

// Each refused push breaks one condition and leaves the others valid, so a failure points at one
// check. The size limit is tested from both sides: 16 + 4 + 4 = 24 bytes pass, 23 do not.
TEST_F(ExternalVideoTest, RawFramesTooShortForTheirPlanesAreRefused) {
  std::vector<uint8_t> bytes(64, 0);
  VideoFrame frame;
  frame.type = 0;
  frame.data = bytes.data();
  frame.width = 4;
  frame.height = 4;
  frame.dataSize = 23;
  engine()->pushExternalVideoFrame(98, frame);
  EXPECT_TRUE(sink.frames().empty()) << "a packed 4x4 frame needs 24 bytes";
  frame.dataSize = 24;
  engine()->pushExternalVideoFrame(98, frame);
  EXPECT_EQ(1u, sink.frames().size());
  // Y now takes 8 * 4 = 32 bytes, U and V 4 each, so 39 bytes cut off the last byte of V.
  frame.strideY = 8;  // the V plane now ends at byte 40
  frame.dataSize = 39;
  engine()->pushExternalVideoFrame(98, frame);
  frame.strideY = 3;  // rows narrower than the picture
  // All 64 bytes are offered, so the size cannot be the reason for the refusal, only the stride of
  // 3 under a width of 4.
  frame.dataSize = 64;
  engine()->pushExternalVideoFrame(98, frame);
  frame.strideY = 0;
  frame.data = nullptr;
  engine()->pushExternalVideoFrame(98, frame);
  // The pointer is valid again, which leaves the negative width as the only fault.
  frame.data = bytes.data();
  frame.width = -4;
  engine()->pushExternalVideoFrame(98, frame);
  // Still the one frame from the 24-byte push: this single check covers the four pushes after it.
  EXPECT_EQ(1u, sink.frames().size());
}

// A rotation that is no quarter turn falls back to 0 and the frame is still delivered. The capture
// time is cut to whole microseconds: 1234567890 ns become 1234567 us.
TEST_F(ExternalVideoTest, RotationAndCaptureTimeOfRawFrames) {
  const PaddedI420 picture(4, 4, 4, 2, 2);
  VideoFrame frame = picture.frame();
  frame.timestampNs = 1234567890;
  frame.rotation = 45;
  engine()->pushExternalVideoFrame(98, frame);
  frame.rotation = 270;
  engine()->pushExternalVideoFrame(98, frame);
  ASSERT_EQ(2u, sink.frames().size());
  EXPECT_EQ(webrtc::kVideoRotation_0, sink.frames()[0].rotation());
  EXPECT_EQ(webrtc::kVideoRotation_270, sink.frames()[1].rotation());
  EXPECT_EQ(1234567, sink.frames()[0].timestamp_us());
}

// Encoded frames lose more precision than raw ones: 1234567890 ns become 1234 ms, which reads back
// as 1234000 us. The 90 degrees set here are not passed on either; the output reports rotation 0.
TEST_F(ExternalVideoTest, EncodedFramesCarryTheirBytesAndAMillisecondCaptureTime) {
  const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  VideoFrame frame;
  frame.data = unit.data();
  frame.dataSize = static_cast<int64_t>(unit.size());
  frame.width = 320;
  frame.height = 240;
  frame.timestampNs = 1234567890;
  frame.rotation = 90;
  for (int type : {1, 2, 3}) {
    frame.type = type;
    engine()->pushExternalVideoFrame(98, frame);
  }
  // Back to a type that was accepted above, so only the empty size can stop this push.
  frame.type = 1;
  frame.dataSize = 0;
  engine()->pushExternalVideoFrame(98, frame);
  ASSERT_EQ(2u, sink.frames().size()) << "types 1 and 2; type 3 and empty frames are ignored";
  for (const webrtc::VideoFrame& out : sink.frames()) {
    EXPECT_EQ(webrtc::VideoFrameBuffer::Type::kNative, out.video_frame_buffer()->type());
    EXPECT_EQ(320, out.width());
    EXPECT_EQ(1234000, out.timestamp_us());
    EXPECT_EQ(webrtc::kVideoRotation_0, out.rotation());
    // The native buffer shows its payload through the I420 view: DataY() is the start of the unit
    // and StrideY() its length in bytes, here 7, not a row width.
    const webrtc::I420BufferInterface* view = out.video_frame_buffer()->GetI420();
    ASSERT_TRUE(view);
    EXPECT_EQ(std::vector<uint8_t>(view->DataY(), view->DataY() + view->StrideY()), unit);
  }
}

// Built on EngineTest, so the SetUp that asks for the capture manager does not run. With no sink
// to look at, the test shows that both calls return normally and that externalVideoBuffer still
// answers 0.
TEST_F(EngineTest, VideoPushedBeforeAnyCaptureManagerIsOnlyLogged) {
  const std::vector<uint8_t> bytes(24, 0);
  VideoFrame frame;
  frame.data = bytes.data();
  frame.dataSize = 24;
  frame.width = 4;
  frame.height = 4;
  engine()->pushExternalVideoFrame(98, frame);
  EXPECT_EQ(0, engine()->externalVideoBuffer(98, const_cast<uint8_t*>(bytes.data()), 24, kVideoRotation0));
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine

namespace ZRtcEngine {
namespace testing {
namespace {

// PCM goes through the context's audio engine to the wrapper's audio device.
class ExternalAudioTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The factory must be set before engine() is called, because the engine's constructor runs it.
    // Ownership of the context passes to the engine; context_ is a plain pointer, usable only
    // while that engine lives.
    context_factory_ = [this] {
      auto context = std::make_unique<FakeContext>();
      context_ = context.get();
      audio_engine_ = std::make_unique<ZRtcAudioEngineImp>(context.get());
      context->audio_engine = audio_engine_.get();
      return context;
    };
    engine();
  }
  // The context holds a plain pointer to audio_engine_, so the base teardown runs while that
  // object still exists.
  void TearDown() override {
    EngineTest::TearDown();
    audio_engine_.reset();
  }
  FakeContext* context_ = nullptr;
  std::unique_ptr<ZRtcAudioEngineImp> audio_engine_;
};

// 480 stereo samples of 2 bytes are 1920 bytes; only the first push describes its buffer
// correctly.
TEST_F(ExternalAudioTest, PcmFramesMustCarryTheBytesTheirCountsName) {
  std::vector<int16_t> pcm(480 * 2, 5);
  AudioFrame frame;
  frame.data = pcm.data();
  frame.samples = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  frame.dataSize = pcm.size() * 2;
  engine()->pushExternalAudioFrame(frame);
  frame.dataSize = pcm.size() * 2 - 1;  // one byte short of 480 stereo samples
  engine()->pushExternalAudioFrame(frame);
  frame.dataSize = pcm.size() * 2;
  frame.samples = UINT64_MAX / 2;  // counts whose byte size overflows
  engine()->pushExternalAudioFrame(frame);
  frame.samples = 480;
  // Nine channels would need 480 * 9 * 2 = 8640 bytes, while the frame still claims 1920.
  frame.channels = 9;
  engine()->pushExternalAudioFrame(frame);
  ASSERT_EQ(1u, context_->wrapper->adm->pushes.size());
  EXPECT_EQ(480u, context_->wrapper->adm->pushes[0].samples);
  EXPECT_EQ(2u, context_->wrapper->adm->pushes[0].channels);
  EXPECT_EQ(48000u, context_->wrapper->adm->pushes[0].sample_rate);
}

TEST_F(ExternalAudioTest, CleaningTheSendBufferReachesTheWrapper) {
  engine()->cleanSendBuffer(0.25f);
  ASSERT_EQ(1u, context_->wrapper->cleaned.size());
  EXPECT_FLOAT_EQ(0.25f, context_->wrapper->cleaned[0]);
}

// Both setup calls are posted and may run after they return, so they must copy the text first.
// Overwriting the string before flush() makes a kept pointer show up as a wrong name. The longer
// text may also move the string's storage, so canvas.view must not be used after this.
TEST_F(EngineTest, PostedCanvasesOwnTheirViewText) {
  initializedEngine();
  std::string view = "xcomponent-7";
  VideoCanvas canvas;
  canvas.view = view.c_str();
  engine()->setupLocalVideo(canvas);
  RtcConnection connection;
  connection.roomId = "room-1";
  connection.userId = "user-1";
  engine()->setupRemoteVideo(canvas, "u2", connection);
  view.assign("overwritten-by-the-application");
  flush();
  EXPECT_THAT(room_.load()->callNames(),
              ::testing::IsSupersetOf({"setupLocalVideo xcomponent-7", "setupRemoteVideo u2 xcomponent-7"}));
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
