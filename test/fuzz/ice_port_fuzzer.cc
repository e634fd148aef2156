// A port and one of its connections on arbitrary inbound datagrams: the STUN checks of the port (from an
// unknown address) and of the connection (from its remote candidate). With the first byte odd, the rest is
// taken as the attributes of a binding message that gets a valid MESSAGE-INTEGRITY and FINGERPRINT, so the
// fuzzer reaches what runs after authentication (role conflicts, nomination, responses).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "p2p/base/connection.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/fuzz/fuzz_port.h"

namespace {

const char kLocalUfrag[] = "fuzzL";
const char kLocalPwd[] = "fuzzLocalPassword0123456";
const char kRemoteUfrag[] = "fuzzR";
const char kRemotePwd[] = "fuzzRemotePassword012345";

class FuzzPort : public fuzz::NullPort {
 public:
  FuzzPort(rtc::Thread* thread, const rtc::Network* network) : NullPort(thread, network, kLocalUfrag, kLocalPwd) {
    AddAddress(rtc::SocketAddress("127.0.0.1", 5000), rtc::SocketAddress("127.0.0.1", 5000), rtc::SocketAddress(),
               cricket::UDP_PROTOCOL_NAME, cricket::LOCAL_PORT_TYPE, cricket::ICE_TYPE_PREFERENCE_HOST, "", true);
  }
  void Read(const char* data, size_t size, const rtc::SocketAddress& from) {
    OnReadPacket(data, size, from, cricket::PROTO_UDP);
  }
};

std::string Authenticated(const uint8_t* data, size_t size, const std::string& password) {
  // type, 12-byte id, then attributes as given (trimmed to whole words).
  if (size < 2) return std::string();
  static const uint16_t kTypes[] = {cricket::STUN_BINDING_REQUEST, cricket::STUN_BINDING_RESPONSE,
                                    cricket::STUN_BINDING_ERROR_RESPONSE, cricket::STUN_BINDING_INDICATION};
  uint16_t type = kTypes[data[0] % 4];
  std::string body(reinterpret_cast<const char*>(data + 1), (size - 1) & ~size_t{3});
  std::string msg;
  auto put16 = [&msg](uint16_t v) {
    msg.push_back(static_cast<char>(v >> 8));
    msg.push_back(static_cast<char>(v));
  };
  put16(type);
  put16(static_cast<uint16_t>(body.size()));
  msg += std::string("\x21\x12\xA4\x42", 4) + "fuzzfuzzfuzz" + body;
  cricket::IceMessage parsed;
  rtc::ByteBufferReader buf(msg.data(), msg.size());
  if (!parsed.Read(&buf)) return msg;  // malformed: sent as it is
  parsed.AddMessageIntegrity(password);
  parsed.AddFingerprint();
  rtc::ByteBufferWriter out;
  parsed.Write(&out);
  return std::string(out.Data(), out.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rtc::AutoThread* thread = new rtc::AutoThread();
  static rtc::Network* network = [] {
    auto* n = new rtc::Network("lo", "loopback", rtc::IPAddress(0x7f000001), 32, rtc::ADAPTER_TYPE_LOOPBACK);
    n->AddIP(rtc::IPAddress(0x7f000001));
    return n;
  }();
  if (size == 0) return 0;
  {
    FuzzPort port(thread, network);
    port.SetIceRole(data[0] & 2 ? cricket::ICEROLE_CONTROLLING : cricket::ICEROLE_CONTROLLED);
    port.SetIceTiebreaker(0x8000000000000000ULL);
    const rtc::SocketAddress remote_addr("127.0.0.1", 6000);
    cricket::Candidate remote(1, cricket::UDP_PROTOCOL_NAME, remote_addr, 1, kRemoteUfrag, kRemotePwd,
                              cricket::LOCAL_PORT_TYPE, 0, "r");
    cricket::Connection* conn = port.CreateConnection(remote, cricket::IceCandidatePairOrigin::ORIGIN_MESSAGE, 1);
    conn->Ping(rtc::TimeMillis());
    std::string bytes;
    if (data[0] & 1) {
      // Requests are keyed with our password, responses with the remote one.
      bool request = (data[1 % size] % 4) == 0 || (data[1 % size] % 4) == 3;
      bytes = Authenticated(data + 1, size - 1, request ? kLocalPwd : kRemotePwd);
    } else {
      bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    port.Read(bytes.data(), bytes.size(), rtc::SocketAddress("127.0.0.1", 7000));
    conn->OnReadPacket(bytes.data(), bytes.size(), 0);
    conn->UpdateState(rtc::TimeMillis());
    thread->ProcessMessages(0);
  }
  thread->ProcessMessages(0);
  return 0;
}
