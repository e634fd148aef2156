// The room object's media operations: rendering and muting local and remote streams, million audio, encoder
// settings, previews and pushed frames, the mixed stream, SEI and custom messages, and other rooms.
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "ZRoom/zrtc_local_user_imp.h"
#include "ZRoom/zrtc_remote_user_imp.h"
#include "ZRoom/zrtc_room_imp.h"
#include "client/room/room_client_json.h"
#include "rtc_base/logging.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
using zrtc::client::room::dumpJson;
using zrtc::client::room::parseInt32Prefix;

// 99 is the second application-fed kind, handled like 98.
bool IsCameraType(VideoSourceType type) {
  // Muting, encoder settings and mix layouts all test this first, so a kind added here changes its
  // routing in all three places at once.
  return type == kVideoSourceCamera || type == kVideoSourceCustom || type == kVideoSourceCustomSecond;
}

}  // namespace

// Gate for calls that need a joined room. In any state but RoomJoined it logs, hands the same text
// to the observer as onWarning with code -1, and returns false. Callers then return -1, so the
// message given here is what the application gets to see.
bool ZRtcRoomImp::requireJoined(const char* message) {
  if (roomState_ == RoomJoined) return true;
  RTC_LOG(LS_WARNING) << "ZRtcRoomImp [ROOM] " << message << " current state: " << roomState_;
  raise([&](IRtcRoomObserver* o) { o->onWarning(this, -1, message); });
  return false;
}

int ZRtcRoomImp::setupLocalVideo(const VideoCanvas& canvas) { return localUser_->setupLocalVideo(canvas); }

// There is no joined check here. What counts is that the user is already in remoteUsersMap_, which
// the join answer or an arrival fills; before that the call gives -1 and the canvas is not kept
// for later.
int ZRtcRoomImp::setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) {
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] RoomImp: remote user NOT found in map, userId=" << userId
                      << ", remoteUsersMap_.size=" << remoteUsersMap_.size();
    return -1;
  }
  return it->second->setupRemoteVideo(canvas);
}

int ZRtcRoomImp::muteLocalAudioStream(bool mute) {
  if (!requireJoined("Cannot mute local audio stream when not in Joined state.")) return -1;
  return localUser_->muteLocalAudioStream(mute);
}

// Camera and screen kinds go to different methods of the local user. A kind in neither group gives
// -1 without a warning to the observer, unlike the not-joined case, which raises one.
int ZRtcRoomImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  if (!requireJoined("Cannot mute local video stream when not in Joined state.")) return -1;
  if (IsCameraType(sourceType)) return localUser_->muteLocalVideoStream(mute, sourceType);
  if (IsScreenSource(sourceType)) return localUser_->muteLocalScreenStream(mute, sourceType);
  return -1;
}

// The result -1 covers both a room that is not joined and an unknown user, but only the first also
// reaches the observer as a warning.
int ZRtcRoomImp::muteRemoteAudioStream(const std::string& userId, bool mute) {
  if (!requireJoined("Cannot mute remote audio stream when not in Joined state.")) return -1;
  auto it = remoteUsersMap_.find(userId);
  return it == remoteUsersMap_.end() ? -1 : it->second->muteRemoteAudioStream(mute);
}

int ZRtcRoomImp::muteRemoteVideoStream(const std::string& userId, VideoSourceType /*sourceType*/, bool mute) {
  if (!requireJoined("Cannot mute remote video stream when not in Joined state.")) return -1;
  auto it = remoteUsersMap_.find(userId);
  return it == remoteUsersMap_.end() ? -1 : it->second->muteRemoteVideoStream(mute);
}

// Acts on the users in the table at the moment of the call and stores no room-wide flag. Results
// of the single users are dropped, so a joined room gives 0 even when the table is empty.
int ZRtcRoomImp::muteAllRemoteAudioStreams(bool mute) {
  if (!requireJoined("Cannot mute all remote audio streams when not in Joined state.")) return -1;
  for (auto& [id, user] : remoteUsersMap_) user->muteRemoteAudioStream(mute);
  return 0;
}

int ZRtcRoomImp::muteAllRemoteVideoStreams(bool mute) {
  if (!requireJoined("Cannot mute all remote video streams when not in Joined state.")) return -1;
  for (auto& [id, user] : remoteUsersMap_) user->muteRemoteVideoStream(mute);
  return 0;
}

int ZRtcRoomImp::subscribeMillionAudio() {
  if (!requireJoined("subscribeMillionAudio: not in Joined state.")) return -1;
  return roomContext_->subscribeMillionAudio();
}

int ZRtcRoomImp::unSubscribeMillionAudio() {
  if (!requireJoined("unSubscribeMillionAudio: not in Joined state.")) return -1;
  return roomContext_->unSubscribeMillionAudio();
}

int ZRtcRoomImp::enableInEarMonitoring(bool enabled) { return roomContext_->enableInEarMonitoring(enabled); }

int ZRtcRoomImp::setAudioCaptureVolume(int channel, int volume) {
  return roomContext_->setAudioCaptureVolume(channel, volume);
}

int ZRtcRoomImp::setSubscribeAudioBlocklist(const std::vector<std::string>&) { return 0; }
int ZRtcRoomImp::setSubscribeAudioAllowlist(const std::vector<std::string>&) { return 0; }
int ZRtcRoomImp::setSubscribeVideoBlocklist(const std::vector<std::string>&) { return 0; }
int ZRtcRoomImp::setSubscribeVideoAllowlist(const std::vector<std::string>&) { return 0; }

// Frames that arrive outside the joined state are dropped silently. requireJoined is not used, as
// it would log and raise a warning for each frame pushed too early.
void ZRtcRoomImp::mixExternalAudioData(const AudioFrame& frame) {
  if (roomState_ == RoomJoined) roomContext_->mixExternalAudioData(frame);
}

void ZRtcRoomImp::mixShareAudioData(const AudioFrame& frame) {
  if (roomState_ == RoomJoined) roomContext_->mixShareAudioData(frame);
}

int ZRtcRoomImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  if (IsCameraType(config.sourceType)) {
    // Camera settings are kept before they are applied, because onRemoteUserCountChanged later
    // builds its configurations from this copy. Screen settings are not kept, and the participant
    // count does not affect them.
    videoEncoderConfig_ = config;
    return localUser_->setVideoEncoderConfiguration(config);
  }
  if (IsScreenSource(config.sourceType)) return localUser_->setScreenEncoderConfiguration(config);
  return -1;
}

int ZRtcRoomImp::startPreview(VideoSourceType sourceType) { return localUser_->startPreview(sourceType); }
int ZRtcRoomImp::stopPreview(VideoSourceType sourceType) { return localUser_->stopPreview(sourceType); }
int ZRtcRoomImp::pushEncodedVideoFrame(const VideoFrame& frame) { return localUser_->pushEncodedVideoFrame(frame); }

// The answer is the local camera stream id whichever user is named. The mix code calls this only
// after it has matched the user with the local one, and takes remote ids from the user object
// instead.
std::string ZRtcRoomImp::findVideoStreamIdByUserId(const std::string& /*userId*/) {
  return localUser_->videoStreamId();
}

std::string ZRtcRoomImp::findVideoScreenStreamIdByUserId(const std::string& /*userId*/) {
  return localUser_->screenStreamId();
}

// ---- Messages

bool ZRtcRoomImp::sendSEIMsg(const std::string& message) {
  // A nonzero result from the context becomes true, here and in the two custom message calls.
  // connectOtherRoom reads the context's result the other way round, with 0 as success, so the two
  // conventions must not be mixed. The message travels with the local camera stream, named by its
  // id.
  return roomContext_->sendSEIMsg(message, localUser_->videoStreamId()) != 0;
}

bool ZRtcRoomImp::sendCustomRoomMessage(const std::string& eventName, const std::string& content) {
  return roomContext_->customSignalToRoom(eventName, content) != 0;
}

// Addresses one user by going from user id to table entry to peer id to number. Each step can
// fail, and then false is returned before anything is sent.
bool ZRtcRoomImp::sendCustomMessage(const std::string& userId, const std::string& eventName,
                                    const std::string& content) {
  ZRtcRemoteUserImp* user = findRemoteUserById(userId);
  if (!user) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::sendCustomMessage [ROOM] sendCustomMessage: Remote user not found for userId: "
                      << userId;
    return false;
  }
  // A remote user can be in the table and still have no peer id; the context addresses a peer by
  // number, so there would be nothing to send to.
  if (user->peerId().empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::sendCustomMessage [ROOM] sendCustomMessage: peerId is empty for userId: "
                      << userId;
    return false;
  }
  // Peer ids are held as text in the table, while the signalling call takes a 32-bit number.
  int32_t peer = 0;
  if (!parseInt32Prefix(user->peerId(), &peer)) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::sendCustomMessage [ROOM] sendCustomMessage: Failed to convert peerId to int: "
                      << user->peerId();
    return false;
  }
  return roomContext_->customSignalToPeer(peer, eventName, content) != 0;
}

// ---- The mixed stream

std::string ZRtcRoomImp::convertPublishMixStreamParams(const RoomStreamMixParam& params) {
  // These encoder values are written even when they are zero. An empty string returned from this
  // method means failure, and startPublishMixStream relies on that.
  json encode = {{"audioSampleRate", params.audioSampleRate}, {"audioBitrate", params.audioBitrate},
                 {"audioChannels", params.audioChannels},     {"videoBitrate", params.videoBitrate},
                 {"videoWidth", params.videoWidth},           {"videoHeight", params.videoHeight},
                 {"videoFrame", params.videoFrame},           {"videoGop", params.videoGop}};
  // Optional settings are left out of the document when unset. A background colour of 0 counts as
  // unset, so it is not sent.
  if (!params.seiText.empty()) encode["seiText"] = params.seiText;
  if (params.backgroundColor != 0) encode["backgroundColor"] = params.backgroundColor;
  if (!params.backgroundImg.empty()) encode["backgroundImg"] = params.backgroundImg;
  // Created as an array so that a mix without usable layouts still carries an empty list rather
  // than a JSON null.
  json users = json::array();
  const std::string localUserId = getUserId();
  // A layout without a user is skipped, but a layout whose user has no stream ends the whole
  // conversion. With three layouts where the second has no userId, the document lists the first
  // and third; if the second instead names a user whose stream id is empty, the result is an empty
  // string and nothing is published.
  for (size_t i = 0; i < params.layouts.size(); ++i) {
    const RoomVideoLayout& layout = params.layouts[i];
    // The user id may be absent altogether, so presence is tested before the text is read.
    if (!layout.userId || layout.userId->empty()) {
      RTC_LOG(LS_WARNING) << "ZRtcRoomImp::convertPublishMixStreamParams [MIX] Skipping layout with empty userId at "
                             "index "
                          << i;
      continue;
    }
    const std::string& userId = *layout.userId;
    std::string streamId;
    if (IsCameraType(layout.sourceType)) {
      // The local user is not in the remote table, so its id has to be matched before the lookup,
      // which would otherwise fail and end the conversion.
      if (userId == localUserId) {
        streamId = findVideoStreamIdByUserId(userId);
      } else if (ZRtcRemoteUserImp* user = findRemoteUserById(userId)) {
        streamId = user->getVideoStreamId();
      } else {
        RTC_LOG(LS_ERROR) << "ZRtcRoomImp::convertPublishMixStreamParams [MIX] Remote user not found for userId: "
                          << userId;
        return std::string();
      }
    } else {
      streamId = findVideoScreenStreamIdByUserId(userId);
    }
    // Catches users who are known but have no stream id at this moment, for example a participant
    // who has joined without publishing video.
    if (streamId.empty()) {
      RTC_LOG(LS_ERROR) << "ZRtcRoomImp::convertPublishMixStreamParams [MIX] streamId not found for userId: "
                        << userId;
      return std::string();
    }
    // The two mix flags are written as the numbers 1 and 0, not as JSON booleans.
    json entry = {{"userId", userId},
                  {"streamId", streamId},
                  {"width", layout.width},
                  {"height", layout.height},
                  {"locationX", layout.locationX},
                  {"locationY", layout.locationY},
                  {"layer", layout.layer},
                  {"audioMix", layout.audioMix ? 1 : 0},
                  {"videoMix", layout.videoMix ? 1 : 0},
                  {"renderMode", layout.renderMode}};
    if (layout.backgroundColor != 0) entry["backgroundColor"] = layout.backgroundColor;
    if (layout.backgroundImg && !layout.backgroundImg->empty()) entry["backgroundImg"] = *layout.backgroundImg;
    users.push_back(entry);
  }
  return dumpJson({{"pushLiveUrl", params.pushLiveUrl},
                   {"layoutTemplate", 2},
                   {"outputType", 2},
                   {"outputEncode", encode},
                   {"mcuUserInfos", users}});
}

int ZRtcRoomImp::startPublishMixStream(const RoomStreamMixParam& params) {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::startPublishMixStream";
  const std::string document = convertPublishMixStreamParams(params);
  // The conversion is the only check made here. On failure the context is not called, and the
  // observer gets error -112 in addition to the -1 returned to the caller.
  if (document.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::startPublishMixStream [MIX] Invalid parameters: params is empty";
    raise([this](IRtcRoomObserver* o) {
      o->onError(this, -112, "Failed to start publish mix stream: cannot find streamId for userId");
    });
    return -1;
  }
  return roomContext_->startPublishMixStream(document);
}

int ZRtcRoomImp::stopPublishMixStream() {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::stopPublishMixStream";
  return roomContext_->stopPublishMixStream();
}

// ---- Other rooms

int ZRtcRoomImp::connectOtherRoom(const ConnectRoomParams& params) {
  // The user's media already arrives in this room.
  if (remoteUsersMap_.count(params.userId)) return 0;
  // The request goes out before connectedRooms_ is touched, so a refused connection leaves no
  // entry behind. A user already in the remote table has returned 0 above without a request or an
  // entry.
  const int ret = roomContext_->connectOtherRoom(dumpJson(
      {{"userRoomId", params.roomId}, {"userId", params.userId}, {"mutualPulling", params.mutualPulling}}));
  if (ret != 0) return ret;
  // A pair of room and user is listed once. Connecting the same pair again after a disconnect sets
  // the flag on the old entry instead of adding a second one; the same user in a different room
  // gets an entry of its own.
  for (ConnectRoomParams& room : connectedRooms_) {
    if (room.roomId == params.roomId && room.userId == params.userId) {
      room.connected = true;
      return 0;
    }
  }
  connectedRooms_.push_back(params);
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::connectOtherRoom [ROOM] Cross-room connected, userRoomId=" << params.roomId
                   << ", userId=" << params.userId;
  return 0;
}

// The user's audio and video are muted before the request goes out. A missing user is only logged
// and the request is still sent, since the other room can be connected before its user has arrived
// here.
int ZRtcRoomImp::disconnectOtherRoom(const ConnectRoomParams& params) {
  if (ZRtcRemoteUserImp* user = findRemoteUserById(params.userId)) {
    user->muteRemoteAudioStream(true);
    user->muteRemoteVideoStream(true);
  } else {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::disconnectOtherRoom remote user not found for userId=" << params.userId;
  }
  const int ret =
      roomContext_->disconnectOtherRoom(dumpJson({{"userRoomId", params.roomId}, {"userId", params.userId}}));
  if (ret != 0) return ret;
  // The entry is marked as not connected but stays in the list. onUserLeaveRoom removes it when
  // the user really leaves, and needs it there to raise onDisconnectOtherRoom. A pair that is not
  // listed still gives 0, because the request itself succeeded.
  for (ConnectRoomParams& room : connectedRooms_) {
    if (room.roomId == params.roomId && room.userId == params.userId) {
      room.connected = false;
      return 0;
    }
  }
  RTC_LOG(LS_WARNING) << "ZRtcRoomImp::disconnectOtherRoom room not found in connected list: userRoomId="
                      << params.roomId << ", userId=" << params.userId;
  return 0;
}

// Uses its own result codes instead of requireJoined, so the observer gets no warning: -4 for a
// room that is not joined, -6 for an unknown user, -7 for a user without a video stream.
int ZRtcRoomImp::changeSubscribeVideoStream(const std::string& userId, VideoStreamModelType modelType,
                                            VideoStreamType streamType, VideoSourceType /*sourceType*/) {
  if (roomState_ != RoomJoined) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::changeSubscribeVideoStream: Room is not in joined state, current state: "
                      << roomState_;
    return -4;
  }
  ZRtcRemoteUserImp* user = findRemoteUserById(userId);
  if (!user) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::changeSubscribeVideoStream: Remote user not found for userId: " << userId;
    return -6;
  }
  if (user->getVideoStreamId().empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::changeSubscribeVideoStream: videoStreamId is empty for userId: " << userId;
    return -7;
  }
  // The stream is named by id, not by user, which is why an empty id is turned away above. The
  // returned 0 says that the request was handed over; the context's own answer is not passed on.
  roomContext_->changeVideoStream(user->getVideoStreamId(), modelType, streamType);
  return 0;
}

}  // namespace ZRtcEngine
