// Application-encoded H.264 frames on their way to a video sender: the NAL units, the parameter sets every
// key frame needs, the capture time and the RTP time stamp, kept per stream. Used on RoomClientThread only.
#ifndef CLIENT_ROOM_ROOM_CLIENT_SEI_H_
#define CLIENT_ROOM_ROOM_CLIENT_SEI_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/video/encoded_image.h"
#include "rtc_base/timestamp_aligner.h"

namespace zrtc {
namespace client {
namespace room {
namespace internal {

struct PreparedH264Frame {
  rtc::scoped_refptr<webrtc::EncodedImageBuffer> buffer;
  bool keyFrame = false;
  int64_t captureTimeMs = 0;
  // Capture time x 90 (the 90 kHz video clock), cut to 32 bits.
  uint32_t rtpTimestamp = 0;
  // Per NAL unit: the offset behind its start code and its length.
  std::vector<std::pair<size_t, size_t>> fragments;
};

class PushedFrameStreams {
 public:
  enum class Outcome {
    kDeliver,
    // The capture time does not increase over the stream's last frame.
    kNonMonotonic,
    kNoNalUnits,
  };

  // `timestampNs` is the application's capture time on the engine clock (0 or below: `nowNs`). On
  // kNonMonotonic, `*lastCaptureMs` tells the time the frame did not pass.
  Outcome Prepare(const std::string& streamId, const uint8_t* data, size_t size, int64_t timestampNs, int64_t nowNs,
                  PreparedH264Frame* out, int64_t* lastCaptureMs);
  // Forgets every stream.
  void Clear() { streams_.clear(); }
  size_t streamCount() const { return streams_.size(); }

 private:
  struct Stream {
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    rtc::TimestampAligner aligner;
    int64_t lastCaptureMs = -1;
    int64_t lastInputMs = -1;
  };
  std::map<std::string, std::unique_ptr<Stream>> streams_;
};

}  // namespace internal
}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_SEI_H_
