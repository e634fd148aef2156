// The engine's room-wide operations and settings: argument checks on the caller's thread, room work on
// sdk_thread.
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZEngine/zrtc_engine_imp.h"
#include "ZContext/zrtc_config_manage_imp.h"
#include "ZEngine/zrtc_engine_text.h"
#include "client/common/json_text.h"
#include "client/signal/sdk_settings.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {

// Arguments are checked on the caller's thread and the join itself runs later as a task, so the
// caller gets -1 for a refused argument and 0 once the task has been handed over. A 0 therefore
// does not mean the room was joined; a join that fails afterwards is reported through
// eventHandler_. The token must be non-null and non-empty, while roomId and userId are tested here
// for null only.
int ZRtcEngineImp::joinRoom(const RtcConnection& connection, const RtcAuthInfo& authInfo,
                            const RtcRoomConfigInfo& roomConfig, const RoomMediaOptions& mediaOptions) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::joinRoom [ROOM]";
  if (!authInfo.token || !*authInfo.token) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::joinRoom [ROOM] invalid token";
    return -1;
  }
  if (!connection.roomId || !connection.userId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::joinRoom [ROOM] invalid connection parameters";
    return -1;
  }
  // Everything the task needs is gathered into params before posting, because the pointers in the
  // three argument structs belong to the caller and may be gone by the time the task runs.
  JoinRoomParams params;
  params.roomId = textOf(connection.roomId);
  params.userId = textOf(connection.userId);
  params.appId = textOf(authInfo.appId);
  params.token = textOf(authInfo.token);
  params.nonce = textOf(authInfo.nonce);
  params.timestamp = textOf(authInfo.timestamp);
  params.pushLiveUrl = textOf(roomConfig.pushLiveUrl);
  params.roomTemplate = roomConfig.roomTemplate;
  params.usedLive = roomConfig.usedLive;
  params.isBroadcaster = roomConfig.isBroadcaster;
  params.autoSubscribeAudio = mediaOptions.autoSubscribeAudio;
  params.autoSubscribeVideo = mediaOptions.autoSubscribeVideo;
  params.publishMicrophone = mediaOptions.publishMicrophone;
  params.publishCamera = mediaOptions.publishCamera;
  params.publishEncodedVideo = mediaOptions.publishEncodedVideo;
  params.enableCustomAudioCapture = mediaOptions.enableCustomAudioCapture;
  // The connection texts have to be built before the post call below, which moves params away;
  // after that move the ids in params can no longer be relied on. They are kept separately so that
  // an error event can still name the connection it belongs to.
  ConnectionTexts conn(params.roomId, params.userId);
  // This uses post rather than postToRoom, so the task loads room_ itself and must deal with null.
  // A null room ends the task with a log line and no event.
  post("ZRtcEngineImp::joinRoom [ROOM]", [this, params = std::move(params), conn = std::move(conn)] {
    IRtcRoom* room = room_.load();
    if (!room) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::joinRoom [ROOM] not joined";
      return;
    }
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::joinRoom [ROOM] begin";
    const int ret = room->joinRoom(params);
    // The room's own non-zero result is passed on unchanged as the error code of onError, together
    // with the connection given to this call. The handler is optional, and the event is raised
    // from inside this task, so application code in it runs on sdk_thread and holds up the tasks
    // behind it.
    if (ret != 0) {
      RTC_LOG(LS_INFO) << "ZRtcEngineImp::joinRoom [ROOM] failed: ret=" << ret;
      if (eventHandler_) eventHandler_->onError(conn.connection(), ret, "joinRoom return error");
    }
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::joinRoom [ROOM] end";
  });
  return 0;
}

// Returns -1 when there is no room and 0 once the work is posted. The connection argument plays no
// part: the engine holds a single room_, and that is the one left.
int ZRtcEngineImp::leaveRoom(const RtcConnection& /*connection*/) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::leaveRoom [ROOM]";
  if (!hasRoom("ZRtcEngineImp::leaveRoom [ROOM]")) return -1;
  postToRoom("ZRtcEngineImp::leaveRoom [ROOM]", [](IRtcRoom* room) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::leaveRoom [ROOM] begin";
    // The caller already has its 0 by now, so a failure to leave shows up in the log alone,
    // without an error event such as joinRoom raises.
    const int ret = room->leaveRoom();
    if (ret != 0) RTC_LOG(LS_ERROR) << "ZRtcEngineImp::leaveRoom [ROOM] failed: ret=" << ret;
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::leaveRoom [ROOM] end";
  });
  return 0;
}

// Each refusal has its own code, tested in a fixed order: -1 and -2 for the caller's own room and
// user, -3 for no room, -4 and -5 for the remote user and room. With several faults at once the
// first in that order wins, so a call with an empty roomId and a null remoteUserId gives -1.
// Moving a check changes what callers see.
int ZRtcEngineImp::connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId,
                                    const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::connectOtherRoom [ROOM] isMutual=" << (isMutual ? 1 : 0)
                   << ", roomId=" << orNull(connection.roomId) << ", userId=" << orNull(connection.userId)
                   << ", remoteUserId=" << orNull(remoteUserId) << ", remoteRoomId=" << orNull(remoteRoomId);
  if (isEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::connectOtherRoom [ROOM] invalid connection roomId";
    return -1;
  }
  if (isEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::connectOtherRoom [ROOM] invalid connection userId";
    return -2;
  }
  IRtcRoom* room = room_.load();
  if (!room) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::connectOtherRoom [ROOM] not joined";
    return -3;
  }
  // The remote ids are tested for null only, whereas the connection's own ids above go through
  // isEmpty.
  if (!remoteUserId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::connectOtherRoom [ROOM] invalid userId";
    return -4;
  }
  if (!remoteRoomId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::connectOtherRoom [ROOM] invalid roomId";
    return -5;
  }
  // The null check on remoteRoomId has to come before this comparison, since comparing a string
  // with a null pointer is undefined. Naming the room the engine is already in counts as success
  // with nothing to do: in room "A", a call with remoteRoomId "A" returns 0 and posts no task.
  if (room->getRoomId() == remoteRoomId) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::connectOtherRoom [ROOM] same room, roomId=" << remoteRoomId;
    return 0;
  }
  // The initialiser is positional and takes the room id first and the user id second, the reverse
  // of this method's argument order. Both are texts, so swapping them would still compile.
  ConnectRoomParams params{remoteRoomId, remoteUserId, isMutual, true};
  postToRoom("ZRtcEngineImp::connectOtherRoom [ROOM]",
             [params = std::move(params)](IRtcRoom* room) { room->connectOtherRoom(params); });
  return 0;
}

// Follows the same sequence as connectOtherRoom: own connection, current room, remote ids, then
// the same-room shortcut. The codes -1 to -3 have the same meaning in both methods, and 0 again
// means that the request was posted or that there was nothing to do.
int ZRtcEngineImp::disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId,
                                       const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::disconnectOtherRoom [ROOM]"
                   << ", roomId=" << orNull(connection.roomId) << ", userId=" << orNull(connection.userId)
                   << ", remoteUserId=" << orNull(remoteUserId) << ", remoteRoomId=" << orNull(remoteRoomId);
  if (isEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] invalid connection roomId";
    return -1;
  }
  if (isEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] invalid connection userId";
    return -2;
  }
  IRtcRoom* room = room_.load();
  if (!room) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] not joined";
    return -3;
  }
  if (!remoteUserId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] invalid userId";
    return -4;
  }
  if (!remoteRoomId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] invalid roomId";
    return -4;
  }
  if (room->getRoomId() == remoteRoomId) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] same room, roomId=" << remoteRoomId;
    return 0;
  }
  // There is no isMutual argument here, so the third value, which connectOtherRoom takes from its
  // caller, is fixed to true. Room id before user id, as there.
  ConnectRoomParams params{remoteRoomId, remoteUserId, true, true};
  postToRoom("ZRtcEngineImp::disconnectOtherRoom [ROOM]", [params = std::move(params)](IRtcRoom* room) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::disconnectOtherRoom [ROOM] stopping, userId=" << params.userId
                     << ", roomId=" << params.roomId;
    room->disconnectOtherRoom(params);
  });
  return 0;
}

// Returns -1 for a null struct and -2 for no room; the pointer check comes first, so -1 wins if
// both apply. The values are copied field by field without range checks, so an unusual bitrate or
// size travels on to the room as given.
int ZRtcEngineImp::startPublishMixStream(const StreamEncoderParam* encoderParam,
                                         const StreamMixingConfig* mixingConfig) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::startPublishMixStream [MIX]";
  if (!encoderParam || !mixingConfig) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::startPublishMixStream [MIX] invalid parameters";
    return -1;
  }
  if (!hasRoom("ZRtcEngineImp::startPublishMixStream [MIX]")) return -2;
  RoomStreamMixParam params;
  params.pushLiveUrl = textOf(encoderParam->pushLiveUrl);
  params.audioSampleRate = encoderParam->audioSampleRate;
  params.audioBitrate = encoderParam->audioBitrate;
  params.audioChannels = encoderParam->audioChannels;
  params.videoBitrate = encoderParam->videoBitrate;
  params.videoWidth = encoderParam->videoWidth;
  params.videoHeight = encoderParam->videoHeight;
  params.videoFrame = encoderParam->videoFrame;
  params.videoGop = encoderParam->videoGop;
  params.seiText = textOf(encoderParam->seiText);
  params.backgroundColor = mixingConfig->backgroundColor;
  params.backgroundImg = textOf(mixingConfig->backgroundImg);
  // Layouts are optional: a null array or a count of zero or less leaves the list empty and the
  // request is still sent. The test for a positive count also protects the cast below, where -1
  // would become the largest size_t and make reserve throw.
  if (mixingConfig->layouts && mixingConfig->layoutCount > 0) {
    params.layouts.reserve(static_cast<size_t>(mixingConfig->layoutCount));
    // The caller must supply at least layoutCount entries, as nothing else bounds the read; a
    // count of 3 reads indexes 0, 1 and 2. Each entry is built into params here, on the caller's
    // thread, while the array is still there.
    for (int32_t i = 0; i < mixingConfig->layoutCount; ++i) params.layouts.emplace_back(mixingConfig->layouts[i]);
  }
  postToRoom("ZRtcEngineImp::startPublishMixStream [MIX]",
             [params = std::move(params)](IRtcRoom* room) { room->startPublishMixStream(params); });
  return 0;
}

// Uses -2 for a missing room, the same code as startPublishMixStream, although this method has no
// -1 case.
int ZRtcEngineImp::stopPublishMixStream() {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopPublishMixStream [MIX]";
  if (!hasRoom("ZRtcEngineImp::stopPublishMixStream [MIX]")) return -2;
  postToRoom("ZRtcEngineImp::stopPublishMixStream [MIX]", [](IRtcRoom* room) {
    // The small JSON object is made for the log line only; the room's stop call takes no
    // arguments.
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopPublishMixStream [MIX] stopping, params="
                     << nlohmann::json{{"bizType", 1}}.dump();
    room->stopPublishMixStream();
  });
  return 0;
}

// Unlike the int-returning operations, this one waits for sdk_thread and returns the room's own
// answer. False covers an empty message, a missing room and a refusal by the room; only the log
// tells them apart.
bool ZRtcEngineImp::sendSEIMsg(const char* message, const RtcConnection& /*connection*/) {
  // The text is the application's own data: its size only.
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::sendSEIMsg [MIX] msg bytes=" << (message ? std::strlen(message) : 0);
  // This check must stay ahead of the copy below, because building a std::string from a null
  // pointer is undefined.
  if (isEmpty(message)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendSEIMsg [MIX] invalid msg";
    return false;
  }
  if (!room_.load()) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendSEIMsg [MIX] not joined";
    return false;
  }
  // The message is treated as zero-terminated text, so the copy stops at the first zero byte: the
  // bytes A, B, 0, C are sent as "AB". The lambda may hold this local by reference only because
  // the call waits for the result; with post it would have to be captured by value.
  const std::string text(message);
  return invokeOnSdkThread<bool>("ZRtcEngineImp::sendSEIMsg [MIX]", [this, &text] {
    // The room is loaded a second time because it can go away between the check on the caller's
    // thread and the moment this task runs. The first check merely spares a trip to sdk_thread.
    IRtcRoom* room = room_.load();
    if (!room) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendSEIMsg [MIX] not joined";
      return false;
    }
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::sendSEIMsg [MIX] sending";
    return room->sendSEIMsg(text);
  });
}

// Waits for the room's answer in the way sendSEIMsg does, so false may mean a bad argument, no
// room or a refused message. Only the event name is required; content is passed on without a check
// of its own.
bool ZRtcEngineImp::sendCustomRoomMessage(const char* eventName, const char* content,
                                          const RtcConnection& /*connection*/) {
  if (isEmpty(eventName)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendCustomRoomMessage: invalid eventName";
    return false;
  }
  if (!room_.load()) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendCustomRoomMessage: not joined";
    return false;
  }
  const std::string event(eventName), data = textOf(content);
  return invokeOnSdkThread<bool>("ZRtcEngineImp::sendCustomRoomMessage", [this, &event, &data] {
    IRtcRoom* room = room_.load();
    // The short circuit turns a room that has vanished since the first check into false, this time
    // without a log line.
    return room && room->sendCustomRoomMessage(event, data);
  });
}

// Addresses one user, so userId is required as well as the event name; otherwise it takes the same
// path as sendCustomRoomMessage. The three locals are captured by reference and rely on the call
// waiting until the lambda has finished.
bool ZRtcEngineImp::sendCustomMessage(const char* userId, const char* eventName, const char* content,
                                      const RtcConnection& /*connection*/) {
  if (isEmpty(userId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendCustomMessage: invalid userId";
    return false;
  }
  if (isEmpty(eventName)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendCustomMessage: invalid eventName";
    return false;
  }
  if (!room_.load()) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::sendCustomMessage: not joined";
    return false;
  }
  const std::string user(userId), event(eventName), data = textOf(content);
  return invokeOnSdkThread<bool>("ZRtcEngineImp::sendCustomMessage", [this, &user, &event, &data] {
    IRtcRoom* room = room_.load();
    return room && room->sendCustomMessage(user, event, data);
  });
}

// Acts on the engine's current room; the ids in connection are logged but not compared with it.
// The 0 returned says that the request was posted, not what the room made of it.
int ZRtcEngineImp::subscribeMillionAudio(const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE], roomId=" << orNull(connection.roomId)
                   << ", userId=" << orNull(connection.userId);
  if (!hasRoom("ZRtcEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE]")) return -1;
  postToRoom("ZRtcEngineImp::subscribeMillionAudio [ROOM][SUBSCRIBE]",
             [](IRtcRoom* room) { return room->subscribeMillionAudio(); });
  return 0;
}

int ZRtcEngineImp::unSubscribeMillionAudio(const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE], roomId=" << orNull(connection.roomId)
                   << ", userId=" << orNull(connection.userId);
  if (!hasRoom("ZRtcEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE]")) return -1;
  postToRoom("ZRtcEngineImp::unSubscribeMillionAudio [ROOM][SUBSCRIBE]",
             [](IRtcRoom* room) { return room->unSubscribeMillionAudio(); });
  return 0;
}

// The checks run in the order of their codes: -3 for no room, -4 for the model, -5 for the stream
// type and -6 for a room mismatch. sourceType and remoteUserId are not checked and reach the room
// as given.
int ZRtcEngineImp::changeSubscribeVideoStream(const char* remoteUserId, VideoStreamModelType modelType,
                                              VideoStreamType streamType, VideoSourceType sourceType,
                                              const RtcConnection& connection) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE]"
                   << ", userId=" << orNull(connection.userId) << ", modelType=" << modelType
                   << ", streamType=" << streamType << ", sourceType=" << sourceType
                   << ", roomId=" << orNull(connection.roomId) << ", remoteUserId=" << orNull(remoteUserId);
  IRtcRoom* room = room_.load();
  if (!room) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE] not joined";
    return -3;
  }
  // Enum arguments can carry values outside their named constants when they come from a cast
  // integer, so only the two known models are let through, and likewise the two stream types
  // below.
  if (modelType != kVideoStreamModelSingle && modelType != kVideoStreamModelMulti) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid modelType";
    return -4;
  }
  if (streamType != kVideoStreamHigh && streamType != kVideoStreamLow) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE] invalid streamType";
    return -5;
  }
  const std::string current = room->getRoomId();
  const std::string expected = textOf(connection.roomId);
  // The connection must name the room the engine is in, which the million-audio calls do not ask
  // for. With the engine in "r1" and connection.roomId "r2" the result is -6 and no task is
  // posted, so the change cannot land in a room the caller did not mean.
  if (current != expected) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE] room mismatch, current=" << current
                      << ", expected=" << expected;
    return -6;
  }
  // The remote user id is captured as an owned text, since the caller's pointer need not outlive
  // this call; the enums are plain values.
  postToRoom("ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE]", [user = textOf(remoteUserId), modelType,
                                                                       streamType, sourceType](IRtcRoom* room) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::changeSubscribeVideoStream [SUBSCRIBE] processing, userId=" << user
                     << ", modelType=" << modelType << ", streamType=" << streamType << ", sourceType=" << sourceType;
    return room->changeSubscribeVideoStream(user, modelType, streamType, sourceType);
  });
  return 0;
}

// Maps true to 1 and false to 2, so 0 is never passed. It needs neither a room nor a context, and
// the setting takes effect only when the task runs on sdk_thread, not by the time this method
// returns.
void ZRtcEngineImp::setEnv(bool isGray) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setEnv [ENGINE] isGray=" << (isGray ? 1 : 0);
  post("ZRtcEngineImp::setEnv [ENGINE]", [isGray] { zrtc::client::signal::setEnv(isGray ? 1 : 2); });
}

// Nothing is returned, so an empty id or a missing device info object can be noticed only in the
// log.
void ZRtcEngineImp::setDeviceId(const char* deviceId) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setDeviceId [ENGINE] deviceId=" << orNull(deviceId);
  if (isEmpty(deviceId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setDeviceId [ENGINE] invalid param";
    return;
  }
  post("ZRtcEngineImp::setDeviceId [ENGINE]", [this, id = std::string(deviceId)] {
    // context_ is looked at inside the task rather than on the caller's thread, so a call made
    // just ahead of it in the queue that sets the context up still counts.
    IDeviceInfo* info = context_ ? context_->getDeviceInfo() : nullptr;
    if (!info) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setDeviceId [ENGINE] failed: deviceInfo is null";
      return;
    }
    info->setDeviceId(id);
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::setDeviceId [ENGINE] success: " << id;
  });
}

// The text is checked before anything is stored: a bad localServerUrl returns -1 and leaves both
// the earlier URL and the earlier config text in place. A document that is not an object, such as
// [1], has no member to check and is stored as it is.
int ZRtcEngineImp::setSDKConfig(const char* config) {
  if (isEmpty(config)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setSDKConfig [ENGINE] config is null";
    return -1;
  }
  // The member "localServerUrl" names the local service that "sdk_local_server_enable" chooses.
  const nlohmann::json doc = zrtc::common::parseJsonText(config);
  std::string localServer;
  // The order of tests matters. Calling contains first is needed because operator[] on a const
  // document must not be given a missing key, and is_string below comes before get, which throws
  // on another type. So {"localServerUrl": 5} gives -1 rather than an exception.
  if (doc.is_object() && doc.contains("localServerUrl")) {
    const nlohmann::json& url = doc["localServerUrl"];
    if (!url.is_string() || !isLocalServerUrl(url.get<std::string>())) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setSDKConfig [ENGINE] localServerUrl is not an https origin";
      return -1;
    }
    localServer = url.get<std::string>();
  }
  // Without the member the text stays empty and a URL set by an earlier call is kept; leaving it
  // out does not reset it. Both setters run on the caller's thread before the task is posted, so
  // the re-reading finds the new values.
  if (!localServer.empty()) zrtc::client::signal::setLocalServerUrl(localServer);
  zrtc::client::signal::setSDKConfigString(std::string(config));
  // An application can hand its text in only once the engine exists, after its first reading of the
  // documents; so it is read again now, behind the start-up on sdk_thread.
  post("ZRtcEngineImp::setSDKConfig [ENGINE]", [this] {
    // Before initialisation there is no manager to tell, so the task does nothing and the stored
    // text waits for the first reading. The caller gets 0 in either case.
    IRtcConfigManage* manage = initialized_ && context_ ? context_->getConfigManage() : nullptr;
    if (manage) manage->reloadDocuments();
  });
  return 0;
}

// The text is looked up once and then kept for the whole process, shared by all engine objects.
// Until a context exists the result is an empty string and the next call tries again.
const char* ZRtcEngineImp::getVersion() {
  static std::mutex version_mutex;
  // Allocated once and deliberately not freed, so no destructor runs at exit and a pointer handed
  // out earlier stays valid even then. Once filled, the string is not written again, which keeps
  // the returned c_str() stable without the lock.
  static std::string* version = new std::string();
  // Held across both the test and the assignment, so two threads making the first call cannot
  // write the string at the same time.
  std::lock_guard<std::mutex> lock(version_mutex);
  if (version->empty() && context_) {
    if (IDeviceInfo* info = context_->getDeviceInfo()) {
      *version = info->getSdkVersion();
      RTC_LOG(LS_INFO) << "ZRtcEngineImp::getVersion [ENGINE] " << *version;
    } else {
      *version = "1.0.0";
      RTC_LOG(LS_WARNING) << "ZRtcEngineImp::getVersion [ENGINE] deviceInfo is null, using default";
    }
  }
  return version->c_str();
}

// The returned pointer is to a string literal, the same for every code; callers must not free or
// modify it.
const char* ZRtcEngineImp::getErrorDescription(int code) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::getErrorDescription [ENGINE] not implemented, code=" << code;
  return "Unknown error";
}

int ZRtcEngineImp::queryDeviceScore() {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::queryDeviceScore [ENGINE] not implemented";
  return 0;
}

// The info struct is left untouched although the result is 0, so a caller must not read it as
// filled in.
int ZRtcEngineImp::getUserInfoByUserId(const char* userId, UserInfo* /*info*/) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::getUserInfoByUserId [USER] not implemented"
                      << ", userId=" << orNull(userId);
  return 0;
}

int ZRtcEngineImp::registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::registerLocalUserInfo [USER] not implemented"
                      << ", appId=" << orNull(appId) << ", userId=" << orNull(userId)
                      << ", nickName=" << orNull(nickName);
  return 0;
}

int ZRtcEngineImp::setLocalRenderMode(VideoSourceType sourceType, int renderMode, int mirrorMode) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setLocalRenderMode [RENDER] not implemented"
                      << ", sourceType=" << sourceType << ", renderMode=" << renderMode
                      << ", mirrorMode=" << mirrorMode;
  return 0;
}

int ZRtcEngineImp::setLocalRenderTargetFps(VideoSourceType sourceType, int targetFps) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setLocalRenderTargetFps [RENDER] not implemented"
                      << ", sourceType=" << sourceType << ", targetFps=" << targetFps;
  return 0;
}

int ZRtcEngineImp::setRemoteRenderTargetFps(VideoSourceType sourceType, int targetFps) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setRemoteRenderTargetFps [RENDER] not implemented"
                      << ", sourceType=" << sourceType << ", targetFps=" << targetFps;
  return 0;
}

int ZRtcEngineImp::setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int renderMode, int mirrorMode,
                                       const RtcConnection& /*connection*/) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setRemoteRenderMode [RENDER] not implemented"
                      << ", userId=" << orNull(userId) << ", sourceType=" << sourceType << ", renderMode=" << renderMode
                      << ", mirrorMode=" << mirrorMode;
  return 0;
}

int ZRtcEngineImp::enableAudioVolumeIndication(int interval, int smooth, bool reportVad) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::enableAudioVolumeIndication [AUDIO] not implemented"
                      << ", interval=" << interval << ", smooth=" << smooth << ", reportVad=" << reportVad;
  return 0;
}

int ZRtcEngineImp::enableLoopbackRecording(bool enabled, const char* deviceName) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::enableLoopbackRecording [AUDIO] not implemented"
                      << ", enabled=" << enabled << ", deviceName=" << orNull(deviceName);
  return 0;
}

int ZRtcEngineImp::adjustLoopbackSignalVolume(int volume) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::adjustLoopbackSignalVolume [AUDIO] not implemented, volume=" << volume;
  return 0;
}

int ZRtcEngineImp::getLoopbackRecordingVolume() {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::getLoopbackRecordingVolume [AUDIO] not implemented";
  return 0;
}

// The id array is not read, so it may be null whatever count says; count is only logged. The three
// list setters that follow behave alike.
int ZRtcEngineImp::setSubscribeAudioBlocklist(const char** /*userIds*/, int count, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setSubscribeAudioBlocklist [SUBSCRIBE] not implemented"
                      << ", userIdNumber=" << count;
  return 0;
}

int ZRtcEngineImp::setSubscribeAudioAllowlist(const char** /*userIds*/, int count, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setSubscribeAudioAllowlist [SUBSCRIBE] not implemented"
                      << ", userIdNumber=" << count;
  return 0;
}

int ZRtcEngineImp::setSubscribeVideoBlocklist(const char** /*userIds*/, int count, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setSubscribeVideoBlocklist [SUBSCRIBE] not implemented"
                      << ", userIdNumber=" << count;
  return 0;
}

int ZRtcEngineImp::setSubscribeVideoAllowlist(const char** /*userIds*/, int count, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setSubscribeVideoAllowlist [SUBSCRIBE] not implemented"
                      << ", userIdNumber=" << count;
  return 0;
}

int ZRtcEngineImp::setRemoteVideoSubscriptionOptions(const char* userId, const VideoSubscriptionOptions& options,
                                                     const RtcConnection& /*connection*/) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setRemoteVideoSubscriptionOptions [SUBSCRIBE] not implemented"
                      << ", userId=" << orNull(userId) << ", sourceType=" << options.sourceType
                      << ", maxWidth=" << options.maxWidth << ", maxHeight=" << options.maxHeight
                      << ", maxBitrate=" << options.maxBitrate;
  return 0;
}

int ZRtcEngineImp::setLogLevel(int level) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::setLogLevel [ENGINE] not implemented, level=" << level;
  return 0;
}

// The format and the variable arguments are not read, so no va_list is started and a mismatch
// between them has no effect here.
int ZRtcEngineImp::writeLog(int level, const char* /*format*/, ...) {
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::writeLog [ENGINE] not implemented, level=" << level;
  return 0;
}

}  // namespace ZRtcEngine
