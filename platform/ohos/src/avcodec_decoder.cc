// The stand-in hardware AVC decoder: libavcodec on the codec's thread, one input buffer an access unit. In
// buffer mode an output holds the picture in the configured pixel format, both sides padded to the device's
// alignment (the stream-changed format names that padded size and the picture size). In surface mode an
// output holds no memory; rendering it draws its picture, as RGBA at the window's buffer geometry, into the
// window set with SetSurface.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include <cstring>

#include "multimedia/player_framework/native_avcapability.h"
#include "multimedia/player_framework/native_avcodec_videodecoder.h"
#include "src/avcodec_internal.h"
#include "src/buffer_queue.h"

// A decoded picture as I420, kept with a surface-mode output until it is rendered or freed.
struct StubPicture {
  // The three planes lie back to back with no row padding: Y of width x height, then U and V of
  // (width+1)/2 x (height+1)/2 each. A 5x3 picture takes 15 + 6 + 6 = 27 bytes.
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> i420;
};

namespace ohos_stub {
namespace {

constexpr int32_t kMinInputCapacity = 64 * 1024;

// A missing key and a value stored as a double ('d') both give the fallback; other values are
// narrowed to 32 bits.
int32_t FormatInt(const OH_AVFormat& format, const char* key, int32_t fallback) {
  auto it = format.values.find(key);
  return it == format.values.end() || it->second.type == 'd' ? fallback : static_cast<int32_t>(it->second.integer);
}

// Fills in the CodecCore hooks for H.264: Process feeds an access unit to libavcodec and Deliver
// turns each frame that comes out into an output. Surface mode is nothing more than window_ being
// set, and it is looked at anew for each picture.
class StubDecoder : public CodecCore {
 public:
  explicit StubDecoder(const std::string& name) : CodecCore(false, name) {}
  ~StubDecoder() override {
    // Called here and not left to the base destructor, where virtual calls no longer reach this
    // class. It also comes before CloseDecoder, which frees what Process works with.
    Shutdown();
    CloseDecoder();
  }

  // Refused until Configure has moved the codec out of kCreated. A later call replaces the window,
  // and pictures delivered from then on are meant for rendering.
  OH_AVErrCode SetSurface(OHNativeWindow* window) {
    if (!window) return AV_ERR_INVALID_VAL;
    if (const int32_t code = TakeFailure(AVCodecCall::kSetSurface)) return static_cast<OH_AVErrCode>(code);
    const State now = state();
    if (now == State::kCreated) return AV_ERR_INVALID_STATE;
    std::lock_guard<std::mutex> lock(window_mutex_);
    window_ = window;
    Record([](AVCodecRecord& r) { r.surface = true; });
    return AV_ERR_OK;
  }

  // Uses up the output whatever the result: TakeOutput hands over ownership, and the buffer is
  // freed on return.
  OH_AVErrCode Render(uint32_t index) {
    if (const int32_t code = TakeFailure(AVCodecCall::kRender)) {
      TakeOutput(index);
      return static_cast<OH_AVErrCode>(code);
    }
    std::unique_ptr<OH_AVBuffer> output = TakeOutput(index);
    if (!output) return AV_ERR_INVALID_VAL;
    std::shared_ptr<StubPicture> picture;
    {
      // Released before window_mutex_ is taken, so these two locks are never held together.
      std::lock_guard<std::mutex> lock(pictures_mutex_);
      auto it = pictures_.find(output.get());
      if (it != pictures_.end()) {
        picture = it->second;
        pictures_.erase(it);
      }
    }
    std::lock_guard<std::mutex> lock(window_mutex_);
    // No picture means the output was delivered in buffer mode, before a window was set.
    if (!window_ || !picture) return AV_ERR_INVALID_STATE;
    int32_t width = 0, height = 0;
    {
      // The size is copied out under the window's own lock, which is let go before the queue is
      // called. window_mutex_ stays held to the end, so SetSurface can't swap the window halfway
      // through a draw.
      std::lock_guard<std::mutex> geometry(window_->mutex);
      width = window_->width;
      height = window_->height;
    }
    // Size falls back in steps: the window's buffer geometry, then the queue's default, then the
    // picture's own size. If either side is unset, both are replaced.
    if (width <= 0 || height <= 0) window_->queue->DefaultGeometry(&width, &height);
    if (width <= 0 || height <= 0) {
      width = picture->width;
      height = picture->height;
    }
    std::shared_ptr<PixelBuffer> pixels = AllocateBuffer(NATIVEBUFFER_PIXEL_FMT_RGBA_8888, width, height, 0);
    if (!pixels) return AV_ERR_INVALID_VAL;
    const int32_t w = picture->width, h = picture->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = picture->i420.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    if (w == width && h == height) {
      // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory, which is
      // what RGBA_8888 wants.
      libyuv::I420ToABGR(y, w, u, cw, v, cw, pixels->data.data(), pixels->stride, w, h);
    } else {
      // Scaling is done on the I420 planes, before the colour conversion, and stretches to the
      // window without keeping the aspect ratio: 1280x720 into 720x720 comes out squeezed.
      const int32_t sw = (width + 1) / 2, sh = (height + 1) / 2;
      std::vector<uint8_t> scaled(static_cast<size_t>(width) * height + static_cast<size_t>(sw) * sh * 2);
      uint8_t* dy = scaled.data();
      uint8_t* du = dy + static_cast<size_t>(width) * height;
      uint8_t* dv = du + static_cast<size_t>(sw) * sh;
      libyuv::I420Scale(y, w, u, cw, v, cw, w, h, dy, width, du, sw, dv, sw, width, height, libyuv::kFilterBilinear);
      libyuv::I420ToABGR(dy, width, du, sw, dv, sw, pixels->data.data(), pixels->stride, width, height);
    }
    // Microseconds to nanoseconds: a pts of 33333 becomes 33333000.
    pixels->timestamp_ns = output->attr.pts * 1000;
    window_->queue->Flush(std::move(pixels));
    return AV_ERR_OK;
  }

  OH_AVErrCode Free(uint32_t index) {
    std::unique_ptr<OH_AVBuffer> output = TakeOutput(index);
    if (!output) return AV_ERR_INVALID_VAL;
    std::lock_guard<std::mutex> lock(pictures_mutex_);
    // The output is still alive here, so its address can't yet belong to a newer buffer's entry.
    // In buffer mode there is normally no entry and this does nothing.
    pictures_.erase(output.get());
    return AV_ERR_OK;
  }

  // Returns a new copy that the caller owns, or null before Configure. Deliver is what fills
  // stream_, so the stream's sizes appear only once a picture has been decoded.
  OH_AVFormat* OutputDescription() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kCreated ? nullptr : new OH_AVFormat(stream_);
  }

 protected:
  // A missing width or height reads as 0 and fails the range check. The size set here only serves
  // InputCapacity; outputs take theirs from the decoded frames.
  bool OnConfigure(const OH_AVFormat& format) override {
    width_ = FormatInt(format, OH_MD_KEY_WIDTH, 0);
    height_ = FormatInt(format, OH_MD_KEY_HEIGHT, 0);
    pixel_format_ = FormatInt(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_NV12);
    if (width_ < 16 || height_ < 16 || width_ > kAlignedMaxSide || height_ > kAlignedMaxSide) return false;
    const std::vector<int32_t> formats = CurrentDevice().decoder_pixel_formats;
    bool listed = false;
    for (int32_t f : formats) listed = listed || f == pixel_format_;
    // NV12 is accepted even when the device's list leaves it out, which also keeps the default
    // usable.
    return listed || pixel_format_ == AV_PIXEL_FORMAT_NV12;
  }

  bool OnStart() override {
    // OnStop leaves the decoder open, so a restart drops the old one here and begins with no
    // reference frames from the earlier run.
    CloseDecoder();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    if (!context_) return false;
    // Frame threading would hold pictures back until later packets arrive; one thread and the
    // low-delay flag let a picture come out with its own access unit where the stream permits.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      CloseDecoder();
      return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // Zero matches no real picture, so the first one after each start reports its format again.
    last_width_ = last_height_ = 0;
    return frame_ && packet_;
  }

  void OnStop() override {
    std::lock_guard<std::mutex> lock(pictures_mutex_);
    pictures_.clear();
  }

  // The size of a raw 4:2:0 picture, with a floor for small ones: 1920x1080 gives 3110400 bytes,
  // while 176x144 would give 38016 and so gets 65536.
  int32_t InputCapacity() const override { return std::max(width_ * height_ * 3 / 2, kMinInputCapacity); }

  void Process(const OH_AVBuffer& input) override {
    if (!context_ || input.attr.size <= 0) return;
    padded_.assign(input.memory.begin() + input.attr.offset,
                   input.memory.begin() + input.attr.offset + input.attr.size);
    // libavcodec may read past the end of a packet and requires this many zeroed bytes there.
    // packet_->size leaves them out.
    padded_.resize(padded_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet only borrows padded_ and holds no reference of its own, so there is nothing to
    // unref after sending.
    packet_->data = padded_.data();
    packet_->size = input.attr.size;
    packet_->pts = input.attr.pts;
    if (avcodec_send_packet(context_, packet_) < 0) {
      EmitError(AV_ERR_UNKNOWN);
      return;
    }
    // One packet may yield no picture or several. The loop ends at the first nonzero result,
    // usually a request for more input, and each picture is stamped with the pts of the access
    // unit just sent.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      Deliver(input.attr.pts);
      av_frame_unref(frame_);
    }
  }

 private:
  // Copies the frame into a packed StubPicture, reports the format if the size changed, then emits
  // an output. The order matters: a client learns the new stride before it sees a buffer laid out
  // with it.
  void Deliver(int64_t pts) {
    const int32_t w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || w > kAlignedMaxSide || h > kAlignedMaxSide) return;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto picture = std::make_shared<StubPicture>();
    picture->width = w;
    picture->height = h;
    picture->i420.resize(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
    uint8_t* y = picture->i420.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    // YUVJ420P has the same plane layout with full-range samples; they are copied as they are,
    // without range conversion.
    if (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) {
      libyuv::I420Copy(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                       frame_->linesize[2], y, w, u, cw, v, cw, w, h);
    } else {
      // Reuses the context while size and format stay the same and builds a new one otherwise. On
      // failure the picture is dropped without an output.
      sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!sws_) return;
      uint8_t* planes[4] = {y, u, v, nullptr};
      int strides[4] = {w, cw, cw, 0};
      sws_scale(sws_, frame_->data, frame_->linesize, 0, h, planes, strides);
    }
    const int32_t alignment = CurrentDevice().decoder_alignment;
    // With an alignment of 16, 1920x1080 gets a stride of 1920 and a slice height of 1088.
    const int32_t stride = AlignUp(w, alignment), slice = AlignUp(h, alignment);
    if (w != last_width_ || h != last_height_) {
      last_width_ = w;
      last_height_ = h;
      OH_AVFormat changed;
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_WIDTH, stride);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_HEIGHT, slice);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_VIDEO_STRIDE, stride);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_VIDEO_SLICE_HEIGHT, slice);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_VIDEO_PIC_WIDTH, w);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_VIDEO_PIC_HEIGHT, h);
      OH_AVFormat_SetIntValue(&changed, OH_MD_KEY_PIXEL_FORMAT, pixel_format_);
      {
        // Let go before the change is reported, so that OutputDescription, which takes the same
        // lock, can be called meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        stream_ = changed;
      }
      EmitStreamChanged(&changed);
    }
    auto output = std::make_unique<OH_AVBuffer>();
    const uint32_t flags = frame_->key_frame ? AVCODEC_BUFFER_FLAGS_SYNC_FRAME : AVCODEC_BUFFER_FLAGS_NONE;
    bool surface;
    {
      std::lock_guard<std::mutex> lock(window_mutex_);
      surface = window_ != nullptr;
    }
    if (surface) {
      output->attr = {pts, 0, 0, flags};
      std::lock_guard<std::mutex> lock(pictures_mutex_);
      // Stored before Emit, so Render finds the picture as soon as the client knows the index. The
      // key is the buffer's heap address, which doesn't change as the unique_ptr is moved.
      pictures_[output.get()] = picture;
    } else {
      output->memory = Lay(*picture, stride, slice);
      output->attr = {pts, static_cast<int32_t>(output->memory.size()), 0, flags};
    }
    Emit(std::move(output));
  }

  // The picture in the configured pixel format, rows `stride` apart, planes of `slice` rows; the padding
  // repeats the last column and row as a device's would hold something.
  std::vector<uint8_t> Lay(const StubPicture& picture, int32_t stride, int32_t slice) {
    const int32_t w = picture.width, h = picture.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = picture.i420.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    const size_t luma = static_cast<size_t>(stride) * slice;
    // Only the picture area is written below, so padding keeps the value 128, neutral for chroma.
    // For 1920x1088, luma is 2088960 bytes and the whole buffer 3133440.
    std::vector<uint8_t> out(luma + luma / 2, 128);
    libyuv::CopyPlane(y, w, out.data(), stride, w, h);
    uint8_t* chroma = out.data() + luma;
    if (pixel_format_ == AV_PIXEL_FORMAT_YUVI420) {
      libyuv::CopyPlane(u, cw, chroma, stride / 2, cw, ch);
      // V starts a quarter of the luma size after U: at 1920x1088 that is 522240 bytes, or 544
      // rows of 960.
      libyuv::CopyPlane(v, cw, chroma + luma / 4, stride / 2, cw, ch);
    } else if (pixel_format_ == AV_PIXEL_FORMAT_NV21) {
      // NV21 interleaves V before U, hence the swapped arguments; the last branch writes U first
      // for NV12.
      libyuv::MergeUVPlane(v, cw, u, cw, chroma, stride, cw, ch);
    } else {
      libyuv::MergeUVPlane(u, cw, v, cw, chroma, stride, cw, ch);
    }
    return out;
  }

  // Can be called again at any time: the libavcodec and libavutil calls null the pointers they are
  // given, but sws_freeContext doesn't, so sws_ is cleared by hand.
  void CloseDecoder() {
    if (context_) avcodec_free_context(&context_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixel_format_ = AV_PIXEL_FORMAT_NV12;
  // Written by Deliver and copied by OutputDescription, both under the base's mutex_.
  OH_AVFormat stream_;
  std::mutex window_mutex_;
  // Not owned: it is never freed here, so the window must outlive its use by Render.
  OHNativeWindow* window_ = nullptr;
  std::mutex pictures_mutex_;
  // Holds surface-mode outputs only. Entries leave through Render or Free, and OnStop clears the
  // rest.
  std::map<const OH_AVBuffer*, std::shared_ptr<StubPicture>> pictures_;
  // Codec thread only.
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> padded_;
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
};

// Gives null for a handle FromHandle doesn't resolve, which each entry point below turns into an
// error or a null result.
StubDecoder* Decoder(OH_AVCodec* codec) { return static_cast<StubDecoder*>(FromHandle(codec, false)); }

// The decoder is held by raw pointer from here until OH_VideoDecoder_Destroy deletes it.
OH_AVCodec* CreateDecoder(const char* name) {
  if (TakeFailure(AVCodecCall::kCreate)) return nullptr;
  if (!KnownCodecName(name, false)) return nullptr;
  auto* decoder = new StubDecoder(name);
  Register(decoder);
  return decoder->handle();
}

}  // namespace
}  // namespace ohos_stub

using ohos_stub::Decoder;

extern "C" {

// Picks the decoder by the name of the capability found for the MIME type; without one the result
// is null.
OH_AVCodec* OH_VideoDecoder_CreateByMime(const char* mime) {
  OH_AVCapability* capability = OH_AVCodec_GetCapability(mime, false);
  return capability ? ohos_stub::CreateDecoder(OH_AVCapability_GetName(capability)) : nullptr;
}
OH_AVCodec* OH_VideoDecoder_CreateByName(const char* name) {
  return name ? ohos_stub::CreateDecoder(name) : nullptr;
}
OH_AVErrCode OH_VideoDecoder_Destroy(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  if (!decoder) return AV_ERR_INVALID_VAL;
  // A forced failure returns before anything is torn down, so the handle stays valid and Destroy
  // can be called again.
  if (const int32_t code = ohos_stub::TakeFailure(ohos_stub::AVCodecCall::kDestroy))
    return static_cast<OH_AVErrCode>(code);
  // Taken out of the registry before the delete, so that a lookup can't return a decoder being
  // destroyed.
  ohos_stub::Unregister(decoder);
  delete decoder;
  return AV_ERR_OK;
}
OH_AVErrCode OH_VideoDecoder_RegisterCallback(OH_AVCodec* codec, OH_AVCodecCallback callback, void* userData) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->RegisterCallback(callback, userData) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_Configure(OH_AVCodec* codec, OH_AVFormat* format) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Configure(format) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_SetSurface(OH_AVCodec* codec, OHNativeWindow* window) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->SetSurface(window) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_Prepare(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Prepare() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_Start(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Start() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_Stop(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Stop() : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_Flush(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Flush() : AV_ERR_INVALID_VAL;
}
// The caller owns the returned format.
OH_AVFormat* OH_VideoDecoder_GetOutputDescription(OH_AVCodec* codec) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->OutputDescription() : nullptr;
}
OH_AVErrCode OH_VideoDecoder_PushInputBuffer(OH_AVCodec* codec, uint32_t index) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->PushInput(index) : AV_ERR_INVALID_VAL;
}
OH_AVErrCode OH_VideoDecoder_RenderOutputBuffer(OH_AVCodec* codec, uint32_t index) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Render(index) : AV_ERR_INVALID_VAL;
}
// Gives the output back without drawing it. After this or a render, the index no longer names that
// output.
OH_AVErrCode OH_VideoDecoder_FreeOutputBuffer(OH_AVCodec* codec, uint32_t index) {
  ohos_stub::StubDecoder* decoder = Decoder(codec);
  return decoder ? decoder->Free(index) : AV_ERR_INVALID_VAL;
}

}  // extern "C"
