// Receiver estimated maximum bitrate, PSFB application-layer feedback with the "REMB" identifier
// (draft-alvestrand-rmcat-remb): a bitrate as 6-bit exponent and 18-bit mantissa, and the SSRCs it covers.

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/psfb.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

class Remb : public Psfb {
 public:
  static constexpr size_t kMaxNumberOfSsrcs = 0xff;

  Remb();
  Remb(const Remb&);
  ~Remb() override;

  // False when the identifier is not "REMB", the SSRC count does not match the length, or the bitrate does
  // not fit 64 bits.
  bool Parse(const CommonHeader& packet);

  // False (unchanged) beyond 255 SSRCs.
  bool SetSsrcs(std::vector<uint32_t> ssrcs);
  void SetBitrateBps(int64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }

  int64_t bitrate_bps() const { return bitrate_bps_; }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  static constexpr uint32_t kUniqueIdentifier = 0x52454D42;  // 'R' 'E' 'M' 'B'.

  int64_t bitrate_bps_;
  std::vector<uint32_t> ssrcs_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_
