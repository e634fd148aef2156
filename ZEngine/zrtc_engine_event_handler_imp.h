// The engine's forwarder to the application's event handler. The handler pointer is set on sdk_thread and
// read on every thread that raises events; events before setEventHandler (or after a null one) are dropped.
#ifndef ZENGINE_ZRTC_ENGINE_EVENT_HANDLER_IMP_H_
#define ZENGINE_ZRTC_ENGINE_EVENT_HANDLER_IMP_H_

#include <atomic>
#include <string>

#include "ZEngine/i_rtc_engine_event_handler.h"

namespace ZRtcEngine {

// Implements the same interface it forwards to, so the engine can report to one fixed object while
// the application swaps its own handler behind it. The overrides repeat the interface's
// signatures, and a signature changed on one side alone fails to compile here instead of leaving
// an event unforwarded.
class ZRtcEngineEventHandlerImp : public IRtcEngineEventHandler {
 public:
  // Swaps the pointer without waiting for calls in progress and takes no ownership. A thread that
  // loaded the old pointer just before the store may still be inside that handler, so it has to
  // outlive such calls.
  void setEventHandler(IRtcEngineEventHandler* handler) { appHandler_.store(handler); }
  // May return null. Load once into a local and test that local, because a second load can already
  // give a different handler.
  IRtcEngineEventHandler* eventHandler() const { return appHandler_.load(); }

  void onJoinRoomSuccess(const RtcConnection& connection, int elapsed) override;
  void onLeaveRoom(const RtcConnection& connection) override;
  void onUserJoined(const RtcConnection& connection, const char* userId, const char* nickName, int elapsed) override;
  void onUserOffline(const RtcConnection& connection, const char* userId) override;
  void onAudioStreamPublishStateChanged(const RtcConnection& connection, StreamPublishState oldState,
                                        StreamPublishState newState, int elapsed) override;
  void onVideoStreamPublishStateChanged(const RtcConnection& connection, VideoSourceType sourceType,
                                        StreamPublishState oldState, StreamPublishState newState, int elapsed) override;
  void onUserMuteAudio(const RtcConnection& connection, const char* userId, bool muted) override;
  void onUserMuteVideo(const RtcConnection& connection, const char* userId, VideoSourceType sourceType,
                       bool muted) override;
  void onAudioSubscribeStateChanged(const RtcConnection& connection, const char* userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override;
  void onVideoSubscribeStateChanged(const RtcConnection& connection, const char* userId, VideoSourceType sourceType,
                                    StreamSubscribeState oldState, StreamSubscribeState newState, int elapsed) override;
  void onAudioVolumeIndication(const RtcConnection& connection, const AudioVolumeInfo* speakers,
                               unsigned int speakerCount, int totalVolume) override;
  void onVideoSizeChanged(const RtcConnection& connection, VideoSourceType sourceType, const char* userId, int width,
                          int height, int rotation) override;
  // The engine's key frame report passes an empty userId here, since the request concerns a local
  // stream.
  void onKeyFrameRequested(const RtcConnection& connection, VideoSourceType sourceType, const char* userId) override;
  // Already in kilobits per second; the engine divides the room's bits per second before calling.
  void onTargetBitrateUpdated(const RtcConnection& connection, VideoSourceType sourceType, int bitrateKbps) override;
  void onConnectOtherRoom(const RtcConnection& connection, const char* userId, int code, const char* message) override;
  void onDisconnectOtherRoom(const RtcConnection& connection, const char* userId, int code,
                             const char* message) override;
  // Like onLogMessage, this event carries no connection, so the handler cannot tie it to a room.
  void onEventReportCallback(const char* text) override;
  void onLogMessage(const char* message, int level, const std::string& tag) override;
  void onSEIMessageReceived(const RtcConnection& connection, const char* userId, const char* message) override;
  void onCustomRoomMessage(const RtcConnection& connection, const char* userId, const char* nickName,
                           const char* eventName, const char* data) override;
  void onCustomMessage(const RtcConnection& connection, const char* userId, const char* nickName, const char* eventName,
                       const char* data) override;
  void onFirstRemoteVideoFrameReceived(const RtcConnection& connection, const char* userId, VideoSourceType sourceType,
                                       int width, int height, int elapsed) override;
  void onError(const RtcConnection& connection, int code, const char* message) override;
  void onWarning(const RtcConnection& connection, int code, const char* message) override;
  void onNetworkTypeChanged(const RtcConnection& connection, NetworkType type) override;
  void onConnectionLost(const RtcConnection& connection) override;
  void onConnectionStateChanged(const RtcConnection& connection, ConnectionStateType state,
                                ConnectionChangedReasonType reason) override;
  // The engine frees the stats as soon as this call returns; a handler that wants them later has
  // to copy what it needs.
  void onRtcStats(const RtcConnection& connection, const RtcStats& stats) override;

 private:
  // Starts null, which stands for no application handler. The atomic covers the pointer alone: the
  // handler object behind it can be entered from several threads and has to do its own locking.
  std::atomic<IRtcEngineEventHandler*> appHandler_{nullptr};
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_ZRTC_ENGINE_EVENT_HANDLER_IMP_H_
