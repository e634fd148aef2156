// The room's text and control traffic: chat messages with their results, revocations, nick names, custom
// signals, moderation commands and the local side's obedience to them, and the mixing, live-relay and
// cross-room forwarding requests. Everything runs on RoomClientThread; the server's answers and
// notifications arrive there too.
#include "client/room/room_client.h"

#include <utility>
#include <vector>

#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using stream::StreamType;

// ---- Sending

void RoomClient::requestFireAndForget(const char* name, std::string body) {
  // The body is complete before it is posted, and moves into the task. The name is kept as a bare
  // pointer, so it must outlive the task; the callers pass string literals. With null callbacks
  // the answer is ignored.
  post(name, [this, name, body = std::move(body)] { signal_manager_->Request(name, body, nullptr, nullptr); });
}

// The caller's own document goes out as it stands, but only as an object: the server reads nothing else,
// and the signalling manager would send any other text unstamped.
void RoomClient::requestCallerDocument(const char* name, std::string json) {
  post(name, [this, name, json = std::move(json)] {
    // Parsing here is a check and nothing more: the text goes out as the caller wrote it. "[1,2]",
    // a bare string and broken JSON are logged and dropped, and the caller is not told.
    if (!parseOutside(json).is_object()) {
      RTC_LOG(LS_ERROR) << "RoomClient: " << name << " not sent: the document is not a JSON object";
      return;
    }
    signal_manager_->Request(name, json, nullptr, nullptr);
  });
}

namespace {

// The listener of a plain send is the caller's; it is called once, on either outcome.
signal::SignalManagerNew::SuccessCallback MessageListenerSuccess(ListenerZRTCMessage* listener) {
  // The listener is held as a raw pointer until the answer comes, so the caller must keep it alive
  // that long. A null listener means the outcome is not wanted.
  return [listener](const std::string&) {
    if (listener) listener->onSuccess();
  };
}

signal::SignalManagerNew::ErrorCallback MessageListenerFailure(ListenerZRTCMessage* listener) {
  // The code alone reaches the listener; the two texts of the error are dropped.
  return [listener](const std::string&, const int& code, const std::string&) {
    if (listener) listener->onFailure(code);
  };
}

// Success and failure both hand back the message's id, so the caller can tell which message it was.
void RequestReportingId(signal::SignalManagerNew* manager, const char* name, const std::string& body,
                   const std::string& id, const RoomClient::MessageCallback& callback) {
  // Each closure holds its own copy of the id and the callback, so both stay valid after the
  // posting task has ended. Code 0 stands for success; on failure the signalling code is handed
  // on. An empty callback is skipped.
  manager->Request(
      name, body,
      [id, callback](const std::string&) {
        if (callback) callback(id, 0);
      },
      [id, callback](const std::string&, const int& code, const std::string&) {
        if (callback) callback(id, code);
      });
}

}  // namespace

// Like the other posting methods here, returns 1 at once: the request is queued, not yet sent or
// answered.
int RoomClient::changeNickName(int peerId, std::string nickName) {
  post("changeNickName", [this, peerId, nickName = std::move(nickName)] {
    // The room this client is in when the request goes, whatever the caller had in mind.
    signal_manager_->Request("ZRTC:Signal:UpdateNickName", signal::getChangeNickName(userInfo_.roomId, peerId, nickName),
                             nullptr, nullptr);
  });
  return 1;
}

// The two empty texts stand for message id and group id; such a message goes out without either,
// so it cannot be named in a later revokeMsg. Use sendMsgToPeer where the id is needed.
int RoomClient::sendToPeer(int peerId, std::string msg, ListenerZRTCMessage* listener) {
  post("sendToPeer", [this, peerId, msg = std::move(msg), listener] {
    signal_manager_->Request("ZRTC:Signal:SendMessageToPeer", signal::getToPeer(peerId, msg, "", ""),
                             MessageListenerSuccess(listener), MessageListenerFailure(listener));
  });
  return 1;
}

// The room-wide form of sendToPeer, with the same rule for the listener: it must live until the
// answer.
int RoomClient::sendToRoom(std::string msg, ListenerZRTCMessage* listener) {
  post("sendToRoom", [this, msg = std::move(msg), listener] {
    signal_manager_->Request("ZRTC:Signal:SendMessageToRoom", signal::getToRoom(msg, "", ""),
                             MessageListenerSuccess(listener), MessageListenerFailure(listener));
  });
  return 1;
}

int RoomClient::sendMsgToPeer(int peerId, std::string msg, std::string groupId, MessageCallback callback) {
  post("sendMsgToPeer", [this, peerId, msg = std::move(msg), groupId = std::move(groupId), callback] {
    // The id is made inside the task, after the method has returned, so the callback is the one
    // way the caller learns it. Each call draws a new id, even for the same text.
    const std::string msgId = rtc::CreateRandomUuid();
    RequestReportingId(signal_manager_.get(), "ZRTC:Signal:SendMessageToPeer", signal::getToPeer(peerId, msg, msgId, groupId),
                  msgId, callback);
  });
  return 1;
}

// Works as sendMsgToPeer does, without a target peer; an empty group id is left out of the body.
int RoomClient::sendMsgToRoom(std::string msg, std::string groupId, MessageCallback callback) {
  post("sendMsgToRoom", [this, msg = std::move(msg), groupId = std::move(groupId), callback] {
    const std::string msgId = rtc::CreateRandomUuid();
    RequestReportingId(signal_manager_.get(), "ZRTC:Signal:SendMessageToRoom", signal::getToRoom(msg, msgId, groupId), msgId,
                  callback);
  });
  return 1;
}

// Here the caller supplies the id, the one an earlier sendMsgToPeer or sendMsgToRoom handed back.
// The callback gets this same id again, with 0 or the error code.
int RoomClient::revokeMsg(std::string msgId, std::string groupId, MessageCallback callback) {
  post("revokeMsg", [this, msgId = std::move(msgId), groupId = std::move(groupId), callback] {
    RequestReportingId(signal_manager_.get(), "ZRTC:Signal:RevokeMessage", signal::getRevokeMsg(msgId, groupId), msgId,
                  callback);
  });
  return 1;
}

// The caller waits until the request is handed to the signalling client, not for the answer.
int RoomClient::customSignalToRoom(std::string eventName, std::string data) {
  // Capturing by reference is sound because Invoke returns after the lambda has run, so the
  // parameters outlive it. A posted task would need copies.
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] {
    signal_manager_->Request("ZRTC:Signal:CustomSignalToRoom", signal::getSignalToRoom(eventName, data), nullptr,
                             nullptr);
  });
  return 1;
}

// Blocks like customSignalToRoom, so a busy room thread holds up the caller; the answer is ignored
// as well.
int RoomClient::customSignalToPeer(int peerId, std::string eventName, std::string data) {
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] {
    signal_manager_->Request("ZRTC:Signal:CustomSignalToPeer", signal::getSignalToPeer(peerId, eventName, data),
                             nullptr, nullptr);
  });
  return 1;
}

// The body is built on the caller's thread from the arguments alone, so no room state is read
// there. The same holds for the moderation commands below.
int RoomClient::removePeer(int peerId, std::string data) {
  requestFireAndForget("ZRTC:Signal:UserRemovePeer", signal::getPeerData(peerId, data));
  return 1;
}

// The server sends this command back to the room, its issuer included; onRoomModeration recognises
// the issuer's own copy and leaves the local audio running.
int RoomClient::audioMuteToRoom(std::string data) {
  requestFireAndForget("ZRTC:Signal:AudioMuteToRoom", signal::getAppData(data));
  return 1;
}

int RoomClient::audioMuteToPeer(int peerId, std::string data) {
  requestFireAndForget("ZRTC:Signal:AudioMuteToPeer", signal::getPeerData(peerId, data));
  return 1;
}

// Counterpart of audioMuteToRoom for video, with the same check on the way back in
// __OnResponseVideoCloseToRoom.
int RoomClient::videoCloseToRoom(std::string data) {
  requestFireAndForget("ZRTC:Signal:VideoCloseToRoom", signal::getAppData(data));
  return 1;
}

int RoomClient::videoCloseToPeer(int peerId, std::string data) {
  requestFireAndForget("ZRTC:Signal:VideoCloseToPeer", signal::getPeerData(peerId, data));
  return 1;
}

int RoomClient::forbiddenChatToRoom(std::string data) {
  requestFireAndForget("ZRTC:Signal:ForbiddenChatToRoom", signal::getAppData(data));
  return 1;
}

int RoomClient::unForbiddenChatToRoom(std::string data) {
  requestFireAndForget("ZRTC:Signal:UnforbiddenChatToRoom", signal::getAppData(data));
  return 1;
}

// Returns 1 even for a text that is no JSON object: the check runs later, on the room thread, and
// its refusal shows in the log alone.
int RoomClient::mixStream(std::string json) {
  requestCallerDocument("ZRTC:Signal:StartMixStream", std::move(json));
  return 1;
}

int RoomClient::updateMixStream(std::string json) {
  requestCallerDocument("ZRTC:Signal:UpdateMixStream", std::move(json));
  return 1;
}

// Built from single values rather than a caller's document, so the object check is not needed. An
// empty push address is left out of the body.
int RoomClient::unMixStream(int roomId, std::string destStreamId, std::string toPushStreamUrl) {
  requestFireAndForget("ZRTC:Signal:CloseMixStream", signal::getUnMixStream(roomId, destStreamId, toPushStreamUrl));
  return 1;
}

// The reference is copied into requestCallerDocument's own string, so the caller's text may go
// once this returns; the same goes for the relay and forwarding calls below.
void RoomClient::StartLiveConnectMcu(const std::string& json) {
  requestCallerDocument("ZRTC:Signal:StartLiveConnectMcu", json);
}

void RoomClient::StopLiveConnectMcu(const std::string& json) {
  requestCallerDocument("ZRTC:Signal:StopLiveConnectMcu", json);
}

void RoomClient::StartUserStreamForwarding(const std::string& json) {
  requestCallerDocument("ZRTC:Signal:StartUserStreamForwarding", json);
}

void RoomClient::StopUserStreamForwarding(const std::string& json) {
  requestCallerDocument("ZRTC:Signal:StopUserStreamForwarding", json);
}

void RoomClient::ExitRoomsUserStreamForwarding(const std::string& json) {
  requestCallerDocument("ZRTC:Signal:ExitRoomsUserStreamForwarding", json);
}

// The outcome is logged and not reported to the owner. The answer closures hold just the name, a
// literal, and not the client, so they are valid even if it has gone by then.
void RoomClient::UpdateCustomStreamType(int peerId, const std::string& streamId, const std::string& customStreamType) {
  post("UpdateCustomStreamType", [this, peerId, streamId, customStreamType] {
    RTC_LOG(LS_INFO) << "RoomClient::UpdateCustomStreamType: " << peerId << "_" << streamId << "_" << customStreamType;
    const char* name = "ZRTC:Signal:UpdateCustomStreamType";
    signal_manager_->Request(
        name, signal::UpdateCustomStreamType(peerId, streamId, customStreamType),
        [name](const std::string&) { RTC_LOG(LS_INFO) << name << " request success"; },
        [name](const std::string&, const int&, const std::string&) { RTC_LOG(LS_INFO) << name << " request failed"; });
  });
}

// ---- Notifications

void RoomClient::passNotificationOn(const char* logPrefix, int type, const std::string& text) {
  // The log gets the masked text, the listener the full one. A null prefix turns the log line off,
  // as for the volume notices.
  if (logPrefix) RTC_LOG(LS_INFO) << logPrefix << redactedText(text);
  roomResponse(1, type, text);
}

void RoomClient::__OnResponseUpdateNickName(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_UpdateNickName:", signal::ZRTC_Client_UpdateNickName, text);
}

// While volumes are measured here, the server's figures would only contradict the room timer's.
void RoomClient::__OnResponseAudioVolumes(const std::string& text) {
  if (getAudioVolumesOnLocal_) return;
  passNotificationOn(nullptr, signal::ZRTC_Client_AudioVolumes, text);
}

void RoomClient::__OnResponseReceiveUserMessage(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_ReceiveUserMessage:", signal::ZRTC_Client_ReceiveUserMessage,
                     text);
}

// Reported under 17, the one id without a label.
void RoomClient::__OnResponseRevokeMessage(const std::string& text) {
  passNotificationOn("ZRTC_Client_NEW_RevokeMessage:", 17, text);
}

void RoomClient::__OnResponseCustomSignalToRoom(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_CustomSignalToRoom:", signal::ZRTC_Client_CustomSignalToRoom,
                     text);
}

void RoomClient::__OnResponseCustomSignalToPeer(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_CustomSignalToPeer:", signal::ZRTC_Client_CustomSignalToPeer,
                     text);
}

void RoomClient::__OnResponseForbiddenChatToRoom(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_ForbiddenChatToRoom:", signal::ZRTC_Client_ForbiddenChatToRoom,
                     text);
}

void RoomClient::__OnResponseUnForbiddenChatToRoom(const std::string& text) {
  passNotificationOn("OnSignalResponse::ZRTC_Client_UnforbiddenChatToRoom:",
                     signal::ZRTC_Client_UnforbiddenChatToRoom, text);
}

// An error event: the received video was downgraded; the notice's own text is not passed on.
void RoomClient::__OnResponseVideoConsumeDowngrade(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_VideoConsumeDowngrade:" << redactedText(text);
  roomResponse(-1701, signal::ZRTC_Client_VideoConsumeDowngrade, "");
}

// The server closes the link of a removed peer itself; the link's end is what the owner hears.
void RoomClient::__OnResponseRemoved(const std::string&) {}

void RoomClient::__OnResponseStartMixStream(const std::string& text) {
  passNotificationOn("ZRTC_Signal_StartMixStream:", signal::ZRTC_Signal_StartMixStream, text);
}

void RoomClient::__OnResponseUpdateMixStream(const std::string& text) {
  passNotificationOn("ZRTC_Signal_UpdateMixStream:", signal::ZRTC_Signal_UpdateMixStream, text);
}

void RoomClient::__OnResponseUpdateCustomStreamType(const std::string& text) {
  passNotificationOn("__OnResponseUpdateCustomStreamType", signal::ZRTC_Client_UpdateCustomStreamType, text);
}

// ---- Moderation notices

void RoomClient::dropLocalProducers(StreamType::Type type) {
  // Two passes: the ids are gathered first, because removing a record while forEachProducerByType
  // walks the registry would change what is being walked.
  std::vector<std::string> streamIds;
  roomManager_->forEachProducerByType(type, [&](stream::StreamProducerInfo* info) {
    streamIds.push_back(info->streamId);
  });
  // The server has stopped them already: no close request follows.
  for (const std::string& id : streamIds) roomManager_->removeProducerByStreamId(id, nullptr);
}

// False has two meanings: another peer issued the notice, or the issuer could not be read. The
// caller must look at *readable first to tell them apart.
bool RoomClient::issuedByThisPeer(const std::string& text, bool* readable) {
  *readable = false;
  // fromPeer and the iterators below point into this document, so it has to live to the end of the
  // method.
  const json notice = parseOutside(text);
  const json* fromPeer = objectMember(notice, "fromPeer");
  if (!fromPeer) return false;
  auto id = fromPeer->find("peerId");
  auto nick = fromPeer->find("nickName");
  // Both members must be texts: {"peerId":7} with a numeric id counts as unreadable,
  // {"peerId":"7"} does not.
  if (id == fromPeer->end() || !id->is_string() || nick == fromPeer->end() || !nick->is_string()) return false;
  int32_t peerId = 0;
  // An issuer whose id is no number cannot be told from this peer: the notice is not acted on.
  if (!parseInt32Prefix(id->get<std::string>(), &peerId)) return false;
  *readable = true;
  // Id and nick name must both match, and the nick name exactly: for peer 42 named "u1", a notice
  // from 42 named "U1" counts as someone else's.
  return peerId == userInfo_.peerId && nick->get<std::string>() == userInfo_.nickName;
}

// For notices sent to the whole room. An unreadable issuer or this peer itself ends the matter
// with no producer touched and nothing reported; otherwise the producers of the type go.
void RoomClient::onRoomModeration(const char* logPrefix, StreamType::Type type, int reportType,
                                  const std::string& text) {
  RTC_LOG(LS_INFO) << logPrefix << redactedText(text);
  bool readable = false;
  const bool own = issuedByThisPeer(text, &readable);
  if (!readable) {
    RTC_LOG(LS_WARNING) << logPrefix << " ignored: no readable issuer";
    return;
  }
  // This client's own command coming back to it.
  if (own) return;
  // Dropped before the report, so the listener finds the producers already gone when it hears of
  // the notice.
  dropLocalProducers(type);
  roomResponse(1, reportType, text);
}

// For notices aimed at this peer alone. The issuer is not checked, so the text need not even be
// JSON, and the report goes out even when there was no producer of the type to drop.
void RoomClient::onPeerModeration(const char* logPrefix, StreamType::Type type, int reportType,
                                  const std::string& text) {
  dropLocalProducers(type);
  RTC_LOG(LS_INFO) << logPrefix << redactedText(text);
  roomResponse(1, reportType, text);
}

// Acts on records of kAudio; those of other types, video included, stay.
void RoomClient::__OnResponseAudioMuteToRoom(const std::string& text) {
  onRoomModeration("OnSignalResponse::ZRTC_Client_AudioMuteToRoom:", StreamType::kAudio,
                   signal::ZRTC_Client_AudioMuteToRoom, text);
}

void RoomClient::__OnResponseAudioMuteToPeer(const std::string& text) {
  onPeerModeration("OnSignalResponse::ZRTC_Client_AudioMuteToPeer:", StreamType::kAudio,
                   signal::ZRTC_Client_AudioMuteToPeer, text);
}

// Acts on records registered as kVideo, which may be several at once, such as a camera and a
// screen.
void RoomClient::__OnResponseVideoCloseToRoom(const std::string& text) {
  onRoomModeration("OnSignalResponse::ZRTC_Client_VideoCloseToRoom:", StreamType::kVideo,
                   signal::ZRTC_Client_VideoCloseToRoom, text);
}

void RoomClient::__OnResponseVideoCloseToPeer(const std::string& text) {
  onPeerModeration("OnSignalResponse::ZRTC_Client_VideoCloseToPeer:", StreamType::kVideo,
                   signal::ZRTC_Client_VideoCloseToPeer, text);
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
