// The statistics texts of the receive and send paths' log lines.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>

#include "api/e2e_delay_info.h"
#include "audio/audio_decoding_call_stats.h"
#include "media/base/media_channel.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"

namespace {

// Appends one printf-formatted piece.
void Append(std::string* out, const char* format, ...) {
  // Bounds one piece to 255 characters plus the terminator. Texts of unknown length, such as
  // fec_type, are therefore joined with += by the callers and not passed through here.
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it stored. A text of 300
  // characters gives n = 300 while the buffer holds 255, so 255 are appended; using n directly
  // would read past the buffer. A negative n reports a formatting error and appends nothing.
  if (n > 0) out->append(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
}

// The label is written in both cases, so a reader of the log finds the field whether or not it was
// measured. It is appended as plain text, so a percent sign in it would do no harm.
void AppendOptional(std::string* out, const char* label, const std::optional<int64_t>& value) {
  out->append(label);
  if (value) {
    Append(out, "%" PRId64, *value);
  } else {
    // Contains a space, so splitting the log line at spaces yields two words for this value.
    out->append("no optional");
  }
}

// " label: value" for each pair, values in decimal.
class LabelledFields {
 public:
  // A template so that integers of any width and floating-point rates go through one chain without
  // a format string that has to match each type.
  template <typename T>
  LabelledFields& Add(const char* label, T value) {
    // The unary plus promotes small integer types to int. Without it a uint8_t of 65 would be
    // printed as the character "A" and not as 65.
    text_ << ' ' << label << ": " << +value;
    // Returning a reference lets the calls be chained on a temporary, which lives until the end of
    // the full expression; the closing str() copies the text out before then.
    return *this;
  }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

}  // namespace

namespace webrtc {

// Lists the server hops one by one, where SetE2EDelayFields adds them up. Hops of 3 and 5 come out
// as "server:3ms server:5ms ", and without hops that part is missing.
std::string E2EDelayInfoToString(const E2EDelayInfo& info) {
  std::string text;
  // Written as one piece: the labels take 86 characters and five 64-bit values at most 20 each,
  // which stays below Append's limit of 255. More fields added here have to keep within it.
  Append(&text, "e2e:%" PRId64 "ms encode_elapsed:%" PRId64 "ms pacing_elapsed:%" PRId64
                "ms jitter_buffer_elapsed:%" PRId64 "ms decode_elapsed:%" PRId64 "ms ",
         info.e2e, info.encode_elapsed, info.pacing_elapsed, info.jitter_buffer_elapsed, info.decode_elapsed);
  // One call per hop keeps the length limit independent of the number of servers. Each piece ends
  // in a space, so the whole text does too.
  for (int64_t server : info.server) Append(&text, "server:%" PRId64 "ms ", server);
  return text;
}

// The long form, including the four bitrates. The voice receiver's log line does not call it but
// writes a shorter form of its own without them.
std::string FecRtxRecoverStatsToString(const FecRtxRecoverStats& stats) {
  std::ostringstream text;
  // The first label has no space before it, unlike the texts built with LabelledFields, so a
  // caller that joins this to other text supplies the separator.
  text << "Expected:" << stats.expected << " rtpLossBeforeRecover:" << stats.rtp_loss_before_recover
       << " rtpLossAfterRecover:" << stats.rtp_loss_after_recover << " rtxEffectiveRatio:" << stats.rtx_effective_ratio
       << " rtxRecoverRatio:" << stats.rtx_recover_ratio << " fecEffectiveRatio:" << stats.fec_effective_ratio
       << " fecRecoverRatio:" << stats.fec_recover_ratio << " rtxRedRatio:" << stats.rtx_redundancy_ratio
       << " fecRedRatio:" << stats.fec_redundancy_ratio << " total_bitrate_bps:" << stats.total_bitrate_bps
       << " media_bitrate_bps:" << stats.media_bitrate_bps << " rtx_bitrate_bps:" << stats.rtx_bitrate_bps
       << " fec_bitrate_bps:" << stats.fec_bitrate_bps;
  return text.str();
}

// The figures are printed as NetEq holds them, with no unit or scale converted. The labels are
// fixed strings and not always the member's name: addedSamples shows added_zero_samples.
std::string NetEqNetworkStatisticsToString(const NetEqNetworkStatistics& s) {
  return LabelledFields()
      .Add("currentBufferSize", s.current_buffer_size_ms)
      .Add("preferredBufferSize", s.preferred_buffer_size_ms)
      .Add("jitterPeaksFound", s.jitter_peaks_found)
      .Add("totalSamplesReceived", s.total_samples_received)
      .Add("concealedSamples", s.concealed_samples)
      .Add("silentConcealedSamples", s.silent_concealed_samples)
      .Add("concealmentEvents", s.concealment_events)
      .Add("jitterBufferDelayMs", s.jitter_buffer_delay_ms)
      .Add("jitterBufferEmittedCount", s.jitter_buffer_emitted_count)
      .Add("insertedSamplesForDeceleration", s.inserted_samples_for_deceleration)
      .Add("removedSamplesForAcceleration", s.removed_samples_for_acceleration)
      .Add("neteqVersion", s.neteq_version)
      .Add("fecPacketsReceived", s.fec_packets_received)
      .Add("fecPacketsDiscarded", s.fec_packets_discarded)
      .Add("inbandfecPacketsReceived", s.inband_fec_packets_received)
      .Add("inbandfecPacketsDiscarded", s.inband_fec_packets_discarded)
      .Add("dredPacketsReceived", s.dred_packets_received)
      .Add("dredPacketsDiscarded", s.dred_packets_discarded)
      .Add("currentPacketLossRate", s.current_packet_loss_rate)
      .Add("currentExpandRate", s.current_expand_rate)
      .Add("currentSpeechExpandRate", s.current_speech_expand_rate)
      .Add("currentPreemptiveRate", s.current_preemptive_rate)
      .Add("currentAccelerateRate", s.current_accelerate_rate)
      .Add("currentSecondaryDecodedRate", s.current_secondary_decoded_rate)
      .Add("currentSecondaryDiscardedRate", s.current_secondary_discarded_rate)
      .Add("currentSecondaryInbandFecDecodedRate", s.current_secondary_inband_fec_decoded_rate)
      .Add("currentSecondaryInbandFecDiscardedRate", s.current_secondary_inband_fec_discarded_rate)
      .Add("currentSecondaryDredDecodedRate", s.current_secondary_dred_decoded_rate)
      .Add("currentSecondaryDredDiscardedRate", s.current_secondary_dred_discarded_rate)
      .Add("meanWaitingTimeMs", s.mean_waiting_time_ms)
      .Add("medianWaitingTimeMs", s.median_waiting_time_ms)
      .Add("minWaitingTimeMs", s.min_waiting_time_ms)
      .Add("maxWaitingTimeMs", s.max_waiting_time_ms)
      .Add("addedSamples", s.added_zero_samples)
      .Add("packetBufferFlushes", s.packet_buffer_flushes)
      .Add("delayedPacketOutageSamples", s.delayed_packet_outage_samples)
      .Add("relativePacketArrivalDelayMs", s.relative_packet_arrival_delay_ms)
      .Add("interruptionCount", s.interruption_count)
      .Add("totalInterruptionDurationMs", s.total_interruption_duration_ms)
      .str();
}

namespace voe {

// The labels equal the member names here, while VoiceReceiverInfoToString prints the same counters
// with a decoding_ prefix.
std::string AudioDecodingCallStatsToString(const AudioDecodingCallStats& s) {
  return LabelledFields()
      .Add("calls_to_silence_generator", s.calls_to_silence_generator)
      .Add("calls_to_neteq", s.calls_to_neteq)
      .Add("decoded_normal", s.decoded_normal)
      .Add("decoded_neteq_plc", s.decoded_neteq_plc)
      .Add("decoded_codec_plc", s.decoded_codec_plc)
      .Add("decoded_cng", s.decoded_cng)
      .Add("decoded_plc_cng", s.decoded_plc_cng)
      .Add("decoded_muted_output", s.decoded_muted_output)
      .str();
}

}  // namespace voe
}  // namespace webrtc

namespace cricket {

// Mixes figures of the shared base with the voice ones in a fixed order, each label starting with
// a space. The averages are taken from the struct's own members, not from the optionals in
// `extra`.
std::string VoiceSenderInfoToString(const VoiceSenderInfo& i) {
  std::string t;
  Append(&t, " local_ssrc:%u", i.ssrc());
  // The PRIu64 and PRId64 macros supply the right conversion for 64-bit values on each platform.
  // Append takes variable arguments, so a conversion that does not match the argument's type is
  // undefined behaviour.
  Append(&t, " retransmitted_bytes_sent:%" PRIu64, i.retransmitted_bytes_sent);
  Append(&t, " retransmitted_packets_sent:%" PRIu64, i.retransmitted_packets_sent);
  // %g prints up to six significant digits and drops trailing zeros, so 0.05 appears as "0.05" and
  // 0 as "0". The float is widened to double when passed as a variable argument.
  Append(&t, " fraction_lost:%g", i.fraction_lost);
  Append(&t, " jitter_ms:%d", i.jitter_ms);
  // An unknown round-trip time shows up as -1.
  Append(&t, " rtt_ms:%" PRId64, i.rtt_ms);
  Append(&t, " audio_level:%d", i.audio_level);
  Append(&t, " typing_noise_detected:%d", i.typing_noise_detected ? 1 : 0);
  Append(&t, " target_bitrate_bps:%" PRId64, i.target_bitrate_bps);
  Append(&t, " audio_set_encoder_bitrate_bps:%d", i.audio_set_encoder_bitrate_bps);
  Append(&t, " audio_sent_bitrate_bps:%d", i.audio_sent_bitrate_bps);
  Append(&t, " audio_fec_bitrate_bps:%d", i.audio_fec_bitrate_bps);
  Append(&t, " audio_arq_bitrate_bps:%d", i.audio_arq_bitrate_bps);
  Append(&t, " audio_total_sent_bitrate_bps:%d", i.audio_total_sent_bitrate_bps);
  // Joined directly, so the text is neither cut at 255 characters nor read as a format. When it is
  // empty the label is followed at once by the next field.
  t += " fec_type:" + i.fec_type;
  Append(&t, " jitterAvgMs:%d", i.jitter_avg_ms);
  Append(&t, " rttAvgMs:%d", i.rtt_avg_ms);
  Append(&t, " lossAvg:%g", i.loss_avg);
  Append(&t, " audioLevelAvgDb:%d", i.audio_level_avg_db);
  return t;
}

// Follows the receiver's struct from identity and loss through decoding, buffering and rendering
// to repair. Missing optionals are spelled out instead of being left out, so the set of labels
// does not change from call to call.
std::string VoiceReceiverInfoToString(const VoiceReceiverInfo& i) {
  std::string t;
  Append(&t, " remotePeerId:%u", i.remote_peer_id);
  Append(&t, " remote_ssrc:%u", i.ssrc());
  Append(&t, " packets_lost:%u", static_cast<unsigned>(i.packets_lost));
  Append(&t, " jitter_ms:%u", static_cast<unsigned>(i.jitter_ms));
  Append(&t, " delay_estimate_ms:%u", i.delay_estimate_ms);
  Append(&t, " expand_rate:%g", i.expand_rate);
  Append(&t, " speech_expand_rate:%g", i.speech_expand_rate);
  Append(&t, " audio_level:%d", i.audio_level);
  Append(&t, " decoding_calls_to_silence_generator:%d", i.decoding.calls_to_silence_generator);
  Append(&t, " decoding_calls_to_neteq:%d", i.decoding.calls_to_neteq);
  Append(&t, " decoding_normal:%d", i.decoding.decoded_normal);
  // The short label covers concealment done by NetEq itself; concealment done by the codec is on
  // the next line.
  Append(&t, " decoding_plc:%d", i.decoding.decoded_neteq_plc);
  Append(&t, " decoding_codec_plc:%d", i.decoding.decoded_codec_plc);
  Append(&t, " decoding_cng:%d", i.decoding.decoded_cng);
  Append(&t, " decoding_plc_cng:%d", i.decoding.decoded_plc_cng);
  Append(&t, " decoding_muted_output:%d", i.decoding.decoded_muted_output);
  // Prints -1 as long as the capture time is not known.
  Append(&t, " capture_start_ntp_time_ms:%" PRId64, i.capture_start_ntp_time_ms);
  // These three can be absent and go through AppendOptional, since 0 would read as a real time or
  // interval.
  AppendOptional(&t, " last_packet_received_timestamp_ms:", i.last_packet_received_timestamp_ms);
  AppendOptional(&t, " last_packet_received_to_now_ms:", i.last_packet_received_to_now_ms);
  AppendOptional(&t, " max_packet_received_interval_ms:", i.max_packet_received_interval_ms);
  Append(&t, " jitter_buffer_flushes:%" PRIu64, i.jitter_buffer_flushes);
  Append(&t, " relative_packet_arrival_delay_seconds:%g", i.relative_packet_arrival_delay_seconds);
  Append(&t, " interruption_count:%d", i.interruption_count);
  Append(&t, " total_interruption_duration_ms:%d", i.total_interruption_duration_ms);
  Append(&t, " block_duration_ms:%u", i.block_duration_ms);
  Append(&t, " render_duration_ms:%u", i.render_duration_ms);
  Append(&t, " block_count:%d", i.block_count);
  Append(&t, " block_revised_ms:%u", i.block_revised_ms);
  Append(&t, " render_rtp_loss:%g", i.render_rtp_loss);
  // Like fec_type, appended without Append because its length is not bounded here.
  t += " audio_frame_block_info:" + i.audio_frame_block_info;
  Append(&t, " is_register_produce:%d", i.is_register_produce ? 1 : 0);
  Append(&t, " avg_audio_sample_interval:%" PRId64, i.avg_audio_sample_interval);
  Append(&t, " avg_get_audio_use:%" PRId64, i.avg_get_audio_use);
  t += " fec_type:" + i.fec_type;
  // The conditional needs both branches as std::string, hence the explicit one around "null". A
  // known delay ends in a space of its own, so two spaces then stand before the next label.
  t += " E2E:" + (i.e2e_delay ? webrtc::E2EDelayInfoToString(*i.e2e_delay) : std::string("null"));
  Append(&t, " jitterBufferAvgMs:%d", i.jitter_buffer_avg_ms);
  Append(&t, " jitterAvgMs:%d", i.jitter_avg_ms);
  Append(&t, " rttAvgMs:%d", i.rtt_avg_ms);
  Append(&t, " rtt:%d", i.rtt);
  Append(&t, " lossAvg:%g", i.loss_avg);
  Append(&t, " audioLevelAvgDb:%d", i.audio_level_avg_db);
  Append(&t, " fec_packets_received:%" PRIu64, i.fec_packets_received);
  Append(&t, " fec_packets_discarded:%" PRIu64, i.fec_packets_discarded);
  Append(&t, " inbandfec_packets_received:%" PRIu64, i.inbandfec_packets_received);
  Append(&t, " inbandfec_packets_discarded:%" PRIu64, i.inbandfec_packets_discarded);
  Append(&t, " dred_packets_received:%" PRIu64, i.dred_packets_received);
  Append(&t, " dred_packets_discarded:%" PRIu64, i.dred_packets_discarded);
  Append(&t, " secondary_decoded_rate:%g", i.secondary_decoded_rate);
  Append(&t, " secondary_discarded_rate:%g", i.secondary_discarded_rate);
  Append(&t, " secondary_inbandfec_decoded_rate:%g", i.secondary_inbandfec_decoded_rate);
  Append(&t, " secondary_inbandfec_discarded_rate:%g", i.secondary_inbandfec_discarded_rate);
  Append(&t, " secondary_dred_decoded_rate:%g", i.secondary_dred_decoded_rate);
  Append(&t, " secondary_dred_discarded_rate:%g", i.secondary_dred_discarded_rate);
  const webrtc::FecRtxRecoverStats& r = i.rtp_recover;
  Append(&t, "rtp:{ Expect:%u", r.expected);
  // The pair is joined by a dash although the label shows a colon: losses of 0.1 before and 0.02
  // after repair print as "0.1-0.02".
  Append(&t, " Loss(before:after):%g-%g", r.rtp_loss_before_recover, r.rtp_loss_after_recover);
  // The three values come in the order the label gives: recovered, redundancy, effective. Ratios
  // of 0.5, 0.2 and 0.8 print as "Fec:0.5:0.2:0.8:".
  Append(&t, " Recover(recover:red:effect) Fec:%g:%g:%g:", r.fec_recover_ratio, r.fec_redundancy_ratio,
         r.fec_effective_ratio);
  // Has no legend of its own; the values keep the order announced in the Fec piece, so the two
  // have to be changed together.
  Append(&t, " Rtx:%g:%g:%g:", r.rtx_recover_ratio, r.rtx_redundancy_ratio, r.rtx_effective_ratio);
  t += "}";
  return t;
}

}  // namespace cricket
