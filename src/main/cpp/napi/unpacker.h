// The reader of the packed argument buffers that the application's side writes field by field: a 2-byte
// header, then fields with no padding (int32 and u16 little-endian, bool one byte, string a u16 length and its
// bytes, list a u16 count and its records). A read past the end gives an empty or zero field and moves the
// cursor to the end, so a short buffer always yields a complete record. Buffers over 65,535 bytes cannot be
// addressed by the format: the unpacker refuses them whole (`oversized()`) and reads nothing.
#ifndef SRC_MAIN_CPP_NAPI_UNPACKER_H_
#define SRC_MAIN_CPP_NAPI_UNPACKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisvel {
namespace commons {

struct PRtcAuthInfo {
  std::string appId;
  std::string token;
  std::string nonce;
  std::string timestamp;
};

struct PStreamEncoderParam {
  std::string pushLiveUrl;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t audioChannels = 0;
  int32_t videoBitrate = 0;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int32_t videoFrame = 0;
  int32_t videoGop = 0;
  std::string seiText;
};

struct PVideoLayout {
  std::string userId;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  bool audioMix = false;
  bool videoMix = false;
  int32_t backgroundColor = 0;
  std::string backgroundImg;
  int32_t sourceType = 0;
  int32_t renderMode = 0;
};

struct PStreamMixingConfig {
  int32_t backgroundColor = 0;
  std::string backgroundImg;
  std::vector<PVideoLayout> layouts;
};

class unpacker {
 public:
  // The largest buffer the 16-bit size and cursor of the format can address.
  static constexpr size_t kMaxSize = 65535;
  static constexpr size_t kHeaderSize = 2;

  // Reads from `data` (not owned) with the cursor after the header.
  unpacker(const void* data, size_t size);

  bool oversized() const { return oversized_; }
  size_t size() const { return size_; }
  size_t cursor() const { return cursor_; }

  std::string readString();
  int32_t readInt32();
  bool readBool();
  uint16_t readU16();

  // The list form: a u16 count, then the layouts; stops at the first one that would start at the end.
  unpacker& operator>>(std::vector<PVideoLayout>& layouts);

 private:
  // The `n` bytes at the cursor, advancing past them; null (and the cursor at the end) when they do not fit.
  const uint8_t* take(size_t n);

  const uint8_t* data_;
  size_t size_;
  size_t cursor_ = kHeaderSize;
  bool oversized_ = false;
};

unpacker& operator>>(unpacker& in, PRtcAuthInfo& out);
unpacker& operator>>(unpacker& in, PStreamEncoderParam& out);
unpacker& operator>>(unpacker& in, PVideoLayout& out);
unpacker& operator>>(unpacker& in, PStreamMixingConfig& out);

// The fixed records some methods read (the same rules, field by field).
struct PRoomConfig {
  std::string pushLiveUrl;
  int32_t roomTemplate = 0;
  bool usedLive = false;
  bool isBroadcaster = false;
};
struct PRoomMediaOptions {
  bool flags[6] = {false, false, false, false, false, false};
};
struct PVideoEncoderConfiguration {
  int32_t sourceType = 0;
  int32_t captureResolution = 0;
  int32_t resolution = 0;
  int32_t orientation = 0;
  int32_t frameRate = 0;
  int32_t maxFrameRate = 0;
  int32_t maxBitrate = 0;
  int32_t minBitrate = 0;
  bool multiStream = false;
  int32_t codecType = 0;
};
struct PCapturerConfiguration {
  int32_t resolution = 0;
  int32_t frameRate = 0;
  int32_t bitrate = 0;
  int32_t cameraPosition = 0;
};
struct PVideoSubscriptionOptions {
  int32_t sourceType = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t maxBitrate = 0;
};

unpacker& operator>>(unpacker& in, PRoomConfig& out);
unpacker& operator>>(unpacker& in, PRoomMediaOptions& out);
unpacker& operator>>(unpacker& in, PVideoEncoderConfiguration& out);
unpacker& operator>>(unpacker& in, PCapturerConfiguration& out);
unpacker& operator>>(unpacker& in, PVideoSubscriptionOptions& out);

}  // namespace commons
}  // namespace brisvel

#endif  // SRC_MAIN_CPP_NAPI_UNPACKER_H_
