/*
 * Decodes packed buffers into plain records. The primitive readers get their bytes from take,
 * which does the bounds check and moves the cursor. The record operators call those readers in
 * wire order, so the order of their statements is the format and must match the writer. A read
 * that does not fit is not reported to the caller; it shows only as zero or empty fields.
 */
#include "src/main/cpp/napi/unpacker.h"

#include <utility>


namespace brisvel {
namespace commons {

// A null pointer counts as size 0 whatever size was passed, and so is not oversized. In both
// refused cases the cursor stays at 2, beyond the end.
unpacker::unpacker(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {
  if (size_ > kMaxSize) {
    oversized_ = true;
    size_ = 0;
  }
}

const uint8_t* unpacker::take(size_t n) {
  // The first test keeps the subtraction from wrapping: with 1 byte and the cursor at 2, the
  // difference would be huge. With 20 bytes and the cursor at 18, four bytes do not fit and the
  // cursor goes to 20.
  if (cursor_ > size_ || n > size_ - cursor_) {
    // Every later field of this buffer reads as empty.
    if (cursor_ < size_) cursor_ = size_;
    return nullptr;
  }
  const uint8_t* at = data_ + cursor_;
  cursor_ += n;
  return at;
}

int32_t unpacker::readInt32() {
  const uint8_t* p = take(4);
  if (!p) return 0;
  // Widening to uint32_t first keeps the shift by 24 out of the sign bit of an int.
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

bool unpacker::readBool() {
  const uint8_t* p = take(1);
  return p && *p != 0;
}

uint16_t unpacker::readU16() {
  const uint8_t* p = take(2);
  if (!p) return 0;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::string unpacker::readString() {
  const uint16_t length = readU16();
  // A length that could not be read is 0. A length that does not fit drops the bytes that are
  // there instead of giving a shortened string.
  const uint8_t* bytes = take(length);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

unpacker& unpacker::operator>>(std::vector<PVideoLayout>& layouts) {
  const uint16_t count = readU16();
  // Without the cursor test, a count of 65535 over a short buffer would add that many empty
  // layouts. Layouts are appended to what the vector already holds.
  for (uint16_t i = 0; i < count && cursor_ < size_; ++i) {
    PVideoLayout layout;
    *this >> layout;
    layouts.push_back(std::move(layout));
  }
  return *this;
}

unpacker& operator>>(unpacker& in, PRtcAuthInfo& out) {
  out.appId = in.readString();
  out.token = in.readString();
  out.nonce = in.readString();
  out.timestamp = in.readString();
  return in;
}

unpacker& operator>>(unpacker& in, PStreamEncoderParam& out) {
  out.pushLiveUrl = in.readString();
  out.audioSampleRate = in.readInt32();
  out.audioBitrate = in.readInt32();
  out.audioChannels = in.readInt32();
  out.videoBitrate = in.readInt32();
  out.videoWidth = in.readInt32();
  out.videoHeight = in.readInt32();
  out.videoFrame = in.readInt32();
  out.videoGop = in.readInt32();
  out.seiText = in.readString();
  return in;
}

// A record takes 38 bytes plus its two texts, so user a with image bg-a takes 43.
unpacker& operator>>(unpacker& in, PVideoLayout& out) {
  out.userId = in.readString();
  out.locationX = in.readInt32();
  out.locationY = in.readInt32();
  out.width = in.readInt32();
  out.height = in.readInt32();
  out.layer = in.readInt32();
  out.audioMix = in.readBool();
  out.videoMix = in.readBool();
  out.backgroundColor = in.readInt32();
  out.backgroundImg = in.readString();
  out.sourceType = in.readInt32();
  out.renderMode = in.readInt32();
  return in;
}

unpacker& operator>>(unpacker& in, PStreamMixingConfig& out) {
  out.backgroundColor = in.readInt32();
  out.backgroundImg = in.readString();
  return in >> out.layouts;
}

unpacker& operator>>(unpacker& in, PRoomConfig& out) {
  out.pushLiveUrl = in.readString();
  out.roomTemplate = in.readInt32();
  out.usedLive = in.readBool();
  out.isBroadcaster = in.readBool();
  return in;
}

unpacker& operator>>(unpacker& in, PRoomMediaOptions& out) {
  for (bool& flag : out.flags) flag = in.readBool();
  return in;
}

unpacker& operator>>(unpacker& in, PVideoEncoderConfiguration& out) {
  out.sourceType = in.readInt32();
  out.captureResolution = in.readInt32();
  out.resolution = in.readInt32();
  out.orientation = in.readInt32();
  out.frameRate = in.readInt32();
  out.maxFrameRate = in.readInt32();
  out.maxBitrate = in.readInt32();
  out.minBitrate = in.readInt32();
  out.multiStream = in.readBool();
  out.codecType = in.readInt32();
  return in;
}

unpacker& operator>>(unpacker& in, PCapturerConfiguration& out) {
  out.resolution = in.readInt32();
  out.frameRate = in.readInt32();
  out.bitrate = in.readInt32();
  out.cameraPosition = in.readInt32();
  return in;
}

unpacker& operator>>(unpacker& in, PVideoSubscriptionOptions& out) {
  out.sourceType = in.readInt32();
  out.maxWidth = in.readInt32();
  out.maxHeight = in.readInt32();
  out.maxBitrate = in.readInt32();
  return in;
}

}  // namespace commons
}  // namespace brisvel
