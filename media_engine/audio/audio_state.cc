/*
 * Keeps the sets of receiving and sending streams and matches the mixer, the capture transport and
 * the audio device to them. Received audio is pulled through the mixer, while captured audio goes
 * through the transport to the registered senders. Changes to the streams or to the playout and
 * recording switches are made under lock_, and UpdateDevice then starts or stops the device to
 * suit. The object counts its own references and deletes itself on the last Release.
 */
#include "audio/audio_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "rtc_base/logging.h"

namespace webrtc {

rtc::scoped_refptr<AudioState> AudioState::Create(const Config& config) {
  if (!config.audio_mixer) {
    RTC_LOG(LS_ERROR) << "AudioState::Create: needs an audio mixer";
    return nullptr;
  }
  return rtc::scoped_refptr<AudioState>(new internal::AudioState(config));
}

namespace internal {

AudioState::AudioState(const Config& config)
    : config_(config), audio_transport_(config.audio_mixer.get(), config.audio_processing.get()) {
  // The device module is optional: without one the streams and the transport still work, and audio
  // can be fed to the transport directly.
  if (config_.audio_device_module) config_.audio_device_module->RegisterAudioCallback(&audio_transport_);
}

AudioState::~AudioState() {
  if (config_.audio_device_module) {
    // Stop both directions and unregister before the members go, since the device holds a raw
    // pointer to audio_transport_.
    if (config_.audio_device_module->Playing()) config_.audio_device_module->StopPlayout();
    if (config_.audio_device_module->Recording()) config_.audio_device_module->StopRecording();
    config_.audio_device_module->RegisterAudioCallback(nullptr);
  }
}

void AudioState::AddRef() const { ref_count_.fetch_add(1); }

rtc::RefCountReleaseStatus AudioState::Release() const {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference. No
  // member may be touched after the delete.
  if (ref_count_.fetch_sub(1) == 1) {
    delete this;
    return rtc::RefCountReleaseStatus::kDroppedLastRef;
  }
  return rtc::RefCountReleaseStatus::kOtherRefsRemained;
}

bool AudioState::AddReceivingStream(AudioReceiveStream* stream) {
  if (!stream) return false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Adding a stream twice succeeds without giving the mixer its source a second time.
    if (receiving_streams_.count(stream)) return true;
    if (!config_.audio_mixer->AddSource(stream->source())) {
      RTC_LOG(LS_ERROR) << "AddReceivingStream: the mixer refused SSRC " << stream->remote_ssrc();
      return false;
    }
    // Inserted only once the mixer has accepted the source, so a refused stream leaves no entry
    // behind.
    receiving_streams_.insert(stream);
  }
  // Called after the block has released lock_, because UpdateDevice takes that non-recursive mutex
  // itself.
  UpdateDevice();
  return true;
}

void AudioState::RemoveReceivingStream(AudioReceiveStream* stream) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!receiving_streams_.erase(stream)) return;
    config_.audio_mixer->RemoveSource(stream->source());
  }
  UpdateDevice();
}

void AudioState::AddSendingStream(AudioSendStream* stream, int sample_rate_hz, size_t num_channels) {
  if (!stream) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Adding a stream that is already listed replaces its format, so a changed rate or channel
    // count reaches the transport.
    sending_streams_[stream] = SendFormat{sample_rate_hz, num_channels};
    UpdateAudioTransportWithSendingStreams();
  }
  UpdateDevice();
}

void AudioState::RemoveSendingStream(AudioSendStream* stream) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!sending_streams_.erase(stream)) return;
    UpdateAudioTransportWithSendingStreams();
  }
  UpdateDevice();
}

// The caller must hold lock_. The transport gets the highest rate and channel count any sender
// needs: 16000 Hz mono beside 48000 Hz stereo gives 48000 and 2. With no senders it gets an empty
// list, 8000 and 1.
void AudioState::UpdateAudioTransportWithSendingStreams() {
  std::vector<AudioSender*> senders;
  int max_rate = 8000;
  size_t max_channels = 1;
  for (const auto& entry : sending_streams_) {
    senders.push_back(entry.first);
    max_rate = std::max(max_rate, entry.second.sample_rate_hz);
    max_channels = std::max(max_channels, entry.second.num_channels);
  }
  audio_transport_.UpdateAudioSenders(std::move(senders), max_rate, max_channels);
}

size_t AudioState::SendEncodedDataToSendingStreams(const uint8_t* payload, size_t size,
                                                   const AudioEncoder::EncodedInfo& info) {
  // A stream leaves the list (RemoveSendingStream) before it goes away, so holding the lock keeps it.
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& entry : sending_streams_) entry.first->SendEncodedData(payload, size, info);
  // Counts the streams the frame was handed to, including one that refused it.
  return sending_streams_.size();
}

size_t AudioState::receiving_streams() const {
  std::lock_guard<std::mutex> lock(lock_);
  return receiving_streams_.size();
}

size_t AudioState::sending_streams() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sending_streams_.size();
}

void AudioState::SetPlayout(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    playout_enabled_ = enabled;
  }
  UpdateDevice();
}

void AudioState::SetRecording(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    recording_enabled_ = enabled;
  }
  UpdateDevice();
}

void AudioState::SetStereoChannelSwapping(bool enable) { audio_transport_.SetStereoChannelSwapping(enable); }

void AudioState::set_disable_audio_processing(bool disable) { audio_transport_.set_disable_audio_processing(disable); }

void AudioState::UpdateDevice() {
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (!adm) return;
  // Decide under the lock, then call the device without it. Each direction needs both its switch
  // and at least one stream, so removing the last receiving stream stops playout even while it is
  // enabled.
  bool want_playout, want_recording;
  {
    std::lock_guard<std::mutex> lock(lock_);
    want_playout = playout_enabled_ && !receiving_streams_.empty();
    want_recording = recording_enabled_ && !sending_streams_.empty();
  }
  if (want_playout && !adm->Playing()) {
    // A failed init skips the start. The failure is only logged, and a later UpdateDevice tries
    // again if the device still reports that it is not playing.
    if (adm->InitPlayout() != 0 || adm->StartPlayout() != 0) RTC_LOG(LS_ERROR) << "UpdateDevice: playout failed";
  } else if (!want_playout && adm->Playing()) {
    adm->StopPlayout();
  }
  if (want_recording && !adm->Recording()) {
    if (adm->InitRecording() != 0 || adm->StartRecording() != 0) RTC_LOG(LS_ERROR) << "UpdateDevice: recording failed";
  } else if (!want_recording && adm->Recording()) {
    adm->StopRecording();
  }
}

}  // namespace internal
}  // namespace webrtc
