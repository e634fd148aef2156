/*
 * Converts header extension values to and from their wire bytes, with multi-byte numbers in
 * big-endian order. The functions share no state: a caller passes a view of the value's bytes, and
 * each Parse or Write checks the size, and any limits on the value, before touching its output. A
 * false result therefore leaves the output as it was. Range checks in the Write methods matter
 * most where several fields share a byte, because an oversized field would change its neighbour.
 */
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <string.h>

#include <algorithm>
#include <sstream>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {

// These definitions, repeated for each class below, give the static constexpr members storage for
// uses by reference before C++17; later standards treat them as redundant.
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
  // The value must fit in three bytes. 0x1000000 needs a 25th bit and is refused rather than cut
  // down to 0.
  if (data.size() != 3 || time_24bits > 0x00FFFFFF)
    return false;
  ByteWriter<uint32_t, 3>::WriteBigEndian(data.data(), time_24bits);
  return true;
}

constexpr RTPExtensionType AudioLevel::kId;
constexpr uint8_t AudioLevel::kValueSizeBytes;
constexpr const char AudioLevel::kUri[];

// The top bit is the voice flag and the low seven bits are the level: 0x92 gives true and 0x12.
bool AudioLevel::Parse(rtc::ArrayView<const uint8_t> data, bool* voice_activity, uint8_t* audio_level) {
  if (data.size() != 1)
    return false;
  *voice_activity = (data[0] & 0x80) != 0;
  *audio_level = data[0] & 0x7F;
  return true;
}

bool AudioLevel::Write(rtc::ArrayView<uint8_t> data, bool voice_activity, uint8_t audio_level) {
  // A level of 0x80 or more would run into the voice flag, so false with level 128 would read back
  // as voice with level 0.
  if (data.size() != 1 || audio_level > 0x7F)
    return false;
  data[0] = (voice_activity ? 0x80 : 0x00) | audio_level;
  return true;
}

constexpr RTPExtensionType TransmissionOffset::kId;
constexpr uint8_t TransmissionOffset::kValueSizeBytes;
constexpr const char TransmissionOffset::kUri[];

// The signed three-byte reader extends the sign from bit 23, so FF FF FF becomes -1 and 80 00 00
// becomes -0x800000.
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

// The byte is passed through whole; the caller takes the rotation out with RotationDegrees.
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

// Sets only the rotation bits and leaves the others zero. Adding 360 after the first remainder
// handles negative angles, for which % gives a negative result: -90 becomes 270 and then 3. An
// angle between quarter turns is rounded down, so 100 gives 1.
uint8_t VideoOrientation::CvoByteFromDegrees(int degrees) {
  int normalized = ((degrees % 360) + 360) % 360;
  return static_cast<uint8_t>((normalized / 90) & 0x03);
}

constexpr uint8_t BaseRtpStringExtension::kMaxValueSizeBytes;

// A leading zero byte counts as an empty value even if text follows it. The length search is
// bounded by the view because the wire value carries no terminator.
bool BaseRtpStringExtension::Parse(rtc::ArrayView<const uint8_t> data, std::string* str) {
  if (data.empty() || data[0] == 0)  // Valid values are never empty.
    return false;
  const char* cstr = reinterpret_cast<const char*>(data.data());
  // Some senders pad the value with zero bytes; the text ends at the first one.
  str->assign(cstr, strnlen(cstr, data.size()));
  return true;
}

// The view must have exactly the length of the text, since the length is the only thing that marks
// its end; no padding or terminator is written.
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

constexpr RTPExtensionType PTPTimeStamp::kId;
constexpr uint8_t PTPTimeStamp::kValueSizeBytes;
constexpr const char PTPTimeStamp::kUri[];
constexpr uint8_t PTPTimeStamp::kMaxElapsedMs;

bool PTPTimeStamp::Parse(rtc::ArrayView<const uint8_t> data, PtpTimeStampValue* value) {
  if (data.size() != kValueSizeBytes) return false;
  // A time of 0 produced by Write still parses, because Write sets the elapsed bytes to 0xFF and
  // so the value is not all zeros.
  if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; })) return false;
  value->ptp_time = ByteReader<uint32_t>::ReadBigEndian(data.data());
  // The eight elapsed entries are single bytes and need no byte-order conversion; with the 4-byte
  // time they make up the 12 bytes checked above.
  memcpy(value->elapsed, data.data() + 4, sizeof(value->elapsed));
  return true;
}

bool PTPTimeStamp::Write(rtc::ArrayView<uint8_t> data, uint32_t ptp_time) {
  if (data.size() != kValueSizeBytes) return false;
  ByteWriter<uint32_t>::WriteBigEndian(data.data(), ptp_time);
  memset(data.data() + 4, PtpTimeStampValue::kNotSet, kValueSizeBytes - 4);
  return true;
}

// Clamping has to happen before the narrowing: 255 would otherwise read as kNotSet, 256 would wrap
// to 0 and -5 would turn into 251.
uint8_t PTPTimeStamp::ClampElapsedMs(int64_t elapsed_ms) {
  return static_cast<uint8_t>(std::clamp<int64_t>(elapsed_ms, 0, kMaxElapsedMs));
}

constexpr RTPExtensionType VideoLayerIndicatorExtension::kId;
constexpr uint8_t VideoLayerIndicatorExtension::kValueSizeBytes;
constexpr const char VideoLayerIndicatorExtension::kUri[];

// int{} makes the stream print numbers; a uint8_t would be written as a character.
std::string VideoLayerIndication::ToString() const {
  std::ostringstream out;
  out << " u: " << int{u} << " s: " << int{s} << " bs: " << int{bs} << " bwtl: " << int{bwtl} << " r: " << int{r};
  return out.str();
}

// From the top bit down the byte holds u (1 bit), s (1), bs (2), bwtl (2) and r (2). 0xAC is 1 0
// 10 11 00, giving u 1, s 0, bs 2, bwtl 3, r 0. Any single byte is a valid value.
bool VideoLayerIndicatorExtension::Parse(rtc::ArrayView<const uint8_t> data, VideoLayerIndication* value) {
  if (data.size() != kValueSizeBytes) return false;
  const uint8_t b = data[0];
  value->u = b >> 7;
  value->s = (b >> 6) & 0x01;
  value->bs = (b >> 4) & 0x03;
  value->bwtl = (b >> 2) & 0x03;
  value->r = b & 0x03;
  return true;
}

bool VideoLayerIndicatorExtension::Write(rtc::ArrayView<uint8_t> data, const VideoLayerIndication& v) {
  // An oversized field would spill into the one above it: bs 4 shifted by four is 0x40, which is
  // the s bit.
  if (data.size() != kValueSizeBytes || v.u > 1 || v.s > 1 || v.bs > 3 || v.bwtl > 3 || v.r > 3) return false;
  data[0] = static_cast<uint8_t>(v.u << 7 | v.s << 6 | v.bs << 4 | v.bwtl << 2 | v.r);
  return true;
}

constexpr RTPExtensionType RtpFecExtension::kId;
constexpr uint8_t RtpFecExtension::kValueSizeBytes;
constexpr const char RtpFecExtension::kUri[];

// Types other than kRq and kRqConv print as Unknown, with the number beside the name to tell them
// apart.
std::string RtpFecInfo::ToString() const {
  const char* name = type == kRq ? "Rq" : type == kRqConv ? "RqConv" : "Unknown";
  std::ostringstream out;
  out << "[FEC Info] type: " << name << " (" << int{type} << ")" << ", version: " << int{version}
      << ", group_id: " << group_id << ", total_packets: " << total_packets
      << ", redundancy_packets: " << redundancy_packets << ", packet_index: " << packet_index;
  return out.str();
}

// The first byte carries the type in its top three bits and the version in the low five, so 0x21
// is type 1, version 1. Four 16-bit fields follow at offsets 1, 3, 5 and 7.
bool RtpFecExtension::Parse(rtc::ArrayView<const uint8_t> data, RtpFecInfo* value) {
  if (data.size() < kValueSizeBytes) return false;
  value->type = data[0] >> 5;
  value->version = data[0] & 0x1F;
  value->group_id = ByteReader<uint16_t>::ReadBigEndian(&data[1]);
  value->total_packets = ByteReader<uint16_t>::ReadBigEndian(&data[3]);
  value->redundancy_packets = ByteReader<uint16_t>::ReadBigEndian(&data[5]);
  value->packet_index = ByteReader<uint16_t>::ReadBigEndian(&data[7]);
  return true;
}

bool RtpFecExtension::Write(rtc::ArrayView<uint8_t> data, const RtpFecInfo& v) {
  // Version 32 would set the lowest type bit, turning type 2 into 3, and type 8 would be shifted
  // out of the byte altogether. Bytes after the ninth are left untouched.
  if (data.size() < kValueSizeBytes || v.type > 7 || v.version > 31) return false;
  data[0] = static_cast<uint8_t>(v.type << 5 | v.version);
  ByteWriter<uint16_t>::WriteBigEndian(&data[1], v.group_id);
  ByteWriter<uint16_t>::WriteBigEndian(&data[3], v.total_packets);
  ByteWriter<uint16_t>::WriteBigEndian(&data[5], v.redundancy_packets);
  ByteWriter<uint16_t>::WriteBigEndian(&data[7], v.packet_index);
  return true;
}

}  // namespace webrtc
