// The media engine's record of the switches that take part in A/B tests and of the values drawn for the
// current join. The SDK configuration walks ABTestName when it draws, then hands the result to load();
// leaving the room calls clear().
#ifndef RTC_BASE_ZRTC_AB_TEST_H_
#define RTC_BASE_ZRTC_AB_TEST_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ABTestManager {
 public:
  // The 20 testable names, in drawing order; the last three are placeholders no key carries.
  static const std::vector<std::string> ABTestName;

  // Marks the list loaded and replaces all values by `values`. Names outside ABTestName are dropped with
  // an error line.
  static void load(const std::map<std::string, bool>& values);
  // Marks the list not loaded; the values stay but are no longer answered.
  static void clear();
  // The drawn value of `name` while loaded; otherwise nothing, with an error line.
  static std::optional<bool> getValue(const std::string& name);

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, bool> values;
    bool loaded = false;
  };
  static State& state();
};

#endif  // RTC_BASE_ZRTC_AB_TEST_H_
