/*
 * Encodes each input frame once per simulcast stream, each with its own encoder from the factory,
 * or passes it through to a single encoder when the codec has at most one stream. InitEncode
 * builds a StreamContext per stream, which owns the encoder and is also its callback, so images
 * travel from encoder to context to the registered callback. Encode needs both a successful
 * InitEncode and a callback. Rates, active flags and the pause state decide which streams are
 * sending, and a stream that resumes is made to start with a key frame. Nothing here takes a lock,
 * so calls must not overlap.
 */
#include "media/engine/simulcast_encoder_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "modules/video_coding/utility/framerate_limiter.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// A stream's side may be this many pixels off the codec's aspect ratio (each side is rounded on its own,
// possibly to an alignment).
constexpr int64_t kAspectSlackPixels = 2;

// Compares the ratios by cross-multiplying, which avoids division. For a 1280x720 codec the limit
// is 4000: 321x180 differs by 720 and passes, 320x200 differs by 25600 and fails.
bool SameAspect(int64_t width, int64_t height, int64_t codec_width, int64_t codec_height) {
  return std::llabs(width * codec_height - height * codec_width) <= kAspectSlackPixels * (codec_width + codec_height);
}

// The stream count is checked first because it bounds the loop over the codec's stream array. The
// count check and the shape checks return a different error from plain bad values such as a zero
// size.
int32_t ValidateSimulcast(const VideoCodec& codec) {
  const int n = codec.numberOfSimulcastStreams;
  if (n > static_cast<int>(kMaxSimulcastStreams)) return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
  if (codec.width == 0 || codec.height == 0 || codec.maxFramerate == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const SimulcastStream* below = nullptr;
  for (int i = 0; i < n; ++i) {
    const SimulcastStream& s = codec.simulcastStream[i];
    if (s.width == 0 || s.height == 0 || s.width > codec.width || s.height > codec.height)
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (!SameAspect(s.width, s.height, codec.width, codec.height))
      return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    // Equal neighbours are allowed: below the smallest scalable size every stream keeps the input size. Only
    // streams that are on are ordered: the quality controller produces a lower layer in a higher slot and
    // switches the layers between off.
    if (!s.active) continue;
    // Compares with the nearest lower stream that is on, not with the slot directly below. With
    // 640x360 on in slot 0, slot 1 off and 320x180 on in slot 2, the codec is refused.
    if (below && (s.width < below->width || s.height < below->height))
      return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    below = &s;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// The codec one stream's encoder is set up with.
VideoCodec StreamCodec(const VideoCodec& codec, int index, uint32_t start_kbps) {
  const SimulcastStream& s = codec.simulcastStream[index];
  VideoCodec out = codec;
  out.width = s.width;
  out.height = s.height;
  out.minBitrate = s.minBitrate;
  out.maxBitrate = s.maxBitrate;
  out.startBitrate = start_kbps;
  // A stream without a frame rate of at least 1, or without a positive max QP, keeps the value
  // copied from the whole codec.
  if (s.maxFramerate >= 1) out.maxFramerate = static_cast<uint32_t>(s.maxFramerate);
  if (s.qpMax > 0) out.qpMax = s.qpMax;
  out.VP8()->numberOfTemporalLayers = s.numberOfTemporalLayers;
  out.H264()->numberOfTemporalLayers = s.numberOfTemporalLayers;
  // The encoder is set up as active even for a stream that starts off. On and off is held in
  // StreamContext, so switching a stream on needs no new InitEncode.
  out.active = true;
  // The encoder must see a plain single-stream codec, so neither the count nor the old entries are
  // left in its copy.
  out.numberOfSimulcastStreams = 0;
  for (SimulcastStream& entry : out.simulcastStream) entry = SimulcastStream();
  return out;
}

}  // namespace

// One stream: its encoder, the callback that tags the stream's images, and whether it is sending.
class SimulcastEncoderAdapter::StreamContext : public EncodedImageCallback {
 public:
  // The index is empty in pass-through. The starting rate lets a stream send before the first
  // SetRates call; a stream that starts with rate 0 waits for one.
  StreamContext(SimulcastEncoderAdapter* parent, std::unique_ptr<VideoEncoder> encoder, std::optional<int> index,
                const VideoCodec& codec, uint32_t start_bps, bool active)
      : parent_(parent),
        encoder_(std::move(encoder)),
        index_(index),
        codec_(codec),
        rate_bps_(start_bps),
        active_(active) {
    limiter_.SetMaxFramerate(codec.maxFramerate);
  }

  // Releases the encoder while this object, its registered callback, still exists; the encoder
  // itself is destroyed afterwards with the members.
  ~StreamContext() override {
    if (encoder_) encoder_->Release();
  }

  // Counts the image before forwarding it, since Encode uses the count to tell whether the frame
  // was delivered. The image is const, so it is copied to take the stream's index.
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override {
    ++images_this_frame_;
    if (!parent_->callback_) return Result(Result::ERROR_SEND_FAILED);
    if (!index_) return parent_->callback_->OnEncodedImage(image, info, fragmentation);
    EncodedImage tagged = image;
    tagged.SetSpatialIndex(*index_);
    return parent_->callback_->OnEncodedImage(tagged, info, fragmentation);
  }

  // Drops are reported once per input frame by the adapter.
  void OnDroppedFrame(DropReason reason) override { last_drop_ = reason; }

  // All three conditions must hold. A stream whose share of the bitrate is zero therefore stops
  // just like one switched off, and Encode passes it over.
  bool sending() const { return active_ && rate_bps_ > 0 && !parent_->paused_; }

  VideoEncoder* encoder() const { return encoder_.get(); }
  const VideoCodec& codec() const { return codec_; }

  void set_rate(uint32_t bps) { rate_bps_ = bps; }
  void set_active(bool active) { active_ = active; }
  // The frames a second it takes: its codec's, lowered by an input rate (0: none).
  double max_framerate() const {
    // A codec rate of 30 gives 15 with an input rate of 15, and stays 30 with an input rate of 60.
    // If neither is set the result is 0, which SetRates takes as no limit.
    const double own = codec_.maxFramerate > 0 ? codec_.maxFramerate : 0;
    if (input_fps_ <= 0) return own;
    return own > 0 ? std::min<double>(own, input_fps_) : input_fps_;
  }
  // The limiter has to follow at once, because Encode asks it and not max_framerate(). The encoder
  // hears of the new rate with the next SetRates.
  void set_input_rate(int fps) {
    input_fps_ = fps;
    limiter_.SetMaxFramerate(max_framerate());
  }
  // An input rate equal to or above the codec's does not count, so a pass-through stream is only
  // thinned out when the rate really falls.
  bool input_rate_lowered() const {
    return input_fps_ > 0 && (codec_.maxFramerate == 0 || static_cast<uint32_t>(input_fps_) < codec_.maxFramerate);
  }
  // Whether the stream skips a frame captured at `time_us` to hold its frame rate.
  bool SkipsForFramerate(int64_t time_us) { return time_us > 0 && limiter_.ShouldDrop(time_us); }

  // Set when the stream resumes and kept until an Encode call returns OK, so frames skipped in
  // between do not lose the request.
  bool key_frame_needed_ = false;
  // This count and last_drop_ describe a single Encode call. The adapter clears them just before
  // the call and reads them right after it.
  int images_this_frame_ = 0;
  std::optional<DropReason> last_drop_;

 private:
  // Not owned. The adapter holds its contexts in streams_, so it outlives them.
  SimulcastEncoderAdapter* const parent_;
  const std::unique_ptr<VideoEncoder> encoder_;
  const std::optional<int> index_;
  const VideoCodec codec_;
  uint32_t rate_bps_;
  bool active_;
  int input_fps_ = 0;
  FramerateLimiter limiter_;
};

SimulcastEncoderAdapter::SimulcastEncoderAdapter(VideoEncoderFactory* factory, const SdpVideoFormat& format)
    : factory_(factory), format_(format) {}

// Drops the contexts while the rest of the adapter is still alive, as they point back to it.
SimulcastEncoderAdapter::~SimulcastEncoderAdapter() {
  Release();
}

// Releases the old streams first and builds the new ones in a local list. Any failure thus leaves
// the adapter without streams, and Encode answers that it is uninitialized. The new encoders are
// released as the list goes out of scope.
int32_t SimulcastEncoderAdapter::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  Release();
  if (!codec_settings || !factory_) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const VideoCodec& codec = *codec_settings;
  const bool simulcast = codec.numberOfSimulcastStreams > 1;
  if (simulcast) {
    const int32_t valid = ValidateSimulcast(codec);
    if (valid != WEBRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_ERROR) << "SimulcastEncoderAdapter: unusable streams " << codec.ToString();
      return valid;
    }
  }

  const int n = simulcast ? codec.numberOfSimulcastStreams : 1;
  // Splits the start bitrate over the streams before any SetRates call. The codec holds kbit/s and
  // the allocator takes bit/s.
  const VideoBitrateAllocation start =
      SimulcastRateAllocator(codec).Allocate(codec.startBitrate * 1000, codec.maxFramerate);
  std::vector<std::unique_ptr<StreamContext>> streams;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<VideoEncoder> encoder = factory_->CreateVideoEncoder(format_);
    if (!encoder) {
      RTC_LOG(LS_ERROR) << "SimulcastEncoderAdapter: no encoder for " << format_.name << " stream " << i;
      return WEBRTC_VIDEO_CODEC_ERROR;  // `streams` releases the ones made so far.
    }
    const uint32_t start_bps = start.GetSpatialLayerSum(i);
    // Adding 500 rounds to the nearest kbit/s: 149600 bit/s becomes 150, not 149. The context
    // keeps the exact bit/s value.
    const VideoCodec stream_codec = simulcast ? StreamCodec(codec, i, (start_bps + 500) / 1000) : codec;
    const bool active = simulcast ? codec.simulcastStream[i].active : codec.active;
    // Pass-through leaves the spatial index as the encoder set it.
    auto context = std::make_unique<StreamContext>(this, std::move(encoder),
                                                   simulcast ? std::optional<int>(i) : std::nullopt, stream_codec,
                                                   simulcast ? start_bps : codec.startBitrate * 1000, active);
    const int32_t status = context->encoder()->InitEncode(&context->codec(), settings);
    if (status != WEBRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_ERROR) << "SimulcastEncoderAdapter: stream " << i << " encoder refused " << stream_codec.ToString();
      return status;
    }
    // The encoder keeps a raw pointer to the context. Each context is on the heap, so moving the
    // vector later does not change its address.
    context->encoder()->RegisterEncodeCompleteCallback(context.get());
    streams.push_back(std::move(context));
  }
  // Only now, with every encoder ready, does the adapter take over the new state.
  streams_ = std::move(streams);
  simulcast_ = simulcast;
  paused_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t SimulcastEncoderAdapter::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Clearing the list releases each encoder through its context's destructor. The registered
// callback stays, so it need not be set again after another InitEncode. Calling this with no
// streams is harmless.
int32_t SimulcastEncoderAdapter::Release() {
  streams_.clear();
  simulcast_ = false;
  paused_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Offers the frame to each sending stream in order and reports at most one drop for the whole
// frame. An encoder error returns at once, so the streams after it do not get this frame.
int32_t SimulcastEncoderAdapter::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (streams_.empty() || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  rtc::scoped_refptr<VideoFrameBuffer> input = frame.video_frame_buffer();
  if (!input || input->width() <= 0 || input->height() <= 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  // Filled by the first stream that needs scaling and reused by the others, so one frame is
  // converted at most once.
  rtc::scoped_refptr<I420BufferInterface> i420;
  bool any_sending = false;
  bool delivered = false;
  std::optional<EncodedImageCallback::DropReason> drop;
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamContext& stream = *streams_[i];
    if (!stream.sending()) continue;
    any_sending = true;
    // The types are matched to streams by position; a missing list or a short one means a delta
    // frame.
    VideoFrameType type = frame_types && i < frame_types->size() ? (*frame_types)[i] : VideoFrameType::kVideoFrameDelta;
    // An empty type skips the stream for this frame without counting as a drop. A pending key
    // frame request stays pending.
    if (type == VideoFrameType::kEmptyFrame) continue;
    // Has to come before the frame-rate check, which lets only key frames through when the limiter
    // wants to skip. Otherwise a resumed stream's first frame could be held back.
    if (stream.key_frame_needed_) type = VideoFrameType::kVideoFrameKey;
    // Each stream keeps its own frame rate (the pass-through encoder's is held by its caller, all but a lowered
    // input rate); a key frame asked for goes out at once.
    if ((simulcast_ || stream.input_rate_lowered()) && stream.SkipsForFramerate(frame.timestamp_us()) &&
        type != VideoFrameType::kVideoFrameKey) {
      // The first reason found is kept, and it is reported only if no stream delivers the frame.
      if (!drop) drop = EncodedImageCallback::DropReason::kDroppedByMediaOptimizations;
      continue;
    }
    const std::vector<VideoFrameType> stream_types{type};

    const int width = stream.codec().width;
    const int height = stream.codec().height;
    VideoFrame stream_frame = frame;
    // The pass-through encoder scales its own input; a stream of the input's size takes it as it is.
    if (simulcast_ && (input->width() != width || input->height() != height)) {
      if (!i420) i420 = input->ToI420();
      if (!i420) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
      rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(width, height);
      if (!scaled) return WEBRTC_VIDEO_CODEC_MEMORY;
      // Each stream is scaled from the full input, not from another stream's result, so the order
      // of streams does not affect quality.
      scaled->ScaleFrom(*i420);
      stream_frame.set_video_frame_buffer(scaled);
      // The update rectangle is in the input's coordinates and would mark the wrong area in the
      // scaled picture.
      stream_frame.clear_update_rect();
    }

    stream.images_this_frame_ = 0;
    stream.last_drop_.reset();
    const int32_t status = stream.encoder()->Encode(stream_frame, &stream_types);
    // No output is a normal result, for instance when the encoder drops the frame. It does not
    // stop the loop, but it leaves a key frame request standing.
    if (status != WEBRTC_VIDEO_CODEC_OK && status != WEBRTC_VIDEO_CODEC_NO_OUTPUT) {
      RTC_LOG(LS_WARNING) << "SimulcastEncoderAdapter: stream " << i << " encode failed: " << status;
      return status;
    }
    // The encoder keeps a key-frame request until it produced one.
    if (status == WEBRTC_VIDEO_CODEC_OK) stream.key_frame_needed_ = false;
    if (stream.images_this_frame_ > 0) {
      delivered = true;
    } else if (stream.last_drop_ && !drop) {
      drop = stream.last_drop_;
    }
  }
  // With every stream off or paused the frame is reported as dropped and the result is no output.
  // A frame skipped only for its frame rate is also reported, but returns OK.
  if (!any_sending) {
    callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByMediaOptimizations);
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  // A frame that one stream delivered is not dropped, whatever the others did.
  if (!delivered && drop) callback_->OnDroppedFrame(*drop);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Has to be taken before a change to rates, pause or active flags, for RequestKeyFramesForResumed
// to compare with afterwards.
std::vector<bool> SimulcastEncoderAdapter::SendingStates() const {
  std::vector<bool> states;
  for (const auto& stream : streams_) states.push_back(stream->sending());
  return states;
}

// Flags only streams that went from not sending to sending: with {true, false} before and both
// sending now, just stream 1 needs a key frame. Frames were left out while it was off, so a delta
// frame would refer to an outdated picture.
void SimulcastEncoderAdapter::RequestKeyFramesForResumed(const std::vector<bool>& before) {
  for (size_t i = 0; i < streams_.size() && i < before.size(); ++i)
    if (!before[i] && streams_[i]->sending()) streams_[i]->key_frame_needed_ = true;
}

void SimulcastEncoderAdapter::SetRates(const RateControlParameters& parameters) {
  if (streams_.empty()) return;
  const std::vector<bool> before = SendingStates();
  // The encoders ignore a frame rate below one; the adapter holds every stream instead.
  paused_ = parameters.framerate_fps < 1.0 || parameters.bitrate.get_sum_bps() == 0;
  // In pass-through the one encoder gets the parameters unchanged, with all their layers. While
  // paused it is not told at all and keeps its last rates.
  if (!simulcast_) {
    streams_[0]->set_rate(parameters.bitrate.get_sum_bps());
    if (!paused_) streams_[0]->encoder()->SetRates(parameters);
    RequestKeyFramesForResumed(before);
    return;
  }

  // Used as a divisor below. It cannot be zero there, since a zero sum sets paused_ and the loop
  // moves on before dividing.
  const uint32_t total = parameters.bitrate.get_sum_bps();
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamContext& stream = *streams_[i];
    // Moves stream i's temporal layer rates to spatial layer 0, the only one its single-stream
    // encoder has. Rates that are not set stay unset instead of becoming zero.
    VideoBitrateAllocation share;
    for (size_t t = 0; t < kMaxTemporalStreams; ++t)
      if (parameters.bitrate.HasBitrate(i, t)) share.SetBitrate(0, t, parameters.bitrate.GetBitrate(i, t));
    stream.set_rate(share.get_sum_bps());
    if (paused_) continue;
    double fps = parameters.framerate_fps;
    if (stream.max_framerate() > 0) fps = std::min(fps, stream.max_framerate());
    // The headroom above the targets is shared like the targets.
    const double bandwidth_bps =
        static_cast<double>(parameters.bandwidth_allocation.bps()) * share.get_sum_bps() / total;
    // With a total of 1000000, a share of 250000 and a bandwidth of 2000000, the stream is told
    // 500000, its quarter of the bandwidth.
    stream.encoder()->SetRates(
        RateControlParameters(share, fps, DataRate::BitsPerSec(static_cast<int64_t>(bandwidth_bps))));
  }
  RequestKeyFramesForResumed(before);
}

// Goes to streams that are off as well, so their encoders are up to date when they resume. The
// round-trip time below is handled the same way.
void SimulcastEncoderAdapter::OnPacketLossRateUpdate(float packet_loss_rate) {
  for (const auto& stream : streams_) stream->encoder()->OnPacketLossRateUpdate(packet_loss_rate);
}

void SimulcastEncoderAdapter::OnRttUpdate(int64_t rtt_ms) {
  for (const auto& stream : streams_) stream->encoder()->OnRttUpdate(rtt_ms);
}

// Merges the encoders' answers into one that holds for all streams. Rate control trust and native
// handles need every encoder to agree, while a single hardware encoder marks the whole as hardware
// accelerated. In pass-through the encoder's own answer is returned.
VideoEncoder::EncoderInfo SimulcastEncoderAdapter::GetEncoderInfo() const {
  if (streams_.empty()) {
    EncoderInfo info;
    info.implementation_name = "SimulcastEncoderAdapter";
    return info;
  }
  if (!simulcast_) return streams_[0]->encoder()->GetEncoderInfo();

  EncoderInfo info;
  // Each stream's size is fixed by InitEncode, so quality scaling is reported as off whatever the
  // encoders say.
  info.scaling_settings = ScalingSettings::kOff;
  info.implementation_name = "SimulcastEncoderAdapter (";
  info.has_trusted_rate_controller = true;
  info.supports_native_handle = true;
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  info.requested_resolution_alignment = 1;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const EncoderInfo sub = streams_[i]->encoder()->GetEncoderInfo();
    if (i > 0) info.implementation_name += ", ";
    info.implementation_name += sub.implementation_name;
    info.has_trusted_rate_controller = info.has_trusted_rate_controller && sub.has_trusted_rate_controller;
    info.supports_native_handle = info.supports_native_handle && sub.supports_native_handle;
    info.is_hardware_accelerated = info.is_hardware_accelerated || sub.is_hardware_accelerated;
    // The input has to suit every encoder, hence the least common multiple: 4 and 6 give 12. An
    // alignment of 0 is raised to 1, as it would turn the result into 0.
    info.requested_resolution_alignment =
        std::lcm(info.requested_resolution_alignment, std::max(1, sub.requested_resolution_alignment));
  }
  info.implementation_name += ")";
  return info;
}

// One encoder without support is enough for a no, and so is having no streams.
bool SimulcastEncoderAdapter::SupportsVideoQualityControl() const {
  if (streams_.empty()) return false;
  for (const std::unique_ptr<StreamContext>& stream : streams_) {
    if (!stream->encoder()->SupportsVideoQualityControl()) return false;
  }
  return true;
}

// The range check also covers a call before InitEncode, when there are no streams. The rate lasts
// until the streams are rebuilt, and a rate below 1 cannot be used to remove it.
void SimulcastEncoderAdapter::SetCodecInputRate(int layer, int fps) {
  if (layer < 0 || static_cast<size_t>(layer) >= streams_.size() || fps < 1) {
    RTC_LOG(LS_WARNING) << "SimulcastEncoderAdapter: no input rate " << fps << " for stream " << layer << " of "
                        << streams_.size();
    return;
  }
  streams_[layer]->set_input_rate(fps);
}

// Extra entries are ignored, and streams beyond a shorter list keep their state. The encoders are
// not told; Encode just stops feeding them. A stream switched on with a zero rate still waits for
// SetRates, which then requests its key frame.
void SimulcastEncoderAdapter::SetActiveSimulcastLayers(const std::vector<bool>& active_layers) {
  const std::vector<bool> before = SendingStates();
  for (size_t i = 0; i < streams_.size() && i < active_layers.size(); ++i) streams_[i]->set_active(active_layers[i]);
  RequestKeyFramesForResumed(before);
}

}  // namespace webrtc
