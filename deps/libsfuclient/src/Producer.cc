/*
 * Controls one outgoing track through an RTP sender. Operations that involve the transport go out
 * through privateListener, while encoder settings, observers and the SEI transformer are applied
 * straight to rtpSender. Encoder events come back the other way: a feedback object takes its lock,
 * checks its back pointer, and calls the producer, which forwards to the application's listener.
 * The closed flag is shared by the three ways of closing, which differ only in whom they tell.
 */
#include "Producer.h"

#include <memory>

#include "Logger.h"

namespace sfuclient {

namespace {
constexpr char kProducerClass[] = "Producer";
}  // namespace

// The id is written as a decimal string and the volume as a number, so id 42 at level 7 gives
// {"peerId":"42","volume":7}.
nlohmann::json AudioLevelToJson(webrtc::ZRTCAudioLevel value) {
  uint32_t peerId = webrtc::ZRTCAudioLevelId(value);
  if (peerId == 0) return nullptr;
  return nlohmann::json{{"peerId", std::to_string(peerId)}, {"volume", webrtc::ZRTCAudioLevelValue(value)}};
}

// Waits for a callback running on another thread, since WithProducer holds the same lock for the
// whole call. The mutex is recursive, so a Detach made from inside a callback on the same thread
// does not deadlock.
void Producer::FeedbackLink::Detach() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  producer = nullptr;
}

void Producer::SceneChangeFeedback::OnSceneChanged(int value, bool flag) {
  WithProducer([&](Producer* p) { p->OnSceneChanged(value, flag); });
}

void Producer::CustomKeyFrameRequest::OnTargetBitrateUpdated(unsigned int bitrate) {
  WithProducer([&](Producer* p) { p->OnTargetBitrateUpdated(bitrate); });
}

void Producer::CustomKeyFrameRequest::OnKeyFrameRequested() {
  WithProducer([&](Producer* p) { p->OnKeyFrameRequested(); });
}

// The sender is reference-counted here, but the track and both listeners are plain pointers that
// the producer does not keep alive.
Producer::Producer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& localId, webrtc::RtpSenderInterface* rtpSender,
                   webrtc::MediaStreamTrackInterface* track, const nlohmann::json& rtpParameters,
                   const nlohmann::json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      rtpSender(rtpSender),
      track(track),
      rtpParameters(rtpParameters),
      appData(appData) {}

// OnDestroyed comes first, while every field is still intact for the listener to read. It is
// skipped after DetachTransport, which clears privateListener.
Producer::~Producer() {
  if (privateListener) privateListener->OnDestroyed(this);
  if (sceneChangeFeedback) {
    // Cutting the back pointer before unhooking the observer means that an event arriving between
    // the two steps finds null and is dropped.
    sceneChangeFeedback->Detach();
    if (rtpSender) rtpSender->SetSceneChangeObserver(nullptr);
  }
  if (keyFrameRequest) {
    keyFrameRequest->Detach();
    if (rtpSender) rtpSender->SetEncoderStatsObserver(nullptr);
  }
  if (seiTransformer && rtpSender) rtpSender->SetEncoderToPacketizerFrameTransformer(nullptr);
}

std::string Producer::GetKind() const { return track ? track->kind() : std::string(); }

// Pause state is kept nowhere but in the track's enabled flag, so disabling the track elsewhere
// also reads as paused. With no track the answer is false.
bool Producer::IsPaused() const { return track && !track->enabled(); }

// Reads the first codec only. Each level's type is checked because the JSON library throws on a
// mismatched get or index; a missing or malformed level gives an empty string instead.
std::string Producer::GetMimeType() const {
  if (!rtpParameters.is_object()) return std::string();
  auto codecs = rtpParameters.find("codecs");
  if (codecs == rtpParameters.end() || !codecs->is_array() || codecs->empty()) return std::string();
  const auto& first = (*codecs)[0];
  if (!first.is_object()) return std::string();
  auto mime = first.find("mimeType");
  if (mime == first.end() || !mime->is_string()) return std::string();
  return mime->get<std::string>();
}

void Producer::Close() {
  if (closed) return;
  // Set before the callback, so a Close or TransportClosed made from inside it returns at once.
  closed = true;
  privateListener->OnClose(this);
}

void Producer::DetachTransport() {
  closed = true;
  privateListener = nullptr;
}

void Producer::TransportClosed() {
  if (closed) return;
  closed = true;
  listener->OnTransportClose(this);
}

nlohmann::json Producer::GetStats() const {
  if (closed) SFU_LOG_ERROR(kProducerClass, "GetStats", "throwing SfuClientInvalidStateError: Producer closed");
  return privateListener ? privateListener->OnGetStats(this) : nlohmann::json();
}

void Producer::Pause() {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "Pause", "Producer closed");
    return;
  }
  if (track) track->set_enabled(false);
}

void Producer::Resume() {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "Resume", "Producer closed");
    return;
  }
  if (track) track->set_enabled(true);
}

void Producer::ReplaceTrack(webrtc::MediaStreamTrackInterface* newTrack) {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "ReplaceTrack", "throwing SfuClientInvalidStateError: Producer closed");
  } else if (!newTrack) {
    SFU_LOG_ERROR(kProducerClass, "ReplaceTrack", "throwing SfuClientTypeError: missing track");
  } else if (newTrack->state() == webrtc::MediaStreamTrackInterface::kEnded) {
    SFU_LOG_ERROR(kProducerClass, "ReplaceTrack", "throwing SfuClientInvalidStateError: track ended");
  }
  if (!newTrack) return;
  if (newTrack == track) {
    SFU_LOG_DEBUG(kProducerClass, "ReplaceTrack", "same track, ignored");
    return;
  }
  // Told before the field changes, so GetTrack still returns the old track during this call.
  if (privateListener) privateListener->OnReplaceTrack(this, newTrack);
  // A paused producer stays paused across the replacement.
  bool enabled = track ? track->enabled() : true;
  track = newTrack;
  track->set_enabled(enabled);
}

void Producer::SetMaxSpatialLayer(uint8_t spatialLayer) {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "SetMaxSpatialLayer", "throwing SfuClientInvalidStateError: Producer closed");
  } else if (GetKind() != "video") {
    SFU_LOG_ERROR(kProducerClass, "SetMaxSpatialLayer", "throwing SfuClientTypeError: not a video Producer");
  }
  if (spatialLayer == maxSpatialLayer) return;
  if (privateListener) privateListener->OnSetMaxSpatialLayer(this, spatialLayer);
  // Stored after the listener call, so GetMaxSpatialLayer gives the previous layer while that call
  // runs.
  maxSpatialLayer = spatialLayer;
}

void Producer::UpdateTemporalLayersNumber(int number) {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "UpdateTemporalLayersNumber", "Producer closed");
    return;
  }
  if (GetKind() != "video") {
    SFU_LOG_ERROR(kProducerClass, "UpdateTemporalLayersNumber", "not a video Producer");
    return;
  }
  if (privateListener) privateListener->OnUpdateTemporalLayersNumber(this, number);
}

void Producer::SetEncodeParams(const std::vector<webrtc::RtpEncodingParameters>& encodings) {
  if (!rtpSender) return;
  // Starts from the sender's current parameters because WebRTC expects SetParameters to receive
  // what GetParameters last returned, modified. Fields and encodings not touched below keep their
  // values.
  webrtc::RtpParameters parameters = rtpSender->GetParameters();
  if (parameters.encodings.empty() || encodings.empty()) return;
  // Absent values are copied too: the application's first encoding is the whole truth for these fields.
  auto& target = parameters.encodings[0];
  const auto& given = encodings[0];
  target.max_framerate = given.max_framerate;
  target.scale_resolution_down_by = given.scale_resolution_down_by;
  target.target_resolution = given.target_resolution;
  target.max_bitrate_bps = given.max_bitrate_bps;
  target.min_bitrate_bps = given.min_bitrate_bps;
  rtpSender->SetParameters(parameters);
}

void Producer::EnableSceneChange(bool enable) {
  if (!rtpSender) return;
  if (enable) {
    // Enabling twice reuses the same object. Disabling drops it, as a detached link has no way to
    // regain its producer, so the next enable builds a new one.
    if (!sceneChangeFeedback) sceneChangeFeedback = new rtc::RefCountedObject<SceneChangeFeedback>(this);
    rtpSender->SetSceneChangeObserver(sceneChangeFeedback);
  } else {
    if (sceneChangeFeedback) sceneChangeFeedback->Detach();
    sceneChangeFeedback = nullptr;
    rtpSender->SetSceneChangeObserver(nullptr);
  }
}

void Producer::EnableEncoderObserver(bool enable) {
  if (!enable || !rtpSender) return;
  rtc::scoped_refptr<rtc::RefCountedObject<CustomKeyFrameRequest>> fresh(
      new rtc::RefCountedObject<CustomKeyFrameRequest>(this));
  rtpSender->SetEncoderStatsObserver(fresh);
  // The sender no longer calls the old one; a call still under way finishes before Detach returns.
  if (keyFrameRequest) keyFrameRequest->Detach();
  keyFrameRequest = fresh;
}

void Producer::SendSEIMessage(const std::string& message, SEI_PAYLOAD_TYPE payloadType) {
  // The transformer is created and installed on the first message, then reused, so producers that
  // send no SEI leave the sender's frame path alone.
  if (!seiTransformer) {
    seiTransformer = new FrameH264SEITransformer();
    if (rtpSender) rtpSender->SetEncoderToPacketizerFrameTransformer(seiTransformer);
  }
  // The length comes from size(), so zero bytes inside the message do not cut it short.
  seiTransformer->QueueSEIMessage(std::make_unique<SeiMsg>(
      payloadType, reinterpret_cast<const uint8_t*>(message.data()), static_cast<int32_t>(message.size())));
}

nlohmann::json Producer::GetAudioLevel() const {
  if (closed) {
    SFU_LOG_ERROR(kProducerClass, "GetAudioLevel", "Producer closed");
    return nullptr;
  }
  if (!rtpSender) return nullptr;
  return AudioLevelToJson(rtpSender->GetAudioLevel());
}

// When reached through a feedback object, this and the two forwarders below run on the encoder's
// thread with that object's lock held. A slow listener therefore delays Detach, and with it the
// destructor.
void Producer::OnKeyFrameRequested() { listener->OnKeyFrameRequested(this); }

void Producer::OnTargetBitrateUpdated(unsigned int bitrate) { listener->OnTargetBitrateUpdated(this, bitrate); }

void Producer::OnSceneChanged(int value, bool flag) { listener->OnSceneChanged(this, value, flag); }

}  // namespace sfuclient
