# Audio streams: the audio state and transport between devices and streams, the send and receive channels,
# and the audio send and receive streams of a call.
add_library(audio_streams
  audio/audio_state.cc
  audio/audio_transport_impl.cc
  audio/audio_send_stream.cc
  audio/audio_receive_stream.cc
  audio/audio_receive_stream_periodic.cc
  audio/channel_receive.cc
  audio/channel_send.cc
  audio/typing_detection.cc
  audio/wav_file_playing_source.cc
)
target_link_libraries(audio_streams PUBLIC call video_coding audio_coding audio_mixer audio_processing audio_device rtp_rtcp
  common_audio media_stats_text system_wrappers rtc_base)

brisvel_test(audio_streams_unittests
  SOURCES
    audio/audio_receive_stream_unittest.cc
    audio/audio_send_stream_unittest.cc
    audio/audio_transport_impl_unittest.cc
    audio/typing_detection_unittest.cc
    audio/wav_file_playing_source_unittest.cc
  LIBS audio_streams
  LABELS audio_streams tsan
)
if(TARGET audio_streams_unittests)
  target_include_directories(audio_streams_unittests PRIVATE ${PROJECT_SOURCE_DIR})
endif()
