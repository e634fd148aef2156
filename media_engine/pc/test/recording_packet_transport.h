// Tests: a packet transport below a crypto transport. It keeps the last packets sent (or hands each straight
// to `peer`'s readers, as a wire would), and delivers what a test injects. One thread, no queue.
#ifndef PC_TEST_RECORDING_PACKET_TRANSPORT_H_
#define PC_TEST_RECORDING_PACKET_TRANSPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/base/packet_transport_internal.h"

namespace cricket {
namespace test {

class RecordingPacketTransport : public rtc::PacketTransportInternal {
 public:
  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return writable_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions&, int flags) override {
    if (peer) {
      peer->SignalReadPacket(peer, data, len, 0, 0);
    } else {
      sent.emplace_back(data, data + len);
      sent_flags.push_back(flags);
    }
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  void Deliver(const std::vector<uint8_t>& bytes) {
    SignalReadPacket(this, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0, 0);
  }
  void SetWritable(bool writable) {
    writable_ = writable;
    SignalWritableState(this);
  }

  std::vector<std::vector<uint8_t>> sent;
  std::vector<int> sent_flags;
  RecordingPacketTransport* peer = nullptr;

 private:
  std::string name_ = "0";
  bool writable_ = false;
};

}  // namespace test
}  // namespace cricket

#endif  // PC_TEST_RECORDING_PACKET_TRANSPORT_H_
