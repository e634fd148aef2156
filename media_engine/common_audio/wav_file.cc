/*
 * Walks the chunks of a RIFF file to find the format and the sample data, then serves 16-bit
 * samples from there. ReadHeader leaves the file position on the first data byte, and WavReader
 * depends on that: it does not seek, it reads on and counts down remaining_samples_. ReadWavHeader
 * accepts other format tags and sample widths too; the limit to 16-bit PCM is applied in
 * WavReader::FromFile, which Open also goes through.
 */
#include "common_audio/wav_file.h"

#include <algorithm>
#include <cstring>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr uint16_t kFormatExtensible = 0xFFFE;
// The fixed part of every standard sub-format GUID after its first two bytes (the format tag).
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// "fmt " chunks longer than the extensible form carry nothing we read.
constexpr size_t kMaxFmtRead = 40;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool ReadExactly(FILE* file, uint8_t* dst, size_t n) { return std::fread(dst, 1, n, file) == n; }

// Skips `n` bytes forward; false when the file ends first.
bool Skip(FILE* file, uint64_t n, uint64_t file_size) {
  // fseek can move past the end without an error, so the target is compared with the file size
  // first. Landing exactly on the end is allowed; the next chunk header read then fails.
  const long at = std::ftell(file);
  if (at < 0 || static_cast<uint64_t>(at) + n > file_size) return false;
  return std::fseek(file, static_cast<long>(at + n), SEEK_SET) == 0;
}

// `size` is the size the chunk claims and may exceed what `b` holds, so nothing past the first
// kMaxFmtRead bytes may be read here. `format` is written after the last check.
bool ParseFmt(const uint8_t* b, size_t size, WavFormat* format) {
  if (size < 16) return false;
  int tag = Le16(b);
  const size_t channels = Le16(b + 2);
  const uint32_t rate = Le32(b + 4);
  const size_t block_align = Le16(b + 12);
  const size_t bits = Le16(b + 14);
  if (tag == kFormatExtensible) {
    // The sub-format GUID occupies bytes 24 to 39: its first two are the real tag, the other 14
    // must match the standard tail.
    if (size < kMaxFmtRead || std::memcmp(b + 26, kGuidTail, sizeof(kGuidTail)) != 0) return false;
    tag = Le16(b + 24);
  }
  // A rate above 0x7FFFFFFF would turn negative in the int field.
  if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF || bits == 0 || bits % 8 != 0) return false;
  // With channels and bits known to be non-zero, this also guarantees a non-zero frame size for
  // the division in ReadHeader.
  if (block_align != channels * (bits / 8)) return false;
  format->format = tag;
  format->sample_rate = static_cast<int>(rate);
  format->num_channels = channels;
  format->bytes_per_sample = bits / 8;
  return true;
}

bool ReadHeader(FILE* file, WavFormat* format) {
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
  const uint64_t file_size = static_cast<uint64_t>(end);
  uint8_t riff[12];
  if (!ReadExactly(file, riff, sizeof(riff)) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool have_fmt = false;
  for (;;) {
    uint8_t chunk[8];
    if (!ReadExactly(file, chunk, sizeof(chunk))) return false;
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t body[kMaxFmtRead] = {};
      const size_t read = std::min<size_t>(size, kMaxFmtRead);
      // A second "fmt " chunk is refused. ParseFmt gets the claimed size, not the number of bytes
      // read, so a longer chunk is still accepted by its leading fields.
      if (have_fmt || !ReadExactly(file, body, read) || !ParseFmt(body, size, format)) return false;
      have_fmt = true;
      // Chunks are padded to an even length, so a size of 41 leaves 2 bytes to skip after the 40
      // read. The 64-bit sum keeps a size of 0xFFFFFFFF from wrapping to zero.
      if (!Skip(file, uint64_t{size} - read + (size & 1), file_size)) return false;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without the format the frame size is unknown and the data cannot be counted.
      if (!have_fmt) return false;
      const long at = std::ftell(file);
      if (at < 0) return false;
      // A size that claims more than the file holds is cut to the file.
      const uint64_t available = std::min<uint64_t>(size, file_size - static_cast<uint64_t>(at));
      const size_t frame_bytes = format->num_channels * format->bytes_per_sample;
      // Dividing by the frame size first drops a partial frame: 317 bytes of 16-bit stereo are 79
      // frames, hence 158 samples.
      format->num_samples = static_cast<size_t>(available / frame_bytes) * format->num_channels;
      return true;
    } else if (!Skip(file, uint64_t{size} + (size & 1), file_size)) {
      return false;
    }
  }
}

}  // namespace

bool ReadWavHeader(FILE* file, WavFormat* format) {
  // Parsed into a local so that the caller's struct stays unchanged on failure.
  WavFormat parsed;
  if (!ReadHeader(file, &parsed)) {
    RTC_LOG(LS_ERROR) << "ReadWavHeader error";
    return false;
  }
  *format = parsed;
  return true;
}

std::unique_ptr<WavReader> WavReader::Open(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    RTC_LOG(LS_ERROR) << "Invalid file. Could not create file handle for wav file.";
    return nullptr;
  }
  return FromFile(file);
}

std::unique_ptr<WavReader> WavReader::FromFile(FILE* file) {
  if (!file) return nullptr;
  WavFormat format;
  bool ok = ReadWavHeader(file, &format);
  // The later checks run only while `ok` holds, so one refusal logs one reason.
  if (ok && format.format != kWavFormatPcm) {
    RTC_LOG(LS_ERROR) << "kWavFormat != format";
    ok = false;
  }
  if (ok && format.bytes_per_sample != kBytesPerSample) {
    RTC_LOG(LS_ERROR) << "kBytesPerSample != bytes_per_sample";
    ok = false;
  }
  if (!ok) {
    std::fclose(file);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<WavReader>(new WavReader(file, format));
}

WavReader::WavReader(FILE* file, const WavFormat& format)
    : file_(file), format_(format), remaining_samples_(format.num_samples) {}

WavReader::~WavReader() { std::fclose(file_); }

size_t WavReader::ReadSamples(size_t count, int16_t* samples) {
  const size_t want = std::min(count, remaining_samples_);
  // A null buffer consumes nothing, so the samples stay available to a later call.
  if (want == 0 || !samples) return 0;
  // fread counts whole items, so a lone last byte is not reported as a sample.
  const size_t got = std::fread(samples, sizeof(int16_t), want, file_);
  // A file cut short ends the data there.
  remaining_samples_ = got < want ? 0 : remaining_samples_ - got;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // WAV samples are little-endian and need swapping on a big-endian host.
  for (size_t i = 0; i < got; ++i) samples[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(samples[i])));
#endif
  return got;
}

}  // namespace webrtc
