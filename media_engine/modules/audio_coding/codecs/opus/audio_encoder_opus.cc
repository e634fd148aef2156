/*
 * Turns SDP Opus parameters into encoder and decoder configurations, builds the objects from them
 * and runs the encoder itself over libopus. A format becomes a config through SdpToConfig, Create
 * checks it and makes the libopus encoder, and ApplyConfig pushes the settings in. Encode then
 * gathers 10 ms chunks until a packet is full, codes it and decides whether a silent packet is
 * sent, left out or replaced by a keep-alive one. The setters write both config_ and the libopus
 * encoder, so that Reset can replay the current settings. The DTX limit is the one piece of state
 * shared by all encoders in the process.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <opus.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// RFC 6716: at most 1275 bytes per frame; three frames of 20 ms for a 60 ms packet plus framing.
constexpr size_t kMaxPacketBytes = 1275 * 3 + 7;

// libopus's own limit, which it keeps regardless: ours only ever codes a frame earlier.
std::atomic<int32_t> max_consecutive_dtx{20};

// Stands in wherever bitrate_bps is unset, so the advertised, reported and applied bitrates agree.
int DefaultBitrate(size_t channels) { return channels == 2 ? 64000 : 32000; }

// Picks the narrowest libopus bandwidth that covers the playback rate, each bound included: 16000
// gives wideband, 16001 already superwideband. Anything above 24000 is fullband, so no upper limit
// on the rate is needed.
int BandwidthFor(int max_playback_rate_hz) {
  if (max_playback_rate_hz <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
  if (max_playback_rate_hz <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
  if (max_playback_rate_hz <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
  if (max_playback_rate_hz <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
  return OPUS_BANDWIDTH_FULLBAND;
}

// Nullopt stands for both a missing and an unusable value, so callers keep their default in either
// case.
std::optional<int> ParamInt(const SdpAudioFormat& f, const char* key) {
  auto it = f.parameters.find(key);
  // An empty value must be caught here: strtol would return 0 for it with `end` on the terminator,
  // which looks like a valid number.
  if (it == f.parameters.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  // Trailing characters fail ("20k"), and so does a number too big for long, since strtol then
  // returns its largest value. The upper bound also makes the cast to int lossless.
  if (*end != '\0' || v < 0 || v > 100000000) return std::nullopt;
  return static_cast<int>(v);
}

// Only the exact text "1" turns a flag on; "true", "01" or a missing key all read as off.
bool ParamFlag(const SdpAudioFormat& f, const char* key) {
  auto it = f.parameters.find(key);
  return it != f.parameters.end() && it->second == "1";
}

// The SDP format names two channels even for mono streams, as RFC 7587 requires; the real channel
// count comes from the `stereo` parameter. A format of opus/48000/1 is not accepted.
bool IsOpusFormat(const SdpAudioFormat& f) {
  return f.Matches(SdpAudioFormat("opus", 48000, 2));
}

}  // namespace

// Relaxed order is enough because the number stands alone and publishes no other data. Encode
// reads it for each full packet while DTX is on, so a new limit also reaches encoders that already
// exist.
void SetOpusMaxConsecutiveDtx(int32_t limit) { max_consecutive_dtx.store(limit, std::memory_order_relaxed); }
int32_t OpusMaxConsecutiveDtx() { return max_consecutive_dtx.load(std::memory_order_relaxed); }

// The gate for configs from SDP as well as those filled in by hand; Create and SdpToConfig both
// rely on it. A frame of 25 ms or a bitrate of 1000 fails here.
bool AudioEncoderOpusConfig::IsOk() const {
  if (frame_size_ms != 10 && frame_size_ms != 20 && frame_size_ms != 40 && frame_size_ms != 60) return false;
  if (num_channels != 1 && num_channels != 2) return false;
  if (sample_rate_hz != 8000 && sample_rate_hz != 12000 && sample_rate_hz != 16000 && sample_rate_hz != 24000 &&
      sample_rate_hz != 48000) {
    return false;
  }
  // An unset bitrate is valid, as DefaultBitrate fills it in later.
  if (bitrate_bps && (*bitrate_bps < kMinBitrateBps || *bitrate_bps > kMaxBitrateBps)) return false;
  if (complexity < 0 || complexity > 10) return false;
  if (max_playback_rate_hz < 8000) return false;
  if (packet_loss_percent < 0 || packet_loss_percent > 100) return false;
  return true;
}

// Bad or missing parameters fall back to the config's defaults instead of failing the format;
// nullopt means another codec or a result that IsOk refuses.
std::optional<AudioEncoderOpusConfig> AudioEncoderOpus::SdpToConfig(const SdpAudioFormat& format) {
  if (!IsOpusFormat(format)) return std::nullopt;
  AudioEncoderOpusConfig config;
  config.num_channels = ParamFlag(format, "stereo") ? 2 : 1;
  if (auto rate = ParamInt(format, "maxaveragebitrate")) {
    // RFC 7587 bounds the average bitrate to 6000..510000.
    config.bitrate_bps = std::clamp(*rate, AudioEncoderOpusConfig::kMinBitrateBps,
                                    AudioEncoderOpusConfig::kMaxBitrateBps);
  }
  config.fec_enabled = ParamFlag(format, "useinbandfec");
  config.dtx_enabled = ParamFlag(format, "usedtx");
  config.cbr_enabled = ParamFlag(format, "cbr");
  if (auto ptime = ParamInt(format, "ptime")) {
    // The shortest supported frame that covers the wanted packet time, else the longest.
    int chosen = config.supported_frame_lengths_ms.back();
    // Relies on the list being in ascending order and not empty. With lengths up to 60, a ptime of
    // 30 picks 40 and a ptime of 120 finds no match and keeps 60.
    for (int len : config.supported_frame_lengths_ms) {
      if (len >= *ptime) {
        chosen = len;
        break;
      }
    }
    config.frame_size_ms = chosen;
  }
  if (auto rate = ParamInt(format, "maxplaybackrate")) {
    // Rates under 8000 are ignored and leave the default, as IsOk would otherwise reject the whole
    // config. Higher ones are capped at 48000.
    if (*rate >= 8000) config.max_playback_rate_hz = std::min(*rate, 48000);
  }
  if (!config.IsOk()) return std::nullopt;
  return config;
}

void AudioEncoderOpus::AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  // One channel and 32000 bps match what SdpToConfig and DefaultBitrate give when the parameters
  // do not ask for stereo.
  AudioCodecInfo info(48000, 1, 32000, AudioEncoderOpusConfig::kMinBitrateBps, AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  specs->push_back({SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}), info});
}

AudioCodecInfo AudioEncoderOpus::QueryAudioEncoder(const AudioEncoderOpusConfig& config) {
  AudioCodecInfo info(48000, config.num_channels, config.bitrate_bps.value_or(DefaultBitrate(config.num_channels)),
                      AudioEncoderOpusConfig::kMinBitrateBps, AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  return info;
}

std::unique_ptr<AudioEncoder> AudioEncoderOpus::MakeAudioEncoder(const AudioEncoderOpusConfig& config,
                                                                 int payload_type) {
  return AudioEncoderOpusImpl::Create(config, payload_type);
}

// Of the parameters only `stereo` matters to the decoder; the others steer the encoder.
std::optional<AudioDecoderOpus::Config> AudioDecoderOpus::SdpToConfig(const SdpAudioFormat& format) {
  if (!IsOpusFormat(format)) return std::nullopt;
  Config config;
  config.num_channels = ParamFlag(format, "stereo") ? 2 : 1;
  return config;
}

void AudioDecoderOpus::AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  AudioCodecInfo info(48000, 1, 64000, AudioEncoderOpusConfig::kMinBitrateBps, AudioEncoderOpusConfig::kMaxBitrateBps);
  specs->push_back({SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}), info});
}

std::unique_ptr<AudioDecoder> AudioDecoderOpus::MakeAudioDecoder(Config config) {
  if (!config.IsOk()) return nullptr;
  auto decoder = std::make_unique<AudioDecoderOpusImpl>(config.num_channels);
  // The constructor cannot return an error, so a decoder that libopus failed to make is noticed
  // here and turned into null.
  if (!decoder->ok()) return nullptr;
  return decoder;
}

std::unique_ptr<AudioEncoderOpusImpl> AudioEncoderOpusImpl::Create(const AudioEncoderOpusConfig& config,
                                                                   int payload_type) {
  if (!config.IsOk()) {
    RTC_LOG(LS_ERROR) << "AudioEncoderOpusImpl: invalid configuration";
    return nullptr;
  }
  static std::once_flag dtx_limit_read;
  // Comes after the validity check, so an invalid config does not use up the single read. A
  // non-zero interval replaces a limit that was set before the first encoder; zero leaves that
  // limit in place.
  std::call_once(dtx_limit_read, [] {
    const int32_t interval = getGlobalOpusDtxInterval();
    if (interval != 0) SetOpusMaxConsecutiveDtx(interval);
  });
  int error = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(
      config.sample_rate_hz, static_cast<int>(config.num_channels),
      config.application == AudioEncoderOpusConfig::ApplicationMode::kVoip ? OPUS_APPLICATION_VOIP
                                                                            : OPUS_APPLICATION_AUDIO,
      &error);
  if (error != OPUS_OK || !enc) {
    RTC_LOG(LS_ERROR) << "AudioEncoderOpusImpl: opus_encoder_create failed: " << opus_strerror(error);
    return nullptr;
  }
  // From here `impl` owns `enc`, so when ApplyConfig fails the destructor frees it. The
  // constructor is private, which rules out make_unique.
  std::unique_ptr<AudioEncoderOpusImpl> impl(new AudioEncoderOpusImpl(config, payload_type, enc));
  if (!impl->ApplyConfig()) return nullptr;
  return impl;
}

AudioEncoderOpusImpl::AudioEncoderOpusImpl(const AudioEncoderOpusConfig& config, int payload_type,
                                           OpusEncoder* encoder)
    : config_(config), payload_type_(payload_type), encoder_(encoder) {}

AudioEncoderOpusImpl::~AudioEncoderOpusImpl() { opus_encoder_destroy(encoder_); }

// Pushes the whole of config_ into libopus. `&=` does not short-circuit, so the remaining settings
// are still applied after one is refused, and a single refusal makes the result false.
bool AudioEncoderOpusImpl::ApplyConfig() {
  const int bitrate = config_.bitrate_bps.value_or(DefaultBitrate(config_.num_channels));
  bool ok = opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate)) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(config_.fec_enabled ? 1 : 0)) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(config_.packet_loss_percent)) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_DTX(config_.dtx_enabled ? 1 : 0)) == OPUS_OK;
  // Inverted on purpose: constant bitrate means VBR off.
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_VBR(config_.cbr_enabled ? 0 : 1)) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(config_.complexity)) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_MAX_BANDWIDTH(BandwidthFor(config_.max_playback_rate_hz))) == OPUS_OK;
  ok &= opus_encoder_ctl(encoder_, OPUS_SET_APPLICATION(config_.application ==
                                                                AudioEncoderOpusConfig::ApplicationMode::kVoip
                                                            ? OPUS_APPLICATION_VOIP
                                                            : OPUS_APPLICATION_AUDIO)) == OPUS_OK;
  if (!ok) RTC_LOG(LS_ERROR) << "AudioEncoderOpusImpl: libopus refused a setting";
  return ok;
}

int AudioEncoderOpusImpl::SampleRateHz() const { return config_.sample_rate_hz; }
size_t AudioEncoderOpusImpl::NumChannels() const { return config_.num_channels; }
// Also the number of chunks Encode waits for: a 60 ms frame takes 6, the value
// Max10MsFramesInAPacket returns.
size_t AudioEncoderOpusImpl::Num10MsFramesInNextPacket() const { return config_.frame_size_ms / 10; }
size_t AudioEncoderOpusImpl::Max10MsFramesInAPacket() const { return 6; }
int AudioEncoderOpusImpl::GetTargetBitrate() const {
  return config_.bitrate_bps.value_or(DefaultBitrate(config_.num_channels));
}

// Takes exactly 10 ms of interleaved audio per call and appends a packet to `encoded` once enough
// has gathered. A result with zero encoded_bytes can mean refused input, a packet still filling, a
// frame left out by DTX or a codec error; in all four `encoded` ends at its old size.
AudioEncoder::EncodedInfo AudioEncoderOpusImpl::Encode(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                                                       rtc::Buffer* encoded) {
  EncodedInfo info;
  info.payload_type = payload_type_;
  // Counts samples over all channels: 48000 Hz stereo gives 480 * 2 = 960.
  const size_t chunk = static_cast<size_t>(config_.sample_rate_hz / 100) * config_.num_channels;
  if (audio.size() != chunk || !encoded) {
    RTC_LOG(LS_WARNING) << "AudioEncoderOpusImpl: refused " << audio.size() << " samples (want " << chunk << ")";
    return info;
  }
  // The packet carries the timestamp of its first chunk, not of the call that completes it.
  if (input_.empty()) first_timestamp_ = rtp_timestamp;
  input_.insert(input_.end(), audio.begin(), audio.end());
  if (input_.size() < chunk * Num10MsFramesInNextPacket()) return info;

  const size_t old_size = encoded->size();
  // Grows the buffer by the worst case so libopus can write behind what is already there; each
  // path below trims it again.
  encoded->SetSize(old_size + kMaxPacketBytes);
  // libopus wants samples per channel: 20 ms of 48000 Hz stereo is 1920 / 2 = 960.
  const int frame_samples = static_cast<int>(input_.size() / config_.num_channels);
  // After the limit's run of left-out frames this one is coded, by a copy of the encoder with DTX off:
  // switching the encoder's own DTX off and on would restart its count of silent frames, and it would
  // code ten more before leaving one out again. The encoder itself goes on in DTX.
  const bool keep_alive = config_.dtx_enabled && dtx_run_ > 0 && dtx_run_ >= OpusMaxConsecutiveDtx();
  int n;
  // With a limit of 2, the marking frame sets dtx_run_ to 1, the next silent frame is left out and
  // makes it 2, and the third comes here, is coded and puts it back to 0. The test for a run above
  // 0 means a limit of 0 or less still lets a marking frame through before each coded one.
  if (keep_alive) {
    // The state is one block of memory; a shallow copy is a working encoder.
    const int size = opus_encoder_get_size(static_cast<int>(config_.num_channels));
    keep_alive_state_.resize(static_cast<size_t>(std::max(size, 0)));
    // Copied afresh each time, so the copy starts from the encoder's current signal history and
    // its audio joins on to the earlier packets.
    std::memcpy(keep_alive_state_.data(), encoder_, keep_alive_state_.size());
    OpusEncoder* copy = reinterpret_cast<OpusEncoder*>(keep_alive_state_.data());
    opus_encoder_ctl(copy, OPUS_SET_DTX(0));
    n = opus_encode(copy, input_.data(), frame_samples, encoded->data() + old_size,
                    static_cast<opus_int32>(kMaxPacketBytes));
    uint8_t left_out[kMaxPacketBytes];
    // The real encoder must hear the same audio, or its history and its count of silent frames
    // would fall a packet behind. Its output is thrown away; the copy's packet is the one sent.
    opus_encode(encoder_, input_.data(), frame_samples, left_out, static_cast<opus_int32>(sizeof(left_out)));
  } else {
    n = opus_encode(encoder_, input_.data(), frame_samples, encoded->data() + old_size,
                    static_cast<opus_int32>(kMaxPacketBytes));
  }
  // Cleared before the error check, so a failed packet is dropped and the next call starts a new
  // one with its own timestamp.
  input_.clear();
  info.encoded_timestamp = first_timestamp_;
  if (n < 0) {
    RTC_LOG(LS_ERROR) << "AudioEncoderOpusImpl: opus_encode failed: " << opus_strerror(n);
    encoded->SetSize(old_size);
    return info;
  }
  // Packets of two bytes or less mark DTX: the first tells the receiver to switch to comfort noise, the
  // ones after it are left out.
  const bool dtx = n <= 2;
  // Needs both conditions: a first silent packet goes on to be sent as the marker, and only those
  // after it are cut back to nothing. previous_was_dtx_ stays true through the run.
  if (dtx && previous_was_dtx_) {
    encoded->SetSize(old_size);
    ++dtx_frames_;
    ++dtx_run_;
    info.speech = false;
    return info;
  }
  // The marking frame is the first of the silent run (the library counts it as left out too).
  dtx_run_ = dtx ? 1 : 0;
  // After a coded frame the next silent one is marked again: the receiver's jitter buffer goes back to
  // comfort noise instead of concealing the frames left out after it.
  previous_was_dtx_ = dtx;
  encoded->SetSize(old_size + static_cast<size_t>(n));
  info.encoded_bytes = static_cast<size_t>(n);
  info.speech = !dtx;
  info.send_even_if_empty = true;
  return info;
}

// Drops partly gathered audio and ends any silent run, but keeps dtx_frames_, which counts since
// creation. The settings are replayed after the state reset because libopus accepts a changed
// application only before the first frame is coded.
void AudioEncoderOpusImpl::Reset() {
  input_.clear();
  previous_was_dtx_ = false;
  dtx_run_ = 0;
  opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
  ApplyConfig();
}

bool AudioEncoderOpusImpl::SetFec(bool enable) {
  config_.fec_enabled = enable;
  return opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(enable ? 1 : 0)) == OPUS_OK;
}

bool AudioEncoderOpusImpl::SetDtx(bool enable) {
  config_.dtx_enabled = enable;
  return opus_encoder_ctl(encoder_, OPUS_SET_DTX(enable ? 1 : 0)) == OPUS_OK;
}

bool AudioEncoderOpusImpl::GetDtx() const { return config_.dtx_enabled; }

// Once a frame has been coded libopus refuses a different application and this returns false.
// config_ keeps the new mode even so, and the next Reset applies it.
bool AudioEncoderOpusImpl::SetApplication(bool voice) {
  config_.application = voice ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                              : AudioEncoderOpusConfig::ApplicationMode::kAudio;
  return opus_encoder_ctl(encoder_, OPUS_SET_APPLICATION(voice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO)) ==
         OPUS_OK;
}

// Rates under 8000 are ignored, which keeps config_ within what IsOk accepts.
void AudioEncoderOpusImpl::SetMaxPlaybackRate(int frequency_hz) {
  if (frequency_hz < 8000) return;
  config_.max_playback_rate_hz = frequency_hz;
  opus_encoder_ctl(encoder_, OPUS_SET_MAX_BANDWIDTH(BandwidthFor(frequency_hz)));
}

void AudioEncoderOpusImpl::OnReceivedUplinkPacketLossFraction(float fraction) {
  // Clamps first, then rounds to the nearest whole percent: 0.126 becomes 12.6 + 0.5 = 13.1, cut
  // to 13.
  const int percent = static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * 100.0f + 0.5f);
  config_.packet_loss_percent = percent;
  opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(percent));
}

// An out-of-range target is pulled to the nearest bound, not refused. Storing it makes
// GetTargetBitrate report it and ends the use of the default bitrate.
void AudioEncoderOpusImpl::OnReceivedTargetAudioBitrate(int target_bps) {
  const int bps = std::clamp(target_bps, AudioEncoderOpusConfig::kMinBitrateBps, AudioEncoderOpusConfig::kMaxBitrateBps);
  config_.bitrate_bps = bps;
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bps));
}

}  // namespace webrtc
