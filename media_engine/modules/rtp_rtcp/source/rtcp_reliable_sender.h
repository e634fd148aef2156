// The reliable channel inside one RTCP sender: each payload type has its own sequence numbers; the newest
// payload of a type is repeated every 1.2 round trips until acknowledged (a newer one replaces it); received
// payloads are acknowledged, duplicates acknowledged again, stale ones ignored, new ones handed to the monitors
// of their type. Not locked itself: it lives under the RTCP sender's lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"

namespace webrtc {

class RtcpReliableSender {
 public:
  static constexpr int kInitialRttMs = 1000;

  explicit RtcpReliableSender(uint32_t ssrc) : ssrc_(ssrc) {}

  uint32_t ssrc() const { return ssrc_; }
  void SetSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
  void SetRtt(int rtt_ms) { rtt_ms_ = rtt_ms; }
  int rtt_ms() const { return rtt_ms_; }

  // Once per monitor; a second registration changes nothing.
  void RegisterMonitor(ReliableRTCPMonitor* monitor);
  void AddPayload(rtcp::RTCPReliableType type, rtc::ArrayView<const uint8_t> payload);
  // Payloads due for (re)transmission by type, then pending acknowledgements by type.
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> CollectDue(int64_t now_ms);
  // Only those whose sender SSRC is `key`: packets first, then acknowledgements.
  void OnReceived(uint32_t key, const std::vector<rtcp::RTCPReliablePacket>& packets,
                  const std::vector<rtcp::RTCPReliableAck>& acks);

  // Whether low-16-bit `seq` is newer than `last` (a difference of exactly half the range is old).
  static bool IsNewer(uint32_t seq, uint32_t last);

 private:
  struct Outgoing {
    uint32_t next_sequence = 0;
    int64_t last_sent_ms = 0;  // 0: never
    bool sent_once = false;
    std::unique_ptr<rtcp::RTCPReliablePacket> pending;
  };
  struct Incoming {
    bool has_last = false;
    uint32_t last = 0;
    bool ack_pending = false;
    std::unique_ptr<rtcp::RTCPReliableAck> ack;
  };

  void OnPacket(const rtcp::RTCPReliablePacket& packet);
  void OnAck(const rtcp::RTCPReliableAck& ack);

  uint32_t ssrc_;
  int rtt_ms_ = kInitialRttMs;
  std::map<rtcp::RTCPReliableType, Outgoing> outgoing_;
  std::map<rtcp::RTCPReliableType, Incoming> incoming_;
  std::map<ReliableRTCPMonitor*, std::vector<rtcp::RTCPReliableType>> monitors_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_RELIABLE_SENDER_H_
