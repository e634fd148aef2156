// The clock offset to the media server, estimated from a two-step exchange carried in the tagged values of
// the ICE checks: the server stamps its send time (t1), we note when we handled it (t2) and when we answered
// (t3), the server stamps when our answer arrived (t4). One process-wide object; any thread may read it.
#ifndef RTC_BASE_PTP_TIMER_H_
#define RTC_BASE_PTP_TIMER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace rtc {

// What a check sends back for a received clock stamp. Type 1: the delay request (value t3); type 3: the end
// marker (value 0).
struct PtpReply {
  bool present = false;
  int32_t type = 0;
  int64_t value = 0;
};

class PtpTimer {
 public:
  enum MessageType : int32_t {
    kSyncAndFollowUp = 0,  // server's send time (tag 5)
    kDelayRequest = 1,     // our answer to it (tag 6)
    kDelayResponse = 2,    // server's receive time of our answer (tag 7)
    kEndMarker = 3,        // our answer to that (tag 8)
  };
  // Samples older than this fall out when a new exchange completes.
  static constexpr int64_t kSampleWindowMs = 60000;

  static PtpTimer* Instance();

  // Wall clock: ms since the Unix epoch; steady clock: monotonic ms. Instance() uses the system's; tests
  // construct their own with fake ones.
  PtpTimer(std::function<int64_t()> wall_clock_ms, std::function<int64_t()> steady_clock_ms);
  PtpTimer(const PtpTimer&) = delete;
  PtpTimer& operator=(const PtpTimer&) = delete;

  // A received 32-bit stamp of the given type; returns what the next check must carry (none for an
  // unknown type).
  PtpReply OnMessage(int32_t type, uint32_t value);
  // (true, the server's clock now) once an exchange completed; (false, 0) before.
  std::pair<bool, int64_t> GetPtpTimeMs();
  // The current estimate (local minus server), when there is one.
  std::pair<bool, int64_t> offset();

  // Widens a 32-bit millisecond value to the 2^32 window nearest to `reference_ms`: a value stamped just
  // before the lower half wrapped stays before the wrap, whichever side of it the local clock is on.
  static int64_t ExpandTimeMs(uint32_t value, int64_t reference_ms);
  // The same against the system wall clock.
  static int64_t ExpandTimeMs(uint32_t value);

 private:
  void UpdateOffsetLocked(int64_t raw);

  const std::function<int64_t()> wall_clock_ms_;
  const std::function<int64_t()> steady_clock_ms_;
  std::mutex mutex_;
  bool has_t1_ = false;  // t1 to t3 are set together and never cleared
  int64_t t1_ = 0;
  int64_t t2_ = 0;
  int64_t t3_ = 0;
  int64_t t4_ = 0;
  bool has_offset_ = false;
  int64_t offset_ = 0;
  std::map<int64_t, int64_t> samples_;  // steady ms -> raw offset
};

}  // namespace rtc

#endif  // RTC_BASE_PTP_TIMER_H_
