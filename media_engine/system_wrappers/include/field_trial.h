// The process-wide field-trial table: a trial string ("Name/Group/Name/Group/") parsed once into names that
// are enabled (group exactly "Enabled") or disabled, and two process-wide audio switches beside it.
#ifndef SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
#define SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_

#include <string>

namespace webrtc {
namespace field_trial {

// Replaces the whole table with the trials of `trials_string` (null: logged, nothing changes). Parsing stops
// at the first pair with an empty name or group or without its closing "/". When the tuning configuration's
// "audio_send_transport_seq" is on, "WebRTC-Audio-SendSideBwe" ends enabled and "WebRTC-Audio-ABWENoTWCC"
// disabled.
void ApplyFieldTrialString(const char* trials_string);

// "Enabled", "Disabled", or "" for a trial that is not in the table.
std::string FindFullName(const std::string& name);
// The last string ApplyFieldTrialString was given ("" before any).
std::string GetFieldTrialString();

inline bool IsEnabled(const char* name) { return FindFullName(name) == "Enabled"; }
inline bool IsDisabled(const char* name) { return FindFullName(name) == "Disabled"; }

// Audio FEC (off at start) and audio RTX (on at start).
void SetAudioFecFieldTrial(bool enable);
void SetAudioRtxFieldTrial(bool enable);
bool IsAudioFecFieldTrialEnabled();
bool IsAudioRtxFieldTrialEnabled();

}  // namespace field_trial
}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
