# Audio device modules: the interface, the device buffer between a device and the audio transport, the
# fine buffer that matches device buffer sizes to 10 ms chunks, and the devices themselves.
add_library(audio_device STATIC
  modules/audio_device/audio_device_defines.cc
)
target_link_libraries(audio_device PUBLIC rtc_base)
