/*
 * Decodes H.264 on the hardware codec and hands out pictures as OES texture frames. InitDecode
 * builds the codec and the GL surface it renders into; Decode fills an input buffer the codec has
 * offered and queues a record of the frame. The output callback matches that record by
 * presentation time, moves it to a second queue and renders; the frame-available callback latches
 * the picture, takes the oldest rendered record and calls the receiver. One mutex guards the input
 * buffers and another both record queues. Release undoes a set-up, whole or partial, and runs
 * before each new one.
 */
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"

#define GL_GLEXT_PROTOTYPES
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <multimedia/player_framework/native_avcapability.h>
#include <multimedia/player_framework/native_avcodec_videodecoder.h>
#include <native_image/native_image.h>
#include <native_window/external_window.h>

#include <chrono>
#include <cstring>

#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {

namespace {

bool g_decoder_probed = false;
bool g_decoder_hardware = false;

// The waits look at the engine clock this often (real time), so they run on fake time in tests.
constexpr int kWaitPollMs = 2;

// Waits on `signal` until `done()` or `wait_ms` of engine time have passed.
template <typename Done>
void WaitUpTo(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, int wait_ms, Done done) {
  // The caller holds `lock`; wait_for gives it up while sleeping, which lets the platform's
  // callbacks change what `done` looks at. The wait can end with `done` still false, so callers
  // test their condition again.
  const int64_t deadline = rtc::TimeMillis() + wait_ms;
  while (!done() && rtc::TimeMillis() < deadline) signal.wait_for(lock, std::chrono::milliseconds(kWaitPollMs));
}

}  // namespace

bool IsOhosHardwareDecoderSupported() {
  if (!g_decoder_probed) {
    g_decoder_probed = true;
    OH_AVCapability* capability = OH_AVCodec_GetCapability(OH_AVCODEC_MIMETYPE_VIDEO_AVC, false);
    // A null capability counts as no hardware, and that answer is remembered just like a positive
    // one.
    g_decoder_hardware = capability && OH_AVCapability_IsHardware(capability);
  }
  return g_decoder_hardware;
}

void ResetOhosHardwareDecoderProbeForTesting() {
  g_decoder_probed = false;
  g_decoder_hardware = false;
}

OhosVideoDecoder::OhosVideoDecoder() {
  texture_info_.type = kOES;
  RTC_LOG(LS_INFO) << "ctor";
  // A failure here is met again, and reported, by InitDecode.
  egl_prepared_ = std::async(std::launch::async, [] { OhosEGLContextManager::Instance().GetEGLContextResource(); });
}

OhosVideoDecoder::~OhosVideoDecoder() {
  RTC_LOG(LS_INFO) << "dtor";
  // Has to happen while the members still exist: the codec and the native image hold `this` as
  // user data, and Release is what detaches them.
  Release();
  if (egl_prepared_.valid()) egl_prepared_.wait();
}

int32_t OhosVideoDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  (void)number_of_cores;
  // What an earlier set-up made (a failed one included) goes first, and a failed one leaves nothing behind:
  // a caller may try again on every frame.
  Release();
  const int32_t result = SetUp(settings);
  if (result != WEBRTC_VIDEO_CODEC_OK) Release();
  return result;
}

// Builds the codec, its GL target and its configuration in that order, then starts it. An early
// return leaves what was made so far in the members and frees nothing itself, because InitDecode
// calls Release on any failure.
int32_t OhosVideoDecoder::SetUp(const VideoCodec* settings) {
  RTC_LOG(LS_INFO) << "Configure enter";
  // Only AVC is opened here: an H.265 stream would not decode on it.
  if (!settings || settings->codecType != kVideoCodecH264) {
    RTC_LOG(LS_ERROR) << "Invalid codec type!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  OH_AVCapability* capability = OH_AVCodec_GetCapabilityByCategory(OH_AVCODEC_MIMETYPE_VIDEO_AVC, false, HARDWARE);
  if (!capability) {
    RTC_LOG(LS_ERROR) << "Hardware not support!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  if (settings->width == 0 || settings->height == 0) {
    RTC_LOG(LS_ERROR) << "Invalid resolution!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  width_ = settings->width;
  height_ = settings->height;
  codec_name_ = OH_AVCapability_GetName(capability);
  codec_ = OH_VideoDecoder_CreateByName(codec_name_.c_str());
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "Create decoder failed!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  RTC_LOG(LS_INFO) << "Create ohos decoder:" << codec_;
  RTC_LOG(LS_INFO) << "Use surface mode";
  // Comes before the codec is configured because it makes native_window_, the surface handed to
  // SetSurface below.
  if (!InitGL()) {
    RTC_LOG(LS_ERROR) << "Init GL context failed!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  OH_AVCodecCallback callbacks{&OhosVideoDecoder::OnError, &OhosVideoDecoder::OnStreamChanged,
                               &OhosVideoDecoder::OnNeedInputBuffer, &OhosVideoDecoder::OnNewOutputBuffer};
  // Registered before the start, since the codec offers its first input buffers through these
  // callbacks and Decode has no other source of them.
  int ret = OH_VideoDecoder_RegisterCallback(codec_, callbacks, this);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Set callback failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  OH_AVFormat* format = OH_AVFormat_Create();
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, static_cast<int32_t>(width_));
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, static_cast<int32_t>(height_));
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_NV12);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY, 1);
  RTC_LOG(LS_INFO) << "Configure decoder:" << codec_name_ << ", w:" << width_ << ", h:" << height_;
  ret = OH_VideoDecoder_Configure(codec_, format);
  // Destroyed before the result is looked at, so the failure return below does not leak the
  // format.
  OH_AVFormat_Destroy(format);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Configure decoder failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  ret = OH_VideoDecoder_SetSurface(codec_, native_window_);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Set surface failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  ret = OH_VideoDecoder_Prepare(codec_);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Prepare decoder failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // From here on callbacks may arrive on other threads, even before this function returns, so the
  // window, texture and context they use are already in place.
  ret = OH_VideoDecoder_Start(codec_);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Start decoder failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

bool OhosVideoDecoder::InitGL() {
  std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!resource) {
    RTC_LOG(LS_ERROR) << "Failed to get EGL context resource!";
    return false;
  }
  egl_context_ = std::make_unique<EGLRenderContext>();
  if (!egl_context_->Init(resource->GetEGLContext())) {
    RTC_LOG(LS_ERROR) << "Failed to init EGL context!";
    return false;
  }
  // A 1x1 surface is enough: nothing is drawn to it, it only lets the context be made current for
  // texture work.
  const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  pbuffer_ = egl_context_->CreatePBufferEglSurface(attributes);
  if (pbuffer_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_ERROR) << "Failed to create EGL surface!";
    return false;
  }
  egl_context_->MakeCurrent(pbuffer_);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture_);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Stays false unless each step below succeeds. Failures fall through instead of returning, so
  // the texture is unbound and the context released on every path.
  bool ok = false;
  native_image_ = OH_NativeImage_Create(texture_, GL_TEXTURE_EXTERNAL_OES);
  if (!native_image_) {
    RTC_LOG(LS_ERROR) << "Failed to create native image!";
  } else if (OH_NativeImage_SetOnFrameAvailableListener(
                 native_image_, OH_OnFrameAvailableListener{this, &OhosVideoDecoder::OnFrameAvailable}) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set frame available listener!";
  } else {
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    native_window_ = OH_NativeImage_AcquireNativeWindow(native_image_);
    if (!native_window_) {
      RTC_LOG(LS_ERROR) << "Failed to acquire native window!";
    } else {
      ok = true;
    }
  }
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  // A context can be current on only one thread at a time. HandleFrameAvailable needs this one on
  // the platform's thread, so the set-up thread lets it go.
  egl_context_->MakeCurrent(EGL_NO_SURFACE);
  texture_info_.textureId = texture_;
  if (ok) RTC_LOG(LS_INFO) << "Init GL context success!";
  return ok;
}

int32_t OhosVideoDecoder::Decode(const EncodedImage& image, bool missing_frames, int64_t render_time_ms) {
  (void)missing_frames;
  (void)render_time_ms;
  if (!codec_) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  // The flag is cleared only after a successful push, so a key frame that fails on its way in
  // leaves the decoder still waiting for one.
  if (waiting_for_key_frame_ && image._frameType != VideoFrameType::kVideoFrameKey) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  // A frame with a zero dimension keeps the last known size. A change does not reconfigure the
  // codec: the new size travels in the frame's record and is applied to the window when its output
  // appears.
  if (image._encodedWidth != 0 && image._encodedHeight != 0 &&
      (image._encodedWidth != width_ || image._encodedHeight != height_)) {
    RTC_LOG(LS_INFO) << "Input video size changed from " << width_ << "x" << height_ << " to "
                     << image._encodedWidth << "x" << image._encodedHeight;
    width_ = image._encodedWidth;
    height_ = image._encodedHeight;
  }
  if (!image.data() || image.size() == 0) {
    RTC_LOG(LS_ERROR) << "Empty input frame!";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  {
    // A backlog is what a loaded machine makes of a burst (frames held while the decoder was set up come at
    // once): it gets time to drain. Refused before the push, so the codec never holds a frame without its record.
    std::unique_lock<std::mutex> lock(info_mutex_);
    WaitUpTo(lock, backlog_signal_, kBacklogWaitMs, [this] { return frame_infos_.size() < kMaxPendingFrames; });
    // Tested again because the wait may have timed out. With 29 records the frame goes in and
    // makes 30; the next one has to wait. Only Decode adds records, so the count cannot grow
    // between here and the push.
    if (frame_infos_.size() >= kMaxPendingFrames) {
      RTC_LOG(LS_ERROR) << "Decoder is far behind input!";
      return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
    }
  }
  uint32_t index = 0;
  OH_AVBuffer* buffer = nullptr;
  {
    std::unique_lock<std::mutex> lock(input_mutex_);
    WaitUpTo(lock, input_signal_, kInputWaitMs, [this] { return !input_buffers_.empty(); });
    if (input_buffers_.empty()) {
      RTC_LOG(LS_ERROR) << "No valid input buffer!";
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // The index names the buffer to the codec and the pointer gives access to its memory, so they
    // are queued and taken as a pair.
    std::tie(index, buffer) = input_buffers_.front();
    input_buffers_.pop_front();
  }
  uint8_t* address = OH_AVBuffer_GetAddr(buffer);
  const int32_t capacity = OH_AVBuffer_GetCapacity(buffer);
  // Puts an unused buffer back at the front. The codec regards it as lent out until it is pushed,
  // so dropping it here would leave one fewer for later frames.
  auto give_back = [&] {
    std::lock_guard<std::mutex> lock(input_mutex_);
    input_buffers_.push_front({index, buffer});
  };
  // The sign is checked before the cast, since a negative capacity would turn into a huge size_t
  // and let any frame pass.
  if (!address || capacity < 0 || image.size() > static_cast<size_t>(capacity)) {
    RTC_LOG(LS_ERROR) << "Set buffer attrib failed: frame of " << image.size() << " bytes, buffer of " << capacity;
    give_back();
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  std::memcpy(address, image.data(), image.size());
  // The presentation time names the frame its output belongs to. Received frames carry no capture time, so
  // it follows their RTP time stamp (in microseconds), which every frame has and no two frames share.
  const int64_t pts_us = rtp_unwrapper_.Unwrap(image.Timestamp()) * 1000 / 90;
  // A stamp 3000 ticks into the 90 kHz clock gives 3000 * 1000 / 90 = 33333 us. One tick is about
  // 11 us, so rounding down never makes two stamps equal. Unwrapping carries on past 2^32, so
  // times do not jump back when the 32-bit stamp wraps. The same integer goes into the record,
  // which allows an exact comparison on output.
  OH_AVCodecBufferAttr attr{pts_us, static_cast<int32_t>(image.size()), 0, AVCODEC_BUFFER_FLAGS_NONE};
  int ret = OH_AVBuffer_SetBufferAttr(buffer, &attr);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Set buffer attrib failed: " << ret;
    give_back();
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  FrameInfo info;
  info.width = width_;
  info.height = height_;
  info.capture_time_ms = image.capture_time_ms_;
  info.pts_us = pts_us;
  info.ntp_time_ms = image.ntp_time_ms_;
  info.rtp_timestamp = image.Timestamp();
  info.rotation = static_cast<int32_t>(image.rotation_);
  const std::optional<int> qp = qp_parser_.Parse(image.data(), image.size());
  // 0 to 51 is the QP range of 8-bit H.264. Anything else leaves the field unset; without the
  // check, -1 would be stored as 255.
  if (qp && *qp >= 0 && *qp <= 51) info.qp = static_cast<uint8_t>(*qp);
  {
    // Recorded before the push: the output may come before PushInputBuffer returns.
    std::lock_guard<std::mutex> lock(info_mutex_);
    frame_infos_.push_back(info);
  }
  ret = OH_VideoDecoder_PushInputBuffer(codec_, index);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "Push input buffer failed: " << ret;
    std::lock_guard<std::mutex> lock(info_mutex_);
    // Only Decode appends, so the last record is this frame's. Had an output already taken it, the
    // older records would have gone with it and the queue would be empty.
    if (!frame_infos_.empty()) frame_infos_.pop_back();
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  waiting_for_key_frame_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t OhosVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // The pointer is not owned, and Release leaves it alone, so it carries over to the next
  // InitDecode. With null, pictures are latched and then dropped.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Counts frames pushed and still without an output; those already rendered but not latched are in
// the other queue.
size_t OhosVideoDecoder::pending_frames() {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return frame_infos_.size();
}

void OhosVideoDecoder::OnError(OH_AVCodec* codec, int32_t error_code, void* user_data) {
  RTC_LOG(LS_ERROR) << "OhosVideoDecoder OnError, decoder: " << user_data << " (" << codec
                    << "), errorCode: " << error_code;
}

void OhosVideoDecoder::OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data) {
  (void)codec;
  // The dump may be null, which must not be streamed as a C string. The format is only logged:
  // picture sizes come from the records Decode makes.
  const char* text = OH_AVFormat_DumpInfo(format);
  RTC_LOG(LS_INFO) << "OhosVideoDecoder OnStreamChanged, decoder: " << user_data << " " << (text ? text : "");
}

void OhosVideoDecoder::OnNeedInputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  auto* decoder = static_cast<OhosVideoDecoder*>(user_data);
  if (!decoder) return;
  {
    std::lock_guard<std::mutex> lock(decoder->input_mutex_);
    decoder->input_buffers_.push_back({index, buffer});
  }
  // Signalled after the lock is released, so a waiting Decode does not wake up only to block on
  // the mutex.
  decoder->input_signal_.notify_all();
}

void OhosVideoDecoder::OnNewOutputBuffer(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  auto* decoder = static_cast<OhosVideoDecoder*>(user_data);
  if (decoder) decoder->HandleOutput(index, buffer);
}

void OhosVideoDecoder::HandleOutput(uint32_t index, OH_AVBuffer* buffer) {
  OH_AVCodecBufferAttr attr{0, 0, 0, 0};
  const bool has_attr = OH_AVBuffer_GetBufferAttr(buffer, &attr) == AV_ERR_OK;
  FrameInfo info;
  {
    // The output belongs to the oldest frame with its time stamp; older frames gave no picture and their
    // records go. An output that matches no frame is dropped.
    std::lock_guard<std::mutex> lock(info_mutex_);
    // With records at 0, 33333 and 66666, an output at 66666 erases all three and passes on the
    // last. If the attributes could not be read, the search is skipped and the oldest record is
    // used.
    auto match = frame_infos_.begin();
    if (has_attr) {
      while (match != frame_infos_.end() && match->pts_us != attr.pts) ++match;
    }
    if (match == frame_infos_.end()) {
      RTC_LOG(LS_ERROR) << "Input info is empty!";
      // Even an unmatched output has to go back to the codec, which has a limited number of output
      // buffers to decode into.
      OH_VideoDecoder_FreeOutputBuffer(codec_, index);
      return;
    }
    info = *match;
    frame_infos_.erase(frame_infos_.begin(), match + 1);
    // Queued before the render call, because the picture may be announced on another thread before
    // that call returns.
    rendered_infos_.push_back(info);
  }
  backlog_signal_.notify_all();
  // Set for each output, so a new size takes effect with the very frame it belongs to, not when
  // that frame was pushed.
  int ret = OH_NativeWindow_NativeWindowHandleOpt(native_window_, SET_BUFFER_GEOMETRY,
                                                  static_cast<int32_t>(info.width), static_cast<int32_t>(info.height));
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "Set texture size failed, ret:" << ret;
    OH_VideoDecoder_FreeOutputBuffer(codec_, index);
  } else {
    ret = OH_VideoDecoder_RenderOutputBuffer(codec_, index);
    if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "Render output buffer failed, ret:" << ret;
  }
  // `ret` holds the failure of either the geometry or the render call. The record added above is
  // the newest, so it is taken from the back; left there, it would be paired with the next
  // picture.
  if (ret != 0) {
    // No picture comes for this record.
    std::lock_guard<std::mutex> lock(info_mutex_);
    if (!rendered_infos_.empty()) rendered_infos_.pop_back();
  }
}

void OhosVideoDecoder::OnFrameAvailable(void* context) {
  auto* decoder = static_cast<OhosVideoDecoder*>(context);
  if (decoder) decoder->HandleFrameAvailable();
}

void OhosVideoDecoder::HandleFrameAvailable() {
  if (!egl_context_ || pbuffer_ == EGL_NO_SURFACE) return;
  // Updating the surface image writes to a GL texture, so the context must be current on this
  // thread; each way out below detaches it again.
  egl_context_->MakeCurrent(pbuffer_);
  {
    // The mutex is looked up by texture id, so other holders of it are kept out while the picture
    // is replaced. The shared pointer is declared before the guard and so outlives it.
    std::shared_ptr<std::mutex> texture_mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_);
    std::lock_guard<std::mutex> lock(*texture_mutex);
    const int32_t ret = OH_NativeImage_UpdateSurfaceImage(native_image_);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << "Failed to update surface image, err:" << ret;
      egl_context_->MakeCurrent(EGL_NO_SURFACE);
      std::lock_guard<std::mutex> info_lock(info_mutex_);
      // The picture is lost, so its record goes as well. Pictures carry no time stamp here and are
      // paired with records purely by order.
      if (!rendered_infos_.empty()) rendered_infos_.pop_front();
      return;
    }
  }
  FrameInfo info;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    if (rendered_infos_.empty()) {
      RTC_LOG(LS_ERROR) << "Input info is empty!";
      egl_context_->MakeCurrent(EGL_NO_SURFACE);
      return;
    }
    info = rendered_infos_.front();
    rendered_infos_.pop_front();
  }
  // Copied so that the matrix belongs to this picture alone. The texture id is the same for every
  // frame of this set-up, so the next latch replaces the pixels behind it.
  TextureInfo texture = texture_info_;
  OH_NativeImage_GetTransformMatrix(native_image_, texture.matrix);
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(OhosVideoBuffer::Create(info.width, info.height, texture))
                         .set_rotation(kVideoRotation_0)
                         .set_timestamp_us(info.capture_time_ms * 1000)
                         .set_timestamp_rtp(info.rtp_timestamp)
                         .set_ntp_time_ms(info.ntp_time_ms)
                         .build();
  // The texture lock is already released, so the receiver can take it without deadlock, and the
  // context is still current during the call. An unset qp is passed on as unset.
  if (callback_) callback_->Decoded(frame, std::nullopt, info.qp);
  egl_context_->MakeCurrent(EGL_NO_SURFACE);
}

// Each handle is tested before use and cleared afterwards, so the call also works after a partial
// set-up, twice in a row or with nothing set up. The codec goes first, because its callbacks use
// the queues and the window taken down below.
int32_t OhosVideoDecoder::Release() {
  RTC_LOG(LS_INFO) << "Release";
  if (codec_) {
    int ret = OH_VideoDecoder_Stop(codec_);
    if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "Stop decoder failed: " << ret;
    ret = OH_VideoDecoder_Destroy(codec_);
    if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "Destroy decoder failed: " << ret;
    codec_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(input_mutex_);
    // These buffers belonged to the codec just destroyed, so the pointers must not reach a later
    // Decode.
    input_buffers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    frame_infos_.clear();
    rendered_infos_.clear();
  }
  // The image owns its window; its GL storage goes with it while the context is current.
  native_window_ = nullptr;
  const bool current = egl_context_ && pbuffer_ != EGL_NO_SURFACE && egl_context_->MakeCurrent(pbuffer_);
  if (native_image_) {
    // The listener goes before the image, so no further picture is announced for an image being
    // destroyed.
    OH_NativeImage_UnsetOnFrameAvailableListener(native_image_);
    OH_NativeImage_Destroy(&native_image_);
  }
  // Deleting a texture needs its context to be current. The native image attached to it is already
  // gone at this point.
  if (texture_ && current) {
    std::shared_ptr<std::mutex> texture_mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_);
    std::lock_guard<std::mutex> lock(*texture_mutex);
    glDeleteTextures(1, &texture_);
  }
  // Detached first, because EGL puts off destroying a surface for as long as it is current.
  if (current) egl_context_->MakeCurrent(EGL_NO_SURFACE);
  texture_ = 0;
  if (egl_context_ && pbuffer_ != EGL_NO_SURFACE) egl_context_->DestroyEglWindowSurface(pbuffer_);
  pbuffer_ = EGL_NO_SURFACE;
  egl_context_.reset();
  // The next codec starts with no reference pictures, so it can only begin at a key frame. The
  // fresh unwrapper keeps a new stream's stamps from being continued from the old one.
  waiting_for_key_frame_ = true;
  rtp_unwrapper_ = TimestampUnwrapper();
  width_ = height_ = 0;
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
