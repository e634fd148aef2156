// The room object's table of remote users: the users of the join answer, users joining and leaving, the
// participant-count rule, stream ids and their owners, arriving tracks, closed streams, SEI and custom
// messages.
#include <nlohmann/json.hpp>

#include "ZRoom/zrtc_local_user_imp.h"
#include "ZRoom/zrtc_remote_user_imp.h"
#include "ZRoom/zrtc_room_imp.h"
#include "client/room/room_client_json.h"
#include "rtc_base/logging.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
using zrtc::client::room::arrayMember;
using zrtc::client::room::parseOutside;

// Returns a pointer into the JSON value, not a copy, so it must not outlive the document. Null
// stands for a value that is no object, a missing key or a member that is not text: for {"peerId":
// 7} the peer id counts as missing.
const std::string* Text(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The encode level the local camera drops to as the room fills up.
int EncodeLevelFor(int remoteUsers, int storedLevel) {
  // With a stored level of 3, an empty room gives 3, one remote user gives 2, two or three give 1,
  // and four or more give 0. The stored level is used only when nobody else is there.
  if (remoteUsers <= 0) return storedLevel;
  if (remoteUsers == 1) return 2;
  if (remoteUsers <= 3) return 1;
  return 0;
}

}  // namespace

// Peers are read before streams because a stream entry names its owner by peer id only. The first
// pass creates the users that carry those peer ids, and the second could match nobody without it.
void ZRtcRoomImp::handleRemoteUsersFromInfo(const json& info) {
  const std::string localUserId = getUserId();
  if (const json* peers = arrayMember(info, "peers")) {
    for (const json& peer : *peers) {
      const std::string* userId = Text(peer, "userId");
      const std::string* peerId = Text(peer, "peerId");
      // User id and peer id are both required, while a missing nickname becomes an empty string. A
      // bad entry is skipped and the rest of the list is still read.
      if (!userId || !peerId) {
        RTC_LOG(LS_WARNING) << "ZRtcRoomImp::handleRemoteUsersFromInfo [USER] Invalid peer data - missing userId or "
                               "peerId";
        continue;
      }
      const std::string* nickName = Text(peer, "nickName");
      // The list can contain the local user. Its entry supplies the local peer id, which
      // senderUserId compares with later; each other entry goes through addRemoteUser and so
      // reaches the observer as a joined user.
      if (*userId == localUserId)
        localUser_->setPeerId(*peerId);
      else
        addRemoteUser(*userId, *peerId, nickName ? *nickName : std::string());
    }
  } else {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::handleRemoteUsersFromInfo [USER] No peers array found in JSON info";
  }
  const json* streams = arrayMember(info, "streamInfos");
  if (!streams) return;
  for (const json& stream : *streams) {
    const std::string* peerId = Text(stream, "peerId");
    const std::string* streamId = Text(stream, "streamId");
    const std::string* kind = Text(stream, "kind");
    if (!peerId || !streamId || !kind) {
      RTC_LOG(LS_WARNING) << "ZRtcRoomImp::handleRemoteUsersFromInfo [USER] Invalid streamInfo data - missing "
                             "required fields";
      continue;
    }
    // The table is keyed by user id, so a peer id has to be found by walking through it. Streams
    // of the local user find no owner here, since that user is not in the table, and are skipped.
    ZRtcRemoteUserImp* owner = nullptr;
    for (auto& [id, user] : remoteUsersMap_) {
      if (user->peerId() == *peerId) {
        owner = user.get();
        break;
      }
    }
    if (!owner) {
      RTC_LOG(LS_WARNING) << "ZRtcRoomImp::handleRemoteUsersFromInfo [USER] No remote user found for peerId: "
                          << *peerId;
      continue;
    }
    // Entries of a kind other than video or audio are ignored without a log line.
    if (*kind == "video")
      owner->setVideoStreamId(*streamId);
    else if (*kind == "audio")
      owner->setAudioStreamId(*streamId);
  }
}

void ZRtcRoomImp::addRemoteUser(const std::string& userId, const std::string& peerId, const std::string& nickName) {
  // Keeps the local user out of the table, so its size is the number of remote users and the
  // encode level can be taken from it directly.
  if (userId == getUserId()) return;
  // A repeated arrival leaves the existing object alone, with its stream ids and tracks, and
  // raises no second onUserJoined.
  if (remoteUsersMap_.count(userId)) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::addRemoteUser [USER] Remote user already exists: " << userId;
    return;
  }
  auto user = std::make_unique<ZRtcRemoteUserImp>(roomContext_, getRoomId(), userId, peerId);
  user->setObserver(this);
  // The table owns the user object from here on; other methods work with plain pointers into it.
  remoteUsersMap_.emplace(userId, std::move(user));
  // Runs after the insertion so that the newcomer is counted. When the second remote user arrives,
  // the size is 2 and the camera goes to level 1, before the observer hears of the arrival.
  onRemoteUserCountChanged(static_cast<int>(remoteUsersMap_.size()), 0);
  raise([&](IRtcRoomObserver* o) { o->onUserJoined(this, userId, nickName, 0); });
}

void ZRtcRoomImp::removeRemoteUser(const std::string& userId) {
  if (userId == getUserId()) return;
  auto it = remoteUsersMap_.find(userId);
  if (it == remoteUsersMap_.end()) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::removeRemoteUser [USER] Remote user not found in map: " << userId;
    return;
  }
  // Destroys the user object, so no pointer from findRemoteUserById may be used for this user
  // afterwards. The count below is taken after this step: going from two remote users to one moves
  // the level from 1 to 2.
  remoteUsersMap_.erase(it);
  onRemoteUserCountChanged(static_cast<int>(remoteUsersMap_.size()), 0);
  raise([&](IRtcRoomObserver* o) { o->onUserOffline(this, userId); });
}

// Works on a copy and leaves videoEncoderConfig_ as the application set it, otherwise the chosen
// level would be lost once the first user joined. With a stored level of 3, one arrival sends 2
// and that user's departure sends 3 again. With multiStream set, the participant count changes
// nothing.
void ZRtcRoomImp::onRemoteUserCountChanged(int remoteUserCount, int /*unused*/) {
  if (videoEncoderConfig_.multiStream) return;
  VideoEncoderConfiguration config = videoEncoderConfig_;
  config.resolution = EncodeLevelFor(remoteUserCount, videoEncoderConfig_.resolution);
  localUser_->setVideoEncoderConfiguration(config);
}

// The pointer belongs to the table and is valid until the user is removed. A miss is logged as an
// error, so code that expects misses, such as getUserVideoStreamId, searches the table directly.
ZRtcRemoteUserImp* ZRtcRoomImp::findRemoteUserById(const std::string& userId) {
  auto it = remoteUsersMap_.find(userId);
  if (it != remoteUsersMap_.end()) return it->second.get();
  RTC_LOG(LS_ERROR) << "ZRtcRoomImp::findRemoteUserById [USER] Remote user not found in remoteUsersMap_: " << userId;
  return nullptr;
}

std::string ZRtcRoomImp::findUserIdByStreamId(const std::string& streamId) {
  // An empty id must be refused before the comparisons. A user without a published stream holds an
  // empty id, and would otherwise be returned as the owner.
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::findUserIdByStreamId [USER] findUserIdByStreamId: streamId is empty";
    return std::string();
  }
  // The local streams are compared first, so callers can get the local user id back and have to
  // handle that case themselves, as the two close handlers do.
  if (streamId == localUser_->videoStreamId() || streamId == localUser_->audioStreamId()) return getUserId();
  for (auto& [id, user] : remoteUsersMap_) {
    if (user->getVideoStreamId() == streamId) {
      RTC_LOG(LS_INFO) << "ZRtcRoomImp::findUserIdByStreamId [USER] Found streamId in remote user video stream: "
                       << streamId;
      return id;
    }
    if (user->getAudioStreamId() == streamId) {
      RTC_LOG(LS_INFO) << "ZRtcRoomImp::findUserIdByStreamId [USER] Found streamId in remote user audio stream: "
                       << streamId;
      return id;
    }
  }
  // On a miss the known ids are written to the log, one line per user, to show whether the stream
  // is unknown or was announced under another id.
  RTC_LOG(LS_WARNING) << "ZRtcRoomImp::findUserIdByStreamId [USER] No matching userId found for streamId: " << streamId;
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::findUserIdByStreamId [USER] Current users count - local: 1, remote: "
                   << remoteUsersMap_.size();
  RTC_LOG(LS_INFO) << "Local user: " << getUserId() << ", videoStreamId: " << localUser_->videoStreamId()
                   << ", audioStreamId: " << localUser_->audioStreamId();
  for (auto& [id, user] : remoteUsersMap_)
    RTC_LOG(LS_INFO) << "Remote user: " << id << ", videoStreamId: " << user->getVideoStreamId()
                     << ", audioStreamId: " << user->getAudioStreamId();
  return std::string();
}

// Covers local and remote users alike. An unknown user and a user without a video stream both give
// an empty string, so the caller cannot tell them apart.
std::string ZRtcRoomImp::getUserVideoStreamId(const std::string& userId) {
  std::string id;
  if (userId == getUserId()) {
    id = localUser_->videoStreamId();
  } else if (auto it = remoteUsersMap_.find(userId); it != remoteUsersMap_.end()) {
    id = it->second->getVideoStreamId();
  }
  if (id.empty())
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::getUserVideoStreamId [USER] StreamId is empty for userId: " << userId
                        << ", using empty string";
  return id;
}

// ---- Room events

void ZRtcRoomImp::onUserJoinRoom(const std::string& userId, const std::string& nickName, const std::string& peerId) {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::onUserJoinRoom [USER] User joined, userId=" << userId << ", nickName=" << nickName
                   << ", peerId=" << peerId;
  // The peer id comes with the arrival, so messages can be sent to users who joined after this one.
  addRemoteUser(userId, peerId, nickName);
  // The user is already in the table at this point, so the observer gets onUserJoined before
  // onConnectOtherRoom. Entries are matched by user id alone, and the break limits the report to
  // one even if the user is listed for several rooms.
  for (const ConnectRoomParams& room : connectedRooms_) {
    if (room.userId != userId) continue;
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onUserJoinRoom [ROOM] Cross-room user joined, userId=" << userId;
    raise([&](IRtcRoomObserver* o) { o->onConnectOtherRoom(this, userId, 0, "User joined room successfully"); });
    break;
  }
}

void ZRtcRoomImp::onUserLeaveRoom(const std::string& userId) {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::onUserLeaveRoom [USER] User left, userId=" << userId;
  // The cross-room entry is dealt with before the user is removed, so onDisconnectOtherRoom comes
  // before onUserOffline, and the user is still in the table when it is raised.
  for (auto it = connectedRooms_.begin(); it != connectedRooms_.end(); ++it) {
    if (it->userId != userId) continue;
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onUserLeaveRoom [ROOM] Cross-room user left, userId=" << userId;
    raise([&](IRtcRoomObserver* o) { o->onDisconnectOtherRoom(this, userId, 0, "User left room"); });
    // Erasing invalidates the iterator, so the loop has to end right after it. One departure
    // therefore removes one entry.
    connectedRooms_.erase(it);
    break;
  }
  removeRemoteUser(userId);
}

// Fills two results from one text: the picked fields in data and the whole document in doc. Only a
// null document gives false. Valid JSON that is no object, such as [1], gives true and leaves data
// as it was passed in.
bool ZRtcRoomImp::parsePublishStreamData(const std::string& text, PublishStreamData& data, json& doc) {
  doc = parseOutside(text);
  if (doc.is_null()) return false;
  if (!doc.is_object()) return true;
  // A field that is missing or is not text keeps the value data already had.
  if (const std::string* v = Text(doc, "nickName")) data.nickName = *v;
  if (const std::string* v = Text(doc, "peerId")) data.peerId = *v;
  if (const std::string* v = Text(doc, "userId")) data.userId = *v;
  if (const json* infos = arrayMember(doc, "streamInfos")) {
    for (const json& info : *infos) {
      if (!info.is_object()) continue;
      const std::string* kind = Text(info, "kind");
      const std::string* streamId = Text(info, "streamId");
      const std::string id = streamId ? *streamId : std::string();
      // With several entries of one kind the last one wins, and an entry without a stream id sets
      // the field to an empty string.
      if (kind && *kind == "audio") data.audioStreamId = id;
      if (kind && *kind == "video") data.videoStreamId = id;
    }
  }
  return true;
}

void ZRtcRoomImp::onPublishStreamSuccess(const std::string& info) {
  PublishStreamData data;
  json doc;
  if (!parsePublishStreamData(info, data, doc)) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onPublishStreamSuccess [PUBLISH] onPublishStreamSuccess failed: not JSON";
    return;
  }
  // The parsed fields serve only to choose the receiver. The user object gets the whole document
  // and reads the stream details from it itself.
  if (data.userId == getUserId()) {
    localUser_->handleLocalUserPublishSuccess(doc);
    return;
  }
  if (ZRtcRemoteUserImp* user = findRemoteUserById(data.userId))
    user->handleRemoteUserPublishSuccess(doc);
  else
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onPublishStreamSuccess [PUBLISH] Remote user not found for userId: "
                      << data.userId;
}

// Hands an arriving track to the user whose stream id of the same kind matches. The ids must
// therefore be known before the track comes, from the join answer or a publish message; a track
// that matches nobody is logged and not stored.
void ZRtcRoomImp::onSubscrbeStream(webrtc::MediaStreamTrackInterface* track, const std::string& streamId,
                                   bool /*producerPaused*/) {
  if (!track) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: track is null, streamId=" << streamId;
    return;
  }
  const std::string kind = track->kind();
  for (auto& [id, user] : remoteUsersMap_) {
    // Kind and id are tested together, so an audio track is not attached as video even if its id
    // equals a video stream id.
    if (kind == webrtc::MediaStreamTrackInterface::kVideoKind && user->getVideoStreamId() == streamId) {
      user->setVideoTrack(track);
      return;
    }
    if (kind == webrtc::MediaStreamTrackInterface::kAudioKind && user->getAudioStreamId() == streamId) {
      user->setAudioTrack(track);
      return;
    }
  }
  RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: NO matching remote user for streamId=" << streamId
                      << ", trackKind=" << kind;
  for (auto& [id, user] : remoteUsersMap_)
    RTC_LOG(LS_INFO) << "[SETUP_REMOTE_VIDEO] onSubscrbeStream: existing user: " << id
                     << ", videoStreamId=" << user->getVideoStreamId() << ", audioStreamId=" << user->getAudioStreamId();
}

// Clears the stream id only. The track, the rendering and the subscription state are left to
// onConsumerClosed.
void ZRtcRoomImp::onProducerClosed(const std::string& kind, const std::string& streamId) {
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onProducerClosed [USER] streamId is empty, kind=" << kind;
    return;
  }
  // The owner is found through the stream id itself, so this lookup has to come before the id is
  // cleared.
  const std::string owner = findUserIdByStreamId(streamId);
  if (owner.empty()) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onProducerClosed [USER] Failed to find userId for streamId=" << streamId;
    return;
  }
  if (owner == getUserId()) {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onProducerClosed [USER] skip local user, userId=" << owner;
    return;
  }
  ZRtcRemoteUserImp* user = findRemoteUserById(owner);
  if (!user) return;
  if (kind == "video") {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onProducerClosed [USER] clear videoStreamId for userId=" << owner;
    user->clearVideoStreamId();
  } else if (kind == "audio") {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onProducerClosed [USER] clear audioStreamId for userId=" << owner;
    user->clearAudioStreamId();
  } else {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onProducerClosed [USER] Unknown kind=" << kind << " for userId=" << owner;
  }
}

// An empty stream id and an unknown one end in the same error. Beyond clearing the id as
// onProducerClosed does, this handler also detaches the track and marks the stream as
// unsubscribed.
void ZRtcRoomImp::onConsumerClosed(const std::string& kind, const std::string& streamId) {
  const std::string owner = streamId.empty() ? std::string() : findUserIdByStreamId(streamId);
  if (owner.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onConsumerClosed [USER] Failed to find userId for streamId=" << streamId;
    return;
  }
  if (owner == getUserId()) {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onConsumerClosed [USER] skip local user, userId=" << owner;
    return;
  }
  ZRtcRemoteUserImp* user = findRemoteUserById(owner);
  if (!user) return;
  if (kind == "video") {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onConsumerClosed [USER] video, clear track/render and mute for userId=" << owner;
    // Video needs one step more than audio: rendering is stopped once the track is detached. The
    // id is cleared last in both branches.
    user->setVideoTrack(nullptr);
    user->stopRenderVideoStream();
    user->updateVideoState(kStreamUnsubscribed);
    user->clearVideoStreamId();
  } else if (kind == "audio") {
    RTC_LOG(LS_INFO) << "ZRtcRoomImp::onConsumerClosed [USER] audio, clear track and mute for userId=" << owner;
    user->setAudioTrack(nullptr);
    user->updateAudioState(kStreamUnsubscribed);
    user->clearAudioStreamId();
  } else {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onConsumerClosed [USER] Unknown kind=" << kind << " for userId=" << owner;
  }
}

void ZRtcRoomImp::onSEIMessageReceived(const std::string& streamId, const std::string& message) {
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onSEIMessageReceived [VIDEO] onSEIMessageReceived: streamId is empty";
    return;
  }
  // An empty message is only worth a warning and is still delivered. A missing stream id or an
  // unknown owner stops the delivery, because the observer is told the sender's user id.
  if (message.empty())
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onSEIMessageReceived [VIDEO] onSEIMessageReceived: sei message is empty";
  const std::string sender = findUserIdByStreamId(streamId);
  if (sender.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onSEIMessageReceived [VIDEO] Failed to find userId for streamId=" << streamId;
    return;
  }
  if (!observer_.load()) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onSEIMessageReceived [VIDEO] observer_ is null, callback not called";
    return;
  }
  raise([&](IRtcRoomObserver* o) { o->onSEIMessageReceived(this, sender, message); });
}

// Turns a peer id into a user id. If peer "12" belongs to user "amy", "12" gives "amy"; text that
// matches no peer id comes back unchanged, so a value that is already a user id passes through.
// The tests for empty text keep it from matching users who have no peer id yet.
std::string ZRtcRoomImp::senderUserId(const std::string& peerOrName) {
  if (!peerOrName.empty() && peerOrName == localUser_->getPeerId()) return getUserId();
  for (auto& [id, user] : remoteUsersMap_)
    if (!peerOrName.empty() && user->peerId() == peerOrName) return id;
  return peerOrName;
}

void ZRtcRoomImp::onCustomRoomMessage(const std::string& userId, const std::string& nickName,
                                      const std::string& eventName, const std::string& data) {
  // The incoming userId can hold a peer id, so it is translated first and the observer gets the id
  // it knows from onUserJoined.
  const std::string sender = senderUserId(userId);
  raise([&](IRtcRoomObserver* o) { o->onCustomRoomMessage(this, sender, nickName, eventName, data); });
}

void ZRtcRoomImp::onCustomMessage(const std::string& userId, const std::string& nickName, const std::string& eventName,
                                  const std::string& data) {
  // Private messages get the same translation as room messages, so both callbacks name a sender in
  // the same way.
  const std::string sender = senderUserId(userId);
  raise([&](IRtcRoomObserver* o) { o->onCustomMessage(this, sender, nickName, eventName, data); });
}

}  // namespace ZRtcEngine
