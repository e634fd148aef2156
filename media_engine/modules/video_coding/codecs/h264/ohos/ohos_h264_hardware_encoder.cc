/*
 * Feeds I420 frames to the platform's H.264 encoder and passes its output on as EncodedImages.
 * Encode queues a frame on the worker, which waits for a free input buffer, copies the planes in
 * and records the frame's times; the platform announces finished output through a static callback,
 * which posts it back to the worker, where HandleOutput pairs it with the oldest record. Because
 * those steps share one thread, the records, the codec data and the counters need no lock, while
 * the input list has its own mutex. InitEncode has to succeed before frames are accepted, and it
 * can be called again to replace the codec.
 */
#include "modules/video_coding/codecs/h264/ohos/ohos_h264_hardware_encoder.h"

#include <libyuv.h>
#include <multimedia/player_framework/native_avcapability.h>
#include <multimedia/player_framework/native_avcodec_videoencoder.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common_video/h264/h264_common.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {

namespace {

constexpr int kDefaultKeyFrameIntervalMs = 3000;
// Waits look at the engine clock this often (real time), so they run on fake time in tests.
constexpr int kWaitSliceMs = 2;

// Logs and nothing more: each place that uses it decides for itself whether to return or carry on.
#define EXEC_FAILED(name, code) \
  RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Exec Func " << name << " Ret Failed: " << (code)

// The leading decimal digits of `text`; 0 without any.
int LeadingNumber(const std::string& text) {
  // The limit is tested before each multiplication, so the largest possible result is 100000000 *
  // 10 + 9 = 1000000009, which fits an int. "2000ms" gives 2000, and a longer run of digits is cut
  // short instead of overflowing.
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// The worker lives as long as the object, through any number of InitEncode and Release calls.
OHOSH264HardwareEncoder::OHOSH264HardwareEncoder() : worker_(rtc::Thread::Create()) {
  worker_->SetName("InnerEncoder", this);
  worker_->Start();
}

// The flag and the signal come first: a frame waiting for an input buffer occupies the worker, and
// the blocking call below could not run until it gave up. The codec is then released on the
// worker, and the pending statistics message, which points at this object, is removed before the
// thread stops.
OHOSH264HardwareEncoder::~OHOSH264HardwareEncoder() {
  released_ = true;
  input_signal_.notify_all();
  worker_->Invoke<void>(RTC_FROM_HERE, [this] {
    ReleaseOnWorker();
    worker_->Clear(this);
  });
  worker_->Stop();
}

void OHOSH264HardwareEncoder::Flush() {
  // Behind the posted work (a blocking call would run ahead of it).
  rtc::Event done;
  worker_->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

int32_t OHOSH264HardwareEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  (void)settings;
  if (!codec_settings) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  const VideoCodec copy = *codec_settings;
  // The lambda may hold `copy` by reference because Invoke returns only after it has run.
  return worker_->Invoke<int32_t>(RTC_FROM_HERE, [this, &copy] { return InitEncodeOnWorker(copy); });
}

// Builds and starts a codec in the order the platform asks for: create, configure, register
// callbacks, prepare, start. Settings refused by the first check leave a running codec as it is,
// whereas a simulcast request is refused after the old codec has been released.
int32_t OHOSH264HardwareEncoder::InitEncodeOnWorker(const VideoCodec& settings) {
  if (settings.codecType != kVideoCodecH264 || settings.maxFramerate == 0 || settings.width == 0 ||
      settings.height == 0)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Frees the previous codec, also one left by a set-up that stopped midway. If it cannot be
  // destroyed, no second one is created beside it.
  const int32_t released = ReleaseOnWorker();
  if (released != WEBRTC_VIDEO_CODEC_OK) return released;
  if (settings.numberOfSimulcastStreams > 1) return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
  settings_ = settings;
  capability_ = OH_AVCodec_GetCapability(OH_AVCODEC_MIMETYPE_VIDEO_AVC, true);
  OH_AVRange range{0, 0};
  // A missing capability is turned into an error code here, so the lines below the check can use
  // capability_ without testing it again.
  int ret = capability_ ? OH_AVCapability_GetEncoderBitrateRange(capability_, &range) : AV_ERR_INVALID_VAL;
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_AVCapability_GetEncoderBitrateRange", ret);
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  bitrate_min_ = range.minVal;
  bitrate_max_ = range.maxVal;
  auto clamp = [&](unsigned int value) {
    return static_cast<unsigned int>(std::clamp<int64_t>(value, bitrate_min_, bitrate_max_));
  };
  settings_.startBitrate = clamp(settings_.startBitrate);
  settings_.maxBitrate = clamp(settings_.maxBitrate);
  settings_.minBitrate = clamp(settings_.minBitrate);
  codec_ = OH_VideoEncoder_CreateByName(OH_AVCapability_GetName(capability_));
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_VideoEncoder_CreateByName fail";
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // Wanted for the log alone, so a failed query does not stop the set-up.
  int32_t alignment = 0;
  ret = OH_AVCapability_GetVideoWidthAlignment(capability_, &alignment);
  if (ret != AV_ERR_OK) EXEC_FAILED("OH_AVCapability_GetVideoWidthAlignment", ret);
  const int width = settings_.width, height = settings_.height;
  // Asked before configuring, so that an unsupported size can be logged together with the ranges
  // the device does accept.
  if (!OH_AVCapability_IsVideoSizeSupported(capability_, width, height)) {
    OH_AVRange widths{0, 0}, heights{0, 0};
    OH_AVCapability_GetVideoWidthRange(capability_, &widths);
    OH_AVCapability_GetVideoHeightRangeForWidth(capability_, width, &heights);
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVCapability_IsVideoSizeSupported fail:" << width << "x" << height
                      << " WidthAlignment:" << alignment << " WidthRange:" << widths.minVal << "-" << widths.maxVal
                      << " HeightRange:" << heights.minVal << "-" << heights.maxVal;
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  OH_AVFormat* format = OH_AVFormat_Create();
  if (!format) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_Create fail";
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  const std::string configured = getGlobalConfigValue("key_frame_interval");
  // An empty configuration value means the default of 3000; otherwise its leading digits count, so
  // "5000" gives 5000 and text that starts with a letter gives 0.
  const int interval = configured.empty() ? kDefaultKeyFrameIntervalMs : LeadingNumber(configured);
  // A value that cannot be set is logged and the set-up goes on; whether the format is good enough
  // is settled by OH_VideoEncoder_Configure.
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_WIDTH, width))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_WIDTH fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_HEIGHT, height))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_HEIGHT fail";
  if (!OH_AVFormat_SetDoubleValue(format, OH_MD_KEY_FRAME_RATE, settings_.maxFramerate))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_FRAME_RATE fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_PIXEL_FORMAT, AV_PIXEL_FORMAT_YUVI420))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_PIXEL_FORMAT fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY, 1))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_VIDEO_ENABLE_LOW_LATENCY fail";
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE, CBR))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_VIDEO_ENCODE_BITRATE_MODE CBR fail";
  if (!OH_AVFormat_SetLongValue(format, OH_MD_KEY_BITRATE, kStartBitrateBps))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_BITRATE fail:" << settings_.startBitrate;
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_I_FRAME_INTERVAL, interval))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_I_FRAME_INTERVAL fail:" << interval;
  if (!OH_AVFormat_SetIntValue(format, OH_MD_KEY_PROFILE, AVC_PROFILE_BASELINE))
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]OH_AVFormat_SetIntValue OH_MD_KEY_PROFILE fail:";
  RTC_LOG(LS_INFO) << "[OHOS264Encoder]Init OHOS HardWare Codec:" << codec_ << " " << width << "x" << height
                   << " fps:" << settings_.maxFramerate << " bitrate:" << settings_.startBitrate << "/"
                   << settings_.minBitrate << "-" << settings_.maxBitrate << " range:" << bitrate_min_ << "-"
                   << bitrate_max_ << " interval:" << interval << " alignment:" << alignment;
  ret = OH_VideoEncoder_Configure(codec_, format);
  // Destroyed before the result is looked at, so the failure path frees it as well.
  OH_AVFormat_Destroy(format);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_Configure", ret);
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  OH_AVCodecCallback callbacks{&OnCodecError, &OnStreamChanged, &OnNeedInputData, &OnNewOutputData};
  // `this` comes back as user_data in the static callbacks. They are registered before the start,
  // since the codec may offer its first input buffers right away.
  ret = OH_VideoEncoder_RegisterCallback(codec_, callbacks, this);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_RegisterCallback", ret);
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // Room for one raw I420 picture, for example 1280 * 720 * 3 / 2 = 1382400 bytes. HandleOutput
  // replaces the buffer if an output needs more.
  encoded_buffer_ = EncodedImageBuffer::Create(static_cast<size_t>(width) * height * 3 / 2);
  encoded_image_ = EncodedImage();
  encoded_image_.SetEncodedData(encoded_buffer_);
  encoded_image_.set_size(0);
  encoded_image_._encodedWidth = width;
  encoded_image_._encodedHeight = height;
  ret = OH_VideoEncoder_Prepare(codec_);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_Prepare", ret);
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  ret = OH_VideoEncoder_Start(codec_);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_Start", ret);
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // Cleared only once the codec runs. Input buffers offered since the start are in the list
  // already, because OnNeedInputData does not look at this flag.
  released_ = false;
  // Removes the statistics message of an earlier set-up; without this, each new InitEncode would
  // add another repeating report.
  worker_->Clear(this);
  worker_->PostDelayed(RTC_FROM_HERE, kStatisticsPeriodMs, this);
  RTC_LOG(LS_INFO) << "[OHOS264Encoder]Init OHOS HardWare Success";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t OHOSH264HardwareEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Checks the frame and queues it, so OK means accepted and not encoded: a failure on the worker
// reaches the log but not the caller. A frame whose size differs from the configured one is
// refused, as nothing here scales.
int32_t OHOSH264HardwareEncoder::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) {
  if (!codec_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (frame.width() != settings_.width || frame.height() != settings_.height) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder Format Failed:" << frame.width() << "x" << frame.height() << "->"
                      << settings_.width << "x" << settings_.height;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // One key entry anywhere in the list is enough, and a null list asks for nothing.
  const bool key = frame_types && std::find(frame_types->begin(), frame_types->end(),
                                             VideoFrameType::kVideoFrameKey) != frame_types->end();
  // The request goes to the codec in order with the frames: sent ahead of a frame still queued on the worker,
  // it would make that earlier frame the key frame.
  worker_->PostTask(RTC_FROM_HERE, [this, frame, key] {
    if (key) RequestKeyFrameOnWorker();
    EncodeOnWorker(frame);
  });
  return WEBRTC_VIDEO_CODEC_OK;
}

// Takes the oldest free input buffer, waiting for one if need be, fills it with the frame and
// pushes it. The wait holds up everything else queued on the worker, and it ends when a buffer
// arrives or released_ is set.
void OHOSH264HardwareEncoder::EncodeOnWorker(const VideoFrame& frame) {
  ++input_count_;
  uint32_t index = 0;
  OH_AVBuffer* buffer = nullptr;
  for (;;) {
    // The codec can have been released between the queueing of this frame and its turn.
    if (!codec_) return;
    std::unique_lock<std::mutex> lock(input_mutex_);
    if (!input_list_.empty()) {
      std::tie(index, buffer) = input_list_.front();
      input_list_.pop_front();
      break;
    }
    // Running out of time is logged and the loop starts another wait; the frame is not given up
    // for that reason.
    const int64_t deadline = rtc::TimeMillis() + kInputWaitMs;
    // wait_for gives up the mutex while it sleeps, which lets OnNeedInputData add a buffer.
    // released_ is set without the mutex, so a signal can fall between the test and the sleep; the
    // short slice limits that delay to about 2 ms.
    while (input_list_.empty() && !released_ && rtc::TimeMillis() < deadline)
      input_signal_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    if (input_list_.empty() && !released_)
      RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Wait InputBuffer Data Failed For 3 Second";
    if (released_) {
      RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder Release";
      return;
    }
  }
  if (!buffer) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder Buffer Is Null:" << index;
    return;
  }
  // The configured size stands in wherever the codec does not report a usable stride or slice
  // height.
  int32_t stride = settings_.width;
  int32_t slice_height = settings_.height;
  OH_AVFormat* description = OH_VideoEncoder_GetInputDescription(codec_);
  if (!description || !OH_AVFormat_GetIntValue(description, OH_MD_KEY_VIDEO_STRIDE, &stride) || stride <= 0) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] OH_AVFormat_GetIntValue Failed " << index;
    stride = settings_.width;
  }
  // The planes lie at the codec's slice height, which a device pads like the stride.
  if (!description || !OH_AVFormat_GetIntValue(description, OH_MD_KEY_VIDEO_SLICE_HEIGHT, &slice_height) ||
      slice_height < settings_.height)
    slice_height = settings_.height;
  if (description) OH_AVFormat_Destroy(description);
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  // Bytes the padded picture takes, computed in 64 bits so that a large size cannot overflow
  // before it is compared with the capacity. With stride 1280 and slice height 736 it is 1280 *
  // 736 * 3 / 2 = 1413120, although the picture may have only 720 rows.
  const int64_t layout = static_cast<int64_t>(stride) * slice_height * 3 / 2;
  uint8_t* destination = OH_AVBuffer_GetAddr(buffer);
  if (!destination || !i420 || layout > OH_AVBuffer_GetCapacity(buffer)) {
    // The frame is dropped; the buffer goes back carrying nothing, never what it held before.
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder Get Buffer Addr Failed :" << index;
    OH_AVCodecBufferAttr empty{0, 0, 0, AVCODEC_BUFFER_FLAGS_NONE};
    OH_AVBuffer_SetBufferAttr(buffer, &empty);
    OH_VideoEncoder_PushInputBuffer(codec_, index);
    return;
  }
  OH_AVCodecBufferAttr attr{0, static_cast<int32_t>(layout), 0, AVCODEC_BUFFER_FLAGS_NONE};
  int ret = OH_AVBuffer_SetBufferAttr(buffer, &attr);
  if (ret != AV_ERR_OK) EXEC_FAILED("OH_AVBuffer_SetBufferAttr", ret);
  // Recorded before the push so that the record is in place for the output. HandleOutput takes
  // records from the front, which relies on outputs coming in the order of the inputs.
  frame_infos_.push_back({frame.timestamp(), frame.ntp_time_ms(), frame.timestamp_us(),
                          static_cast<int32_t>(frame.rotation())});
  // U starts after stride * slice height bytes and V a quarter of that further on: for 1280 and
  // 736, at 942080 and 942080 + 640 * 368 = 1177600.
  uint8_t* dst_u = destination + static_cast<size_t>(stride) * slice_height;
  uint8_t* dst_v = dst_u + static_cast<size_t>(stride / 2) * (slice_height / 2);
  ret = libyuv::I420Copy(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                         i420->StrideV(), destination, stride, dst_u, stride / 2, dst_v, stride / 2, frame.width(),
                         frame.height());
  if (ret != 0) EXEC_FAILED("libyuv::I420Copy", ret);
  ret = OH_VideoEncoder_PushInputBuffer(codec_, index);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_PushInputBuffer", ret);
    // No output will come for a refused frame. The record just added is still the last one, since
    // outputs are handled on this same thread and cannot have run in between.
    frame_infos_.pop_back();
  }
}

void OHOSH264HardwareEncoder::RequestKeyFrame() {
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] RequestKeyFrame Encoder UnInit";
    return;
  }
  worker_->Invoke<void>(RTC_FROM_HERE, [this] { RequestKeyFrameOnWorker(); });
}

// Asks the running codec for a key frame through a parameter change. Encode calls it in the same
// task as the frame it is meant for, so no other queued frame can come between the two.
void OHOSH264HardwareEncoder::RequestKeyFrameOnWorker() {
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] RequestKeyFrame Encoder Exit";
    return;
  }
  OH_AVFormat* format = OH_AVFormat_Create();
  OH_AVFormat_SetLongValue(format, OH_MD_KEY_REQUEST_I_FRAME, 1);
  const int ret = OH_VideoEncoder_SetParameter(codec_, format);
  OH_AVFormat_Destroy(format);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_SetParameter", ret);
  } else {
    RTC_LOG(LS_INFO) << "[OHOS264Encoder] RequestKeyFrame";
  }
}

void OHOSH264HardwareEncoder::SetRates(const RateControlParameters& parameters) {
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] SetRates Encoder UnInit";
    return;
  }
  // `parameters` can be held by reference because the call blocks. codec_ is tested again since a
  // release may have run on the worker first.
  worker_->Invoke<void>(RTC_FROM_HERE, [this, &parameters] {
    if (!codec_) {
      RTC_LOG(LS_ERROR) << "[OHOS264Encoder] SetRates Encoder Exit";
      return;
    }
    // Below one frame a second the codec would get 0, which it cannot run at.
    const uint32_t fps = std::max<uint32_t>(1, static_cast<uint32_t>(parameters.framerate_fps));
    settings_.maxFramerate = fps;
    // The sum for spatial layer 0 covers its temporal layers; simulcast is refused at set-up, so
    // there is no other stream to add.
    const int64_t bitrate = parameters.bitrate.GetSpatialLayerSum(0);
    OH_AVFormat* format = OH_AVFormat_Create();
    OH_AVFormat_SetLongValue(format, OH_MD_KEY_BITRATE, bitrate);
    OH_AVFormat_SetLongValue(format, OH_MD_KEY_FRAME_RATE, fps);
    const int ret = OH_VideoEncoder_SetParameter(codec_, format);
    OH_AVFormat_Destroy(format);
    if (ret != AV_ERR_OK) {
      EXEC_FAILED("OH_VideoEncoder_SetParameter", ret);
    } else {
      RTC_LOG(LS_INFO) << "[OHOS264Encoder] SetRates:" << bitrate << "bps " << fps << "fps";
    }
  });
}

// From another thread, the flag and the signal first free a worker that waits for an input buffer,
// or Invoke would wait behind it. On the worker itself no frame can be waiting, and Invoke runs
// the release directly.
int32_t OHOSH264HardwareEncoder::Release() {
  if (!worker_->IsCurrent()) {
    released_ = true;
    input_signal_.notify_all();
  }
  return worker_->Invoke<int32_t>(RTC_FROM_HERE, [this] { return ReleaseOnWorker(); });
}

// Takes the codec down and forgets everything tied to it. Without a codec it does nothing and
// reports success, so it can be called repeatedly. Failures to flush or stop are logged, and the
// destruction is tried all the same.
int32_t OHOSH264HardwareEncoder::ReleaseOnWorker() {
  if (!codec_) return WEBRTC_VIDEO_CODEC_OK;
  {
    // Held just for the clearing, so that a callback wanting the mutex is not blocked while the
    // codec is flushed and stopped.
    std::lock_guard<std::mutex> lock(input_mutex_);
    input_list_.clear();
  }
  frame_infos_.clear();
  int ret = OH_VideoEncoder_Flush(codec_);
  if (ret != AV_ERR_OK) EXEC_FAILED("OH_VideoEncoder_Flush", ret);
  ret = OH_VideoEncoder_Stop(codec_);
  if (ret != AV_ERR_OK) EXEC_FAILED("OH_VideoEncoder_Stop", ret);
  ret = OH_VideoEncoder_Destroy(codec_);
  if (ret != AV_ERR_OK) {
    EXEC_FAILED("OH_VideoEncoder_Destroy", ret);
    // codec_ stays set, so the next release or set-up tries again to destroy it.
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  codec_ = nullptr;
  // The codec data belongs to the destroyed codec; kept, it would be put in front of the next
  // codec's key frames.
  codec_data_.clear();
  RTC_LOG(LS_INFO) << "[OHOS264Encoder]Release Encoder";
  return WEBRTC_VIDEO_CODEC_OK;
}

void OHOSH264HardwareEncoder::OnCodecError(OH_AVCodec* codec, int32_t error_code, void* user_data) {
  (void)codec;
  (void)user_data;
  RTC_LOG(LS_ERROR) << "[OHOS264Encoder] OnCodecError:" << error_code;
}

void OHOSH264HardwareEncoder::OnStreamChanged(OH_AVCodec* codec, OH_AVFormat* format, void* user_data) {
  (void)codec;
  auto* encoder = static_cast<OHOSH264HardwareEncoder*>(user_data);
  int32_t width = 0, height = 0;
  if (!OH_AVFormat_GetIntValue(format, OH_MD_KEY_WIDTH, &width) ||
      !OH_AVFormat_GetIntValue(format, OH_MD_KEY_HEIGHT, &height))
    EXEC_FAILED("OH_AVFormat_GetIntValue", AV_ERR_INVALID_VAL);
  if (!encoder) return;
  // The numbers are read from the format here and copied into the task, which therefore depends on
  // neither the format nor the encoder.
  encoder->worker_->PostTask(RTC_FROM_HERE, [width, height] {
    RTC_LOG(LS_INFO) << "[OHOS264Encoder] OnStreamChanged " << width << "x" << height;
  });
}

// Runs on a platform thread and is the producer for EncodeOnWorker. Buffers join at the back and
// are taken from the front, so they are used in the order they were offered.
void OHOSH264HardwareEncoder::OnNeedInputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  auto* encoder = static_cast<OHOSH264HardwareEncoder*>(user_data);
  if (!encoder) return;
  RTC_LOG(LS_VERBOSE) << "[OHOS264Encoder] Encoder OnNeedInputData:" << index;
  {
    std::lock_guard<std::mutex> lock(encoder->input_mutex_);
    encoder->input_list_.push_back({index, buffer});
  }
  encoder->input_signal_.notify_all();
}

void OHOSH264HardwareEncoder::OnNewOutputData(OH_AVCodec* codec, uint32_t index, OH_AVBuffer* buffer, void* user_data) {
  (void)codec;
  auto* encoder = static_cast<OHOSH264HardwareEncoder*>(user_data);
  if (!encoder) return;
  RTC_LOG(LS_VERBOSE) << "[OHOS264Encoder] Encoder OnNewOutputData:" << index;
  // Only posted here: on the worker, the output is handled one at a time with the frames, which is
  // what lets the records go without a lock.
  encoder->worker_->PostTask(RTC_FROM_HERE, [encoder, index, buffer] { encoder->HandleOutput(index, buffer); });
}

// Turns one output buffer into an EncodedImage for the callback. Once the codec exists, each way
// out hands the buffer back to it, as a buffer kept here would be missing from the codec's supply.
void OHOSH264HardwareEncoder::HandleOutput(uint32_t index, OH_AVBuffer* buffer) {
  if (!codec_) {
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder OnNewOutputData Fail coder nullptr";
    return;
  }
  OH_AVCodecBufferAttr attr{0, 0, 0, 0};
  int ret = OH_AVBuffer_GetBufferAttr(buffer, &attr);
  const uint8_t* address = OH_AVBuffer_GetAddr(buffer);
  // Offset and size come from the codec, so they are checked against the capacity before any byte
  // is read; the sum is formed in 64 bits so that it cannot wrap.
  if (ret != AV_ERR_OK || !address || attr.size < 0 || attr.offset < 0 ||
      static_cast<int64_t>(attr.offset) + attr.size > OH_AVBuffer_GetCapacity(buffer)) {
    EXEC_FAILED("OH_AVBuffer_GetBufferAttr", ret);
    OH_VideoEncoder_FreeOutputBuffer(codec_, index);
    return;
  }
  ++output_count_;
  const uint8_t* bytes = address + attr.offset;
  // Codec data is no picture: it is stored for later key frames, takes no frame record and does
  // not reach the callback.
  if (attr.flags & AVCODEC_BUFFER_FLAGS_CODEC_DATA) {
    codec_data_.assign(bytes, bytes + attr.size);
    ret = OH_VideoEncoder_FreeOutputBuffer(codec_, index);
    if (ret != AV_ERR_OK) EXEC_FAILED("OH_VideoEncoder_FreeOutputBuffer", ret);
    return;
  }
  const bool key = (attr.flags & AVCODEC_BUFFER_FLAGS_SYNC_FRAME) != 0;
  if (frame_infos_.empty() || attr.size == 0) {
    // Without its frame's record the output would carry another frame's times.
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder] Encoder OnNewOutputData drops an output without its frame";
    OH_VideoEncoder_FreeOutputBuffer(codec_, index);
    return;
  }
  const FrameInfo info = frame_infos_.front();
  frame_infos_.pop_front();
  // Key frames get the stored codec data in front, so that a receiver can start decoding at any of
  // them. With 30 bytes of codec data and a frame of 5000, the image has 5030 bytes; other frames
  // go out as they are.
  const size_t prefix = key ? codec_data_.size() : 0;
  const size_t total = prefix + static_cast<size_t>(attr.size);
  // The reused buffer grows to hold codec data and frame together.
  if (total > encoded_buffer_->size()) {
    encoded_buffer_ = EncodedImageBuffer::Create(total);
    encoded_image_.SetEncodedData(encoded_buffer_);
  }
  if (prefix) std::memcpy(encoded_buffer_->data(), codec_data_.data(), prefix);
  std::memcpy(encoded_buffer_->data() + prefix, bytes, attr.size);
  encoded_image_.set_size(total);
  // Given back once the bytes have been copied out; `bytes` must not be read after this.
  OH_VideoEncoder_FreeOutputBuffer(codec_, index);
  encoded_image_._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  // The record holds microseconds and the image wants milliseconds: 1234567 becomes 1234.
  encoded_image_.capture_time_ms_ = info.timestamp_us / 1000;
  encoded_image_.ntp_time_ms_ = info.ntp_time_ms;
  encoded_image_.rotation_ = static_cast<VideoRotation>(info.rotation);
  encoded_image_.SetTimestamp(info.rtp_timestamp);
  RTPFragmentationHeader fragmentation = FragmentAtStartCodes(encoded_buffer_->data(), total);
  // An output without start codes is logged and still delivered, with an empty fragmentation
  // header.
  if (fragmentation.Size() == 0)
    RTC_LOG(LS_ERROR) << "[OHOS264Encoder]Start code is not found! Data:" << total << " bytes";
  CodecSpecificInfo specific;
  specific.codecType = kVideoCodecH264;
  std::memset(&specific.codecSpecific, 0, sizeof(specific.codecSpecific));
  specific.codecSpecific.H264.idr_frame = key;
  if (callback_) {
    callback_->OnEncodedImage(encoded_image_, &specific, &fragmentation);
    RTC_LOG(LS_VERBOSE) << "[OHOS264Encoder] OnEncodedImage:" << encoded_image_.size() << " " << total << " "
                        << index << " " << key;
  }
}

// Logs the rates since the last report and posts itself again while the encoder runs.
// last_report_ms_ begins at 0, so the very first message just starts the measurement.
void OHOSH264HardwareEncoder::OnMessage(rtc::Message* message) {
  (void)message;
  const int64_t now = rtc::TimeMillis();
  if (last_report_ms_ > 0 && last_report_ms_ < now) {
    const int64_t elapsed = now - last_report_ms_;
    size_t queued;
    {
      std::lock_guard<std::mutex> lock(input_mutex_);
      queued = input_list_.size();
    }
    // Count times 1000 over elapsed milliseconds: 150 frames in 5000 ms give 30. The division is
    // done in whole numbers, so 149 frames show as 29. The last figure is the number of free input
    // buffers, not of waiting frames.
    RTC_LOG(LS_INFO) << "[OHOS264Encoder] Stat Input:" << static_cast<float>(input_count_ * 1000 / elapsed)
                     << " fps Output:" << static_cast<float>(output_count_ * 1000 / elapsed) << " fps " << queued;
  }
  input_count_ = output_count_ = 0;
  last_report_ms_ = now;
  // After a release the chain ends here, and InitEncodeOnWorker starts a new one.
  if (codec_ && !released_) {
    worker_->PostDelayed(RTC_FROM_HERE, kStatisticsPeriodMs, this);
  } else {
    worker_->Clear(this);
  }
}

}  // namespace webrtc
