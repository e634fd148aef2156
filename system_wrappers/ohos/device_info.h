// What the library says about the device, the OS, itself and the process's resource use, as texts for
// reports, request bodies and configuration matching. The free functions keep process-wide caches and CPU
// samples, each under its own lock; ZDeviceInfoImp is the object the engine context hands out.
#ifndef SYSTEM_WRAPPERS_OHOS_DEVICE_INFO_H_
#define SYSTEM_WRAPPERS_OHOS_DEVICE_INFO_H_

#include <string>

namespace ZRtcEngine {

class IDeviceInfo {
 public:
  virtual ~IDeviceInfo() = default;
  virtual std::string getDeviceType() = 0;
  virtual std::string getSdkVersion() = 0;
  virtual std::string getDeviceId() = 0;
  virtual void setDeviceId(const std::string& id) = 0;
  virtual std::string getDeviceModel() = 0;
  virtual std::string getOSVersion() = 0;
  virtual std::string getLogDir() = 0;
  virtual int getAppCpuUsage() = 0;
  virtual int getSystemCpuUsage() = 0;
};

class ZDeviceInfoImp : public IDeviceInfo {
 public:
  std::string getDeviceType() override;
  std::string getSdkVersion() override;
  std::string getDeviceId() override;
  void setDeviceId(const std::string& id) override;
  std::string getDeviceModel() override;
  std::string getOSVersion() override;
  std::string getLogDir() override;
  int getAppCpuUsage() override;
  int getSystemCpuUsage() override;
};

std::string getDeviceType();
// An id set by the application wins over the stored one from then on (an empty id gives the stored one back).
void setZrtcUserDeviceId(const std::string& id);
// The user's id, else the id stored in the storage directory, else a new random version-4 UUID that is
// stored there first. Determined once per process.
std::string getDeviceId();
std::string getDeviceModel();
std::string getOsType();
std::string getOsVersion();
std::string getSdkType();
std::string getSdkVersion();
std::string getCpuCoreCount();
// Percent of CPU time since the previous call of the same function by any caller; 0 on the first call.
unsigned int getAppCpuUsage();
std::string getCpuUtilization();
unsigned int getSystemCpuUsage();
std::string getCpuSystem();
std::string getMemMB();
std::string getTotalMemMB();
std::string getMemCapacity();
std::string getCpuModelInfo();
std::string getCpuBrandString();
std::string getCpuAbility();
std::string getNetType();
// The storage directory + "/zrtc_log", created owner-only.
std::string getLogDir();
// The first platform storage directory that exists; without one, the application files directory, created
// owner-only (never a directory other users share).
std::string getDeviceStorageDir();

// Creates every missing directory of `path` with mode 0700.
void createOwnerOnlyDirectories(const std::string& path);

// Test hooks: read /proc, /sys and the platform storage directories under `root` ("" for the real root), and
// forget every cache and sample.
void setDeviceInfoRootForTesting(const std::string& root);
void resetDeviceInfoForTesting();

}  // namespace ZRtcEngine

#endif  // SYSTEM_WRAPPERS_OHOS_DEVICE_INFO_H_
