// Network adapters as the peer-connection observer reports them: the adapter a selected connection runs on,
// and the list of adapters the engine knows.
#ifndef RTC_BASE_NETWORK_ADAPTER_INFO_H_
#define RTC_BASE_NETWORK_ADAPTER_INFO_H_

#include <cstdint>
#include <string>

#include "rtc_base/network_constants.h"

namespace rtc {

struct AdapterInfo {
  std::string name;
  AdapterType type = ADAPTER_TYPE_UNKNOWN;
  uint16_t network_id = 0;
  // The local address of the selected connection; empty when unknown.
  std::string ip;
  // The choice is forced (true) or a preference (false).
  bool force = false;
  // The selected connection's remote candidate protocol ("udp", "tcp"); empty when not checked.
  std::string protocol;
  // The media server changed the path's exit address.
  bool exit_address_changed = false;
};

struct NetWorkInfo {
  std::string name;
  AdapterType type = ADAPTER_TYPE_UNKNOWN;
  // The adapter's address as text; empty when it has none.
  std::string ip;
  bool active = false;
  // Quality measured on the adapter's connections: average and gateway round-trip times in ms, loss in
  // percent; zero until measured.
  uint32_t avgRtt = 0;
  int32_t gatewayRtt = 0;
  float lossRate = 0.0f;
  // The adapter the selected connection runs on.
  bool isSelect = false;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_ADAPTER_INFO_H_
