# Audio processing over the system's webrtc-audio-processing, loaded privately by the bridge (its classes
# share our namespace and names, so it is never linked in directly).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBRTC_APM REQUIRED webrtc-audio-processing)
add_library(system_apm_bridge OBJECT modules/audio_processing/system_apm_bridge.cc)
target_include_directories(system_apm_bridge PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(system_apm_bridge SYSTEM PRIVATE ${WEBRTC_APM_INCLUDE_DIRS})
target_compile_options(system_apm_bridge PRIVATE ${WEBRTC_APM_CFLAGS_OTHER})
set_target_properties(system_apm_bridge PROPERTIES POSITION_INDEPENDENT_CODE ON)
# With the engine in shared libraries its classes are in the global symbol scope, and the system library's
# calls into its own classes of the same names (rtc::Event, webrtc::AudioProcessingImpl, ...) bind to ours even
# when it is loaded privately. Such a tree loads a copy linked from the system's archive that binds its own
# symbols to itself (-Bsymbolic).
if(BRISVEL_SHARED_LIBS)
  find_library(BRISVEL_WEBRTC_APM_ARCHIVE libwebrtc_audio_processing.a REQUIRED)
  set(_apm_private ${CMAKE_CURRENT_BINARY_DIR}/libwebrtc_audio_processing_private.so)
  set(_apm_fuse_ld "")
  if(BRISVEL_LLD)
    set(_apm_fuse_ld -fuse-ld=lld)
  endif()
  add_custom_command(OUTPUT ${_apm_private}
    COMMAND ${CMAKE_CXX_COMPILER} -shared ${_apm_fuse_ld} -Wl,-Bsymbolic -o ${_apm_private}
      -Wl,--whole-archive ${BRISVEL_WEBRTC_APM_ARCHIVE} -Wl,--no-whole-archive -lpthread
    DEPENDS ${BRISVEL_WEBRTC_APM_ARCHIVE}
    COMMENT "Linking the private copy of the system audio processing library")
  add_custom_target(system_apm_private DEPENDS ${_apm_private})
  add_dependencies(system_apm_bridge system_apm_private)
  set(BRISVEL_APM_LIBRARY ${_apm_private})
else()
  set(BRISVEL_APM_LIBRARY libwebrtc_audio_processing.so.1)
endif()
target_compile_definitions(system_apm_bridge PRIVATE BRISVEL_APM_LIBRARY="${BRISVEL_APM_LIBRARY}")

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
if(TARGET audio_processing_unittests)
  # The library the bridge loads, for the case that checks how its names bind.
  target_compile_definitions(audio_processing_unittests PRIVATE BRISVEL_APM_LIBRARY="${BRISVEL_APM_LIBRARY}")
endif()
