// The stand-in hardware AVC encoder: openh264 (baseline, constant bit rate, one slice) on the codec's thread.
// Input comes from input buffers in the configured layout (rows padded to the device's stride, planes to its
// slice height) or, after GetSurface, from the pictures swapped into the input window. Each input gives one
// output: the parameter sets first as codec data (flag 8) whenever they change, then the frame, IDR frames
// flagged as sync frames (flag 2).
#include <libyuv.h>
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "multimedia/player_framework/native_avcapability.h"
#include "multimedia/player_framework/native_avcodec_videoencoder.h"
#include "src/avcodec_internal.h"
#include "src/buffer_queue.h"

namespace ohos_stub {
namespace {

// Exposes an H.264 encoder behind the C video encoder functions at the end. Each function turns
// its handle into a StubEncoder, whose base CodecCore owns the state and the thread. Configuring
// fixes the geometry and starting opens the coder. After that, input buffers and window pictures
// are both converted into the one tightly packed I420 picture_, which Encode codes and hands out
// through Emit. The coder, that picture and the key frame flag belong to the codec thread, so
// calls from other threads reach them through Post. The window can be asked for only between
// configuring and the next state change.
int32_t IntOr(const OH_AVFormat& format, const char* key, int32_t fallback) {
  auto it = format.values.find(key);
  return it == format.values.end() || it->second.type == 'd' ? fallback : static_cast<int32_t>(it->second.integer);
}

// Accepts a value stored as an integer too, so a frame rate set as int 30 reads as 30.0 and not as
// the fallback.
double RealOr(const OH_AVFormat& format, const char* key, double fallback) {
  auto it = format.values.find(key);
  if (it == format.values.end()) return fallback;
  return it->second.type == 'd' ? it->second.real : static_cast<double>(it->second.integer);
}

// Also takes a double, dropping its fraction: 1500000.7 reads as 1500000. IntOr differs, as it
// answers a double with the fallback.
int64_t LongOr(const OH_AVFormat& format, const char* key, int64_t fallback) {
  auto it = format.values.find(key);
  if (it == format.values.end()) return fallback;
  return it->second.type == 'd' ? static_cast<int64_t>(it->second.real) : it->second.integer;
}

class StubEncoder : public CodecCore {
 public:
  explicit StubEncoder(const std::string& name) : CodecCore(true, name) {}
  // The order matters. The listener goes first because the window handed to the caller shares the
  // queue and can outlive this object. Shutdown then ends the codec thread, and only after that
  // can the coder it uses be closed.
  ~StubEncoder() override {
    if (queue_) queue_->SetListener(nullptr);
    Shutdown();
    CloseEncoder();
  }

  // Gives the caller a window on the encoder's input queue. The queue is made on the first call. A
  // further call allocates another NativeWindow over the same queue, so pictures from either
  // window arrive at the one listener. Once the queue exists, InputCapacity reports 0 and no input
  // buffers are offered.
  OH_AVErrCode GetSurface(OHNativeWindow** window) {
    if (!window) return AV_ERR_INVALID_VAL;
    if (const int32_t code = TakeFailure(AVCodecCall::kGetSurface)) return static_cast<OH_AVErrCode>(code);
    if (state() != State::kConfigured) return AV_ERR_INVALID_STATE;
    if (!queue_) {
      queue_ = BufferQueue::Create();
      queue_->SetDefaultGeometry(width_, height_);
      // The listener runs on the swapping thread right after each flush: the picture is taken there and coded
      // on the codec thread.
      std::weak_ptr<BufferQueue> weak = queue_;
      // The queue stores this listener, so capturing a shared pointer to the queue would make it
      // own itself and never be freed. The weak pointer avoids that cycle.
      queue_->SetListener([this, weak] {
        std::shared_ptr<BufferQueue> queue = weak.lock();
        if (!queue) return;
        std::shared_ptr<PixelBuffer> picture = queue->AcquireNewest();
        if (!picture) return;
        // Tested after the picture was taken from the queue, so a picture swapped in while the
        // codec is not running is consumed and dropped instead of waiting for the start.
        if (state() != State::kRunning) return;
        // The job holds its own shared reference to the picture, which keeps the pixels alive
        // until the codec thread gets to it.
        Post([this, picture] {
          Record([](AVCodecRecord& r) { ++r.pushed; });
          EncodeSurfacePicture(*picture);
        });
      });
      Record([](AVCodecRecord& r) { r.surface = true; });
    }
    // Allocated for the caller; the encoder keeps no pointer to it.
    auto* out = new NativeWindow();
    out->queue = queue_;
    *window = out;
    return AV_ERR_OK;
  }

  // Describes the layout that Process expects. The caller receives a newly allocated format, or
  // null before configuring, when no geometry is known yet.
  OH_AVFormat* InputDescription() {
    if (state() == State::kCreated) return nullptr;
    const AVCodecDevice device = CurrentDevice();
    auto* format = new OH_AVFormat();
    OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, width_);
    OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, height_);
    OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, pixel_format_);
    // Stride and slice height are left out when the device is set not to describe them. The
    // encoder still uses its aligned values, so the caller then has to find the padding in some
    // other way.
    if (device.describe_stride) OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_STRIDE, stride_);
    if (device.describe_slice_height) OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_SLICE_HEIGHT, slice_height_);
    return format;
  }

  // Checks the values on the calling thread and applies them on the codec thread. AV_ERR_OK
  // therefore means the change is queued, and inputs posted earlier are still coded with the old
  // settings. A key that is absent or 0 leaves its setting alone.
  OH_AVErrCode SetParameter(const OH_AVFormat& format) {
    if (const int32_t code = TakeFailure(AVCodecCall::kSetParameter)) return static_cast<OH_AVErrCode>(code);
    if (state() != State::kRunning) return AV_ERR_INVALID_STATE;
    // Recorded before the range check, so values that are refused below show up in the record as
    // well.
    Record([&](AVCodecRecord& r) { r.parameters.push_back(FormatRecord(format)); });
    const int64_t bitrate = LongOr(format, OH_MD_KEY_BITRATE, 0);
    const double fps = RealOr(format, OH_MD_KEY_FRAME_RATE, 0);
    const bool key = LongOr(format, OH_MD_KEY_REQUEST_I_FRAME, 0) != 0;
    // One negative value refuses the whole call, including a key frame request in the same format.
    if (bitrate < 0 || fps < 0) return AV_ERR_INVALID_VAL;
    Post([this, bitrate, fps, key] {
      if (!encoder_) return;
      if (bitrate > 0) {
        SBitrateInfo rate{};
        rate.iLayer = SPATIAL_LAYER_ALL;
        // Limited while still 64 bits wide: 5000000000 becomes 40000000, where a plain cast to int
        // could not hold it. OnStart applies the same limit.
        rate.iBitrate = static_cast<int>(std::min<int64_t>(bitrate, 40000000));
        encoder_->SetOption(ENCODER_OPTION_BITRATE, &rate);
      }
      if (fps > 0) {
        // Keeps the rate within 1 to 60, as OnStart does: 0.5 becomes 1 and 120 becomes 60.
        float rate = static_cast<float>(std::min(std::max(fps, 1.0), 60.0));
        encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
      }
      // Only marks the request. The next Encode uses it up, so several requests before one frame
      // give a single key frame.
      if (key) key_frame_ = true;
    });
    return AV_ERR_OK;
  }

 protected:
  // Reads the format, with defaults for keys that are absent, and refuses what the coder or the
  // conversions cannot take. Width and height default to 0, which fails the size check, so both
  // are in effect mandatory.
  bool OnConfigure(const OH_AVFormat& format) override {
    width_ = IntOr(format, OH_MD_KEY_WIDTH, 0);
    height_ = IntOr(format, OH_MD_KEY_HEIGHT, 0);
    pixel_format_ = IntOr(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_YUVI420);
    fps_ = RealOr(format, OH_MD_KEY_FRAME_RATE, 30);
    bitrate_ = LongOr(format, OH_MD_KEY_BITRATE, 1000000);
    interval_ms_ = IntOr(format, OH_MD_KEY_I_FRAME_INTERVAL, 2000);
    // Sides must be even because the chroma planes are exactly half as wide and half as high; the
    // later plane offsets divide by 2 without rounding.
    if (width_ < 16 || height_ < 16 || width_ > kAlignedMaxSide || height_ > kAlignedMaxSide || width_ % 2 ||
        height_ % 2)
      return false;
    if (pixel_format_ != AV_PIXEL_FORMAT_YUVI420 && pixel_format_ != AV_PIXEL_FORMAT_NV12 &&
        pixel_format_ != AV_PIXEL_FORMAT_NV21)
      return false;
    if (fps_ <= 0 || bitrate_ <= 0) return false;
    const AVCodecDevice device = CurrentDevice();
    // Padding is fixed here for the whole configuration. With an alignment of 16, a height of 1080
    // becomes (1080 + 15) / 16 * 16 = 1088; an alignment of 0 or 1 leaves the value as it is.
    stride_ = AlignUp(width_, device.stride_alignment);
    slice_height_ = AlignUp(height_, device.slice_alignment);
    return true;
  }

  // Builds a new coder on each start, closing one left from an earlier run. If any step fails,
  // encoder_ is null again and false is returned.
  bool OnStart() override {
    CloseEncoder();
    if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) {
      encoder_ = nullptr;
      return false;
    }
    int trace = WELS_LOG_QUIET;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    SEncParamExt params;
    encoder_->GetDefaultParams(&params);
    params.iUsageType = CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = width_;
    params.iPicHeight = height_;
    params.iTargetBitrate = static_cast<int>(std::min<int64_t>(bitrate_, 40000000));
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = static_cast<float>(std::min(std::max(fps_, 1.0), 60.0));
    // One output per input: the device never skips a frame.
    params.bEnableFrameSkip = false;
    // The interval comes in milliseconds but the coder counts frames: 2000 ms at 30 frames per
    // second gives 60. An interval of 0 or less passes 0, which sets no periodic key frames.
    params.uiIntraPeriod = interval_ms_ > 0 ? static_cast<unsigned>(interval_ms_ * params.fMaxFrameRate / 1000) : 0;
    params.iMultipleThreadIdc = 1;
    params.iSpatialLayerNum = 1;
    params.iTemporalLayerNum = 1;
    // Keeps the parameter set ids the same at each IDR frame. With changing ids the comparison in
    // Encode would find a difference each time and send the codec data again.
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    // Selects CAVLC, since the baseline profile has no CABAC.
    params.iEntropyCodingModeFlag = 0;
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = width_;
    layer.iVideoHeight = height_;
    // The single spatial layer repeats the size, rate and bit rate of the whole stream, so the two
    // sets must be changed together.
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder_->InitializeExt(&params) != 0) {
      CloseEncoder();
      return false;
    }
    int data_format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &data_format);
    // Together with the cleared codec data, this makes each start begin with parameter sets
    // followed by a key frame, even when they equal those of the previous run.
    key_frame_ = true;
    codec_data_.clear();
    // Full luma plus two quarter-size chroma planes without padding: 640x480 takes 460800 bytes.
    // Both conversion paths write here and Encode reads from here.
    picture_ = std::vector<uint8_t>(static_cast<size_t>(width_) * height_ * 3 / 2);
    return true;
  }

  // The coder stays open after a stop; the next OnStart or the destructor closes it.
  void OnStop() override {}

  // Computed from the padded sizes, so it equals the amount Process demands. A stride of 640 and a
  // slice height of 480 give 460800.
  int32_t InputCapacity() const override {
    if (queue_) return 0;
    return stride_ * slice_height_ * 3 / 2;
  }

  // Strips the padding by converting the buffer into picture_, then codes it under the caller's
  // own time stamp. A refused buffer is reported through EmitError, as the push that queued it has
  // already returned.
  void Process(const OH_AVBuffer& input) override {
    // The planes lie at the device's stride and slice height; a buffer that does not hold them all is refused.
    const size_t luma = static_cast<size_t>(stride_) * slice_height_;
    const size_t needed = luma + luma / 2;
    if (input.attr.size <= 0) return;  // an empty input carries no picture
    if (static_cast<size_t>(input.attr.size) < needed || input.attr.offset != 0) {
      EmitError(AV_ERR_INVALID_VAL);
      return;
    }
    const uint8_t* y = input.memory.data();
    const uint8_t* chroma = y + luma;
    uint8_t* dst_y = picture_.data();
    uint8_t* dst_u = dst_y + static_cast<size_t>(width_) * height_;
    uint8_t* dst_v = dst_u + static_cast<size_t>(width_ / 2) * (height_ / 2);
    if (pixel_format_ == AV_PIXEL_FORMAT_YUVI420) {
      // V follows a U plane of half the stride by half the slice height. With 640 by 480, U starts
      // at 307200 and V at 384000.
      const uint8_t* v = chroma + luma / 4;
      libyuv::I420Copy(y, stride_, chroma, stride_ / 2, v, stride_ / 2, dst_y, width_, dst_u, width_ / 2, dst_v,
                       width_ / 2, width_, height_);
    } else if (pixel_format_ == AV_PIXEL_FORMAT_NV12) {
      // U and V bytes alternate in one plane, so a chroma row spans the full stride, not half of
      // it as in the planar case.
      libyuv::NV12ToI420(y, stride_, chroma, stride_, dst_y, width_, dst_u, width_ / 2, dst_v, width_ / 2, width_,
                         height_);
    } else {
      libyuv::NV21ToI420(y, stride_, chroma, stride_, dst_y, width_, dst_u, width_ / 2, dst_v, width_ / 2, width_,
                         height_);
    }
    Encode(input.attr.pts);
  }

 private:
  // Brings a window picture to the configured size in picture_ and codes it. A picture in another
  // pixel format or without an area is dropped with neither output nor error.
  void EncodeSurfacePicture(const PixelBuffer& picture) {
    if (picture.format != NATIVEBUFFER_PIXEL_FMT_RGBA_8888 || picture.width <= 0 || picture.height <= 0) return;
    uint8_t* dst_y = picture_.data();
    uint8_t* dst_u = dst_y + static_cast<size_t>(width_) * height_;
    uint8_t* dst_v = dst_u + static_cast<size_t>(width_ / 2) * (height_ / 2);
    if (picture.width == width_ && picture.height == height_) {
      // libyuv names formats by the little-endian word, so its ABGR is the byte order R, G, B, A
      // of the window's pixels.
      libyuv::ABGRToI420(picture.data.data(), picture.stride, dst_y, width_, dst_u, width_ / 2, dst_v, width_ / 2,
                         width_, height_);
    } else {
      // A window of another geometry is scaled as the device's scaler would.
      std::vector<uint8_t> full(static_cast<size_t>(picture.width) * picture.height * 3 / 2 + picture.width * 2);
      // Pictures from the window may have odd sides, so the chroma size rounds up: 5x3 has chroma
      // planes of 3x2.
      const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
      uint8_t* fy = full.data();
      uint8_t* fu = fy + static_cast<size_t>(picture.width) * picture.height;
      uint8_t* fv = fu + static_cast<size_t>(cw) * ch;
      libyuv::ABGRToI420(picture.data.data(), picture.stride, fy, picture.width, fu, cw, fv, cw, picture.width,
                         picture.height);
      libyuv::I420Scale(fy, picture.width, fu, cw, fv, cw, picture.width, picture.height, dst_y, width_, dst_u,
                        width_ / 2, dst_v, width_ / 2, width_, height_, libyuv::kFilterBilinear);
    }
    // Window pictures get the steady clock time in microseconds at which the codec thread handles
    // them, so time spent waiting in the job queue is included.
    const int64_t pts = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    Encode(pts);
  }

  // Codes picture_ and sorts the resulting NAL units into parameter sets and frame data, which
  // leave as separate outputs with the same pts.
  void Encode(int64_t pts) {
    if (!encoder_) return;
    // Before the frame is taken, as a slow encoder would hold it.
    const int32_t extra_ms = AVCodecExtraEncodeTime();
    if (extra_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms));
    if (key_frame_) encoder_->ForceIntraFrame(true);
    // Cleared before coding, so the request covers this attempt only.
    key_frame_ = false;
    SSourcePicture source;
    std::memset(&source, 0, sizeof(source));
    source.iPicWidth = width_;
    source.iPicHeight = height_;
    source.iColorFormat = videoFormatI420;
    // The coder wants milliseconds while pts is in microseconds: 33333 becomes 33. The outputs
    // carry the unrounded pts.
    source.uiTimeStamp = pts / 1000;
    source.iStride[0] = width_;
    source.iStride[1] = source.iStride[2] = width_ / 2;
    source.pData[0] = picture_.data();
    source.pData[1] = picture_.data() + static_cast<size_t>(width_) * height_;
    source.pData[2] = source.pData[1] + static_cast<size_t>(width_ / 2) * (height_ / 2);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    if (encoder_->EncodeFrame(&source, &info) != 0) {
      EmitError(AV_ERR_UNKNOWN);
      return;
    }
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return;
    std::vector<uint8_t> parameter_sets;
    std::vector<uint8_t> frame;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      const uint8_t* nal = layer.pBsBuf;
      // The NAL units of a layer lie back to back in one buffer, so the pointer advances by each
      // length in turn.
      for (int n = 0; n < layer.iNalCount; ++n) {
        const int length = layer.pNalLengthInByte[n];
        // A start code is 00 00 01 or 00 00 00 01. If the third byte is 1 the header byte is at
        // index 3, otherwise at 4. Its low five bits are the type: 0x67 gives 7, a sequence
        // parameter set, and 0x68 gives 8, a picture parameter set.
        const size_t start = length > 4 && nal[2] == 1 ? 3 : 4;
        const int type = length > static_cast<int>(start) ? (nal[start] & 0x1F) : 0;
        std::vector<uint8_t>& into = (type == 7 || type == 8) ? parameter_sets : frame;
        into.insert(into.end(), nal, nal + length);
        nal += length;
      }
    }
    // Sets equal to the last ones sent are dropped, not put back into the frame, so later sync
    // frames carry no parameter sets of their own.
    if (!parameter_sets.empty() && parameter_sets != codec_data_) {
      codec_data_ = parameter_sets;
      auto output = std::make_unique<OH_AVBuffer>();
      output->memory = parameter_sets;
      output->attr = {pts, static_cast<int32_t>(parameter_sets.size()), 0, AVCODEC_BUFFER_FLAGS_CODEC_DATA};
      Emit(std::move(output));
    }
    if (frame.empty()) return;
    auto output = std::make_unique<OH_AVBuffer>();
    const uint32_t flags =
        info.eFrameType == videoFrameTypeIDR ? AVCODEC_BUFFER_FLAGS_SYNC_FRAME : AVCODEC_BUFFER_FLAGS_NONE;
    // The size must be read before the next line moves the vector away.
    output->attr = {pts, static_cast<int32_t>(frame.size()), 0, flags};
    output->memory = std::move(frame);
    Emit(std::move(output));
  }

  // Can be called repeatedly, as a null coder is skipped. Uninitialize has to come before the
  // coder is destroyed.
  void CloseEncoder() {
    if (!encoder_) return;
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixel_format_ = AV_PIXEL_FORMAT_YUVI420;
  int32_t stride_ = 0;
  int32_t slice_height_ = 0;
  double fps_ = 30;
  int64_t bitrate_ = 0;
  int32_t interval_ms_ = 0;
  // Null for buffer input. Set by GetSurface and kept from then on, it is what switches the
  // encoder to window input.
  std::shared_ptr<BufferQueue> queue_;
  // Codec thread only.
  ISVCEncoder* encoder_ = nullptr;
  bool key_frame_ = true;
  // The parameter sets sent last in this run; empty after a start.
  std::vector<uint8_t> codec_data_;
  std::vector<uint8_t> picture_;
};

// The cast relies on encoder handles being registered by CreateEncoder, which makes only
// StubEncoder objects. Callers must check for null.
StubEncoder* Encoder(OH_AVCodec* codec) { return static_cast<StubEncoder*>(FromHandle(codec, true)); }

// A planned failure is used up before the name is looked at. The new object is owned through its
// handle until OH_VideoEncoder_Destroy deletes it.
OH_AVCodec* CreateEncoder(const char* name) {
  if (TakeFailure(AVCodecCall::kCreate)) return nullptr;
  if (!KnownCodecName(name, true)) return nullptr;
  auto* encoder = new StubEncoder(name);
  Register(encoder);
  return encoder->handle();
}

}  // namespace
}  // namespace ohos_stub

using ohos_stub::Encoder;

extern "C" {

OH_AVCodec* OH_VideoEncoder_CreateByMime(const char* mime) {
  OH_AVCapability* capability = OH_AVCodec_GetCapability(mime, true);
  return capability ? ohos_stub::CreateEncoder(OH_AVCapability_GetName(capability)) : nullptr;
}
OH_AVCodec* OH_VideoEncoder_CreateByName(const char* name) {
  return name ? ohos_stub::CreateEncoder(name) : nullptr;
}
OH_AVErrCode OH_VideoEncoder_Destroy(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  if (!encoder) return AV_ERR_INVALID_VAL;
  // A planned failure returns before anything is torn down, so the handle stays valid and can be
  // destroyed by a later call.
  if (const int32_t code = ohos_stub::TakeFailure(ohos_stub::AVCodecCall::kDestroy))
    return static_cast<OH_AVErrCode>(code);
  // Removed from the registry before the delete, so that a lookup cannot return an object that is
  // being destroyed.
  ohos_stub::Unregister(encoder);
  delete encoder;
  return AV_ERR_OK;
}
OH_AVErrCode OH_VideoEncoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback, void* userData) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->RegisterCallback(callback, userData) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_Configure(OH_AVCodec* codec, OH_AVFormat* format) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->Configure(format) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_Prepare(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->Prepare() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_Start(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->Start() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_Stop(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->Stop() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_Flush(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->Flush() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_SetParameter(OH_AVCodec* codec, OH_AVFormat* format) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder && format ? encoder->SetParameter(*format) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_GetSurface(OH_AVCodec* codec, OHNativeWindow** window) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->GetSurface(window) : AV_ERR_INVALID_VAL;
}
OH_AVFormat* OH_VideoEncoder_GetInputDescription(OH_AVCodec* codec) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->InputDescription() : nullptr;
}
OH_AVFormat* OH_VideoEncoder_GetOutputDescription(OH_AVCodec* codec) {
  // The same description serves both sides, so the caller sees the raw picture layout here as well
  // and must release this format separately.
  return OH_VideoEncoder_GetInputDescription(codec);
}
OH_AVErrCode OH_VideoEncoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->PushInput(index) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoEncoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index) {
  ohos_stub::StubEncoder* encoder = Encoder(codec);
  return encoder ? encoder->FreeOutput(index) : AV_ERR_INVALID_VAL;
}

}  // extern "C"
