// A frame transformer for tests: it keeps every frame it is given until the test hands it back (on the sink
// registered for the frame's SSRC), optionally grown by a trailer, as SEI insertion grows a frame.
#ifndef API_TEST_HOLDING_FRAME_TRANSFORMER_H_
#define API_TEST_HOLDING_FRAME_TRANSFORMER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "modules/video_coding/encoded_frame.h"

namespace webrtc {
namespace test {

class HoldingFrameTransformer : public FrameTransformerInterface {
 public:
  static constexpr uint8_t kTrailer[3] = {0xAA, 0xBB, 0xCC};

  void TransformFrame(std::unique_ptr<video_coding::EncodedFrame> frame, uint32_t ssrc) override {
    held.push_back({std::move(frame), ssrc});
  }
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<TransformedFrameCallback> callback,
                                            uint32_t ssrc) override {
    sinks[ssrc] = callback;
  }
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override { sinks.erase(ssrc); }

  // Hands back the oldest frame: with `trailer` grown by kTrailer; with `replace` as a frame of the
  // transformer's own making. A frame whose SSRC has no sink is dropped.
  void HandBack(bool trailer = false, bool replace = false) {
    auto [frame, ssrc] = std::move(held.front());
    held.pop_front();
    if (replace) {
      auto own = std::make_unique<video_coding::EncodedFrame>();
      static_cast<EncodedImage&>(*own) = *frame;
      own->SetCodecType(frame->CodecType());
      frame = std::move(own);
    }
    if (trailer) {
      std::vector<uint8_t> data(frame->data(), frame->data() + frame->size());
      data.insert(data.end(), kTrailer, kTrailer + sizeof(kTrailer));
      frame->SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
    }
    auto sink = sinks.find(ssrc);
    if (sink != sinks.end()) sink->second->OnTransformedFrame(std::move(frame));
  }
  void HandBackAll() {
    while (!held.empty()) HandBack();
  }

  std::deque<std::pair<std::unique_ptr<video_coding::EncodedFrame>, uint32_t>> held;
  std::map<uint32_t, rtc::scoped_refptr<TransformedFrameCallback>> sinks;
};

}  // namespace test
}  // namespace webrtc

#endif  // API_TEST_HOLDING_FRAME_TRANSFORMER_H_
