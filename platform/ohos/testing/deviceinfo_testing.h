// Test hooks of the device-information stand-in, which otherwise describes the Linux host it runs on.
#ifndef PLATFORM_OHOS_TESTING_DEVICEINFO_TESTING_H
#define PLATFORM_OHOS_TESTING_DEVICEINFO_TESTING_H

#include <string>

#include "deviceinfo.h"

namespace ohos_stub {

enum class DeviceInfoField { kBrand, kProductModel, kHardwareModel, kOsFullName, kOsReleaseType, kDeviceType };

// Makes the field's function answer `value` (null: the function returns null) instead of the host's text.
void SetDeviceInfoOverride(DeviceInfoField field, const char* value);
void ClearDeviceInfoOverrides();

// Host files are read under this directory ("" or "/": the real root), so a fixture can supply its own
// etc/os-release and sys/devices/virtual/dmi/id/*.
void SetDeviceInfoHostRoot(const std::string& root);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_DEVICEINFO_TESTING_H
