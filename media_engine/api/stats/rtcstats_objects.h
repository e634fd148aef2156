// The statistics objects of a peer connection. Member names (in quotes in the .cc) are the JSON keys;
// members this engine adds beyond the standard set are RTCNonStandardStatsMember.
#ifndef API_STATS_RTCSTATS_OBJECTS_H_
#define API_STATS_RTCSTATS_OBJECTS_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtc_stats.h"

namespace webrtc {

// Values of the enum-like text members.
struct RTCDataChannelState {
  // These are only declared here, so a new value also needs an out-of-line definition, or linking
  // fails where it is used. The members that carry such values hold std::string, so comparing them
  // with one of these pointers compares the text and not the address.
  static const char* const kConnecting;
  static const char* const kOpen;
  static const char* const kClosing;
  static const char* const kClosed;
};

// The state follows the connectivity checks only. Being chosen for media is separate: a pair can
// be succeeded without being nominated, so test nominated, or the transport's
// selected_candidate_pair_id, to find the one in use.
struct RTCStatsIceCandidatePairState {
  static const char* const kFrozen;
  static const char* const kWaiting;
  static const char* const kInProgress;
  static const char* const kFailed;
  static const char* const kSucceeded;
};

struct RTCIceCandidateType {
  static const char* const kHost;
  // The two reflexive kinds differ in how the address was learned: srflx from a STUN server's
  // answer while gathering, prflx from a connectivity check with the peer. A prflx candidate can
  // therefore appear in the stats without ever having been signaled.
  static const char* const kSrflx;
  static const char* const kPrflx;
  static const char* const kRelay;
};

// Values for RTCTransportStats::dtls_state. Closed means an orderly end and failed means an error,
// so the two should not be merged when judging why a transport stopped.
struct RTCDtlsTransportState {
  static const char* const kNew;
  static const char* const kConnecting;
  static const char* const kConnected;
  static const char* const kClosed;
  static const char* const kFailed;
};

struct RTCMediaStreamTrackKind {
  static const char* const kAudio;
  static const char* const kVideo;
};

struct RTCNetworkType {
  static const char* const kBluetooth;
  static const char* const kCellular;
  static const char* const kEthernet;
  static const char* const kWifi;
  static const char* const kWimax;
  static const char* const kVpn;
  static const char* const kUnknown;
};

// "certificate"
class RTCCertificateStats final : public RTCStats {
 public:
  // The macro declares the kType text and the overrides of copy(), type() and the member listing;
  // its counterpart in the .cc names the members to report. A member added only to the class is
  // copied but missing from the JSON, so extend both places.
  WEBRTC_RTCSTATS_DECL();
  // The id must be unique within one report, because other objects refer to this one by it. The
  // timestamp is in microseconds, unlike the timestamp members further down, which are in
  // milliseconds.
  RTCCertificateStats(const std::string& id, int64_t timestamp_us);
  // Defaulted so that a new member is copied without further code. As the class also declares its
  // destructor, it gets no implicit move constructor, and moving an object copies its strings.
  RTCCertificateStats(const RTCCertificateStats& other) = default;
  ~RTCCertificateStats() override;

  // Only meaningful together with fingerprint_algorithm, since the same certificate has a
  // different digest under each hash function.
  RTCStatsMember<std::string> fingerprint;
  RTCStatsMember<std::string> fingerprint_algorithm;
  RTCStatsMember<std::string> base64_certificate;
  // Id of another RTCCertificateStats, which links the certificates into a chain. It stays
  // undefined at the end of the chain, so test it before following it.
  RTCStatsMember<std::string> issuer_certificate_id;
};

// "codec"
class RTCCodecStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCCodecStats(const std::string& id, int64_t timestamp_us);
  RTCCodecStats(const RTCCodecStats& other) = default;
  ~RTCCodecStats() override;

  // A payload type is only a number agreed per transport, so the same value may mean different
  // codecs on two transports. Look a codec up by object id, or by transport and payload type
  // together.
  RTCStatsMember<std::string> transport_id;
  RTCStatsMember<uint32_t> payload_type;
  RTCStatsMember<std::string> mime_type;
  // RTP timestamp ticks per second, needed to turn RTP time into real time. At 90000, a step of
  // 3000 ticks is 3000 / 90000 s, about 33 ms, or one frame at 30 fps.
  RTCStatsMember<uint32_t> clock_rate;
  RTCStatsMember<uint32_t> channels;
  RTCStatsMember<std::string> sdp_fmtp_line;
};

// "data-channel"
class RTCDataChannelStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCDataChannelStats(const std::string& id, int64_t timestamp_us);
  RTCDataChannelStats(const RTCDataChannelStats& other) = default;
  ~RTCDataChannelStats() override;

  // Chosen by the application and not necessarily unique: two channels may share a label, so use
  // the object id to tell them apart.
  RTCStatsMember<std::string> label;
  RTCStatsMember<std::string> protocol;
  RTCStatsMember<int32_t> data_channel_identifier;
  // RTCDataChannelState
  RTCStatsMember<std::string> state;
  RTCStatsMember<uint32_t> messages_sent;
  // Byte counters are 64-bit while message counters are 32-bit. A 32-bit byte counter would wrap
  // after 4,294,967,296 bytes, which a steady 5 Mbit/s reaches in under two hours.
  RTCStatsMember<uint64_t> bytes_sent;
  RTCStatsMember<uint32_t> messages_received;
  RTCStatsMember<uint64_t> bytes_received;
};

// "candidate-pair"
class RTCIceCandidatePairStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCIceCandidatePairStats(const std::string& id, int64_t timestamp_us);
  RTCIceCandidatePairStats(const RTCIceCandidatePairStats& other) = default;
  ~RTCIceCandidatePairStats() override;

  RTCStatsMember<std::string> transport_id;
  // The two candidate ids name an RTCLocalIceCandidateStats and an RTCRemoteIceCandidateStats
  // object. Addresses, ports and candidate types are found there and not repeated in the pair.
  RTCStatsMember<std::string> local_candidate_id;
  RTCStatsMember<std::string> remote_candidate_id;
  // RTCStatsIceCandidatePairState
  RTCStatsMember<std::string> state;
  // ICE combines the two 32-bit candidate priorities into one number, with the smaller in the
  // upper half, hence 64 bits. Such values can exceed 2^53, so a JSON reader that keeps numbers as
  // doubles may lose the low digits.
  RTCStatsMember<uint64_t> priority;
  RTCStatsMember<bool> nominated;
  RTCStatsMember<bool> writable;
  RTCStatsMember<bool> readable;
  RTCStatsMember<uint64_t> packets_sent;
  RTCStatsMember<uint64_t> packets_discarded_on_send;
  RTCStatsMember<uint64_t> bytes_sent;
  RTCStatsMember<uint64_t> bytes_received;
  // Seconds.
  RTCStatsMember<double> total_round_trip_time;
  // The latest measurement, while total_round_trip_time is a running sum. The average is that sum
  // divided by responses_received: 0.9 s over 20 responses gives 0.045 s. Check for zero responses
  // before dividing.
  RTCStatsMember<double> current_round_trip_time;
  // Bits per second.
  RTCStatsMember<double> available_outgoing_bitrate;
  RTCStatsMember<double> available_incoming_bitrate;
  RTCStatsMember<uint64_t> requests_received;
  RTCStatsMember<uint64_t> requests_sent;
  RTCStatsMember<uint64_t> responses_received;
  RTCStatsMember<uint64_t> responses_sent;
  // Consent checks continue for as long as a pair is in use, to confirm that the peer still wants
  // to receive. A rising count is therefore normal on a connected pair and no sign of trouble.
  RTCStatsMember<uint64_t> consent_requests_sent;
};

// "local-candidate" and "remote-candidate"
class RTCIceCandidateStats : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCIceCandidateStats(const RTCIceCandidateStats& other) = default;
  ~RTCIceCandidateStats() override;

  RTCStatsMember<std::string> transport_id;
  // Repeats as data what the concrete class already says, so that a reader of the JSON or of a
  // base-class reference can tell the side without a cast.
  RTCStatsMember<bool> is_remote;
  // RTCNetworkType; local candidates only.
  RTCStatsMember<std::string> network_type;
  RTCStatsMember<std::string> ip;
  RTCStatsMember<int32_t> port;
  // The transport of the candidate itself. relay_protocol is the one used between this endpoint
  // and the TURN server, so a relay candidate can have "udp" here and "tcp" there.
  RTCStatsMember<std::string> protocol;
  RTCStatsMember<std::string> relay_protocol;
  // RTCIceCandidateType
  RTCStatsMember<std::string> candidate_type;
  // A signed 32-bit type is wide enough, because ICE limits a candidate's priority to 2^31 - 1.
  // The usual top value for a host candidate is 126 * 2^24 + 65535 * 2^8 + 255 = 2130706431.
  RTCStatsMember<int32_t> priority;
  RTCStatsMember<std::string> url;
  RTCStatsMember<bool> deleted;

 protected:
  // Protected, so that outside code creates one of the two derived classes. Each of them has its
  // own type text, and is_remote has to agree with it.
  RTCIceCandidateStats(const std::string& id, int64_t timestamp_us, bool is_remote);
};

// Adds no members of its own, so it declares kType, copy() and type() by hand instead of using the
// macro and inherits the member listing of RTCIceCandidateStats. A member added here would not be
// listed without an override of that function.
class RTCLocalIceCandidateStats final : public RTCIceCandidateStats {
 public:
  static const char kType[];
  RTCLocalIceCandidateStats(const std::string& id, int64_t timestamp_us);
  // Must be overridden in the concrete class: the inherited version would build a base-class
  // object, and the copy would lose its local type. The caller owns the result.
  std::unique_ptr<RTCStats> copy() const override;
  const char* type() const override;
};

// Built like RTCLocalIceCandidateStats and kept as a separate type so that lookups by type can
// select one side. Give common members to the base class, or the two sides drift apart.
class RTCRemoteIceCandidateStats final : public RTCIceCandidateStats {
 public:
  static const char kType[];
  RTCRemoteIceCandidateStats(const std::string& id, int64_t timestamp_us);
  std::unique_ptr<RTCStats> copy() const override;
  const char* type() const override;
};

// "stream"
class RTCMediaStreamStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCMediaStreamStats(const std::string& id, int64_t timestamp_us);
  RTCMediaStreamStats(const RTCMediaStreamStats& other) = default;
  ~RTCMediaStreamStats() override;

  // The identifier of the media stream itself, not the id of this stats object. track_ids, in
  // contrast, refers to "track" objects in the same report.
  RTCStatsMember<std::string> stream_identifier;
  RTCStatsMember<std::vector<std::string>> track_ids;
};

// "track": one per sender and per receiver, with the audio-processing and jitter-buffer figures of the
// engine next to the standard ones.
class RTCMediaStreamTrackStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  // The kind is required at construction because it decides which members apply: the video or the
  // audio group below. Pass one of the RTCMediaStreamTrackKind values.
  RTCMediaStreamTrackStats(const std::string& id, int64_t timestamp_us, const char* kind);
  RTCMediaStreamTrackStats(const RTCMediaStreamTrackStats& other) = default;
  ~RTCMediaStreamTrackStats() override;

  RTCStatsMember<std::string> track_identifier;
  RTCStatsMember<std::string> media_source_id;
  RTCStatsMember<bool> remote_source;
  RTCStatsMember<bool> ended;
  RTCStatsMember<bool> detached;
  // RTCMediaStreamTrackKind
  RTCStatsMember<std::string> kind;
  // Seconds, and the number of samples or frames the delay was summed over.
  RTCStatsMember<double> jitter_buffer_delay;
  // Divide the summed delay by this count to get the average. For audio, 24000 s over 480000
  // samples is 0.05 s per sample. For a recent value, divide the differences between two reports,
  // and skip the division when the count has not moved.
  RTCStatsMember<uint64_t> jitter_buffer_emitted_count;
  // Video.
  RTCStatsMember<uint32_t> frame_width;
  RTCStatsMember<uint32_t> frame_height;
  RTCStatsMember<double> frames_per_second;
  RTCStatsMember<uint32_t> frames_sent;
  RTCStatsMember<uint32_t> huge_frames_sent;
  RTCStatsMember<uint32_t> frames_received;
  RTCStatsMember<uint32_t> frames_decoded;
  RTCStatsMember<uint32_t> frames_dropped;
  RTCStatsMember<uint32_t> freeze_count;
  RTCStatsMember<uint32_t> pause_count;
  // A running total in seconds that goes with freeze_count, as total_pauses_duration goes with
  // pause_count. Three freezes totalling 1.5 s average 0.5 s each.
  RTCStatsMember<double> total_freezes_duration;
  RTCStatsMember<double> total_pauses_duration;
  RTCStatsMember<double> total_frames_duration;
  // Audio.
  RTCStatsMember<double> audio_level;
  // Grows by level squared times duration, with the level on a 0..1 scale. Two seconds at 0.5 add
  // 0.25 * 2 = 0.5, and sqrt(0.5 / 2) gives back 0.5. Use the differences between two reports with
  // total_samples_duration to get the level over that interval.
  RTCStatsMember<double> total_audio_energy;
  RTCStatsMember<double> echo_return_loss;
  RTCStatsMember<double> echo_return_loss_enhancement;
  RTCStatsMember<uint64_t> total_samples_received;
  RTCStatsMember<double> total_samples_duration;
  RTCStatsMember<uint64_t> concealed_samples;
  // A subset of concealed_samples, so subtract and never add: 960 concealed with 480 silent leaves
  // 480 samples of audible concealment.
  RTCStatsMember<uint64_t> silent_concealed_samples;
  // Counts runs, not samples. One gap of 480 consecutive concealed samples adds 480 to
  // concealed_samples but 1 here, so the ratio of the two shows the typical gap length.
  RTCStatsMember<uint64_t> concealment_events;
  RTCStatsMember<uint64_t> inserted_samples_for_deceleration;
  RTCStatsMember<uint64_t> removed_samples_for_acceleration;
  RTCStatsMember<uint64_t> jitter_buffer_flushes;

  // The engine's own figures.
  RTCNonStandardStatsMember<int32_t> framerate_rendered;   // "framerateRendered"
  // Non-standard members report false from is_standardized(), which lets a consumer filter them
  // out. Changing a member between the two templates changes who gets to see it, even though its
  // key stays the same.
  RTCNonStandardStatsMember<int32_t> framerate_decoded;    // "framerateDecoded"
  RTCNonStandardStatsMember<uint64_t> in_band_fec_received_nb;
  RTCNonStandardStatsMember<uint64_t> in_band_fec_discarded_nb;
  RTCNonStandardStatsMember<uint64_t> dred_received_nb;
  RTCNonStandardStatsMember<uint64_t> dred_discarded_nb;
  RTCNonStandardStatsMember<uint64_t> neteq_version;
  RTCNonStandardStatsMember<double> in_band_fec_decode_rate;
  RTCNonStandardStatsMember<double> in_band_fec_discard_rate;
  RTCNonStandardStatsMember<double> dred_decode_rate;
  RTCNonStandardStatsMember<double> dred_discard_rate;
  RTCNonStandardStatsMember<double> residual_echo_likelihood;
  RTCNonStandardStatsMember<double> residual_echo_likelihood_recent_max;
  RTCNonStandardStatsMember<double> dlnoise_process_ms;
  RTCNonStandardStatsMember<double> dlnoise_process_ms_max;
  RTCNonStandardStatsMember<double> dlnoise_overpro_rate;
  RTCNonStandardStatsMember<double> apm_process_ms;
  RTCNonStandardStatsMember<double> ana_encode_speed;
  RTCNonStandardStatsMember<double> packet_loss_rate;
  RTCNonStandardStatsMember<double> expand_rate;
  RTCNonStandardStatsMember<double> speech_expand_rate;
  RTCNonStandardStatsMember<double> preemptive_rate;
  RTCNonStandardStatsMember<double> accelerate_rate;
  RTCNonStandardStatsMember<int32_t> echo_delay_ms;  // "echoDelayMS"
  // An integer, not a bool, so JSON readers get a number here and not true or false. Changing the
  // type would change the output format.
  RTCNonStandardStatsMember<int32_t> dlnoise_process_enabled;
  RTCNonStandardStatsMember<int32_t> aec_process_mode;
  RTCNonStandardStatsMember<int32_t> capture_audio_level;
  RTCNonStandardStatsMember<uint32_t> current_buffer_size_ms;
  RTCNonStandardStatsMember<uint32_t> preferred_buffer_size_ms;
  RTCNonStandardStatsMember<uint32_t> jitter_peaks_found;
  RTCNonStandardStatsMember<std::string> dlnoise_model_ver;
};

// "peer-connection"
class RTCPeerConnectionStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCPeerConnectionStats(const std::string& id, int64_t timestamp_us);
  RTCPeerConnectionStats(const RTCPeerConnectionStats& other) = default;
  ~RTCPeerConnectionStats() override;

  // Opened and closed are both cumulative. The number of channels open now is their difference: 5
  // opened and 3 closed leaves 2.
  RTCStatsMember<uint32_t> data_channels_opened;
  RTCStatsMember<uint32_t> data_channels_closed;
};

// Members every RTP stream object has (inbound, outbound, remote-inbound, remote-outbound).
class RTCRTPStreamStats : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCRTPStreamStats(const RTCRTPStreamStats& other) = default;
  ~RTCRTPStreamStats() override;

  // SSRCs are drawn from the full 32-bit range, so the value must stay unsigned. One above 2^31 -
  // 1 would turn negative in an int32_t.
  RTCStatsMember<uint32_t> ssrc;
  RTCStatsMember<std::string> kind;
  // The same text as kind; kept because readers look for either name.
  RTCStatsMember<std::string> media_type;
  RTCStatsMember<std::string> track_id;
  RTCStatsMember<std::string> transport_id;
  // Id of an RTCCodecStats object, which holds the clock rate and payload type needed to interpret
  // this stream.
  RTCStatsMember<std::string> codec_id;

 protected:
  // Protected because this class only supplies common members; the concrete stream classes pass
  // their own id and timestamp through it.
  RTCRTPStreamStats(const std::string& id, int64_t timestamp_us);
};

// Members that inbound and outbound streams share: feedback counters and the engine's per-stream figures
// that either direction may carry.
class RTCRtpLocalStreamStats : public RTCRTPStreamStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCRtpLocalStreamStats(const RTCRtpLocalStreamStats& other) = default;
  ~RTCRtpLocalStreamStats() override;

  RTCStatsMember<std::string> media_source_id;
  // The direction depends on the derived class: an inbound stream counts the feedback messages
  // this side sent, an outbound stream those it received. The same holds for pli_count and
  // nack_count.
  RTCStatsMember<uint32_t> fir_count;
  RTCStatsMember<uint32_t> pli_count;
  RTCStatsMember<uint32_t> nack_count;
  // A sum over frames, whose divisor sits in the derived class: frames_decoded for inbound,
  // frames_encoded for outbound. A rise of 3000 over 100 frames is an average QP of 30. The scale
  // depends on the codec, so do not compare averages across codecs.
  RTCStatsMember<uint64_t> qp_sum;
  RTCStatsMember<uint32_t> frame_width;
  RTCStatsMember<uint32_t> frame_height;
  RTCStatsMember<double> frames_per_second;

  RTCNonStandardStatsMember<uint32_t> remote_peer_id;       // "remotePeerId"
  // Same idea as round_trip_time in RTCRemoteInboundRtpStreamStats but in another unit: 45 here
  // corresponds to 0.045 there.
  RTCNonStandardStatsMember<double> round_trip_time;        // "roundTripTime", milliseconds
  RTCNonStandardStatsMember<uint64_t> media_bitrate;        // "mediaBitrate", bits per second
  RTCNonStandardStatsMember<int32_t> e2e_delay;             // "e2eDelay"
  RTCNonStandardStatsMember<int32_t> encode_elapsed;        // "encodeElapsed"
  RTCNonStandardStatsMember<int32_t> pacing_elapsed;
  RTCNonStandardStatsMember<int32_t> server_transform_elapsed;
  RTCNonStandardStatsMember<int32_t> jitter_buffer_elapsed;
  RTCNonStandardStatsMember<int32_t> decode_elapsed;
  RTCNonStandardStatsMember<int32_t> jitter_buffer_avg_ms;
  RTCNonStandardStatsMember<int32_t> jitter_avg_ms;
  RTCNonStandardStatsMember<int32_t> rtt_avg_ms;
  RTCNonStandardStatsMember<double> loss_avg;
  RTCNonStandardStatsMember<int32_t> net_work_avg_fps;      // "netWorkAvgFps"
  RTCNonStandardStatsMember<int32_t> decode_avg_fps;
  RTCNonStandardStatsMember<int32_t> render_avg_fps;
  RTCNonStandardStatsMember<double> encode_avg_fps;
  RTCNonStandardStatsMember<int32_t> audio_level_avg_db;
  RTCNonStandardStatsMember<uint64_t> media_avg_bitrate_bps;
  // The JSON key keeps its underscores, while most keys quoted here are camel case. Keys cannot be
  // derived from member names by one rule, so look up the quoted text before searching for one.
  RTCNonStandardStatsMember<double> block_ex_ratio;         // "block_ex_ratio"
  RTCNonStandardStatsMember<uint64_t> block_duration_ex_ms;
  RTCNonStandardStatsMember<uint64_t> render_duration_ex_ms;
  RTCNonStandardStatsMember<int32_t> block_ex_threshold;
  RTCNonStandardStatsMember<int32_t> audio_render_avg_sample_interval;
  RTCNonStandardStatsMember<int32_t> neteq_avg_use_ms;
  RTCNonStandardStatsMember<std::string> block_info;
  RTCNonStandardStatsMember<int32_t> is_register_produce;
  RTCNonStandardStatsMember<int32_t> fps_drop_by_encoder_que;
  RTCNonStandardStatsMember<int32_t> fps_drop_by_rate_limiter;
  RTCNonStandardStatsMember<int32_t> max_packet_received_interval_ms;
  RTCNonStandardStatsMember<int32_t> block_revised_ms;
  RTCNonStandardStatsMember<double> render_rtp_loss;
  RTCNonStandardStatsMember<int32_t> video_pre_processing_cost_ms;
  RTCNonStandardStatsMember<int32_t> smooth_render_fps;
  RTCNonStandardStatsMember<int32_t> smooth_render_cost_ms;
  RTCNonStandardStatsMember<int32_t> smooth_render_drop_frames;
  RTCNonStandardStatsMember<uint64_t> media_set_encoder_bitrate_bps;
  RTCNonStandardStatsMember<uint64_t> media_sent_bitrate_bps;
  RTCNonStandardStatsMember<uint64_t> media_fec_bitrate_bps;
  RTCNonStandardStatsMember<uint64_t> media_arq_bitrate_bps;
  RTCNonStandardStatsMember<uint64_t> media_total_sent_bitrate_bps;
  RTCNonStandardStatsMember<int32_t> qp_avg;
  RTCNonStandardStatsMember<int32_t> up_link_cost_ms;
  RTCNonStandardStatsMember<int32_t> down_link_cost_ms;
  RTCNonStandardStatsMember<int32_t> video_post_processing_cost_ms;
  RTCNonStandardStatsMember<uint32_t> jb_decodable_frames;
  RTCNonStandardStatsMember<uint32_t> rejected_frames;
  RTCNonStandardStatsMember<uint32_t> jb_dropped_frames;
  RTCNonStandardStatsMember<uint32_t> decode_dropped_frames;
  RTCNonStandardStatsMember<uint32_t> decode_failed_frames;
  RTCNonStandardStatsMember<uint64_t> feedback_min_bitrate;
  RTCNonStandardStatsMember<uint64_t> feedback_max_bitrate;
  RTCNonStandardStatsMember<int32_t> send_pkt_cost_ms_avg;
  RTCNonStandardStatsMember<int32_t> send_pkt_cost_ms_max;
  RTCNonStandardStatsMember<int32_t> mas_managed_status;
  RTCNonStandardStatsMember<uint64_t> total_bitrate;
  RTCNonStandardStatsMember<std::string> fec_type;          // "fec_type"

 protected:
  RTCRtpLocalStreamStats(const std::string& id, int64_t timestamp_us);
};

// "inbound-rtp"
class RTCInboundRTPStreamStats final : public RTCRtpLocalStreamStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCInboundRTPStreamStats(const std::string& id, int64_t timestamp_us);
  RTCInboundRTPStreamStats(const RTCInboundRTPStreamStats& other) = default;
  ~RTCInboundRTPStreamStats() override;

  // Compare with packets_lost over the same interval to get a loss rate. With 970 received and 30
  // lost, the rate is 30 / (970 + 30) = 3%.
  RTCStatsMember<uint32_t> packets_received;
  RTCStatsMember<uint64_t> bytes_received;
  // Headers and padding are counted here and left out of bytes_received, so add the two to get the
  // total RTP volume.
  RTCStatsMember<uint64_t> header_bytes_received;
  // Signed on purpose. Loss is expected minus received, and duplicates count as received: 100
  // expected and 103 received gives -3.
  RTCStatsMember<int32_t> packets_lost;
  // Milliseconds since the epoch.
  RTCStatsMember<double> last_packet_received_timestamp;
  // Seconds.
  RTCStatsMember<double> jitter;
  RTCStatsMember<double> fraction_lost;
  RTCStatsMember<double> jitter_buffer_delay;
  RTCStatsMember<uint64_t> jitter_buffer_emitted_count;
  RTCStatsMember<uint64_t> total_samples_received;
  RTCStatsMember<uint64_t> concealed_samples;
  RTCStatsMember<double> audio_level;
  RTCStatsMember<uint32_t> frames_received;
  RTCStatsMember<uint32_t> frames_decoded;
  RTCStatsMember<uint32_t> key_frames_decoded;
  RTCStatsMember<uint32_t> frames_dropped;
  // Seconds summed over decoded frames. 1.5 s for 300 frames_decoded is 5 ms per frame; guard
  // against zero frames.
  RTCStatsMember<double> total_decode_time;
  RTCStatsMember<std::string> decoder_implementation;
  // The "remote-outbound-rtp" object of the same SSRC, once the far end sent a sender report.
  RTCStatsMember<std::string> remote_id;

  // Milliseconds in an integer, unlike jitter_buffer_delay above, which is a growing sum in
  // seconds that needs its emitted count.
  RTCNonStandardStatsMember<uint32_t> jitter_buffer_delay_ms;      // "jitterBufferDelayMs"
  RTCNonStandardStatsMember<double> block_ratio;
  RTCNonStandardStatsMember<uint64_t> block_render_duration_ms;
  RTCNonStandardStatsMember<uint64_t> render_duration_ms;
  RTCNonStandardStatsMember<double> fec_recover_ratio;
  RTCNonStandardStatsMember<uint64_t> rtp_expected;
  RTCNonStandardStatsMember<double> rtp_loss_after_recover;
  RTCNonStandardStatsMember<double> rtp_loss_before_recover;
  RTCNonStandardStatsMember<double> rtx_effective_ratio;
  RTCNonStandardStatsMember<double> rtx_recover_ratio;
  RTCNonStandardStatsMember<double> last_packet_received_to_now_ms;
};

// "outbound-rtp"
class RTCOutboundRTPStreamStats final : public RTCRtpLocalStreamStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCOutboundRTPStreamStats(const std::string& id, int64_t timestamp_us);
  RTCOutboundRTPStreamStats(const RTCOutboundRTPStreamStats& other) = default;
  ~RTCOutboundRTPStreamStats() override;

  // Tells simulcast encodings apart. One track can have several outbound objects, each with its
  // own SSRC and counters, so a per-track total has to add them up.
  RTCStatsMember<std::string> rid;
  RTCStatsMember<uint32_t> packets_sent;
  // Already included in packets_sent. 1000 sent with 40 retransmitted means 960 first
  // transmissions; adding the two would count the 40 twice.
  RTCStatsMember<uint64_t> retransmitted_packets_sent;
  RTCStatsMember<uint64_t> bytes_sent;
  RTCStatsMember<uint64_t> header_bytes_sent;
  RTCStatsMember<uint64_t> retransmitted_bytes_sent;
  RTCStatsMember<double> target_bitrate;
  RTCStatsMember<uint32_t> frames_encoded;
  RTCStatsMember<uint32_t> key_frames_encoded;
  RTCStatsMember<double> total_encode_time;
  RTCStatsMember<uint64_t> total_encoded_bytes_target;
  RTCStatsMember<uint32_t> frames_sent;
  RTCStatsMember<uint32_t> huge_frames_sent;
  // Seconds summed over packets, so divide by packets_sent for the average wait before a packet
  // leaves.
  RTCStatsMember<double> total_packet_send_delay;
  RTCStatsMember<std::string> quality_limitation_reason;
  RTCStatsMember<std::string> encoder_implementation;
  // The "remote-inbound-rtp" object of the same SSRC, once the far end sent a receiver report.
  RTCStatsMember<std::string> remote_id;

  // Exists next to the inherited frame_width under a different key, so an outbound object can
  // carry both. Setting one does not fill the other.
  RTCNonStandardStatsMember<uint32_t> video_frame_width;     // "videoFrameWidth"
  RTCNonStandardStatsMember<uint32_t> video_frame_height;    // "videoFrameHeight"
  RTCNonStandardStatsMember<uint32_t> encode_usage;          // "encodeUsage"
  RTCNonStandardStatsMember<double> fec_redundancy_ratio;
  RTCNonStandardStatsMember<double> rtx_redundancy_ratio;
  RTCNonStandardStatsMember<uint64_t> source_bitrate_bps;
  RTCNonStandardStatsMember<uint64_t> target_media_bitrate;  // "targetMediaBitrate", bits per second
};

// "remote-inbound-rtp": what the far end reports (RTCP receiver reports) about one of our sent streams.
class RTCRemoteInboundRtpStreamStats final : public RTCRTPStreamStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCRemoteInboundRtpStreamStats(const std::string& id, int64_t timestamp_us);
  RTCRemoteInboundRtpStreamStats(const RTCRemoteInboundRtpStreamStats& other) = default;
  ~RTCRemoteInboundRtpStreamStats() override;

  RTCStatsMember<int32_t> packets_lost;
  RTCStatsMember<double> jitter;
  // Covers only the interval since the previous receiver report, while packets_lost is cumulative.
  // RTCP carries it as a fraction of 256, so 64 on the wire is 0.25.
  RTCStatsMember<double> fraction_lost;
  // Id of the "outbound-rtp" object this report is about, the reverse of that object's remote_id.
  RTCStatsMember<std::string> local_id;
  // Seconds.
  RTCStatsMember<double> round_trip_time;
  RTCStatsMember<double> total_round_trip_time;
  // The divisor for total_round_trip_time: 0.6 s over 12 measurements is 0.05 s. It is zero until
  // a report allows a measurement, so check it first.
  RTCStatsMember<int32_t> round_trip_time_measurements;
};

// "remote-outbound-rtp": the far end's sender reports about one of our received streams.
class RTCRemoteOutboundRtpStreamStats final : public RTCRTPStreamStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCRemoteOutboundRtpStreamStats(const std::string& id, int64_t timestamp_us);
  RTCRemoteOutboundRtpStreamStats(const RTCRemoteOutboundRtpStreamStats& other) = default;
  ~RTCRemoteOutboundRtpStreamStats() override;

  // Id of the matching "inbound-rtp" object. Comparing packets_sent here with its packets_received
  // is only approximate, since packets may still be in flight and the two counts are taken at
  // different times.
  RTCStatsMember<std::string> local_id;
  // Milliseconds since the epoch, as the far end stamped its report.
  RTCStatsMember<double> remote_timestamp;
  RTCStatsMember<uint64_t> reports_sent;
  RTCStatsMember<uint32_t> packets_sent;
  RTCStatsMember<uint64_t> bytes_sent;
};

// "media-source"
class RTCMediaSourceStats : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCMediaSourceStats(const RTCMediaSourceStats& other) = default;
  ~RTCMediaSourceStats() override;

  RTCStatsMember<std::string> track_identifier;
  RTCStatsMember<std::string> kind;

 protected:
  // Protected: a source is created as RTCAudioSourceStats or RTCVideoSourceStats, and kind must
  // match the class chosen.
  RTCMediaSourceStats(const std::string& id, int64_t timestamp_us);
};

class RTCAudioSourceStats final : public RTCMediaSourceStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCAudioSourceStats(const std::string& id, int64_t timestamp_us);
  RTCAudioSourceStats(const RTCAudioSourceStats& other) = default;
  ~RTCAudioSourceStats() override;

  // 0..1, linear.
  RTCStatsMember<double> audio_level;
  // Works like the energy and duration pair of the track object but is measured at the source,
  // before encoding and the network.
  RTCStatsMember<double> total_audio_energy;
  RTCStatsMember<double> total_samples_duration;
};

class RTCVideoSourceStats final : public RTCMediaSourceStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCVideoSourceStats(const std::string& id, int64_t timestamp_us);
  RTCVideoSourceStats(const RTCVideoSourceStats& other) = default;
  ~RTCVideoSourceStats() override;

  RTCStatsMember<uint32_t> width;
  RTCStatsMember<uint32_t> height;
  RTCStatsMember<uint32_t> frames;
  // An integer here, while the track and stream objects hold a double under the same name, so code
  // shared between them must allow for both types.
  RTCStatsMember<uint32_t> frames_per_second;
};

// "transport": one per ICE/DTLS component, with the transport-wide rate and bandwidth figures.
class RTCTransportStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCTransportStats(const std::string& id, int64_t timestamp_us);
  RTCTransportStats(const RTCTransportStats& other) = default;
  ~RTCTransportStats() override;

  RTCStatsMember<uint64_t> bytes_sent;
  RTCStatsMember<uint64_t> bytes_received;
  // Only useful when RTCP runs on its own component. With RTCP multiplexed onto the RTP transport
  // there is no second object to refer to.
  RTCStatsMember<std::string> rtcp_transport_stats_id;
  // RTCDtlsTransportState
  RTCStatsMember<std::string> dtls_state;
  // Leads to the RTCIceCandidatePairStats in use and from there to both candidates. It is
  // undefined before a pair is selected, and a higher selected_candidate_pair_changes means the id
  // may differ from the last report.
  RTCStatsMember<std::string> selected_candidate_pair_id;
  RTCStatsMember<std::string> local_certificate_id;
  RTCStatsMember<std::string> remote_certificate_id;
  RTCStatsMember<std::string> tls_version;
  RTCStatsMember<std::string> dtls_cipher;
  RTCStatsMember<std::string> srtp_cipher;
  RTCStatsMember<uint32_t> selected_candidate_pair_changes;

  RTCNonStandardStatsMember<uint64_t> packets_sent;             // "packetsSent"
  RTCNonStandardStatsMember<uint64_t> discarded_packets_sent;   // "discardedPacketsSent"
  // Bytes per second over the time since the previous report.
  RTCNonStandardStatsMember<uint64_t> transport_send_bps;       // "transportSendBps"
  // Also in bytes, despite the name: multiply by 8 before comparing with the congestion control
  // figures below. 125000 here is 1000000 bits per second.
  RTCNonStandardStatsMember<uint64_t> transport_recv_bps;       // "transportRecvBps"
  // Bits per second, from congestion control.
  RTCNonStandardStatsMember<uint64_t> total_sent_bitrate;
  RTCNonStandardStatsMember<uint64_t> padding_bitrate;
  RTCNonStandardStatsMember<uint64_t> transport_estimate_bandwidth;
  RTCNonStandardStatsMember<uint64_t> transport_send_expected;
  RTCNonStandardStatsMember<uint64_t> transport_recv_expected;
  RTCNonStandardStatsMember<uint32_t> transport_send_loss;
  RTCNonStandardStatsMember<uint32_t> transport_recv_loss;
  RTCNonStandardStatsMember<double> transport_cc_loss;
  RTCNonStandardStatsMember<double> transport_cc_rtt;
  RTCNonStandardStatsMember<uint64_t> transport_delay_bandwidth;
  RTCNonStandardStatsMember<uint64_t> transport_loss_bandwidth;
  // Milliseconds, of the selected candidate pair.
  RTCNonStandardStatsMember<double> round_trip_time;            // "roundTripTime"
};

// "avsync": how far apart one remote peer's audio and video play out. Id "RTCAVSyncStats_<peer id>".
class RTCAVSyncStats final : public RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  RTCAVSyncStats(const std::string& id, int64_t timestamp_us);
  // Chosen for temporaries, such as an id just built by concatenation, so that the string can be
  // moved instead of copied. A named string still goes to the overload above.
  RTCAVSyncStats(std::string&& id, int64_t timestamp_us);
  RTCAVSyncStats(const RTCAVSyncStats& other) = default;
  ~RTCAVSyncStats() override;

  RTCNonStandardStatsMember<uint32_t> peer_id;              // "peerId"
  RTCNonStandardStatsMember<uint32_t> audio_ssrc;           // "audioSsrc"
  RTCNonStandardStatsMember<uint32_t> video_ssrc;           // "videoSsrc"
  // Estimated capture times (NTP ms) of the audio playing now and of the last video frame shown.
  RTCNonStandardStatsMember<int64_t> audio_timestamp;       // "audioTimeStamp"
  // Both times must be on the same NTP clock for the subtraction to mean anything. With audio at
  // 3900000000120 and video at 3900000000000 the difference is 120 ms. The 32-bit result covers
  // about 24 days either way, so it is only meaningful when both times are set.
  RTCNonStandardStatsMember<int64_t> video_timestamp;       // "videoTimeStamp"
  // audioTimeStamp - videoTimeStamp (low 32 bits); positive: the audio plays newer content.
  RTCNonStandardStatsMember<int32_t> av_sync_difference;    // "avSyncDifference"
  RTCNonStandardStatsMember<int32_t> av_extra_audio_delay_ms;
  RTCNonStandardStatsMember<int32_t> av_extra_video_delay_ms;
};

}  // namespace webrtc

#endif  // API_STATS_RTCSTATS_OBJECTS_H_
