/*
 * Tests STUN parsing, writing, integrity and fingerprint checks against fixed wire bytes and round
 * trips. Most tests build a byte string by hand or with Serialize, read it back through Parse and
 * look at the result through typed getters, while the validators work on the raw bytes and need no
 * parsed message. StunMessage and IceMessage both appear because the same attribute type can be
 * known to one and unknown, or of another kind, to the other. The tests share just the constant
 * sample request and its password, so they can run in any order.
 */
#include "p2p/base/stun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cricket {
namespace {

// Takes ints so that values above 0x7f fit in the braces without a narrowing error; the cast keeps
// the low eight bits. Zero bytes survive because the string grows by push_back and not from a C
// string.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// The sample request of RFC 5769 section 2.1 (short-term credentials).
const std::string kRfc5769Request = Bytes({
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf,
});
// Key of the HMAC in the sample request above. It has to match those bytes exactly, so neither can
// be changed alone.
const char kRfc5769Password[] = "VOgYmcXo6WrTqBz/QlBxDz";

// A template so that one byte string can be read both as a StunMessage and as an IceMessage. The
// result has to be checked before msg is used.
template <typename M>
bool Parse(const std::string& bytes, M* msg) {
  rtc::ByteBufferReader buf(bytes.data(), bytes.size());
  return msg->Read(&buf);
}

// Uses EXPECT and not ASSERT because ASSERT needs a function that returns void. After a failed
// write the bytes produced so far are still returned, and the caller's own checks go on.
std::string Serialize(const StunMessage& msg) {
  rtc::ByteBufferWriter buf;
  EXPECT_TRUE(msg.Write(&buf));
  // The length is passed because STUN bytes contain zeros, at which a plain C string would end.
  return std::string(buf.Data(), buf.Length());
}

TEST(StunTest, Rfc5769RequestValidatesAndParses) {
  const std::string& m = kRfc5769Request;
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(m.data(), m.size(), kRfc5769Password));
  // Differs from the right password just in the case of the last letter, so a near miss must fail
  // as well.
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(m.data(), m.size(), "VOkJxbRl1RmTxUk/WvJxBT"));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(m.data(), m.size()));

  StunMessage plain;
  ASSERT_TRUE(Parse(m, &plain));
  EXPECT_EQ(STUN_BINDING_REQUEST, plain.type());
  // The transaction id is bytes 8 to 19 of the header, after the type, the length and the magic
  // cookie.
  EXPECT_EQ(Bytes({0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae}), plain.transaction_id());
  // ASSERT, because the next line dereferences the result and a null would crash the whole test
  // binary.
  ASSERT_NE(nullptr, plain.GetByteString(STUN_ATTR_USERNAME));
  EXPECT_EQ("evtj:h6vY", plain.GetByteString(STUN_ATTR_USERNAME)->GetString());
  EXPECT_EQ("STUN test client", plain.GetByteString(STUN_ATTR_SOFTWARE)->GetString());
  // PRIORITY is comprehension-required and unknown to a plain STUN message.
  EXPECT_EQ(std::vector<uint16_t>{STUN_ATTR_PRIORITY}, plain.unknown_comprehension_required());

  // For ICE, 0x8022 is a 64-bit tagged value; a 16-byte SOFTWARE value there is skipped and the rest kept.
  IceMessage ice;
  ASSERT_TRUE(Parse(m, &ice));
  EXPECT_EQ(1u, ice.skipped_attributes());
  EXPECT_EQ(nullptr, ice.GetUInt64(STUN_ATTR_TAGGED_UINT64));
  ASSERT_NE(nullptr, ice.GetUInt32(STUN_ATTR_PRIORITY));
  // The sample carries the bytes 6e 00 01 ff, read in network byte order.
  EXPECT_EQ(0x6e0001ffu, ice.GetUInt32(STUN_ATTR_PRIORITY)->value());
  EXPECT_EQ("evtj:h6vY", ice.GetByteString(STUN_ATTR_USERNAME)->GetString());
}

TEST(StunTest, TaggedValuesOfOtherLengthsAreSkipped) {
  // (length of a 0x8022 attribute, whether its value is kept as a tagged value)
  const std::vector<std::pair<int, bool>> cases = {{8, true}, {0, false}, {4, false}, {7, false}, {12, false}};
  for (const auto& c : cases) {
    // A header with length 0; the low length byte is patched once the attributes are in place.
    std::string m = Bytes({0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Values are padded to a multiple of 4: 7 gives (7 + 3) / 4 * 4 = 8, while 0, 4, 8 and 12 stay
    // as they are.
    const int padded = (c.first + 3) / 4 * 4;
    // The attribute header carries the length without padding, so the 7-byte case says 7 although
    // 8 bytes follow.
    m += Bytes({0x80, 0x22, 0x00, c.first});
    for (int i = 0; i < padded; ++i) m.push_back(i < 4 ? 0 : (i == 7 ? 3 : 0));  // tag 0 ... value 3 at 8 bytes
    // A PRIORITY of 9 after the tagged attribute shows that the parser went on at the right
    // offset: a skip that ignored the padding would misread it.
    m += Bytes({0x00, 0x24, 0x00, 0x04, 0, 0, 0, 9});
    // The length field leaves out the 20-byte header. The longest case has 4 + 12 + 8 = 24
    // attribute bytes, so the low byte is enough.
    m[3] = static_cast<char>(m.size() - 20);
    IceMessage msg;
    ASSERT_TRUE(Parse(m, &msg)) << c.first;
    EXPECT_EQ(c.second, IceMessage::GetTaggedUInt64(msg, 0) != nullptr) << c.first;
    EXPECT_EQ(c.second ? 0u : 1u, msg.skipped_attributes()) << c.first;
    ASSERT_NE(nullptr, msg.GetUInt32(STUN_ATTR_PRIORITY)) << c.first;
    EXPECT_EQ(9u, msg.GetUInt32(STUN_ATTR_PRIORITY)->value()) << c.first;
  }
}

TEST(StunTest, AnyFlippedBitFailsIntegrityOrFingerprint) {
  // Every bit of the covered area (header through the HMAC) matters to MESSAGE-INTEGRITY; every bit before
  // FINGERPRINT's value matters to it.
  for (size_t i = 0; i < kRfc5769Request.size(); ++i) {
    std::string m = kRfc5769Request;
    // Flips the lowest bit of one byte in a fresh copy, so each round differs from the sample in a
    // single bit.
    m[i] ^= 0x01;
    bool mi = StunMessage::ValidateMessageIntegrity(m.data(), m.size(), kRfc5769Password);
    bool fp = StunMessage::ValidateFingerprint(m.data(), m.size());
    // The last 8 bytes are the FINGERPRINT attribute, 4 of header and 4 of value. They follow the
    // HMAC, so nothing is expected of integrity for them; in this 108-byte sample the check covers
    // bytes 0 to 99.
    if (i < kRfc5769Request.size() - 8) {
      EXPECT_FALSE(mi) << "byte " << i;
    }
    // Expected for every byte: a change before the value alters the CRC or the layout, and a
    // change in the value no longer matches the CRC.
    EXPECT_FALSE(fp) << "byte " << i;
  }
}

TEST(StunTest, XorMappedAddressMatchesRfc5769Response) {
  StunMessage msg;
  msg.SetType(STUN_BINDING_RESPONSE);
  // An IPv4 address is XORed with the magic cookie alone, so any 12-byte id gives the same
  // attribute.
  ASSERT_TRUE(msg.SetTransactionID(std::string(12, '\x01')));
  msg.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                             rtc::SocketAddress("192.0.2.1", 32853)));
  std::string wire = Serialize(msg);
  // Port 32853 is 0x8055, and 0x8055 ^ 0x2112 = 0xa147. The address c0 00 02 01 XORed with the
  // cookie 21 12 a4 42 gives e1 12 a6 43. The 20-byte header is cut off before comparing.
  EXPECT_EQ(Bytes({0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43}), wire.substr(20));
}

TEST(StunTest, AllAttributeKindsRoundTripWithIntegrityAndFingerprint) {
  IceMessage msg;
  msg.SetType(STUN_BINDING_ERROR_RESPONSE);
  const std::string id = "abcdefghijkl";
  ASSERT_TRUE(msg.SetTransactionID(id));
  msg.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS,
                                                          rtc::SocketAddress("127.0.0.1", 5000)));
  msg.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_ALTERNATE_SERVER,
                                                          rtc::SocketAddress("::1", 5001)));
  // For IPv6 the XOR mask is the cookie followed by the transaction id, so reading this back also
  // depends on the id. Port 65535 goes out as 0xffff ^ 0x2112 = 0xdeed.
  msg.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                             rtc::SocketAddress("fe80::1234:5678", 65535)));
  msg.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 0x6e0001ff));
  msg.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 0x0102030405060708ull));
  // Nine bytes, so three bytes of padding follow on the wire and must not show up in the value
  // read back.
  msg.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, std::string("abcde:fgh")));
  // Has no value; its presence is the whole message, which is why the check below asks just for a
  // non-null attribute.
  msg.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE));
  msg.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 487, "Role Conflict"));
  auto unknown = StunAttribute::CreateUnknownAttributes();
  // Three 2-byte types make a 6-byte value, which again needs padding.
  unknown->AddType(0x0031);
  unknown->AddType(0x0032);
  unknown->AddType(0x0033);
  msg.AddAttribute(std::move(unknown));
  // Integrity goes in before the fingerprint, because the CRC covers all that precedes it, the
  // HMAC included. Adding integrity afterwards would make that CRC stale, hence the refusal
  // expected below.
  ASSERT_TRUE(msg.AddMessageIntegrity("pass"));
  ASSERT_TRUE(msg.AddFingerprint());
  EXPECT_FALSE(msg.AddMessageIntegrity("pass")) << "integrity after fingerprint";

  std::string wire = Serialize(msg);
  // length() counts the attributes with their padding but not the header.
  EXPECT_EQ(wire.size(), kStunHeaderSize + msg.length());
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(wire.data(), wire.size(), "pass"));
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(wire.data(), wire.size(), "pasS"));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(wire.data(), wire.size()));

  IceMessage back;
  ASSERT_TRUE(Parse(wire, &back));
  EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, back.type());
  EXPECT_EQ(id, back.transaction_id());
  EXPECT_EQ(rtc::SocketAddress("127.0.0.1", 5000), back.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->GetAddress());
  EXPECT_EQ(rtc::SocketAddress("::1", 5001), back.GetAddress(STUN_ATTR_ALTERNATE_SERVER)->GetAddress());
  EXPECT_EQ(rtc::SocketAddress("fe80::1234:5678", 65535),
            back.GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS)->GetAddress());
  EXPECT_EQ(0x6e0001ffu, back.GetUInt32(STUN_ATTR_PRIORITY)->value());
  EXPECT_EQ(0x0102030405060708ull, back.GetUInt64(STUN_ATTR_ICE_CONTROLLING)->value());
  EXPECT_EQ("abcde:fgh", back.GetByteString(STUN_ATTR_USERNAME)->GetString());
  EXPECT_NE(nullptr, back.GetByteString(STUN_ATTR_USE_CANDIDATE));
  EXPECT_EQ(487, back.GetErrorCodeValue());
  EXPECT_EQ("Role Conflict", back.GetErrorCode()->reason());
  ASSERT_EQ(3u, back.GetUnknownAttributes()->Size());
  EXPECT_EQ(0x0033, back.GetUnknownAttributes()->GetType(2));
  // Types 0x0031 to 0x0033 are values inside UNKNOWN-ATTRIBUTES, not attributes of this message,
  // so they must not be listed here.
  EXPECT_TRUE(back.unknown_comprehension_required().empty());
  // Writing the parsed message gives the same bytes.
  EXPECT_EQ(wire, Serialize(back));
  // Typed getters do not hand out an attribute as the wrong kind.
  EXPECT_EQ(nullptr, back.GetUInt32(STUN_ATTR_USERNAME));
  // MAPPED-ADDRESS is stored without the XOR, so handing it out as an XOR address would mix up two
  // encodings.
  EXPECT_EQ(nullptr, back.GetXorAddress(STUN_ATTR_MAPPED_ADDRESS));
}

// A binding request header with the given attribute bytes appended (length set to match).
std::string WithAttributes(const std::string& attrs) {
  std::string m = Bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42}) + std::string(12, 'x') + attrs;
  m[2] = static_cast<char>(attrs.size() >> 8);
  // The length is stored big-endian and unrounded: 8 attribute bytes give 00 08, and 5 give 00 05,
  // which the malformed cases rely on.
  m[3] = static_cast<char>(attrs.size());
  return m;
}

// Each entry breaks one rule and goes through the parser and both validators. In "length beyond
// data" the header promises 8 bytes and none follow. In "truncated attribute header" the two x
// bytes are read as a length of 0x7878, far past the end.
TEST(StunTest, MalformedMessagesAreRejected) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", Bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12})},
      {"top bits set", Bytes({0xc0, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42}) + std::string(12, 'x')},
      {"length beyond data", WithAttributes("").replace(3, 1, "\x08")},
      {"length not multiple of 4", WithAttributes(Bytes({0x00, 0x06, 0x00, 0x01, 'a'}))},
      {"attribute past end", WithAttributes(Bytes({0x00, 0x06, 0x00, 0x08, 'a', 'b', 'c', 'd'}))},
      {"truncated attribute header", WithAttributes(Bytes({0x00, 0x06, 0x00, 0x00, 0x00, 0x06}) + "xx")},
      {"PRIORITY of 3 bytes", WithAttributes(Bytes({0x00, 0x24, 0x00, 0x03, 1, 2, 3, 0}))},
      {"PRIORITY of 8 bytes", WithAttributes(Bytes({0x00, 0x24, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}))},
      {"ICE-CONTROLLING of 4 bytes", WithAttributes(Bytes({0x80, 0x2a, 0x00, 0x04, 1, 2, 3, 4}))},
      {"address of 4 bytes", WithAttributes(Bytes({0x00, 0x01, 0x00, 0x04, 0, 1, 0, 80}))},
      {"IPv4 address of 20 bytes", WithAttributes(Bytes({0x00, 0x01, 0x00, 0x14, 0, 1, 0, 80}) + std::string(16, 0))},
      {"IPv6 address of 8 bytes", WithAttributes(Bytes({0x00, 0x20, 0x00, 0x08, 0, 2, 0, 80, 1, 2, 3, 4}))},
      {"address family 3", WithAttributes(Bytes({0x00, 0x01, 0x00, 0x08, 0, 3, 0, 80, 1, 2, 3, 4}))},
      {"address of 0 bytes", WithAttributes(Bytes({0x00, 0x01, 0x00, 0x00}))},
      {"ERROR-CODE of 2 bytes", WithAttributes(Bytes({0x00, 0x09, 0x00, 0x02, 0, 0, 0, 0}))},
      {"UNKNOWN-ATTRIBUTES of odd length", WithAttributes(Bytes({0x00, 0x0a, 0x00, 0x03, 0, 1, 0, 0}))},
      {"FINGERPRINT of 2 bytes", WithAttributes(Bytes({0x80, 0x28, 0x00, 0x02, 0, 1, 0, 0}))},
  };
  for (const auto& c : cases) {
    // An IceMessage, because a plain StunMessage treats PRIORITY as unknown and so would not hold
    // it to a length of 4.
    IceMessage msg;
    EXPECT_FALSE(Parse(c.bytes, &msg)) << c.name;
    // The validators get the raw bytes without a parse before them, so they have to withstand bad
    // lengths themselves. No entry contains MESSAGE-INTEGRITY.
    EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(c.bytes.data(), c.bytes.size(), "x")) << c.name;
    EXPECT_FALSE(StunMessage::ValidateFingerprint(c.bytes.data(), c.bytes.size())) << c.name;
  }
}

TEST(StunTest, UnknownAttributesAreListedOnlyWhenComprehensionRequired) {
  // Types below 0x8000 must be understood by the receiver, those from 0x8000 up may be ignored. So
  // 0x0031 is reported and 0xc099 is passed over silently.
  std::string m = WithAttributes(Bytes({0x00, 0x31, 0x00, 0x01, 'z', 0, 0, 0,  // required, unknown
                                        0xc0, 0x99, 0x00, 0x02, 'a', 'b', 0, 0,  // optional, unknown
                                        0x00, 0x06, 0x00, 0x02, 'u', 'v', 0, 0}));
  IceMessage msg;
  ASSERT_TRUE(Parse(m, &msg));
  EXPECT_EQ(std::vector<uint16_t>{0x0031}, msg.unknown_comprehension_required());
  EXPECT_EQ("uv", msg.GetByteString(STUN_ATTR_USERNAME)->GetString());
  // Just USERNAME is stored; neither of the unknown attributes is kept in the list.
  EXPECT_EQ(1u, msg.attributes().size());
}

TEST(StunTest, IntegrityValidationNeedsTwentyByteAttribute) {
  IceMessage msg;
  msg.SetType(STUN_BINDING_REQUEST);
  msg.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, std::string("a:b")));
  ASSERT_TRUE(msg.AddMessageIntegrity("pw"));
  std::string ok = Serialize(msg);
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(ok.data(), ok.size(), "pw"));
  EXPECT_FALSE(StunMessage::ValidateFingerprint(ok.data(), ok.size())) << "no fingerprint";

  IceMessage shortened;
  shortened.SetType(STUN_BINDING_REQUEST);
  // Written as a plain byte string to get a well-formed message whose integrity value is 16 bytes
  // long, where an HMAC-SHA1 has 20.
  shortened.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_MESSAGE_INTEGRITY, std::string(16, 'a')));
  std::string bad = Serialize(shortened);
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(bad.data(), bad.size(), "pw"));
}

TEST(StunTest, TaggedValuesMatchOnAllUpperBits) {
  IceMessage msg;
  // The upper 32 bits are the tag, here 0x00010001. Comparing just 16 bits of it would take this
  // for tag 1, and as it comes first the lookup would give 9 and not 5.
  msg.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, 0x0001000100000009ull));
  msg.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, 0x0000000100000005ull));
  msg.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, 0x0000000100000006ull));
  IceMessage back;
  ASSERT_TRUE(Parse(Serialize(msg), &back));
  const StunUInt64Attribute* a = IceMessage::GetTaggedUInt64(back, 1);
  ASSERT_NE(nullptr, a);
  // The cast drops the tag and leaves the low 32 bits, the value.
  EXPECT_EQ(5u, static_cast<uint32_t>(a->value()));
  EXPECT_EQ(nullptr, IceMessage::GetTaggedUInt64(back, 3));
  // The first of two with one tag is the one found.
  msg.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, 0x0000000100000007ull));
  ASSERT_TRUE(Parse(Serialize(msg), &back));
  EXPECT_EQ(5u, static_cast<uint32_t>(IceMessage::GetTaggedUInt64(back, 1)->value()));
}

TEST(StunTest, MessageTypeHelpers) {
  EXPECT_EQ(STUN_BINDING_RESPONSE, GetStunSuccessResponseType(STUN_BINDING_REQUEST));
  EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, GetStunErrorResponseType(STUN_BINDING_REQUEST));
  // A response has no response of its own, so there is no type to return.
  EXPECT_EQ(-1, GetStunSuccessResponseType(STUN_BINDING_RESPONSE));
  EXPECT_TRUE(IsStunIndicationType(STUN_BINDING_INDICATION));
  EXPECT_TRUE(IsStunErrorResponseType(STUN_BINDING_ERROR_RESPONSE));
  // The usual check value of CRC-32 for these nine digits, before the XOR that FINGERPRINT applies
  // on top.
  EXPECT_EQ(0xCBF43926u, ComputeStunCrc32("123456789", 9));
}

}  // namespace
}  // namespace cricket
