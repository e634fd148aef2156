// webrtc::OhosVideoEncoder: H.264 on the device's hardware encoder (AVCodec). Texture frames are drawn with GL
// into the encoder's input surface, frames in memory are copied into its input buffers; it is set up for the
// surface unless its settings say no texture will come, and again whenever the kind of frame changes. Outputs
// come back on the platform's output thread, paired with the frames in the order they went in. InitEncode,
// Encode, SetRates and Release run on the media engine's encoder thread; the queues are shared with the
// platform's threads under their own mutexes.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_ENCODER_H_

#include <EGL/egl.h>

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/video_codecs/video_codec.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/codecs/h264/h264_slice_qp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"

struct OH_AVCodec;
struct OH_AVBuffer;
struct OH_AVFormat;
struct NativeWindow;

namespace webrtc {

class EGLRenderContext;
class OhosGLDrawer;

// Whether the device has a hardware AVC encoder; the platform is asked on the first call only.
bool IsOhosHardwareEncoderSupported();
// Forgets the answer, so the next call asks again. Tests only.
void ResetOhosHardwareEncoderProbeForTesting();

// One fragment per NAL unit of an Annex-B buffer (offset after its start code); none without a start code.
RTPFragmentationHeader FragmentAtStartCodes(const uint8_t* data, size_t size);

// The configuration key that turns the encoded-stream dump on ("1"); off otherwise.
extern const char kOhosEncoderDumpKey[];
// The dump stops growing at this size.
constexpr size_t kOhosEncoderDumpLimitBytes = 64 * 1024 * 1024;

class OhosVideoEncoder : public H264Encoder {
 public:
  struct InputFrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t timestamp_us = 0;
    int64_t ntp_time_ms = 0;
    uint32_t rtp_timestamp = 0;
    int32_t rotation = 0;
  };

  OhosVideoEncoder();
  ~OhosVideoEncoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool SupportsVideoQualityControl() const override { return true; }

  // One fragment per NAL unit of an Annex-B payload (offset after its start code).
  RTPFragmentationHeader CreateFragmentation(const std::vector<uint8_t>& payload) const;

  // Platform callbacks; user data is the encoder.
  static void OnError(OH_AVCodec* codec, int32_t error_code, void* user_data);
  static void OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data);
  static void OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);
  static void OnNeedOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);

  // For tests.
  int32_t input_stride() const { return input_stride_; }
  int32_t input_slice_height() const { return input_slice_height_; }
  bool surface_input() const { return surface_input_; }
  const std::string& dump_path() const { return dump_path_; }

 private:
  int32_t SetupEncoderInternal();
  int32_t SetupOrRelease();
  void ReleaseEncoderInternal();
  bool InitGLContext();
  int32_t DrawTextureFrame(const VideoFrame& frame);
  int32_t I420Copy(const VideoFrame& frame);
  int32_t RequestKeyFrame();
  void AwaitFirstInputBuffer();
  void HandleOutput(uint32_t index, OH_AVBuffer* buffer);
  void OpenDump();
  void WriteDump(const uint8_t* data, size_t size);

  VideoCodec codec_settings_;
  std::string codec_name_;
  OH_AVCodec* codec_ = nullptr;
  std::mutex input_mutex_;
  std::condition_variable input_offered_;
  std::deque<std::pair<uint32_t, OH_AVBuffer*>> input_buffers_;
  std::mutex info_mutex_;
  std::deque<InputFrameInfo> frame_infos_;
  EncodedImageCallback* callback_ = nullptr;
  H264SliceQpParser qp_parser_;
  std::vector<uint8_t> codec_data_;
  bool encode_enabled_ = true;
  bool surface_input_ = true;
  NativeWindow* input_window_ = nullptr;
  EGLSurface egl_surface_ = EGL_NO_SURFACE;
  std::unique_ptr<EGLRenderContext> egl_context_;
  std::unique_ptr<OhosGLDrawer> drawer_;
  int32_t input_stride_ = 0;
  int32_t input_slice_height_ = 0;
  const int32_t qp_min_ = 18;
  const int32_t qp_max_ = 51;
  FILE* dump_file_ = nullptr;
  std::string dump_path_;
  size_t dump_bytes_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_ENCODER_H_
