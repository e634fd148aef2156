// Gives each assembled frame a picture id and the ids of the frames it depends on, and hands it on once all
// of those are known. Frames whose references are not there yet are stashed; padding and later frames can
// close their gaps. VP8 frames with a picture id use it (and the temporal layers); H.264 and VP8 without a
// picture id are ordered by sequence number in groups of pictures that start at key frames.
#ifndef MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
#define MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "modules/include/module_common_types_public.h"
#include "modules/video_coding/frame_object.h"

namespace webrtc {
namespace video_coding {

class OnCompleteFrameCallback {
 public:
  virtual ~OnCompleteFrameCallback() = default;
  virtual void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) = 0;
};

class RtpFrameReferenceFinder {
 public:
  explicit RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback);
  // `picture_id_offset` is added to every picture id handed out (a finder that replaces another keeps the
  // ids growing).
  RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback, int64_t picture_id_offset);
  virtual ~RtpFrameReferenceFinder();
  RtpFrameReferenceFinder(const RtpFrameReferenceFinder&) = delete;
  RtpFrameReferenceFinder& operator=(const RtpFrameReferenceFinder&) = delete;

  void ManageFrame(std::unique_ptr<RtpFrameObject> frame);
  // A padding packet arrived: it may close the gap before a stashed frame.
  void PaddingReceived(uint16_t seq_num);
  // Forget frames and state up to `seq_num` (they were decoded or given up).
  void ClearTo(uint16_t seq_num);

  // The groups of pictures the sequence-number path keeps at most.
  static constexpr size_t kMaxGopsTracked = 20;
  static constexpr size_t kMaxStashedFrames = 100;
  // A run of more frames than this dropped for want of a group of pictures is reported (event 100012).
  static constexpr int64_t kReportedDropRunFrames = 10;

  // Frames of the sequence-number path dropped because no group of pictures precedes them.
  int64_t frames_dropped_without_gop() const { return frames_dropped_without_gop_; }

 protected:
  enum FrameDecision { kStash, kHandOff, kDrop };

  virtual FrameDecision ManageFrameInternal(RtpFrameObject* frame);
  virtual FrameDecision ManageFrameBySeqNum(RtpFrameObject* frame);
  virtual void UpdateLastPictureIdWithPadding(uint16_t seq_num);
  FrameDecision ManageFrameVp8(RtpFrameObject* frame);

  void RetryStashedFrames();
  void HandOffFrame(std::unique_ptr<RtpFrameObject> frame);

  // Group of pictures, keyed by the sequence number of its key frame's last packet (unwrapped): the last
  // picture id of the group, and the last one counting padding that followed it.
  std::map<int64_t, std::pair<uint16_t, uint16_t>> last_seq_num_gop_;
  std::set<int64_t> stashed_padding_;
  SequenceNumberUnwrapper seq_num_unwrapper_;

  // VP8: per TL0PICIDX the picture id of its base-layer frame; the newest picture id seen; those not yet
  // received between the newest and the older ones.
  std::map<int64_t, int64_t> layer_info_;
  std::set<int64_t> not_yet_received_frames_;
  std::map<int64_t, uint8_t> frame_temporal_layer_;
  std::optional<int64_t> last_picture_id_;
  // Picture id of the newest key frame: older frames can no longer be decoded.
  std::optional<int64_t> last_key_picture_id_;
  std::optional<int64_t> last_unwrapped_vp8_picture_id_;  // 15-bit ids.
  Unwrapper<uint8_t> tl0_unwrapper_;

  int64_t UnwrapVp8PictureId(int16_t picture_id);
  void UpdateVp8LastPictureId(int64_t picture_id);

  // The run of frames dropped for want of a group of pictures, reported when the next frame finds one.
  virtual void OnFrameWithoutGop(const RtpFrameObject& frame);
  virtual void OnFrameWithGop();
  struct DropRun {
    bool open = false;
    uint16_t first_seq_num = 0;
    uint16_t last_seq_num = 0;
    int64_t frames = 0;
    int64_t packets = 0;
  } drop_run_;
  int64_t frames_dropped_without_gop_ = 0;

  std::deque<std::unique_ptr<RtpFrameObject>> stashed_frames_;
  std::optional<int64_t> cleared_to_seq_num_;
  OnCompleteFrameCallback* const frame_callback_;
  const int64_t picture_id_offset_;
};

// The finder for streams whose groups of pictures may outlast the sequence numbers' wrap: a jump of more
// than kMaxSequenceJump numbers starts the table afresh from the group it lands in, and it reports no drop
// runs. Chosen by videoframe_finder_use_gop_seq_wrapper.
class RtpFrameReferenceFinderWraper : public RtpFrameReferenceFinder {
 public:
  using RtpFrameReferenceFinder::RtpFrameReferenceFinder;
  static constexpr int64_t kMaxSequenceJump = 10000;

 protected:
  void UpdateLastPictureIdWithPadding(uint16_t seq_num) override;
  void OnFrameWithoutGop(const RtpFrameObject&) override {}
  void OnFrameWithGop() override {}
};

// The finder the tuning configuration asks for.
std::unique_ptr<RtpFrameReferenceFinder> CreateRtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback,
                                                                        int64_t picture_id_offset);

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
