// One incoming audio stream of a call: the call routes its RTP here, the jitter buffer decodes it, and
// while it runs it is a source of the audio state's mixer.
#ifndef AUDIO_AUDIO_RECEIVE_STREAM_H_
#define AUDIO_AUDIO_RECEIVE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/audio_sink.h"
#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "call/call.h"
#include "call/media_stream_observers.h"
#include "common_audio/audio_block_stat.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace rtc {
class PtpTimer;
}

namespace webrtc {

class AudioSendStream;
class AudioState;
class Clock;

namespace voe {
class ChannelReceive;
}

class AudioReceiveStream {
 public:
  struct Config {
    std::string ToString() const;

    struct Rtp {
      uint32_t remote_ssrc = 0;
      // Sender of our receiver reports.
      uint32_t local_ssrc = 0;
      bool transport_cc = false;
      std::vector<RtpExtension> extensions;
      // Non-zero: audio FEC packets protecting the stream arrive on this SSRC.
      uint32_t remote_fec_ssrc = 0;
    } rtp;

    // Receiver reports leave through it; required, not owned.
    Transport* rtcp_send_transport = nullptr;
    // Payload type to format; at least one must have a decoder.
    std::map<int, SdpAudioFormat> decoder_map;
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;

    size_t jitter_buffer_max_packets = 200;
    bool jitter_buffer_fast_accelerate = false;
    int jitter_buffer_min_delay_ms = 0;
    int rtcp_report_interval_ms = 0;
    std::string sync_group;
    // Told the first packet, the first decoded frame and the sender's audio levels (not owned; may be null).
    ReceiveStreamObserver* observer = nullptr;
    // The clock shared with the media server, for its producer notices; null: the process-wide one.
    rtc::PtpTimer* ptp_timer = nullptr;
  };

  struct Stats {
    uint32_t remote_ssrc = 0;
    int64_t payload_bytes_rcvd = 0;
    int64_t header_and_padding_bytes_rcvd = 0;
    uint32_t packets_rcvd = 0;
    int32_t packets_lost = 0;
    uint64_t packets_discarded = 0;
    std::string codec_name;
    std::optional<int> codec_payload_type;
    uint32_t jitter_ms = 0;
    uint32_t jitter_buffer_ms = 0;
    uint32_t jitter_buffer_preferred_ms = 0;
    uint32_t delay_estimate_ms = 0;
    int32_t audio_level = 0;  // 0..32767 of the output.
    double total_output_energy = 0.0;
    double total_output_duration = 0.0;
    uint64_t total_samples_received = 0;
    uint64_t concealed_samples = 0;
    uint64_t silent_concealed_samples = 0;
    uint64_t concealment_events = 0;
    double jitter_buffer_delay_seconds = 0.0;
    uint64_t jitter_buffer_emitted_count = 0;
    double jitter_buffer_target_delay_seconds = 0.0;
    uint64_t inserted_samples_for_deceleration = 0;
    uint64_t removed_samples_for_acceleration = 0;
    uint64_t fec_packets_received = 0;
    uint64_t fec_packets_discarded = 0;
    // Fractions (0..1) over the window since the previous call.
    float expand_rate = 0.0f;
    float speech_expand_rate = 0.0f;
    float secondary_decoded_rate = 0.0f;
    float secondary_discarded_rate = 0.0f;
    float accelerate_rate = 0.0f;
    float preemptive_expand_rate = 0.0f;
    int32_t decoding_calls_to_silence_generator = 0;
    int32_t decoding_calls_to_neteq = 0;
    int32_t decoding_normal = 0;
    int32_t decoding_plc = 0;
    int32_t decoding_codec_plc = 0;
    int32_t decoding_cng = 0;
    int32_t decoding_plc_cng = 0;
    int32_t decoding_muted_output = 0;
    int64_t capture_start_ntp_time_ms = -1;
    bool sender_report_received = false;
    std::optional<int64_t> last_packet_received_timestamp_ms;
    uint64_t jitter_buffer_flushes = 0;
    double relative_packet_arrival_delay_seconds = 0.0;
    int32_t interruption_count = 0;
    int32_t total_interruption_duration_ms = 0;
    int64_t rtt_ms = -1;
    // NACK packets sent about the stream; what the sender's reports said (unset before the first).
    uint32_t nack_packets_sent = 0;
    std::optional<RtcpSenderReportStats> sender_report;
    // The publishing peer its packets name (first CSRC); 0 before one did.
    uint32_t remote_peer_id = 0;
    // Received over the last second or so, headers included.
    uint32_t bitrate_bps = 0;
    // Whether the media server's latest notice said the stream's producer is there.
    bool is_register_produce = false;
    // Since the previous reporting call (`get_and_clear_legacy_stats`; 0 on other calls): the playout
    // delay the server's notices of an absent producer added, the played duration, how much of it stalled
    // (concealment longer than the block threshold) in how many stalls, one digit per 3 s of its stalled
    // tenths.
    uint32_t revised_ms = 0;
    uint32_t render_duration_ms = 0;
    uint32_t block_duration_ms = 0;
    uint16_t block_count = 0;
    std::string block_info;
  };

  // Null (logged) when the configuration is unusable: no transport, remote SSRC 0 or taken in the call, no
  // decodable payload type.
  // `call`, `clock` and the transports must outlive the stream.
  static std::unique_ptr<AudioReceiveStream> Create(const Config& config,
                                                    const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                                    Call* call, Clock* clock);
  ~AudioReceiveStream();
  AudioReceiveStream(const AudioReceiveStream&) = delete;
  AudioReceiveStream& operator=(const AudioReceiveStream&) = delete;

  const Config& GetConfig() const { return config_; }
  // Starting joins the mixer and lets playout run; stopping leaves it.
  void Start();
  void Stop();
  bool IsRunning() const;

  // `get_and_clear_legacy_stats`: the window figures (rates) start a new window.
  Stats GetStats(bool get_and_clear_legacy_stats) const;
  // 0..10.
  bool SetGain(float gain);
  // The decoded audio of every playout pull, before the gain (not owned; null: none). Once this returns,
  // the sink it replaced is never called again.
  void SetSink(AudioSinkInterface* sink);
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms);
  // The send stream of the same endpoint; its reports give this stream's round trip. Null clears it.
  void AssociateSendStream(AudioSendStream* send_stream);

  uint32_t remote_ssrc() const { return config_.rtp.remote_ssrc; }
  AudioMixer::Source* source() const;
  voe::ChannelReceive* channel() const { return channel_receive_.get(); }

 private:
  AudioReceiveStream(const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state, Call* call,
                     Clock* clock);

  // The media server's notice about the stream's producer (reliable type 1): byte 0 non-zero while it is
  // there; without one, bytes 1..4 may carry when it went on the shared clock. Under the RTCP lock.
  void OnProducerNotice(const rtc::CopyOnWriteBuffer& payload);

  const Config config_;
  rtc::PtpTimer* const ptp_timer_;
  const rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  Call* const call_;
  Clock* const clock_;
  // Taken by the producer notices (declared before the channel, which calls them) and the statistics call;
  // nothing else is taken under it.
  mutable std::mutex stats_lock_;
  bool publisher_registered_ = false;
  mutable AudioBlockStat block_stat_;
  std::unique_ptr<voe::ChannelReceive> channel_receive_;
  Call::ReceiveStream* call_stream_ = nullptr;
  // The FEC SSRC's route to the channel.
  Call::ReceiveStream* fec_call_stream_ = nullptr;
  bool registered_with_process_thread_ = false;
  bool playing_ = false;
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_RECEIVE_STREAM_H_
