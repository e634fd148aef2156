// Short application messages carried inside sent H.264 video: each message becomes an SEI NAL unit
// (user data unregistered, marked with a fixed 16-byte identifier) in the access unit of one encoded frame.
// FrameH264SEITransformer sits between a video sender's encoder and its packetizer and puts the oldest queued
// message into the next frame; the receive side reads the messages back in the engine's H.264 bitstream
// parser and hands them to a SEICallback.
#ifndef SFUCLIENT_FRAME_TRANSFORMER_H_
#define SFUCLIENT_FRAME_TRANSFORMER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/scoped_refptr.h"
#include "modules/video_coding/encoded_frame.h"
#include "rtc_base/ref_counted_object.h"

namespace sfuclient {

// The SEI payload type written into a message (5: user data unregistered).
typedef int32_t SEI_PAYLOAD_TYPE;
constexpr SEI_PAYLOAD_TYPE SEI_PAYLOAD_TYPE_USER_DATA_UNREGISTERED = 5;

// The identifier that marks our messages (first 16 bytes of the SEI payload).
constexpr size_t kSeiUuidSize = 16;
extern const uint8_t kSeiUuid[kSeiUuidSize];

// Results of h264_insert_sei below zero.
constexpr int32_t kSeiInsertBadArguments = -1;
constexpr int32_t kSeiInsertNalUnitsMissing = -2;
constexpr int32_t kSeiInsertOutputTooSmall = -3;

// One queued message.
class SeiMsg {
 public:
  // Copies `length` bytes of `data` (zero bytes included).
  SeiMsg(SEI_PAYLOAD_TYPE payloadType, const uint8_t* data, int32_t length);
  SeiMsg(const SeiMsg&) = delete;
  SeiMsg& operator=(const SeiMsg&) = delete;
  virtual ~SeiMsg();

  SEI_PAYLOAD_TYPE payloadType;
  std::unique_ptr<uint8_t[]> data;
  int32_t length;
};

// Size in bytes of the SEI NAL unit (4-byte start code included, emulation prevention applied) that
// h264_insert_sei writes for this message; -1 for bad arguments.
int32_t h264_sei_nal_size(const uint8_t* message, int32_t messageLength, SEI_PAYLOAD_TYPE payloadType);

// Writes to `output` the Annex B access unit `accessUnit` with one new SEI NAL unit carrying `message`,
// placed right before the first slice; every other byte of the access unit is kept in order. A key frame
// must hold SPS, PPS and an IDR slice in that order, a delta frame a non-IDR slice; 3- and 4-byte start
// codes are both understood. `pieceSizes` receives the size of each NAL unit of the output, its start code
// included. Returns the number of bytes written, or kSeiInsertBadArguments, kSeiInsertNalUnitsMissing,
// kSeiInsertOutputTooSmall (when accessUnitLength plus the SEI NAL unit exceeds outputCapacity); on an
// error nothing useful is in `output`.
int32_t h264_insert_sei(bool isKey, uint8_t* output, int32_t outputCapacity, const uint8_t* accessUnit,
                        int32_t accessUnitLength, const uint8_t* message, int32_t messageLength,
                        SEI_PAYLOAD_TYPE payloadType, std::vector<uint64_t>* pieceSizes);

// Created as rtc::RefCountedObject<FrameH264SEITransformer> and installed on a video sender with
// SetEncoderToPacketizerFrameTransformer; the sender registers one sink callback per SSRC of its streams.
class FrameH264SEITransformer : public rtc::RefCountedObject<webrtc::FrameTransformerInterface> {
 public:
  // Receives the messages read out of a decoded stream. The integer is always 0.
  class SEICallback {
   public:
    virtual ~SEICallback() = default;
    virtual void OnSEIRecv(const std::string& message, int) = 0;
  };

  // Messages waiting for frames beyond this are refused, so a stalled encoder cannot grow the queue without end.
  static constexpr size_t kMaxQueuedMessages = 256;

  FrameH264SEITransformer();

  // Puts the oldest queued message into the frame and hands the frame to the sink callback of `ssrc`;
  // a frame of an SSRC without a sink callback is dropped (the queue is not touched).
  void TransformFrame(std::unique_ptr<webrtc::video_coding::EncodedFrame> frame, unsigned int ssrc) override;
  void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                            unsigned int ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(unsigned int ssrc) override;

  // Appends the message at the tail of the queue. False (message not queued, warning logged) when the
  // message is null, its length negative, or kMaxQueuedMessages are already waiting.
  bool QueueSEIMessage(std::unique_ptr<SeiMsg> message);
  // Messages waiting for a frame.
  size_t QueuedSEIMessages() const;

 protected:
  ~FrameH264SEITransformer() override;

 private:
  std::map<uint32_t, rtc::scoped_refptr<webrtc::TransformedFrameCallback>> sinkCallbacks;
  // Registered without an SSRC; kept, never used to deliver frames.
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> frameCallback;
  std::list<std::unique_ptr<SeiMsg>> seiQueue;
  // Guards the three members above; never held while a frame is rewritten or a callback runs.
  mutable std::mutex lock;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_FRAME_TRANSFORMER_H_
