/*
 * Builds the engine's service objects, starts them in a fixed order and answers base-information
 * keys for the request builders. Construction only creates the objects and attaches the log sink;
 * directories, documents, reporting and audio wait for initialize. The log and configuration
 * managers are handed this context and reach the other services through its getters.
 */
#include "ZContext/zrtc_context_imp.h"

#include <unordered_map>

#include "ZContext/zrtc_config_manage_imp.h"
#include "ZContext/zrtc_log_manage_imp.h"
#include "ZEngine/zrtc_audio_engine_imp.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/file_utils.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/trace_log.h"
#include "system_wrappers/ohos/device_info.h"
#include "system_wrappers/ohos/zrtc_context_wrapper_impl.h"

namespace ZRtcEngine {

std::string contextBaseInfo(const std::string& key) {
  using Getter = std::string (*)();
  // Allocated once and not freed, so a lookup late in process exit still finds it. Keys match by
  // exact case: "deviceId" calls its getter, while "deviceid" falls through to the configuration's
  // base information.
  static const std::unordered_map<std::string, Getter>* table = new std::unordered_map<std::string, Getter>{
      {"memMB", &getMemMB},
      {"osType", &getOsType},
      {"sdkType", &getSdkType},
      {"netType", &getNetType},
      {"deviceId", &getDeviceId},
      {"osVersion", &getOsVersion},
      {"cpuSystem", &getCpuSystem},
      {"deviceType", &getDeviceType},
      {"sdkVersion", &getSdkVersion},
      {"totalMemMB", &getTotalMemMB},
      {"cpuability", &getCpuAbility},
      {"deviceModel", &getDeviceModel},
      {"memcapacity", &getMemCapacity},
      {"cpuCoreCount", &getCpuCoreCount},
      {"cpuModelInfo", &getCpuModelInfo},
      {"cpuUtilization", &getCpuUtilization},
      {"cpubrandstring", &getCpuBrandString},
  };
  auto it = table->find(key);
  if (it != table->end()) return it->second();
  return zrtc::client::config_manager::SDKConfigManager::getInstance()->getBaseInfo(key);
}

ZRtcContextImp::ZRtcContextImp() {
  deviceInfo_ = std::make_unique<ZDeviceInfoImp>();
  logManage_ = std::make_unique<ZRtcLogManageImp>(this);
  configManage_ = std::make_unique<ZRtcConfigManageImp>(this);
  wrapper_ = createRtcContextWrapper();
  audioEngine_ = std::make_unique<ZRtcAudioEngineImp>(this);
  // Attached already here so that lines logged before initialize have a sink; initialize asks
  // again, which adds nothing.
  logManage_->initializeLogSink();
}

ZRtcContextImp::~ZRtcContextImp() {
  audioEngine_.reset();
  wrapper_.reset();
  deviceInfo_.reset();
  configManage_.reset();
  // Last, so the sink stays attached while the other services are destroyed.
  logManage_.reset();
}

bool ZRtcContextImp::initialize(void* platformContext) {
  const std::string files = getAppFilesDir();
  // The application's own files: nobody else reads them.
  createOwnerOnlyDirectories(files);
  zrtc::client::signal::createDir(files + "/" + "dump_data");
  zrtc::client::signal::createDir(files + "/" + "download");
  zrtc::client::signal::setGetSDKBaseInfoCallback(&contextBaseInfo);
  // Must precede the log manager, which reads event_report_enable from the configuration to decide
  // whether reporting starts.
  configManage_->initialize();
  logManage_->initialize();
  rtc::TraceLog::Instance()->Enable(true);
  wrapper_->initialize();
  // A failed audio engine is only logged; the context still reports success.
  if (!audioEngine_->initialize(platformContext)) RTC_LOG(LS_ERROR) << "Audio engine initialization failed";
  return true;
}

}  // namespace ZRtcEngine
