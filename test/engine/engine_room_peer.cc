// One application on the engine's public interface, driven by JSON lines: {"cmd": "setup" | "join" |
// "publishAudio" | "message" | "leave" | "quit", ...} on standard input; every handler callback comes back as one event line
// {"ev": <callback>, "room", "self", ...its arguments} on standard output, in the order the handler saw them.
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ZEngine/i_rtc_engine.h"
#include "ZEngine/zrtc_engine_imp.h"
#include "client/http/http_settings.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"

extern "C" ZRtcEngine::IRtcEngine* createBrisvelRtcEngine();

namespace engine_room_peer {
namespace {

using json = nlohmann::json;
using namespace ZRtcEngine;

std::mutex g_out;

void Emit(const json& event) {
  std::lock_guard<std::mutex> lock(g_out);
  std::cout << event.dump() << std::endl;
}

std::string Text(const char* text) { return text ? text : "(null)"; }

class Handler : public IRtcEngineEventHandler {
 public:
  void onJoinRoomSuccess(const RtcConnection& c, int elapsed) override { emit(c, "onJoinRoomSuccess", {{"elapsed", elapsed}}); }
  void onLeaveRoom(const RtcConnection& c) override { emit(c, "onLeaveRoom", json::object()); }
  void onUserJoined(const RtcConnection& c, const char* userId, const char* nickName, int elapsed) override {
    emit(c, "onUserJoined", {{"user", Text(userId)}, {"nick", Text(nickName)}, {"elapsed", elapsed}});
  }
  void onUserOffline(const RtcConnection& c, const char* userId) override {
    emit(c, "onUserOffline", {{"user", Text(userId)}});
  }
  void onAudioStreamPublishStateChanged(const RtcConnection& c, StreamPublishState oldState,
                                        StreamPublishState newState, int) override {
    emit(c, "onAudioStreamPublishStateChanged", {{"old", oldState}, {"new", newState}});
  }
  void onVideoStreamPublishStateChanged(const RtcConnection& c, VideoSourceType type, StreamPublishState oldState,
                                        StreamPublishState newState, int) override {
    emit(c, "onVideoStreamPublishStateChanged", {{"source", type}, {"old", oldState}, {"new", newState}});
  }
  void onUserMuteAudio(const RtcConnection& c, const char* userId, bool muted) override {
    emit(c, "onUserMuteAudio", {{"user", Text(userId)}, {"muted", muted}});
  }
  void onUserMuteVideo(const RtcConnection& c, const char* userId, VideoSourceType, bool muted) override {
    emit(c, "onUserMuteVideo", {{"user", Text(userId)}, {"muted", muted}});
  }
  void onAudioSubscribeStateChanged(const RtcConnection& c, const char* userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int) override {
    emit(c, "onAudioSubscribeStateChanged", {{"user", Text(userId)}, {"old", oldState}, {"new", newState}});
  }
  void onVideoSubscribeStateChanged(const RtcConnection& c, const char* userId, VideoSourceType,
                                    StreamSubscribeState oldState, StreamSubscribeState newState, int) override {
    emit(c, "onVideoSubscribeStateChanged", {{"user", Text(userId)}, {"old", oldState}, {"new", newState}});
  }
  void onCustomRoomMessage(const RtcConnection& c, const char* userId, const char* nickName, const char* eventName,
                           const char* data) override {
    emit(c, "onCustomRoomMessage",
         {{"user", Text(userId)}, {"nick", Text(nickName)}, {"event", Text(eventName)}, {"data", Text(data)}});
  }
  void onCustomMessage(const RtcConnection& c, const char* userId, const char* nickName, const char* eventName,
                       const char* data) override {
    emit(c, "onCustomMessage",
         {{"user", Text(userId)}, {"nick", Text(nickName)}, {"event", Text(eventName)}, {"data", Text(data)}});
  }
  void onFirstRemoteVideoFrameReceived(const RtcConnection& c, const char* userId, VideoSourceType, int width,
                                       int height, int) override {
    emit(c, "onFirstRemoteVideoFrameReceived", {{"user", Text(userId)}, {"width", width}, {"height", height}});
  }
  void onError(const RtcConnection& c, int code, const char* message) override {
    emit(c, "onError", {{"code", code}, {"message", Text(message)}});
  }
  void onWarning(const RtcConnection& c, int code, const char* message) override {
    emit(c, "onWarning", {{"code", code}, {"message", Text(message)}});
  }
  void onConnectionLost(const RtcConnection& c) override { emit(c, "onConnectionLost", json::object()); }
  void onConnectionStateChanged(const RtcConnection& c, ConnectionStateType state,
                                ConnectionChangedReasonType reason) override {
    emit(c, "onConnectionStateChanged", {{"state", state}, {"reason", reason}});
  }
  void onRtcStats(const RtcConnection& c, const RtcStats& stats) override {
    emit(c, "onRtcStats", {{"bytesSent", stats.bytesSent}, {"bytesReceived", stats.bytesReceived},
                           {"local", stats.localStatsCount}, {"remote", stats.remoteStatsCount}});
  }

 private:
  static void emit(const RtcConnection& c, const char* name, json fields) {
    fields["ev"] = name;
    fields["room"] = Text(c.roomId);
    fields["self"] = Text(c.userId);
    Emit(fields);
  }
};

class Peer {
 public:
  // false ends the peer.
  bool handle(const json& line) {
    const std::string cmd = line.value("cmd", "");
    if (cmd == "setup") return setup(line), true;
    if (cmd == "join") return join(line), true;
    if (cmd == "leave") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      Emit({{"ev", "called"}, {"op", "leaveRoom"}, {"ret", engine_->leaveRoom(connection)}});
      return true;
    }
    if (cmd == "publishAudio") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      Emit({{"ev", "called"},
            {"op", "muteLocalAudioStream"},
            {"ret", engine_->muteLocalAudioStream(false, connection)}});
      return true;
    }
    if (cmd == "message") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      const std::string event = line.value("event", ""), data = line.value("data", "");
      Emit({{"ev", "called"}, {"op", "sendCustomRoomMessage"},
            {"ret", engine_->sendCustomRoomMessage(event.c_str(), data.c_str(), connection)}});
      return true;
    }
    if (cmd == "quit") return false;
    Emit({{"ev", "error"}, {"what", "unknown command " + cmd}});
    return true;
  }

  void quit() {
    // The engine leaves its room and stops its threads before the process ends.
    if (engine_) ZRtcEngineImp::destroyInstance();
    Emit({{"ev", "bye"}});
  }

 private:
  void setup(const json& line) {
    zrtc::client::http::setHttpCaCertFile(line.value("caFile", ""));
    zrtc::client::signal::setHttpHost(line.value("origin", ""));
    zrtc::client::signal::setColorSecretKey(line.value("signKey", ""));
    zrtc::ohos::OhosDeviceManager::Inst()->SetAllowLoopbackNetworks(true);
    engine_ = createBrisvelRtcEngine();
    // No second attempt at a built-in fallback endpoint after a refused access request.
    engine_->setSDKConfig(json({{"default", {{"zrtc_access_sdp_enable", "false"}}}}).dump().c_str());
    EngineContext context;
    static int platform = 0;
    context.context = &platform;
    engine_->initialize(context);
    engine_->setEventHandler(&handler_);
    Emit({{"ev", "ready"}});
  }

  void join(const json& line) {
    room_ = line.value("room", "");
    user_ = line.value("user", "");
    token_ = line.value("token", "");
    const RtcConnection connection{room_.c_str(), user_.c_str()};
    RtcAuthInfo auth;
    auth.appId = "app-1";
    auth.token = token_.c_str();
    RtcRoomConfigInfo config;
    config.roomTemplate = 2;
    RoomMediaOptions media;
    media.enableCustomAudioCapture = true;
    Emit({{"ev", "called"}, {"op", "joinRoom"}, {"ret", engine_->joinRoom(connection, auth, config, media)}});
  }

  IRtcEngine* engine_ = nullptr;
  Handler handler_;
  std::string room_;
  std::string user_;
  std::string token_;
};

}  // namespace
}  // namespace engine_room_peer

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--verbose") rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  engine_room_peer::Peer peer;
  std::string text;
  while (std::getline(std::cin, text)) {
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object()) continue;
    if (!peer.handle(line)) break;
  }
  peer.quit();
  return 0;
}
