/*
 * Turns engine statistics into positional text lists and checks them item by item, reading the
 * same statistics once from a report object and once from its JSON document. FixtureReport
 * supplies the input, BuildFromReport and BuildFromDocument run it through BuildTransportReports,
 * and golden lists counted from position 1 hold the expected result. The document lists are the
 * report lists with some positions overridden, so a changed figure must be followed through both.
 * Later tests send the lists through RoomClentStats into recording outlets and an event reporter,
 * and SDKStatsTest checks the JSON summary of getSDKStats while a base information callback is
 * installed.
 */
#include "client/room/room_clent_stats.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "client/report/event_report_test_util.h"
#include "client/signal/sdk_settings.h"
#include "gtest/gtest.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using config_manager::ABOptimizationReason;
using Items = std::vector<std::string>;

// A list from (first position, texts) runs; every position 1..count must be given exactly once.
Items Golden(size_t count, std::initializer_list<std::pair<size_t, Items>> runs) {
  Items out(count);
  // Counts the writes to each position, so that an overlap shows as 2 and a gap as 0. Without it a
  // later run would quietly replace an earlier one, and a forgotten position would pass for an
  // expected empty text.
  std::vector<int> given(count, 0);
  for (const auto& run : runs)
    for (size_t k = 0; k < run.second.size(); ++k) {
      // Positions count from 1 while the vector counts from 0: a run that starts at 9 with five
      // texts covers positions 9 to 13, kept at indexes 8 to 12.
      size_t pos = run.first + k;
      // EXPECT and not ASSERT, because a fatal gtest assertion can stand only in a function that
      // returns void. The test therefore goes on after a bad position, and the next line has to
      // keep it away from the vector; for position 0 the index pos - 1 would wrap to a huge
      // number.
      EXPECT_TRUE(pos >= 1 && pos <= count) << pos;
      if (pos < 1 || pos > count) continue;
      out[pos - 1] = run.second[k];
      ++given[pos - 1];
    }
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(given[i], 1) << "golden position " << i + 1;
  return out;
}

// Takes the list by value, so the golden list of the caller stays as it was. Keys are positions
// from 1 and are not checked here, so they must lie within the list.
Items WithOverrides(Items items, const std::map<size_t, std::string>& overrides) {
  for (const auto& o : overrides) items[o.first - 1] = o.second;
  return items;
}

void ExpectItems(const Items& actual, const Items& expected, const std::string& what) {
  // The size is settled first because the loop indexes both lists. ASSERT leaves this helper only:
  // the calling test carries on with its next statement.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << what << " item " << i + 1;
}

StatsBaseInfo FullBase() {
  StatsBaseInfo b;
  b.info.appId = "app1";
  b.info.roomId = 3456;
  b.info.peerId = 7;
  b.info.userId = "u7";
  b.info.userRoomId = "room-a";
  b.info.callId = "call-1";
  b.info.joinTime = "1700000000000";
  b.cpuUtilization = "12.5";
  b.cpuCoreCount = "8";
  b.cpuSystem = "0.45";
  b.cpuFreqRatio = "-0.250000";
  // A negative time must survive as text: it is item 113 of a base list and item 6 of a perfStat
  // list. The 17 on the next line is item 182 of a base list and item 25, the last, of a perfStat
  // list.
  b.roomThreadDispatchMs = -1;
  b.workerThreadDispatchMs = 17;
  b.networkThreadDispatchMs = 3;
  b.memMB = "321";
  b.usedSysMem = "4096";
  b.osType = "OpenHarmony";
  b.appType = "phone";
  b.cpuTemperature = "41";
  b.batteryTemperature = "33";
  b.netType = 2;
  b.netName = "127.0.0.1";
  b.virtualBgEnabled = "vbg";
  b.beautyEffectEnabled = "beauty";
  b.disableGPU = "0";
  b.GMSSLEnabled = "false";
  b.useTmx264 = "1";
  b.tmxaiAecVersion = "a1";
  b.tmxaiAnsAecVersion = "n1";
  b.videoSubMode = 4;
  b.configVersion = "cfg7";
  b.residualEchoVersion = "2";
  return b;
}

// Twelve entries: the first group full, the second with two texts and eight empty ones.
std::vector<ABOptimizationReason> TwelveABEntries() {
  std::vector<ABOptimizationReason> entries;
  // The remainder of i by 3 yields the texts 11, 10 and 00 in turn: i = 0 sets both flags, i = 1
  // the first one, i = 2 neither. Entries 0 to 9 make up kABFirst; entries 10 and 11 give the 10
  // and 00 at the head of kABSecond.
  for (int i = 0; i < 12; ++i) entries.push_back({i % 3 != 2, i % 3 == 0});
  return entries;
}
// The two groups are not adjacent in a base list: this one fills items 79 to 88, kABSecond items
// 183 to 192. A group with too few entries is padded with empty texts and not with zeros.
const Items kABFirst = {"11", "10", "00", "11", "10", "00", "11", "10", "00", "11"};
const Items kABSecond = {"10", "00", "", "", "", "", "", "", "", ""};

// The statistics of one transport: a sent camera stream, a received audio stream and a received
// type-3 video stream, with their tracks and sources, one synchronisation object and two transports.
rtc::scoped_refptr<webrtc::RTCStatsReport> FixtureReport() {
  // The report keeps its objects sorted by id, and ToJson writes them in that order. The ids that
  // lead to events sort as AV1, I1, I2, O1, which is the order the document test expects, so
  // renaming an id here moves events there.
  auto report = webrtc::RTCStatsReport::Create(0);

  auto t1 = std::make_unique<webrtc::RTCTransportStats>("T1", 0);
  t1->bytes_sent = 1111;
  t1->bytes_received = 2222;
  t1->packets_sent = 33;
  t1->discarded_packets_sent = 4;
  // The two transport rates are reported times eight: 5000 becomes 40000 at item 115 and 6000
  // becomes 48000 at item 114. The bit rates set below them go out as they are, 70000 at item 166
  // and 800 at item 167.
  t1->transport_send_bps = 5000;
  t1->transport_recv_bps = 6000;
  t1->total_sent_bitrate = 70000;
  t1->padding_bitrate = 800;
  t1->transport_estimate_bandwidth = 900000;
  // As the send expectation is not zero, items 12 and 13 take the sending pair, 100 and 3. The
  // receiving pair, 200 and 7, must then appear nowhere; TransportTextsFollowTheSendExpectation
  // covers the opposite choice.
  t1->transport_send_expected = 100;
  t1->transport_recv_expected = 200;
  t1->transport_send_loss = 3;
  t1->transport_recv_loss = 7;
  t1->transport_cc_loss = 0.25;
  t1->transport_cc_rtt = 12.5;
  t1->transport_delay_bandwidth = 1300;
  t1->transport_loss_bandwidth = 1400;
  report->AddStats(std::move(t1));
  // A second transport whose figures must stay out of the lists. If it were picked or added, item
  // 10 would be 9 or 1120 instead of 1111, and item 115 would be 8 or 40008 instead of 40000.
  auto t2 = std::make_unique<webrtc::RTCTransportStats>("T2", 0);
  t2->bytes_sent = 9;
  t2->transport_send_bps = 1;
  report->AddStats(std::move(t2));

  // The fourth item is the object's own timestamp.
  auto sync = std::make_unique<webrtc::RTCAVSyncStats>("AV1", 123456);
  sync->peer_id = 12;
  sync->video_ssrc = 111;
  sync->audio_ssrc = 222;
  // Neither of these two timestamps has a place in kAVSync, which goes from the object timestamp
  // straight to the difference of -40.
  sync->audio_timestamp = 3900000000;
  sync->video_timestamp = 3900000040;
  sync->av_sync_difference = -40;
  sync->av_extra_audio_delay_ms = 10;
  sync->av_extra_video_delay_ms = 20;
  report->AddStats(std::move(sync));

  // The sent stream has no current frame rate of its own in the list: item 64 is the 30 of this
  // source, found through the stream's media_source_id, SV1.
  auto camera = std::make_unique<webrtc::RTCVideoSourceStats>("SV1", 0);
  camera->kind = "video";
  camera->track_identifier = "Camera1";
  camera->frames_per_second = 30;
  report->AddStats(std::move(camera));
  auto senderTrack = std::make_unique<webrtc::RTCMediaStreamTrackStats>("TS1", 0, "video");
  senderTrack->frame_width = 1280;  // a sent stream's size comes from the stream, not the track
  senderTrack->frame_height = 720;
  report->AddStats(std::move(senderTrack));

  auto o = std::make_unique<webrtc::RTCOutboundRTPStreamStats>("O1", 0);
  // The key into kStreamIds, which turns 1001 into the stream id 3456.7.2.2.0. A sent stream
  // without an SSRC or a peer to name it by is skipped, as StreamIdsTypeFieldsAndPublisherFlags
  // shows.
  o->ssrc = 1001;
  o->kind = "video";
  o->media_type = "video";
  o->track_id = "TS1";
  o->media_source_id = "SV1";
  o->fir_count = 1;
  o->pli_count = 2;
  o->nack_count = 3;
  o->qp_sum = 444;
  o->round_trip_time = 23.5;
  o->media_bitrate = 512000;
  o->e2e_delay = 11;
  // Used twice: as item 107 of the list and as the encode time of the encoder load, where the
  // tests expect 8.0 beside the 640 x 360 of this stream.
  o->encode_elapsed = 8;
  o->pacing_elapsed = 5;
  o->server_transform_elapsed = 6;
  o->jitter_buffer_elapsed = 7;
  o->decode_elapsed = 9;
  o->jitter_buffer_avg_ms = 13;
  o->jitter_avg_ms = 14;
  o->rtt_avg_ms = 15;
  o->loss_avg = 0.75;
  o->net_work_avg_fps = 29;
  o->decode_avg_fps = 28;
  o->render_avg_fps = 27;
  o->encode_avg_fps = 29.5;
  o->audio_level_avg_db = 50;
  o->media_avg_bitrate_bps = 500000;
  o->block_ex_ratio = 0.125;
  o->block_duration_ex_ms = 100;
  o->render_duration_ex_ms = 200;
  o->block_ex_threshold = 300;
  o->audio_render_avg_sample_interval = 10;
  o->neteq_avg_use_ms = 2;
  o->block_info = "b:1";
  o->is_register_produce = 1;
  o->fps_drop_by_encoder_que = 4;
  o->fps_drop_by_rate_limiter = 5;
  o->max_packet_received_interval_ms = 60;
  o->block_revised_ms = 70;
  o->render_rtp_loss = 0.5;
  o->video_pre_processing_cost_ms = 3;
  o->smooth_render_fps = 24;
  o->smooth_render_cost_ms = 6;
  o->smooth_render_drop_frames = 7;
  o->media_set_encoder_bitrate_bps = 520000;
  o->media_sent_bitrate_bps = 510000;
  o->media_fec_bitrate_bps = 10000;
  o->media_arq_bitrate_bps = 2000;
  o->media_total_sent_bitrate_bps = 522000;
  o->qp_avg = 31;
  o->up_link_cost_ms = 12;
  o->video_post_processing_cost_ms = 4;
  o->feedback_min_bitrate = 300000;
  o->feedback_max_bitrate = 2000000;
  o->send_pkt_cost_ms_avg = 1;
  o->send_pkt_cost_ms_max = 9;
  o->mas_managed_status = 1;
  o->total_bitrate = 530000;
  // Item 199, the last one. A stream that lacks this text gives 0 there when read from the report
  // and an empty text when read from the document, hence the override for the audio stream.
  o->fec_type = "rsfec";
  o->packets_sent = 400;
  o->retransmitted_packets_sent = 3;
  o->bytes_sent = 50000;
  o->header_bytes_sent = 1200;
  o->retransmitted_bytes_sent = 300;
  o->frames_encoded = 90;
  o->key_frames_encoded = 2;
  o->total_encode_time = 1.5;
  o->total_encoded_bytes_target = 7000;
  o->total_packet_send_delay = 0.75;
  // 640 x 360 is 230400 pixels, exactly the lower edge of the range counted by sendBelow921600.
  // One row less would move the stream to sendBelow230400 and break the counting test.
  o->video_frame_width = 640;
  o->video_frame_height = 360;
  o->encode_usage = 42;
  o->fec_redundancy_ratio = 0.125;
  o->rtx_redundancy_ratio = 0.0625;
  o->source_bitrate_bps = 650000;
  o->target_media_bitrate = 600000;
  report->AddStats(std::move(o));

  auto audioTrack = std::make_unique<webrtc::RTCMediaStreamTrackStats>("TR1", 0, "audio");
  // Item 62 rises with loudness. Half of full scale is 16383.5, for which ComputeRms gives 6, and
  // the expected 121 is 127 - 6; silence gives 127 - 127 = 0.
  audioTrack->audio_level = 0.5;
  audioTrack->echo_delay_ms = 35;
  // These track fractions are written with six decimals in both notations, so items 68 and 69 are
  // 0.250000 and 0.500000 in the report list too and need no override. The fractions of a stream
  // differ: short from the report, six decimals from the document.
  audioTrack->residual_echo_likelihood = 0.25;
  audioTrack->residual_echo_likelihood_recent_max = 0.5;
  audioTrack->dlnoise_process_enabled = 1;
  audioTrack->dlnoise_process_ms = 1.5;
  audioTrack->dlnoise_process_ms_max = 3.25;
  audioTrack->aec_process_mode = 2;
  audioTrack->apm_process_ms = 0.75;
  audioTrack->dlnoise_model_ver = "v3";
  audioTrack->neteq_version = 2;
  audioTrack->current_buffer_size_ms = 60;
  audioTrack->preferred_buffer_size_ms = 80;
  audioTrack->jitter_peaks_found = 1;
  audioTrack->packet_loss_rate = 0.125;
  audioTrack->expand_rate = 0.0625;
  audioTrack->speech_expand_rate = 0.03125;
  audioTrack->preemptive_rate = 0.25;
  audioTrack->accelerate_rate = 0.5;
  audioTrack->dlnoise_overpro_rate = 0.375;
  audioTrack->in_band_fec_received_nb = 10;
  audioTrack->in_band_fec_discarded_nb = 1;
  audioTrack->dred_received_nb = 4;
  audioTrack->dred_discarded_nb = 0;
  audioTrack->in_band_fec_decode_rate = 0.5;
  audioTrack->in_band_fec_discard_rate = 0.25;
  audioTrack->dred_decode_rate = 0.125;
  audioTrack->dred_discard_rate = 0.0625;
  audioTrack->ana_encode_speed = 1.25;
  audioTrack->capture_audio_level = -3;
  report->AddStats(std::move(audioTrack));

  auto a = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I1", 0);
  // Left out of kStreamIds on purpose of the expected id: with no entry for 2002 the id is made
  // from room 3456 and peer 12, giving 3456.12.1.1.1. Peer 12 is also a key of kAudioPublishers,
  // so item 130 becomes 1.
  a->ssrc = 2002;
  a->kind = "audio";
  a->media_type = "audio";
  a->track_id = "TR1";
  a->remote_peer_id = 12;
  // The document reading cuts the fraction off, so item 18 is 12.7 from the report and 12 from the
  // document.
  a->jitter = 12.7;
  a->jitter_buffer_delay_ms = 40;
  a->block_ratio = 0.5;
  a->block_render_duration_ms = 120;
  a->bytes_received = 30000;
  a->fec_recover_ratio = 0.25;
  // Cut to a whole number in the document as well: item 25 is 0.125 from the report but 0 from the
  // document.
  a->fraction_lost = 0.125;
  // RTP allows a negative loss, since duplicates can make more packets arrive than were expected.
  // The sign has to reach item 32.
  a->packets_lost = -2;
  a->packets_received = 1500;
  a->header_bytes_received = 18000;
  // Large doubles show the gap between the notations best: the report writes six significant
  // digits, 1.7e+09, and the document writes 1700000000.500000.
  a->last_packet_received_timestamp = 1700000000.5;
  a->rtp_expected = 1502;
  a->rtp_loss_after_recover = 0.0625;
  a->rtp_loss_before_recover = 0.125;
  a->rtx_effective_ratio = 0.5;
  a->rtx_recover_ratio = 0.75;
  a->total_decode_time = 0.25;
  a->last_packet_received_to_now_ms = 15.5;
  a->round_trip_time = 31.25;
  a->media_bitrate = 32000;
  a->nack_count = 5;
  a->render_duration_ms = 9000;
  report->AddStats(std::move(a));

  // The received video has no size or frame rate on the stream itself, so items 58, 59 and 64 must
  // come from this track, reached through track_id TR2.
  auto videoTrack = std::make_unique<webrtc::RTCMediaStreamTrackStats>("TR2", 0, "video");
  videoTrack->frame_width = 1280;
  videoTrack->frame_height = 720;
  videoTrack->framerate_rendered = 25;
  report->AddStats(std::move(videoTrack));
  auto v = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I2", 0);
  v->ssrc = 3003;
  v->kind = "video";
  v->media_type = "video";
  v->track_id = "TR2";
  v->remote_peer_id = 13;
  report->AddStats(std::move(v));
  return report;
}

// The fourth dot-separated field of an id becomes item 6, the type field: 2 for the camera, 3 for
// the received video. Type 3 also decides the counter that a video stream falls into, whatever its
// size.
const std::map<uint32_t, std::string> kStreamIds = {{1001, "3456.7.2.2.0"}, {3003, "3456.13.2.3.0"}};
const std::unordered_map<std::string, std::string> kAudioPublishers = {{"12", "1"}};

// The sent camera stream through the engine report, at every position.
Items CameraGoldenFromReport() {
  // Item 57 is the constant 1004, which also closes the avsync list and opens the perfStat list.
  // Item 17 is 0 and has no document override only because the fixture's streams carry timestamp
  // 0; the document reading puts the object's timestamp there.
  return Golden(
      199,
      {{1, {"3456.7.2.2.0", "12.5", "321", "1700000000000", "2", "2", "4", ""}},
       {9, {"2222", "1111", "900000", "100", "3"}},
       {14, {"outbound-rtp", "video", "1001"}},
       {17, {"0", "0", "0", "0", "0", "0", "0", "1", "0", "0", "0", "0", "0", "512000", "3", "0", "0", "2", "444",
             "0", "0", "0", "0", "0", "0", "0", "50000", "0.125", "1200", "400", "300", "3", "0.0625", "650000",
             "90", "2", "600000", "1.5", "7000", "0.75"}},
       {57, {"1004", "640", "360", "OpenHarmony", "23.5", "0", "0", "30", "41", "33", "0", "0.000000",
             "0.000000", "vbg", "0", "false", "1", "0.000000", "0.000000", "0", "a1", "n1"}},
       {79, kABFirst},
       {89, {"0.25", "12.5", "1300", "1400", "0", "0.000000", "2", "", "0", "0", "0", "0"}},
       {101, {"0.000000", "0.000000", "0.000000", "0.000000", "0.000000"}},
       {106, {"11", "8", "5", "6", "7", "9", "0.45", "-1", "48000", "40000", "42"}},
       {117, {"13", "14", "15", "0.75", "29", "28", "27", "29.5", "50", "500000"}},
       {127, {"cfg7", "0.000000", "0.000000", "0", "8", "0", "-0.250000"}},
       {134, {"0.125", "100", "200", "300", "0", "0", "0", "0", "0.000000", "0.000000", "0.000000", "0.000000"}},
       {146, {"10", "2", "0.000000", "", "b:1", "1", "0"}},
       {153, {"4", "5", "60", "70", "0.5", "", "phone", "3", "24", "6", "7"}},
       {164, {"33", "4", "70000", "800"}},
       {168, {"520000", "510000", "10000", "2000", "522000", "31", "12", "0", "4", "0", "0", "0", "0", "0"}},
       {182, {"17"}},
       {183, kABSecond},
       {193, {"300000", "2000000", "1", "9", "1", "530000", "rsfec"}}});
}
// The same stream from the JSON document: only the notation of the listed items differs.
const std::map<size_t, std::string> kCameraDocumentNotation = {
    {44, "0.125000"}, {49, "0.062500"}, {54, "1.500000"}, {56, "0.750000"}, {61, "23.500000"},
    {64, "30.000000"}, {67, "0.000000"}, {89, "0.250000"}, {90, "12.500000"}, {120, "0.750000"},
    {124, "29.500000"}, {134, "0.125000"}, {157, "0.500000"}};

// The received audio stream (made stream id, publishing peer) through the engine report.
Items AudioGoldenFromReport() {
  // The transport figures, items 9 to 13, 89 to 92, 114, 115 and 164 to 167, equal those of the
  // camera list, because both streams are reported with T1. Figures that belong to a sent stream
  // are 0 here, such as the encode time at item 107.
  return Golden(
      199,
      {{1, {"3456.12.1.1.1", "12.5", "321", "1700000000000", "2", "1", "4", ""}},
       {9, {"2222", "1111", "900000", "100", "3"}},
       {14, {"inbound-rtp", "audio", "2002"}},
       {17, {"0", "12.7", "40", "0.5", "120", "30000", "0.25", "0", "0.125", "0", "18000", "0", "1.7e+09",
             "32000", "5", "-2", "1500", "0", "0", "9000", "1502", "0.0625", "0.125", "0.5", "0.75", "0.25", "0",
             "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
       {57, {"1004", "0", "0", "OpenHarmony", "31.25", "121", "0", "0", "41", "33", "35", "0.250000", "0.500000",
             "vbg", "1", "false", "1", "1.500000", "3.250000", "2", "a1", "n1"}},
       {79, kABFirst},
       {89, {"0.25", "12.5", "1300", "1400", "12", "0.750000", "2", "v3", "2", "60", "80", "1"}},
       {101, {"0.125000", "0.062500", "0.031250", "0.250000", "0.500000"}},
       {106, {"0", "0", "0", "0", "0", "0", "0.45", "-1", "48000", "40000", "0"}},
       {117, {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
       {127, {"cfg7", "0.375000", "15.500000", "1", "8", "0", "-0.250000"}},
       {134, {"0", "0", "0", "0", "10", "1", "4", "0", "0.500000", "0.250000", "0.125000", "0.062500"}},
       {146, {"0", "0", "1.250000", "", "0", "0", "-3"}},
       {153, {"0", "0", "0", "0", "0", "", "phone", "0", "0", "0", "0"}},
       {164, {"33", "4", "70000", "800"}},
       {168, {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
       {182, {"17"}},
       {183, kABSecond},
       {193, {"0", "0", "0", "0", "0", "0", "0"}}});
}
// Three kinds of difference meet here. Fractions gain six decimals, as 0.5 becomes 0.500000 at
// item 20; items 18 and 25 are cut to whole numbers; and the absent texts at items 150 and 199 are
// empty instead of 0.
const std::map<size_t, std::string> kAudioDocumentNotation = {
    {18, "12"},        {20, "0.500000"}, {23, "0.250000"}, {25, "0"},        {29, "1700000000.500000"},
    {38, "0.062500"},  {39, "0.125000"}, {40, "0.500000"}, {41, "0.750000"}, {42, "0.250000"},
    {61, "31.250000"}, {64, "0.000000"}, {67, "35.000000"}, {89, "0.250000"}, {90, "12.500000"},
    {150, ""},         {199, ""}};

// This list has no override map: both notations must give exactly these eight texts. The order is
// peer, video SSRC, audio SSRC, object timestamp, difference, extra audio delay, extra video delay
// and the constant.
const Items kAVSync = {"12", "111", "222", "123456", "-40", "10", "20", "1004"};

struct Built {
  std::vector<StatsEventItems> events;
  StatsStreamCountInfo counts;
};

// Direction 0 is the sending side and 1 the receiving side. It does not filter the streams, as
// direction 0 still yields both received ones; it chooses which side's counters may rise and
// whether the transport's sending bit rates are filled in.
Built BuildFromReport(int direction, const StatsBaseInfo& base = FullBase()) {
  Built b;
  StatsRecordList records = StatsRecordList::FromReport(FixtureReport());
  b.events = BuildTransportReports(base, records, StatsNotation::kReport, direction, kStreamIds, kAudioPublishers,
                                   &b.counts, TwelveABEntries());
  return b;
}

// Uses the same base information, id map, publishers and A/B entries as BuildFromReport, so that a
// difference between the two results can come only from the source and its notation.
Built BuildFromDocument(const nlohmann::json& document, int direction) {
  Built b;
  StatsRecordList records = StatsRecordList::FromJson(document);
  b.events = BuildTransportReports(FullBase(), records, StatsNotation::kDocument, direction, kStreamIds,
                                   kAudioPublishers, &b.counts, TwelveABEntries());
  return b;
}

TEST(RoomClentStatsListTest, ReportAndDocumentGiveTheSameListsAtEveryPosition) {
  Built fromReport = BuildFromReport(0);
  // The document is what a transport hands out: the same report written as JSON.
  const nlohmann::json document = nlohmann::json::parse(FixtureReport()->ToJson());
  Built fromDocument = BuildFromDocument(document, 0);

  // Report order: synchronisation objects, then sent streams, then received streams (id order).
  ASSERT_EQ(fromReport.events.size(), 4u);
  // The fatal size check above protects the fixed indexes used from here on.
  EXPECT_EQ(fromReport.events[0].event, "avsync");
  ExpectItems(fromReport.events[0].items, kAVSync, "report avsync");
  EXPECT_EQ(fromReport.events[1].event, "base");
  ExpectItems(fromReport.events[1].items, CameraGoldenFromReport(), "report camera");
  ExpectItems(fromReport.events[2].items, AudioGoldenFromReport(), "report audio");
  EXPECT_EQ(fromReport.events[3].items[0], "3456.13.2.3.0");

  // Document order: AV1, I1, I2, O1.
  ASSERT_EQ(fromDocument.events.size(), 4u);
  EXPECT_EQ(fromDocument.events[0].event, "avsync");
  ExpectItems(fromDocument.events[0].items, kAVSync, "document avsync");
  ExpectItems(fromDocument.events[1].items, WithOverrides(AudioGoldenFromReport(), kAudioDocumentNotation),
              "document audio");
  EXPECT_EQ(fromDocument.events[2].items[0], "3456.13.2.3.0");
  ExpectItems(fromDocument.events[3].items, WithOverrides(CameraGoldenFromReport(), kCameraDocumentNotation),
              "document camera");

  // The received type-3 video: size and frame rate from its track, in both notations.
  for (const auto* e : {&fromReport.events[3], &fromDocument.events[2]}) {
    // Indexes are one below the positions: 5 is the type field at item 6, 57 and 58 are the size
    // at items 58 and 59, 92 is the peer at item 93.
    EXPECT_EQ(e->items[5], "3");
    EXPECT_EQ(e->items[57], "1280");
    EXPECT_EQ(e->items[58], "720");
    EXPECT_EQ(e->items[92], "13");
    EXPECT_EQ(e->items[129], "0");  // a stream id from the map is never an audio publisher
  }
  EXPECT_EQ(fromReport.events[3].items[63], "25");
  EXPECT_EQ(fromDocument.events[2].items[63], "25.000000");
}

TEST(RoomClentStatsListTest, SentVideoFeedsTheEncoderLoadAndTheCountsOfItsDirection) {
  for (bool document : {false, true}) {
    SCOPED_TRACE(document ? "document" : "report");
    const nlohmann::json json = nlohmann::json::parse(FixtureReport()->ToJson());
    Built send = document ? BuildFromDocument(json, 0) : BuildFromReport(0);
    int loads = 0;
    for (const auto& e : send.events) {
      // An encoder load belongs to the sent video alone. The avsync list and the two received
      // streams must leave it unset, so the whole report gives exactly one.
      if (!e.encoderLoad) continue;
      ++loads;
      EXPECT_EQ(e.encoderLoad->streamType, 2);
      EXPECT_EQ(e.encoderLoad->width, 640);
      EXPECT_EQ(e.encoderLoad->height, 360);
      EXPECT_FLOAT_EQ(e.encoderLoad->encodeElapsedMs, 8.0f);
    }
    EXPECT_EQ(loads, 1);
    // 640 x 360 = 230400 pixels: the counter below 921600. Received streams do not count on the send side.
    EXPECT_EQ(send.counts.sendBelow921600, 1);
    // The other sending counters must stay at 0, which shows that the stream was not counted in a
    // second range as well.
    EXPECT_EQ(send.counts.sendBelow230400 + send.counts.sendBelow54400 + send.counts.sendFrom921600 +
                  send.counts.sendType3,
              0);
    EXPECT_EQ(send.counts.recvType3, 0);

    Built recv = document ? BuildFromDocument(json, 1) : BuildFromReport(1);
    EXPECT_EQ(recv.counts.recvType3, 1);  // 1280 x 720 but of type field "3"
    EXPECT_EQ(recv.counts.recvFrom921600 + recv.counts.recvBelow921600, 0);
    EXPECT_EQ(recv.counts.sendBelow921600, 0);
    // Direction 1 carries no sending bit rates.
    EXPECT_EQ(recv.events.back().items[165], "0");
    EXPECT_EQ(recv.events.back().items[166], "0");
  }
}

// One video stream of the given size and stream id, counted on its side.
struct CountCase {
  bool sent;
  uint32_t width, height;
  std::string streamId;
  // Names the one counter that the case expects to reach 1.
  int32_t StatsStreamCountInfo::*field;
};

TEST(RoomClentStatsListTest, CounterBuckets) {
  using C = StatsStreamCountInfo;
  // The sizes sit on the edges of the ranges, whose lower bound is inclusive: 320 x 169 = 54080
  // and 320 x 170 = 54400, 640 x 359 = 229760 and 640 x 360 = 230400, and 1280 x 720 = 921600.
  // Type 3 goes before size: 0 x 0 and 160 x 90 both land in the type 3 counters.
  const CountCase cases[] = {
      {true, 320, 169, "1.2.2.1.0", &C::sendBelow54400},   {true, 320, 170, "1.2.2.1.0", &C::sendBelow230400},
      {true, 640, 359, "1.2.2.1.0", &C::sendBelow230400},  {true, 640, 360, "1.2.2.1.0", &C::sendBelow921600},
      {true, 1280, 720, "1.2.2.1.0", &C::sendFrom921600},  {true, 1280, 720, "1.2.2.3.0", &C::sendType3},
      {true, 0, 0, "1.2.2.3.0", &C::sendType3},            {false, 320, 169, "1.2.2.1.0", &C::recvBelow54400},
      {false, 320, 170, "1.2.2.1.0", &C::recvBelow230400}, {false, 640, 360, "1.2.2.1.0", &C::recvBelow921600},
      {false, 1920, 1080, "1.2.2.1.0", &C::recvFrom921600}, {false, 160, 90, "3456.12.2.3.0", &C::recvType3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.streamId);
    nlohmann::json element = {{"type", c.sent ? "outbound-rtp" : "inbound-rtp"}, {"id", "S"}, {"ssrc", 5},
                              {"mediaType", "video"}, {"trackId", "TR"}};
    // A sent stream is measured by its own frame size, a received one by its track. The received
    // element therefore gets no size, and the track below is what its count depends on.
    if (c.sent) {
      element["videoFrameWidth"] = c.width;
      element["videoFrameHeight"] = c.height;
    }
    nlohmann::json document = nlohmann::json::array(
        {element, {{"type", "track"}, {"id", "TR"}, {"frameWidth", c.width}, {"frameHeight", c.height}}});
    StatsRecordList records = StatsRecordList::FromJson(document);
    StatsStreamCountInfo counts;
    BuildTransportReports(FullBase(), records, StatsNotation::kDocument, c.sent ? 0 : 1, {{5, c.streamId}}, {},
                          &counts, {});
    // Starts from zeros, so a stream counted twice fails here just as one counted in the wrong
    // range does.
    StatsStreamCountInfo expected;
    expected.*(c.field) = 1;
    EXPECT_EQ(std::vector<int32_t>(&counts.sendBelow54400, &counts.recvType3 + 1),
              std::vector<int32_t>(&expected.sendBelow54400, &expected.recvType3 + 1));
  }
}

TEST(RoomClentStatsListTest, ReceiveCountsOfAllReceivingTransportsAddUp) {
  // The timer zeroes the counts once and hands them to every receiving transport's report.
  auto oneVideo = [](uint32_t ssrc, uint32_t width, uint32_t height) {
    auto report = webrtc::RTCStatsReport::Create(0);
    auto track = std::make_unique<webrtc::RTCMediaStreamTrackStats>("TR", 0, "video");
    track->frame_width = width;
    track->frame_height = height;
    report->AddStats(std::move(track));
    auto in = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I", 0);
    in->ssrc = ssrc;
    in->media_type = "video";
    in->track_id = "TR";
    // With an empty id map the stream is named after this peer. The resulting id is not of type 3,
    // so the frame size chooses the counter.
    in->remote_peer_id = 9;
    report->AddStats(std::move(in));
    return rtc::scoped_refptr<const webrtc::RTCStatsReport>(report);
  };
  StatsStreamCountInfo counts;
  counts.sendBelow921600 = 2;  // from the send transport's report, left alone
  std::vector<Items> reported;
  RoomClentStats::Outlets outlets;
  // The other outlets stay unset, so this also shows that reports go out with no monitor, A/B
  // source or encoder load receiver attached.
  outlets.report = [&](const std::string&, const UserInfo&, std::vector<std::string>& items) {
    reported.push_back(items);
  };
  RoomClentStats stats(outlets);
  std::map<uint32_t, std::string> ids;
  std::unordered_map<std::string, std::string> publishers;
  auto shared = oneVideo(1, 640, 360);
  auto streamA = oneVideo(2, 640, 360);
  auto streamB = oneVideo(3, 1280, 720);
  // The three calls share one counts object, and none of them may reset it: two streams of 640 x
  // 360 make 2 and the one of 1280 x 720 makes 1.
  stats.reportRTCTransportStatsEx(FullBase(), shared, 1, ids, publishers, &counts);
  stats.reportRTCTransportStatsEx(FullBase(), streamA, 1, ids, publishers, &counts);
  stats.reportRTCTransportStatsEx(FullBase(), streamB, 1, ids, publishers, &counts);
  EXPECT_EQ(reported.size(), 3u);
  EXPECT_EQ(counts.recvBelow921600, 2);
  EXPECT_EQ(counts.recvFrom921600, 1);
  EXPECT_EQ(counts.sendBelow921600, 2);

  // A null report and a non-array document report nothing and count nothing.
  rtc::scoped_refptr<const webrtc::RTCStatsReport> none;
  stats.reportRTCTransportStatsEx(FullBase(), none, 1, ids, publishers, &counts);
  stats.reportRTCTransportStats(FullBase(), nlohmann::json::object({{"type", "inbound-rtp"}}), 1, ids, publishers,
                                &counts);
  EXPECT_EQ(reported.size(), 3u);
  EXPECT_EQ(counts.recvBelow921600, 2);
}

TEST(RoomClentStatsListTest, StreamIdsTypeFieldsAndPublisherFlags) {
  // The expected id, typeField and publisher are items 1, 6 and 130. A row with reported set to
  // false expects no event, which separates a nameless sent stream, skipped, from a nameless
  // received one, kept.
  struct Case {
    const char* type;
    int64_t ssrc;
    int64_t peer;
    std::string id, typeField, publisher;
    bool reported;
  } cases[] = {
      {"inbound-rtp", 0, 12, "3456.12.1.1.1", "1", "1", true},    // SSRC 0 never looks in the map
      {"inbound-rtp", 77, 13, "3456.13.1.1.1", "1", "0", true},   // unknown SSRC, not a publisher
      {"inbound-rtp", 5, 12, "3456.12.2.3.0", "3", "0", true},    // from the map
      {"inbound-rtp", 6, 0, "a.b", "", "0", true},                // fewer than four fields
      {"inbound-rtp", 0, 0, "", "", "0", true},                   // reported with an empty first item
      {"outbound-rtp", 0, 0, "", "", "0", false},                 // skipped
      {"inbound-rtp", 4294967296ll + 5, 0, "3456.12.2.3.0", "3", "0", true},  // document SSRC modulo 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.ssrc) + "/" + std::to_string(c.peer));
    nlohmann::json document = nlohmann::json::array(
        {{{"type", c.type}, {"id", "S"}, {"ssrc", c.ssrc}, {"remotePeerId", c.peer}, {"mediaType", "audio"}}});
    StatsRecordList records = StatsRecordList::FromJson(document);
    auto events = BuildTransportReports(FullBase(), records, StatsNotation::kDocument, 1,
                                        {{5, "3456.12.2.3.0"}, {6, "a.b"}}, kAudioPublishers, nullptr, {});
    ASSERT_EQ(events.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    EXPECT_EQ(events[0].items[0], c.id);
    EXPECT_EQ(events[0].items[5], c.typeField);
    // The flag follows the made ids only. Peer 12 is in kAudioPublishers, yet the row that finds
    // its id in the map under SSRC 5 expects 0.
    EXPECT_EQ(events[0].items[129], c.publisher);
    // Item 16 shows the SSRC as the document has it. In the last row that is 4294967301, although
    // the id was looked up under the same number modulo 2^32, which is 5.
    EXPECT_EQ(events[0].items[15], std::to_string(c.ssrc));
  }
}

TEST(RoomClentStatsListTest, MissingPiecesStillGiveFullLists) {
  // No transport object, no A/B entries, a stream with nothing but its SSRC.
  auto report = webrtc::RTCStatsReport::Create(0);
  auto in = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I", 0);
  in->ssrc = 5;
  report->AddStats(std::move(in));
  report->AddStats(std::make_unique<webrtc::RTCAVSyncStats>("AV", 0));
  StatsRecordList fromReport = StatsRecordList::FromReport(report);
  const nlohmann::json json = nlohmann::json::parse(report->ToJson());
  StatsRecordList fromJson = StatsRecordList::FromJson(json);
  for (auto notation : {StatsNotation::kReport, StatsNotation::kDocument}) {
    const bool doc = notation == StatsNotation::kDocument;
    SCOPED_TRACE(doc ? "document" : "report");
    auto events = BuildTransportReports(StatsBaseInfo(), doc ? fromJson : fromReport, notation, 0,
                                        {{5, "1.2.2.1.0"}}, {}, nullptr, {});
    ASSERT_EQ(events.size(), 2u);
    // Both read the object timestamp (0 here).
    Items avsync = {"0", "0", "0", "0", "0", "0", "0", "1004"};
    // Element 0 is the synchronisation object, since the id AV sorts before I. The timestamp is
    // compared in whatever form ToJson wrote it, because the document reading works from that
    // number.
    if (doc) avsync[3] = json[0]["timestamp"].dump();
    ExpectItems(events[0].items, avsync, "avsync");
    const Items& base = events[1].items;
    ASSERT_EQ(base.size(), 199u);
    // Without a transport object, the figures copied as text (items 9 to 13 and 89 to 92) are
    // empty, while the numeric ones (114, 115 and 164 to 167) fall back to 0. The A/B groups are
    // empty because no entries were passed.
    for (size_t pos = 9; pos <= 13; ++pos) EXPECT_EQ(base[pos - 1], "") << pos;
    for (size_t pos = 89; pos <= 92; ++pos) EXPECT_EQ(base[pos - 1], "") << pos;
    for (size_t pos : {114, 115, 164, 165, 166, 167}) EXPECT_EQ(base[pos - 1], "0") << pos;
    for (size_t pos = 79; pos <= 88; ++pos) EXPECT_EQ(base[pos - 1], "") << pos;
    for (size_t pos = 183; pos <= 192; ++pos) EXPECT_EQ(base[pos - 1], "") << pos;
    // A missing text differs by source: 0 from the report, empty from the document.
    EXPECT_EQ(base[14], doc ? "" : "0");  // a missing media type
    EXPECT_EQ(base[56], "1004");
    EXPECT_EQ(base[61], "0");  // silence on the track level
  }
}

TEST(RoomClentStatsListTest, TransportTextsFollowTheSendExpectation) {
  struct Case {
    // The rows cover the choice between the sending and receiving pair for items 12 and 13. An
    // expectation of 0, a missing one and 0.4, which is cut to 0, all lead to the receiving pair;
    // 8 leads to the sending pair 8 and 1. Cutting also turns 10.9 bytes into 10.
    nlohmann::json transport;
    Items listA;
  } cases[] = {
      {{{"transportSendExpected", 0}, {"transportRecvExpected", 9}, {"transportRecvLoss", 2}, {"transportSendLoss", 4}},
       {"0", "0", "0", "9", "2"}},
      {{{"transportRecvExpected", 9}, {"transportRecvLoss", 2}}, {"0", "0", "0", "9", "2"}},
      {{{"transportSendExpected", 0.4}, {"transportRecvExpected", 9}}, {"0", "0", "0", "9", "0"}},
      {{{"transportSendExpected", 8}, {"transportSendLoss", 1}, {"bytesSent", 10.9}}, {"0", "10", "0", "8", "1"}},
  };
  for (auto& c : cases) {
    // The rows leave out the type, so it is added here; the loop takes them by reference for that
    // reason.
    c.transport["type"] = "transport";
    SCOPED_TRACE(c.transport.dump());
    nlohmann::json document = nlohmann::json::array(
        {c.transport, {{"type", "transport"}, {"bytesReceived", 99}}, {{"type", "inbound-rtp"}, {"remotePeerId", 1}}});
    auto events = BuildTransportReports(StatsBaseInfo(), StatsRecordList::FromJson(document),
                                        StatsNotation::kDocument, 1, {}, {}, nullptr, {});
    ASSERT_EQ(events.size(), 1u);
    // Indexes 8 to 12 are items 9 to 13. Item 9 must be 0 in these rows even though the second
    // transport has received 99 bytes, because the first transport is the one reported.
    ExpectItems(Items(events[0].items.begin() + 8, events[0].items.begin() + 13), c.listA, "list A");
  }

  // The engine report chooses by the member's text the same way.
  for (bool zero : {true, false}) {
    auto report = webrtc::RTCStatsReport::Create(0);
    auto t = std::make_unique<webrtc::RTCTransportStats>("T", 0);
    // Set to an explicit 0 and not left undefined, so the choice has to look at the value and not
    // just at whether the member is present.
    t->transport_send_expected = zero ? 0 : 8;
    t->transport_send_loss = 1;
    t->transport_recv_expected = 9;
    t->transport_recv_loss = 2;
    report->AddStats(std::move(t));
    auto in = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I", 0);
    in->remote_peer_id = 1;
    report->AddStats(std::move(in));
    auto events = BuildTransportReports(StatsBaseInfo(), StatsRecordList::FromReport(report), StatsNotation::kReport,
                                        1, {}, {}, nullptr, {});
    ASSERT_EQ(events.size(), 1u);
    ExpectItems(Items(events[0].items.begin() + 11, events[0].items.begin() + 13),
                zero ? Items{"9", "2"} : Items{"8", "1"}, "report list A");
  }
}

TEST(RoomClentStatsListTest, DocumentReadingsOfTheirOwn) {
  nlohmann::json document = nlohmann::json::parse(R"([
    {"type": "transport", "transportSendBps": 9223372036854775807, "bytesSent": 1e300, "bytesReceived": -1e300},
    {"type": "inbound-rtp", "id": "I1", "remotePeerId": 1, "ssrc": 1, "trackId": "TR", "blockRatio": 0.5,
     "jitter": 12.7, "mediaBitrate": "512", "fec_type": 3},
    {"type": "avsync", "id": "AV", "peerId": 1.9, "timestamp": "x"},
    {"type": "inbound-rtp", "id": "I2", "remotePeerId": 2, "trackId": "TR2"},
    {"type": "track", "id": "TR", "dlnoise_model_ver": 3, "audioLevel": 1},
    {"type": "track", "id": "TR2", "dlnoise_model_ver": 1.5}
  ])");
  auto events = BuildTransportReports(StatsBaseInfo(), StatsRecordList::FromJson(document), StatsNotation::kDocument,
                                      1, {}, {}, nullptr, {});
  ASSERT_EQ(events.size(), 3u);
  // The synchronisation object stands between the two streams, as in the document.
  EXPECT_EQ(events[0].event, "base");
  // Here the two sources differ in order: a document gives its events in element order, while a
  // report puts the synchronisation objects first.
  EXPECT_EQ(events[1].event, "avsync");
  EXPECT_EQ(events[2].event, "base");
  EXPECT_EQ(events[0].items[19], "0.500000");
  EXPECT_EQ(events[0].items[17], "12");
  EXPECT_EQ(events[0].items[29], "0");  // a text where a number belongs
  EXPECT_EQ(events[0].items[198], "");  // a number where a text belongs
  EXPECT_EQ(events[0].items[95], "3");
  EXPECT_EQ(events[0].items[61], "127");  // integer level 1 read as full scale
  EXPECT_EQ(events[2].items[95], "1.500000");
  // Absurd figures are clamped or wrap; they never overflow.
  EXPECT_EQ(events[0].items[9], "9223372036854775807");
  EXPECT_EQ(events[0].items[8], "-9223372036854775808");
  // The largest 64-bit integer times eight is 2^66 - 8, which leaves -8 when kept to 64 bits. The
  // byte counts above behave differently: 1e300 and -1e300 are doubles outside the range and are
  // clamped to its ends.
  EXPECT_EQ(events[0].items[114], "-8");
  EXPECT_EQ(events[1].items[0], "1");
  EXPECT_EQ(events[1].items[3], "0");
}

TEST(RoomClentStatsTest, ComputeRms) {
  // The result is the distance below full scale in decibels, 20 * log10(32767 / |level|), held
  // between 0 and 127. A tenth of full scale gives 20, a hundredth 40, a half 6.02 and so 6, and
  // level 1 gives 90. The sign is ignored, levels above full scale give 0, and NaN counts as
  // silence.
  struct Case {
    float level;
    int32_t rms;
  } cases[] = {{0, 127}, {0.01f, 127}, {-0.01f, 127}, {1.0f, 90}, {32767, 0},
               {3276.7f, 20}, {327.67f, 40}, {16383.5f, 6}, {-32767, 0},
               {std::nanf(""), 127}, {INFINITY, 0}, {1e30f, 0}};
  for (const Case& c : cases) EXPECT_EQ(ComputeRms(c.level), c.rms) << c.level;
}

TEST(RoomClentStatsTest, PerfStatCarriesTwentyFiveItemsInOrder) {
  // Ten different values in declaration order, so that a swapped pair would show. They must come
  // out unchanged and in the same order as items 13 to 22.
  StatsStreamCountInfo counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ExpectItems(BuildPerfStatItems(FullBase(), counts),
              {"1004", "0.45", "12.5", "8", "321", "-1", "41", "33", "0", "-0.250000", "vbg", "", "1", "2", "3",
               "4", "5", "6", "7", "8", "9", "10", "beauty", "4096", "17"},
              "full");
  // Default base information separates the two kinds of field: the thread times and counters are
  // numbers and print 0, while the device texts stay empty.
  ExpectItems(BuildPerfStatItems(StatsBaseInfo(), StatsStreamCountInfo()),
              {"1004", "", "", "", "", "0", "", "", "", "", "", "", "0", "0", "0", "0", "0", "0", "0", "0", "0",
               "0", "", "", "0"},
              "empty");

  std::vector<std::pair<std::string, Items>> sent;
  int monitored = 0;
  RoomClentStats::Outlets outlets;
  outlets.report = [&](const std::string& event, const UserInfo& info, std::vector<std::string>& items) {
    EXPECT_EQ(info.callId, "call-1");
    sent.emplace_back(event, items);
  };
  // The monitor outlet is for base lists. This counter has to stay at 0 after a perfStat report.
  outlets.monitorStat = [&](const std::vector<std::string>&) { ++monitored; };
  RoomClentStats stats(outlets);
  stats.reportRTCPerfStat(FullBase(), counts);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "perfStat");
  EXPECT_EQ(sent[0].second.size(), 25u);
  EXPECT_EQ(monitored, 0);
}

TEST(RoomClentStatsTest, TransportReportsGoOutInOrderWithTheMonitorAndTheEncoderLoad) {
  std::vector<std::string> calls;
  RoomClentStats::Outlets outlets;
  outlets.report = [&](const std::string& event, const UserInfo&, std::vector<std::string>& items) {
    calls.push_back("report " + event + " " + items[0]);
  };
  outlets.monitorStat = [&](const std::vector<std::string>& items) {
    calls.push_back("monitor " + std::to_string(items.size()));
  };
  outlets.abTestInfo = [] { return TwelveABEntries(); };
  // Records the type, the size and the time cut to a whole number, so the load of the sent camera
  // reads as eems 2 640x360 8 in the call list.
  outlets.updateEEMs = [&](int type, int w, int h, float ms) {
    calls.push_back("eems " + std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                    std::to_string(static_cast<int>(ms)));
  };
  RoomClentStats stats(outlets);
  auto report = rtc::scoped_refptr<const webrtc::RTCStatsReport>(FixtureReport());
  std::map<uint32_t, std::string> ids = kStreamIds;
  std::unordered_map<std::string, std::string> publishers = kAudioPublishers;
  StatsStreamCountInfo counts;
  stats.reportRTCTransportStatsEx(FullBase(), report, 0, ids, publishers, &counts);
  // The order within one stream is part of the expectation: first the encoder load where there is
  // one, then the monitor, then the report. The avsync list goes to the report outlet without
  // passing the monitor.
  EXPECT_EQ(calls, (std::vector<std::string>{"report avsync 12", "eems 2 640x360 8", "monitor 199",
                                             "report base 3456.7.2.2.0", "monitor 199", "report base 3456.12.1.1.1",
                                             "monitor 199", "report base 3456.13.2.3.0"}));
}

TEST(RoomClentStatsTest, ListsReachTheEventReporterAsOneLineEachBehindTheIdentity) {
  testing_util::ReporterEnv env;
  env.settings({});
  report::EventReport* reporter = env.startReporter();
  RoomClentStats::Outlets outlets;
  outlets.report = [reporter](const std::string& event, const UserInfo& info, std::vector<std::string>& items) {
    reporter->report(event, 0, info, items);
  };
  outlets.abTestInfo = [] { return TwelveABEntries(); };
  RoomClentStats stats(outlets);
  auto report = rtc::scoped_refptr<const webrtc::RTCStatsReport>(FixtureReport());
  std::map<uint32_t, std::string> ids = kStreamIds;
  std::unordered_map<std::string, std::string> publishers = kAudioPublishers;
  // The counts may be left out by passing null; the lists are produced all the same.
  stats.reportRTCTransportStatsEx(FullBase(), report, 0, ids, publishers, nullptr);
  stats.reportRTCPerfStat(FullBase(), StatsStreamCountInfo());
  std::vector<std::string> lines = reporter->queuedLinesForTesting();
  ASSERT_EQ(lines.size(), 5u);
  auto fields = [](const std::string& line) {
    // Starts with one empty field, so a line with n commas yields n + 1 fields and empty texts
    // keep their place. That matters because the lists hold many empty items and are checked by
    // position.
    std::vector<std::string> out(1);
    for (char c : line) {
      if (c == ',')
        out.emplace_back();
      else
        out.back() += c;
    }
    return out;
  };
  // Number of fields before the first item: the event name is at index 0, and the six identity
  // texts are at indexes 11 to 16, directly in front of the items.
  const size_t kHead = 17;
  const Items identity = {"app1", "call-1", "3456", "room-a", "7", "u7"};
  std::vector<std::pair<std::string, size_t>> expected = {
      {"avsync", 8}, {"base", 199}, {"base", 199}, {"base", 199}, {"perfStat", 25}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].substr(0, 80));
    Items f = fields(lines[i]);
    // A base line, for example, has 17 + 199 + 1 = 217 fields. An item that contained a comma
    // would be split and raise the number.
    ASSERT_EQ(f.size(), kHead + expected[i].second + 1);  // the items, then the line end
    EXPECT_EQ(f[0], expected[i].first);
    EXPECT_EQ(Items(f.begin() + 11, f.begin() + kHead), identity);
    EXPECT_EQ(f.back(), "\n");
  }
  const Items camera = fields(lines[1]);
  ExpectItems(Items(camera.begin() + kHead, camera.end() - 1), CameraGoldenFromReport(), "reported camera");
}

class SDKStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback refers to this fixture and looks the key up anew on each call. A test can
    // therefore replace the map between runs without installing the callback again, and a key that
    // is absent reads as an empty text.
    signal::setGetSDKBaseInfoCallback([this](const std::string& key) {
      auto it = base.find(key);
      return it == base.end() ? std::string() : it->second;
    });
  }
  // The callback holds a pointer to the fixture, so it has to be removed before gtest destroys the
  // fixture after the test.
  void TearDown() override { signal::setGetSDKBaseInfoCallback(nullptr); }

  // Takes the starting output by value and returns it filled, which lets a test begin with null,
  // an array or an object that already has members. No outlets are set, since the summary is
  // returned and not reported.
  nlohmann::json Run(const nlohmann::json& send, const nlohmann::json& recv, const nlohmann::json& all,
                     nlohmann::json out = nlohmann::json()) {
    RoomClentStats::Outlets none;
    RoomClentStats stats(none);
    stats.getSDKStats(send, recv, all, out);
    return out;
  }

  std::map<std::string, std::string> base;
};

TEST_F(SDKStatsTest, EmptyInputsGiveZerosOfTheRightTypes) {
  nlohmann::json out = Run(nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array());
  // The text is compared because JSON equality treats 0 and 0.0 as the same. In the dump they
  // differ, so this pins which members are integers and which are floating point.
  EXPECT_EQ(out.dump(),
            R"({"audio":{"bitrateUp":0,"micDB":0,"speakerDB":0},"cpu":{"appUse":0.0,"model":"","otherUse":0.0},)"
            R"("mem":{"appUse":0,"otherUse":0,"totalMB":0},)"
            R"("network":{"bandwidthDown":0,"bandwidthUp":0,"delayMs":0.0,"lostDown":0.0,"lostUp":0.0,"netType":""},)"
            R"("screen":{"bitrateUp":0,"fpsUp":0.0,"heightUp":0,"widthUp":0},)"
            R"("video":{"bitrateUp":0,"fpsUp":0.0,"heightUp":0,"widthUp":0}})");
  // Inputs that are not arrays contribute nothing; a non-object output becomes an object, an object keeps
  // its other members.
  EXPECT_EQ(Run(nlohmann::json::object(), 5, "x", nlohmann::json::array({1})).dump(), out.dump());
  nlohmann::json kept = Run(nullptr, nullptr, nullptr, nlohmann::json{{"keep", 1}});
  EXPECT_EQ(kept["keep"], 1);
  // The six sections written by getSDKStats plus the member that was there before.
  EXPECT_EQ(kept.size(), 7u);
}

TEST_F(SDKStatsTest, DeviceFiguresFromTheBaseInformation) {
  // Numbers are read from the front of the text: 12ab gives 12, while abc, x and an empty text
  // give 0. A minus sign is kept, so -4 stays -4.
  struct Case {
    std::string cpu, total, mem;
    float appUse;
    int totalMB, memUse;
  } cases[] = {{"12.5", "8192", "300", 12.5f, 8192, 300}, {"abc", "x", "", 0, 0, 0}, {"7", "12ab", "-4", 7, 12, -4}};
  for (const Case& c : cases) {
    base = {{"cpuModelInfo", "ARMv8 x8"}, {"cpuUtilization", c.cpu}, {"totalMemMB", c.total}, {"memMB", c.mem},
            {"netType", "wifi"}};
    nlohmann::json out = Run(nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array());
    EXPECT_EQ(out["cpu"]["model"], "ARMv8 x8");
    EXPECT_FLOAT_EQ(out["cpu"]["appUse"].get<float>(), c.appUse) << c.cpu;
    // Checked apart from the value, because 7 and 0 must still be stored as floating point.
    EXPECT_TRUE(out["cpu"]["appUse"].is_number_float());
    EXPECT_EQ(out["mem"]["totalMB"], c.totalMB) << c.total;
    EXPECT_EQ(out["mem"]["appUse"], c.memUse) << c.mem;
    EXPECT_EQ(out["network"]["netType"], "wifi");
  }
}

TEST_F(SDKStatsTest, NetworkAudioAndVideoFigures) {
  nlohmann::json send = nlohmann::json::parse(R"([
    {"type": "transport", "transportSendBps": 1000, "transportSendLoss": 9},
    {"type": "transport", "transportSendBps": 500, "transportSendLoss": 5},
    {"type": "transport", "transportSendBps": 1000.5},
    {"type": "media-source", "kind": "audio", "id": "SA", "audioLevel": 1.0},
    {"type": "media-source", "kind": "video", "id": "SC", "trackIdentifier": "xCameray", "framesPerSecond": 30},
    {"type": "media-source", "kind": "video", "id": "SD", "trackIdentifier": "DesktopCamera", "framesPerSecond": 15.5},
    {"type": "media-source", "kind": "video", "id": "SX", "trackIdentifier": "other", "framesPerSecond": 60},
    {"type": "outbound-rtp", "mediaSourceId": "SC", "mediaBitrate": 800000},
    {"type": "outbound-rtp", "mediaSourceId": "SD", "mediaBitrate": 4294967297},
    {"type": "outbound-rtp", "mediaSourceId": "SA", "mediaBitrate": 32000},
    {"type": "outbound-rtp", "mediaSourceId": "SX", "mediaBitrate": 7},
    {"type": "outbound-rtp", "mediaBitrate": 9},
    {"type": "outbound-rtp", "mediaSourceId": "SC", "mediaBitrate": 1.5},
    {"type": "track", "mediaSourceId": "SC", "frameWidth": 640, "frameHeight": 360},
    {"type": "track", "mediaSourceId": "SD", "frameWidth": 1920, "frameHeight": "1080"},
    7
  ])");
  nlohmann::json recv = nlohmann::json::parse(R"([
    {"type": "transport", "roundTripTime": 40, "transportRecvBps": 1},
    {"type": "transport", "roundTripTime": 25.5}
  ])");
  // Begins as a copy of recv and gains further objects, so a receiving transport in recv counts
  // once towards the downward figures. The loss of 12 is found only in the added part.
  nlohmann::json all = recv;
  for (auto& o : nlohmann::json::parse(R"([
    {"type": "track", "kind": "audio", "audioLevel": 0.2},
    {"type": "track", "kind": "audio", "audioLevel": 0.6},
    {"type": "track", "kind": "audio", "audioLevel": 0.3},
    {"type": "track", "kind": "video", "audioLevel": 1.0},
    {"type": "transport", "transportRecvBps": 200, "transportRecvLoss": 12}
  ])"))
    all.push_back(o);
  nlohmann::json out = Run(send, recv, all);
  // 8 * (1000 + 500). The third transport's 1000.5 is not an integer and adds nothing.
  EXPECT_EQ(out["network"]["bandwidthUp"], 12000);
  // Losses are percentages turned into fractions, and the last transport that has one decides: 5 /
  // 100, neither 9 nor the sum 14. The third transport has no loss and leaves the figure alone.
  EXPECT_NEAR(out["network"]["lostUp"].get<double>(), 0.05, 1e-6);
  EXPECT_NEAR(out["network"]["delayMs"].get<double>(), 25.5, 1e-6);
  EXPECT_EQ(out["network"]["bandwidthDown"], 8 * (1 + 200));
  EXPECT_NEAR(out["network"]["lostDown"].get<double>(), 0.12, 1e-6);
  EXPECT_EQ(out["audio"]["bitrateUp"], 32000);
  EXPECT_EQ(out["audio"]["micDB"], 45);
  // The loudest audio track decides: 10 * log10(0.6 * 32767) is 42.9, cut to 42. The video track
  // with level 1.0 is passed over; it would have given 45.
  EXPECT_EQ(out["audio"]["speakerDB"], 42);
  // The name needs only to contain Camera, as xCameray does. The later bit rate of 1.5 is not an
  // integer and must not replace 800000, and the rates 7 and 9 belong to no known camera, screen
  // or audio source.
  EXPECT_EQ(out["video"], (nlohmann::json{{"widthUp", 640}, {"heightUp", 360}, {"fpsUp", 30.0}, {"bitrateUp", 800000}}));
  // "Desktop" wins over "Camera"; the bit rate keeps its low 32 bits; a text height is not an integer.
  EXPECT_EQ(out["screen"]["bitrateUp"], 1);
  EXPECT_EQ(out["screen"]["widthUp"], 1920);
  EXPECT_EQ(out["screen"]["heightUp"], 0);
  EXPECT_FLOAT_EQ(out["screen"]["fpsUp"].get<float>(), 15.5f);
}

TEST_F(SDKStatsTest, MicrophoneDecibels) {
  // The figure is 10 * log10(level * 32767) without its fraction: level 1 gives 45.15 and so 45, a
  // half gives 42, and 0.001 gives 15. A level of 0.00003 is 0.98 after scaling, below one step,
  // and gives 0, as do a negative level and the absurd 1e300.
  struct Case {
    double level;
    int db;
  } cases[] = {{1.0, 45}, {0.5, 42}, {0.001, 15}, {0, 0}, {0.00003, 0}, {-1, 0}, {1e300, 0}};
  for (const Case& c : cases) {
    nlohmann::json send = nlohmann::json::array({{{"type", "media-source"}, {"kind", "audio"}, {"audioLevel", c.level}}});
    EXPECT_EQ(Run(send, nlohmann::json::array(), nlohmann::json::array())["audio"]["micDB"], c.db) << c.level;
  }
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
