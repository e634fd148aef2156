# Audio processing over the system's webrtc-audio-processing, loaded privately by the bridge (its classes
# share our namespace and names, so it is never linked in directly).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBRTC_APM REQUIRED webrtc-audio-processing)
add_library(system_apm_bridge OBJECT modules/audio_processing/system_apm_bridge.cc)
target_include_directories(system_apm_bridge PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(system_apm_bridge SYSTEM PRIVATE ${WEBRTC_APM_INCLUDE_DIRS})
target_compile_options(system_apm_bridge PRIVATE ${WEBRTC_APM_CFLAGS_OTHER})
set_target_properties(system_apm_bridge PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(audio_processing
  modules/audio_processing/audio_processing_impl.cc
  modules/audio_processing/residual_echo_detector_v2.cc
  modules/audio_processing/tmx_howling_detector.cc
  $<TARGET_OBJECTS:system_apm_bridge>
)
target_link_libraries(audio_processing PUBLIC common_audio rtc_base ${CMAKE_DL_LIBS})

brisvel_test(audio_processing_unittests
  SOURCES
    modules/audio_processing/audio_processing_unittest.cc
    modules/audio_processing/residual_echo_detector_v2_unittest.cc
    modules/audio_processing/tmx_howling_detector_unittest.cc
  LIBS audio_processing
  LABELS audio_processing
)
