/*
 * Checks the sender from outside: numbered audio packets go into AddRtpPacket, and the returned
 * FEC payloads are parsed to see which sequence numbers they protect and with what M. Most tests
 * use allocate mode, where SetAudioFecLevel fixes M and the step directly; the others leave the
 * sender in default mode. The tuning object has to exist before the sender, whose constructor
 * reads the mode.
 */
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_header.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "test/log_capture.h"

namespace webrtc {
namespace audio_rsfec_sender_unittest {
namespace {

// 4369 in decimal, the form in which the sender's warning prints it.
constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;
constexpr uint8_t kFecPayloadType = 107;
constexpr int kTransportSeqId = 5;
constexpr int kMidId = 6;

RtpHeaderExtensionMap MediaExtensions() {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTransportSeqId);
  map.Register<AudioLevel>(1);
  return map;
}

// An outgoing Opus packet of 20 ms.
RtpPacketToSend Audio(uint16_t seq, size_t payload_size = 120) {
  const RtpHeaderExtensionMap map = MediaExtensions();
  RtpPacketToSend packet(&map, 2000);
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(seq);
  // Opus uses a 48 kHz RTP clock, so 20 ms is 960 ticks.
  packet.SetTimestamp(960u * seq);
  packet.SetSsrc(kMediaSsrc);
  packet.SetExtension<AudioLevel>(true, 30);
  packet.SetExtension<TransportSequenceNumber>(static_cast<uint16_t>(seq + 1000));
  uint8_t* payload = packet.AllocatePayload(payload_size);
  for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(seq * 7 + i);
  packet.set_packet_type(RtpPacketMediaType::kAudio);
  return packet;
}

struct FecInfo {
  std::vector<uint16_t> protected_seqs;
  int k;
  int m;
};

FecInfo Inspect(const RtpPacketToSend& fec) {
  std::unique_ptr<RSFEC::RSFecHeader> header = RSFEC::RSFecHeaderEx::Parse(fec.payload().data(), fec.payload_size());
  // ASSERT_TRUE cannot be used in a function that returns a value. On a parse failure the empty
  // result makes the caller's comparisons fail too, without a null dereference.
  EXPECT_TRUE(header);
  if (!header) return {};
  return {header->ProtectedSequenceNumbers(), header->k, header->m};
}

class RateObserver : public FecRedundantRateMonitor {
 public:
  void OnFecRateChange(float ratio) override { ratios.push_back(ratio); }
  std::vector<float> ratios;
};

// Per audio packet (1-based) that yields FEC: how many FEC packets and which audio packets they protect.
struct Expected {
  int count;
  uint16_t first;
};

struct GroupCase {
  const char* name;
  int level;
  std::map<int, Expected> fec;
};

class AudioFecSenderGroupTest : public ::testing::TestWithParam<GroupCase> {};

// Sends packets 1 to 12 at one level. The first group needs four packets, so FEC starts at packet
// 4 and then recurs once per step; a packet number absent from the map must yield nothing.
TEST_P(AudioFecSenderGroupTest, GroupsOfFourMoveOnByTheLevel) {
  const GroupCase& c = GetParam();
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  ASSERT_TRUE(sender.SetAudioFecLevel(c.level));
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::unique_ptr<RtpPacketToSend>> fec = sender.AddRtpPacket(Audio(static_cast<uint16_t>(i)));
    auto it = c.fec.find(i);
    if (it == c.fec.end()) {
      EXPECT_TRUE(fec.empty());
      continue;
    }
    ASSERT_EQ(fec.size(), static_cast<size_t>(it->second.count));
    for (const auto& packet : fec) {
      const FecInfo info = Inspect(*packet);
      const uint16_t f = it->second.first;
      EXPECT_EQ(info.protected_seqs, (std::vector<uint16_t>{f, uint16_t(f + 1), uint16_t(f + 2), uint16_t(f + 3)}));
      EXPECT_EQ(info.k, 4);
      EXPECT_EQ(info.m, it->second.count);
    }
    // Each completed group removes at least one of its four packets, so three at most remain.
    EXPECT_LT(sender.queued_packets(), 4u);
  }
}

// Each level is M over the step in percent: 25 is 1/4, 50 is 1/2, 75 is 3/4, 100 is 1/1 and 700 is
// 7/1. At 50, group 1-4 drops two packets, so packet 6 completes group 3-6, written as {6, {1,
// 3}}.
INSTANTIATE_TEST_SUITE_P(
    Levels, AudioFecSenderGroupTest,
    ::testing::Values(GroupCase{"NoFecAtZero", 0, {}},
                      GroupCase{"DisjointGroups", 25, {{4, {1, 1}}, {8, {1, 5}}, {12, {1, 9}}}},
                      GroupCase{"EverySecondPacket", 50, {{4, {1, 1}}, {6, {1, 3}}, {8, {1, 5}}, {10, {1, 7}}, {12, {1, 9}}}},
                      GroupCase{"EveryPacket",
                                100,
                                {{4, {1, 1}}, {5, {1, 2}}, {6, {1, 3}}, {7, {1, 4}}, {8, {1, 5}}, {9, {1, 6}},
                                 {10, {1, 7}}, {11, {1, 8}}, {12, {1, 9}}}},
                      GroupCase{"ThreeRepairsPerDisjointGroup", 75, {{4, {3, 1}}, {8, {3, 5}}, {12, {3, 9}}}},
                      GroupCase{"SevenRepairsEveryPacket",
                                700,
                                {{4, {7, 1}}, {5, {7, 2}}, {6, {7, 3}}, {7, {7, 4}}, {8, {7, 5}}, {9, {7, 6}},
                                 {10, {7, 7}}, {11, {7, 8}}, {12, {7, 9}}}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST(AudioFecSenderTest, WithoutALevelGroupsAreConsumedAndNothingIsSent) {
  rtc::ScopedTuningForTesting tuning({});
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  EXPECT_EQ(sender.m(), 0);
  // M stays 0 because no report arrives. The queue still stays short, since AddRtpPacket checks M
  // after BuildGroup has advanced it.
  for (uint16_t seq = 0; seq < 40; ++seq) {
    EXPECT_TRUE(sender.AddRtpPacket(Audio(seq)).empty());
    EXPECT_LT(sender.queued_packets(), 4u);
  }
}

TEST(AudioFecSenderTest, PacketsTooLargeForTheirSlotSpoilTheirGroupsAndTheQueueStaysBounded) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  test::LogCapture log(rtc::LS_WARNING);
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  ASSERT_TRUE(sender.SetAudioFecLevel(100));
  for (uint16_t seq = 0; seq < 60; ++seq) {
    // The payload alone fills the slot, so the RTP header pushes the packet over the limit and no
    // copy is kept.
    EXPECT_TRUE(sender.AddRtpPacket(Audio(seq, AudioFECSender::kQueueSlotBytes)).empty());
    EXPECT_LE(sender.queued_packets(), AudioFECSender::kMaxQueuedPackets);
  }
  // The 50th packet causes the first trim; from then on each call adds one entry and drops one.
  // After sixty calls the queue holds 11 to 59.
  EXPECT_EQ(sender.queued_packets(), AudioFECSender::kMaxQueuedPackets);
  EXPECT_GE(log.Count("AudioFEC 4369 RtpPacket Parse Packet Failed Seq:0"), 1u);
  // Once the spoilt packets have left, groups form again: 49 more calls push the last of them out.
  size_t fec = 0;
  // The loop makes 50 calls. Packet 108 still finds 59 at the front and trims it; packet 109, the
  // last, finds 60 to 63 intact and yields the one FEC packet that the check needs.
  for (uint16_t seq = 60; seq < 60 + 49 + 1; ++seq) fec += sender.AddRtpPacket(Audio(seq)).size();
  EXPECT_GT(fec, 0u);
}

TEST(AudioFecSenderTest, FecPacketsHaveTheirOwnNumberingAndAMillisecondTimestamp) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(1000);
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  ASSERT_TRUE(sender.SetAudioFecLevel(200));  // M 2 for every packet
  std::vector<std::unique_ptr<RtpPacketToSend>> fec;
  // The audio numbers wrap; the FEC numbers start at 0 regardless.
  for (uint16_t seq = 65533; seq != 3; ++seq) {
    for (auto& packet : sender.AddRtpPacket(Audio(seq))) fec.push_back(std::move(packet));
    // The clock moves after the first group, so its two FEC packets are stamped at 1000 ms and the
    // other four at 1001 ms.
    if (seq == 0) clock.AdvanceTimeMs(1);
  }
  // Groups end at 0, 1 and 2.
  ASSERT_EQ(fec.size(), 6u);
  for (size_t i = 0; i < fec.size(); ++i) {
    EXPECT_EQ(fec[i]->SequenceNumber(), i);
    EXPECT_EQ(fec[i]->Ssrc(), kFecSsrc);
    EXPECT_EQ(fec[i]->PayloadType(), kFecPayloadType);
    EXPECT_FALSE(fec[i]->Marker());
  }
  // 48000 * 1000 + 2022 = 48002022; one millisecond later the stamp is 48000 higher, 48050022.
  EXPECT_EQ(fec[0]->Timestamp(), 48002022u);
  EXPECT_EQ(fec[1]->Timestamp(), 48002022u);
  EXPECT_EQ(fec[5]->Timestamp(), 48050022u);
  EXPECT_EQ(Inspect(*fec[0]).protected_seqs, (std::vector<uint16_t>{65533, 65534, 65535, 0}));
}

TEST(AudioFecSenderTest, FecPacketsCarryTheTransportNumberAndMidOnceRegistered) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  test::LogCapture log(rtc::LS_WARNING);
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  ASSERT_TRUE(sender.SetAudioFecLevel(100));
  // Starting at 97 completes the first group at 100, a multiple of 100, which is when the sender
  // logs a missing transport number.
  for (uint16_t seq = 97; seq <= 100; ++seq) {
    for (const auto& packet : sender.AddRtpPacket(Audio(seq))) {
      EXPECT_FALSE(packet->HasExtension<TransportSequenceNumber>());
      EXPECT_FALSE(packet->HasExtension<RtpMid>());
    }
  }
  EXPECT_EQ(log.Count("Error unset transport cc seq Type Audio FEC:100"), 1u);

  sender.SetExtension(kRtpExtensionTransportSequenceNumber, kTransportSeqId);
  sender.SetExtension(kRtpExtensionMid, kMidId);
  sender.SetExtension(kRtpExtensionAudioLevel, 1);  // not for FEC packets
  sender.SetMid("au");
  const std::vector<std::unique_ptr<RtpPacketToSend>> fec = sender.AddRtpPacket(Audio(101));
  ASSERT_EQ(fec.size(), 1u);
  // Starts at 1 so that reading 0 proves the extension was really parsed.
  uint16_t transport = 1;
  EXPECT_TRUE(fec[0]->GetExtension<TransportSequenceNumber>(&transport));
  EXPECT_EQ(transport, 0) << "reserved, filled when sent";
  EXPECT_EQ(fec[0]->GetExtension<RtpMid>(), "au");
  EXPECT_FALSE(fec[0]->HasExtension<AudioLevel>());
  // The protected packets' own transport numbers go into the block zeroed, so the group still decodes.
  EXPECT_EQ(Inspect(*fec[0]).protected_seqs, (std::vector<uint16_t>{98, 99, 100, 101}));
}

TEST(AudioFecSenderTest, DefaultModeRunsItsOwnRulesAndTellsTheRedundancy) {
  rtc::ScopedTuningForTesting tuning({});
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(100000);
  RateObserver observer;
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, &observer);
  EXPECT_FALSE(sender.SetAudioFecLevel(100)) << "allocate mode only";
  EXPECT_EQ(sender.m(), 0);
  sender.OnNetWorkQuality(1000, 0);  // P 100
  EXPECT_EQ(sender.m(), 1);
  EXPECT_EQ(sender.move(), 1);
  sender.SetGain(2);
  EXPECT_EQ(sender.m(), 3);
  EXPECT_EQ(sender.move(), 1);
  // With a step of 1 the reported ratio equals M: 1.0 at first, then 3.0 once the gain is 2.
  EXPECT_EQ(observer.ratios, (std::vector<float>{1.0f, 3.0f}));
  // The same level again changes nothing and tells nobody.
  sender.OnNetWorkQuality(1000, 0);
  EXPECT_EQ(observer.ratios.size(), 2u);
}

TEST(AudioFecSenderTest, AllocateModeTakesOnlyTheControllersLevel) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"},
                                      {"enable_audio_burst_loss_fec", "true"}});
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(100000);
  RateObserver observer;
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, &observer);
  // All three calls return early in allocate mode, so M stays 0 despite the loss, gain and burst
  // report.
  sender.OnNetWorkQuality(1000, 200);
  sender.SetGain(3);
  sender.OnBurstLossLength(uint64_t{9} << 40 | uint64_t{9} << 32);
  EXPECT_EQ(sender.m(), 0);
  // An arbitrary percentage takes the row at or above it.
  EXPECT_TRUE(sender.SetAudioFecLevel(55));
  // Level 55 ends up with the same M and step as level 75.
  EXPECT_EQ(sender.m(), 3);
  EXPECT_EQ(sender.move(), 4);
  // A level above the table fails in the lookup, before ApplyLevel, so the previous values
  // survive.
  EXPECT_FALSE(sender.SetAudioFecLevel(701));
  EXPECT_EQ(sender.m(), 3);
  EXPECT_EQ(sender.move(), 4);
  // SetAudioFecLevel does not call the observer, even when it changes the level.
  EXPECT_TRUE(observer.ratios.empty());
}

// The level changes on one thread while the send path reads it on another (run under TSan).
TEST(AudioFecSenderTest, LevelChangesWhileSending) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  AudioFECSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, nullptr);
  std::atomic<bool> done{false};
  std::thread levels([&] {
    // Alternates between M 1 with step 1 and M 3 with step 4, starting with the former.
    for (int i = 0; !done.load(); ++i) sender.SetAudioFecLevel(i % 2 ? 75 : 100);
  });
  for (uint16_t seq = 0; seq < 400; ++seq) {
    const size_t count = sender.AddRtpPacket(Audio(seq)).size();
    // Zero covers a group not yet complete or a level not yet set. Since AddRtpPacket loads M once
    // per call, every other count must be the M of one of the two levels.
    EXPECT_TRUE(count == 0 || count == 1 || count == 3) << count;
  }
  // The thread uses `sender` and `done` by reference, so it must be joined before they go out of
  // scope.
  done = true;
  levels.join();
}

}  // namespace
}  // namespace audio_rsfec_sender_unittest
}  // namespace webrtc
