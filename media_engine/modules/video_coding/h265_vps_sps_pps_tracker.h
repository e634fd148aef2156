// Between the H.265 depacketizer and frame assembly: learns the parameter-set ids each packet carries,
// refuses the first packet of an IDR or CRA picture whose PPS, SPS or VPS has not been seen (the receiver
// asks for a key frame instead), gives the picture its size, and rewrites the payload into Annex B (4-byte
// start codes, aggregation packets unpacked) so the assembled frame can go straight to the decoder.
// Used from the receiver's packet path only, one call at a time; takes no locks.
#ifndef MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_
#define MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "modules/video_coding/packet_buffer.h"

namespace webrtc {
namespace video_coding {

class H265VpsSpsPpsTracker {
 public:
  enum PacketAction { kInsert = 0, kDrop = 1, kRequestKeyframe = 2 };

  H265VpsSpsPpsTracker();
  ~H265VpsSpsPpsTracker();

  // On kInsert the packet's payload is replaced by its Annex B form (the received bytes are not touched).
  PacketAction CopyAndFixBitstream(PacketBuffer::Packet* packet);

  // Parameter sets known out of band, each one whole NAL unit (2-byte header included); they are put in
  // front of the first packet of each IDR or CRA picture that uses them.
  void InsertVpsSpsPpsNalus(const std::vector<uint8_t>& vps, const std::vector<uint8_t>& sps,
                            const std::vector<uint8_t>& pps);

 private:
  struct VpsInfo {
    std::vector<uint8_t> data;
  };
  struct SpsInfo {
    int vps_id = -1;
    int width = -1;
    int height = -1;
    std::vector<uint8_t> data;
  };
  struct PpsInfo {
    int sps_id = -1;
    std::vector<uint8_t> data;
  };

  // Keyed by id; ids that could not be read (-1) share one entry. The parsers refuse ids beyond the
  // standard's 15 (VPS, SPS) and 63 (PPS), so the maps stay small.
  std::map<uint32_t, VpsInfo> vps_data_;
  std::map<uint32_t, SpsInfo> sps_data_;
  std::map<uint32_t, PpsInfo> pps_data_;
};

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_
