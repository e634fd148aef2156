// The encoding pipeline of one video send stream: takes frames from a source, scales them to what the
// target rate can carry, drops frames the rate cannot carry (FrameDropper), drives the encoder (rates,
// key-frame requests) and hands encoded images to the sink (the RTP video sender).
// Configured from a VideoEncoderConfig, it makes the encoder streams for the input size (the config's
// stream factory or the default one), one encoder per stream behind a SimulcastEncoderAdapter when there
// are several, and splits every target over the streams; a stream the split leaves without rate is off.
#ifndef VIDEO_VIDEO_STREAM_ENCODER_H_
#define VIDEO_VIDEO_STREAM_ENCODER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/rtp_parameters.h"
#include "modules/video_coding/utility/frame_dropper.h"
#include "modules/video_coding/utility/framerate_limiter.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "rtc_base/synchronization/mutex.h"
#include "video/encoder_rtcp_feedback.h"

namespace webrtc {

class Clock;
class VideoEncoderFactory;

// Told every allocation the encoder is given (per simulcast stream at its spatial index), and the codec
// each time the encoder starts with a new one or streams are switched on or off.
class VideoBitrateAllocationObserver {
 public:
  virtual ~VideoBitrateAllocationObserver() = default;
  virtual void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) = 0;
  virtual void OnEncoderConfigurationChanged(const VideoCodec& send_codec) { (void)send_codec; }
};

class VideoStreamEncoder : public rtc::VideoSinkInterface<VideoFrame>,
                           public EncodedImageCallback,
                           public EncoderLayerControl {
 public:
  // One simulcast stream's share of the work.
  struct StreamStats {
    int width = 0;
    int height = 0;
    uint64_t frames_encoded = 0;
    uint64_t key_frames_encoded = 0;
    uint64_t encoded_bytes = 0;
    // Its part of the last allocation (0: off).
    uint32_t target_bitrate_bps = 0;
    // The quantizers of its frames, summed; unset while the encoder tells none.
    std::optional<uint64_t> qp_sum;
  };
  struct Stats {
    int input_width = 0;
    int input_height = 0;
    // Measured from the capture times.
    double input_framerate = 0;
    // The size frames are encoded at (after scaling for the rate).
    int encode_width = 0;
    int encode_height = 0;
    uint64_t frames_received = 0;
    uint64_t frames_encoded = 0;
    uint64_t key_frames_encoded = 0;
    uint64_t frames_dropped_by_rate = 0;     // FrameDropper and frame-rate limits.
    uint64_t frames_dropped_by_encoder = 0;  // The encoder skipped them.
    uint64_t frames_dropped_bad_input = 0;   // Unusable sizes, encoder errors.
    uint64_t encoded_bytes = 0;
    uint32_t target_bitrate_bps = 0;
    // Times the resolution (the frame rate) went down or up for the rate.
    int resolution_downgrades = 0;
    int resolution_upgrades = 0;
    int framerate_downgrades = 0;
    int framerate_upgrades = 0;
    // The frame rate the rate allows (0: the input's).
    double adapted_framerate = 0;
    // Full encoder (re)initialisations, and reconfigurations that only switched streams on or off.
    int encoder_initializations = 0;
    int soft_resets = 0;
    // One entry per stream of the current codec.
    std::vector<StreamStats> streams;
  };

  // `clock` and `encoder_factory` are not owned and must outlive the encoder.
  VideoStreamEncoder(Clock* clock, VideoEncoderFactory* encoder_factory);
  ~VideoStreamEncoder() override;
  VideoStreamEncoder(const VideoStreamEncoder&) = delete;
  VideoStreamEncoder& operator=(const VideoStreamEncoder&) = delete;

  // Frames come from `source` (null: none); the encoder registers as its sink.
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source);
  // Encoded images go to `sink` (not owned; null: nowhere).
  void SetSink(EncodedImageCallback* sink);

  // The codec (type, maximum size, rate limits, frame rate) and format; the encoder is created at the first
  // frame, and again when the input size or the scaled size changes. False when the settings are unusable
  // or the factory has no such encoder.
  bool ConfigureEncoder(const SdpVideoFormat& format, const VideoCodec& codec, size_t max_payload_size);
  // From an encoder configuration: the streams are made at the next frame (and again when the input size
  // or the configuration changes). A change of only the streams' active flags does not re-initialise the
  // encoder; it is told the new flags. False when the configuration is unusable or the factory has no
  // such encoder.
  bool ConfigureEncoder(const SdpVideoFormat& format, VideoEncoderConfig config, size_t max_data_payload_length);

  // The congestion controller's target (0 pauses encoding), the loss fraction (0..255) and the round trip.
  void OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms);
  // The next frame is encoded as a key frame (on every stream, or on `stream_index` only).
  void SendKeyFrame();
  void SendKeyFrame(size_t stream_index);
  // Hands the encoder the streams' active flags, in stream order.
  void OnActiveSimulcastUpdate(std::vector<bool> layers);
  // EncoderLayerControl: the media server's subscribed layers (as OnActiveSimulcastUpdate) and a frame-rate
  // restriction for a stream nobody watches (-1: none; values below 1 are refused): frames closer than 85 % of
  // its interval, or beyond its rate over the last second, are not encoded. Ignored for screen content.
  void UpdateDynamicSimulcast(const std::vector<bool>& actives) override;
  void SetEncoderFps(int fps) override;
  // Not owned; null: none.
  void SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer);
  // Switches rate-driven frame dropping on or off (on by default). It drops only where
  // enable_video_encode_frame_dropper is on and the encoder does not hold its own rate (trusted rate
  // controller). With enable_frame_dropper_limit the frames it drops in a row add up, at the input rate, to at
  // most the maximum frame interval: 1000 / video_min_enc_fps_by_br ms for a camera, 1000 /
  // screen_min_enc_fps_by_br for screen content (100 ms before the first initialisation).
  void SetFrameDropperEnabled(bool enabled);
  // What one stream gives up when the rate is short: the resolution (MAINTAIN_FRAMERATE), the frame rate
  // (MAINTAIN_RESOLUTION), the resolution and then, at the smallest size, the frame rate (BALANCED, the
  // default), or nothing (DISABLED). Several streams switch their upper ones off instead.
  void SetDegradationPreference(DegradationPreference preference);

  // rtc::VideoSinkInterface: encodes (or drops) the frame on the caller's thread.
  void OnFrame(const VideoFrame& frame) override;
  void OnDiscardedFrame() override;

  // EncodedImageCallback: from the encoder.
  Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;
  void OnDroppedFrame(DropReason reason) override;

  Stats GetStats() const;

  // Scaling for the rate: below this many bits per pixel per frame the resolution steps down (to 3/4 each
  // side), above the up threshold it steps back up, never below kMinPixels.
  static constexpr double kDownBitsPerPixel = 0.04;
  static constexpr double kUpBitsPerPixel = 0.10;
  static constexpr int kMinPixels = 160 * 90;
  // Frame-rate steps go by 2/3 down and 3/2 up, never below this.
  static constexpr double kMinAdaptedFramerate = 5.0;
  // The "[VideoEncodeStats]" line: frames in, images out and frames dropped, at most this often.
  static constexpr int64_t kEncodeStatsIntervalMs = 20000;

 private:
  // The factory's encoder for `format`; null (logged) when it has none.
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) const;
  // The new encoder replaces the current one (released) and reports here; it is initialised at the next frame.
  void SetEncoderLocked(std::unique_ptr<VideoEncoder> encoder);
  bool ReconfigureLocked(int width, int height);
  // The configuration path: streams for an input of width × height, the codec from them, the encoder.
  bool ReconfigureFromConfigLocked(int width, int height);
  bool InitEncoderLocked(const VideoCodec& codec);
  size_t NumStreamsLocked() const;
  void UpdateRatesLocked();
  // Whether the frame dropper may drop, from the switches and the encoder. `mutex_` held.
  void UpdateFrameDropperLocked();
  void LogEncodeStatsIfDueLocked();
  // Whether the restriction drops the frame of `frame_ms`; a frame kept is recorded.
  bool InputRestrictionDropsLocked(int64_t frame_ms);
  // The size and frame rate the rate allows for an input of width × height, as the degradation preference
  // says.
  void AdaptLocked(int input_width, int input_height);
  void AdaptResolutionLocked(int input_width, int input_height);
  // One frame-rate step for a picture of `pixels`.
  void AdaptFramerateLocked(int64_t pixels);
  // The frame rate encoded at most: the codec's, the adapted one, the input's.
  double MaxFramerateLocked() const;
  // The frames a second the encoder takes before any adaptation: the input rate, at most the codec's limit.
  // The rate's bits are spread over these, so the bits per pixel are judged by them.
  double EncodedFramerateLocked() const;

  Clock* const clock_;
  VideoEncoderFactory* const encoder_factory_;

  // Held through each OnFrame (encoder use and replacement).
  Mutex encode_mutex_;
  // Held across calls into the encoder (Release, InitEncode, SetRates), so the encoder's callbacks never
  // take it: a hardware encoder reports from its own thread, and its Release waits for that thread.
  mutable Mutex mutex_;
  // What the encoder's callbacks touch. Taken alone, or inside `mutex_`; never held across a call out.
  mutable Mutex output_mutex_;
  EncodedImageCallback* sink_ = nullptr;            // `output_mutex_`
  FrameDropper frame_dropper_;                      // `output_mutex_`
  bool frame_dropping_on_ = false;                  // `output_mutex_`
  Stats output_stats_;                              // `output_mutex_`: the encoded and dropped counts.
  std::vector<StreamStats> stream_stats_;           // `output_mutex_`
  rtc::VideoSourceInterface<VideoFrame>* source_ = nullptr;
  std::optional<SdpVideoFormat> format_;
  VideoCodec codec_;
  size_t max_payload_size_ = 1200;
  std::unique_ptr<VideoEncoder> encoder_;
  bool encoder_initialized_ = false;
  int encoder_width_ = 0;
  int encoder_height_ = 0;
  // Scale steps applied to the input (each 3/4 per side).
  int scale_steps_ = 0;
  DataRate target_ = DataRate::Zero();
  uint8_t fraction_lost_ = 0;
  int64_t rtt_ms_ = 0;
  // Per stream of the codec (one entry when it has no simulcast streams).
  std::vector<bool> key_frames_requested_ = std::vector<bool>(1, true);
  bool frame_dropper_enabled_ = true;
  // Tuning, read at construction.
  const bool encode_frame_dropper_;
  const bool frame_dropper_limit_;
  const int64_t camera_min_fps_;
  const int64_t screen_min_fps_;
  bool trusted_rate_controller_ = false;
  int64_t max_frame_interval_ms_ = 100;
  // Time the frames dropped since the last one the limit let through would have covered.
  int64_t dropped_time_ms_ = 0;
  // The counts at the last statistics line.
  int64_t last_stats_log_ms_ = 0;
  uint64_t logged_received_ = 0;
  uint64_t logged_encoded_ = 0;
  uint64_t logged_dropped_ = 0;
  DegradationPreference degradation_preference_ = DegradationPreference::BALANCED;
  // 0: not adapted.
  double adapted_fps_ = 0;
  // The media server's cap; 0: none.
  double remote_fps_cap_ = 0;
  // The input frame-rate restriction (-1: none) and its limiter, on the frames' times in ms.
  int restrict_input_fps_ = -1;
  std::optional<int> restriction_target_;
  int64_t restriction_min_interval_ms_ = 0;
  std::optional<int64_t> restriction_last_ms_;
  std::deque<int64_t> restriction_recorded_;
  FramerateLimiter framerate_limiter_;
  std::unique_ptr<SimulcastRateAllocator> rate_allocator_;
  VideoBitrateAllocationObserver* allocation_observer_ = nullptr;
  // The configuration path.
  std::optional<VideoEncoderConfig> encoder_config_;
  bool reconfigure_pending_ = false;
  // Whether `encoder_` is a SimulcastEncoderAdapter.
  bool simulcast_encoder_ = false;
  // The input size the current streams were made for.
  int streams_width_ = 0;
  int streams_height_ = 0;
  std::vector<VideoStream> streams_;
  std::optional<Resolution> requested_resolution_;
  Stats stats_;
  // Input frame rate, measured from the capture times.
  int64_t last_input_time_us_ = -1;
  double input_fps_ = 0.0;
  // Smoothed over the intervals, not the rates: a burst of close frames must not read as a high rate.
  double input_interval_us_ = 0.0;
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_H_
