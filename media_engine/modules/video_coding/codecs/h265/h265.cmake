# H.265 receive support: the parameter-set parsers and slice-QP walk (common_video), the RTP payload format
# (rtp_video_format), the parameter-set tracker (video_coding) and the libavcodec decoder (video_codecs)
# live in their areas' libraries; this file holds what serves only H.265 and the tests.

# Test-only: parameter sets and slice headers written field by field.
add_library(h265_test_bitstreams common_video/h265/h265_test_bitstreams.cc)
target_link_libraries(h265_test_bitstreams PUBLIC common_video)

brisvel_test(h265_unittests
  SOURCES
    common_video/h265/h265_bitstream_parser_unittest.cc
    common_video/h265/h265_common_unittest.cc
    common_video/h265/h265_pps_parser_unittest.cc
    common_video/h265/h265_sps_parser_unittest.cc
    common_video/h265/h265_vps_parser_unittest.cc
    modules/rtp_rtcp/source/rtp_format_h265_unittest.cc
    modules/video_coding/codecs/h265/h265_decoder_impl_unittest.cc
    modules/video_coding/h265_vps_sps_pps_tracker_unittest.cc
  LIBS config_test_util h265_test_bitstreams rtp_video_format video_coding video_codec_test_support PkgConfig::LIBAVCODEC
  LABELS h265 video
)
if(TARGET h265_unittests)
  target_include_directories(h265_unittests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(h265_unittests PRIVATE VIDEO_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/test/fixtures/video")
endif()
