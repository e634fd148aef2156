// Receive-side loss tracking: notes the sequence numbers that are missing, asks for them with NACKs
// (again every round trip, up to a retry limit) and falls back to a key-frame request when the gap
// grows too large to repair.
#ifndef MODULES_VIDEO_CODING_NACK_MODULE_H_
#define MODULES_VIDEO_CODING_NACK_MODULE_H_

#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "modules/include/module_common_types.h"
#include "modules/include/module_common_types_public.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class NackModule {
 public:
  static constexpr int kMaxNackPackets = 1000;
  static constexpr int kDefaultRttMs = 100;
  static constexpr int kMaxNackRetries = 10;
  static constexpr int kProcessIntervalMs = 20;
  // Entries older than this many sequence numbers behind the newest are given up.
  static constexpr int kMaxPacketAge = 10000;

  NackModule(Clock* clock, NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender);
  NackModule(const NackModule&) = delete;
  NackModule& operator=(const NackModule&) = delete;

  // Returns how many NACKs were sent for `seq_num` before it arrived (0 for a packet never missed).
  int OnReceivedPacket(uint16_t seq_num, bool is_keyframe);
  int OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool is_recovered);

  // Forget everything older than `seq_num` (the decoder no longer needs it).
  void ClearUpTo(uint16_t seq_num);
  void UpdateRtt(int64_t rtt_ms);
  void Clear();

  // Periodic resend of NACKs whose round trip has passed.
  int64_t TimeUntilNextProcess();
  void Process();

  // The sequence numbers currently being asked for, oldest first.
  std::vector<uint16_t> NackList() const;

 private:
  struct NackInfo {
    uint16_t seq_num = 0;
    int64_t created_at_time = 0;
    int64_t sent_at_time = -1;  // -1 until the first NACK for it.
    int retries = 0;
  };
  struct SeqNumComparator {
    bool operator()(uint16_t a, uint16_t b) const { return a != b && IsNewerSequenceNumber(b, a); }
  };
  enum class BatchMode { kFirstTimeOnly, kDue };

  void AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end);
  // Drops entries up to the next key frame; false when no key frame helps.
  bool RemovePacketsUntilKeyFrame();
  std::vector<uint16_t> GetNackBatch(BatchMode mode);

  Clock* const clock_;
  NackSender* const nack_sender_;
  KeyFrameRequestSender* const keyframe_request_sender_;

  mutable Mutex mutex_;
  std::map<uint16_t, NackInfo, SeqNumComparator> nack_list_;
  std::set<uint16_t, SeqNumComparator> keyframe_list_;
  std::set<uint16_t, SeqNumComparator> recovered_list_;
  bool initialized_ = false;
  bool pending_key_frame_request_ = false;
  int64_t rtt_ms_ = kDefaultRttMs;
  uint16_t newest_seq_num_ = 0;
  int64_t next_process_time_ms_ = -1;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_NACK_MODULE_H_
