/*
 * Checks the renderer's geometry and its handling of missing surfaces. The geometry tests never
 * call Init: SizeChange and UpdateDrawMatrix compute layout, viewport and matrix without GL, so
 * plain numbers can be compared. Where a recomputation leaves no visible result, the tests count
 * captured log lines, which ties them to the wording of those messages. The last two tests go
 * through Init and OnFrame, first with refused arguments and then with a window that yields no
 * surface.
 */
#include "modules/video_render/ohos/base_video_render.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "modules/video_render/ohos/video_frame_drawer.h"
#include "testing/xcomponent_testing.h"

namespace webrtc {
namespace base_video_render_unittest {
namespace {

TEST(BaseVideoRenderTest, FitLayoutCentredInTheSurface) {
  struct Case {
    const char* name;
    int surface_width, surface_height, frame_width, frame_height, rotation;
    int layout_width, layout_height;
    RenderViewport viewport;
    // The expected diagonal of the layout matrix; a value below 1 means that part of the picture
    // is cropped on that axis.
    float scale_x, scale_y;
  };
  // In the second case 480x640 has aspect 0.75, so 1080 wide needs 1080 / 0.75 = 1440 rows, and
  // (1920 - 1440) / 2 = 240 lie on either side. The 3x2 case rounds 66.67 up to 67, the only one
  // here that needs a crop.
  const Case cases[] = {
      {"landscape frame in a portrait surface", 1080, 1920, 640, 480, 0, 1080, 810, {0, 555, 1080, 810}, 1, 1},
      {"turned by 90", 1080, 1920, 480, 640, 90, 1080, 1440, {0, 240, 1080, 1440}, 1, 1},
      {"720p in a portrait surface", 720, 1280, 1280, 720, 0, 720, 405, {0, 437, 720, 405}, 1, 1},
      {"3x2 in a square", 100, 100, 3, 2, 0, 100, 67, {0, 16, 100, 67}, (100.f / 67.f) / 1.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseVideoRender render;
    render.SizeChange(c.surface_width, c.surface_height);
    const RenderViewport v = render.UpdateDrawMatrix(c.frame_width, c.frame_height, c.rotation);
    EXPECT_EQ(render.layout_width(), c.layout_width);
    EXPECT_EQ(render.layout_height(), c.layout_height);
    EXPECT_EQ(v.x, c.viewport.x);
    EXPECT_EQ(v.y, c.viewport.y);
    EXPECT_EQ(v.width, c.viewport.width);
    EXPECT_EQ(v.height, c.viewport.height);
    // The values are row-major 3x3, so indexes 0 and 4 are the x and y scales.
    const float* m = render.layout_matrix()->GetValues();
    EXPECT_NEAR(m[0], c.scale_x, 1e-5);
    EXPECT_NEAR(m[4], c.scale_y, 1e-5);
  }
}

TEST(BaseVideoRenderTest, MirrorFlipsBeforeTheCrop) {
  BaseVideoRender render;
  render.SizeChange(100, 100);
  render.SetMirror(true);
  EXPECT_TRUE(render.IsMirror());
  render.UpdateDrawMatrix(3, 2, 0);
  const float* m = render.layout_matrix()->GetValues();
  EXPECT_NEAR(m[0], -(100.f / 67.f) / 1.5f, 1e-5);
  // Index 2 is the x translation. Mirroring about the centre maps x = 0 to 0.5 + 0.995 * 0.5 =
  // 0.9975; a flip about the origin would push the picture out of the 0 to 1 range.
  EXPECT_NEAR(m[2], 0.5f + (100.f / 67.f) / 1.5f * 0.5f, 1e-5) << "mirrored about the centre";
}

TEST(BaseVideoRenderTest, WhatRecomputesTheLayout) {
  BaseVideoRender render;
  gl_test::LogCapture logs;
  render.SizeChange(1080, 1920);
  EXPECT_EQ(logs.Count("UpdateSurfaceSize. 1080x1920"), 1);
  // The layout message is logged only after the check for zero sizes, so its count equals the
  // number of real recomputations.
  EXPECT_EQ(logs.Count("UpdateLayoutAspectRatio"), 0) << "no frame yet";
  render.UpdateDrawMatrix(640, 480, 0);
  EXPECT_EQ(logs.Count("UpdateLayoutAspectRatio"), 1);
  struct Step {
    const char* name;
    std::function<void()> act;
    int layouts, resolution_logs;
    int layout_width;
  };
  // The steps share one renderer and the counts are running totals that start from 1 layout and 1
  // resolution message, so reordering the steps changes the expected numbers.
  const Step steps[] = {
      {"same frame", [&] { render.UpdateDrawMatrix(640, 480, 0); }, 1, 1, 1080},
      {"rotation 180, same size", [&] { render.UpdateDrawMatrix(640, 480, 180); }, 1, 2, 1080},
      {"rotation 90 swaps the size", [&] { render.UpdateDrawMatrix(480, 640, 90); }, 2, 3, 1080},
      {"same surface size", [&] { render.SizeChange(1080, 1920); }, 2, 3, 1080},
      {"new surface size", [&] { render.SizeChange(540, 960); }, 3, 3, 540},
      {"scale modes", [&] { render.SetScaleType(0, 1, 0, 1); }, 4, 3, 540},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(logs.Count("UpdateLayoutAspectRatio"), step.layouts) << step.name;
    EXPECT_EQ(logs.Count("Reporting frame resolution changed"), step.resolution_logs) << step.name;
    EXPECT_EQ(render.layout_width(), step.layout_width) << step.name;
  }
  EXPECT_TRUE(logs.Has("SetScaleType. h_match: 0, h_mismatch: 1, v_match: 0, v_mismatch: 1"));
}

TEST(BaseVideoRenderTest, InitRefusesBadArgumentsAndFramesWithoutASurfaceAreDropped) {
  gl_test::LogCapture logs;
  BaseVideoRender render;
  // Just an address that isn't null. The cases that pass it fail on their size, before the window
  // is used.
  int window = 0;
  struct Case {
    const char* name;
    void* window;
    int width, height;
  };
  const Case cases[] = {{"no window", nullptr, 100, 100}, {"width 0", &window, 0, 100}, {"height -1", &window, 100, -1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(render.Init(c.window, nullptr, c.width, c.height)) << c.name;
    EXPECT_FALSE(render.IsInited()) << c.name;
  }
  EXPECT_EQ(logs.Count("InitContext: param error"), 3);
  // The refused Init left an EGL renderer without a surface behind, so the frame stops at the
  // first check in OnFrame.
  render.OnFrame(VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(16, 16)).build());
  EXPECT_TRUE(logs.Has("Dropping frame - No surface."));
}

TEST(BaseVideoRenderTest, AWindowWithoutASurfaceInitialisesButDropsEveryFrame) {
  gl_test::CurrentContext current;
  ASSERT_TRUE(current.ok()) << "EGL on Mesa is needed";
  // The window has no size of its own, so no surface can be made on it.
  OH_NativeXComponent* component = ohos_stub::CreateXComponent("no-surface", 0, 0);
  gl_test::LogCapture logs;
  BaseVideoRender render;
  // Init reports whether the arguments were valid, not whether a surface came of them.
  EXPECT_TRUE(render.Init(ohos_stub::XComponentWindow(component), nullptr, 64, 64));
  EXPECT_TRUE(render.IsInited());
  for (int i = 0; i < 2; ++i)
    render.OnFrame(VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(16, 16)).build());
  EXPECT_EQ(logs.Count("Dropping frame - No surface."), 2);
  EXPECT_EQ(ohos_stub::PresentedFrames(ohos_stub::XComponentWindow(component)), 0u);
  // The renderer lets go of its EGL objects while the component and its window still exist.
  render.Release();
  EXPECT_FALSE(render.IsInited()) << "a released renderer can be initialised on a new surface";
  ohos_stub::DestroyXComponent(component);
}

}  // namespace
}  // namespace base_video_render_unittest
}  // namespace webrtc
