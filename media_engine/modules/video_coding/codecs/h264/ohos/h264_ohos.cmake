# The hardware H.264 codecs (AVCodec) live in video_codecs, whose H.264 creation chooses them.
# Real GL on llvmpipe and the AVCodec stand-in; ffprobe and ffmpeg on the other side. Fails, never skips, where
# EGL cannot be set up.
brisvel_test(h264_ohos_unittests
  SOURCES
    common_video/ohos/gl_test_support.cc
    modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_decoder_unittest.cc
    modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_encoder_unittest.cc
    modules/video_coding/codecs/h264/ohos/ohos_video_decoder_unittest.cc
    modules/video_coding/codecs/h264/ohos/ohos_video_encoder_unittest.cc
    modules/video_coding/codecs/h264/ohos/software_fallback_unittest.cc
  LIBS video_codecs video_codec_test_support video_capture_ohos PNG::PNG
  LABELS video gl tsan
)
if(TARGET h264_ohos_unittests)
  target_include_directories(h264_ohos_unittests PRIVATE ${LIBYUV_INCLUDE_DIR} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(h264_ohos_unittests PRIVATE BRISVEL_GL_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endif()
# The codecs' threads, the platform's callback threads and the GL threads meet here.
if(TARGET h264_ohos_unittests AND BRISVEL_SANITIZE STREQUAL "thread")
  set_tests_properties(h264_ohos_unittests PROPERTIES ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/common_video/ohos/gl_tsan_suppressions.txt")
endif()
