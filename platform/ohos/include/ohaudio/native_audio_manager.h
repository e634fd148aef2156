// The device's audio manager. On Linux the build supplies a stand-in.
#ifndef OHAUDIO_NATIVE_AUDIO_MANAGER_H
#define OHAUDIO_NATIVE_AUDIO_MANAGER_H

#include "ohaudio/native_audio_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AudioManager OH_AudioManager;

OH_AudioCommon_Result OH_GetAudioManager(OH_AudioManager** audioManager);

#ifdef __cplusplus
}
#endif

#endif  // OHAUDIO_NATIVE_AUDIO_MANAGER_H
