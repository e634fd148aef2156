/*
 * Draws small textures with OhosGLDrawer into an offscreen target and checks pixels, log lines and
 * the number of programs built. The fixture supplies a current context and a 4x4 OES texture with
 * a colour in each quadrant. Plane provides single-value YUV planes, and Callbacks records what
 * the drawer reports while feeding a uniform back into its program. The failure tests rely on
 * captured logs, since the draw methods return nothing.
 */
#include "common_video/ohos/ohos_gl_drawer.h"

#include <GLES3/gl3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "common_video/ohos/gl_test_support.h"

namespace webrtc {
namespace ohos_gl_drawer_unittest {
namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compares four channels, alpha included, and allows a small difference for rounding in the shader
// and the target.
MATCHER_P2(NearColour, expected, tolerance, "") {
  for (int i = 0; i < 4; ++i)
    if (std::abs(static_cast<int>(arg[i]) - static_cast<int>(expected[i])) > tolerance) return false;
  return true;
}

// A 2x2 texture filled with one value, so the sampling position has no influence on the result.
class Plane {
 public:
  explicit Plane(uint8_t value) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    // The default minifying filter expects mipmaps; without this the texture would be incomplete
    // and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const uint8_t data[4] = {value, value, value, value};
    // Rows are 2 bytes long. With the default alignment of 4, GL would look for the second row at
    // byte 4, past the end of `data`.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Luminance is copied to red, the channel that the YUV shader reads.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ~Plane() { glDeleteTextures(1, &id_); }
  uint32_t id() const { return id_; }

 private:
  uint32_t id_ = 0;
};

// Counts the calls and keeps the latest sizes, so a test can tell which draw was reported last.
class Callbacks : public OhosGLDrawer::ShaderCallbacks {
 public:
  void OnNewShader(const std::shared_ptr<ShaderProgram>&) override { ++new_shaders; }
  void OnPrepareShader(const std::shared_ptr<ShaderProgram>& program, const float*, int frame_width, int, int,
                       int viewport_height) override {
    ++prepares;
    last_frame_width = frame_width;
    last_viewport_height = viewport_height;
    // Works because the drawer calls this after glUseProgram; the uniform would otherwise go to
    // another program.
    program->SetFloat4v("colour", colour, 4);
  }
  float colour[4] = {0, 0, 1, 1};
  int new_shaders = 0, prepares = 0, last_frame_width = 0, last_viewport_height = 0;
};

class OhosGLDrawerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running without a context.
  void SetUp() override {
    ASSERT_TRUE(context_.ok()) << "EGL on Mesa is needed";
    oes_ = std::make_unique<gl_test::OesTexture>(gl_test::QuadrantsRgba(4, 4), 4, 4);
    ASSERT_TRUE(oes_->ok());
  }
  TextureInfo Oes() const {
    TextureInfo info;
    info.textureId = oes_->id();
    info.type = kOES;
    return info;
  }
  // Declared before the texture so that it is destroyed after it: deleting the texture needs the
  // context.
  gl_test::CurrentContext context_;
  std::unique_ptr<gl_test::OesTexture> oes_;
};

TEST_F(OhosGLDrawerTest, EachFrameTypeDrawsWithItsDefaultShader) {
  gl_test::DrawTarget target(8, 8);
  OhosGLDrawer drawer("", nullptr);
  drawer.CreateVertexBuffers();
  Plane luma(235), blue_difference(128), red_difference(128);  // white in BT.601 limited range
  TextureInfo yuv;
  yuv.type = kYUV;
  yuv.yuvTexture[0] = luma.id();
  yuv.yuvTexture[1] = blue_difference.id();
  yuv.yuvTexture[2] = red_difference.id();
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255}, white[4] = {255, 255, 255, 255};
  // `programs` is the running total after the step. The third step returns to kOES and still
  // expects a new build, because the drawer keeps only its latest program. Its pixel (1, 6) lies
  // at t = 6.5 / 8 = 0.81, which is row 3 of the 4 texture rows.
  struct Step {
    TextureInfo info;
    int pixel_x, pixel_y;
    const uint8_t* colour;
    int programs;
  };
  // Texture row 0 (red, green) is at the bottom of an untransformed draw.
  const Step steps[] = {{Oes(), 1, 1, red, 1}, {yuv, 4, 4, white, 2}, {Oes(), 1, 6, blue, 3}};
  for (const Step& step : steps) {
    drawer.DrawFrame(step.info, kIdentity, 4, 4, 0, 0, 8, 8);
    EXPECT_THAT(target.Pixel(step.pixel_x, step.pixel_y), NearColour(step.colour, 2));
    EXPECT_EQ(drawer.programs_built(), step.programs);
  }
  // The same type again keeps the program.
  drawer.DrawFrame(Oes(), kIdentity, 4, 4, 0, 0, 8, 8);
  EXPECT_EQ(drawer.programs_built(), 3);
  drawer.ReleaseVertexBuffers();
}

// Checks that a custom shader replaces the defaults, that a type change rebuilds it, and that each
// prepared draw reaches the callbacks.
TEST_F(OhosGLDrawerTest, OwnShaderIsRebuiltForANewFrameTypeAndFedByItsCallbacks) {
  gl_test::DrawTarget target(8, 8);
  auto callbacks = std::make_shared<Callbacks>();
  OhosGLDrawer drawer("precision highp float; uniform vec4 colour; void main() { gl_FragColor = colour; }",
                      callbacks);
  drawer.CreateVertexBuffers();
  gl_test::LogCapture logs;
  drawer.DrawFrame(Oes(), kIdentity, 4, 4, 0, 0, 8, 8);
  const uint8_t blue[4] = {0, 0, 255, 255};
  EXPECT_THAT(target.Pixel(3, 3), NearColour(blue, 1));
  // Only the second draw would show this colour, and that draw produces no pixels.
  callbacks->colour[1] = 1;
  TextureInfo rgb = Oes();
  rgb.type = kRGB;
  // A kRGB draw needs a 2D texture; the OES name is none, so nothing is drawn but the program is rebuilt.
  drawer.DrawFrame(rgb, kIdentity, 6, 4, 0, 0, 8, 5);
  EXPECT_EQ(callbacks->new_shaders, 2);
  EXPECT_EQ(callbacks->prepares, 2);
  // Width 6 and viewport height 5 differ from the first draw's 4 and 8, so they can only come from
  // the second call.
  EXPECT_EQ(callbacks->last_frame_width, 6);
  EXPECT_EQ(callbacks->last_viewport_height, 5);
  EXPECT_FALSE(logs.Has("fragmentShader is empty")) << "its own shader is used";
  drawer.ReleaseVertexBuffers();
}

TEST_F(OhosGLDrawerTest, BadDrawsAreLoggedAndDrawNothing) {
  gl_test::DrawTarget target(4, 4);
  OhosGLDrawer drawer("", nullptr);
  drawer.CreateVertexBuffers();
  // A type outside the table has no default shader; with one of its own the drawer gets as far as the draw.
  OhosGLDrawer own("precision highp float; void main() { gl_FragColor = vec4(1.0); }", nullptr);
  own.CreateVertexBuffers();
  const uint8_t grey[4] = {50, 50, 50, 255};
  struct Case {
    const char* name;
    OhosGLDrawer* drawer;
    TextureInfo info;
    const char* log;
  };
  TextureInfo unknown = Oes();
  // One past kYUV. FrameType has a fixed underlying type, so the cast is well defined.
  unknown.type = static_cast<FrameType>(3);
  TextureInfo deleted_rgb;
  deleted_rgb.type = kRGB;
  // A name that was never generated, so glIsTexture rejects it. The OES case below does the same
  // with another number, which lets the logs tell them apart.
  deleted_rgb.textureId = 424242;
  TextureInfo deleted_oes;
  deleted_oes.textureId = 424243;
  const Case cases[] = {
      {"unknown type", &own, unknown, "OhosGLDrawer::DrawFrame, UNKOWN Frame Type!"},
      {"unknown type without a shader", &drawer, unknown, "OhosGLDrawer::DrawFrame, ShaderProgram Create Failed!"},
      {"RGB texture that is none", &drawer, deleted_rgb, "OhosGLDrawer::DrawRgb, invalid texture:424242"},
      {"OES texture that is none", &drawer, deleted_oes, "OhosGLDrawer::DrawOES, invalid texture:424243"},
  };
  for (const Case& c : cases) {
    gl_test::LogCapture logs;
    // Repainted for each case, so that a leftover from the one before can't hide a draw. The grey
    // also differs from the white that a valid RGB draw clears to.
    glClearColor(50 / 255.f, 50 / 255.f, 50 / 255.f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    c.drawer->DrawFrame(c.info, kIdentity, 4, 4, 0, 0, 4, 4);
    EXPECT_TRUE(logs.Has(c.log)) << c.name;
    EXPECT_THAT(target.Pixel(1, 1), NearColour(grey, 1)) << c.name << ": the target is untouched";
  }
  drawer.ReleaseVertexBuffers();
  own.ReleaseVertexBuffers();
}

// Covers two kinds of failure: uniform arrays of the wrong size or null, refused before any GL
// call, and a shader that doesn't compile.
TEST_F(OhosGLDrawerTest, ProgramsRefuseBadUniformsAndFailedBuildsFailEveryDraw) {
  gl_test::LogCapture logs;
  ShaderProgram program(kOhosCommonVertexShader, DefaultFragmentShader(kRGB));
  ASSERT_NE(program.id(), 0u);
  EXPECT_EQ(program.GetAttribLocation("position"), 0);
  EXPECT_EQ(program.GetAttribLocation("texCoord"), 1);
  // The setters write to the program in use, so without this a call that slipped through would not
  // be tested against this program.
  glUseProgram(program.id());
  const float three[3] = {1, 2, 3};
  program.SetFloat4v("texture", three, 3);
  program.SetFloat4v("texture", nullptr, 4);
  program.SetMatrix4v("matTransform", kIdentity, 9, false);
  EXPECT_EQ(logs.Count("ShaderProgram::SetFloat4v: invalid arguments."), 2);
  EXPECT_EQ(logs.Count("ShaderProgram::SetMatrix4v: invalid arguments."), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "nothing reached GL";

  OhosGLDrawer broken("this is no shader", nullptr);
  broken.CreateVertexBuffers();
  broken.DrawFrame(Oes(), kIdentity, 4, 4, 0, 0, 4, 4);
  // The first draw builds and fails. The second has the same frame type, so it reuses the broken
  // program and fails again, which gives two DrawFrame errors.
  broken.DrawFrame(Oes(), kIdentity, 4, 4, 0, 0, 4, 4);
  EXPECT_TRUE(logs.Has("ERROR::SHADER_COMPILATION_ERROR of type:FRAGMENT"));
  EXPECT_TRUE(logs.Has("ERROR::PROGRAM_LINKING_ERROR of type:PROGRAM"));
  EXPECT_EQ(logs.Count("OhosGLDrawer::DrawFrame, ShaderProgram Create Failed!"), 2);
  broken.ReleaseVertexBuffers();
}

}  // namespace
}  // namespace ohos_gl_drawer_unittest
}  // namespace webrtc
