// What the video packetizer needs to know of a frame besides its bytes, and what the depacketizer learns of
// it from one payload: the common fields and one codec-specific part.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include <variant>

#include "api/video/video_codec_type.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_rotation.h"

namespace webrtc {

// ---- H.264 ----

// How many NAL units of one payload the depacketizer describes; the rest pass through undescribed.
constexpr size_t kMaxNalusPerPacket = 10;

struct NaluInfo {
  uint8_t type = 0;
  // Parameter-set ids, -1 when the NAL unit does not carry them or they could not be read.
  int sps_id = -1;
  int pps_id = -1;
};

enum H264PacketizationTypes {
  kH264SingleNalu,  // One NAL unit in the payload.
  kH264StapA,       // Several NAL units aggregated.
  kH264FuA,         // A fragment of one NAL unit.
};

// The SDP packetization-mode: 1 (non-interleaved: single NAL units, STAP-A, FU-A) or 0 (single NAL units only).
enum class H264PacketizationMode {
  NonInterleaved = 0,
  SingleNalUnit,
};

struct RTPVideoHeaderH264 {
  // Type of the payload's first NAL unit; for STAP-A kStapA, for FU-A the fragmented unit's type.
  uint8_t nalu_type = 0;
  H264PacketizationTypes packetization_type = kH264SingleNalu;
  NaluInfo nalus[kMaxNalusPerPacket];
  size_t nalus_length = 0;
  H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
};

// ---- H.265 ----

struct H265NaluInfo {
  uint8_t type = 0;
  // Parameter-set ids, -1 when the NAL unit does not carry them or they could not be read.
  int vps_id = -1;
  int sps_id = -1;
  int pps_id = -1;
};

enum H265PacketizationTypes {
  kH265SingleNalu,  // One NAL unit in the payload.
  kH265AP,          // Several NAL units aggregated.
  kH265FU,          // A fragment of one NAL unit.
};

// Both modes send single NAL unit packets and fragmentation units; neither sends aggregation packets.
enum class H265PacketizationMode {
  NonInterleaved = 0,
  SingleNalUnit,
};

struct RTPVideoHeaderH265 {
  // Type of the payload's NAL unit: 48 for an aggregation packet, the fragmented unit's type for an FU.
  uint8_t nalu_type = 0;
  H265PacketizationTypes packetization_type = kH265SingleNalu;
  H265NaluInfo nalus[kMaxNalusPerPacket];
  size_t nalus_length = 0;
  H265PacketizationMode packetization_mode = H265PacketizationMode::NonInterleaved;
};

// ---- VP8 ----

constexpr int16_t kNoPictureId = -1;
constexpr int16_t kNoTl0PicIdx = -1;
constexpr uint8_t kNoTemporalIdx = 0xFF;
constexpr int kNoKeyIdx = -1;

// The fields of the VP8 payload descriptor.
struct RTPVideoHeaderVP8 {
  void InitRTPVideoHeaderVP8() { *this = RTPVideoHeaderVP8(); }

  bool nonReference = false;          // N: the frame is discardable.
  int16_t pictureId = kNoPictureId;   // 7 or 15 bits.
  int16_t tl0PicIdx = kNoTl0PicIdx;   // 8 bits.
  uint8_t temporalIdx = kNoTemporalIdx;  // 2 bits.
  bool layerSync = false;             // Y.
  int keyIdx = kNoKeyIdx;             // 5 bits.
  int partitionId = 0;                // PID, 3 bits.
  bool beginningOfPartition = false;  // S.
};

using RTPVideoTypeHeader = std::variant<std::monostate, RTPVideoHeaderVP8, RTPVideoHeaderH264, RTPVideoHeaderH265>;

struct RTPVideoHeader {
  VideoFrameType frame_type = VideoFrameType::kEmptyFrame;
  uint16_t width = 0;
  uint16_t height = 0;
  VideoRotation rotation = kVideoRotation_0;
  VideoCodecType codec = kVideoCodecGeneric;
  bool is_first_packet_in_frame = false;
  bool is_last_packet_in_frame = false;
  uint8_t simulcast_idx = 0;
  // Codec-specific part; empty for codecs without one.
  RTPVideoTypeHeader video_type_header;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_VIDEO_HEADER_H_
