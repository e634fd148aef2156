// Observers of the asynchronous offer/answer calls. The peer connection holds a reference while it works and
// calls exactly one of OnSuccess/OnFailure on the signaling thread, also when it is closed or fails early.
#ifndef API_SET_DESCRIPTION_OBSERVER_H_
#define API_SET_DESCRIPTION_OBSERVER_H_

#include "api/rtc_error.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class SessionDescriptionInterface;

class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  // The observer takes ownership of `desc`.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

}  // namespace webrtc

#endif  // API_SET_DESCRIPTION_OBSERVER_H_
