/*
 * Exercises the RS-FEC header and the engine from both ends. Most engine tests build repair
 * packets with a sender, feed them and the surviving media to a receiver in a chosen order, and
 * compare what the listener collects with the packets as sent, mutable extensions zeroed. Others
 * write the header and block by hand or alter encoded payloads, to reach states a proper sender
 * does not produce. The counting rule behind the scenarios is that a group decodes once media and
 * repair blocks together reach K.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_header.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_test_packets.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/log_capture.h"

namespace RSFEC {
namespace rsfec_unittest {
namespace {

using webrtc::RtpPacket;
using webrtc::RtpPacketReceived;

using test::Encode;
using test::FecPacket;
using test::kFecSsrc;
using test::kMediaSsrc;
using test::Media;
using test::Restored;

// Copies the bytes of each restored packet, because the listener may use them only during the
// call. The order of `packets` is the order of delivery, which the tests rely on.
class Collector : public RSFec::Listener {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override { packets.emplace_back(data, data + length); }
  std::vector<std::vector<uint8_t>> packets;
};

// Records reported events as "type|first argument|second argument", with an empty text for an
// argument that is not there. The callback is global and holds `this`, so the destructor has to
// unhook it, and two captures must not be alive at the same time.
class EventCapture {
 public:
  EventCapture() {
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& args) {
      events.push_back(type + "|" + (args.empty() ? "" : args[0]) + "|" + (args.size() > 1 ? args[1] : ""));
    });
  }
  ~EventCapture() { setGlobalEventReportCallback(nullptr); }
  std::vector<std::string> events;
};

// Writes each header, parses it back and compares the fields. The case starting at 65530 runs
// across the wrap: its 11 numbers after the base fill 11 Mask bits, 0xFF and 0xE0, so 2 bytes and
// a header of 6 + 2 = 8. In the case 10, 11, 34 the last distance is 24, the lowest bit of the
// third byte, and the middle byte stays zero.
TEST(RSFecHeaderTest, LayoutOfTheTwoForms) {
  struct Case {
    std::vector<uint16_t> seqs;
    int type;
    uint8_t mask_length;
    std::vector<uint8_t> mask;
    size_t header_length;
  } cases[] = {
      {{7}, 0, 0, {}, 6},
      {{7}, 1, 0, {}, 8},
      {{100, 101, 103}, 0, 1, {0xA0}, 7},
      {{65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3, 4, 5}, 0, 2, {0xFF, 0xE0}, 8},
      {{10, 11, 34}, 1, 3, {0x80, 0x00, 0x01}, 11},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RSFecHeader> header = CreateRSFecHeader(c.type);
    ASSERT_TRUE(header->SetProtected(c.seqs));
    // Has no effect on the base form, which is why the key expected below is the first sequence
    // number for type 0 and 0xBEEF otherwise.
    header->SetKeyIndex(0xBEEF);
    header->k = static_cast<uint8_t>(c.seqs.size());
    header->m = 2;
    // Repair rows are numbered from K to K + M - 1, so K is the first one.
    header->index = header->k;
    EXPECT_EQ(header->mask_length, c.mask_length);
    EXPECT_EQ(header->HeaderLength(), c.header_length);
    const uint8_t block[3] = {1, 2, 3};
    const std::vector<uint8_t> bytes = header->Serialize(block, sizeof(block));
    ASSERT_EQ(bytes.size(), c.header_length + 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()), std::vector<uint8_t>(block, block + 3));
    std::unique_ptr<RSFecHeader> parsed = ParseRSFecHeader(c.type, bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ProtectedSequenceNumbers(), c.seqs);
    EXPECT_EQ(std::vector<uint8_t>(parsed->mask, parsed->mask + parsed->mask_length), c.mask);
    EXPECT_EQ(parsed->GetKeyIndex(), c.type == 0 ? c.seqs.front() : 0xBEEF);
    EXPECT_EQ(parsed->k, header->k);
    EXPECT_EQ(parsed->index, header->index);
    EXPECT_TRUE(parsed->SameGroupAs(*header));
    // Cut anywhere inside the header or its Mask: no header.
    for (size_t cut = 0; cut < c.header_length; ++cut) {
      EXPECT_FALSE(ParseRSFecHeader(c.type, bytes.data(), cut)) << cut;
    }
  }
  // Base form, byte for byte: BaseSeq 0x0102, Index 4, K 3, M 2, MaskLength 1, Mask 0xA0.
  RSFecHeader header;
  header.SetProtected({0x0102, 0x0103, 0x0105});
  header.index = 4;
  header.k = 3;
  header.m = 2;
  EXPECT_EQ(header.Serialize(nullptr, 0), (std::vector<uint8_t>{0x01, 0x02, 4, 3, 2, 1, 0xA0}));
  // The edges of SetProtected: a repeated number has distance 0 and is refused, 257 is one past
  // the 32 * 8 = 256 Mask bits, and 256 uses the very last bit.
  EXPECT_FALSE(header.SetProtected({5, 5}));
  EXPECT_FALSE(header.SetProtected({0, 257}));
  EXPECT_TRUE(header.SetProtected({0, 256}));
}

// Maps and sets are keyed with this order, so exactly one of two different numbers must come first
// and no number may come before itself. At a distance of exactly half the range both directions
// look alike, and the raw value breaks the tie.
TEST(RSFecOrderTest, WrapAwareKeys) {
  EXPECT_TRUE(SequenceNumberLess()(65535, 0));
  EXPECT_FALSE(SequenceNumberLess()(0, 65535));
  EXPECT_TRUE(IsNewerSequenceNumber(0x8000, 0));  // half the range: the larger raw value is newer
  EXPECT_FALSE(IsNewerSequenceNumber(0, 0x8000));
  EXPECT_FALSE(IsNewerSequenceNumber(5, 5));
}

// Padding enlarges the block but is not counted in the length L stored at its start. The two
// packets have equal headers and payload sizes and differ only in 20 bytes of padding, which makes
// the two effects visible separately.
TEST(RSFecTest, BlockSizeCountsPaddingButLengthDoesNot) {
  RSFec sender(0, 0, kMediaSsrc, kFecSsrc);
  std::vector<RtpPacketReceived> copies{Media(1, 1180, 20), Media(2, 1180)};
  std::vector<RtpPacket*> group{&copies[0], &copies[1]};
  sender.Encode(group, {2, 1});
  const auto payloads = sender.GetFecPackets();
  ASSERT_EQ(payloads.size(), 1u);
  // Largest full size (the padded one) + 2, behind a 6-byte header with a 1-byte Mask.
  EXPECT_EQ(payloads[0].size(), 7 + 2 + copies[0].size());
  // The XOR row: L of both packets (same length, padding excluded) cancels out.
  EXPECT_EQ(payloads[0][7], 0);
  // Bytes 7 and 8 are the two bytes of L in the repair block, right behind the 7-byte header. If
  // padding were counted, the two lengths would differ and the XOR would not be zero.
  EXPECT_EQ(payloads[0][8], 0);
  EXPECT_EQ(sender.FecHeaderLength(payloads[0].data(), payloads[0].size()), 7u);
  // Five bytes are one short of the fixed part of 6, so no length can be given.
  EXPECT_EQ(sender.FecHeaderLength(payloads[0].data(), 5), 0u);
}

// One loss scenario. The size of `seqs` is K, and `lost` must be a subset of it, listed in the
// order in which the packets are expected back. `fec_first` decides whether the repair packets
// arrive before or after the surviving media.
struct Arrival {
  const char* name;
  int type;
  std::vector<uint16_t> seqs;
  int m;
  std::vector<uint16_t> lost;
  bool fec_first;
};

class RSFecRoundTripTest : public ::testing::TestWithParam<Arrival> {};

// With repair packets last, the one that brings the group to K blocks triggers the decoding; with
// repair packets first, a media packet does. The receiver gets media with its transport sequence
// number still set, while the sender coded zeroed copies, so a match also shows that both sides
// frame a packet alike.
TEST_P(RSFecRoundTripTest, RestoresTheLostPacketsInOrder) {
  const Arrival& c = GetParam();
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(1000);
  RSFec receiver(1, c.type, kMediaSsrc, kFecSsrc);
  Collector collector;
  receiver.SetListener(&collector);
  const std::vector<RtpPacketReceived> fec = Encode(c.type, c.seqs, c.m);
  ASSERT_EQ(fec.size(), static_cast<size_t>(c.m));
  auto media = [&] {
    for (uint16_t seq : c.seqs) {
      if (std::find(c.lost.begin(), c.lost.end(), seq) == c.lost.end()) receiver.ReceivePacket(Media(seq));
    }
  };
  if (!c.fec_first) media();
  for (const auto& packet : fec) receiver.ReceivePacket(packet);
  if (c.fec_first) media();
  ASSERT_EQ(collector.packets.size(), c.lost.size());
  for (size_t i = 0; i < c.lost.size(); ++i) EXPECT_EQ(collector.packets[i], Restored(Media(c.lost[i]))) << i;
  // A late repair packet of a decoded group changes nothing.
  receiver.ReceivePacket(fec.back());
  EXPECT_EQ(collector.packets.size(), c.lost.size());
}

// In the first case media 0 and 2 plus two repair packets make K = 4 blocks. GapAcrossWrap never
// sends 0, so the Mask has a hole, and its third repair packet arrives after the group is already
// decoded. SinglePacketGroup has K = 1, so one repair packet is enough without any media.
INSTANTIATE_TEST_SUITE_P(
    Cases, RSFecRoundTripTest,
    ::testing::Values(Arrival{"K4M2Lose1And3", 0, {0, 1, 2, 3}, 2, {1, 3}, false},
                      Arrival{"K4M2FecFirst", 1, {0, 1, 2, 3}, 2, {1, 3}, true},
                      Arrival{"GapAcrossWrap", 1, {65534, 65535, 1, 2}, 3, {65534, 2}, false},
                      Arrival{"OneLossOfTen", 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1, {15}, true},
                      Arrival{"SinglePacketGroup", 1, {42}, 2, {42}, false}),
    [](const ::testing::TestParamInfo<Arrival>& info) { return info.param.name; });

// Media that arrives before any repair packet is kept and counted when the group first appears.
// Here four media packets already make K = 4, so there is nothing to restore and no group stays
// open.
TEST(RSFecTest, AllMediaBeforeFecRestoresNothing) {
  RSFec receiver(1, 0, kMediaSsrc, kFecSsrc);
  Collector collector;
  receiver.SetListener(&collector);
  for (uint16_t seq = 0; seq < 4; ++seq) receiver.ReceivePacket(Media(seq));
  const auto fec = Encode(0, {0, 1, 2, 3}, 2);
  receiver.ReceivePacket(fec[0]);
  EXPECT_EQ(receiver.group_count(), 0u);  // the first FEC packet found the group complete
  receiver.ReceivePacket(fec[1]);
  EXPECT_TRUE(collector.packets.empty());
}

TEST(RSFecTest, OverlappingGroupsShareMediaOnlyWithTheExtendedHeader) {
  for (int type : {0, 1}) {
    // Both groups must come from one sender: a fresh engine starts its key at 0 again, and with
    // the extended header the second group would then carry the key of the first.
    RSFec sender(0, type, kMediaSsrc, kFecSsrc);
    RSFec receiver(1, type, kMediaSsrc, kFecSsrc);
    Collector collector;
    receiver.SetListener(&collector);
    // Groups {1, 2, 3} and {3, 4, 5}, with 3 in both; 2 and 5 lost.
    const auto first = Encode(type, {1, 2, 3}, 1, &sender);
    const auto second = Encode(type, {3, 4, 5}, 1, &sender);
    receiver.ReceivePacket(first[0]);
    receiver.ReceivePacket(second[0]);
    // Packet 3 brings the first group to its three blocks and restores 2. With the extended header
    // it counts for the second group as well, so packet 4 completes that one and restores 5; with
    // the base header the second group stays at two blocks of three.
    for (uint16_t seq : {1, 3, 4}) receiver.ReceivePacket(Media(seq));
    if (type == 0) {
      ASSERT_EQ(collector.packets.size(), 1u) << "packet 3 counts for the first group only";
      EXPECT_EQ(collector.packets[0], Restored(Media(2)));
    } else {
      ASSERT_EQ(collector.packets.size(), 2u);
      EXPECT_EQ(collector.packets[0], Restored(Media(2)));
      EXPECT_EQ(collector.packets[1], Restored(Media(5)));
    }
  }
}

// After a jump of more than half the sequence space (a sender that starts over) the new packets are stored
// and their groups restore, whichever way the jump goes.
TEST(RSFecTest, ASequenceJumpStartsTheStoresOver) {
  // Each jump exceeds 32768, so the new numbers compare as older than the stored ones: 100 + 32769
  // = 32869 lies 32767 behind 100, and 60100 lies 5536 behind it.
  for (uint16_t jump : {40000, 32769, 60000}) {
    SCOPED_TRACE(jump);
    rtc::ScopedFakeClock clock;
    clock.AdvanceTimeMs(1000);
    RSFec receiver(1, 0, kMediaSsrc, kFecSsrc);
    Collector collector;
    receiver.SetListener(&collector);
    const auto before = Encode(0, {100, 101, 102, 103}, 1);
    for (uint16_t seq = 100; seq < 120; ++seq) receiver.ReceivePacket(Media(seq));
    receiver.ReceivePacket(before[0]);
    // A group that stays open across the jump.
    receiver.ReceivePacket(Encode(0, {120, 121}, 1)[0]);
    const uint16_t base = static_cast<uint16_t>(100 + jump);
    const std::vector<uint16_t> seqs = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                        static_cast<uint16_t>(base + 3)};
    // The second packet of the new group is left out; three media packets and one repair packet
    // make K = 4.
    for (uint16_t seq : {seqs[0], seqs[2], seqs[3]}) receiver.ReceivePacket(Media(seq));
    for (const auto& packet : Encode(0, seqs, 1)) receiver.ReceivePacket(packet);
    ASSERT_EQ(collector.packets.size(), 1u);
    EXPECT_EQ(collector.packets[0], Restored(Media(seqs[1])));
  }
}

// A group is kept up to an age of 10000 ms inclusive and is dropped at 10001 ms. The purge runs as
// packets arrive and not on a timer, so a new media packet is needed after each step of the clock
// to see its effect.
TEST(RSFecTest, OldGroupsArePurged) {
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(1000);
  RSFec receiver(1, 1, kMediaSsrc, kFecSsrc);
  Collector collector;
  receiver.SetListener(&collector);
  const auto fec = Encode(1, {0, 1, 2, 3}, 2);
  receiver.ReceivePacket(fec[0]);
  EXPECT_EQ(receiver.group_count(), 1u);
  clock.AdvanceTimeMs(10000);
  receiver.ReceivePacket(Media(100));
  EXPECT_EQ(receiver.group_count(), 1u);
  clock.AdvanceTimeMs(1);
  receiver.ReceivePacket(Media(100));
  EXPECT_EQ(receiver.group_count(), 1u) << "a repeated media packet is dropped before any purge";
  receiver.ReceivePacket(Media(101));
  EXPECT_EQ(receiver.group_count(), 0u);
  // The group is gone: its other packets restore nothing.
  receiver.ReceivePacket(Media(0));
  receiver.ReceivePacket(Media(1));
  EXPECT_TRUE(collector.packets.empty());
}

// A length of 1501 fits its block of 1503 bytes exactly and fails only on the packet limit. A
// length of 99 is far below the limit but one more than the 98 bytes behind the length field of a
// 100-byte block.
TEST(RSFecTest, RecoveredLengthAboveTheLimitOrTheBlockIsReportedAndDropped) {
  struct Case {
    uint16_t length;  // what the recovered block claims
    size_t block_bytes;
  } cases[] = {{1501, 1503}, {99, 100}, {1000, 100}};
  for (const Case& c : cases) {
    // Created anew for each case, so exactly one event is expected every time.
    EventCapture capture;
    RSFec receiver(1, 0, kMediaSsrc, kFecSsrc);
    Collector collector;
    receiver.SetListener(&collector);
    // K = 1: the recovery block is the source block.
    RSFecHeader header;
    header.SetProtected({9});
    header.k = 1;
    header.m = 1;
    header.index = 1;
    std::vector<uint8_t> block(c.block_bytes, 0);
    block[0] = static_cast<uint8_t>(c.length >> 8);
    block[1] = static_cast<uint8_t>(c.length);
    receiver.ReceivePacket(FecPacket(header.Serialize(block.data(), block.size()), 1));
    EXPECT_TRUE(collector.packets.empty());
    ASSERT_EQ(capture.events.size(), 1u) << c.length;
    const std::string want = "rsFecErr|1004|PacketLen Too Big" + std::to_string(c.length) + " Header:";
    // Compares only the beginning of the message, because the header's text follows it.
    EXPECT_EQ(capture.events[0].rfind(want, 0), 0u) << capture.events[0];
  }
}

// Outside input that must be dropped, never decoded into something, with its log line: each case sends
// repair packets of the group {0, 1, 2, 3} (M = 2), the second of them altered, with media 1 and 2 lost.
TEST(RSFecTest, MalformedRepairPacketsAreDropped) {
  // The lambdas edit the base form by offset: 0 and 1 BaseSeq, 2 row index, 3 K, 4 M, 5
  // MaskLength, 6 Mask, the block from 7. The second packet has row 5. With K = 3 and M = 2 the
  // valid rows are 3 and 4, so the row check reports it, whereas M = 3 allows rows 4 to 6 and only
  // the comparison with the group fails. Mask 0xD0 stands for 1, 2 and 4 in place of 0xE0 for 1, 2
  // and 3.
  struct Case {
    const char* name;
    void (*alter)(std::vector<uint8_t>* payload);
    const char* log;  // nullptr: no warning
  } cases[] = {
      {"repeats the first packet's row", [](std::vector<uint8_t>* p) { (*p)[2] = 4; }, "Repeats In Group:0"},
      {"row outside K..K+M-1", [](std::vector<uint8_t>* p) { (*p)[2] = 9; }, "[RSFEC] Invalid FecPacket Index:9"},
      {"K differs", [](std::vector<uint8_t>* p) { (*p)[3] = 3; }, "[RSFEC] Invalid FecPacket Index:5"},
      {"M differs", [](std::vector<uint8_t>* p) { (*p)[4] = 3; }, "Not Equal Group Header"},
      // Another group's packet (of 1..4) as far as anyone can tell: kept, nothing to say.
      {"BaseSeq differs", [](std::vector<uint8_t>* p) { (*p)[1] = 1; }, nullptr},
      {"Mask differs", [](std::vector<uint8_t>* p) { (*p)[6] = 0xD0; }, "Not Equal Group Header"},
      {"shorter than the group's packets", [](std::vector<uint8_t>* p) { p->pop_back(); }, "Not Equal Packet Size"},
      {"Mask past the payload", [](std::vector<uint8_t>* p) { (*p)[5] = 200; }, "holds no recovery block"},
      {"no block bytes", [](std::vector<uint8_t>* p) { p->resize(7); }, "holds no recovery block"},
      {"shorter than the fixed header", [](std::vector<uint8_t>* p) { p->resize(4); }, "holds no recovery block"},
      {"K = 0", [](std::vector<uint8_t>* p) { (*p)[3] = 0; }, "[RSFEC] Invalid FecPacket Index:5"},
  };
  for (const Case& c : cases) {
    RSFec sender(0, 0, kMediaSsrc, kFecSsrc);
    std::vector<RtpPacketReceived> copies;
    for (uint16_t seq = 0; seq < 4; ++seq) copies.push_back(Media(seq));
    std::vector<RtpPacket*> group;
    for (auto& copy : copies) group.push_back(&copy);
    sender.Encode(group, {4, 2});
    auto payloads = sender.GetFecPackets();
    ASSERT_EQ(payloads.size(), 2u);
    c.alter(&payloads[1]);
    RSFec receiver(1, 0, kMediaSsrc, kFecSsrc);
    Collector collector;
    receiver.SetListener(&collector);
    // Media 0 and 3 and the first repair packet make three blocks of four. The altered packet
    // would be the fourth, so accepting it into this group would start a decoding and show up in
    // the collector.
    receiver.ReceivePacket(Media(0));
    receiver.ReceivePacket(Media(3));
    receiver.ReceivePacket(FecPacket(payloads[0], 0));
    {
      // Opened only now, so that just the warnings caused by the altered packet are counted.
      webrtc::test::LogCapture log(rtc::LS_WARNING);
      receiver.ReceivePacket(FecPacket(payloads[1], 1));
      EXPECT_EQ(log.Count(c.log ? c.log : ""), c.log ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(collector.packets.empty()) << c.name;
    // The untouched packet still restores one loss once the other arrives.
    receiver.ReceivePacket(Media(2));
    ASSERT_EQ(collector.packets.size(), 1u) << c.name;
    EXPECT_EQ(collector.packets[0], Restored(Media(1))) << c.name;
  }
}

// With K = 1 the repair block is taken as the packet itself, and its length is valid, so only the
// identity can be wrong. The first case has the right number with a foreign SSRC, the second the
// right SSRC with number 6 where 5 is missing.
TEST(RSFecTest, RestoredBytesThatAreNotTheMissingPacketAreNotDelivered) {
  // A group that claims to protect {5} but carries a packet of another stream (or another number).
  struct Case {
    uint32_t ssrc;
    uint16_t seq;
  } cases[] = {{0x9999, 5}, {kMediaSsrc, 6}};
  for (const Case& c : cases) {
    RtpPacketReceived other = Media(c.seq);
    other.SetSsrc(c.ssrc);
    // Framed by hand like a source block: a 16-bit big-endian length, then the packet.
    std::vector<uint8_t> block(2 + other.size());
    block[0] = static_cast<uint8_t>(other.size() >> 8);
    block[1] = static_cast<uint8_t>(other.size());
    memcpy(block.data() + 2, other.data(), other.size());
    RSFecHeader header;
    header.SetProtected({5});
    header.k = 1;
    header.m = 1;
    header.index = 1;
    RSFec receiver(1, 0, kMediaSsrc, kFecSsrc);
    Collector collector;
    receiver.SetListener(&collector);
    receiver.ReceivePacket(FecPacket(header.Serialize(block.data(), block.size()), 1));
    EXPECT_TRUE(collector.packets.empty()) << c.ssrc << "/" << c.seq;
  }
}

// The key is read from the first two payload bytes of the extended header. Passing the same sender
// each time keeps its counter running from one group to the next.
TEST(RSFecTest, KeyIndexCountsEveryGroup) {
  RSFec sender(0, 1, kMediaSsrc, kFecSsrc);
  std::vector<uint16_t> keys;
  for (int i = 0; i < 3; ++i) {
    const auto fec = Encode(1, {static_cast<uint16_t>(i * 2), static_cast<uint16_t>(i * 2 + 1)}, 1, &sender);
    keys.push_back(static_cast<uint16_t>(fec[0].payload()[0] << 8 | fec[0].payload()[1]));
  }
  // A group the coder refuses still takes a key.
  RtpPacketReceived a = Media(0), b = Media(300);
  // Packets 0 and 300 lie further apart than the 256 numbers a Mask can reach, so no payload is
  // made. The group still uses up key 3, and the next one gets 4.
  sender.Encode({&a, &b}, {2, 1});
  EXPECT_TRUE(sender.GetFecPackets().empty());
  const auto fec = Encode(1, {7}, 1, &sender);
  keys.push_back(static_cast<uint16_t>(fec[0].payload()[0] << 8 | fec[0].payload()[1]));
  EXPECT_EQ(keys, (std::vector<uint16_t>{0, 1, 2, 4}));
}

}  // namespace
}  // namespace rsfec_unittest
}  // namespace RSFEC
