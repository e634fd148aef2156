// Result codes of the media framework's buffers and codecs. On Linux the build supplies a stand-in.
#ifndef MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVERRORS_H
#define MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVERRORS_H

typedef enum OH_AVErrCode {
  AV_ERR_OK = 0,
  AV_ERR_NO_MEMORY = 1,
  AV_ERR_OPERATE_NOT_PERMIT = 2,
  AV_ERR_INVALID_VAL = 3,
  AV_ERR_IO = 4,
  AV_ERR_UNKNOWN = 6,
} OH_AVErrCode;

#endif  // MULTIMEDIA_PLAYER_FRAMEWORK_NATIVE_AVERRORS_H
