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
};

struct NetWorkInfo {
  std::string name;
  AdapterType type = ADAPTER_TYPE_UNKNOWN;
  // The adapter's address as text; empty when it has none.
  std::string ip;
  bool active = false;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_ADAPTER_INFO_H_
