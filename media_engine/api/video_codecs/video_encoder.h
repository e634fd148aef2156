// The encoder interface: raw frames in, encoded images out through a callback.
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/units/data_rate.h"
#include "api/video/encoded_image.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/video_codec.h"

namespace webrtc {

class RTPFragmentationHeader;
struct CodecSpecificInfo;

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;

  struct Result {
    enum Error {
      OK,
      // The packetizer or the transport could not take the frame.
      ERROR_SEND_FAILED,
    };

    explicit Result(Error error) : error(error) {}
    Result(Error error, uint32_t frame_id) : error(error), frame_id(frame_id) {}

    Error error;
    // RTP time stamp of the frame (valid when error is OK).
    uint32_t frame_id = 0;
    // The sender asks the encoder to drop the next frame (pacer queue too long).
    bool drop_next_frame = false;
  };

  enum class DropReason : uint8_t { kDroppedByMediaOptimizations, kDroppedByEncoder };

  virtual Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                                const RTPFragmentationHeader* fragmentation) = 0;
  virtual void OnDroppedFrame(DropReason reason) { (void)reason; }
  // The encoder saw the scene change (its own scene number).
  virtual void OnSceneChanged(int scene) { (void)scene; }
};

class VideoEncoder {
 public:
  // QP bounds below/above which the quality scaler raises/lowers the resolution.
  struct QpThresholds {
    QpThresholds(int l, int h) : low(l), high(h) {}
    QpThresholds() = default;
    int low = -1;
    int high = -1;
  };

  struct ScalingSettings {
   private:
    enum class KOff { kOff };

   public:
    static constexpr KOff kOff = KOff::kOff;

    ScalingSettings(int low, int high);
    ScalingSettings(int low, int high, int min_pixels);
    ScalingSettings(const ScalingSettings&);
    ScalingSettings& operator=(const ScalingSettings&) = default;
    ScalingSettings(KOff);  // NOLINT(runtime/explicit)
    ~ScalingSettings();

    std::optional<QpThresholds> thresholds;
    // Smallest frame the scaler may go down to.
    int min_pixels_per_frame = 320 * 180;
  };

  struct EncoderInfo {
    EncoderInfo();
    EncoderInfo(const EncoderInfo&);
    ~EncoderInfo();

    ScalingSettings scaling_settings;
    // The encoder takes native (texture, pre-encoded) buffers without conversion.
    bool supports_native_handle = false;
    std::string implementation_name = "unknown";
    // The output rate follows the targets closely; the frame dropper can stay off.
    bool has_trusted_rate_controller = false;
    bool is_hardware_accelerated = false;
    bool has_internal_source = false;
    // Frame sizes the encoder needs: multiples of this.
    int requested_resolution_alignment = 1;
  };

  struct RateControlParameters {
    RateControlParameters();
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps);
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps, DataRate bandwidth_allocation);
    virtual ~RateControlParameters();

    // Target per layer; a zero sum pauses the encoder.
    VideoBitrateAllocation bitrate;
    double framerate_fps = 0.0;
    // Estimated bandwidth for the stream (targets plus headroom).
    DataRate bandwidth_allocation = DataRate::Zero();
  };

  struct LossNotification {
    uint32_t timestamp_of_last_decodable = 0;
    uint32_t timestamp_of_last_received = 0;
    std::optional<bool> dependencies_of_last_received_decodable;
    std::optional<bool> last_received_decodable;
  };

  struct Capabilities {
    explicit Capabilities(bool loss_notification) : loss_notification(loss_notification) {}
    bool loss_notification;
  };

  struct Settings {
    Settings(const Capabilities& capabilities, int number_of_cores, size_t max_payload_size)
        : capabilities(capabilities), number_of_cores(number_of_cores), max_payload_size(max_payload_size) {}
    Capabilities capabilities;
    int number_of_cores;
    size_t max_payload_size;
    // Whether texture frames may reach the encoder; false when its caller reads every texture into memory
    // first, so an encoder with a surface input sets up for buffers from the start.
    bool texture_frames = true;
  };

  virtual ~VideoEncoder() = default;

  // WEBRTC_VIDEO_CODEC_OK or an error code of modules/video_coding/include/video_error_codes.h.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // `frame_types`: one entry per simulcast stream; kVideoFrameKey asks for a key frame on that stream.
  virtual int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) = 0;
  virtual void SetRates(const RateControlParameters& parameters) = 0;

  virtual void OnPacketLossRateUpdate(float packet_loss_rate) { (void)packet_loss_rate; }
  virtual void OnRttUpdate(int64_t rtt_ms) { (void)rtt_ms; }
  virtual void OnLossNotification(const LossNotification& loss_notification) { (void)loss_notification; }

  virtual EncoderInfo GetEncoderInfo() const;

  // Per-simulcast-stream on/off flags from the layer control; encoders without layers ignore them.
  virtual void SetActiveSimulcastLayers(const std::vector<bool>& active_layers) { (void)active_layers; }
  // The frame rate the quality controller feeds one layer with.
  virtual void SetCodecInputRate(int layer, int fps) {
    (void)layer;
    (void)fps;
  }
  // Whether the send-side quality controller may run on this encoder.
  virtual bool SupportsVideoQualityControl() const { return false; }
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_H_
