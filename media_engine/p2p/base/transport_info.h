// The transport of one content (m= section) in a session description, by content name (mid).
#ifndef P2P_BASE_TRANSPORT_INFO_H_
#define P2P_BASE_TRANSPORT_INFO_H_

#include <string>
#include <vector>

#include "p2p/base/transport_description.h"

namespace cricket {

struct TransportInfo {
  TransportInfo() = default;
  TransportInfo(const std::string& content_name, const TransportDescription& description)
      : content_name(content_name), description(description) {}

  std::string content_name;
  TransportDescription description;
};

typedef std::vector<TransportInfo> TransportInfos;

}  // namespace cricket

#endif  // P2P_BASE_TRANSPORT_INFO_H_
