// An audio encoder: takes 10 ms of interleaved 16-bit audio per call and emits a packet whenever it has
// gathered a whole frame.
#ifndef API_AUDIO_CODECS_AUDIO_ENCODER_H_
#define API_AUDIO_CODECS_AUDIO_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "api/array_view.h"
#include "rtc_base/buffer.h"

namespace webrtc {

class AudioEncoder {
 public:
  struct EncodedInfo {
    // Bytes appended to the output buffer; 0 while the encoder is still gathering a frame, and for a frame
    // left out by discontinuous transmission.
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    // Whether the frame holds speech (false for comfort-noise / DTX frames).
    bool speech = true;
    // The codec that made the frame. A frame the application encoded itself also says how many samples per
    // channel it holds, at which rate: the RTP time moves on by them.
    enum class CodecType { kOther = 0, kOpus = 1 };
    CodecType encoder_type = CodecType::kOther;
    size_t samples_per_channel = 0;
    int sample_rate_hz = 0;
  };

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  // The RTP clock rate, which may differ from the sample rate (48 kHz for Opus at any internal rate).
  virtual int RtpTimestampRateHz() const { return SampleRateHz(); }
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;

  // `audio` must be 10 ms: SampleRateHz() / 100 × NumChannels() samples; anything else is refused
  // (returns an empty EncodedInfo and consumes nothing). The packet, when one completes, is appended to
  // `encoded`.
  virtual EncodedInfo Encode(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                             rtc::Buffer* encoded) = 0;

  // Drops any half-gathered frame.
  virtual void Reset() = 0;
  virtual bool SetFec(bool /*enable*/) { return false; }
  virtual bool SetDtx(bool /*enable*/) { return false; }
  virtual bool GetDtx() const { return false; }
  virtual bool SetApplication(bool /*voice*/) { return false; }
  virtual void SetMaxPlaybackRate(int /*frequency_hz*/) {}
  // Expected loss, 0..1; codecs with in-band FEC size their redundancy by it.
  virtual void OnReceivedUplinkPacketLossFraction(float /*uplink_packet_loss_fraction*/) {}
  virtual void OnReceivedTargetAudioBitrate(int /*target_bps*/) {}
  virtual void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                         std::optional<int64_t> /*bwe_period_ms*/) {
    OnReceivedTargetAudioBitrate(target_audio_bitrate_bps);
  }
};

}  // namespace webrtc

#endif  // API_AUDIO_CODECS_AUDIO_ENCODER_H_
