/*
 * Holds the track, stream ids and RTP parameters of one sending side and passes changes on to
 * handlers installed from outside. This state sits under mutex_, while the track, parameters and
 * encoded-image handlers each have a mutex of their own that is held while they run. SetTrack and
 * SetParameters change the state first, let go of mutex_ and only then take the handler's mutex. A
 * parameter change starts with GetParameters, whose transaction id SetParameters must bring back;
 * SetNegotiated and Stop cancel an open one. Reports about the sent media go to the installed
 * observers or, for first-frame milestones, to the log.
 */
#include "pc/rtp_sender.h"

#include <algorithm>
#include <set>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace {

bool KindMatches(cricket::MediaType type, const MediaStreamTrackInterface* track) {
  // Null fits either kind, so SetTrack(nullptr) can take the track off an audio or a video sender.
  // A mismatch thus implies a real track, which is why SetTrack may call track->kind() in its
  // warning.
  if (!track) return true;
  return track->kind() == (type == cricket::MEDIA_TYPE_AUDIO ? MediaStreamTrackInterface::kAudioKind
                                                             : MediaStreamTrackInterface::kVideoKind);
}

// Only the fields the application may change.
bool SameExceptChangeable(const RtpEncodingParameters& a, const RtpEncodingParameters& b) {
  // Differences in the other fields, such as bitrates or scaling, do not count here;
  // ValidateEncodings checks their ranges afterwards.
  return a.ssrc == b.ssrc && a.rtx == b.rtx && a.rid == b.rid;
}

// What the rid header extension (at most 16 bytes) and the SDP rid grammar both carry.
bool IsUsableRid(const std::string& rid) {
  constexpr size_t kMaxRidLength = 16;
  if (rid.empty() || rid.size() > kMaxRidLength) return false;
  // Spelled-out ranges do not depend on the locale as isalnum would, and the bytes of a non-ASCII
  // letter fail them. "hd_1" passes, "hd.1" does not.
  return std::all_of(rid.begin(), rid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

// The constructor is protected, so RefCountedObject derives from the class to build it and adds
// the reference count; the returned scoped_refptr takes the first reference.
rtc::scoped_refptr<RtpSender> RtpSender::Create(cricket::MediaType media_type, const std::string& id,
                                                rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                                const std::vector<std::string>& stream_ids,
                                                const std::vector<RtpEncodingParameters>& init_send_encodings) {
  return new rtc::RefCountedObject<RtpSender>(media_type, id, track, stream_ids, init_send_encodings);
}

// parameters_ is filled in place because the other methods dereference it without a check; it must
// never become empty.
RtpSender::RtpSender(cricket::MediaType media_type, const std::string& id,
                     rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids,
                     const std::vector<RtpEncodingParameters>& init_send_encodings)
    : media_type_(media_type),
      id_(id),
      init_send_encodings_(init_send_encodings),
      track_(track),
      stream_ids_(stream_ids),
      parameters_(std::in_place) {
  parameters_->encodings = init_send_encodings;
  // Keeps at least one encoding for SetNegotiated to give an SSRC to. init_send_encodings_ stays
  // as the caller passed it, so init_send_encodings() can be empty while GetParameters shows one
  // entry.
  if (parameters_->encodings.empty()) parameters_->encodings.emplace_back();
  if (track_) track_->RegisterObserver(&track_observer_);
}

// The track is reference counted and may outlive the sender, but track_observer_ is a member; left
// registered, the track would call into a destroyed object.
RtpSender::~RtpSender() {
  if (track_) track_->UnregisterObserver(&track_observer_);
}

// Stops at the first failure: INVALID_PARAMETER for an empty list or a bad rid, INVALID_RANGE for
// a number out of bounds. Unset optional fields pass.
RTCError RtpSender::ValidateEncodings(const std::vector<RtpEncodingParameters>& encodings) {
  if (encodings.empty()) return RTCError(RTCErrorType::INVALID_PARAMETER, "A sender needs at least one encoding");
  std::set<std::string> rids;
  for (const RtpEncodingParameters& e : encodings) {
    // Rids tell simulcast layers apart, so a lone encoding may have none, and whatever rid it has
    // is not checked.
    if (encodings.size() > 1) {
      if (e.rid.empty())
        return RTCError(RTCErrorType::INVALID_PARAMETER, "Every encoding of a simulcast sender needs a rid");
      if (!IsUsableRid(e.rid))
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "A rid is 1 to 16 letters, digits, '-' or '_': \"" + e.rid + "\"");
      if (!rids.insert(e.rid).second)
        return RTCError(RTCErrorType::INVALID_PARAMETER, "Duplicate rid \"" + e.rid + "\"");
    }
    if ((e.max_bitrate_bps && *e.max_bitrate_bps < 0) || (e.min_bitrate_bps && *e.min_bitrate_bps < 0))
      return RTCError(RTCErrorType::INVALID_RANGE, "Bitrates must not be negative");
    // Equal limits pass. A minimum of 500000 with a maximum of 300000 fails, while either one
    // alone is accepted.
    if (e.max_bitrate_bps && e.min_bitrate_bps && *e.min_bitrate_bps > *e.max_bitrate_bps)
      return RTCError(RTCErrorType::INVALID_RANGE, "min_bitrate_bps exceeds max_bitrate_bps");
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // rejected too; "< 0.0" would let it through. The scale and priority checks below do the same.
    if (e.max_framerate && !(*e.max_framerate >= 0.0))
      return RTCError(RTCErrorType::INVALID_RANGE, "max_framerate must be at least 0");
    if (e.scale_resolution_down_by && !(*e.scale_resolution_down_by >= 1.0))
      return RTCError(RTCErrorType::INVALID_RANGE, "scale_resolution_down_by must be at least 1");
    if (e.num_temporal_layers && (*e.num_temporal_layers < 1 || *e.num_temporal_layers > 4))
      return RTCError(RTCErrorType::INVALID_RANGE, "num_temporal_layers must be 1 to 4");
    if (!(e.bitrate_priority > 0.0))
      return RTCError(RTCErrorType::INVALID_RANGE, "bitrate_priority must be positive");
  }
  return RTCError::OK();
}

// Returns false, with the old track kept and the handler not called, when the kind is wrong or the
// sender is stopped.
bool RtpSender::SetTrack(MediaStreamTrackInterface* track) {
  if (!KindMatches(media_type_, track)) {
    RTC_LOG(LS_WARNING) << "RtpSender::SetTrack: a " << track->kind() << " track on a "
                        << cricket::MediaTypeToString(media_type_) << " sender";
    return false;
  }
  // The old track lives until the handler has moved the channel off it.
  rtc::scoped_refptr<MediaStreamTrackInterface> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    old = track_;
    track_ = track;
  }
  // Setting the same track again keeps its single registration, but the handler below still runs.
  if (old != track) {
    if (old) old->UnregisterObserver(&track_observer_);
    if (track) track->RegisterObserver(&track_observer_);
  }
  // Taken after mutex_ is released: SetTrackHandler locks the handler mutex first and mutex_
  // second, so nesting them the other way round here could deadlock. The handler runs under this
  // non-recursive mutex and must not call SetTrack or SetTrackHandler itself.
  std::lock_guard<std::mutex> lock(track_handler_mutex_);
  if (track_handler_) track_handler_(track);
  return true;
}

void RtpSender::OnTrackChanged() {
  rtc::scoped_refptr<MediaStreamTrackInterface> current = track();
  std::lock_guard<std::mutex> lock(track_handler_mutex_);
  if (track_handler_) track_handler_(current.get());
}

void RtpSender::SetTrackHandler(std::function<void(MediaStreamTrackInterface*)> handler) {
  std::lock_guard<std::mutex> lock(track_handler_mutex_);
  track_handler_ = std::move(handler);
  // The temporary reference returned by track() lasts until the call ends, so the raw pointer is
  // valid during the handler; a handler that keeps it longer needs its own reference.
  if (track_handler_) track_handler_(track().get());
}

rtc::scoped_refptr<MediaStreamTrackInterface> RtpSender::track() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return track_;
}

// Speaks for the first encoding only; 0 means that it has no SSRC, as before the negotiation.
uint32_t RtpSender::ssrc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& e = parameters_->encodings;
  return !e.empty() && e[0].ssrc ? *e[0].ssrc : 0;
}

std::vector<std::string> RtpSender::stream_ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_ids_;
}

void RtpSender::SetStreams(const std::vector<std::string>& stream_ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ids_ = stream_ids;
}

// Each call replaces the transaction id, so only the newest result can be given to SetParameters.
// After two calls returning A and then B, setting A fails as stale and B still works. Use
// CurrentParameters to read without disturbing an open transaction.
RtpParameters RtpSender::GetParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RtpParameters result = *parameters_;
  last_transaction_id_ = rtc::CreateRandomUuid();
  result.transaction_id = *last_transaction_id_;
  return result;
}

// A rejected change never reaches the handler. StoreParameters has released mutex_ by the time it
// returns, which CurrentParameters needs in order to lock it again.
RTCError RtpSender::SetParameters(const RtpParameters& parameters) {
  RTCError error = StoreParameters(parameters);
  if (!error.ok()) return error;
  std::lock_guard<std::mutex> lock(parameters_handler_mutex_);
  // The latest parameters, also when another change overtook this one.
  if (parameters_handler_) parameters_handler_(CurrentParameters());
  return RTCError::OK();
}

void RtpSender::SetParametersHandler(std::function<void(const RtpParameters&)> handler) {
  std::lock_guard<std::mutex> lock(parameters_handler_mutex_);
  parameters_handler_ = std::move(handler);
  if (parameters_handler_) parameters_handler_(CurrentParameters());
}

RtpParameters RtpSender::CurrentParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *parameters_;
}

// Every check comes before the first write, so a failure leaves the parameters and the open
// transaction as they were, and the caller can correct the values and retry with the same id.
RTCError RtpSender::StoreParameters(const RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return RTCError(RTCErrorType::INVALID_STATE, "The sender is stopped");
  if (!last_transaction_id_)
    return RTCError(RTCErrorType::INVALID_STATE, "SetParameters without a preceding GetParameters");
  if (parameters.transaction_id != *last_transaction_id_)
    return RTCError(RTCErrorType::INVALID_MODIFICATION, "Stale or foreign transaction_id");
  if (parameters.mid != parameters_->mid || !(parameters.rtcp == parameters_->rtcp) || parameters.codecs != parameters_->codecs ||
      parameters.header_extensions != parameters_->header_extensions)
    return RTCError(RTCErrorType::INVALID_MODIFICATION, "Only encodings and degradation preference may change");
  // After the negotiation the count is compared first, which also keeps the index in the loop
  // within both lists. Before it, encodings may be added, removed or given other rids, but must
  // not carry an SSRC.
  if (negotiated_) {
    if (parameters.encodings.size() != parameters_->encodings.size())
      return RTCError(RTCErrorType::INVALID_MODIFICATION, "The number of encodings is fixed by the negotiation");
    for (size_t i = 0; i < parameters.encodings.size(); ++i)
      if (!SameExceptChangeable(parameters.encodings[i], parameters_->encodings[i]))
        return RTCError(RTCErrorType::INVALID_MODIFICATION, "An encoding's ssrc or rid cannot change");
  } else {
    for (const auto& e : parameters.encodings)
      if (e.ssrc) return RTCError(RTCErrorType::INVALID_MODIFICATION, "SSRCs are chosen by the negotiation");
  }
  RTCError error = ValidateEncodings(parameters.encodings);
  if (!error.ok()) return error;
  parameters_.emplace(parameters);
  // The id belongs to one transaction, not to the stored state. Dropping last_transaction_id_ as
  // well makes it single use: a second SetParameters without a new GetParameters gets
  // INVALID_STATE.
  parameters_->transaction_id.clear();
  last_transaction_id_.reset();
  return RTCError::OK();
}

// Matches SSRCs to encodings by position and clears what an earlier negotiation left where the new
// lists are shorter. With three encodings, ssrcs {11, 12} and rtx_ssrcs {21, 0}, the first gets 11
// with RTX 21, the second 12 without RTX and the third neither. Surplus SSRCs are ignored. The
// parameters handler is not called from here.
void RtpSender::SetNegotiated(const std::string& mid, const std::vector<uint32_t>& ssrcs, const std::string& cname,
                              const std::vector<uint32_t>& rtx_ssrcs) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_->mid = mid;
  parameters_->rtcp.cname = cname;
  for (size_t i = 0; i < parameters_->encodings.size(); ++i) {
    RtpEncodingParameters& encoding = parameters_->encodings[i];
    if (i < ssrcs.size())
      encoding.ssrc = ssrcs[i];
    else
      encoding.ssrc.reset();
    if (i < rtx_ssrcs.size() && rtx_ssrcs[i] != 0 && i < ssrcs.size())
      encoding.rtx = RtpRtxParameters{rtx_ssrcs[i]};
    else
      encoding.rtx.reset();
  }
  // With no SSRCs given, the RTCP SSRC keeps its previous value.
  if (!ssrcs.empty()) parameters_->rtcp.ssrc = ssrcs[0];
  negotiated_ = true;
  // A transaction handed out before the negotiation no longer describes the sender.
  last_transaction_id_.reset();
}

bool RtpSender::negotiated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return negotiated_;
}

// Final, as nothing sets stopped_ back. SetTrack and SetParameters fail from here on, while the
// track and the parameters can still be read.
void RtpSender::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  last_transaction_id_.reset();
}

bool RtpSender::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void RtpSender::SetEncoderToPacketizerFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) {
  frame_transformer_.Set(std::move(frame_transformer));
}

void RtpSender::SetFrameTransformerHandler(FrameTransformerHandler handler) {
  frame_transformer_.SetHandler(std::move(handler));
}

void RtpSender::SetEncodedImageHandler(EncodedImageHandler handler) {
  std::lock_guard<std::mutex> lock(encoded_image_mutex_);
  encoded_image_handler_ = std::move(handler);
}

// Hands out a member of the sender without adding a reference, so the caller must keep the sender
// alive while using it. The conditions are checked only at this moment; the handler may be
// replaced or removed later.
EncodedImageCallback* RtpSender::GetRtpVideoSender() {
  bool bound;
  {
    // The inner scope frees this mutex before ssrc() locks mutex_, so the two are never held
    // together here.
    std::lock_guard<std::mutex> lock(encoded_image_mutex_);
    bound = static_cast<bool>(encoded_image_handler_);
  }
  if (media_type_ != cricket::MEDIA_TYPE_VIDEO || !bound || ssrc() == 0) {
    RTC_LOG(LS_WARNING) << "GetRtpVideoSender: no media channel or ssrc.";
    return nullptr;
  }
  return &encoded_image_input_;
}

EncodedImageCallback::Result RtpSender::EncodedImageInput::OnEncodedImage(
    const EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* fragmentation) {
  // Held through the call, so SetEncodedImageHandler waits for an image in progress. The handler
  // must not call it or GetRtpVideoSender, as both lock this same mutex. After an unbind, a
  // pointer handed out earlier stays usable and images fail with ERROR_SEND_FAILED.
  std::lock_guard<std::mutex> lock(sender_->encoded_image_mutex_);
  if (!sender_->encoded_image_handler_) return Result(Result::ERROR_SEND_FAILED);
  return sender_->encoded_image_handler_(image, info, fragmentation);
}

rtc::scoped_refptr<FrameTransformerInterface> RtpSender::encoder_to_packetizer_frame_transformer() const {
  return frame_transformer_.Get();
}

}  // namespace webrtc

namespace webrtc {

void RtpSender::SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  encoder_stats_observer_ = std::move(observer);
}

void RtpSender::SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  scene_change_observer_ = std::move(observer);
}

void RtpSender::NotifyKeyFrameRequested() {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  // The local copy holds a reference: an observer may replace itself during the callback, and
  // without the copy that could destroy it while its method is still running. The other Notify
  // methods rely on the same.
  if (auto observer = encoder_stats_observer_) observer->OnKeyFrameRequested();
}

void RtpSender::NotifyTargetBitrateUpdated(unsigned int bitrate) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  if (auto observer = encoder_stats_observer_) observer->OnTargetBitrateUpdated(bitrate);
}

void RtpSender::NotifySceneChanged(int value, bool flag) {
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  if (auto observer = scene_change_observer_) observer->OnSceneChanged(value, flag);
}

// A bound query takes precedence over the level stored by SetAudioLevel, and a video sender
// reports 0. The query runs under its mutex, so it must not call GetAudioLevel or
// SetAudioLevelQuery on this sender.
ZRTCAudioLevel RtpSender::GetAudioLevel() const {
  if (media_type_ != cricket::MEDIA_TYPE_AUDIO) return 0;
  {
    std::lock_guard<std::mutex> lock(audio_level_query_mutex_);
    if (audio_level_query_) return audio_level_query_();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_level_;
}

void RtpSender::SetAudioLevelQuery(std::function<ZRTCAudioLevel()> query) {
  // Waits for a query that is running on another thread, so whatever the old one captured may be
  // released once this returns.
  std::lock_guard<std::mutex> lock(audio_level_query_mutex_);
  audio_level_query_ = std::move(query);
}

void RtpSender::SetAudioLevel(ZRTCAudioLevel level) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_level_ = level;
}

void RtpSender::OnVideoFirstFrameCapture(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture ssrc_=" << ssrc() << ", abs_tm=" << abs_tm;
}

void RtpSender::OnVideoFirstFrameEncoded(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded ssrc_=" << ssrc() << ", abs_tm=" << abs_tm;
}

void RtpSender::OnVideoFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  // The parameter hides the method of the same name, hence this->ssrc(). Reading it once gives
  // both log lines the same value.
  const uint32_t own = this->ssrc();
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent:" << ", ssrc=" << ssrc << ", ssrc_=" << own
                   << ", abs_tm=" << abs_tm;
  // Compares with the first encoding's SSRC only. For a simulcast sender with SSRCs 11, 12 and 13,
  // a milestone for 12 is logged once, one for 11 twice.
  if (ssrc == own)
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent in ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

void RtpSender::OnVideoFirstFrameSent(void*, uint32_t ssrc, int64_t abs_tm) {
  const uint32_t own = this->ssrc();
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameSent:" << ", ssrc=" << ssrc << ", ssrc_=" << own
                   << ", abs_tm=" << abs_tm;
  if (ssrc == own)
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameSent in ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

void RtpSender::OnAudioFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  const uint32_t own = this->ssrc();
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent:" << ", ssrc=" << ssrc << ", ssrc_=" << own
                   << ", abs_tm=" << abs_tm;
  if (ssrc == own)
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent in ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

}  // namespace webrtc
