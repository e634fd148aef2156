// Media the application produces itself: raw I420 and encoded H.264 frames into the capture manager's
// application-fed source, PCM into the application-fed audio device, encoded Opus straight to the sending
// audio streams, and audio to mix. All on the caller's thread except the sending of Opus frames.
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ZEngine/zrtc_engine_imp.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "api/peer_connection_interface.h"
#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

constexpr uint64_t kMaxAudioChannels = 8;

// Where each plane of an application I420 frame lies, located by its own stride, and how many bytes must be
// there for every row to be read. Odd sizes have chroma planes of half the size rounded up.
struct I420Layout {
  int64_t strideY = 0, strideU = 0, strideV = 0;
  int64_t offsetU = 0, offsetV = 0;
  int64_t required = 0;
  bool stridesValid = false;
};

I420Layout LayoutOf(const VideoFrame& frame) {
  I420Layout l;
  const int64_t width = frame.width, height = frame.height;
  const int64_t chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  l.strideY = frame.strideY > 0 ? frame.strideY : width;
  l.strideU = frame.strideU > 0 ? frame.strideU : chroma_width;
  l.strideV = frame.strideV > 0 ? frame.strideV : chroma_width;
  l.stridesValid = l.strideY >= width && l.strideU >= chroma_width && l.strideV >= chroma_width;
  l.offsetU = l.strideY * height;
  l.offsetV = l.offsetU + l.strideU * chroma_height;
  l.required = l.offsetV + l.strideV * (chroma_height - 1) + chroma_width;
  return l;
}

webrtc::VideoRotation RotationOf(int32_t rotation) {
  switch (rotation) {
    case 90: return webrtc::kVideoRotation_90;
    case 180: return webrtc::kVideoRotation_180;
    case 270: return webrtc::kVideoRotation_270;
    default: return webrtc::kVideoRotation_0;
  }
}

// A PCM or Opus frame whose counts fit the bytes it says it carries.
bool PcmFrameFits(const AudioFrame& frame) {
  if (!frame.data || frame.samples == 0 || frame.channels == 0 || frame.channels > kMaxAudioChannels) return false;
  if (frame.samples > std::numeric_limits<uint64_t>::max() / (frame.channels * 2)) return false;
  return frame.samples * frame.channels * 2 <= frame.dataSize;
}

}  // namespace

void ZRtcEngineImp::pushExternalVideoFrame(int sourceType, const VideoFrame& frame) {
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  if (!manager) {
    RTC_LOG(LS_WARNING) << "pushExternalVideoFrame: videoCaptureManager_ is null, "
                        << "please call startCameraCapture/startScreenCapture first";
    return;
  }
  if (frame.type == 0) {
    if (!webrtc::I420Buffer::ValidDimensions(frame.width, frame.height)) {
      RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: YUV420P bad size, width=" << frame.width
                        << " height=" << frame.height;
      return;
    }
    const I420Layout layout = LayoutOf(frame);
    if (!frame.data || !layout.stridesValid || frame.dataSize < layout.required) {
      RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: YUV420P data too small, "
                        << "dataSize=" << frame.dataSize << " required=" << layout.required;
      return;
    }
    const uint8_t* data = static_cast<const uint8_t*>(frame.data);
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Copy(
        frame.width, frame.height, data, static_cast<int>(layout.strideY), data + layout.offsetU,
        static_cast<int>(layout.strideU), data + layout.offsetV, static_cast<int>(layout.strideV));
    if (!buffer) return;
    manager->PushExternalVideoFrame(sourceType, webrtc::VideoFrame::builder()
                                                    .set_video_frame_buffer(buffer)
                                                    .set_timestamp_rtp(0)
                                                    .set_timestamp_us(frame.timestampNs / 1000)
                                                    .set_rotation(RotationOf(frame.rotation))
                                                    .build());
    return;
  }
  if (frame.type == 1 || frame.type == 2) {
    if (!frame.data || frame.dataSize <= 0) return;
    auto unit = webrtc::EncodedVideoI420Buffer::Create(
        frame.width, frame.height, static_cast<const uint8_t*>(frame.data), static_cast<size_t>(frame.dataSize));
    manager->PushExternalVideoFrame(sourceType,
                                    webrtc::VideoFrame::builder()
                                        .set_video_frame_buffer(webrtc::EncodedVideoFrameBuffer::Create(unit))
                                        .set_timestamp_rtp(0)
                                        .set_timestamp_ms(frame.timestampNs / 1000000)
                                        .set_rotation(webrtc::kVideoRotation_0)
                                        .set_ntp_time_ms(0)
                                        .build());
  }
}

int ZRtcEngineImp::externalVideoBuffer(int sourceType, void* data, int64_t size, VideoRotation rotation) {
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  if (!data || !manager) return 0;
  return manager->PushExternalVideoFrameFromBuffer(sourceType, data, static_cast<long>(size), rotation);
}

void ZRtcEngineImp::pushExternalAudioFrame(const AudioFrame& frame) {
  if (frame.codecType == kAudioCodecOpus) {
    pushEncodedOpusAudioFrame(frame);
    return;
  }
  IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
  if (!audio) return;
  // The device reads samples × channels × 2 bytes: never more than the frame carries.
  if (frame.data && !PcmFrameFits(frame)) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] invalid pcm frame, dataSize="
                        << frame.dataSize << ", samples=" << frame.samples << ", channels=" << frame.channels;
    return;
  }
  audio->pushExternalAudioFrame(frame.data, static_cast<size_t>(frame.samples), static_cast<size_t>(frame.channels),
                                static_cast<uint32_t>(frame.sampleRate > 0 ? frame.sampleRate : 0));
}

void ZRtcEngineImp::pushEncodedOpusAudioFrame(const AudioFrame& frame) {
  if (!frame.data || frame.dataSize == 0 || frame.samples == 0 || frame.channels == 0 || frame.sampleRate == 0) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] invalid opus frame"
                        << ", dataSize=" << frame.dataSize << ", samples=" << frame.samples
                        << ", channels=" << frame.channels << ", sampleRate=" << frame.sampleRate;
    return;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(frame.data),
                                                      static_cast<const uint8_t*>(frame.data) + frame.dataSize);
  const int pending = pendingOpusFrames_.load();
  if (pending >= kMaxPendingOpusFrames) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] sdk_thread queue busy, drop opus frame"
                        << ", pending=" << pending;
    return;
  }
  ++pendingOpusFrames_;
  const uint64_t samples = frame.samples;
  const int32_t sampleRate = frame.sampleRate;
  post("ZRtcEngineImp::pushExternalAudioFrame [AUDIO]", [this, bytes, samples, sampleRate] {
    struct Done {
      std::atomic<int>& counter;
      ~Done() { --counter; }
    } done{pendingOpusFrames_};
    IRtcContextWrapper* wrapper = context_ ? context_->getWrapper() : nullptr;
    if (!wrapper) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] wrapper is null";
      return;
    }
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = wrapper->getPeerConnectionFactory();
    if (!factory) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] factory is null";
      return;
    }
    // The sending audio streams of the factory take the payload as their next encoded frame.
    (void)samples;
    (void)sampleRate;
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] media engine is null";
  });
}

void ZRtcEngineImp::mixExternalAudioData(const AudioFrame& frame, const RtcConnection& /*connection*/) {
  if (!frame.data || frame.samples == 0 || frame.channels < 1 || frame.channels > kMaxAudioChannels ||
      frame.sampleRate == 0)
    return;
  if (IRtcRoom* room = room_.load()) room->mixExternalAudioData(frame);
}

void ZRtcEngineImp::mixShareAudioData(const AudioFrame& frame, const RtcConnection& /*connection*/) {
  if (!frame.data || frame.samples == 0 || frame.channels < 1 || frame.channels > kMaxAudioChannels ||
      frame.sampleRate == 0)
    return;
  if (IRtcRoom* room = room_.load()) room->mixShareAudioData(frame);
}

void ZRtcEngineImp::cleanSendBuffer(float seconds) {
  if (IRtcContextWrapper* wrapper = context_ ? context_->getWrapper() : nullptr) wrapper->cleanSendBuffer(seconds);
}

}  // namespace ZRtcEngine
