# The software video codecs behind the encoder and decoder interfaces: H.264 (openh264 encoder, libavcodec
# decoder), H.265 (libavcodec decoder) and VP8 (libvpx), with the built-in factories.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(LIBVPX REQUIRED IMPORTED_TARGET vpx)
pkg_check_modules(LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)

add_library(video_codecs
  api/video_codecs/builtin_video_decoder_factory.cc
  api/video/encoded_video_frame_buffer.cc
  api/video_codecs/builtin_video_encoder_factory.cc
  api/video_codecs/external_video_encoder_factory.cc
  api/video_codecs/sdp_video_format.cc
  api/video_codecs/software_fallback_wrappers.cc
  api/video_codecs/video_codec.cc
  api/video_codecs/video_encoder.cc
  api/video_codecs/video_encoder_config.cc
  modules/video_coding/codecs/h264/h264.cc
  modules/video_coding/codecs/h264/h264_decoder_impl.cc
  modules/video_coding/codecs/h264/h264_encoder_impl.cc
  modules/video_coding/codecs/h264/h264_slice_qp.cc
  modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_decoder.cc
  modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_encoder.cc
  modules/video_coding/codecs/h264/ohos/ohos_video_decoder.cc
  modules/video_coding/codecs/h264/ohos/ohos_video_encoder.cc
  modules/video_coding/codecs/h265/h265.cc
  modules/video_coding/codecs/h265/h265_color_space.cc
  modules/video_coding/codecs/h265/h265_decoder_impl.cc
  modules/video_coding/codecs/vp8/libvpx_vp8_decoder.cc
  modules/video_coding/codecs/vp8/libvpx_vp8_encoder.cc
  modules/video_coding/codecs/vp8/vp8.cc
  modules/video_coding/include/video_codec_interface.cc
)
target_include_directories(video_codecs PRIVATE ${LIBYUV_INCLUDE_DIR})
# H.264 goes to the device's hardware codecs (AVCodec) where the platform has them.
target_link_libraries(video_codecs
  PUBLIC video_frame encoded_frame pc_jsep common_video system_wrappers ohos_gl ohos_avcodec zrtc_base
  PRIVATE PkgConfig::OPENH264 PkgConfig::LIBVPX PkgConfig::LIBAVCODEC ${LIBYUV_LIBRARY})

# Test helpers: a moving test pattern, PSNR, Annex-B and IVF files, running ffmpeg.
add_library(video_codec_test_support
  modules/video_coding/codecs/test/video_codec_test_support.cc
)
target_include_directories(video_codec_test_support PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(video_codec_test_support PUBLIC video_codecs common_video PRIVATE ${LIBYUV_LIBRARY})
# Every frame of every encoding suite is drawn here: it stays optimised in the -O0 sanitizer trees.
target_compile_options(video_codec_test_support PRIVATE -O2)

brisvel_test(video_codecs_unittests
  SOURCES
    api/video_codecs/sdp_video_format_unittest.cc
    modules/video_coding/codecs/test/video_codec_unittest.cc
    modules/video_coding/codecs/test/video_codec_bad_input_unittest.cc
  LIBS video_codec_test_support
  LABELS video
)
# The stand-in device has hardware H.264 codecs, which the non-interleaved cases take; once more on a device
# without them, so openh264 and libavcodec keep those cases too.
if(TARGET video_codecs_unittests)
  add_test(NAME video_codecs_software_h264_unittests COMMAND video_codecs_unittests --gtest_color=no
           --gtest_filter=Codecs/VideoCodecTest.*/H264_NonInterleaved)
  set_tests_properties(video_codecs_software_h264_unittests PROPERTIES TIMEOUT 300 LABELS "unit;video"
                       ENVIRONMENT BRISVEL_STUB_HARDWARE_CODECS=0)
endif()

# ffmpeg as the other side: it decodes our H.264 and VP8, we decode its libx264 streams.
brisvel_test(video_codecs_ffmpeg_unittests
  SOURCES modules/video_coding/codecs/test/video_codec_ffmpeg_unittest.cc
  LIBS video_codec_test_support
  LABELS video
)

# The pass-through encoder of application-encoded H.264 and H.265 (libx264 and libx265 units among them).
brisvel_test(external_video_encoder_unittests
  SOURCES api/video_codecs/external_video_encoder_factory_unittest.cc
  LIBS video_codec_test_support h265_test_bitstreams
  LABELS video
)
