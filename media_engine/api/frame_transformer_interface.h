// A hook between the encoder and the packetizer (or the depacketizer and the decoder): the engine hands every
// encoded frame to the transformer, which may rewrite it and hands it back through the callback registered
// for the frame's stream.
#ifndef API_FRAME_TRANSFORMER_INTERFACE_H_
#define API_FRAME_TRANSFORMER_INTERFACE_H_

#include <cstdint>
#include <memory>

#include "api/scoped_refptr.h"
#include "modules/video_coding/encoded_frame.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Where transformed frames go back into the engine.
class TransformedFrameCallback : public rtc::RefCountInterface {
 public:
  virtual void OnTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) = 0;

 protected:
  ~TransformedFrameCallback() override = default;
};

class FrameTransformerInterface : public rtc::RefCountInterface {
 public:
  // Called on the engine's coding thread with each frame of the stream `ssrc`. The transformer returns the
  // frame (changed or not) through the callback of that ssrc, now or later, from any thread.
  virtual void TransformFrame(std::unique_ptr<video_coding::EncodedFrame> frame, uint32_t ssrc) = 0;

  // A callback for every stream (no ssrc).
  virtual void RegisterTransformedFrameCallback(rtc::scoped_refptr<TransformedFrameCallback>) {}
  // The callback of one stream; replaces an earlier one of the same ssrc.
  virtual void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<TransformedFrameCallback>, uint32_t /* ssrc */) {}
  virtual void UnregisterTransformedFrameCallback() {}
  virtual void UnregisterTransformedFrameSinkCallback(uint32_t /* ssrc */) {}

 protected:
  ~FrameTransformerInterface() override = default;
};

}  // namespace webrtc

#endif  // API_FRAME_TRANSFORMER_INTERFACE_H_
