// The stand-in camera's y4m reader over arbitrary bytes: a header or frame it cannot use is refused, never read
// past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/y4m_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ohos_stub::Y4mVideo video;
  std::string error;
  if (ohos_stub::ParseY4m(data, size, &video, &error)) {
    const size_t bytes = static_cast<size_t>(video.width) * video.height +
                         2 * static_cast<size_t>((video.width + 1) / 2) * ((video.height + 1) / 2);
    for (const auto& frame : video.frames)
      if (frame.size() != bytes) __builtin_trap();
  }
  return 0;
}
