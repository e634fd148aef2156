// The send SSRCs of a channel whose first RTP packet is still to be seen. Not thread-safe: its owner guards it.
#ifndef MEDIA_BASE_FIRST_PACKET_DETECTOR_H_
#define MEDIA_BASE_FIRST_PACKET_DETECTOR_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace cricket {

class FirstPacketDetector {
 public:
  // Recorded and not seen yet.
  bool IsFirstPacket(uint32_t ssrc) const;
  void RecordStream(uint32_t ssrc);
  // Forgets every recorded SSRC, then records these.
  void RecordStreams(const std::vector<uint32_t>& ssrcs);
  void RecordFirstPacket(uint32_t ssrc);
  void Clear(uint32_t ssrc);
  void Clears(const std::vector<uint32_t>& ssrcs);
  void ClearAll();
  void UpdateAbsTm(int64_t abs_tm) { abs_tm_ = abs_tm; }
  int64_t GetAbsTm() const { return abs_tm_; }

 private:
  bool Recorded(uint32_t ssrc) const;

  // In recording order, duplicates allowed.
  std::vector<uint32_t> ssrcs_;
  std::unordered_map<uint32_t, bool> first_packet_seen_;
  int64_t abs_tm_ = 0;
};

}  // namespace cricket

#endif  // MEDIA_BASE_FIRST_PACKET_DETECTOR_H_
