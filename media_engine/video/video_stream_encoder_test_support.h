// Tests of the video stream encoder and its quality controller: a task queue the test runs by hand, a
// four-stream layout, a stand-in encoder's plumbing and the encoded image it hands out for a frame.
#ifndef VIDEO_VIDEO_STREAM_ENCODER_TEST_SUPPORT_H_
#define VIDEO_VIDEO_STREAM_ENCODER_TEST_SUPPORT_H_

#include <memory>
#include <utility>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {
namespace test {

// Holds its tasks until the test runs them.
class ManualQueue : public TaskQueueBase {
 public:
  void Delete() override { delete this; }
  void PostTask(std::unique_ptr<QueuedTask> task) override { tasks_.push_back(std::move(task)); }
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t) override { PostTask(std::move(task)); }
  size_t pending() const { return tasks_.size(); }
  void RunAll() {
    while (!tasks_.empty()) {
      std::unique_ptr<QueuedTask> task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      CurrentTaskQueueSetter current(this);
      if (!task->Run()) task.release();
    }
  }

 private:
  std::vector<std::unique_ptr<QueuedTask>> tasks_;
};

// A quarter to all of the input at `fps`, kbps 50, 100, 150, 200 at the least, each with the
// configuration's active flag.
class FourStreamFactory : public VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  explicit FourStreamFactory(int fps) : fps_(fps) {}
  std::vector<VideoStream> CreateEncoderStreams(int width, int height, const VideoEncoderConfig& config) override {
    std::vector<VideoStream> streams(4);
    for (int i = 0; i < 4; ++i) {
      streams[i].width = width * (i + 1) / 4;
      streams[i].height = height * (i + 1) / 4;
      streams[i].min_bitrate_bps = 50000 * (i + 1);
      streams[i].target_bitrate_bps = 200000 * (i + 1);
      streams[i].max_bitrate_bps = 300000 * (i + 1);
      streams[i].max_framerate = fps_;
      streams[i].max_qp = 56;
      streams[i].active = config.simulcast_layers[i].active;
    }
    return streams;
  }

 private:
  const int fps_;
};

// `size` bytes standing for `frame`, of the first type asked for (delta when none is).
inline EncodedImage StandInImage(const VideoFrame& frame, const std::vector<VideoFrameType>* types, size_t size) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(size));
  image.SetTimestamp(frame.timestamp());
  image._frameType = types && !types->empty() ? types->front() : VideoFrameType::kVideoFrameDelta;
  image._encodedWidth = static_cast<uint32_t>(frame.width());
  image._encodedHeight = static_cast<uint32_t>(frame.height());
  return image;
}

// A stand-in encoder's plumbing: it takes any settings and rates, and `Deliver` hands an image to the
// registered callback; a test's encoder adds its Encode.
class StandInEncoderBase : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, const Settings&) override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  void SetRates(const RateControlParameters&) override {}

 protected:
  void Deliver(const EncodedImage& image) {
    if (callback_) callback_->OnEncodedImage(image, nullptr, nullptr);
  }

 private:
  EncodedImageCallback* callback_ = nullptr;
};

// A factory of VP8 alone, software; a test's factory adds what it creates.
class Vp8FactoryBase : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("VP8")}; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
};

}  // namespace test
}  // namespace webrtc

#endif  // VIDEO_VIDEO_STREAM_ENCODER_TEST_SUPPORT_H_
