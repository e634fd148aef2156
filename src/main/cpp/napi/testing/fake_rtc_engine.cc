/*
 * Stands in for the real engine behind the IRtcEngine interface, so calls can be checked without
 * any media or network work. Most overrides follow one path: the arguments are turned into a JSON
 * object, its text goes through Record into a shared list, and the return value comes from the
 * table read by Result. A test fills that table with SetResult before the call and collects the
 * lines with TakeCalls afterwards. Argument data is written into the text while the call runs, so
 * the caller may free its strings and buffers once the method returns. One mutex guards the list
 * and the tables, and it is taken separately for each step.
 */
#include "src/main/cpp/napi/testing/fake_rtc_engine.h"

#include <nlohmann/json.hpp>

#include <cstdarg>
#include <cstdio>

// The C linkage keeps the symbol name unmangled, so it can be linked or looked up by this exact
// name. Every call returns the same object, which the caller does not own: recorded lines and set
// results carry over from one "create" to the next.
extern "C" ZRtcEngine::IRtcEngine* createBrisvelRtcEngine() { return brisvel_napi::testing::FakeRtcEngine::Instance(); }

namespace brisvel_napi {
namespace testing {
namespace {

using nlohmann::json;

// A null pointer becomes JSON null, while an empty string stays "", so a test can tell the two
// apart. The check also has to come first because a JSON string can't be built from a null char
// pointer. Both branches are wrapped in json to give the conditional a single type.
json Text(const char* text) { return text ? json(text) : json(nullptr); }

// The library turns a braced list into an object when each element is a pair starting with a
// string, so this yields {"roomId":"r1","userId":"u1"} for room r1 and user u1.
json Conn(const ZRtcEngine::RtcConnection& c) { return {{"roomId", Text(c.roomId)}, {"userId", Text(c.userId)}}; }

json Canvas(const ZRtcEngine::VideoCanvas& c) {
  return {{"sourceType", c.sourceType}, {"view", Text(c.view)}, {"renderMode", c.renderMode},
          {"mirrorMode", c.mirrorMode}};
}

// The sizes are recorded as the caller gave them, whether or not data is set. Only the head is
// read from the buffer.
json Audio(const ZRtcEngine::AudioFrame& f) {
  json out = {{"codecType", f.codecType}, {"samples", f.samples},       {"channels", f.channels},
              {"sampleRate", f.sampleRate}, {"dataSize", f.dataSize}};
  // The first bytes show that the frame points at the application's buffer.
  json head = json::array();
  const uint8_t* bytes = static_cast<const uint8_t*>(f.data);
  // Stops at four bytes, at dataSize or at once for a null buffer. With dataSize 2 and bytes 7, 9
  // the head is [7,9]; with dataSize 960 it holds the first four. A buffer that is set must be
  // readable for the smaller of dataSize and 4 bytes.
  for (uint64_t i = 0; bytes && i < f.dataSize && i < 4; ++i) head.push_back(bytes[i]);
  out["head"] = head;
  return out;
}

}  // namespace

FakeRtcEngine* FakeRtcEngine::Instance() {
  // The language makes the first initialisation of a local static thread-safe, so concurrent first
  // callers get one object. It is held by pointer and never deleted, so no destructor runs at exit
  // while another thread may still be calling in.
  static FakeRtcEngine* engine = new FakeRtcEngine();
  return engine;
}

std::vector<std::string> FakeRtcEngine::TakeCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // Swapping with an empty vector hands over the lines and clears the list in one step under the
  // lock. A line recorded at the same moment lands either in this batch or in the next, never in
  // both and never lost.
  out.swap(calls_);
  return out;
}

void FakeRtcEngine::Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lines are kept in the order in which threads get the lock. The JSON text is built before this
  // point, so the lock is held only for the append.
  calls_.push_back(line);
}

void FakeRtcEngine::SetResult(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites an earlier value and stays until set again; reading a result does not use it up.
  results_[name] = value;
}

void FakeRtcEngine::SetTextResult(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_results_[name] = value;
}

int FakeRtcEngine::Result(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Uses find rather than the index operator so that asking for an unset name does not add an
  // entry to the table.
  auto it = results_.find(name);
  return it == results_.end() ? 0 : it->second;
}

// The preprocessor splits the braced pairs at their commas, and __VA_ARGS__ puts them back as
// written, so each pair becomes one key of the object. The library's default object sorts its
// keys, so setEnv(true) gives {"isGray":true,"op":"setEnv"} whatever order the pairs have here.
// The replace handler swaps invalid UTF-8 for the replacement character; the default handler would
// throw out of the engine call.
#define RECORD(op, ...) Record(json({{"op", op}, __VA_ARGS__}).dump(-1, ' ', false, json::error_handler_t::replace))
// For operations recorded without arguments. The name is a plain literal in every use, so the
// default UTF-8 handling is enough.
#define RECORD0(op) Record(json({{"op", op}}).dump())

int FakeRtcEngine::initialize(const ZRtcEngine::EngineContext& c) {
  RECORD("initialize", {"flag1", c.flag1}, {"flag2", c.flag2},
         {"context", static_cast<int64_t>(reinterpret_cast<intptr_t>(c.context))});
  return Result("initialize");
}

void FakeRtcEngine::setEventHandler(ZRtcEngine::IRtcEngineEventHandler* handler) {
  // Only whether a handler was given is recorded, as its address would differ from run to run. The
  // line is added before the pointer is stored, so once handler() returns the new value its
  // registration is already in the list. Passing null clears the stored handler.
  RECORD("setEventHandler", {"set", handler != nullptr});
  handler_.store(handler);
}

void FakeRtcEngine::setVideoFrameEventHandler(ZRtcEngine::IRtcVideoFrameEventHandler* h) {
  // Leaves only the line behind: unlike the event handler and the audio observers, this pointer is
  // not stored.
  RECORD("setVideoFrameEventHandler", {"set", h != nullptr});
}

void FakeRtcEngine::registerAudioFrameObserver(ZRtcEngine::IRtcAudioFrameObserver* observer) {
  RECORD("registerAudioFrameObserver", {"set", observer != nullptr});
  audio_observer_.store(observer);
}

void FakeRtcEngine::registerRoomAudioFrameObserver(ZRtcEngine::IRtcRoomAudioFrameObserver* observer) {
  RECORD("registerRoomAudioFrameObserver", {"set", observer != nullptr});
  room_audio_observer_.store(observer);
}

int FakeRtcEngine::setSDKConfig(const char* config) {
  RECORD("setSDKConfig", {"config", Text(config)});
  return Result("setSDKConfig");
}

const char* FakeRtcEngine::getVersion() {
  // Must come before the lock below. Record takes the same mutex, which is not recursive, so
  // recording with the lock held would deadlock.
  RECORD0("getVersion");
  std::lock_guard<std::mutex> lock(mutex_);
  // The index operator adds an empty string if no text was set, so the version is then "". Copying
  // into the member gives the returned pointer storage that outlives this call.
  version_ = text_results_["getVersion"];
  return version_.c_str();
}

const char* FakeRtcEngine::getErrorDescription(int code) {
  RECORD("getErrorDescription", {"code", code});
  // A literal with static storage, so the pointer stays valid for good. The text table is not
  // consulted here.
  return "";
}

int FakeRtcEngine::queryDeviceScore() {
  RECORD0("queryDeviceScore");
  return Result("queryDeviceScore");
}

void FakeRtcEngine::setDeviceId(const char* deviceId) { RECORD("setDeviceId", {"deviceId", Text(deviceId)}); }

void FakeRtcEngine::setEnv(bool isGray) { RECORD("setEnv", {"isGray", isGray}); }

int FakeRtcEngine::joinRoom(const RtcConnection& c, const ZRtcEngine::RtcAuthInfo& a,
                            const ZRtcEngine::RtcRoomConfigInfo& r, const ZRtcEngine::RoomMediaOptions& m) {
  // The auth and room parts are objects with named keys, but media is a plain array because its
  // elements are not key pairs. Its positions follow the order below: subscribe audio, subscribe
  // video, publish microphone, publish camera, publish encoded video, custom audio capture. A call
  // that only turns on the first two gives [true,true,false,false,false,false]; inserting a flag
  // in the middle shifts what tests read by index.
  RECORD("joinRoom", {"conn", Conn(c)},
         {"auth", {{"appId", Text(a.appId)}, {"token", Text(a.token)}, {"nonce", Text(a.nonce)},
                   {"timestamp", Text(a.timestamp)}}},
         {"room", {{"pushLiveUrl", Text(r.pushLiveUrl)}, {"roomTemplate", r.roomTemplate}, {"usedLive", r.usedLive},
                   {"isBroadcaster", r.isBroadcaster}}},
         {"media", {m.autoSubscribeAudio, m.autoSubscribeVideo, m.publishMicrophone, m.publishCamera,
                    m.publishEncodedVideo, m.enableCustomAudioCapture}});
  return Result("joinRoom");
}

int FakeRtcEngine::leaveRoom(const RtcConnection& c) {
  RECORD("leaveRoom", {"conn", Conn(c)});
  return Result("leaveRoom");
}

int FakeRtcEngine::connectOtherRoom(bool isMutual, const char* u, const char* r, const RtcConnection& c) {
  // The short parameters u and r are the remote user and remote room, in that order, as the keys
  // show; the caller's own room is in conn.
  RECORD("connectOtherRoom", {"isMutual", isMutual}, {"remoteUserId", Text(u)}, {"remoteRoomId", Text(r)},
         {"conn", Conn(c)});
  return Result("connectOtherRoom");
}

int FakeRtcEngine::disconnectOtherRoom(const char* u, const char* r, const RtcConnection& c) {
  RECORD("disconnectOtherRoom", {"remoteUserId", Text(u)}, {"remoteRoomId", Text(r)}, {"conn", Conn(c)});
  return Result("disconnectOtherRoom");
}

int FakeRtcEngine::getUserInfoByUserId(const char* userId, ZRtcEngine::UserInfo*) {
  // The output struct is left unnamed and is never written, so the caller's copy keeps whatever it
  // held, even when the result is 0.
  RECORD("getUserInfoByUserId", {"userId", Text(userId)});
  return Result("getUserInfoByUserId");
}

int FakeRtcEngine::registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) {
  RECORD("registerLocalUserInfo", {"appId", Text(appId)}, {"userId", Text(userId)}, {"nickName", Text(nickName)});
  return Result("registerLocalUserInfo");
}

int FakeRtcEngine::setupLocalVideo(const ZRtcEngine::VideoCanvas& canvas) {
  RECORD("setupLocalVideo", {"canvas", Canvas(canvas)});
  return Result("setupLocalVideo");
}

int FakeRtcEngine::startPreview(VideoSourceType s) {
  RECORD("startPreview", {"sourceType", s});
  return Result("startPreview");
}

int FakeRtcEngine::stopPreview(VideoSourceType s) {
  RECORD("stopPreview", {"sourceType", s});
  return Result("stopPreview");
}

int FakeRtcEngine::muteLocalAudioStream(bool mute) {
  RECORD("muteLocalAudioStream", {"mute", mute});
  return Result("muteLocalAudioStream");
}

int FakeRtcEngine::muteLocalAudioStream(bool mute, const RtcConnection& c) {
  // Shares its operation name with the overload above, so a test tells them apart by the conn key.
  // The result is shared too: one SetResult for "muteLocalAudioStream" applies to both.
  RECORD("muteLocalAudioStream", {"mute", mute}, {"conn", Conn(c)});
  return Result("muteLocalAudioStream");
}

int FakeRtcEngine::muteLocalVideoStream(bool mute, VideoSourceType s) {
  RECORD("muteLocalVideoStream", {"mute", mute}, {"sourceType", s});
  return Result("muteLocalVideoStream");
}

int FakeRtcEngine::muteLocalVideoStream(bool mute, VideoSourceType s, const RtcConnection& c) {
  // As with audio, conn is the only mark of this overload and the result entry is common to both.
  RECORD("muteLocalVideoStream", {"mute", mute}, {"sourceType", s}, {"conn", Conn(c)});
  return Result("muteLocalVideoStream");
}

int FakeRtcEngine::setupRemoteVideo(const ZRtcEngine::VideoCanvas& canvas, const char* userId, const RtcConnection& c) {
  RECORD("setupRemoteVideo", {"canvas", Canvas(canvas)}, {"userId", Text(userId)}, {"conn", Conn(c)});
  return Result("setupRemoteVideo");
}

int FakeRtcEngine::muteRemoteAudioStream(bool mute, const char* userId, const RtcConnection& c) {
  RECORD("muteRemoteAudioStream", {"mute", mute}, {"userId", Text(userId)}, {"conn", Conn(c)});
  return Result("muteRemoteAudioStream");
}

int FakeRtcEngine::muteRemoteVideoStream(bool mute, const char* userId, VideoSourceType s, const RtcConnection& c) {
  RECORD("muteRemoteVideoStream", {"mute", mute}, {"userId", Text(userId)}, {"sourceType", s}, {"conn", Conn(c)});
  return Result("muteRemoteVideoStream");
}

int FakeRtcEngine::muteAllRemoteAudioStreams(bool mute, const char* text) {
  // The second argument is recorded under the neutral key "text", with null kept apart from an
  // empty string.
  RECORD("muteAllRemoteAudioStreams", {"mute", mute}, {"text", Text(text)});
  return Result("muteAllRemoteAudioStreams");
}

int FakeRtcEngine::muteAllRemoteVideoStreams(bool mute, const char* text) {
  RECORD("muteAllRemoteVideoStreams", {"mute", mute}, {"text", Text(text)});
  return Result("muteAllRemoteVideoStreams");
}

int FakeRtcEngine::subscribeMillionAudio(const RtcConnection& c) {
  RECORD("subscribeMillionAudio", {"conn", Conn(c)});
  return Result("subscribeMillionAudio");
}

int FakeRtcEngine::unSubscribeMillionAudio(const RtcConnection& c) {
  RECORD("unSubscribeMillionAudio", {"conn", Conn(c)});
  return Result("unSubscribeMillionAudio");
}

int FakeRtcEngine::setVideoEncoderConfiguration(const ZRtcEngine::VideoEncoderConfiguration& v) {
  RECORD("setVideoEncoderConfiguration", {"sourceType", v.sourceType}, {"captureResolution", v.captureResolution},
         {"resolution", v.resolution}, {"orientation", v.orientation}, {"frameRate", v.frameRate},
         {"maxFrameRate", v.maxFrameRate}, {"maxBitrate", v.maxBitrate}, {"minBitrate", v.minBitrate},
         {"multiStream", v.multiStream}, {"codecType", v.codecType});
  return Result("setVideoEncoderConfiguration");
}

int FakeRtcEngine::setVideoEncoderConfiguration(const ZRtcEngine::VideoEncoderConfiguration& v, const RtcConnection& c) {
  // This overload is recorded under its own name, ending in 2, and with only the source type and
  // connection. The result is still looked up without the 2, so
  // SetResult("setVideoEncoderConfiguration", -1) makes both overloads return -1, while a value
  // set under the name with the 2 is not read.
  RECORD("setVideoEncoderConfiguration2", {"sourceType", v.sourceType}, {"conn", Conn(c)});
  return Result("setVideoEncoderConfiguration");
}

int FakeRtcEngine::setLocalRenderMode(VideoSourceType s, int renderMode, int mirrorMode) {
  RECORD("setLocalRenderMode", {"sourceType", s}, {"renderMode", renderMode}, {"mirrorMode", mirrorMode});
  return Result("setLocalRenderMode");
}

int FakeRtcEngine::setLocalRenderTargetFps(VideoSourceType s, int fps) {
  RECORD("setLocalRenderTargetFps", {"sourceType", s}, {"targetFps", fps});
  return Result("setLocalRenderTargetFps");
}

int FakeRtcEngine::setRemoteRenderTargetFps(VideoSourceType s, int fps) {
  RECORD("setRemoteRenderTargetFps", {"sourceType", s}, {"targetFps", fps});
  return Result("setRemoteRenderTargetFps");
}

int FakeRtcEngine::setRemoteRenderMode(const char* userId, VideoSourceType s, int renderMode, int mirrorMode,
                                       const RtcConnection& c) {
  RECORD("setRemoteRenderMode", {"userId", Text(userId)}, {"sourceType", s}, {"renderMode", renderMode},
         {"mirrorMode", mirrorMode}, {"conn", Conn(c)});
  return Result("setRemoteRenderMode");
}

int FakeRtcEngine::startCameraCapture(const ZRtcEngine::CapturerConfiguration& c) {
  RECORD("startCameraCapture", {"resolution", c.resolution}, {"frameRate", c.frameRate}, {"bitrate", c.bitrate},
         {"cameraPosition", c.cameraPosition});
  return Result("startCameraCapture");
}

int FakeRtcEngine::stopCameraCapture() {
  RECORD0("stopCameraCapture");
  return Result("stopCameraCapture");
}

int FakeRtcEngine::setCameraDeviceOrientation(int type, int orientation) {
  RECORD("setCameraDeviceOrientation", {"type", type}, {"orientation", orientation});
  return Result("setCameraDeviceOrientation");
}

int FakeRtcEngine::startScreenCapture(const ZRtcEngine::CapturerConfiguration&) {
  // The configuration is not recorded, so a test sees that capture was started but not with which
  // settings.
  RECORD0("startScreenCapture");
  return Result("startScreenCapture");
}

int FakeRtcEngine::stopScreenCapture() {
  RECORD0("stopScreenCapture");
  return Result("stopScreenCapture");
}

int FakeRtcEngine::setScreenCaptureOrientation(int type, int orientation) {
  RECORD("setScreenCaptureOrientation", {"type", type}, {"orientation", orientation});
  return Result("setScreenCaptureOrientation");
}

int FakeRtcEngine::switchCamera(bool front) {
  RECORD("switchCamera", {"front", front});
  return Result("switchCamera");
}

int FakeRtcEngine::setCameraZoomRatio(float ratio) {
  // JSON numbers are stored as double, so a float is widened before it is written. 1.5 stays 1.5,
  // but 0.1f comes out as 0.10000000149011612; exact comparisons work best with values a float
  // holds exactly.
  RECORD("setCameraZoomRatio", {"ratio", ratio});
  return Result("setCameraZoomRatio");
}

int FakeRtcEngine::enableCameraTorch(bool on) {
  RECORD("enableCameraTorch", {"on", on});
  return Result("enableCameraTorch");
}

int FakeRtcEngine::setCameraFocusPosition(float x, float y) {
  RECORD("setCameraFocusPosition", {"x", x}, {"y", y});
  return Result("setCameraFocusPosition");
}

int FakeRtcEngine::enableCameraAutoFocus(bool on) {
  RECORD("enableCameraAutoFocus", {"on", on});
  return Result("enableCameraAutoFocus");
}

bool FakeRtcEngine::isFrontCamera() {
  RECORD0("isFrontCamera");
  // Any nonzero result counts as true, including a negative one; unset means false.
  return Result("isFrontCamera") != 0;
}

// This query and the two below answer with constants: they record no line and ignore the result
// table, so SetResult has no effect on them.
bool FakeRtcEngine::isCameraZoomSupported() { return false; }
float FakeRtcEngine::getCameraZoomMaxRatio() { return 1.0f; }
bool FakeRtcEngine::isCameraTorchSupported() { return false; }

int FakeRtcEngine::enableAudioVolumeIndication(int interval, int smooth, bool reportVad) {
  RECORD("enableAudioVolumeIndication", {"interval", interval}, {"smooth", smooth}, {"reportVad", reportVad});
  return Result("enableAudioVolumeIndication");
}

int FakeRtcEngine::enableInEarMonitoring(bool enabled) {
  RECORD("enableInEarMonitoring", {"enabled", enabled});
  return Result("enableInEarMonitoring");
}

int FakeRtcEngine::enableLoopbackRecording(bool enabled, const char* deviceName) {
  RECORD("enableLoopbackRecording", {"enabled", enabled}, {"deviceName", Text(deviceName)});
  return Result("enableLoopbackRecording");
}

int FakeRtcEngine::adjustLoopbackSignalVolume(int volume) {
  RECORD("adjustLoopbackSignalVolume", {"volume", volume});
  return Result("adjustLoopbackSignalVolume");
}

int FakeRtcEngine::getLoopbackRecordingVolume() {
  RECORD0("getLoopbackRecordingVolume");
  return Result("getLoopbackRecordingVolume");
}

void FakeRtcEngine::setAudioCaptureVolume(int channel, int volume) {
  RECORD("setAudioCaptureVolume", {"channel", channel}, {"volume", volume});
}

int FakeRtcEngine::setSubscribeAudioBlocklist(const char**, int count, const RtcConnection& c) {
  // Only the count is recorded, exactly as passed. The id array is never read, here or in the
  // three methods below, so its contents can't be checked through these lines.
  RECORD("setSubscribeAudioBlocklist", {"count", count}, {"conn", Conn(c)});
  return Result("setSubscribeAudioBlocklist");
}

int FakeRtcEngine::setSubscribeAudioAllowlist(const char**, int count, const RtcConnection& c) {
  RECORD("setSubscribeAudioAllowlist", {"count", count}, {"conn", Conn(c)});
  return Result("setSubscribeAudioAllowlist");
}

int FakeRtcEngine::setSubscribeVideoBlocklist(const char**, int count, const RtcConnection& c) {
  RECORD("setSubscribeVideoBlocklist", {"count", count}, {"conn", Conn(c)});
  return Result("setSubscribeVideoBlocklist");
}

int FakeRtcEngine::setSubscribeVideoAllowlist(const char**, int count, const RtcConnection& c) {
  RECORD("setSubscribeVideoAllowlist", {"count", count}, {"conn", Conn(c)});
  return Result("setSubscribeVideoAllowlist");
}

int FakeRtcEngine::setRemoteVideoSubscriptionOptions(const char* userId, const ZRtcEngine::VideoSubscriptionOptions& o,
                                                     const RtcConnection& c) {
  // The options become an array in the order source type, width, height, bitrate, for example
  // [0,1280,720,1500].
  RECORD("setRemoteVideoSubscriptionOptions", {"userId", Text(userId)},
         {"options", {o.sourceType, o.maxWidth, o.maxHeight, o.maxBitrate}}, {"conn", Conn(c)});
  return Result("setRemoteVideoSubscriptionOptions");
}

int FakeRtcEngine::changeSubscribeVideoStream(const char* userId, ZRtcEngine::VideoStreamModelType modelType,
                                              ZRtcEngine::VideoStreamType streamType, VideoSourceType s,
                                              const RtcConnection& c) {
  RECORD("changeSubscribeVideoStream", {"userId", Text(userId)}, {"modelType", modelType}, {"streamType", streamType},
         {"sourceType", s}, {"conn", Conn(c)});
  return Result("changeSubscribeVideoStream");
}

int FakeRtcEngine::startPublishMixStream(const ZRtcEngine::StreamEncoderParam* p,
                                         const ZRtcEngine::StreamMixingConfig* m) {
  // Created as an array so that a config without layouts is written with [] and not with null.
  json layouts = json::array();
  // A null config skips the loop, as does a count of zero or less. Otherwise layouts must hold at
  // least layoutCount entries, since each one is read.
  for (int32_t i = 0; m && i < m->layoutCount; ++i) {
    const ZRtcEngine::VideoLayout& l = m->layouts[i];
    layouts.push_back({{"userId", Text(l.userId)}, {"locationX", l.locationX}, {"locationY", l.locationY},
                       {"width", l.width}, {"height", l.height}, {"layer", l.layer}, {"audioMix", l.audioMix},
                       {"videoMix", l.videoMix}, {"backgroundColor", l.backgroundColor}, {"sourceType", l.sourceType},
                       {"backgroundImg", Text(l.backgroundImg)}, {"renderMode", l.renderMode}});
  }
  // A null parameter is recorded as JSON null rather than left out. The eight numbers under "ints"
  // are told apart only by position, audio first: sample rate at index 0, video width at index 4,
  // GOP at index 7.
  json param = p ? json({{"pushLiveUrl", Text(p->pushLiveUrl)},
                         {"ints",
                          {p->audioSampleRate, p->audioBitrate, p->audioChannels, p->videoBitrate, p->videoWidth,
                           p->videoHeight, p->videoFrame, p->videoGop}},
                         {"seiText", Text(p->seiText)}})
                 : json(nullptr);
  json config = m ? json({{"backgroundColor", m->backgroundColor},
                          {"backgroundImg", Text(m->backgroundImg)},
                          {"layoutCount", m->layoutCount},
                          {"layouts", layouts}})
                  : json(nullptr);
  RECORD("startPublishMixStream", {"param", param}, {"config", config});
  return Result("startPublishMixStream");
}

int FakeRtcEngine::stopPublishMixStream() {
  RECORD0("stopPublishMixStream");
  return Result("stopPublishMixStream");
}

bool FakeRtcEngine::sendSEIMsg(const char* message, const RtcConnection& c) {
  RECORD("sendSEIMsg", {"message", Text(message)}, {"conn", Conn(c)});
  // Turns the integer result into a bool, so the call reports failure until a test sets a nonzero
  // value. The two message methods below work the same way.
  return Result("sendSEIMsg") != 0;
}

bool FakeRtcEngine::sendCustomRoomMessage(const char* eventName, const char* content, const RtcConnection& c) {
  RECORD("sendCustomRoomMessage", {"eventName", Text(eventName)}, {"content", Text(content)}, {"conn", Conn(c)});
  return Result("sendCustomRoomMessage") != 0;
}

bool FakeRtcEngine::sendCustomMessage(const char* userId, const char* eventName, const char* content,
                                      const RtcConnection& c) {
  RECORD("sendCustomMessage", {"userId", Text(userId)}, {"eventName", Text(eventName)}, {"content", Text(content)},
         {"conn", Conn(c)});
  return Result("sendCustomMessage") != 0;
}

void FakeRtcEngine::mixExternalAudioData(const ZRtcEngine::AudioFrame& f, const RtcConnection& c) {
  RECORD("mixExternalAudioData", {"frame", Audio(f)}, {"conn", Conn(c)});
}

void FakeRtcEngine::mixShareAudioData(const ZRtcEngine::AudioFrame& f, const RtcConnection& c) {
  RECORD("mixShareAudioData", {"frame", Audio(f)}, {"conn", Conn(c)});
}

int FakeRtcEngine::externalVideoBuffer(int sourceType, void* data, int64_t size, ZRtcEngine::VideoRotation rotation) {
  // The source type is recorded under the key "index" and the size under "length". The buffer is
  // noted only as present or not; its bytes are not read.
  RECORD("externalVideoBuffer", {"index", sourceType}, {"data", data != nullptr}, {"length", size},
         {"rotation", rotation});
  return Result("externalVideoBuffer");
}

void FakeRtcEngine::pushExternalVideoFrame(int index, const ZRtcEngine::VideoFrame& f) {
  const uint8_t* bytes = static_cast<const uint8_t*>(f.data);
  // The first and last bytes show that both the start and the length of the frame arrived intact:
  // with dataSize 6 they are bytes 0 and 5. Both are null when data is null, and the last is also
  // null when dataSize is 0, which keeps the index from going below zero.
  RECORD("pushExternalVideoFrame", {"index", index}, {"type", f.type}, {"dataSize", f.dataSize}, {"width", f.width},
         {"height", f.height}, {"strides", {f.strideY, f.strideU, f.strideV}}, {"timestampNs", f.timestampNs},
         {"rotation", f.rotation}, {"first", bytes ? json(bytes[0]) : json(nullptr)},
         {"last", bytes && f.dataSize > 0 ? json(bytes[f.dataSize - 1]) : json(nullptr)});
}

void FakeRtcEngine::pushExternalAudioFrame(const ZRtcEngine::AudioFrame& f) {
  RECORD("pushExternalAudioFrame", {"frame", Audio(f)});
}

void FakeRtcEngine::cleanSendBuffer(float seconds) { RECORD("cleanSendBuffer", {"seconds", seconds}); }

int FakeRtcEngine::setLogLevel(int level) {
  RECORD("setLogLevel", {"level", level});
  return Result("setLogLevel");
}

int FakeRtcEngine::writeLog(int level, const char* format, ...) {
  // Holds at most 255 characters and the closing zero; vsnprintf cuts off longer text. If the cut
  // falls inside a multi-byte character, the replace handler in RECORD deals with the broken end.
  char text[256] = {0};
  va_list args;
  va_start(args, format);
  // A null format is treated as an empty one, giving the text "". The arguments must match the
  // format as for printf, and va_end has to follow before the function returns.
  std::vsnprintf(text, sizeof(text), format ? format : "", args);
  va_end(args);
  RECORD("writeLog", {"level", level}, {"text", text});
  return Result("writeLog");
}

}  // namespace testing
}  // namespace brisvel_napi
