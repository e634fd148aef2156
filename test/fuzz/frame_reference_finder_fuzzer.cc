// Arbitrary frames (sequence ranges, key flags, codecs, VP8 picture ids and layers), padding and clears
// through both frame reference finders: whatever arrives, nothing crashes or leaks and no frame is handed on
// with more references than it holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/video_coding/rtp_frame_reference_finder.h"

namespace {

using webrtc::video_coding::EncodedFrame;
using webrtc::video_coding::RtpFrameObject;
using webrtc::video_coding::RtpFrameReferenceFinder;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

class Checker : public webrtc::video_coding::OnCompleteFrameCallback {
 public:
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    if (frame->num_references > EncodedFrame::kMaxFrameReferences) __builtin_trap();
    ++frames;
  }
  size_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Checker checker;
  std::unique_ptr<RtpFrameReferenceFinder> finder =
      (data[0] & 1) ? std::make_unique<webrtc::video_coding::RtpFrameReferenceFinderWraper>(&checker)
                    : std::make_unique<RtpFrameReferenceFinder>(&checker);
  // 7 bytes per step: kind and flags, first sequence number, frame length, picture id, layer byte.
  for (size_t i = 1; i + 7 <= size; i += 7) {
    const uint8_t* p = data + i;
    const uint16_t first = U16(p + 1);
    switch (p[0] % 8) {
      case 6:
        finder->PaddingReceived(first);
        continue;
      case 7:
        finder->ClearTo(first);
        continue;
      default:
        break;
    }
    webrtc::RTPVideoHeader header;
    const bool key = p[0] & 0x10;
    header.frame_type = key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    if (p[0] & 0x20) {
      header.codec = webrtc::kVideoCodecVP8;
      auto& vp8 = header.video_type_header.emplace<webrtc::RTPVideoHeaderVP8>();
      vp8.pictureId = (p[0] & 0x40) ? webrtc::kNoPictureId : static_cast<int16_t>(U16(p + 4) & 0x7FFF);
      vp8.temporalIdx = (p[6] & 0x80) ? webrtc::kNoTemporalIdx : static_cast<uint8_t>(p[6] & 3);
      vp8.tl0PicIdx = (p[6] & 0x40) ? webrtc::kNoTl0PicIdx : static_cast<int16_t>(p[6] >> 2 & 0x0F);
      vp8.layerSync = p[6] & 0x20;
    } else {
      header.codec = webrtc::kVideoCodecH264;
      header.video_type_header.emplace<webrtc::RTPVideoHeaderH264>();
    }
    const uint16_t last = static_cast<uint16_t>(first + p[3] % 16);
    finder->ManageFrame(std::make_unique<RtpFrameObject>(first, last, true, 0, 0, 0, 0, -1, header));
  }
  return 0;
}
