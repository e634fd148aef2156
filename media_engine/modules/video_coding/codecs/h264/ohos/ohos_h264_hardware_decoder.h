// webrtc::OHOSH264HardwareDecoder: H.264 on the device's hardware decoder in buffer mode, all of its work on
// its own thread "InnerDecoder": pictures come back in the codec's output buffers and are converted (and
// cropped to the coded size) into I420 frames there. Only the input list and its signal are shared with the
// platform's threads.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_DECODER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_DECODER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"

struct OH_AVCodec;
struct OH_AVBuffer;
struct OH_AVFormat;
struct OH_AVCapability;

namespace rtc {
class Thread;
}

namespace webrtc {

class OHOSH264HardwareDecoder : public H264Decoder {
 public:
  struct FrameInfo {
    uint32_t rtp_timestamp = 0;
    int64_t ntp_time_ms = 0;
    int64_t capture_time_ms = 0;
    int32_t rotation = 0;
  };
  static constexpr int kInputWaitMs = 3000;

  OHOSH264HardwareDecoder();
  ~OHOSH264HardwareDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "OHOSH264HardwareDecoder"; }

  static void OnCodecError(OH_AVCodec* codec, int32_t error_code, void* user_data);
  static void OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data);
  static void OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);
  static void OnNewOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);

  // For tests.
  int32_t pixel_format() const { return pixel_format_; }
  void Flush();

 private:
  int32_t InitDecodeOnWorker(const VideoCodec& settings);
  int32_t ReleaseOnWorker();
  void DecodeOnWorker(const EncodedImage& image, const std::shared_ptr<std::vector<uint8_t>>& bytes);
  void HandleOutput(uint32_t index, OH_AVBuffer* buffer);

  std::deque<FrameInfo> frame_infos_;
  OH_AVCapability* capability_ = nullptr;
  int32_t stream_width_ = 0;
  int32_t stream_height_ = 0;
  VideoCodec settings_;
  std::condition_variable input_signal_;
  std::mutex input_mutex_;
  std::list<std::pair<uint32_t, OH_AVBuffer*>> input_list_;
  DecodedImageCallback* callback_ = nullptr;
  std::unique_ptr<rtc::Thread> worker_;
  // Worker only; other threads read codec_ready_.
  OH_AVCodec* codec_ = nullptr;
  std::atomic<bool> codec_ready_{false};
  int32_t pixel_format_ = 0;
  std::atomic<bool> released_{true};
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_H264_HARDWARE_DECODER_H_
