// The room context as the room client's listener: each report is handed to the room on the report thread,
// where the event texts are read and turned into room-context observer calls.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZContext/zrtc_room_context_imp.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
namespace label = zrtc::client::signal;
using zrtc::client::room::objectMember;
using zrtc::client::room::parseOutside;

// Turns each report of the room client into a call on the room's observer. Each override that does
// work copies or moves its arguments into a closure and gives it to deliver, which stamps it with
// the current session and runs it only if that session still holds and an observer is set; this is
// why the closures use observer_ unchecked. Room responses carry JSON or plain text that is read
// only inside the closure. A field that is missing or not a string comes back as a null pointer,
// and a found one points into the parsed document, which must outlive its use.
const std::string* TextOf(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The events that tell of the signalling link going away.
bool IsLinkLoss(int type) {
  // Asked only for failed responses. A successful one reaches onLinkLost for
  // ZRTC_Event_Net_Disconnect alone, through the switch below.
  return type == label::ZRTC_Event_Net_Disconnect || type == label::ZRTC_Event_Net_Close ||
         type == label::ZRTC_Event_Net_Socket_Close;
}

}  // namespace

void ZRtcRoomContextImp::OnRoomResponse(int code, int type, std::string json) {
  // The closure owns the text, since it may run after this call has returned.
  deliver("OnRoomResponse", [this, code, type, json = std::move(json)] { handleRoomResponse(code, type, json); });
}

void ZRtcRoomContextImp::handleRoomResponse(int code, int type, const std::string& text) {
  // Only code 1 counts as success; any other code ends here, whatever the type. Code 0 with
  // ZRTC_Event_Net_Close, for example, gives onErrorOccur, then onRoomError, then onLinkLost.
  if (code != 1) {
    roomClient_->onErrorOccur(code, "label:" + std::to_string(type) + " value:" + text);
    observer_->onRoomError(code, text);
    if (IsLinkLoss(type)) observer_->onLinkLost(code, type);
    return;
  }
  switch (type) {
    case label::ZRTC_Client_UserJoinRoom: {
      const json doc = parseOutside(text);
      const std::string* nickName = TextOf(doc, "nickName");
      const std::string* userId = TextOf(doc, "userId");
      const std::string* peerId = TextOf(doc, "peerId");
      // User id and nick name are both required, the peer id is not:
      // {"userId":"u1","nickName":"Ann"} reports u1, Ann and an empty peer id, while a text
      // without nickName reports nothing.
      if (nickName && userId) observer_->onUserJoinRoom(*userId, *nickName, peerId ? *peerId : std::string());
      break;
    }
    case label::ZRTC_Client_UserLeaveRoom: {
      const json doc = parseOutside(text);
      if (const std::string* userId = TextOf(doc, "userId")) observer_->onUserLeaveRoom(*userId);
      break;
    }
    case label::ZRTC_Client_StreamPublished:
      // Handed on unparsed; an empty text is dropped, as for the volumes and the join below.
      if (!text.empty()) observer_->onPublishStreamSuccess(text);
      break;
    case label::ZRTC_Client_AudioVolumes:
      if (!text.empty()) observer_->onUserAudioVolumes(text);
      break;
    case label::ZRTC_Client_CustomSignalToRoom:
    case label::ZRTC_Client_CustomSignalToPeer: handleCustomMessage(type, text); break;
    case label::ZRTC_Signal_JoinRoom:
      if (!text.empty()) observer_->onJoinRoomSuccess(text);
      break;
    case label::ZRTC_Event_Net_Disconnect: observer_->onLinkLost(code, type); break;
    default: break;
  }
}

// Serves both custom signals, which differ only in the observer call at the end.
// {"fromPeer":{"nickName":"Ann"},"eventName":"hi","appData":{"data":"x"}} leaves peerId at "-1",
// so the observer gets sender Ann, nick name Ann, event hi and data x.
void ZRtcRoomContextImp::handleCustomMessage(int type, const std::string& text) {
  const json doc = parseOutside(text);
  // "-1" stands for an absent value and is not replaced later: a message without fromPeer reaches
  // the observer with "-1" as both sender and nick name.
  std::string peerId = "-1";
  std::string nickName = "-1";
  if (const json* from = objectMember(doc, "fromPeer")) {
    if (const std::string* v = TextOf(*from, "peerId")) peerId = *v;
    if (const std::string* v = TextOf(*from, "nickName")) nickName = *v;
  }
  const std::string* eventName = TextOf(doc, "eventName");
  std::string data;
  // appData comes either as an object with a "data" text or as a plain string. An object without
  // such a text leaves data empty; the string form is then not tried.
  if (const json* appData = objectMember(doc, "appData")) {
    if (const std::string* v = TextOf(*appData, "data")) data = *v;
  } else if (const std::string* v = TextOf(doc, "appData")) {
    data = *v;
  }
  // Without a peer id the sender is named by its nick name; the room maps a known peer id to its user id.
  const std::string& sender = peerId == "-1" ? nickName : peerId;
  const std::string event = eventName ? *eventName : std::string();
  if (type == label::ZRTC_Client_CustomSignalToRoom)
    observer_->onCustomRoomMessage(sender, nickName, event, data);
  else
    observer_->onCustomMessage(sender, nickName, event, data);
}

void ZRtcRoomContextImp::OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string /*peerId*/,
                                       std::string streamId, bool producerPaused) {
  // Held until the room takes it: the consumer may close meanwhile.
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> held(track);
  deliver("OnNewConsumer", [this, held, streamId = std::move(streamId), producerPaused] {
    // The pointer is only lent: the closure's reference goes away with the closure, so an observer
    // that keeps the track needs a reference of its own.
    observer_->onSubscrbeStream(held.get(), streamId, producerPaused);
  });
}

void ZRtcRoomContextImp::OnProducerClosed(std::string kind, std::string streamId) {
  deliver("OnProducerClosed", [this, kind = std::move(kind), streamId = std::move(streamId)] {
    observer_->onProducerClosed(kind, streamId);
  });
}

void ZRtcRoomContextImp::OnConsumerClosed(std::string kind, std::string /*peerId*/, std::string streamId) {
  deliver("OnConsumerClosed", [this, kind = std::move(kind), streamId = std::move(streamId)] {
    observer_->onConsumerClosed(kind, streamId);
  });
}

void ZRtcRoomContextImp::OnKeyFrameRequested(std::string streamId) {
  deliver("OnKeyFrameRequested",
          [this, streamId = std::move(streamId)] { observer_->onKeyFrameRequested(streamId); });
}

void ZRtcRoomContextImp::OnTargetBitrateUpdated(std::string streamId, unsigned int bitrate) {
  deliver("OnTargetBitrateUpdated", [this, streamId = std::move(streamId), bitrate] {
    observer_->onTargetBitrateUpdated(streamId, bitrate);
  });
}

void ZRtcRoomContextImp::OnSEIMessageReceived(const std::string& streamId, const std::string& message) {
  deliver("OnSEIMessageReceived",
          [this, streamId, message] { observer_->onSEIMessageReceived(streamId, message); });
}

}  // namespace ZRtcEngine
