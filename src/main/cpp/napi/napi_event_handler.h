// The bridge from the engine's event handler to the application's JavaScript handler object. The engine calls
// RtcEngineEventHandler on its own threads; each callback logs, copies its arguments into a data object and
// queues it on the event function "ZRTCCallback"; on the JavaScript thread the object calls the handler's
// method of the event's name. Queueing never blocks, so an engine thread never waits for JavaScript.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_EVENT_HANDLER_H_
#define SRC_MAIN_CPP_NAPI_NAPI_EVENT_HANDLER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZEngine/i_rtc_engine_event_handler.h"
#include "src/main/cpp/napi/binding_context.h"

namespace brisvel_napi {

// One argument of a JavaScript call, owned.
struct JsArg {
  // The kind decides which field counts: text for kString, number for kInt32 and kBool. A new kind
  // needs a field to live in and a conversion in ToJs.
  enum Kind { kString, kInt32, kBool };
  Kind kind;
  std::string text;
  int32_t number = 0;

  // Null becomes an empty string, because building a std::string from a null pointer is undefined;
  // JavaScript therefore cannot tell a missing text from an empty one. The copy ends at the first
  // zero byte.
  static JsArg Text(const char* value) { return {kString, value ? value : "", 0}; }
  static JsArg Int(int32_t value) { return {kInt32, std::string(), value}; }
  // A flag travels in number: Flag(true) holds 1 and Flag(false) holds 0, both with an empty text.
  static JsArg Flag(bool value) { return {kBool, std::string(), value ? 1 : 0}; }
  // Node-API values may only be made on the thread of their environment, so this conversion
  // belongs to execute and not to an engine callback.
  napi_value ToJs(napi_env env) const;
};

// An event for the handler: the connection object first (unless `withConnection` is false), then `args`.
class EventCallbackData : public CallbackDataBase {
 public:
  // The connection comes as a pointer so that an event can have none, as when
  // OnScreenCaptureStateChanged queues with nullptr. The object has no field for the pointer
  // itself, only strings for the ids, so it does not need the connection to outlive the callback.
  EventCallbackData(const char* method, const ZRtcEngine::RtcConnection* connection, std::vector<JsArg> args);
  void execute(napi_env env) override;

 private:
  // Only the pointer is kept, so the name must still exist when the JavaScript thread reaches the
  // event. A literal lasts as long as the module, while the c_str() of a local string would dangle
  // by then.
  const char* method_;  // a literal
  bool withConnection_;
  std::string userId_;
  std::string roomId_;
  std::vector<JsArg> args_;
};

// Queues an event on the current record's event function (dropped when there is none).
void QueueEvent(const char* method, const ZRtcEngine::RtcConnection* connection, std::vector<JsArg> args);

// The class declares no fields of its own, so callbacks that arrive on several engine threads at
// once share nothing through it. Keep override on each method: a signature that no longer matches
// the engine's interface then fails to compile instead of silently never being called.
class RtcEngineEventHandler : public ZRtcEngine::IRtcEngineEventHandler {
 public:
  using RtcConnection = ZRtcEngine::RtcConnection;

  void onJoinRoomSuccess(const RtcConnection& connection, int elapsed) override;
  void onLeaveRoom(const RtcConnection& connection) override;
  void onUserJoined(const RtcConnection& connection, const char* userId, const char* nickName, int elapsed) override;
  void onUserOffline(const RtcConnection& connection, const char* userId) override;
  // JsArg has no kind for an enum, so a state has to be turned into a number before it can be
  // queued, and JavaScript then depends on the numeric values of the engine's enums.
  void onAudioStreamPublishStateChanged(const RtcConnection& connection, ZRtcEngine::StreamPublishState oldState,
                                        ZRtcEngine::StreamPublishState newState, int elapsed) override;
  void onVideoStreamPublishStateChanged(const RtcConnection& connection, ZRtcEngine::VideoSourceType sourceType,
                                        ZRtcEngine::StreamPublishState oldState,
                                        ZRtcEngine::StreamPublishState newState, int elapsed) override;
  void onUserMuteAudio(const RtcConnection& connection, const char* userId, bool muted) override;
  void onUserMuteVideo(const RtcConnection& connection, const char* userId, ZRtcEngine::VideoSourceType sourceType,
                       bool muted) override;
  void onAudioSubscribeStateChanged(const RtcConnection& connection, const char* userId,
                                    ZRtcEngine::StreamSubscribeState oldState,
                                    ZRtcEngine::StreamSubscribeState newState, int elapsed) override;
  void onVideoSubscribeStateChanged(const RtcConnection& connection, const char* userId,
                                    ZRtcEngine::VideoSourceType sourceType, ZRtcEngine::StreamSubscribeState oldState,
                                    ZRtcEngine::StreamSubscribeState newState, int elapsed) override;
  // The speakers are a bare pointer whose length is speakerCount alone. JsArg has no list kind
  // either, so the entries must be copied into a form it can hold before the callback returns.
  void onAudioVolumeIndication(const RtcConnection& connection, const ZRtcEngine::AudioVolumeInfo* speakers,
                               unsigned int speakerCount, int totalVolume) override;
  void onVideoSizeChanged(const RtcConnection& connection, ZRtcEngine::VideoSourceType sourceType,
                          const char* userId, int width, int height, int rotation) override;
  void onKeyFrameRequested(const RtcConnection& connection, ZRtcEngine::VideoSourceType sourceType,
                           const char* userId) override;
  void onTargetBitrateUpdated(const RtcConnection& connection, ZRtcEngine::VideoSourceType sourceType,
                              int bitrateKbps) override;
  void onConnectOtherRoom(const RtcConnection& connection, const char* userId, int code,
                          const char* message) override;
  void onDisconnectOtherRoom(const RtcConnection& connection, const char* userId, int code,
                             const char* message) override;
  // This callback and onLogMessage carry no connection, so there is none to put before their
  // arguments.
  void onEventReportCallback(const char* text) override;
  void onLogMessage(const char* message, int level, const std::string& tag) override;
  void onSEIMessageReceived(const RtcConnection& connection, const char* userId, const char* message) override;
  void onCustomRoomMessage(const RtcConnection& connection, const char* userId, const char* nickName,
                           const char* eventName, const char* data) override;
  void onCustomMessage(const RtcConnection& connection, const char* userId, const char* nickName,
                       const char* eventName, const char* data) override;
  void onFirstRemoteVideoFrameReceived(const RtcConnection& connection, const char* userId,
                                       ZRtcEngine::VideoSourceType sourceType, int width, int height,
                                       int elapsed) override;
  void onError(const RtcConnection& connection, int code, const char* message) override;
  void onWarning(const RtcConnection& connection, int code, const char* message) override;
  void onNetworkTypeChanged(const RtcConnection& connection, ZRtcEngine::NetworkType type) override;
  void onConnectionLost(const RtcConnection& connection) override;
  void onConnectionStateChanged(const RtcConnection& connection, ZRtcEngine::ConnectionStateType state,
                                ZRtcEngine::ConnectionChangedReasonType reason) override;
  void onRtcStats(const RtcConnection& connection, const ZRtcEngine::RtcStats& stats) override;
};

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_EVENT_HANDLER_H_
