#ifndef RTC_BASE_NETWORK_CONSTANTS_H_
#define RTC_BASE_NETWORK_CONSTANTS_H_

#include <string>

namespace rtc {

// Kinds of network adapter. Bit values, so a set of kinds fits in one int (ADAPTER_TYPE_ANY: any kind).
enum AdapterType {
  ADAPTER_TYPE_UNKNOWN = 0,
  ADAPTER_TYPE_ETHERNET = 1 << 0,
  ADAPTER_TYPE_WIFI = 1 << 1,
  ADAPTER_TYPE_CELLULAR = 1 << 2,
  ADAPTER_TYPE_VPN = 1 << 3,
  ADAPTER_TYPE_LOOPBACK = 1 << 4,
  ADAPTER_TYPE_ANY = 1 << 5,
};

std::string AdapterTypeToString(AdapterType type);

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_CONSTANTS_H_
