# GL on the device (Mesa here, through the platform's EGL layer): EGL contexts and the shared root context,
# the drawer and its shaders, texture frame buffers and the YUV converter; the XComponent renderers and their
# registry.
add_library(ohos_gl
  common_video/ohos/egl_render_context.cc
  common_video/ohos/ohos_egl_context_manager.cc
  common_video/ohos/ohos_gl_drawer.cc
  common_video/ohos/ohos_video_buffer.cc
  common_video/ohos/yuv_converter.cc
)
target_link_libraries(ohos_gl PUBLIC video_frame rtc_base ohos_graphics)

add_library(video_render_ohos
  modules/video_render/ohos/base_video_render.cc
  modules/video_render/ohos/egl_render.cc
  modules/video_render/ohos/video_frame_drawer.cc
  modules/video_render/ohos/video_render_manager.cc
  modules/video_render/ohos/video_render_ohos.cc
)
target_include_directories(video_render_ohos PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(video_render_ohos PUBLIC ohos_gl video_frame rtc_base)

# Real GL on llvmpipe, in the thread-sanitizer tree too (renderer threads, the converter thread, sources'
# threads): the suite fails, never skips, where EGL cannot be set up. A PNG of one rendered
# surface is written into the build tree and decoded again with ffmpeg.
find_package(PNG REQUIRED)
brisvel_test(ohos_gl_unittests
  SOURCES
    common_video/ohos/gl_test_support.cc
    common_video/ohos/ohos_egl_context_manager_unittest.cc
    common_video/ohos/ohos_gl_drawer_unittest.cc
    common_video/ohos/yuv_converter_unittest.cc
    modules/video_render/ohos/base_video_render_unittest.cc
    modules/video_render/ohos/video_frame_drawer_unittest.cc
    modules/video_render/ohos/video_render_ohos_unittest.cc
  LIBS video_render_ohos PNG::PNG
  LABELS video gl tsan
)
if(TARGET ohos_gl_unittests)
  target_include_directories(ohos_gl_unittests PRIVATE ${LIBYUV_INCLUDE_DIR})
endif()
if(TARGET ohos_gl_unittests AND BRISVEL_SANITIZE STREQUAL "thread")
  set_tests_properties(ohos_gl_unittests PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/common_video/ohos/gl_tsan_suppressions.txt")
endif()
if(TARGET ohos_gl_unittests)
  target_compile_definitions(ohos_gl_unittests PRIVATE BRISVEL_GL_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endif()
