/*
 * Pins the exact text that the stats-to-string functions give for end-to-end delay, FEC/RTX
 * recovery, NetEq, audio decoding calls, and the voice sender and receiver records. Each test
 * fills a struct by hand and compares the whole string, so labels, field order and single spaces
 * all count. Recovery() feeds both the recovery test and the receiver test, which print the same
 * numbers in two layouts; changing a value there means changing both expectations. The receiver
 * test also embeds the delay text, so a change to that format shows up in two tests.
 */
#include <string>

#include "api/e2e_delay_info.h"
#include "audio/audio_decoding_call_stats.h"
#include "gtest/gtest.h"
#include "media/base/media_channel.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"

namespace webrtc {
namespace media_stats_text_unittest {
namespace {

TEST(MediaStatsTextTest, EndToEndDelay) {
  E2EDelayInfo info;
  info.e2e = 180;
  info.encode_elapsed = 12;
  info.pacing_elapsed = 3;
  info.jitter_buffer_elapsed = 90;
  info.decode_elapsed = 6;
  // With no server entries, no server label is printed. The text still ends in a space, because
  // each item carries its own trailing one.
  EXPECT_EQ(E2EDelayInfoToString(info),
            "e2e:180ms encode_elapsed:12ms pacing_elapsed:3ms jitter_buffer_elapsed:90ms decode_elapsed:6ms ");
  // Each element gets its own "server:" label, in list order and after the fixed fields, so {5, 7}
  // adds "server:5ms server:7ms ".
  info.server = {5, 7};
  EXPECT_EQ(E2EDelayInfoToString(info),
            "e2e:180ms encode_elapsed:12ms pacing_elapsed:3ms jitter_buffer_elapsed:90ms decode_elapsed:6ms "
            "server:5ms server:7ms ");
}

// The values all differ from one another, so two fields swapped in the formatter would change the
// text.
FecRtxRecoverStats Recovery() {
  FecRtxRecoverStats r;
  r.expected = 1200;
  r.rtp_loss_before_recover = 0.125f;
  // 0.01f has no exact binary form, yet the expected text is the short "0.01". A formatter with
  // fixed decimals, such as std::to_string, would give "0.010000" and fail.
  r.rtp_loss_after_recover = 0.01f;
  r.fec_recover_ratio = 0.5f;
  r.rtx_recover_ratio = 0.25f;
  r.fec_redundancy_ratio = 0.2f;
  r.fec_effective_ratio = 0.75f;
  r.rtx_redundancy_ratio = 0.05f;
  // A whole ratio prints as "1", with no decimal point.
  r.rtx_effective_ratio = 1;
  // The sum of the three rates below: 500000 + 25000 + 100000 = 625000. Keep it so when editing
  // them.
  r.total_bitrate_bps = 625000;
  r.media_bitrate_bps = 500000;
  r.rtx_bitrate_bps = 25000;
  r.fec_bitrate_bps = 100000;
  return r;
}

// The print order differs from the order in which Recovery() assigns: the RTX ratios come before
// the FEC ones, and both redundancy ratios follow as a pair. Unlike the delay text, this one has
// no trailing space.
TEST(MediaStatsTextTest, RecoveryRecord) {
  EXPECT_EQ(FecRtxRecoverStatsToString(Recovery()),
            "Expected:1200 rtpLossBeforeRecover:0.125 rtpLossAfterRecover:0.01 rtxEffectiveRatio:1 "
            "rtxRecoverRatio:0.25 fecEffectiveRatio:0.75 fecRecoverRatio:0.5 rtxRedRatio:0.05 fecRedRatio:0.2 "
            "total_bitrate_bps:625000 media_bitrate_bps:500000 rtx_bitrate_bps:25000 fec_bitrate_bps:100000");
  // A default-constructed record prints all its labels with 0, which also pins the struct's
  // default values.
  EXPECT_EQ(FecRtxRecoverStatsToString(FecRtxRecoverStats()),
            "Expected:0 rtpLossBeforeRecover:0 rtpLossAfterRecover:0 rtxEffectiveRatio:0 rtxRecoverRatio:0 "
            "fecEffectiveRatio:0 fecRecoverRatio:0 rtxRedRatio:0 fecRedRatio:0 total_bitrate_bps:0 "
            "media_bitrate_bps:0 rtx_bitrate_bps:0 fec_bitrate_bps:0");
}

// Fields left unassigned are part of the check: their defaults appear in the expected text, so a
// new default or a new field in the output breaks this test.
TEST(MediaStatsTextTest, NetEqAndDecodingCalls) {
  NetEqNetworkStatistics s;
  s.current_buffer_size_ms = 60;
  s.preferred_buffer_size_ms = 80;
  s.jitter_peaks_found = 1;
  s.total_samples_received = 480000;
  s.concealed_samples = 960;
  // As a fraction this is 1638 / 16384, about 0.1; the formatter does no such division.
  s.current_expand_rate = 1638;  // Q14: printed as the integer
  // Of the four waiting times only the mean is set. The median, minimum and maximum keep their
  // default and print as -1, not 0.
  s.mean_waiting_time_ms = 42;
  // Printed under the shorter label "addedSamples".
  s.added_zero_samples = 3;
  s.interruption_count = 2;
  s.total_interruption_duration_ms = 310;
  EXPECT_EQ(NetEqNetworkStatisticsToString(s),
            " currentBufferSize: 60 preferredBufferSize: 80 jitterPeaksFound: 1 totalSamplesReceived: 480000"
            " concealedSamples: 960 silentConcealedSamples: 0 concealmentEvents: 0 jitterBufferDelayMs: 0"
            " jitterBufferEmittedCount: 0 insertedSamplesForDeceleration: 0 removedSamplesForAcceleration: 0"
            " neteqVersion: 0 fecPacketsReceived: 0 fecPacketsDiscarded: 0 inbandfecPacketsReceived: 0"
            " inbandfecPacketsDiscarded: 0 dredPacketsReceived: 0 dredPacketsDiscarded: 0"
            " currentPacketLossRate: 0 currentExpandRate: 1638 currentSpeechExpandRate: 0"
            " currentPreemptiveRate: 0 currentAccelerateRate: 0 currentSecondaryDecodedRate: 0"
            " currentSecondaryDiscardedRate: 0 currentSecondaryInbandFecDecodedRate: 0"
            " currentSecondaryInbandFecDiscardedRate: 0 currentSecondaryDredDecodedRate: 0"
            " currentSecondaryDredDiscardedRate: 0 meanWaitingTimeMs: 42 medianWaitingTimeMs: -1"
            " minWaitingTimeMs: -1 maxWaitingTimeMs: -1 addedSamples: 3 packetBufferFlushes: 0"
            " delayedPacketOutageSamples: 0 relativePacketArrivalDelayMs: 0 interruptionCount: 2"
            " totalInterruptionDurationMs: 310");
  voe::AudioDecodingCallStats d;
  d.calls_to_silence_generator = 4;
  // The decoded_* counts below add up to this: 990 + 6 + 2 + 1 + 0 + 1 = 1000. The 4 silence
  // generator calls are counted apart from it.
  d.calls_to_neteq = 1000;
  d.decoded_normal = 990;
  d.decoded_neteq_plc = 6;
  d.decoded_codec_plc = 2;
  d.decoded_cng = 1;
  d.decoded_plc_cng = 0;
  d.decoded_muted_output = 1;
  EXPECT_EQ(voe::AudioDecodingCallStatsToString(d),
            " calls_to_silence_generator: 4 calls_to_neteq: 1000 decoded_normal: 990 decoded_neteq_plc: 6"
            " decoded_codec_plc: 2 decoded_cng: 1 decoded_plc_cng: 0 decoded_muted_output: 1");
}

TEST(MediaStatsTextTest, VoiceSender) {
  cricket::VoiceSenderInfo i;
  // The SSRC is taken from the local_stats entry and printed in decimal: 0x1234 is 4660.
  i.local_stats.push_back({0x1234});
  // Larger than the 32-bit maximum of 4294967295, so a formatter that narrowed the counter would
  // print 705032704 instead.
  i.retransmitted_bytes_sent = 5000000000ull;
  i.retransmitted_packets_sent = 7;
  i.fraction_lost = 0.5f;
  i.jitter_ms = 12;
  i.rtt_ms = 80;
  i.audio_level = 3000;
  // Booleans print as 1 or 0, not as words.
  i.typing_noise_detected = true;
  i.target_bitrate_bps = 32000;
  i.audio_set_encoder_bitrate_bps = 32000;
  i.audio_sent_bitrate_bps = 30000;
  i.audio_fec_bitrate_bps = 4000;
  i.audio_arq_bitrate_bps = 1000;
  // Media, FEC and ARQ together: 30000 + 4000 + 1000 = 35000.
  i.audio_total_sent_bitrate_bps = 35000;
  i.fec_type = "rsfec";
  // From here on the labels of the averages are in camel case (jitterAvgMs), unlike the snake case
  // ones before them.
  i.jitter_avg_ms = 10;
  i.rtt_avg_ms = 75;
  i.loss_avg = 0.02f;
  i.audio_level_avg_db = 40;
  EXPECT_EQ(cricket::VoiceSenderInfoToString(i),
            " local_ssrc:4660 retransmitted_bytes_sent:5000000000 retransmitted_packets_sent:7 fraction_lost:0.5"
            " jitter_ms:12 rtt_ms:80 audio_level:3000 typing_noise_detected:1 target_bitrate_bps:32000"
            " audio_set_encoder_bitrate_bps:32000 audio_sent_bitrate_bps:30000 audio_fec_bitrate_bps:4000"
            " audio_arq_bitrate_bps:1000 audio_total_sent_bitrate_bps:35000 fec_type:rsfec jitterAvgMs:10"
            " rttAvgMs:75 lossAvg:0.02 audioLevelAvgDb:40");
}

TEST(MediaStatsTextTest, VoiceReceiver) {
  cricket::VoiceReceiverInfo i;
  i.remote_peer_id = 7;
  // Although pushed into local_stats, this SSRC is printed under "remote_ssrc", again in decimal:
  // 0xABCD is 43981.
  i.local_stats.push_back({0xABCD});
  i.packets_lost = 3;
  i.jitter_ms = 20;
  i.delay_estimate_ms = 60;
  i.expand_rate = 0.25f;
  i.speech_expand_rate = 0.125f;
  i.audio_level = 100;
  // The nested decoding counters are flattened into the line with a "decoding_" prefix; those not
  // set here print 0.
  i.decoding.calls_to_neteq = 500;
  i.decoding.decoded_normal = 495;
  i.capture_start_ntp_time_ms = 3900000000000;
  // Setting this timestamp does not fill last_packet_received_to_now_ms, a separate optional that
  // stays empty here and prints as "no optional".
  i.last_packet_received_timestamp_ms = 1700000000000;
  i.max_packet_received_interval_ms = 45;
  i.jitter_buffer_flushes = 1;
  i.relative_packet_arrival_delay_seconds = 1.5;
  i.interruption_count = 1;
  i.total_interruption_duration_ms = 200;
  i.block_duration_ms = 300;
  i.render_duration_ms = 15000;
  i.block_count = 2;
  i.block_revised_ms = 320;
  i.render_rtp_loss = 0.01f;
  // Text is copied through as it is, so the leading zeros stay.
  i.audio_frame_block_info = "00510";
  i.is_register_produce = true;
  i.avg_audio_sample_interval = 10;
  i.avg_get_audio_use = 1;
  i.fec_type = "nofec";
  i.jitter_buffer_avg_ms = 58;
  i.jitter_avg_ms = 18;
  i.rtt_avg_ms = 70;
  i.rtt = 72;
  i.loss_avg = 0.03f;
  i.audio_level_avg_db = 35;
  i.fec_packets_received = 9;
  i.secondary_decoded_rate = 0.5f;
  // Printed here in the compact "rtp:{...}" form: each triple is recover:redundancy:effective, so
  // FEC gives 0.5:0.2:0.75 and RTX 0.25:0.05:1. The bitrates are left out.
  i.rtp_recover = Recovery();
  // The expected line is split at the delay field, so the two checks below can share everything
  // around it.
  const std::string head =
      " remotePeerId:7 remote_ssrc:43981 packets_lost:3 jitter_ms:20 delay_estimate_ms:60 expand_rate:0.25"
      " speech_expand_rate:0.125 audio_level:100 decoding_calls_to_silence_generator:0"
      " decoding_calls_to_neteq:500 decoding_normal:495 decoding_plc:0 decoding_codec_plc:0 decoding_cng:0"
      " decoding_plc_cng:0 decoding_muted_output:0 capture_start_ntp_time_ms:3900000000000"
      " last_packet_received_timestamp_ms:1700000000000 last_packet_received_to_now_ms:no optional"
      " max_packet_received_interval_ms:45 jitter_buffer_flushes:1 relative_packet_arrival_delay_seconds:1.5"
      " interruption_count:1 total_interruption_duration_ms:200 block_duration_ms:300 render_duration_ms:15000"
      " block_count:2 block_revised_ms:320 render_rtp_loss:0.01 audio_frame_block_info:00510"
      " is_register_produce:1 avg_audio_sample_interval:10 avg_get_audio_use:1 fec_type:nofec E2E:";
  // No space separates the last rate from "rtp:{", so the text reads
  // "secondary_dred_discarded_rate:0rtp:{".
  const std::string tail =
      " jitterBufferAvgMs:58 jitterAvgMs:18 rttAvgMs:70 rtt:72 lossAvg:0.03 audioLevelAvgDb:35"
      " fec_packets_received:9 fec_packets_discarded:0 inbandfec_packets_received:0"
      " inbandfec_packets_discarded:0 dred_packets_received:0 dred_packets_discarded:0"
      " secondary_decoded_rate:0.5 secondary_discarded_rate:0 secondary_inbandfec_decoded_rate:0"
      " secondary_inbandfec_discarded_rate:0 secondary_dred_decoded_rate:0 secondary_dred_discarded_rate:0"
      "rtp:{ Expect:1200 Loss(before:after):0.125-0.01 Recover(recover:red:effect) Fec:0.5:0.2:0.75: Rtx:0.25:0.05:1:}";
  // An absent e2e_delay prints "null", so the "E2E:" label is never left without a value.
  EXPECT_EQ(cricket::VoiceReceiverInfoToString(i), head + "null" + tail);
  E2EDelayInfo e2e;
  e2e.e2e = 150;
  e2e.server = {4};
  i.e2e_delay = e2e;
  // The delay text ends in a space and the tail starts with one, so two spaces in a row are
  // expected after "server:4ms". Delay parts that were not set print as 0ms.
  EXPECT_EQ(cricket::VoiceReceiverInfoToString(i),
            head + "e2e:150ms encode_elapsed:0ms pacing_elapsed:0ms jitter_buffer_elapsed:0ms decode_elapsed:0ms "
                   "server:4ms " + tail);
}

}  // namespace
}  // namespace media_stats_text_unittest
}  // namespace webrtc
