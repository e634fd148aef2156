// Descriptors of the device's audio input and output devices. On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIO_DEVICE_BASE_H
#define OHAUDIO_NATIVE_AUDIO_DEVICE_BASE_H

#include <stdint.h>

#include "ohaudio/native_audio_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lets a caller inspect audio devices: opaque descriptors arrive in a counted array, and each
// getter takes one descriptor, writes a single property through a pointer and returns an
// OH_AudioCommon_Result. The type values have gaps, for example 8 is followed by 15, so a switch
// over them needs a default branch and a table cannot be indexed by them directly.
typedef enum {
  AUDIO_DEVICE_TYPE_INVALID = 0,
  AUDIO_DEVICE_TYPE_EARPIECE = 1,
  AUDIO_DEVICE_TYPE_SPEAKER = 2,
  AUDIO_DEVICE_TYPE_WIRED_HEADSET = 3,
  AUDIO_DEVICE_TYPE_WIRED_HEADPHONES = 4,
  AUDIO_DEVICE_TYPE_BLUETOOTH_SCO = 7,
  AUDIO_DEVICE_TYPE_BLUETOOTH_A2DP = 8,
  AUDIO_DEVICE_TYPE_MIC = 15,
  AUDIO_DEVICE_TYPE_USB_HEADSET = 22,
  AUDIO_DEVICE_TYPE_DEFAULT = 1000,
} OH_AudioDevice_Type;

typedef struct OH_AudioDeviceDescriptor OH_AudioDeviceDescriptor;

// Valid indexes into `descriptors` run from 0 to size - 1; a size of 0 leaves no descriptor to
// read.
typedef struct OH_AudioDeviceDescriptorArray {
  uint32_t size;
  OH_AudioDeviceDescriptor** descriptors;
} OH_AudioDeviceDescriptorArray;

OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceType(OH_AudioDeviceDescriptor* audioDeviceDescriptor,
                                                             OH_AudioDevice_Type* deviceType);
// `name` stays owned by the descriptor array.
OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceName(OH_AudioDeviceDescriptor* audioDeviceDescriptor,
                                                             char** name);
OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceId(OH_AudioDeviceDescriptor* audioDeviceDescriptor,
                                                           uint32_t* id);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIO_DEVICE_BASE_H
