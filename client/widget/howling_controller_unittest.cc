// The howling controller over a recording audio-processing module, on fake time: the detection period, the
// first detection, a "no longer howling" notice, and unregistering before it goes.
#include "client/widget/howling_controller.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace {

// The howling seam of the audio processing as a test double: records the switch and the observer.
class RecordingAudioProcessing : public webrtc::AudioProcessing {
 public:
  int Initialize() override { return 0; }
  void ApplyConfig(const Config&) override {}
  Config GetConfig() const override { return Config(); }
  int ProcessStream(webrtc::AudioFrame*) override { return 0; }
  int ProcessReverseStream(webrtc::AudioFrame*) override { return 0; }
  int set_stream_delay_ms(int) override { return 0; }
  int stream_delay_ms() const override { return 0; }
  bool stream_has_echo() const override { return false; }
  bool stream_has_voice() const override { return false; }

  // Switches are recorded on the controller's thread and read on the test's, hence the lock.
  void EnableHowlingDetect(bool enable) override {
    std::lock_guard<std::mutex> lock(mutex);
    switches.push_back(enable);
  }
  void SetAudioProcessObserver(webrtc::AudioProcessObserver* o) override {
    std::lock_guard<std::mutex> lock(mutex);
    observer = o;
  }
  // What the module's detector does on an audio thread.
  void Detect(bool howling) {
    // Held during the observer's call, so SetAudioProcessObserver(nullptr) waits for a running
    // detection to finish. This does not deadlock because OnHowlingDetected only posts a message
    // and does not call back into the module.
    std::lock_guard<std::mutex> lock(mutex);
    if (observer) observer->OnHowlingDetected(howling);
  }
  // Returns a copy, so the test compares a list that can no longer change under it.
  std::vector<bool> Switches() {
    std::lock_guard<std::mutex> lock(mutex);
    return switches;
  }
  webrtc::AudioProcessObserver* Observer() {
    std::lock_guard<std::mutex> lock(mutex);
    return observer;
  }

 private:
  std::mutex mutex;
  std::vector<bool> switches;
  webrtc::AudioProcessObserver* observer = nullptr;
};

class HowlingControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = rtc::Thread::Create();
    thread_->Start();
    apm_ = new rtc::RefCountedObject<RecordingAudioProcessing>();
    // Runs on the controller's thread, where the message is handled, so the list is filled under
    // the fixture's lock.
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeps the type and the first two items, giving "rtcEvent:110011,Audio_Howling"; with fewer
      // than two items only "rtcEvent:" is left.
      reports_.push_back(type + ":" + (args.size() > 1 ? args[0] + "," + args[1] : std::string()));
    });
    controller_ = std::make_unique<HowlingController>(thread_.get());
  }
  void TearDown() override {
    // The controller goes on its own thread, and before Stop(), since the blocking call needs a
    // running thread. A test that has already reset it loses nothing: resetting an empty pointer
    // does nothing.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] { controller_.reset(); });
    thread_->Stop();
    // The callback captures the fixture, so it must be gone before the fixture is.
    setGlobalEventReportCallback(nullptr);
  }
  // Blocks until the function has run, so captured references stay valid and its effects are
  // visible on return.
  void OnThread(std::function<void()> f) { thread_->Invoke<void>(RTC_FROM_HERE, f); }
  // Runs what was posted to the controller's thread so far (a blocking call would jump the queue).
  void Drain() {
    rtc::Event done;
    thread_->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
    done.Wait(rtc::Event::kForever);
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  // Declared first so that fake time is in place before the thread is created and is removed only
  // after the thread is gone.
  rtc::ScopedFakeClock clock_;
  std::unique_ptr<rtc::Thread> thread_;
  rtc::scoped_refptr<RecordingAudioProcessing> apm_;
  std::unique_ptr<HowlingController> controller_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
  // Atomic because the callback counts on the controller's thread while the test reads it on its
  // own.
  std::atomic<int> calls_{0};
};

TEST_F(HowlingControllerTest, FirstDetectionIsReportedOnceAndSwitchesTheDetectorOff) {
  // The weights tell the cases apart: one call with true gives 1, two give 2, and a single call
  // with false gives 100.
  controller_->setCallback(apm_, [this](bool howling) { calls_ += howling ? 1 : 100; });
  EXPECT_EQ(apm_->Observer(), controller_.get());
  OnThread([this] { controller_->Enable(true); });
  apm_->Detect(true);
  Drain();
  EXPECT_EQ(calls_, 1);
  // The first switch comes from Enable, the second from handling the detection.
  EXPECT_EQ(apm_->Switches(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"rtcEvent:110011,Audio_Howling"}));
}

TEST_F(HowlingControllerTest, ANoLongerHowlingNoticeIsNotAHowl) {
  controller_->setCallback(apm_, [this](bool) { ++calls_; });
  OnThread([this] { controller_->Enable(true); });
  apm_->Detect(false);
  Drain();
  EXPECT_EQ(calls_, 0);
  EXPECT_TRUE(Reports().empty());
  // The detector was not switched off, so a real howl later in the same period can still be
  // reported.
  EXPECT_EQ(apm_->Switches(), (std::vector<bool>{true}));
}

TEST_F(HowlingControllerTest, ADetectionWithoutACallbackStillReportsAndStops) {
  // An empty callback skips only the application's notice; the event report and the switching off
  // do not depend on it.
  controller_->setCallback(apm_, nullptr);
  OnThread([this] { controller_->Enable(true); });
  apm_->Detect(true);
  Drain();
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(apm_->Switches(), (std::vector<bool>{true, false}));
}

TEST_F(HowlingControllerTest, EachEnableRestartsThePeriod) {
  controller_->setCallback(apm_, nullptr);
  OnThread([this] { controller_->Enable(true); });
  clock_.AdvanceTimeMs(60000);
  OnThread([this] { controller_->Enable(true); });
  // Brings the clock to 60000 + 940000 = 1000000 ms, the moment the first period would have ended.
  // The second one, begun at 60000, runs until 1060000.
  clock_.AdvanceTimeMs(HowlingController::kDetectPeriodMs - 60000);
  Drain();
  // The first period's end was dropped by the second Enable.
  EXPECT_EQ(apm_->Switches(), (std::vector<bool>{true, true}));
  // Reaches 1060000 ms, the end of the restarted period, and the detector is switched off once.
  clock_.AdvanceTimeMs(60000);
  Drain();
  EXPECT_EQ(apm_->Switches(), (std::vector<bool>{true, true, false}));
}

TEST_F(HowlingControllerTest, UnregistersBeforeItGoes) {
  controller_->setCallback(apm_, [this](bool) { ++calls_; });
  // Leaves an end-of-period message waiting, so the controller is destroyed with work still queued
  // for it.
  OnThread([this] { controller_->Enable(true); });
  OnThread([this] { controller_.reset(); });
  EXPECT_EQ(apm_->Observer(), nullptr);
  // A detector that fires afterwards reaches nobody.
  apm_->Detect(true);
  Drain();
  EXPECT_EQ(calls_, 0);
  EXPECT_TRUE(Reports().empty());
}

// Without the clearing, the first module would go on calling a controller that no longer holds a
// reference to it and would not unregister from it when destroyed.
TEST_F(HowlingControllerTest, AnotherModuleLeavesThePreviousOnesSlotEmpty) {
  rtc::scoped_refptr<RecordingAudioProcessing> second = new rtc::RefCountedObject<RecordingAudioProcessing>();
  controller_->setCallback(apm_, nullptr);
  controller_->setCallback(second, nullptr);
  EXPECT_EQ(apm_->Observer(), nullptr);
  EXPECT_EQ(second->Observer(), controller_.get());
}

}  // namespace
}  // namespace client
}  // namespace zrtc
