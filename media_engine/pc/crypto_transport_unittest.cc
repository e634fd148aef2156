/*
 * Runs CryptoTransport with real SRTP sessions over recording transports, so that a test can look
 * at the protected bytes and deliver them to a second end. KeyPair keys two ends crosswise; Send
 * pushes data through one, below.sent holds what came out, and below.Deliver feeds it to the
 * other, whose received list shows what was handed up. The tests cover the round trip, keying and
 * writability, the choice of datagrams, and the relayed states.
 */
#include "pc/crypto_transport.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_session.h"
#include "pc/srtp_test_util.h"
#include "pc/test/recording_packet_transport.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {
namespace crypto_transport_unittest {

using Bytes = std::vector<uint8_t>;

using RecordingTransport = test::RecordingPacketTransport;

// One end: a crypto transport over a recording transport, and what it hands up.
struct End : public sigslot::has_slots<> {
  // below is declared before crypto, so it exists when crypto connects to its signals and is
  // destroyed after it.
  End() : crypto(&below) {
    crypto.SignalReadPacket.connect(this, &End::OnRead);
    crypto.SignalReadyToSend.connect(this, &End::OnReady);
  }
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&, int) {
    // Copied at once, because data points into the transport's scratch buffer.
    received.emplace_back(data, data + len);
  }
  void OnReady(rtc::PacketTransportInternal*) { ++ready; }
  int Send(const Bytes& bytes) {
    return crypto.SendPacket(reinterpret_cast<const char*>(bytes.data()), bytes.size(), rtc::PacketOptions());
  }

  RecordingTransport below;
  CryptoTransport crypto;
  std::vector<Bytes> received;
  int ready = 0;
};

Bytes Key(uint8_t seed) {
  // 30 bytes are the 16-byte master key and 14-byte salt of the AES-128 suite. Key(1) runs 1, 4, 7
  // and so on up to 88, Key(100) from 100 to 187, so the two share no byte.
  Bytes key(30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 3 * i);
  return key;
}

constexpr int kSuite = rtc::kSrtpAes128CmSha1_80;

// a's send key is b's receive key and the other way round.
void KeyPair(End& a, End& b) {
  const Bytes k1 = Key(1), k2 = Key(100);
  ASSERT_TRUE(a.crypto.SetCryptoParamters(true, kSuite, k1.data(), k1.size()));
  ASSERT_TRUE(a.crypto.SetCryptoParamters(false, kSuite, k2.data(), k2.size()));
  ASSERT_TRUE(b.crypto.SetCryptoParamters(true, kSuite, k2.data(), k2.size()));
  ASSERT_TRUE(b.crypto.SetCryptoParamters(false, kSuite, k1.data(), k1.size()));
}

Bytes Pattern(size_t len) {
  Bytes bytes(len);
  // Gives 5, 18, 31 and so on, cut to 8 bits: index 20 would be 265 and becomes 9.
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

TEST(CryptoTransportTest, DatagramsGoProtectedBehindTheFixedHeaderAndComeBackWhole) {
  End a, b;
  KeyPair(a, b);
  // From the smallest payload to one far above a usual network packet, still below kBufferSize.
  for (size_t len : {1u, 100u, 1200u, 60000u}) {
    SCOPED_TRACE(len);
    const Bytes data = Pattern(len);
    // The recording transport returns the size it was handed: 100 bytes of data become 122.
    ASSERT_EQ(a.Send(data), static_cast<int>(len + kCryptoHeaderSize + 10));  // 80-bit tag
    const Bytes& wire = a.below.sent.back();
    EXPECT_EQ(a.below.sent_flags.back() & rtc::PF_SRTP_BYPASS, rtc::PF_SRTP_BYPASS);
    EXPECT_EQ(wire[0], 0x80);
    EXPECT_EQ(wire[1], 0x7F);
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 12), (Bytes{0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_NE(Bytes(wire.begin() + 12, wire.begin() + 12 + len), data);  // encrypted
    b.below.Deliver(wire);
    ASSERT_FALSE(b.received.empty());
    EXPECT_EQ(b.received.back(), data);
  }
  // One sequence number after the other.
  for (size_t i = 1; i < a.below.sent.size(); ++i) {
    const uint16_t before = static_cast<uint16_t>(a.below.sent[i - 1][2] << 8 | a.below.sent[i - 1][3]);
    const uint16_t now = static_cast<uint16_t>(a.below.sent[i][2] << 8 | a.below.sent[i][3]);
    // The cast lets the step from 65535 to 0 pass, which can happen since the first number is
    // random.
    EXPECT_EQ(static_cast<uint16_t>(before + 1), now);
  }
  EXPECT_EQ(b.received.size(), 4u);
}

TEST(CryptoTransportTest, SendsOnlyWithAKeyAndTurnsWritableOnceBothDirectionsAreKeyed) {
  End a;
  EXPECT_EQ(a.Send(Pattern(10)), CryptoTransport::kProtectFailed);
  EXPECT_FALSE(a.crypto.writable());
  const Bytes key = Key(7);
  ASSERT_TRUE(a.crypto.SetCryptoParamters(true, kSuite, key.data(), key.size()));
  EXPECT_FALSE(a.crypto.writable());
  // The send key alone is enough to send, though the transport is not writable yet.
  EXPECT_GT(a.Send(Pattern(10)), 0);
  // A bad key (wrong length) keeps the transport as it was.
  EXPECT_FALSE(a.crypto.SetCryptoParamters(false, kSuite, key.data(), 10));
  EXPECT_FALSE(a.crypto.writable());
  ASSERT_TRUE(a.crypto.SetCryptoParamters(false, kSuite, key.data(), key.size()));
  // Writable, although the transport below never said so.
  EXPECT_TRUE(a.crypto.writable());
  EXPECT_FALSE(a.below.writable());
  // One ready signal in all: neither the first key nor the refused one fired it.
  EXPECT_EQ(a.ready, 1);
  // Too big for the buffer once protected: refused before it is copied.
  EXPECT_EQ(a.Send(Pattern(CryptoTransport::kBufferSize - kCryptoHeaderSize)), CryptoTransport::kProtectFailed);
  EXPECT_GT(a.Send(Pattern(CryptoTransport::kBufferSize - kCryptoHeaderSize - 10)), 0);
}

TEST(CryptoTransportTest, TakesOnlyItsOwnDatagramsAndLeavesThemAsTheyCame) {
  End a, b;
  KeyPair(a, b);
  ASSERT_GT(a.Send(Pattern(50)), 0);
  const Bytes ours = a.below.sent.back();
  Bytes tampered = ours;
  // Byte 20 lies in the encrypted payload behind the 12-byte header, so the marker still matches
  // and it is SRTP authentication that refuses the datagram.
  tampered[20] ^= 1;
  // Media beside it: SRTP of another SSRC under the same key is not the crypto transport's.
  SrtpSession media;
  const Bytes k1 = Key(1);
  ASSERT_TRUE(media.SetSend(kSuite, k1.data(), k1.size(), {}));
  // Carries the marker's 0x87654321 but another SSRC, so it is turned away only if the last four
  // marker bytes are compared too.
  test::TestPacket rtp = test::MakeRtpPacket(1, 0x87654321, 0x11223344, 50, 127);
  int rtp_len = 0;
  ASSERT_TRUE(media.ProtectRtp(rtp.data(), rtp.len, rtp.room(), &rtp_len));
  const Bytes header_only(ours.begin(), ours.begin() + 12);
  const struct {
    const char* name;
    Bytes bytes;
    bool taken;
  } cases[] = {
      {"12 bytes, marker and all", header_only, false},
      {"tampered", tampered, false},
      {"SRTP media", Bytes(rtp.buf.begin(), rtp.buf.begin() + rtp_len), false},
      {"empty", Bytes(), false},
      {"ours", ours, true},
      {"ours again (a replay)", ours, false},
  };
  // The order of the cases matters. The tampered copy has the same sequence number as ours but
  // fails authentication, so it must not use that number up; the last case is refused only because
  // the one before it was accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = b.received.size();
    const Bytes copy = c.bytes;
    b.below.Deliver(copy);
    EXPECT_EQ(b.received.size(), before + (c.taken ? 1 : 0));
    EXPECT_EQ(copy, c.bytes);  // unprotected in the transport's own buffer
  }
  EXPECT_FALSE(IsCryptoTransportPacket(rtp.data(), rtp_len));
  EXPECT_TRUE(IsCryptoTransportPacket(ours.data(), ours.size()));
}

TEST(CryptoTransportTest, RelaysTheStatesOfTheTransportBelow) {
  End a;
  EXPECT_EQ(a.crypto.transport_name(), "0");
  a.below.SetWritable(true);
  EXPECT_TRUE(a.crypto.writable());
  EXPECT_EQ(a.ready, 1);
  // No keys are set here: W comes from the transport below, and the underscore from a receiving
  // state that was not signalled.
  EXPECT_NE(a.crypto.ToString().find(":0[_W]"), std::string::npos) << a.crypto.ToString();
  a.below.SetWritable(false);
  EXPECT_FALSE(a.crypto.writable());
}

}  // namespace crypto_transport_unittest
}  // namespace cricket
