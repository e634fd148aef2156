// cricket::WebRtcVideoChannel: the video of one m-section on a webrtc::Call. One send stream per local
// StreamParams (a layer per SSRC of its SIM group, RTX SSRCs from the FID groups), encoding at the share of
// the call's estimate it is given; one receive stream per remote SSRC, sending the negotiated bandwidth
// feedback. Both are set up from the negotiated codecs; RTP and RTCP leave through the transport the owner
// binds.
#ifndef MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_
#define MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "media/base/first_frame_callback.h"
#include "api/rtp_parameters.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/sdp_video_format.h"
#include "call/media_stream_observers.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "media/engine/media_channel_streams.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"

namespace webrtc {
class Call;
class Clock;
class Transport;
class VideoDecoderFactory;
class VideoEncoderFactory;
}  // namespace webrtc

namespace cricket {

// A negotiated codec this engine can run, with what goes with it.
struct VideoCodecSettings {
  VideoCodec codec;
  webrtc::SdpVideoFormat format{"VP8"};
  // The RTX payload type whose apt names this codec, or -1.
  int rtx_payload_type = -1;
  // The RS-FEC ("rs-fec") and RQ-FEC ("rq-fec") payload types protecting it (apt naming it, or none), or -1.
  int rsfec_payload_type = -1;
  int rqfec_payload_type = -1;
  bool nack = false;
  bool pli = false;
  // Receive-side bandwidth feedback negotiated for the codec: transport-wide feedback, REMB.
  bool transport_cc = false;
  bool remb = false;
  // Receiver reference times (RTCP XR) for the round trip of a receiver that sends nothing.
  bool rrtr = false;
};

// The codecs of `codecs` the engine can encode and decode, in their order, each with its RTX and FEC pairing.
// RTX, FEC, RED and codecs we do not run are left out; an H.264 entry needs a baseline profile and
// packetization-mode 0 or 1.
std::vector<VideoCodecSettings> MapVideoCodecs(const std::vector<VideoCodec>& codecs);
// "{<codec> rtx:<pt> rsfec:<pt> rqfec:<pt> flexfec:<pt>, ...}", as the receive-codec change logs it.
std::string VideoCodecSettingsText(const std::vector<VideoCodecSettings>& codecs);

// The header extensions of `extensions` the streams write and read.
std::vector<webrtc::RtpExtension> FilterVideoExtensions(const std::vector<webrtc::RtpExtension>& extensions);

using VideoSendParameters = MediaChannelParameters<VideoCodec>;
using VideoRecvParameters = MediaChannelParameters<VideoCodec>;

// Lets the owner swap the renderer of a running receive stream.
class VideoForwardingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void set_sink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
  }
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) sink_->OnFrame(frame);
  }

 private:
  std::mutex mutex_;
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
};

// A send stream of WebRtcVideoChannel, with what it keeps across rebuilds: the source, what the sender asks
// of its encodings (one per layer, in layer order) and of the encoder when it is short of rate, its observer
// and its frame transformer.
struct VideoChannelSendStream {
  StreamParams sp;
  rtc::VideoSourceInterface<webrtc::VideoFrame>* source = nullptr;
  std::vector<webrtc::RtpEncodingParameters> encodings;
  webrtc::DegradationPreference degradation_preference = webrtc::DegradationPreference::BALANCED;
  // Whom the stream reports to, and the transformer its frames pass.
  std::unique_ptr<webrtc::SendStreamObserverForwarder> observer =
      std::make_unique<webrtc::SendStreamObserverForwarder>();
  rtc::scoped_refptr<webrtc::FrameTransformerInterface> frame_transformer;
  std::unique_ptr<webrtc::VideoSendStream> stream;
  // The FEC streams the send stream was configured with (none: payload type -1).
  webrtc::VideoSendStream::Config::Rtp::Fec rsfec;
  webrtc::VideoSendStream::Config::Rtp::Fec rqfec;
};

// The FEC label of a receive stream's statistics by the FEC receive streams it has: "rsfec" before "rqfec"
// before "flexfec", else "nofec".
const char* VideoReceiverFecLabel(bool has_rsfec, bool has_rqfec, bool has_flexfec);
// A send stream's: the first of RS-FEC, RQ-FEC and FlexFEC whose block has a payload type and one FEC SSRC
// per protected SSRC, else "nofec"; a usable RQ-FEC block gives "rqfec" whatever came first while
// `enable_video_rqfec` is on.
const char* VideoSenderFecLabel(const webrtc::VideoSendStream::Config::Rtp::Fec& rsfec,
                                const webrtc::VideoSendStream::Config::Rtp::Fec& rqfec, bool flexfec_usable,
                                bool enable_video_rqfec);

// One layer of a send stream: its media and RTX SSRC (0: none) and rid (empty: none).
struct VideoSendLayer {
  uint32_t ssrc = 0;
  uint32_t rtx_ssrc = 0;
  std::string rid;
  bool operator==(const VideoSendLayer& o) const { return ssrc == o.ssrc && rtx_ssrc == o.rtx_ssrc && rid == o.rid; }
};
// The layers `sp` describes, lowest first: those of its SIM group (else its first SSRC), each with the RTX
// SSRC of its FID group, and the rids in their order when there is one per layer.
std::vector<VideoSendLayer> VideoSendLayers(const StreamParams& sp);

// What the encoder of `layers` layers of `codec_type` is asked for: one configured layer per encoding
// (active, bit-rate and frame-rate limits, scale-down, temporal layers, priority); layers without an
// encoding take the defaults.
webrtc::VideoEncoderConfig VideoEncoderConfigFor(webrtc::VideoCodecType codec_type, size_t layers,
                                                 const std::vector<webrtc::RtpEncodingParameters>& encodings);
// A receive stream of WebRtcVideoChannel, with the sink, observer and transformer that stay while the
// stream is rebuilt.
struct VideoChannelRecvStream {
  StreamParams sp;
  std::unique_ptr<VideoForwardingSink> sink;
  std::unique_ptr<webrtc::ReceiveStreamObserverForwarder> observer =
      std::make_unique<webrtc::ReceiveStreamObserverForwarder>();
  rtc::scoped_refptr<webrtc::FrameTransformerInterface> frame_transformer;
  std::unique_ptr<webrtc::VideoReceiveStream> stream;
  // The consumer's last pause (true) or resume.
  bool consumer_paused = false;
  // Whether AV sync may pair it, as the description that added it said.
  bool need_sync = true;
  // The RS-FEC and RQ-FEC receive streams protecting it (the call's; null: none), attached to `stream`.
  webrtc::RSfecReceiveStream* rsfec = nullptr;
  webrtc::RQfecReceiveStream* rqfec = nullptr;
};

// Thread-safe: every call takes the channel's lock. Streams are made on the calling thread. Parameters,
// SetInterface, the streams by SSRC and the direction come from MediaChannelStreams.
class WebRtcVideoChannel
    : public MediaChannelStreams<WebRtcVideoChannel, VideoCodecSettings, VideoChannelSendStream,
                                 VideoChannelRecvStream>,
      public VideoFirstFrameReceivedCallback,
      public VideoFirstFrameSentCallback {
 public:
  struct Config {
    webrtc::Call* call = nullptr;
    webrtc::Clock* clock = nullptr;
    webrtc::VideoEncoderFactory* encoder_factory = nullptr;
    webrtc::VideoDecoderFactory* decoder_factory = nullptr;
    std::string cname = "video";
    // The section's mid, written into every packet when the mid header extension is negotiated.
    std::string mid;
  };

  explicit WebRtcVideoChannel(const Config& config);
  // As the base's, and logs a change of the receive codecs and of their FEC payload types.
  bool SetRecvParameters(const VideoRecvParameters& params);
  ~WebRtcVideoChannel();
  WebRtcVideoChannel(const WebRtcVideoChannel&) = delete;
  WebRtcVideoChannel& operator=(const WebRtcVideoChannel&) = delete;

  // Null detaches. False for an SSRC without a stream.
  bool SetVideoSend(uint32_t ssrc, rtc::VideoSourceInterface<webrtc::VideoFrame>* source);
  bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink);
  // The sender's encodings and degradation preference for the stream whose first SSRC is `ssrc`; a running
  // stream takes them without being rebuilt. False for an SSRC without a stream.
  bool SetRtpSendParameters(uint32_t ssrc, const webrtc::RtpParameters& parameters);

  // What a send or receive stream reports, and the transformers its frames pass, kept across rebuilds
  // (null removes them). False for an SSRC without a stream.
  bool SetSendStreamObserver(uint32_t ssrc, webrtc::SendStreamObserver* observer);
  bool SetReceiveStreamObserver(uint32_t ssrc, webrtc::ReceiveStreamObserver* observer);
  bool SetEncoderToPacketizerFrameTransformer(uint32_t ssrc,
                                              rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer);
  bool SetDepacketizerToDecoderFrameTransformer(uint32_t ssrc,
                                                rtc::scoped_refptr<webrtc::FrameTransformerInterface> transformer);
  // Asks the sender of the receive stream of `ssrc` for a key frame. False for an SSRC without a stream.
  bool RequestKeyFrame(uint32_t ssrc);
  // The section's transport became ready to send: each receive stream hears it (VideoReceiveStream::
  // OnTransportReady). Any thread.
  void OnTransportReady();
  // The consumer's switches for the receive stream of `ssrc`: pause or resume, screen content, the layer the
  // media server is asked to forward. Without such a stream each logs an error and does nothing.
  void ConsumerPauseOrResume(uint32_t ssrc, bool pause);
  void SetConsumerIsScreen(uint32_t ssrc);
  void ChangeLayer(uint32_t ssrc, int layer);
  // An image the application encoded itself, sent on the stream of `ssrc` (ERROR_SEND_FAILED without one).
  webrtc::EncodedImageCallback::Result SendEncodedImage(uint32_t ssrc, const webrtc::EncodedImage& image,
                                                        const webrtc::CodecSpecificInfo* info,
                                                        const webrtc::RTPFragmentationHeader* fragmentation);

  // What the statistics read: one sender per layer of every send stream (with its rid), one receiver per
  // receive stream, and the codecs of both directions. With `log`, each receive stream also gets its "[QOE]"
  // lines (the recovery record, then its statistics).
  void GetStats(VideoMediaInfo* info, bool log = false) const;

  std::optional<webrtc::VideoSendStream::Stats> GetSendStats(uint32_t ssrc) const;
  std::optional<webrtc::VideoReceiveStream::Stats> GetReceiveStats(uint32_t ssrc) const;
  // The receive stream's end-to-end delay (GetE2EDelay); none when no receive stream has the SSRC.
  std::optional<webrtc::E2EDelayInfo> GetE2EDelay(uint32_t ssrc) const;
  // The receive stream's id in the room ("netStats" events name it); nothing when no receive stream has the SSRC.
  void SetStreamId(uint32_t ssrc, const std::string& stream_id);
  // Whether the receive streams added from now on may be paired with their peer's audio (AV sync); those
  // added before keep their word, also when rebuilt.
  void SetRecvStreamsNeedSync(bool need_sync) { recv_need_sync_.store(need_sync); }
  // The owning channel, told the received streams' first-frame milestones (not owned; null: none). The
  // first packet is not passed on.
  void SetFirstFrameReceivedSink(VideoFirstFrameReceivedCallback* sink) { first_frame_sink_.store(sink); }
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  // The owning channel, told the send streams' frame milestones (not owned; null: none). The first packet
  // sent is the channel's own to see.
  void SetFirstFrameSentSink(VideoFirstFrameSentCallback* sink) { first_frame_sent_sink_.store(sink); }
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;

 private:
  // The base calls the hooks below.
  friend MediaChannelStreams;
  static std::vector<VideoCodecSettings> MapCodecs(const std::vector<VideoCodec>& codecs) {
    return MapVideoCodecs(codecs);
  }
  static std::vector<webrtc::RtpExtension> FilterExtensions(const std::vector<webrtc::RtpExtension>& extensions) {
    return FilterVideoExtensions(extensions);
  }
  static bool SameCodec(const VideoCodecSettings& a, const VideoCodecSettings& b);
  using SendStream = VideoChannelSendStream;
  using RecvStream = VideoChannelRecvStream;

  void RecreateSendStream(SendStream* s);
  void RecreateRecvStream(RecvStream* r);
  void PrepareRecvStream(RecvStream* r);
  void StopRecvStream(RecvStream* r);
  // The FEC receive streams of `r` from its FEC-RS / FEC-RQ groups and the receive codecs' FEC payload
  // types, attached to its video stream; and their removal.
  void CreateFecStreams(RecvStream* r);
  void DestroyFecStreams(RecvStream* r);
  void StopSendStream(SendStream* s);
  uint32_t FirstSendSsrc() const;

  const Config config_;
  std::atomic<bool> recv_need_sync_{true};
  std::atomic<VideoFirstFrameReceivedCallback*> first_frame_sink_{nullptr};
  std::atomic<VideoFirstFrameSentCallback*> first_frame_sent_sink_{nullptr};
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_
