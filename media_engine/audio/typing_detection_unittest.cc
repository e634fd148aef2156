/*
 * Drives TypingDetection through tables of scripted frames and checks its verdict after each step.
 * Every case gets a fresh detector, while the steps inside one case share it, so earlier presses
 * and the hold time carry over to later steps.
 */
#include "audio/typing_detection.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace typing_detection_unittest {
namespace {

// Each step: frames of (key, voice), and whether typing is heard after the last of them.
struct Step {
  int frames;
  bool key, voice, typing;
};

// Frames count from 0 in each case. In the hold case the second press falls on frame 11, so typing
// is reported through frame 110 and frame 111 is the first clear one.
TEST(TypingDetectionTest, PressesWithVoiceWithinASecond) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"one press is no typing", {{1, true, true, false}, {50, false, true, false}}},
      {"a key held ten frames is one press", {{10, true, true, false}, {1, false, true, false}}},
      {"two presses within a second", {{1, true, true, false}, {30, false, true, false}, {1, true, true, true}}},
      {"held a second after the last press",
       {{1, true, true, false}, {10, false, true, false}, {1, true, true, true}, {99, false, false, true},
        {1, false, false, false}}},
      {"presses a second apart", {{1, true, true, false}, {100, false, true, false}, {1, true, true, false}}},
      {"presses without voice", {{1, true, false, false}, {5, false, false, false}, {1, true, false, false}}},
  };
  for (const Case& c : cases) {
    TypingDetection detection;
    bool typing = false;
    int step = 0;
    for (const Step& s : c.steps) {
      for (int f = 0; f < s.frames; ++f) typing = detection.Process(s.key, s.voice);
      EXPECT_EQ(typing, s.typing) << c.name << ", step " << step;
      ++step;
    }
  }
}

}  // namespace
}  // namespace typing_detection_unittest
}  // namespace webrtc
