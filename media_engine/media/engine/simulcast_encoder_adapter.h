// One VideoEncoder over several: each simulcast stream of the codec gets its own encoder from the factory,
// fed the input scaled to the stream's size and the stream's share of the rate. Encoded images carry their
// stream in the spatial index. With one stream it passes everything to a single encoder, whose images keep
// the spatial index that encoder gave them (none, for ours: the send side reads that as stream 0).
#ifndef MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
#define MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc {

class VideoEncoderFactory;

class SimulcastEncoderAdapter : public VideoEncoder {
 public:
  // `factory` is not owned and must outlive the adapter.
  SimulcastEncoderAdapter(VideoEncoderFactory* factory, const SdpVideoFormat& format);
  ~SimulcastEncoderAdapter() override;
  SimulcastEncoderAdapter(const SimulcastEncoderAdapter&) = delete;
  SimulcastEncoderAdapter& operator=(const SimulcastEncoderAdapter&) = delete;

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  EncoderInfo GetEncoderInfo() const override;
  void SetActiveSimulcastLayers(const std::vector<bool>& active_layers) override;
  // Stream `layer` takes at most `fps` frames a second of the input (at most its own maximum); its encoder's
  // rate control is told with the next rates. Refused (logged) for a stream it does not have or below 1 fps.
  // Until the next InitEncode.
  void SetCodecInputRate(int layer, int fps) override;
  // What its stream encoders answer, all of them (none before InitEncode: no).
  bool SupportsVideoQualityControl() const override;

 private:
  class StreamContext;

  // Which streams send now; after a change, the ones that were silent and send again get a key frame.
  std::vector<bool> SendingStates() const;
  void RequestKeyFramesForResumed(const std::vector<bool>& before);

  VideoEncoderFactory* const factory_;
  const SdpVideoFormat format_;
  std::vector<std::unique_ptr<StreamContext>> streams_;
  EncodedImageCallback* callback_ = nullptr;
  // More than one stream; otherwise the single encoder takes the codec and the rates unchanged.
  bool simulcast_ = false;
  // Frame rate 0 or no rate at all: no stream encodes.
  bool paused_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
