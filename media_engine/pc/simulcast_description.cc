/*
 * Implements layer comparison and the list operations; flattening "a,b;c" gives a, b, c and drops
 * the grouping.
 */
#include "pc/simulcast_description.h"

namespace cricket {

SimulcastLayer::SimulcastLayer(const std::string& rid, bool is_paused) : rid(rid), is_paused(is_paused) {}

bool SimulcastLayer::operator==(const SimulcastLayer& other) const {
  return rid == other.rid && is_paused == other.is_paused;
}

void SimulcastLayerList::AddLayerWithAlternatives(const std::vector<SimulcastLayer>& rids) {
  // An empty list is ignored, so each stored layer has at least one alternative.
  if (!rids.empty()) list_.push_back(rids);
}

std::vector<SimulcastLayer> SimulcastLayerList::GetAllLayers() const {
  std::vector<SimulcastLayer> result;
  for (const auto& alternatives : list_) result.insert(result.end(), alternatives.begin(), alternatives.end());
  return result;
}

}  // namespace cricket
