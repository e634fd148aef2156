// One outgoing audio stream of a call: captured audio from the audio state, encoded and sent over the
// call's transport; the call routes the remote end's reports back to it. It owns the audio FEC controller: in
// allocate mode (enable_audio_allocate_bitrate) each grant is split between the encoder and its FEC and the
// constraints it registers are widened by the FEC share; in default mode its FEC sets its own level, and with
// audio_allow_max_bitrate the stream stays out of the allocation and runs at that limit over (1 + redundancy).
// The allocation and the controller's split run on the transport controller's queue.
#ifndef AUDIO_AUDIO_SEND_STREAM_H_
#define AUDIO_AUDIO_SEND_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/transport.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "audio/audio_fec_controller.h"
#include "audio/audio_sender.h"
#include "call/bitrate_allocator.h"
#include "call/call.h"
#include "call/media_stream_observers.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"

namespace webrtc {

class AudioState;
class Clock;

namespace voe {
class ChannelSend;
}

class AudioSendStream : public AudioSender,
                        public BitrateAllocatorObserver,
                        public ReliableRTCPMonitor,
                        public FecRedundantRateMonitor {
 public:
  struct Config {
    Config() = default;
    explicit Config(Transport* send_transport) : send_transport(send_transport) {}
    std::string ToString() const;

    struct Rtp {
      uint32_t ssrc = 0;
      // Only the audio-level and transport-sequence-number extensions are used.
      std::vector<RtpExtension> extensions;
      std::string mid;
      std::string c_name;
      // Non-zero: audio FEC packets protecting the stream go out on this SSRC.
      uint32_t audio_fec_ssrc = 0;
    } rtp;

    // Required; not owned.
    Transport* send_transport = nullptr;

    struct SendCodecConfig {
      SendCodecConfig(int payload_type, const SdpAudioFormat& format) : payload_type(payload_type), format(format) {}
      int payload_type;
      SdpAudioFormat format;
      bool nack_enabled = false;
      bool transport_cc_enabled = false;
      std::optional<int> target_bitrate_bps;
    };
    std::optional<SendCodecConfig> send_codec;
    rtc::scoped_refptr<AudioEncoderFactory> encoder_factory;

    // Media through the call's pacer (else straight to the transport).
    bool paced = false;
    // Told the level of the audio sent (not owned; may be null). Reconfigure keeps the first one.
    SendStreamObserver* observer = nullptr;
    int rtcp_report_interval_ms = 0;
  };

  struct Stats {
    uint32_t local_ssrc = 0;
    // Typing heard in the capture (the audio state's transport).
    bool typing_noise_detected = false;
    int64_t payload_bytes_sent = 0;
    int64_t header_and_padding_bytes_sent = 0;
    uint64_t retransmitted_bytes_sent = 0;
    int32_t packets_sent = 0;
    uint64_t retransmitted_packets_sent = 0;
    int32_t packets_lost = -1;
    float fraction_lost = -1.0f;
    std::string codec_name;
    std::optional<int> codec_payload_type;
    int32_t jitter_ms = -1;
    int64_t rtt_ms = -1;
    int16_t audio_level = 0;  // 0..32767 of the captured audio.
    double total_input_energy = 0.0;
    double total_input_duration = 0.0;
    int target_bitrate_bps = 0;
    std::vector<ReportBlockData> report_block_datas;
    // Sending silence in place of the capture.
    bool muted = false;
    // What the audio processing measured (nothing without a processing module).
    AudioProcessingStats apm_statistics;
  };

  // Null (logged) when the configuration is unusable: no transport, SSRC 0 or taken in the call, no codec
  // or one the factory cannot make.
  // `call`, `clock` and the transports must outlive the stream.
  static std::unique_ptr<AudioSendStream> Create(const Config& config,
                                                 const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                                 Call* call, Clock* clock);
  ~AudioSendStream() override;
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  const Config& GetConfig() const { return config_; }
  // A new codec or extensions for the same SSRC and transport; false (old configuration kept) otherwise.
  bool Reconfigure(const Config& config);

  // While started the stream takes part in the call's bitrate allocation: its encoder runs at the share it
  // is given, between the codec's floor and the rate it was configured with.
  void Start();
  void Stop();
  bool IsSending() const;
  // ReliableRTCPMonitor: the media server's per-consumer reports go, copied, to the transport
  // controller's peer feedback on its queue.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) override;
  std::vector<rtcp::RTCPReliableType> ReliableRTCPTypes() const override;

  // BitrateAllocatorObserver.
  uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) override;
  // Media, FEC and retransmissions over the last second.
  void GetSendBitrate(uint32_t* send_bitrate_bps) override;
  // An audio stream never pauses while registered.
  bool IsStreamPaused() override { return false; }
  // FecRedundantRateMonitor: default mode with audio_allow_max_bitrate, the encoder's target follows the FEC.
  void OnFecRateChange(float ratio) override;
  // Sends silence instead of the captured audio.
  void SetMuted(bool muted);

  // AudioSender: captured audio, converted here to the encoder's format.
  void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) override;
  // A frame the application encoded itself (`info`: its codec, samples per channel and rate), sent as the
  // stream's next frame with the stream's payload type. Nothing happens for an empty payload, while not
  // sending, or for a frame the stream's codec cannot carry.
  void SendEncodedData(const uint8_t* payload, size_t size, const AudioEncoder::EncodedInfo& info);

  // The captured audio's latest level as the stream reports it (its SSRC, the negative dBov); 0 before one.
  ZRTCAudioLevel GetAudioLevel() const;
  // `has_remote_tracks`: whether anything is received, without which there are no echo figures.
  Stats GetStats(bool has_remote_tracks = false) const;
  voe::ChannelSend* channel() const { return channel_send_.get(); }
  AudioFecController* fec_controller() const { return fec_controller_.get(); }
  // The encoder's rate and channel count, which the audio state asks the capture side for.
  int send_sample_rate_hz() const;
  size_t send_num_channels() const;

 private:
  AudioSendStream(const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state, Call* call,
                  Clock* clock);
  bool ApplyCodec(const Config& config);
  // What the stream asks of the call's allocation: the encoder's floor up to its configured rate.
  MediaStreamAllocationConfig AllocationConfig() const;
  bool ApplyExtensions(const Config& config);
  // In the allocation in allocate mode, and in default mode unless audio_allow_max_bitrate is set.
  bool JoinsAllocation() const { return allocate_mode_ || allow_max_bps_ == 0; }
  // Joins (or updates) the allocation with the usual constraints and gives them to the controller.
  void ConfigureBitrateObserver();
  // On the worker queue: the controller learns the configured limits.
  void UpdateFecControllerBitrate();
  // Worker queue, allocate mode: the controller's split of the last grant handed on.
  void UpdateFecAllocation();
  void UpdateBitrateObserver(const AudioFecAllocationLimits& limits, bool reallocate);
  // Waits until what was posted to the worker queue has run.
  void FlushWorkerQueue();

  Config config_;
  // Fixed for the stream's life; the capture thread reads them while Reconfigure replaces config_.
  const uint32_t ssrc_;
  SendStreamObserver* const observer_;
  const rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  Call* const call_;
  Clock* const clock_;
  std::unique_ptr<voe::ChannelSend> channel_send_;
  Call::SendStream* call_stream_ = nullptr;
  bool registered_with_process_thread_ = false;
  // The encoder's rate as configured, before the allocation moved it.
  std::atomic<int> configured_bitrate_bps_{0};

  const int32_t fec_mode_;
  const uint32_t allow_max_bps_;
  const bool allocate_mode_;
  std::unique_ptr<AudioFecController> fec_controller_;
  // Worker queue. The usual constraints leave no room for the packet overhead the controller counts: the first
  // split widens them whatever its FEC parameter (-1: none widened yet).
  int32_t last_fec_level_ = 0;
  int32_t last_fec_param_ = -1;
  uint32_t last_retransmission_bps_ = 0;
  bool last_fec_retransmission_ = false;
  uint32_t last_min_bitrate_bps_ = 0;
  uint32_t last_max_bitrate_bps_ = 0;
  BitrateAllocationUpdate last_update_;

  mutable std::mutex lock_;
  bool sending_ = false;
  bool muted_ = false;
  PushResampler<int16_t> resampler_;
  int16_t level_max_ = 0;
  int level_frames_ = 0;
  int16_t audio_level_ = 0;
  ZRTCAudioLevel last_level_ = 0;
  // Sum of squares of the samples since the last level the observer heard.
  double level_energy_ = 0.0;
  size_t level_samples_ = 0;
  double total_input_energy_ = 0.0;
  double total_input_duration_ = 0.0;
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_SEND_STREAM_H_
