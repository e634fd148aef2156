// Configuration texts come from server documents: every reading rule, the pacing check and the DSCP
// parser must take any text without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;

  const std::string text(reinterpret_cast<const char*>(data), size);
  bool b;
  int64_t i64;
  int32_t i32;
  double d;
  float f;
  std::string s;
  zrtc_config_rules::ParseBool(text, &b);
  zrtc_config_rules::ParseInt64(text, &i64);
  zrtc_config_rules::ParseInt32(text, &i32);
  zrtc_config_rules::ParseDouble(text, &d);
  zrtc_config_rules::ParseFloat(text, &f);
  zrtc_config_rules::ParseText(text, &s);
  zrtc_config_rules::IsValidPacingConfig(text);

  // Lines of the input answer the keys in turn, so one input reaches the DSCP and pacing keys too.
  std::vector<std::string> answers;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    answers.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  size_t next = 0;
  setGlobalConfigValueGetter([&answers, &next](const std::string& key) {
    if (key == "dscp_config_str" || key == "video_pacing_config") return answers[0];
    return answers[next++ % answers.size()];
  });
  {
    ZRtcGlobalConfig config;
    config.onJoinRoom();
    config.onSDKConfigChanged();
    config.enableNeteqVer2();
  }
  setGlobalConfigValueGetter(nullptr);
  return 0;
}
