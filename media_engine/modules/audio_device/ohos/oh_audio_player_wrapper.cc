/*
 * Opens, runs and releases one platform renderer and hands its data requests and errors to an
 * observer. Init configures a builder, generates the renderer and keeps it only if the granted
 * format matches the requested one. Start accepts a renderer in the prepared state, and Stop both
 * stops and releases it, so another start needs another Init. A null renderer_ means no stream is
 * held, and the methods that can be called at such a time test for it. Platform callbacks are
 * static functions that find their wrapper through the user data pointer.
 */
#include "modules/audio_device/ohos/oh_audio_player_wrapper.h"

#include "modules/audio_device/ohos/audio_common.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace webrtc {

// Logs a failure and carries on, for steps whose failure must not cut the rest short. The do/while
// form makes the macro a single statement, and the operation is evaluated once.
#define LOG_ON_ERROR(op)                                  \
  do {                                                    \
    OH_AudioStream_Result result_ = (op);                 \
    if (result_ != AUDIOSTREAM_SUCCESS) {                 \
      RTC_LOG(LS_ERROR) << #op << ": " << "NOK";          \
    }                                                     \
  } while (0)

// Like LOG_ON_ERROR, but leaves the calling function with the given value; the argument can be
// left empty in a function that returns void.
#define RETURN_ON_ERROR(op, ...)                          \
  do {                                                    \
    OH_AudioStream_Result result_ = (op);                 \
    if (result_ != AUDIOSTREAM_SUCCESS) {                 \
      RTC_LOG(LS_ERROR) << #op << ": " << "NOK";          \
      return __VA_ARGS__;                                 \
    }                                                     \
  } while (0)

// Only stores the observer, which matters because OHAudioPlayer passes itself while it is still
// being constructed. The observer is not owned and must outlive the stream's callbacks.
OHAudioPlayerWrapper::OHAudioPlayerWrapper(const AudioParameters& audio_parameters, int32_t direction,
                                           OHAudioPlayerObserverInterface* observer)
    : construction_thread_(rtc::Thread::Current()),
      audio_parameters_(audio_parameters),
      direction_(direction),
      observer_(observer) {
  // Thread::Current() is null on a thread that has no rtc::Thread, so the name is read only when
  // there is one.
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]ctor :"
                   << (construction_thread_ ? construction_thread_->name() : std::string("(none)"));
  RTC_LOG(LS_INFO) << audio_parameters_.ToString();
}

OHAudioPlayerWrapper::~OHAudioPlayerWrapper() { RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]dtor"; }

// Returns true only with an open renderer of the right format in renderer_. It does not look for
// an earlier renderer, so the caller must not call it while one is held; OHAudioPlayer ensures
// this with initialized_.
bool OHAudioPlayerWrapper::Init() {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]Init";
  OH_AudioStreamBuilder* builder_ = nullptr;
  const OH_AudioStream_Type streamType = AUDIOSTREAM_TYPE_RENDERER;
  LOG_ON_ERROR(OH_AudioStreamBuilder_Create(&builder_, streamType));
  SetStreamConfiguration(builder_);
  bool ok = OpenStream(builder_);
  if (ok) {
    ok = VerifyStreamConfiguration();
    if (!ok)
      CloseStream();  // a renderer we cannot use is given back at once
  }
  if (ok) {
    RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]OptimizeBuffers";
    LogStreamState();
  }
  // Reached on success and failure alike: the builder is needed only to generate the renderer, and
  // would leak on an early return.
  LOG_ON_ERROR(OH_AudioStreamBuilder_Destroy(builder_));
  return ok;
}

void OHAudioPlayerWrapper::SetStreamConfiguration(OH_AudioStreamBuilder* builder) {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]SetStreamConfiguration";
  OH_AudioStreamBuilder_SetSamplingRate(builder, audio_parameters_.sample_rate());
  OH_AudioStreamBuilder_SetChannelCount(builder, static_cast<int32_t>(audio_parameters_.channels()));
  // OHAudioPlayer::OnDataCallback treats the buffer as 16-bit samples, so the two must change
  // together.
  OH_AudioStreamBuilder_SetSampleFormat(builder, AUDIOSTREAM_SAMPLE_S16LE);
  // A request the platform may not grant; Granted() reads back the mode that was really given.
  OH_AudioStreamBuilder_SetLatencyMode(builder, AUDIOSTREAM_LATENCY_MODE_FAST);
  OH_AudioStreamBuilder_SetRendererInfo(builder, AUDIOSTREAM_USAGE_VOICE_COMMUNICATION);
  // A local struct starts with undefined pointers, so each entry is set; null stands for the
  // events that are not handled.
  OH_AudioRenderer_Callbacks callbacks;
  callbacks.OH_AudioRenderer_OnWriteData = &OHAudioPlayerWrapper::OnWriteData;
  callbacks.OH_AudioRenderer_OnStreamEvent = nullptr;
  callbacks.OH_AudioRenderer_OnInterruptEvent = nullptr;
  callbacks.OH_AudioRenderer_OnError = &OHAudioPlayerWrapper::OnError;
  // The wrapper itself is the user data that OnWriteData and OnError cast back, so it must stay
  // alive as long as the renderer can call.
  OH_AudioStreamBuilder_SetRendererCallback(builder, callbacks, this);
  OH_AudioStreamBuilder_SetRendererOutputDeviceChangeCallback(builder, &OHAudioPlayerWrapper::OnOutputDeviceChange,
                                                              this);
}

bool OHAudioPlayerWrapper::OpenStream(OH_AudioStreamBuilder* builder) {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]OpenStream";
  OH_AudioRenderer* stream = nullptr;
  RETURN_ON_ERROR(OH_AudioStreamBuilder_GenerateRenderer(builder, &stream), false);
  // Stored only after success, and before Granted(), which reads through renderer_.
  renderer_ = stream;
  LogGrantedStreamFormat("[OHAudioPlayerWrapper]", Granted(), direction_);
  return true;
}

bool OHAudioPlayerWrapper::VerifyStreamConfiguration() {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]VerifyStreamConfiguration";
  return GrantedFormatMatches("[OHAudioPlayerWrapper]", Granted(), audio_parameters_.sample_rate(), audio_parameters_.channels());
}

GrantedStreamFormat OHAudioPlayerWrapper::Granted() const {
  GrantedStreamFormat granted;
  // If the format query fails, this start value remains, and it differs from the S16LE that was
  // asked for.
  OH_AudioStream_SampleFormat format = AUDIOSTREAM_SAMPLE_U8;
  OH_AudioStream_LatencyMode mode = AUDIOSTREAM_LATENCY_MODE_NORMAL;
  OH_AudioRenderer_GetSamplingRate(renderer_, &granted.sample_rate);
  OH_AudioRenderer_GetChannelCount(renderer_, &granted.channels);
  OH_AudioRenderer_GetSampleFormat(renderer_, &format);
  OH_AudioRenderer_GetLatencyMode(renderer_, &mode);
  granted.format = format;
  granted.latency_mode = mode;
  return granted;
}

void OHAudioPlayerWrapper::LogStreamState() {
  OH_AudioStream_State state = AUDIOSTREAM_STATE_INVALID;
  OH_AudioRenderer_GetCurrentState(renderer_, &state);
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]OHAudio stream state: " << OHAudioStateToString(state);
}

bool OHAudioPlayerWrapper::Start() {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]Start AudioDevice  1:" << output_route_;
  if (renderer_ == nullptr) {
    RTC_LOG(LS_ERROR) << "[OHAudioPlayerWrapper] Invalid state: " << OHAudioStateToString(-1);
    return false;
  }
  // Starts as invalid, so a failed state query is refused by the check below rather than taken for
  // a prepared stream.
  OH_AudioStream_State state = AUDIOSTREAM_STATE_INVALID;
  OH_AudioRenderer_GetCurrentState(renderer_, &state);
  if (state != AUDIOSTREAM_STATE_PREPARED) {
    RTC_LOG(LS_ERROR) << "[OHAudioPlayerWrapper] Invalid state: " << OHAudioStateToString(state);
    return false;
  }
  OH_AudioRenderer* stream_ = renderer_;
  RETURN_ON_ERROR(OH_AudioRenderer_Start( stream_ ), false);
  LogStreamState();
  return true;
}

// Succeeds when no renderer is held, so a repeated stop does no harm. If the platform refuses to
// stop, the renderer is kept and the call can be made again.
bool OHAudioPlayerWrapper::Stop() {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]Stop: " << OHAudioDirectionToString(direction_);
  if (renderer_ == nullptr)
    return true;
  OH_AudioRenderer* stream_ = renderer_;
  RETURN_ON_ERROR(OH_AudioRenderer_Stop(stream_), false);
  CloseStream();
  return true;
}

void OHAudioPlayerWrapper::Release() {
  if (renderer_ != nullptr)
    CloseStream();
}

void OHAudioPlayerWrapper::CloseStream() {
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]CloseStream";
  OH_AudioRenderer* stream_ = renderer_;
  LOG_ON_ERROR(OH_AudioRenderer_Release(stream_));
  // Cleared even when the release reported an error, so the old handle is not used or released a
  // second time.
  renderer_ = nullptr;
}

double OHAudioPlayerWrapper::EstimateLatencyMillis() const {
  if (renderer_ == nullptr)
    return 0.0;
  int64_t position = 0, time_ns = 0;
  // The timestamp is asked for on the monotonic clock so that it can be compared with
  // rtc::TimeNanos() below.
  if (OH_AudioRenderer_GetTimestamp(renderer_, CLOCK_MONOTONIC, &position, &time_ns) != AUDIOSTREAM_SUCCESS)
    return 0.0;
  int64_t written = 0;
  OH_AudioRenderer_GetFramesWritten(renderer_, &written);
  const int64_t now_ns = rtc::TimeNanos();
  int32_t rate = 0;
  OH_AudioRenderer_GetSamplingRate(renderer_, &rate);
  // With 4800 frames written, position 3840 and a rate of 48000, 960 frames are waiting, or 20 ms;
  // a timestamp taken 5 ms ago brings the result to 15 ms. Multiplying before dividing matters, as
  // 960 / 48000 would be 0 in integers. The zero test avoids a division by zero when the rate is
  // not known.
  const int64_t frame_ns = rate == 0 ? 0 : (written - position) * rtc::kNumNanosecsPerSec / rate;
  return static_cast<double>(frame_ns + time_ns - now_ns) / 1000000.0;
}

bool OHAudioPlayerWrapper::IncreaseBufferSize() {
  RTC_LOG(LS_INFO) << "IncreaseBufferSize";
  return true;
}

// An unknown index is mapped, not refused, so the result is 0 for every index: 2 stays 2, while 0
// or 7 becomes 1000. The log shows the index as given, not the stored route.
int32_t OHAudioPlayerWrapper::SetPlayoutDevice(uint16_t index) {
  const uint32_t route = (index == 1 || index == 2) ? index : 1000;
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]SetPlayoutDevice " << output_route_ << "->" << index;
  output_route_ = route;
  return 0;
}

// Called by the platform when the renderer wants data. Null pointers are answered before the cast
// is used, and the observer writes straight into the platform's buffer.
int32_t OHAudioPlayerWrapper::OnWriteData(OH_AudioRenderer* renderer, void* user_data, void* buffer,
                                          int32_t length) {
  (void)renderer;
  if (user_data == nullptr || buffer == nullptr) {
    RTC_LOG(LS_WARNING) << "[OHAudioPlayerWrapper]DataCallback: " << user_data << ", " << buffer << ", "
                        << length;
    return 0;
  }
  auto* self = static_cast<OHAudioPlayerWrapper*>(user_data);
  return self->observer_ ? self->observer_->OnDataCallback(buffer, length) : 0;
}

// Passes the error on and leaves the renderer as it is; releasing it remains the job of Stop or
// Release.
int32_t OHAudioPlayerWrapper::OnError(OH_AudioRenderer* renderer, void* user_data, OH_AudioStream_Result error) {
  (void)renderer;
  auto* self = static_cast<OHAudioPlayerWrapper*>(user_data);
  if (self == nullptr)
    return 0;
  RTC_LOG(LS_WARNING) << "[OHAudioPlayerWrapper]ErrorCallback: " << OHAudioDirectionToString(self->direction_);
  return self->observer_ ? self->observer_->OnErrorCallback(error) : 0;
}

void OHAudioPlayerWrapper::OnOutputDeviceChange(OH_AudioRenderer* renderer, void* user_data,
                                                OH_AudioStream_DeviceChangeReason reason) {
  (void)renderer;
  (void)user_data;
  RTC_LOG(LS_INFO) << "[OHAudioPlayerWrapper]DeviceChange: " << static_cast<int>(reason);
}

}  // namespace webrtc
