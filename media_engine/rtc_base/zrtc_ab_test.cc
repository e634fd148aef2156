/*
 * Holds one process-wide table of switch values behind a mutex. load() filters a set of drawn
 * values against ABTestName and swaps it in, getValue() answers from it, and clear() makes it
 * unavailable. The loaded flag decides whether the table may be read at all, so a stale value is
 * not answered between clear() and the next load().
 */
#include "rtc_base/zrtc_ab_test.h"

#include <algorithm>

#include "rtc_base/logging.h"

const std::vector<std::string> ABTestManager::ABTestName = {
    "audio_fec",
    "video_rsfec",
    "loss_based_bwe_enable",
    "enable_neteq_ver_unuse",
    "enable_mas",
    "rtc_netEq_v1_enable",
    "enable_tmxopus_all",
    "enable_limited_avsync",
    "enable_smart_perception_render",
    "get_stat_interval_test_ab",
    "enable_worker_clear_pacer_que",
    "enable_worker_mute_video",
    "enable_worker_mute_screen",
    "enable_video_ncb_jitbuf",
    "enable_screen_ncb_jitbuf",
    "enable_vcm_smooth_render_time",
    "enable_video_rqfec",
    "ab_test15",
    "ab_test16",
    "ab_test17",
};

ABTestManager::State& ABTestManager::state() {
  static State* s = new State();  // never destroyed: readers may run during static destruction
  return *s;
}

void ABTestManager::load(const std::map<std::string, bool>& values) {
  // Filtering and its logging happen before the lock is taken, so readers wait only for the swap.
  std::map<std::string, bool> kept;
  for (const auto& entry : values) {
    if (std::find(ABTestName.begin(), ABTestName.end(), entry.first) == ABTestName.end()) {
      RTC_LOG(LS_ERROR) << "[ABTest] load: not a testable name:" << entry.first;
      continue;
    }
    kept.insert(entry);
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loaded = true;
  s.values = std::move(kept);
}

void ABTestManager::clear() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loaded = false;
}

std::optional<bool> ABTestManager::getValue(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Kept apart from the missing name below: both return nothing, but the log line tells which it
  // was. After load() with an empty map, lookups end in the second case.
  if (!s.loaded) {
    RTC_LOG(LS_ERROR) << "[ABTest] Not Load:" << name;
    return std::nullopt;
  }
  auto it = s.values.find(name);
  if (it == s.values.end()) {
    RTC_LOG(LS_ERROR) << "[ABTest]Can`t Find Ab:" << name;
    return std::nullopt;
  }
  return it->second;
}
