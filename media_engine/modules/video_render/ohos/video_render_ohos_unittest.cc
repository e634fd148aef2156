/*
 * Drives a surface renderer through stubbed XComponent callbacks and compares the pixels that
 * reach the window with a four-colour picture. A View registers a renderer under an id and
 * attaches the component; the test then fires surface events and passes frames through Show, which
 * waits for the presented image. The tests share the singleton VideoRenderManagerImpl, so
 * registered ids are disposed again. The fixture's GL context has to be current for texture frames
 * and for counting programs.
 */
#include "modules/video_render/ohos/video_render_ohos.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <testing/xcomponent_testing.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_render/ohos/base_video_render.h"
#include "modules/video_render/ohos/video_render_manager.h"

namespace webrtc {
namespace video_render_ohos_unittest {
namespace {

// ExpectQuadrantsPicture has this size built into its coordinates: a 4:3 picture fitted to 1080
// columns takes 1080 * 3 / 4 = 810 rows, leaving (1920 - 810) / 2 = 555 above and below.
constexpr int kSurfaceWidth = 1080;
constexpr int kSurfaceHeight = 1920;
constexpr int kWaitMs = 10000;

VideoFrame QuadrantsI420(int width, int height) {
  const std::vector<uint8_t> rgba = gl_test::QuadrantsRgba(width, height);
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory, the layout of
  // the source bytes.
  libyuv::ABGRToI420(rgba.data(), width * 4, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                     buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width, height);
  return VideoFrame::Builder().set_video_frame_buffer(buffer).build();
}

class CountingListener : public VideoRenderListener {
 public:
  void OnFirstFrameRendered() override { ++calls; }
  // Atomic because the callback may run on a different thread from the one that reads the count.
  std::atomic<int> calls{0};
};

// A loaded XComponent with its renderer, as the module's XComponent hook leaves it.
class View {
 public:
  View(const std::string& id, int width = kSurfaceWidth, int height = kSurfaceHeight)
      : id_(id), component_(ohos_stub::CreateXComponent(id, width, height)) {
    // The cast is unchecked and relies on the manager making VideoRenderOhos objects.
    renderer_ = std::static_pointer_cast<VideoRenderOhos>(VideoRenderManagerImpl::GetInstance()->CreateRender(id));
    renderer_->AttachHandle(component_);
  }
  ~View() {
    // Disposing comes first because it releases the renderer; then the reference held here goes,
    // and the component whose window was drawn on is destroyed last.
    VideoRenderManagerImpl::GetInstance()->DisposeRender(id_);
    renderer_.reset();
    ohos_stub::DestroyXComponent(component_);
  }
  OH_NativeXComponent* component() const { return component_; }
  OHNativeWindow* window() const { return ohos_stub::XComponentWindow(component_); }
  const std::shared_ptr<VideoRenderOhos>& renderer() const { return renderer_; }
  uint64_t presented() const { return ohos_stub::PresentedFrames(window()); }
  // Draws `frame` and returns the picture on the surface.
  ohos_stub::SurfaceImage Show(const VideoFrame& frame) {
    // Read before the frame is handed over: taken later, the count could already include it, and
    // the wait would be for one more frame that nobody sends.
    const uint64_t before = presented();
    renderer_->OnFrame(frame);
    renderer_->FlushForTesting();
    EXPECT_TRUE(ohos_stub::WaitPresentedFrames(window(), before + 1, kWaitMs));
    ohos_stub::SurfaceImage image;
    EXPECT_TRUE(ohos_stub::LatestImage(window(), &image));
    return image;
  }

 private:
  std::string id_;
  OH_NativeXComponent* component_;
  std::shared_ptr<VideoRenderOhos> renderer_;
};

// Transparent black outside the picture's rectangle (0, 555, 1080, 810), each quadrant's colour inside.
void ExpectQuadrantsPicture(const uint8_t* rgba, int width, int height, const std::string& what) {
  // A wrong size must stop here, since the fixed coordinates below would read past a smaller
  // buffer. ASSERT returns from this helper alone, so the calling test goes on.
  ASSERT_EQ(width, kSurfaceWidth);
  ASSERT_EQ(height, kSurfaceHeight);
  auto at = [&](int x, int y) { return rgba + (static_cast<size_t>(y) * width + x) * 4; };
  auto expect = [&](int x, int y, std::array<int, 4> colour, int tolerance) {
    const uint8_t* p = at(x, y);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(p[i], colour[i], tolerance) << what << " at " << x << "," << y << " channel " << i;
  };
  // The picture spans rows 555..1364 of the image (centred, so the same from either end).
  for (int y : {0, 300, 554, 1365, 1600, 1919})
    for (int x : {0, 540, 1079}) expect(x, y, {0, 0, 0, 0}, 0);
  // 810 / 4 = 202 gives row 757, the middle of the upper half, and 3 * 810 / 4 = 607 gives row
  // 1162, the middle of the lower one. Columns 270 and 810 are the middles of the 540-wide halves.
  // The tolerance of 3 leaves room for rounding in the colour conversion.
  const int top = 555, rows = 810;
  expect(270, top + rows / 4, {255, 0, 0, 255}, 3);
  expect(810, top + rows / 4, {0, 255, 0, 255}, 3);
  expect(270, top + 3 * rows / 4, {0, 0, 255, 255}, 3);
  expect(810, top + 3 * rows / 4, {255, 255, 255, 255}, 3);
  // Points two pixels inside opposite corners, (2, 557) and (1077, 1362), catch a slightly shifted
  // or scaled picture, which the quadrant centres would not show.
  expect(2, top + 2, {255, 0, 0, 255}, 3);
  expect(1077, top + rows - 3, {255, 255, 255, 255}, 3);
}

class VideoRenderOhosTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can count
  // on a usable context.
  void SetUp() override { ASSERT_TRUE(context_.ok()) << "EGL on Mesa is needed"; }
  gl_test::CurrentContext context_;
};

TEST_F(VideoRenderOhosTest, I420AndTextureFramesReachTheSurfaceAndAPng) {
  View view("view-png");
  ohos_stub::FireSurfaceCreated(view.component());
  view.renderer()->FlushForTesting();
  ASSERT_TRUE(view.renderer()->IsInited());
  EXPECT_EQ(view.presented(), 1u) << "the new surface is cleared once";
  ohos_stub::SurfaceImage i420 = view.Show(QuadrantsI420(640, 480));
  ExpectQuadrantsPicture(i420.rgba.data(), i420.width, i420.height, "I420");

  // The texture object stays in scope past Show, which waits for the frame to be presented, so the
  // id is still valid while the renderer samples it.
  gl_test::OesTexture texture(gl_test::QuadrantsRgba(640, 480), 640, 480);
  ASSERT_TRUE(texture.ok());
  TextureInfo info;
  info.textureId = texture.id();
  ohos_stub::SurfaceImage oes =
      view.Show(VideoFrame::Builder().set_video_frame_buffer(OhosVideoBuffer::Create(640, 480, info)).build());
  ExpectQuadrantsPicture(oes.rgba.data(), oes.width, oes.height, "OES");

  // The PNG of the surface, decoded again by ffmpeg, shows the same picture.
  const std::string png = gl_test::OutputDir() + "/render_1080x1920.png";
  ASSERT_TRUE(gl_test::WritePng(png, oes.rgba.data(), oes.width, oes.height));
  const std::string raw = png + ".rgba";
  // Raw RGBA output has no header, so the file should hold exactly 1080 * 1920 * 4 = 8294400
  // bytes. Reading standard input from /dev/null keeps ffmpeg from waiting on the terminal.
  const std::string command =
      "ffmpeg -v error -y -i '" + png + "' -f rawvideo -pix_fmt rgba '" + raw + "' < /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "ffmpeg is needed: " << command;
  std::ifstream in(raw, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked before the picture helper, which cannot see the length of the buffer it indexes.
  ASSERT_EQ(decoded.size(), oes.rgba.size());
  ExpectQuadrantsPicture(decoded.data(), kSurfaceWidth, kSurfaceHeight, "PNG");
  // PNG is lossless, so the bytes have to match exactly, without the tolerance used for colours.
  EXPECT_TRUE(decoded == oes.rgba);
}

TEST_F(VideoRenderOhosTest, Lifecycle) {
  View view("view-life");
  auto listener = std::make_shared<CountingListener>();
  const VideoFrame frame = QuadrantsI420(64, 48);
  // Before the surface: nothing runs, nothing is queued.
  view.renderer()->OnFrame(frame);
  view.renderer()->AddRenderListener(listener);
  EXPECT_FALSE(view.renderer()->running());
  EXPECT_EQ(view.presented(), 0u);
  // No created event is fired: the first change has to initialise the renderer by itself and the
  // second has to leave it alone, which shows as a single presented clear.
  ohos_stub::FireSurfaceChanged(view.component());
  ohos_stub::FireSurfaceChanged(view.component());
  view.renderer()->FlushForTesting();
  EXPECT_TRUE(view.renderer()->IsInited()) << "a surface change initialises a renderer that is not yet";
  EXPECT_EQ(view.presented(), 1u) << "the second Init did nothing";
  view.renderer()->AddRenderListener(listener);
  view.renderer()->AddRenderListener(listener);
  // This listener object was not added, so removing it must leave the registered one in place, as
  // the later count of one confirms.
  view.renderer()->RemoveRenderListener(std::make_shared<CountingListener>());
  view.Show(frame);
  view.Show(frame);
  EXPECT_EQ(listener->calls, 1) << "one first frame, one call for a listener added twice";
  EXPECT_EQ(view.renderer()->GetXComponentId(), "view-life");

  // The surface goes: the renderer stops and drops frames but stays registered for the sources that hold it.
  ohos_stub::FireSurfaceDestroyed(view.component());
  // Checked without a flush: the renderer has to be stopped by the time the destroyed callback
  // returns.
  EXPECT_FALSE(view.renderer()->running());
  EXPECT_FALSE(view.renderer()->IsInited());
  EXPECT_EQ(VideoRenderManagerImpl::GetInstance()->GetRender("view-life"), view.renderer());
  const uint64_t before = view.presented();
  view.renderer()->OnFrame(frame);
  view.renderer()->Release();  // a second release does nothing
  EXPECT_EQ(view.presented(), before);
  // A new surface of the same component shows video again without a reload.
  ohos_stub::FireSurfaceCreated(view.component());
  view.renderer()->FlushForTesting();
  ohos_stub::SurfaceImage image = view.Show(QuadrantsI420(640, 480));
  ExpectQuadrantsPicture(image.rgba.data(), image.width, image.height, "after a new surface");
  EXPECT_EQ(listener->calls, 1) << "the first frame is reported once in the renderer's life";
}

// The GL programs of the share group: the renderer's contexts share the root context, as this test's does.
int LivePrograms() {
  int n = 0;
  // Name 0 is not a program, so the scan covers 1 to 511. glIsProgram answers for the context that
  // is current, here the fixture's.
  for (GLuint id = 1; id < 512; ++id) n += glIsProgram(id) == GL_TRUE ? 1 : 0;
  return n;
}

// Every surface a renderer draws on and gives back takes its GL program with it.
TEST_F(VideoRenderOhosTest, ReleasingARendererDeletesItsProgram) {
  View view("view-programs", 64, 64);
  // Counted before the first surface, so programs that exist already cancel out in the comparison.
  const int before = LivePrograms();
  for (int round = 0; round < 3; ++round) {
    ohos_stub::FireSurfaceCreated(view.component());
    view.renderer()->FlushForTesting();
    view.Show(QuadrantsI420(64, 48));
    ohos_stub::FireSurfaceDestroyed(view.component());
    view.renderer()->FlushForTesting();
    EXPECT_EQ(LivePrograms(), before) << "round " << round;
  }
}

TEST_F(VideoRenderOhosTest, SurfaceCallbacksThatCannotFindTheirRendererDoNothing) {
  gl_test::LogCapture logs;
  // `fail_size` makes the component's size query fail, and `runs` tells whether the created and
  // changed events should start the renderer. The ids of 128 and 129 bytes sit on either side of
  // the longest length accepted.
  struct Case {
    const char* name;
    std::string id;
    bool registered;
    bool fail_size;
    bool runs;
  };
  const Case cases[] = {
      {"id of 128 bytes", std::string(128, 'a'), true, false, true},
      {"id of 129 bytes", std::string(129, 'b'), true, false, false},
      {"empty id", "", true, false, false},
      {"not registered", "view-none", false, false, false},
      {"size query fails", "view-nosize", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OH_NativeXComponent* component = ohos_stub::CreateXComponent(c.id, 64, 64);
    std::shared_ptr<VideoRenderOhos> renderer;
    if (c.registered) {
      renderer = std::static_pointer_cast<VideoRenderOhos>(VideoRenderManagerImpl::GetInstance()->CreateRender(c.id));
    } else {
      // Made without the manager, so the callbacks find no entry for the id and this object must
      // stay idle.
      renderer = std::make_shared<VideoRenderOhos>();
    }
    renderer->AttachHandle(component);
    ohos_stub::FailXComponentSizeQuery(component, c.fail_size);
    ohos_stub::FireSurfaceCreatedWithoutComponent(component);
    EXPECT_FALSE(renderer->running()) << "a null component is ignored";
    ohos_stub::FireSurfaceCreated(component);
    ohos_stub::FireSurfaceChanged(component);
    EXPECT_EQ(renderer->running(), c.runs);
    ohos_stub::FireSurfaceDestroyed(component);
    EXPECT_FALSE(renderer->running());
    // The manager outlives the test, so an id left in it would still be registered for later ones.
    if (c.registered) VideoRenderManagerImpl::GetInstance()->DisposeRender(c.id);
    renderer.reset();
    ohos_stub::DestroyXComponent(component);
  }
  // The pattern has nothing between the colon and the comma, so it counts log lines written with a
  // blank id.
  EXPECT_GE(logs.Count("OnSurfaceCreatedCB: , window:"), 2) << "failed id queries still log";
  EXPECT_GE(logs.Count("OnSurfaceDestroyedCB: , window:"), 2);
}

TEST_F(VideoRenderOhosTest, RegistryCreatesOncePerIdAndDisposesWhatItHolds) {
  VideoRenderManagerImpl* manager = VideoRenderManagerImpl::GetInstance();
  struct Case {
    const char* id;
  };
  for (const char* id : {"view-registry", ""}) {
    SCOPED_TRACE(std::string("id '") + id + "'");
    EXPECT_FALSE(manager->GetRender(id));
    std::shared_ptr<VideoRenderInterface> first = manager->CreateRender(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->CreateRender(id), first);
    EXPECT_EQ(manager->GetRender(id), first);
    OH_NativeXComponent* component = ohos_stub::CreateXComponent(id, 32, 32);
    first->AttachHandle(component);
    first->Init(ohos_stub::XComponentWindow(component), nullptr, 32, 32);
    // Keeps the renderer alive after the manager lets it go, so its state can be checked once
    // disposed.
    auto held = std::static_pointer_cast<VideoRenderOhos>(first);
    EXPECT_TRUE(held->running());
    manager->DisposeRender(id);
    EXPECT_FALSE(manager->GetRender(id));
    EXPECT_FALSE(held->running()) << "disposing released the renderer";
    manager->DisposeRender(id);  // unknown now: nothing
    // A video source may still hold a disposed renderer, so a late frame has to be harmless.
    held->OnFrame(QuadrantsI420(16, 16));
    // The old object is still held here, so the new one cannot reuse its address and the
    // comparison is meaningful.
    EXPECT_NE(manager->CreateRender(id), first) << "a new load makes a new renderer";
    manager->DisposeRender(id);
    ohos_stub::DestroyXComponent(component);
  }
}

}  // namespace
}  // namespace video_render_ohos_unittest
}  // namespace webrtc
