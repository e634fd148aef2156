// Media the application produces itself: raw I420 and encoded H.264 frames into the capture manager's
// application-fed source, PCM into the application-fed audio device, encoded Opus straight to the sending
// audio streams, and audio to mix. All on the caller's thread except the sending of Opus frames.
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ZEngine/external_frames.h"
#include "ZEngine/zrtc_engine_imp.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "api/peer_connection_interface.h"
#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "audio/audio_state.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

// Accepts just the exact quarter turns; other values, such as 45, -90 or 450, count as no
// rotation.
webrtc::VideoRotation RotationOf(int32_t rotation) {
  switch (rotation) {
    case 90: return webrtc::kVideoRotation_90;
    case 180: return webrtc::kVideoRotation_180;
    case 270: return webrtc::kVideoRotation_270;
    default: return webrtc::kVideoRotation_0;
  }
}

}  // namespace

// Frame type 0 is raw I420 and types 1 and 2 are encoded units; another type is ignored without a
// log line. The manager is loaded once, so the check and the later use see the same pointer.
void ZRtcEngineImp::pushExternalVideoFrame(int sourceType, const VideoFrame& frame) {
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  if (!manager) {
    RTC_LOG(LS_WARNING) << "pushExternalVideoFrame: videoCaptureManager_ is null, "
                        << "please call startCameraCapture/startScreenCapture first";
    return;
  }
  if (frame.type == 0) {
    // Filled in by the copy helper, so the error line can show how many bytes the frame's
    // dimensions called for.
    int64_t required = 0;
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = CopyApplicationI420(frame, &required);
    if (!buffer) {
      RTC_LOG(LS_ERROR) << "pushExternalVideoFrame: YUV420P data too small, "
                        << "dataSize=" << frame.dataSize << " required=" << required;
      return;
    }
    // Nanoseconds become microseconds here: 1500000000 gives 1500000. The buffer holds its own
    // pixels, so the application may reuse its memory after the call.
    manager->PushExternalVideoFrame(sourceType, webrtc::VideoFrame::builder()
                                                    .set_video_frame_buffer(buffer)
                                                    .set_timestamp_rtp(0)
                                                    .set_timestamp_us(frame.timestampNs / 1000)
                                                    .set_rotation(RotationOf(frame.rotation))
                                                    .build());
    return;
  }
  if (frame.type == 1 || frame.type == 2) {
    // Also keeps a negative size away from the cast to size_t below, where it would turn into a
    // huge length.
    if (!frame.data || frame.dataSize <= 0) return;
    auto unit = webrtc::EncodedVideoI420Buffer::Create(
        frame.width, frame.height, static_cast<const uint8_t*>(frame.data), static_cast<size_t>(frame.dataSize));
    // This path uses milliseconds, so 1500000000 ns becomes 1500. The frame's rotation field is
    // not applied to encoded units; they go out as unrotated.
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

// Returns 0 when there is no data or no manager yet; otherwise the result is the manager's own.
int ZRtcEngineImp::externalVideoBuffer(int sourceType, void* data, int64_t size, VideoRotation rotation) {
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  if (!data || !manager) return 0;
  return manager->PushExternalVideoFrameFromBuffer(sourceType, data, static_cast<long>(size), rotation);
}

// Opus frames branch off before the audio engine is looked up, because they bypass the audio
// device and go to the sending streams.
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
  // A zero or negative rate is handed over as 0, so a negative one cannot wrap into a large
  // unsigned number.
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
  // The caller's memory may be gone when the task runs, so the bytes are copied now. Sharing them
  // by pointer lets the task be copied without copying the payload again.
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(frame.data),
                                                      static_cast<const uint8_t*>(frame.data) + frame.dataSize);
  const int pending = pendingOpusFrames_.load();
  // At the limit the new frame is dropped and the queued ones keep their order, which bounds the
  // memory and delay a stalled sdk_thread can build up.
  if (pending >= kMaxPendingOpusFrames) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] sdk_thread queue busy, drop opus frame"
                        << ", pending=" << pending;
    return;
  }
  // Counted before posting; otherwise the task could finish and decrement first.
  ++pendingOpusFrames_;
  const uint64_t samples = frame.samples;
  const int32_t sampleRate = frame.sampleRate;
  post("ZRtcEngineImp::pushExternalAudioFrame [AUDIO]", [this, bytes, samples, sampleRate] {
    // Gives the slot back in its destructor, so the early returns below release it as well.
    // Without that, failed sends would fill the limit and block later frames.
    struct Done {
      std::atomic<int>& counter;
      ~Done() { --counter; }
    } done{pendingOpusFrames_};
    // Wrapper, factory and audio state are looked up when the task runs, not when it is posted,
    // because they may be missing or replaced by then.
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
    rtc::scoped_refptr<webrtc::AudioState> state = factory->GetAudioState();
    if (!state) {
      RTC_LOG(LS_ERROR) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] audio state is null";
      return;
    }
    // Each sending stream stamps its own payload type and sends the payload as its next frame.
    webrtc::AudioEncoder::EncodedInfo info;
    info.encoded_bytes = bytes->size();
    // A count per channel: 960 samples at 48000 Hz describe a 20 ms frame, whether mono or stereo.
    info.samples_per_channel = static_cast<size_t>(samples);
    info.sample_rate_hz = sampleRate;
    info.speech = true;
    info.encoder_type = webrtc::AudioEncoder::EncodedInfo::CodecType::kOpus;
    // Zero means that no stream took the frame; it is dropped and not kept for a stream that
    // starts later.
    if (state->SendEncodedDataToSendingStreams(bytes->data(), bytes->size(), info) == 0)
      RTC_LOG(LS_WARNING) << "ZRtcEngineImp::pushExternalAudioFrame [AUDIO] no sending audio stream";
  });
}

// Invalid frames, and frames that arrive while there is no room, are dropped without a log line.
// Channels must lie between 1 and kMaxExternalAudioChannels, both included.
void ZRtcEngineImp::mixExternalAudioData(const AudioFrame& frame, const RtcConnection& /*connection*/) {
  if (!frame.data || frame.samples == 0 || frame.channels < 1 || frame.channels > kMaxExternalAudioChannels ||
      frame.sampleRate == 0)
    return;
  if (IRtcRoom* room = room_.load()) room->mixExternalAudioData(frame);
}

// Applies the same limits as mixExternalAudioData but feeds the room's separate share input; a
// changed limit belongs in both.
void ZRtcEngineImp::mixShareAudioData(const AudioFrame& frame, const RtcConnection& /*connection*/) {
  if (!frame.data || frame.samples == 0 || frame.channels < 1 || frame.channels > kMaxExternalAudioChannels ||
      frame.sampleRate == 0)
    return;
  if (IRtcRoom* room = room_.load()) room->mixShareAudioData(frame);
}

// Does nothing while the context or its wrapper is missing.
void ZRtcEngineImp::cleanSendBuffer(float seconds) {
  if (IRtcContextWrapper* wrapper = context_ ? context_->getWrapper() : nullptr) wrapper->cleanSendBuffer(seconds);
}

}  // namespace ZRtcEngine
