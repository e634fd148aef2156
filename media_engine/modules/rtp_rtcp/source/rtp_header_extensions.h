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

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
