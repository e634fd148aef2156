// Feedback that the media engine's encoders and decoders give about one sender or receiver: key-frame
// requests and target bitrates, scene changes, the first decoded frame and SEI messages read from the stream.
#ifndef API_RTP_MEDIA_FEEDBACK_H_
#define API_RTP_MEDIA_FEEDBACK_H_

#include <cstdint>
#include <string>

#include "api/media_types.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// An audio level as the engine reports it: the low 32 bits an unsigned source id (0: no level available),
// the high 32 bits the signed level.
using ZRTCAudioLevel = int64_t;

inline ZRTCAudioLevel MakeZRTCAudioLevel(uint32_t id, int32_t level) {
  return static_cast<ZRTCAudioLevel>((static_cast<uint64_t>(static_cast<uint32_t>(level)) << 32) | id);
}
inline uint32_t ZRTCAudioLevelId(ZRTCAudioLevel value) { return static_cast<uint32_t>(value & 0xffffffffu); }
inline int32_t ZRTCAudioLevelValue(ZRTCAudioLevel value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

// Told by a sender's video encoder; called on the encoder's thread.
class EncoderStatsFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnTargetBitrateUpdated(unsigned int bitrate) = 0;
  virtual void OnKeyFrameRequested() = 0;

 protected:
  ~EncoderStatsFeedback() override = default;
};

// Told by a sender's video encoder when the scene changes.
class SceneChangeFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnSceneChanged(int value, bool flag) = 0;

 protected:
  ~SceneChangeFeedback() override = default;
};

// Told by a receiver's decoding side; called on the engine's receive threads.
class DecoderStatsFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnFirstFrameDecoded(cricket::MediaType media_type) = 0;
  virtual void OnSeiMsgReceived(std::string message) = 0;

 protected:
  ~DecoderStatsFeedback() override = default;
};

}  // namespace webrtc

#endif  // API_RTP_MEDIA_FEEDBACK_H_
