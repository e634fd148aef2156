// The interfaces a stream's first-frame milestones travel up through (media engine stream → media channel →
// channel → transceiver → its senders or receivers). `source` is the caller, for identity only; `abs_tm` is the
// steady clock in ms when the milestone was seen. Operations an implementer does not care about stay empty.
#ifndef MEDIA_BASE_FIRST_FRAME_CALLBACK_H_
#define MEDIA_BASE_FIRST_FRAME_CALLBACK_H_

#include <cstdint>

namespace cricket {

class VideoFirstFrameReceivedCallback {
 public:
  virtual ~VideoFirstFrameReceivedCallback() = default;
  virtual void OnVideoFirstPacketReceived(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstKeyPacketReceived(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstKeyFrameComplete(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstFramePreDecode(void* /*source*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstFrameDecoded(void* /*source*/, int64_t /*abs_tm*/) {}
};

class VideoFirstFrameSentCallback {
 public:
  virtual ~VideoFirstFrameSentCallback() = default;
  virtual void OnVideoFirstFrameCapture(void* /*source*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstFramePreEncode(void* /*source*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstFrameEncoded(void* /*source*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstPacketSent(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
  virtual void OnVideoFirstFrameSent(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
};

class AudioFirstFrameReceivedCallback {
 public:
  virtual ~AudioFirstFrameReceivedCallback() = default;
  virtual void OnAudioFirstPacketReceived(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
};

class AudioFirstFrameSentCallback {
 public:
  virtual ~AudioFirstFrameSentCallback() = default;
  virtual void OnAudioFirstPacketSent(void* /*source*/, uint32_t /*ssrc*/, int64_t /*abs_tm*/) {}
};

}  // namespace cricket

#endif  // MEDIA_BASE_FIRST_FRAME_CALLBACK_H_
