/*
 * Checks the wire format from both sides. Tables compare single packets with their exact text, and
 * the later tests cover sequences of frames, number limits, broken headers and deep nesting.
 * encode_all() and decode_all() each use a fresh packet_manager, so no half-received packet passes
 * from one check to the next.
 */
#include "internal/sio_packet.h"

#include <limits>

#include <gtest/gtest.h>

namespace sio {
namespace {

typedef std::vector<std::shared_ptr<const std::string>> buffers;

message::ptr int_array(std::initializer_list<int64_t> v) {
  message::ptr a = array_message::create();
  for (auto i : v) a->get_vector().push_back(int_message::create(i));
  return a;
}

// Collects the frames in sending order, with the flag that tells attachments from text. The
// callback goes in as the override, so the manager needs no stored one.
std::vector<std::pair<bool, std::string>> encode_all(const packet& p) {
  std::vector<std::pair<bool, std::string>> out;
  packet_manager m;
  m.encode(p, [&](bool bin, const std::shared_ptr<const std::string>& s) { out.emplace_back(bin, *s); });
  return out;
}

// Feeds the whole list to one manager, so a header and its attachments can be separate entries.
// Packets are copied because the callback's reference ends with the call.
std::vector<packet> decode_all(const std::vector<std::string>& frames) {
  std::vector<packet> out;
  packet_manager m;
  m.set_decode_callback([&](const packet& p) { out.push_back(p); });
  for (const auto& f : frames) m.put_payload(f);
  return out;
}

// An event in the default namespace without an id is written as "42" plus its JSON, so dropping
// two characters leaves the JSON. This holds only for messages without binary parts, whose header
// would be longer.
std::string json_of(const message::ptr& m) {
  std::string s;
  buffers b;
  packet(packet::type_event, "/", m).accept(s, b);
  return s.substr(2);
}

struct EncodeCase {
  const char* name;
  packet pack;
  std::string text;
};

TEST(SioPacket, EncodeTable) {
  message::ptr bin_event = array_message::create();
  bin_event->get_vector().push_back(int_message::create(1));
  bin_event->get_vector().push_back(binary_message::create(std::make_shared<const std::string>("ab")));
  message::ptr obj = object_message::create();
  obj->get_map()["b"] = int_message::create(1);
  // The explicit length of 3 keeps the zero byte, at which a plain C string would end.
  obj->get_map()["a"] = string_message::create(std::string("x\0y", 3));
  // The cases cover the optional parts of the header: the default namespace is left out, an id of
  // 0 is still written while -1 is not, and the comma appears only when something follows the
  // namespace.
  const EncodeCase cases[] = {
      {"ping", packet(packet::frame_ping), "2"},
      {"close", packet(packet::frame_close), "1"},
      {"connect /client", packet(packet::type_connect, "/client"), "40/client"},
      {"disconnect /client", packet(packet::type_disconnect, "/client"), "41/client"},
      {"connect default", packet(packet::type_connect, "/"), "40"},
      {"disconnect default", packet(packet::type_disconnect, "/"), "41"},
      {"event /client id 7", packet("/client", int_array({1, 2}), 7, false), "42/client,7[1,2]"},
      {"event default id 7", packet("/", int_array({1, 2}), 7, false), "427[1,2]"},
      {"event default no id", packet("/", int_array({1, 2}), -1, false), "42[1,2]"},
      {"event default id 0", packet("/", int_array({1}), 0, false), "420[1]"},
      {"ack /client id 7", packet("/client", int_array({0}), 7, true), "43/client,7[0]"},
      {"binary event", packet("/client", bin_event, 8, false), "451-/client,8[1,{\"_placeholder\":true,\"num\":0}]"},
      {"keys in order, zero byte kept", packet("/", obj, -1, false), std::string("42{\"a\":\"x\\u0000y\",\"b\":1}")},
  };
  for (const auto& c : cases) {
    auto frames = encode_all(c.pack);
    ASSERT_FALSE(frames.empty()) << c.name;
    EXPECT_EQ(c.text, frames[0].second) << c.name;
    EXPECT_FALSE(frames[0].first) << c.name;
  }
  // The table looks at the first frame only, so the attachment of the binary event is checked
  // separately.
  auto frames = encode_all(packet("/client", bin_event, 8, false));
  ASSERT_EQ(2u, frames.size());
  EXPECT_TRUE(frames[1].first);
  // The literal is split because a and b are hex digits and would otherwise be read as part of the
  // \x escape.
  EXPECT_EQ(std::string("\x04" "ab"), frames[1].second);
}

struct DecodeCase {
  const char* text;
  int frame;
  int type;
  const char* nsp;
  int id;
  const char* json;  // nullptr: no message
};

TEST(SioPacket, DecodeTable) {
  // For malformed messages the namespace shows how far parsing got: it is empty when the type
  // digit is bad and filled in when the id is. The id in "4299999999999[1]" has eleven digits, one
  // more than the parser accepts.
  const DecodeCase cases[] = {
      {"3", packet::frame_pong, packet::type_undetermined, "/", -1, nullptr},
      {"3probe", packet::frame_pong, packet::type_undetermined, "/", -1, nullptr},
      {"2", packet::frame_ping, packet::type_undetermined, "/", -1, nullptr},
      {"1", packet::frame_close, packet::type_undetermined, "/", -1, nullptr},
      {"40", packet::frame_message, 0, "/", -1, nullptr},
      {"40/client", packet::frame_message, 0, "/client", -1, nullptr},
      {"41/client", packet::frame_message, 1, "/client", -1, nullptr},
      {"41/client,", packet::frame_message, 1, "/client", -1, nullptr},
      {"40/client,{\"sid\":\"s1\"}", packet::frame_message, 0, "/client", -1, "{\"sid\":\"s1\"}"},
      {"0{\"sid\":\"x\",\"pingInterval\":25000}", packet::frame_open, packet::type_undetermined, "/", -1,
       "{\"pingInterval\":25000,\"sid\":\"x\"}"},
      {"42/client,[\"n\",{}]", packet::frame_message, 2, "/client", -1, "[\"n\",{}]"},
      {"43/client,12[1]", packet::frame_message, 3, "/client", 12, "[1]"},
      {"427[1,2]", packet::frame_message, 2, "/", 7, "[1,2]"},
      {"44/client,{\"message\":\"no\"}", packet::frame_message, 4, "/client", -1, "{\"message\":\"no\"}"},
      {"42[1.5,3,18446744073709551615]", packet::frame_message, 2, "/", -1, "[1.5,3,null]"},
      {"42[not json", packet::frame_message, 2, "/", -1, "null"},
      {"4", packet::frame_message, packet::kMalformedType, "", -1, nullptr},
      {"4x", packet::frame_message, packet::kMalformedType, "", -1, nullptr},
      {"47[1]", packet::frame_message, packet::kMalformedType, "", -1, nullptr},
      {"42/client,abc[1]", packet::frame_message, packet::kMalformedType, "/client", -1, nullptr},
      {"4299999999999[1]", packet::frame_message, packet::kMalformedType, "/", -1, nullptr},
  };
  for (const auto& c : cases) {
    auto got = decode_all({c.text});
    ASSERT_EQ(1u, got.size()) << c.text;
    const packet& p = got[0];
    EXPECT_EQ(c.frame, p.get_frame()) << c.text;
    EXPECT_EQ(c.type, p.get_type()) << c.text;
    EXPECT_EQ(c.nsp, p.get_nsp()) << c.text;
    EXPECT_EQ(c.id, p.get_pack_id()) << c.text;
    if (c.json) {
      ASSERT_TRUE(p.get_message()) << c.text;
      // The message is compared after being written out again, so the expected text has its keys
      // in map order: pingInterval comes before sid although the input has them the other way
      // round.
      EXPECT_EQ(c.json, json_of(p.get_message())) << c.text;
    } else {
      EXPECT_FALSE(p.get_message()) << c.text;
    }
  }
}

TEST(SioPacket, NumberKinds) {
  // One number on each side of the limits: the largest unsigned 64-bit value, a fraction, a small
  // integer, the lowest signed 64-bit value and a very large double.
  auto got = decode_all({"42[18446744073709551615,1.5,3,-9223372036854775808,1e300]"});
  ASSERT_EQ(1u, got.size());
  const auto& v = got[0].get_message()->get_vector();
  ASSERT_EQ(5u, v.size());
  EXPECT_EQ(nullptr, v[0]);  // beyond signed 64 bits: no message at all
  EXPECT_EQ(message::flag_double, v[1]->get_flag());
  EXPECT_EQ(message::flag_int, v[2]->get_flag());
  // The lowest signed value must arrive as an exact integer, which a detour through double would
  // not ensure for its neighbours.
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), v[3]->get_int());
}

TEST(SioPacket, BinaryEventDeliveredAfterItsAttachment) {
  // The header announces one attachment, so the first frame alone delivers nothing and the second
  // completes the packet.
  auto got = decode_all({"451-/client,8[\"up\",{\"_placeholder\":true,\"num\":0}]", std::string("\x04" "data")});
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(packet::type_binary_event, got[0].get_type());
  EXPECT_EQ(8, got[0].get_pack_id());
  EXPECT_EQ("/client", got[0].get_nsp());
  const auto& v = got[0].get_message()->get_vector();
  ASSERT_EQ(2u, v.size());
  ASSERT_EQ(message::flag_binary, v[1]->get_flag());
  EXPECT_EQ("data", *v[1]->get_binary());
}

// The stray attachment has no packet to join and vanishes. The header of "a" then waits, the
// header of "b" takes its place, and the last attachment completes "b", so one packet comes out of
// four frames.
TEST(SioPacket, PartialPacketReplacedAndStrayBinaryDropped) {
  auto got = decode_all({std::string("\x04" "stray"), "451-[\"a\",{\"_placeholder\":true,\"num\":0}]",
                         "451-[\"b\",{\"_placeholder\":true,\"num\":0}]", std::string("\x04" "x")});
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("b", got[0].get_message()->get_vector()[0]->get_string());
}

// The first packet asks for attachment 3 when only one exists, and still arrives with an empty
// element. The last two have no dash and a count that is not a number; they are delivered as
// malformed at once instead of waiting for attachments.
TEST(SioPacket, BadPlaceholdersAndBinaryHeaders) {
  auto got = decode_all({"451-[{\"_placeholder\":true,\"num\":3}]", std::string("\x04" "x"),
                         "42[{\"_placeholder\":\"yes\",\"num\":0}]", "45[1]", "45x-[1]"});
  ASSERT_EQ(4u, got.size());
  ASSERT_EQ(1u, got[0].get_message()->get_vector().size());
  EXPECT_EQ(nullptr, got[0].get_message()->get_vector()[0]);
  EXPECT_EQ(message::flag_object, got[1].get_message()->get_vector()[0]->get_flag());
  EXPECT_EQ(packet::kMalformedType, got[2].get_type());
  EXPECT_EQ(packet::kMalformedType, got[3].get_type());
}

TEST(SioPacket, DeepNestingIsRefused) {
  // Far beyond the limit of 256, although the brackets match, so depth is the only reason to
  // refuse it.
  std::string deep = "42" + std::string(100000, '[') + std::string(100000, ']');
  auto got = decode_all({deep});
  ASSERT_EQ(1u, got.size());
  // The packet itself is still delivered, holding a null message and not an empty pointer.
  EXPECT_EQ(message::flag_null, got[0].get_message()->get_flag());
}

TEST(SioPacket, RoundTripsMessages) {
  const char* texts[] = {"[\"ZRTC:Signal:Join\",{\"requestId\":\"r1\",\"x\":1}]", "[true,false,null,\"\xC3\xA9\"]",
                         "[{\"a\":[1,{\"b\":2.25}]}]", "[\"\"]"};
  for (const char* t : texts) {
    auto got = decode_all({std::string("42") + t});
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::string("42") + t, encode_all(packet("/", got[0].get_message(), -1, false))[0].second) << t;
  }
}

}  // namespace
}  // namespace sio
