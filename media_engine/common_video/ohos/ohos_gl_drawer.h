// webrtc::OhosGLDrawer draws one texture frame (OES, RGBA or three YUV planes) into the current viewport of the
// current EGL context with one quad; webrtc::ShaderProgram compiles, links and feeds its program. A drawer
// belongs to one context and is used only where that context is current.
#ifndef COMMON_VIDEO_OHOS_OHOS_GL_DRAWER_H_
#define COMMON_VIDEO_OHOS_OHOS_GL_DRAWER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common_video/ohos/ohos_video_buffer.h"

namespace webrtc {

// The vertex shader every program shares, and the default fragment shader of each frame type (empty for a
// type outside the table).
extern const char kOhosCommonVertexShader[];
const std::string& DefaultFragmentShader(int32_t frame_type);

class ShaderProgram {
 public:
  ShaderProgram(const std::string& vertex, const std::string& fragment);
  ~ShaderProgram();
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  uint32_t id() const { return id_; }
  void SetBool(const std::string& name, bool value);
  void SetInt(const std::string& name, int32_t value);
  void SetFloat(const std::string& name, float value);
  void SetFloat2(const std::string& name, float x, float y);
  void SetFloat4v(const std::string& name, const float* values, int count);
  void SetMatrix4v(const std::string& name, const float* values, int count, bool transpose);
  int32_t GetAttribLocation(const std::string& name);

 private:
  // Logs the compile or link log of a failed step; "PROGRAM" checks the link.
  void CheckCompileErrors(uint32_t object, const std::string& type);

  uint32_t id_ = 0;
};

class OhosGLDrawer {
 public:
  class ShaderCallbacks {
   public:
    virtual ~ShaderCallbacks() = default;
    virtual void OnNewShader(const std::shared_ptr<ShaderProgram>& program) = 0;
    virtual void OnPrepareShader(const std::shared_ptr<ShaderProgram>& program, const float* matrix, int frame_width,
                                 int frame_height, int viewport_width, int viewport_height) = 0;
  };

  // An empty `fragment_shader` picks the default shader of each frame type; `callbacks` may be null.
  OhosGLDrawer(const std::string& fragment_shader, std::shared_ptr<ShaderCallbacks> callbacks);
  // Deletes the vertex objects; the owner's context must be current.
  virtual ~OhosGLDrawer();

  void CreateVertexBuffers();
  void ReleaseVertexBuffers();
  bool PrePareShader(int32_t frame_type, const float* matrix, int frame_width, int frame_height, int viewport_x,
                     int viewport_y, int viewport_width, int viewport_height);
  virtual void DrawFrame(const TextureInfo& info, const float* matrix, int frame_width, int frame_height,
                         int viewport_x, int viewport_y, int viewport_width, int viewport_height);
  void DrawOES(uint32_t texture, int x, int y, int width, int height);
  void DrawRgb(uint32_t texture, int x, int y, int width, int height);
  void DrawYuv(const uint32_t planes[3], int x, int y, int width, int height);

  // For tests: the program of the last draw and how many were built.
  const std::shared_ptr<ShaderProgram>& program() const { return program_; }
  int programs_built() const { return programs_built_; }

 private:
  void DrawQuad(uint32_t target, uint32_t texture, int x, int y, int width, int height);

  int32_t frame_type_ = 0;
  std::shared_ptr<ShaderProgram> program_;
  std::shared_ptr<ShaderCallbacks> callbacks_;
  std::string fragment_shader_;
  uint32_t vertex_array_ = 0;
  uint32_t vertex_buffer_ = 0;
  uint32_t index_buffer_ = 0;
  int programs_built_ = 0;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_OHOS_OHOS_GL_DRAWER_H_
