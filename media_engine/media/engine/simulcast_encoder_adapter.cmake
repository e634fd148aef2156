# The simulcast encoder adapter: one encoder per simulcast stream behind one VideoEncoder.
add_library(simulcast_encoder_adapter
  media/engine/simulcast_encoder_adapter.cc
  # The rate split over the streams; the send streams take it from here too.
  modules/video_coding/utility/simulcast_rate_allocator.cc
  # Frame-rate limits of the streams; the send streams take it from here too.
  modules/video_coding/utility/framerate_limiter.cc
)
target_link_libraries(simulcast_encoder_adapter PUBLIC video_codecs rtc_base)

brisvel_test(simulcast_encoder_adapter_unittests
  SOURCES media/engine/simulcast_encoder_adapter_unittest.cc modules/video_coding/utility/framerate_limiter_unittest.cc
  LIBS simulcast_encoder_adapter video_codec_test_support
  LABELS video_coding
)
