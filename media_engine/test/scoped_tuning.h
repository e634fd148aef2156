// Tests: the tuning configuration answers from a fixed table for the life of this object (every other key
// reads as unset), and the process-wide snapshot is taken again from it. Keys left out keep the tuning
// object's own initial values.
#ifndef TEST_SCOPED_TUNING_H_
#define TEST_SCOPED_TUNING_H_

#include "rtc_base/scoped_tuning_for_testing.h"

namespace webrtc {
namespace test {

using ScopedTuning = rtc::ScopedTuningForTesting;

}  // namespace test
}  // namespace webrtc

#endif  // TEST_SCOPED_TUNING_H_
