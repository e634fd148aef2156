// What the encoder tells the packetizer about each frame, per codec.
#ifndef MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
#define MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_

#include <cstdint>

#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {

// kNoTemporalIdx, kNoKeyIdx and H264PacketizationMode come from the RTP video header.

struct CodecSpecificInfoVP8 {
  bool nonReference;
  uint8_t temporalIdx;
  bool layerSync;
  int8_t keyIdx;
  // The encoder may use this frame's buffers for later frames (false on the last frame of a layer pattern).
  bool useExplicitDependencies;
};

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode;
  uint8_t temporal_idx;
  bool base_layer_sync;
  bool idr_frame;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoH264 H264;
};

struct CodecSpecificInfo {
  CodecSpecificInfo();
  CodecSpecificInfo(const CodecSpecificInfo&);
  CodecSpecificInfo& operator=(const CodecSpecificInfo&);
  ~CodecSpecificInfo();

  VideoCodecType codecType = kVideoCodecGeneric;
  CodecSpecificInfoUnion codecSpecific;
  // Last frame of its picture (spatial layers).
  bool end_of_picture = true;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
