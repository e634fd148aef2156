// Plain descriptions of a parsed RTP header, for components that keep header fields rather than the packet
// (bandwidth estimation, statistics).

#ifndef API_RTP_HEADERS_H_
#define API_RTP_HEADERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace webrtc {

enum { kRtpCsrcSize = 15 };  // RFC 3550 page 13.

struct RTPHeaderExtension {
  bool hasTransmissionTimeOffset = false;
  int32_t transmissionTimeOffset = 0;
  bool hasAbsoluteSendTime = false;
  uint32_t absoluteSendTime = 0;
  bool hasTransportSequenceNumber = false;
  uint16_t transportSequenceNumber = 0;

  // Audio level (RFC 6464).
  bool hasAudioLevel = false;
  bool voiceActivity = false;
  uint8_t audioLevel = 0;

  // Coordination of video orientation byte.
  bool hasVideoRotation = false;
  uint8_t videoRotation = 0;

  std::string stream_id;           // RID
  std::string repaired_stream_id;  // repaired RID
  std::string mid;
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpCsrcSize] = {};
  size_t paddingLength = 0;
  size_t headerLength = 0;
  int payload_type_frequency = 0;
  RTPHeaderExtension extension;
};

}  // namespace webrtc

#endif  // API_RTP_HEADERS_H_
