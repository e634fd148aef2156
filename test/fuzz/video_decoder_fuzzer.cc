// The H.264 and H.265 (libavcodec) and VP8 (libvpx) decoders over arbitrary frame sequences.
// Input: one byte choosing the codec (modulo 3: 0 H.264, 1 VP8, 2 H.265), then frames, each a two-byte
// big-endian length, a flag byte (bit 0: marked as key frame) and the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"

namespace {

class CountingSink : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    // Touch the pixels: a frame that claims a size must have it.
    const webrtc::I420BufferInterface* i420 = frame.video_frame_buffer()->GetI420();
    if (i420) checksum += i420->DataY()[0] + i420->DataY()[i420->StrideY() * (i420->height() - 1) + i420->width() - 1];
    return 0;
  }
  unsigned checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<webrtc::VideoDecoder> decoder;
  webrtc::VideoCodec settings;
  if (data[0] % 3 == 0) {
    // libavcodec's decoder itself: creation would pick the device's hardware decoder, which has a target of
    // its own (hardware_h264_fuzzer).
    decoder = std::make_unique<webrtc::H264DecoderImpl>();
    settings.codecType = webrtc::kVideoCodecH264;
  } else if (data[0] % 3 == 1) {
    decoder = webrtc::VP8Decoder::Create();
    settings.codecType = webrtc::kVideoCodecVP8;
  } else {
    decoder = webrtc::H265Decoder::Create();
    settings.codecType = webrtc::kVideoCodecH265;
  }
  CountingSink sink;
  if (decoder->InitDecode(&settings, 1) != 0) return 0;
  decoder->RegisterDecodeCompleteCallback(&sink);
  size_t pos = 1;
  uint32_t timestamp = 0;
  while (pos + 3 <= size) {
    size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    const bool key = data[pos + 2] & 1;
    pos += 3;
    if (length > size - pos) length = size - pos;
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(data + pos, length));
    image._frameType = key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    image.SetTimestamp(timestamp += 3000);
    decoder->Decode(image, false, 0);
    pos += length;
  }
  decoder->Release();
  return 0;
}
