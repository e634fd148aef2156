// cricket::WebRtcVoiceMediaChannel: the audio of one m-section on a webrtc::Call. One send stream per local
// SSRC, capturing from the call's audio state; one receive stream per remote SSRC, played out through the
// audio state's mixer. Both are set up from the negotiated codecs; RTP and RTCP leave through the transport
// the owner binds.
#ifndef MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_
#define MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_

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
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"

namespace webrtc {
class Call;
class Clock;
class Transport;
}  // namespace webrtc

namespace cricket {

// A negotiated audio codec this engine runs, as the streams take it.
struct AudioCodecSettings {
  AudioCodec codec;
  webrtc::SdpAudioFormat format{"opus", 48000, 2};
  bool nack = false;
};

// The codecs of `codecs` the engine can encode and decode, in their order: Opus at 48000/2 with the fmtp
// parameters it honours (stereo, sprop-stereo, useinbandfec, usedtx, minptime, ptime, maxaveragebitrate,
// maxplaybackrate). Comfort noise, RED, telephone-event and anything else are left out.
std::vector<AudioCodecSettings> MapAudioCodecs(const std::vector<AudioCodec>& codecs);

// The header extensions of `extensions` the audio streams use: the audio level and abs-send-time.
std::vector<webrtc::RtpExtension> FilterAudioExtensions(const std::vector<webrtc::RtpExtension>& extensions);

struct AudioSendParameters {
  std::vector<AudioCodec> codecs;
  std::vector<webrtc::RtpExtension> extensions;
};
struct AudioRecvParameters {
  std::vector<AudioCodec> codecs;
  std::vector<webrtc::RtpExtension> extensions;
};

// Thread-safe: every call takes the channel's lock. Streams are made on the calling thread.
class WebRtcVoiceMediaChannel {
 public:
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

  // Where the streams' RTP and RTCP go; must outlive the channel (or be replaced first).
  void SetInterface(webrtc::Transport* transport);

  // False when no codec of the list can be sent (or received); nothing changes then.
  bool SetSendParameters(const AudioSendParameters& params);
  bool SetRecvParameters(const AudioRecvParameters& params);
  bool AddSendStream(const StreamParams& sp);
  bool RemoveSendStream(uint32_t ssrc);
  bool AddRecvStream(const StreamParams& sp);
  bool RemoveRecvStream(uint32_t ssrc);
  // Starts or stops every send stream (playout of every receive stream), and those added later.
  void SetSend(bool send);
  void SetReceive(bool receive);
  bool sending() const;
  bool receiving() const;

  // A send stream carries the captured audio only while enabled (a track is attached); otherwise it
  // sends silence. Streams start disabled. False for an SSRC without a stream.
  bool SetAudioSend(uint32_t ssrc, bool enable);

  std::optional<AudioCodecSettings> send_codec() const;
  std::vector<uint32_t> send_ssrcs() const;
  std::vector<uint32_t> recv_ssrcs() const;
  std::optional<webrtc::AudioSendStream::Stats> GetSendStats(uint32_t ssrc) const;
  std::optional<webrtc::AudioReceiveStream::Stats> GetReceiveStats(uint32_t ssrc) const;

 private:
  struct SendStream {
    StreamParams sp;
    bool enabled = false;
    std::unique_ptr<webrtc::AudioSendStream> stream;
  };
  struct RecvStream {
    StreamParams sp;
    std::unique_ptr<webrtc::AudioReceiveStream> stream;
  };

  void RecreateSendStream(SendStream* s);
  void RecreateRecvStream(RecvStream* r);
  void AssociateStreams();

  const Config config_;
  mutable std::mutex mutex_;
  webrtc::Transport* transport_ = nullptr;
  std::optional<AudioCodecSettings> send_codec_;
  std::vector<webrtc::RtpExtension> send_extensions_;
  std::vector<AudioCodecSettings> recv_codecs_;
  std::vector<webrtc::RtpExtension> recv_extensions_;
  bool sending_ = false;
  bool receiving_ = false;
  std::map<uint32_t, SendStream> send_streams_;
  std::map<uint32_t, RecvStream> recv_streams_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_WEBRTC_VOICE_ENGINE_H_
