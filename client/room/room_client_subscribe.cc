// Receiving the other peers' media: subscriptions and their records, the consumers the server's pushes
// describe (on the shared receive transport or on a stream transport of the subscription's own), layer
// changes and the adaptive subscription's requests, re-subscription, the room audio channels, and the
// announcements of remote streams that come and go.
#include <algorithm>
#include <atomic>
#include <utility>

#include "api/media_stream_interface.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "client/signal/string_utils.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_log.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using stream::ConsumerWrapper;
using stream::StreamConsumerInfo;
using stream::StreamType;
using stream::SubscribeState;

namespace {

// Numbers the "new consumer " and "delete consumer " log lines of every room client of the process.
std::atomic<int32_t> newConsumers{0};
std::atomic<int32_t> deleteConsumers{0};

// Counted from the moment the transport fails: onConsumerClose subtracts the time its task spent
// queued, so this is the whole wait and not an extra one.
constexpr uint32_t kResubscribeDelayMs = 1000;

// All trace points of one subscription share this key, so its request, answer and resume steps can
// be lined up: stream "s1" traces under "subscribe-s1".
std::string subscribeTrace(const std::string& streamId) { return "subscribe-" + streamId; }

// The table is indexed by the enum's numeric value, so its order must follow StreamType::Type and
// the bound of 5 must grow with it. A value outside 0 to 5 gives "undefine" instead of reading
// past the array.
const char* kindName(StreamType::Type kind) {
  static const char* const kNames[] = {"undefine", "audio", "video", "video2", "data", "all"};
  const int index = static_cast<int>(kind);
  return index >= 0 && index <= 5 ? kNames[index] : "undefine";
}

// A member read as text: a text as it is, a number in decimal; anything else is empty.
std::string lenientText(const json& object, const char* key) {
  // The membership test has to come first: operator[] on a const nlohmann::json object is
  // undefined for a missing key.
  return hasMember(object, key) ? numberishText(object[key]) : std::string();
}

// Only a JSON true counts. A missing member, the text "true" and the number 1 all read as false,
// and the type test keeps get<bool>() from throwing.
bool boolMember(const json& object, const char* key) {
  return hasMember(object, key) && object[key].is_boolean() && object[key].get<bool>();
}

// The fallback covers both a missing member and one that int32Member refuses, so a caller cannot
// tell the two apart.
int32_t intMember(const json& object, const char* key, int32_t fallback) {
  int32_t value = fallback;
  return int32Member(object, key, &value) ? value : fallback;
}

// The peer id of a stream record as the engine's number; 0 when it is not one.
uint32_t peerNumber(const std::string& peerId, const char* where) {
  // The number is signed, so nothing above 2147483647 can come back, and a negative one is turned
  // away before the cast would wrap it into a large value.
  int32_t number = 0;
  if (peerId.empty() || !parseInt32Prefix(peerId, &number) || number < 0) {
    RTC_LOG(LS_INFO) << where << " Invalid string to uint32_t conversion peerId: " << peerId;
    return 0;
  }
  return static_cast<uint32_t>(number);
}

// The layer text of a layer-change report: old|new |stream|model.
std::string layerText(int32_t oldLayer, int32_t newLayer, const std::string& streamId, int32_t subModel) {
  // Old layer 2, new layer 0, stream "s1" and model 1 give "2|0 |s1|1"; the blank after the new
  // layer is part of the format.
  return std::to_string(oldLayer) + "|" + std::to_string(newLayer) + " |" + streamId + "|" + std::to_string(subModel);
}

// The result is borrowed: the wrapper keeps the consumer, so the pointer must not outlive a close,
// a replacement or the removal of the record. It is null while the subscription waits for its
// answer, and callers test for that. The record itself must not be null.
sfuclient::Consumer* consumerOf(StreamConsumerInfo* record) {
  return record->hasConsumer() ? record->consumerWrapper_->consumer.get() : nullptr;
}


}  // namespace

// ---- Subscribing

bool RoomClient::subscribeStreams(std::string text) {
  // The work is done later on the room client's thread, so true says only that the task was handed
  // over, not that the text was usable or that anything was subscribed.
  post("subscribeStreams", [this, text = std::move(text)] { subscribeStreams_w(text); });
  return true;
}

// Takes JSON with a "subInfos" array, so each stream can name its own layer and sub-model; the
// result means as little as that of subscribeStreams.
bool RoomClient::subscribeStreamsByInfo(std::string text) {
  post("subscribeStreamsByInfo", [this, text = std::move(text)] { subscribeStreamsByInfo_w(text); });
  return true;
}

bool RoomClient::unSubscribeStreams(std::string text) {
  // Logged first, because the capture below moves the text away.
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams start: " << text;
  post("unSubscribeStreams", [this, text = std::move(text)] { unSubscribeStreams_w(text); });
  return true;
}

// The record is looked up when the task runs, so a stream unsubscribed in the meantime turns the
// call into a no-op.
void RoomClient::changeStreamLayer(std::string streamId, int subModel, int layer) {
  post("changeStreamLayer",
       [this, streamId = std::move(streamId), subModel, layer] { __ChangeStreamLayer(streamId, subModel, layer); });
}

// The factory is the join's, which only RoomClientThread writes: the call goes there.
void RoomClient::SetVideoViewPriority(const std::string& streamId, int priority) {
  if (!enable_mas_) return;
  post("SetVideoViewPriority", [this, streamId, priority] {
    // Tested inside the task, since the room may have no factory at the moment the task gets its
    // turn.
    if (factory_) factory_->OnUpdateViewPriority(streamId, priority);
  });
}

void RoomClient::subscribeStreams_w(const std::string& text) {
  std::vector<std::string> ids;
  if (!streamIdsOf(text, "RoomClient::subscribeStreams", &ids)) return;
  std::vector<std::string> added;
  for (const std::string& streamId : ids) {
    // The lookup also folds repeats within one call: for the ids "a", "a" the first pass adds the
    // record and the second finds it, so the request names "a" once.
    if (roomManager_->containConsumerByStreamId(streamId, nullptr)) {
      RTC_LOG(LS_INFO) << streamId << " already subscribed";
      continue;
    }
    // The record must be in place before the request leaves, because __OnResponseConsumers answers
    // a consumer without a record by unsubscribing its stream. The raw pointer is handed to the
    // manager and is not freed here; the empty wrapper is filled when the consumer arrives.
    roomManager_->addConsumer(new StreamConsumerInfo(streamId, std::make_unique<ConsumerWrapper>()));
    added.push_back(streamId);
  }
  if (added.empty()) return;
  const std::string body = signal::getSubscribeStreams(added);
  RTC_LOG(LS_INFO) << "RoomClient::subscribeStreams: " << body;
  // No reply callbacks are given: the consumer itself comes as a separate push, handled by
  // __OnResponseConsumers.
  signal_manager_->Request("ZRTC:Signal:SubscribeStreams", body, nullptr, nullptr);
}

// Makes a transport for a single subscription, tied to the shared receive transport by that one's
// id, and writes its local parameters into the subscribe entry so the server can connect to it.
// Callers must have checked device_ and recvTransport_, which are used untested here. A null
// result leaves the entry as it was.
std::shared_ptr<sfuclient::StreamTransport> RoomClient::createStreamTransport(bool directSrtp, json* entry) {
  sfuclient::PeerConnection::Options* options = peerConnectionOptions_.get();
  if (directSrtp && options) {
    // Direct SRTP exchanges its keys through signalling instead of a DTLS handshake, so DTLS-SRTP
    // is off while the transport is built. The flag is an optional, and the reset after the call
    // puts it back to unset, not to true.
    options->config.enable_dtls_srtp = false;
    if (options->config.crypto_options)
      options->config.crypto_options->srtp.enable_gcm_crypto_suites = enableSrtpAesGcm_;
    RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client subscribe path: enable_gm_security="
                     << (options->config.crypto_options ? options->config.crypto_options->srtp.enable_gm_security : -1);
  }
  std::shared_ptr<sfuclient::StreamTransport> transport = device_->CreateStreamTransport(
      recvTransport_->GetId(), streamTransportListener_.get(), options, json::object());
  // The options are shared with the room's other transports.
  if (directSrtp && options) options->config.enable_dtls_srtp.reset();
  // Tested only after the flag is restored, so a failed creation does not leave DTLS switched off
  // for the next transport built from these options.
  if (!transport) return nullptr;
  if (directSrtp) {
    (*entry)["srtpParameters"] = transport->GetLocalSrtpParameters();
  } else {
    (*entry)["dtlsParameters"] = transport->GetLocalDtlsParameters();
  }
  return transport;
}

void RoomClient::subscribeStreamsByInfo_w(const std::string& text) {
  // Read once, so that the records made in the loop and the request sent after it agree. Mode 2
  // gives each new stream a transport of its own and uses the SDP request; other values use the
  // shared receive transport.
  const int32_t mode = roomManager_->videoSubMode();
  json document = parseOutside(text);
  if (!arrayMember(document, "subInfos")) {
    RTC_LOG(LS_ERROR) << "RoomClient::subscribeStreamsByInfo: no \"subInfos\" array in " << text;
    return;
  }
  // A reference into the document: the limits, transport parameters and tid written to an entry
  // below travel in the body built from this array after the loop.
  json& entries = document["subInfos"];
  int added = 0;
  for (json& entry : entries) {
    if (!entry.is_object()) {
      RTC_LOG(LS_ERROR) << "RoomClient::subscribeStreamsByInfo: an entry that is not an object: " << dumpJson(entry);
      continue;
    }
    // The two limits start at different values: a maximum down layer of 0 is sent, while a
    // temporal layer of 0 is left out just like a negative one. Both replace what the caller wrote
    // in the entry.
    if (videoMaxDownLayer_ >= 0) entry["maxDownLayer"] = videoMaxDownLayer_;
    if (subMaxTemporalLayer_ >= 1) entry["temporalLayer"] = subMaxTemporalLayer_;
    const std::string streamId = textMember(entry, "streamId");
    const int32_t layer = intMember(entry, "spatialLayer", 0);
    const int32_t subModel = intMember(entry, "subModel", 0);
    if (streamId.empty()) {
      RTC_LOG(LS_ERROR) << "RoomClient::subscribeStreamsByInfo: an entry without a text stream id: " << dumpJson(entry);
      continue;
    }
    const std::string trace = subscribeTrace(streamId);
    ZRTC_TRACE_POINT(trace, 100, "subscribeStreamsByInfo");
    if (StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr)) {
      ZRTC_TRACE_POINT(trace, 101, "already subscribed");
      RTC_LOG(LS_INFO) << "subscribeStreamsByInfo " << streamId << " already subscribed, state "
                       << static_cast<int>(record->getState()) << " isNeed " << record->isNeed;
      // The existing subscription is kept and only marked as wanted, because
      // __OnResponseConsumerSdp drops an answer whose record has this flag off.
      record->isNeed = true;
      continue;
    }
    ZRTC_TRACE_POINT(trace, 102, "new StreamConsumerInfo subMode == " + std::to_string(mode));
    StreamConsumerInfo* record = nullptr;
    if (mode == 2) {
      // An entry that fails one of these checks gets no record, so a later call can try the same
      // stream again without being told that it is already subscribed.
      if (!device_ || !device_->IsLoaded()) {
        ZRTC_TRACE_POINT(trace, 103, "subscribe stream in wrong room status");
        continue;
      }
      if (!recvTransport_) {
        ZRTC_TRACE_POINT(trace, 103, "recvTransport_ == null");
        continue;
      }
      // The tid names this attempt. It is kept in the record and sent as appData, and
      // __OnResponseConsumerSdp accepts only an answer that brings the same tid back.
      const std::string tid = rtc::CreateRandomUuid();
      std::shared_ptr<sfuclient::StreamTransport> transport = createStreamTransport(rtlDirectSrtp_, &entry);
      if (!transport) {
        ZRTC_TRACE_POINT(trace, 103, "stream transport not created");
        continue;
      }
      entry["appData"] = {{"tid", tid}};
      // The transport moves into the record here, so its parameters had to be copied to the entry
      // before, which createStreamTransport does.
      record = new StreamConsumerInfo(tid, streamId, layer, subModel, std::move(transport),
                                      std::make_unique<ConsumerWrapper>());
    } else {
      record = new StreamConsumerInfo(streamId, std::make_unique<ConsumerWrapper>());
      // Set before any answer can come: in userMode 2 __OnResponseConsumers drops a consumer whose
      // record is not marked as video.
      record->kind = StreamType::kVideo;
      record->setSubLayer(layer);
      // Current and preferred layer start out equal, so __ChangeStreamLayer finds nothing to do
      // until a different layer is asked for.
      record->setPreferLayer(layer);
      record->setSubMode(subModel);
    }
    // State and flag are settled before the manager gets the record and before the request leaves,
    // so an answer cannot meet a half-prepared subscription.
    record->setState(SubscribeState::kSubscribing);
    record->isNeed = true;
    roomManager_->addConsumer(record);
    ++added;
  }
  if (added == 0) return;
  const std::string body =
      mode == 2 ? signal::getSubscribeStreamsBySdp(entries) : signal::getSubscribeStreamsByInfo(entries);
  // In mode 2 the body can carry SRTP keys, which is why the log takes the redacted form.
  RTC_LOG(LS_INFO) << "new streamIds " << redactedText(body);
  signal_manager_->Request(mode == 2 ? "ZRTC:Signal:SubscribeStreamsBySdp" : "ZRTC:Signal:SubscribeStreamsByInfo", body,
                           nullptr, nullptr);
}

void RoomClient::unSubscribeStreams_w(const std::string& text) {
  std::vector<std::string> ids;
  if (!streamIdsOf(text, "RoomClient::unSubscribeStreams", &ids)) return;
  std::vector<std::string> removed;
  for (const std::string& streamId : ids) {
    StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
    // A stream without a record is left out of the request as well, so unsubscribing it a second
    // time sends nothing.
    if (!record) continue;
    RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams begin: " << streamId
                     << " state: " << static_cast<int>(record->getState());
    removed.push_back(streamId);
    // The record's fields are written before removeConsumer; after that call the pointer must not
    // be used.
    record->setState(SubscribeState::kUnsubscribed);
    record->isNeed = false;
    roomManager_->removeConsumer(streamId, nullptr);
    RTC_LOG(LS_ERROR) << "delete consumer " << deleteConsumers++;
  }
  if (!removed.empty()) {
    signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams(removed), nullptr,
                             nullptr);
  }
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams end: " << roomManager_->consumerSize(StreamType::kAll);
}

// ---- Layers

void RoomClient::__ChangeStreamLayer(const std::string& streamId, int subModel, int layer) {
  StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
  if (!record) return;
  // Stored before the consumer test so that a wish made too early is not lost: once the SDP answer
  // has created the consumer, __OnResponseConsumerSdp applies the preferred layer.
  record->setPreferLayer(layer);
  if (!record->hasConsumer()) return;
  RTC_LOG(LS_INFO) << " Current layer: " << record->subLayer << " Prefer: " << record->preferLayer;
  // Only the layers are compared. A call that keeps the layer and changes just the sub-model ends
  // here too.
  if (record->preferLayer == record->subLayer) {
    RTC_LOG(LS_INFO) << "No need to changeStreamLayer " << record->subLayer << " prefer: " << record->preferLayer;
    return;
  }
  // Reported before either branch runs, while subLayer still holds the layer being left.
  report("rtcEvent", {"320020", "User change stream layer", layerText(record->subLayer, layer, streamId, subModel)});
  // Without adaptive subscription the server is asked directly and the record takes the new values
  // at once, without waiting for a reply. So subLayer means the layer last asked for, not one the
  // server has confirmed, and the comparison above relies on that.
  if (!enable_mas_) {
    signal_manager_->Request("ZRTC:Signal:ChangeConsumerPreferredLayers",
                             signal::getChangeConsumerPreferredLayers(record->getConsumerId(), subModel, layer,
                                                                      videoMaxDownLayer_,
                                                                      subMaxTemporalLayer_ >= 1 ? subMaxTemporalLayer_ : -1),
                             nullptr, nullptr);
    record->setSubLayer(layer);
    record->setSubMode(subModel);
    return;
  }
  // With adaptive subscription the engine decides; it answers through OnMASPreferLayerChange.
  sfuclient::Consumer* consumer = consumerOf(record);
  webrtc::RtpReceiverInterface* receiver = consumer ? consumer->GetRtpReceiver() : nullptr;
  if (!receiver || !factory_) return;
  webrtc::MultiStreamInfo info;
  info.peer_id = peerNumber(record->peerId, "[MAS_CALL][__ChangeStreamLayer]");
  info.peer_priority = default_remote_peer_priority_;
  info.downgrade_indication = default_remote_downgrade_indication_;
  info.stream_id = streamId;
  info.sub_model = subModel;
  // The engine receives the preference only; subLayer and subMode stay as they are until
  // OnMASPreferLayerChange has sent the request to the server.
  info.multi_stream_type = record->preferLayer;
  for (const webrtc::RtpEncodingParameters& encoding : receiver->GetParameters().encodings) {
    // The SSRC is an optional, and the engine is addressed by SSRC, so an encoding without one is
    // passed over rather than dereferenced.
    if (!encoding.ssrc) continue;
    RTC_LOG(LS_INFO) << "[MAS_CALL][__ChangeStreamLayer] SSRC: " << *encoding.ssrc << ", StreamId: " << streamId
                     << ", Current layer: " << record->subLayer << ", Prefer: " << record->preferLayer;
    factory_->OnUserPreferredLayersChanged(*encoding.ssrc, info);
  }
}

// Tells the adaptive engine which SSRCs carry a stream, so it has to run after the consumer was
// created. __OnResponseConsumers calls it even when that creation failed; the null tests below
// absorb this case. isRtl is true for a subscription on its own stream transport and false on the
// shared one.
void RoomClient::NotifyVideoConsumerCreated(StreamConsumerInfo* info, const std::string& peerId, bool isRtl) {
  if (!enable_mas_) return;
  // __CreateCommonConsumer sets the kind from the track, so an audio consumer ends here; only
  // video is adapted.
  if (!info || (info->kind != StreamType::kVideo && info->kind != StreamType::kStreamVideo)) {
    RTC_LOG(LS_INFO) << "[MAS_CALL][__CreateCommonConsumer] skip";
    return;
  }
  sfuclient::Consumer* consumer = consumerOf(info);
  webrtc::RtpReceiverInterface* receiver = consumer ? consumer->GetRtpReceiver() : nullptr;
  if (!receiver || !factory_) return;
  webrtc::MultiStreamInfo stream;
  stream.peer_id = peerNumber(peerId, "[MAS_CALL][__CreateCommonConsumer]");
  stream.peer_priority = default_remote_peer_priority_;
  stream.downgrade_indication = default_remote_downgrade_indication_;
  stream.stream_id = info->streamId;
  stream.sub_model = 1;
  stream.multi_stream_type = info->preferLayer;
  // One notice goes out per encoding: a receiver with two encodings that both have an SSRC makes
  // two calls with the same stream description.
  for (const webrtc::RtpEncodingParameters& encoding : receiver->GetParameters().encodings) {
    if (!encoding.ssrc) continue;
    factory_->OnVideoSsrc2StreamIdNotify(*encoding.ssrc, stream, isRtl);
    RTC_LOG(LS_INFO) << "[MAS_CALL][__CreateCommonConsumer] | StreamId: " << info->streamId
                     << ", Ssrc: " << *encoding.ssrc << ", isRTL: " << (isRtl ? "true" : "false")
                     << ", peerId: " << peerId << ", UserPreferLayer: " << info->preferLayer
                     << ", CurrentLayer: " << info->subLayer;
  }
}

// The engine's decision for a layer. The arguments are copied into a task, since the references
// may be gone when it runs, and the record is looked up there because the subscription can end in
// between.
void RoomClient::OnMASPreferLayerChange(const std::string& streamId, int subModel, int layer, int temporalLayerIndex,
                                        bool byPerf) {
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASPreferLayerChange stream_id: " << streamId << ", sub_model: " << subModel
                   << ", multi_stream_type: " << layer << ", temporal_layer_index: " << temporalLayerIndex
                   << ", this: " << this;
  post("OnMASPreferLayerChange", [this, streamId, subModel, layer, temporalLayerIndex, byPerf] {
    StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
    if (!record) return;
    record->setPreferLayer(layer);
    if (!record->hasConsumer()) {
      RTC_LOG(LS_INFO) << "[MAS_CALLBACK] streamInfo has no consumer! stream_id: " << streamId
                       << ", sub_model: " << subModel << ", layer: " << layer
                       << ", consumer_id: " << record->getConsumerId() << ", this: " << this;
      return;
    }
    RTC_LOG(LS_INFO) << "[MAS_CALLBACK] Current layer: " << record->subLayer << " Prefer: " << record->preferLayer;
    if (record->subLayer == record->preferLayer) {
      RTC_LOG(LS_INFO) << "[MAS_CALLBACK] No need to changeStreamLayer from " << record->subLayer
                       << " to prefer: " << record->preferLayer;
      return;
    }
    // The engine's choice is capped by the configured limit: index 2 under a limit of 1 is sent as
    // 1. With a limit below 1 the index is ignored and -1 is passed, as __ChangeStreamLayer does.
    const int temporal = subMaxTemporalLayer_ >= 1 ? std::min(temporalLayerIndex, subMaxTemporalLayer_) : -1;
    signal_manager_->Request("ZRTC:Signal:ChangeConsumerPreferredLayers",
                             signal::getChangeConsumerPreferredLayers(record->getConsumerId(), subModel, layer,
                                                                      videoMaxDownLayer_, temporal),
                             nullptr, nullptr);
    // Kept aside before setSubLayer overwrites it, because the report names both the old and the
    // new layer.
    const int32_t old = record->subLayer;
    record->setSubLayer(layer);
    record->setSubMode(subModel);
    report("rtcEvent", {"320010", std::string("MAS change remote stream layer by ") + (byPerf ? "perf" : "default"),
                        layerText(old, layer, streamId, subModel)});
  });
}

// Pauses the consumer on this side and asks the server to pause it too. The record and its
// consumer stay, so OnMASUnmuteVideoStream can resume the same one without subscribing again.
void RoomClient::OnMASMuteVideoStream(const std::string& streamId, bool byPerf) {
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASMuteVideoStream stream_id: " << streamId;
  post("OnMASMuteVideoStream", [this, streamId, byPerf] {
    StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
    sfuclient::Consumer* consumer = record ? consumerOf(record) : nullptr;
    // A stream that was unsubscribed while the task waited, or that has no consumer yet, has
    // nothing to pause and is not reported as muted.
    if (!consumer) return;
    consumer->Pause();
    // Only the failure callback is set. It passes on the fixed code -1212 and the stream id, not
    // the server's own error, and holds its own copy of the id because the task is over by then.
    signal_manager_->Request("ZRTC:Signal:PauseConsumer", signal::getConsumerId(record->getConsumerId()), nullptr,
                             [this, streamId](const std::string&, const int&, const std::string&) {
                               roomResponse(-1212, signal::ZRTC_Signal_PauseConsumer, streamId);
                             });
    report("rtcEvent", {"320011", std::string("MAS mute remote stream by ") + (byPerf ? "perf" : "default"), streamId});
  });
}

void RoomClient::OnMASUnmuteVideoStream(const std::string& streamId) {
  RTC_LOG(LS_INFO) << "[MAS_CALLBACK] OnMASUnmuteVideoStream stream_id: " << streamId;
  post("OnMASUnmuteVideoStream", [this, streamId] {
    if (StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr)) {
      if (sfuclient::Consumer* consumer = consumerOf(record)) consumer->Resume();
      signal_manager_->Request("ZRTC:Signal:ResumeConsumer", signal::getConsumerId(record->getConsumerId()), nullptr,
                               [this, streamId](const std::string&, const int&, const std::string&) {
                                 // A code different from the -1212 of pausing, so the receiver can
                                 // tell which of the two requests failed.
                                 roomResponse(-1213, signal::ZRTC_Signal_ResumeConsumer, streamId);
                               });
    }
    report("rtcEvent", {"320012", "MAS unmute remote stream", streamId});
  });
}

// ---- Consumers on the shared receive transport

void RoomClient::__OnResponseConsumers(const std::string& text) {
  // Held while __CreateCommonConsumer calls the listener. The mutex is recursive, so a listener
  // that comes back on the same thread into code taking this lock does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "ZRTC_Client_Consumers " << redactedText(text);
  const json document = parseOutside(text);
  // Without an object there is no stream id to answer with, so nothing is sent to the server.
  if (!document.is_object()) {
    RTC_LOG(LS_ERROR) << "ZRTC_Client_Consumers: not a JSON object, dropped";
    return;
  }
  const std::string streamId = textMember(document, "streamId");
  const std::string peerId = lenientText(document, "peerId");
  rememberPeerUser(document);
  const std::string trace = subscribeTrace(streamId);
  ZRTC_TRACE_POINT(trace, 104, "__OnResponseConsumers");
  StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
  // In userMode 2 the room's audio has its own way in through __CreateAudioConsumers, so here only
  // records already marked as video may take a consumer.
  if (record && userInfo_.userMode == 2 && record->kind != StreamType::kVideo) {
    RTC_LOG(LS_ERROR) << "Consumer does not match, drop this, wait the next consumer." << streamId;
    return;
  }
  // Three cases follow: a waiting record gets its first consumer, a record that has one gets it
  // replaced, and a stream without a record is unsubscribed at the server.
  if (record && !record->hasConsumer()) {
    if (!recvTransport_) {
      ZRTC_TRACE_POINT(trace, 105, "In wrong room status drop");
      return;
    }
    __CreateCommonConsumer(record, document);
    NotifyVideoConsumerCreated(record, peerId, false);
  } else if (record) {
    RTC_LOG(LS_ERROR) << "Consumer already created, replace this with the new consumer: " << streamId;
    // The id is read before the old consumer is closed and before __CreateCommonConsumer stores
    // the new one; otherwise the server would be asked to close the wrong consumer.
    const std::string body = signal::getConsumerId(record->getConsumerId());
    RTC_LOG(LS_ERROR) << "delete consumer " << body << " " << deleteConsumers++;
    signal_manager_->Request("ZRTC:Signal:CloseConsumer", body, nullptr, nullptr);
    // Closed rather than removed, because the same record is filled again on the next line.
    roomManager_->closeConsumer(streamId);
    __CreateCommonConsumer(record, document);
    NotifyVideoConsumerCreated(record, peerId, false);
  } else {
    // An unsubscribe can cross a consumer the server has already sent. The request is repeated
    // here so the server does not keep serving a stream that has no record.
    ZRTC_TRACE_POINT(trace, 107, "User has already unsubscribe, drop this consumer");
    signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams({streamId}), nullptr,
                             nullptr);
  }
  RTC_LOG(LS_INFO) << "ZRTC_Client_Consumers has " << roomManager_->consumerSize(StreamType::kAll);
}

// Builds a consumer on the shared receive transport and completes the record before the resume
// request is sent and the listener is told, so both refer to a finished subscription. On false the
// record has received no new consumer; __OnResponseConsumers does not look at the result.
bool RoomClient::__CreateCommonConsumer(StreamConsumerInfo* record, const json& document) {
  const std::string streamId = textMember(document, "streamId");
  const std::string peerId = textMember(document, "peerId");
  const bool producerPaused = boolMember(document, "producerPaused");
  RTC_LOG(LS_ERROR) << "new consumer " << newConsumers++;
  if (!recvTransport_) {
    RTC_LOG(LS_ERROR) << "__CreateCommonConsumer recvTransport_ == null";
    return false;
  }
  // Copied because Consume takes a pointer it may write through, while the document is const. A
  // member that is missing or not an object becomes JSON null.
  json rtpParameters = objectMember(document, "rtpParameters") ? document["rtpParameters"] : json();
  const json appData = hasMember(document, "appData") ? document["appData"] : json::object();
  sfuclient::Consumer* consumer =
      recvTransport_->Consume(this, textMember(document, "consumerId"), streamId, textMember(document, "producerId"),
                              textMember(document, "kind"), &rtpParameters, appData);
  if (!consumer) {
    RTC_LOG(LS_ERROR) << "__CreateCommonConsumer consumer == null";
    return false;
  }
  if (!record->consumerWrapper_) record->consumerWrapper_ = std::make_unique<ConsumerWrapper>();
  // The wrapper takes over the raw pointer that Consume returned and lets go of any consumer it
  // still held.
  record->consumerWrapper_->consumer.reset(consumer);
  record->consumerWrapper_->peerId = peerId;
  record->peerId = peerId;
  record->setConsumerId(consumer->GetId());
  webrtc::MediaStreamTrackInterface* track = consumer->GetTrack();
  // The track decides the kind, not the "kind" member of the message. A missing track counts as
  // audio.
  const bool video = track && track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind;
  record->kind = video ? StreamType::kVideo : StreamType::kAudio;
  record->setState(SubscribeState::kSubscribed);
  ZRTC_TRACE_POINT(subscribeTrace(streamId), 106, "request ZRTC_Signal_NEW_ResumeConsumer");
  // The server is asked to start sending only now that a local consumer exists to receive the
  // media.
  signal_manager_->Request("ZRTC:Signal:ResumeConsumer", signal::getConsumerId(consumer->GetId()), nullptr, nullptr);
  if (listener_) listener_->OnNewConsumer(track, peerId, streamId, producerPaused);
  if (video) __ChangeStreamLayer(streamId, record->subMode, record->subLayer);
  return true;
}

// Makes one record per room audio channel and files it with the million streams, apart from the
// ordinary subscriptions. No state is set, no resume request is sent and the listener is not told,
// unlike in __CreateCommonConsumer.
void RoomClient::__CreateAudioConsumers(const json& list) {
  RTC_LOG(LS_INFO) << "RoomClient::__CreateAudioConsumers";
  if (!list.is_array()) return;
  for (const json& element : list) {
    const std::string streamId = textMember(element, "streamId");
    if (!recvTransport_) {
      RTC_LOG(LS_ERROR) << "In wrong room status drop audio consumers";
      return;
    }
    json rtpParameters = objectMember(element, "rtpParameters") ? element["rtpParameters"] : json();
    const json appData = hasMember(element, "appData") ? element["appData"] : json::object();
    // Owned from the start, so leaving this pass of the loop early cannot leak the consumer.
    std::unique_ptr<sfuclient::Consumer> consumer(
        recvTransport_->Consume(this, textMember(element, "consumerId"), streamId, textMember(element, "producerId"),
                                textMember(element, "kind"), &rtpParameters, appData));
    // One channel that cannot be created does not cost the others theirs, whereas a missing
    // transport above ends the whole loop.
    if (!consumer) {
      RTC_LOG(LS_ERROR) << "__CreateAudioConsumers: no consumer for " << streamId;
      continue;
    }
    auto wrapper = std::make_unique<ConsumerWrapper>("common", streamId);
    // Read before the move on the next line, which leaves the local pointer null.
    const std::string consumerId = consumer->GetId();
    wrapper->consumer = std::move(consumer);
    auto* record = new StreamConsumerInfo(streamId, std::move(wrapper));
    record->kind = StreamType::kAudio;
    record->setConsumerId(consumerId);
    roomManager_->addMillionStream(record);
  }
}

// Finds the record a close message refers to. An empty id is not looked up, so a message without
// one cannot match a record whose consumer id is still unset. The result belongs to the room
// manager and is null when the consumer was already gone.
StreamConsumerInfo* RoomClient::recordOfClosedConsumer(const std::string& text, const char* logPrefix) {
  RTC_LOG(LS_INFO) << logPrefix << text;
  const std::string consumerId = textMember(parseOutside(text), "consumerId");
  StreamConsumerInfo* record =
      consumerId.empty() ? nullptr : roomManager_->containConsumerByConsumerId(consumerId, nullptr);
  if (!record) RTC_LOG(LS_INFO) << "already closed: " << consumerId;
  return record;
}

void RoomClient::__OnResponseConsumerClosed(const std::string& text) {
  StreamConsumerInfo* record = recordOfClosedConsumer(text, "OnSignalResponse::ZRTC_Client_ConsumerClosed:");
  if (!record) return;
  // The id is copied and the listener told before removeConsumer, because kind, peer id and stream
  // id all live in the record that the removal ends.
  const std::string streamId = record->streamId;
  if (listener_) listener_->OnConsumerClosed(kindName(record->kind), record->peerId, streamId);
  roomManager_->removeConsumer(streamId, nullptr);
  RTC_LOG(LS_INFO) << "ZRTC_Client_ConsumerClosed " << roomManager_->consumerSize(StreamType::kAll);
}

// ---- Consumers on a subscription's own stream transport

void RoomClient::__OnResponseConsumerSdp(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "ZRTC_Client_ConsumerSdp " << redactedText(text);
  json document = parseOutside(text);
  if (!document.is_object()) document = json::object();
  const std::string consumerId = lenientText(document, "consumerId");
  const std::string sdp = lenientText(document, "sdp");
  const std::string streamId = lenientText(document, "streamId");
  const std::string peerId = lenientText(document, "peerId");
  const bool producerPaused = boolMember(document, "producerPaused");
  rememberPeerUser(document);
  const std::string trace = subscribeTrace(streamId);
  ZRTC_TRACE_POINT(trace, 104, "__OnResponseConsumerSdp");

  // This finds the subscription under its stream id. The placeholder of a re-subscription is filed
  // under its tid instead and is looked up separately below.
  StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
  if (!record) {
    ZRTC_TRACE_POINT(trace, 107, "drop this consumer");
    signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams({streamId}), nullptr,
                             nullptr);
    RTC_LOG(LS_INFO) << "ZRTC_Client_Consumers has " << roomManager_->consumerSize(StreamType::kAll);
    return;
  }
  int32_t isResub = 0;
  std::string tid;
  if (const json* appData = objectMember(document, "appData")) {
    // A failed read is forced back to 0, so only an explicit number 1 selects the re-subscription
    // path.
    if (!int32Member(*appData, "isResub", &isResub)) isResub = 0;
    tid = lenientText(*appData, "tid");
  }
  // Without a tid the answer cannot be tied to an attempt, and a record of another kind has no
  // stream transport of its own to consume on.
  if (tid.empty() || record->kind != StreamType::kStreamVideo) return;

  // Copied now, because the re-subscription branch may remove this record and hand the wish on to
  // the placeholder.
  const bool isNeed = record->isNeed;
  if (record->hasConsumer()) {
    if (isResub == 1) {
      // The running stream gives way only to the placeholder of its own re-subscription.
      StreamConsumerInfo* placeholder = roomManager_->containConsumerByStreamId(tid, nullptr);
      // A placeholder equal to the record would mean that the tid is the stream id itself;
      // removing the record would then destroy the very one about to be used.
      if (!placeholder || placeholder == record) {
        RTC_LOG(LS_ERROR) << "drop this consumerSdp, no re-subscription waits under tid " << tid;
        return;
      }
      // The running record leaves before the placeholder takes over its id, so two records never
      // share one. For example, "s1" with tid "t1" is removed, and the placeholder filed under
      // "t2" becomes "s1" with tid "t2", which then passes the tid test further down.
      roomManager_->removeConsumer(streamId, nullptr);
      record = placeholder;
      record->streamId = streamId;
      record->isNeed = isNeed;
      ZRTC_TRACE_POINT(trace, 105, "Consumer already created. Caused by ReSubscribe from server");
    } else {
      // A late answer of another transaction must not close the consumer that runs.
      if (record->tid != tid) {
        RTC_LOG(LS_ERROR) << "drop this consumerSdp, tid is not match, waiting the next!";
        return;
      }
      // Sent while the record still holds the old consumer's id, that is, before close().
      signal_manager_->Request("ZRTC:Signal:CloseConsumer", signal::getConsumerId(record->getConsumerId()), nullptr,
                               nullptr);
      ZRTC_TRACE_POINT(trace, 105, "New Consumer is coming, close the old one");
      record->close();
    }
  }
  // Placed after the replacement so that an unwanted placeholder goes as well: by now it carries
  // the stream id that removeConsumer is given.
  if (!isNeed) {
    RTC_LOG(LS_ERROR) << "drop this consumerSdp, already unsub!" << consumerId << " streamId: " << streamId;
    roomManager_->removeConsumer(streamId, nullptr);
    return;
  }
  // For a record still without a consumer this is the first check of the tid; the branches above
  // have already settled it for the others. On a mismatch the record stays and goes on waiting for
  // its own answer.
  if (record->tid != tid) {
    RTC_LOG(LS_ERROR) << "drop this consumerSdp, tid is not match, waiting the next!";
    return;
  }
  if (!record->transport) return;
  // The transport learns its stream only here. resubscribeFailedTransport reads the id back and
  // takes an empty one to mean that no answer had been accepted yet.
  record->transport->SetId(streamId);
  RTC_LOG(LS_ERROR) << "new consumer " << newConsumers++;
  sfuclient::Consumer* consumer =
      record->transport->Consume(this, consumerId, consumerId, streamId, "video", sdp, json::object());
  if (!consumer) {
    RTC_LOG(LS_ERROR) << "__OnResponseConsumerSdp consumer == null " << streamId;
    return;
  }
  if (!record->consumerWrapper_) record->consumerWrapper_ = std::make_unique<ConsumerWrapper>();
  record->consumerWrapper_->consumer.reset(consumer);
  record->consumerWrapper_->peerId = peerId;
  record->peerId = peerId;
  record->setConsumerId(consumer->GetId());
  record->setState(SubscribeState::kSubscribed);
  ZRTC_TRACE_POINT(trace, 106, "request ZRTC_Signal_NEW_ResumeConsumer");
  signal_manager_->Request("ZRTC:Signal:ResumeConsumer", signal::getConsumerId(consumer->GetId()), nullptr, nullptr);
  if (listener_) listener_->OnNewConsumer(consumer->GetTrack(), peerId, streamId, producerPaused);
  // Comes before the layer change below, so the engine knows which stream the SSRCs belong to when
  // it is asked for a preferred layer.
  NotifyVideoConsumerCreated(record, peerId, true);
  // A layer asked for while the answer was on its way applies now.
  __ChangeStreamLayer(streamId, record->subMode, record->preferLayer);
  RTC_LOG(LS_INFO) << "ZRTC_Client_Consumers has " << roomManager_->consumerSize(StreamType::kAll);
}

// ---- Stream transports that fail, and re-subscription

void RoomClient::StreamTransportListener::OnConnectionStateChange(sfuclient::Transport* transport,
                                                                 const std::string& state) {
  RTC_LOG(LS_INFO) << "[INFO] StreamTransportListener::OnConnectionStateChange " << transport << " " << state;
  // Only "failed" starts a re-subscription: in WebRTC a "disconnected" connection can still
  // recover without help.
  if (state == "failed") client_->onConsumerClose(transport);
}

// On the transport's thread: only the receive transport it was made beside is read here (fixed at its
// construction). On RoomClientThread the record that holds it is found at once, while the transport still
// reports, and only a weak hold on it waits out the second: a later subscription whose transport takes the
// same address is not the failed one.
void RoomClient::onConsumerClose(sfuclient::Transport* transport) {
  // The listener is handed the base type; the parent id needed below exists only on a stream
  // transport.
  auto* streamTransport = dynamic_cast<sfuclient::StreamTransport*>(transport);
  if (!streamTransport) return;
  RTC_LOG(LS_INFO) << "Need to ReSubscribe stream after 1s " << transport;
  const std::string parentId = streamTransport->GetParentId();
  // The second counts from the failure, not from when the room thread took it up.
  const int64_t due = rtc::TimeMillis() + kResubscribeDelayMs;
  // The captured raw pointer is only compared in the task, never dereferenced, so it does no harm
  // if the transport has been destroyed by then.
  post("onConsumerClose", [this, transport, parentId, due] {
    std::weak_ptr<sfuclient::StreamTransport> held;
    roomManager_->forEachConsumerByType(StreamType::kStreamVideo, [&](StreamConsumerInfo* info) {
      // When no record holds the transport any more, the weak pointer stays empty and the delayed
      // step finds nothing to do.
      if (info->transport.get() == transport) held = info->transport;
    });
    // With a failure at 5000 ms the step is due at 6000: a task that runs at 5300 waits another
    // 700, one that runs at 6400 waits 0. The lower bound also keeps the cast to unsigned from
    // turning a negative rest into a huge delay.
    const int64_t left = std::max<int64_t>(0, due - rtc::TimeMillis());
    invoker_.AsyncInvokeDelayed<void>(
        RTC_FROM_HERE, roomClientThread_.get(), [this, held, parentId] { resubscribeFailedTransport(held, parentId); },
        static_cast<uint32_t>(left));
  });
}

// The failed subscription is ended on both sides and its stream announced again, with its publisher's user
// id, so the facade subscribes it afresh: a record left in place would make that subscription a no-op.
void RoomClient::resubscribeFailedTransport(const std::weak_ptr<sfuclient::StreamTransport>& held,
                                            const std::string& parentId) {
  // The receive transport can be dropped or replaced during the wait. Going on would announce a
  // stream of the earlier connection to the current one.
  if (!recvTransport_ || recvTransport_->GetId() != parentId) {
    RTC_LOG(LS_INFO) << "ReSubscribe: the stream transport belongs to an earlier receive transport";
    return;
  }
  StreamConsumerInfo* failed = nullptr;
  if (const std::shared_ptr<sfuclient::StreamTransport> transport = held.lock()) {
    // That the weak pointer locks proves only that someone still owns the transport. The walk
    // makes sure that a record does, since the subscription may have ended during the wait.
    roomManager_->forEachConsumerByType(StreamType::kStreamVideo, [&](StreamConsumerInfo* info) {
      if (info->transport == transport) failed = info;
    });
  }
  if (!failed) {
    RTC_LOG(LS_INFO) << "ReSubscribe: the failed stream transport is no longer held";
    return;
  }
  std::string streamId = failed->transport->GetId();
  // Before its consumer the transport has no id yet; a placeholder's key is its tid.
  if (streamId.empty() && failed->streamId != failed->tid) streamId = failed->streamId;
  // Copied before the removal below. A record that never had an answer may lack the peer id, and
  // then it is taken from the stream id.
  const std::string peerId = failed->peerId.empty() ? signal::splitPeerId(streamId) : failed->peerId;
  // Removed by the record's own key, which for a placeholder is its tid and not the stream id
  // worked out above.
  roomManager_->removeConsumer(failed->streamId, nullptr);
  // Only a placeholder that never received its answer gets here. It is gone now, and the
  // subscription it was meant to replace keeps running.
  if (streamId.empty()) {
    RTC_LOG(LS_INFO) << "ReSubscribe: the failed stream transport carried no stream yet";
    return;
  }
  // Sent ahead of the announcement, so the server hears of the unsubscription before any new
  // subscription the announcement leads to.
  signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams({streamId}), nullptr,
                           nullptr);
  if (listener_) listener_->OnConsumerClosed("video", peerId, streamId);
  json announcement = parseOutside(signal::getStreamInfos(std::string(), streamId, "FakeStreamName"));
  announcement["peerId"] = peerId;
  auto user = peerUsers_.find(peerId);
  // The user id is added only if an earlier message from this peer carried one; otherwise the
  // announcement goes out without it.
  if (user != peerUsers_.end()) announcement["userId"] = user->second;
  const std::string text = dumpJson(announcement);
  // The same code and signal as for a real publication in __OnResponseStreamPublished, so the
  // receiver needs no special case.
  roomResponse(1, signal::ZRTC_Client_StreamPublished, text);
  RTC_LOG(LS_INFO) << "Need to ReSubscribe stream now " << text;
}

void RoomClient::__OnResponseReSubStream(const std::string& text) {
  RTC_LOG(LS_INFO) << "__OnResponseReSubStream" << text;
  const std::string streamId = lenientText(parseOutside(text), "streamId");
  if (streamId.empty()) return;
  StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
  if (!record) return;
  // The new subscription starts with the layer and sub-model last recorded for the running one.
  __ReSubScribeStream(streamId, record->subMode, record->subLayer);
}

// Sets up a second transport beside the running one, so the current consumer can play on until the
// new answer arrives. __OnResponseConsumerSdp then swaps the two.
void RoomClient::__ReSubScribeStream(const std::string& streamId, int subMode, int layer) {
  RTC_LOG(LS_INFO) << "RoomClient::__ReSubScribeStreams start: " << streamId;
  if (!roomManager_->containConsumerByStreamId(streamId, nullptr)) {
    RTC_LOG(LS_WARNING) << "stream " << streamId << " is not subed now, ignore!";
    return;
  }
  if (!device_ || !device_->IsLoaded()) {
    RTC_LOG(LS_INFO) << "__ReSubScribeStream device_ == null or IsLoaded false";
    return;
  }
  if (!recvTransport_) {
    RTC_LOG(LS_INFO) << "__ReSubScribeStream recvTransport_ == null";
    return;
  }
  // A fresh tid keeps the answer apart from one that belongs to the running record. Together with
  // isResub in appData it leads __OnResponseConsumerSdp to the placeholder.
  const std::string tid = rtc::CreateRandomUuid();
  json entry = {{"streamId", streamId},
                {"spatialLayer", layer},
                {"subModel", subMode},
                {"appData", {{"tid", tid}, {"isResub", 1}}}};
  if (videoMaxDownLayer_ >= 0) entry["maxDownLayer"] = videoMaxDownLayer_;
  if (subMaxTemporalLayer_ >= 1) entry["temporalLayer"] = subMaxTemporalLayer_;
  std::shared_ptr<sfuclient::StreamTransport> transport = createStreamTransport(false, &entry);
  if (!transport) {
    RTC_LOG(LS_ERROR) << "__ReSubScribeStream: no stream transport for " << streamId;
    return;
  }
  // Keyed by the tid until the answer: the running record keeps the stream id meanwhile.
  auto* placeholder =
      new StreamConsumerInfo(tid, tid, layer, subMode, std::move(transport), std::make_unique<ConsumerWrapper>());
  // Filled in ahead of the answer, so a transport that fails during the wait already has its peer
  // on record.
  placeholder->peerId = signal::splitPeerId(streamId);
  placeholder->isNeed = true;
  roomManager_->addConsumer(placeholder);
  const std::string body = signal::getSubscribeStreamsBySdp(json::array({entry}));
  RTC_LOG(LS_INFO) << "new streamIds " << redactedText(body);
  signal_manager_->Request("ZRTC:Signal:SubscribeStreamsBySdp", body, nullptr, nullptr);
}

// ---- The room audio channels

void RoomClient::subscribeMillionAudio() {
  RTC_LOG(LS_ERROR) << "RoomClient::subscribeMillionAudio";
  post("subscribeMillionAudio", [this] {
    // Room audio channels belong to userMode 2. The flag makes a second call harmless while the
    // first is in effect or still waiting for its answer.
    if (userInfo_.userMode != 2 || roomManager_->isSubscribeMillionStream()) return;
    // Channels paused by an earlier switch-off are still there: they play again rather than being consumed twice.
    bool resumed = false;
    roomManager_->forEachMillionStream([&resumed](StreamConsumerInfo* info) {
      if (sfuclient::Consumer* consumer = consumerOf(info)) {
        consumer->Resume();
        resumed = true;
      }
    });
    if (resumed) {
      RTC_LOG(LS_INFO) << "RoomClient::subscribeMillionAudio resumed";
      roomManager_->setSubscribeMillionStream(true);
      return;
    }
    // Nothing was there to resume, so the channel description already at hand is used if there is
    // one. Otherwise the server is asked, and __OnResponseGetChannelConsumers creates the channels
    // from its list.
    if (!millionAudioInfo_.is_null()) {
      RTC_LOG(LS_INFO) << "RoomClient::subscribeMillionAudio New";
      __CreateAudioConsumers(millionAudioInfo_);
      roomManager_->setSubscribeMillionStream(true);
      return;
    }
    RTC_LOG(LS_INFO) << "RoomClient::subscribeMillionAudio: ";
    // Set before the request goes out, so that another call in the meantime does not ask a second
    // time.
    roomManager_->setSubscribeMillionStream(true);
    signal_manager_->Request(
        "ZRTC:Signal:GetChannelConsumers",
        signal::getRoomId(userInfo_.roomId, audioFec_, audioRetransOnRtx_, false),
        [](const std::string&) { RTC_LOG(LS_INFO) << "ZRTC:Signal:GetChannelConsumers" << " request success"; },
        [](const std::string&, const int&, const std::string&) {
          RTC_LOG(LS_INFO) << "ZRTC:Signal:GetChannelConsumers" << " request failed";
        });
  });
}

// Blocks until the channels are paused, unlike subscribeMillionAudio, which only posts its work.
// On the room thread itself the work is called directly, with no need to hand it over and wait.
void RoomClient::unSubscribeMillionAudio() {
  if (roomClientThread_->IsCurrent()) {
    unSubscribeMillionAudio_w();
    return;
  }
  roomClientThread_->Invoke<void>(RTC_FROM_HERE, [this] { unSubscribeMillionAudio_w(); });
}

void RoomClient::unSubscribeMillionAudio_w() {
  if (!roomManager_ || userInfo_.userMode != 2) return;
  roomManager_->setSubscribeMillionStream(false);
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeMillionAudio: ";
  // Only the local consumers are paused; no request goes to the server, and the records stay where
  // subscribeMillionAudio looks for them.
  roomManager_->forEachMillionStream([](StreamConsumerInfo* info) {
    if (sfuclient::Consumer* consumer = consumerOf(info)) consumer->Pause();
  });
}

void RoomClient::__OnResponseGetChannelConsumers(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Signal_GetChannelConsumers:" << redactedText(text);
  const json document = parseOutside(text);
  const json* list = arrayMember(document, "consumerList");
  // A missing list, or one that is not an array, is passed on as JSON null, which
  // __CreateAudioConsumers turns away without creating anything.
  __CreateAudioConsumers(list ? *list : json());
}

// ---- What the other peers publish and withdraw

void RoomClient::rememberPeerUser(const json& entry) {
  const std::string peerId = textMember(entry, "peerId");
  const std::string userId = textMember(entry, "userId");
  // Both ids must be present, so a message without a user id does not wipe one learned earlier; a
  // newer id replaces the older. resubscribeFailedTransport reads the map to complete its
  // announcement.
  if (!peerId.empty() && !userId.empty()) peerUsers_[peerId] = userId;
}

void RoomClient::noteAudioStream(const std::string& peerId, const std::string& streamId) {
  // This map counts by its keys, while the streams kept per peer show when the last one is
  // withdrawn. A peer must enter and leave both maps together.
  audioPublishers_[peerId] = "1";
  audioStreamsOfPeer_[peerId].insert(streamId);
}

void RoomClient::forgetAudioPublishers() {
  // All three maps describe the same peers and are emptied together, so no user id outlives the
  // peers it was learned from.
  audioPublishers_.clear();
  audioStreamsOfPeer_.clear();
  peerUsers_.clear();
}

void RoomClient::__OnResponseStreamPublished(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_StreamPublished " << text;
  json document = parseOutside(text);
  if (!hasMember(document, "streamInfos")) return;
  if (!document["streamInfos"].is_array()) {
    RTC_LOG(LS_ERROR) << "ZRTC_Client_StreamPublished: \"streamInfos\" is not an array";
    return;
  }
  rememberPeerUser(document);
  const std::string self = std::to_string(userInfo_.peerId);
  // A copy, because the loop may erase from the document's array while it walks. The loop ends
  // after the one erasure, so index i names the same element in both.
  const json infos = document["streamInfos"];
  for (size_t i = 0; i < infos.size(); ++i) {
    const json& entry = infos[i];
    // The local peer's own stream ends the walk (a number never names it).
    if (hasMember(entry, "peerId") && entry["peerId"].is_string() && entry["peerId"].get<std::string>() == self) {
      document["streamInfos"].erase(i);
      break;
    }
    rememberPeerUser(entry);
    if (!hasMember(entry, "kind") || !hasMember(entry, "peerId")) continue;
    const std::string peerId = textMember(entry, "peerId");
    // Being an audio publisher takes both the audio kind and a peer id given as text; other
    // entries leave the two audio maps alone.
    if (textMember(entry, "kind") == "audio" && !peerId.empty()) noteAudioStream(peerId, textMember(entry, "streamId"));
  }
  // If the local peer's stream was the only entry, the list is empty by now and nothing is passed
  // on.
  if (!document["streamInfos"].empty()) roomResponse(1, signal::ZRTC_Client_StreamPublished, dumpJson(document));
}

void RoomClient::__OnResponseStreamUnPublish(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_StreamUnpublish " << text;
  const json document = parseOutside(text);
  if (!hasMember(document, "streamId") || !hasMember(document, "peerId") || !hasMember(document, "kind")) return;
  const std::string kind = textMember(document, "kind");
  const std::string peerId = textMember(document, "peerId");
  const std::string streamId = textMember(document, "streamId");
  if (kind == "audio" && !peerId.empty() && audioPublishers_.count(peerId)) {
    // The peer stays an audio publisher while another of its audio streams is published.
    auto streams = audioStreamsOfPeer_.find(peerId);
    if (streams != audioStreamsOfPeer_.end()) streams->second.erase(streamId);
    // With audio streams "a1" and "a2" of one peer, withdrawing "a1" leaves "a2" and the peer
    // stays. Withdrawing "a2" empties its entry, and the peer leaves both maps.
    if (streams == audioStreamsOfPeer_.end() || streams->second.empty()) {
      audioPublishers_.erase(peerId);
      audioStreamsOfPeer_.erase(peerId);
    }
  }
  roomManager_->removeConsumer(streamId, [](StreamConsumerInfo* info) {
    RTC_LOG(LS_INFO) << "close now " << info->streamId;
  });
  // Told whether or not the stream was subscribed here, and with the kind named by the message
  // instead of the one in the record.
  if (listener_) listener_->OnConsumerClosed(kind, peerId, streamId);
}

// ---- Consumer callbacks (engine threads): only the consumer's id is taken here

void RoomClient::OnTransportClose(sfuclient::Consumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(consumer)";
}

void RoomClient::OnFirstPacketReceived(sfuclient::Consumer* consumer) {
  // The consumer is known to exist only during this call. It may be deleted before the task runs,
  // so the task carries the id and searches for the record with it.
  const std::string consumerId = consumer->GetId();
  post("OnFirstPacketReceived", [this, consumerId] {
    if (StreamConsumerInfo* record = roomManager_->containConsumerByConsumerId(consumerId, nullptr))
      RTC_LOG(LS_INFO) << "OnFirstPacketReceived:" << record->streamId;
  });
}

void RoomClient::OnFirstFrameDecoded(sfuclient::Consumer* consumer) {
  const std::string consumerId = consumer->GetId();
  post("OnFirstFrameDecoded", [this, consumerId] {
    // A consumer replaced in the meantime has given way to another id in the record, so a late
    // event of the old one normally finds nothing and is dropped.
    if (StreamConsumerInfo* record = roomManager_->containConsumerByConsumerId(consumerId, nullptr))
      RTC_LOG(LS_INFO) << "OnFirstFrameDecoded:" << record->streamId;
  });
}

// ---- Tests

sfuclient::Transport::Listener* RoomClient::streamTransportListenerForTesting() {
  return streamTransportListener_.get();
}

std::vector<std::string> RoomClient::audioPublishersForTesting() {
  // Runs on the room client's thread and waits for the result, so the map is not read while a task
  // there changes it.
  return roomClientThread_->Invoke<std::vector<std::string>>(RTC_FROM_HERE, [this] {
    std::vector<std::string> peers;
    for (const auto& entry : audioPublishers_) peers.push_back(entry.first);
    // Sorted so that the result does not depend on the order in which the map is walked.
    std::sort(peers.begin(), peers.end());
    return peers;
  });
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
