// Where FEC receivers return the packets they restored: the call, which delivers them to the protected
// stream as if received, marked as restored by FEC.
#ifndef MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_
#define MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

class RecoveredPacketReceiver {
 public:
  // Whole RTP packets; the bytes live only during the call.
  virtual void OnRecoveredVideoPacket(const uint8_t* packet, size_t length) = 0;
  virtual void OnRecoveredAudioPacket(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~RecoveredPacketReceiver() = default;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_
