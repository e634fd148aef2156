// The encoding pipeline of one video send stream: takes frames from a source, scales them to what the
// target rate can carry, drops frames the rate cannot carry (FrameDropper), drives the encoder (rates,
// key-frame requests) and hands encoded images to the sink (the RTP video sender).
#ifndef VIDEO_VIDEO_STREAM_ENCODER_H_
#define VIDEO_VIDEO_STREAM_ENCODER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/utility/frame_dropper.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class VideoEncoderFactory;

class VideoStreamEncoder : public rtc::VideoSinkInterface<VideoFrame>, public EncodedImageCallback {
 public:
  struct Stats {
    int input_width = 0;
    int input_height = 0;
    // The size frames are encoded at (after scaling for the rate).
    int encode_width = 0;
    int encode_height = 0;
    uint64_t frames_received = 0;
    uint64_t frames_encoded = 0;
    uint64_t key_frames_encoded = 0;
    uint64_t frames_dropped_by_rate = 0;     // FrameDropper.
    uint64_t frames_dropped_by_encoder = 0;  // The encoder skipped them.
    uint64_t frames_dropped_bad_input = 0;   // Unusable sizes, encoder errors.
    uint64_t encoded_bytes = 0;
    uint32_t target_bitrate_bps = 0;
    // Times the resolution went down or up for the rate.
    int resolution_downgrades = 0;
    int resolution_upgrades = 0;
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

  // The congestion controller's target (0 pauses encoding), the loss fraction (0..255) and the round trip.
  void OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms);
  // The next frame is encoded as a key frame.
  void SendKeyFrame();
  // Switches rate-driven frame dropping on or off (on by default).
  void SetFrameDropperEnabled(bool enabled);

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

 private:
  bool ReconfigureLocked(int width, int height);
  void UpdateRatesLocked();
  // The size the rate allows for an input of width × height.
  void AdaptResolutionLocked(int input_width, int input_height);

  Clock* const clock_;
  VideoEncoderFactory* const encoder_factory_;

  // Held through each OnFrame (encoder use and replacement); the encoder's callback takes only `mutex_`.
  Mutex encode_mutex_;
  mutable Mutex mutex_;
  rtc::VideoSourceInterface<VideoFrame>* source_ = nullptr;
  EncodedImageCallback* sink_ = nullptr;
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
  bool key_frame_requested_ = true;
  FrameDropper frame_dropper_;
  Stats stats_;
  // Input frame rate, measured from the capture times.
  int64_t last_input_time_us_ = -1;
  double input_fps_ = 0.0;
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_H_
