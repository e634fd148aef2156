// A receive stream as audio/video synchronisation sees it: what it last received, what it plays now, and
// the minimum playout delay it can be asked for.
#ifndef CALL_SYNCABLE_H_
#define CALL_SYNCABLE_H_

#include <cstdint>
#include <optional>

namespace webrtc {

class Syncable {
 public:
  struct Info {
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_received_capture_timestamp = 0;
    // The last sender report: its NTP time and the RTP timestamp that goes with it.
    uint32_t capture_time_ntp_secs = 0;
    uint32_t capture_time_ntp_frac = 0;
    uint32_t capture_time_source_clock = 0;
    int current_delay_ms = 0;
    uint32_t remote_ssrc = 0;
  };

  virtual ~Syncable() = default;

  virtual uint32_t id() const = 0;  // the remote SSRC
  virtual std::optional<Info> GetInfo() const = 0;
  // The RTP timestamp playing out now and the local ms time it was taken at; false when nothing plays.
  virtual bool GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const = 0;
  virtual void SetMinimumPlayoutDelay(int delay_ms) = 0;
};

}  // namespace webrtc

#endif  // CALL_SYNCABLE_H_
