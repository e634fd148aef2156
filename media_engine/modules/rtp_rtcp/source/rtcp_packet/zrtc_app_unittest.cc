/*
 * Compares the "zrtc" application packets with literal wire bytes in both directions and checks
 * which malformed data they refuse. ZrtcBytes makes the expected packet image, and ParseApp turns
 * an image into the App that the typed Parse methods take. The last test hands built packets to
 * Wireshark's command-line tools, so the framing is also judged by an independent decoder; it is
 * skipped where those tools are not installed.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace rtcp {
namespace zrtc_app_unittest {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

Bytes DataOf(const App& app) { return Bytes(app.data(), app.data() + app.data_size()); }

// EXPECT is used because a gtest ASSERT can only return from a void function. After a failure the
// returned App is still the default one or whatever the parse left in it.
App ParseApp(const Bytes& bytes) {
  App app;
  EXPECT_TRUE(ParseSinglePacket(bytes, &app));
  return app;
}

// An APP packet from sender SSRC 0x11223344 named "zrtc" with the given sub-type and data.
Bytes ZrtcBytes(uint8_t sub_type, const Bytes& data) {
  // The sub-type shares its byte with the version and has 5 bits, so it must stay below 32. The
  // length is in words minus one: 8 data bytes make a 20-byte packet and (8 + 8) / 4 = 4. `data`
  // must be a multiple of 4 bytes long, as the division drops any remainder.
  Bytes out = {static_cast<uint8_t>(0x80 | sub_type), 204, 0, static_cast<uint8_t>((8 + data.size()) / 4),
               0x11, 0x22, 0x33, 0x44, 'z', 'r', 't', 'c'};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Builds each report, compares the wire image, then parses that image with a second object, so
// that the value read back cannot be a leftover from the first.
TEST(ZrtcWordReportTest, GoldenDataBothWays) {
  struct Case {
    const char* name;
    ZrtcWordReport* report;
    uint64_t word;
    Bytes data;
  };
  RemoteBurstLossLengthEstimate burst;
  RemoteRecentRtpQualityStats quality;
  RemoteVideoRtpPacingStats pacing;
  RemoteBurstLossLengthEstimate burst_in;
  RemoteRecentRtpQualityStats quality_in;
  RemoteVideoRtpPacingStats pacing_in;
  // Same order as kCases, because the loop pairs parser and case by index.
  ZrtcWordReport* parsers[] = {&burst_in, &quality_in, &pacing_in};
  const Case kCases[] = {
      {"burst ssrc 1 id 1 before 3 after 1", &burst, RemoteBurstLossLengthEstimate::MakeWord(1, 1, 3, 1),
       {0, 0, 0, 1, 0, 1, 3, 1}},
      {"quality 87 % blocked", &quality, uint64_t{87} << 48 | 0xA1B2C3D4, {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 87}},
      {"pacing ssrc 1 pacing 7 id 2", &pacing, RemoteVideoRtpPacingStats::MakeWord(1, 7, 2),
       {0, 0, 0, 1, 0, 2, 0, 7}},
  };
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    c.report->SetSenderSsrc(0x11223344);
    c.report->SetValue(c.word);
    const Bytes wire = BuildBytes(*c.report);
    EXPECT_THAT(wire, ElementsAreArray(ZrtcBytes(c.report->sub_type(), c.data)));
    ASSERT_TRUE(parsers[i]->Parse(ParseApp(wire)));
    EXPECT_EQ(parsers[i]->value(), c.word);
  }
}

TEST(ZrtcWordReportTest, WrongSizeOrSubTypeDeliversNothing) {
  RemoteVideoRtpPacingStats pacing;
  // Starts from a non-zero word, so a refused packet that still changed something would show.
  pacing.SetValue(RemoteVideoRtpPacingStats::MakeWord(9, 9, 9));
  const struct {
    const char* name;
    Bytes packet;
  } kCases[] = {
      {"4 data bytes", ZrtcBytes(kZrtcVideoPacing, {0, 0, 0, 1})},
      {"12 data bytes", ZrtcBytes(kZrtcVideoPacing, {0, 0, 0, 1, 0, 2, 0, 7, 0, 0, 0, 0})},
      {"other sub-type", ZrtcBytes(kZrtcRecentRtpQuality, {0, 0, 0, 1, 0, 2, 0, 7})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pacing.Parse(ParseApp(c.packet)));
    EXPECT_EQ(pacing.value(), RemoteVideoRtpPacingStats::MakeWord(9, 9, 9)) << "no partial value";
  }
}

TEST(SendSideBweFeedbackTest, GoldenBytesAndLayerLists) {
  // One ssrc; spatial index 2 with temporal 0 and 1 at 300 and 500 kbit/s.
  const Bytes kData = {1,    0x01, 0x02, 0x03, 0xE8, 0x00, 0x32, 0x19, 1, 0x00, 0x00, 0x00, 0x05, 1, 2, 2,
                       0,    0x01, 0x2C, 1,    0x01, 0xF4, 0,    0};
  App app = ParseApp(ZrtcBytes(kZrtcSendSideBwe, kData));
  // Any name is taken.
  app.SetName(App::NameToInt("abcd"));
  SendSideBweFeedback feedback;
  ASSERT_TRUE(feedback.Parse(app));
  const auto& content = *feedback.content();
  EXPECT_EQ(content.sequence, 0x0102);
  EXPECT_EQ(content.sendside_bwe, 1000u * 1000);
  EXPECT_EQ(content.tcc_rtt, 50);
  EXPECT_EQ(content.fraction_loss, 25);
  ASSERT_EQ(content.bitrates.count(5u), 1u);
  // Spatial layers 0 and 1 were not on the wire and appear as empty lists.
  EXPECT_THAT(content.bitrates.at(5), ElementsAre(ElementsAre(), ElementsAre(), ElementsAre(300000u, 500000u)));

  // Written back: the same data.
  SendSideBweFeedback built;
  built.SetSenderSsrc(0x11223344);
  built.SetContent(content);
  // The comparison can be exact because the rates are whole multiples of 1000, so the division in
  // SetContent loses nothing.
  EXPECT_THAT(BuildBytes(built), ElementsAreArray(ZrtcBytes(kZrtcSendSideBwe, kData)));
}

// Each failing case stops at a different check. Eight bytes miss the 9-byte fixed part; an SSRC
// count of 2 leaves 2 bytes where the second record needs 5; a spatial count of 9 runs out after
// one record; 200 temporal entries need 600 bytes and have 4; and the last case has index 1 at
// position 0.
TEST(SendSideBweFeedbackTest, RecordsMustFitAndBeInOrder) {
  const struct {
    const char* name;
    Bytes data;
    bool ok;
  } kCases[] = {
      {"no ssrc", {1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0}, true},
      {"fixed part cut", {1, 0, 1, 0, 1, 0, 1, 0}, false},
      {"ssrc count past the data", {1, 0, 1, 0, 1, 0, 1, 0, 2, 0, 0, 0, 5, 0, 0, 0}, false},
      {"spatial count past the data", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 5, 9, 0, 0}, false},
      {"temporal entries past the data", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 5, 1, 0, 200, 0, 1, 0, 0}, false},
      {"temporal index 1 then 0",
       {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 5, 1, 0, 2, 1, 0, 1, 0, 0, 1, 0, 0}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so content() is null unless this very parse succeeded.
    SendSideBweFeedback feedback;
    EXPECT_EQ(feedback.Parse(ParseApp(ZrtcBytes(kZrtcSendSideBwe, c.data))), c.ok);
    EXPECT_EQ(feedback.content() != nullptr, c.ok);
  }
}

TEST(RTCPReliableTest, PacketAndAckGoldenBytes) {
  // 30 payload bytes (two simulcast streams): 35 data bytes, padded to 36.
  Bytes payload(30);
  // Distinct values from 1 to 30, so a shifted or truncated copy cannot match.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
  RTCPReliablePacket packet(0x01020304, RTCPReliableType::kSimulcastStreams, payload);
  packet.SetSenderSsrc(0x11223344);
  Bytes data = {0x01, 0x02, 0x03, 0x04, 3};
  data.insert(data.end(), payload.begin(), payload.end());
  data.push_back(0);
  ASSERT_EQ(data.size(), 36u);
  const Bytes wire = BuildBytes(packet);
  EXPECT_THAT(wire, ElementsAreArray(ZrtcBytes(kZrtcReliablePacket, data)));
  RTCPReliablePacket parsed;
  ASSERT_TRUE(parsed.Parse(ParseApp(wire)));
  EXPECT_EQ(parsed.sequence(), 0x01020304u);
  EXPECT_EQ(parsed.type(), RTCPReliableType::kSimulcastStreams);
  EXPECT_EQ(parsed.sender_ssrc(), 0x11223344u);
  // The receiver cannot separate the padding from the payload and therefore returns 31 bytes for
  // the 30 sent.
  Bytes with_padding = payload;
  with_padding.push_back(0);
  EXPECT_EQ(parsed.payload(), with_padding);

  RTCPReliableAck ack(7, RTCPReliableType::kRemoteConsumerNetWorkInfo);
  ack.SetSenderSsrc(0x11223344);
  const Bytes ack_wire = BuildBytes(ack);
  EXPECT_THAT(ack_wire, ElementsAreArray(ZrtcBytes(kZrtcReliableAck, {0, 0, 0, 7, 2, 0, 0, 0})));
  RTCPReliableAck parsed_ack;
  ASSERT_TRUE(parsed_ack.Parse(ParseApp(ack_wire)));
  EXPECT_EQ(parsed_ack.sequence(), 7u);
  EXPECT_EQ(parsed_ack.type(), RTCPReliableType::kRemoteConsumerNetWorkInfo);
}

// A reliable packet needs at least 8 data bytes and an acknowledgement exactly 8. The eight-byte
// packet here carries no payload of its own, so its three padding bytes come back as payload.
TEST(RTCPReliableTest, WrongSizesAreRefused) {
  RTCPReliablePacket packet;
  EXPECT_FALSE(packet.Parse(ParseApp(ZrtcBytes(kZrtcReliablePacket, {0, 0, 0, 1})))) << "4 data bytes";
  EXPECT_TRUE(packet.Parse(ParseApp(ZrtcBytes(kZrtcReliablePacket, {0, 0, 0, 1, 2, 0, 0, 0}))));
  EXPECT_EQ(packet.payload(), (Bytes{0, 0, 0}));
  RTCPReliableAck ack;
  EXPECT_FALSE(ack.Parse(ParseApp(ZrtcBytes(kZrtcReliableAck, {0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0}))));
  EXPECT_FALSE(ack.Parse(ParseApp(ZrtcBytes(kZrtcReliablePacket, {0, 0, 0, 1, 2, 0, 0, 0})))) << "sub-type 15";
}

// Relies on the shell's `command -v`, which exits with 0 only if the name can be run.
bool HaveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Wireshark's RTCP dissector reads our built packets as the APP packets they are: name, sub-type, length.
TEST(ZrtcAppPcapTest, TsharkReadsNameSubTypeAndLength) {
  RemoteBurstLossLengthEstimate burst;
  burst.SetValue(RemoteBurstLossLengthEstimate::MakeWord(1, 1, 3, 1));
  RemoteVideoRtpPacingStats pacing;
  pacing.SetValue(RemoteVideoRtpPacingStats::MakeWord(1, 7, 2));
  // 5 header bytes and 27 payload bytes fill 32 exactly, so there is no padding and the length is
  // (8 + 32) / 4 = 10. The other three packets have 8 data bytes and a length of 4.
  RTCPReliablePacket reliable(3, RTCPReliableType::kRemoteConsumerNetWorkInfo, Bytes(27, 1));
  RTCPReliableAck ack(3, RTCPReliableType::kRemoteConsumerNetWorkInfo);
  const App* packets[] = {&burst, &pacing, &reliable, &ack};
  // Tab-separated packet type, length, name and sub-type, in the order of `packets`.
  const char* expected[] = {"204\t4\tzrtc\t20", "204\t4\tzrtc\t21", "204\t10\tzrtc\t15", "204\t4\tzrtc\t16"};
  if (!HaveTool("tshark") || !HaveTool("text2pcap")) SKIP_WITHOUT_PEER("tshark is not installed");

  // One frame per packet, as a hex dump that text2pcap wraps in UDP.
  std::string hex;
  for (const App* packet : packets) {
    // An offset of zero makes text2pcap start a new frame, so each packet gets its own.
    hex += "0000";
    // Room for a space, two hex digits and the terminating null.
    char byte[4];
    for (uint8_t b : BuildBytes(*packet)) {
      std::snprintf(byte, sizeof(byte), " %02x", b);
      hex += byte;
    }
    hex += "\n\n";
  }
  const std::string dir = ::testing::TempDir();
  const std::string hex_file = dir + "zrtc_app_pcap.txt";
  const std::string pcap = dir + "zrtc_app_pcap.pcap";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before text2pcap reads it.
  std::ofstream(hex_file) << hex;
  ASSERT_EQ(0, std::system(("text2pcap -q -u 5000,5000 '" + hex_file + "' '" + pcap + "' >/dev/null 2>&1").c_str()));
  // Port 5000 is the one given to text2pcap above; the mapping makes tshark decode it as RTCP.
  const std::string cmd = "tshark -r '" + pcap +
                          "' -d udp.port==5000,rtcp -T fields -e rtcp.pt -e rtcp.length -e rtcp.app.name "
                          "-e rtcp.app.subtype 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> lines;
  char buf[256];
  while (fgets(buf, sizeof(buf), out)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  pclose(out);
  // Both files are removed before the results are compared, so a mismatch does not leave them
  // behind.
  std::remove(hex_file.c_str());
  std::remove(pcap.c_str());
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace zrtc_app_unittest
}  // namespace rtcp
}  // namespace webrtc
