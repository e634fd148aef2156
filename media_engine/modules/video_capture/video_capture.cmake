# Capture devices: the shared module and device-list bases, and the platform's cameras (texture and image-
# receiver modes), its device list and the display manager the rotation follows.
add_library(video_capture_module
  modules/video_capture/device_info_impl.cc
  modules/video_capture/video_capture_impl.cc
)
target_link_libraries(video_capture_module PUBLIC video_frame rtc_base)

add_library(video_capture_ohos
  modules/video_capture/ohos/device_info_ohos.cc
  modules/video_capture/ohos/display_manager_ohos.cc
  modules/video_capture/ohos/video_capture_ohos.cc
  modules/video_capture/ohos/video_capture_ohos_buffer.cc
  modules/video_capture/ohos/screen_capturer_ohos.cc
)
target_include_directories(video_capture_ohos PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(video_capture_ohos PUBLIC video_capture_module ohos_gl ohos_camera ohos_display ohos_screen_capture
  ohos_external_audio_source)

# Real GL on llvmpipe and the camera stand-in on fake time; fails, never skips, where EGL cannot be set up.
brisvel_test(video_capture_unittests
  SOURCES
    common_video/ohos/gl_test_support.cc
    modules/video_capture/ohos/video_capture_ohos_unittest.cc
    modules/video_capture/ohos/screen_capturer_ohos_unittest.cc
  LIBS video_capture_ohos PNG::PNG
  LABELS video gl tsan
)
if(TARGET video_capture_unittests)
  target_include_directories(video_capture_unittests PRIVATE ${LIBYUV_INCLUDE_DIR})
endif()
if(TARGET video_capture_unittests AND BRISVEL_SANITIZE STREQUAL "thread")
  set_tests_properties(video_capture_unittests PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/common_video/ohos/gl_tsan_suppressions.txt")
endif()
if(TARGET video_capture_unittests)
  target_compile_definitions(video_capture_unittests PRIVATE BRISVEL_GL_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endif()
