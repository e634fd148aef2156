/*
 * Checks how a stats snapshot becomes a report of linked objects. Some tests hand a built snapshot
 * and a fixed time to ProduceReport; the others give the collector a function that returns a
 * snapshot and then ask for the full, sender or receiver report, which also brings in the cache
 * and the selector. MakeTransport, Codec and MakeSnapshot supply the common input. Expected ids
 * are assembled from fixture values, as in OT01A1111 for transport "0", component 1, audio and
 * SSRC 1111, so changing a fixture value also changes the golden JSON and the ids spelled out in
 * the tests.
 */
#include "pc/rtc_stats_collector.h"

#include <fstream>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"
#include "pc/sctp_data_channel.h"
#include "rtc_base/base64.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace webrtc {
namespace {

// One second, in microseconds. The expected AV sync JSON repeats the value as a literal, so the
// two have to change together.
constexpr int64_t kTimestampUs = 1000000;

// The id given here ends up inside report ids: "loc1" becomes Iloc1, and together with "rem1" it
// names the pair CPloc1_rem1.
cricket::Candidate MakeCandidate(const std::string& id, const std::string& type, int port, uint32_t priority) {
  cricket::Candidate c;
  c.set_id(id);
  c.set_component(1);
  c.set_protocol("udp");
  c.set_address(rtc::SocketAddress("127.0.0.1", port));
  c.set_priority(priority);
  c.set_type(type);
  c.set_network_type(rtc::ADAPTER_TYPE_ETHERNET);
  return c;
}

// Builds one transport with a single connected channel and one candidate pair marked as best.
// Tests that need other byte counts or certificates overwrite those fields in the returned copy.
cricket::TransportStats MakeTransport() {
  cricket::TransportChannelStats channel;
  channel.component = 1;
  channel.dtls_state = cricket::DTLS_TRANSPORT_CONNECTED;
  channel.srtp_crypto_suite = rtc::kSrtpAes128CmSha1_80;
  channel.ssl_cipher_suite = 0xC02B;  // TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
  channel.tls_version = 0xFEFD;
  cricket::IceTransportStats& ice = channel.ice_transport_stats;
  const cricket::Candidate local = MakeCandidate("loc1", cricket::LOCAL_PORT_TYPE, 5000, 2130706431);
  const cricket::Candidate remote = MakeCandidate("rem1", cricket::PRFLX_PORT_TYPE, 6000, 1853817087);
  // Only the local candidate goes into this list. The remote one enters the snapshot through the
  // connection info alone, and the selector test still expects an Irem1 object for it.
  ice.candidate_stats_list.emplace_back(local);
  cricket::ConnectionInfo info;
  info.best_connection = true;
  info.writable = true;
  info.receiving = true;
  info.rtt = 12;
  info.sent_total_bytes = 1200;
  info.recv_total_bytes = 3400;
  info.sent_total_packets = 10;
  info.sent_discarded_packets = 1;
  info.recv_ping_requests = 4;
  info.sent_ping_requests_total = 6;
  info.recv_ping_responses = 5;
  info.sent_ping_responses = 4;
  info.nominations = 1;
  info.local_candidate = local;
  info.remote_candidate = remote;
  info.priority = 9115038255631187967u;
  ice.connection_infos.push_back(info);
  ice.selected_candidate_pair_changes = 1;
  // These channel totals repeat the pair's own figures. The rate test overrides the totals here,
  // not the ones in the connection info.
  ice.bytes_sent = 1200;
  ice.bytes_received = 3400;
  ice.packets_sent = 10;

  cricket::TransportStats transport;
  transport.transport_name = "0";
  // This copies the channel, and ice refers to the local one, so all channel fields must be filled
  // in before this point.
  transport.channel_stats.push_back(channel);
  return transport;
}

// channels is empty for video, so that the codec has no channel count at all instead of a zero.
cricket::RtpCodecStatsInfo Codec(int pt, const std::string& mime, int clock, std::optional<int> channels,
                                 const std::string& fmtp) {
  cricket::RtpCodecStatsInfo codec;
  codec.payload_type = pt;
  codec.mime_type = mime;
  codec.clock_rate = clock;
  codec.num_channels = channels;
  codec.sdp_fmtp_line = fmtp;
  return codec;
}

// A bundled connection: one audio section sending and receiving, one video section sending, a data channel.
RTCStatsSnapshot MakeSnapshot() {
  RTCStatsSnapshot s;
  s.transports.push_back(MakeTransport());
  // The key has to equal the transport_name set in MakeTransport, since the name is what ties the
  // estimates to that transport.
  TransportBandwidthInfo& bw = s.transport_bandwidth["0"];
  bw.transport_estimate_bandwidth = 1500000;
  bw.total_sent_bitrate = 800000;
  bw.padding_bitrate = 0;
  bw.transport_send_expected = 100;
  bw.transport_send_loss = 2;
  bw.transport_cc_loss = 0.5;
  bw.transport_cc_rtt = 20.0;

  DataChannelStatsInfo channel;
  channel.internal_id = 1;
  // The quotes are deliberate test data: the golden test parses the report's JSON, which fails if
  // the label is written without escaping.
  channel.label = "chat \"x\"";
  channel.protocol = "sfu";
  channel.id = 1;
  channel.state = DataChannelInterface::kOpen;
  channel.messages_sent = 3;
  channel.bytes_sent = 30;
  channel.messages_received = 2;
  channel.bytes_received = 20;
  s.data_channels.push_back(channel);
  s.data_channels_opened = 1;

  RtpTransceiverStatsInfo audio;
  audio.kind = "audio";
  audio.mid = "0";
  audio.transport_name = "0";
  // The leading numbers, 1 here and 2 for the receiver, are the attachment ids that the selector
  // tests ask for. The SSRCs 1111 and 2222 must match the local_stats entries further down, or the
  // tracks and their streams no longer belong together.
  audio.senders.push_back({1, "mic", {"s1"}, 1111});
  audio.receivers.push_back({2, "remote-a", {"r1"}, 2222});
  cricket::VoiceMediaInfo voice;
  const auto opus = Codec(111, "audio/opus", 48000, 2, "minptime=10;useinbandfec=1");
  // The same codec is registered in both directions and yields two objects, one with the prefix
  // COT01 for sending and one with CIT01 for receiving.
  voice.send_codecs[111] = opus;
  voice.receive_codecs[111] = opus;
  cricket::VoiceSenderInfo vs;
  vs.local_stats.push_back({1111});
  vs.codec_payload_type = 111;
  vs.packets_sent = 50;
  vs.payload_bytes_sent = 5000;
  vs.header_and_padding_bytes_sent = 600;
  vs.rtt_ms = 30;
  vs.audio_level = 16384;
  vs.total_input_energy = 0.5;
  vs.total_input_duration = 2.0;
  cricket::ReportBlockInfo block;
  // The block reports on the sender's own SSRC, which is how the remote-inbound object RIT01A1111
  // pairs up with OT01A1111.
  block.source_ssrc = 1111;
  block.packets_lost = 2;
  block.fraction_lost = 0.01;
  block.jitter_seconds = 0.002;
  block.round_trip_time_seconds = 0.03;
  block.total_round_trip_time_seconds = 0.09;
  block.round_trip_time_measurements = 3;
  vs.report_blocks.push_back(block);
  vs.track_extra.apm_process_ms = 1.5;
  voice.senders.push_back(vs);
  cricket::VoiceReceiverInfo vr;
  vr.local_stats.push_back({2222});
  vr.codec_payload_type = 111;
  vr.packets_rcvd = 40;
  vr.payload_bytes_rcvd = 4000;
  vr.header_and_padding_bytes_rcvd = 480;
  vr.packets_lost = 1;
  vr.fraction_lost = 0.29f;  // widened as is, 0.28999999165534973
  vr.jitter_ms = 5;
  vr.jitter_buffer_ms = 60;
  vr.jitter_buffer_preferred_ms = 40;
  vr.audio_level = 3277;
  vr.last_packet_received_timestamp_ms = 1700000000000;
  vr.extra.remote_peer_id = 12;
  vr.extra.media_bitrate = 32000;
  vr.inbound_extra.block_ratio = 0.1;
  vr.track_extra.neteq_version = 2;
  vr.last_sender_report_remote_timestamp_ms = 1699999999000;
  vr.sender_reports_packets_sent = 40;
  vr.sender_reports_bytes_sent = 4000;
  vr.sender_reports_reports_count = 3;
  voice.receivers.push_back(vr);
  audio.voice_media_info = voice;
  s.transceivers.push_back(audio);

  RtpTransceiverStatsInfo video;
  video.kind = "video";
  video.mid = "1";
  video.transport_name = "0";
  video.senders.push_back({3, "cam", {"s1"}, 3333});
  cricket::VideoMediaInfo vmi;
  vmi.send_codecs[96] =
      Codec(96, "video/H264", 90000, std::nullopt, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  // This sender gets no report block, and the selector test accordingly lists no remote-inbound
  // object for the video stream.
  cricket::VideoSenderInfo vsi;
  vsi.local_stats.push_back({3333});
  vsi.codec_payload_type = 96;
  vsi.packets_sent = 300;
  vsi.payload_bytes_sent = 300000;
  vsi.send_frame_width = 640;
  vsi.send_frame_height = 360;
  vsi.framerate_input = 30;
  vsi.framerate_sent = 29;
  vsi.frames_encoded = 300;
  vsi.key_frames_encoded = 3;
  vsi.total_encode_time_ms = 1500;
  vsi.qp_sum = 9000;
  vsi.firs_rcvd = 1;
  vsi.plis_rcvd = 2;
  vsi.nacks_rcvd = 3;
  vsi.quality_limitation_reason = "bandwidth";
  vsi.encoder_implementation_name = "openh264";
  vsi.extra.encode_elapsed = 5;
  vsi.outbound_extra.encode_usage = 40;
  vmi.senders.push_back(vsi);
  video.video_media_info = vmi;
  s.transceivers.push_back(video);

  AVSyncStatsInfo sync;
  sync.peer_id = 12;
  sync.video_ssrc = 4444;
  sync.audio_ssrc = 2222;
  sync.audio_ntp_ms = 3900005000;
  sync.video_ntp_ms = 3900005020;
  sync.audio_rtp_timestamp = 48000;
  sync.video_rtp_timestamp = 90000;
  // The sign follows audio minus video: 3900005000 - 3900005020 = -20.
  sync.av_sync_diff_ms = -20;
  sync.extra_video_delay_ms = 10;
  s.av_syncs.push_back(sync);
  return s;
}

nlohmann::json ReadGolden() {
  std::ifstream in(std::string(BRISVEL_PC_TESTDATA_DIR) + "/rtc_stats_collector_report.json");
  std::stringstream text;
  // If the golden file can't be opened, nothing is copied, the text stays empty and the parse
  // below throws, so a missing file fails the test instead of comparing as an empty report.
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(RTCStatsCollectorTest, ReportFromSnapshotMatchesGoldenJson) {
  // No snapshot function is needed, because ProduceReport receives its snapshot as an argument.
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(MakeSnapshot(), kTimestampUs);
  const nlohmann::json actual = nlohmann::json::parse(report->ToJson());
  const nlohmann::json golden = ReadGolden();
  // Parsed values are compared, so whitespace and the order of object keys don't matter, while the
  // order of array elements does. The diff is a JSON Patch listing the steps that turn the golden
  // value into the actual one.
  EXPECT_EQ(golden, actual) << "differences (golden -> actual): " << nlohmann::json::diff(golden, actual).dump(1)
                            << "\nactual: " << actual.dump(1);
}

// Every "...Id" and "...Ids" member names an object in the same report.
void ExpectReferencesResolve(const RTCStatsReport& report) {
  for (const RTCStats& stats : report) {
    for (const RTCStatsMemberInterface* member : stats.Members()) {
      // An undefined member has no value to read, and leaving a reference out is allowed; only a
      // reference that is present must resolve.
      if (!member->is_defined()) continue;
      const std::string name = member->name();
      // The type test keeps numeric members such as peerId out of the lookup. The length test
      // comes before substr because size() - 2 would wrap around for a one-letter name.
      if (member->type() == RTCStatsMemberInterface::kString && name.size() > 2 &&
          name.substr(name.size() - 2) == "Id") {
        const std::string& target = *member->cast_to<RTCStatsMember<std::string>>();
        EXPECT_NE(nullptr, report.Get(target)) << stats.id() << "." << name << " -> " << target;
      }
      // The name is not looked at here: each defined list of strings is taken as a list of ids, so
      // a new member holding other text in such a list would fail this check.
      if (member->type() == RTCStatsMemberInterface::kSequenceString) {
        for (const std::string& target : *member->cast_to<RTCStatsMember<std::vector<std::string>>>())
          EXPECT_NE(nullptr, report.Get(target)) << stats.id() << "." << name << " -> " << target;
      }
    }
  }
}

// The drift event's band is exclusive at both ends, on both sides (defaults 2000 and 99999999); peer 0 has
// no object; every record's log line counts the records.
TEST(RTCStatsCollectorTest, AVSyncObjectsPerPeerAndTheDriftEvent) {
  test::ScopedTuning tuning(
      {{"av_sync_report_event_threshold_min", "2000"}, {"av_sync_report_event_threshold_max", "99999999"}});
  std::vector<std::vector<std::string>> events;
  // The callback has to be in place before ProduceReport runs, as the events are raised while the
  // report is built. Other event types and codes are ignored.
  setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
    if (type == "rtcEvent" && code == 0) events.push_back(args);
  });
  test::LogCapture log(rtc::LS_INFO);
  RTCStatsSnapshot snapshot;
  // Peers 7 and 10 sit exactly on the lower limit and peer 11 on the upper one, so they raise
  // nothing. Peers 8, 9 and 12 are just inside and do. Peer 0 has a difference within the band,
  // yet gets neither an event nor an object.
  const struct {
    uint32_t peer;
    int32_t diff;
  } records[] = {{7, 2000}, {8, 2001}, {9, -2001}, {10, -2000}, {0, 5000}, {11, 99999999}, {12, -99999998}};
  for (const auto& r : records) {
    AVSyncStatsInfo sync;
    sync.peer_id = r.peer;
    sync.audio_ssrc = 100 + r.peer;
    sync.video_ssrc = 200 + r.peer;
    // Keeps the clock values consistent with the difference: for peer 9 the audio time is 1000 -
    // 2001 = -1001, which the JSON below expects as a negative number.
    sync.audio_ntp_ms = 1000 + r.diff;
    sync.video_ntp_ms = 1000;
    sync.av_sync_diff_ms = r.diff;
    sync.extra_audio_delay_ms = 3;
    sync.extra_video_delay_ms = 4;
    snapshot.av_syncs.push_back(sync);
  }
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(snapshot, kTimestampUs);
  // The callback is global and refers to the local events vector, so it must be removed before
  // this function returns.
  setGlobalEventReportCallback(nullptr);

  // The limits apply to the size of the difference, but the event carries it with its sign, hence
  // "-2001" for peer 9.
  EXPECT_EQ(events, (std::vector<std::vector<std::string>>{
                        {"110007", "2001", "8", "1004"}, {"110007", "-2001", "9", "1004"},
                        {"110007", "-99999998", "12", "1004"}}));
  // Seven records less the one for peer 0.
  EXPECT_EQ(report->GetStatsOfType<RTCAVSyncStats>().size(), 6u);
  EXPECT_EQ(report->Get("RTCAVSyncStats_0"), nullptr);
  const nlohmann::json json = nlohmann::json::parse(report->Get("RTCAVSyncStats_9")->ToJson());
  EXPECT_EQ(json, nlohmann::json::parse(R"({"id": "RTCAVSyncStats_9", "type": "avsync", "timestamp": 1000000,
      "peerId": 9, "audioSsrc": 109, "videoSsrc": 209, "audioTimeStamp": -1001, "videoTimeStamp": 1000,
      "avSyncDifference": -2001, "avExtraAudioDelayMs": 3, "avExtraVideoDelayMs": 4})"));
  const std::vector<std::string> lines = log.Matching("[Stat] AVSync Peer:");
  ASSERT_EQ(lines.size(), 6u);
  // Ntp:3000 is 1000 + 2000. Size is 7 because it counts all records handed in, including peer 0,
  // although only six lines are logged.
  EXPECT_NE(lines[0].find("[Stat] AVSync Peer:7 Audio:107 Ntp:3000 Rtp:0 Video:207 Ntp:1000 Rtp:0 Diff:2000 "
                          "AudioExtra: 3 VideoExtra: 4 Size:7"),
            std::string::npos)
      << lines[0];
}

TEST(RTCStatsCollectorTest, EveryReferenceResolves) {
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(MakeSnapshot(), kTimestampUs);
  ExpectReferencesResolve(*report);
  // Remote-inbound and outbound point at each other.
  const auto* outbound = report->GetAs<RTCOutboundRTPStreamStats>("OT01A1111");
  ASSERT_NE(nullptr, outbound);
  // Follows remote_id from the outbound stream and then checks that local_id leads back to the
  // starting object, so a link that works in one direction only is caught.
  const auto* remote = report->GetAs<RTCRemoteInboundRtpStreamStats>(*outbound->remote_id);
  ASSERT_NE(nullptr, remote);
  EXPECT_EQ(outbound->id(), *remote->local_id);
  // A float loss fraction keeps the decimal value it was measured as.
  const auto* inbound = report->GetAs<RTCInboundRTPStreamStats>("IT01A2222");
  ASSERT_NE(nullptr, inbound);
  // The comparison is exact. Converting 0.29f straight to double gives 0.28999999165534973, which
  // would fail here.
  EXPECT_EQ(0.29, *inbound->fraction_lost);
}

TEST(RTCStatsCollectorTest, SelectorKeepsOnlyWhatTheStreamReaches) {
  // The objects every matching stream reaches through its transport: the transport itself, its
  // selected pair and the pair's two candidates.
  const std::vector<std::string> kTransportChain = {"T01", "CPloc1_rem1", "Iloc1", "Irem1"};
  // Ids 1, 2 and 3 are the attachment ids from MakeSnapshot. Id 2 belongs to a receiver, so asking
  // for it as a sender must find nothing, just like the unknown id 99.
  const struct {
    const char* what;
    bool sender;
    int attachment_id;
    std::vector<std::string> ids;  // besides kTransportChain unless empty
  } kCases[] = {
      {"audio sender", true, 1,
       {"OT01A1111", "RIT01A1111", "RTCMediaStreamTrack_sender_1", "SA1",
        "COT01_111_minptime=10;useinbandfec=1"}},
      {"audio receiver", false, 2,
       {"IT01A2222", "ROT01A2222", "RTCMediaStreamTrack_receiver_2", "CIT01_111_minptime=10;useinbandfec=1"}},
      {"video sender", true, 3,
       {"OT01V3333", "RTCMediaStreamTrack_sender_3", "SV3",
        "COT01_96_level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"}},
      {"unknown sender", true, 99, {}},
      {"receiver id used as sender", true, 2, {}},
  };
  RTCStatsCollector collector([] { return MakeSnapshot(); });
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    rtc::scoped_refptr<const RTCStatsReport> report =
        c.sender ? collector.GetSenderStatsReport(c.attachment_id) : collector.GetReceiverStatsReport(c.attachment_id);
    std::set<std::string> expected(c.ids.begin(), c.ids.end());
    // A selector that matches nothing must give an entirely empty report, so the transport objects
    // are not expected in that case.
    if (!expected.empty()) expected.insert(kTransportChain.begin(), kTransportChain.end());
    std::set<std::string> actual;
    for (const RTCStats& stats : *report) actual.insert(stats.id());
    // Comparing whole sets catches extra objects, for example the data channel or another
    // section's stream, as well as missing ones.
    EXPECT_EQ(expected, actual);
    ExpectReferencesResolve(*report);
  }
}

// A simulcast sender: one outbound stream per encoding, each with its rid, all of the one sender (track,
// source, selector); the candidate pair carries the estimates both ways.
TEST(RTCStatsCollectorTest, EveryEncodingOfASimulcastSenderIsItsOwnStream) {
  RTCStatsSnapshot s;
  s.transports.push_back(MakeTransport());
  s.transport_bandwidth["0"].available_outgoing_bitrate = 2000000;
  s.transport_bandwidth["0"].available_incoming_bitrate = 700000;
  RtpTransceiverStatsInfo video;
  video.kind = "video";
  video.mid = "0";
  video.transport_name = "0";
  // One sender with attachment id 5; the last list names the SSRCs of all its encodings, and 100
  // is its first.
  video.senders.push_back({5, "cam", {"s"}, 100, {100, 200, 300}});
  cricket::VideoMediaInfo media;
  media.send_codecs[96] = Codec(96, "video/VP8", 90000, std::nullopt, "");
  const struct {
    uint32_t ssrc;
    const char* rid;
    int width;
  } kLayers[] = {{100, "q", 320}, {200, "h", 640}, {300, "f", 1280}};
  for (const auto& layer : kLayers) {
    cricket::VideoSenderInfo info;
    info.local_stats.push_back({layer.ssrc});
    info.codec_payload_type = 96;
    info.rid = layer.rid;
    info.send_frame_width = layer.width;
    // Gives 180, 360 and 720 for the widths 320, 640 and 1280.
    info.send_frame_height = layer.width * 9 / 16;
    // All layers report the same input size, which is what the source object SV5 must show,
    // whatever size a layer is encoded at.
    info.input_width = 1280;
    info.input_height = 720;
    info.packets_sent = layer.width;
    media.senders.push_back(info);
  }
  video.video_media_info = media;
  s.transceivers.push_back(video);

  // Capturing by reference works because s is declared before the collector and so outlives it.
  RTCStatsCollector collector([&] { return s; });
  rtc::scoped_refptr<const RTCStatsReport> report = collector.GetStatsReport();
  for (const auto& layer : kLayers) {
    SCOPED_TRACE(layer.rid);
    const RTCStats* stats = report->Get("OT01V" + std::to_string(layer.ssrc));
    ASSERT_TRUE(stats);
    const auto& outbound = stats->cast_to<RTCOutboundRTPStreamStats>();
    EXPECT_EQ(*outbound.rid, layer.rid);
    EXPECT_EQ(*outbound.frame_width, static_cast<uint32_t>(layer.width));
    EXPECT_EQ(*outbound.track_id, "RTCMediaStreamTrack_sender_5");
    EXPECT_EQ(*outbound.media_source_id, "SV5");
  }
  const auto& source = report->Get("SV5")->cast_to<RTCVideoSourceStats>();
  EXPECT_EQ(*source.width, 1280u);
  EXPECT_EQ(*source.height, 720u);
  const auto& pair = report->Get("CPloc1_rem1")->cast_to<RTCIceCandidatePairStats>();
  EXPECT_EQ(*pair.available_outgoing_bitrate, 2000000.0);
  EXPECT_EQ(*pair.available_incoming_bitrate, 700000.0);
  // The sender's own report holds all three.
  std::set<std::string> streams;
  rtc::scoped_refptr<const RTCStatsReport> sender_report = collector.GetSenderStatsReport(5);
  // The filtered report also holds the track, source, codec and transport objects, so only the
  // outbound streams are picked out for the comparison.
  for (const RTCStats& stats : *sender_report)
    if (std::string(stats.type()) == "outbound-rtp") streams.insert(stats.id());
  EXPECT_EQ(streams, (std::set<std::string>{"OT01V100", "OT01V200", "OT01V300"}));
}

// Counts deliveries and holds a reference to the latest report, which lets a test compare it by
// address with the cached one.
class CountingCallback : public RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override {
    ++calls;
    last = report;
  }
  int calls = 0;
  rtc::scoped_refptr<const RTCStatsReport> last;
};

TEST(RTCStatsCollectorTest, CachesForFiftyMillisecondsAndComputesTransportRates) {
  // Time stands still unless the test advances it, which makes the 49 and 50 ms steps exact.
  // Starting at 1000 ms gives the first report its timestamp of 1000000 us.
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(1000);
  int collections = 0;
  uint64_t sent = 1000, received = 5000;
  // sent and received are read by reference on each collection, so a change to them shows up only
  // once the collector really collects again.
  RTCStatsCollector collector([&] {
    ++collections;
    RTCStatsSnapshot s;
    s.transports.push_back(MakeTransport());
    s.transports[0].channel_stats[0].ice_transport_stats.bytes_sent = sent;
    s.transports[0].channel_stats[0].ice_transport_stats.bytes_received = received;
    return s;
  });
  auto first = collector.GetStatsReport();
  EXPECT_EQ(1, collections);
  EXPECT_EQ(1000000, first->timestamp_us());
  // No earlier sample: no rate yet.
  EXPECT_FALSE(first->GetAs<RTCTransportStats>("T01")->transport_send_bps.is_defined());

  clock.AdvanceTimeMs(49);
  // The counter moves while the cache is still fresh. Getting the identical report object back
  // proves that the new value was not read.
  sent += 100;
  EXPECT_EQ(first.get(), collector.GetStatsReport().get());
  EXPECT_EQ(1, collections);

  clock.AdvanceTimeMs(1);  // 50 ms: stale
  // The rate is in bytes per second: 100 bytes over 0.05 s is 2000, where a figure in bits would
  // be 16000.
  auto second = collector.GetStatsReport();
  EXPECT_EQ(2, collections);
  EXPECT_NE(first.get(), second.get());
  // 100 bytes in 50 ms.
  EXPECT_EQ(2000u, *second->GetAs<RTCTransportStats>("T01")->transport_send_bps);
  // The received count did not change, and that is a defined rate of 0, unlike the first report,
  // where the rate is absent.
  EXPECT_EQ(0u, *second->GetAs<RTCTransportStats>("T01")->transport_recv_bps);

  // Filtered requests share the cached collection.
  collector.GetSenderStatsReport(1);
  EXPECT_EQ(2, collections);

  // A counter that went backwards (the transport was replaced) gives no rate, not a huge one.
  collector.ClearCachedStatsReport();
  sent = 10;
  // Only 10 ms pass, well inside the 50 ms window, so the third collection is due to the cleared
  // cache and not to age.
  clock.AdvanceTimeMs(10);
  auto third = collector.GetStatsReport();
  EXPECT_EQ(3, collections);
  EXPECT_FALSE(third->GetAs<RTCTransportStats>("T01")->transport_send_bps.is_defined());

  rtc::scoped_refptr<CountingCallback> callback(new rtc::RefCountedObject<CountingCallback>());
  // The callback has already run when the call returns, as the count is checked straight away. No
  // time has passed since the third report, so that same object is delivered.
  collector.GetStatsReport(callback);
  EXPECT_EQ(1, callback->calls);
  EXPECT_EQ(third.get(), callback->last.get());
  collector.GetReceiverStatsReport(42, callback);
  EXPECT_EQ(2, callback->calls);
  // An id that matches no receiver still gets its callback, with an empty report.
  EXPECT_EQ(0u, callback->last->size());
}

TEST(RTCStatsCollectorTest, CertificateChainsBecomeLinkedCertificateObjects) {
  std::unique_ptr<rtc::SSLIdentity> leaf = rtc::SSLIdentity::Create("leaf", rtc::KT_ECDSA);
  std::unique_ptr<rtc::SSLIdentity> issuer = rtc::SSLIdentity::Create("issuer", rtc::KT_ECDSA);
  std::vector<std::unique_ptr<rtc::SSLCertificate>> certs;
  // The chain takes ownership of its certificates, so copies go in and the identities stay usable
  // for the comparisons below.
  certs.push_back(leaf->certificate().Clone());
  certs.push_back(issuer->certificate().Clone());

  RTCStatsSnapshot s;
  s.transports.push_back(MakeTransport());
  // The local chain holds the leaf followed by the issuer, the remote chain the issuer alone. The
  // two identities are created independently, so it is the position in the chain that makes one
  // the issuer of the other.
  s.transports[0].channel_stats[0].local_certificate =
      std::make_shared<const rtc::SSLCertChain>(std::move(certs));
  s.transports[0].channel_stats[0].remote_certificate =
      std::make_shared<const rtc::SSLCertChain>(issuer->certificate().Clone());
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(s, kTimestampUs);
  ExpectReferencesResolve(*report);

  const auto* transport = report->GetAs<RTCTransportStats>("T01");
  const auto* local = report->GetAs<RTCCertificateStats>(*transport->local_certificate_id);
  ASSERT_NE(nullptr, local);
  const auto leaf_fp = rtc::SSLFingerprint::Create("sha-256", leaf->certificate());
  EXPECT_EQ(leaf_fp->GetRfc4572Fingerprint(), *local->fingerprint);
  EXPECT_EQ("sha-256", *local->fingerprint_algorithm);
  std::string der;
  // Decoding back to DER and comparing the bytes checks the whole certificate, not only that the
  // text is valid base64.
  ASSERT_TRUE(rtc::Base64::Decode(*local->base64_certificate, rtc::Base64::DO_STRICT, &der, nullptr));
  EXPECT_EQ(leaf->certificate().ToDERString(), der);

  // The issuer is shared by both chains: one object, the leaf's issuer and the remote certificate.
  const auto* issuer_stats = report->GetAs<RTCCertificateStats>(*local->issuer_certificate_id);
  ASSERT_NE(nullptr, issuer_stats);
  EXPECT_EQ(*transport->remote_certificate_id, issuer_stats->id());
  // The last certificate of a chain has nothing after it to point to, so its issuer id stays
  // undefined.
  EXPECT_FALSE(issuer_stats->issuer_certificate_id.is_defined());
  // The two chains have three entries in total but only two different certificates.
  EXPECT_EQ(2u, report->GetStatsOfType<RTCCertificateStats>().size());
}

TEST(RTCStatsCollectorTest, SectionsWithoutMediaFiguresStillShowTracksAndSources) {
  RTCStatsSnapshot s;
  RtpTransceiverStatsInfo video;
  video.kind = "video";
  video.mid = "0";
  video.transport_name = "0";
  video.senders.push_back({7, "cam", {}, 0});
  video.senders.push_back({8, "", {}, 0});  // no track: nothing to show
  // A receiver without a track id still gets a track object, unlike the sender above; the id is
  // then left undefined instead of being reported as an empty string.
  video.receivers.push_back({9, "", {"remote"}, 0});
  s.transceivers.push_back(video);
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(s, kTimestampUs);
  EXPECT_NE(nullptr, report->GetAs<RTCMediaStreamTrackStats>("RTCMediaStreamTrack_sender_7"));
  EXPECT_NE(nullptr, report->GetAs<RTCVideoSourceStats>("SV7"));
  EXPECT_EQ(nullptr, report->Get("RTCMediaStreamTrack_sender_8"));
  EXPECT_EQ(nullptr, report->Get("SV8"));
  const auto* track = report->GetAs<RTCMediaStreamTrackStats>("RTCMediaStreamTrack_receiver_9");
  ASSERT_NE(nullptr, track);
  EXPECT_TRUE(*track->remote_source);
  EXPECT_FALSE(track->track_identifier.is_defined());
  EXPECT_TRUE(report->GetStatsOfType<RTCOutboundRTPStreamStats>().empty());
  // The snapshot has no transports, codecs or streams, so an object that still pointed at one of
  // them would be caught here.
  ExpectReferencesResolve(*report);
}

TEST(RTCStatsCollectorTest, UnsignalledReceiverTakesTheOnlyStream) {
  RTCStatsSnapshot s;
  RtpTransceiverStatsInfo audio;
  audio.kind = "audio";
  audio.transport_name = "0";
  // The receiver has no SSRC of its own, only 0, so the single received stream, 777, has to be
  // matched to it by being the only candidate.
  audio.receivers.push_back({4, "a", {}, 0});
  cricket::VoiceMediaInfo voice;
  cricket::VoiceReceiverInfo info;
  info.local_stats.push_back({777});
  voice.receivers.push_back(info);
  audio.voice_media_info = voice;
  s.transceivers.push_back(audio);
  RTCStatsCollector collector([s] { return s; });
  const auto report = collector.GetReceiverStatsReport(4);
  // The snapshot contains no transport, yet the id still has T01 in it, which comes from the
  // section's transport_name.
  const auto* inbound = report->GetAs<RTCInboundRTPStreamStats>("IT01A777");
  ASSERT_NE(nullptr, inbound);
  EXPECT_EQ("RTCMediaStreamTrack_receiver_4", *inbound->track_id);
}

// Takes whatever the channel sends.
class AcceptingProvider : public SctpDataChannelProviderInterface {
 public:
  bool SendData(const cricket::SendDataParams&, const rtc::CopyOnWriteBuffer&,
                cricket::SendDataResult* result) override {
    *result = cricket::SDR_SUCCESS;
    return true;
  }
  void AddSctpDataStream(int) override {}
  void RemoveSctpDataStream(int) override {}
  bool ReadyToSendData() const override { return true; }
  size_t max_message_size() const override { return 65536; }
};

TEST(RTCStatsCollectorTest, DataChannelFiguresComeFromTheLiveChannel) {
  // Wraps the test's thread so that Thread::Current() below has one to return. Like the provider,
  // it is declared before the channel and therefore destroyed after it.
  rtc::AutoThread thread;
  AcceptingProvider provider;
  DataChannelInit init;
  init.negotiated = true;
  init.id = 3;
  init.protocol = "sfu";
  InternalDataChannelInit config(init);
  // With no handshake role and a negotiated id, no opening exchange takes place, so the counters
  // reflect just the messages sent by this test.
  config.open_handshake_role = InternalDataChannelInit::kNone;
  auto channel = SctpDataChannel::Create(&provider, "chat", config, rtc::Thread::Current());
  ASSERT_NE(nullptr, channel);
  channel->OnTransportReady(true);
  ASSERT_EQ(DataChannelInterface::kOpen, channel->state());
  ASSERT_TRUE(channel->Send(DataBuffer("hello")));
  ASSERT_TRUE(channel->Send(DataBuffer(rtc::CopyOnWriteBuffer("abc", 3), true)));
  cricket::ReceiveDataParams params;
  // Must equal init.id, as the stream id is what marks the data as belonging to this channel.
  params.sid = 3;
  params.type = cricket::DMT_TEXT;
  channel->OnDataReceived(params, rtc::CopyOnWriteBuffer("xy", 2));

  RTCStatsSnapshot snapshot;
  // The 4 is the internal id and names the object D4. The stream id, 3, is a separate figure,
  // reported as the data channel identifier.
  snapshot.data_channels.push_back(DataChannelStatsInfo::FromChannel(*channel, 4));
  RTCStatsCollector collector(nullptr);
  rtc::scoped_refptr<RTCStatsReport> report = collector.ProduceReport(snapshot, kTimestampUs);
  const auto* stats = report->GetAs<RTCDataChannelStats>("D4");
  ASSERT_NE(nullptr, stats);
  EXPECT_EQ("chat", *stats->label);
  EXPECT_EQ("sfu", *stats->protocol);
  EXPECT_EQ(3, *stats->data_channel_identifier);
  EXPECT_EQ("open", *stats->state);
  EXPECT_EQ(2u, *stats->messages_sent);
  // Text and binary messages are added up: "hello" is 5 bytes and "abc" is 3.
  EXPECT_EQ(8u, *stats->bytes_sent);
  EXPECT_EQ(1u, *stats->messages_received);
  EXPECT_EQ(2u, *stats->bytes_received);

  // A channel without a stream id yet has no identifier, not -1.
  DataChannelStatsInfo pending;
  // Neither id nor state is set, so the checks below cover the defaults of a channel that is still
  // connecting.
  pending.internal_id = 5;
  pending.label = "later";
  snapshot.data_channels = {pending};
  report = collector.ProduceReport(snapshot, kTimestampUs);
  EXPECT_FALSE(report->GetAs<RTCDataChannelStats>("D5")->data_channel_identifier.is_defined());
  EXPECT_EQ("connecting", *report->GetAs<RTCDataChannelStats>("D5")->state);
}

// The peer connection may ask from its signaling thread while a helper thread asks for a sender's part.
TEST(RTCStatsCollectorTest, ConcurrentRequestsShareOneCollectorSafely) {
  // The function builds a new snapshot on each call and shares nothing between threads, so the
  // collector is the only object they contend for.
  RTCStatsCollector collector([] { return MakeSnapshot(); });
  auto worker = [&collector](bool sender) {
    for (int i = 0; i < 200; ++i) {
      rtc::scoped_refptr<const RTCStatsReport> report =
          sender ? collector.GetSenderStatsReport(1) : collector.GetReceiverStatsReport(2);
      // The local reference keeps this report alive even if another thread clears the cache in the
      // meantime.
      EXPECT_NE(nullptr, report->Get(sender ? "OT01A1111" : "IT01A2222"));
      // Regular clearing forces new collections during the run; otherwise nearly all requests
      // would just be answered from the cache.
      if (i % 10 == 0) collector.ClearCachedStatsReport();
    }
  };
  std::thread a(worker, true);
  std::thread b(worker, false);
  // The main thread is the third requester. EXPECT is used because an ASSERT would return on
  // failure before the joins, and destroying a thread that can still be joined ends the process.
  for (int i = 0; i < 200; ++i) EXPECT_NE(nullptr, collector.GetStatsReport()->Get("T01"));
  a.join();
  b.join();
}

}  // namespace
}  // namespace webrtc
