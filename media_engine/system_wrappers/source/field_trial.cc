/*
 * Keeps the process-wide table of field trials, parsed from a string of name/group/ pairs, and two
 * separate audio switches. Applying a string replaces the table and the stored text under the
 * holder's lock, and lookups take the same lock, so a reader sees either the old table or the new
 * one. The audio switches are plain atomics that the string does not touch.
 */
#include "system_wrappers/include/field_trial.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace field_trial {
namespace {

struct TrialHolder {
  std::mutex lock;
  std::map<std::string, bool> trials;
  std::string last_string;
};

// Guards only the creation of the holder; its contents are guarded by its own lock.
std::mutex g_holder_mutex;
TrialHolder* g_holder = nullptr;

// Created on first use and never destroyed: engine threads may look trials up during shutdown.
TrialHolder* Holder() {
  std::lock_guard<std::mutex> guard(g_holder_mutex);
  if (!g_holder)
    g_holder = new TrialHolder();
  return g_holder;
}

std::atomic<bool> g_audio_fec{false};
std::atomic<bool> g_audio_rtx{true};

}  // namespace

void ApplyFieldTrialString(const char* trials_string) {
  if (!trials_string) {
    RTC_LOG(LS_INFO) << "[Debug SDP]Setting field trial string:Null";
    return;
  }
  RTC_LOG(LS_INFO) << "[Debug SDP]Setting field trial string:" << trials_string;
  // Read before the holder's lock is taken, so the configuration is not queried while lookups are
  // blocked.
  const bool send_side_bwe = ZRtcGlobalConfig::Instance()->audio_send_transport_seq;

  TrialHolder* holder = Holder();
  std::lock_guard<std::mutex> guard(holder->lock);
  holder->last_string = trials_string;
  holder->trials.clear();

  const std::string& text = holder->last_string;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t name_end = text.find('/', pos);
    // Parsing ends at the first empty or unterminated part and keeps the pairs before it. In
    // "A/Enabled/B" the first pair ends at index 9, the search from 10 finds no slash, and only A
    // is stored.
    if (name_end == std::string::npos || name_end == pos)
      break;
    const size_t group_end = text.find('/', name_end + 1);
    if (group_end == std::string::npos || group_end == name_end + 1)
      break;
    // The match is exact and case-sensitive, and a repeated name takes its last group.
    holder->trials[text.substr(pos, name_end - pos)] =
        text.compare(name_end + 1, group_end - name_end - 1, "Enabled") == 0;
    pos = group_end + 1;
  }

  // Done after parsing so that these two values override whatever the string said.
  if (send_side_bwe) {
    holder->trials["WebRTC-Audio-SendSideBwe"] = true;
    holder->trials["WebRTC-Audio-ABWENoTWCC"] = false;
  }

  for (const auto& trial : holder->trials)
    RTC_LOG(LS_INFO) << "[Debug SDP] trials key:" << trial.first << " -> " << (trial.second ? "Enabled" : "Disabled");
}

std::string FindFullName(const std::string& name) {
  TrialHolder* holder = Holder();
  std::lock_guard<std::mutex> guard(holder->lock);
  auto it = holder->trials.find(name);
  if (it == holder->trials.end())
    return std::string();
  // The group's own text is not kept: anything other than "Enabled" reads back as "Disabled",
  // while an unknown name gives an empty string.
  return it->second ? "Enabled" : "Disabled";
}

std::string GetFieldTrialString() {
  TrialHolder* holder = Holder();
  std::lock_guard<std::mutex> guard(holder->lock);
  return holder->last_string;
}

void SetAudioFecFieldTrial(bool enable) {
  g_audio_fec.store(enable);
  RTC_LOG(LS_INFO) << "[AudioFEC]Setting Audio Fec field trial :" << (enable ? "Enable" : "Disable");
}

void SetAudioRtxFieldTrial(bool enable) {
  g_audio_rtx.store(enable);
  RTC_LOG(LS_INFO) << "[AudioRTX]Setting Audio Rtx field trial :" << (enable ? "Enable" : "Disable");
}

bool IsAudioFecFieldTrialEnabled() { return g_audio_fec.load(); }
bool IsAudioRtxFieldTrialEnabled() { return g_audio_rtx.load(); }

}  // namespace field_trial
}  // namespace webrtc
