// Processing switches of a local audio source; unset fields keep the engine's defaults.
#ifndef API_AUDIO_OPTIONS_H_
#define API_AUDIO_OPTIONS_H_

#include <optional>

namespace cricket {

struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;

  bool operator==(const AudioOptions& o) const {
    return echo_cancellation == o.echo_cancellation && auto_gain_control == o.auto_gain_control &&
           noise_suppression == o.noise_suppression && highpass_filter == o.highpass_filter;
  }
};

}  // namespace cricket

#endif  // API_AUDIO_OPTIONS_H_
