# Audio device modules: the interface, the device buffer between a device and the audio transport, the
# fine buffer that matches device buffer sizes to 10 ms chunks, and the devices themselves.
add_library(audio_device STATIC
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
