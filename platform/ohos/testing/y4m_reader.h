// YUV4MPEG2 (y4m) files for the stand-in camera: 4:2:0 frames read whole into memory, checked before use.
#ifndef PLATFORM_OHOS_TESTING_Y4M_READER_H
#define PLATFORM_OHOS_TESTING_Y4M_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ohos_stub {

struct Y4mVideo {
  int width = 0;
  int height = 0;
  // Each frame I420, tightly packed: width x height luma, then two (width+1)/2 x (height+1)/2 chroma planes.
  std::vector<std::vector<uint8_t>> frames;
};

// Largest side and most frames a file may have.
constexpr int kMaxY4mSide = 8192;
constexpr size_t kMaxY4mFrames = 4096;

// False with `error` for a bad or unsupported header, an absurd size or no complete frame; a short last frame
// is dropped.
bool ParseY4m(const uint8_t* data, size_t size, Y4mVideo* video, std::string* error);
bool ReadY4mFile(const std::string& path, Y4mVideo* video, std::string* error);

// The camera plays the file's frames in a loop, scaled to the profile's size, instead of its pattern; an empty
// path brings the pattern back. False (and the pattern) for a file that cannot be read.
bool CameraSetY4mFile(const std::string& path);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_Y4M_READER_H
