/*
 * Turns a y4m byte buffer into I420 frames held in memory. ParseY4m takes the size and colour
 * format from the header line, works out the bytes per frame, then alternates between a FRAME line
 * and a block of that many raw bytes. ReadY4mFile loads the whole file and hands it over. One
 * offset moves forward through the buffer, checked against what is left before a frame is copied.
 */
#include "testing/y4m_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace ohos_stub {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr size_t kMaxHeaderLine = 1024;

// The line from `pos` up to its '\n' (which is consumed); false when there is none within the limit.
bool ReadLine(const uint8_t* data, size_t size, size_t* pos, std::string* line) {
  const size_t start = *pos;
  for (size_t i = start; i < size && i - start <= kMaxHeaderLine; ++i) {
    if (data[i] == '\n') {
      line->assign(reinterpret_cast<const char*>(data + start), i - start);
      *pos = i + 1;
      return true;
    }
  }
  // `pos` has not moved here; only a complete line advances it.
  return false;
}

// A positive decimal of at most five digits, or -1.
int ParseSide(const std::string& text) {
  // Five digits stop at 99999, so the sum below cannot overflow an int. "0" comes back as 0 and
  // falls to the caller's range check.
  if (text.empty() || text.size() > 5) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool ParseY4m(const uint8_t* data, size_t size, Y4mVideo* video, std::string* error) {
  *video = Y4mVideo();
  size_t pos = 0;
  std::string header;
  // The comma operator stores the error text first and then returns false.
  if (!data || !ReadLine(data, size, &pos, &header)) return *error = "no header line", false;
  if (header.compare(0, sizeof(kMagic) - 1, kMagic) != 0) return *error = "not a YUV4MPEG2 file", false;
  int width = -1, height = -1;
  size_t at = sizeof(kMagic) - 1;
  while (at < header.size()) {
    if (header[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = header.find(' ', at);
    if (end == std::string::npos) end = header.size();
    const std::string token = header.substr(at, end - at);
    at = end;
    switch (token[0]) {
      case 'W':
        width = ParseSide(token.substr(1));
        break;
      case 'H':
        height = ParseSide(token.substr(1));
        break;
      case 'C':
        // A prefix match, so "C420jpeg" passes as well; a header without a C token is read as
        // 4:2:0.
        if (token.compare(0, 4, "C420") != 0) return *error = "only 4:2:0 is supported", false;
        break;
      default:
        break;  // frame rate, interlacing, aspect and extensions do not matter here
    }
  }
  if (width <= 0 || height <= 0 || width > kMaxY4mSide || height > kMaxY4mSide)
    return *error = "missing or absurd size", false;
  // Chroma sides round up: 5x3 gives 15 + 2 * 3 * 2 = 27 bytes.
  const size_t frame_bytes = static_cast<size_t>(width) * height +
                             2 * static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
  std::string frame_header;
  while (pos < size && video->frames.size() < kMaxY4mFrames) {
    if (!ReadLine(data, size, &pos, &frame_header)) break;
    if (frame_header.compare(0, 5, "FRAME") != 0) return *error = "bad frame header", false;
    // ReadLine leaves `pos` no greater than `size`, so the subtraction cannot wrap.
    if (size - pos < frame_bytes) break;  // a short last frame
    video->frames.emplace_back(data + pos, data + pos + frame_bytes);
    pos += frame_bytes;
  }
  if (video->frames.empty()) return *error = "no complete frame", false;
  // Set only on success; after an error both sides are still 0.
  video->width = width;
  video->height = height;
  return true;
}

bool ReadY4mFile(const std::string& path, Y4mVideo* video, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return *error = "cannot open the file", false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseY4m(bytes.data(), bytes.size(), video, error);
}

}  // namespace ohos_stub
