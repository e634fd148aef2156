// The media framework's buffer, one definition for every stand-in that hands buffers out (codecs, screen capture).
#ifndef PLATFORM_OHOS_SRC_AVBUFFER_INTERNAL_H_
#define PLATFORM_OHOS_SRC_AVBUFFER_INTERNAL_H_

#include <cstdint>
#include <vector>

#include "multimedia/player_framework/native_avbuffer.h"

struct OH_AVBuffer {
  std::vector<uint8_t> memory;  // a codec's own storage
  // Borrowed storage (a screen frame or audio chunk, valid for one callback), used instead of `memory` when set.
  uint8_t* data = nullptr;
  int32_t capacity = 0;
  OH_AVCodecBufferAttr attr{0, 0, 0, 0};
  OH_NativeBuffer* native = nullptr;  // not owned

  uint8_t* Addr() { return data ? data : (memory.empty() ? nullptr : memory.data()); }
  int32_t Capacity() const { return data ? capacity : static_cast<int32_t>(memory.size()); }
};

#endif  // PLATFORM_OHOS_SRC_AVBUFFER_INTERNAL_H_
