// One application on the engine's public interface, driven by JSON lines: {"cmd": "setup" | "join" |
// "publishAudio" | "publishVideo" | "publishCamera" | "watch" | "subscribe" | "message" | "sei" | "leave" |
// "quit", ...} on standard input; every handler callback comes back as one event line {"ev": <callback>, "room",
// "self", ...its arguments} on standard output, in the order the handler saw them. The first audio or pushed
// video publish also starts pushing a tone and a moving 320x180 picture at 15 fps into the application-fed
// sources, as an application without microphone or camera does. "publishCamera" {"width", "height",
// "resolution", "fps"} gives the stand-in's back camera one profile of that size, sets the camera's encoder
// configuration to the preset, starts the camera and publishes it (source type 0). "watch" {"user"} shows that
// user's video in a sink of its own and reports its first 30 pictures as {"ev": "picture", "user", "width",
// "height", "counter"} (the stand-in camera's frame counter, -1 when unreadable); "watch" and "subscribe" take
// the source type as "source" (0 when missing). "publishScreen" {"width", "height", "resolution", "fps"} sets
// the stand-in display to that size, starts the screen capture at the preset and publishes it (source type 2).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZEngine/i_rtc_engine.h"
#include "ZEngine/zrtc_engine_imp.h"
#include "client/http/http_settings.h"
#include "client/signal/sdk_settings.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "rtc_base/logging.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "rtc_base/thread.h"
#include "testing/camera_testing.h"
#include "testing/display_testing.h"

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
  void onSEIMessageReceived(const RtcConnection& c, const char* userId, const char* message) override {
    emit(c, "onSEIMessageReceived", {{"user", Text(userId)}, {"message", Text(message)}});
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
    json local = json::array(), remote = json::array();
    for (int i = 0; i < stats.localStatsCount; ++i) {
      const RtcLocalStats& l = stats.localStats[i];
      local.push_back({{"width", l.width}, {"height", l.height}, {"frameRate", l.frameRate},
                       {"videoBitrate", l.videoBitrate}, {"audioBitrate", l.audioBitrate}});
    }
    for (int i = 0; i < stats.remoteStatsCount; ++i) {
      const RtcRemoteStats& r = stats.remoteStats[i];
      remote.push_back({{"user", Text(r.userId)}, {"width", r.width}, {"height", r.height},
                        {"frameRate", r.frameRate}, {"videoBitrate", r.videoBitrate},
                        {"audioBitrate", r.audioBitrate}, {"videoLossRate", r.videoLossRate}});
    }
    emit(c, "onRtcStats", {{"bytesSent", stats.bytesSent}, {"bytesReceived", stats.bytesReceived},
                           {"local", local}, {"remote", remote}});
  }

 private:
  static void emit(const RtcConnection& c, const char* name, json fields) {
    fields["ev"] = name;
    fields["room"] = Text(c.roomId);
    fields["self"] = Text(c.userId);
    Emit(fields);
  }
};

// Stands where a view's renderer would: reads the camera counter out of each picture.
class PictureReporter : public webrtc::VideoRenderInterface {
 public:
  explicit PictureReporter(std::string user) : user_(std::move(user)) {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    if (reported_.fetch_add(1) >= 30) return;
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    const int counter = i420 ? ohos_stub::ReadCameraCounter(i420->DataY(), i420->StrideY(), i420->width(),
                                                            i420->height())
                             : -1;
    Emit({{"ev", "picture"}, {"user", user_}, {"width", frame.width()}, {"height", frame.height()},
          {"counter", counter}});
  }
  void Release() override {}

 private:
  const std::string user_;
  std::atomic<int> reported_{0};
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
      startPushing();
      return true;
    }
    if (cmd == "publishVideo") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      Emit({{"ev", "called"},
            {"op", "muteLocalVideoStream"},
            {"ret", engine_->muteLocalVideoStream(false, kVideoSourceCustom, connection)}});
      startPushing();
      return true;
    }
    if (cmd == "publishCamera") return publishCamera(line), true;
    if (cmd == "publishScreen") return publishScreen(line), true;
    if (cmd == "watch") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      const std::string user = line.value("user", "");
      views_.push_back("watch-" + user);
      webrtc::VideoRenderManagerImpl::GetInstance()->RegisterRenderForTesting(
          views_.back(), std::make_shared<PictureReporter>(user));
      VideoCanvas canvas;
      canvas.sourceType = static_cast<VideoSourceType>(line.value("source", 0));
      canvas.view = views_.back().c_str();
      Emit({{"ev", "called"}, {"op", "setupRemoteVideo"},
            {"ret", engine_->setupRemoteVideo(canvas, user.c_str(), connection)}});
      return true;
    }
    if (cmd == "subscribe") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      const std::string user = line.value("user", "");
      Emit({{"ev", "called"},
            {"op", "muteRemoteAudioStream"},
            {"ret", engine_->muteRemoteAudioStream(false, user.c_str(), connection)}});
      Emit({{"ev", "called"},
            {"op", "muteRemoteVideoStream"},
            {"ret", engine_->muteRemoteVideoStream(false, user.c_str(),
                                                   static_cast<VideoSourceType>(line.value("source", 0)), connection)}});
      return true;
    }
    if (cmd == "sei") {
      const RtcConnection connection{room_.c_str(), user_.c_str()};
      const std::string message = line.value("message", "");
      Emit({{"ev", "called"}, {"op", "sendSEIMsg"}, {"ret", engine_->sendSEIMsg(message.c_str(), connection)}});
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
    stopPushing();
    // The screen's operations run on this thread: stopped here, before the engine goes.
    if (screen_) engine_->stopScreenCapture();
    // The engine leaves its room and stops its threads before the process ends.
    if (engine_) ZRtcEngineImp::destroyInstance();
    // The process-wide GL state outlives engines, its converter thread with a current context among it; the
    // sanitizers' exit-time leak check reads that thread's dynamic TLS and at times crashes on the GL driver's.
    // An application ending for good releases it first.
    webrtc::OhosEGLContextManager::Instance().Clear();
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
    config.roomTemplate = line.value("template", 2);
    RoomMediaOptions media;
    media.enableCustomAudioCapture = true;
    Emit({{"ev", "called"}, {"op", "joinRoom"}, {"ret", engine_->joinRoom(connection, auth, config, media)}});
  }

  void publishCamera(const json& line) {
    std::vector<ohos_stub::FakeCamera> cameras = ohos_stub::DefaultCameras();
    for (ohos_stub::FakeCamera& camera : cameras) {
      const Camera_Size size{line.value("width", 320u), line.value("height", 180u)};
      camera.preview_profiles = {{CAMERA_FORMAT_YUV_420_SP, size}};
      camera.video_profiles = {{CAMERA_FORMAT_YUV_420_SP, size, {15, 30}}};
    }
    ohos_stub::CameraSetDevices(cameras);
    const RtcConnection connection{room_.c_str(), user_.c_str()};
    VideoEncoderConfiguration encoder;
    encoder.sourceType = kVideoSourceCamera;
    encoder.captureResolution = encoder.resolution = line.value("resolution", 0);
    encoder.frameRate = encoder.maxFrameRate = line.value("fps", 15);
    Emit({{"ev", "called"}, {"op", "setVideoEncoderConfiguration"},
          {"ret", engine_->setVideoEncoderConfiguration(encoder)}});
    CapturerConfiguration capture;
    capture.resolution = encoder.resolution;
    capture.frameRate = encoder.frameRate;
    capture.cameraPosition = 1;
    Emit({{"ev", "called"}, {"op", "startCameraCapture"}, {"ret", engine_->startCameraCapture(capture)}});
    Emit({{"ev", "called"}, {"op", "muteLocalVideoStream"},
          {"ret", engine_->muteLocalVideoStream(false, kVideoSourceCamera, connection)}});
  }

  // The stand-in's display at the given size, the screen's encoder configuration at the preset, the screen
  // capture started on this thread (an rtc::Thread: the capture runs its operations on it) and published.
  void publishScreen(const json& line) {
    rtc::ThreadManager::Instance()->WrapCurrentThread();
    ohos_stub::DisplaySet({line.value("width", 1280), line.value("height", 720), 0, 1});
    const RtcConnection connection{room_.c_str(), user_.c_str()};
    VideoEncoderConfiguration encoder;
    encoder.sourceType = kVideoSourceScreen;
    encoder.captureResolution = encoder.resolution = line.value("resolution", 0);
    encoder.frameRate = encoder.maxFrameRate = line.value("fps", 15);
    Emit({{"ev", "called"}, {"op", "setVideoEncoderConfiguration"},
          {"ret", engine_->setVideoEncoderConfiguration(encoder)}});
    CapturerConfiguration capture;
    capture.resolution = encoder.resolution;
    capture.frameRate = encoder.frameRate;
    Emit({{"ev", "called"}, {"op", "startScreenCapture"}, {"ret", engine_->startScreenCapture(capture)}});
    Emit({{"ev", "called"}, {"op", "muteLocalVideoStream"},
          {"ret", engine_->muteLocalVideoStream(false, kVideoSourceScreen, connection)}});
    screen_ = true;
  }

  // Every 10 ms 10 ms of a 440 Hz tone at 16 kHz mono, and at 15 fps a 320x180 I420 picture whose luma steps
  // every frame, so that every picture differs from the last.
  void startPushing() {
    if (pusher_.joinable()) return;
    pusher_ = std::thread([this] {
      constexpr int kWidth = 320, kHeight = 180, kRate = 16000, kSamples = kRate / 100;
      std::vector<uint8_t> i420(kWidth * kHeight * 3 / 2, 128);
      std::vector<int16_t> pcm(kSamples);
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(pushMutex_);
      int64_t pictures = 0;
      for (int64_t tick = 0; !stopPushing_; ++tick) {
        for (int i = 0; i < kSamples; ++i)
          pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(tick * kSamples + i) / kRate));
        AudioFrame audio;
        audio.data = pcm.data();
        audio.samples = kSamples;
        audio.channels = 1;
        audio.sampleRate = kRate;
        audio.dataSize = pcm.size() * sizeof(int16_t);
        engine_->pushExternalAudioFrame(audio);
        if (tick * 15 / 100 >= pictures) {
          std::fill(i420.begin(), i420.begin() + kWidth * kHeight, static_cast<uint8_t>(16 + (pictures * 8) % 200));
          VideoFrame frame;
          frame.data = i420.data();
          frame.dataSize = static_cast<int64_t>(i420.size());
          frame.width = kWidth;
          frame.height = kHeight;
          frame.strideY = kWidth;
          frame.strideU = frame.strideV = kWidth / 2;
          frame.timestampNs = pictures * 1000000000 / 15;
          engine_->pushExternalVideoFrame(kVideoSourceCustom, frame);
          ++pictures;
        }
        pushWake_.wait_until(lock, start + std::chrono::milliseconds(10 * (tick + 1)), [this] { return stopPushing_; });
      }
    });
  }
  void stopPushing() {
    {
      std::lock_guard<std::mutex> lock(pushMutex_);
      stopPushing_ = true;
    }
    pushWake_.notify_all();
    if (pusher_.joinable()) pusher_.join();
  }

  IRtcEngine* engine_ = nullptr;
  Handler handler_;
  std::thread pusher_;
  std::mutex pushMutex_;
  std::condition_variable pushWake_;
  bool stopPushing_ = false;
  bool screen_ = false;
  std::string room_;
  std::string user_;
  std::string token_;
  // The views' ids live as long as the engine may read them.
  std::list<std::string> views_;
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
