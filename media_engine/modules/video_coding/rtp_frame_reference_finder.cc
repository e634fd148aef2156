/*
 * Decides for each assembled frame whether it can be handed on, must wait, or is dropped, and
 * fills in its id and references on the way. ManageFrame asks ManageFrameInternal for that
 * decision, which uses picture ids for VP8 frames that carry one and sequence numbers for the
 * rest. Waiting frames sit in one stash, and a hand-off or a padding packet makes
 * RetryStashedFrames run the same decision on them again. The decision methods therefore run
 * several times on one frame and must tolerate it. The tables hold ids without the offset, which
 * is added only at hand-off.
 */
#include "modules/video_coding/rtp_frame_reference_finder.h"

#include <string>
#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace video_coding {
namespace {

// VP8 picture ids wrap at 15 bits.
constexpr int64_t kVp8PictureIdRange = 1 << 15;
// How far back the VP8 path remembers picture ids and base-layer frames.
constexpr int64_t kMaxVp8History = 1000;
constexpr int64_t kMaxTl0History = 100;
// Padding further back than this behind the newest is forgotten.
constexpr int64_t kMaxPaddingAge = 1000;

}  // namespace

RtpFrameReferenceFinder::RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback)
    : RtpFrameReferenceFinder(frame_callback, 0) {}

RtpFrameReferenceFinder::RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback, int64_t picture_id_offset)
    : frame_callback_(frame_callback), picture_id_offset_(picture_id_offset) {}

RtpFrameReferenceFinder::~RtpFrameReferenceFinder() = default;

// Takes ownership; a null frame is ignored. A frame whose first packet is at or before the ClearTo
// mark is refused before it touches any table: after ClearTo(5), a frame of packets 2 to 4 ends
// here.
void RtpFrameReferenceFinder::ManageFrame(std::unique_ptr<RtpFrameObject> frame) {
  if (!frame) return;
  if (cleared_to_seq_num_ && seq_num_unwrapper_.Unwrap(frame->first_seq_num()) <= *cleared_to_seq_num_) return;
  switch (ManageFrameInternal(frame.get())) {
    case kStash:
      // With a full stash, the frame that has waited longest gives way to the new one.
      if (stashed_frames_.size() >= kMaxStashedFrames) stashed_frames_.pop_front();
      stashed_frames_.push_back(std::move(frame));
      return;
    case kHandOff:
      HandOffFrame(std::move(frame));
      RetryStashedFrames();
      return;
    case kDrop:
      return;
  }
}

void RtpFrameReferenceFinder::PaddingReceived(uint16_t seq_num) {
  const int64_t unwrapped = seq_num_unwrapper_.Unwrap(seq_num);
  stashed_padding_.insert(unwrapped);
  // The age is measured from the packet just received: padding 5000 forgets what lies below 4000.
  while (!stashed_padding_.empty() && *stashed_padding_.begin() < unwrapped - kMaxPaddingAge) {
    stashed_padding_.erase(stashed_padding_.begin());
  }
  // Must precede the retry: ManageFrameBySeqNum compares a waiting frame with the padding mark
  // that this call moves forward.
  UpdateLastPictureIdWithPadding(seq_num);
  RetryStashedFrames();
}

// Stashed frames go only if their last packet is covered by the mark. The table of groups and the
// VP8 state stay, so later frames still find what they refer to.
void RtpFrameReferenceFinder::ClearTo(uint16_t seq_num) {
  const int64_t unwrapped = seq_num_unwrapper_.Unwrap(seq_num);
  cleared_to_seq_num_ = unwrapped;
  for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
    if (seq_num_unwrapper_.Unwrap((*it)->last_seq_num()) <= unwrapped) {
      it = stashed_frames_.erase(it);
    } else {
      ++it;
    }
  }
  stashed_padding_.erase(stashed_padding_.begin(), stashed_padding_.upper_bound(unwrapped));
}

// Scans from the front until a whole pass changes nothing. Every restart follows the removal of
// one frame, so the number of passes is bounded by the size of the stash.
void RtpFrameReferenceFinder::RetryStashedFrames() {
  bool progress = true;
  while (progress) {
    progress = false;
    for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
      switch (ManageFrameInternal(it->get())) {
        case kStash:
          ++it;
          break;
        case kHandOff: {
          // The frame leaves the deque before the callback runs, so no empty pointer is left
          // behind in the stash.
          std::unique_ptr<RtpFrameObject> frame = std::move(*it);
          it = stashed_frames_.erase(it);
          HandOffFrame(std::move(frame));
          progress = true;
          break;
        }
        case kDrop:
          it = stashed_frames_.erase(it);
          progress = true;
          break;
      }
      // A hand-off may have changed what the remaining frames wait for; start over.
      if (progress) break;
    }
  }
}

// Runs once per frame, since the offset would otherwise be added twice. Id and references shift
// together: with offset 65535, the key frame at sequence number 1 goes out as 65536. Without a
// callback the frame is destroyed here.
void RtpFrameReferenceFinder::HandOffFrame(std::unique_ptr<RtpFrameObject> frame) {
  frame->id += picture_id_offset_;
  for (size_t i = 0; i < frame->num_references; ++i) frame->references[i] += picture_id_offset_;
  if (frame_callback_) frame_callback_->OnCompleteFrame(std::move(frame));
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameInternal(RtpFrameObject* frame) {
  if (frame->CodecType() == kVideoCodecVP8) {
    const auto* vp8 = std::get_if<RTPVideoHeaderVP8>(&frame->GetRtpVideoHeader().video_type_header);
    if (vp8 && vp8->pictureId != kNoPictureId) return ManageFrameVp8(frame);
  }
  return ManageFrameBySeqNum(frame);
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameBySeqNum(RtpFrameObject* frame) {
  const int64_t last_unwrapped = seq_num_unwrapper_.Unwrap(frame->last_seq_num());
  if (frame->is_keyframe()) {
    // emplace leaves an existing entry alone, so a repeated key frame does not reset a group that
    // has already moved on.
    last_seq_num_gop_.emplace(last_unwrapped, std::make_pair(frame->last_seq_num(), frame->last_seq_num()));
  }
  if (last_seq_num_gop_.empty()) return kStash;  // No key frame yet.
  while (last_seq_num_gop_.size() > kMaxGopsTracked) last_seq_num_gop_.erase(last_seq_num_gop_.begin());

  // The group is the one with the greatest key not above this frame, hence upper_bound and one
  // step back. If upper_bound gives the first entry, every tracked group starts later than this
  // frame.
  auto gop = last_seq_num_gop_.upper_bound(last_unwrapped);
  if (gop == last_seq_num_gop_.begin()) {
    RTC_LOG(LS_SENSITIVE) << "Generic frame with packet range [" << frame->first_seq_num() << ", "
                          << frame->last_seq_num() << "] has no GoP, dropping frame. First:"
                          << last_seq_num_gop_.begin()->first;
    ++frames_dropped_without_gop_;
    OnFrameWithoutGop(*frame);
    return kDrop;
  }
  OnFrameWithGop();
  --gop;
  uint16_t& last_picture_id_gop = gop->second.first;
  uint16_t& last_picture_id_with_padding_gop = gop->second.second;
  // The cast keeps the comparison in 16 bits, so a frame starting at 0 follows a mark of 65535.
  // The mark includes padding, while the reference set below is the last real frame.
  if (!frame->is_keyframe() && static_cast<uint16_t>(frame->first_seq_num() - 1) != last_picture_id_with_padding_gop) {
    // Packets (or padding) between the group's last frame and this one are still missing.
    return kStash;
  }

  frame->id = last_unwrapped;
  frame->num_references = frame->is_keyframe() ? 0 : 1;
  if (!frame->is_keyframe()) frame->references[0] = seq_num_unwrapper_.Unwrap(last_picture_id_gop);
  // False for a key frame that just created its entry, and for a repeated one, which must not pull
  // the group back.
  if (IsNewerSequenceNumber(frame->last_seq_num(), last_picture_id_gop)) {
    last_picture_id_gop = frame->last_seq_num();
    last_picture_id_with_padding_gop = frame->last_seq_num();
  }
  // Picks up padding that arrived before this frame. It has to come after the last use of the two
  // references into the map, because the override may clear the map.
  UpdateLastPictureIdWithPadding(frame->last_seq_num());
  return kHandOff;
}

// Moves the group's padding mark over consecutive stashed padding and consumes it. With the mark
// at 7, padding 9 alone changes nothing; once 8 arrives the mark goes to 9, and a frame starting
// at 10 fits. Without a group the padding stays stashed for a later call.
void RtpFrameReferenceFinder::UpdateLastPictureIdWithPadding(uint16_t seq_num) {
  auto gop = last_seq_num_gop_.upper_bound(seq_num_unwrapper_.Unwrap(seq_num));
  if (gop == last_seq_num_gop_.begin()) return;
  --gop;
  uint16_t& with_padding = gop->second.second;
  auto padding = stashed_padding_.find(seq_num_unwrapper_.Unwrap(static_cast<uint16_t>(with_padding + 1)));
  while (padding != stashed_padding_.end()) {
    ++with_padding;
    stashed_padding_.erase(padding);
    padding = stashed_padding_.find(seq_num_unwrapper_.Unwrap(static_cast<uint16_t>(with_padding + 1)));
  }
}

void RtpFrameReferenceFinder::OnFrameWithoutGop(const RtpFrameObject& frame) {
  if (!drop_run_.open) {
    drop_run_ = DropRun();
    drop_run_.open = true;
    drop_run_.first_seq_num = frame.first_seq_num();
  }
  drop_run_.last_seq_num = frame.last_seq_num();
  ++drop_run_.frames;
  drop_run_.packets += int64_t{frame.last_seq_num()} - int64_t{frame.first_seq_num()};
}

void RtpFrameReferenceFinder::OnFrameWithGop() {
  if (!drop_run_.open) return;
  // Ten dropped frames stay silent and eleven are reported; either way the run is reset below.
  if (drop_run_.frames > kReportedDropRunFrames) {
    std::string text = "Drop Pacekt:" + std::to_string(drop_run_.packets) + " Frame:" +
                       std::to_string(drop_run_.frames) + " Drop Seq:" + std::to_string(drop_run_.first_seq_num) +
                       "-" + std::to_string(drop_run_.last_seq_num);
    RTC_LOG(LS_ERROR) << text;
    std::vector<std::string> items{"100012", std::move(text), "", "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, items);
  }
  drop_run_ = DropRun();
}

void RtpFrameReferenceFinderWraper::UpdateLastPictureIdWithPadding(uint16_t seq_num) {
  RtpFrameReferenceFinder::UpdateLastPictureIdWithPadding(seq_num);
  const int64_t unwrapped = seq_num_unwrapper_.Unwrap(seq_num);
  auto gop = last_seq_num_gop_.upper_bound(unwrapped);
  if (gop == last_seq_num_gop_.begin()) return;
  --gop;
  // With the group keyed at 200, number 10200 is exactly 10000 away and changes nothing, while
  // 10201 re-keys the group there. Frames below the new key then find no group.
  if (unwrapped - gop->first <= kMaxSequenceJump) return;
  // So far ahead of its group that the older groups no longer matter: keep only this one, moved here.
  const std::pair<uint16_t, uint16_t> ids = gop->second;
  // Destroys the entry the iterator points to, which is why the ids were copied first.
  last_seq_num_gop_.clear();
  last_seq_num_gop_.emplace(unwrapped, ids);
}

std::unique_ptr<RtpFrameReferenceFinder> CreateRtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback,
                                                                        int64_t picture_id_offset) {
  if (ZRtcGlobalConfig::Instance()->videoframe_finder_use_gop_seq_wrapper) {
    return std::make_unique<RtpFrameReferenceFinderWraper>(frame_callback, picture_id_offset);
  }
  return std::make_unique<RtpFrameReferenceFinder>(frame_callback, picture_id_offset);
}

// Picks the value nearest to the newest id seen. After 32767, id 0 gives a difference of 1 and
// becomes 32768; after 100, id 99 gives 32767, which is folded to -1 and stays 99. Only newer ids
// move the reference point, so late or retried frames leave it alone.
int64_t RtpFrameReferenceFinder::UnwrapVp8PictureId(int16_t picture_id) {
  const int64_t id = picture_id & (kVp8PictureIdRange - 1);
  if (!last_unwrapped_vp8_picture_id_) {
    last_unwrapped_vp8_picture_id_ = id;
    return id;
  }
  const int64_t last = *last_unwrapped_vp8_picture_id_;
  int64_t diff = (id - last) % kVp8PictureIdRange;
  if (diff < 0) diff += kVp8PictureIdRange;
  if (diff >= kVp8PictureIdRange / 2) diff -= kVp8PictureIdRange;
  const int64_t unwrapped = last + diff;
  if (unwrapped > last) last_unwrapped_vp8_picture_id_ = unwrapped;
  return unwrapped;
}

void RtpFrameReferenceFinder::UpdateVp8LastPictureId(int64_t picture_id) {
  if (!last_picture_id_) {
    last_picture_id_ = picture_id;
    return;
  }
  if (picture_id > *last_picture_id_) {
    // A jump too long to be loss is a restart of the ids: do not wait for what lies between.
    if (picture_id - *last_picture_id_ < kMaxVp8History) {
      // Going from 101 to 103 marks 102 as missing.
      for (int64_t id = *last_picture_id_ + 1; id < picture_id; ++id) not_yet_received_frames_.insert(id);
    }
    last_picture_id_ = picture_id;
  } else {
    // An id counts as received once its frame has arrived, even if that frame is itself stashed.
    not_yet_received_frames_.erase(picture_id);
  }
  while (!not_yet_received_frames_.empty() && *not_yet_received_frames_.begin() < picture_id - kMaxVp8History) {
    not_yet_received_frames_.erase(not_yet_received_frames_.begin());
  }
  while (!frame_temporal_layer_.empty() && frame_temporal_layer_.begin()->first < picture_id - kMaxVp8History) {
    frame_temporal_layer_.erase(frame_temporal_layer_.begin());
  }
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameVp8(RtpFrameObject* frame) {
  const auto& vp8 = std::get<RTPVideoHeaderVP8>(frame->GetRtpVideoHeader().video_type_header);
  const int64_t picture_id = UnwrapVp8PictureId(vp8.pictureId);
  UpdateVp8LastPictureId(picture_id);
  frame->id = picture_id;
  // A retried frame may carry references from an attempt that ended in kStash, so the count starts
  // from zero each time.
  frame->num_references = 0;

  if (frame->is_keyframe()) {
    if (!last_key_picture_id_ || picture_id > *last_key_picture_id_) last_key_picture_id_ = picture_id;
    // Nothing after a key frame needs what came before it. If 102 is missing when key frame 104
    // arrives, it is struck off here.
    for (auto it = not_yet_received_frames_.begin(); it != not_yet_received_frames_.end() && *it < picture_id;) {
      it = not_yet_received_frames_.erase(it);
    }
    if (vp8.tl0PicIdx != kNoTl0PicIdx) layer_info_[tl0_unwrapper_.Unwrap(static_cast<uint8_t>(vp8.tl0PicIdx))] = picture_id;
    frame_temporal_layer_[picture_id] = 0;
    return kHandOff;
  }
  if (!last_key_picture_id_) return kStash;  // The key frame may still arrive (reordered).
  if (picture_id < *last_key_picture_id_) return kDrop;

  const bool temporal = vp8.temporalIdx != kNoTemporalIdx && vp8.tl0PicIdx != kNoTl0PicIdx;
  if (!temporal) {
    // One layer: each frame needs the one before it.
    if (not_yet_received_frames_.count(picture_id - 1)) return kStash;
    frame->num_references = 1;
    frame->references[0] = picture_id - 1;
    frame_temporal_layer_[picture_id] = 0;
    return kHandOff;
  }

  // Unwrapped without moving the unwrapper, because this frame may yet be stashed; the unwrapper
  // advances only when a base frame is accepted.
  const int64_t tl0 = tl0_unwrapper_.UnwrapWithoutUpdate(static_cast<uint8_t>(vp8.tl0PicIdx));
  if (vp8.temporalIdx == 0) {
    // Base frames form a chain: one with index 203 waits until 202 has been accepted and recorded
    // in layer_info_.
    auto base = layer_info_.find(tl0 - 1);
    if (base == layer_info_.end()) return kStash;
    tl0_unwrapper_.UpdateLast(tl0);
    frame->num_references = 1;
    frame->references[0] = base->second;
    layer_info_[tl0] = picture_id;
    while (!layer_info_.empty() && layer_info_.begin()->first < tl0 - kMaxTl0History) {
      layer_info_.erase(layer_info_.begin());
    }
    frame_temporal_layer_[picture_id] = 0;
    return kHandOff;
  }

  // An upper layer frame needs its base-layer frame and, unless it is a layer sync, the newest frame since
  // then on its own or a lower layer.
  auto base = layer_info_.find(tl0);
  if (base == layer_info_.end()) return kStash;
  frame->references[frame->num_references++] = base->second;
  if (!vp8.layerSync) {
    // Walks back towards the base frame, passing over higher layers. For picture 13 on layer 2
    // with base 10, picture 12 on layer 1 qualifies, giving references 10 and 12. A missing id on
    // the way could be the one needed, so the frame waits.
    for (int64_t id = picture_id - 1; id > base->second; --id) {
      if (not_yet_received_frames_.count(id)) return kStash;
      auto layer = frame_temporal_layer_.find(id);
      if (layer != frame_temporal_layer_.end() && layer->second <= vp8.temporalIdx) {
        frame->references[frame->num_references++] = id;
        break;
      }
    }
  }
  frame_temporal_layer_[picture_id] = vp8.temporalIdx;
  return kHandOff;
}

}  // namespace video_coding
}  // namespace webrtc
