// An encoded frame on its way through the engine: the image with its codec type and NAL-unit layout.
// Senders hand these to a frame transformer between the encoder and the packetizer; receivers assemble
// them from packets before decoding.
#ifndef MODULES_VIDEO_CODING_ENCODED_FRAME_H_
#define MODULES_VIDEO_CODING_ENCODED_FRAME_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "api/rtp_packet_info.h"
#include "api/video/encoded_image.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_frame_type.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {
namespace video_coding {

class EncodedFrame : public EncodedImage {
 public:
  EncodedFrame();
  ~EncodedFrame() override;

  // Arrival of the last packet of the frame, ms (receive side; -1 on the send side).
  virtual int64_t ReceivedTime() const { return received_time_ms_; }
  // When the frame is due on screen, ms.
  virtual int64_t RenderTime() const { return render_time_ms_; }
  void SetReceivedTime(int64_t ms) { received_time_ms_ = ms; }
  void SetRenderTime(int64_t ms) { render_time_ms_ = ms; }

  VideoFrameType FrameType() const { return _frameType; }
  void SetFrameType(VideoFrameType type) { _frameType = type; }
  bool is_keyframe() const { return _frameType == VideoFrameType::kVideoFrameKey; }

  VideoCodecType CodecType() const { return codec_type_; }
  void SetCodecType(VideoCodecType type) { codec_type_ = type; }

  // The NAL units of the encoded data (empty when not known).
  const RTPFragmentationHeader& fragmentation() const { return fragmentation_; }
  RTPFragmentationHeader* mutable_fragmentation() { return &fragmentation_; }
  void SetFragmentation(RTPFragmentationHeader fragmentation) { fragmentation_ = std::move(fragmentation); }

  // Frame id, unique per stream and increasing (receive side).
  int64_t id = -1;

  // Ids of the frames this one needs decoded first (receive side; none for a key frame).
  static constexpr size_t kMaxFrameReferences = 5;
  size_t num_references = 0;
  int64_t references[kMaxFrameReferences] = {};
  // Whether the frame may be dropped without harming the frames after it.
  bool is_discardable = false;
  // Receive side: the packets the frame was assembled from, and the sender's PTP stamp when its first
  // stamped packet had one.
  RtpPacketInfos packet_infos;
  std::optional<PtpTimeStampValue> ptp_time_stamp;

 private:
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  RTPFragmentationHeader fragmentation_;
  int64_t received_time_ms_ = -1;
  int64_t render_time_ms_ = -1;
};

}  // namespace video_coding
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_ENCODED_FRAME_H_
