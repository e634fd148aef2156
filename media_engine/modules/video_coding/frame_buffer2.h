// The receive side's frame buffer: holds complete frames by picture id, knows which are continuous (every
// reference arrived) and decodable (every reference decoded), and hands out the next frame when its render
// time comes, feeding the jitter estimator and the playout timing on the way. Thread-safe.
//
// The waiting is split so it runs on any clock: NextFrameWaitTime says how long to wait (0 when a frame is
// ready), TakeNextFrame takes it. NextFrame wraps both around a real wait for callers on a thread of their own.
#ifndef MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
#define MODULES_VIDEO_CODING_FRAME_BUFFER2_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/inter_frame_delay.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/ncb_detector.h"
#include "modules/video_coding/network_jitter_stats.h"
#include "modules/video_coding/timing.h"
#include "rtc_base/event.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

// What the buffer tells the statistics about frames.
class VCMReceiveStatisticsCallback {
 public:
  virtual ~VCMReceiveStatisticsCallback() = default;
  virtual void OnCompleteFrame(bool is_keyframe, size_t size_bytes) = 0;
  virtual void OnDroppedFrames(uint32_t frames_dropped) = 0;
  virtual void OnFrameBufferTimingsUpdated(int max_decode_ms, int current_delay_ms, int target_delay_ms,
                                           int jitter_buffer_ms, int min_playout_delay_ms,
                                           int render_delay_ms) = 0;
};

namespace video_coding {

class FrameBuffer {
 public:
  enum ReturnReason { kFrameFound, kTimeout, kStopped };

  // `jitter_estimator` and `timing` are not owned and must outlive the buffer; `stats_callback` may be null.
  // `ncb_enabled`: whether the congestion-burst detector's target delay applies from the start.
  FrameBuffer(Clock* clock, VCMJitterEstimator* jitter_estimator, VCMTiming* timing,
              VCMReceiveStatisticsCallback* stats_callback, bool ncb_enabled = false);
  virtual ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Takes a complete frame (id and references set). Returns the id of the newest continuous frame, or -1
  // when none (also when the frame is refused: a duplicate, older than the last decoded one, bad references).
  int64_t InsertFrame(std::unique_ptr<EncodedFrame> frame);

  // 0 when a frame can be taken now; otherwise how long (ms, up to `max_wait_time_ms`) until the best
  // candidate is due, or `max_wait_time_ms` when there is none. With `keyframe_required` only key frames count.
  int64_t NextFrameWaitTime(int64_t max_wait_time_ms, bool keyframe_required);
  // The frame NextFrameWaitTime found (its render time set), or null when none is ready. Frames it skips
  // on the way (older than the one taken) are dropped and counted.
  std::unique_ptr<EncodedFrame> TakeNextFrame(bool keyframe_required);

  // Blocks up to `max_wait_time_ms` of real time (woken early by InsertFrame and Stop).
  ReturnReason NextFrame(int64_t max_wait_time_ms, std::unique_ptr<EncodedFrame>* frame_out,
                         bool keyframe_required = false);

  // Protection mode for the jitter estimate: with NACK, round trips count.
  void SetProtectionMode(bool nack_enabled);
  void UpdateRtt(int64_t rtt_ms);
  void SetLossRate(float fraction);
  void UpdateBlockRatio(float ratio);
  int64_t GetHistogramJitter();

  // Switching the detector off resets it. Any call also ends the smooth render feed (screen content).
  void SetNcbEnabled(bool enabled);
  // One record per receive window from the RTP receiver.
  void OnNetworkJitter(const NetworkJitterStats& stats, int64_t now_ms);
  void Clear();
  void Stop();
  void Start();

  // Frames dropped since construction (never decoded).
  uint32_t NumDroppedFrames();
  size_t NumFramesForTesting();

  static constexpr size_t kMaxFramesBuffered = 800;
  // Decoded frame ids kept to recognise late references.
  static constexpr size_t kMaxFramesHistory = 1 << 13;
  // After more retransmitted superframes in a row than this the jitter delay is set from the histogram.
  static constexpr int kMaxConsecutiveRetransmittedFrames = 40;

 private:
  struct FrameInfo {
    FrameInfo();
    FrameInfo(FrameInfo&&);
    ~FrameInfo();
    // Frames that wait for this one.
    std::vector<int64_t> dependent_frames;
    // Not yet continuous / decoded references.
    size_t num_missing_continuous = 0;
    size_t num_missing_decodable = 0;
    bool continuous = false;
    std::unique_ptr<EncodedFrame> frame;
  };
  using FrameMap = std::map<int64_t, FrameInfo>;

  bool ValidReferences(const EncodedFrame& frame) const;
  bool UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame, FrameMap::iterator info);
  void PropagateContinuity(FrameMap::iterator start);
  void PropagateDecodability(const FrameInfo& info);
  // The next frame to decode and its render time; false when none.
  bool FindNextFrameLocked(int64_t now_ms, bool keyframe_required, FrameMap::iterator* next, int64_t* wait_ms);
  void ClearFramesAndHistory();
  bool HasBadRenderTiming(const EncodedFrame& frame, int64_t now_ms) const;
  void ReportTimings();
  void FeedSmoothRenderLocked();

  mutable Mutex mutex_;
  Clock* const clock_;
  VCMJitterEstimator* const jitter_estimator_;
  VCMTiming* const timing_;
  VCMReceiveStatisticsCallback* const stats_callback_;
  rtc::Event new_continuous_frame_event_;

  FrameMap frames_;
  // Ids of decoded frames (bounded), to tell a reference that was decoded from one that was skipped.
  std::set<int64_t> decoded_frames_history_;
  std::optional<int64_t> last_continuous_picture_id_;
  std::optional<int64_t> last_decoded_picture_id_;
  std::optional<uint32_t> last_decoded_timestamp_;
  // For the jitter estimator: arrival and timestamp of the last frame fed to it.
  std::optional<int64_t> last_fed_receive_time_ms_;
  uint32_t last_fed_timestamp_ = 0;
  bool protection_nack_ = false;
  bool stopped_ = false;
  uint32_t num_dropped_frames_ = 0;

  NcbDetector ncb_detector_;
  bool ncb_enabled_;
  bool ncb_switch_called_ = false;
  const bool smooth_render_enabled_;
  VCMInterFrameDelay frame_delay_sampler_;
  int consecutive_retransmitted_frames_ = 0;
};

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
