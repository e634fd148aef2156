// Pausing and resuming the local producers and the received consumers: the local media object first, then
// one request per stream to tell the server; and the server's own pauses and resumes of this client's
// consumers. The paused state lives in the media objects and at the server, never in the records.
#include "client/room/room_client.h"

#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using stream::StreamType;

namespace {

struct PauseRequest {
  const char* operation;
  const char* name;
  int failureCode;
  int type;
};

const PauseRequest& PauseRequestOf(int op) {
  static const PauseRequest kRequests[] = {
      {"pauseProducer", "ZRTC:Signal:PauseProducer", -1210, signal::ZRTC_Signal_PauseProducer},
      {"resumeProducer", "ZRTC:Signal:ResumeProducer", -1211, signal::ZRTC_Signal_ResumeProducer},
      {"pauseConsumer", "ZRTC:Signal:PauseConsumer", -1212, signal::ZRTC_Signal_PauseConsumer},
      {"resumeConsumer", "ZRTC:Signal:ResumeConsumer", -1213, signal::ZRTC_Signal_ResumeConsumer},
  };
  return kRequests[op];
}

// The "kind" of a consumer report, by the record's stream type.
const char* ReportKindOf(StreamType::Type type) {
  static const char* const kNames[] = {"undefine", "audio", "video", "video2", "data", "all"};
  const int index = static_cast<int>(type);
  return index >= 0 && index < 6 ? kNames[index] : "undefine";
}

sfuclient::Consumer* PausableConsumer(stream::StreamConsumerInfo* info) {
  if (!info || !info->hasConsumer() || !info->consumerWrapper_) return nullptr;
  return info->consumerWrapper_->consumer.get();
}

template <typename Media>
void SetPaused(Media* media, bool pause) {
  if (pause) {
    media->Pause();
  } else {
    media->Resume();
  }
}

}  // namespace

int RoomClient::pauseProducer(std::string json) { return queuePause(PauseOp::kPauseProducer, json); }
int RoomClient::resumeProducer(std::string json) { return queuePause(PauseOp::kResumeProducer, json); }
int RoomClient::pauseConsumer(std::string json) { return queuePause(PauseOp::kPauseConsumer, json); }
int RoomClient::resumeConsumer(std::string json) { return queuePause(PauseOp::kResumeConsumer, json); }

int RoomClient::pauseConsumerAudio(std::string json) {
  post("pauseConsumerAudio", [this, json = std::move(json)] { pauseConsumerAudio_w(true, json); });
  return 1;
}

int RoomClient::resumeConsumerAudio(std::string json) {
  post("resumeConsumerAudio", [this, json = std::move(json)] { pauseConsumerAudio_w(false, json); });
  return 1;
}

int RoomClient::queuePause(PauseOp op, const std::string& json) {
  const PauseRequest& request = PauseRequestOf(static_cast<int>(op));
  const nlohmann::json document = parseOutside(json);
  // A text that is no JSON pauses nothing; the caller learns it from the log only.
  if (document.is_null()) RTC_LOG(LS_ERROR) << "RoomClient::" << request.operation << ": not a JSON text";
  nlohmann::json ids;
  if (document.is_object() && document.contains("streamIds")) ids = document["streamIds"];
  if (op == PauseOp::kPauseConsumer) RTC_LOG(LS_INFO) << "idsArray" << dumpJson(ids);
  post(request.operation, [this, op, ids = std::move(ids), json] { pauseStreams_w(op, ids, json); });
  return 1;
}

void RoomClient::pauseStreams_w(PauseOp op, const nlohmann::json& ids, const std::string& json) {
  if (!ids.is_array()) return;
  const PauseRequest& request = PauseRequestOf(static_cast<int>(op));
  // The failure report carries what the caller gave, not the server's message; nothing is rolled back.
  auto onError = [this, request, json](const std::string&, const int&, const std::string&) {
    roomResponse(request.failureCode, request.type, json);
  };
  for (const nlohmann::json& element : ids) {
    if (!element.is_string()) continue;
    const std::string streamId = element.get<std::string>();
    if (op == PauseOp::kPauseProducer || op == PauseOp::kResumeProducer) {
      stream::StreamProducerInfo* info = roomManager_->containProducerByStreamId(streamId, nullptr);
      // Data producers and records whose producer is gone have nothing to pause.
      if (!info || !info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer) continue;
      SetPaused(info->producerWrapper_->producer.get(), op == PauseOp::kPauseProducer);
      signal_manager_->Request(request.name, signal::getProduceId(info->getProducerId()), nullptr, onError);
      continue;
    }
    stream::StreamConsumerInfo* info = roomManager_->containConsumerByStreamId(streamId, nullptr);
    if (!info) continue;
    sfuclient::Consumer* consumer = PausableConsumer(info);
    if (op == PauseOp::kPauseConsumer) {
      if (!consumer) continue;
      // Adaptive subscription learns of the pause before the media stops...
      tellAdaptiveSubscription(consumer, true);
      consumer->Pause();
    } else if (consumer) {
      // ...and of the resume once it runs again.
      consumer->Resume();
      tellAdaptiveSubscription(consumer, false);
    }
    // A resume goes out even before the consumer arrived, with the record's (possibly empty) consumer id.
    signal_manager_->Request(request.name, signal::getConsumerId(info->getConsumerId()), nullptr, onError);
  }
}

void RoomClient::tellAdaptiveSubscription(sfuclient::Consumer* consumer, bool pause) {
  if (!enable_mas_ || !factory_) return;
  webrtc::RtpReceiverInterface* receiver = consumer->GetRtpReceiver();
  if (!receiver) return;
  for (const webrtc::RtpEncodingParameters& encoding : receiver->GetParameters().encodings) {
    if (!encoding.ssrc) continue;
    if (pause) {
      RTC_LOG(LS_INFO) << "[MAS_CALL][pauseConsumer] SSRC: " << *encoding.ssrc;
      factory_->OnUserPauseRemoteStream(*encoding.ssrc);
    } else {
      RTC_LOG(LS_INFO) << "[MAS_CALL][resumeConsumer] SSRC: " << *encoding.ssrc;
      factory_->OnUserResumeRemoteStream(*encoding.ssrc);
    }
  }
}

// In a room whose audio arrives over the room audio channels, all received audio is silenced here alone.
void RoomClient::pauseConsumerAudio_w(bool pause, const std::string& json) {
  switch (userInfo_.userMode) {
    case 1:
      if (pause) {
        pauseConsumer(json);
      } else {
        resumeConsumer(json);
      }
      break;
    case 2: {
      RTC_LOG(LS_INFO) << (pause ? "RoomClient::pauseConsumer: MILLION_ROOM" : "RoomClient::resumeConsumer: MILLION_ROOM");
      auto apply = [pause](stream::StreamConsumerInfo* info) {
        if (sfuclient::Consumer* consumer = PausableConsumer(info)) SetPaused(consumer, pause);
      };
      roomManager_->forEachConsumerByType(StreamType::kAudio, apply);
      roomManager_->forEachMillionStream(apply);
      break;
    }
    default:
      break;
  }
}

void RoomClient::__OnResponsePauseConsumer(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_PauseConsumer:" << redactedText(text);
  onServerPauseConsumer(text, true);
}

void RoomClient::__OnResponseResumeConsumer(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_ResumeConsumer:" << redactedText(text);
  onServerPauseConsumer(text, false);
}

void RoomClient::onServerPauseConsumer(const std::string& text, bool pause) {
  const nlohmann::json notice = parseOutside(text);
  if (!notice.is_object()) return;
  auto id = notice.find("consumerId");
  if (id == notice.end() || !id->is_string()) return;
  stream::StreamConsumerInfo* info = roomManager_->containConsumerByConsumerId(id->get<std::string>(), nullptr);
  sfuclient::Consumer* consumer = PausableConsumer(info);
  if (!consumer) return;
  SetPaused(consumer, pause);
  roomResponse(1, pause ? signal::ZRTC_Client_PauseConsumer : signal::ZRTC_Client_ResumeConsumer,
               signal::getConsumerResponse(info->peerId, info->streamId, ReportKindOf(info->kind)));
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
