// Helpers of the reporter tests: a configuration manager of their own with chosen settings, fixed base
// information and a reporter built on them.
#ifndef CLIENT_REPORT_EVENT_REPORT_TEST_UTIL_H_
#define CLIENT_REPORT_EVENT_REPORT_TEST_UTIL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "client/config/zrtc_config_manager.h"
#include "client/report/event_report.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/string_utils.h"

namespace zrtc {
namespace testing_util {

class ReporterEnv {
 public:
  ReporterEnv() {
    client::signal::setGetSDKBaseInfoCallback([](const std::string& key) {
      static const std::map<std::string, std::string> kInfo = {
          {"deviceType", "phone"}, {"deviceModel", "M1"},   {"deviceId", "dev-1"},
          {"osVersion", "os-5"},   {"sdkType", "native"},  {"sdkVersion", "3.2.1"}};
      auto it = kInfo.find(key);
      return it == kInfo.end() ? std::string() : it->second;
    });
    config_.init(dir_.path());
  }
  ~ReporterEnv() {
    reporter_.reset();
    client::signal::setGetSDKBaseInfoCallback(nullptr);
    client::signal::setToken("");
  }
  // Settings of the configuration document's "default" section; the v1 road unless a test says otherwise.
  void settings(std::map<std::string, std::string> values) {
    if (!values.count("event_report_v2_enable")) values["event_report_v2_enable"] = "false";
    nlohmann::json doc = {{"configVer", "cv-9"}, {"default", values}};
    ASSERT_TRUE(config_.loadConfigString(doc.dump()));
    config_.loadConfigJson();
  }
  client::report::EventReport* startReporter() {
    reporter_.reset(new client::report::EventReport(&config_));
    reporter_->start();
    return reporter_.get();
  }
  client::report::EventReport* reporter() { return reporter_.get(); }
  // Declared right after a test's fake clock: the reporter's thread stops before that clock goes away.
  class StopAtScopeEnd {
   public:
    explicit StopAtScopeEnd(ReporterEnv* env) : env_(env) {}
    ~StopAtScopeEnd() { env_->reporter_.reset(); }
    StopAtScopeEnd(const StopAtScopeEnd&) = delete;
    StopAtScopeEnd& operator=(const StopAtScopeEnd&) = delete;

   private:
    ReporterEnv* const env_;
  };
  const TempDir& dir() const { return dir_; }
  client::config_manager::SDKConfigManager* config() { return &config_; }

 private:
  TempDir dir_;
  client::config_manager::SDKConfigManager config_;
  std::unique_ptr<client::report::EventReport> reporter_;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_REPORT_EVENT_REPORT_TEST_UTIL_H_
