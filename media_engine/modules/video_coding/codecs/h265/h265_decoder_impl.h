// H.265 decoder over libavcodec's HEVC decoder. 8-bit 4:2:0 pictures are decoded straight into pooled I420
// buffers and handed out without a copy; other layouts (Main 10) are converted into 8-bit I420. Pictures
// come out when libavcodec releases them (later than their input for reordered B pictures), each with the
// RTP timestamp, times and QP of the access unit it came from. Used from the decoding thread only.
#ifndef MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "api/video/color_space.h"
#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/include/i420_buffer_pool.h"
#include "modules/video_coding/codecs/h265/include/h265.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace webrtc {

class H265DecoderImpl : public H265Decoder {
 public:
  // Outcomes counted once per decoder object.
  static constexpr char kEventHistogram[] = "WebRTC.Video.H265DecoderImpl.Event";
  enum Event { kEventInit = 0, kEventError = 1, kEventMax = 16 };

  H265DecoderImpl();
  ~H265DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  // OK also when the access unit gave no picture yet (parameter sets alone, a picture held for reordering).
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "FFmpeg"; }

 private:
  // What came with an access unit, kept until its picture comes out.
  struct PendingInput {
    uint32_t rtp_timestamp = 0;
    int64_t ntp_time_ms = 0;
    int64_t render_time_ms = 0;
    VideoRotation rotation = kVideoRotation_0;
    std::optional<ColorSpace> color_space;
    std::optional<int> qp;
  };

  static int AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int flags);
  static void AVFreeBuffer2(void* opaque, uint8_t* data);
  // Hands the picture in av_frame_ to the callback.
  int32_t DeliverFrame();
  void ReportInit();
  void ReportError();

  // The buffers libavcodec decodes 8-bit 4:2:0 pictures into, and those other layouts are converted into.
  I420BufferPool ffmpeg_buffer_pool_;
  I420BufferPool converted_buffer_pool_;
  AVCodecContext* av_context_ = nullptr;
  AVFrame* av_frame_ = nullptr;
  AVPacket* av_packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  DecodedImageCallback* decoded_image_callback_ = nullptr;
  bool has_reported_init_ = false;
  bool has_reported_error_ = false;
  H265BitstreamParser h265_bitstream_parser_;
  // Input with the zero padding libavcodec reads past the end.
  std::vector<uint8_t> padded_;
  std::deque<PendingInput> pending_;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_
