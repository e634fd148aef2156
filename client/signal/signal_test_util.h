// Test helper of the signalling tests: configuration items set on the process-wide manager.
#ifndef CLIENT_SIGNAL_SIGNAL_TEST_UTIL_H_
#define CLIENT_SIGNAL_SIGNAL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/config/zrtc_config_manager.h"
#include "client/signal/signal_client.h"

namespace zrtc {
namespace testing_util {

// Puts `items` into the process-wide configuration as its default section.
inline void setConfigItems(const nlohmann::json& items) {
  auto* m = client::config_manager::SDKConfigManager::getInstance();
  ASSERT_TRUE(m->loadConfigString(nlohmann::json{{"default", items}}.dump()));
  m->loadConfigJson();
}

// One network interface as the signalling link grades it.
inline client::signal::ZRTCNetWorkInfo ScoredAdapter(const std::string& ip, float score, bool isSelect) {
  client::signal::ZRTCNetWorkInfo info;
  info.ip = ip;
  info.score = score;
  info.isSelect = isSelect;
  return info;
}

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SIGNAL_TEST_UTIL_H_
