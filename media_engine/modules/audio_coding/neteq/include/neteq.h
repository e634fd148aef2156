// The audio jitter buffer: takes RTP payloads as they arrive, in any order, and hands out exactly 10 ms of
// audio per GetAudio call, stretching, shrinking or concealing so playout never stops.
#ifndef MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_
#define MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/array_view.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include <string>

#include "api/rtp_headers.h"
#include "api/scoped_refptr.h"

namespace webrtc {

class Clock;

// Figures of the window since the previous NetworkStatistics call (rates are Q14: 16384 = 1.0), followed by
// copies of the lifetime counters, so one record carries everything a receive report prints.
struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;
  uint16_t preferred_buffer_size_ms = 0;
  uint16_t jitter_peaks_found = 0;
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint32_t neteq_version = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t inband_fec_packets_received = 0;
  uint64_t inband_fec_packets_discarded = 0;
  uint64_t dred_packets_received = 0;
  uint64_t dred_packets_discarded = 0;
  uint16_t current_packet_loss_rate = 0;
  uint16_t current_expand_rate = 0;
  uint16_t current_speech_expand_rate = 0;
  uint16_t current_preemptive_rate = 0;
  uint16_t current_accelerate_rate = 0;
  uint16_t current_secondary_decoded_rate = 0;
  uint16_t current_secondary_discarded_rate = 0;
  uint16_t current_secondary_inband_fec_decoded_rate = 0;
  uint16_t current_secondary_inband_fec_discarded_rate = 0;
  uint16_t current_secondary_dred_decoded_rate = 0;
  uint16_t current_secondary_dred_discarded_rate = 0;
  int mean_waiting_time_ms = -1;
  int median_waiting_time_ms = -1;
  int min_waiting_time_ms = -1;
  int max_waiting_time_ms = -1;
  // Zero samples output before the first packet could be played.
  size_t added_zero_samples = 0;
  uint64_t packet_buffer_flushes = 0;
  uint64_t delayed_packet_outage_samples = 0;
  uint64_t relative_packet_arrival_delay_ms = 0;
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
};

// " currentBufferSize: <n> preferredBufferSize: <n> ..." for every field in order (rates as their Q14
// integers).
std::string NetEqNetworkStatisticsToString(const NetEqNetworkStatistics& stats);

// Counters since creation; never reset. Sample counts are per channel.
struct NetEqLifetimeStatistics {
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t jitter_buffer_target_delay_ms = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t delayed_packet_outage_samples = 0;
  uint64_t relative_packet_arrival_delay_ms = 0;
  uint64_t jitter_buffer_packets_received = 0;
  // Concealment episodes of 150 ms or more, and their total length.
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
  uint64_t packet_buffer_flushes = 0;
  // Packets refused at insertion: unknown payload type, unparsable, too old or duplicated.
  uint64_t packets_discarded = 0;
};

// What GetAudio did for the last frame.
enum class NetEqOperation { kUndefined, kNormal, kMerge, kExpand, kAccelerate, kPreemptiveExpand, kCodecCng };

class NetEq {
 public:
  struct Config {
    // Output rate before the first packet is decoded (afterwards the decoder's rate).
    int sample_rate_hz = 48000;
    size_t max_packets_in_buffer = 200;
    int max_delay_ms = 2000;
    int min_delay_ms = 0;
    bool enable_fast_accelerate = false;
    // No concealment after this long without packets: the output turns muted.
    int max_expand_ms = 500;
  };

  // `clock` gives packet arrival and playout times (a SimulatedClock in tests); not owned.
  static std::unique_ptr<NetEq> Create(const Config& config, Clock* clock,
                                       rtc::scoped_refptr<AudioDecoderFactory> decoder_factory);

  virtual ~NetEq() = default;

  // 0 on success, -1 when the packet is dropped (unknown payload type, empty or malformed payload,
  // duplicate, too old to play).
  virtual int InsertPacket(const RTPHeader& rtp_header, rtc::ArrayView<const uint8_t> payload) = 0;

  // Always writes exactly 10 ms at the current output rate; `muted` (may be null) tells the frame is
  // silence that need not be processed. Returns 0, or -1 when nothing could be produced at all.
  virtual int GetAudio(AudioFrame* audio_frame, bool* muted) = 0;

  // False when the payload type is taken or the format has no decoder.
  virtual bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  virtual void RemoveAllPayloadTypes() = 0;

  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual int TargetDelayMs() const = 0;
  // Audio buffered (packets plus decoded, not yet played), in ms.
  virtual int FilteredCurrentDelayMs() const = 0;

  // Fills the window figures and starts a new window.
  virtual int NetworkStatistics(NetEqNetworkStatistics* stats) = 0;
  virtual NetEqLifetimeStatistics GetLifetimeStatistics() const = 0;

  // RTP timestamp of the last sample played; nullopt before the first decoded packet.
  virtual std::optional<uint32_t> GetPlayoutTimestamp() const = 0;
  virtual int last_output_sample_rate_hz() const = 0;
  virtual NetEqOperation last_operation() const = 0;
  virtual std::optional<SdpAudioFormat> GetDecoderFormat(int payload_type) const = 0;

  virtual void FlushBuffers() = 0;
  virtual void EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  // Moves the arrival-delay quantile the target follows by how much was concealed since the last call:
  // up after underruns, back down while none come. Returns the quantile now in use.
  virtual double UpdateDynamicQuantile() { return 0.95; }
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_INCLUDE_NETEQ_H_
