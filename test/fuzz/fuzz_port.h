// A port of the fuzz targets: no socket of its own, every send accepted, datagrams handed in directly.
#ifndef TEST_FUZZ_FUZZ_PORT_H_
#define TEST_FUZZ_FUZZ_PORT_H_

#include <string>

#include "p2p/base/connection.h"
#include "p2p/base/port.h"

namespace fuzz {

class NullPort : public cricket::Port {
 public:
  NullPort(rtc::Thread* thread, const rtc::Network* network, const std::string& ufrag, const std::string& pwd)
      : Port(thread, cricket::LOCAL_PORT_TYPE, nullptr, network, 0, 0, ufrag, pwd) {}
  cricket::ProtocolType GetProtocol() const override { return cricket::PROTO_UDP; }
  // Gathers nothing, so a target that needs a local candidate adds it itself, as FuzzPort does
  // with AddAddress in its constructor.
  void PrepareAddress() override {}
  cricket::Connection* CreateConnection(const cricket::Candidate& remote, cricket::IceCandidatePairOrigin,
                                       uint32_t path_id) override {
    // Index 0 picks the port's first local candidate, so an address has to be added before this is
    // called.
    auto* conn = new cricket::ProxyConnection(this, 0, path_id, remote);
    // Registers the connection with the port under its remote address; the caller gets a plain
    // pointer and does not delete it.
    AddOrReplaceConnection(conn);
    return conn;
  }
  bool SupportsProtocol(const std::string& protocol) const override { return protocol == cricket::UDP_PROTOCOL_NAME; }
  // Drops the bytes and reports the full size, so senders take their success path.
  int SendTo(const void*, size_t size, const rtc::SocketAddress&, const rtc::PacketOptions&, bool) override {
    return static_cast<int>(size);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  // Fails without writing the output value, although SetOption reports success.
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
};

}  // namespace fuzz

#endif  // TEST_FUZZ_FUZZ_PORT_H_
