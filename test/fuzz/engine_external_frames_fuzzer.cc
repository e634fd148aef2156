// What the application can push: raw I420 frames of any size and stride, PCM counts, and any bytes as an
// encoded access unit for the pass-through encoder. No read may leave the bytes handed over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZEngine/external_frames.h"
#include "api/video/encoded_video_frame_buffer.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace {

// Accepts whatever the encoder emits and reports success; the content is not checked, so in that
// mode only a crash or a bad read shows up.
class NullCallback : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage&, const webrtc::CodecSpecificInfo*,
                        const webrtc::RTPFragmentationHeader*) override {
    return Result(Result::OK);
  }
};

// Takes up to four bytes off the front, moving the caller's pointer and size along. Short input
// leaves the missing bytes zero, and empty input gives 0 without advancing.
int32_t Take32(const uint8_t*& data, size_t& size) {
  int32_t v = 0;
  const size_t n = size < 4 ? size : 4;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    ZRtcEngine::VideoFrame frame;
    // The remainder keeps the sign, so sizes and strides run negative too: widths span -2047 to
    // 2047.
    frame.width = Take32(data, size) % 2048;
    frame.height = Take32(data, size) % 2048;
    frame.strideY = Take32(data, size) % 4096;
    frame.strideU = Take32(data, size) % 4096;
    frame.strideV = Take32(data, size) % 4096;
    // The bytes that are left, in a buffer of exactly that size.
    std::vector<uint8_t> bytes(data, data + size);
    frame.data = bytes.empty() ? nullptr : bytes.data();
    frame.dataSize = static_cast<int64_t>(bytes.size());
    int64_t required = 0;
    ZRtcEngine::CopyApplicationI420(frame, &required);
  } else if (mode == 1) {
    ZRtcEngine::AudioFrame frame;
    std::vector<uint8_t> bytes(data, data + size);
    // The copy is made before the counts are taken, so the four or eight bytes that set them are
    // also part of the PCM data.
    frame.data = bytes.data();
    // A negative value widens to a huge unsigned count, and the shift is at most 39, within the
    // 64-bit width.
    frame.samples = static_cast<uint64_t>(Take32(data, size)) << (size % 40);
    frame.channels = static_cast<uint64_t>(Take32(data, size) % 16);
    frame.dataSize = bytes.size();
    // Samples are 16-bit and counted per channel: 480 samples in 2 channels need 1920 bytes, so
    // accepting them with 1919 traps.
    if (ZRtcEngine::PcmFrameFits(frame) && frame.samples * frame.channels * 2 > bytes.size()) __builtin_trap();
  } else {
    webrtc::ExternalEncoder encoder(webrtc::H264PacketizationMode::NonInterleaved);
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    encoder.InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200));
    NullCallback callback;
    encoder.RegisterEncodeCompleteCallback(&callback);
    // The 320x240 size is fixed and independent of how many bytes the unit holds.
    auto unit = webrtc::EncodedVideoI420Buffer::Create(320, 240, data, size);
    encoder.Encode(
        webrtc::VideoFrame::builder().set_video_frame_buffer(webrtc::EncodedVideoFrameBuffer::Create(unit)).build(),
        nullptr);
  }
  return 0;
}
