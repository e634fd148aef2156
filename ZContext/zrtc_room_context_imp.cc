// The room context's requests: joining and leaving, subscriptions, rendering, messages, mixing, other rooms,
// audio and statistics, each turned into a room-client operation or handed to the wrapper or audio engine.
#include "ZContext/zrtc_room_context_imp.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "client/room/room_client_json.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
using zrtc::client::room::dumpJson;
using zrtc::client::room::objectMember;
using zrtc::client::room::parseOutside;

// Carries out the room's requests by passing them to one of three places: the room client, the
// platform wrapper or the audio engine. Room client requests often need a small JSON document,
// built here from plain arguments; the wrapper and engine are looked up through the context on
// each use and may be null. Joining and leaving frame the rest: a join sets the wrapper's options,
// fetches the peer-connection factory and then starts the room client, and a leave undoes this in
// reverse and advances session_ so that older reports are dropped. Return values mostly tell
// whether a request was handed on, not whether the room carried it out.
std::string StreamIds(const std::string& streamId) { return dumpJson({{"streamIds", {streamId}}}); }

}  // namespace

// The context and report thread are kept as plain pointers and not owned, so both must outlive
// this object. The conditional makes sure roomClient_ is set, which is why the requests use it
// without a null check.
ZRtcRoomContextImp::ZRtcRoomContextImp(IRtcContext* context, rtc::Thread* reportThread,
                                       std::shared_ptr<RoomClient> roomClient, VideoCaptureManagerGetter captureManager)
    : rtcContext_(context),
      reportThread_(reportThread),
      captureManager_(std::move(captureManager)),
      roomClient_(roomClient ? std::move(roomClient) : std::make_shared<RoomClient>()) {
  roomClient_->setListener(this);
}

ZRtcRoomContextImp::~ZRtcRoomContextImp() {
  // The room client goes first: once its threads are stopped no report reaches this object; what is still
  // queued for the report thread is cancelled with the invoker.
  roomClient_.reset();
}

// Null when there is no context or the context has no wrapper, so callers check it. It is fetched
// anew each time instead of being cached.
IRtcContextWrapper* ZRtcRoomContextImp::wrapper() const { return rtcContext_ ? rtcContext_->getWrapper() : nullptr; }

IRtcAudioEngine* ZRtcRoomContextImp::audioEngine() const {
  return rtcContext_ ? rtcContext_->getAudioEngine() : nullptr;
}

int ZRtcRoomContextImp::joinRoom(const std::string& joinJson) {
  IRtcContextWrapper* platform = wrapper();
  // The media options reach the wrapper before the factory exists: it does not apply them afterwards.
  const json doc = parseOutside(joinJson);
  // An unreadable text is logged but does not stop the join: no option is set, and the room client
  // still gets the text as it came.
  if (doc.is_null()) RTC_LOG(LS_WARNING) << "ZRtcRoomContextImp::joinRoom [ROOM] joinRoom: parse publishEncodedVideo failed";
  if (const json* appData = objectMember(doc, "appData"); appData && platform) {
    auto encoded = appData->find("publishEncodedVideo");
    // Only a real JSON boolean counts. With "publishEncodedVideo":"true", a string, the wrapper is
    // not called and keeps the setting it has; the same holds for an absent key.
    if (encoded != appData->end() && encoded->is_boolean()) {
      platform->setPublishEncodedVideo(encoded->get<bool>());
      RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::joinRoom [ROOM] joinRoom: setPublishEncodedVideo=" << encoded->get<bool>();
    }
    auto custom = appData->find("enableCustomAudioCapture");
    if (custom != appData->end() && custom->is_boolean()) {
      platform->setEnableCustomAudioCapture(custom->get<bool>());
      RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::joinRoom [ROOM] joinRoom: setEnableCustomAudioCapture="
                       << custom->get<bool>();
    }
  }
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  if (platform) factory = platform->getPeerConnectionFactory();
  // A missing factory does not end the join either; the room client is then called with a null
  // one.
  if (!factory) RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::joinRoom [ROOM] no peer-connection factory";
  roomClient_->joinRoom(joinJson, factory);
  return 0;
}

int ZRtcRoomContextImp::leaveRoom() {
  // The order matters: the room client leaves first, then the session count moves on, and the
  // factory is released last. A report stamped 0 that is still queued when the count becomes 1
  // finds 0 != 1 in deliver and is dropped.
  roomClient_->leaveRoom(0, 0, true);
  // What the room client reported before its leave belongs to the room just left.
  ++session_;
  // Given back only after the room client has left, as it was handed this factory at the join. The
  // next join fetches one again.
  if (IRtcContextWrapper* platform = wrapper()) platform->releasePeerConnectionFactory();
  return 0;
}

int ZRtcRoomContextImp::stopPushStream(const std::string& streamId) {
  roomClient_->unPublishStreams(StreamIds(streamId));
  return 0;
}

int ZRtcRoomContextImp::subscribeAudioStream(const std::string& streamId) {
  roomClient_->subscribeStreams(StreamIds(streamId));
  return 0;
}

int ZRtcRoomContextImp::unSubscribeStream(const std::string& streamId) {
  roomClient_->unSubscribeStreams(StreamIds(streamId));
  return 0;
}

int ZRtcRoomContextImp::subscribeVideoStream(const std::string& streamId, int spatialLayer, int subModel) {
  // The nested braces make an array holding one object. For stream v3, layer 2 and model 1 the
  // text is {"subInfos":[{"spatialLayer":2,"streamId":"v3","subModel":1}]}; one brace pair fewer
  // would change its shape.
  roomClient_->subscribeStreamsByInfo(
      dumpJson({{"subInfos", {{{"spatialLayer", spatialLayer}, {"streamId", streamId}, {"subModel", subModel}}}}}));
  return 0;
}

int ZRtcRoomContextImp::renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view,
                                          const std::string& renderJson) {
  IRtcContextWrapper* platform = wrapper();
  // -1 means there is no wrapper to draw with; otherwise the wrapper's own result is returned.
  return platform ? platform->renderVideoStream(track, view, renderJson) : -1;
}

int ZRtcRoomContextImp::renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view,
                                          const std::string& renderJson) {
  IRtcContextWrapper* platform = wrapper();
  return platform ? platform->renderVideoSource(source, view, renderJson) : -1;
}

int ZRtcRoomContextImp::startPublishMixStream(const std::string& paramJson) {
  roomClient_->StartLiveConnectMcu(paramJson);
  return 0;
}

int ZRtcRoomContextImp::stopPublishMixStream() {
  const std::string params = dumpJson({{"bizType", 1}});
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::stopPublishMixStream with params: " << params;
  roomClient_->StopLiveConnectMcu(params);
  return 0;
}

int ZRtcRoomContextImp::sendSEIMsg(const std::string& message, const std::string& streamId) {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::sendSEIMsg called with streamId: " << streamId
                   << ", msg size: " << message.size();
  // Here 0 is the refusal and 1 the success, unlike the requests that return 0 when handed on.
  // Only the stream id is checked: an empty message is still sent.
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::sendSEIMsg: streamId is empty";
    return 0;
  }
  roomClient_->sendSEIMessage(message, streamId);
  return 1;
}

int ZRtcRoomContextImp::customSignalToRoom(const std::string& eventName, const std::string& data) {
  roomClient_->customSignalToRoom(eventName, data);
  return 1;
}

int ZRtcRoomContextImp::customSignalToPeer(int targetPeerId, const std::string& eventName, const std::string& data) {
  roomClient_->customSignalToPeer(targetPeerId, eventName, data);
  return 1;
}

int ZRtcRoomContextImp::pushEncodedVideoFrame(const std::string& streamId, const VideoFrame& frame) {
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::pushEncodedVideoFrame: streamId is empty";
    return -1;
  }
  zrtc::client::room::ZRTCEncodedVideoFrame encoded;
  encoded.type = 0;
  // Only the pointer is passed on, no bytes are copied here, so the caller's buffer must stay
  // valid at least until the room client's call returns.
  encoded.data = static_cast<const uint8_t*>(frame.data);
  encoded.dataSize = frame.dataSize;
  encoded.width = frame.width;
  encoded.height = frame.height;
  encoded.reserved = 0;
  encoded.timestampNs = frame.timestampNs;
  encoded.rotation = frame.rotation;
  roomClient_->pushEncodedVideoFrame(streamId, encoded);
  return 0;
}

int ZRtcRoomContextImp::setAudioCaptureVolume(int channel, int volume) {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::setAudioCaptureVolume volume=" << volume;
  IRtcAudioEngine* engine = audioEngine();
  return engine ? engine->setAudioCaptureVolume(channel, volume) : -1;
}

int ZRtcRoomContextImp::enableInEarMonitoring(bool enabled) {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::enableInEarMonitoring enabled=" << enabled;
  // Without an audio engine nothing is switched, yet the result is still 0; the volume and mixing
  // requests return -1 in that case.
  if (IRtcAudioEngine* engine = audioEngine()) engine->enableInEarMonitor(enabled, false, false, true);
  return 0;
}

int ZRtcRoomContextImp::connectOtherRoom(const std::string& paramJson) {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::connectOtherRoom param: " << paramJson;
  roomClient_->StartUserStreamForwarding(paramJson);
  return 0;
}

int ZRtcRoomContextImp::disconnectOtherRoom(const std::string& paramJson) {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::disconnectOtherRoom param: " << paramJson;
  const json doc = parseOutside(paramJson);
  auto room = doc.is_object() ? doc.find("userRoomId") : doc.end();
  // The object test is repeated because the iterator means nothing for other documents. Both
  // "nope" and {"userRoomId":5} end here with -1, before anything is sent.
  if (!doc.is_object() || room == doc.end() || !room->is_string()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::disconnectOtherRoom: userRoomId not found or not a string in param: "
                      << paramJson;
    return -1;
  }
  // The exit request wants a list where the caller gives one room: {"userRoomId":"r1"} becomes
  // {"userRoomIds":["r1"]}. The stop request after it gets the caller's text unchanged.
  const std::string exit = dumpJson({{"userRoomIds", {room->get<std::string>()}}});
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::disconnectOtherRoom exit: " << exit;
  roomClient_->ExitRoomsUserStreamForwarding(exit);
  roomClient_->StopUserStreamForwarding(paramJson);
  return 0;
}

int ZRtcRoomContextImp::subscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::subscribeMillionAudio";
  roomClient_->subscribeMillionAudio();
  return 0;
}

int ZRtcRoomContextImp::unSubscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::unSubscribeMillionAudio";
  roomClient_->unSubscribeMillionAudio();
  return 0;
}

void ZRtcRoomContextImp::changeVideoStream(std::string streamId, int modelType, int streamType) {
  roomClient_->changeStreamLayer(std::move(streamId), modelType, streamType);
}

int ZRtcRoomContextImp::mixExternalAudioData(const AudioFrame& frame) {
  // The engine takes samples, channels and rate straight from the frame; without an engine the
  // frame is dropped and the result is -1.
  IRtcAudioEngine* engine = audioEngine();
  return engine ? engine->pushBGMData(frame.data, frame.samples, frame.channels, frame.sampleRate) : -1;
}

int ZRtcRoomContextImp::mixShareAudioData(const AudioFrame& frame) {
  IRtcAudioEngine* engine = audioEngine();
  return engine ? engine->pushShareAudioData(frame.data, frame.samples, frame.channels, frame.sampleRate) : -1;
}

int ZRtcRoomContextImp::getSDKStats() {
  // Returns at once with 0; the statistics come later through onSDKStatsReceived. deliver reads
  // the session count when the answer arrives, not when the request was made, so only a leave
  // after the answer drops it.
  roomClient_->getRTCSDKStats([this](const std::string& text) {
    // The text is copied into the inner closure because the reference is good only during the
    // callback, while the report may run later on another thread.
    deliver("getSDKStats", [this, text] { observer_->onSDKStatsReceived(text); });
  });
  return 0;
}

void ZRtcRoomContextImp::sendEventReport(const std::string& name, int level, std::vector<std::string>& args) {
  roomClient_->sendEventReport(name, level, args);
}

}  // namespace ZRtcEngine
