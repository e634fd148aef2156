// The seam through which RTP/RTCP modules hand finished packets to the network.
#ifndef API_CALL_TRANSPORT_H_
#define API_CALL_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {

struct PacketOptions {
  // Transport-wide sequence number of the packet, -1 when it carries none.
  int packet_id = -1;
  // The packet counts towards transport feedback (and so towards the send-side estimate).
  bool included_in_feedback = false;
  // The packet counts towards the bitrate allocation.
  bool included_in_allocation = false;
  std::vector<uint8_t> application_data;
  // The traffic statistics' packet type (rtc::TrafficStatistics), -1 when the sender did not say.
  int traffic_type = -1;
};

class Transport {
 public:
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~Transport() {}
};

}  // namespace webrtc

#endif  // API_CALL_TRANSPORT_H_
