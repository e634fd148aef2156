/*
 * Decodes VP8 frames with libvpx and hands the pictures to a registered callback. InitDecode must
 * succeed and a callback must be set before Decode does any work. Decode checks the frame header,
 * runs libvpx, then copies the picture out and delivers it before returning. The flag
 * have_key_frame_ links the calls: a good key frame lets delta frames through, and a failed or
 * damaged decode shuts them out until the next good key frame.
 */
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "api/video/i420_buffer.h"
#include "libyuv.h"
#include "modules/video_coding/codecs/codec_limits.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// The VP8 frame tag: bit 0 of the first byte is 0 for key frames, which carry a start code and the picture
// size (RFC 6386 section 9.1).
struct Vp8KeyFrameHeader {
  int width;
  int height;
};

bool IsVp8KeyFrame(const uint8_t* data, size_t size) {
  return size >= 1 && (data[0] & 0x01) == 0;
}

// Needs ten bytes: the three-byte frame tag, the start code, then width and height as
// little-endian 16-bit words. Only the low 14 bits are the size, as the top two hold a scaling
// hint. Bytes 0x80 0x02 give 0x0280, a width of 640.
bool ParseVp8KeyFrameHeader(const uint8_t* data, size_t size, Vp8KeyFrameHeader* header) {
  if (size < 10) return false;
  if (data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return false;
  header->width = (data[6] | (data[7] << 8)) & 0x3fff;
  header->height = (data[8] | (data[9] << 8)) & 0x3fff;
  return true;
}

}  // namespace

LibvpxVp8Decoder::LibvpxVp8Decoder() = default;

LibvpxVp8Decoder::~LibvpxVp8Decoder() {
  Release();
}

int32_t LibvpxVp8Decoder::InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) {
  if (codec_settings && codec_settings->codecType != kVideoCodecVP8) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  (void)number_of_cores;
  Release();
  decoder_ = std::make_unique<vpx_codec_ctx>();
  vpx_codec_dec_cfg_t config{};
  config.threads = 1;
  if (vpx_codec_dec_init(decoder_.get(), vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK) {
    decoder_.reset();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  inited_ = true;
  have_key_frame_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Can run repeatedly, since inited_ lets vpx_codec_destroy see only an initialised context. The
// callback is kept, so a later InitDecode needs no new registration.
int32_t LibvpxVp8Decoder::Release() {
  if (inited_) vpx_codec_destroy(decoder_.get());
  inited_ = false;
  decoder_.reset();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Decoder::Decode(const EncodedImage& input_image, bool missing_frames, int64_t render_time_ms) {
  (void)missing_frames;
  if (!inited_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!input_image.data() || input_image.size() == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Caps the input at 16 MiB, which also keeps the cast to unsigned int below lossless.
  if (input_image.size() > (1u << 24)) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  const bool is_key = IsVp8KeyFrame(input_image.data(), input_image.size());
  // Checks the announced size before libvpx sees the data, so an oversized picture is refused
  // before the library allocates for it.
  if (is_key) {
    Vp8KeyFrameHeader header;
    if (!ParseVp8KeyFrameHeader(input_image.data(), input_image.size(), &header) ||
        !CodecDimensionsOk(header.width, header.height)) {
      RTC_LOG(LS_WARNING) << "LibvpxVp8Decoder: key frame with no usable picture size";
      have_key_frame_ = false;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  } else if (!have_key_frame_) {
    RTC_LOG(LS_WARNING) << "LibvpxVp8Decoder: delta frame before the first key frame";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  if (vpx_codec_decode(decoder_.get(), input_image.data(), static_cast<unsigned int>(input_image.size()), nullptr,
                       0) != VPX_CODEC_OK) {
    RTC_LOG(LS_WARNING) << "LibvpxVp8Decoder: decode failed: " << vpx_codec_error(decoder_.get());
    // The reference pictures can no longer be relied on, so delta frames are refused until a key
    // frame decodes.
    have_key_frame_ = false;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  int corrupted = 0;
  if (vpx_codec_control(decoder_.get(), VP8D_GET_FRAME_CORRUPTED, &corrupted) == VPX_CODEC_OK && corrupted) {
    RTC_LOG(LS_WARNING) << "LibvpxVp8Decoder: damaged picture dropped";
    have_key_frame_ = false;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Set only once the key frame has passed both the decode and the corruption check.
  if (is_key) have_key_frame_ = true;

  vpx_codec_iter_t iter = nullptr;
  vpx_image_t* image = vpx_codec_get_frame(decoder_.get(), &iter);
  if (!image) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;  // An invisible frame (alt-ref).
  if (image->fmt != VPX_IMG_FMT_I420 || !CodecDimensionsOk(image->d_w, image->d_h))
    return WEBRTC_VIDEO_CODEC_ERROR;
  // The image belongs to the decoder and may be overwritten by the next decode, so the callback
  // gets its own copy.
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(image->d_w, image->d_h);
  if (!buffer) return WEBRTC_VIDEO_CODEC_MEMORY;
  libyuv::I420Copy(image->planes[VPX_PLANE_Y], image->stride[VPX_PLANE_Y], image->planes[VPX_PLANE_U],
                   image->stride[VPX_PLANE_U], image->planes[VPX_PLANE_V], image->stride[VPX_PLANE_V],
                   buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                   buffer->MutableDataV(), buffer->StrideV(), image->d_w, image->d_h);
  VideoFrame decoded = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_timestamp_rtp(input_image.Timestamp())
                           .set_timestamp_ms(render_time_ms)
                           .set_ntp_time_ms(input_image.ntp_time_ms_)
                           .set_rotation(input_image.rotation_)
                           .build();
  // The quantizer is optional: if libvpx does not report it, qp_value stays empty and the frame is
  // still delivered.
  int qp = -1;
  std::optional<uint8_t> qp_value;
  if (vpx_codec_control(decoder_.get(), VPXD_GET_LAST_QUANTIZER, &qp) == VPX_CODEC_OK && qp >= 0)
    qp_value = static_cast<uint8_t>(qp);
  callback_->Decoded(decoded, std::nullopt, qp_value);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
