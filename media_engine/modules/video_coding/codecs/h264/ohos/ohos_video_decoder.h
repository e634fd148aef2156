// webrtc::OhosVideoDecoder: H.264 on the device's hardware decoder (AVCodec) in surface mode. Pictures are
// rendered by the codec into the window of a native image bound to an OES texture, and delivered as texture
// frames (OhosVideoBuffer). InitDecode, Decode and Release run on the media engine's decode thread; outputs
// and pictures arrive on the platform's threads, matched with the frames that went in by their time stamps.
#ifndef MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_DECODER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_DECODER_H_

#include <EGL/egl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/include/module_common_types_public.h"
#include "modules/video_coding/codecs/h264/h264_slice_qp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"

struct OH_AVCodec;
struct OH_AVBuffer;
struct OH_AVFormat;
struct OH_NativeImage;
struct NativeWindow;

namespace webrtc {

class EGLRenderContext;

// Whether the device has a hardware AVC decoder; the platform is asked on the first call only.
bool IsOhosHardwareDecoderSupported();
// Forgets the answer, so the next call asks again. Tests only.
void ResetOhosHardwareDecoderProbeForTesting();

class OhosVideoDecoder : public H264Decoder {
 public:
  struct FrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t capture_time_ms = 0;
    int64_t ntp_time_ms = 0;
    uint32_t rtp_timestamp = 0;
    int32_t rotation = 0;
    std::optional<uint8_t> qp;
    // The presentation time the frame went into the codec with.
    int64_t pts_us = 0;
  };

  // Frames pending inside the codec beyond which Decode waits for its outputs, up to kBacklogWaitMs, and then
  // refuses more.
  static constexpr size_t kMaxPendingFrames = 30;
  static constexpr int kBacklogWaitMs = 1000;
  // How long Decode waits for an input buffer. The codec hands them back from its own thread as it takes the
  // frames (after a start, as it gets going), which on a loaded machine can take several frame intervals.
  static constexpr int kInputWaitMs = 500;

  OhosVideoDecoder();
  ~OhosVideoDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "OhosVideoDecoder"; }

  // Platform callbacks; user data is the decoder.
  static void OnError(OH_AVCodec* codec, int32_t error_code, void* user_data);
  static void OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data);
  static void OnNeedInputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);
  static void OnNewOutputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data);
  static void OnFrameAvailable(void* context);

  // For tests.
  size_t pending_frames();
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  int32_t SetUp(const VideoCodec* settings);
  bool InitGL();
  void HandleOutput(uint32_t index, OH_AVBuffer* buffer);
  void HandleFrameAvailable();

  std::string codec_name_;
  OH_AVCodec* codec_ = nullptr;
  std::condition_variable input_signal_;
  std::mutex input_mutex_;
  std::deque<std::pair<uint32_t, OH_AVBuffer*>> input_buffers_;
  // Frames pushed and not yet handed out, then those rendered and not yet latched.
  std::mutex info_mutex_;
  std::deque<FrameInfo> frame_infos_;
  std::deque<FrameInfo> rendered_infos_;
  // Signalled when an output takes records off `frame_infos_`.
  std::condition_variable backlog_signal_;
  bool waiting_for_key_frame_ = true;
  // Decode thread only.
  TimestampUnwrapper rtp_unwrapper_;
  DecodedImageCallback* callback_ = nullptr;
  H264SliceQpParser qp_parser_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  OH_NativeImage* native_image_ = nullptr;
  NativeWindow* native_window_ = nullptr;
  std::unique_ptr<EGLRenderContext> egl_context_;
  uint32_t texture_ = 0;
  EGLSurface pbuffer_ = EGL_NO_SURFACE;
  TextureInfo texture_info_;
  // The process's first EGL display and root context take most of a set-up (tens of milliseconds): made from
  // the construction on, while the stream waits for its first frame, instead of when that frame is there.
  std::future<void> egl_prepared_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_OHOS_OHOS_VIDEO_DECODER_H_
