// webrtc::OHOSH264HardwareEncoder: H.264 on the device's hardware encoder in buffer mode, all of its work on
// its own thread "InnerEncoder" (set-up, release, rates and key frames block the caller until they ran there;
// frames and outputs are queued there). Starts at 500 kbit/s, constant bit rate, low latency; its key-frame
// interval comes from the configuration. Only the input list and its signal are shared with the platform's
// threads.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_ENCODER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "rtc_base/message_handler.h"

struct OH_AVCodec;
struct OH_AVBuffer;
struct OH_AVFormat;
struct OH_AVCapability;

namespace rtc {
class Thread;
}

namespace webrtc {

class OHOSH264HardwareEncoder : public H264Encoder, public rtc::MessageHandler {
 public:
  struct FrameInfo {
    uint32_t rtp_timestamp = 0;
    int64_t ntp_time_ms = 0;
    int64_t timestamp_us = 0;
    int32_t rotation = 0;
  };
  static constexpr int kInputWaitMs = 3000;
  static constexpr int kStatisticsPeriodMs = 5000;
  static constexpr int32_t kStartBitrateBps = 500000;

  OHOSH264HardwareEncoder();
  ~OHOSH264HardwareEncoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  bool SupportsVideoQualityControl() const override { return true; }
  void OnMessage(rtc::Message* message) override;

  static void OnCodecError(OH_AVCodec* codec, int32_t error_code, void* user_data);
  static void OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data);
  static void OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);
  static void OnNewOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);

  // For tests: waits until the worker has run what was queued.
  void Flush();

 private:
  int32_t InitEncodeOnWorker(const VideoCodec& settings);
  int32_t ReleaseOnWorker();
  void EncodeOnWorker(const VideoFrame& frame);
  void RequestKeyFrame();
  void RequestKeyFrameOnWorker();
  void HandleOutput(uint32_t index, OH_AVBuffer* buffer);

  std::deque<FrameInfo> frame_infos_;
  int32_t bitrate_min_ = 0;
  int32_t bitrate_max_ = 0;
  OH_AVCapability* capability_ = nullptr;
  VideoCodec settings_;
  OH_AVCodec* codec_ = nullptr;
  std::condition_variable input_signal_;
  std::mutex input_mutex_;
  std::list<std::pair<uint32_t, OH_AVBuffer*>> input_list_;
  EncodedImageCallback* callback_ = nullptr;
  std::unique_ptr<rtc::Thread> worker_;
  EncodedImage encoded_image_;
  rtc::scoped_refptr<EncodedImageBuffer> encoded_buffer_;
  std::atomic<bool> released_{true};
  std::vector<uint8_t> codec_data_;
  uint64_t output_count_ = 0;
  uint64_t input_count_ = 0;
  int64_t last_report_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_ENCODER_H_
