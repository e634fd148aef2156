/*
 * Opens a platform capturer with the wanted rate and channels, checks what was granted, and
 * forwards its data and error callbacks to one observer. Init builds and verifies the stream,
 * Start runs it from the prepared state, and Stop ends and releases it, so recording again needs a
 * new Init. capturer_ holds the open stream and is null when there is none. The static callbacks
 * find their object through the user pointer given to the builder.
 */
#include "modules/audio_device/ohos/oh_audio_recorder_wrapper.h"

#include "modules/audio_device/ohos/audio_common.h"
#include "rtc_base/logging.h"

using webrtc::OHAudioDirectionToString;
using webrtc::OHAudioStateToString;

// Evaluates op once, logs a failure with the text of the call, and carries on. The do-while makes
// the macro act as one statement, even after an unbraced if.
#define LOG_ON_ERROR(op)                         \
  do {                                           \
    OH_AudioStream_Result result_ = (op);        \
    if (result_ != AUDIOSTREAM_SUCCESS) {        \
      RTC_LOG(LS_ERROR) << #op << ": " << "NOK"; \
    }                                            \
  } while (0)

// Leaves the calling function on failure; the extra argument is the value it returns, such as
// false in a bool function.
#define RETURN_ON_ERROR(op, ...)                 \
  do {                                           \
    OH_AudioStream_Result result_ = (op);        \
    if (result_ != AUDIOSTREAM_SUCCESS) {        \
      RTC_LOG(LS_ERROR) << #op << ": " << "NOK"; \
      return __VA_ARGS__;                        \
    }                                            \
  } while (0)

OHAudioRecorderWrapper::OHAudioRecorderWrapper(const webrtc::AudioParameters& audio_parameters, int32_t direction,
                                               webrtc::OHAudioRecorderObserverInterface* observer)
    : audio_parameters_(audio_parameters), direction_(direction), observer_(observer) {
  RTC_LOG(LS_INFO) << "ctor";
  RTC_LOG(LS_INFO) << audio_parameters_.ToString();
}

OHAudioRecorderWrapper::~OHAudioRecorderWrapper() { RTC_LOG(LS_INFO) << "dtor"; }

// Call it with no stream open, since OpenStream overwrites capturer_ without releasing an earlier
// one. True means that a capturer is open and its granted format was accepted.
bool OHAudioRecorderWrapper::Init() {
  RTC_LOG(LS_INFO) << "Init";
  OH_AudioStreamBuilder* builder_ = nullptr;
  const OH_AudioStream_Type streamType = AUDIOSTREAM_TYPE_CAPTURER;
  LOG_ON_ERROR(OH_AudioStreamBuilder_Create(&builder_, streamType));
  SetStreamConfiguration(builder_);
  bool ok = OpenStream(builder_);
  if (ok) {
    ok = VerifyStreamConfiguration();
    if (!ok)
      CloseStream();  // a capturer we cannot use is given back at once
  }
  if (ok) {
    RTC_LOG(LS_INFO) << "OptimizeBuffers";
    LogStreamState();
  }
  // The builder is needed just to generate the capturer, so it goes on success and failure alike.
  LOG_ON_ERROR(OH_AudioStreamBuilder_Destroy(builder_));
  return ok;
}

void OHAudioRecorderWrapper::SetStreamConfiguration(OH_AudioStreamBuilder* builder) {
  RTC_LOG(LS_INFO) << "SetStreamConfiguration";
  // These settings are requests; the platform may grant others, which is why Init reads them back
  // after opening.
  OH_AudioStreamBuilder_SetSamplingRate(builder, audio_parameters_.sample_rate());
  OH_AudioStreamBuilder_SetChannelCount(builder, static_cast<int32_t>(audio_parameters_.channels()));
  OH_AudioStreamBuilder_SetSampleFormat(builder, AUDIOSTREAM_SAMPLE_S16LE);
  OH_AudioStreamBuilder_SetLatencyMode(builder, AUDIOSTREAM_LATENCY_MODE_FAST);
  OH_AudioCapturer_Callbacks callbacks;
  callbacks.OH_AudioCapturer_OnReadData = &OHAudioRecorderWrapper::OnReadData;
  // The local struct starts with indeterminate values, so callbacks that are not wanted are set to
  // null explicitly.
  callbacks.OH_AudioCapturer_OnStreamEvent = nullptr;
  callbacks.OH_AudioCapturer_OnInterruptEvent = nullptr;
  callbacks.OH_AudioCapturer_OnError = &OHAudioRecorderWrapper::OnError;
  // The platform keeps this as the user pointer, so the wrapper must stay at its address and
  // outlive the stream.
  OH_AudioStreamBuilder_SetCapturerCallback(builder, callbacks, this);
}

bool OHAudioRecorderWrapper::OpenStream(OH_AudioStreamBuilder* builder) {
  RTC_LOG(LS_INFO) << "OpenStream";
  OH_AudioCapturer* stream = nullptr;
  // A failure returns before capturer_ is touched.
  RETURN_ON_ERROR(OH_AudioStreamBuilder_GenerateCapturer(builder, &stream), false);
  capturer_ = stream;
  webrtc::LogGrantedStreamFormat("", Granted(), direction_);
  return true;
}

bool OHAudioRecorderWrapper::VerifyStreamConfiguration() {
  RTC_LOG(LS_INFO) << "VerifyStreamConfiguration";
  return webrtc::GrantedFormatMatches("", Granted(), audio_parameters_.sample_rate(), audio_parameters_.channels());
}

webrtc::GrantedStreamFormat OHAudioRecorderWrapper::Granted() const {
  webrtc::GrantedStreamFormat granted;
  // The starting values differ from the S16LE format and fast mode asked for, so a getter that
  // leaves them untouched does not look like a granted request.
  OH_AudioStream_SampleFormat format = AUDIOSTREAM_SAMPLE_U8;
  OH_AudioStream_LatencyMode mode = AUDIOSTREAM_LATENCY_MODE_NORMAL;
  OH_AudioCapturer_GetSamplingRate(capturer_, &granted.sample_rate);
  OH_AudioCapturer_GetChannelCount(capturer_, &granted.channels);
  OH_AudioCapturer_GetSampleFormat(capturer_, &format);
  OH_AudioCapturer_GetLatencyMode(capturer_, &mode);
  granted.format = format;
  granted.latency_mode = mode;
  return granted;
}

void OHAudioRecorderWrapper::LogStreamState() {
  OH_AudioStream_State state = AUDIOSTREAM_STATE_INVALID;
  OH_AudioCapturer_GetCurrentState(capturer_, &state);
  RTC_LOG(LS_INFO) << "OHAudio stream state: " << OHAudioStateToString(state);
}

bool OHAudioRecorderWrapper::Start() {
  RTC_LOG(LS_INFO) << "Start";
  OH_AudioStream_State state = AUDIOSTREAM_STATE_INVALID;
  // The null test has to come first. With no capturer or a failed query, state is still INVALID in
  // the log. A stream that is already running is refused as well, because it is no longer
  // PREPARED.
  if (capturer_ == nullptr || OH_AudioCapturer_GetCurrentState(capturer_, &state) != AUDIOSTREAM_SUCCESS ||
      state != AUDIOSTREAM_STATE_PREPARED) {
    RTC_LOG(LS_ERROR) << "Invalid state: " << OHAudioStateToString(state);
    return false;
  }
  OH_AudioCapturer* stream_ = capturer_;
  RETURN_ON_ERROR(OH_AudioCapturer_Start(stream_), false);
  LogStreamState();
  return true;
}

bool OHAudioRecorderWrapper::Stop() {
  RTC_LOG(LS_INFO) << "Stop: " << OHAudioDirectionToString(direction_);
  // Nothing open counts as stopped, so a repeated Stop succeeds.
  if (capturer_ == nullptr)
    return true;
  OH_AudioCapturer* stream_ = capturer_;
  // A refused stop returns with the capturer still held, so Release can still free it.
  RETURN_ON_ERROR(OH_AudioCapturer_Stop(stream_), false);
  CloseStream();
  return true;
}

void OHAudioRecorderWrapper::Release() {
  if (capturer_ != nullptr)
    CloseStream();
}

void OHAudioRecorderWrapper::CloseStream() {
  RTC_LOG(LS_INFO) << "CloseStream";
  OH_AudioCapturer* stream_ = capturer_;
  // A failed release is just logged; the pointer is dropped either way, so the handle is not used
  // again.
  LOG_ON_ERROR(OH_AudioCapturer_Release(stream_));
  capturer_ = nullptr;
}

double OHAudioRecorderWrapper::EstimateLatencyMillis() const {
  int32_t rate = 0;
  // No capturer, a failed query or a zero rate gives 0.0; the last test also protects the division
  // below.
  if (capturer_ == nullptr || OH_AudioCapturer_GetSamplingRate(capturer_, &rate) != AUDIOSTREAM_SUCCESS ||
      rate == 0)
    return 0.0;
  // The length of one burst: 240 frames at 48000 Hz give 5 ms, at 16000 Hz 15 ms. The cast comes
  // first because integer division would give 0.
  return static_cast<double>(frames_per_burst_) / rate * 1000.0;
}

void OHAudioRecorderWrapper::ClearInputStream(const void* audio_data, int32_t length) {
  (void)audio_data;
  (void)length;
  RTC_LOG(LS_INFO) << "ClearInputStream";
  OH_AudioCapturer_Flush(capturer_);
}

bool OHAudioRecorderWrapper::IncreaseBufferSize() {
  RTC_LOG(LS_INFO) << "IncreaseBufferSize";
  return true;
}

int32_t OHAudioRecorderWrapper::OnReadData(OH_AudioCapturer* capturer, void* user_data, void* buffer,
                                           int32_t length) {
  (void)capturer;
  auto* self = static_cast<OHAudioRecorderWrapper*>(user_data);
  // With no object, buffer or observer there is nobody to take the data, and the platform gets 0
  // back.
  if (self == nullptr || buffer == nullptr || self->observer_ == nullptr) {
    RTC_LOG(LS_ERROR) << "DataCallback: Invalid input:" << buffer << ", " << user_data;
    return 0;
  }
  return self->observer_->OnDataCallback(buffer, length);
}

int32_t OHAudioRecorderWrapper::OnError(OH_AudioCapturer* capturer, void* user_data, OH_AudioStream_Result error) {
  (void)capturer;
  auto* self = static_cast<OHAudioRecorderWrapper*>(user_data);
  if (self == nullptr)
    return 0;
  RTC_LOG(LS_WARNING) << "ErrorCallback: " << OHAudioDirectionToString(self->direction_);
  // Without an observer the error ends here, after the log line, and the platform gets 0.
  return self->observer_ ? self->observer_->OnErrorCallback(error) : 0;
}
