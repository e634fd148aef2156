/*
 * Connects one received track with its owner and the application. Events from the RTP receiver
 * reach a PrivateObserver, which passes them under its lock to the Consumer, and that calls the
 * Listener. Requests go the other way, to the track, the receiver or the PrivateListener. The
 * consumer can end by Close(), TransportClosed() or DetachTransport(); they share the `closed`
 * flag and differ in whom they tell.
 */
#include "Consumer.h"

#include "Logger.h"
#include "Producer.h"

namespace sfuclient {

namespace {
constexpr char kConsumerClass[] = "Consumer";
}  // namespace

// The lock is held during the whole callback, so Detach() on another thread waits until it has
// finished. It is recursive so that a callback which takes it again on the same thread does not
// block itself.
void Consumer::PrivateObserver::OnFirstFrameDecoded(cricket::MediaType /*mediaType*/) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (consumer) consumer->NotifyFirstFrameDecoded();
}

void Consumer::PrivateObserver::OnSeiMsgReceived(std::string message) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (consumer) consumer->OnSEIRecv(message, 0);
}

void Consumer::PrivateObserver::OnFirstPacketReceived(cricket::MediaType mediaType) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (consumer) consumer->OnFirstPacketReceived(mediaType);
}

// Once this returns, later events find a null pointer and are dropped.
void Consumer::PrivateObserver::Detach() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  consumer = nullptr;
}

// `listener` is called without a null check, so it must be valid for as long as events can arrive.
Consumer::Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& streamId, const std::string& localId, const std::string& producerId,
                   webrtc::RtpReceiverInterface* rtpReceiver, webrtc::MediaStreamTrackInterface* track,
                   const nlohmann::json& rtpParameters, const nlohmann::json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      producerId(producerId),
      rtpReceiver(rtpReceiver),
      track(track),
      rtpParameters(rtpParameters),
      appData(appData),
      privateObserver(new PrivateObserver(this)) {
  // The observers are installed last, when all members are set, so an event that arrives at once
  // finds a complete consumer.
  if (this->rtpReceiver) {
    this->rtpReceiver->SetStreamId(streamId);
    this->rtpReceiver->SetFrameDecodedObserver(privateObserver);
    this->rtpReceiver->SetObserver(privateObserver.get());
  }
}

// The owner is told first, while the members are still intact and can be read. After
// DetachTransport() the pointer is null and nobody is told.
Consumer::~Consumer() {
  if (privateListener) privateListener->OnDestroyed(this);
  // The receiver calls its observers under its lock, so none is under way once these return.
  if (rtpReceiver) {
    rtpReceiver->SetObserver(nullptr);
    rtpReceiver->SetFrameDecodedObserver(nullptr);
  }
  privateObserver->Detach();
}

std::string Consumer::GetKind() const { return track ? track->kind() : std::string(); }

// Answers from the track's enabled flag, not from `paused`, so a track disabled elsewhere also
// counts as paused.
bool Consumer::IsPaused() const { return track && !track->enabled(); }

void Consumer::Close() {
  if (closed) return;
  // Set before the call so that a nested Close() from the owner returns at once.
  closed = true;
  privateListener->OnClose(this);
}

// Setting `closed` along with clearing the pointer is what lets Close() use privateListener
// unchecked: it returns before reaching it.
void Consumer::DetachTransport() {
  closed = true;
  privateListener = nullptr;
}

// Only the listener hears of this, not the PrivateListener. After an earlier Close() nothing is
// reported.
void Consumer::TransportClosed() {
  if (closed) return;
  closed = true;
  listener->OnTransportClose(this);
}

nlohmann::json Consumer::GetStats() const {
  if (closed) SFU_LOG_ERROR(kConsumerClass, "GetStats", "throwing SfuClientInvalidStateError: Consumer closed");
  return privateListener ? privateListener->OnGetStats(this) : nlohmann::json();
}

void Consumer::Pause() {
  if (closed) {
    SFU_LOG_ERROR(kConsumerClass, "Pause", "Consumer closed");
    return;
  }
  // `paused` is kept apart from the track's flag because GetAudioLevel() relies on it.
  paused = true;
  if (track) track->set_enabled(false);
  if (rtpReceiver) rtpReceiver->ConsumerPauseOrResume(true);
}

void Consumer::Resume() {
  if (closed) {
    SFU_LOG_ERROR(kConsumerClass, "Resume", "Consumer closed");
    return;
  }
  paused = false;
  if (track) track->set_enabled(true);
  if (rtpReceiver) rtpReceiver->ConsumerPauseOrResume(false);
}

void Consumer::RequestKeyFrame() {
  if (rtpReceiver) rtpReceiver->RequestKeyFrame();
}

// Gives JSON null when closed, paused or without a receiver, so callers must test for null before
// reading a level.
nlohmann::json Consumer::GetAudioLevel() const {
  if (closed) {
    SFU_LOG_ERROR(kConsumerClass, "GetAudioLevel", "Consumer closed");
    return nullptr;
  }
  if (paused || !rtpReceiver) return nullptr;
  return AudioLevelToJson(rtpReceiver->GetAudioLevel());
}

// Runs on the thread that delivered the event, with the observer's lock held when it comes from
// there, so a slow listener delays the destructor. `closed` is not checked here: events can still
// arrive between Close() and destruction.
void Consumer::OnFirstPacketReceived(cricket::MediaType /*mediaType*/) { listener->OnFirstPacketReceived(this); }

void Consumer::OnSEIRecv(const std::string& message, int /*type*/) { listener->OnSEIMessageReceived(this, message); }

void Consumer::NotifyFirstFrameDecoded() { listener->OnFirstFrameDecoded(this); }

}  // namespace sfuclient
