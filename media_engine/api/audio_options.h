// Processing switches of a local audio source; unset fields keep the engine's defaults.
#ifndef API_AUDIO_OPTIONS_H_
#define API_AUDIO_OPTIONS_H_

#include <optional>

namespace cricket {

struct AudioOptions {
  // How echo is controlled; the code is reported as the processing statistics' aec_process_mode.
  enum EchoControlMode {
    kEchoControlCanceller = 0,
    // Shared-screen sound: the canceller keeps its suppression transparent.
    kEchoControlScreen = 1,
  };

  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;
  std::optional<bool> typing_detection;
  std::optional<bool> noise_suppression_ex;
  std::optional<int> echo_control_mode;

  // Every field of `o` that is set replaces ours.
  void SetAll(const AudioOptions& o) {
    if (o.echo_cancellation) echo_cancellation = o.echo_cancellation;
    if (o.auto_gain_control) auto_gain_control = o.auto_gain_control;
    if (o.noise_suppression) noise_suppression = o.noise_suppression;
    if (o.highpass_filter) highpass_filter = o.highpass_filter;
    if (o.typing_detection) typing_detection = o.typing_detection;
    if (o.noise_suppression_ex) noise_suppression_ex = o.noise_suppression_ex;
    if (o.echo_control_mode) echo_control_mode = o.echo_control_mode;
  }

  bool operator==(const AudioOptions& o) const {
    return echo_cancellation == o.echo_cancellation && auto_gain_control == o.auto_gain_control &&
           noise_suppression == o.noise_suppression && highpass_filter == o.highpass_filter &&
           typing_detection == o.typing_detection && noise_suppression_ex == o.noise_suppression_ex &&
           echo_control_mode == o.echo_control_mode;
  }
  bool operator!=(const AudioOptions& o) const { return !(*this == o); }
};

}  // namespace cricket

#endif  // API_AUDIO_OPTIONS_H_
