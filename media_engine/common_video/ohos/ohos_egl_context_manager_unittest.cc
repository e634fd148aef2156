/*
 * Exercises the process-wide EGL context manager and the EGLRenderContext wrapper against a real
 * EGL driver. The manager tests share one singleton, so those that depend on a fresh converter
 * call Clear first and then let a conversion or GetYuvConverter build it again. Converter threads
 * are counted through /proc, and contexts are checked by clearing a surface and reading a pixel
 * back. The last two tests need no manager: they cover refused surfaces, error texts, and the path
 * from a window surface through a swap to the presented image.
 */
#include "common_video/ohos/ohos_egl_context_manager.h"

#include <GLES3/gl3.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/yuv_converter.h"
#include "testing/xcomponent_testing.h"

namespace webrtc {
namespace ohos_egl_context_manager_unittest {
namespace {

// Counts this process's threads by comparing each task's comm entry with the name. Returns -1 when
// the task directory can't be opened, so an expected 0 can't pass by accident. For
// "yuv_convert_thread" the text compared is "yuv_convert_thr".
int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    // Skips "." and "..", which are not threads.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // A thread may end between readdir and this read; the line then stays empty and matches no
    // real name.
    std::getline(comm, line);
    // The OS keeps 15 bytes of a thread's name.
    if (line == name.substr(0, 15)) ++count;
  }
  closedir(tasks);
  return count;
}

// Clears the colour buffer of `surface` with `context` and reads one pixel back.
bool ClearAndRead(EGLRenderContext& context, EGLSurface surface, uint8_t green, uint8_t* read) {
  if (!context.MakeCurrent(surface)) return false;
  glClearColor(0, green / 255.f, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Writes four bytes, RGBA, so `read` must have room for them; the green value ends up in
  // read[1].
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, read);
  // Detaches the surface so that the caller can destroy it. A failure here also makes the result
  // false.
  return context.MakeCurrent(EGL_NO_SURFACE);
}

TEST(OhosEGLContextManagerTest, OneRootContextAndOneMutexPerTexture) {
  OhosEGLContextManager& manager = OhosEGLContextManager::Instance();
  std::shared_ptr<EGLContextResource> root = manager.GetEGLContextResource();
  ASSERT_TRUE(root) << "EGL on Mesa is needed";
  EXPECT_NE(root->GetEGLContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(manager.GetEGLContextResource(), root);
  // Asking twice for one texture id must give the same mutex, or two users of that texture would
  // not exclude each other.
  EXPECT_EQ(manager.GetTextureMutex(3), manager.GetTextureMutex(3));
  EXPECT_NE(manager.GetTextureMutex(3), manager.GetTextureMutex(4));
}

// Two contexts share with the root; one is destroyed while the other and its surface live on.
// Tearing down a single context must therefore not shut down the display they have in common.
TEST(OhosEGLContextManagerTest, DestroyingOneContextLeavesTheOthersWorking) {
  std::shared_ptr<EGLContextResource> root = OhosEGLContextManager::Instance().GetEGLContextResource();
  ASSERT_TRUE(root);
  // EGL attribute lists are name and value pairs closed by EGL_NONE: here a 4x4 surface.
  const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  EGLRenderContext survivor;
  ASSERT_TRUE(survivor.Init(root->GetEGLContext()));
  EGLSurface surface = survivor.CreatePBufferEglSurface(size);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  {
    // Destroyed at the closing brace, after it has really drawn and while `survivor` still holds
    // its surface.
    EGLRenderContext gone;
    ASSERT_TRUE(gone.Init(root->GetEGLContext()));
    EGLSurface own = gone.CreatePBufferEglSurface(size);
    uint8_t pixel[4];
    ASSERT_TRUE(ClearAndRead(gone, own, 10, pixel));
    gone.DestroyEglWindowSurface(own);
  }
  uint8_t pixel[4] = {0};
  // Green 200 differs both from the 10 drawn by the other context and from the zeroed buffer, so
  // only a fresh clear and read can produce it.
  EXPECT_TRUE(ClearAndRead(survivor, surface, 200, pixel));
  EXPECT_EQ(pixel[1], 200);
  survivor.DestroyEglWindowSurface(surface);
  // The converter, whose context shares the same display, still converts.
  gl_test::CurrentContext current;
  ASSERT_TRUE(current.ok());
  gl_test::OesTexture texture(gl_test::QuadrantsRgba(8, 8), 8, 8);
  TextureInfo info;
  // The type keeps its default kOES and the matrix its identity, which suits this texture.
  info.textureId = texture.id();
  EXPECT_TRUE(OhosVideoBuffer::Create(8, 8, info)->ToI420());
}

// Eight threads ask for the converter at once; all must get the same object, and only one
// conversion thread may exist.
TEST(OhosEGLContextManagerTest, ConcurrentRequestsMakeOneConverterThread) {
  OhosEGLContextManager& manager = OhosEGLContextManager::Instance();
  // The manager outlives each test, so a converter left by an earlier one would spoil the count of
  // 0 below.
  manager.Clear();
  ASSERT_EQ(ThreadsNamed("yuv_convert_thread"), 0);
  // Sized before the threads start: each lambda keeps a reference to its own slot, which must not
  // move, and no two threads write the same slot.
  std::vector<std::shared_ptr<YuvConverter>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&slot, &manager] { slot = manager.GetYuvConverter(); });
  // The slots may be read only after the joins.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0]);
  for (const auto& converter : got) EXPECT_EQ(converter, got[0]);
  EXPECT_EQ(ThreadsNamed("yuv_convert_thread"), 1);
  // `got` still holds pointers to the converter here, so the 0 expected next requires Clear itself
  // to end the thread, not the release of the last reference.
  manager.Clear();
  EXPECT_EQ(ThreadsNamed("yuv_convert_thread"), 0);
  // After a clear the next request sets everything up again.
  EXPECT_TRUE(manager.GetYuvConverter());
  EXPECT_EQ(ThreadsNamed("yuv_convert_thread"), 1);
}

// Setting the converter up and destroying another context leave the caller's own context current.
TEST(OhosEGLContextManagerTest, TheCallersContextStaysCurrent) {
  // Forces the conversion below to build the converter anew, which is the moment when the caller's
  // current context could be replaced.
  OhosEGLContextManager::Instance().Clear();
  gl_test::CurrentContext current;
  ASSERT_TRUE(current.ok());
  const EGLContext mine = current.context()->GetEGLContext();
  gl_test::OesTexture texture(gl_test::QuadrantsRgba(8, 8), 8, 8);
  TextureInfo info;
  info.textureId = texture.id();
  EXPECT_TRUE(OhosVideoBuffer::Create(8, 8, info)->ToI420()) << "the first conversion sets the converter up";
  EXPECT_EQ(eglGetCurrentContext(), mine);
  {
    EGLRenderContext other;
    // Shares with the caller's context and is destroyed at the closing brace, so both its creation
    // and its destruction are covered by the next check.
    ASSERT_TRUE(other.Init(mine));
  }
  EXPECT_EQ(eglGetCurrentContext(), mine);
  EXPECT_TRUE(texture.Update(gl_test::QuadrantsRgba(8, 8), 8, 8)) << "the caller goes on drawing";
}

TEST(EGLRenderContextTest, ReportsFailuresAndErrorTexts) {
  EGLRenderContext empty;
  const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  EXPECT_EQ(empty.CreatePBufferEglSurface(size), EGL_NO_SURFACE) << "no context yet";
  // Its address serves as a non-null window, leaving the missing context as the reason for the
  // refusal. Later the variable receives the result of eglQuerySurface.
  int window = 0;
  EXPECT_EQ(empty.CreateEglWindowSurface(&window, nullptr), EGL_NO_SURFACE);
  EGLRenderContext context;
  ASSERT_TRUE(context.Init(EGL_NO_CONTEXT));
  EXPECT_TRUE(context.Init(EGL_NO_CONTEXT)) << "a second Init keeps the context";
  EXPECT_TRUE(context.IsSurfaceless());
  EXPECT_EQ(context.CreateEglWindowSurface(nullptr, nullptr), EGL_NO_SURFACE) << "no window";
  // The handle belongs to no surface, so EGL records an error. Reading an error resets it, which
  // is why the second call reports success.
  eglQuerySurface(context.GetEGLDisplay(), reinterpret_cast<EGLSurface>(0x1234), EGL_WIDTH, &window);
  EXPECT_EQ(GetEGLErrorString(), "EGL_BAD_SURFACE");
  EXPECT_EQ(GetEGLErrorString(), "EGL_SUCCESS");
  // GL errors belong to the current context, so one is needed before the glBindTexture call with
  // an invalid target.
  gl_test::CurrentContext current;
  ASSERT_TRUE(current.ok());
  glBindTexture(0x1234, 1);
  EXPECT_EQ(GetGLErrorString(), "GL_INVALID_ENUM");
  EXPECT_EQ(GetGLErrorString(), "GL_NO_ERROR");
}

TEST(EGLRenderContextTest, AWindowSurfaceIsItsWindowsSizeAndASwapPresentsToIt) {
  EGLRenderContext context;
  ASSERT_TRUE(context.Init(EGL_NO_CONTEXT)) << "the default display and a window config";
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint window_config[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
  ASSERT_TRUE(eglChooseConfig(context.GetEGLDisplay(), window_config, &config, 1, &count));
  // eglChooseConfig succeeds even when nothing matches; only the count shows that a window config
  // exists.
  EXPECT_GE(count, 1);
  EGLint type = 0;
  ASSERT_TRUE(eglGetConfigAttrib(context.GetEGLDisplay(), config, EGL_SURFACE_TYPE, &type));
  EXPECT_TRUE(type & EGL_WINDOW_BIT);
  // Width and height differ so that a swapped pair would be noticed.
  OH_NativeXComponent* component = ohos_stub::CreateXComponent("egl-window", 48, 20);
  OHNativeWindow* window = ohos_stub::XComponentWindow(component);
  EGLSurface surface = context.CreateEglWindowSurface(window, nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  EGLint width = 0, height = 0;
  eglQuerySurface(context.GetEGLDisplay(), surface, EGL_WIDTH, &width);
  eglQuerySurface(context.GetEGLDisplay(), surface, EGL_HEIGHT, &height);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 20);
  ASSERT_TRUE(context.MakeCurrent(surface));
  // The top rows green, the bottom rows blue: the picture arrives top row first.
  glEnable(GL_SCISSOR_TEST);
  // The scissor limits glClear, and GL counts rows from the bottom: y 10 to 19 is the upper half
  // of the 20 rows.
  glScissor(0, 10, 48, 10);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 0, 48, 10);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  context.SwapBuffers(surface);
  ohos_stub::SurfaceImage image;
  ASSERT_TRUE(ohos_stub::LatestImage(window, &image));
  EXPECT_EQ(ohos_stub::PresentedFrames(window), 1u);
  ASSERT_EQ(image.width, 48);
  ASSERT_EQ(image.height, 20);
  // Image rows count from the top: row 2 is GL row 17, in the green half, and row 17 is GL row 2,
  // in the blue half.
  EXPECT_EQ(std::vector<uint8_t>(image.Pixel(5, 2), image.Pixel(5, 2) + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(image.Pixel(5, 17), image.Pixel(5, 17) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  // EGL puts off destroying a surface that is still current, so it is detached first.
  context.MakeCurrent(EGL_NO_SURFACE);
  context.DestroyEglWindowSurface(surface);
  // A window without a size gets no surface.
  OH_NativeXComponent* empty = ohos_stub::CreateXComponent("egl-empty", 0, 0);
  EXPECT_EQ(context.CreateEglWindowSurface(ohos_stub::XComponentWindow(empty), nullptr), EGL_NO_SURFACE);
  // The components go last, after the surface made on the window has been destroyed.
  ohos_stub::DestroyXComponent(empty);
  ohos_stub::DestroyXComponent(component);
}

}  // namespace
}  // namespace ohos_egl_context_manager_unittest
}  // namespace webrtc
