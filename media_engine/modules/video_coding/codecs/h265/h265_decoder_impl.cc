/*
 * Decodes H.265 access units with libavcodec and hands each finished picture to the registered
 * callback as I420. Decode needs a successful InitDecode and a registered callback first. It sends
 * one access unit, stores that unit's timestamps, rotation, colour space and QP in pending_, then
 * drains the finished pictures through DeliverFrame, which finds the stored entry again by RTP
 * timestamp. 8-bit 4:2:0 pictures are decoded straight into pooled buffers supplied by
 * AVGetBuffer2 and passed on without a copy, while other layouts are converted with libswscale.
 */
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "common_video/include/video_frame_buffer.h"
#include "modules/video_coding/codecs/codec_limits.h"
#include "modules/video_coding/codecs/h265/h265_color_space.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace webrtc {

namespace {

// Reordered pictures wait a few access units at most; this bounds what a stream that never releases its
// pictures can make us keep.
constexpr size_t kMaxPendingInputs = 32;
// libavcodec's SIMD code wants rows aligned to its widest vectors.
constexpr int kRowAlignment = 64;

// Both formats store 8-bit 4:2:0 planes identically and differ only in value range, so either fits
// an I420Buffer. AVGetBuffer2 and DeliverFrame must agree on this test, because it decides who
// owns the picture memory.
bool IsI420Format(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Rounds up to a multiple of alignment for non-negative values: 1288 with 64 gives 1351 / 64 = 21,
// times 64 = 1344.
int AlignUp(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

constexpr char H265DecoderImpl::kEventHistogram[];

H265DecoderImpl::H265DecoderImpl() : ffmpeg_buffer_pool_(true), converted_buffer_pool_(false) {}

H265DecoderImpl::~H265DecoderImpl() { Release(); }

// The flag survives Release, so a decoder that is initialised again still counts once in the
// histogram.
void H265DecoderImpl::ReportInit() {
  if (has_reported_init_) return;
  RTC_HISTOGRAM_ENUMERATION(kEventHistogram, kEventInit, kEventMax);
  has_reported_init_ = true;
}

// Only the first error of an instance is counted, however many calls fail afterwards.
void H265DecoderImpl::ReportError() {
  if (has_reported_error_) return;
  RTC_HISTOGRAM_ENUMERATION(kEventHistogram, kEventError, kEventMax);
  has_reported_error_ = true;
}

// Null settings are accepted and leave the picture size to the stream; settings for another codec
// are refused before the current decoder state is touched.
int32_t H265DecoderImpl::InitDecode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/) {
  ReportInit();
  if (codec_settings && codec_settings->codecType != kVideoCodecH265) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Drops the context, frame, packet and pending entries of an earlier InitDecode, so repeated
  // calls neither leak nor match old metadata to new pictures.
  int32_t ret = Release();
  if (ret != WEBRTC_VIDEO_CODEC_OK) {
    ReportError();
    return ret;
  }
  // libavcodec reports every damaged slice on stderr; the engine logs its own error instead.
  static std::once_flag quiet;
  // The log level is global to libavutil, not per context, hence once per process rather than once
  // per decoder.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (!codec) {
    RTC_LOG(LS_ERROR) << "FFmpeg H.265 decoder not found.";
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  av_context_ = avcodec_alloc_context3(codec);
  av_frame_ = av_frame_alloc();
  av_packet_ = av_packet_alloc();
  if (!av_context_ || !av_frame_ || !av_packet_) {
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  av_context_->codec_type = AVMEDIA_TYPE_VIDEO;
  av_context_->codec_id = AV_CODEC_ID_HEVC;
  // The size is only a starting value; DeliverFrame checks the dimensions of each decoded picture
  // again.
  if (codec_settings && CodecDimensionsOk(codec_settings->width, codec_settings->height)) {
    av_context_->coded_width = codec_settings->width;
    av_context_->coded_height = codec_settings->height;
  }
  av_context_->pix_fmt = AV_PIX_FMT_YUV420P;
  av_context_->extradata = nullptr;
  av_context_->extradata_size = 0;
  // One thread, so every picture comes out in the Decode call that completes it.
  av_context_->thread_count = 1;
  av_context_->thread_type = FF_THREAD_SLICE;
  av_context_->get_buffer2 = AVGetBuffer2;
  // AVGetBuffer2 is a static callback and gets back to this object, and so to its pool, through
  // this pointer.
  av_context_->opaque = this;
  av_context_->max_pixels = kMaxCodecPixels;
  // Damage is an error, not a concealed picture.
  av_context_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;

  ret = avcodec_open2(av_context_, codec, nullptr);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_open2 error: " << ret;
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Works from any state, including a half-finished InitDecode, since each pointer is tested and
// then nulled. The registered callback is kept, so it need not be set again after a new
// InitDecode.
int32_t H265DecoderImpl::Release() {
  // Pictures still held by libavcodec go back to the pool with the context.
  if (av_context_) avcodec_free_context(&av_context_);
  if (av_frame_) av_frame_free(&av_frame_);
  if (av_packet_) av_packet_free(&av_packet_);
  if (sws_) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
  pending_.clear();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H265DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decoded_image_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Called by libavcodec when it needs memory for a picture. On success the frame's planes point
// into an I420Buffer and buf[0] owns a reference to it; a negative return makes the decode fail.
int H265DecoderImpl::AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int flags) {
  H265DecoderImpl* decoder = static_cast<H265DecoderImpl*>(context->opaque);
  if (!IsI420Format(av_frame->format) || context->lowres != 0) {
    // Main 10 and other layouts go into libavcodec's own buffers; DeliverFrame converts them.
    return avcodec_default_get_buffer2(context, av_frame, flags);
  }
  int width = av_frame->width;
  int height = av_frame->height;
  int linesize_align[AV_NUM_DATA_POINTERS];
  // Enlarges width and height in place to what the codec may write, so the buffer can be larger
  // than the visible picture.
  avcodec_align_dimensions2(context, &width, &height, linesize_align);
  const int ret = av_image_check_size(static_cast<unsigned int>(width), static_cast<unsigned int>(height), 0, nullptr);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "Invalid picture size " << width << "x" << height;
    decoder->ReportError();
    return ret;
  }
  const int stride_y = AlignUp(width, kRowAlignment);
  // Chroma width rounds up for odd sizes. For width 1288 the luma stride is 1344, and chroma 644
  // gives a stride of 704.
  const int stride_uv = AlignUp((width + 1) / 2, kRowAlignment);
  rtc::scoped_refptr<I420Buffer> buffer =
      decoder->ffmpeg_buffer_pool_.CreateBuffer(width, height, stride_y, stride_uv, stride_uv);
  // Pictures the application still holds keep their pool buffers: past the pool's size, decoding goes on
  // into buffers of its own rather than failing.
  if (!buffer) buffer = I420Buffer::Create(width, height, stride_y, stride_uv, stride_uv);
  if (!buffer) return AVERROR(ENOMEM);

  av_frame->data[0] = buffer->MutableDataY();
  av_frame->data[1] = buffer->MutableDataU();
  av_frame->data[2] = buffer->MutableDataV();
  av_frame->linesize[0] = buffer->StrideY();
  av_frame->linesize[1] = buffer->StrideU();
  av_frame->linesize[2] = buffer->StrideV();
  // Covers all three planes, counted from the start of Y: strides 1280 and 640 with height 720
  // give 921600 + 2 * 230400 = 1382400 bytes.
  const size_t size = static_cast<size_t>(stride_y) * height + 2 * static_cast<size_t>(stride_uv) * buffer->ChromaHeight();
  // libavcodec's reference keeps the pooled buffer in use until it lets go of the picture.
  auto* holder = new rtc::scoped_refptr<I420Buffer>(buffer);
  av_frame->buf[0] = av_buffer_create(av_frame->data[0], static_cast<int>(size), AVFreeBuffer2, holder, 0);
  if (!av_frame->buf[0]) {
    // Without an AVBufferRef, AVFreeBuffer2 will never run, so the holder has to be deleted here.
    delete holder;
    return AVERROR(ENOMEM);
  }
  return 0;
}

// Runs when the last libavcodec reference goes. It drops one reference only; the pixels live on
// while a delivered frame still holds the buffer.
void H265DecoderImpl::AVFreeBuffer2(void* opaque, uint8_t* /*data*/) {
  delete static_cast<rtc::scoped_refptr<I420Buffer>*>(opaque);
}

// One call may deliver no picture, one or several. A null or empty image is refused before
// libavcodec sees it, since an empty packet would tell it the stream has ended.
int32_t H265DecoderImpl::Decode(const EncodedImage& input_image, bool /*missing_frames*/, int64_t render_time_ms) {
  if (!av_context_) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!decoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitDecode() has been called, but a callback function has not been set with "
                           "RegisterDecodeCompleteCallback()";
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!input_image.data() || input_image.size() == 0) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // The packet size is an int, and the padding added below has to fit as well.
  if (input_image.size() > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  // libavcodec's bitstream readers may read beyond the end of the data, so the input is copied and
  // followed by zeroed padding. Reusing padded_ saves an allocation per call.
  padded_.assign(input_image.data(), input_image.data() + input_image.size());
  padded_.resize(input_image.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(av_packet_);
  av_packet_->data = padded_.data();
  av_packet_->size = static_cast<int>(input_image.size());
  // The RTP timestamp travels through libavcodec as pts and comes back on the picture, which is
  // how reordered output finds its input.
  av_packet_->pts = input_image.Timestamp();
  int ret = avcodec_send_packet(av_context_, av_packet_);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_send_packet error: " << ret;
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  // Done only after libavcodec has accepted the packet, so a refused one leaves no entry in
  // pending_, and before receiving, so that a picture finished in this call finds its entry.
  h265_bitstream_parser_.ParseBitstream(input_image.data(), input_image.size());
  PendingInput input;
  input.rtp_timestamp = input_image.Timestamp();
  input.ntp_time_ms = input_image.ntp_time_ms_;
  input.render_time_ms = render_time_ms;
  input.rotation = input_image.rotation_;
  if (input_image.ColorSpace()) input.color_space = *input_image.ColorSpace();
  input.qp = h265_bitstream_parser_.GetLastSliceQp();
  pending_.push_back(input);
  // A 33rd entry pushes out the oldest.
  if (pending_.size() > kMaxPendingInputs) pending_.pop_front();

  // Every picture libavcodec has finished goes out now; none may be ready yet.
  int32_t result = WEBRTC_VIDEO_CODEC_OK;
  while (true) {
    ret = avcodec_receive_frame(av_context_, av_frame_);
    if (ret == AVERROR(EAGAIN)) break;
    if (ret < 0) {
      RTC_LOG(LS_ERROR) << "avcodec_receive_frame error: " << ret;
      ReportError();
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // A picture that fails to go out sets the result but does not stop the loop, so later finished
    // pictures are still delivered.
    if (DeliverFrame() != WEBRTC_VIDEO_CODEC_OK) result = WEBRTC_VIDEO_CODEC_ERROR;
    // Gives up the decoder's own reference; a delivered frame keeps the pixels alive by itself.
    av_frame_unref(av_frame_);
  }
  return result;
}

// Returns an error without calling the callback when the picture is damaged, outside the size
// limits or cannot be converted.
int32_t H265DecoderImpl::DeliverFrame() {
  if ((av_frame_->flags & AV_FRAME_FLAG_CORRUPT) || av_frame_->decode_error_flags) {
    RTC_LOG(LS_WARNING) << "H265DecoderImpl: damaged picture dropped";
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (!CodecDimensionsOk(av_frame_->width, av_frame_->height)) return WEBRTC_VIDEO_CODEC_ERROR;

  PendingInput input;
  input.rtp_timestamp = static_cast<uint32_t>(av_frame_->pts);
  // Takes the oldest entry if timestamps repeat. With no match, for example after the entry was
  // pushed out, the picture still goes out with the timestamp from pts and defaults for the rest.
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingInput& p) { return p.rtp_timestamp == input.rtp_timestamp; });
  if (it != pending_.end()) {
    input = *it;
    pending_.erase(it);
  }

  rtc::scoped_refptr<I420BufferInterface> buffer;
  // For these formats the opaque pointer is the holder made in AVGetBuffer2. Changing the format
  // test in one place only would cast foreign memory here.
  if (IsI420Format(av_frame_->format) && av_frame_->buf[0]) {
    // The picture is one of our pooled buffers; libavcodec's cropping moved the plane pointers.
    rtc::scoped_refptr<I420Buffer> pooled =
        *static_cast<rtc::scoped_refptr<I420Buffer>*>(av_buffer_get_opaque(av_frame_->buf[0]));
    // The capture is what keeps the pooled buffer alive: it is released when the wrapper is
    // destroyed, possibly long after Decode has returned.
    buffer = WrapI420Buffer(av_frame_->width, av_frame_->height, av_frame_->data[0], av_frame_->linesize[0],
                            av_frame_->data[1], av_frame_->linesize[1], av_frame_->data[2], av_frame_->linesize[2],
                            [pooled] {});
  } else {
    rtc::scoped_refptr<I420Buffer> converted = converted_buffer_pool_.CreateBuffer(av_frame_->width, av_frame_->height);
    if (!converted) converted = I420Buffer::Create(av_frame_->width, av_frame_->height);
    if (!converted) return WEBRTC_VIDEO_CODEC_MEMORY;
    // Reuses the context while size and format stay the same and replaces it when they change, so
    // sws_ must take the returned pointer each time.
    sws_ = sws_getCachedContext(sws_, av_frame_->width, av_frame_->height, static_cast<AVPixelFormat>(av_frame_->format),
                                av_frame_->width, av_frame_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
    if (!sws_) {
      RTC_LOG(LS_WARNING) << "H265DecoderImpl: no conversion from pixel format " << av_frame_->format;
      ReportError();
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    uint8_t* planes[4] = {converted->MutableDataY(), converted->MutableDataU(), converted->MutableDataV(), nullptr};
    int strides[4] = {converted->StrideY(), converted->StrideU(), converted->StrideV(), 0};
    sws_scale(sws_, av_frame_->data, av_frame_->linesize, 0, av_frame_->height, planes, strides);
    buffer = converted;
  }

  // A colour space that came with the encoded image wins over the one read from the stream.
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_timestamp_rtp(input.rtp_timestamp)
                         .set_timestamp_ms(input.render_time_ms)
                         .set_ntp_time_ms(input.ntp_time_ms)
                         .set_rotation(input.rotation)
                         .set_color_space(input.color_space ? *input.color_space : ExtractH265ColorSpace(av_context_))
                         .build();
  std::optional<uint8_t> qp;
  if (input.qp) qp = static_cast<uint8_t>(*input.qp);
  decoded_image_callback_->Decoded(frame, std::nullopt, qp);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
