// The encoding pipeline of one video send stream: takes frames from a source, scales them to what the
// target rate can carry, drops frames the rate cannot carry (FrameDropper), drives the encoder (rates,
// key-frame requests) and hands encoded images to the sink (the RTP video sender).
// Configured from a VideoEncoderConfig, it makes the encoder streams for the input size (the config's
// stream factory or the default one), one encoder per stream behind a SimulcastEncoderAdapter when there
// are several, and splits every target over the streams; a stream the split leaves without rate is off.
// Frames are encoded on the stream's own queue "EncoderQueue"; the configuration and rate calls take effect on
// the caller's thread under the encoder's locks (`encode_mutex_`, then `mutex_`, then `output_mutex_`).
#ifndef VIDEO_VIDEO_STREAM_ENCODER_H_
#define VIDEO_VIDEO_STREAM_ENCODER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/video_profile_listener.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_parameters.h"
#include "media/base/first_frame_callback.h"
#include "modules/video_coding/utility/frame_dropper.h"
#include "modules/video_coding/utility/framerate_limiter.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "rtc_base/synchronization/mutex.h"
#include "video/encoder_rtcp_feedback.h"
#include "video/overuse_frame_detector.h"
#include "video/simulcast_layer_control.h"
#include "video/simulcast_video_quality_controller.h"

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
                           public EncoderLayerControl,
                           public VideoQualityProcessor {
 public:
  // What the allocation hands on besides the rates: the receivers' feedback on this stream (the layers they
  // take, the lowest layer they accept, the lowest bitrate they expect, -1 when none) and the call's scenario.
  struct AllocationFeedback {
    DataRate stable_target = DataRate::Zero();
    DataRate link_allocation = DataRate::Zero();
    bool active = false;
    std::vector<uint16_t> spatial_layers;
    std::vector<uint16_t> temporal_layers;
    int32_t min_layer = -1;
    int32_t scenario = 0;
    int32_t min_remote_expected_bitrate = -1;
    bool operator==(const AllocationFeedback& o) const {
      return stable_target == o.stable_target && link_allocation == o.link_allocation && active == o.active &&
             spatial_layers == o.spatial_layers && temporal_layers == o.temporal_layers && min_layer == o.min_layer &&
             scenario == o.scenario && min_remote_expected_bitrate == o.min_remote_expected_bitrate;
    }
  };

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
    // Replaced by a newer frame while they waited for the encoder, or access units dropped up to a key unit.
    uint64_t frames_dropped_by_queue = 0;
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

  // `clock`, `encoder_factory`, `task_queue_factory` and `perf_monitor` are not owned and must outlive the
  // encoder; without a task queue factory the engine's default one makes the encoder's queue ("EncoderQueue"),
  // without a monitor the quality controller registers with the process-wide one.
  VideoStreamEncoder(Clock* clock, VideoEncoderFactory* encoder_factory,
                     TaskQueueFactory* task_queue_factory = nullptr, rtc::ZRtcPerfMonitor* perf_monitor = nullptr);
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
  // The same with the stable target, the whole share of the link and the receivers' feedback.
  void OnBitrateUpdated(DataRate target, DataRate stable_target, DataRate link_allocation, uint8_t fraction_lost,
                        int64_t rtt_ms, bool feedback, std::vector<uint16_t> spatial_layers,
                        std::vector<uint16_t> temporal_layers, int32_t min_layer, int32_t scenario,
                        int32_t min_remote_expected_bitrate);
  // As last handed on.
  AllocationFeedback allocation_feedback() const;
  // The next frame is encoded as a key frame (on every stream, or on `stream_index` only); the stats observer is
  // told of a request for every stream.
  void SendKeyFrame();
  void SendKeyFrame(size_t stream_index);
  // Hands the encoder the streams' active flags, in stream order.
  void OnActiveSimulcastUpdate(std::vector<bool> layers);
  // EncoderLayerControl: the per-layer flags the send stream wants. With the LAYER preference, four streams and
  // enable_simulcast_fallback they are the layers the CPU steps work down from (applied at the next frame);
  // otherwise they switch the configuration's layers (a soft reset at the next frame). And a frame-rate
  // restriction for a stream nobody watches (-1: none; values below 1 are refused): frames closer than 85 % of
  // its interval, or beyond its rate over the last second, are not encoded. Ignored for screen content.
  void UpdateDynamicSimulcast(const std::vector<bool>& actives) override;
  void SetEncoderFps(int fps) override;
  // The receivers' side of a bitrate update: the scenario (0 undefined, 1 one-to-one, 2 multi-party) and the
  // lowest rate a receiver expects (bps; negative: not reported). Moves the coverage layer.
  void OnBitrateFeedback(int scenario, int min_remote_expected_bps);
  // A step down (always taken with the LAYER preference: the highest active layer goes at the next frame) or
  // up (the layer comes back with the next frame whose wanted layers are not held), for the CPU or for quality.
  // Other preferences take no steps: their rate-driven scaling is on its own. The encoder takes CPU steps
  // itself from the encode time: down when it is over 85 % of the frame interval at two checks 5 s apart, up
  // when below 42 % at least 10 s after its last step down.
  bool AdaptDown(SimulcastLayerControl::Reason reason);
  void AdaptUp(SimulcastLayerControl::Reason reason);
  // Not owned; null: none. Called with the encoder's lock held: it must not call back into the encoder.
  void SetVideoProfileListener(VideoProfileListener* listener);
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

  // rtc::VideoSinkInterface: on the capture thread the first-capture milestone, the frame's time (one not newer
  // than the last frame's is dropped), whether the statistics line is due, and a texture's pixels read into an
  // I420 buffer of the frame's own (a pre-encoded payload stays native); the frame is then encoded (or dropped)
  // on "EncoderQueue". A picture replaces the pictures still waiting there (counted dropped by the queue), so
  // a stalled encode is followed by the newest picture, not a burst; pre-encoded payloads are not replaced
  // and keep their order with the pictures, up to a bound: a unit that finds that many waiting has them and
  // itself dropped, and every unit after them up to the next key unit, and a key frame is asked for.
  void OnFrame(const VideoFrame& frame) override;
  // Returns once everything posted to the encoder queue before the call has run: frames handed to OnFrame
  // have been encoded or dropped, and their images handed to the sink (a hardware encoder's may follow from
  // its own thread). For tests and benchmarks that feed frames and then look. Not on the queue itself.
  void WaitForQueuedTasks();
  void OnDiscardedFrame() override;

  // EncodedImageCallback: from the encoder.
  Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;
  void OnDroppedFrame(DropReason reason) override;
  // Passed on to the scene-change observer, with whether a step down for load is in force.
  void OnSceneChanged(int scene) override;
  // Held references; null: none.
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer);
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer);

  Stats GetStats() const;

  // With enable_video_quality_control, the first reconfiguration from an encoder configuration whose encoder
  // supports it creates the send-side quality controller (SimulcastVideoQualityController), which then edits
  // every codec the encoder is set up with and, one-to-one, the allocation; it goes with Stop(). Its requests
  // run on the encoder's queue, with the encoder's locks held.
  bool HasQualityController() const;
  // The number of users in the room, on the encoder queue (posted); only told to the quality controller, now
  // and when one is created.
  void NotifyRoomUserChange(uint64_t count);
  // VideoQualityProcessor. VQCNeedReconfigEncoder may come from any thread; VQCSetCodecInputRate comes from
  // inside the controller's operations, which run with `mutex_` held. A layer's input rate (at least 1 fps)
  // holds the stream that produces the layer's picture to it, also after the layer moves to another stream
  // slot, until the controller goes.
  void VQCNeedReconfigEncoder() override;
  void VQCSetCodecInputRate(int layer, int fps) override;

  // Told the first captured, first pre-encoded and first encoded frame (not owned; null: nobody). With
  // support_first_frame_callback each of the three also raises its "FirstFrame" event, once per encoder.
  void SetFirstFrameSentCallback(cricket::VideoFirstFrameSentCallback* callback);
  // For good: no milestone fires after it, the callback is forgotten and the quality controller goes (none is
  // created afterwards). Frames are still taken.
  void Stop();

  // Scaling for the rate: below this many bits per pixel per frame the resolution steps down (to 3/4 each
  // side), above the up threshold it steps back up, never below kMinPixels.
  static constexpr double kDownBitsPerPixel = 0.04;
  static constexpr double kUpBitsPerPixel = 0.10;
  static constexpr int kMinPixels = 160 * 90;
  // Frame-rate steps go by 2/3 down and 3/2 up, never below this.
  static constexpr double kMinAdaptedFramerate = 5.0;
  // The "[VideoEncodeStats]" line: frames in, images out and frames dropped, at most this often.
  static constexpr int64_t kEncodeStatsIntervalMs = 20000;
  // Frames whose encode time is waited for at most.
  static constexpr size_t kMaxFramesInEncoder = 30;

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
  // `from_reconfiguration`: the reconfiguration's own rate setting, which the quality controller does not see.
  void UpdateRatesLocked(bool from_reconfiguration = false);
  // The allocation of `bps` at `fps` by scenario, the quality controller's when it has one.
  VideoBitrateAllocation AllocateLocked(uint32_t bps, uint32_t fps, bool from_reconfiguration);
  void MaybeCreateQualityControllerLocked();
  // Hands every active stream the input rate of the layer it produces (its own maximum when none is set).
  void ApplyLayerInputRatesLocked();
  // Whether the frame dropper may drop, from the switches and the encoder. `mutex_` held.
  void UpdateFrameDropperLocked();
  // A frame waiting for the encoder queue.
  struct PendingFrame {
    VideoFrame frame;
    int64_t time_us;
    bool stats_due;
    // A pre-encoded payload: dropping one breaks the far side's decoding until the next key frame.
    bool pre_encoded;
  };
  // The oldest waiting frame, on the queue: the encode decision and the encoding.
  void EncodeNextPendingFrame();
  void EncodeQueuedFrame(const VideoFrame& frame, int64_t time_us, bool stats_due);
  // The "[VideoEncodeStats]" line over what happened since the last one.
  void LogEncodeStatsLocked();
  // Copies the scene-change answer for OnSceneChanged. `mutex_` held.
  void PublishSceneStateLocked();
  // Whether the restriction drops the frame of `frame_ms`; a frame kept is recorded.
  bool InputRestrictionDropsLocked(int64_t frame_ms);
  // The rate the encoder is given for the target, which the steps judge: a single stream gets the codec's
  // minimum even when the target is below it.
  double GivenRateBpsLocked() const;
  // The size and frame rate the rate allows for an input of width × height, as the degradation preference
  // says.
  void AdaptLocked(int input_width, int input_height);
  void AdaptResolutionLocked(int input_width, int input_height);
  // One frame-rate step for a picture of `pixels`.
  void AdaptFramerateLocked(int64_t pixels);
  // The frame rate encoded at most: the codec's, the adapted ones, the input's.
  double MaxFramerateLocked() const;
  // The rate's and the load's frame-rate limits together; 0: none.
  double AdaptedFramerateLocked() const;
  // One step for the encode load outside the layer preference: the size, the frame rate or, balanced, the
  // size first down to the smallest and the frame rate first on the way back.
  void CpuAdaptLocked(bool down);
  // The encode times the encoder's output completed since the last call go to the overuse detector.
  void MeasureEncodeLoadLocked();
  // The frames a second the encoder takes before any adaptation: the input rate, at most the codec's limit.
  // The rate's bits are spread over these, so the bits per pixel are judged by them.
  double EncodedFramerateLocked() const;

  // The milestone of `flag`, if not seen yet: marks it, then `report` (the event) and `notify` (the callback).
  template <typename Report, typename Notify>
  void FirstFrameMilestone(bool* flag, Report report, Notify notify);

  // The queue the quality controller's level changes are posted to: each task runs on "EncoderQueue" with
  // `encode_mutex_` and `mutex_` held, so it is serialised with frames and configuration calls.
  class SerialQueue;

  Clock* const clock_;
  VideoEncoderFactory* const encoder_factory_;
  std::unique_ptr<TaskQueueFactory> owned_task_queue_factory_;
  rtc::ZRtcPerfMonitor* const perf_monitor_;

  // Guards the milestones and the callback; the callback is made with it held.
  Mutex milestone_mutex_;
  const bool first_frame_support_;
  bool first_capture_reported_ = false;     // `milestone_mutex_`
  bool first_pre_encode_reported_ = false;  // `milestone_mutex_`
  bool first_encoded_reported_ = false;     // `milestone_mutex_`
  cricket::VideoFirstFrameSentCallback* first_frame_callback_ = nullptr;  // `milestone_mutex_`

  // Held through the encoding of each queued frame (encoder use and replacement).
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
  AllocationFeedback allocation_feedback_;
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
  // The capture thread's side: frames taken, and those dropped there.
  std::atomic<uint64_t> frames_captured_{0};
  std::atomic<uint64_t> capture_drops_{0};
  // Frames waiting for the queue, oldest first; at most one picture (the newest). Each insertion without a
  // replacement posts one task, and each task takes the oldest frame, so no frame is left without a task.
  Mutex pending_mutex_;
  std::deque<PendingFrame> pending_frames_;  // `pending_mutex_`
  // Once waiting access units were dropped (too many behind a stalled encoder), the ones after them go too,
  // up to the next key unit. `pending_mutex_`
  bool awaiting_key_unit_ = false;
  size_t WaitingAccessUnitsLocked() const;  // `pending_mutex_` held
  // Whether a pre-encoded access unit starts a picture anew (any unit of a codec we do not parse).
  bool StartsPictureAnew(const VideoFrame& frame);
  std::atomic<uint64_t> queue_drops_{0};
  // Set first by the destructor: queued frames are not started.
  std::atomic<bool> shutting_down_{false};
  // Taken alone, in OnFrame: sources are switched while another may still deliver.
  Mutex capture_mutex_;
  int64_t last_capture_time_us_ = -1;      // `capture_mutex_`
  bool last_capture_own_time_ = false;     // `capture_mutex_`
  int64_t last_stats_due_ms_ = 0;          // `capture_mutex_`
  // The counts at the last statistics line.
  uint64_t logged_received_ = 0;
  uint64_t logged_encoded_ = 0;
  uint64_t logged_dropped_ = 0;
  DegradationPreference degradation_preference_ = DegradationPreference::BALANCED;
  SimulcastLayerControl layer_control_;
  // Encode time against the frame interval; its steps go to the layer control for the CPU under the layer
  // preference, to the size or frame rate under the others.
  OveruseFrameDetector overuse_detector_;
  // Steps taken for the load outside the layer preference, on top of the rate's; 0: none.
  int cpu_scale_steps_ = 0;
  double cpu_fps_ = 0;
  // The last input size the steps are judged by.
  int input_width_ = 0;
  int input_height_ = 0;
  // Frames handed to the encoder, oldest first, each with the time of its last image so far and the return of
  // its Encode call: a frame's encode runs to the later of the two, so an encoder that works on its own thread
  // is measured to its output, and one that works inside the call to the call's end.
  struct EncodeTiming {
    uint32_t rtp_timestamp;
    int64_t capture_time_us;
    int64_t start_us;
    int64_t end_us;       // -1 until an image came out.
    int64_t returned_us;  // -1 until Encode returned.
  };
  std::deque<EncodeTiming> encode_timings_;  // `output_mutex_`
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
  // From the codec before the quality controller edited it (the multi-party allocation); null on the codec path.
  std::unique_ptr<SimulcastRateAllocator> unedited_rate_allocator_;
  const bool quality_control_enabled_;
  std::unique_ptr<SimulcastVideoQualityController> quality_controller_;
  // The controller's input rates by layer of the codec it was handed (`unedited_codec_`); whether the
  // encoder holds any of them.
  std::map<int, int> layer_input_rates_;
  bool layer_input_rates_applied_ = false;
  VideoCodec unedited_codec_;
  uint64_t room_users_ = 0;
  bool stopped_ = false;
  // A controller-requested reconfiguration is queued; a frame size is known (streams were made).
  std::atomic<bool> vqc_reconfigure_queued_{false};
  std::atomic<bool> frame_size_known_{false};
  VideoBitrateAllocationObserver* allocation_observer_ = nullptr;
  VideoProfileListener* profile_listener_ = nullptr;
  rtc::scoped_refptr<EncoderStatsFeedback> stats_observer_;   // `mutex_`
  rtc::scoped_refptr<SceneChangeFeedback> scene_observer_;    // `output_mutex_`
  // What OnSceneChanged tells, copied here for the encoder's callback.
  bool scene_over_using_ = false;                             // `output_mutex_`
  int scene_restrict_fps_ = -1;                               // `output_mutex_`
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
  // Input frame rate, measured from the capture times of the queued frames.
  int64_t last_input_time_us_ = -1;
  double input_fps_ = 0.0;
  // Smoothed over the intervals, not the rates: a burst of close frames must not read as a high rate.
  double input_interval_us_ = 0.0;

  // Last: the queue goes first, while everything its tasks touch is still there.
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> encoder_queue_;
  std::unique_ptr<SerialQueue> serial_queue_;
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_H_
