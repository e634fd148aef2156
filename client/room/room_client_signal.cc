// What the signalling service tells the room client: the notification table, the link events and errors,
// the server's reconnection request and the remote users' arrivals and departures.
#include "client/config/zrtc_config_manager.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using internal::configTrue;

namespace {

using Handler = void (RoomClient::*)(const std::string&);

// One line of the dispatch table: a notification name and the RoomClient member function that
// takes its text. Both are plain pointers, so a row owns nothing and can be copied freely.
struct NotificationRow {
  const char* name;
  // The handler; null for a notification whose handling is still to come.
  Handler handler;
};

}  // namespace

// Wires the link to this client: one callback for link states, one for errors and one per
// notification name. The callbacks hold a bare `this`, so the client has to outlive every call the
// signal manager makes to them. `signal_manager_` is used unchecked and must be set before this
// runs.
void RoomClient::__InitSignalManager() {
  signal_manager_->OnStats([this](signal::SignalStats stat, const std::string& text) { onSignalStats(stat, text); });
  signal_manager_->OnError([this](const std::string& name, const int& code, const std::string& text) {
    onSignalError(name, code, text);
  });
  // Names are matched exactly, case included ("StreamUnpublish", "UnforbiddenChatToRoom").
  static const NotificationRow kTable[] = {
      {"ZRTC:Client:Connect", &RoomClient::__OnResponseConnect},
      {"ZRTC:Signal:JoinRoom", &RoomClient::__OnResponseJoinRoom},
      {"ZRTC:Signal:GetChannelConsumers", &RoomClient::__OnResponseGetChannelConsumers},
      {"ZRTC:Client:UserJoinRoom", &RoomClient::__OnResponseUserJoinRoom},
      {"ZRTC:Client:UserLeaveRoom", &RoomClient::__OnResponseUserLeaveRoom},
      {"ZRTC:Client:StreamPublished", &RoomClient::__OnResponseStreamPublished},
      {"ZRTC:Client:DataStreamPublished", &RoomClient::__OnResponseDataStreamPublished},
      {"ZRTC:Client:StreamUnpublish", &RoomClient::__OnResponseStreamUnPublish},
      {"ZRTC:Client:Consumers", &RoomClient::__OnResponseConsumers},
      {"ZRTC:Client:ConsumerSdp", &RoomClient::__OnResponseConsumerSdp},
      {"ZRTC:Client:ConsumerClosed", &RoomClient::__OnResponseConsumerClosed},
      {"ZRTC:Client:DataStreamUnpublish", &RoomClient::__OnResponseDataStreamUnPublish},
      {"ZRTC:Client:DataConsumers", &RoomClient::__OnResponseDataConsumers},
      {"ZRTC:Client:DataConsumerClosed", &RoomClient::__OnResponseDataConsumerClosed},
      {"ZRTC:Client:PauseConsumer", &RoomClient::__OnResponsePauseConsumer},
      {"ZRTC:Client:ResumeConsumer", &RoomClient::__OnResponseResumeConsumer},
      {"ZRTC:Client:UpdateNickName", &RoomClient::__OnResponseUpdateNickName},
      {"ZRTC:Client:AudioVolumes", &RoomClient::__OnResponseAudioVolumes},
      {"ZRTC:Client:ReceiveUserMessage", &RoomClient::__OnResponseReceiveUserMessage},
      {"ZRTC:Client:RevokeMessage", &RoomClient::__OnResponseRevokeMessage},
      {"ZRTC:Client:AudioMuteToRoom", &RoomClient::__OnResponseAudioMuteToRoom},
      {"ZRTC:Client:AudioMuteToPeer", &RoomClient::__OnResponseAudioMuteToPeer},
      {"ZRTC:Client:VideoCloseToRoom", &RoomClient::__OnResponseVideoCloseToRoom},
      {"ZRTC:Client:VideoCloseToPeer", &RoomClient::__OnResponseVideoCloseToPeer},
      {"ZRTC:Client:ForbiddenChatToRoom", &RoomClient::__OnResponseForbiddenChatToRoom},
      {"ZRTC:Client:UnforbiddenChatToRoom", &RoomClient::__OnResponseUnForbiddenChatToRoom},
      {"ZRTC:Client:CustomSignalToRoom", &RoomClient::__OnResponseCustomSignalToRoom},
      {"ZRTC:Client:CustomSignalToPeer", &RoomClient::__OnResponseCustomSignalToPeer},
      {"ZRTC:Client:VideoConsumeDowngrade", &RoomClient::__OnResponseVideoConsumeDowngrade},
      {"ZRTC:Client:CloseProducer", &RoomClient::__OnResponseCloseProducer},
      {"ZRTC:Client:CloseProducerBySsrc", &RoomClient::__OnResponseCloseProducerBySsrc},
      {"ZRTC:Client:UpdateSdkCapabilities", &RoomClient::__OnResponseUpdateSdkCapabilities},
      {"ZRTC:Client:Removed", &RoomClient::__OnResponseRemoved},
      {"ZRTC:Signal:StartMixStream", &RoomClient::__OnResponseStartMixStream},
      {"ZRTC:Signal:UpdateMixStream", &RoomClient::__OnResponseUpdateMixStream},
      {"ZRTC:Client:Reconnection", &RoomClient::__OnResponseReconnection},
      {"ZRTC:Client:UpdateCustomStreamType", &RoomClient::__OnResponseUpdateCustomStreamType},
      {"ZRTC:Client:ReSubStream", &RoomClient::__OnResponseReSubStream},
  };
  // Name and handler are copied into each callback. The names are string literals, so the captured
  // pointer stays valid after this function returns.
  for (const NotificationRow& row : kTable) {
    const char* name = row.name;
    Handler handler = row.handler;
    signal_manager_->OnResponse(name, [this, name, handler](const std::string& text) {
      // The handler is a pointer to member and is called on the captured client. A null one still
      // gets a callback, so the notification is reported as not supported instead of being
      // dropped.
      if (handler) {
        (this->*handler)(text);
      } else {
        notSupportedNotification(name, text);
      }
    });
  }
}

// ---- The link

void RoomClient::onSignalStats(int stat, const std::string& text) {
  switch (stat) {
    case signal::kSignalOpen:
      RTC_LOG(LS_INFO) << "SignalManager kOpen: " << text;
      report("SignalSocketOpen", {text, connectId_, "1004"});
      __ReportSignalNetConnect(1, text);
      break;
    // The text begins with the close reason. Nonzero while a reconnection runs: reported as a
    // disconnect with -1011, the state is left alone. Nonzero otherwise: a reconnection is
    // requested and the disconnect carries 1. Zero with no reconnection running: an ordinary
    // close. Zero during a reconnection: nothing goes to the application, only the log and the
    // report above.
    case signal::kSignalClose: {
      RTC_LOG(LS_INFO) << "SignalManager kClose: " << text;
      report("SignalSocketClose", {text, connectId_, "1004"});
      int32_t reason = 0;
      // A text without a readable number counts as reason 0, that is, as an ordinary close.
      if (!parseInt32Prefix(text, &reason)) reason = 0;
      const bool reconnecting = roomManager_->isReconnecting();
      if (reason != 0 && reconnecting) {
        __ReportSignalNetDisconnect(-1011, text);
      } else if (reason != 0) {
        // The state changes before the event goes out, so whoever reacts to the event already
        // finds kNeedReconnect.
        roomManager_->setReconnectState(ReconnectState::kNeedReconnect);
        __ReportSignalNetDisconnect(1, text);
      } else if (!reconnecting) {
        __ReportSignalNetClose(0, text);
      }
      break;
    }
    case signal::kSignalServerClose:
      RTC_LOG(LS_INFO) << "SignalManager kCloseByServer: " << text;
      report("SignalSocketClose", {text, connectId_, "1004"});
      // Set before the response for the same reason. Unlike a failed link, a close by the server
      // does not ask for a reconnection here.
      isCloseBySignalServer = true;
      roomResponse(-1402, signal::ZRTC_Event_Net_Socket_Close, "{}");
      break;
    // A failure gives -1011 and asks for a reconnection whether or not one is already running,
    // where a close tells the two cases apart.
    case signal::kSignalFail:
      RTC_LOG(LS_INFO) << "SignalManager kFail: " << text;
      report("SignalSocketFail", {text, connectId_, "1004"});
      roomManager_->setReconnectState(ReconnectState::kNeedReconnect);
      __ReportSignalNetDisconnect(-1011, text);
      break;
    case signal::kSignalSession:
      RTC_LOG(LS_INFO) << "SignalManager kSession: " << text;
      roomResponse(1, signal::ZRTC_Event_Net_Session, text);
      break;
    default:
      RTC_LOG(LS_INFO) << "SignalManager OnStats " << stat << " " << text;
      break;
  }
}

void RoomClient::onSignalError(const std::string& name, int code, const std::string& text) {
  // Only code 0 is treated as a refused certification, which ends the connection. Any other code
  // is logged and changes nothing.
  if (code != 0) {
    RTC_LOG(LS_INFO) << "SignalManager OnError " << name << " " << code << " " << redactedText(text);
    return;
  }
  RTC_LOG(LS_INFO) << "SignalManager kErrorCertification: " << redactedText(text);
  // The socket.io link hands over the server's message itself; a JSON text carries it as "msg".
  const json error = parseOutside(text);
  // For example {"msg":"token expired"} is passed on as "token expired", while the plain text
  // "token expired" does not parse to an object and is passed on as it stands.
  const std::string message = error.is_object() ? textMember(error, "msg") : text;
  roomResponse(-1010, signal::ZRTC_Signal_Connect, message);
  // Comes last: the application is told the reason before the link is taken down.
  disconnectSignal();
}

void RoomClient::__ReportSignalNetConnect(int code, const std::string& text) {
  roomResponse(code, signal::ZRTC_Event_Net_Connect, text);
}

void RoomClient::__ReportSignalNetDisconnect(int code, const std::string& text) {
  roomResponse(code, signal::ZRTC_Event_Net_Disconnect, text);
}

// The code argument is ignored: the application gets -1508 even though the caller passes 0.
void RoomClient::__ReportSignalNetClose(int, const std::string& text) {
  roomResponse(-1508, signal::ZRTC_Event_Net_Close, text);
}

// The server asks the client to join again. Its own text is only logged; the application gets a
// fixed message with -1400, after the state has been set.
void RoomClient::__OnResponseReconnection(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_Reconnection" << redactedText(text);
  roomManager_->setReconnectState(ReconnectState::kNeedReconnect);
  roomResponse(-1400, signal::ZRTC_Event_Net_Disconnect, "Worker Error, Please RejoinRoom!");
}

// ---- Remote users

void RoomClient::readPeerPriority(const std::string& peerId, const json& c2pData, int32_t* priority,
                                  int32_t* indication) {
  // The value must be a JSON string that itself holds a JSON object, such as
  // "{\"peerPriority\":2}". An object embedded directly is turned away like broken text, and both
  // outputs then keep what the caller put in them.
  const json data = c2pData.is_string() ? parseOutside(c2pData.get<std::string>()) : json();
  if (!data.is_object()) {
    RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData is not a JSON object text";
    return;
  }
  struct Field {
    const char* key;
    const char* label;
    int32_t* out;
  };
  // The two fields are read independently: a missing or unreadable one is skipped and does not
  // stop the other. With only peerPriority 2 in the data, the priority becomes 2 and the
  // indication keeps the caller's default.
  for (const Field& field : {Field{"peerPriority", ", peerPriority: ", priority},
                             Field{"downgradeIndication", ", downgradeIndication: ", indication}}) {
    if (!data.contains(field.key)) continue;
    const std::string text = numberishText(data[field.key]);
    if (text.empty()) continue;
    // Parsed into a local first, so that a failed parse cannot overwrite the caller's default.
    int32_t value = 0;
    if (!parseInt32Prefix(text, &value)) {
      RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " " << field.key
                       << " is not a number: " << text;
      continue;
    }
    *field.out = value;
    RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << field.label << text;
  }
}

// Peer ids are text in the notifications but numbers for the engine, so an id that does not parse
// is logged and goes no further.
void RoomClient::notifyPeerPriority(const std::string& peerId, uint32_t priority, int32_t indication) {
  int32_t number = 0;
  if (!parseInt32Prefix(peerId, &number)) {
    RTC_LOG(LS_INFO) << "[MAS] peer id is not a number, no priority: " << peerId;
    return;
  }
  // The priority returns to a signed value here: 4294967295 arrives as -1, and a negative default
  // cast to unsigned by the join handler gets its sign back.
  if (factory_) factory_->OnNotifyPeerPriority(static_cast<uint32_t>(number), static_cast<int>(priority), indication);
}

// Order matters: leftovers of an earlier stay are removed first, then the peer set and the
// engine's priority are updated, and the application hears of the join last. Without a peerId only
// that last step happens.
void RoomClient::__OnResponseUserJoinRoom(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_UserJoinRoom " << redactedText(text);
  const json notification = parseOutside(text);
  if (hasMember(notification, "peerId")) {
    const std::string peerId = textMember(notification, "peerId");
    if (hasMember(notification, "userId")) {
      const std::string userId = textMember(notification, "userId");
      rememberPeerUser(notification);
      // The check for an empty local id keeps a notification with an empty userId from being taken
      // for the local user while no id is set.
      if (!userInfo_.userId.empty() && userId == userInfo_.userId) {
        // The service announces the local user: its peer id is this client's.
        int32_t number = 0;
        // Assigned only after a successful parse, so an unreadable id leaves the previous peer id
        // in place.
        if (parseInt32Prefix(peerId, &number)) userInfo_.peerId = number;
      } else if (!peerId.empty()) {
        // A peer that comes back: what is left of its earlier stay goes. Records not yet tied to a peer
        // (their peer id is still empty) are never touched here.
        roomManager_->removeConsumerByPeerId(peerId);
      }
    }
    // `second` is true only for a newly added id, so a repeated join causes no second notice. The
    // local user's peer id is added as well and counts in the total.
    if (!peerId.empty() && roomPeers_.insert(peerId).second) NotifyRoomUserChange();
    // Start values for a peer whose data is missing, unreadable or incomplete.
    int32_t priority = default_remote_peer_priority_;
    int32_t indication = default_remote_downgrade_indication_;
    if (hasMember(notification, "c2pData")) {
      RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData found: "
                       << dumpJson(notification["c2pData"]);
      readPeerPriority(peerId, notification["c2pData"], &priority, &indication);
    } else {
      RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId
                       << " c2pData not found: " << redactedJson(notification);
    }
    notifyPeerPriority(peerId, static_cast<uint32_t>(priority), indication);
  }
  // The text is passed on unchanged, even when it could not be parsed.
  roomResponse(1, signal::ZRTC_Client_UserJoinRoom, text);
}

void RoomClient::__OnResponseUserLeaveRoom(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_UserLeaveRoom " << redactedText(text);
  const json notification = parseOutside(text);
  if (hasMember(notification, "peerId")) {
    const std::string peerId = textMember(notification, "peerId");
    // A leave for a peer that is not in the set changes no count and gives no notice, but the
    // engine is still told to forget it below.
    if (!peerId.empty() && roomPeers_.erase(peerId) > 0) NotifyRoomUserChange();
    // A negative indication tells the engine to forget the peer.
    notifyPeerPriority(peerId, 4294967295u, -1);
  }
  roomResponse(1, signal::ZRTC_Client_UserLeaveRoom, text);
}

// Passes the size of the peer set to the encoder decision and the send transport. With the setting
// off or no send transport it returns before anything is stored.
void RoomClient::NotifyRoomUserChange() {
  if (!configTrue("notify_room_user_change") || !sendTransport_) return;
  std::string list;
  // Built for the log line only; every id is followed by a comma, so a lone peer 7 gives "7,".
  for (const std::string& peer : roomPeers_) list += peer + ",";
  const uint64_t count = roomPeers_.size();
  // Stored before the H.265 call, which is given no count. The release order lets a thread that
  // loads the value with acquire also see the writes made before it.
  room_users_count_.store(count, std::memory_order_release);
  RTC_LOG(LS_SENSITIVE) << "RoomClient::NotifyRoomUserChange: " << list << " size:" << count;
  onH265EncoderEnableChanged();
  sendTransport_->NotifyRoomUserChange(count);
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
