# The default encoder stream factory: encoder configuration + input size → encoder streams, the simulcast
# layer table behind it, and the encoder settings (VideoCodec) made from the streams.
add_library(encoder_stream_factory
  media/engine/encoder_stream_factory.cc
  media/engine/simulcast.cc
  modules/video_coding/video_codec_initializer.cc
)
target_link_libraries(encoder_stream_factory PUBLIC video_codecs video_frame pc_jsep rtc_base)

brisvel_test(encoder_stream_factory_unittests
  SOURCES
    media/engine/encoder_stream_factory_unittest.cc
    media/engine/simulcast_unittest.cc
    modules/video_coding/video_codec_initializer_unittest.cc
  LIBS encoder_stream_factory simulcast_encoder_adapter
  LABELS video_coding
)
