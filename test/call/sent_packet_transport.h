// The sender's socket in the two-call tests: reports each packet as sent to its call (so transport-wide
// feedback can be matched), then hands it to the simulated link.
#ifndef TEST_CALL_SENT_PACKET_TRANSPORT_H_
#define TEST_CALL_SENT_PACKET_TRANSPORT_H_

#include <cstddef>
#include <cstdint>

#include "api/call/transport.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "rtc_base/network/sent_packet.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

class SentPacketTransport : public Transport {
 public:
  SentPacketTransport(Call* call, FakeNetworkPipe* pipe, Clock* clock) : call_(call), pipe_(pipe), clock_(clock) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    if (options.packet_id >= 0) {
      rtc::SentPacket sent(options.packet_id, clock_->TimeInMilliseconds());
      sent.info.included_in_feedback = options.included_in_feedback;
      sent.info.packet_size_bytes = length;
      call_->OnSentPacket(sent);
    }
    return pipe_->SendRtp(packet, length, options);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return pipe_->SendRtcp(packet, length); }

 private:
  Call* const call_;
  FakeNetworkPipe* const pipe_;
  Clock* const clock_;
};

}  // namespace webrtc

#endif  // TEST_CALL_SENT_PACKET_TRANSPORT_H_
