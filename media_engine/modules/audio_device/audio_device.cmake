# Audio device modules: the interface, the device buffer between a device and the audio transport, the
# fine buffer that matches device buffer sizes to 10 ms chunks, and the devices themselves.
add_library(audio_device
  modules/audio_device/audio_device_defines.cc
)
target_link_libraries(audio_device PUBLIC rtc_base)
target_sources(audio_device PRIVATE
  modules/audio_device/audio_device_buffer.cc
  modules/audio_device/fine_audio_buffer.cc
)

brisvel_test(audio_device_buffer_unittests
  SOURCES
    modules/audio_device/fine_audio_buffer_unittest.cc
  LIBS audio_device
  LABELS audio_device
)

# Sleeping to deadlines of the engine clock (virtual time under a fake clock).
add_library(rtc_clock_sleep rtc_base/clock_sleep.cc)
target_link_libraries(rtc_clock_sleep PUBLIC rtc_base)

# The platform audio device module over the platform's audio streams.
target_sources(audio_device PRIVATE
  modules/audio_device/audio_device_impl.cc
  modules/audio_device/ohos/audio_common.cc
  modules/audio_device/ohos/audio_device_template.cc
  modules/audio_device/ohos/oh_audio_player.cc
  modules/audio_device/ohos/oh_audio_player_wrapper.cc
  modules/audio_device/ohos/oh_audio_recorder.cc
  modules/audio_device/ohos/oh_audio_recorder_wrapper.cc
)
target_link_libraries(audio_device PUBLIC ohos_audio rtc_clock_sleep system_wrappers)

brisvel_test(audio_device_unittests
  SOURCES
    modules/audio_device/audio_device_impl_unittest.cc
  LIBS audio_device
  LABELS audio_device
)
target_sources(audio_device PRIVATE modules/audio_device/audio_activity_mask.cc)
