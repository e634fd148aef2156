/*
 * Detections arrive on the module's thread and are posted as messages to the controller's thread,
 * where the callback, the event report and the switching off happen. Enable arms a delayed message
 * on the same thread that ends the detection period. The lock covers only the module and callback
 * fields: both are copied out first, so no foreign code runs while it is held.
 */
#include "client/widget/howling_controller.h"

#include <string>
#include <vector>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {

HowlingController::HowlingController(rtc::Thread* thread) : thread_(thread) {}

HowlingController::~HowlingController() {
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  {
    std::lock_guard<std::mutex> lock(lock_);
    apm.swap(apm_);
  }
  if (apm) apm->SetAudioProcessObserver(nullptr);
  // Has to follow the unregistering: a detection arriving in between could otherwise post a
  // message to an object about to vanish.
  if (thread_) thread_->Clear(this);
}

rtc::scoped_refptr<webrtc::AudioProcessing> HowlingController::module() {
  std::lock_guard<std::mutex> lock(lock_);
  return apm_;
}

void HowlingController::setCallback(rtc::scoped_refptr<webrtc::AudioProcessing> apm,
                                    std::function<void(bool)> callback) {
  RTC_LOG(LS_INFO) << "HowlingController setCallback";
  rtc::scoped_refptr<webrtc::AudioProcessing> previous;
  {
    std::lock_guard<std::mutex> lock(lock_);
    previous = apm_;
    apm_ = apm;
    callback_ = std::move(callback);
  }
  // Setting the same module again skips this step, so its slot is not emptied in between.
  if (previous && previous.get() != apm.get()) previous->SetAudioProcessObserver(nullptr);
  if (apm) apm->SetAudioProcessObserver(this);
}

void HowlingController::Enable(bool on) {
  if (auto apm = module()) apm->EnableHowlingDetect(on);
  // Drops only the pending end of period; a detection already posted is still handled.
  thread_->Clear(this, kMsgPeriodOver);
  if (on) thread_->PostDelayed(RTC_FROM_HERE, kDetectPeriodMs, this, kMsgPeriodOver);
}

void HowlingController::OnHowlingDetected(bool howling) {
  RTC_LOG(LS_INFO) << "OnHowlingDetected flag: " << howling;
  if (!howling) return;
  thread_->Post(RTC_FROM_HERE, this, kMsgHowlingDetected);
}

void HowlingController::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case kMsgHowlingDetected: {
      std::function<void(bool)> callback;
      {
        std::lock_guard<std::mutex> lock(lock_);
        callback = callback_;
      }
      if (callback) callback(true);
      std::vector<std::string> items = {"110011", "Audio_Howling", "", "1004"};
      callGlobalEventReportCallback("rtcEvent", 0, items);
      if (auto apm = module()) apm->EnableHowlingDetect(false);
      break;
    }
    case kMsgPeriodOver:
      if (auto apm = module()) apm->EnableHowlingDetect(false);
      break;
    default:
      break;
  }
}

}  // namespace client
}  // namespace zrtc
