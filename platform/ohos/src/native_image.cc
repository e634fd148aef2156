// Native images of the stand-in surfaces: the newest buffer flushed into the image's surface is uploaded into a
// 2D texture whose EGL image backs the caller's external (OES) texture, so the OES texture samples it. The
// update runs on the caller's thread with its EGL context current.
#define EGL_EGLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

#include "native_image/native_image.h"
#include "src/buffer_queue.h"

namespace {

// Frames travel from a producer's window through a shared BufferQueue to a texture name the caller
// owns. OH_NativeImage_Create makes the queue, the acquired window feeds it, and
// OH_NativeImage_UpdateSurfaceImage passes the newest buffer to Latch, which keeps its texture,
// EGL image and size for the next frame. Attach and detach drop that storage, so the next new
// buffer builds it again. Window creation, attach, detach, update and timestamp reads take the
// image's mutex; the listener goes straight to the queue.
constexpr int32_t kErrorParam = 40001000;
constexpr int32_t kErrorNoBuffer = 41207000;
constexpr int32_t kErrorNoContext = 41208000;

}  // namespace

struct OH_NativeImage {
  std::shared_ptr<ohos_stub::BufferQueue> queue;
  // Made on the first acquire and deleted in OH_NativeImage_Destroy; callers only borrow it.
  OHNativeWindow* window = nullptr;
  uint32_t texture = 0;
  uint32_t target = 0;
  std::mutex mutex;
  OH_OnFrameAvailableListener listener{nullptr, nullptr};
  // The texture the pixels go into and the EGL image that lends its storage to `texture`.
  GLuint storage = 0;
  EGLImageKHR image = EGL_NO_IMAGE_KHR;
  // The display the EGL image was made on, kept because DropStorage destroys the image even when
  // no context is current.
  EGLDisplay display = EGL_NO_DISPLAY;
  // Size of the present storage; zero after DropStorage, which forces a rebuild.
  int32_t width = 0;
  int32_t height = 0;
  int64_t timestamp = 0;
  // Set by the first successful update; from then on an update that finds no new buffer returns 0
  // instead of kErrorNoBuffer.
  bool latched = false;
};

namespace {

// The lookup runs once and its result may be null, so callers test the pointer before using it.
PFNEGLCREATEIMAGEKHRPROC CreateImage() {
  static auto fn = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
  return fn;
}
PFNEGLDESTROYIMAGEKHRPROC DestroyImage() {
  static auto fn = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
  return fn;
}
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC TargetTexture() {
  static auto fn =
      reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
  return fn;
}

// Zeroing the size and the texture name sends the next Latch down its rebuild path. The texture is
// deleted only with a context current, as GL calls need one.
void DropStorage(OH_NativeImage* image) {
  if (image->image != EGL_NO_IMAGE_KHR && DestroyImage()) DestroyImage()(image->display, image->image);
  image->image = EGL_NO_IMAGE_KHR;
  if (image->storage && eglGetCurrentContext() != EGL_NO_CONTEXT) glDeleteTextures(1, &image->storage);
  image->storage = 0;
  image->width = image->height = 0;
}

// Uploads `pixels` (RGBA) into the storage texture, making a new one and its EGL image for a new size.
int32_t Latch(OH_NativeImage* image, const ohos_stub::PixelBuffer& pixels) {
  // Checked before any GL state is touched, so this return has nothing to restore.
  if (pixels.format != NATIVEBUFFER_PIXEL_FMT_RGBA_8888) return kErrorParam;
  // The caller's bindings are read here and put back at the end, so its own drawing goes on with
  // the textures it had bound.
  GLint bound_2d = 0, bound_oes = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_2d);
  glGetIntegerv(GL_TEXTURE_BINDING_EXTERNAL_OES, &bound_oes);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  int32_t result = 0;
  // glTexSubImage2D cannot resize a texture: going from 320x240 to 640x480 rebuilds the storage,
  // while a second 640x480 buffer reuses it.
  if (pixels.width != image->width || pixels.height != image->height || !image->storage) {
    DropStorage(image);
    glGenTextures(1, &image->storage);
    glBindTexture(GL_TEXTURE_2D, image->storage);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data.data());
    // Only level 0 exists, and the default minifying filter expects mipmaps, which would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    image->display = eglGetCurrentDisplay();
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    image->image = CreateImage() ? CreateImage()(image->display, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                                                 reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(image->storage)),
                                                 attributes)
                                 : EGL_NO_IMAGE_KHR;
    // Both extension calls are needed. On failure only the result is set here; the storage is
    // dropped after the bindings are restored.
    if (image->image == EGL_NO_IMAGE_KHR || !TargetTexture()) {
      result = kErrorNoContext;
    } else {
      image->width = pixels.width;
      image->height = pixels.height;
      // Attaching is needed only after a rebuild, since later uploads go into the storage the OES
      // texture already shares.
      glBindTexture(GL_TEXTURE_EXTERNAL_OES, image->texture);
      TargetTexture()(GL_TEXTURE_EXTERNAL_OES, image->image);
    }
  } else {
    glBindTexture(GL_TEXTURE_2D, image->storage);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data.data());
  }
  // The storage is shared with the OES texture; the draw that follows must see the whole upload.
  glFlush();
  glBindTexture(GL_TEXTURE_2D, bound_2d);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, bound_oes);
  if (result != 0) DropStorage(image);
  return result;
}

}  // namespace

extern "C" {

// Makes no GL call, so no context is needed yet. The texture name stays the caller's: nothing here
// deletes it.
OH_NativeImage* OH_NativeImage_Create(uint32_t textureId, uint32_t textureTarget) {
  if (textureTarget != GL_TEXTURE_EXTERNAL_OES) return nullptr;
  auto* image = new OH_NativeImage();
  image->queue = ohos_stub::BufferQueue::Create();
  image->texture = textureId;
  image->target = textureTarget;
  return image;
}

OHNativeWindow* OH_NativeImage_AcquireNativeWindow(OH_NativeImage* image) {
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(image->mutex);
  if (!image->window) {
    image->window = new NativeWindow();
    image->window->queue = image->queue;
  }
  return image->window;
}

// The old storage was attached to the previous texture name. Dropping it makes the next new buffer
// build storage and attach it to the new name.
int32_t OH_NativeImage_AttachContext(OH_NativeImage* image, uint32_t textureId) {
  if (!image) return kErrorParam;
  std::lock_guard<std::mutex> lock(image->mutex);
  DropStorage(image);
  image->texture = textureId;
  return 0;
}

int32_t OH_NativeImage_DetachContext(OH_NativeImage* image) {
  if (!image) return kErrorParam;
  std::lock_guard<std::mutex> lock(image->mutex);
  DropStorage(image);
  return 0;
}

int32_t OH_NativeImage_UpdateSurfaceImage(OH_NativeImage* image) {
  if (!image) return kErrorParam;
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return kErrorNoContext;
  std::lock_guard<std::mutex> lock(image->mutex);
  // Taking the newest buffer also discards the older ones: with three waiting, only the third is
  // uploaded.
  std::shared_ptr<ohos_stub::PixelBuffer> newest = image->queue->AcquireNewest();
  if (!newest) return image->latched ? 0 : kErrorNoBuffer;
  const int32_t result = Latch(image, *newest);
  // A failed upload keeps the previous timestamp, and its buffer has already left the queue, so it
  // is not tried again.
  if (result == 0) {
    image->latched = true;
    image->timestamp = newest->timestamp_ns;
  }
  return result;
}

int64_t OH_NativeImage_GetTimestamp(OH_NativeImage* image) {
  if (!image) return 0;
  std::lock_guard<std::mutex> lock(image->mutex);
  return image->timestamp;
}

int32_t OH_NativeImage_GetTransformMatrix(OH_NativeImage* image, float matrix[16]) {
  if (!image || !matrix) return kErrorParam;
  // Buffers are stored with their first row at texture coordinate 0: no transform.
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(matrix, kIdentity, sizeof(kIdentity));
  return 0;
}

int32_t OH_NativeImage_GetSurfaceId(OH_NativeImage* image, uint64_t* surfaceId) {
  if (!image || !surfaceId) return kErrorParam;
  *surfaceId = image->queue->surface_id();
  return 0;
}

int32_t OH_NativeImage_SetOnFrameAvailableListener(OH_NativeImage* image, OH_OnFrameAvailableListener listener) {
  if (!image || !listener.onFrameAvailable) return kErrorParam;
  // The struct is captured by value and called on the flushing thread, so its context must stay
  // valid at least until the listener is unset.
  image->queue->SetListener([listener] { listener.onFrameAvailable(listener.context); });
  return 0;
}

int32_t OH_NativeImage_UnsetOnFrameAvailableListener(OH_NativeImage* image) {
  if (!image) return kErrorParam;
  image->queue->SetListener(nullptr);
  return 0;
}

// The listener goes first, so later flushes no longer reach the caller. The acquired window is
// deleted here and must not also go through OH_NativeWindow_DestroyNativeWindow.
void OH_NativeImage_Destroy(OH_NativeImage** image) {
  if (!image || !*image) return;
  image[0]->queue->SetListener(nullptr);
  DropStorage(*image);
  delete image[0]->window;
  delete *image;
  *image = nullptr;
}

}  // extern "C"
