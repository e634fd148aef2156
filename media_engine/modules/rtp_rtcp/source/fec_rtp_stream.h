// The RTP side the video FEC senders share: the FEC stream's SSRC, payload type, numbering and the header
// extensions it carries (bandwidth estimation and MID only), and the building of its RTP packets. Used under
// the video sender's send lock; no lock of its own.
#ifndef MODULES_RTP_RTCP_SOURCE_FEC_RTP_STREAM_H_
#define MODULES_RTP_RTCP_SOURCE_FEC_RTP_STREAM_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "api/rtp_parameters.h"
#include "modules/include/module_fec_types.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"

namespace webrtc {

class Clock;
class RtpPacketToSend;

class FecRtpStream {
 public:
  struct Config {
    int payload_type = -1;
    uint32_t ssrc = 0;
    uint32_t protected_media_ssrc = 0;
    std::string mid;
    std::string rid;
    std::vector<RtpExtension> extensions;
    std::vector<RtpExtensionSize> extension_sizes;
    std::optional<RtpState> rtp_state;
    Clock* clock = nullptr;
    bool extmap_allow_mixed = false;
  };
  // `log_name` opens the registration logs ("RSFecSend", "RQFecSend"); `with_fec_info` also keeps fec-info.
  FecRtpStream(const Config& config, const char* log_name, bool with_fec_info);

  // A packet of the FEC stream around `payload`, numbered next.
  std::unique_ptr<RtpPacketToSend> BuildPacket(rtc::ArrayView<const uint8_t> payload);
  RtpState GetRtpState() const;
  size_t header_extensions_size() const { return header_extensions_size_; }
  uint32_t ssrc() const { return config_.ssrc; }
  uint32_t protected_media_ssrc() const { return config_.protected_media_ssrc; }
  const RtpHeaderExtensionMap& extension_map() const { return extension_map_; }

 private:
  const Config config_;
  RtpHeaderExtensionMap extension_map_;
  size_t header_extensions_size_ = 0;
  const uint32_t timestamp_offset_;
  uint16_t next_sequence_number_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FEC_RTP_STREAM_H_
