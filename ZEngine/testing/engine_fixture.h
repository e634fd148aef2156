// The fixture of the engine tests: a working directory of its own (the application files land there), an
// engine built with a fake room, and a way to wait for the work posted to sdk_thread so far.
#ifndef ZENGINE_TESTING_ENGINE_FIXTURE_H_
#define ZENGINE_TESTING_ENGINE_FIXTURE_H_

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZContext/zrtc_context_imp.h"
#include "ZEngine/testing/fake_rtc_room.h"
#include "ZEngine/testing/recording_event_handler.h"
#include "ZEngine/zrtc_engine_imp.h"

namespace ZRtcEngine {
namespace testing {

// Changes into a fresh directory for the test's life.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory() {
    char dir[] = "/tmp/engine_test_XXXXXX";
    if (::mkdtemp(dir)) path_ = dir;
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd))) old_ = cwd;
    if (!path_.empty() && ::chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScopedWorkingDirectory() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) return;
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRtcEngineImp::setFactoriesForTesting(
        [this] {
          ++contexts_made_;
          return context_factory_ ? context_factory_() : std::make_unique<ZRtcContextImp>();
        },
        [this](IRtcContext*) {
          auto room = std::make_unique<FakeRtcRoom>();
          room_ = room.get();
          room->on_destroyed = [this] { room_ = nullptr; };
          if (configure_room_) configure_room_(room.get());
          return room;
        });
  }
  void TearDown() override {
    ZRtcEngineImp::destroyInstance();
    ZRtcEngineImp::setFactoriesForTesting(nullptr, nullptr);
  }

  ZRtcEngineImp* engine() { return ZRtcEngineImp::getInstance(); }
  // Initialises the engine and waits until the room exists.
  ZRtcEngineImp* initializedEngine() {
    EngineContext context;
    static int platform = 0;
    context.context = &platform;
    engine()->initialize(context);
    flush();
    return engine();
  }
  // Waits until sdk_thread has run everything posted before this call.
  void flush() {
    std::promise<void> done;
    engine()->sdkThreadForTesting()->PostTask(RTC_FROM_HERE, [&done] { done.set_value(); });
    done.get_future().wait();
  }

  ScopedWorkingDirectory directory_;
  std::atomic<int> contexts_made_{0};
  std::function<std::unique_ptr<IRtcContext>()> context_factory_;
  std::function<void(FakeRtcRoom*)> configure_room_;
  std::atomic<FakeRtcRoom*> room_{nullptr};
  RecordingEventHandler handler_;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZENGINE_TESTING_ENGINE_FIXTURE_H_
