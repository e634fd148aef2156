// Our packet codec against the npm socket.io-parser, both ways.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "internal/sio_packet.h"

namespace sio {
namespace {

using zrtc::testing_util::runCommand;
using zrtc::testing_util::shellQuote;
using zrtc::testing_util::TempDir;

// The loop variable is unsigned so that bytes above 0x7f index the table correctly: 0xff gives
// k[15] twice, "ff", where a signed char would give a negative index.
std::string hex(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

// The inverse of hex(): "0102" becomes the two bytes 1 and 2. The input must be hex digits, since
// std::stoi throws on a pair it cannot read.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Turns a message tree into JSON so that whole packets compare with one EXPECT_EQ. JSON has no
// binary type, so bytes 01 02 03 become {"$bin":"010203"}, the form from_plain() reads back. A
// null pointer, as in a packet without data, becomes JSON null.
nlohmann::json plain(const message::ptr& m) {
  if (!m) return nullptr;
  switch (m->get_flag()) {
    case message::flag_int:
      return m->get_int();
    case message::flag_double:
      return m->get_double();
    case message::flag_string:
      return m->get_string();
    case message::flag_binary:
      return {{"$bin", hex(*m->get_binary())}};
    case message::flag_array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : m->get_vector()) a.push_back(plain(e));
      return a;
    }
    case message::flag_object: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& kv : m->get_map()) o[kv.first] = plain(kv.second);
      return o;
    }
    case message::flag_bool:
      return m->get_bool();
    case message::flag_null:
      return nullptr;
  }
  return nullptr;
}

// The order of the checks matters. A "$bin" object must be caught before ordinary objects, and
// integers before is_number(), which is true for them too: -3 becomes an int message and 0.5 a
// double. What is left at the end is a plain object.
message::ptr from_plain(const nlohmann::json& j) {
  if (j.is_object() && j.contains("$bin")) {
    return binary_message::create(std::make_shared<const std::string>(unhex(j["$bin"])));
  }
  if (j.is_number_integer()) return int_message::create(j.get<int64_t>());
  if (j.is_number()) return double_message::create(j.get<double>());
  if (j.is_string()) return string_message::create(j.get<std::string>());
  if (j.is_boolean()) return bool_message::create(j.get<bool>());
  if (j.is_null()) return null_message::create();
  if (j.is_array()) {
    message::ptr a = array_message::create();
    for (const auto& e : j) a->get_vector().push_back(from_plain(e));
    return a;
  }
  message::ptr o = object_message::create();
  for (auto it = j.begin(); it != j.end(); ++it) o->get_map()[it.key()] = from_plain(it.value());
  return o;
}

const std::string kScript = std::string(BRISVEL_SOURCE_DIR) + "/test/sio/sio_parser_interop.js";

TEST(SioParserInterop, WeDecodeWhatTheNpmParserEncodes) {
  int status = -1;
  std::string out = runCommand("node " + shellQuote(kScript) + " encode", &status);
  ASSERT_EQ(0, status);
  std::istringstream in(out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    std::vector<packet> got;
    packet_manager m;
    m.set_decode_callback([&](const packet& p) { got.push_back(p); });
    // The npm parser's text lacks the Engine.IO layer, so the message type "4" is put in front;
    // binary frames get the byte 0x04 instead.
    m.put_payload("4" + j["text"].get<std::string>());
    for (const auto& b : j["bins"]) m.put_payload(std::string(1, '\x04') + unhex(b));
    // The packet may be delivered only when its last attachment is in, and exactly once.
    ASSERT_EQ(1u, got.size()) << line;
    const auto& want = j["packet"];
    // The npm side reports an event or ack with attachments under its plain type.
    int type = got[0].get_type();
    if (type == packet::type_binary_event) type = packet::type_event;
    if (type == packet::type_binary_ack) type = packet::type_ack;
    EXPECT_EQ(want["type"].get<int>(), type) << line;
    // `type` differs from the decoded type only if it was mapped above, so this demands a binary
    // type exactly when there are attachments.
    EXPECT_EQ(!j["bins"].empty(), type != got[0].get_type()) << line;
    EXPECT_EQ(want["nsp"], got[0].get_nsp()) << line;
    EXPECT_EQ(want["id"].get<int>(), got[0].get_pack_id()) << line;
    EXPECT_EQ(want["data"], plain(got[0].get_message())) << line;
    ++n;
  }
  // Guards against a script that prints too little and would pass with few or no comparisons.
  // Change it together with the script's cases.
  EXPECT_EQ(9, n);
}

// Encodes all cases first, writes them as one JSON line each, and has a single node run decode the
// file; the answers are then compared in the same order.
TEST(SioParserInterop, NpmParserDecodesWhatWeEncode) {
  struct Case {
    int type;
    const char* nsp;
    // -1 means no ack id. 0 is a real id and has its own case, so it must not be taken for a
    // missing one.
    int id;
    const char* data;  // JSON with {"$bin": hex} for binary values; nullptr for none
  } cases[] = {
      {packet::type_connect, "/client", -1, nullptr},
      {packet::type_disconnect, "/client", -1, nullptr},
      {packet::type_event, "/client", 7, R"(["ZRTC:Signal:JoinRoom",{"requestId":"r1","n":-3,"f":0.5,"t":true,"z":null}])"},
      {packet::type_event, "/", -1, R"(["x","caf\u00e9",[[[]]]])"},
      {packet::type_event, "/", 0, R"(["x"])"},
      {packet::type_ack, "/client", 12, R"([{"consumerId":"c7"}])"},
      {packet::type_event, "/client", 8, R"(["up",{"$bin":"010203"},{"k":{"$bin":""}}])"},
      {packet::type_ack, "/", 3, R"([{"$bin":"ff"}])"},
  };
  TempDir dir;
  std::string lines;
  std::vector<nlohmann::json> want;
  for (const auto& c : cases) {
    message::ptr msg = c.data ? from_plain(nlohmann::json::parse(c.data)) : message::ptr();
    // The last argument separates an ack from an event. Connect and disconnect use the constructor
    // that takes no id, which is why their expected id is -1.
    packet p = c.type == packet::type_event ? packet(c.nsp, msg, c.id, false)
               : c.type == packet::type_ack ? packet(c.nsp, msg, c.id, true)
                                            : packet(static_cast<packet::type>(c.type), c.nsp, msg);
    std::vector<std::string> frames;
    packet_manager m;
    m.encode(p, [&](bool, const std::shared_ptr<const std::string>& s) { frames.push_back(*s); });
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ('4', frames[0][0]);
    // The leading Engine.IO type is stripped again, because the npm parser works on the Socket.IO
    // text alone.
    nlohmann::json line = {{"text", frames[0].substr(1)}, {"bins", nlohmann::json::array()}};
    // Frames after the first are attachments in order. The "up" case has two, and the second is
    // empty, so its frame is the 0x04 byte alone.
    for (size_t i = 1; i < frames.size(); ++i) {
      ASSERT_EQ('\x04', frames[i][0]);
      line["bins"].push_back(hex(frames[i].substr(1)));
    }
    lines += line.dump() + "\n";
    if (frames.size() > 1) {
      // After the "4" comes the Socket.IO type: 5 is a binary event and 6 a binary ack.
      EXPECT_TRUE(frames[0][1] == '5' || frames[0][1] == '6') << frames[0];
    }
    want.push_back({{"type", c.type}, {"nsp", c.nsp}, {"id", c.id},
                    {"data", c.data ? nlohmann::json::parse(c.data) : nlohmann::json(nullptr)}});
  }
  dir.write("in.jsonl", lines);
  int status = -1;
  std::string out = runCommand("node " + shellQuote(kScript) + " decode " + shellQuote(dir.file("in.jsonl")), &status);
  ASSERT_EQ(0, status);
  std::istringstream in(out);
  std::string line;
  size_t i = 0;
  while (std::getline(in, line) && i < want.size()) {
    EXPECT_EQ(want[i], nlohmann::json::parse(line)) << lines;
    ++i;
  }
  // Fewer output lines than cases would end the loop early without a mismatch; this count catches
  // that.
  EXPECT_EQ(want.size(), i);
}

}  // namespace
}  // namespace sio
