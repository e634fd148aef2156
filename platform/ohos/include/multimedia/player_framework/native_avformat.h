// Key/value descriptions of media formats and codec parameters. On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVFORMAT_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVFORMAT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OH_AVFormat OH_AVFormat;

OH_AVFormat* OH_AVFormat_Create(void);
void OH_AVFormat_Destroy(OH_AVFormat* format);
bool OH_AVFormat_SetIntValue(OH_AVFormat* format, const char* key, int32_t value);
bool OH_AVFormat_SetLongValue(OH_AVFormat* format, const char* key, int64_t value);
bool OH_AVFormat_SetDoubleValue(OH_AVFormat* format, const char* key, double value);
bool OH_AVFormat_GetIntValue(OH_AVFormat* format, const char* key, int32_t* out);
bool OH_AVFormat_GetLongValue(OH_AVFormat* format, const char* key, int64_t* out);
bool OH_AVFormat_GetDoubleValue(OH_AVFormat* format, const char* key, double* out);
// Every key and value as text; owned by the format, valid until its next change.
const char* OH_AVFormat_DumpInfo(OH_AVFormat* format);

#ifdef __cplusplus
}
#endif

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVFORMAT_H
