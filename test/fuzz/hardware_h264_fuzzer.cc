// The hardware H.264 decoders (surface mode and the threaded buffer mode) over the AVCodec stand-in on
// arbitrary frame sequences, and the start-code fragmenter the hardware encoders cut their output with.
// Input: one byte (bit 0: the buffer-mode decoder, else the surface-mode one; bits 1-2: the size the decoder
// is opened at when it starts), then frames, each a two-byte big-endian length, a flag byte (bit 0: marked as key frame;
// bit 1: carries a coded size of 320x180) and the bytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "testing/avcodec_testing.h"

namespace {

class Sink : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    sizes += frame.width() + frame.height();
    return 0;
  }
  // Pictures come on the platform's threads.
  std::atomic<int> sizes{0};
};

// Every fragment lies inside the buffer behind a start code, in order and without overlap.
void CheckFragments(const uint8_t* data, size_t size) {
  const webrtc::RTPFragmentationHeader header = webrtc::FragmentAtStartCodes(data, size);
  size_t end = 0;
  for (size_t i = 0; i < header.Size(); ++i) {
    const size_t offset = header.Offset(i), length = header.Length(i);
    if (offset < end + 3 || offset > size || length > size - offset) std::abort();
    if (data[offset - 3] != 0 || data[offset - 2] != 0 || data[offset - 1] != 1) std::abort();
    end = offset + length;
  }
}

// The surface-mode decoder's GL set-up takes most of a second on llvmpipe, so one decoder of each kind serves
// every input: the surface-mode one starts over when frames without pictures have piled up in it, the
// buffer-mode one for every input at the size the input asks for.
struct Decoders {
  webrtc::OhosVideoDecoder surface;
  bool surface_running = false;
  webrtc::OHOSH264HardwareDecoder buffer;
  Sink sink;
};
Decoders* g_decoders = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ohos_stub::AVCodecResetWithHardware();
  g_decoders = new Decoders();
  g_decoders->surface.RegisterDecodeCompleteCallback(&g_decoders->sink);
  g_decoders->buffer.RegisterDecodeCompleteCallback(&g_decoders->sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint16_t kSizes[4][2] = {{64, 64}, {16, 16}, {320, 180}, {640, 360}};
  webrtc::VideoCodec settings;
  settings.codecType = webrtc::kVideoCodecH264;
  settings.width = kSizes[(data[0] >> 1) & 3][0];
  settings.height = kSizes[(data[0] >> 1) & 3][1];
  const bool buffer_mode = data[0] & 1;
  webrtc::VideoDecoder* decoder;
  bool running;
  if (buffer_mode) {
    decoder = &g_decoders->buffer;
    running = decoder->InitDecode(&settings, 1) == 0;
  } else {
    decoder = &g_decoders->surface;
    if (!g_decoders->surface_running || g_decoders->surface.pending_frames() >= 16) {
      decoder->Release();
      g_decoders->surface_running = decoder->InitDecode(&settings, 1) == 0;
    }
    running = g_decoders->surface_running;
  }
  size_t pos = 1;
  uint32_t timestamp = 0;
  while (pos + 3 <= size) {
    size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    const uint8_t flags = data[pos + 2];
    pos += 3;
    if (length > size - pos) length = size - pos;
    CheckFragments(data + pos, length);
    if (running) {
      webrtc::EncodedImage image;
      image.SetEncodedData(webrtc::EncodedImageBuffer::Create(data + pos, length));
      image._frameType = flags & 1 ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
      if (flags & 2) {
        image._encodedWidth = 320;
        image._encodedHeight = 180;
      }
      image.SetTimestamp(timestamp += 3000);
      decoder->Decode(image, false, 0);
    }
    pos += length;
  }
  if (buffer_mode) g_decoders->buffer.Flush();
  // The next input starts with the codecs idle.
  ohos_stub::AVCodecSettle(1000);
  return 0;
}
