/*
 * Represents the receiving side of one audio or video track: it owns the source and the track,
 * keeps the set of streams the track belongs to, and passes events and settings on through
 * observers and handlers installed from outside. Settings such as the stream id or the paused
 * state are stored under mutex_ first and then handed to the current media queries, and
 * SetMediaQueries replays them, so the order of installing and setting doesn't matter. mutex_ is
 * released before callbacks run. The observers, the volume handler, the media queries and the key
 * frame handler have locks of their own, which are held during the call.
 */
#include "pc/rtp_receiver.h"

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<RtpReceiver> RtpReceiver::Create(cricket::MediaType media_type, const std::string& receiver_id) {
  return new rtc::RefCountedObject<RtpReceiver>(media_type, receiver_id);
}

RtpReceiver::RtpReceiver(cricket::MediaType media_type, const std::string& receiver_id)
    : media_type_(media_type), id_(receiver_id), parameters_(std::in_place) {
  if (media_type == cricket::MEDIA_TYPE_AUDIO) {
    audio_source_ = RemoteAudioSource::Create();
    track_ = AudioTrack::Create(receiver_id, audio_source_);
    // The same observer watches the track and the source, because the effective volume depends on
    // both the track's enabled state and the source's volume.
    track_->RegisterObserver(&volume_observer_);
    audio_source_->RegisterObserver(&volume_observer_);
  } else {
    video_source_ = VideoTrackSource::Create(false, true);
    track_ = VideoTrack::Create(receiver_id, video_source_);
  }
}

RtpReceiver::~RtpReceiver() {
  // Only audio receivers registered the observer. It is a member of this object, while streams may
  // keep the track alive longer, so it has to be detached here.
  if (audio_source_) {
    track_->UnregisterObserver(&volume_observer_);
    audio_source_->UnregisterObserver(&volume_observer_);
  }
}

void RtpReceiver::SetVolumeHandler(std::function<void(double)> handler) {
  {
    std::lock_guard<std::mutex> lock(volume_mutex_);
    volume_handler_ = std::move(handler);
    // Forgetting the last value makes UpdateVolume report the current volume to the new handler
    // even if it hasn't changed. That call comes after the block because it takes the same
    // non-recursive lock.
    last_volume_.reset();
  }
  UpdateVolume();
}

void RtpReceiver::UpdateVolume() {
  if (!audio_source_) return;
  // A disabled track counts as volume 0. If the source goes from 0.5 to 0.8 while the track is
  // disabled, the handler hears 0 once and then 0.8 when the track is enabled again.
  const double volume = track_->enabled() ? audio_source_->volume() : 0.0;
  std::lock_guard<std::mutex> lock(volume_mutex_);
  if (!volume_handler_ || last_volume_ == volume) return;
  last_volume_ = volume;
  // Runs with volume_mutex_ held, so the handler must not call SetVolumeHandler or change the
  // volume on this thread, as that would lock the mutex twice.
  volume_handler_(volume);
}

std::vector<std::string> RtpReceiver::stream_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& stream : streams_) ids.push_back(stream->id());
  return ids;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> RtpReceiver::streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

RtpParameters RtpReceiver::GetParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The constructor fills parameters_ with a default value and SetRemoteParameters replaces it, so
  // there is a value to copy even before any remote parameters arrive.
  return *parameters_;
}

// Refuses any change; the values that GetParameters returns come from SetRemoteParameters.
bool RtpReceiver::SetParameters(const RtpParameters&) { return false; }

void RtpReceiver::SetObserver(RtpReceiverObserverInterface* observer) {
  std::lock_guard<std::recursive_mutex> observer_lock(observer_mutex_);
  observer_ = observer;
  bool tell;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An observer set after the first packet is told at once, so it doesn't miss the event.
    // observer_mutex_ stays held for the call and is recursive, so the observer may call
    // SetObserver from inside it.
    tell = observer && received_first_packet_;
  }
  if (tell) observer->OnFirstPacketReceived(media_type_);
}

void RtpReceiver::AddTrackTo(MediaStreamInterface* stream) {
  if (media_type_ == cricket::MEDIA_TYPE_AUDIO)
    stream->AddTrack(static_cast<AudioTrackInterface*>(track_.get()));
  else
    stream->AddTrack(static_cast<VideoTrackInterface*>(track_.get()));
}

void RtpReceiver::RemoveTrackFrom(MediaStreamInterface* stream) {
  if (media_type_ == cricket::MEDIA_TYPE_AUDIO)
    stream->RemoveTrack(static_cast<AudioTrackInterface*>(track_.get()));
  else
    stream->RemoveTrack(static_cast<VideoTrackInterface*>(track_.get()));
}

// Stream objects are reused by id, so holders of a kept stream see the same object. With old
// streams a and b and the ids b, c, b, stream b is kept, c is created, the second b is dropped and
// a loses the track. An empty list takes the track out of all its streams.
void RtpReceiver::SetStreams(const std::vector<std::string>& stream_ids) {
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> old_streams, new_streams;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Working on a copy lets the tracks be added and removed without holding mutex_. Until the
    // final assignment, streams() still returns the old list.
    old_streams = streams_;
  }
  for (const std::string& id : stream_ids) {
    rtc::scoped_refptr<MediaStreamInterface> found;
    for (const auto& s : old_streams)
      if (s->id() == id) found = s;
    if (!found) found = MediaStream::Create(id);
    bool dup = false;
    for (const auto& s : new_streams) dup = dup || s->id() == id;
    if (!dup) new_streams.push_back(found);
  }
  for (const auto& s : old_streams) {
    bool kept = false;
    for (const auto& n : new_streams) kept = kept || n.get() == s.get();
    if (!kept) RemoveTrackFrom(s.get());
  }
  for (const auto& s : new_streams) AddTrackTo(s.get());
  std::lock_guard<std::mutex> lock(mutex_);
  streams_ = new_streams;
}

void RtpReceiver::SetRemoteParameters(const RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.emplace(parameters);
}

void RtpReceiver::NotifyFirstPacketReceived() {
  // Called under the observer lock, so an observer that SetObserver replaced is never called afterwards.
  std::lock_guard<std::recursive_mutex> observer_lock(observer_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is tested and set under one lock, so of several callers only the first goes on to
    // notify. After Stop the flag stays unset and nobody is told.
    if (received_first_packet_ || stopped_) return;
    received_first_packet_ = true;
  }
  if (observer_) observer_->OnFirstPacketReceived(media_type_);
}

void RtpReceiver::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call ends the sources. From then on, first packet notifications and key frame
    // requests are dropped as well.
    if (stopped_) return;
    stopped_ = true;
  }
  if (audio_source_) audio_source_->SetState(MediaSourceInterface::kEnded);
  if (video_source_) video_source_->SetState(MediaSourceInterface::kEnded);
}

void RtpReceiver::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) {
  frame_transformer_.Set(std::move(frame_transformer));
}

void RtpReceiver::SetFrameTransformerHandler(FrameTransformerHandler handler) {
  frame_transformer_.SetHandler(std::move(handler));
}

rtc::scoped_refptr<FrameTransformerInterface> RtpReceiver::depacketizer_to_decoder_frame_transformer() const {
  return frame_transformer_.Get();
}

}  // namespace webrtc

namespace webrtc {

void RtpReceiver::SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  frame_decoded_observer_ = std::move(observer);
  // An observer installed after the first frame still hears of it.
  if (first_frame_decoded_) {
    // The local reference keeps the observer alive during the call, even if it replaces itself
    // from inside the callback, which the recursive lock permits.
    if (auto current = frame_decoded_observer_) current->OnFirstFrameDecoded(media_type_);
  }
}

void RtpReceiver::NotifyFirstFrameDecoded() {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  // Once per receiver, also when its stream is rebuilt with new parameters.
  if (first_frame_decoded_) return;
  // Set before the call, so a nested notification from the observer returns early instead of
  // reporting the frame again.
  first_frame_decoded_ = true;
  if (auto observer = frame_decoded_observer_) observer->OnFirstFrameDecoded(media_type_);
}

void RtpReceiver::NotifySeiMessage(const std::string& message) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  if (auto observer = frame_decoded_observer_) observer->OnSeiMsgReceived(message);
}

void RtpReceiver::SetStreamId(const std::string& stream_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_id_ = stream_id;
  }
  std::lock_guard<std::mutex> lock(queries_mutex_);
  if (queries_.stream_id) queries_.stream_id(stream_id);
}

void RtpReceiver::SetMediaQueries(MediaQueries queries) {
  // These values are read before queries_mutex_ is taken, so the two locks are not nested here.
  const std::string id = stream_id();
  bool paused = false, screen = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused = consumer_paused_;
    screen = consumer_is_screen_;
  }
  std::lock_guard<std::mutex> lock(queries_mutex_);
  queries_ = std::move(queries);
  // Only values that differ from the defaults are replayed: an empty id, a consumer that isn't
  // paused and one that isn't a screen are not passed on.
  if (queries_.stream_id && !id.empty()) queries_.stream_id(id);
  if (queries_.consumer_pause && paused) queries_.consumer_pause(true);
  if (queries_.consumer_is_screen && screen) queries_.consumer_is_screen();
}

std::optional<E2EDelayInfo> RtpReceiver::GetE2EDelay() const {
  std::lock_guard<std::mutex> lock(queries_mutex_);
  return queries_.e2e_delay ? queries_.e2e_delay() : std::nullopt;
}

std::string RtpReceiver::stream_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_id_;
}

void RtpReceiver::ConsumerPauseOrResume(bool pause) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    consumer_paused_ = pause;
  }
  std::lock_guard<std::mutex> lock(queries_mutex_);
  if (queries_.consumer_pause) queries_.consumer_pause(pause);
}

bool RtpReceiver::consumer_paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consumer_paused_;
}

void RtpReceiver::SetKeyFrameRequestHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(key_frame_request_mutex_);
  // Waits for a running request to finish, so once this returns the previous handler is no longer
  // being called.
  key_frame_request_handler_ = std::move(handler);
}

void RtpReceiver::RequestKeyFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Audio has no key frames; a stopped receiver asks nobody.
    if (media_type_ != cricket::MEDIA_TYPE_VIDEO || stopped_) return;
  }
  // Called under its own lock: the handler points into a media channel that goes once it is replaced.
  std::lock_guard<std::mutex> lock(key_frame_request_mutex_);
  if (key_frame_request_handler_) key_frame_request_handler_();
}

ZRTCAudioLevel RtpReceiver::GetAudioLevel() const {
  if (media_type_ != cricket::MEDIA_TYPE_AUDIO) return 0;
  {
    std::lock_guard<std::mutex> lock(queries_mutex_);
    // A live query takes precedence; the level stored by SetAudioLevel is used only when none is
    // installed. Receivers that aren't audio have already returned 0.
    if (queries_.audio_level) return queries_.audio_level();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_level_;
}

void RtpReceiver::SetAudioLevel(ZRTCAudioLevel level) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_level_ = level;
}

void RtpReceiver::SetConsumerIsScreen() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    consumer_is_screen_ = true;
  }
  std::lock_guard<std::mutex> lock(queries_mutex_);
  if (queries_.consumer_is_screen) queries_.consumer_is_screen();
}

void RtpReceiver::ChangeLayer(int layer) {
  std::lock_guard<std::mutex> lock(queries_mutex_);
  // Unlike the pause state or the stream id, the layer is not stored: without a handler the
  // request is lost, and SetMediaQueries cannot replay it.
  if (queries_.change_layer) queries_.change_layer(layer);
}

bool RtpReceiver::consumer_is_screen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consumer_is_screen_;
}

}  // namespace webrtc

namespace webrtc {

void RtpReceiver::OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  // Read once, so that the log line and the comparison use the same value even if ssrc_ changes
  // meanwhile. Events for other SSRCs are logged too, but without the second line.
  const uint32_t own = ssrc_.load();
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived ssrc=" << ssrc
                   << ", ssrc_=" << own << ", abs_tm=" << abs_tm;
  if (ssrc == own) RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived in ssrc=" << ssrc;
}

void RtpReceiver::OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t abs_tm) {
  const uint32_t own = ssrc_.load();
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete ssrc=" << ssrc
                   << ", ssrc_=" << own << ", abs_tm=" << abs_tm;
  if (ssrc == own) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

void RtpReceiver::OnVideoFirstFrameDecoded(void*, int64_t abs_tm) {
  // This event brings no SSRC to compare, so the receiver's own is logged without any filtering.
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded ssrc_=" << ssrc_.load()
                   << ", abs_tm=" << abs_tm;
}

void RtpReceiver::OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  const uint32_t own = ssrc_.load();
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived ssrc=" << ssrc
                   << ", ssrc_=" << own << ", abs_tm=" << abs_tm;
  if (ssrc == own) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived in ssrc=" << ssrc
                     << ", abs_tm=" << abs_tm;
  }
}

}  // namespace webrtc
