/*
 * Tracks which recorded SSRCs still await their first packet, using a list and a map that are
 * changed together, so an SSRC is in both or in neither.
 */
#include "media/base/first_packet_detector.h"

#include <algorithm>

namespace cricket {

bool FirstPacketDetector::Recorded(uint32_t ssrc) const {
  return std::find(ssrcs_.begin(), ssrcs_.end(), ssrc) != ssrcs_.end() && first_packet_seen_.count(ssrc) > 0;
}

bool FirstPacketDetector::IsFirstPacket(uint32_t ssrc) const { return Recorded(ssrc) && !first_packet_seen_.at(ssrc); }

void FirstPacketDetector::RecordStream(uint32_t ssrc) {
  ssrcs_.push_back(ssrc);
  // Recording an SSRC again makes its next packet count as the first once more.
  first_packet_seen_[ssrc] = false;
}

void FirstPacketDetector::RecordStreams(const std::vector<uint32_t>& ssrcs) {
  ClearAll();
  for (uint32_t ssrc : ssrcs) RecordStream(ssrc);
}

void FirstPacketDetector::RecordFirstPacket(uint32_t ssrc) {
  if (Recorded(ssrc)) first_packet_seen_[ssrc] = true;
}

void FirstPacketDetector::Clear(uint32_t ssrc) {
  // Removes the duplicates as well, because the map holds one entry per SSRC however often it was
  // recorded.
  ssrcs_.erase(std::remove(ssrcs_.begin(), ssrcs_.end(), ssrc), ssrcs_.end());
  first_packet_seen_.erase(ssrc);
}

void FirstPacketDetector::Clears(const std::vector<uint32_t>& ssrcs) {
  for (uint32_t ssrc : ssrcs) Clear(ssrc);
}

void FirstPacketDetector::ClearAll() {
  ssrcs_.clear();
  first_packet_seen_.clear();
}

}  // namespace cricket
