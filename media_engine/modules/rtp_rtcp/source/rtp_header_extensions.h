// The RTP header extensions the engine reads and writes. Each class names its type, URI and value size
// and converts between the value and its wire bytes; none holds state. Parse returns false for a value
// of the wrong size or out of range, Write returns false when the room given does not fit the value.

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "api/array_view.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time: 24 bits, 6.18 fixed-point seconds.
class AbsoluteSendTime {
 public:
  using value_type = uint32_t;
  static constexpr RTPExtensionType kId = kRtpExtensionAbsoluteSendTime;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char kUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint32_t* time_24bits);
  static size_t ValueSize(uint32_t /*time_24bits*/) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint32_t time_24bits);

  // Milliseconds to the 24-bit wire form (wraps every 64 s).
  static constexpr uint32_t MsTo24Bits(int64_t time_ms) {
    return static_cast<uint32_t>((((time_ms << 18) + 500) / 1000) & 0x00FFFFFF);
  }
};

// urn:ietf:params:rtp-hdrext:ssrc-audio-level (RFC 6464): V bit and level in -dBov, 0..127.
class AudioLevel {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionAudioLevel;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char kUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

  static bool Parse(rtc::ArrayView<const uint8_t> data, bool* voice_activity, uint8_t* audio_level);
  static size_t ValueSize(bool /*voice_activity*/, uint8_t /*audio_level*/) { return kValueSizeBytes; }
  // False for a level above 127.
  static bool Write(rtc::ArrayView<uint8_t> data, bool voice_activity, uint8_t audio_level);
};

// urn:ietf:params:rtp-hdrext:toffset (RFC 5450): signed 24-bit offset in RTP clock units.
class TransmissionOffset {
 public:
  using value_type = int32_t;
  static constexpr RTPExtensionType kId = kRtpExtensionTransmissionTimeOffset;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr const char kUri[] = "urn:ietf:params:rtp-hdrext:toffset";

  static bool Parse(rtc::ArrayView<const uint8_t> data, int32_t* rtp_time);
  static size_t ValueSize(int32_t /*rtp_time*/) { return kValueSizeBytes; }
  // False for a value outside the signed 24-bit range.
  static bool Write(rtc::ArrayView<uint8_t> data, int32_t rtp_time);
};

// draft-holmer-rmcat-transport-wide-cc-extensions-01: 16-bit sequence number across all streams.
class TransportSequenceNumber {
 public:
  using value_type = uint16_t;
  static constexpr RTPExtensionType kId = kRtpExtensionTransportSequenceNumber;
  static constexpr uint8_t kValueSizeBytes = 2;
  static constexpr const char kUri[] =
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint16_t* transport_sequence_number);
  static size_t ValueSize(uint16_t /*transport_sequence_number*/) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint16_t transport_sequence_number);
};

// urn:3gpp:video-orientation: the coordination-of-video-orientation byte (camera, flip, rotation).
class VideoOrientation {
 public:
  using value_type = uint8_t;
  static constexpr RTPExtensionType kId = kRtpExtensionVideoRotation;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char kUri[] = "urn:3gpp:video-orientation";

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint8_t* value);
  static size_t ValueSize(uint8_t /*value*/) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint8_t value);

  // Rotation in degrees (0, 90, 180, 270) from the low two bits of the byte, and back.
  static int RotationDegrees(uint8_t cvo_byte) { return (cvo_byte & 0x03) * 90; }
  static uint8_t CvoByteFromDegrees(int degrees);
};

// Text extensions of RFC 8852/8843: 1 to 16 bytes, no terminator on the wire.
class BaseRtpStringExtension {
 public:
  using value_type = std::string;
  static constexpr uint8_t kMaxValueSizeBytes = 16;

  // False for an empty value; a value cut short by a zero byte ends there.
  static bool Parse(rtc::ArrayView<const uint8_t> data, std::string* str);
  static size_t ValueSize(const std::string& str) { return str.size(); }
  // False for an empty value, one longer than 16 bytes or one that does not fill `data` exactly.
  static bool Write(rtc::ArrayView<uint8_t> data, const std::string& str);
};

class RtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionRtpStreamId;
  static constexpr const char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
};

class RepairedRtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionRepairedRtpStreamId;
  static constexpr const char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
};

class RtpMid : public BaseRtpStringExtension {
 public:
  static constexpr RTPExtensionType kId = kRtpExtensionMid;
  static constexpr const char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
};

// urn:brisvel:rtp-header-ext:ptp-time-stamp: capture time on the clock shared with the media server (low
// 32 bits of its ms), then the encode and pacing stages and six relay hops, one byte of ms each.
struct PtpTimeStampValue {
  static constexpr uint8_t kNotSet = 0xFF;
  uint32_t ptp_time = 0;
  uint8_t elapsed[8] = {kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet};
  uint8_t encode_elapsed() const { return elapsed[0]; }
  uint8_t pacing_elapsed() const { return elapsed[1]; }
};

class PTPTimeStamp {
 public:
  using value_type = PtpTimeStampValue;
  static constexpr RTPExtensionType kId = kRtpExtensionPtpTimeStamp;
  static constexpr uint8_t kValueSizeBytes = 12;
  static constexpr const char kUri[] = "urn:brisvel:rtp-header-ext:ptp-time-stamp";
  // Elapsed stages are clamped here, so kNotSet never comes from a measurement.
  static constexpr uint8_t kMaxElapsedMs = 254;

  // False unless 12 bytes, at least one of them non-zero (a reserved slot never filled reads as absent).
  static bool Parse(rtc::ArrayView<const uint8_t> data, PtpTimeStampValue* value);
  static size_t ValueSize(uint32_t /*ptp_time*/) { return kValueSizeBytes; }
  // The time, with every elapsed byte "not set".
  static bool Write(rtc::ArrayView<uint8_t> data, uint32_t ptp_time);
  // A measured stage in ms, clamped to 0..254 (a negative one, a clock anomaly, reads as 0).
  static uint8_t ClampElapsedMs(int64_t elapsed_ms);
};

// urn:brisvel:rtp-header-ext:video-layer-indicator: the state of the packet's simulcast layer, one byte.
struct VideoLayerIndication {
  uint8_t u = 0;     // urgent layer
  uint8_t s = 0;     // pushing
  uint8_t bs = 0;    // bitrate state
  uint8_t bwtl = 0;
  uint8_t r = 0;
  bool operator==(const VideoLayerIndication& o) const {
    return u == o.u && s == o.s && bs == o.bs && bwtl == o.bwtl && r == o.r;
  }
  std::string ToString() const;
};

class VideoLayerIndicatorExtension {
 public:
  using value_type = VideoLayerIndication;
  static constexpr RTPExtensionType kId = kRtpExtensionVideoLayerIndicator;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr const char kUri[] = "urn:brisvel:rtp-header-ext:video-layer-indicator";

  static bool Parse(rtc::ArrayView<const uint8_t> data, VideoLayerIndication* value);
  static size_t ValueSize(const VideoLayerIndication&) { return kValueSizeBytes; }
  // False when a field is out of its range (u, s: 0..1; bs, bwtl, r: 0..3).
  static bool Write(rtc::ArrayView<uint8_t> data, const VideoLayerIndication& value);
};

// urn:brisvel:rtp-header-ext:fec-info: the FEC group of an RQ-protected packet and its place in it.
struct RtpFecInfo {
  enum Type : uint8_t { kUnknown = 0, kRq = 1, kRqConv = 2 };
  uint8_t type = 0;     // 3 bits
  uint8_t version = 0;  // 5 bits
  uint16_t group_id = 0;
  uint16_t total_packets = 0;
  uint16_t redundancy_packets = 0;
  uint16_t packet_index = 0;
  bool operator==(const RtpFecInfo& o) const {
    return type == o.type && version == o.version && group_id == o.group_id && total_packets == o.total_packets &&
           redundancy_packets == o.redundancy_packets && packet_index == o.packet_index;
  }
  std::string ToString() const;
};

class RtpFecExtension {
 public:
  using value_type = RtpFecInfo;
  static constexpr RTPExtensionType kId = kRtpExtensionFecInfo;
  static constexpr uint8_t kValueSizeBytes = 9;
  static constexpr const char kUri[] = "urn:brisvel:rtp-header-ext:fec-info";

  // Both need at least 9 bytes and use exactly the first 9.
  static bool Parse(rtc::ArrayView<const uint8_t> data, RtpFecInfo* value);
  static size_t ValueSize(const RtpFecInfo&) { return kValueSizeBytes; }
  // False for a type above 7 or a version above 31.
  static bool Write(rtc::ArrayView<uint8_t> data, const RtpFecInfo& value);
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
