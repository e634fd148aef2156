// The module's JavaScript methods, in the order of the exports table. Each runs on the JavaScript thread.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_METHODS_H_
#define SRC_MAIN_CPP_NAPI_NAPI_METHODS_H_

#include "napi/native_api.h"

// X(name): one method of the engine, token and monitoring table, defined in namespace brisvel_napi::methods.
#define BRISVEL_NAPI_METHODS(X)      \
  X(globalInit)                      \
  X(createEngine)                    \
  X(setEventHandler)                 \
  X(setSDKConfig)                    \
  X(getVersion)                      \
  X(getErrorDescription)             \
  X(queryDeviceScore)                \
  X(setEnv)                          \
  X(setDeviceId)                     \
  X(joinRoom)                        \
  X(leaveRoom)                       \
  X(connectOtherRoom)                \
  X(disconnectOtherRoom)             \
  X(getUserInfoByUserId)             \
  X(registerLocalUserInfo)           \
  X(setupLocalVideo)                 \
  X(startPreview)                    \
  X(stopPreview)                     \
  X(muteLocalAudioStream)            \
  X(muteLocalVideoStream)            \
  X(setupRemoteVideo)                \
  X(muteRemoteAudioStream)           \
  X(muteRemoteVideoStream)           \
  X(muteAllRemoteAudioStreams)       \
  X(muteAllRemoteVideoStreams)       \
  X(subscribeMillionAudio)           \
  X(unSubscribeMillionAudio)         \
  X(setVideoEncoderConfiguration)    \
  X(setLocalRenderMode)              \
  X(setLocalRenderTargetFps)         \
  X(setRemoteRenderTargetFps)        \
  X(setRemoteRenderMode)             \
  X(startCameraCapture)              \
  X(stopCameraCapture)               \
  X(switchCamera)                    \
  X(onAppBackground)                 \
  X(onAppForeground)                 \
  X(setCameraDeviceOrientation)      \
  X(startScreenCapture)              \
  X(stopScreenCapture)               \
  X(setScreenCaptureOrientation)     \
  X(enableAudioVolumeIndication)     \
  X(enableInEarMonitoring)           \
  X(enableLoopbackRecording)         \
  X(adjustLoopbackSignalVolume)      \
  X(getLoopbackRecordingVolume)      \
  X(setAudioCaptureVolume)           \
  X(setSubscribeAudioBlocklist)      \
  X(setSubscribeAudioAllowlist)      \
  X(setSubscribeVideoBlocklist)      \
  X(setSubscribeVideoAllowlist)      \
  X(setRemoteVideoSubscriptionOptions) \
  X(changeSubscribeVideoStream)      \
  X(startPublishMixStream)           \
  X(stopPublishMixStream)            \
  X(sendSEIMsg)                      \
  X(sendCustomRoomMessage)           \
  X(sendCustomMessage)               \
  X(mixExternalAudioData)            \
  X(mixShareAudioData)               \
  X(externalVideoBuffer)             \
  X(pushExternalAudioFrame)          \
  X(cleanSendBuffer)                 \
  X(registerAudioFrameObserver)      \
  X(registerRoomAudioFrameObserver)  \
  X(pushExternalVideoFrame)          \
  X(registerVideoSinkForTesting)     \
  X(loadXComponentForTesting)        \
  X(readXComponentForTesting)        \
  X(unloadXComponentForTesting)      \
  X(screenCaptureForTesting)         \
  X(encoderDelayForTesting)          \
  X(audioProcessingForTesting)       \
  X(setLogLevel)                     \
  X(writeLog)                        \
  X(generateToken)                   \
  X(pavoInitialize)                  \
  X(pavoAddBusinessMonitor)          \
  X(pavoAddLaunchMonitor)            \
  X(pavoSetUserId)

namespace brisvel_napi {
namespace methods {

// Turns one name of the list into a function declaration with the signature Node-API expects of a
// callback: X(joinRoom) becomes "napi_value joinRoom(napi_env env, napi_callback_info info);". The
// semicolon is part of the macro because the list puts nothing between its entries. The macro in
// napi_init.cc ends in a comma for the same reason, since there the list fills an array.
#define BRISVEL_DECLARE_NAPI_METHOD(name) napi_value name(napi_env env, napi_callback_info info);
// Because InitNapiModule expands the same list, each name is at once the C++ function and the
// JavaScript property, and renaming an entry changes what applications have to call. A name added
// here without a definition leaves an unresolved symbol, as the exports table takes the function's
// address. A method defined in this namespace but left out of the list still compiles, yet gets no
// property from that table. Every line of the list but the last must end in a backslash, or the
// list stops there.
BRISVEL_NAPI_METHODS(BRISVEL_DECLARE_NAPI_METHOD)
#undef BRISVEL_DECLARE_NAPI_METHOD

}  // namespace methods
}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_METHODS_H_
