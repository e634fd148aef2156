/*
 * Checks SRTP sessions in pairs keyed with the same bytes: one protects a packet in place, and the
 * other must restore it exactly or refuse it. The fixture runs its cases once for each suite in
 * kSuites, while the plain tests cover refused suites, malformed and random input, rekeying and
 * logging. Sessions remember which packet indexes they have handled, so the order of calls and the
 * choice of sequence numbers matter within a test. Unprotecting overwrites its buffer, which is
 * why packets are copied before an attempt whenever the protected bytes are needed again.
 */
#include "pc/srtp_session.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {
namespace {

using test::MakeRtcpSenderReport;
using test::MakeRtpPacket;
using test::TestKey;
using test::TestPacket;

struct Suite {
  int id;
  const char* name;
  // Master key plus master salt in bytes: 16 + 14 = 30 for AES-CM, 16 + 12 = 28 and 32 + 12 = 44
  // for GCM.
  size_t key_salt_len;
  // Tag lengths in bytes. The SHA1_32 suite shortens only the RTP tag, to 4, and keeps 10 for
  // RTCP. The RTCP figure leaves out the 4-byte index word, which the tests add themselves.
  int rtp_tag;
  int rtcp_tag;
};
const Suite kSuites[] = {
    {rtc::kSrtpAes128CmSha1_80, "AES_CM_128_HMAC_SHA1_80", 30, 10, 10},
    {rtc::kSrtpAes128CmSha1_32, "AES_CM_128_HMAC_SHA1_32", 30, 4, 10},
    {rtc::kSrtpAeadAes128Gcm, "AEAD_AES_128_GCM", 28, 16, 16},
    {rtc::kSrtpAeadAes256Gcm, "AEAD_AES_256_GCM", 44, 16, 16},
};

class SrtpSessionSuiteTest : public ::testing::TestWithParam<Suite> {
 protected:
  void SetUp() override {
    key_ = TestKey(GetParam().key_salt_len);
    // Both directions get the same key and no extension ids to encrypt. A fatal failure here keeps
    // the test body from running with an unkeyed session.
    ASSERT_TRUE(send_.SetSend(GetParam().id, key_.data(), key_.size(), {}));
    ASSERT_TRUE(recv_.SetRecv(GetParam().id, key_.data(), key_.size(), {}));
  }
  // Protects `p` in place; returns the protected length.
  int Protect(TestPacket& p) {
    int out = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(send_.ProtectRtp(p.data(), p.len, p.room(), &out));
    p.len = out;
    return out;
  }
  // Takes the packet by value, so decryption happens in a copy. The caller's packet stays
  // protected and can be presented again, which the replay and tampering cases depend on.
  bool Unprotect(TestPacket p, std::vector<uint8_t>* plain = nullptr) {
    int out = 0;
    if (!recv_.UnprotectRtp(p.data(), p.len, &out)) return false;
    p.len = out;
    if (plain) *plain = p.bytes();
    return true;
  }

  std::vector<uint8_t> key_;
  SrtpSession send_;
  SrtpSession recv_;
};

TEST_P(SrtpSessionSuiteTest, TableLengthsAndOverhead) {
  const Suite& s = GetParam();
  EXPECT_EQ(s.name, rtc::SrtpCryptoSuiteToName(s.id));
  EXPECT_EQ(s.rtp_tag, SrtpAuthTagLength(s.id));
  EXPECT_EQ(s.rtcp_tag, SrtcpAuthTagLength(s.id));
  EXPECT_EQ(s.rtp_tag, send_.GetSrtpOverhead());
  // SRTCP adds a 4-byte word (E flag and 31-bit index) besides the tag: 10 + 4 = 14 bytes for
  // AES-CM, 16 + 4 = 20 for GCM.
  EXPECT_EQ(s.rtcp_tag + 4, send_.GetSrtcpOverhead());
  EXPECT_EQ(s.id, send_.crypto_suite());

  TestPacket rtp = MakeRtpPacket(1);
  // Saved first because Protect replaces rtp.len with the protected length.
  int plain_len = rtp.len;
  EXPECT_EQ(plain_len + s.rtp_tag, Protect(rtp));
  TestPacket rtcp = MakeRtcpSenderReport();
  int out = 0;
  ASSERT_TRUE(send_.ProtectRtcp(rtcp.data(), rtcp.len, rtcp.room(), &out));
  EXPECT_EQ(rtcp.len + s.rtcp_tag + 4, out);

  // The key must be exactly key plus salt.
  SrtpSession other;
  // One byte too many, so the two calls below try one byte short and one byte long: 29 and 31 for
  // a 30-byte suite.
  std::vector<uint8_t> longer = TestKey(s.key_salt_len + 1);
  EXPECT_FALSE(other.SetSend(s.id, longer.data(), longer.size() - 2, {}));
  EXPECT_FALSE(other.SetSend(s.id, longer.data(), longer.size(), {}));
  EXPECT_FALSE(other.SetRecv(s.id, nullptr, s.key_salt_len, {}));
  EXPECT_FALSE(other.is_send() || other.is_recv());
}

TEST_P(SrtpSessionSuiteTest, RoundTripRtpAndRtcp) {
  for (uint16_t seq = 100; seq < 120; ++seq) {
    TestPacket p = MakeRtpPacket(seq, 8000u * seq, 0x11223344, seq % 3 == 0 ? 1 : 160);
    std::vector<uint8_t> original = p.bytes();
    Protect(p);
    // The header stays clear, the payload does not.
    EXPECT_EQ(0, memcmp(original.data(), p.data(), 12));
    // A one-byte payload has no 8 bytes to compare, and a single byte encrypts to itself once in
    // 256 times. Over 8 bytes, a chance match is negligible.
    if (original.size() > 20) {
      EXPECT_NE(0, memcmp(original.data() + 12, p.data() + 12, 8));
    }
    std::vector<uint8_t> plain;
    ASSERT_TRUE(Unprotect(p, &plain)) << seq;
    EXPECT_EQ(original, plain);
  }
  TestPacket sr = MakeRtcpSenderReport();
  std::vector<uint8_t> original = sr.bytes();
  int out = 0;
  ASSERT_TRUE(send_.ProtectRtcp(sr.data(), sr.len, sr.room(), &out));
  // `out` is passed by value as the input length and by pointer for the result, so the plain
  // length replaces the protected one.
  ASSERT_TRUE(recv_.UnprotectRtcp(sr.data(), out, &out));
  sr.len = out;
  EXPECT_EQ(original, sr.bytes());
}

TEST_P(SrtpSessionSuiteTest, TamperedPacketsAreRejected) {
  TestPacket p = MakeRtpPacket(7);
  int len = Protect(p);
  // A flipped bit anywhere (header, payload, tag) fails authentication.
  for (int offset : {1, 5, 13, len / 2, len - 1}) {
    TestPacket bad = p;
    // Offset 1 hits the payload type, 5 the timestamp, 13 the payload and len - 1 the last tag
    // byte. The header is sent in clear but is still covered by the tag.
    bad.data()[offset] ^= 0x01;
    EXPECT_FALSE(Unprotect(bad)) << "offset " << offset;
  }
  TestPacket truncated = p;
  // Dropping the last byte moves the place where the receiver looks for the tag, so the check
  // fails although no remaining byte changed.
  truncated.len -= 1;
  EXPECT_FALSE(Unprotect(truncated));
  // Refused packets leave no trace: the genuine one still goes through.
  EXPECT_TRUE(Unprotect(p));
  // Five flipped packets and one truncated packet make six refusals.
  EXPECT_GE(recv_.unprotect_failures(), 6);

  TestPacket sr = MakeRtcpSenderReport();
  int out = 0;
  ASSERT_TRUE(send_.ProtectRtcp(sr.data(), sr.len, sr.room(), &out));
  sr.len = out;
  TestPacket bad = sr;
  // Byte 10 lies past the 8 bytes of RTCP header and sender SSRC that stay clear, so this alters
  // encrypted data.
  bad.data()[10] ^= 0x80;
  EXPECT_FALSE(recv_.UnprotectRtcp(bad.data(), bad.len, &out));
  EXPECT_TRUE(recv_.UnprotectRtcp(sr.data(), sr.len, &out));
}

TEST_P(SrtpSessionSuiteTest, ReplaysAreRejected) {
  TestPacket p = MakeRtpPacket(5000);
  Protect(p);
  EXPECT_TRUE(Unprotect(p));
  EXPECT_FALSE(Unprotect(p));

  // Out of order inside the window is fine; older than the window is refused even when never seen.
  TestPacket late = MakeRtpPacket(5001);
  Protect(late);
  // With a window of 1024, `ahead` is 6035 and `near` is 6025. Once `ahead` is accepted, `near` is
  // only 10 behind and passes, while `late` at 5001 is 1034 behind and falls outside.
  TestPacket ahead = MakeRtpPacket(5001 + kSrtpReplayWindowSize + 10);
  Protect(ahead);
  TestPacket near = MakeRtpPacket(5001 + kSrtpReplayWindowSize);
  Protect(near);
  EXPECT_TRUE(Unprotect(ahead));
  EXPECT_TRUE(Unprotect(near));
  EXPECT_FALSE(Unprotect(late));

  TestPacket sr = MakeRtcpSenderReport();
  int out = 0;
  ASSERT_TRUE(send_.ProtectRtcp(sr.data(), sr.len, sr.room(), &out));
  sr.len = out;
  // The temporary copy lives until the call returns and takes the decryption, leaving `sr`
  // protected for the replay below.
  EXPECT_TRUE(recv_.UnprotectRtcp(TestPacket(sr).data(), sr.len, &out));
  TestPacket again = sr;
  EXPECT_FALSE(recv_.UnprotectRtcp(again.data(), again.len, &out));
}

TEST_P(SrtpSessionSuiteTest, WrongKeyIsRejected) {
  TestPacket p = MakeRtpPacket(1);
  Protect(p);
  std::vector<uint8_t> other_key = TestKey(GetParam().key_salt_len, 2);
  SrtpSession other;
  ASSERT_TRUE(other.SetRecv(GetParam().id, other_key.data(), other_key.size(), {}));
  int out = 0;
  TestPacket copy = p;
  EXPECT_FALSE(other.UnprotectRtp(copy.data(), copy.len, &out));
  // Same key, another suite of the same key length.
  for (const Suite& s : kSuites) {
    // Only the two AES-CM suites share a length (30), so the GCM runs skip every entry. Their tags
    // are 10 and 4 bytes, so the receiver splits the packet in the wrong place between payload and
    // tag.
    if (s.id == GetParam().id || s.key_salt_len != GetParam().key_salt_len) continue;
    SrtpSession wrong_suite;
    ASSERT_TRUE(wrong_suite.SetRecv(s.id, key_.data(), key_.size(), {}));
    TestPacket c = p;
    EXPECT_FALSE(wrong_suite.UnprotectRtp(c.data(), c.len, &out)) << s.name;
  }
  EXPECT_TRUE(Unprotect(p));
}

TEST_P(SrtpSessionSuiteTest, RtcpIndexCountsUpWithEncryptionFlag) {
  uint32_t first = 0;
  std::vector<TestPacket> sent;
  for (uint32_t i = 0; i < 4; ++i) {
    TestPacket sr = MakeRtcpSenderReport(0x11223344, i);
    int plain = sr.len, out = 0;
    ASSERT_TRUE(send_.ProtectRtcp(sr.data(), sr.len, sr.room(), &out));
    sr.len = out;
    // AES-CM puts E flag and index before the tag, AEAD after it.
    const uint8_t* t = sr.data() + (rtc::IsGcmCryptoSuite(GetParam().id) ? out - 4 : plain);
    // The first byte is widened to unsigned before the shift by 24, since its top bit would
    // otherwise land in the sign bit of an int.
    uint32_t word = (uint32_t{t[0]} << 24) | (t[1] << 16) | (t[2] << 8) | t[3];
    EXPECT_TRUE(word & 0x80000000u) << "E flag";
    // The first packet's index is the baseline, so the test needs only steps of one and no
    // particular starting value.
    if (i == 0) first = word & 0x7FFFFFFFu;
    EXPECT_EQ(first + i, word & 0x7FFFFFFFu);
    sent.push_back(sr);
  }
  // Reordered delivery inside the window authenticates.
  int out = 0;
  // Packet 3 arrives first and sets the highest index; the others then count as late but unseen.
  for (int i : {3, 1, 0, 2}) EXPECT_TRUE(recv_.UnprotectRtcp(sent[i].data(), sent[i].len, &out)) << i;
}

TEST_P(SrtpSessionSuiteTest, SequenceWrapCarriesRolloverCounter) {
  std::vector<TestPacket> after_wrap;
  for (uint32_t n = 0; n < 80; ++n) {
    // 65500 + 36 is 65536, which the cast turns into 0, so the last packet (n = 79) has sequence
    // number 43.
    uint16_t seq = static_cast<uint16_t>(65500 + n);  // wraps after 36 packets
    TestPacket p = MakeRtpPacket(seq, 160 * n);
    std::vector<uint8_t> original = p.bytes();
    Protect(p);
    std::vector<uint8_t> plain;
    ASSERT_TRUE(Unprotect(p, &plain)) << "seq " << seq;
    EXPECT_EQ(original, plain);
    // Before the wrap the numbers are 65500 or more, so this keeps just the packets after it. They
    // are still protected, because Unprotect worked on a copy.
    if (seq < 100) after_wrap.push_back(p);
  }
  // A receiver that never saw the wrap assumes a rollover counter of zero, so the index differs and the
  // packet does not authenticate.
  SrtpSession fresh;
  ASSERT_TRUE(fresh.SetRecv(GetParam().id, key_.data(), key_.size(), {}));
  int out = 0;
  // Entry 5 has sequence number 5 and was protected at index 65536 + 5 = 65541, but the fresh
  // receiver tries index 5.
  EXPECT_FALSE(fresh.UnprotectRtp(after_wrap[5].data(), after_wrap[5].len, &out));
}

TEST_P(SrtpSessionSuiteTest, EncryptedHeaderExtensionRoundTrip) {
  // The fixture's sessions encrypt no extensions, so this case keys its own pair with id 1.
  SrtpSession send, recv;
  ASSERT_TRUE(send.SetSend(GetParam().id, key_.data(), key_.size(), {1}));
  ASSERT_TRUE(recv.SetRecv(GetParam().id, key_.data(), key_.size(), {1}));
  // One-byte header extension block: id 1, four bytes of value.
  TestPacket p = MakeRtpPacket(9, 0, 0x55667788, 40);
  std::vector<uint8_t> with_ext(p.buf.begin(), p.buf.begin() + 12);
  // Sets the X bit, which announces a header extension after the 12 fixed bytes.
  with_ext[0] |= 0x10;
  // 0xBEDE marks the one-byte form and 0x0002 gives two 32-bit words of content. 0x13 means id 1
  // with 3 + 1 = 4 value bytes, and three zero bytes pad the block to its 8 bytes.
  for (uint8_t b : {0xBE, 0xDE, 0x00, 0x02, 0x13, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00}) with_ext.push_back(b);
  with_ext.insert(with_ext.end(), p.buf.begin() + 12, p.buf.begin() + p.len);
  TestPacket e;
  e.len = static_cast<int>(with_ext.size());
  e.buf = with_ext;
  // Adds spare bytes behind the packet for the tag; e.len still marks where the packet ends.
  e.buf.resize(e.len + test::kTestTrailerRoom);
  int out = 0;
  ASSERT_TRUE(send.ProtectRtp(e.data(), e.len, e.room(), &out));
  // The value starts at 12 + 4 + 1 = 17, after the fixed header, the extension header and the
  // element's id byte.
  EXPECT_NE(0, memcmp(with_ext.data() + 17, e.data() + 17, 4)) << "extension value left clear";
  ASSERT_TRUE(recv.UnprotectRtp(e.data(), out, &out));
  ASSERT_EQ(with_ext.size(), static_cast<size_t>(out));
  EXPECT_EQ(0, memcmp(with_ext.data(), e.data(), out));
}

INSTANTIATE_TEST_SUITE_P(AllSuites, SrtpSessionSuiteTest, ::testing::ValuesIn(kSuites),
                         [](const ::testing::TestParamInfo<Suite>& info) {
                           // gtest puts this into the test name, so suite names must keep to
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(SrtpSessionTest, UnsupportedSuitesAreRefused) {
  std::vector<uint8_t> key = TestKey(30);
  // The SM4 suite has a named constant and is refused all the same.
  for (int suite : {0, 3, 4, 5, 6, rtc::kSrtpAeadSm4128Gcm, 0x10000, -1}) {
    SrtpSession s;
    EXPECT_FALSE(s.SetSend(suite, key.data(), key.size(), {})) << suite;
    EXPECT_FALSE(IsSrtpCryptoSuiteSupported(suite)) << suite;
    EXPECT_EQ(0, s.GetSrtpOverhead());
  }
  SrtpSession s;
  // Suite and key length are valid here, so the extension id alone causes the refusal. 0 and 256
  // lie just outside 1 to 255, the ids an extension element can carry.
  EXPECT_FALSE(s.SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {0}));
  EXPECT_FALSE(s.SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {256}));
}

TEST(SrtpSessionTest, ProtectRefusesWhatItCannotDo) {
  std::vector<uint8_t> key = TestKey(30);
  SrtpSession unkeyed, recv, send;
  ASSERT_TRUE(recv.SetRecv(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  ASSERT_TRUE(send.SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  TestPacket p = MakeRtpPacket(1);
  int out = 0;
  EXPECT_FALSE(unkeyed.ProtectRtp(p.data(), p.len, p.room(), &out));
  EXPECT_FALSE(recv.ProtectRtp(p.data(), p.len, p.room(), &out));
  EXPECT_FALSE(send.UnprotectRtp(p.data(), p.len, &out));
  // No room for the tag.
  EXPECT_FALSE(send.ProtectRtp(p.data(), p.len, p.len + 9, &out));
  EXPECT_FALSE(send.ProtectRtp(p.data(), p.len, p.len - 1, &out));
  // RTCP needs 10 + 4 = 14 extra bytes, so 13 is one short.
  EXPECT_FALSE(send.ProtectRtcp(p.data(), 28, 28 + 13, &out));
  // Malformed: short, not version 2, CSRCs or extension beyond the end.
  EXPECT_FALSE(send.ProtectRtp(p.data(), 11, p.room(), &out));
  EXPECT_FALSE(send.ProtectRtp(p.data(), -5, p.room(), &out));
  TestPacket v1 = MakeRtpPacket(2);
  v1.data()[0] = 0x40;
  EXPECT_FALSE(send.ProtectRtp(v1.data(), v1.len, v1.room(), &out));
  TestPacket csrc = MakeRtpPacket(3, 0, 1, 20);
  // 0x8F is version 2 with 15 CSRCs, which would need 12 + 15 * 4 = 72 bytes of header, more than
  // the packet has.
  csrc.data()[0] = 0x8F;
  EXPECT_FALSE(send.ProtectRtp(csrc.data(), csrc.len, csrc.room(), &out));
  TestPacket ext = MakeRtpPacket(4, 0, 1, 8);
  ext.data()[0] = 0x90;
  // Bytes 14 and 15 hold the extension length in 32-bit words. Nine words would end the extension
  // at 12 + 4 + 36 = 52, beyond this short packet.
  ext.data()[14] = 0x00;
  ext.data()[15] = 0x09;
  EXPECT_FALSE(send.ProtectRtp(ext.data(), ext.len, ext.room(), &out));
  // An RTCP packet needs at least 8 bytes, for its header and the sender SSRC.
  EXPECT_FALSE(send.ProtectRtcp(p.data(), 7, p.room(), &out));
  EXPECT_FALSE(send.ProtectRtp(nullptr, 20, 40, &out));
  // Still fine afterwards.
  EXPECT_TRUE(send.ProtectRtp(p.data(), p.len, p.room(), &out));
}

TEST(SrtpSessionTest, GarbageNeverAuthenticates) {
  std::vector<uint8_t> key = TestKey(30);
  SrtpSession recv;
  ASSERT_TRUE(recv.SetRecv(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  // The fixed seed makes each run produce the same packets, so a failure can be repeated.
  std::mt19937 rng(42);
  std::vector<uint8_t> buf(1500);
  int out = 0;
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 1499, so empty packets and ones shorter than a header or tag occur
    // too.
    int len = static_cast<int>(rng() % buf.size());
    for (int j = 0; j < len; ++j) buf[j] = static_cast<uint8_t>(rng());
    if (i % 2) buf[0] = 0x80 | (buf[0] & 0x3F);  // plausible version half the time
    EXPECT_FALSE(recv.UnprotectRtp(buf.data(), len, &out));
    EXPECT_FALSE(recv.UnprotectRtcp(buf.data(), len, &out));
  }
  EXPECT_FALSE(recv.UnprotectRtp(nullptr, 100, &out));
  EXPECT_FALSE(recv.UnprotectRtp(buf.data(), 0, &out));
}

TEST(SrtpSessionTest, RekeyingStartsAFreshContext) {
  std::vector<uint8_t> k1 = TestKey(30, 1), k2 = TestKey(30, 2);
  SrtpSession send, recv1, recv2;
  ASSERT_TRUE(send.SetSend(rtc::kSrtpAes128CmSha1_80, k1.data(), k1.size(), {}));
  ASSERT_TRUE(recv1.SetRecv(rtc::kSrtpAes128CmSha1_80, k1.data(), k1.size(), {}));
  ASSERT_TRUE(recv2.SetRecv(rtc::kSrtpAes128CmSha1_80, k2.data(), k2.size(), {}));
  int out = 0;
  TestPacket a = MakeRtpPacket(1);
  ASSERT_TRUE(send.ProtectRtp(a.data(), a.len, a.room(), &out));
  EXPECT_TRUE(recv1.UnprotectRtp(a.data(), out, &out));

  ASSERT_TRUE(send.SetSend(rtc::kSrtpAes128CmSha1_80, k2.data(), k2.size(), {}));
  TestPacket b = MakeRtpPacket(2);
  ASSERT_TRUE(send.ProtectRtp(b.data(), b.len, b.room(), &out));
  b.len = out;
  // Copied before recv1 touches the packet, since unprotecting works in place and recv2 needs the
  // bytes as they were sent.
  TestPacket b2 = b;
  EXPECT_FALSE(recv1.UnprotectRtp(b.data(), b.len, &out));
  EXPECT_TRUE(recv2.UnprotectRtp(b2.data(), b2.len, &out));

  // A failed rekey keeps the working key.
  EXPECT_FALSE(send.SetSend(rtc::kSrtpAes128CmSha1_80, k1.data(), 29, {}));
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_80, send.crypto_suite());
  TestPacket c = MakeRtpPacket(3);
  ASSERT_TRUE(send.ProtectRtp(c.data(), c.len, c.room(), &out));
  // recv2 knows only k2, so its success shows that the sender still uses that key.
  EXPECT_TRUE(recv2.UnprotectRtp(c.data(), out, &out));
}

// Logs never carry key bytes: only lengths.
class CapturingSink : public rtc::LogSink {
 public:
  // Appends, so one search covers the messages of every call made while the sink is attached.
  void OnLogMessage(const std::string& message) override { text += message; }
  std::string text;
};

TEST(SrtpSessionTest, LogsCarryNoKeyMaterial) {
  CapturingSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
  // A key of printable bytes, so a leak would show in the text.
  std::vector<uint8_t> key(30, 'K');
  SrtpSession s;
  EXPECT_TRUE(s.SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  EXPECT_FALSE(s.SetRecv(rtc::kSrtpAes128CmSha1_80, key.data(), 29, {}));
  // The sink is a local object, so it must be detached before the test returns. Only non-fatal
  // checks come before this line, so it is reached even when one of them fails.
  rtc::LogMessage::RemoveLogToStream(&sink);
  // Finding both lengths also proves that the sink received the messages; with an empty text the
  // last check would pass without showing anything.
  EXPECT_NE(std::string::npos, sink.text.find("30 key bytes"));
  EXPECT_NE(std::string::npos, sink.text.find("29 bytes"));
  EXPECT_EQ(std::string::npos, sink.text.find("KKKK"));
}

}  // namespace
}  // namespace cricket
