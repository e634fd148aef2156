/*
 * Checks how VideoFrameDrawer turns a frame into one draw call, and checks the Matrix arithmetic
 * beneath it. The drawer tests swap the real GL drawer for a recorder, so they compare the texture
 * info, matrix, render size and viewport handed over rather than pixels. The upload test goes one
 * level lower and queries real GL state, which is why the fixture needs a current context. The
 * matrix test is plain arithmetic and runs without one.
 */
#include "modules/video_render/ohos/video_frame_drawer.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_gl_drawer.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace video_frame_drawer_unittest {
namespace {

// Records what reaches the GL drawer instead of drawing.
class RecordingDrawer : public OhosGLDrawer {
 public:
  RecordingDrawer() : OhosGLDrawer("", nullptr) {}
  void DrawFrame(const TextureInfo& info, const float* matrix, int frame_width, int frame_height, int x, int y,
                 int width, int height) override {
    ++draws;
    last = info;
    std::copy(matrix, matrix + 16, gl_matrix);
    render_width = frame_width;
    render_height = frame_height;
    viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
    std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(info.textureId);
    // Held by the drawer for a texture frame: another thread cannot take it now.
    bool free = false;
    // The probe needs a second thread because try_lock on a std::mutex that the calling thread
    // already owns is undefined behaviour. Joining at once keeps the captured references valid and
    // makes the result ready to read.
    std::thread([&] {
      free = mutex->try_lock();
      if (free) mutex->unlock();
    }).join();
    texture_mutex_was_free = free;
  }
  int draws = 0;
  TextureInfo last;
  float gl_matrix[16] = {0};
  int render_width = 0, render_height = 0;
  int viewport[4] = {0};
  // Starts as true so that a test expecting the mutex to be held cannot pass without a draw having
  // taken place.
  bool texture_mutex_was_free = true;
};

// An I420 buffer with chosen strides (above the plane widths, or below them to test refusal).
class StridedBuffer : public I420BufferInterface {
 public:
  // Storage is the Y plane followed by two chroma planes whose row count is rounded up. For
  // 641x481 with strides 641, 321, 321 that is 641 * 481 + 2 * 321 * 241 = 463043 bytes. abs()
  // keeps a negative stride from becoming a huge size_t. Both chroma planes are sized from su, so
  // a case that is really uploaded needs an sv no larger than su.
  StridedBuffer(int width, int height, int sy, int su, int sv)
      : width_(width), height_(height), sy_(sy), su_(su), sv_(sv),
        data_(static_cast<size_t>(std::abs(sy)) * height + 2 * static_cast<size_t>(std::abs(su)) * ((height + 1) / 2), 90) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.data(); }
  const uint8_t* DataU() const override { return data_.data() + static_cast<size_t>(std::abs(sy_)) * height_; }
  const uint8_t* DataV() const override { return DataU() + static_cast<size_t>(std::abs(su_)) * ((height_ + 1) / 2); }
  int StrideY() const override { return sy_; }
  int StrideU() const override { return su_; }
  int StrideV() const override { return sv_; }

 private:
  int width_, height_, sy_, su_, sv_;
  std::vector<uint8_t> data_;
};

VideoFrame FrameOf(rtc::scoped_refptr<VideoFrameBuffer> buffer, VideoRotation rotation = kVideoRotation_0) {
  return VideoFrame::Builder().set_video_frame_buffer(buffer).set_rotation(rotation).build();
}

class VideoFrameDrawerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no GL call is made without a context.
  void SetUp() override { ASSERT_TRUE(context_.ok()) << "EGL on Mesa is needed"; }
  // Outlives the locals of a test body, so uploaders and drawers are destroyed before the context
  // is.
  gl_test::CurrentContext context_;
};

TEST_F(VideoFrameDrawerTest, UploadsPlanesWithACopyOnlyWhereTheStrideIsWider) {
  struct Case {
    const char* name;
    int width, height, sy, su, sv;
    bool uploaded;
    int luma_width, luma_height, chroma_width, chroma_height;
    bool luma_copied, chroma_copied;
  };
  // Expected chroma sizes are the luma sizes halved and rounded down: 641x481 gives 320x240. With
  // a chroma stride of 321 against a width of 320 those planes must be packed, while the Y stride
  // of 641 equals its width and needs no copy. The 4100-wide case has fitting strides, so it is
  // refused for its size alone.
  const Case cases[] = {
      {"packed 640x480", 640, 480, 640, 320, 320, true, 640, 480, 320, 240, false, false},
      {"wide Y stride", 640, 480, 704, 320, 320, true, 640, 480, 320, 240, true, false},
      {"odd size", 641, 481, 641, 321, 321, true, 641, 481, 320, 240, false, true},
      {"Y stride below the width", 640, 480, 600, 320, 320, false, 0, 0, 0, 0, false, false},
      {"U stride below the width", 640, 480, 640, 300, 320, false, 0, 0, 0, 0, false, false},
      {"negative stride", 640, 480, -640, 320, 320, false, 0, 0, 0, 0, false, false},
      {"too large", 4100, 16, 4100, 2050, 2050, false, 0, 0, 0, 0, false, false},
      {"empty", 0, 0, 0, 0, 0, false, 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrameDrawer::YuvUploader uploader;
    auto buffer = rtc::scoped_refptr<VideoFrameBuffer>(
        new rtc::RefCountedObject<StridedBuffer>(c.width, c.height, c.sy, c.su, c.sv));
    // Must exist before the upload so that the message about a dropped frame is caught.
    gl_test::LogCapture logs;
    EXPECT_EQ(uploader.UploadFromBuffer(FrameOf(buffer)), c.uploaded);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A refused frame must leave the texture names at zero. The zero sizes in those rows are
    // fillers, since the loop moves on before comparing them.
    if (!c.uploaded) {
      EXPECT_TRUE(logs.Has("VideoFrameDrawer: dropping a frame"));
      EXPECT_EQ(uploader.textures()[0], 0u);
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(uploader.textures()[i], 0u);
      EXPECT_TRUE(glIsTexture(uploader.textures()[i]));
      GLint bound = 0;
      // GL_TEXTURE_BINDING_2D reports the active unit, so unit i is selected first. The upload has
      // to leave plane i bound to unit i.
      glActiveTexture(GL_TEXTURE0 + i);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(static_cast<uint32_t>(bound), uploader.textures()[i]) << "plane " << i << " on unit " << i;
    }
    // Puts the active unit back to GL's default, so one case does not influence the next.
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(uploader.last_upload(0).width, c.luma_width);
    EXPECT_EQ(uploader.last_upload(0).height, c.luma_height);
    EXPECT_EQ(uploader.last_upload(0).copied, c.luma_copied);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(uploader.last_upload(i).width, c.chroma_width);
      EXPECT_EQ(uploader.last_upload(i).height, c.chroma_height);
      EXPECT_EQ(uploader.last_upload(i).copied, c.chroma_copied);
    }
  }
}

TEST_F(VideoFrameDrawerTest, RenderSizeAndMatrix) {
  struct Case {
    const char* name;
    int width, height;
    VideoRotation rotation;
    bool with_layout;
    int render_width, render_height;
  };
  const Case cases[] = {
      {"no layout", 640, 480, kVideoRotation_0, false, 640, 480},
      {"rotated 270, no layout", 640, 480, kVideoRotation_270, false, 480, 640},
      {"identity layout", 640, 480, kVideoRotation_0, true, 640, 480},
      {"identity layout, rotated 90", 640, 480, kVideoRotation_90, true, 480, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrameDrawer drawer;
    auto recorder = std::make_shared<RecordingDrawer>();
    // An empty layout and an identity layout are separate inputs that must give the same render
    // size.
    std::shared_ptr<Matrix> layout = c.with_layout ? std::make_shared<Matrix>() : nullptr;
    // The viewport values all differ, so swapped arguments would show up.
    drawer.DrawFrame(FrameOf(I420Buffer::Create(c.width, c.height), c.rotation),
                     std::static_pointer_cast<OhosGLDrawer>(recorder), layout, 1, 2, 3, 4);
    ASSERT_EQ(recorder->draws, 1);
    EXPECT_EQ(recorder->render_width, c.render_width);
    EXPECT_EQ(recorder->render_height, c.render_height);
    EXPECT_EQ(recorder->last.type, kYUV);
    EXPECT_EQ(recorder->last.textureId, 0u);
    EXPECT_NE(recorder->last.yuvTexture[0], 0u);
    const int viewport[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(recorder->viewport[i], viewport[i]);
    // Texture point (0, 0) of the quad's bottom-left corner maps to the picture's first row: t flipped.
    const float* m = recorder->gl_matrix;
    // In column-major order m[5] scales t and m[13] shifts it, so t' = 1 - t: 0 becomes 1 and 0.25
    // becomes 0.75. The rotated cases check just the size and m[15].
    if (c.rotation == kVideoRotation_0) {
      EXPECT_FLOAT_EQ(m[0], 1);
      EXPECT_FLOAT_EQ(m[5], -1);
      EXPECT_FLOAT_EQ(m[12], 0);
      EXPECT_FLOAT_EQ(m[13], 1);
    }
    EXPECT_FLOAT_EQ(m[15], 1);
  }
}

TEST_F(VideoFrameDrawerTest, TextureFramesAreDrawnWithTheirOwnInfoUnderTheTextureMutex) {
  TextureInfo info;
  // An arbitrary name that need not exist in GL, since the recorder never samples it. The recorder
  // looks up the mutex by this same id.
  info.textureId = 31;
  info.type = kOES;
  // A marker in the frame's own matrix, which must arrive unchanged in the info, apart from the
  // matrix passed as an argument.
  info.matrix[12] = 0.25f;
  VideoFrameDrawer drawer;
  auto recorder = std::make_shared<RecordingDrawer>();
  drawer.DrawFrame(FrameOf(OhosVideoBuffer::Create(320, 240, info)), recorder, nullptr, 0, 0, 320, 240);
  ASSERT_EQ(recorder->draws, 1);
  EXPECT_EQ(recorder->last.textureId, 31u);
  EXPECT_EQ(recorder->last.type, kOES);
  EXPECT_FLOAT_EQ(recorder->last.matrix[12], 0.25f);
  EXPECT_FALSE(recorder->texture_mutex_was_free);
}

TEST(MatrixTest, OperationsApplyToAPointInReverseOrder) {
  Matrix m;
  // The last call acts on the point first. (0.25, 1) moves to (-0.25, 0.5), is mirrored to (0.25,
  // 0.5) and moves back to (0.75, 1).
  m.PreTranslate(0.5f, 0.5f);
  m.PreScale(-1, 1);
  m.PreTranslate(-0.5f, -0.5f);
  const float src[4] = {0, 0, 0.25f, 1};
  float dst[4];
  m.MapPoints(dst, src, 2);
  EXPECT_FLOAT_EQ(dst[0], 1);  // mirrored about x = 0.5
  EXPECT_FLOAT_EQ(dst[1], 0);
  EXPECT_FLOAT_EQ(dst[2], 0.75f);
  EXPECT_FLOAT_EQ(dst[3], 1);
  Matrix r;
  r.PreRotate(90);
  const float x_axis[2] = {1, 0};
  r.MapPoints(dst, x_axis, 1);
  // Compared with a tolerance because the cosine of 90 degrees is not exactly zero in floating
  // point.
  EXPECT_NEAR(dst[0], 0, 1e-6);
  EXPECT_NEAR(dst[1], 1, 1e-6);
  Matrix c;
  c.PreScale(2, 3);
  // m acts before the scale: (0, 0) is mirrored to (1, 0), then scaled to (2, 0). The opposite
  // order would give 1.
  c.PreConcat(m);
  c.MapPoints(dst, src, 1);
  EXPECT_FLOAT_EQ(dst[0], 2);
  float gl[16];
  c.ToGlMatrix(gl);
  const float* v = c.GetValues();
  // The 3x3 is transposed into columns, with z left as identity and the translation moved to slots
  // 12 and 13. Here c maps x to 2 - 2x and y to 3y, so gl[0] is -2, gl[5] is 3 and gl[12] is 2.
  const float expected[16] = {v[0], v[3], 0, 0, v[1], v[4], 0, 0, 0, 0, 1, 0, v[2], v[5], 0, v[8]};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(gl[i], expected[i]) << i;
}

}  // namespace
}  // namespace video_frame_drawer_unittest
}  // namespace webrtc
