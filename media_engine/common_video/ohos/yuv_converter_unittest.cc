/*
 * Converts textures with known pictures and compares the planes with what libyuv makes of the same
 * pixels, within a small tolerance. Around that it pins down the geometry arithmetic, the reuse of
 * GL objects, and the frames that have to yield null instead of a picture. Conversions mostly go
 * through OhosVideoBuffer::ToI420, and the frame buffer they leave behind is read from the
 * converter of the EGL context manager. Further tests exercise the native image, window and buffer
 * calls themselves, including their refusals and reference counts. Tests that need GL share a
 * fixture holding the context; the others run without it.
 */
#include "common_video/ohos/yuv_converter.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "testing/xcomponent_testing.h"

namespace webrtc {
namespace yuv_converter_unittest {
namespace {

// Planes without row padding: the stride of each is its own width.
struct Planes {
  std::vector<uint8_t> y, u, v;
};

// libyuv names formats by the little-endian word, so its ABGR is R, G, B, A in memory, the order
// of the test patterns. Chroma sizes round up, so a 1x1 picture still has one U and one V sample.
Planes LibyuvI420(const std::vector<uint8_t>& rgba, int width, int height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  Planes p{std::vector<uint8_t>(width * height), std::vector<uint8_t>(cw * ch), std::vector<uint8_t>(cw * ch)};
  libyuv::ABGRToI420(rgba.data(), width * 4, p.y.data(), width, p.u.data(), cw, p.v.data(), cw, width, height);
  return p;
}

// The largest difference between the converter's plane and libyuv's, with where it is.
int MaxDifference(const uint8_t* ours, int stride, const std::vector<uint8_t>& theirs, int width, int height,
                  std::string* where) {
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Both bytes are promoted to int before the subtraction, so 10 - 12 is -2 and not a wrapped
      // value. `where` is written only when a difference exceeds the worst so far, and stays as it
      // was for equal planes.
      const int d = std::abs(ours[y * stride + x] - theirs[y * width + x]);
      if (d > worst) {
        worst = d;
        *where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(ours[y * stride + x]) + " vs " +
                 std::to_string(theirs[y * width + x]);
      }
    }
  return worst;
}

rtc::scoped_refptr<OhosVideoBuffer> BufferOf(uint32_t texture, int width, int height) {
  TextureInfo info;
  info.textureId = texture;
  info.type = kOES;
  return OhosVideoBuffer::Create(width, height, info);
}

class YuvConverterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test makes GL calls without a
  // context.
  void SetUp() override { ASSERT_TRUE(context_.ok()) << "EGL on Mesa is needed (libegl-mesa0, libgl1-mesa-dri)"; }
  gl_test::CurrentContext context_;
};

TEST_F(YuvConverterTest, ToI420MatchesLibyuvAndIsAsWideAsTheFrame) {
  struct Case {
    int width, height;
    std::function<std::vector<uint8_t>(int, int)> pattern;
    const char* name;
    int frame_buffer_width, frame_buffer_height;
  };
  // The last two numbers are the expected frame buffer. 636 columns are raised to 640, hence 160
  // pixels; 1x1 becomes a stride of 8, so 2 pixels, with one luma and one chroma row; 2x2 has two
  // luma rows and one chroma row.
  const Case cases[] = {
      {640, 480, gl_test::QuadrantsRgba, "quadrants", 160, 720},
      {640, 480, gl_test::RampsRgba, "ramps", 160, 720},
      {636, 360, gl_test::QuadrantsRgba, "quadrants", 160, 540},
      {636, 360, gl_test::RampsRgba, "ramps", 160, 540},
      {1, 1, gl_test::RampsRgba, "one pixel", 2, 2},
      {2, 2, gl_test::QuadrantsRgba, "four pixels", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.name);
    const std::vector<uint8_t> rgba = c.pattern(c.width, c.height);
    gl_test::OesTexture texture(rgba, c.width, c.height);
    ASSERT_TRUE(texture.ok());
    rtc::scoped_refptr<I420BufferInterface> i420 = BufferOf(texture.id(), c.width, c.height)->ToI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), c.width);
    EXPECT_EQ(i420->height(), c.height);
    const Planes expected = LibyuvI420(rgba, c.width, c.height);
    std::string where;
    // The tolerance of 2 leaves room for the shader's floating-point sums against libyuv's integer
    // arithmetic. The message is built after the comparison, when `where` has been filled.
    EXPECT_LE(MaxDifference(i420->DataY(), i420->StrideY(), expected.y, c.width, c.height, &where), 2) << "Y " << where;
    const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    EXPECT_LE(MaxDifference(i420->DataU(), i420->StrideU(), expected.u, cw, ch, &where), 2) << "U " << where;
    EXPECT_LE(MaxDifference(i420->DataV(), i420->StrideV(), expected.v, cw, ch, &where), 2) << "V " << where;
    // The converter is shared and its frame buffer keeps the size of the last conversion, so it is
    // read right after the frame it belongs to.
    const GLTextureFrameBuffer& fb = OhosEGLContextManager::Instance().GetYuvConverter()->frame_buffer();
    EXPECT_EQ(fb.GetWidth(), c.frame_buffer_width);
    EXPECT_EQ(fb.GetHeight(), c.frame_buffer_height);
  }
}

TEST_F(YuvConverterTest, GeometryOfAConversion) {
  struct Case {
    int width, height, stride, uv_height, fb_width, fb_height;
  };
  // 1280x721 covers an odd height: (721 + 1) / 2 = 361 chroma rows, and 721 + 361 = 1082 rows in
  // total. Its width is already a multiple of 8 and stays as it is.
  const Case cases[] = {
      {640, 480, 640, 240, 160, 720}, {636, 360, 640, 180, 160, 540}, {1, 1, 8, 1, 2, 2}, {1280, 721, 1280, 361, 320, 1082},
  };
  for (const Case& c : cases) {
    const YuvConversionGeometry g = YuvGeometryOf(c.width, c.height);
    EXPECT_EQ(g.stride, c.stride) << c.width;
    EXPECT_EQ(g.uv_height, c.uv_height) << c.height;
    EXPECT_EQ(g.frame_buffer_width, c.fb_width);
    EXPECT_EQ(g.frame_buffer_height, c.fb_height);
  }
  // The U and V viewports of a 640x480 frame sit side by side above the Y plane.
  const YuvConversionGeometry g = YuvGeometryOf(640, 480);
  EXPECT_EQ(g.stride / 8, 80);
  EXPECT_EQ(g.stride / 8 * 2, g.frame_buffer_width);
}

// One buffer object is converted twice with new pixels uploaded in between, so a result cached by
// buffer or texture id would fail here.
TEST_F(YuvConverterTest, AFollowingPictureOfTheSameTextureIsConvertedAnew) {
  gl_test::OesTexture texture(gl_test::QuadrantsRgba(64, 32), 64, 32);
  ASSERT_TRUE(texture.ok());
  rtc::scoped_refptr<OhosVideoBuffer> buffer = BufferOf(texture.id(), 64, 32);
  rtc::scoped_refptr<I420BufferInterface> first = buffer->ToI420();
  ASSERT_TRUE(texture.Update(std::vector<uint8_t>(64 * 32 * 4, 255), 64, 32));
  rtc::scoped_refptr<I420BufferInterface> second = buffer->ToI420();
  ASSERT_TRUE(first && second);
  // Red gives 0.256788 * 255 + 16 = 81.5. For white the three Y coefficients add up to about
  // 0.8588, and 0.8588 * 255 + 16 = 235.
  EXPECT_NEAR(first->DataY()[0], 82, 2);    // red
  EXPECT_NEAR(second->DataY()[0], 235, 2);  // white
}

TEST_F(YuvConverterTest, BadFramesConvertToNothing) {
  gl_test::OesTexture texture(gl_test::QuadrantsRgba(16, 16), 16, 16);
  ASSERT_TRUE(texture.ok());
  struct Case {
    const char* name;
    int width, height;
  };
  // 2400x2400 has 5760000 pixels, fewer than the 9437184 of the 2304x4096 frame accepted below, so
  // a limit on the area alone could not refuse it.
  const Case sizes[] = {{"empty", 0, 0}, {"no rows", 16, 0}, {"too wide", 4097, 16}, {"too large", 2400, 2400},
                        {"negative", -16, 16}};
  for (const Case& c : sizes)
    EXPECT_FALSE(BufferOf(texture.id(), c.width, c.height)->ToI420()) << c.name;
  // Portrait frames of the largest size are fine.
  gl_test::OesTexture tall(gl_test::QuadrantsRgba(8, 8), 8, 8);
  // The texture is only 8x8: the size given to the buffer decides the output, and the picture is
  // stretched over it.
  EXPECT_TRUE(BufferOf(tall.id(), 2304, 4096)->ToI420());
  // The id stays in use after the deletion, which takes the converter down its glIsTexture branch;
  // the made-up id below ends there too.
  texture.Delete();
  EXPECT_FALSE(BufferOf(texture.id(), 16, 16)->ToI420()) << "deleted texture";
  EXPECT_FALSE(BufferOf(987654, 16, 16)->ToI420()) << "never a texture";
}

TEST_F(YuvConverterTest, FrameBufferSizes) {
  GLTextureFrameBuffer fb;
  EXPECT_FALSE(fb.SetSize(0, 10));
  EXPECT_FALSE(fb.SetSize(10, -1));
  EXPECT_EQ(fb.GetFrameBufferId(), 0u) << "an invalid size makes no GL objects";
  ASSERT_TRUE(fb.SetSize(20, 10));
  const uint32_t id = fb.GetFrameBufferId(), texture = fb.GetTextureId();
  EXPECT_NE(id, 0u);
  // The same size again takes the early return, while 40x30 gives the existing texture new
  // storage.
  EXPECT_TRUE(fb.SetSize(20, 10));
  EXPECT_TRUE(fb.SetSize(40, 30));
  EXPECT_EQ(fb.GetFrameBufferId(), id) << "a new size reuses the objects";
  EXPECT_EQ(fb.GetTextureId(), texture);
  EXPECT_EQ(fb.GetWidth(), 40);
  EXPECT_EQ(fb.GetHeight(), 30);
}

// The surface of a native image, found by its id as a camera or decoder finds it, carries pictures into the
// image's OES texture; the image tells its listener of each.
TEST_F(YuvConverterTest, ANativeImagesSurfaceFeedsItsTexture) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  OH_NativeImage* image = OH_NativeImage_Create(texture, GL_TEXTURE_EXTERNAL_OES);
  ASSERT_TRUE(image);
  EXPECT_FALSE(OH_NativeImage_Create(texture, GL_TEXTURE_2D)) << "only external textures";
  uint64_t surface_id = 0;
  ASSERT_EQ(OH_NativeImage_GetSurfaceId(image, &surface_id), 0);
  int available = 0;
  OH_OnFrameAvailableListener listener{&available, [](void* count) { ++*static_cast<int*>(count); }};
  ASSERT_EQ(OH_NativeImage_SetOnFrameAvailableListener(image, listener), 0);
  // Updating before the first flush has to report an error, unlike the repeated update at the end,
  // which finds a picture already latched.
  EXPECT_NE(OH_NativeImage_UpdateSurfaceImage(image), 0) << "nothing produced yet";
  OHNativeWindow* window = nullptr;
  ASSERT_EQ(OH_NativeWindow_CreateNativeWindowFromSurfaceId(surface_id, &window), 0);
  OHNativeWindow* unknown = nullptr;
  EXPECT_NE(OH_NativeWindow_CreateNativeWindowFromSurfaceId(surface_id + 1000, &unknown), 0);
  int32_t width = 0, height = 0;
  ASSERT_EQ(OH_NativeWindow_NativeWindowHandleOpt(window, SET_BUFFER_GEOMETRY, 32, 16), 0);
  // The getter fills height first and width second, the reverse of the order the setter takes them
  // in.
  ASSERT_EQ(OH_NativeWindow_NativeWindowHandleOpt(window, GET_BUFFER_GEOMETRY, &height, &width), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  // A refused geometry must leave the window usable: the flushes below still deliver 32x16
  // pictures.
  EXPECT_NE(OH_NativeWindow_NativeWindowHandleOpt(window, SET_BUFFER_GEOMETRY, 0, 16), 0);
  for (uint8_t grey : {40, 200}) {
    // The temporary vector lives until the whole statement ends, so its data is valid throughout
    // the flush.
    ASSERT_EQ(ohos_stub::FlushRgba(window, std::vector<uint8_t>(32 * 16 * 4, grey).data(), 32, 16), 0);
    ASSERT_EQ(OH_NativeImage_UpdateSurfaceImage(image), 0);
    float matrix[16];
    ASSERT_EQ(OH_NativeImage_GetTransformMatrix(image, matrix), 0);
    TextureInfo info;
    info.textureId = texture;
    rtc::scoped_refptr<I420BufferInterface> i420 = OhosVideoBuffer::Create(32, 16, info)->ToI420();
    ASSERT_TRUE(i420);
    // A uniform picture makes the chosen sample arbitrary; row 5, column 7 checks that rows are
    // found by the stride. Grey 40 gives 16 + 34 = 50 and grey 200 gives 16 + 171 = 187.
    EXPECT_NEAR(i420->DataY()[5 * i420->StrideY() + 7], 16 + grey * 219 / 255, 2);
  }
  // One notification for each of the two flushes. The listener holds a pointer to this local, so
  // the image has to be destroyed before the function returns.
  EXPECT_EQ(available, 2);
  EXPECT_EQ(OH_NativeImage_UpdateSurfaceImage(image), 0) << "the latched picture stays";
  OH_NativeWindow_DestroyNativeWindow(window);
  OH_NativeImage_Destroy(&image);
  EXPECT_EQ(image, nullptr);
  glDeleteTextures(1, &texture);
}

TEST(NativeBufferTest, AllocationsAndWindowBuffers) {
  struct Case {
    const char* name;
    OH_NativeBuffer_Config config;
    int32_t stride;  // 0: refused
  };
  // The expected stride is in bytes: 4 pixels of 4 bytes make 16 for RGBA, while an NV21 luma row
  // takes one byte per pixel, so 6.
  const Case cases[] = {
      {"RGBA", {4, 2, NATIVEBUFFER_PIXEL_FMT_RGBA_8888, 0, 0}, 16},
      {"NV21", {6, 4, NATIVEBUFFER_PIXEL_FMT_YCRCB_420_SP, 0, 0}, 6},
      {"no width", {0, 2, NATIVEBUFFER_PIXEL_FMT_RGBA_8888, 0, 0}, 0},
      {"too tall", {4, 9000, NATIVEBUFFER_PIXEL_FMT_RGBA_8888, 0, 0}, 0},
      {"unknown format", {4, 2, 999, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    OH_NativeBuffer* buffer = OH_NativeBuffer_Alloc(&c.config);
    EXPECT_EQ(buffer != nullptr, c.stride != 0) << c.name;
    if (!buffer) continue;
    OH_NativeBuffer_Config back{};
    OH_NativeBuffer_GetConfig(buffer, &back);
    EXPECT_EQ(back.stride, c.stride) << c.name;
    void* data = nullptr;
    EXPECT_EQ(OH_NativeBuffer_Map(buffer, &data), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(OH_NativeBuffer_Unmap(buffer), 0);
    // The allocation holds one reference and this adds a second, so it takes both calls below to
    // give the buffer up.
    EXPECT_EQ(OH_NativeBuffer_Reference(buffer), 0);
    EXPECT_EQ(OH_NativeBuffer_Unreference(buffer), 0);
    EXPECT_EQ(OH_NativeBuffer_Unreference(buffer), 0);
  }
  EXPECT_EQ(OH_NativeBuffer_Alloc(nullptr), nullptr);
  OH_NativeXComponent* component = ohos_stub::CreateXComponent("buffers", 8, 4);
  OHNativeWindow* window = ohos_stub::XComponentWindow(component);
  OHNativeWindowBuffer* request = nullptr;
  int fence = 0;
  // No geometry was set on this window, so the buffer takes the 8x4 of its component. A fence of
  // -1 means there is nothing to wait for before writing.
  ASSERT_EQ(OH_NativeWindow_NativeWindowRequestBuffer(window, &request, &fence), 0);
  EXPECT_EQ(fence, -1);
  BufferHandle* handle = OH_NativeWindow_GetBufferHandleFromNative(request);
  EXPECT_EQ(handle->width, 8) << "the window's default geometry";
  OH_NativeBuffer* view = nullptr;
  ASSERT_EQ(OH_NativeBuffer_FromNativeWindowBuffer(request, &view), 0);
  EXPECT_EQ(OH_NativeBuffer_Unreference(view), 0) << "the view goes with its window buffer, not before";
  EXPECT_EQ(OH_NativeWindow_NativeWindowAbortBuffer(window, request), 0);
  EXPECT_EQ(ohos_stub::PresentedFrames(window), 0u) << "an aborted buffer is not presented";
  ohos_stub::DestroyXComponent(component);
}

// Without SetThread the converter returns before it looks at the buffer or makes a GL call, so no
// fixture is needed.
TEST(YuvConverterWithoutThreadTest, ConvertsToNothing) {
  YuvConverter converter;
  TextureInfo info;
  EXPECT_FALSE(converter.Convert(OhosVideoBuffer::Create(16, 16, info).get()));
}

TEST(OhosVideoBufferTest, CarriesItsTextureAndSize) {
  TextureInfo info;
  info.textureId = 7;
  info.type = kOES;
  // Halves are exact in a float, so the matrix can be compared with EXPECT_EQ, and 16 different
  // values would show a swapped or shifted element.
  for (int i = 0; i < 16; ++i) info.matrix[i] = static_cast<float>(i) / 2;
  rtc::scoped_refptr<OhosVideoBuffer> buffer = OhosVideoBuffer::Create(1280, 720, info);
  EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kNative);
  EXPECT_EQ(buffer->width(), 1280);
  EXPECT_EQ(buffer->height(), 720);
  const TextureInfo back = buffer->GetTextureInfo();
  EXPECT_EQ(back.textureId, 7u);
  EXPECT_EQ(back.type, kOES);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back.matrix[i], info.matrix[i]);
  // GetI420 does not convert: a native buffer has no I420 planes to hand out, and a caller who
  // wants them uses ToI420.
  EXPECT_EQ(buffer->GetI420(), nullptr);
}

}  // namespace
}  // namespace yuv_converter_unittest
}  // namespace webrtc
