# Media channels: one m-section's streams on a call, set up from the negotiated codecs and SSRCs.
add_library(video_media_channel media/engine/webrtc_video_engine.cc)
target_link_libraries(video_media_channel PUBLIC video_streams video_codecs pc_jsep rtc_base)

add_library(voice_media_channel media/engine/webrtc_voice_engine.cc)
target_link_libraries(voice_media_channel PUBLIC audio_streams pc_jsep rtc_base)

brisvel_test(video_media_channel_unittests
  SOURCES media/engine/webrtc_video_engine_unittest.cc pc/channel_unittest.cc
  LIBS peerconnection video_media_channel video_codec_test_support
  LABELS pc
)

brisvel_test(voice_media_channel_unittests
  SOURCES media/engine/webrtc_voice_engine_unittest.cc
  LIBS peerconnection voice_media_channel
  LABELS pc
)
if(TARGET voice_media_channel_unittests)
  target_include_directories(voice_media_channel_unittests PRIVATE ${PROJECT_SOURCE_DIR})
endif()
