// The engine context: owns device information, the log and configuration managers, the platform wrapper and
// the audio engine, and brings the library's process-wide services up in initialize (on sdk_thread). The
// members are fixed after construction, so the getters need no lock.
#ifndef ZCONTEXT_ZRTC_CONTEXT_IMP_H_
#define ZCONTEXT_ZRTC_CONTEXT_IMP_H_

#include <memory>
#include <string>

#include "ZContext/i_rtc_context.h"

namespace ZRtcEngine {

// The value the request builders get for a base-information key: device and process figures for the keys
// the context knows, the configuration's base information for any other key.
std::string contextBaseInfo(const std::string& key);

class ZRtcContextImp : public IRtcContext {
 public:
  ZRtcContextImp();
  ~ZRtcContextImp() override;

  // Directories, base-information callback, configuration (and the media engine's configuration getter),
  // logging and event reporting, the trace recorder, the wrapper and the audio engine, in this order. true.
  bool initialize(void* platformContext) override;
  IDeviceInfo* getDeviceInfo() override { return deviceInfo_.get(); }
  IRtcLogManage* getLogManage() override { return logManage_.get(); }
  IRtcConfigManage* getConfigManage() override { return configManage_.get(); }
  IRtcContextWrapper* getWrapper() override { return wrapper_.get(); }
  IRtcAudioEngine* getAudioEngine() override { return audioEngine_.get(); }

 private:
  std::unique_ptr<IRtcLogManage> logManage_;
  std::unique_ptr<IRtcConfigManage> configManage_;
  std::unique_ptr<IDeviceInfo> deviceInfo_;
  std::unique_ptr<IRtcContextWrapper> wrapper_;
  std::unique_ptr<IRtcAudioEngine> audioEngine_;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_ZRTC_CONTEXT_IMP_H_
