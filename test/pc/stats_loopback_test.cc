// The statistics of two peer connections on loopback exchanging audio and video: every RTP stream and what
// it refers to (codec, track, media source, the remote end's view of it) comes from the streams themselves,
// the two ends agree on what went between them, a receive-only end has the round trip of its video, and a
// simulcast sender reports one stream per encoding with its rid and its own resolution.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/pc/loopback_media_sources.h"
#include "test/pc/loopback_side.h"

namespace webrtc {
namespace {

using nlohmann::json;
constexpr int kRate = test::LoopbackSide::kRate;

struct Side : test::LoopbackSide {
  // The report as JSON objects by id.
  std::map<std::string, json> Report() {
    std::map<std::string, json> out;
    for (const json& s : json::parse(peer->Stats())) out[s["id"].get<std::string>()] = s;
    return out;
  }
};

std::vector<json> OfType(const std::map<std::string, json>& report, const std::string& type) {
  std::vector<json> out;
  for (const auto& [id, s] : report)
    if (s["type"] == type) out.push_back(s);
  return out;
}

const json* Find(const std::map<std::string, json>& report, const json& id) {
  if (!id.is_string()) return nullptr;
  auto it = report.find(id.get<std::string>());
  return it == report.end() ? nullptr : &it->second;
}

// The number `key` of `stats`; a failure (and NaN) when it is missing.
double Num(const json& stats, const char* key) {
  if (!stats.contains(key) || !stats[key].is_number()) {
    ADD_FAILURE() << "no " << key << " in " << stats.dump();
    return std::nan("");
  }
  return stats[key].get<double>();
}

template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

TEST(StatsLoopbackTest, EveryStreamAndWhatItRefersToComesFromTheStreams) {
  Side a, b;
  auto a_source = VideoTrackSource::Create(false, false);
  auto b_source = VideoTrackSource::Create(false, false);
  for (auto [side, source] : {std::pair{&a, a_source}, std::pair{&b, b_source}}) {
    ASSERT_TRUE(side->peer->pc()->AddTrack(VideoTrack::Create("cam", source), {"s"}).ok());
    auto mic = AudioTrack::Create("mic", LocalAudioSource::Create(cricket::AudioOptions()));
    ASSERT_TRUE(side->peer->pc()->AddTrack(mic, {"s"}).ok());
  }
  ASSERT_TRUE(test::Negotiate(a.peer.get(), b.peer.get()).ok());
  ASSERT_TRUE(a.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera a_camera(a_source.get(), 640, 360), b_camera(b_source.get(), 320, 180);
  test::ToneMicrophone a_mic(a.adm.get(), 440.0, kRate), b_mic(b.adm.get(), 440.0, kRate);

  // Until both ends heard the other's reports about every stream, with a round trip measured from them
  // (audio reports come every few seconds), and video is sent at the captured size: the call's estimate
  // starts low, so the encoder begins smaller and grows with it (slower on a busy machine).
  auto reported = [](const std::map<std::string, json>& report) {
    const std::vector<json> remote_in = OfType(report, "remote-inbound-rtp");
    const std::vector<json> out = OfType(report, "outbound-rtp");
    auto full_size = [&](const json& s) {
      if (s["kind"] != "video") return true;
      const json* source = Find(report, s["mediaSourceId"]);
      return source && s.contains("frameWidth") && (*source)["width"] == s["frameWidth"];
    };
    return remote_in.size() == 2 && OfType(report, "remote-outbound-rtp").size() == 2 &&
           std::all_of(remote_in.begin(), remote_in.end(), [](const json& s) { return s.contains("roundTripTime"); }) &&
           std::all_of(out.begin(), out.end(), full_size);
  };
  std::map<std::string, json> ra, rb;
  ASSERT_TRUE(WaitFor(
      [&] {
        ra = a.Report();
        rb = b.Report();
        return reported(ra) && reported(rb);
      },
      40000))
      << json(ra).dump() << json(rb).dump();

  struct Direction {
    std::map<std::string, json>* sent;
    std::map<std::string, json>* received;
    Side* sender;
    Side* receiver;
  };
  for (auto [sent, received, sender, receiver] : {Direction{&ra, &rb, &a, &b}, Direction{&rb, &ra, &b, &a}}) {
    // What the receiver counted is bounded by what its sender had sent by a report taken after the receiver's
    // (the two reports of one round are a moment apart, and on a loaded machine that moment is long).
    const std::map<std::string, json> sent_after = sender->Report();
    ASSERT_EQ(OfType(*sent, "outbound-rtp").size(), 2u);
    ASSERT_EQ(OfType(*received, "inbound-rtp").size(), 2u);
    for (const json& out : OfType(*sent, "outbound-rtp")) {
      SCOPED_TRACE(out.dump());
      const std::vector<json> ins = OfType(*received, "inbound-rtp");
      auto in = std::find_if(ins.begin(), ins.end(), [&](const json& s) { return s["ssrc"] == out["ssrc"]; });
      ASSERT_NE(in, ins.end());
      // Never much less than was sent once what was still in flight has arrived (on a loaded machine the round
      // trip reaches a second), never more than was sent by the later report (beyond a retransmission or two).
      const double sent_packets = Num(out, "packetsSent");
      const std::vector<json> outs_after = OfType(sent_after, "outbound-rtp");
      auto out_after =
          std::find_if(outs_after.begin(), outs_after.end(), [&](const json& s) { return s["ssrc"] == out["ssrc"]; });
      ASSERT_NE(out_after, outs_after.end());
      const double sent_packets_after = Num(*out_after, "packetsSent");
      double received_packets = Num(*in, "packetsReceived");
      EXPECT_GT(sent_packets, 30);
      EXPECT_LE(received_packets, sent_packets_after * 1.02 + 2);
      WaitFor(
          [&, peer = receiver, ssrc = out["ssrc"]] {
            for (const json& later : OfType(peer->Report(), "inbound-rtp"))
              if (later["ssrc"] == ssrc) received_packets = Num(later, "packetsReceived");
            return received_packets >= 0.9 * sent_packets;
          },
          10000);
      EXPECT_GE(received_packets / sent_packets, 0.9);
      EXPECT_GT(Num(*in, "bytesReceived"), 0);
      // Lost is what the receiver expected and did not get: never more than was sent and not counted (a
      // duplicate a retransmission brought counts as received, so the difference can be below 0). (A
      // loaded machine does drop datagrams on loopback, at a full socket buffer; a retransmission that arrives
      // beside its original counts as -1.)
      EXPECT_LE(Num(*in, "packetsLost"), std::max(0.0, sent_packets_after - Num(*in, "packetsReceived")));

      const json* codec = Find(*sent, out["codecId"]);
      ASSERT_TRUE(codec);
      EXPECT_EQ((*codec)["mimeType"].get<std::string>().rfind(out["kind"].get<std::string>() + "/", 0), 0u);
      EXPECT_EQ((*codec)["payloadType"], (*Find(*received, (*in)["codecId"]))["payloadType"]);
      const json* remote_in = Find(*sent, out["remoteId"]);
      ASSERT_TRUE(remote_in);
      EXPECT_EQ((*remote_in)["type"], "remote-inbound-rtp");
      EXPECT_EQ((*remote_in)["localId"], out["id"]);
      // The sender's copy is the receiver's older report: at most everything sent by then.
      EXPECT_LE(Num(*remote_in, "packetsLost"), sent_packets);
      EXPECT_GE(Num(*remote_in, "roundTripTime"), 0.0);
      const json* remote_out = Find(*received, (*in)["remoteId"]);
      ASSERT_TRUE(remote_out);
      EXPECT_EQ((*remote_out)["type"], "remote-outbound-rtp");
      EXPECT_GT(Num(*remote_out, "packetsSent"), 0);
      // Its last sender report may be newer than the sender's own report taken before it, never than the one after.
      EXPECT_LE(Num(*remote_out, "packetsSent"), sent_packets_after * 1.02 + 2);
      const json* source = Find(*sent, out["mediaSourceId"]);
      ASSERT_TRUE(source);
      EXPECT_EQ((*source)["type"], "media-source");
      const json* track = Find(*received, (*in)["trackId"]);
      ASSERT_TRUE(track);
      if (out["kind"] == "audio") {
        // A tone of amplitude 8000: about a quarter of full scale.
        EXPECT_NEAR(Num(*source, "audioLevel"), 0.24, 0.05);
        EXPECT_GT(Num(*in, "audioLevel"), 0.1);
      } else {
        EXPECT_GT(Num(out, "framesEncoded"), 10);
        // The camera runs at 30 fps, but what a sanitizer tree sustains on a small machine varies (a 2-core
        // thread-sanitizer run captured 8): here the rates only have to be live; their arithmetic has unit tests.
        EXPECT_GT(Num(*source, "framesPerSecond"), 0);
        EXPECT_EQ((*source)["width"], out["frameWidth"]);
        // The receiver shows the size once the first frame of it has been decoded, which may be a moment after
        // the sender reported it.
        double received_width = Num(*in, "frameWidth");
        WaitFor(
            [&, peer = receiver, ssrc = out["ssrc"]] {
              for (const json& later : OfType(peer->Report(), "inbound-rtp"))
                if (later["ssrc"] == ssrc) received_width = Num(later, "frameWidth");
              return received_width == Num(out, "frameWidth");
            },
            10000);
        EXPECT_EQ(received_width, Num(out, "frameWidth"));
        EXPECT_GT(Num(*in, "framesDecoded"), 10);
        EXPECT_GT(Num(*track, "framerateRendered"), 0);
      }
    }
  }
}

// A receive-only end sends no media, so no report block tells it a round trip: the reference times both
// ends negotiated (RTCP XR) give its video one within a few seconds.
TEST(StatsLoopbackTest, AReceiveOnlyEndHasTheRoundTripOfItsVideo) {
  Side a, b;
  auto source = VideoTrackSource::Create(false, false);
  ASSERT_TRUE(a.peer->pc()->AddTrack(VideoTrack::Create("cam", source), {"s"}).ok());
  ASSERT_TRUE(test::Negotiate(a.peer.get(), b.peer.get()).ok());
  ASSERT_TRUE(a.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera camera(source.get(), 320, 180);
  std::map<std::string, json> report;
  ASSERT_TRUE(WaitFor([&] {
    report = b.Report();
    const std::vector<json> in = OfType(report, "inbound-rtp");
    return in.size() == 1 && in[0].contains("roundTripTime") && in[0]["roundTripTime"].get<double>() > 0;
  }, 5000)) << json(report).dump();
  EXPECT_TRUE(OfType(report, "outbound-rtp").empty());
}

TEST(StatsLoopbackTest, ASimulcastSenderReportsEachEncodingWithItsRid) {
  Side a, b;
  auto source = VideoTrackSource::Create(false, false);
  RtpTransceiverInit init;
  init.stream_ids = {"s"};
  for (auto [rid, scale] : {std::pair{"q", 4.0}, std::pair{"h", 2.0}, std::pair{"f", 1.0}}) {
    RtpEncodingParameters e;
    e.rid = rid;
    e.scale_resolution_down_by = scale;
    init.send_encodings.push_back(e);
  }
  ASSERT_TRUE(a.peer->pc()->AddTransceiver(VideoTrack::Create("cam", source), init).ok());
  ASSERT_TRUE(test::Negotiate(a.peer.get(), b.peer.get()).ok());
  ASSERT_TRUE(a.peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  test::PatternCamera camera(source.get(), 1280, 720);
  // The call's estimate starts low, so the upper layers may stay off for a while: every encoding has its
  // stream with its rid from the start, and each one that sends carries its own size.
  std::map<std::string, json> report;
  ASSERT_TRUE(WaitFor([&] {
    report = a.Report();
    const std::vector<json> out = OfType(report, "outbound-rtp");
    return out.size() == 3 && std::any_of(out.begin(), out.end(), [](const json& s) {
             return s.contains("frameWidth") && s["framesEncoded"].get<int>() > 5;
           });
  }, 40000)) << json(report).dump();  // a loaded thread-sanitizer tree encodes 720p slowly
  const std::map<std::string, int> expected_widths = {{"q", 320}, {"h", 640}, {"f", 1280}};
  std::set<std::string> rids;
  std::vector<uint32_t> ssrcs;
  for (const json& s : OfType(report, "outbound-rtp")) {
    const std::string rid = s["rid"].get<std::string>();
    rids.insert(rid);
    ssrcs.push_back(s["ssrc"].get<uint32_t>());
    if (s["framesEncoded"].get<int>() > 0) {
      EXPECT_EQ(s["frameWidth"].get<int>(), expected_widths.at(rid)) << s.dump();
      EXPECT_GT(s["packetsSent"].get<int>(), 0) << s.dump();
    }
    // All three encodings are the one sender's: one track, one source.
    EXPECT_EQ(s["mediaSourceId"], OfType(report, "media-source")[0]["id"]) << s.dump();
  }
  EXPECT_EQ(rids, (std::set<std::string>{"q", "h", "f"}));
  std::sort(ssrcs.begin(), ssrcs.end());
  EXPECT_EQ(std::unique(ssrcs.begin(), ssrcs.end()), ssrcs.end());
  EXPECT_EQ(OfType(report, "media-source")[0]["width"], 1280);
}

}  // namespace
}  // namespace webrtc
