/*
 * Encodes video frames to H.264 with the platform's hardware AVCodec, fed either by drawing
 * textures into the codec's input window or by copying I420 pictures into buffers the codec
 * offers. Encode queues a record of the frame's times and rotation and then hands the picture
 * over; the codec answers through static callbacks, and HandleOutput joins an output with the
 * oldest record before passing it to the registered callback. That pairing rests on outputs coming
 * in input order. input_mutex_ guards the offered buffers and info_mutex_ the records, since
 * callbacks and Encode share them. InitEncode has to succeed before frames are taken, and a change
 * between texture and memory frames rebuilds the codec.
 */
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"

#include <fcntl.h>
#include <libyuv.h>
#include <multimedia/player_framework/native_avcapability.h>
#include <multimedia/player_framework/native_avcodec_videoencoder.h>
#include <native_window/external_window.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

#include "api/video/i420_buffer.h"
#include "common_video/h264/h264_common.h"
#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/ohos_gl_drawer.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {

// OpenDump reads this global configuration key at each successful set-up; only the exact value "1"
// turns the dump on.
const char kOhosEncoderDumpKey[] = "hw_encoder_dump";

namespace {

// The first answer, yes or no, is kept for the process until
// ResetOhosHardwareEncoderProbeForTesting clears both flags.
bool g_encoder_probed = false;
bool g_encoder_hardware = false;

constexpr int kKeyFrameType = 3;  // VideoFrameType::kVideoFrameKey
// How long the first frame in memory after a set-up waits for the codec's first input buffer (real time).
constexpr int kFirstInputWaitMs = 500;

std::string DumpTime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut down to
  // milliseconds: 45678 prints as .045.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace

bool IsOhosHardwareEncoderSupported() {
  if (!g_encoder_probed) {
    // Set before the query, so a platform without the capability is remembered as "no hardware"
    // and not asked again.
    g_encoder_probed = true;
    OH_AVCapability* capability = OH_AVCodec_GetCapability(OH_AVCODEC_MIMETYPE_VIDEO_AVC, true);
    g_encoder_hardware = capability && OH_AVCapability_IsHardware(capability);
  }
  return g_encoder_hardware;
}

void ResetOhosHardwareEncoderProbeForTesting() {
  g_encoder_probed = false;
  g_encoder_hardware = false;
}

OhosVideoEncoder::OhosVideoEncoder() { RTC_LOG(LS_INFO) << "OhosVideoEncoder::Ctor "; }

OhosVideoEncoder::~OhosVideoEncoder() {
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::dtor ";
  // The codec's callbacks carry a raw pointer to this object, so the codec has to be stopped and
  // destroyed before the members go.
  Release();
}

int32_t OhosVideoEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  // Null settings and other codec types are turned away before anything is released, so a running
  // encoder survives such a call.
  if (!codec_settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (codec_settings->codecType != kVideoCodecH264) {
    RTC_LOG(LS_ERROR) << "codec OhosVideoEncoder only support h264";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // A second set-up must not leave the running platform encoder behind.
  ReleaseEncoderInternal();
  // A pause left by an earlier zero rate does not carry over into the new set-up.
  encode_enabled_ = true;
  // Frames that can only come in memory would make the first frame tear the surface set-up down again.
  if (!settings.texture_frames) surface_input_ = false;
  // A copy of its own: SetRates updates the frame rate in it, and Encode sets the codec up from it
  // again when the kind of frame changes.
  codec_settings_ = *codec_settings;
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::InitEncode. w:" << codec_settings_.width
                   << ", h:" << codec_settings_.height << ", mode:" << static_cast<int>(codec_settings_.mode)
                   << ", type:" << codec_settings_.codecType << ", start:" << codec_settings_.startBitrate
                   << ", max:" << codec_settings_.maxBitrate << ", min:" << codec_settings_.minBitrate
                   << ", fps:" << codec_settings_.maxFramerate << ", qp:" << qp_min_ << "-" << qp_max_
                   << ", key frame interval:" << codec_settings_.H264()->keyFrameInterval
                   << ", streams:" << static_cast<int>(codec_settings_.numberOfSimulcastStreams);
  const int32_t result = SetupOrRelease();
  // The first frame finds a buffer to go into, as after a switch to buffer input.
  if (result == WEBRTC_VIDEO_CODEC_OK && !surface_input_) AwaitFirstInputBuffer();
  return result;
}

// A refused set-up leaves nothing half made: the encoder stays uninitialized until the next InitEncode.
int32_t OhosVideoEncoder::SetupOrRelease() {
  const int32_t result = SetupEncoderInternal();
  // The release nulls codec_, which Encode, SetRates and RequestKeyFrame test before they touch
  // the platform.
  if (result != WEBRTC_VIDEO_CODEC_OK) ReleaseEncoderInternal();
  return result;
}

// Takes the codec from creation through configure, callbacks, surface, prepare and start, in the
// order the platform demands. An early return leaves whatever was made so far in the members, so
// call it through SetupOrRelease, which clears that up.
int32_t OhosVideoEncoder::SetupEncoderInternal() {
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::SetupEncoderInternal start";
  const char* mime = codec_settings_.codecType == kVideoCodecH264 ? OH_AVCODEC_MIMETYPE_VIDEO_AVC
                                                                  : OH_AVCODEC_MIMETYPE_VIDEO_HEVC;
  // Asks for the hardware category by name, so a software encoder of the platform is not picked in
  // its place.
  OH_AVCapability* capability = OH_AVCodec_GetCapabilityByCategory(mime, true, HARDWARE);
  if (!capability) {
    RTC_LOG(LS_ERROR) << "codec OhosVideoEncoder Hardware Not Support";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  const int width = codec_settings_.width;
  const int height = codec_settings_.height;
  if (!OH_AVCapability_IsVideoSizeSupported(capability, width, height)) {
    RTC_LOG(LS_ERROR) << "codec OhosVideoEncoder video size not support!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // Kept as a string because GetEncoderInfo reports it as the implementation name, also after the
  // codec is gone.
  codec_name_ = OH_AVCapability_GetName(capability);
  codec_ = OH_VideoEncoder_CreateByName(codec_name_.c_str());
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_CreateByName: " << codec_name_;
  if (!codec_) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;

  // The settings gathered here take effect together in Configure. WebRTC gives the start rate in
  // kbit/s and the platform wants bit/s, so 300 goes in as 300000.
  OH_AVFormat* format = OH_AVFormat_Create();
  if (!format) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  const int interval = codec_settings_.H264()->keyFrameInterval;
  OH_AVFormat_SetDoubleValue(format, OH_MD_KEY_FRAME_RATE, codec_settings_.maxFramerate);
  // The platform takes milliseconds: an interval of 2 becomes 2000, and anything below 1 counts as
  // 20 and becomes 20000.
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_I_FRAME_INTERVAL, 1000 * (interval < 1 ? 20 : interval));
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_PROFILE, AVC_PROFILE_BASELINE);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE, CBR);
  // B-frames would leave the codec in another order than the pictures went in, and HandleOutput,
  // which pairs outputs with records first in, first out, would give them the wrong times.
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENCODER_ENABLE_B_FRAME, 0);
  // No start rate (a stream that waits for its first SetRates): the platform's own, rather than a zero rate
  // the codec refuses.
  if (codec_settings_.startBitrate > 0)
    OH_AVFormat_SetLongValue(format, OH_MD_KEY_BITRATE, static_cast<uint32_t>(codec_settings_.startBitrate * 1000u));
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, width);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, height);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_YUVI420);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENCODER_QP_MAX, qp_max_);
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENCODER_QP_MIN, qp_min_);
  int ret = OH_VideoEncoder_Configure(codec_, format);
  // Destroyed before the result is looked at, so the failing path frees it too.
  OH_AVFormat_Destroy(format);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_Configure failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  OH_AVCodecCallback callbacks{&OhosVideoEncoder::OnError, &OhosVideoEncoder::OnStreamChanged,
                               &OhosVideoEncoder::OnNeedInputData, &OhosVideoEncoder::OnNeedOutputData};
  // Registered before the start, so the first input buffers the codec offers are not missed. The
  // object itself travels as user data and must not move or die while the codec lives.
  ret = OH_VideoEncoder_RegisterCallback(codec_, callbacks, this);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_SetCallback failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // The input surface can only be fetched between Configure and Prepare. Without it the codec
  // takes its input from buffers.
  if (surface_input_ && !InitGLContext()) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode init GL context failed!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  ret = OH_VideoEncoder_Prepare(codec_);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_Prepare failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  ret = OH_VideoEncoder_Start(codec_);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_Start failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }

  // The codec may pad rows and planes beyond the picture size, and I420Copy must follow its
  // layout. A null description falls through to both defaults below.
  OH_AVFormat* description = OH_VideoEncoder_GetInputDescription(codec_);
  int32_t stride = 0;
  if (!description || !OH_AVFormat_GetIntValue(description, OH_MD_KEY_VIDEO_STRIDE, &stride) || stride <= 0) {
    RTC_LOG(LS_WARNING) << "OH_AVFormat_GetIntValue OH_MD_KEY_VIDEO_STRIDE Failed, use width as stride";
    // Rounds the width up to a multiple of 16: 640 stays 640, while 650 gives 665 / 16 * 16 = 656.
    stride = (width + 15) / 16 * 16;
  }
  // The rows the codec reserves for the luma plane. It may exceed the picture height, and the
  // chroma planes start after these rows rather than after the last picture row.
  int32_t slice_height = 0;
  if (!description || !OH_AVFormat_GetIntValue(description, OH_MD_KEY_VIDEO_SLICE_HEIGHT, &slice_height) ||
      slice_height <= 0) {
    RTC_LOG(LS_WARNING) << "OH_AVFormat_GetIntValue OH_MD_KEY_VIDEO_SLICE_HEIGHT Failed, use height as slice height";
    slice_height = height;
  }
  if (description) OH_AVFormat_Destroy(description);
  input_stride_ = stride;
  input_slice_height_ = slice_height;
  RTC_LOG(LS_INFO) << "OhosVideoEncoder, encoder stride_w:" << input_stride_ << ", stride_h:" << input_slice_height_;
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::SetupEncoderInternal success!";
  // Comes last, so a refused set-up creates no file.
  OpenDump();
  return WEBRTC_VIDEO_CODEC_OK;
}

void OhosVideoEncoder::OpenDump() {
  // Camera and screen video never land on disk unless asked for.
  if (getGlobalConfigValue(kOhosEncoderDumpKey) != "1") return;
  // For 640x360 the name starts with CaptureEncoder640x360_ and ends with the local time. The
  // dump_data directory is not created here; if it is absent, the open fails, which is logged, and
  // encoding goes on without a dump.
  dump_path_ = getAppFilesDir() + "/dump_data/CaptureEncoder" + std::to_string(codec_settings_.width) + "x" +
               std::to_string(codec_settings_.height) + "_" + DumpTime() + ".h264";
  dump_bytes_ = 0;
  // Opened by descriptor rather than fopen, to give the file owner-only permissions and keep it
  // from being inherited by executed programs.
  const int fd = open(dump_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dump_file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!dump_file_) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder Open Dump H264 File Failed:" << dump_path_ << " Err:" << std::strerror(errno);
    // When fdopen fails it has not taken over the descriptor, which then needs closing here.
    if (fd >= 0) close(fd);
    return;
  }
  RTC_LOG(LS_INFO) << "OhosVideoEncoder Open Dump H264 File success " << dump_path_;
}

void OhosVideoEncoder::WriteDump(const uint8_t* data, size_t size) {
  // A chunk that would pass the limit is left out whole, so no unit is cut in two. A smaller one
  // after it may still fit: with a limit of 1000 and 900 written, 200 bytes are skipped and a
  // later 50 are kept.
  if (!dump_file_ || dump_bytes_ + size > kOhosEncoderDumpLimitBytes) return;
  const size_t written = fwrite(data, 1, size, dump_file_);
  if (written != size) RTC_LOG(LS_ERROR) << "OhosVideoEncoder write dump file failed, ret:" << written;
  dump_bytes_ += written;
  // Flushed for each chunk, so the file holds what was written so far even if the process dies.
  fflush(dump_file_);
}

// Builds the path by which textures reach the codec: its input window, an EGL surface on that
// window and the drawer's vertex buffers. On false the parts already made stay in the members for
// ReleaseEncoderInternal.
bool OhosVideoEncoder::InitGLContext() {
  egl_context_ = std::make_unique<EGLRenderContext>();
  drawer_ = std::make_unique<OhosGLDrawer>(std::string(), nullptr);
  OHNativeWindow* window = nullptr;
  int ret = OH_VideoEncoder_GetSurface(codec_, &window);
  if (ret != AV_ERR_OK || !window) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitGLContext get surface failed, ret:" << ret;
    return false;
  }
  // Stored before the next step can fail, because the release destroys the window through this
  // member.
  input_window_ = window;
  // Sizes the window's buffers to the configured picture, which is also the area DrawTextureFrame
  // fills.
  ret = OH_NativeWindow_NativeWindowHandleOpt(window, SET_BUFFER_GEOMETRY, static_cast<int32_t>(codec_settings_.width),
                                              static_cast<int32_t>(codec_settings_.height));
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitGLContext set surface buffer failed, ret:" << ret;
    return false;
  }
  std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!resource) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitGLContext get EGL resource failed!";
    return false;
  }
  if (!egl_context_->Init(resource->GetEGLContext())) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitGLContext init EGL failed!";
    return false;
  }
  egl_surface_ = egl_context_->CreateEglWindowSurface(window, nullptr);
  if (egl_surface_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitGLContext create EGLSurface failed!";
    return false;
  }
  // Creating vertex buffers needs a current GL context, so the new one is made current just for
  // this call.
  egl_context_->MakeCurrent(egl_surface_);
  drawer_->CreateVertexBuffers();
  // Current only around each draw, so frames may come on any one thread at a time.
  egl_context_->MakeCurrent(EGL_NO_SURFACE);
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::InitGLContext success!";
  return true;
}

int32_t OhosVideoEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  // A bare pointer that the caller owns: it has to stay valid while outputs can arrive. With null,
  // finished pictures are dropped.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Can be called repeatedly, as parts already gone are skipped. Settings, callback and input mode
// stay, but frames are refused until the next InitEncode.
int32_t OhosVideoEncoder::Release() {
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::Release";
  ReleaseEncoderInternal();
  encode_enabled_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Tears down whatever exists, in order of dependence, since refused set-ups, input switches,
// InitEncode and Release all come through here. The codec goes first because it feeds the queues
// that are cleared at the end.
void OhosVideoEncoder::ReleaseEncoderInternal() {
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::ReleaseEncoderInternal start";
  if (codec_) {
    OH_VideoEncoder_Flush(codec_);
    // A failing stop is logged and the codec is destroyed all the same, so it is not left behind.
    int ret = OH_VideoEncoder_Stop(codec_);
    if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_Stop failed: " << ret;
    ret = OH_VideoEncoder_Destroy(codec_);
    if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "OhosVideoEncoder::InitEncode OH_VideoEncoder_Destroy failed: " << ret;
    codec_ = nullptr;
  }
  // The GL objects die before the window their surface draws into.
  if (drawer_ && egl_context_ && egl_surface_ != EGL_NO_SURFACE) {
    // The drawer deletes its GL objects in its destructor, which needs their own context current.
    egl_context_->MakeCurrent(egl_surface_);
    drawer_.reset();
    egl_context_->MakeCurrent(EGL_NO_SURFACE);
  }
  // Covers a set-up that failed before the surface existed; after the branch above it does
  // nothing.
  drawer_.reset();
  if (egl_context_ && egl_surface_ != EGL_NO_SURFACE) egl_context_->DestroyEglWindowSurface(egl_surface_);
  egl_surface_ = EGL_NO_SURFACE;
  // Goes after the surface, because that surface is destroyed through this context.
  egl_context_.reset();
  if (input_window_) {
    OH_NativeWindow_DestroyNativeWindow(input_window_);
    input_window_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(input_mutex_);
    // The indices and pointers belonged to the codec just destroyed and mean nothing to the next
    // one.
    input_buffers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    // Records of frames that never came out. Left in place, they would be paired with the first
    // outputs of the next codec and shift the times of the whole stream.
    frame_infos_.clear();
  }
  // The next codec produces its own parameter sets; the old ones must not be put before its key
  // frames.
  codec_data_.clear();
  if (dump_file_) {
    fclose(dump_file_);
    dump_file_ = nullptr;
  }
  RTC_LOG(LS_INFO) << "OhosVideoEncoder::ReleaseEncoderInternal success!";
}

// Hands one frame to the codec and returns without waiting for its output, which arrives later
// through HandleOutput. Calls must come one at a time, because a failed frame takes back the
// newest record.
int32_t OhosVideoEncoder::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (!codec_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!frame.video_frame_buffer()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // While the rate is zero, frames are dropped and reported as OK, so a pause does not look like a
  // failure.
  if (!encode_enabled_) return WEBRTC_VIDEO_CODEC_OK;
  // Native buffers other than textures are read as memory.
  const bool texture = frame.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative &&
                       dynamic_cast<OhosVideoBuffer*>(frame.video_frame_buffer().get()) != nullptr;
  // A codec is set up for window input or for buffers, not both, so a frame of the other kind
  // needs a complete rebuild. Frames still inside the old codec are lost with it.
  if (texture != surface_input_) {
    RTC_LOG(LS_INFO) << "OhosVideoEncoder::Encode, different source attribute, frame is texture:" << texture
                     << ", use surface:" << surface_input_;
    ReleaseEncoderInternal();
    // Set between release and set-up, because SetupEncoderInternal reads it to decide whether to
    // make a surface.
    surface_input_ = texture;
    const int32_t result = SetupOrRelease();
    if (result != WEBRTC_VIDEO_CODEC_OK) return result;
    if (!texture) AwaitFirstInputBuffer();
  }
  // Asked for before the picture is handed over, so the request can apply to this frame. One
  // request is enough however many entries ask for a key frame, and a refused one does not hold
  // the frame back.
  if (frame_types) {
    for (VideoFrameType type : *frame_types) {
      if (static_cast<int>(type) == kKeyFrameType) {
        RequestKeyFrame();
        break;
      }
    }
  }
  // The record is there before the codec can hand out the frame's output; a frame it does not take leaves none.
  InputFrameInfo info;
  // Pictures come out at the configured size whatever the frame's (drawn or scaled to it).
  info.width = codec_settings_.width;
  info.height = codec_settings_.height;
  info.timestamp_us = frame.timestamp_us();
  info.ntp_time_ms = frame.ntp_time_ms();
  info.rtp_timestamp = frame.timestamp();
  info.rotation = static_cast<int32_t>(frame.rotation());
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    frame_infos_.push_back(info);
  }
  // info_mutex_ is free again by now. Held across the hand-over, it would block the output
  // callback, which takes the same mutex.
  const int32_t result = texture ? DrawTextureFrame(frame) : I420Copy(frame);
  if (result != WEBRTC_VIDEO_CODEC_OK) {
    std::lock_guard<std::mutex> lock(info_mutex_);
    // The failed frame's record is the newest one; those before it belong to frames the codec
    // still holds.
    if (!frame_infos_.empty()) frame_infos_.pop_back();
  }
  return result;
}

// Feeds the codec by drawing the texture into its input window, so no offered input buffer is used
// here. The caller's GL state is put back afterwards.
int32_t OhosVideoEncoder::DrawTextureFrame(const VideoFrame& frame) {
  std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!resource || !egl_context_ || !drawer_ || egl_surface_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::Encode, get EGL resource failed!";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // The cast cannot give null here: Encode takes this path only after the same cast succeeded.
  const TextureInfo description = dynamic_cast<OhosVideoBuffer*>(frame.video_frame_buffer().get())->GetTextureInfo();
  std::shared_ptr<std::mutex> texture_mutex = OhosEGLContextManager::Instance().GetTextureMutex(description.textureId);
  // Held through draw and swap, so others that take this texture's mutex wait until the picture is
  // submitted. The shared pointer is declared first and so outlives the lock on it.
  std::lock_guard<std::mutex> lock(*texture_mutex);
  // The frame keeps its rotation for the receiver to apply, so it is drawn as captured (never also turned).
  // The window's rows run top-down and GL's bottom-up: texture coordinates are flipped, after the texture's
  // own transform.
  static const float kFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  // Column-major product of kFlip and the texture's matrix, so the texture's transform applies
  // first. kFlip maps y to 1 - y: with an identity texture matrix, (0.25, 0.2) becomes (0.25,
  // 0.8). Swapping the operands would flip before the texture's own offsets and sample the wrong
  // area.
  float matrix[16];
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += kFlip[k * 4 + row] * description.matrix[column * 4 + k];
      matrix[column * 4 + row] = sum;
    }
  }
  // Whatever the calling thread had current comes back after the draw.
  const EGLDisplay previous_display = eglGetCurrentDisplay();
  const EGLContext previous_context = eglGetCurrentContext();
  const EGLSurface previous_draw = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface previous_read = eglGetCurrentSurface(EGL_READ);
  egl_context_->MakeCurrent(egl_surface_);
  // The target is the whole configured size, so a 1280x720 frame on a 640x360 encoder is scaled
  // down by the draw.
  drawer_->DrawFrame(description, matrix, frame.width(), frame.height(), 0, 0, codec_settings_.width,
                     codec_settings_.height);
  // The swap is what submits the picture to the codec. Its times do not travel with it; they wait
  // in the record Encode queued.
  egl_context_->SwapBuffers(egl_surface_);
  // Another context of the caller's is restored with its surfaces. If there was none, or it was
  // this encoder's own, nothing stays current, so the next frame may come on another thread.
  if (previous_context != EGL_NO_CONTEXT && previous_context != egl_context_->GetEGLContext()) {
    eglMakeCurrent(previous_display, previous_draw, previous_read, previous_context);
  } else {
    egl_context_->MakeCurrent(EGL_NO_SURFACE);
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// A codec just started offers its input buffers from its own thread; the frame that made the switch would
// otherwise find none and be lost, and the stream would start one frame late.
void OhosVideoEncoder::AwaitFirstInputBuffer() {
  std::unique_lock<std::mutex> lock(input_mutex_);
  // The condition covers a buffer offered before the wait began as well as spurious wake-ups. A
  // timeout is not reported: I420Copy then finds the queue empty and returns NO_OUTPUT.
  input_offered_.wait_for(lock, std::chrono::milliseconds(kFirstInputWaitMs), [this] { return !input_buffers_.empty(); });
}

// Copies the frame into the oldest buffer the codec has offered and pushes it. With none on offer
// the frame is skipped with NO_OUTPUT, and Encode drops its record. input_mutex_ is held
// throughout, so newly offered buffers are queued only after the copy.
int32_t OhosVideoEncoder::I420Copy(const VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(input_mutex_);
  if (input_buffers_.empty()) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  // Taken by value; a reference would dangle after the pop on the next line.
  const auto [index, buffer] = input_buffers_.front();
  input_buffers_.pop_front();
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  // The codec encodes at its configured size: a frame of another size is scaled to it, never cropped.
  const int width = static_cast<int>(codec_settings_.width);
  const int height = static_cast<int>(codec_settings_.height);
  // The whole picture is stretched to the configured size, so a frame with another aspect ratio
  // changes shape. A null conversion passes through to the check below.
  if (i420 && (i420->width() != width || i420->height() != height)) {
    rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(width, height);
    scaled->ScaleFrom(*i420);
    i420 = scaled;
  }
  uint8_t* destination = OH_AVBuffer_GetAddr(buffer);
  const int32_t stride = input_stride_;
  const int32_t rows = input_slice_height_ > 0 ? input_slice_height_ : height;
  // The planes as the codec lays them out; a frame that does not fit that layout is not copied.
  const int64_t layout = static_cast<int64_t>(stride) * rows * 3 / 2;
  // With stride 640 and 368 rows the layout takes 640 * 368 * 3 / 2 = 353280 bytes, which the
  // buffer must hold. On refusal it goes back to the front of the queue for the next frame.
  if (!i420 || !destination || layout > OH_AVBuffer_GetCapacity(buffer)) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::Encode, input buffer unusable for " << frame.width() << "x"
                      << frame.height();
    input_buffers_.push_front({index, buffer});
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Chroma starts after the reserved rows, not after the picture's. With stride 640 and 368 rows,
  // U begins at 235520 and V a quarter of that further on, at 294400.
  uint8_t* dst_u = destination + static_cast<size_t>(rows) * stride;
  uint8_t* dst_v = dst_u + static_cast<size_t>(rows) * (stride / 2) / 2;
  // The picture has the configured size by now, so these limits only matter if the codec's stride
  // or rows are smaller than that; they keep the copy inside its planes.
  const int copy_width = std::min(stride, i420->width());
  const int copy_height = std::min(rows, i420->height());
  libyuv::I420Copy(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(), i420->StrideV(),
                   destination, stride, dst_u, stride / 2, dst_v, stride / 2, copy_width, copy_height);
  // The size is that of the full layout, padding included. The capacity check above keeps it
  // within 32 bits.
  OH_AVCodecBufferAttr attr{frame.timestamp_us(), static_cast<int32_t>(layout), 0, AVCODEC_BUFFER_FLAGS_NONE};
  int ret = OH_AVBuffer_SetBufferAttr(buffer, &attr);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::Encode, set buffer attrib failed: " << ret;
    // The codec has not been given the buffer yet, so it is still free for the next frame.
    input_buffers_.push_front({index, buffer});
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  ret = OH_VideoEncoder_PushInputBuffer(codec_, index);
  if (ret != AV_ERR_OK) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder::Encode, push input buffer failed: " << ret;
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Asks the running codec for a single I-frame. Apart from the error for an absent codec, the
// result is the platform's own code.
int32_t OhosVideoEncoder::RequestKeyFrame() {
  RTC_LOG(LS_INFO) << "OhosVideoEncoder request key frame!";
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "OhosVideoEncoder request key frame, encode not started!";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  OH_AVFormat* format = OH_AVFormat_Create();
  OH_AVFormat_SetIntValue(format, OH_MD_KEY_REQUEST_I_FRAME, 1);
  const int ret = OH_VideoEncoder_SetParameter(codec_, format);
  if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "OhosVideoEncoder request key frame failed: " << ret;
  OH_AVFormat_Destroy(format);
  return ret;
}

void OhosVideoEncoder::SetRates(const RateControlParameters& parameters) {
  // Below 1 fps, or without a codec, the call changes nothing, not even the pause.
  if (parameters.framerate_fps < 1.0 || !codec_) return;
  if (parameters.bitrate.get_sum_bps() == 0) {
    encode_enabled_ = false;
    RTC_LOG(LS_INFO) << "OhosVideoEncoder update bitrate as 0, stop encoding";
    return;
  }
  // The codec is not asked for less than 5 fps: 2 becomes 5. The stored setting drops fractions,
  // so 29.97 is kept as 29 while the codec gets 29.97.
  const float fps = std::max(static_cast<float>(parameters.framerate_fps), 5.0f);
  codec_settings_.maxFramerate = static_cast<uint32_t>(fps);
  // Only spatial layer 0, summed over its temporal layers, is encoded here. If other layers hold
  // the whole rate, this one is zero and pauses as well.
  const uint32_t bitrate = parameters.bitrate.GetSpatialLayerSum(0);
  if (bitrate == 0) {
    encode_enabled_ = false;
    return;
  }
  RTC_LOG(LS_INFO) << "OhosVideoEncoder update bitrate:" << bitrate << ", framerate:" << fps;
  // Any usable rate ends a pause, and it stays ended even if the codec refuses the new parameters
  // below.
  encode_enabled_ = true;
  OH_AVFormat* format = OH_AVFormat_Create();
  OH_AVFormat_SetLongValue(format, OH_MD_KEY_BITRATE, bitrate);
  OH_AVFormat_SetDoubleValue(format, OH_MD_KEY_FRAME_RATE, fps);
  const int ret = OH_VideoEncoder_SetParameter(codec_, format);
  if (ret != AV_ERR_OK) RTC_LOG(LS_ERROR) << "OhosVideoEncoder update bitrate failed: " << ret;
  OH_AVFormat_Destroy(format);
}

VideoEncoder::EncoderInfo OhosVideoEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = true;
  info.is_hardware_accelerated = true;
  info.implementation_name = codec_name_;
  // QP thresholds for quality scaling. H.264's QP stops at 51, so an average cannot rise above the
  // upper one and call for a smaller picture.
  info.scaling_settings = ScalingSettings(1, 51);
  return info;
}

void OhosVideoEncoder::OnError(OH_AVCodec* codec, int32_t error_code, void* user_data) {
  (void)user_data;
  RTC_LOG(LS_ERROR) << "OhosVideoEncoder OnError, encoder: " << codec << " ,errorCode: " << error_code;
}

void OhosVideoEncoder::OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data) {
  (void)user_data;
  const char* text = OH_AVFormat_DumpInfo(format);
  RTC_LOG(LS_INFO) << "OhosVideoEncoder OnStreamChanged, encoder: " << codec << " ,OH_AVFormat: " << (text ? text : "");
}

void OhosVideoEncoder::OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  auto* encoder = static_cast<OhosVideoEncoder*>(user_data);
  if (!encoder) return;
  {
    std::lock_guard<std::mutex> lock(encoder->input_mutex_);
    // The buffer stays the codec's property. The index is kept beside it because pushing it back
    // is done by index.
    encoder->input_buffers_.push_back({index, buffer});
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  encoder->input_offered_.notify_all();
}

void OhosVideoEncoder::OnNeedOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  // User data is the object registered in SetupEncoderInternal.
  auto* encoder = static_cast<OhosVideoEncoder*>(user_data);
  if (!encoder) return;
  encoder->HandleOutput(index, buffer);
}

// Turns one codec output into an EncodedImage. Once past the codec check, each path gives the
// output buffer back exactly once; a path that forgot to would slowly starve the codec of buffers.
void OhosVideoEncoder::HandleOutput(uint32_t index, OH_AVBuffer* buffer) {
  if (!codec_) return;
  OH_AVCodecBufferAttr attr{0, 0, 0, 0};
  const int ret = OH_AVBuffer_GetBufferAttr(buffer, &attr);
  const uint8_t* address = OH_AVBuffer_GetAddr(buffer);
  // The sum is taken in 64 bits so it cannot wrap. An offset of 100 with size 50 in a buffer of
  // 128 is refused, as 150 lies past its end.
  if (ret != AV_ERR_OK || attr.size <= 0 || !address || attr.offset < 0 ||
      static_cast<int64_t>(attr.offset) + attr.size > OH_AVBuffer_GetCapacity(buffer)) {
    if (ret != AV_ERR_OK) {
      RTC_LOG(LS_ERROR) << "OhosVideoEncoder get buffer attrib failed: " << ret;
    } else {
      RTC_LOG(LS_ERROR) << "OhosVideoEncoder invalid encoded buffer!";
    }
    OH_VideoEncoder_FreeOutputBuffer(codec_, index);
    return;
  }
  const uint8_t* bytes = address + attr.offset;
  const size_t size = static_cast<size_t>(attr.size);
  // Written before the kinds are told apart, so the dump also holds the parameter sets a player
  // needs.
  WriteDump(bytes, size);
  // Parameter sets come as an output of their own that matches no input frame, so this returns
  // before a record is taken.
  if (attr.flags & AVCODEC_BUFFER_FLAGS_CODEC_DATA) {
    RTC_LOG(LS_INFO) << "OhosVideoEncoder codec specific data generated, size:" << size;
    codec_data_.assign(bytes, bytes + size);
    OH_VideoEncoder_FreeOutputBuffer(codec_, index);
    return;
  }
  const bool key = (attr.flags & AVCODEC_BUFFER_FLAGS_SYNC_FRAME) != 0;
  std::vector<uint8_t> payload;
  // Parameter sets go before each key frame, so a receiver can start decoding at any of them: 30
  // bytes of sets and a 5000-byte frame make a payload of 5030.
  if (key && !codec_data_.empty()) payload = codec_data_;
  payload.insert(payload.end(), bytes, bytes + size);
  InputFrameInfo info;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    // Without a record there are no times to send the picture with, so it is dropped.
    if (frame_infos_.empty()) {
      RTC_LOG(LS_ERROR) << "OhosVideoEncoder input info is empty!";
      OH_VideoEncoder_FreeOutputBuffer(codec_, index);
      return;
    }
    info = frame_infos_.front();
    frame_infos_.pop_front();
  }
  // The bytes are in payload by now, so the codec gets its buffer back before the callback,
  // however long that takes. Neither bytes nor address may be used from here on.
  OH_VideoEncoder_FreeOutputBuffer(codec_, index);

  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(payload.data(), payload.size()));
  image._encodedWidth = info.width;
  image._encodedHeight = info.height;
  image.SetTimestamp(info.rtp_timestamp);
  image.ntp_time_ms_ = info.ntp_time_ms;
  // Microseconds to milliseconds, fraction dropped: 1234567 becomes 1234.
  image.capture_time_ms_ = info.timestamp_us / 1000;
  image.rotation_ = static_cast<VideoRotation>(info.rotation);
  image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  if (key) {
    RTC_LOG(LS_VERBOSE) << "OhosVideoEncoder key frame generated, size:" << payload.size();
  } else {
    RTC_LOG(LS_VERBOSE) << "OhosVideoEncoder delta frame generated, size:" << payload.size();
  }
  // A slice codes its QP relative to the picture parameter set, so the payload is parsed with the
  // sets in front. -1 stands for a QP that could not be read.
  image.qp_ = qp_parser_.Parse(payload.data(), payload.size()).value_or(-1);

  CodecSpecificInfo specific;
  specific.codecType = codec_settings_.codecType;
  // codecSpecific is a union, so it is cleared as a whole before the H.264 fields are filled in.
  std::memset(&specific.codecSpecific, 0, sizeof(specific.codecSpecific));
  specific.codecSpecific.H264.packetization_mode = H264PacketizationMode::NonInterleaved;
  specific.codecSpecific.H264.temporal_idx = 0;
  specific.codecSpecific.H264.idr_frame = key;
  RTPFragmentationHeader fragmentation = CreateFragmentation(payload);
  // All three arguments are locals, so the callback must copy whatever it wants to keep beyond the
  // call.
  if (callback_) callback_->OnEncodedImage(image, &specific, &fragmentation);
}

RTPFragmentationHeader OhosVideoEncoder::CreateFragmentation(const std::vector<uint8_t>& payload) const {
  RTPFragmentationHeader header;
  if (codec_settings_.codecType != kVideoCodecH264) {
    header.VerifyAndAllocateFragmentationHeader(1);
    header.fragmentationOffset[0] = 0;
    header.fragmentationLength[0] = payload.size();
    return header;
  }
  // Offsets count from the start of payload, and the image holds the same bytes. If no start code
  // is found, the header stays empty, the first bytes are logged and the image is still delivered.
  header = FragmentAtStartCodes(payload.data(), payload.size());
  if (header.Size() == 0) {
    std::string head;
    // Room for two hex digits, a space and the terminator.
    char hex[4];
    for (size_t i = 0; i < std::min<size_t>(6, payload.size()); ++i) {
      std::snprintf(hex, sizeof(hex), "%02x ", payload[i]);
      head += hex;
    }
    RTC_LOG(LS_ERROR) << "Start code is not found!";
    RTC_LOG(LS_ERROR) << "Data:" << head;
  }
  return header;
}

// Lists the NAL units of an Annex B stream without their start codes. For 00 00 00 01 67 42 00 00
// 01 68 CE it gives offset 4, length 2 and offset 9, length 2. Too many units, like none at all,
// gives an empty header.
RTPFragmentationHeader FragmentAtStartCodes(const uint8_t* data, size_t size) {
  RTPFragmentationHeader header;
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(data, size);
  // The header counts its fragments in 16 bits; no encoder output holds more units than that.
  if (nalus.size() > std::numeric_limits<uint16_t>::max()) return header;
  header.VerifyAndAllocateFragmentationHeader(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    header.fragmentationOffset[i] = nalus[i].payload_start_offset;
    header.fragmentationLength[i] = nalus[i].payload_size;
  }
  return header;
}

}  // namespace webrtc
