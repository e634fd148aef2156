// What the GL suites share: a context current on the test's thread (sharing the root context), OES textures
// filled through a native image as a camera fills them, RGBA patterns, and PNG files of what was drawn.
#ifndef COMMON_VIDEO_OHOS_GL_TEST_SUPPORT_H_
#define COMMON_VIDEO_OHOS_GL_TEST_SUPPORT_H_

#include <EGL/egl.h>
#include <native_image/native_image.h>

#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "rtc_base/logging.h"

namespace webrtc {

class EGLRenderContext;

namespace gl_test {

// An EGL context sharing the root context, current on the constructing thread with a small pbuffer. `ok()` is
// false (and the test fails) when EGL cannot be set up.
class CurrentContext {
 public:
  CurrentContext();
  ~CurrentContext();
  bool ok() const { return surface_ != EGL_NO_SURFACE; }
  EGLRenderContext* context() const { return context_.get(); }

 private:
  std::unique_ptr<EGLRenderContext> context_;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

// An OES texture of the current context holding `rgba` (top row first), latched from a native image.
class OesTexture {
 public:
  OesTexture(const std::vector<uint8_t>& rgba, int width, int height);
  ~OesTexture();
  uint32_t id() const { return texture_; }
  bool ok() const { return ok_; }
  // Produces a new picture and latches it.
  bool Update(const std::vector<uint8_t>& rgba, int width, int height);
  // Deletes the texture (as a producer that stopped does) but keeps its name for the test.
  void Delete();

 private:
  uint32_t texture_ = 0;
  OH_NativeImage* image_ = nullptr;
  bool ok_ = false;
};

// A frame buffer of `width` x `height` RGBA to draw into; bound while it lives.
class DrawTarget {
 public:
  DrawTarget(int width, int height);
  ~DrawTarget();
  // RGBA of the pixel at (x, y), y counted from the bottom as GL does.
  std::vector<uint8_t> Pixel(int x, int y) const;

 private:
  uint32_t frame_buffer_ = 0;
  uint32_t texture_ = 0;
};

// Every log line while it lives; any thread.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  void OnLogMessage(const std::string& message) override;
  bool Has(const std::string& text);
  int Count(const std::string& text);
  // Every line, for a failure's message.
  std::string Text();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Four quadrants: red, green / blue, white (opaque).
std::vector<uint8_t> QuadrantsRgba(int width, int height);
// Smooth horizontal and vertical ramps with a checker, opaque.
std::vector<uint8_t> RampsRgba(int width, int height);
// RGBA of a rendered colour, tightly packed, top row first.
bool WritePng(const std::string& path, const uint8_t* rgba, int width, int height);
// The build tree's folder for files the tests leave behind.
std::string OutputDir();

}  // namespace gl_test
}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_GL_TEST_SUPPORT_H_
