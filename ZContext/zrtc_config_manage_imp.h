// Joins the engine to the configuration singleton: base information, the configuration and dispatch documents,
// and the media engine's configuration getter. Any thread may read through it.
#ifndef ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_
#define ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_

#include <string>

#include "ZContext/i_rtc_context.h"

namespace ZRtcEngine {

class ZRtcConfigManageImp : public IRtcConfigManage {
 public:
  explicit ZRtcConfigManageImp(IRtcContext* context);

  // Base information, documents, then the configuration getter; true.
  bool initialize() override;
  std::string getConfigString(const std::string& key) override;
  long getConfigLong(const std::string& key, long defaultValue) override;

 private:
  IRtcContext* rtcContext_;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_
