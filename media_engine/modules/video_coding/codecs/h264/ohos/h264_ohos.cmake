# H.264 on the device's hardware codecs (AVCodec): the surface-mode encoder and decoder and their probes.
add_library(h264_ohos STATIC
  modules/video_coding/codecs/h264/ohos/ohos_video_decoder.cc
  modules/video_coding/codecs/h264/ohos/ohos_video_encoder.cc
)
target_include_directories(h264_ohos PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(h264_ohos PUBLIC video_codecs ohos_gl ohos_avcodec zrtc_base PRIVATE ${LIBYUV_LIBRARY})

# Real GL on llvmpipe and the AVCodec stand-in; ffprobe and ffmpeg on the other side. Fails, never skips, where
# EGL cannot be set up.
brisvel_test(h264_ohos_unittests
  SOURCES
    common_video/ohos/gl_test_support.cc
    modules/video_coding/codecs/h264/ohos/ohos_video_decoder_unittest.cc
    modules/video_coding/codecs/h264/ohos/ohos_video_encoder_unittest.cc
  LIBS h264_ohos video_codec_test_support video_capture_ohos PNG::PNG
  LABELS video gl
)
if(TARGET h264_ohos_unittests)
  target_include_directories(h264_ohos_unittests PRIVATE ${LIBYUV_INCLUDE_DIR} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(h264_ohos_unittests PRIVATE BRISVEL_GL_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endif()
