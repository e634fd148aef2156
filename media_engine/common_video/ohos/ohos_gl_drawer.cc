/*
 * Draws a texture frame as one full quad through a program chosen by the frame's type. DrawFrame
 * has PrePareShader build or reuse the program, bind it and set its uniforms, then hands over to
 * the draw method of that type. The quad comes from a vertex array that CreateVertexBuffers must
 * have set up beforehand. Only the latest program is kept, so alternating between frame types
 * rebuilds it at each change. The GL calls act on whatever context is current, and the draws
 * unbind their textures and vertex array afterwards.
 */
#include "common_video/ohos/ohos_gl_drawer.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <map>

#include "rtc_base/logging.h"

namespace webrtc {

// Positions pass through unchanged; the matrix moves only the texture coordinates. The quad
// supplies just s and t, and GL fills in 0 and 1, so corner (0, 1) enters as (0, 1, 0, 1) and a
// translation in the matrix takes effect. Without a #version line the text is GLSL ES 1.00, where
// attribute, varying and gl_FragColor are valid; the fragment shaders have to use the same
// version.
const char kOhosCommonVertexShader[] = R"(
attribute vec4 position;
attribute vec4 texCoord;
uniform mat4 matTransform;
varying vec2 vTexCoord;
void main() {
  gl_Position = position;
  vTexCoord = (matTransform * texCoord).xy;
}
)";

namespace {

// The #extension line must come before any other shader code; it makes samplerExternalOES
// available.
const char kOesFragmentShader[] = R"(#extension GL_OES_EGL_image_external : require
precision highp float;
varying vec2 vTexCoord;
uniform samplerExternalOES texture;
void main() {
  gl_FragColor = texture2D(texture, vTexCoord).rgba;
}
)";

const char kRgbFragmentShader[] = R"(
precision highp float;
varying vec2 vTexCoord;
uniform sampler2D texture;
void main() {
  gl_FragColor = texture2D(texture, vTexCoord).rgba;
}
)";

// Converts limited-range YUV to RGB, with the chroma midpoint folded into the constants. For
// white, Y 235 and V 128 are sampled as 0.9216 and 0.5020, so red is 1.0731 + 0.8011 - 0.8742 =
// 1.0. For black, Y 16 gives 0.0731 + 0.8011 - 0.8742 = 0.
const char kYuvFragmentShader[] = R"(
precision highp float;
varying vec2 vTexCoord;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
void main() {
  float y = 1.16438 * texture2D(tex_y, vTexCoord).r;
  float u = texture2D(tex_u, vTexCoord).r;
  float v = texture2D(tex_v, vTexCoord).r;
  gl_FragColor = vec4(y + 1.59603 * v - 0.874202,
                      y - 0.391762 * u - 0.812968 * v + 0.531668,
                      y + 2.01723 * u - 1.08563,
                      1.0);
}
)";

// Position (x, y, z) and texture coordinate (s, t) of the four corners.
const GLfloat kVertices[] = {
    -1, 1, 0, 0, 1,  //
    -1, -1, 0, 0, 0,  //
    1, -1, 0, 1, 0,  //
    1, 1, 0, 1, 1,  //
};
// Two triangles that share the diagonal from top left to bottom right. The element type and the
// count of 6 must agree with the glDrawElements calls.
const GLuint kIndices[] = {0, 1, 2, 0, 2, 3};

const std::map<int32_t, std::string>& FragmentShaders() {
  // Allocated once and never deleted, so references to its strings stay valid even during static
  // destruction.
  static const auto* shaders = new std::map<int32_t, std::string>{
      {kOES, kOesFragmentShader}, {kRGB, kRgbFragmentShader}, {kYUV, kYuvFragmentShader}};
  return *shaders;
}

}  // namespace

const std::string& DefaultFragmentShader(int32_t frame_type) {
  // A static empty string, because the function returns a reference that must outlive the call.
  static const std::string kNone;
  auto it = FragmentShaders().find(frame_type);
  return it == FragmentShaders().end() ? kNone : it->second;
}

// Compiles both shaders and links them. Errors are only logged and the build goes on, so id() can
// be nonzero for a program that did not link; PrePareShader notices that when it tries to use it.
ShaderProgram::ShaderProgram(const std::string& vertex, const std::string& fragment) {
  const char* vertex_text = vertex.c_str();
  const char* fragment_text = fragment.c_str();
  GLuint vertex_shader = glCreateShader(GL_VERTEX_SHADER);
  glShaderSource(vertex_shader, 1, &vertex_text, nullptr);
  glCompileShader(vertex_shader);
  CheckCompileErrors(vertex_shader, "VERTEX");
  GLuint fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(fragment_shader, 1, &fragment_text, nullptr);
  glCompileShader(fragment_shader);
  CheckCompileErrors(fragment_shader, "FRAGMENT");
  id_ = glCreateProgram();
  glAttachShader(id_, vertex_shader);
  glAttachShader(id_, fragment_shader);
  // The quad's attributes are fed at locations 0 and 1.
  glBindAttribLocation(id_, 0, "position");
  // Attribute bindings take effect at the next link, so they must be set before glLinkProgram.
  glBindAttribLocation(id_, 1, "texCoord");
  glLinkProgram(id_);
  CheckCompileErrors(id_, "PROGRAM");
  // Attached shaders are only marked here; GL frees them together with the program.
  glDeleteShader(vertex_shader);
  glDeleteShader(fragment_shader);
}

ShaderProgram::~ShaderProgram() {
  // Needs the context that owns the program to be current.
  if (id_) glDeleteProgram(id_);
}

void ShaderProgram::CheckCompileErrors(uint32_t object, const std::string& type) {
  GLint ok = 0;
  // Zeroed so that it prints as an empty string if GL writes nothing; longer logs are cut to fit.
  char info[1024] = {0};
  if (type == "PROGRAM") {
    glGetProgramiv(object, GL_LINK_STATUS, &ok);
    if (ok) return;
    glGetProgramInfoLog(object, sizeof(info), nullptr, info);
    RTC_LOG(LS_ERROR) << "ERROR::PROGRAM_LINKING_ERROR of type:" << type << ", info:" << info;
    return;
  }
  glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
  if (ok) return;
  glGetShaderInfoLog(object, sizeof(info), nullptr, info);
  RTC_LOG(LS_ERROR) << "ERROR::SHADER_COMPILATION_ERROR of type:" << type << ", info:" << info;
}

// This and the other setters write to the program in use, not to id_, so glUseProgram must have
// selected this one first. A name the program lacks gives location -1, which GL ignores silently;
// a custom shader may thus leave out matTransform or the samplers.
void ShaderProgram::SetBool(const std::string& name, bool value) {
  glUniform1i(glGetUniformLocation(id_, name.c_str()), value ? 1 : 0);
}
void ShaderProgram::SetInt(const std::string& name, int32_t value) {
  glUniform1i(glGetUniformLocation(id_, name.c_str()), value);
}
void ShaderProgram::SetFloat(const std::string& name, float value) {
  glUniform1f(glGetUniformLocation(id_, name.c_str()), value);
}
void ShaderProgram::SetFloat2(const std::string& name, float x, float y) {
  glUniform2f(glGetUniformLocation(id_, name.c_str()), x, y);
}
void ShaderProgram::SetFloat4v(const std::string& name, const float* values, int count) {
  // Exactly one vec4 is uploaded, so any other count is refused before the array is read.
  if (!values || count != 4) {
    RTC_LOG(LS_ERROR) << "ShaderProgram::SetFloat4v: invalid arguments.";
    return;
  }
  glUniform4fv(glGetUniformLocation(id_, name.c_str()), 1, values);
}
void ShaderProgram::SetMatrix4v(const std::string& name, const float* values, int count, bool transpose) {
  if (!values || count != 16) {
    RTC_LOG(LS_ERROR) << "ShaderProgram::SetMatrix4v: invalid arguments.";
    return;
  }
  glUniformMatrix4fv(glGetUniformLocation(id_, name.c_str()), 1, transpose ? GL_TRUE : GL_FALSE, values);
}
int32_t ShaderProgram::GetAttribLocation(const std::string& name) { return glGetAttribLocation(id_, name.c_str()); }

OhosGLDrawer::OhosGLDrawer(const std::string& fragment_shader, std::shared_ptr<ShaderCallbacks> callbacks)
    : callbacks_(std::move(callbacks)), fragment_shader_(fragment_shader) {}

OhosGLDrawer::~OhosGLDrawer() { ReleaseVertexBuffers(); }

// Must run with the context current before the first draw. The old names are overwritten, so
// release them before calling it again.
void OhosGLDrawer::CreateVertexBuffers() {
  glGenVertexArrays(1, &vertex_array_);
  glGenBuffers(1, &vertex_buffer_);
  glGenBuffers(1, &index_buffer_);
  glBindVertexArray(vertex_array_);
  // The indices live in a buffer of the vertex array: ES 3 draws no client-memory indices from one.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  // Each vertex is 5 floats, 20 bytes: the position starts at byte 0 and the texture coordinate at
  // byte 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), nullptr);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                        reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
  glEnableVertexAttribArray(1);
  // The vertex array has already recorded this buffer for both attributes. The index buffer
  // binding is part of the vertex array itself, so it must stay bound until the array is unbound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

// Setting the names to zero makes a second call harmless, which matters because the destructor
// calls this too.
void OhosGLDrawer::ReleaseVertexBuffers() {
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  if (vertex_buffer_) glDeleteBuffers(1, &vertex_buffer_);
  if (index_buffer_) glDeleteBuffers(1, &index_buffer_);
  vertex_array_ = 0;
  vertex_buffer_ = 0;
  index_buffer_ = 0;
}

bool OhosGLDrawer::PrePareShader(int32_t frame_type, const float* matrix, int frame_width, int frame_height,
                                 int /*viewport_x*/, int /*viewport_y*/, int viewport_width, int viewport_height) {
  // Without the second test the first kOES frame would build nothing, since frame_type_ starts at
  // 0, the value of kOES.
  if (frame_type != frame_type_ || !program_) {
    frame_type_ = frame_type;
    std::string fragment = fragment_shader_;
    if (fragment.empty()) {
      RTC_LOG(LS_ERROR) << "OhosGLDrawer::PrePareShader, fragmentShader is empty!";
      fragment = DefaultFragmentShader(frame_type);
    }
    // A custom shader is rebuilt on a type change as well, although its text is the same, and
    // OnNewShader then runs again.
    program_ = std::make_shared<ShaderProgram>(kOhosCommonVertexShader, fragment);
    ++programs_built_;
    if (callbacks_) callbacks_->OnNewShader(program_);
  }
  if (program_->id() == 0) return false;
  glUseProgram(program_->id());
  // glUseProgram raises an error for a program that did not link. The program is kept, so later
  // frames of that type fail here again without another build.
  if (glGetError() != GL_NO_ERROR) return false;
  if (frame_type == kYUV) {
    // A sampler's value is a texture unit; 0, 1 and 2 must match the units on which DrawYuv binds
    // the planes.
    program_->SetInt("tex_y", 0);
    program_->SetInt("tex_u", 1);
    program_->SetInt("tex_v", 2);
  } else {
    program_->SetInt("texture", 0);
  }
  program_->SetMatrix4v("matTransform", matrix, 16, false);
  // Called with the program already in use, so the callback can set its own uniforms directly.
  if (callbacks_)
    callbacks_->OnPrepareShader(program_, matrix, frame_width, frame_height, viewport_width, viewport_height);
  return true;
}

// Transforms with the `matrix` argument; info.matrix is not read here, so a caller that wants it
// must pass it.
void OhosGLDrawer::DrawFrame(const TextureInfo& info, const float* matrix, int frame_width, int frame_height,
                             int viewport_x, int viewport_y, int viewport_width, int viewport_height) {
  if (!PrePareShader(info.type, matrix, frame_width, frame_height, viewport_x, viewport_y, viewport_width,
                     viewport_height)) {
    RTC_LOG(LS_ERROR) << "OhosGLDrawer::DrawFrame, ShaderProgram Create Failed!";
    return;
  }
  switch (info.type) {
    case kYUV:
      DrawYuv(info.yuvTexture, viewport_x, viewport_y, viewport_width, viewport_height);
      break;
    case kRGB:
      DrawRgb(info.textureId, viewport_x, viewport_y, viewport_width, viewport_height);
      break;
    case kOES:
      DrawOES(info.textureId, viewport_x, viewport_y, viewport_width, viewport_height);
      break;
    default:
      // Reached only with a custom shader: an unknown type has no default one, and its program
      // fails to link.
      RTC_LOG(LS_ERROR) << "OhosGLDrawer::DrawFrame, UNKOWN Frame Type!";
  }
}

void OhosGLDrawer::DrawQuad(uint32_t target, uint32_t texture, int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(target, texture);
  glBindVertexArray(vertex_array_);
  // With an index buffer bound in the vertex array, the last argument is an offset into it, not a
  // pointer.
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
  glBindTexture(target, 0);
  glBindVertexArray(0);
}

void OhosGLDrawer::DrawOES(uint32_t texture, int x, int y, int width, int height) {
  // glIsTexture is also false for 0 and for a generated name that was never bound.
  if (!glIsTexture(texture)) {
    RTC_LOG(LS_ERROR) << "OhosGLDrawer::DrawOES, invalid texture:" << texture;
    return;
  }
  DrawQuad(GL_TEXTURE_EXTERNAL_OES, texture, x, y, width, height);
}

void OhosGLDrawer::DrawRgb(uint32_t texture, int x, int y, int width, int height) {
  if (!glIsTexture(texture)) {
    RTC_LOG(LS_ERROR) << "OhosGLDrawer::DrawRgb, invalid texture:" << texture;
    return;
  }
  // glClear ignores the viewport, so the target turns white outside the quad's rectangle too. The
  // texture check comes first, so a bad name leaves the target untouched.
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  DrawQuad(GL_TEXTURE_2D, texture, x, y, width, height);
}

void OhosGLDrawer::DrawYuv(const uint32_t planes[3], int x, int y, int width, int height) {
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, planes[i]);
  }
  glViewport(x, y, width, height);
  glBindVertexArray(vertex_array_);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
  // Leaves unit 2 active; DrawQuad selects unit 0 itself and does not depend on this.
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glBindVertexArray(0);
}

}  // namespace webrtc
