// cricket::WebRtcVideoChannel: the video of one m-section on a webrtc::Call. One send stream per local
// StreamParams (media SSRC, RTX SSRC from the FID group), one receive stream per remote SSRC, both set up
// from the negotiated codecs; RTP and RTCP leave through the transport the owner binds.
#ifndef MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_
#define MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/rtp_parameters.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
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
  bool nack = false;
  bool pli = false;
};

// The codecs of `codecs` the engine can encode and decode, in their order, each with its RTX pairing.
// RTX, FEC, RED and codecs we do not run are left out; an H.264 entry needs a baseline profile and
// packetization-mode 0 or 1.
std::vector<VideoCodecSettings> MapVideoCodecs(const std::vector<VideoCodec>& codecs);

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

// A send stream of WebRtcVideoChannel, with the source, observer and transformer it keeps across rebuilds.
struct VideoChannelSendStream {
  StreamParams sp;
  rtc::VideoSourceInterface<webrtc::VideoFrame>* source = nullptr;
  std::unique_ptr<webrtc::SendStreamObserverForwarder> observer =
      std::make_unique<webrtc::SendStreamObserverForwarder>();
  rtc::scoped_refptr<webrtc::FrameTransformerInterface> frame_transformer;
  std::unique_ptr<webrtc::VideoSendStream> stream;
};
// A receive stream of WebRtcVideoChannel, with the sink, observer and transformer that stay while the
// stream is rebuilt.
struct VideoChannelRecvStream {
  StreamParams sp;
  std::unique_ptr<VideoForwardingSink> sink;
  std::unique_ptr<webrtc::ReceiveStreamObserverForwarder> observer =
      std::make_unique<webrtc::ReceiveStreamObserverForwarder>();
  rtc::scoped_refptr<webrtc::FrameTransformerInterface> frame_transformer;
  std::unique_ptr<webrtc::VideoReceiveStream> stream;
};

// Thread-safe: every call takes the channel's lock. Streams are made on the calling thread. Parameters,
// SetInterface, the streams by SSRC and the direction come from MediaChannelStreams.
class WebRtcVideoChannel
    : public MediaChannelStreams<WebRtcVideoChannel, VideoCodecSettings, VideoChannelSendStream,
                                 VideoChannelRecvStream> {
 public:
  struct Config {
    webrtc::Call* call = nullptr;
    webrtc::Clock* clock = nullptr;
    webrtc::VideoEncoderFactory* encoder_factory = nullptr;
    webrtc::VideoDecoderFactory* decoder_factory = nullptr;
    // The fixed rate each send stream encodes at: no bandwidth estimate is wired to the channel.
    int send_bitrate_kbps = 1200;
    std::string cname = "video";
  };

  explicit WebRtcVideoChannel(const Config& config);
  ~WebRtcVideoChannel();
  WebRtcVideoChannel(const WebRtcVideoChannel&) = delete;
  WebRtcVideoChannel& operator=(const WebRtcVideoChannel&) = delete;

  // Null detaches. False for an SSRC without a stream.
  bool SetVideoSend(uint32_t ssrc, rtc::VideoSourceInterface<webrtc::VideoFrame>* source);
  bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink);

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
  // An image the application encoded itself, sent on the stream of `ssrc` (ERROR_SEND_FAILED without one).
  webrtc::EncodedImageCallback::Result SendEncodedImage(uint32_t ssrc, const webrtc::EncodedImage& image,
                                                        const webrtc::CodecSpecificInfo* info,
                                                        const webrtc::RTPFragmentationHeader* fragmentation);

  std::optional<webrtc::VideoSendStream::Stats> GetSendStats(uint32_t ssrc) const;
  std::optional<webrtc::VideoReceiveStream::Stats> GetReceiveStats(uint32_t ssrc) const;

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
  void StopSendStream(SendStream* s);
  uint32_t FirstSendSsrc() const;

  const Config config_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_
