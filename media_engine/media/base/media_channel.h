// Per-stream figures a media channel reports (one sender or receiver per SSRC group), which the statistics
// collector turns into RTP stream, track and source objects. Only figures someone reads live here; a figure
// that is not measured stays at its "unset" value (optional empty, or the documented default).
#ifndef MEDIA_BASE_MEDIA_CHANNEL_H_
#define MEDIA_BASE_MEDIA_CHANNEL_H_

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/e2e_delay_info.h"
#include "audio/audio_decoding_call_stats.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"

namespace cricket {

// The engine's own per-stream figures beyond the standard set, each unset until the media layer measures
// it. Names match the statistics members they become (api/stats/rtcstats_objects.h).
// X(type, name) for members both directions carry.
#define CRICKET_RTP_STREAM_EXTRA_FIELDS(X)            \
  X(uint32_t, remote_peer_id)                          \
  X(double, round_trip_time)                           \
  X(uint64_t, media_bitrate)                           \
  X(int32_t, e2e_delay)                                \
  X(int32_t, encode_elapsed)                           \
  X(int32_t, pacing_elapsed)                           \
  X(int32_t, server_transform_elapsed)                 \
  X(int32_t, jitter_buffer_elapsed)                    \
  X(int32_t, decode_elapsed)                           \
  X(int32_t, jitter_buffer_avg_ms)                     \
  X(int32_t, jitter_avg_ms)                            \
  X(int32_t, rtt_avg_ms)                               \
  X(double, loss_avg)                                  \
  X(int32_t, net_work_avg_fps)                         \
  X(int32_t, decode_avg_fps)                           \
  X(int32_t, render_avg_fps)                           \
  X(double, encode_avg_fps)                            \
  X(int32_t, audio_level_avg_db)                       \
  X(uint64_t, media_avg_bitrate_bps)                   \
  X(double, block_ex_ratio)                            \
  X(uint64_t, block_duration_ex_ms)                    \
  X(uint64_t, render_duration_ex_ms)                   \
  X(int32_t, block_ex_threshold)                       \
  X(int32_t, audio_render_avg_sample_interval)         \
  X(int32_t, neteq_avg_use_ms)                         \
  X(std::string, block_info)                           \
  X(int32_t, is_register_produce)                      \
  X(int32_t, fps_drop_by_encoder_que)                  \
  X(int32_t, fps_drop_by_rate_limiter)                 \
  X(int32_t, max_packet_received_interval_ms)          \
  X(int32_t, block_revised_ms)                         \
  X(double, render_rtp_loss)                           \
  X(int32_t, video_pre_processing_cost_ms)             \
  X(int32_t, smooth_render_fps)                        \
  X(int32_t, smooth_render_cost_ms)                    \
  X(int32_t, smooth_render_drop_frames)                \
  X(uint64_t, media_set_encoder_bitrate_bps)           \
  X(uint64_t, media_sent_bitrate_bps)                  \
  X(uint64_t, media_fec_bitrate_bps)                   \
  X(uint64_t, media_arq_bitrate_bps)                   \
  X(uint64_t, media_total_sent_bitrate_bps)            \
  X(int32_t, qp_avg)                                   \
  X(int32_t, up_link_cost_ms)                          \
  X(int32_t, down_link_cost_ms)                        \
  X(int32_t, video_post_processing_cost_ms)            \
  X(uint32_t, jb_decodable_frames)                     \
  X(uint32_t, rejected_frames)                         \
  X(uint32_t, jb_dropped_frames)                       \
  X(uint32_t, decode_dropped_frames)                   \
  X(uint32_t, decode_failed_frames)                    \
  X(uint64_t, feedback_min_bitrate)                    \
  X(uint64_t, feedback_max_bitrate)                    \
  X(int32_t, send_pkt_cost_ms_avg)                     \
  X(int32_t, send_pkt_cost_ms_max)                     \
  X(int32_t, mas_managed_status)                       \
  X(uint64_t, total_bitrate)                           \
  X(std::string, fec_type)

// Received streams only.
#define CRICKET_INBOUND_EXTRA_FIELDS(X)      \
  X(uint32_t, jitter_buffer_delay_ms)         \
  X(double, block_ratio)                      \
  X(uint64_t, block_render_duration_ms)       \
  X(uint64_t, render_duration_ms)             \
  X(double, fec_recover_ratio)                \
  X(uint64_t, rtp_expected)                   \
  X(double, rtp_loss_after_recover)           \
  X(double, rtp_loss_before_recover)          \
  X(double, rtx_effective_ratio)              \
  X(double, rtx_recover_ratio)                \
  X(double, last_packet_received_to_now_ms)

// Sent streams only.
#define CRICKET_OUTBOUND_EXTRA_FIELDS(X) \
  X(uint32_t, video_frame_width)          \
  X(uint32_t, video_frame_height)         \
  X(uint32_t, encode_usage)               \
  X(double, fec_redundancy_ratio)         \
  X(double, rtx_redundancy_ratio)         \
  X(uint64_t, source_bitrate_bps)         \
  X(uint64_t, target_media_bitrate)

// Audio processing, jitter buffer and rendering figures of a track.
#define CRICKET_TRACK_EXTRA_FIELDS(X)                \
  X(int32_t, framerate_rendered)                      \
  X(int32_t, framerate_decoded)                       \
  X(uint64_t, in_band_fec_received_nb)                \
  X(uint64_t, in_band_fec_discarded_nb)               \
  X(uint64_t, dred_received_nb)                       \
  X(uint64_t, dred_discarded_nb)                      \
  X(uint64_t, neteq_version)                          \
  X(double, in_band_fec_decode_rate)                  \
  X(double, in_band_fec_discard_rate)                 \
  X(double, dred_decode_rate)                         \
  X(double, dred_discard_rate)                        \
  X(double, residual_echo_likelihood)                 \
  X(double, residual_echo_likelihood_recent_max)      \
  X(double, dlnoise_process_ms)                       \
  X(double, dlnoise_process_ms_max)                   \
  X(double, dlnoise_overpro_rate)                     \
  X(double, apm_process_ms)                           \
  X(double, ana_encode_speed)                         \
  X(double, packet_loss_rate)                         \
  X(double, expand_rate)                              \
  X(double, speech_expand_rate)                       \
  X(double, preemptive_rate)                          \
  X(double, accelerate_rate)                          \
  X(int32_t, echo_delay_ms)                           \
  X(int32_t, dlnoise_process_enabled)                 \
  X(int32_t, aec_process_mode)                        \
  X(int32_t, capture_audio_level)                     \
  X(uint32_t, current_buffer_size_ms)                 \
  X(uint32_t, preferred_buffer_size_ms)               \
  X(uint32_t, jitter_peaks_found)                     \
  X(std::string, dlnoise_model_ver)

// Turns one X(type, name) entry into a member: X(double, loss_avg) becomes std::optional<double>
// loss_avg. Adding an entry to a list is therefore enough to add the member to the struct built
// from it.
#define CRICKET_DECLARE_OPTIONAL_FIELD(type, name) std::optional<type> name;

// Held as `extra` by senders and receivers alike, so an entry that makes sense in one direction
// simply stays empty in the other.
struct RtpStreamExtraInfo {
  CRICKET_RTP_STREAM_EXTRA_FIELDS(CRICKET_DECLARE_OPTIONAL_FIELD)
};
// The averaged end-to-end delay as statistics members; the forwarding servers' hops count together.
inline void SetE2EDelayFields(const webrtc::E2EDelayInfo& e2e, RtpStreamExtraInfo* extra) {
  // The hops are summed in 64 bits and narrowed once at the end. Hops of 3 and 5 give 8; an empty
  // list gives 0.
  int64_t servers = 0;
  for (int64_t hop : e2e.server) servers += hop;
  // Each assignment fills its optional, so a zero delay is reported as a measured 0 from here on.
  // A caller without a measurement has to skip the call for the members to stay unset.
  extra->e2e_delay = static_cast<int32_t>(e2e.e2e);
  extra->encode_elapsed = static_cast<int32_t>(e2e.encode_elapsed);
  extra->pacing_elapsed = static_cast<int32_t>(e2e.pacing_elapsed);
  extra->server_transform_elapsed = static_cast<int32_t>(servers);
  extra->jitter_buffer_elapsed = static_cast<int32_t>(e2e.jitter_buffer_elapsed);
  extra->decode_elapsed = static_cast<int32_t>(e2e.decode_elapsed);
}
// Some names here also exist as plain members of the voice receiver, such as render_duration_ms.
// The two are separate storage, and writing one leaves the other as it was.
struct InboundExtraInfo {
  CRICKET_INBOUND_EXTRA_FIELDS(CRICKET_DECLARE_OPTIONAL_FIELD)
};
// Kept apart from the shared list so that a receiver does not carry members that describe encoding
// and sending.
struct OutboundExtraInfo {
  CRICKET_OUTBOUND_EXTRA_FIELDS(CRICKET_DECLARE_OPTIONAL_FIELD)
};
// Both directions hold this struct, although its list mixes capture-side entries such as
// echo_delay_ms with playout-side ones such as expand_rate. Whichever do not apply stay empty.
struct TrackExtraInfo {
  CRICKET_TRACK_EXTRA_FIELDS(CRICKET_DECLARE_OPTIONAL_FIELD)
};

#undef CRICKET_DECLARE_OPTIONAL_FIELD

// Has the same content as SsrcReceiverInfo but is a distinct type, so the compiler keeps the two
// ends apart: a sender's local_stats hold this type and its remote_stats the other, while a
// receiver has them the other way round.
struct SsrcSenderInfo {
  uint32_t ssrc = 0;
};

struct SsrcReceiverInfo {
  uint32_t ssrc = 0;
};

// One RTCP receiver report block the far end sent about one of our streams.
struct ReportBlockInfo {
  // Identifies our stream that the block is about, not the end that reported it, so it is the
  // value to match against a sender's local SSRCs.
  uint32_t source_ssrc = 0;
  // Signed because RTCP's cumulative loss can go below zero: duplicates count as received, so more
  // packets may arrive than were expected.
  int32_t packets_lost = 0;
  // 0..1
  double fraction_lost = 0.0;
  // Seconds.
  double jitter_seconds = 0.0;
  // Latest round-trip time from this block's LSR/DLSR, and their sum and count; unset without a measurement.
  std::optional<double> round_trip_time_seconds;
  // The mean is this sum divided by the count below, so 0.3 s over 3 measurements gives 0.1 s. The
  // count starts at 0 and has to be checked before dividing.
  double total_round_trip_time_seconds = 0.0;
  int32_t round_trip_time_measurements = 0;
};

// The part that voice and video senders share. The structs are plain data without a virtual
// destructor, and the derived ones are stored by value in their own vectors rather than through
// this base.
struct MediaSenderInfo {
  // The first local SSRC, 0 when none.
  uint32_t ssrc() const { return local_stats.empty() ? 0 : local_stats[0].ssrc; }

  int64_t payload_bytes_sent = 0;
  int64_t header_and_padding_bytes_sent = 0;
  uint64_t retransmitted_bytes_sent = 0;
  int packets_sent = 0;
  uint64_t retransmitted_packets_sent = 0;
  // The zero defaults here and in fraction_lost look the same as a loss-free stream, unlike
  // rtt_ms, whose -1 marks a missing measurement.
  int packets_lost = 0;
  float fraction_lost = 0.0f;
  // -1: unknown.
  int64_t rtt_ms = -1;
  std::string codec_name;
  // Optional because 0 is itself a valid RTP payload type and could not serve as "none".
  std::optional<int> codec_payload_type;
  // Order matters: ssrc() returns the first entry, so the SSRC that is to stand for the whole
  // stream has to be added first.
  std::vector<SsrcSenderInfo> local_stats;
  std::vector<SsrcReceiverInfo> remote_stats;
  // May hold several blocks or none, so anything taken from it, such as a round-trip time, needs a
  // check for emptiness first.
  std::vector<ReportBlockInfo> report_blocks;
  // The extra figures come in three groups: those both directions share, those of this direction,
  // and those of the track. A name can also occur as a plain member of a derived struct, and
  // nothing in these types keeps the two equal.
  RtpStreamExtraInfo extra;
  OutboundExtraInfo outbound_extra;
  TrackExtraInfo track_extra;
};

// Mirrors MediaSenderInfo for the receiving direction, with the SSRC types of local_stats and
// remote_stats swapped.
struct MediaReceiverInfo {
  // Returns the first SSRC, or 0 when the list is empty. VoiceReceiverInfoToString prints this
  // value under the label remote_ssrc.
  uint32_t ssrc() const { return local_stats.empty() ? 0 : local_stats[0].ssrc; }

  int64_t payload_bytes_rcvd = 0;
  int64_t header_and_padding_bytes_rcvd = 0;
  int packets_rcvd = 0;
  int packets_lost = 0;
  float fraction_lost = 0.0f;
  std::string codec_name;
  // As for senders, unset has to differ from 0, which is a valid payload type.
  std::optional<int> codec_payload_type;
  std::vector<SsrcReceiverInfo> local_stats;
  std::vector<SsrcSenderInfo> remote_stats;
  // Milliseconds since the epoch.
  std::optional<int64_t> last_packet_received_timestamp_ms;
  uint32_t nacks_sent = 0;
  // From the far end's RTCP sender reports; unset until one arrived.
  std::optional<int64_t> last_sender_report_remote_timestamp_ms;
  // These three stay at 0 until a sender report arrives. The optional timestamp above tells that
  // state apart from a report that really carried zeros.
  uint32_t sender_reports_packets_sent = 0;
  uint64_t sender_reports_bytes_sent = 0;
  uint64_t sender_reports_reports_count = 0;
  RtpStreamExtraInfo extra;
  InboundExtraInfo inbound_extra;
  TrackExtraInfo track_extra;
};

// Adds the voice figures that VoiceSenderInfoToString logs. Averages such as rtt_avg_ms are plain
// numbers here, and again optionals of the same name inside `extra`; the log text reads the plain
// ones.
struct VoiceSenderInfo : public MediaSenderInfo {
  // 0..32767 (16-bit sample scale).
  int audio_level = 0;
  // Energy and duration belong together: the RMS level over an interval is the square root of the
  // energy gained divided by the duration gained. A gain of 0.5 over 2 s gives sqrt(0.25) = 0.5.
  double total_input_energy = 0.0;
  double total_input_duration = 0.0;
  // Unset, unlike the zero defaults around them, because 0 dB is a possible value for both echo
  // figures.
  std::optional<double> echo_return_loss;
  std::optional<double> echo_return_loss_enhancement;
  // The far end's reports and the encoder.
  int jitter_ms = 0;
  bool typing_noise_detected = false;
  int64_t target_bitrate_bps = 0;
  int audio_set_encoder_bitrate_bps = 0;
  int audio_sent_bitrate_bps = 0;
  int audio_fec_bitrate_bps = 0;
  int audio_arq_bitrate_bps = 0;
  int audio_total_sent_bitrate_bps = 0;
  // Empty until set, and an empty text still gets its label in the log line.
  std::string fec_type;
  // Averages of the periodic samples since the previous statistics call.
  int jitter_avg_ms = 0;
  int rtt_avg_ms = 0;
  float loss_avg = 0;
  int audio_level_avg_db = 0;
};

// Unlike the optional extras, most members here are plain numbers, so a stream that has not played
// anything yet reads as zeros.
struct VoiceReceiverInfo : public MediaReceiverInfo {
  int jitter_ms = 0;
  int jitter_buffer_ms = 0;
  int jitter_buffer_preferred_ms = 0;
  int audio_level = 0;
  double total_output_energy = 0.0;
  // The base for the concealment figures below: 480 concealed samples out of 48000 received are 1
  // %. It can be 0 on a new stream, so a ratio needs a check first.
  uint64_t total_samples_received = 0;
  double total_output_duration = 0.0;
  uint64_t concealed_samples = 0;
  // Part of concealed_samples, not an addition to it, so summing the two would count the silent
  // samples twice.
  uint64_t silent_concealed_samples = 0;
  uint64_t concealment_events = 0;
  // A sum over the samples that left the buffer. Divided by the emitted count it gives the mean
  // delay: 4800 s over 48000 samples is 0.1 s each.
  double jitter_buffer_delay_seconds = 0.0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t jitter_buffer_flushes = 0;

  uint32_t remote_peer_id = 0;
  uint32_t delay_estimate_ms = 0;
  float expand_rate = 0;
  float speech_expand_rate = 0;
  // VoiceReceiverInfoToString prints these counters one by one under its own labels instead of
  // calling AudioDecodingCallStatsToString, so a new counter needs adding in both places to show
  // up in both texts.
  webrtc::voe::AudioDecodingCallStats decoding;
  // -1 means not known, and the log line prints it as it stands.
  int64_t capture_start_ntp_time_ms = -1;
  // Empty means there is nothing to measure from, which the log shows as "no optional". A 0 would
  // instead claim that a packet has just arrived.
  std::optional<int64_t> last_packet_received_to_now_ms;
  std::optional<int64_t> max_packet_received_interval_ms;
  // In seconds, while NetEqNetworkStatistics names its figure in milliseconds: 250 there
  // corresponds to 0.25 here.
  double relative_packet_arrival_delay_seconds = 0;
  int interruption_count = 0;
  int total_interruption_duration_ms = 0;
  // Audio render block statistics.
  uint32_t block_duration_ms = 0;
  uint32_t render_duration_ms = 0;
  int block_count = 0;
  uint32_t block_revised_ms = 0;
  float render_rtp_loss = 0;
  std::string audio_frame_block_info;
  bool is_register_produce = false;
  // The audio pulls: average interval and duration.
  int64_t avg_audio_sample_interval = 0;
  int64_t avg_get_audio_use = 0;
  std::string fec_type;
  // Empty until a delay is known. SetE2EDelayFields takes the value by reference, so this has to
  // be checked before it is dereferenced for that call.
  std::optional<webrtc::E2EDelayInfo> e2e_delay;
  int jitter_buffer_avg_ms = 0;
  int jitter_avg_ms = 0;
  int rtt_avg_ms = 0;
  int rtt = 0;
  float loss_avg = 0;
  int audio_level_avg_db = 0;
  // Separately sent FEC, in-band FEC and DRED each have their own received and discarded pair,
  // matching the three groups in NetEqNetworkStatistics.
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t inbandfec_packets_received = 0;
  uint64_t inbandfec_packets_discarded = 0;
  uint64_t dred_packets_received = 0;
  uint64_t dred_packets_discarded = 0;
  float secondary_decoded_rate = 0;
  float secondary_discarded_rate = 0;
  float secondary_inbandfec_decoded_rate = 0;
  float secondary_inbandfec_discarded_rate = 0;
  float secondary_dred_decoded_rate = 0;
  float secondary_dred_discarded_rate = 0;
  // Voice carries the same loss-repair record as video; the receiver's log text ends with a
  // shortened form of it.
  webrtc::FecRtxRecoverStats rtp_recover;
};

// The texts the voice media channel logs for each stream (one label-value pair after the other).
std::string VoiceSenderInfoToString(const VoiceSenderInfo& info);
// Reads the stream's SSRC through ssrc(), so a receiver without local_stats is logged with SSRC 0.
std::string VoiceReceiverInfoToString(const VoiceReceiverInfo& info);

struct VideoSenderInfo : public MediaSenderInfo {
  // Counts the RTCP requests the far end made about this stream: FIR and PLI ask for a key frame,
  // NACK for lost packets again. VideoReceiverInfo has the opposite side in firs_sent and
  // plis_sent.
  int firs_rcvd = 0;
  int plis_rcvd = 0;
  int nacks_rcvd = 0;
  // The size after scaling, so it can be smaller than the input size below: a 1280x720 source may
  // go out as 640x360.
  int send_frame_width = 0;
  int send_frame_height = 0;
  // The source's frames, before scaling.
  int input_width = 0;
  int input_height = 0;
  int framerate_input = 0;
  int framerate_sent = 0;
  int nominal_bitrate = 0;
  uint32_t frames_encoded = 0;
  // Counted within frames_encoded as well, so the number of delta frames is the difference of the
  // two.
  uint32_t key_frames_encoded = 0;
  // Divided by frames_encoded this gives the mean cost of a frame: 4500 ms over 900 frames is 5
  // ms. No frame may have been encoded yet, so the divisor can be 0.
  uint64_t total_encode_time_ms = 0;
  uint64_t total_encoded_bytes_target = 0;
  uint32_t frames_sent = 0;
  uint32_t huge_frames_sent = 0;
  uint64_t total_packet_send_delay_ms = 0;
  // A sum over frames, meaningful only next to the frame count: 27000 over 900 frames is a mean QP
  // of 30. Unset keeps a missing QP apart from a sum of 0.
  std::optional<uint64_t> qp_sum;
  std::string encoder_implementation_name;
  // "none", "cpu", "bandwidth" or "other".
  std::string quality_limitation_reason = "none";
  std::string rid;
};

struct VideoReceiverInfo : public MediaReceiverInfo {
  int firs_sent = 0;
  int plis_sent = 0;
  int frame_width = 0;
  int frame_height = 0;
  // The three rates follow a frame from arrival through decoding to output, so a drop between two
  // of them shows the stage that loses frames. With 30, 30 and 20, ten frames a second are lost
  // after decoding.
  int framerate_rcvd = 0;
  int framerate_decoded = 0;
  int framerate_output = 0;
  uint32_t frames_received = 0;
  uint32_t frames_decoded = 0;
  // Key frames are part of frames_decoded too and are not to be added to it.
  uint32_t key_frames_decoded = 0;
  uint32_t frames_rendered = 0;
  uint32_t frames_dropped = 0;
  std::optional<uint64_t> qp_sum;
  uint64_t total_decode_time_ms = 0;
  std::string decoder_implementation_name;
  uint32_t freeze_count = 0;
  uint32_t pause_count = 0;
  uint32_t total_freezes_duration_ms = 0;
  uint32_t total_pauses_duration_ms = 0;
  uint32_t total_frames_duration_ms = 0;
  // As for voice, the mean is this sum over the emitted count, but here the units emitted are
  // frames rather than audio samples.
  double jitter_buffer_delay_seconds = 0.0;
  uint64_t jitter_buffer_emitted_count = 0;
  int jitter_ms = 0;
  // Held as an optional as in the voice receiver, so that an unmeasured delay is not taken for a
  // delay of 0.
  std::optional<webrtc::E2EDelayInfo> e2e_delay;
  // How the stream's losses were repaired since the previous report, with the redundancy ratios.
  webrtc::FecRtxRecoverStats rtp_recover;
};

// A negotiated codec of one media section.
struct RtpCodecStatsInfo {
  int payload_type = 0;
  // "audio/opus", "video/H264"
  std::string mime_type;
  // In Hz, the unit of the codec's RTP timestamps: 48000 for Opus and 90000 for the usual video
  // codecs. It need not equal the audio sampling rate in use.
  int clock_rate = 0;
  // Unset for codecs where channels have no meaning, such as video.
  std::optional<int> num_channels;
  // The a=fmtp parameters as in SDP ("minptime=10;useinbandfec=1"); empty when none.
  std::string sdp_fmtp_line;
};

// Everything one voice media channel reports at once. The codecs are kept per direction, since the
// same payload type number may stand for different codecs when sending and receiving.
struct VoiceMediaInfo {
  std::vector<VoiceSenderInfo> senders;
  std::vector<VoiceReceiverInfo> receivers;
  std::map<int, RtpCodecStatsInfo> send_codecs;
  std::map<int, RtpCodecStatsInfo> receive_codecs;
};

// The same layout for video. The two types share no base, so code that handles both has to be
// written twice or as a template.
struct VideoMediaInfo {
  std::vector<VideoSenderInfo> senders;
  std::vector<VideoReceiverInfo> receivers;
  std::map<int, RtpCodecStatsInfo> send_codecs;
  std::map<int, RtpCodecStatsInfo> receive_codecs;
};

}  // namespace cricket

#endif  // MEDIA_BASE_MEDIA_CHANNEL_H_
