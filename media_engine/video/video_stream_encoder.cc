/*
 * Takes captured frames on the capture thread, queues them for one encoder task queue, and there
 * adapts, rate-limits, scales and encodes them before passing the images on to a sink. OnFrame
 * filters and queues, EncodeNextPendingFrame takes one frame off, and EncodeQueuedFrame prepares
 * it and calls the encoder, whose output returns through OnEncodedImage. Configuration calls
 * mostly store state; the next frame sets the encoder up, because stream sizes depend on the
 * input. Locks are taken in the order encode_mutex_, mutex_, output_mutex_. Methods whose names
 * end in Locked expect the caller to hold the lock for the state they touch.
 */
#include "video/video_stream_encoder.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "media/engine/encoder_stream_factory.h"
#include "media/engine/simulcast_encoder_adapter.h"
#include "modules/video_coding/include/video_codec_initializer.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int kNumCores = 1;
// Access units that may wait behind a stalled encoder: a second of video at 30 fps.
constexpr size_t kMaxWaitingAccessUnits = 30;

// 3/4 per side per step, rounded down to even sizes (I420 chroma planes).
int ScaledDimension(int size, int steps) {
  // Widened to 64 bits so the multiplication by 3 cannot overflow. Rounding to even happens once,
  // after the last step: 720 gives 540 at one step, and 405 cut to 404 at two.
  int64_t scaled = size;
  for (int i = 0; i < steps; ++i) scaled = scaled * 3 / 4;
  return std::max(2, static_cast<int>(scaled) & ~1);
}

// Leaves out the bitrates and the active flag on purpose: a difference in those does not force the
// encoder to be initialised again.
bool SameLayer(const SimulcastStream& a, const SimulcastStream& b) {
  return a.width == b.width && a.height == b.height && a.maxFramerate == b.maxFramerate &&
         a.numberOfTemporalLayers == b.numberOfTemporalLayers && a.qpMax == b.qpMax;
}

// Whether the encoder initialised with `a` can go on with `b`: what differs is at most the streams'
// active flags and the rates (the rate split, rebuilt from `b`, carries those to the encoder).
bool SameCodecExceptActiveFlags(const VideoCodec& a, const VideoCodec& b) {
  if (a.codecType != b.codecType || a.mode != b.mode || a.width != b.width || a.height != b.height ||
      a.maxFramerate != b.maxFramerate ||
      a.qpMax != b.qpMax || a.active != b.active || a.numberOfSimulcastStreams != b.numberOfSimulcastStreams) {
    return false;
  }
  const VideoCodecVP8& vp8_a = a.VP8();
  const VideoCodecVP8& vp8_b = b.VP8();
  if (vp8_a.complexity != vp8_b.complexity || vp8_a.numberOfTemporalLayers != vp8_b.numberOfTemporalLayers ||
      vp8_a.denoisingOn != vp8_b.denoisingOn || vp8_a.automaticResizeOn != vp8_b.automaticResizeOn ||
      vp8_a.frameDroppingOn != vp8_b.frameDroppingOn || vp8_a.keyFrameInterval != vp8_b.keyFrameInterval) {
    return false;
  }
  const VideoCodecH264& h264_a = a.H264();
  const VideoCodecH264& h264_b = b.H264();
  if (h264_a.frameDroppingOn != h264_b.frameDroppingOn || h264_a.keyFrameInterval != h264_b.keyFrameInterval ||
      h264_a.numberOfTemporalLayers != h264_b.numberOfTemporalLayers) {
    return false;
  }
  // The bound on kMaxSimulcastStreams keeps the index inside the array whatever count the codec
  // carries. A codec with no simulcast streams skips the loop and is judged by the fields above.
  for (int i = 0; i < a.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i) {
    if (!SameLayer(a.simulcastStream[i], b.simulcastStream[i])) return false;
  }
  return true;
}

const char* CodecName(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return "VP8";
    case kVideoCodecH264:
      return "H264";
    default:
      return "other";
  }
}

// A frame without a buffer gives -1, because the first-frame reports run before OnFrame has
// checked that there is a buffer.
int BufferType(const VideoFrame& frame) {
  return frame.video_frame_buffer() ? static_cast<int>(frame.video_frame_buffer()->type()) : -1;
}

// Gives an empty list for a codec without simulcast streams. ReconfigureFromConfigLocked reads
// that as having no earlier flags to compare with.
std::vector<bool> ActiveFlags(const VideoCodec& codec) {
  std::vector<bool> flags;
  for (int i = 0; i < codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i) {
    flags.push_back(codec.simulcastStream[i].active);
  }
  return flags;
}
}  // namespace

// Task queue handed to the quality controller. It forwards to the encoder queue and runs each task
// with encode_mutex_ and mutex_ held, so the controller's work cannot overlap an encode or a
// reconfiguration. A task run here must not call an encoder method that takes one of these locks
// again, or it would block on itself.
class VideoStreamEncoder::SerialQueue : public TaskQueueBase {
 public:
  explicit SerialQueue(VideoStreamEncoder* owner) : owner_(owner) {}
  ~SerialQueue() override = default;
  // Owned by the encoder.
  void Delete() override {}
  void PostTask(std::unique_ptr<QueuedTask> task) override { owner_->encoder_queue_->PostTask(Wrap(std::move(task))); }
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override {
    owner_->encoder_queue_->PostDelayedTask(Wrap(std::move(task)), milliseconds);
  }

 private:
  std::unique_ptr<QueuedTask> Wrap(std::unique_ptr<QueuedTask> task) {
    return ToQueuedTask([this, task = std::move(task)]() mutable {
      MutexLock encode_lock(&owner_->encode_mutex_);
      MutexLock lock(&owner_->mutex_);
      // Makes this object the current task queue while the task runs, so checks made inside the
      // task see the queue it was posted to and not the encoder queue underneath.
      CurrentTaskQueueSetter current(this);
      // A task that returns false has taken over its own lifetime, so the pointer is let go here
      // instead of being deleted a second time.
      if (!task->Run()) task.release();
    });
  }

  VideoStreamEncoder* const owner_;
};

// Reads the global tuning once, so a later change to these settings does not reach an encoder that
// already exists. Without a task queue factory from the caller it makes a default one and owns it.
// The frame dropper is set up without mutex_, as no other thread knows the object yet.
VideoStreamEncoder::VideoStreamEncoder(Clock* clock, VideoEncoderFactory* encoder_factory,
                                       TaskQueueFactory* task_queue_factory, rtc::ZRtcPerfMonitor* perf_monitor)
    : clock_(clock),
      encoder_factory_(encoder_factory),
      owned_task_queue_factory_(task_queue_factory ? nullptr : CreateDefaultTaskQueueFactory()),
      perf_monitor_(perf_monitor),
      first_frame_support_(ZRtcGlobalConfig::Instance()->support_first_frame_callback),
      encode_frame_dropper_(ZRtcGlobalConfig::Instance()->enableVideoEncodeFrameDropper()),
      frame_dropper_limit_(ZRtcGlobalConfig::Instance()->enableFrameDropperLimit()),
      camera_min_fps_(ZRtcGlobalConfig::Instance()->video_min_enc_fps_by_br),
      screen_min_fps_(ZRtcGlobalConfig::Instance()->screen_min_enc_fps_by_br),
      layer_control_(SimulcastLayerControl::FromTuning()),
      quality_control_enabled_(ZRtcGlobalConfig::Instance()->enable_video_quality_control),
      encoder_queue_((task_queue_factory ? task_queue_factory : owned_task_queue_factory_.get())
                         ->CreateTaskQueue("EncoderQueue", TaskQueueFactory::Priority::NORMAL)),
      serial_queue_(std::make_unique<SerialQueue>(this)) {
  UpdateFrameDropperLocked();
}

// The order matters. The flag turns waiting frame tasks into no-ops, then the source is detached
// so no new frames come in, then the controller goes, then the queue, and last the encoder is
// released. The queue must be destroyed with both locks free: the task it waits for may still need
// them.
VideoStreamEncoder::~VideoStreamEncoder() {
  // Frames still queued are dropped; the one being encoded finishes.
  shutting_down_.store(true);
  SetSource(nullptr);
  {
    // The controller leaves the performance monitor first: no level change is posted after this.
    MutexLock encode_lock(&encode_mutex_);
    MutexLock lock(&mutex_);
    quality_controller_.reset();
  }
  // Waits for a running task; the queued ones are dropped.
  encoder_queue_.reset();
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  if (encoder_) encoder_->Release();
}

void VideoStreamEncoder::SetFirstFrameSentCallback(cricket::VideoFirstFrameSentCallback* callback) {
  MutexLock lock(&milestone_mutex_);
  first_frame_callback_ = callback;
}

// Ends first-frame reporting and quality control for good, while frames that still arrive go on
// being encoded. Setting stopped_ keeps MaybeCreateQualityControllerLocked from making a new
// controller at the next reconfiguration.
void VideoStreamEncoder::Stop() {
  {
    // Let go before encode_mutex_ is taken. EncodeQueuedFrame takes milestone_mutex_ while it
    // holds encode_mutex_, so holding them here in the opposite order could deadlock.
    MutexLock lock(&milestone_mutex_);
    first_frame_callback_ = nullptr;
    first_capture_reported_ = true;
    first_pre_encode_reported_ = true;
    first_encoded_reported_ = true;
  }
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  stopped_ = true;
  quality_controller_.reset();
  // Its input rates go with it.
  layer_input_rates_.clear();
  // With the map now empty, this call puts each active stream back to its own maximum frame rate
  // if the controller had changed it.
  ApplyLayerInputRatesLocked();
}

bool VideoStreamEncoder::HasQualityController() const {
  MutexLock lock(&mutex_);
  return quality_controller_ != nullptr;
}

void VideoStreamEncoder::NotifyRoomUserChange(uint64_t count) {
  // Posted: the call tells it with its stream lock held.
  encoder_queue_->PostTask(ToQueuedTask([this, count] {
    MutexLock encode_lock(&encode_mutex_);
    MutexLock lock(&mutex_);
    // Kept even when there is no controller, so that one created later starts with the current
    // count.
    room_users_ = count;
    if (quality_controller_) quality_controller_->VQCNotifyRoomUserChange(count);
  }));
}

// Asks for a new codec at the last known stream size. It takes no lock and does the work in a
// posted task, because the controller may call it from inside a method that already holds mutex_.
void VideoStreamEncoder::VQCNeedReconfigEncoder() {
  RTC_LOG(LS_INFO) << "[VQC] VQCNeedReconfigEncoder";
  // The size test comes first, so a request turned away by it does not leave the queued flag set.
  // The exchange folds several requests into one: while a task is waiting, further calls return
  // here.
  if (!frame_size_known_.load() || vqc_reconfigure_queued_.exchange(true)) return;
  encoder_queue_->PostTask(ToQueuedTask([this] {
    MutexLock encode_lock(&encode_mutex_);
    MutexLock lock(&mutex_);
    // Cleared before the work starts, so a request made during the reconfiguration posts a task of
    // its own.
    vqc_reconfigure_queued_.store(false);
    // The controller, the encoder or the configuration may have gone between the posting and the
    // running of this task.
    if (!quality_controller_ || !encoder_initialized_ || !encoder_config_) return;
    reconfigure_pending_ = true;
    if (!ReconfigureFromConfigLocked(streams_width_, streams_height_)) {
      RTC_LOG(LS_ERROR) << "[VQC] reconfiguration failed";
    }
  }));
}

// Stores the controller's input frame rate for one layer and passes it to the encoder. It takes no
// lock itself, so the caller must already hold mutex_. The rate stays in the map and is applied
// again when the encoder is set up anew.
void VideoStreamEncoder::VQCSetCodecInputRate(int layer, int fps) {
  RTC_LOG(LS_INFO) << "[VQC] VQCSetCodecInputRate:" << layer << " fps:" << fps << " info:" << streams_width_ << "x"
                   << streams_height_;
  if (!frame_size_known_.load() || !encoder_) return;
  if (layer < 0 || layer >= static_cast<int>(kMaxSimulcastStreams) || fps < 1) {
    RTC_LOG(LS_WARNING) << "[VQC] no input rate " << fps << " for layer " << layer;
    return;
  }
  layer_input_rates_[layer] = fps;
  ApplyLayerInputRatesLocked();
}

// Sends each active stream the controller's rate for the layer it carries, or its own maximum
// frame rate if the controller set none. When the map has been emptied after rates were applied,
// one more pass runs to undo them; after that, calls return at once.
void VideoStreamEncoder::ApplyLayerInputRatesLocked() {
  if (!encoder_ || !encoder_initialized_ || (layer_input_rates_.empty() && !layer_input_rates_applied_)) return;
  const int streams = std::min<int>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams);
  // The controller names a layer of the codec it was handed; the one-to-one rule may produce that layer in
  // another stream slot, which then carries the layer's size.
  for (int i = 0; i < streams; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[i];
    if (!stream.active) continue;
    int layer = -1;
    for (int l = 0; l < std::min<int>(unedited_codec_.numberOfSimulcastStreams, kMaxSimulcastStreams); ++l) {
      const SimulcastStream& candidate = unedited_codec_.simulcastStream[l];
      // Layers are matched by size, and a layer in the stream's own slot wins over an earlier one
      // of equal size. With unedited layers of 320x180, 640x360 and 1280x720, a slot 0 that now
      // carries 640x360 gets layer 1, and so the rate set for layer 1.
      if (candidate.width == stream.width && candidate.height == stream.height && (layer == -1 || l == i)) layer = l;
    }
    const auto rate = layer_input_rates_.find(layer);
    const int own = static_cast<int>(stream.maxFramerate);
    // A stream with no matching layer looks up -1, which is not in the map, since negative layers
    // are refused on entry. The fallback is raised to at least 1, so a stream with no maximum set
    // does not get a rate of zero.
    encoder_->SetCodecInputRate(i, rate != layer_input_rates_.end() ? rate->second : std::max(1, own));
  }
  layer_input_rates_applied_ = !layer_input_rates_.empty();
}

// Runs at the end of a successful reconfiguration, when the encoder and its configuration both
// exist. The first codec is therefore set up without the controller, which can edit codecs from
// the next reconfiguration on.
void VideoStreamEncoder::MaybeCreateQualityControllerLocked() {
  if (!quality_control_enabled_ || stopped_ || quality_controller_ || !encoder_ || !encoder_config_ ||
      !encoder_->SupportsVideoQualityControl()) {
    return;
  }
  // The process-wide monitor is made on first use, which reads its configuration: not before it is needed.
  quality_controller_ = std::make_unique<SimulcastVideoQualityController>(
      this, &*encoder_config_, serial_queue_.get(), clock_,
      perf_monitor_ ? perf_monitor_ : rtc::ZRtcPerfMonitor::Instance());
  quality_controller_->VQCNotifyRoomUserChange(room_users_);
}

// Reports one milestone once, first to the event reporter and then to the callback if there is
// one. The lock is held during both, so when Stop or SetFirstFrameSentCallback returns, no call to
// the old callback is still running. For the same reason the callback must not call those two
// methods itself.
template <typename Report, typename Notify>
void VideoStreamEncoder::FirstFrameMilestone(bool* flag, Report report, Notify notify) {
  MutexLock lock(&milestone_mutex_);
  if (!first_frame_support_ || *flag) return;
  *flag = true;
  report(FirstFrameEventReporter::Instance());
  if (first_frame_callback_) notify(first_frame_callback_, clock_->TimeInMilliseconds());
}

// Swaps the pointer under the lock but talks to the sources outside it. OnFrame can need mutex_,
// so a source that waits for a running delivery inside RemoveSink would deadlock if it were called
// with the lock held. A null source just detaches the current one.
void VideoStreamEncoder::SetSource(rtc::VideoSourceInterface<VideoFrame>* source) {
  rtc::VideoSourceInterface<VideoFrame>* old_source;
  {
    MutexLock lock(&mutex_);
    old_source = source_;
    source_ = source;
  }
  if (old_source) old_source->RemoveSink(this);
  if (source) source->AddOrUpdateSink(this, rtc::VideoSinkWants());
}

// Guarded by output_mutex_ because OnEncodedImage reads the pointer there; it copies the pointer
// and calls the sink after letting go of the lock.
void VideoStreamEncoder::SetSink(EncodedImageCallback* sink) {
  MutexLock lock(&output_mutex_);
  sink_ = sink;
}

// The listener is called during reconfiguration with mutex_ held, so it must not call back into
// methods that take that lock.
void VideoStreamEncoder::SetVideoProfileListener(VideoProfileListener* listener) {
  MutexLock lock(&mutex_);
  profile_listener_ = listener;
}

// Called with mutex_ held, both when the encoder is set up and at each rate update, so the
// observer must not call back into this object's locking methods.
void VideoStreamEncoder::SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer) {
  MutexLock lock(&mutex_);
  allocation_observer_ = observer;
}

// Both ConfigureEncoder overloads call this before they take a lock or change any state. Slow
// creation then does not hold up encoding, and a failure leaves the running encoder as it was.
std::unique_ptr<VideoEncoder> VideoStreamEncoder::CreateEncoder(const SdpVideoFormat& format) const {
  std::unique_ptr<VideoEncoder> encoder = encoder_factory_->CreateVideoEncoder(format);
  if (!encoder) RTC_LOG(LS_ERROR) << "VideoStreamEncoder: no encoder for " << format.name;
  return encoder;
}

// Needs a non-null encoder and both locks, since Encode runs with encode_mutex_ alone. The new
// encoder is left uninitialised, so the next frame sets it up; if that frame's configuration has
// several streams, it is replaced by the simulcast adapter.
void VideoStreamEncoder::SetEncoderLocked(std::unique_ptr<VideoEncoder> encoder) {
  if (encoder_) encoder_->Release();
  encoder_ = std::move(encoder);
  encoder_->RegisterEncodeCompleteCallback(this);
  encoder_initialized_ = false;
  simulcast_encoder_ = false;
}

// Sets up a ready-made codec that is used as given, without stream creation or quality control.
// Just VP8 and H264 with a size and a payload limit are accepted. Nothing is initialised here: the
// next frame finds encoder_initialized_ false and goes through ReconfigureLocked.
bool VideoStreamEncoder::ConfigureEncoder(const SdpVideoFormat& format, const VideoCodec& codec,
                                          size_t max_payload_size) {
  if (!encoder_factory_ || codec.width == 0 || codec.height == 0 || max_payload_size == 0 ||
      (codec.codecType != kVideoCodecVP8 && codec.codecType != kVideoCodecH264)) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder: unusable encoder settings " << codec.ToString();
    return false;
  }
  std::unique_ptr<VideoEncoder> encoder = CreateEncoder(format);
  if (!encoder) return false;
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  SetEncoderLocked(std::move(encoder));
  encoder_config_.reset();
  // The controller edits codecs made from a configuration; this one is used as it is.
  quality_controller_.reset();
  layer_input_rates_.clear();
  // The new encoder has not been given any input rates, so there are none to undo on it.
  layer_input_rates_applied_ = false;
  unedited_rate_allocator_.reset();
  reconfigure_pending_ = false;
  streams_.clear();
  format_ = format;
  codec_ = codec;
  max_payload_size_ = max_payload_size;
  // The codec's start bitrate stands in until the first OnBitrateUpdated. Without it the target
  // would stay zero and EncodeQueuedFrame would drop the frames. A target that is already known is
  // kept.
  if (target_.IsZero() && codec_.startBitrate > 0) target_ = DataRate::KilobitsPerSec(codec_.startBitrate);
  key_frames_requested_.assign(1, true);
  return true;
}

// Stores a configuration from which streams are made later, for the size of the frame that
// arrives. A running encoder of the same format keeps going until that frame, which may then need
// no more than a change of active streams.
bool VideoStreamEncoder::ConfigureEncoder(const SdpVideoFormat& format, VideoEncoderConfig config,
                                          size_t max_data_payload_length) {
  // The largest requested size over the layers, each side on its own.
  std::optional<Resolution> requested;
  for (const VideoStream& layer : config.simulcast_layers) {
    if (!layer.requested_resolution) continue;
    // Starts from zero and grows per side, so layers asking for 640x360 and 360x640 together give
    // 640x640.
    if (!requested) requested = Resolution{0, 0};
    requested->width = std::max(requested->width, layer.requested_resolution->width);
    requested->height = std::max(requested->height, layer.requested_resolution->height);
  }
  if (!encoder_factory_ || max_data_payload_length == 0 || config.number_of_streams == 0 ||
      config.number_of_streams > kMaxSimulcastStreams ||
      (config.codec_type != kVideoCodecVP8 && config.codec_type != kVideoCodecH264)) {
    RTC_LOG(LS_ERROR) << "VideoStreamEncoder: unusable encoder configuration " << config.ToString();
    return false;
  }
  // Also made when the format is unchanged, which confirms that the factory can still supply it.
  // In that case the running encoder stays, and this one is destroyed on return, after the locks
  // declared below it have been released.
  std::unique_ptr<VideoEncoder> encoder = CreateEncoder(format);
  if (!encoder) return false;
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  if (requested != requested_resolution_) {
    if (requested) {
      RTC_LOG(LS_INFO) << "SetRequestedResolution: " << requested->width << "x" << requested->height;
    } else {
      RTC_LOG(LS_INFO) << "SetRequestedResolution: none";
    }
    requested_resolution_ = requested;
  }
  RTC_LOG(LS_INFO) << "ConfigureEncoder requested.";
  const bool same_format = format_ && *format_ == format;
  if (!encoder_ || !same_format) {
    // Another codec: the current encoder (if any) cannot go on.
    SetEncoderLocked(std::move(encoder));
  }
  format_ = format;
  encoder_config_ = std::move(config);
  max_payload_size_ = max_data_payload_length;
  // Forces the next frame through ReconfigureFromConfigLocked even if its size is the same as
  // before.
  reconfigure_pending_ = true;
  return true;
}

// Short form for callers without receiver feedback. The target also serves as the stable and link
// rates, and scenario 0 makes AllocateLocked use the plain split.
void VideoStreamEncoder::OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms) {
  OnBitrateUpdated(target, target, target, fraction_lost, rtt_ms, false, {}, {}, -1, 0, -1);
}

// Takes in a new target together with the receivers' feedback and passes the result on to the
// encoder. It holds encode_mutex_ too, so it waits for a running Encode and the rate calls to the
// encoder do not overlap it.
void VideoStreamEncoder::OnBitrateUpdated(DataRate target, DataRate stable_target, DataRate link_allocation,
                                          uint8_t fraction_lost, int64_t rtt_ms, bool feedback,
                                          std::vector<uint16_t> spatial_layers,
                                          std::vector<uint16_t> temporal_layers, int32_t min_layer,
                                          int32_t scenario, int32_t min_remote_expected_bitrate) {
  MutexLock encode_lock(&encode_mutex_);
  MutexLock lock(&mutex_);
  target_ = target;
  allocation_feedback_ = {stable_target,   link_allocation, feedback, std::move(spatial_layers),
                          std::move(temporal_layers), min_layer, scenario, min_remote_expected_bitrate};
  fraction_lost_ = fraction_lost;
  rtt_ms_ = rtt_ms;
  // The receivers' side moves the coverage layer, one vote per update.
  layer_control_.OnBitrateFeedback(scenario, min_remote_expected_bitrate, clock_->TimeInMilliseconds(), codec_);
  // The controller gets the feedback before UpdateRatesLocked asks it for a split, so that split
  // rests on the new values. A zero target is not reported, as nothing is encoded then.
  if (quality_controller_ && !target.IsZero()) {
    quality_controller_->SetFeedBackInfo(allocation_feedback_.active, allocation_feedback_.spatial_layers,
                                         allocation_feedback_.temporal_layers, min_layer, scenario);
  }
  RTC_LOG(LS_VERBOSE) << "[VQC]OnBitrateUpdated, bitrate " << target.bps() << " stable bitrate = "
                      << stable_target.bps() << " link allocation bitrate = " << link_allocation.bps()
                      << " packet loss " << static_cast<int>(fraction_lost) << " rtt " << rtt_ms;
  if (encoder_initialized_) {
    // The loss comes as a fraction of 255, so 51 becomes 0.2.
    encoder_->OnPacketLossRateUpdate(fraction_lost / 255.0f);
    encoder_->OnRttUpdate(rtt_ms);
  }
  // Called even before the encoder is initialised, because the frame dropper and the reported
  // target follow the new rate as well.
  UpdateRatesLocked();
}

VideoStreamEncoder::AllocationFeedback VideoStreamEncoder::allocation_feedback() const {
  MutexLock lock(&mutex_);
  return allocation_feedback_;
}

// Marks all streams for a key frame. The marks wait for the next frame that gets past the rate
// checks, so a frame dropped by them does not use them up. The observer is called after the lock
// is released, which lets it call back into this object.
void VideoStreamEncoder::SendKeyFrame() {
  rtc::scoped_refptr<EncoderStatsFeedback> observer;
  {
    MutexLock lock(&mutex_);
    key_frames_requested_.assign(key_frames_requested_.size(), true);
    observer = stats_observer_;
  }
  if (observer) observer->OnKeyFrameRequested();
}

void VideoStreamEncoder::SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) {
  MutexLock lock(&mutex_);
  stats_observer_ = std::move(observer);
}

void VideoStreamEncoder::SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) {
  MutexLock lock(&output_mutex_);
  scene_observer_ = std::move(observer);
}

// Copies two values guarded by mutex_ into fields guarded by output_mutex_. OnSceneChanged can
// then read them without mutex_, which may be held by the very call into the encoder that
// triggered it. Call this after changing either value.
void VideoStreamEncoder::PublishSceneStateLocked() {
  MutexLock output_lock(&output_mutex_);
  scene_over_using_ = layer_control_.StepDownInForce();
  scene_restrict_fps_ = restrict_input_fps_;
}

void VideoStreamEncoder::OnSceneChanged(int scene) {
  // An encoder callback: `output_mutex_` only.
  rtc::scoped_refptr<SceneChangeFeedback> observer;
  bool over_using;
  int fps;
  {
    // Copies everything needed and lets go before calling the observer, so its code runs without
    // the lock.
    MutexLock lock(&output_mutex_);
    observer = scene_observer_;
    over_using = scene_over_using_;
    fps = scene_restrict_fps_;
  }
  RTC_LOG(LS_INFO) << "OnSceneChanged: " << scene << " fps " << fps << " isOverUsing: " << (over_using ? 1 : 0);
  if (observer) observer->OnSceneChanged(scene, over_using);
}

// Marks one stream; an index past the current number of streams is ignored. Unlike the form
// without an index, it does not tell the stats observer.
void VideoStreamEncoder::SendKeyFrame(size_t stream_index) {
  MutexLock lock(&mutex_);
  if (stream_index < key_frames_requested_.size()) key_frames_requested_[stream_index] = true;
}

// Goes straight to the encoder and leaves the stored configuration and codec alone, so a later
// reconfiguration that changes the active flags sends its own set.
void VideoStreamEncoder::OnActiveSimulcastUpdate(std::vector<bool> layers) {
  MutexLock lock(&mutex_);
  if (encoder_) encoder_->SetActiveSimulcastLayers(layers);
}

// A switch of layers takes one of three routes. The layer control may take it over; without a
// configuration the encoder is told directly; otherwise the configuration's flags are edited and
// the next frame applies them.
void VideoStreamEncoder::UpdateDynamicSimulcast(const std::vector<bool>& actives) {
  MutexLock lock(&mutex_);
  if (layer_control_.UpdateDynamicSimulcast(actives, degradation_preference_, codec_)) return;
  if (!encoder_config_) {
    // A codec without a configuration has no layers of its own to switch: the encoder is told.
    if (encoder_) encoder_->SetActiveSimulcastLayers(actives);
    return;
  }
  // Stops at the shorter list: surplus flags are ignored, and layers without a flag keep their
  // state.
  for (size_t i = 0; i < actives.size() && i < encoder_config_->simulcast_layers.size(); ++i) {
    if (encoder_config_->simulcast_layers[i].active != actives[i]) {
      encoder_config_->simulcast_layers[i].active = actives[i];
      reconfigure_pending_ = true;
    }
  }
}

// Gives the layer control the same kind of vote as OnBitrateUpdated, but without touching any
// rates.
void VideoStreamEncoder::OnBitrateFeedback(int scenario, int min_remote_expected_bps) {
  MutexLock lock(&mutex_);
  layer_control_.OnBitrateFeedback(scenario, min_remote_expected_bps, clock_->TimeInMilliseconds(), codec_);
}

// Returns whether the layer control took the step. The scene state is published afterwards, so the
// next scene report shows whether a step down is in force.
bool VideoStreamEncoder::AdaptDown(SimulcastLayerControl::Reason reason) {
  MutexLock lock(&mutex_);
  const bool taken = layer_control_.AdaptDown(reason, degradation_preference_);
  PublishSceneStateLocked();
  return taken;
}

void VideoStreamEncoder::AdaptUp(SimulcastLayerControl::Reason reason) {
  MutexLock lock(&mutex_);
  layer_control_.AdaptUp(reason, degradation_preference_);
  PublishSceneStateLocked();
}

// Limits the input frame rate from outside; -1 lifts the limit, while zero and other negative
// values are ignored. The encoder is not given new rates here: the new limit enters at the next
// UpdateRatesLocked.
void VideoStreamEncoder::SetEncoderFps(int fps) {
  MutexLock lock(&mutex_);
  // Screen content keeps its own pace: a slide must not wait for the next allowed frame.
  if (codec_.mode == VideoCodecMode::kScreensharing) return;
  if (fps != -1 && fps <= 0) {
    // No interval follows from it; the restriction stays as it was.
    RTC_LOG(LS_WARNING) << "SetEncoderFps: ignoring " << fps;
    return;
  }
  restrict_input_fps_ = fps;
  // Zero stands for no limit here, as MaxFramerateLocked tests for a positive value, whereas
  // restrict_input_fps_ uses -1 for the same thing.
  remote_fps_cap_ = fps > 0 ? fps : 0;
  PublishSceneStateLocked();
}

// Decides whether a frame is too soon for the restricted rate. It drops when the last second
// already holds more passed frames than the target, or when the gap since the last passed frame is
// too short. It must not be called with a restriction of -1, for which the interval below has no
// meaning.
bool VideoStreamEncoder::InputRestrictionDropsLocked(int64_t frame_ms) {
  if (!restriction_target_ || *restriction_target_ != restrict_input_fps_) {
    restriction_target_ = restrict_input_fps_;
    // Only 85% of the nominal interval is required, so ordinary jitter does not cost a frame. At
    // 15 fps that is 56 ms: with input every 33 ms, the frame after 33 ms is dropped and the one
    // after 66 ms goes through.
    restriction_min_interval_ms_ = static_cast<int64_t>(0.85 * 1000.0 / restrict_input_fps_);
    restriction_recorded_.clear();
  }
  if (restriction_last_ms_ && frame_ms >= *restriction_last_ms_) {
    // Keeps a window of one second: for a frame at 5000 ms, an entry at 4000 is removed and one at
    // 4001 stays.
    while (!restriction_recorded_.empty() && restriction_recorded_.front() <= frame_ms - 1000) {
      restriction_recorded_.pop_front();
    }
    const size_t rate = restriction_recorded_.size();
    if (rate > static_cast<size_t>(restrict_input_fps_) ||
        frame_ms - *restriction_last_ms_ < restriction_min_interval_ms_) {
      RTC_LOG(LS_VERBOSE) << "target " << restrict_input_fps_ << " drop frame " << frame_ms
                          << " restrict_input_fps_:" << restrict_input_fps_;
      return true;
    }
  } else if (restriction_last_ms_) {
    // Time went back: the estimate starts over.
    restriction_recorded_.clear();
  }
  // Reached just by frames that pass. A dropped frame leaves the time alone, so a run of drops
  // does not push the next allowed frame further away.
  restriction_last_ms_ = frame_ms;
  restriction_recorded_.push_back(frame_ms);
  return false;
}

void VideoStreamEncoder::SetDegradationPreference(DegradationPreference preference) {
  MutexLock lock(&mutex_);
  // Told before the member changes, since it needs both the old and the new preference.
  layer_control_.OnDegradationPreferenceChanged(degradation_preference_, preference);
  if (preference != degradation_preference_) {
    // The steps taken for the old preference are not the new one's to undo.
    cpu_scale_steps_ = 0;
    cpu_fps_ = 0;
  }
  degradation_preference_ = preference;
}

void VideoStreamEncoder::SetFrameDropperEnabled(bool enabled) {
  MutexLock lock(&mutex_);
  frame_dropper_enabled_ = enabled;
  UpdateFrameDropperLocked();
}

// Works out again whether the frame dropper runs, and must be called whenever one of the
// conditions below changes. InitEncoderLocked does so after a switch between the plain encoder and
// the adapter.
void VideoStreamEncoder::UpdateFrameDropperLocked() {
  // An encoder that holds its own rate (the pass-through one, the simulcast adapter) needs no second guess.
  const bool enabled = frame_dropper_enabled_ && encode_frame_dropper_ && !simulcast_encoder_ && !trusted_rate_controller_;
  MutexLock output_lock(&output_mutex_);
  frame_dropper_.Enable(enabled);
  frame_dropping_on_ = enabled;
}

// A codec with zero or one simulcast stream counts as one stream. The result sizes both the key
// frame marks and the per-stream statistics, so an index into one fits the other.
size_t VideoStreamEncoder::NumStreamsLocked() const {
  return codec_.numberOfSimulcastStreams > 1
             ? std::min<size_t>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams)
             : 1;
}

// Combines the limit from the bitrate with the one from the encode load. Zero means no limit in
// both: 20 and 15 give 15, 0 and 15 give 15, and 0 and 0 give 0.
double VideoStreamEncoder::AdaptedFramerateLocked() const {
  if (adapted_fps_ > 0 && cpu_fps_ > 0) return std::min(adapted_fps_, cpu_fps_);
  return adapted_fps_ > 0 ? adapted_fps_ : cpu_fps_;
}

// Takes one step for the measured encode load, kept apart from the steps taken for the bitrate. On
// the way down the size goes first, and the frame rate follows when the size cannot shrink further
// or may not change. On the way up the order is reversed. Nothing happens until a first frame has
// given the input size.
void VideoStreamEncoder::CpuAdaptLocked(bool down) {
  if (input_width_ <= 0 || input_height_ <= 0) return;
  const bool by_size = degradation_preference_ == DegradationPreference::MAINTAIN_FRAMERATE ||
                       degradation_preference_ == DegradationPreference::BALANCED;
  const bool by_rate = degradation_preference_ == DegradationPreference::MAINTAIN_RESOLUTION ||
                       degradation_preference_ == DegradationPreference::BALANCED;
  const double input_fps = EncodedFramerateLocked();
  auto size_step = [&]() {
    // The step is tried out before it is taken, and refused if the result would fall below
    // kMinPixels. From 1280x720, one step leads to 960x540.
    const int next = cpu_scale_steps_ + 1;
    if (static_cast<int64_t>(ScaledDimension(input_width_, next)) * ScaledDimension(input_height_, next) < kMinPixels)
      return false;
    cpu_scale_steps_ = next;
    ++stats_.resolution_downgrades;
    return true;
  };
  auto rate_step = [&]() {
    const double fps = cpu_fps_ > 0 ? cpu_fps_ : input_fps;
    if (fps <= kMinAdaptedFramerate) return false;
    // Cuts to two thirds but not below the floor, so 30 fps becomes 20 where the floor allows it.
    // Later cuts start from the limit already in force.
    cpu_fps_ = std::max(kMinAdaptedFramerate, fps * 2 / 3);
    ++stats_.framerate_downgrades;
    return true;
  };
  if (down) {
    if (!(by_size && size_step()) && by_rate) rate_step();
  } else if (by_rate && cpu_fps_ > 0) {
    // Raises the limit by half and drops it altogether once it would reach the input rate: a limit
    // of 20 with 30 fps input goes to 30 and so becomes 0, no limit.
    cpu_fps_ = cpu_fps_ * 3 / 2 >= input_fps ? 0 : cpu_fps_ * 3 / 2;
    ++stats_.framerate_upgrades;
  } else if (cpu_scale_steps_ > 0) {
    --cpu_scale_steps_;
    ++stats_.resolution_upgrades;
  }
  RTC_LOG(LS_INFO) << "CPU adaptation " << (down ? "down" : "up") << ": scale steps " << cpu_scale_steps_
                   << ", fps limit " << cpu_fps_;
  // A new frame rate limit changes how many bits each frame gets, so the encoder is given its
  // rates again.
  if (encoder_initialized_) UpdateRatesLocked();
}

// Runs after each successful Encode and turns finished timings into load samples, then acts on the
// detector's verdict. Depending on the degradation preference, that moves simulcast layers, moves
// size or frame rate, or does nothing when adaptation is disabled.
void VideoStreamEncoder::MeasureEncodeLoadLocked() {
  std::vector<EncodeTiming> done;
  {
    MutexLock output_lock(&output_mutex_);
    // An entry counts as finished when its image has come out and Encode has returned, in
    // whichever order. They are taken strictly from the front, so the detector sees frames in the
    // order they went in, and one unfinished entry holds back those behind it.
    while (!encode_timings_.empty() && encode_timings_.front().end_us >= 0 &&
           encode_timings_.front().returned_us >= 0) {
      done.push_back(encode_timings_.front());
      encode_timings_.pop_front();
    }
  }
  // The later of the two ends counts. With a start at 0, a return at 2000 us and the image at 9000
  // us, the sample is 9000 us.
  for (const EncodeTiming& t : done)
    overuse_detector_.FrameEncoded(t.capture_time_us, std::max(t.end_us, t.returned_us) - t.start_us);
  const OveruseFrameDetector::Action action = overuse_detector_.Check(clock_->TimeInMilliseconds());
  if (action == OveruseFrameDetector::Action::kNone) return;
  const bool down = action == OveruseFrameDetector::Action::kAdaptDown;
  RTC_LOG(LS_INFO) << (down ? "CPU overuse, encode usage " : "CPU underuse, encode usage ")
                   << overuse_detector_.EncodeUsagePercent().value_or(0) << "%";
  if (degradation_preference_ == DegradationPreference::LAYER) {
    if (down)
      layer_control_.AdaptDown(SimulcastLayerControl::Reason::kCpu, degradation_preference_);
    else
      layer_control_.AdaptUp(SimulcastLayerControl::Reason::kCpu, degradation_preference_);
  } else if (degradation_preference_ != DegradationPreference::DISABLED) {
    CpuAdaptLocked(down);
  }
}

// The lowest of the codec's maximum, the adapted rate, the outside cap and the measured input
// rate. With 30, 20, 15 and 24.8 the result is 15. Limits that are zero are left out, and a codec
// maximum of zero counts as 1.
double VideoStreamEncoder::MaxFramerateLocked() const {
  double fps = std::max<uint32_t>(1, codec_.maxFramerate);
  const double adapted = AdaptedFramerateLocked();
  if (adapted > 0) fps = std::min(fps, adapted);
  if (remote_fps_cap_ > 0) fps = std::min(fps, remote_fps_cap_);
  return input_fps_ > 0 ? std::min(input_fps_, fps) : fps;
}

// The frame rate before any adaptation, against which the limits are judged. Using the adapted
// rate here would feed a limit back into its own decision. The result is at least 1, so callers
// can divide by it.
double VideoStreamEncoder::EncodedFramerateLocked() const {
  double fps = input_fps_ > 0 ? input_fps_ : codec_.maxFramerate;
  if (codec_.maxFramerate > 0) fps = std::min<double>(fps, codec_.maxFramerate);
  return std::max(1.0, fps);
}

// Splits the rate over the streams. In scenario 2 the controller adjusts the split of the unedited
// codec; in scenario 1 it may supply a split of its own; everything else uses the current codec's
// allocator, which must exist. During a reconfiguration the controller is not consulted.
VideoBitrateAllocation VideoStreamEncoder::AllocateLocked(uint32_t bps, uint32_t fps, bool from_reconfiguration) {
  const int scenario = allocation_feedback_.scenario;
  if (scenario == 2 && unedited_rate_allocator_) {
    // Among several receivers the controller moves rates inside the split of the unedited codec.
    // simulcast_bitrate_allocate_optimize is left unread: this allocator has one split only, nothing it
    // would switch.
    VideoBitrateAllocation allocation = unedited_rate_allocator_->Allocate(bps, fps);
    if (!from_reconfiguration && quality_controller_) quality_controller_->OnBitrateUpdatedForNvN(&allocation);
    return allocation;
  }
  if (scenario == 1 && !from_reconfiguration && quality_controller_) {
    VideoBitrateAllocation allocation;
    // The controller gets the full target and not the value capped at the codec's maximum. The
    // clamp keeps a large target from wrapping when it is cut to 32 bits.
    const uint32_t total = static_cast<uint32_t>(std::clamp<int64_t>(target_.bps(), 0, UINT32_MAX));
    // If the controller declines, control falls through to the plain split below.
    if (quality_controller_->VQCOnBitrateUpdated(total, &allocation)) return allocation;
  }
  return rate_allocator_->Allocate(bps, fps);
}

// Turns the current target and frame rate into rates for the statistics, the frame dropper, the
// observer and the encoder. Call it after anything that changes the target, a frame rate limit or
// the codec.
void VideoStreamEncoder::UpdateRatesLocked(bool from_reconfiguration) {
  const double fps = MaxFramerateLocked();
  uint32_t bps = static_cast<uint32_t>(std::min<int64_t>(target_.bps(), UINT32_MAX));
  // The codec's maximum is in kilobits: with maxBitrate at 1500, a target of 2,000,000 bps is cut
  // to 1,500,000.
  if (codec_.maxBitrate > 0) bps = std::min<uint32_t>(bps, codec_.maxBitrate * 1000);
  stats_.target_bitrate_bps = bps;
  {
    MutexLock output_lock(&output_mutex_);
    frame_dropper_.SetRates(bps / 1000.0, fps);
  }
  // Up to here nothing needs an encoder, so the dropper and the reported target stay current while
  // one is still being set up.
  if (!encoder_initialized_ || !rate_allocator_) return;
  // Below the codec's minimum the encoder still gets its minimum (the lowest stream's, with several); the
  // frame dropper keeps the average.
  const VideoBitrateAllocation allocation =
      bps == 0 ? VideoBitrateAllocation()
               : AllocateLocked(bps, static_cast<uint32_t>(fps + 0.5), from_reconfiguration);
  {
    MutexLock output_lock(&output_mutex_);
    for (size_t i = 0; i < stream_stats_.size(); ++i) {
      stream_stats_[i].target_bitrate_bps = allocation.GetSpatialLayerSum(i);
    }
  }
  if (allocation_observer_) allocation_observer_->OnBitrateAllocationUpdated(allocation);
  // With a zero target the observer hears of the empty allocation, but the encoder keeps its last
  // rates; EncodeQueuedFrame stops the frames instead.
  if (bps == 0) return;
  encoder_->SetRates(VideoEncoder::RateControlParameters(allocation, fps));
}

double VideoStreamEncoder::GivenRateBpsLocked() const {
  // As the allocator hands it to a single stream: at most the codec's maximum, at least its minimum.
  int64_t bps = target_.bps();
  if (codec_.maxBitrate > 0) bps = std::min<int64_t>(bps, int64_t{codec_.maxBitrate} * 1000);
  return static_cast<double>(std::max<int64_t>(bps, int64_t{codec_.minBitrate} * 1000));
}

// Applies the degradation preference for one incoming frame, choosing whether size or frame rate
// gives way to a low bitrate. It sets scale_steps_ and adapted_fps_; the caller turns these into
// the size to encode and the pace to keep.
void VideoStreamEncoder::AdaptLocked(int input_width, int input_height) {
  // Before a configuration's first codec is set up, what the encoder will be given is not known yet: the
  // streams made for this input set the limits.
  if (encoder_config_ && !encoder_initialized_) return;
  const double previous_fps = adapted_fps_;
  auto pixels_at = [&](int steps) {
    return static_cast<int64_t>(ScaledDimension(input_width, steps)) * ScaledDimension(input_height, steps);
  };
  switch (degradation_preference_) {
    case DegradationPreference::DISABLED:
      scale_steps_ = 0;
      adapted_fps_ = 0;
      break;
    case DegradationPreference::MAINTAIN_FRAMERATE:
      adapted_fps_ = 0;
      AdaptResolutionLocked(input_width, input_height);
      break;
    case DegradationPreference::MAINTAIN_RESOLUTION:
    case DegradationPreference::LAYER:
      scale_steps_ = 0;
      AdaptFramerateLocked(pixels_at(0));
      break;
    case DegradationPreference::BALANCED: {
      // The frame rate goes only at the smallest size, and comes back before the size does.
      const double fps = EncodedFramerateLocked();
      // The size is the smallest allowed when one more step would fall under kMinPixels.
      const bool smallest = pixels_at(scale_steps_ + 1) < kMinPixels;
      const bool short_of_rate = GivenRateBpsLocked() / (static_cast<double>(pixels_at(scale_steps_)) * fps) <
                                 kDownBitsPerPixel;
      // As long as a frame rate limit is in force, just the frame rate moves, so the limit has to
      // be lifted in full before the size may grow again.
      if (adapted_fps_ > 0 || (smallest && short_of_rate)) {
        AdaptFramerateLocked(pixels_at(scale_steps_));
      } else {
        AdaptResolutionLocked(input_width, input_height);
      }
      break;
    }
  }
  if (adapted_fps_ != previous_fps) {
    // Zero means no limit, so going from 0 to 20 counts as a downgrade although the number rises,
    // and going from 20 to 0 as an upgrade.
    if (adapted_fps_ > 0 && (previous_fps == 0 || adapted_fps_ < previous_fps))
      ++stats_.framerate_downgrades;
    else
      ++stats_.framerate_upgrades;
    // The encoder's rate control spreads the bits over the frames it gets.
    if (encoder_initialized_) UpdateRatesLocked();
  }
  stats_.adapted_framerate = adapted_fps_;
}

// Compares the bits available per pixel with two thresholds and moves the limit by at most one
// step per frame. At 640x360 and 30 fps, 300,000 bps gives about 0.043 bits per pixel; at 20 fps
// it gives about 0.065.
void VideoStreamEncoder::AdaptFramerateLocked(int64_t pixels) {
  const double input_fps = EncodedFramerateLocked();
  const double fps = adapted_fps_ > 0 ? adapted_fps_ : input_fps;
  const double bps = GivenRateBpsLocked();
  auto bits_per_pixel = [&](double f) { return bps / (static_cast<double>(pixels) * f); };
  if (bits_per_pixel(fps) < kDownBitsPerPixel && fps > kMinAdaptedFramerate) {
    adapted_fps_ = std::max(kMinAdaptedFramerate, fps * 2 / 3);
  } else if (adapted_fps_ > 0 && bits_per_pixel(std::min(input_fps, fps * 3 / 2)) > kUpBitsPerPixel) {
    // Tested above at the raised rate and not at the present one, so the limit goes up just when
    // the faster rate would itself have enough bits.
    adapted_fps_ = fps * 3 / 2 >= input_fps ? 0 : fps * 3 / 2;
  }
}

// Moves the size by bits per pixel at the unadapted frame rate. A step down leaves about 9/16 of
// the pixels and so raises the bits for each by about 1.8 times.
void VideoStreamEncoder::AdaptResolutionLocked(int input_width, int input_height) {
  const double fps = EncodedFramerateLocked();
  const double bps = GivenRateBpsLocked();
  auto bits_per_pixel = [&](int steps) {
    const double pixels = static_cast<double>(ScaledDimension(input_width, steps)) * ScaledDimension(input_height, steps);
    return bps / (pixels * fps);
  };
  // One step at a time, so a short dip does not collapse the picture.
  const int64_t next_pixels =
      static_cast<int64_t>(ScaledDimension(input_width, scale_steps_ + 1)) * ScaledDimension(input_height, scale_steps_ + 1);
  if (bits_per_pixel(scale_steps_) < kDownBitsPerPixel && next_pixels >= kMinPixels) {
    ++scale_steps_;
    // Counted per step, so a fall over two frames from full size to two steps down adds two.
    ++stats_.resolution_downgrades;
  } else if (scale_steps_ > 0 && bits_per_pixel(scale_steps_ - 1) > kUpBitsPerPixel) {
    --scale_steps_;
    ++stats_.resolution_upgrades;
  }
}

// Initialises the encoder with the given codec and, on success alone, makes it the current one.
// Callers clear encoder_initialized_ beforehand, so after a failure the next frame tries again.
// They also have to set the rates afterwards, as just a start bitrate is given here.
bool VideoStreamEncoder::InitEncoderLocked(const VideoCodec& new_codec) {
  VideoCodec codec = new_codec;
  const uint32_t start_kbps = static_cast<uint32_t>(std::max<int64_t>(target_.kbps(), codec.minBitrate));
  // The target is raised to the codec's minimum and then cut to its maximum: a target of 2500 kbps
  // with a maximum of 1500 starts at 1500. A maximum of 0 means no cut.
  codec.startBitrate = codec.maxBitrate > 0 ? std::min(start_kbps, codec.maxBitrate) : start_kbps;
  VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), kNumCores, max_payload_size_);
  // OnFrame reads every texture into memory before it is queued.
  settings.texture_frames = false;
  const int32_t result = encoder_->InitEncode(&codec, settings);
  if (result != WEBRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "Failed to initialize the encoder associated with codec type: "
                      << CodecName(codec.codecType) << " (" << static_cast<int>(codec.codecType)
                      << ") " << codec.width << "x" << codec.height << " (" << result << ")";
    return false;
  }
  ++stats_.encoder_initializations;
  encoder_initialized_ = true;
  codec_ = codec;
  trusted_rate_controller_ = encoder_->GetEncoderInfo().has_trusted_rate_controller;
  UpdateFrameDropperLocked();
  // How long dropping may go on without a frame: the slowest frame rate the content may fall to.
  if (codec_.mode == VideoCodecMode::kRealtimeVideo || codec_.mode == VideoCodecMode::kScreensharing) {
    const bool screen = codec_.mode == VideoCodecMode::kScreensharing;
    const int64_t min_fps = screen ? screen_min_fps_ : camera_min_fps_;
    // A minimum of 5 fps allows 200 ms without a frame.
    max_frame_interval_ms_ = min_fps > 0 ? 1000 / min_fps : 0;
    RTC_LOG(LS_INFO) << "[VJitter] Set min fps as " << min_fps
                     << (screen ? " for Screensharing" : " for Camera video stream");
  }
  // EncodeQueuedFrame compares these with the size of the next frame to see whether a codec
  // without a configuration has to be set up again.
  encoder_width_ = codec.width;
  encoder_height_ = codec.height;
  rate_allocator_ = std::make_unique<SimulcastRateAllocator>(codec_);
  // A freshly initialised encoder has no earlier picture to refer to, so each stream has to begin
  // with a key frame.
  key_frames_requested_.assign(NumStreamsLocked(), true);
  {
    MutexLock output_lock(&output_mutex_);
    // Streams that remain keep their counters over the new initialisation; added ones start from
    // fresh statistics.
    stream_stats_.resize(NumStreamsLocked());
  }
  if (allocation_observer_) allocation_observer_->OnEncoderConfigurationChanged(codec_);
  return true;
}

// The route for a codec without a configuration: the same settings are initialised again at a new
// size. If that fails, codec_ keeps its old values and the next frame retries.
bool VideoStreamEncoder::ReconfigureLocked(int width, int height) {
  if (encoder_initialized_) encoder_->Release();
  encoder_initialized_ = false;
  VideoCodec codec = codec_;
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  unedited_rate_allocator_.reset();
  if (!InitEncoderLocked(codec)) return false;
  UpdateRatesLocked();
  return true;
}

// Makes streams for the given size, builds a codec from them, lets the controller edit it, and
// then either switches layers on the running encoder or sets the encoder up anew. Both
// encoder_config_ and format_ must be set. A false return makes the next frame try again, as
// either reconfigure_pending_ is still set or encoder_initialized_ is false.
bool VideoStreamEncoder::ReconfigureFromConfigLocked(int width, int height) {
  const VideoEncoderConfig& config = *encoder_config_;
  rtc::scoped_refptr<VideoEncoderConfig::VideoStreamFactoryInterface> factory = config.video_stream_factory;
  if (!factory) {
    // The encoder's size alignment goes into the stream factory, so that the sizes it makes fit
    // what the encoder can take.
    const int alignment = encoder_ ? std::max(1, encoder_->GetEncoderInfo().requested_resolution_alignment) : 1;
    factory = new rtc::RefCountedObject<cricket::EncoderStreamFactory>(
        format_->name, config.max_qp, config.content_type == VideoEncoderConfig::ContentType::kScreen,
        config.legacy_conference_mode, alignment);
  }
  std::vector<VideoStream> streams = factory->CreateEncoderStreams(width, height, config);
  layer_control_.ApplyLayerMap(&streams);
  for (size_t i = 0; i < streams.size(); ++i) {
    RTC_LOG(LS_INFO) << "CreateEncoderStreams" << " VideoStream index:" << i << " VideoStream:" << streams[i].ToString();
  }
  if (profile_listener_) profile_listener_->OnVideoProfileApplied(streams);
  VideoCodec codec;
  // The codec has room for kMaxSimulcastStreams streams. On failure the stored streams and sizes
  // stay as they were.
  if (streams.empty() || streams.size() > kMaxSimulcastStreams ||
      !VideoCodecInitializer::SetupCodec(config, streams, &codec)) {
    RTC_LOG(LS_ERROR) << "Failed to create encoder configuration.";
    return false;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    RTC_LOG(LS_INFO) << "SetupCodec" << " VideoStream index:" << i << " VideoStream:" << streams[i].ToString();
  }
  streams_ = std::move(streams);
  streams_width_ = width;
  streams_height_ = height;
  reconfigure_pending_ = false;
  frame_size_known_.store(true);
  // Copied before the controller edits the codec. ApplyLayerInputRatesLocked needs the original
  // layers to match sizes, and scenario 2 splits the rate by them.
  unedited_codec_ = codec;
  unedited_rate_allocator_ = std::make_unique<SimulcastRateAllocator>(codec);
  if (quality_controller_ && quality_controller_->VQCSetVideoCodec(&codec)) {
    for (int i = 0; i < codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i) {
      const SimulcastStream& s = codec.simulcastStream[i];
      RTC_LOG(LS_INFO) << "[VQC] Reset Codec" << i << ": " << s.width << "x" << s.height << " fps: " << s.maxFramerate
                       << " min_bps: " << s.minBitrate << " target_bps: " << s.targetBitrate
                       << " max_bps: " << s.maxBitrate << " max_qp: " << s.qpMax
                       << " num_tl: " << static_cast<int>(s.numberOfTemporalLayers)
                       << " active: " << (s.active ? "true" : "false");
    }
  }

  const bool simulcast = streams_.size() > 1;
  const std::vector<bool> old_flags = ActiveFlags(codec_);
  // An empty old list means no simulcast codec was in place, which does not count as a change of
  // flags.
  const bool flags_changed = !old_flags.empty() && old_flags != ActiveFlags(codec);
  if (encoder_initialized_ && simulcast == simulcast_encoder_ && SameCodecExceptActiveFlags(codec_, codec)) {
    // Nothing but the active streams changed: the running encoder goes on.
    if (flags_changed) {
      // The running encoder was started with the old value, so the stored codec keeps it.
      codec.startBitrate = codec_.startBitrate;
      codec_ = codec;
      rate_allocator_ = std::make_unique<SimulcastRateAllocator>(codec_);
      // The encoder learns of the switch before UpdateRatesLocked sends it the split for the new
      // set of streams.
      encoder_->SetActiveSimulcastLayers(ActiveFlags(codec_));
      ++stats_.soft_resets;
      RTC_LOG(LS_ERROR) << "Soft reset encoder...";
      if (allocation_observer_) allocation_observer_->OnEncoderConfigurationChanged(codec_);
      // A layer the switch moved to another slot takes its input rate along.
      ApplyLayerInputRatesLocked();
      UpdateRatesLocked(true);
    }
    MaybeCreateQualityControllerLocked();
    return true;
  }

  if (encoder_) encoder_->Release();
  encoder_initialized_ = false;
  // Several streams need the adapter, which runs one encoder per stream, while a single stream
  // uses the factory's encoder directly. Crossing between the two replaces the object; otherwise
  // the released encoder is initialised again.
  if (!encoder_ || simulcast != simulcast_encoder_) {
    std::unique_ptr<VideoEncoder> encoder;
    if (simulcast) {
      encoder = std::make_unique<SimulcastEncoderAdapter>(encoder_factory_, *format_);
    } else {
      encoder = encoder_factory_->CreateVideoEncoder(*format_);
    }
    if (!encoder) {
      RTC_LOG(LS_ERROR) << "VideoStreamEncoder: no encoder for " << format_->name;
      return false;
    }
    encoder_ = std::move(encoder);
    encoder_->RegisterEncodeCompleteCallback(this);
    simulcast_encoder_ = simulcast;
  }
  // This replaces codec_, the allocator and the key frame marks, so it has to come before the rate
  // calls below.
  if (!InitEncoderLocked(codec)) {
    unedited_rate_allocator_.reset();
    return false;
  }
  if (flags_changed) {
    encoder_->SetActiveSimulcastLayers(ActiveFlags(codec_));
    ++stats_.soft_resets;
    RTC_LOG(LS_ERROR) << "Soft reset encoder...";
  }
  // The new stream encoders start at their own frame rates.
  layer_input_rates_applied_ = false;
  ApplyLayerInputRatesLocked();
  // Passing true keeps the controller out, so the new encoder starts on a split from an allocator.
  UpdateRatesLocked(true);
  MaybeCreateQualityControllerLocked();
  return true;
}

// Logs the counts since the previous log line and not totals. The numbers need not add up: frames
// may still be waiting or inside the encoder, and with several streams one captured frame can give
// several images.
void VideoStreamEncoder::LogEncodeStatsLocked() {
  uint64_t encoded;
  uint64_t dropped;
  {
    MutexLock output_lock(&output_mutex_);
    encoded = output_stats_.frames_encoded;
    dropped = output_stats_.frames_dropped_by_encoder;
  }
  const uint64_t captured = frames_captured_.load();
  // The images that came out and every frame that did not, whoever dropped it.
  dropped += stats_.frames_dropped_by_rate + stats_.frames_dropped_bad_input + capture_drops_.load() +
             queue_drops_.load();
  RTC_LOG(LS_INFO) << "[VideoEncodeStats] captured_frame_count:" << captured - logged_received_
                   << " encode_frame_count:" << encoded - logged_encoded_
                   << " dropped_frame_count::" << dropped - logged_dropped_ << " interval_ms:" << kEncodeStatsIntervalMs;
  logged_received_ = captured;
  logged_encoded_ = encoded;
  logged_dropped_ = dropped;
}

// Runs on the source's thread and does not wait for an encode. It drops unusable or out-of-order
// frames, copies texture pixels, and keeps the queue short: pictures replace one another, while
// access units queue up to a limit.
void VideoStreamEncoder::OnFrame(const VideoFrame& frame) {
  FirstFrameMilestone(
      &first_capture_reported_,
      [&](FirstFrameEventReporter* r) { r->OnVideoFirstFrameCapture(frame.width(), frame.height(), BufferType(frame)); },
      [&](cricket::VideoFirstFrameSentCallback* c, int64_t now_ms) { c->OnVideoFirstFrameCapture(this, now_ms); });
  frames_captured_.fetch_add(1);
  const int width = frame.width();
  const int height = frame.height();
  if (!frame.video_frame_buffer() || !I420Buffer::ValidDimensions(width, height) || width < 2 || height < 2) {
    capture_drops_.fetch_add(1);
    return;
  }
  // A frame without a positive timestamp is stamped from the clock, and the flag remembers which
  // time base was used.
  const bool own_time = frame.timestamp_us() > 0;
  const int64_t time_us = own_time ? frame.timestamp_us() : clock_->TimeInMicroseconds();
  bool stats_due = false;
  {
    MutexLock lock(&capture_mutex_);
    // A source whose media time starts at 0 has its first frame stamped by our clock: the order holds only
    // between times of one base.
    if (own_time != last_capture_own_time_) last_capture_time_us_ = -1;
    last_capture_own_time_ = own_time;
    // Compared in whole milliseconds, so 33,400 us after 33,900 or even after 33,100 is dropped,
    // as all of them fall in millisecond 33.
    if (last_capture_time_us_ >= 0 && time_us / 1000 <= last_capture_time_us_ / 1000) {
      // Its RTP timestamp would not be newer than the last frame's. Sources that do this tend to do it at every
      // frame: one line per 11 such frames, over all encoders.
      static std::atomic<int> old_timestamps{0};
      if (old_timestamps.fetch_add(1) > 9) {
        old_timestamps.store(0);
        RTC_LOG(LS_WARNING) << "Same/old NTP timestamp (" << time_us / 1000 << " <= " << last_capture_time_us_ / 1000
                            << ") for incoming frame. Dropping." << " capture_time_type:" << (own_time ? 1 : 3)
                            << "current_time_ms " << clock_->TimeInMilliseconds() << "delta_ntp_internal_ms_ " << 0;
      }
      capture_drops_.fetch_add(1);
      return;
    }
    last_capture_time_us_ = time_us;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (now_ms - last_stats_due_ms_ > kEncodeStatsIntervalMs) {
      last_stats_due_ms_ = now_ms;
      // Travels with the frame, so the statistics are logged on the encoder queue and in order
      // with the frames.
      stats_due = true;
    }
  }
  VideoFrame queued = frame;
  // A texture that already offers I420 memory is left as it is: that is the form in which access
  // units arrive.
  if (frame.is_texture() && !frame.video_frame_buffer()->GetI420()) {
    // A texture is the producer's surface, which it draws its next picture into as soon as this returns: by
    // the time the queue gets to the frame it would show a later one. Read it now, on the capture thread.
    rtc::scoped_refptr<I420BufferInterface> pixels = frame.video_frame_buffer()->ToI420();
    if (!pixels) {
      RTC_LOG(LS_ERROR) << "Frame conversion failed, dropping frame.";
      capture_drops_.fetch_add(1);
      return;
    }
    queued.set_video_frame_buffer(pixels);
  }
  // What is still native here is an access unit for the pass-through encoder, not a picture.
  const bool pre_encoded = queued.is_texture();
  // Whether the unit starts a picture anew is read outside the queue's lock (it takes the encoder's), and only
  // once the bound is reached.
  bool bounded = false;
  bool key_unit = false;
  if (pre_encoded) {
    {
      MutexLock lock(&pending_mutex_);
      bounded = awaiting_key_unit_ || WaitingAccessUnitsLocked() >= kMaxWaitingAccessUnits;
    }
    if (bounded) key_unit = StartsPictureAnew(queued);
  }
  bool replaced = false;
  bool refused = false;
  bool ask_key_frame = false;
  {
    MutexLock lock(&pending_mutex_);
    // Tested again, as the encoder queue may have taken units while the lock was free. If the
    // backlog has shrunk below the bound, the unit is queued as usual.
    if (bounded && (awaiting_key_unit_ || WaitingAccessUnitsLocked() >= kMaxWaitingAccessUnits)) {
      // A unit needs the ones before it: past the bound, the waiting ones go and the stream starts again at
      // the next key unit.
      if (!awaiting_key_unit_ || key_unit) {
        for (auto it = pending_frames_.begin(); it != pending_frames_.end();) {
          if (!it->pre_encoded) {
            ++it;
            continue;
          }
          stats_due = stats_due || it->stats_due;
          it = pending_frames_.erase(it);
          queue_drops_.fetch_add(1);
        }
      }
      if (!key_unit) {
        // Set for the first refused unit only. With 30 units waiting, the next dependent one
        // clears them, is dropped itself and asks for a key frame; the following ones are dropped
        // quietly until a key unit arrives.
        ask_key_frame = !awaiting_key_unit_;
        awaiting_key_unit_ = true;
        refused = true;
        queue_drops_.fetch_add(1);
      } else {
        // A key unit does not depend on the dropped ones, so it ends the wait and is queued below.
        awaiting_key_unit_ = false;
      }
    }
    if (!pre_encoded) {
      // Pictures that waited through a stalled encode are late by now: encoding them all in a burst only
      // floods the far side's decoder. The newest goes in their place.
      for (auto it = pending_frames_.begin(); it != pending_frames_.end();) {
        if (it->pre_encoded) {
          ++it;
          continue;
        }
        // The new frame takes over a pending statistics mark, so replacing a picture does not lose
        // a log line.
        stats_due = stats_due || it->stats_due;
        it = pending_frames_.erase(it);
        queue_drops_.fetch_add(1);
        // The erased picture's task is still in the encoder queue and will pick up the new frame;
        // posting another would leave a task with nothing to do.
        replaced = true;
      }
    }
    if (!refused) pending_frames_.push_back(PendingFrame{std::move(queued), time_us, stats_due, pre_encoded});
  }
  if (refused) {
    if (ask_key_frame) {
      RTC_LOG(LS_WARNING) << "EncoderQueue: " << kMaxWaitingAccessUnits
                          << " access units waited for the encoder; dropping up to the next key frame";
      // Called after pending_mutex_ is released, because it takes mutex_ and calls an observer.
      SendKeyFrame();
    }
    return;
  }
  // A replaced frame's task takes this one.
  if (!replaced) encoder_queue_->PostTask(ToQueuedTask([this] { EncodeNextPendingFrame(); }));
}

// Expects pending_mutex_ to be held. Pictures are not counted, as they do not fall under the
// limit.
size_t VideoStreamEncoder::WaitingAccessUnitsLocked() const {
  return static_cast<size_t>(std::count_if(pending_frames_.begin(), pending_frames_.end(),
                                           [](const PendingFrame& f) { return f.pre_encoded; }));
}

// Tells whether an access unit can be decoded without the ones before it. It takes mutex_ for the
// codec type, so the caller must not hold that lock. Codecs other than H264 and H265 are not
// inspected and count as a start.
bool VideoStreamEncoder::StartsPictureAnew(const VideoFrame& frame) {
  VideoCodecType type;
  {
    MutexLock lock(&mutex_);
    type = codec_.codecType;
  }
  if (type != kVideoCodecH264 && type != kVideoCodecH265) return true;
  // For an access unit the Y plane holds the encoded bytes and the stride is their length, not a
  // row width.
  const I420BufferInterface* unit = frame.video_frame_buffer()->GetI420();
  if (!unit || unit->StrideY() <= 0) return false;
  for (const AccessUnitNalu& nalu :
       SplitAccessUnit(unit->DataY(), static_cast<size_t>(unit->StrideY()), type == kVideoCodecH265)) {
    if (nalu.starts_picture_anew) return true;
  }
  return false;
}

// Takes the oldest waiting frame. There can be more tasks than frames, since access units dropped
// in OnFrame leave their tasks behind; such a task finds the list empty and returns. The lock is
// released before encoding, so the capture thread can go on queueing.
void VideoStreamEncoder::EncodeNextPendingFrame() {
  std::optional<PendingFrame> next;
  {
    MutexLock lock(&pending_mutex_);
    if (pending_frames_.empty()) return;
    next.emplace(std::move(pending_frames_.front()));
    pending_frames_.pop_front();
  }
  EncodeQueuedFrame(next->frame, next->time_us, next->stats_due);
}

// Posts a marker and waits for it, so tasks posted earlier have finished on return; delayed ones
// may still be to come. Called on the queue itself it would wait forever, and the caller must not
// hold a lock that those tasks need.
void VideoStreamEncoder::WaitForQueuedTasks() {
  RTC_DCHECK(!encoder_queue_->IsCurrent() && !serial_queue_->IsCurrent());
  rtc::Event done;
  encoder_queue_->PostTask(ToQueuedTask([&done] { done.Set(); }));
  done.Wait(rtc::Event::kForever);
}

// Handles one frame from start to finish under encode_mutex_. It updates the input rate, adapts,
// reconfigures if needed, applies the drop rules, scales, and then encodes. mutex_ is held for the
// preparation but not during Encode, so settings and statistics stay reachable meanwhile.
void VideoStreamEncoder::EncodeQueuedFrame(const VideoFrame& frame, int64_t time_us, bool stats_due) {
  if (shutting_down_.load()) return;
  MutexLock encode_lock(&encode_mutex_);
  VideoFrame to_encode = frame;
  std::vector<VideoFrameType> types;
  {
    MutexLock lock(&mutex_);
    // Over the frames before this one, all of which have been dealt with.
    if (stats_due) LogEncodeStatsLocked();
    const int width = frame.width();
    const int height = frame.height();
    stats_.input_width = width;
    stats_.input_height = height;
    if (!encoder_) {
      ++stats_.frames_dropped_bad_input;
      return;
    }
    // Input rate, smoothed, from the capture times.
    if (last_input_time_us_ >= 0 && time_us > last_input_time_us_) {
      const double interval_us = static_cast<double>(time_us - last_input_time_us_);
      // Nine parts old to one part new. After steady intervals of 33,333 us, one of 40,000 moves
      // the average to about 34,000, or 29.4 fps.
      input_interval_us_ = input_interval_us_ > 0 ? 0.9 * input_interval_us_ + 0.1 * interval_us : interval_us;
      input_fps_ = 1e6 / input_interval_us_;
    }
    last_input_time_us_ = time_us;

    // No bandwidth has been granted, so nothing is encoded. The input rate above has been updated
    // all the same and is ready when the target returns.
    if (target_.IsZero()) {
      ++stats_.frames_dropped_by_rate;
      return;
    }
    // Rate-driven adaptation is for one stream; with several, the split turns the upper ones off instead.
    const bool may_adapt = !encoder_config_ || encoder_config_->number_of_streams <= 1;
    // The load's steps go from the size the stream is sent at: a layer's target below the input would
    // otherwise swallow the first of them.
    input_width_ = width;
    input_height_ = height;
    if (encoder_config_ && encoder_config_->simulcast_layers.size() == 1 &&
        encoder_config_->simulcast_layers[0].requested_resolution) {
      const Resolution target = *encoder_config_->simulcast_layers[0].requested_resolution;
      if (target.width > 0 && target.height > 0) {
        // The smaller ratio keeps the picture's shape, and the 1.0 keeps it from growing. Input of
        // 1280x720 with a target of 640x640 gives 0.5, so 640x360.
        const double fit = std::min({1.0, static_cast<double>(target.width) / width,
                                     static_cast<double>(target.height) / height});
        input_width_ = std::max(2, static_cast<int>(width * fit) & ~1);
        input_height_ = std::max(2, static_cast<int>(height * fit) & ~1);
      }
    }
    if (may_adapt) {
      AdaptLocked(width, height);
    } else {
      scale_steps_ = 0;
      adapted_fps_ = 0;
      cpu_scale_steps_ = 0;
      cpu_fps_ = 0;
    }
    int scaled_width = scale_steps_ > 0 ? ScaledDimension(width, scale_steps_) : width;
    int scaled_height = scale_steps_ > 0 ? ScaledDimension(height, scale_steps_) : height;
    // The two kinds of steps are not added up; the smaller size wins. At 1280x720 with one bitrate
    // step the size is 960x540. One load step changes nothing, and two give 720x404.
    if (cpu_scale_steps_ > 0 && ScaledDimension(input_width_, cpu_scale_steps_) < scaled_width) {
      scaled_width = ScaledDimension(input_width_, cpu_scale_steps_);
      scaled_height = ScaledDimension(input_height_, cpu_scale_steps_);
    }
    // The layer control's choice is written into the configuration before the check below, so it
    // takes effect with this very frame.
    if (encoder_config_ && encoder_initialized_ && layer_control_.LayerMode(degradation_preference_, codec_)) {
      const std::vector<bool> target = layer_control_.AdaptLayers(codec_, degradation_preference_);
      for (size_t i = 0; i < target.size() && i < encoder_config_->simulcast_layers.size(); ++i) {
        if (encoder_config_->simulcast_layers[i].active != target[i]) {
          encoder_config_->simulcast_layers[i].active = target[i];
          reconfigure_pending_ = true;
        }
      }
    }
    if (encoder_config_) {
      if (reconfigure_pending_ || !encoder_initialized_ || scaled_width != streams_width_ ||
          scaled_height != streams_height_) {
        if (!ReconfigureFromConfigLocked(scaled_width, scaled_height)) {
          ++stats_.frames_dropped_bad_input;
          return;
        }
      }
    } else if (!encoder_initialized_ || scaled_width != encoder_width_ || scaled_height != encoder_height_) {
      if (!ReconfigureLocked(scaled_width, scaled_height)) {
        ++stats_.frames_dropped_bad_input;
        return;
      }
    }
    // Read after the reconfiguration, which marks the streams for key frames when it initialises
    // the encoder.
    const bool any_key = std::find(key_frames_requested_.begin(), key_frames_requested_.end(), true) !=
                         key_frames_requested_.end();
    if (!simulcast_encoder_) {
      // The configured and the adapted frame rate; the adapter holds each stream to its own.
      double max_fps = codec_.maxFramerate > 0 ? codec_.maxFramerate : 0;
      const double adapted = AdaptedFramerateLocked();
      if (adapted > 0) max_fps = max_fps > 0 ? std::min(max_fps, adapted) : adapted;
      framerate_limiter_.SetMaxFramerate(max_fps);
      // The limiter is asked first even when a key frame is due, so it counts this frame too; the
      // key frame then goes through whatever it says.
      if (framerate_limiter_.ShouldDrop(time_us) && !any_key) {
        ++stats_.frames_dropped_by_rate;
        return;
      }
      bool drop;
      bool dropping_on;
      {
        MutexLock output_lock(&output_mutex_);
        // The dropper drains at the expected frame rate for each incoming frame and fills in
        // OnEncodedImage, so it drops when the encoder's output outruns the target.
        frame_dropper_.Leak(MaxFramerateLocked());
        drop = !any_key && frame_dropper_.DropFrame();
        dropping_on = frame_dropping_on_;
      }
      if (drop && dropping_on && frame_dropper_limit_) {
        // Dropping may starve the stream for at most the maximum interval; the frame that reaches it goes.
        dropped_time_ms_ += input_fps_ > 0 ? static_cast<int64_t>(1000 / input_fps_) : 0;
        // At 25 fps each drop adds 40 ms, so with a limit of 200 ms the fifth one is let through
        // and the count starts again.
        if (dropped_time_ms_ >= max_frame_interval_ms_) {
          dropped_time_ms_ = 0;
          drop = false;
        } else {
          RTC_LOG(LS_VERBOSE) << "[FPS_DEBUG] Drop Frame: " << "target bitrate " << target_.bps()
                              << ", input frame rate " << input_fps_ << ", max_frame_interval_ms_="
                              << max_frame_interval_ms_
                              << ", enable_frame_dropper_=" << (encode_frame_dropper_ ? "true" : "false");
        }
      } else if (drop) {
        RTC_LOG(LS_VERBOSE) << "Drop Frame: " << "target bitrate " << target_.bps() << ", input frame rate "
                            << input_fps_;
      }
      if (drop) {
        ++stats_.frames_dropped_by_rate;
        return;
      }
    }
    // Applies to simulcast as well, and also holds back a frame that was to be a key frame. The
    // marks are cleared further down, so the request stays for the next frame.
    if (restrict_input_fps_ != -1 && InputRestrictionDropsLocked(time_us / 1000)) {
      ++stats_.frames_dropped_by_rate;
      return;
    }
    for (bool key : key_frames_requested_) {
      types.push_back(key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta);
    }
    // Cleared while mutex_ is still held, so a request that comes in during Encode stays for the
    // next frame.
    key_frames_requested_.assign(key_frames_requested_.size(), false);
    // One encoder takes the frame at its size; the adapter scales it for each stream.
    const int encode_width = simulcast_encoder_ ? width : codec_.width;
    const int encode_height = simulcast_encoder_ ? height : codec_.height;
    stats_.encode_width = encode_width;
    stats_.encode_height = encode_height;

    rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (encode_width != width || encode_height != height) {
      // Scaling needs pixels in memory, so a buffer that cannot be turned into I420 costs the
      // frame.
      rtc::scoped_refptr<I420BufferInterface> i420 = buffer->ToI420();
      if (!i420) {
        ++stats_.frames_dropped_bad_input;
        return;
      }
      rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(encode_width, encode_height);
      scaled->ScaleFrom(*i420);
      buffer = scaled;
    }
    // The RTP time is the capture time at 90 kHz, so 1,000,000 us gives 90,000, and it wraps at 32
    // bits. It also serves as the key by which timings and images are matched.
    to_encode = VideoFrame::builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(time_us)
                    .set_timestamp_rtp(static_cast<uint32_t>(time_us * 90 / 1000))
                    .set_rotation(frame.rotation())
                    .set_id(frame.id())
                    .build();
  }
  FirstFrameMilestone(
      &first_pre_encode_reported_,
      [&](FirstFrameEventReporter* r) {
        r->OnVideoFirstFramePreEncode(to_encode.width(), to_encode.height(), BufferType(to_encode));
      },
      [&](cricket::VideoFirstFrameSentCallback* c, int64_t now_ms) { c->OnVideoFirstFramePreEncode(this, now_ms); });
  // A software encoder calls OnEncodedImage from inside Encode, a hardware one from its own thread: the
  // encode time runs to the image, wherever it comes from.
  {
    // Entries are removed when their image arrives or a later one does. The bound keeps the list
    // from growing if the encoder returns nothing at all.
    MutexLock output_lock(&output_mutex_);
    while (encode_timings_.size() >= kMaxFramesInEncoder) encode_timings_.pop_front();
    // The two -1 values stand for the image not being out and Encode not having returned. The
    // entry must exist before Encode, as the image may come from inside that call.
    encode_timings_.push_back({to_encode.timestamp(), to_encode.timestamp_us(), clock_->TimeInMicroseconds(), -1, -1});
  }
  const int32_t result = encoder_->Encode(to_encode, &types);
  {
    MutexLock output_lock(&output_mutex_);
    // Searched from the newest end, where this frame should be. The entry may be gone already if a
    // later image removed it.
    for (auto it = encode_timings_.rbegin(); it != encode_timings_.rend(); ++it) {
      if (it->rtp_timestamp != to_encode.timestamp()) continue;
      it->returned_us = clock_->TimeInMicroseconds();
      break;
    }
  }
  if (result == WEBRTC_VIDEO_CODEC_OK) {
    MutexLock lock(&mutex_);
    MeasureEncodeLoadLocked();
    PublishSceneStateLocked();
  } else {
    MutexLock lock(&mutex_);
    ++stats_.frames_dropped_bad_input;
    // The frame that failed may have been a key frame asked for.
    for (size_t i = 0; i < types.size() && i < key_frames_requested_.size(); ++i) {
      if (types[i] == VideoFrameType::kVideoFrameKey) key_frames_requested_[i] = true;
    }
    // Just these two results force a new initialisation; after other failures the encoder is kept
    // and the next frame is tried as usual.
    if (result == WEBRTC_VIDEO_CODEC_ERROR || result == WEBRTC_VIDEO_CODEC_UNINITIALIZED) {
      // A fresh start at the next frame.
      encoder_initialized_ = false;
    }
  }
}

void VideoStreamEncoder::OnDiscardedFrame() {
  MutexLock lock(&mutex_);
  ++stats_.frames_dropped_bad_input;
}

// Counts the image, closes its timing, fills the frame dropper and forwards it. It may run inside
// Encode or on a thread of the encoder, so it stays away from encode_mutex_ and mutex_; the first
// of them is held by the thread that is encoding.
EncodedImageCallback::Result VideoStreamEncoder::OnEncodedImage(const EncodedImage& encoded_image,
                                                                const CodecSpecificInfo* codec_specific_info,
                                                                const RTPFragmentationHeader* fragmentation) {
  FirstFrameMilestone(
      &first_encoded_reported_,
      [&](FirstFrameEventReporter* r) {
        r->OnVideoFirstFrameEncoded(static_cast<int>(encoded_image._encodedWidth),
                                    static_cast<int>(encoded_image._encodedHeight));
      },
      [&](cricket::VideoFirstFrameSentCallback* c, int64_t now_ms) { c->OnVideoFirstFrameEncoded(this, now_ms); });
  EncodedImageCallback* sink;
  EncodedImage image = encoded_image;
  {
    MutexLock lock(&output_mutex_);
    const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
    ++output_stats_.frames_encoded;
    if (key) ++output_stats_.key_frames_encoded;
    output_stats_.encoded_bytes += encoded_image.size();
    // An image without a spatial index belongs to stream 0. An index beyond the current streams
    // still counts in the totals but not per stream.
    const size_t index = static_cast<size_t>(std::max(0, encoded_image.SpatialIndex().value_or(0)));
    if (index < stream_stats_.size()) {
      StreamStats& stream = stream_stats_[index];
      ++stream.frames_encoded;
      if (key) ++stream.key_frames_encoded;
      stream.encoded_bytes += encoded_image.size();
      stream.width = static_cast<int>(encoded_image._encodedWidth);
      stream.height = static_cast<int>(encoded_image._encodedHeight);
      // The sum stays unset until an image with a known QP arrives, which tells no data apart from
      // a sum of zero.
      if (encoded_image.qp_ >= 0) stream.qp_sum = stream.qp_sum.value_or(0) + static_cast<uint64_t>(encoded_image.qp_);
    }
    // The frame's latest image so far ends its encode; older frames with none were dropped by the encoder.
    for (auto it = encode_timings_.begin(); it != encode_timings_.end(); ++it) {
      // With several streams one frame gives several images, and each of them moves the end time
      // forward.
      if (it->rtp_timestamp != encoded_image.Timestamp()) continue;
      it->end_us = clock_->TimeInMicroseconds();
      // Removes just the older entries still without an image; finished ones wait for
      // MeasureEncodeLoadLocked. Erasing invalidates the iterators, so the loop has to stop right
      // after.
      encode_timings_.erase(std::remove_if(encode_timings_.begin(), it, [](const EncodeTiming& t) { return t.end_us < 0; }),
                            it);
      break;
    }
    // Off while the simulcast adapter encodes.
    frame_dropper_.Fill(encoded_image.size(), !key);
    // Filled in on the copy that goes to the sink; the encoder's own image is left untouched.
    if (image.capture_time_ms_ <= 0) image.capture_time_ms_ = clock_->TimeInMilliseconds();
    sink = sink_;
  }
  // Without a sink the image is discarded, but the encoder is told that all went well, so it
  // carries on.
  if (!sink) return Result(Result::OK);
  return sink->OnEncodedImage(image, codec_specific_info, fragmentation);
}

void VideoStreamEncoder::OnDroppedFrame(DropReason /*reason*/) {
  MutexLock lock(&output_mutex_);
  ++output_stats_.frames_dropped_by_encoder;
}

// Puts together a snapshot from counters kept in different places: stats_ under mutex_, the output
// counters under output_mutex_, and atomics written by the capture thread. Both locks are held at
// the end, in the usual order, so the output totals and the per-stream numbers agree with each
// other.
VideoStreamEncoder::Stats VideoStreamEncoder::GetStats() const {
  MutexLock lock(&mutex_);
  Stats stats = stats_;
  stats.input_framerate = input_fps_;
  stats.frames_received = frames_captured_.load();
  stats.frames_dropped_bad_input += capture_drops_.load();
  stats.frames_dropped_by_queue = queue_drops_.load();
  MutexLock output_lock(&output_mutex_);
  stats.frames_encoded = output_stats_.frames_encoded;
  stats.key_frames_encoded = output_stats_.key_frames_encoded;
  stats.encoded_bytes = output_stats_.encoded_bytes;
  stats.frames_dropped_by_encoder = output_stats_.frames_dropped_by_encoder;
  stats.streams = stream_stats_;
  return stats;
}

}  // namespace webrtc
