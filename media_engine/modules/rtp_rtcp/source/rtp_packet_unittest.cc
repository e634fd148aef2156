/*
 * Checks RTP packet building, parsing and in-place editing against byte arrays written out by
 * hand. Some tests fill a packet through its setters and compare the whole buffer with an array,
 * others parse such an array and read the fields back, so both directions are held to one wire
 * layout. The rest feed malformed or odd input, change or remove extensions, and probe buffer
 * sharing and capacity limits. Extension ids get their meaning from a map that is passed to the
 * packet by pointer, so the maps are locals declared ahead of the packets that use them.
 */
#include "modules/rtp_rtcp/source/rtp_packet.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// These ids are baked into the golden bytes. In the one-byte form the upper four bits of an
// element's first byte are the id and the lower four are the data length minus one, so id 4 with
// two data bytes starts with 0x41. Renumbering the first four means rewriting
// kPacketWithExtensions.
constexpr int kTransmissionOffsetId = 1;
constexpr int kAudioLevelId = 2;
constexpr int kAbsSendTimeId = 3;
constexpr int kTransportSequenceNumberId = 4;
constexpr int kVideoRotationId = 5;
constexpr int kMidId = 6;
constexpr int kRidId = 7;

// All ids here are below 15, so the one-byte form can carry each of them. More types are
// registered than the golden packet holds, which lets tests tell a type that is absent from one
// that is unknown.
RtpHeaderExtensionMap TestMap() {
  RtpHeaderExtensionMap map;
  map.Register<TransmissionOffset>(kTransmissionOffsetId);
  map.Register<AudioLevel>(kAudioLevelId);
  map.Register<AbsoluteSendTime>(kAbsSendTimeId);
  map.Register<TransportSequenceNumber>(kTransportSequenceNumberId);
  map.Register<VideoOrientation>(kVideoRotationId);
  map.Register<RtpMid>(kMidId);
  map.Register<RtpStreamId>(kRidId);
  return map;
}

// clang-format off
const uint8_t kPacketWithExtensions[] = {
    0x90, 0xE0, 0x12, 0x34,  // V=2, X, marker, PT 96, sequence number 0x1234.
    0x56, 0x78, 0x9A, 0xBC,  // Timestamp.
    0x12, 0x34, 0x56, 0x78,  // SSRC.
    0xBE, 0xDE, 0x00, 0x04,  // One-byte extensions, 4 words.
    0x12, 0x00, 0x56, 0xCE,  // Transmission offset, id 1.
    0x20, 0x92,              // Audio level, id 2: voice, level 0x12.
    0x32, 0x12, 0x34, 0x56,  // Absolute send time, id 3.
    0x41, 0x23, 0x45,        // Transport sequence number, id 4.
    0x00, 0x00, 0x00,        // Block padding.
    0x01, 0x02, 0x03};       // Payload.

// The first byte 0xA2 is 10 1 0 0010 in binary: version 2, padding bit set, no extension, two
// CSRCs. The header is therefore 12 + 2 * 4 = 20 bytes. The last padding byte holds the count and
// counts itself.
const uint8_t kPacketWithCsrcsAndPadding[] = {
    0xA2, 0x60, 0x00, 0x01,  // V=2, P, CC=2, PT 96, sequence number 1.
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x04,  // CSRCs.
    0x00, 0x00, 0x00, 0x05,
    0xAA,                    // Payload.
    0x00, 0x00, 0x03};       // Padding, count 3.
// clang-format on

void SetFixedHeader(RtpPacket* packet) {
  // Marker and payload type share the second byte: 0x80 for the marker plus 96 (0x60) gives the
  // 0xE0 in the golden array.
  packet->SetMarker(true);
  packet->SetPayloadType(96);
  packet->SetSequenceNumber(0x1234);
  packet->SetTimestamp(0x56789ABC);
  packet->SetSsrc(0x12345678);
}

TEST(RtpPacketTest, BuildsGoldenPacketWithOneByteExtensions) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketToSend packet(&map);
  SetFixedHeader(&packet);
  // The value takes three data bytes, 00 56 CE, behind the element byte 0x12 (id 1, length 3).
  ASSERT_TRUE(packet.SetExtension<TransmissionOffset>(0x56CE));
  // Voice is the top bit and the level the lower seven: 0x80 + 0x12 = 0x92.
  ASSERT_TRUE(packet.SetExtension<AudioLevel>(true, 0x12));
  ASSERT_TRUE(packet.SetExtension<AbsoluteSendTime>(0x123456));
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(0x2345));
  // The payload comes after the extensions, because a new extension is refused once a payload is
  // set. The returned pointer is where the payload bytes are written.
  uint8_t* payload = packet.SetPayloadSize(3);
  ASSERT_NE(payload, nullptr);
  payload[0] = 1;
  payload[1] = 2;
  payload[2] = 3;
  EXPECT_THAT(Bytes(packet.data(), packet.data() + packet.size()), ElementsAreArray(kPacketWithExtensions));
  // The elements take 4 + 2 + 4 + 3 = 13 bytes, rounded up to 16 to fill whole words. With the
  // 12-byte fixed header and the 4-byte block header that makes 32.
  EXPECT_EQ(packet.headers_size(), 32u);
}

TEST(RtpPacketTest, ParsesGoldenPacketWithOneByteExtensions) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(kPacketWithExtensions, sizeof(kPacketWithExtensions)));
  EXPECT_TRUE(packet.Marker());
  EXPECT_EQ(packet.PayloadType(), 96);
  EXPECT_EQ(packet.SequenceNumber(), 0x1234);
  EXPECT_EQ(packet.Timestamp(), 0x56789ABCu);
  EXPECT_EQ(packet.Ssrc(), 0x12345678u);
  EXPECT_EQ(packet.GetExtension<TransmissionOffset>(), 0x56CE);
  // Both variables start out different from the expected values, so a getter that succeeds without
  // writing them would fail the checks.
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(packet.GetExtension<AudioLevel>(&voice, &level));
  EXPECT_TRUE(voice);
  EXPECT_EQ(level, 0x12);
  EXPECT_EQ(packet.GetExtension<AbsoluteSendTime>(), 0x123456u);
  EXPECT_EQ(packet.GetExtension<TransportSequenceNumber>(), 0x2345);
  // The type is registered but has no element in the packet, so this checks presence in the bytes
  // and not registration.
  EXPECT_FALSE(packet.HasExtension<RtpMid>());
  EXPECT_THAT(packet.payload(), ElementsAre(1, 2, 3));
  EXPECT_EQ(packet.padding_size(), 0u);

  // The flat header struct marks presence with separate flags, so an extension that is absent can
  // be told from one whose value is zero.
  RTPHeader header;
  packet.GetHeader(&header);
  EXPECT_EQ(header.headerLength, 32u);
  EXPECT_TRUE(header.extension.hasAbsoluteSendTime);
  EXPECT_EQ(header.extension.transportSequenceNumber, 0x2345);
  EXPECT_FALSE(header.extension.hasVideoRotation);
}

// Works without an extension map in both directions, since neither packet carries extensions.
TEST(RtpPacketTest, CsrcsAndPaddingGolden) {
  RtpPacketToSend packet(nullptr);
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(1);
  packet.SetTimestamp(2);
  packet.SetSsrc(3);
  const uint32_t csrcs[] = {4, 5};
  packet.SetCsrcs(csrcs);
  // The payload has to be set before the padding, because setting a payload drops padding added
  // earlier.
  packet.SetPayloadSize(1)[0] = 0xAA;
  // This sets the padding bit in the first byte and appends 00 00 03.
  ASSERT_TRUE(packet.SetPadding(3));
  EXPECT_THAT(Bytes(packet.data(), packet.data() + packet.size()), ElementsAreArray(kPacketWithCsrcsAndPadding));

  RtpPacketReceived parsed;
  ASSERT_TRUE(parsed.Parse(kPacketWithCsrcsAndPadding, sizeof(kPacketWithCsrcsAndPadding)));
  EXPECT_THAT(parsed.Csrcs(), ElementsAre(4u, 5u));
  EXPECT_EQ(parsed.FirstCsrc(), 4u);
  EXPECT_EQ(RtpPacketReceived().FirstCsrc(), 0u) << "no CSRCs";
  EXPECT_THAT(parsed.payload(), ElementsAre(0xAA));
  EXPECT_EQ(parsed.padding_size(), 3u);
  EXPECT_TRUE(parsed.has_padding());
}

TEST(RtpPacketTest, TwoByteHeaderWhenIdNeedsItAndMixedIsAllowed) {
  // Mixing has to be allowed on the map for the two-byte form to be chosen here; the map without
  // it at the end of the test refuses the same extension.
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  map.Register<TransmissionOffset>(1);
  map.Register<RtpMid>(15);
  RtpPacketToSend packet(&map);
  SetFixedHeader(&packet);
  // SetFixedHeader turns the marker on; clearing it makes the second byte 0x60.
  packet.SetMarker(false);
  // Up to here the element is 12 00 56 CE. In the two-byte form id and length get a byte each and
  // the length is stored as it is, so it becomes 01 03 00 56 CE. Two such five-byte elements plus
  // two padding bytes fill the three words announced in the block header.
  ASSERT_TRUE(packet.SetExtension<TransmissionOffset>(0x56CE));
  // Id 15 does not fit the one-byte form: the block is rewritten in the two-byte form.
  ASSERT_TRUE(packet.SetExtension<RtpMid>(std::string("abc")));
  // clang-format off
  const uint8_t kExpected[] = {
      0x90, 0x60, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x34, 0x56, 0x78,
      0x10, 0x00, 0x00, 0x03,
      0x01, 0x03, 0x00, 0x56, 0xCE,
      0x0F, 0x03, 'a', 'b', 'c',
      0x00, 0x00};
  // clang-format on
  EXPECT_THAT(Bytes(packet.data(), packet.data() + packet.size()), ElementsAreArray(kExpected));

  RtpPacketReceived parsed(&map);
  ASSERT_TRUE(parsed.Parse(kExpected, sizeof(kExpected)));
  EXPECT_EQ(parsed.GetExtension<TransmissionOffset>(), 0x56CE);
  EXPECT_EQ(parsed.GetExtension<RtpMid>(), "abc");

  RtpHeaderExtensionMap no_mixed;
  no_mixed.Register<RtpMid>(15);
  RtpPacketToSend refused(&no_mixed);
  EXPECT_FALSE(refused.SetExtension<RtpMid>(std::string("abc")));
  // The refusal must not leave an empty extension block behind, so the header is still the bare 12
  // bytes.
  EXPECT_EQ(refused.headers_size(), 12u);
}

TEST(RtpPacketTest, RejectsMalformedPackets) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // A valid header to start from: version 2, payload type 96, sequence number 1, timestamp 2, SSRC
  // 3. Each case then breaks one rule.
  const Bytes header = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  // Version, padding bit, extension bit and CSRC count all sit in the first byte, so replacing it
  // and appending a tail is enough to build the cases. For example 0x82 announces two CSRCs, eight
  // bytes, while the tail holds four.
  auto with = [&](uint8_t first, Bytes tail) {
    Bytes b = header;
    b[0] = first;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // Element lengths are checked against the block and not the packet. In the one-byte case 0x13
  // asks for four data bytes, but its one-word block has three left; the fourth would be the first
  // 9, which lies inside the packet but behind the block.
  const Case kCases[] = {
      {"shorter than the fixed header", Bytes(header.begin(), header.begin() + 11)},
      {"version 1", with(0x40, {1, 2})},
      {"version 3", with(0xC0, {1, 2})},
      {"CSRC list past the end", with(0x82, {0, 0, 0, 4})},
      {"extension header past the end", with(0x90, {0xBE, 0xDE})},
      {"extension block past the end", with(0x90, {0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0, 0})},
      {"one-byte element past its block", with(0x90, {0xBE, 0xDE, 0x00, 0x01, 0x13, 1, 2, 3, 9, 9})},
      {"two-byte element header past its block", with(0x90, {0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05})},
      {"two-byte element past its block", with(0x90, {0x10, 0x00, 0x00, 0x01, 0x01, 0x03, 1, 2, 3})},
      {"padding bit without payload", with(0xA0, {})},
      {"padding count of zero", with(0xA0, {1, 2, 0})},
      {"padding longer than the payload", with(0xA0, {1, 2, 4})},
  };
  RtpHeaderExtensionMap map = TestMap();
  for (const Case& c : kCases) {
    // A new packet for each case keeps one result from hiding another.
    RtpPacketReceived packet(&map);
    EXPECT_FALSE(packet.Parse(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(packet.size(), 12u) << c.what;  // Left empty.
    EXPECT_EQ(packet.payload_size(), 0u) << c.what;
  }
}

// Unusual input that must still parse, in contrast to the malformed cases above.
TEST(RtpPacketTest, ExtensionBlockOddities) {
  RtpHeaderExtensionMap map = TestMap();
  // The extension bit is already set here, so each tail starts with the block's profile and its
  // length in words.
  const Bytes header = {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  auto with = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  {
    // Padding bytes between elements, and a duplicate id: the first occurrence counts.
    Bytes b = with({0xBE, 0xDE, 0x00, 0x02, 0x00, 0x41, 0x00, 0x07, 0x41, 0x00, 0x08, 0x00, 0xEE});
    RtpPacketReceived packet(&map);
    ASSERT_TRUE(packet.Parse(b.data(), b.size()));
    // The two words hold 00, 41 00 07, 41 00 08 and 00, so 7 wins over 8.
    EXPECT_EQ(packet.GetExtension<TransportSequenceNumber>(), 7);
    EXPECT_THAT(packet.payload(), ElementsAre(0xEE));
  }
  {
    // Id 15 ends the one-byte block: what follows is not read.
    Bytes b = with({0xBE, 0xDE, 0x00, 0x01, 0xF0, 0x20, 0x92, 0x00});
    RtpPacketReceived packet(&map);
    ASSERT_TRUE(packet.Parse(b.data(), b.size()));
    // The bytes 0x20 0x92 would be a valid audio level if reading went on past 0xF0.
    EXPECT_FALSE(packet.HasExtension<AudioLevel>());
  }
  {
    // Unknown profile: the block is skipped, the payload found behind it.
    Bytes b = with({0xAB, 0xCD, 0x00, 0x01, 0x20, 0x92, 0x00, 0x00, 0x55});
    RtpPacketReceived packet(&map);
    ASSERT_TRUE(packet.Parse(b.data(), b.size()));
    EXPECT_FALSE(packet.HasExtension<AudioLevel>());
    // The length field is used even though the profile is unknown: 12 + 4 + 4 puts the payload at
    // offset 20.
    EXPECT_THAT(packet.payload(), ElementsAre(0x55));
    EXPECT_TRUE(packet.Buffer().size() == b.size());
  }
  {
    // A registered extension with the wrong size reads as absent, the packet stays valid.
    Bytes b = with({0xBE, 0xDE, 0x00, 0x01, 0x42, 1, 2, 3});
    // The element byte 0x42 announces three data bytes for id 4, while a transport sequence number
    // takes two.
    RtpPacketReceived packet(&map);
    ASSERT_TRUE(packet.Parse(b.data(), b.size()));
    EXPECT_FALSE(packet.GetExtension<TransportSequenceNumber>().has_value());
  }
  {
    // Ids are mapped to types only once the map is known.
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(kPacketWithExtensions, sizeof(kPacketWithExtensions)));
    EXPECT_FALSE(packet.HasExtension<AbsoluteSendTime>());
    // Assigns types to the elements found earlier, without parsing the bytes again.
    packet.IdentifyExtensions(map);
    EXPECT_EQ(packet.GetExtension<AbsoluteSendTime>(), 0x123456u);
  }
}

TEST(RtpPacketTest, SetExtensionRefusalsLeaveThePacketUnchanged) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketToSend packet(&map);
  // The level has seven bits, so 127 is the largest that fits. The checks that follow make sure
  // the refused call has not reserved any space.
  EXPECT_FALSE(packet.SetExtension<AudioLevel>(true, 200)) << "level out of range";
  EXPECT_FALSE(packet.HasExtension<AudioLevel>());
  EXPECT_EQ(packet.headers_size(), 12u);

  RtpHeaderExtensionMap empty;
  RtpPacketToSend unregistered(&empty);
  // Without a registered id there is nothing to write in the element byte, so setting and
  // reserving both fail.
  EXPECT_FALSE(unregistered.SetExtension<TransportSequenceNumber>(1));
  EXPECT_FALSE(unregistered.ReserveExtension<AbsoluteSendTime>());

  // New extensions can't go behind a payload, but reserved ones can be filled in at send time.
  ASSERT_TRUE(packet.ReserveExtension<AbsoluteSendTime>());
  packet.SetPayloadSize(10);
  EXPECT_FALSE(packet.SetExtension<TransportSequenceNumber>(5));
  // A reserved extension counts as present and reads as zero.
  EXPECT_EQ(packet.GetExtension<AbsoluteSendTime>(), 0u);
  // The element keeps its size, so it can be overwritten in place without moving the payload.
  ASSERT_TRUE(packet.SetExtension<AbsoluteSendTime>(0xABCDEF));
  EXPECT_EQ(packet.GetExtension<AbsoluteSendTime>(), 0xABCDEFu);
  EXPECT_EQ(packet.payload_size(), 10u);
}

// The first string grows from one byte to six while another element lies in the same block, so
// that neighbour has to survive the change. No payload is set, so the header is still free to
// grow.
TEST(RtpPacketTest, ChangingAStringExtensionLengthRewritesIt) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketToSend packet(&map);
  ASSERT_TRUE(packet.SetExtension<RtpMid>(std::string("a")));
  ASSERT_TRUE(packet.SetExtension<RtpStreamId>(std::string("hi")));
  ASSERT_TRUE(packet.SetExtension<RtpMid>(std::string("longer")));
  EXPECT_EQ(packet.GetExtension<RtpMid>(), "longer");
  EXPECT_EQ(packet.GetExtension<RtpStreamId>(), "hi");

  // Parsing the finished buffer checks the bytes themselves and not just what the writing packet
  // reports.
  RtpPacketReceived parsed(&map);
  ASSERT_TRUE(parsed.Parse(packet.Buffer()));
  EXPECT_EQ(parsed.GetExtension<RtpMid>(), "longer");
  EXPECT_EQ(parsed.GetExtension<RtpStreamId>(), "hi");
}

TEST(RtpPacketTest, RemoveExtensionKeepsPayloadAndOtherExtensions) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(kPacketWithExtensions, sizeof(kPacketWithExtensions)));
  // Thirteen element bytes shrink to nine, padded to twelve, so the block goes from four words to
  // three and the payload moves from offset 32 to 28.
  ASSERT_TRUE(packet.RemoveExtension(kRtpExtensionAbsoluteSendTime));
  EXPECT_FALSE(packet.RemoveExtension(kRtpExtensionAbsoluteSendTime));
  // clang-format off
  const uint8_t kExpected[] = {
      0x90, 0xE0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x34, 0x56, 0x78,
      0xBE, 0xDE, 0x00, 0x03,
      0x12, 0x00, 0x56, 0xCE,
      0x20, 0x92,
      0x41, 0x23, 0x45,
      0x00, 0x00, 0x00,
      0x01, 0x02, 0x03};
  // clang-format on
  EXPECT_THAT(Bytes(packet.data(), packet.data() + packet.size()), ElementsAreArray(kExpected));
  // Elements behind the removed one have moved, so reading them proves their recorded positions
  // moved too.
  EXPECT_EQ(packet.GetExtension<TransportSequenceNumber>(), 0x2345);
  EXPECT_THAT(packet.payload(), ElementsAre(1, 2, 3));

  // Removing the last extensions drops the block altogether.
  ASSERT_TRUE(packet.RemoveExtension(kRtpExtensionTransmissionTimeOffset));
  ASSERT_TRUE(packet.RemoveExtension(kRtpExtensionAudioLevel));
  ASSERT_TRUE(packet.RemoveExtension(kRtpExtensionTransportSequenceNumber));
  EXPECT_EQ(packet.headers_size(), 12u);
  // The extension bit is cleared along with the block: 0x90 becomes 0x80. Left set, it would make
  // a parser read the payload as a block header.
  EXPECT_EQ(packet.data()[0], 0x80);
  EXPECT_THAT(packet.payload(), ElementsAre(1, 2, 3));
}

TEST(RtpPacketTest, ZeroMutableExtensionsTouchesOnlyTimesAndTransportNumbers) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(kPacketWithExtensions, sizeof(kPacketWithExtensions)));
  packet.ZeroMutableExtensions();
  // The elements stay in place with zeroed data, so the getters return zero and not an empty
  // optional.
  EXPECT_EQ(packet.GetExtension<TransmissionOffset>(), 0);
  EXPECT_EQ(packet.GetExtension<AbsoluteSendTime>(), 0u);
  EXPECT_EQ(packet.GetExtension<TransportSequenceNumber>(), 0);
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(packet.GetExtension<AudioLevel>(&voice, &level));
  EXPECT_EQ(level, 0x12);
  EXPECT_THAT(packet.payload(), ElementsAre(1, 2, 3));
}

TEST(RtpPacketTest, ZeroMutableExtensionsClearsPtpTimeForFecCopies) {
  RtpHeaderExtensionMap map;
  // These ids belong to this map alone; id 5 means something else in TestMap.
  map.Register<PTPTimeStamp>(5);
  map.Register<VideoLayerIndicatorExtension>(6);
  RtpPacketToSend packet(&map);
  ASSERT_TRUE(packet.SetExtension<PTPTimeStamp>(0x01020304u));
  ASSERT_TRUE(packet.SetExtension<VideoLayerIndicatorExtension>(VideoLayerIndication{1, 0, 2, 3, 0}));
  packet.ZeroMutableExtensions();
  // The typed getter can't tell a zeroed element from a missing one, so the raw bytes are checked
  // next to show that the element is still there.
  EXPECT_FALSE(packet.GetExtension<PTPTimeStamp>()) << "12 zero bytes read as absent";
  EXPECT_THAT(packet.GetRawExtension<PTPTimeStamp>(), ElementsAreArray(std::vector<uint8_t>(12, 0)));
  // The byte 0xAC is 1 0 10 11 00 in binary, the five values set above in order.
  EXPECT_EQ(packet.GetRawExtension<VideoLayerIndicatorExtension>()[0], 0xAC);
}

TEST(RtpPacketTest, ParsedBufferIsSharedUntilWritten) {
  rtc::CopyOnWriteBuffer buffer(kPacketWithExtensions, sizeof(kPacketWithExtensions));
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketReceived packet(&map);
  ASSERT_TRUE(packet.Parse(buffer));
  // Parsing a CopyOnWriteBuffer shares its storage and copies no bytes.
  EXPECT_TRUE(packet.Buffer().SharesStorageWith(buffer));
  // The first write detaches the packet from the shared storage. The sequence number fills bytes 2
  // and 3, so its low byte shows up at index 3.
  packet.SetSequenceNumber(7);
  EXPECT_EQ(buffer.cdata()[3], 0x34) << "the original is untouched";
  EXPECT_EQ(packet.data()[3], 7);
}

TEST(RtpPacketTest, CopyHeaderFromKeepsExtensionsAndDropsPayload) {
  RtpHeaderExtensionMap map = TestMap();
  RtpPacketReceived source(&map);
  ASSERT_TRUE(source.Parse(kPacketWithCsrcsAndPadding, sizeof(kPacketWithCsrcsAndPadding)));
  RtpPacketToSend copy(&map);
  copy.CopyHeaderFrom(source);
  // Of the 24 source bytes only the 12-byte header and two CSRCs are kept; the payload byte and
  // three padding bytes go.
  EXPECT_EQ(copy.size(), 20u);
  EXPECT_FALSE(copy.has_padding());
  EXPECT_THAT(copy.Csrcs(), ElementsAre(4u, 5u));
  EXPECT_EQ(copy.Ssrc(), 3u);

  RtpPacketReceived with_ext(&map);
  ASSERT_TRUE(with_ext.Parse(kPacketWithExtensions, sizeof(kPacketWithExtensions)));
  RtpPacketToSend copy2(&map);
  copy2.CopyHeaderFrom(with_ext);
  EXPECT_EQ(copy2.GetExtension<TransportSequenceNumber>(), 0x2345);
  EXPECT_EQ(copy2.payload_size(), 0u);
  ASSERT_NE(copy2.SetPayloadSize(2), nullptr);
  // The copied header is 32 bytes with its extension block, plus the new payload of two.
  EXPECT_EQ(copy2.size(), 34u);
}

TEST(RtpPacketTest, CapacityLimitsPayloadAndPadding) {
  RtpPacketToSend packet(nullptr, 100);
  // Capacity covers the whole packet, so the 12 header bytes come off the 100.
  EXPECT_EQ(packet.MaxPayloadSize(), 88u);
  EXPECT_EQ(packet.SetPayloadSize(89), nullptr);
  EXPECT_EQ(packet.size(), 12u);
  ASSERT_NE(packet.AllocatePayload(80), nullptr);
  // Header and payload take 92 bytes, which leaves room for eight and not nine.
  EXPECT_FALSE(packet.SetPadding(9));
  EXPECT_TRUE(packet.SetPadding(8));
  EXPECT_EQ(packet.FreeCapacity(), 0u);
  // This breaks two limits: the remaining capacity, and the one-byte count, which ends at 255.
  EXPECT_FALSE(packet.SetPadding(256));
  // Setting the payload again drops the padding.
  ASSERT_NE(packet.SetPayloadSize(10), nullptr);
  EXPECT_EQ(packet.padding_size(), 0u);
  EXPECT_FALSE(packet.has_padding());
}

// Uses the largest count that fits its byte. Padding with no payload is valid as long as the count
// byte itself is there, unlike the rejected packet that sets the padding bit and ends after the
// header.
TEST(RtpPacketTest, PaddingOnlyPacketRoundTrips) {
  RtpPacketToSend packet(nullptr);
  packet.SetSsrc(9);
  ASSERT_TRUE(packet.SetPadding(255));
  RtpPacketReceived parsed;
  ASSERT_TRUE(parsed.Parse(packet.data(), packet.size()));
  EXPECT_EQ(parsed.payload_size(), 0u);
  EXPECT_EQ(parsed.padding_size(), 255u);
}

}  // namespace
}  // namespace webrtc
