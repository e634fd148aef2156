// Packet loss of the acknowledged packets over a delayed window: a packet counts only once its feedback is
// a second old, so a loss later repaired by a late arrival (reordering) is not counted as lost.
#ifndef MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_RATE_WINDOW_H_
#define MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_RATE_WINDOW_H_

#include <cstdint>
#include <map>
#include <optional>

namespace webrtc {

class LossRateWindow {
 public:
  LossRateWindow(int64_t window_ms = 2000, int64_t delay_ms = 1000);

  // Records one packet of a feedback that arrived at `time_ms`. Returns false while the packet precedes the
  // first one sent since the last marker (so the feedback brings nothing new).
  bool Record(int64_t sequence_number, bool lost, int64_t time_ms);
  // The first packet sent since the previous feedback was processed.
  void MarkSent(int64_t sequence_number);
  // lost / (received + lost) over the counted packets; none when nothing is counted.
  std::optional<float> LossRate(int64_t now_ms);
  void Clear();

  uint32_t received() const { return received_; }
  uint32_t lost() const { return lost_; }
  size_t size() const { return packets_.size(); }

 private:
  struct Entry {
    bool lost;
    int64_t time_ms;
  };
  void Update(int64_t now_ms);

  const int64_t window_ms_;
  const int64_t delay_ms_;
  std::map<int64_t, Entry> packets_;
  std::optional<int64_t> last_counted_;
  uint32_t received_ = 0;
  uint32_t lost_ = 0;
  int64_t marker_sequence_ = 0;
  bool marker_armed_ = false;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_RATE_WINDOW_H_
