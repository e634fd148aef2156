// Numbers our layer and pause/resume requests about one received stream, keeps each until the media server
// acknowledges its number, repeats it while unacknowledged (RTCP may be lost) and gives it up after 5 s.
// Requests, acknowledgements and the resend pass come from three threads; all state is under one lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_USER_MODULE_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_USER_MODULE_H_

#include <cstdint>
#include <deque>

#include "modules/include/module.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class ProcessThread;

class RtcpUserModule : public Module, public RtcpUserRequestAckObserver {
 public:
  static constexpr int64_t kResendIntervalMs = 1000;
  // A request younger than this at a resend pass waits for the next one.
  static constexpr int64_t kMinResendAgeMs = 700;
  static constexpr int64_t kGiveUpMs = 5000;

  // The owner registers the module with `process_thread` (may be null: nobody is woken) for its whole life.
  // None is owned.
  RtcpUserModule(ProcessThread* process_thread, Clock* clock, RtcpUserRequestSender* sender);
  ~RtcpUserModule() override;
  RtcpUserModule(const RtcpUserModule&) = delete;
  RtcpUserModule& operator=(const RtcpUserModule&) = delete;

  void ChangeConsumerLayer(int32_t layer);
  void ConsumerPauseOrResume(bool pause);

  // RtcpUserRequestAckObserver: `sequence` is the number of the acknowledged request.
  void OnRtcpUserRequestAck(uint32_t ssrc, uint16_t sequence, uint16_t ack_sequence) override;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  size_t pending() const;
  // Acknowledgements that named no pending request.
  uint64_t unmatched_acks() const;

 private:
  enum class Kind { kLayer, kPauseOrResume };
  struct Request {
    Kind kind;
    int32_t value;  // The layer; 1 pause, 0 resume.
    uint16_t sequence;
    int64_t first_send_ms;
    int64_t last_send_ms;
  };
  void Add(Kind kind, int32_t value);
  void Send(const Request& request);
  void ResendLocked(int64_t now_ms);

  ProcessThread* const process_thread_;
  Clock* const clock_;
  RtcpUserRequestSender* const sender_;
  mutable Mutex mutex_;
  int64_t last_pass_ms_;
  uint16_t next_sequence_ = 0;
  std::deque<Request> pending_;
  uint64_t unmatched_acks_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_USER_MODULE_H_
