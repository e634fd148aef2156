// cricket::WebRtcVoiceMediaChannel: the audio of one m-section on a webrtc::Call. One send stream per local
// SSRC, capturing from the call's audio state; one receive stream per remote SSRC, played out through the
// audio state's mixer. Both are set up from the negotiated codecs; RTP and RTCP leave through the transport
// the owner binds.
#ifndef MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_
#define MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/audio_options.h"
#include "api/rtp_parameters.h"
#include "media/base/first_frame_callback.h"
#include "api/scoped_refptr.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "call/media_stream_observers.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "media/engine/media_channel_streams.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/sigslot.h"

namespace webrtc {
class Call;
class Clock;
class Transport;
}  // namespace webrtc

namespace cricket {

// The voice engine's audio processing options: webrtc's voice-engine defaults (echo cancellation, gain
// control, noise suppression, high-pass filter and typing detection on; the second noise suppressor unless
// noise_suppression_ex_disable) under the options of the track being sent. They go to the processing module
// with ApplyConfig when this is made, when the track's options change and when the SDK configuration
// changes. Thread-safe; the configuration signal is connected on the constructing thread.
class VoiceEngineAudioOptions : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Null: nothing to apply to.
  explicit VoiceEngineAudioOptions(rtc::scoped_refptr<webrtc::AudioProcessing> apm);
  ~VoiceEngineAudioOptions() override;
  VoiceEngineAudioOptions(const VoiceEngineAudioOptions&) = delete;
  VoiceEngineAudioOptions& operator=(const VoiceEngineAudioOptions&) = delete;

  // The options of the track now sent (replacing the previous track's).
  void SetTrackOptions(const AudioOptions& options);
  // Every field set: the defaults under the track's options.
  AudioOptions EffectiveOptions() const;
  // `base` with the processing switches of `options` (every field set).
  static webrtc::AudioProcessing::Config ToConfig(const AudioOptions& options, webrtc::AudioProcessing::Config base);

 private:
  void OnSDKConfigChanged();
  void Apply();

  const rtc::scoped_refptr<webrtc::AudioProcessing> apm_;
  mutable std::mutex mutex_;
  AudioOptions track_options_;
  // Held across a read and write of the module's record, so two appliers never interleave.
  std::mutex apply_mutex_;
};

// A negotiated audio codec this engine runs, as the streams take it.
struct AudioCodecSettings {
  AudioCodec codec;
  webrtc::SdpAudioFormat format{"opus", 48000, 2};
  bool nack = false;
  // Transport-wide feedback negotiated for the codec.
  bool transport_cc = false;
  // The RS-FEC codec negotiated beside it (-1: none): the streams then send and restore audio FEC.
  int rsfec_payload_type = -1;
};

// The codecs of `codecs` the engine can encode and decode, in their order: Opus at 48000/2 with the fmtp
// parameters it honours (stereo, sprop-stereo, useinbandfec, usedtx, minptime, ptime, maxaveragebitrate,
// maxplaybackrate), each with the list's RS-FEC payload type. Comfort noise, RED, telephone-event and anything
// else are left out.
std::vector<AudioCodecSettings> MapAudioCodecs(const std::vector<AudioCodec>& codecs);

// The header extensions of `extensions` the audio streams use: the audio level and abs-send-time.
std::vector<webrtc::RtpExtension> FilterAudioExtensions(const std::vector<webrtc::RtpExtension>& extensions);

using AudioSendParameters = MediaChannelParameters<AudioCodec>;
using AudioRecvParameters = MediaChannelParameters<AudioCodec>;

// A send stream of WebRtcVoiceMediaChannel, with whether it carries the capture and whom it reports to,
// across rebuilds.
struct VoiceChannelSendStream {
  StreamParams sp;
  bool enabled = false;
  std::unique_ptr<webrtc::SendStreamObserverForwarder> observer =
      std::make_unique<webrtc::SendStreamObserverForwarder>();
  std::unique_ptr<webrtc::AudioSendStream> stream;
};
// A receive stream, with its observer, the sink of its decoded audio and its volume, across rebuilds.
struct VoiceChannelRecvStream {
  StreamParams sp;
  std::unique_ptr<webrtc::ReceiveStreamObserverForwarder> observer =
      std::make_unique<webrtc::ReceiveStreamObserverForwarder>();
  webrtc::AudioSinkInterface* raw_sink = nullptr;
  double volume = 1.0;
  std::string stream_id;
  std::unique_ptr<webrtc::AudioReceiveStream> stream;
};

// Thread-safe: every call takes the channel's lock. Streams are made on the calling thread. Parameters,
// SetInterface, the streams by SSRC and the direction come from MediaChannelStreams.
class WebRtcVoiceMediaChannel
    : public MediaChannelStreams<WebRtcVoiceMediaChannel, AudioCodecSettings, VoiceChannelSendStream,
                                 VoiceChannelRecvStream>,
      public AudioFirstFrameReceivedCallback {
 public:
  // The owning channel, told the received streams' first packets (not owned; null: none).
  void SetFirstFrameReceivedSink(AudioFirstFrameReceivedCallback* sink) { first_frame_sink_.store(sink); }
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;

  struct Config {
    webrtc::Call* call = nullptr;
    webrtc::Clock* clock = nullptr;
    rtc::scoped_refptr<webrtc::AudioState> audio_state;
    rtc::scoped_refptr<webrtc::AudioEncoderFactory> encoder_factory;
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoder_factory;
    std::string cname = "audio";
  };

  explicit WebRtcVoiceMediaChannel(const Config& config);
  ~WebRtcVoiceMediaChannel();
  WebRtcVoiceMediaChannel(const WebRtcVoiceMediaChannel&) = delete;
  WebRtcVoiceMediaChannel& operator=(const WebRtcVoiceMediaChannel&) = delete;

  // (SetSend starts or stops every send stream, SetReceive the playout of every receive stream, and of
  // those added later.)
  // A send stream carries the captured audio only while enabled (a track is attached); otherwise it
  // sends silence. Streams start disabled. False for an SSRC without a stream.
  bool SetAudioSend(uint32_t ssrc, bool enable);
  // What a send or receive stream reports (null removes it). False for an SSRC without a stream.
  bool SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer);
  bool SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer);
  // The decoded audio of the receive stream of `ssrc`, before its volume (null: none). Once this returns,
  // the sink it replaced is never called again.
  bool SetRawAudioSink(uint32_t ssrc, webrtc::AudioSinkInterface* sink);
  // The gain of the receive stream of `ssrc`, 0..10 (1 unchanged). False also for a volume out of range.
  bool SetOutputVolume(uint32_t ssrc, double volume);

  // What the statistics read: the send and receive streams and the codecs of both directions.
  void GetStats(VoiceMediaInfo* info) const;

  std::optional<webrtc::AudioSendStream::Stats> GetSendStats(uint32_t ssrc) const;
  std::optional<webrtc::AudioReceiveStream::Stats> GetReceiveStats(uint32_t ssrc) const;

  // The receive stream of `ssrc`'s average end-to-end delay (none when stale, or without the stream:
  // logged).
  std::optional<webrtc::E2EDelayInfo> GetE2EDelay(uint32_t ssrc) const;
  // The room's id for the receive stream of `ssrc` (logged without one).
  void SetStreamId(uint32_t ssrc, const std::string& stream_id);
  // The level query of the send (`is_send`) or receive stream of `ssrc`; all zero without one (logged).
  webrtc::ZRTCAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) const;

 private:
  // The base calls the hooks below.
  friend MediaChannelStreams;
  static std::vector<AudioCodecSettings> MapCodecs(const std::vector<AudioCodec>& codecs) {
    return MapAudioCodecs(codecs);
  }
  static std::vector<webrtc::RtpExtension> FilterExtensions(const std::vector<webrtc::RtpExtension>& extensions) {
    return FilterAudioExtensions(extensions);
  }
  static bool SameCodec(const AudioCodecSettings& a, const AudioCodecSettings& b);
  using SendStream = VoiceChannelSendStream;
  using RecvStream = VoiceChannelRecvStream;

  void RecreateSendStream(SendStream* s);
  void RecreateRecvStream(RecvStream* r);
  void StopSendStream(SendStream* s);
  void StopRecvStream(RecvStream* r);
  void DissociateRecvStreams();
  // Every receive stream reports with the first built send stream.
  void AssociateStreams();
  void OnStreamsChanged() { AssociateStreams(); }

  const Config config_;
  // When the stream texts were last logged (they go at most once every 10 s); under the channel's lock.
  mutable int64_t last_stream_log_ms_ = -1;
  std::atomic<AudioFirstFrameReceivedCallback*> first_frame_sink_{nullptr};
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_
