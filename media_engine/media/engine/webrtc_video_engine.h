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

#include "api/rtp_parameters.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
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

struct VideoSendParameters {
  std::vector<VideoCodec> codecs;
  std::vector<webrtc::RtpExtension> extensions;
};
struct VideoRecvParameters {
  std::vector<VideoCodec> codecs;
  std::vector<webrtc::RtpExtension> extensions;
};

// Thread-safe: every call takes the channel's lock. Streams are made on the calling thread.
class WebRtcVideoChannel {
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

  // Where the streams' RTP and RTCP go; must outlive the channel (or be replaced first).
  void SetInterface(webrtc::Transport* transport);

  // False when no codec of the list can be sent (or received); nothing changes then.
  bool SetSendParameters(const VideoSendParameters& params);
  bool SetRecvParameters(const VideoRecvParameters& params);
  bool AddSendStream(const StreamParams& sp);
  bool RemoveSendStream(uint32_t ssrc);
  bool AddRecvStream(const StreamParams& sp);
  bool RemoveRecvStream(uint32_t ssrc);
  // Starts or stops every send (receive) stream, and those added later.
  void SetSend(bool send);
  void SetReceive(bool receive);
  bool sending() const;
  bool receiving() const;

  // Null detaches. False for an SSRC without a stream.
  bool SetVideoSend(uint32_t ssrc, rtc::VideoSourceInterface<webrtc::VideoFrame>* source);
  bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<webrtc::VideoFrame>* sink);

  std::optional<VideoCodecSettings> send_codec() const;
  std::vector<uint32_t> send_ssrcs() const;
  std::vector<uint32_t> recv_ssrcs() const;
  std::optional<webrtc::VideoSendStream::Stats> GetSendStats(uint32_t ssrc) const;
  std::optional<webrtc::VideoReceiveStream::Stats> GetReceiveStats(uint32_t ssrc) const;

 private:
  class ForwardingSink;
  struct SendStream {
    StreamParams sp;
    rtc::VideoSourceInterface<webrtc::VideoFrame>* source = nullptr;
    std::unique_ptr<webrtc::VideoSendStream> stream;
  };
  struct RecvStream {
    StreamParams sp;
    std::unique_ptr<ForwardingSink> sink;
    std::unique_ptr<webrtc::VideoReceiveStream> stream;
  };

  void RecreateSendStream(SendStream* s);
  void RecreateRecvStream(RecvStream* r);
  uint32_t FirstSendSsrc() const;

  const Config config_;
  mutable std::mutex mutex_;
  webrtc::Transport* transport_ = nullptr;
  std::optional<VideoCodecSettings> send_codec_;
  std::vector<webrtc::RtpExtension> send_extensions_;
  std::vector<VideoCodecSettings> recv_codecs_;
  std::vector<webrtc::RtpExtension> recv_extensions_;
  bool sending_ = false;
  bool receiving_ = false;
  std::map<uint32_t, SendStream> send_streams_;
  std::map<uint32_t, RecvStream> recv_streams_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_WEBRTC_VIDEO_ENGINE_H_
