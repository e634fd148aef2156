#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {

constexpr RTPExtensionType AbsoluteSendTime::kId;
constexpr uint8_t AbsoluteSendTime::kValueSizeBytes;
constexpr const char AbsoluteSendTime::kUri[];

bool AbsoluteSendTime::Parse(rtc::ArrayView<const uint8_t> data, uint32_t* time_24bits) {
  if (data.size() != 3)
    return false;
  *time_24bits = ByteReader<uint32_t, 3>::ReadBigEndian(data.data());
  return true;
}

bool AbsoluteSendTime::Write(rtc::ArrayView<uint8_t> data, uint32_t time_24bits) {
  if (data.size() != 3 || time_24bits > 0x00FFFFFF)
    return false;
  ByteWriter<uint32_t, 3>::WriteBigEndian(data.data(), time_24bits);
  return true;
}

constexpr RTPExtensionType AudioLevel::kId;
constexpr uint8_t AudioLevel::kValueSizeBytes;
constexpr const char AudioLevel::kUri[];

bool AudioLevel::Parse(rtc::ArrayView<const uint8_t> data, bool* voice_activity, uint8_t* audio_level) {
  if (data.size() != 1)
    return false;
  *voice_activity = (data[0] & 0x80) != 0;
  *audio_level = data[0] & 0x7F;
  return true;
}

bool AudioLevel::Write(rtc::ArrayView<uint8_t> data, bool voice_activity, uint8_t audio_level) {
  if (data.size() != 1 || audio_level > 0x7F)
    return false;
  data[0] = (voice_activity ? 0x80 : 0x00) | audio_level;
  return true;
}

constexpr RTPExtensionType TransmissionOffset::kId;
constexpr uint8_t TransmissionOffset::kValueSizeBytes;
constexpr const char TransmissionOffset::kUri[];

bool TransmissionOffset::Parse(rtc::ArrayView<const uint8_t> data, int32_t* rtp_time) {
  if (data.size() != 3)
    return false;
  *rtp_time = ByteReader<int32_t, 3>::ReadBigEndian(data.data());
  return true;
}

bool TransmissionOffset::Write(rtc::ArrayView<uint8_t> data, int32_t rtp_time) {
  if (data.size() != 3 || rtp_time < -0x800000 || rtp_time > 0x7FFFFF)
    return false;
  ByteWriter<int32_t, 3>::WriteBigEndian(data.data(), rtp_time);
  return true;
}

constexpr RTPExtensionType TransportSequenceNumber::kId;
constexpr uint8_t TransportSequenceNumber::kValueSizeBytes;
constexpr const char TransportSequenceNumber::kUri[];

bool TransportSequenceNumber::Parse(rtc::ArrayView<const uint8_t> data, uint16_t* transport_sequence_number) {
  if (data.size() != 2)
    return false;
  *transport_sequence_number = ByteReader<uint16_t>::ReadBigEndian(data.data());
  return true;
}

bool TransportSequenceNumber::Write(rtc::ArrayView<uint8_t> data, uint16_t transport_sequence_number) {
  if (data.size() != 2)
    return false;
  ByteWriter<uint16_t>::WriteBigEndian(data.data(), transport_sequence_number);
  return true;
}

constexpr RTPExtensionType VideoOrientation::kId;
constexpr uint8_t VideoOrientation::kValueSizeBytes;
constexpr const char VideoOrientation::kUri[];

bool VideoOrientation::Parse(rtc::ArrayView<const uint8_t> data, uint8_t* value) {
  if (data.size() != 1)
    return false;
  *value = data[0];
  return true;
}

bool VideoOrientation::Write(rtc::ArrayView<uint8_t> data, uint8_t value) {
  if (data.size() != 1)
    return false;
  data[0] = value;
  return true;
}

uint8_t VideoOrientation::CvoByteFromDegrees(int degrees) {
  int normalized = ((degrees % 360) + 360) % 360;
  return static_cast<uint8_t>((normalized / 90) & 0x03);
}

constexpr uint8_t BaseRtpStringExtension::kMaxValueSizeBytes;

bool BaseRtpStringExtension::Parse(rtc::ArrayView<const uint8_t> data, std::string* str) {
  if (data.empty() || data[0] == 0)  // Valid values are never empty.
    return false;
  const char* cstr = reinterpret_cast<const char*>(data.data());
  // Some senders pad the value with zero bytes; the text ends at the first one.
  str->assign(cstr, strnlen(cstr, data.size()));
  return true;
}

bool BaseRtpStringExtension::Write(rtc::ArrayView<uint8_t> data, const std::string& str) {
  if (str.empty() || str.size() > kMaxValueSizeBytes || data.size() != str.size())
    return false;
  memcpy(data.data(), str.data(), str.size());
  return true;
}

constexpr RTPExtensionType RtpStreamId::kId;
constexpr const char RtpStreamId::kUri[];
constexpr RTPExtensionType RepairedRtpStreamId::kId;
constexpr const char RepairedRtpStreamId::kUri[];
constexpr RTPExtensionType RtpMid::kId;
constexpr const char RtpMid::kUri[];

}  // namespace webrtc
