/*
 * Decodes H.264 through the platform's asynchronous AVCodec API, with one worker thread that owns
 * the codec. Decode copies the payload and posts it; the worker takes an input buffer that the
 * codec's thread has put on input_list_, fills it and pushes it. The output callback posts back to
 * the worker, where HandleOutput converts the picture to I420 and delivers it. input_list_ is
 * shared between the threads under input_mutex_, while frame_infos_ stays on the worker and pairs
 * outputs with inputs by order. InitDecode must succeed before Decode accepts frames.
 */
#include "modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_decoder.h"

#include <libyuv.h>
#include <multimedia/player_framework/native_avcapability.h>
#include <multimedia/player_framework/native_avcodec_videodecoder.h>

#include <chrono>
#include <cstring>

#include "api/video/i420_buffer.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace webrtc {

namespace {

// Waits look at the engine clock this often (real time), so they run on fake time in tests.
constexpr int kDecoderWaitSliceMs = 2;

// Logs only; the code after it decides whether to carry on.
#define DECODER_EXEC_FAILED(name, code) \
  RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Exec Func " << name << " Ret Failed: " << (code)

}  // namespace

OHOSH264HardwareDecoder::OHOSH264HardwareDecoder() : worker_(rtc::Thread::Create()) {
  worker_->SetName("InnerDecoder", this);
  worker_->Start();
}

OHOSH264HardwareDecoder::~OHOSH264HardwareDecoder() {
  // The worker may be waiting in DecodeOnWorker for an input buffer. Setting released_ and waking
  // it first lets that wait end, so the blocking call below gets its turn.
  released_ = true;
  input_signal_.notify_all();
  worker_->Invoke<void>(RTC_FROM_HERE, [this] { ReleaseOnWorker(); });
  worker_->Stop();
}

// Returns once the tasks posted before it have run; pictures the codec has not yet handed out are
// not waited for. It must not be called on the worker, which would then wait for a task queued
// behind itself.
void OHOSH264HardwareDecoder::Flush() {
  // Behind the posted work (a blocking call would run ahead of it).
  rtc::Event done;
  worker_->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

int32_t OHOSH264HardwareDecoder::InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) {
  (void)number_of_cores;
  if (!codec_settings) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  const VideoCodec copy = *codec_settings;
  // Invoke blocks until the worker is done, so capturing the local copy by reference holds.
  return worker_->Invoke<int32_t>(RTC_FROM_HERE, [this, &copy] { return InitDecodeOnWorker(copy); });
}

// Runs on the worker, called by InitDecode and by DecodeOnWorker when the codec has to be set up
// again. Any earlier codec is torn down first, which also lowers codec_ready_; a setup that fails
// leaves it down, so Decode answers uninitialized.
int32_t OHOSH264HardwareDecoder::InitDecodeOnWorker(const VideoCodec& settings) {
  RTC_LOG(LS_ERROR) << "[OHOS264Decoder] InitDecode:" << settings.width << "x" << settings.height;
  ReleaseOnWorker();
  capability_ = OH_AVCodec_GetCapability(OH_AVCODEC_MIMETYPE_VIDEO_AVC, false);
  settings_ = settings;
  if (!capability_) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  // The ranges serve the log line only. A failed query shows as 0-0, and a size outside the ranges
  // does not stop the setup here.
  OH_AVRange widths{0, 0}, heights{0, 0}, widths_for_height{0, 0};
  int ret = OH_AVCapability_GetVideoWidthRange(capability_, &widths);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_AVCapability_GetVideoWidthRange", ret);
  ret = OH_AVCapability_GetVideoHeightRange(capability_, &heights);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_AVCapability_GetVideoHeightRange", ret);
  ret = OH_AVCapability_GetVideoWidthRangeForHeight(capability_, settings_.height, &widths_for_height);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_AVCapability_GetVideoWidthRangeForHeight", ret);
  RTC_LOG(LS_ERROR) << "[OHOS264Decoder]OH_AVCapability_IsVideoSizeSupported:" << settings_.width << "x"
                    << settings_.height << " WidthRange:" << widths.minVal << "-" << widths.maxVal
                    << " HeightRange:" << heights.minVal << "-" << heights.maxVal
                    << " HeightRange2:" << widths_for_height.minVal << "-" << widths_for_height.maxVal;
  const int32_t* formats = nullptr;
  uint32_t count = 0;
  bool i420 = false, nv21 = false, rgba = false;
  if (OH_AVCapability_GetVideoSupportedPixelFormats(capability_, &formats, &count) == AV_ERR_OK) {
    for (uint32_t i = 0; i < count; ++i) {
      RTC_LOG(LS_INFO) << "[OHOS264Decoder] Support Type:" << formats[i];
      i420 = i420 || formats[i] == AV_PIXEL_FORMAT_YUVI420;
      nv21 = nv21 || formats[i] == AV_PIXEL_FORMAT_NV21;
      rgba = rgba || formats[i] == AV_PIXEL_FORMAT_RGBA;
    }
  }
  // Zero marks that none was found. I420 comes first since HandleOutput then only copies planes;
  // NV21 needs its chroma split and RGBA a colour conversion.
  pixel_format_ = i420 ? AV_PIXEL_FORMAT_YUVI420 : nv21 ? AV_PIXEL_FORMAT_NV21 : rgba ? AV_PIXEL_FORMAT_RGBA : 0;
  if (!pixel_format_) {
    RTC_LOG(LS_INFO) << "[OHOS264Decoder] Init Decoder Failed Can`t Find Support Pixel";
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // Creating by the capability's name gives the same codec whose pixel formats were just examined.
  codec_ = OH_VideoDecoder_CreateByName(OH_AVCapability_GetName(capability_));
  if (!codec_) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  OH_AVFormat* format = OH_AVFormat_Create();
  if (!format) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, settings_.width))
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder]OH_AVFormat_SetIntValue OH_MD_KEY_WIDTH fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, settings_.height))
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder]OH_AVFormat_SetIntValue OH_MD_KEY_HEIGHT fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, pixel_format_))
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder]OH_AVFormat_SetIntValue OH_MD_KEY_PIXEL_FORMAT fail";
  // A decoder that could not be set up must not report success.
  bool ok = true;
  // Configure, callbacks, Prepare and Start must come in this order. A failure does not skip the
  // later calls, so each logs its own result, while ok remembers that one failed.
  ret = OH_VideoDecoder_Configure(codec_, format);
  OH_AVFormat_Destroy(format);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Configure", ret);
  ok = ok && ret == AV_ERR_OK;
  OH_AVCodecCallback callbacks{&OnCodecError, &OnStreamChanged, &OnNeedInputData, &OnNewOutputData};
  // The codec's thread gets this as a bare pointer, so the object has to outlive the codec; the
  // destructor destroys the codec before it stops the worker.
  ret = OH_VideoDecoder_RegisterCallback(codec_, callbacks, this);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_RegisterCallback", ret);
  ok = ok && ret == AV_ERR_OK;
  ret = OH_VideoDecoder_Prepare(codec_);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Prepare", ret);
  ok = ok && ret == AV_ERR_OK;
  ret = OH_VideoDecoder_Start(codec_);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Start", ret);
  ok = ok && ret == AV_ERR_OK;
  if (!ok) {
    ReleaseOnWorker();
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // Until OnStreamChanged reports otherwise, pictures are taken to have the configured size.
  stream_width_ = settings_.width;
  stream_height_ = settings_.height;
  released_ = false;
  // Raised last: the release store pairs with the acquire load in Decode, so a caller that sees
  // true also sees the finished setup.
  codec_ready_.store(true, std::memory_order_release);
  RTC_LOG(LS_INFO) << "[OHOS264Decoder]Init OHOS HardWare Success";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t OHOSH264HardwareDecoder::Decode(const EncodedImage& image, bool missing_frames, int64_t render_time_ms) {
  (void)missing_frames;
  (void)render_time_ms;
  // codec_ belongs to the worker, which sets the codec up again on its own; this thread sees only the flag.
  if (!codec_ready_.load(std::memory_order_acquire)) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder Is Null";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // An empty image is skipped with OK and leaves no frame record.
  if (image.size() == 0 || !image.data()) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decode Image Size Is 0";
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // The task runs after Decode has returned, when the caller may reuse its memory, so the payload
  // is copied. The shared pointer keeps copies of the lambda from copying the bytes again.
  auto bytes = std::make_shared<std::vector<uint8_t>>(image.data(), image.data() + image.size());
  EncodedImage copy = image;
  copy.ClearEncodedData();
  worker_->PostTask(RTC_FROM_HERE, [this, copy, bytes] { DecodeOnWorker(copy, bytes); });
  // OK means queued. Failures on the worker are only logged.
  return WEBRTC_VIDEO_CODEC_OK;
}

void OHOSH264HardwareDecoder::DecodeOnWorker(const EncodedImage& image,
                                             const std::shared_ptr<std::vector<uint8_t>>& bytes) {
  // Zero means the size is not given. A change updates settings_ alone: it becomes the output size
  // in HandleOutput and the size for the next setup, while the running codec reports its own size
  // through OnStreamChanged.
  if (image._encodedWidth && image._encodedHeight &&
      (image._encodedWidth != settings_.width || image._encodedHeight != settings_.height)) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decode Image Size Change:" << settings_.width << "x" << settings_.height
                      << " -> " << image._encodedWidth << "x" << image._encodedHeight;
    settings_.width = static_cast<unsigned short>(image._encodedWidth);
    settings_.height = static_cast<unsigned short>(image._encodedHeight);
  }
  uint32_t index = 0;
  OH_AVBuffer* buffer = nullptr;
  // A timeout only logs and goes round to wait again. The loop ends with a buffer, without a
  // codec, or when released_ is seen after a wait, and in the last two cases the image is dropped.
  for (;;) {
    if (!codec_) {
      RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder Buffer or Decoder Is Null:" << -1;
      return;
    }
    std::unique_lock<std::mutex> lock(input_mutex_);
    if (!input_list_.empty()) {
      std::tie(index, buffer) = input_list_.front();
      input_list_.pop_front();
      break;
    }
    const int64_t deadline = rtc::TimeMillis() + kInputWaitMs;
    // released_ is set without input_mutex_, so a notify can fall between this test and the wait;
    // the short slice keeps such a miss from lasting.
    while (input_list_.empty() && !released_ && rtc::TimeMillis() < deadline)
      input_signal_.wait_for(lock, std::chrono::milliseconds(kDecoderWaitSliceMs));
    if (input_list_.empty() && !released_)
      RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Wait InputBuffer Data Failed For 3 Second";
    if (released_) {
      RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder Release";
      return;
    }
  }
  uint8_t* address = buffer ? OH_AVBuffer_GetAddr(buffer) : nullptr;
  if (!address || bytes->size() > static_cast<size_t>(std::max(0, OH_AVBuffer_GetCapacity(buffer)))) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] OH_AVBuffer_GetAddr or copy.buffer() Is Null:" << index;
    std::lock_guard<std::mutex> lock(input_mutex_);
    // The image is dropped, but the codec still counts this buffer as handed out, so it goes back
    // to the front for the next image.
    input_list_.push_front({index, buffer});
    return;
  }
  std::memcpy(address, bytes->data(), bytes->size());
  const uint32_t flags = image._frameType == VideoFrameType::kVideoFrameKey ? AVCODEC_BUFFER_FLAGS_SYNC_FRAME
                                                                            : AVCODEC_BUFFER_FLAGS_NONE;
  // The time stamp stays 0, as the frame's times travel in frame_infos_ and not through the codec.
  OH_AVCodecBufferAttr attr{0, static_cast<int32_t>(bytes->size()), 0, flags};
  int ret = OH_AVBuffer_SetBufferAttr(buffer, &attr);
  if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_AVBuffer_SetBufferAttr", ret);
  // The record is there before the codec can answer; a push that fails leaves none.
  frame_infos_.push_back({image.Timestamp(), image.ntp_time_ms_, image.capture_time_ms_,
                          static_cast<int32_t>(image.rotation_)});
  ret = OH_VideoDecoder_PushInputBuffer(codec_, index);
  if (ret == AV_ERR_INVALID_STATE) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] OH_VideoDecoder_PushInputBuffer Failed:" << index << " Ret:" << ret
                      << " ReInit Decoder";
    // No output will come for this input; a record left behind would give its times to the next
    // picture.
    frame_infos_.pop_back();
    // settings_ may already hold a new image size, which the fresh codec then starts with. The
    // image that met the error is not pushed again.
    const VideoCodec settings = settings_;
    InitDecodeOnWorker(settings);
    return;
  }
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] OH_VideoDecoder_PushInputBuffer Failed:" << index << " Ret:" << ret;
    frame_infos_.pop_back();
  }
}

// HandleOutput reads callback_ on the worker without a lock, so it has to be set before frames are
// decoded.
int32_t OHOSH264HardwareDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t OHOSH264HardwareDecoder::Release() {
  // Only a call from another thread can find the worker waiting for input. On the worker itself,
  // as from within Decoded, there is no such wait to end.
  if (!worker_->IsCurrent()) {
    released_ = true;
    input_signal_.notify_all();
  }
  return worker_->Invoke<int32_t>(RTC_FROM_HERE, [this] { return ReleaseOnWorker(); });
}

// Also valid without a codec, when it only clears the state. Lowering codec_ready_ first makes
// Decode refuse new images during the teardown, and failures of the codec calls are logged while
// the result stays OK.
int32_t OHOSH264HardwareDecoder::ReleaseOnWorker() {
  codec_ready_.store(false, std::memory_order_release);
  frame_infos_.clear();
  if (codec_) {
    int ret = OH_VideoDecoder_Flush(codec_);
    if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Flush", ret);
    ret = OH_VideoDecoder_Stop(codec_);
    if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Stop", ret);
    ret = OH_VideoDecoder_Destroy(codec_);
    if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_Destroy", ret);
    codec_ = nullptr;
  }
  // Only once the codec is gone: its thread can offer input buffers until then, and a buffer of a destroyed
  // codec left on the list would be written by the next codec's first decode.
  std::lock_guard<std::mutex> lock(input_mutex_);
  input_list_.clear();
  return WEBRTC_VIDEO_CODEC_OK;
}

// Only logs. The codec is set up again when a later push in DecodeOnWorker returns
// AV_ERR_INVALID_STATE.
void OHOSH264HardwareDecoder::OnCodecError(OH_AVCodec* codec, int32_t error_code, void* user_data) {
  (void)codec;
  (void)user_data;
  RTC_LOG(LS_ERROR) << "[OHOS264Decoder] OnCodecError:" << error_code;
}

void OHOSH264HardwareDecoder::OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data) {
  (void)codec;
  auto* decoder = static_cast<OHOSH264HardwareDecoder*>(user_data);
  int32_t width = 0, height = 0;
  if (!OH_AVFormat_GetIntValue(format, OH_MD_KEY_WIDTH, &width) ||
      !OH_AVFormat_GetIntValue(format, OH_MD_KEY_HEIGHT, &height))
    DECODER_EXEC_FAILED("OH_AVFormat_GetIntValue", AV_ERR_INVALID_VAL);
  if (!decoder) return;
  // The sizes are read before posting, so the task holds plain numbers and not the codec's format.
  // Going through the worker's queue puts the new size ahead of pictures reported after it.
  decoder->worker_->PostTask(RTC_FROM_HERE, [decoder, width, height] {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] OnStreamChanged " << width << "x" << height;
    decoder->stream_width_ = width;
    decoder->stream_height_ = height;
  });
}

// Runs on the codec's thread and fills the list directly. Posting to the worker would not do,
// since the worker may be blocked in DecodeOnWorker waiting for this very buffer.
void OHOSH264HardwareDecoder::OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer,
                                              void* user_data) {
  (void)codec;
  auto* decoder = static_cast<OHOSH264HardwareDecoder*>(user_data);
  if (!decoder) return;
  {
    std::lock_guard<std::mutex> lock(decoder->input_mutex_);
    decoder->input_list_.push_back({index, buffer});
  }
  decoder->input_signal_.notify_all();
}

void OHOSH264HardwareDecoder::OnNewOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer,
                                              void* user_data) {
  (void)codec;
  auto* decoder = static_cast<OHOSH264HardwareDecoder*>(user_data);
  if (!decoder) return;
  // The worker owns codec_ and frame_infos_, so the picture is handled there; its buffer stays
  // taken until HandleOutput frees it.
  decoder->worker_->PostTask(RTC_FROM_HERE, [decoder, index, buffer] { decoder->HandleOutput(index, buffer); });
}

// Each exit with a live codec gives the buffer back once, or the codec would run short of output
// buffers. Without a codec there is nothing to return it to.
void OHOSH264HardwareDecoder::HandleOutput(uint32_t index, OH_AVBuffer* buffer) {
  auto free_buffer = [&] {
    const int ret = codec_ ? OH_VideoDecoder_FreeOutputBuffer(codec_, index) : AV_ERR_OK;
    if (ret != AV_ERR_OK) DECODER_EXEC_FAILED("OH_VideoDecoder_FreeOutputBuffer", ret);
  };
  if (frame_infos_.empty()) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder OnNewOutputData Fail info empty";
    free_buffer();
    return;
  }
  const FrameInfo info = frame_infos_.front();
  // Taken before the picture is checked, so a rejected picture still uses up its record and later
  // ones stay in step.
  frame_infos_.pop_front();
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder OnNewOutputData Fail coder nullptr";
    return;
  }
  OH_AVCodecBufferAttr attr{0, 0, 0, 0};
  int ret = OH_AVBuffer_GetBufferAttr(buffer, &attr);
  const uint8_t* address = OH_AVBuffer_GetAddr(buffer);
  if (ret != AV_ERR_OK || !address) {
    DECODER_EXEC_FAILED("OH_AVBuffer_GetBufferAttr", ret);
    free_buffer();
    return;
  }
  // This is the size to deliver; stream_width_ and stream_height_ describe what the codec wrote,
  // which may be larger.
  const int width = settings_.width, height = settings_.height;
  if (attr.size <= 0) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder OnNewOutputData Fail size:" << width << "x" << height;
    free_buffer();
    return;
  }
  const int64_t bytes_per_pixel = pixel_format_ == AV_PIXEL_FORMAT_RGBA ? 4 : 0;
  // At 1920x1080 this is 8294400 bytes for RGBA and 3110400 for the 4:2:0 formats. The 64-bit cast
  // comes first so that the product cannot overflow an int.
  const int64_t expected = bytes_per_pixel ? static_cast<int64_t>(stream_width_) * stream_height_ * 4
                                           : static_cast<int64_t>(stream_width_) * stream_height_ * 3 / 2;
  // The size must match exactly because the conversion below takes rows as packed, without
  // padding. The last test keeps the read inside the buffer.
  if (attr.size != expected || attr.offset < 0 ||
      static_cast<int64_t>(attr.offset) + attr.size > OH_AVBuffer_GetCapacity(buffer)) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder OnNewOutputData Fail For YUV size:" << attr.size
                      << " offset:" << attr.offset << " " << stream_width_ << "x" << stream_height_;
    free_buffer();
    return;
  }
  // A larger picture is cropped from the top left: 640x368 for a 640x360 frame loses its bottom 8
  // rows. A smaller one would make the conversion read past the picture.
  if (stream_width_ < width || stream_height_ < height) {
    RTC_LOG(LS_ERROR) << "[OHOS264Decoder] Decoder OnNewOutputData Fail For Size:" << stream_width_ << "x"
                      << stream_height_ << " < " << width << "x" << height;
    free_buffer();
    return;
  }
  // libyuv names 32-bit formats from the high byte of a little-endian word, so its ABGR is R, G,
  // B, A in memory, the platform's RGBA.
  const uint32_t fourcc = pixel_format_ == AV_PIXEL_FORMAT_YUVI420 ? libyuv::FOURCC_I420
                          : pixel_format_ == AV_PIXEL_FORMAT_NV21  ? libyuv::FOURCC_NV21
                                                                   : libyuv::FOURCC_ABGR;
  rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(width, height);
  ret = libyuv::ConvertToI420(address + attr.offset, attr.size, i420->MutableDataY(), i420->StrideY(),
                              i420->MutableDataU(), i420->StrideU(), i420->MutableDataV(), i420->StrideV(), 0, 0,
                              stream_width_, stream_height_, width, height, libyuv::kRotate0, fourcc);
  // The pixels now live in i420, so the codec gets its buffer back before the callback runs,
  // however long that takes.
  free_buffer();
  if (ret != 0) {
    DECODER_EXEC_FAILED("libyuv::ConvertToI420", ret);
    return;
  }
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(i420)
                         .set_timestamp_rtp(info.rtp_timestamp)
                         .set_timestamp_ms(info.capture_time_ms)
                         .set_ntp_time_ms(info.ntp_time_ms)
                         .set_rotation(static_cast<VideoRotation>(info.rotation))
                         .build();
  // Runs on the worker, so a slow callback holds up decoding, and calling Flush from it would
  // never return.
  if (callback_) callback_->Decoded(frame);
}

}  // namespace webrtc
