// The device's audio routing manager: preferred input and output devices. On Linux the build supplies a
// stand-in.
#ifndef OHAUDIO_NATIVE_AUDIO_ROUTING_MANAGER_H
#define OHAUDIO_NATIVE_AUDIO_ROUTING_MANAGER_H

#include "ohaudio/native_audio_common.h"
#include "ohaudio/native_audio_device_base.h"
#include "ohaudio/native_audio_manager.h"
#include "ohaudio/native_audiostream_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AudioRoutingManager OH_AudioRoutingManager;

OH_AudioCommon_Result OH_AudioManager_GetAudioRoutingManager(OH_AudioRoutingManager** audioRoutingManager);
// The array is the caller's until OH_AudioRoutingManager_ReleaseDevices.
OH_AudioCommon_Result OH_AudioRoutingManager_GetPreferredOutputDevice(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioStream_Usage streamUsage,
    OH_AudioDeviceDescriptorArray** audioDeviceDescriptorArray);
OH_AudioCommon_Result OH_AudioRoutingManager_GetPreferredInputDevice(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioStream_SourceType sourceType,
    OH_AudioDeviceDescriptorArray** audioDeviceDescriptorArray);
OH_AudioCommon_Result OH_AudioRoutingManager_ReleaseDevices(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioDeviceDescriptorArray* audioDeviceDescriptorArray);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIO_ROUTING_MANAGER_H
