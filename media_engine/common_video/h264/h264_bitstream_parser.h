// Reads facts out of H.264 access units as the decoder receives them; here the application messages that a
// sender put into SEI NAL units (user data unregistered, marked with the fixed identifier).
#ifndef COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
#define COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace webrtc {

class H264BitstreamParser {
 public:
  static constexpr size_t kSeiUuidSize = 16;
  static constexpr size_t kSeiDataCapacity = 4096;
  static constexpr int kSeiPayloadTypeUserDataUnregistered = 5;

  // One message as read.
  struct SeiUserData {
    uint8_t uuid[kSeiUuidSize];
    // Zero-filled before the message is copied in; a longer message is cut to the capacity.
    uint8_t data[kSeiDataCapacity];
    int32_t data_length;
  };

  H264BitstreamParser();
  ~H264BitstreamParser();

  // Parses every NAL unit of an Annex B access unit.
  void ParseBitstream(const uint8_t* bitstream, size_t length);

  // Reads the SEI payload `bytes` (the RBSP after the NAL header): true with `record` filled when one of its
  // messages is user data unregistered with our identifier. Never reads past `count`.
  static bool ParseSeiUserData(const uint8_t* bytes, size_t count, SeiUserData* record);

  // The text of a newly parsed message (up to its first zero byte), once; nothing otherwise.
  std::optional<std::string> GetLastSei();

 private:
  void ParseSei(const uint8_t* payload, size_t length);

  std::unique_ptr<SeiUserData> sei_;
  bool has_sei_ = false;
  bool new_sei_ = false;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
