/*
 * Turns H.264 access units into I420 frames with libavcodec, one per call. InitDecode builds the
 * codec context; Decode pads the input, sends it, fetches the picture and passes it to the
 * callback before returning; Release frees the library objects. Decode needs both a successful
 * InitDecode and a registered callback. have_key_frame_ links successive Decode calls: it holds
 * back delta frames until a key frame has decoded, and is cleared again when libavcodec reports an
 * error or a damaged picture.
 */
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>

#include "api/video/i420_buffer.h"
#include "libyuv.h"
#include "modules/video_coding/codecs/codec_limits.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Access units above this are refused (a 4K intra picture at very high quality stays well below).
constexpr size_t kMaxAccessUnitBytes = 16 * 1024 * 1024;

// Both formats have the same plane layout and differ only in sample range, so either can be copied
// plane by plane.
bool IsI420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

H264DecoderImpl::H264DecoderImpl() = default;

H264DecoderImpl::~H264DecoderImpl() {
  Release();
}

int32_t H264DecoderImpl::InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) {
  if (codec_settings && codec_settings->codecType != kVideoCodecH264) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  (void)number_of_cores;
  // Lets a repeated InitDecode start from nothing. The registered callback survives, since Release
  // does not touch it.
  Release();
  // libavcodec reports every damaged slice on stderr; the engine logs its own error instead.
  static std::once_flag quiet;
  // The log level is global to the process, so once is enough for all decoders.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return WEBRTC_VIDEO_CODEC_ERROR;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    Release();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  // One thread and low delay: every access unit comes out as it goes in.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Makes libavcodec refuse pictures above 4096 × 2304 = 9437184 pixels.
  context_->max_pixels = kMaxCodecPixels;
  // Damage is an error, not a concealed picture.
  context_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  if (codec_settings && codec_settings->width && codec_settings->height &&
      CodecDimensionsOk(codec_settings->width, codec_settings->height)) {
    // Only a starting hint; libavcodec takes the real size from the stream's parameter sets.
    context_->coded_width = codec_settings->width;
    context_->coded_height = codec_settings->height;
  }
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    RTC_LOG(LS_ERROR) << "H264DecoderImpl: avcodec_open2 failed";
    Release();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  have_key_frame_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Release() {
  // The libavcodec and libavutil free calls null the pointer they are given, so Release can run
  // repeatedly. sws_freeContext does not, hence the explicit reset below.
  if (context_) avcodec_free_context(&context_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
  if (sws_) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) {
  (void)missing_frames;
  if (!context_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!input_image.data() || input_image.size() == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // This bound also keeps the size well within the int that the packet takes.
  if (input_image.size() > kMaxAccessUnitBytes) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  const bool is_key = input_image._frameType == VideoFrameType::kVideoFrameKey;
  if (!have_key_frame_ && !is_key) {
    RTC_LOG(LS_WARNING) << "H264DecoderImpl: delta frame before the first key frame";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  padded_.assign(input_image.data(), input_image.data() + input_image.size());
  padded_.resize(input_image.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // Resets the reused packet to its defaults; the bytes it then points to stay owned by padded_.
  av_packet_unref(packet_);
  packet_->data = padded_.data();
  // The real length without the padding: a 1000-byte access unit is sent as 1000 although padded_
  // is longer.
  packet_->size = static_cast<int>(input_image.size());
  // Carries the RTP timestamp through libavcodec, so the picture comes out with the stamp of its
  // own access unit.
  packet_->pts = input_image.Timestamp();

  int ret = avcodec_send_packet(context_, packet_);
  if (ret < 0) {
    RTC_LOG(LS_WARNING) << "H264DecoderImpl: access unit refused (" << ret << ")";
    // Damage leaves the reference pictures unusable: wait for the next key frame.
    have_key_frame_ = false;
    avcodec_flush_buffers(context_);
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  ret = avcodec_receive_frame(context_, frame_);
  // have_key_frame_ keeps its value here, so a unit holding only parameter sets does not yet let
  // delta frames through.
  if (ret == AVERROR(EAGAIN)) {
    // Parameter sets alone, or a frame the decoder still holds.
    return is_key ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (ret < 0) {
    RTC_LOG(LS_WARNING) << "H264DecoderImpl: no picture (" << ret << ")";
    have_key_frame_ = false;
    avcodec_flush_buffers(context_);
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Covers every return from here on. The pixels are copied before the callback runs, so the
  // output does not depend on this reference.
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{frame_};

  // libavcodec can return a picture successfully and still mark it as damaged.
  if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) || frame_->decode_error_flags) {
    RTC_LOG(LS_WARNING) << "H264DecoderImpl: damaged picture dropped";
    have_key_frame_ = false;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // max_pixels bounds only the area; this also refuses a side above 8192, such as 16384 × 16 with
  // its mere 262144 pixels.
  if (!CodecDimensionsOk(frame_->width, frame_->height)) return WEBRTC_VIDEO_CODEC_ERROR;
  // Either the decoder's own key flag or the frame type given with the input is enough.
  if (frame_->key_frame || is_key) have_key_frame_ = true;

  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(frame_->width, frame_->height);
  if (!buffer) return WEBRTC_VIDEO_CODEC_MEMORY;
  if (IsI420(frame_->format)) {
    libyuv::I420Copy(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                     frame_->linesize[2], buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                     buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), frame_->width, frame_->height);
  } else {
    // 4:2:2, 4:4:4 or high bit depth (High profiles): convert.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                frame_->width, frame_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    // The cached context is reused while size and format stay the same and replaced when they
    // change; it is null when no conversion exists.
    if (!sws_) {
      RTC_LOG(LS_WARNING) << "H264DecoderImpl: no conversion from pixel format " << frame_->format;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    uint8_t* dst[4] = {buffer->MutableDataY(), buffer->MutableDataU(), buffer->MutableDataV(), nullptr};
    int dst_stride[4] = {buffer->StrideY(), buffer->StrideU(), buffer->StrideV(), 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
  }

  VideoFrame decoded = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_timestamp_rtp(static_cast<uint32_t>(frame_->pts))
                           .set_timestamp_ms(render_time_ms)
                           .set_ntp_time_ms(input_image.ntp_time_ms_)
                           .set_rotation(input_image.rotation_)
                           .build();
  callback_->Decoded(decoded, std::nullopt, std::nullopt);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
