// Joins the engine to the configuration singleton: base information, the configuration and dispatch documents,
// the media engine's configuration getter, and the service environment the documents choose. initialize and
// reloadDocuments run on sdk_thread; any thread may read through it.
#ifndef ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_
#define ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_

#include <string>

#include "ZContext/i_rtc_context.h"

namespace ZRtcEngine {

// "https://" + host [":" port] (a final "/" allowed), nothing more: the form of the local service's address.
// Plain http would carry tokens in the clear, so it does not qualify.
bool isLocalServerUrl(const std::string& url);

class ZRtcConfigManageImp : public IRtcConfigManage {
 public:
  explicit ZRtcConfigManageImp(IRtcContext* context);

  // Base information, documents, then the configuration getter; true.
  bool initialize() override;
  void reloadDocuments() override;
  std::string getConfigString(const std::string& key) override;
  long getConfigLong(const std::string& key, long defaultValue) override;

 private:
  IRtcContext* rtcContext_;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_ZRTC_CONFIG_MANAGE_IMP_H_
