/*
 * Keeps reported layer bitrates in a map, with a queue beside it that orders the unregistered
 * ssrcs by their latest report and decides which row is evicted.
 */
#include "video/mas_source_bitrates.h"

#include <algorithm>
#include <utility>

namespace webrtc {

void MasSourceBitrates::Store(uint32_t ssrc, LayerTable table, bool registered) {
  auto queued = std::find(unregistered_.begin(), unregistered_.end(), ssrc);
  // Leaving the queue first keeps each ssrc in it at most once and spares a row now registered
  // from eviction; a repeated report rejoins at the back.
  if (queued != unregistered_.end()) unregistered_.erase(queued);
  rows_[ssrc] = std::move(table);
  if (registered) return;
  unregistered_.push_back(ssrc);
  // One call adds at most one entry, so a single eviction restores the limit: the 17th row pushes
  // out the oldest.
  if (unregistered_.size() > kMaxUnregisteredRows) {
    rows_.erase(unregistered_.front());
    unregistered_.pop_front();
  }
}

void MasSourceBitrates::Erase(uint32_t ssrc) {
  rows_.erase(ssrc);
  auto queued = std::find(unregistered_.begin(), unregistered_.end(), ssrc);
  if (queued != unregistered_.end()) unregistered_.erase(queued);
}

std::optional<uint32_t> MasSourceBitrates::Get(uint32_t ssrc, int spatial, int temporal) const {
  auto row = rows_.find(ssrc);
  if (row == rows_.end() || spatial < 0 || temporal < 0) return std::nullopt;
  const LayerTable& table = row->second;
  // Spatial layers may hold different numbers of temporal layers, so each index is checked against
  // its own list.
  if (static_cast<size_t>(spatial) >= table.size()) return std::nullopt;
  const std::vector<uint32_t>& temporals = table[spatial];
  if (static_cast<size_t>(temporal) >= temporals.size()) return std::nullopt;
  return temporals[temporal];
}

}  // namespace webrtc
