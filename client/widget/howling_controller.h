// Switches the audio-processing module's howling detector on while local audio is published and reports
// the first detection: to the application's callback and as an "Audio_Howling" event. Detection ends at the
// first report or after kDetectPeriodMs. Lives on the thread it is given (RoomClientThread); the module calls
// OnHowlingDetected on an audio thread.
#ifndef CLIENT_WIDGET_HOWLING_CONTROLLER_H_
#define CLIENT_WIDGET_HOWLING_CONTROLLER_H_

#include <functional>
#include <mutex>

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace zrtc {
namespace client {

class HowlingController : public webrtc::AudioProcessObserver, public rtc::MessageHandler {
 public:
  static constexpr int kDetectPeriodMs = 1000000;

  explicit HowlingController(rtc::Thread* thread);
  // Unregisters from its module first, so the module never calls a destroyed controller.
  ~HowlingController() override;
  HowlingController(const HowlingController&) = delete;
  HowlingController& operator=(const HowlingController&) = delete;

  // Replaces the module (leaving the previous one's observer slot empty) and the callback, then registers
  // with the module.
  void setCallback(rtc::scoped_refptr<webrtc::AudioProcessing> apm, std::function<void(bool)> callback);
  // On the controller's thread. Each call restarts the detection period.
  void Enable(bool on);

  // webrtc::AudioProcessObserver. Only a detection (true) is acted on.
  void OnHowlingDetected(bool howling) override;
  // rtc::MessageHandler.
  void OnMessage(rtc::Message* msg) override;

 private:
  enum : uint32_t { kMsgHowlingDetected = 1, kMsgPeriodOver = 2 };

  rtc::scoped_refptr<webrtc::AudioProcessing> module();

  rtc::Thread* const thread_;
  std::mutex lock_;
  std::function<void(bool)> callback_;
  rtc::scoped_refptr<webrtc::AudioProcessing> apm_;
};

}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_WIDGET_HOWLING_CONTROLLER_H_
