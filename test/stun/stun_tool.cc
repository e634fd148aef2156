// Small command-line face of the STUN codec for the Node interop tests.
//   stun_tool request USERNAME PASSWORD   prints a binding request (hex) as a controlling ICE agent sends it
//   stun_tool check HEX PASSWORD          parses a message and prints what it found, one key=value a line
#include <cstdio>
#include <cstring>
#include <string>

#include "p2p/base/stun.h"
#include "rtc_base/string_encode.h"

namespace {

int Request(const std::string& username, const std::string& password) {
  cricket::IceMessage msg;
  msg.SetType(cricket::STUN_BINDING_REQUEST);
  // A STUN transaction id is 96 bits, hence exactly 12 characters. It is fixed, so the output is
  // repeatable.
  msg.SetTransactionID("0123456789ab");
  msg.AddAttribute(std::make_unique<cricket::StunByteStringAttribute>(cricket::STUN_ATTR_USERNAME, username));
  msg.AddAttribute(std::make_unique<cricket::StunUInt32Attribute>(cricket::STUN_ATTR_PRIORITY, 0x6e7f1eff));
  msg.AddAttribute(
      std::make_unique<cricket::StunUInt64Attribute>(cricket::STUN_ATTR_ICE_CONTROLLING, 0x1122334455667788ull));
  msg.AddAttribute(std::make_unique<cricket::StunByteStringAttribute>(cricket::STUN_ATTR_USE_CANDIDATE));
  // The order is part of the format: the integrity value covers the attributes before it, and the
  // fingerprint must come last, over everything else.
  if (!msg.AddMessageIntegrity(password) || !msg.AddFingerprint()) return 1;
  rtc::ByteBufferWriter buf;
  if (!msg.Write(&buf)) return 1;
  std::printf("%s\n", rtc::hex_encode(std::string(buf.Data(), buf.Length())).c_str());
  return 0;
}

int Check(const std::string& hex, const std::string& password) {
  std::string bytes(hex.size() / 2, '\0');
  // Two digits make one byte, so "0a0b" must decode to 2. The empty string needs its own test,
  // because zero decoded bytes would match a size of zero.
  if (hex.empty() || hex.size() % 2 != 0 || rtc::hex_decode(&bytes[0], bytes.size(), hex) != bytes.size()) {
    std::printf("error=hex\n");
    return 1;
  }
  // Both checks work on the raw bytes before parsing, so they are printed even for a message that
  // then fails to parse.
  std::printf("integrity=%d\n", cricket::StunMessage::ValidateMessageIntegrity(bytes.data(), bytes.size(), password));
  std::printf("fingerprint=%d\n", cricket::StunMessage::ValidateFingerprint(bytes.data(), bytes.size()));
  cricket::IceMessage msg;
  rtc::ByteBufferReader in(bytes.data(), bytes.size());
  if (!msg.Read(&in)) {
    std::printf("parsed=0\n");
    // An unparsable message is a result, not an error, so the exit code stays 0.
    return 0;
  }
  std::printf("parsed=1\ntype=%d\n", msg.type());
  // An absent attribute prints no line at all.
  if (const auto* a = msg.GetXorAddress(cricket::STUN_ATTR_XOR_MAPPED_ADDRESS))
    std::printf("xor_mapped=%s\n", a->GetAddress().ToString().c_str());
  if (const auto* u = msg.GetByteString(cricket::STUN_ATTR_USERNAME))
    std::printf("username=%s\n", u->GetString().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "request") == 0) return Request(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return Check(argv[2], argv[3]);
  std::fprintf(stderr, "usage: stun_tool request USERNAME PASSWORD | check HEX PASSWORD\n");
  // Bad usage exits with 2, apart from the 1 of a failed command.
  return 2;
}
