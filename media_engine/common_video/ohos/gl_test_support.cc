/*
 * Gives GL tests a current context, textures to sample, a target to draw into, captured log lines
 * and generated pictures. A CurrentContext has to exist first and outlive the OesTexture and
 * DrawTarget objects, since their constructors and destructors make GL calls on the thread where
 * it is current. Pictures are tightly packed RGBA, four bytes a pixel; a test can feed one to an
 * OesTexture, draw it into a DrawTarget and check single pixels.
 */
#include "common_video/ohos/gl_test_support.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <png.h>
#include <testing/xcomponent_testing.h>

#include <cstdio>

#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"

namespace webrtc {
namespace gl_test {

CurrentContext::CurrentContext() : context_(std::make_unique<EGLRenderContext>()) {
  // Each early exit or failure below leaves surface_ at EGL_NO_SURFACE, which is what ok() tests.
  std::shared_ptr<EGLContextResource> root = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!root || !context_->Init(root->GetEGLContext())) return;
  const EGLint attributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
  surface_ = context_->CreatePBufferEglSurface(attributes);
  if (surface_ != EGL_NO_SURFACE && !context_->MakeCurrent(surface_)) {
    context_->DestroyEglWindowSurface(surface_);
    surface_ = EGL_NO_SURFACE;
  }
}

CurrentContext::~CurrentContext() {
  if (surface_ != EGL_NO_SURFACE) {
    // Unbound first, so that the surface is destroyed at once and not kept until it stops being
    // current. The context itself goes afterwards, with the member.
    context_->MakeCurrent(EGL_NO_SURFACE);
    context_->DestroyEglWindowSurface(surface_);
  }
}

OesTexture::OesTexture(const std::vector<uint8_t>& rgba, int width, int height) {
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture_);
  // External textures have no mipmaps, so the filters must not ask for them.
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  image_ = OH_NativeImage_Create(texture_, GL_TEXTURE_EXTERNAL_OES);
  // Update is skipped when no native image could be made.
  ok_ = image_ && Update(rgba, width, height);
}

OesTexture::~OesTexture() {
  // The image is attached to the texture, so it goes before the texture does.
  OH_NativeImage_Destroy(&image_);
  Delete();
}

bool OesTexture::Update(const std::vector<uint8_t>& rgba, int width, int height) {
  OHNativeWindow* window = OH_NativeImage_AcquireNativeWindow(image_);
  // Two steps: the picture is queued on the image's window, then the latch below makes it the
  // texture's content. Without the latch the texture would keep showing the previous picture.
  if (ohos_stub::FlushRgba(window, rgba.data(), width, height) != 0) return false;
  return OH_NativeImage_UpdateSurfaceImage(image_) == 0;
}

void OesTexture::Delete() {
  // texture_ keeps its value after deletion, so when a test has called Delete already, this check
  // makes the destructor's call do nothing.
  if (glIsTexture(texture_)) glDeleteTextures(1, &texture_);
}

DrawTarget::DrawTarget(int width, int height) {
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Null data only reserves the storage; the pixels are undefined until something is drawn or
  // cleared.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &frame_buffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
}

DrawTarget::~DrawTarget() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &frame_buffer_);
  glDeleteTextures(1, &texture_);
}

std::vector<uint8_t> DrawTarget::Pixel(int x, int y) const {
  std::vector<uint8_t> rgba(4);
  // Binds the target again in case the test bound another frame buffer, and leaves it bound.
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer_);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

// Lines below LS_INFO are not captured.
LogCapture::LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
LogCapture::~LogCapture() { rtc::LogMessage::RemoveLogToStream(this); }
void LogCapture::OnLogMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(message);
}
// Takes no lock itself: Count does, and the mutex is not recursive.
bool LogCapture::Has(const std::string& text) { return Count(text) > 0; }
int LogCapture::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  // Counts lines, not occurrences: a line with the text twice adds one.
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

std::string LogCapture::Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const std::string& line : lines_) text += line;
  return text;
}

std::vector<uint8_t> QuadrantsRgba(int width, int height) {
  static const uint8_t kColours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The row picks 0 or 2 and the column adds 0 or 1. In a 4 x 4 picture, (3, 0) gives 1,
      // green, and (0, 2) gives 2, blue. With an odd size the right or bottom half is one pixel
      // larger.
      const uint8_t* c = kColours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      std::copy(c, c + 4, rgba.begin() + (static_cast<size_t>(y) * width + x) * 4);
    }
  return rgba;
}

std::vector<uint8_t> RampsRgba(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // Runs from 0 to 255 across the row: at width 16, x = 1 gives 17 and x = 15 gives 255. A
      // width of 1 would divide by zero, so it gets a fixed value.
      p[0] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 128);
      p[1] = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 64);
      // Cells of 16 x 16 pixels: (0, 0) gives 40, (16, 0) gives 200 and (16, 16) gives 40 again.
      p[2] = ((x / 16 + y / 16) % 2) ? 200 : 40;
      p[3] = 255;
    }
  return rgba;
}

bool WritePng(const std::string& path, const uint8_t* rgba, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports an error by jumping back to this point, which then skips the writing and goes
  // on to the cleanup. It has to be set before the first call that writes.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * width * 4));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  std::fclose(file);
  return ok;
}

std::string OutputDir() { return BRISVEL_GL_TEST_OUTPUT_DIR; }

}  // namespace gl_test
}  // namespace webrtc
