// Where received RTP and RTCP packets enter a call (or a simulated link).
#ifndef CALL_PACKET_RECEIVER_H_
#define CALL_PACKET_RECEIVER_H_

#include <cstdint>

#include "rtc_base/copy_on_write_buffer.h"

namespace webrtc {

enum class MediaType { ANY, AUDIO, VIDEO, DATA };

class PacketReceiver {
 public:
  enum DeliveryStatus {
    DELIVERY_OK,
    DELIVERY_UNKNOWN_SSRC,
    DELIVERY_PACKET_ERROR,
  };

  // `packet_time_us`: arrival time on the engine clock, or -1 when unknown (the receiver stamps it).
  virtual DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                                       int64_t packet_time_us) = 0;

 protected:
  virtual ~PacketReceiver() = default;
};

}  // namespace webrtc

#endif  // CALL_PACKET_RECEIVER_H_
