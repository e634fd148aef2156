// cricket::VideoChannel and cricket::VoiceChannel: one video or audio m-section (mid) on its media channel, bound to the RTP transport the
// JSEP transport controller gives that mid. It takes the local and remote content of each completed
// offer/answer: codecs, header extensions, SSRCs and direction, which start and stop sending and receiving.
// Incoming packets reach the streams through the call's demuxer, not through this class (BUNDLE shares
// one transport between channels).
#ifndef PC_CHANNEL_H_
#define PC_CHANNEL_H_

#include <memory>
#include <mutex>
#include <string>

#include "api/call/transport.h"
#include "api/rtp_transceiver_direction.h"
#include "rtc_base/async_packet_socket.h"
#include "media/engine/webrtc_video_engine.h"
#include "media/engine/webrtc_voice_engine.h"
#include "pc/session_description.h"
#include "rtc_base/thread.h"

namespace webrtc {
class RtpTransport;
}  // namespace webrtc

namespace cricket {

// Whether a section sends and receives, given the local and the remote direction of a completed exchange.
struct ChannelDirections {
  bool send = false;
  bool receive = false;
};
ChannelDirections DirectionsFor(webrtc::RtpTransceiverDirection local, webrtc::RtpTransceiverDirection remote);

// Hands the streams' packets (any thread) to an RTP transport on the network thread; drops them while
// none is bound. Queued packets outlive the sender safely.
class NetworkTransportAdapter : public webrtc::Transport {
 public:
  // `rtp_traffic_type`: the traffic statistics' packet type of RTP whose sender named none; RTCP is Rtcp.
  NetworkTransportAdapter(rtc::Thread* network_thread, int rtp_traffic_type);
  ~NetworkTransportAdapter() override;
  // Network thread, or any thread when the transport is null.
  void SetRtpTransport(webrtc::RtpTransport* transport);
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t length) override;

 private:
  struct Target {
    std::mutex mutex;
    webrtc::RtpTransport* transport = nullptr;
  };
  void Post(const uint8_t* data, size_t length, bool rtcp, const rtc::PacketOptions& options);

  rtc::Thread* const network_thread_;
  const int rtp_traffic_type_;
  const std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

// What a media section's channel does whatever its kind: run its media channel on the worker thread, bind
// it to the section's RTP transport, and apply each completed offer/answer. `MediaChannelT` is the
// kind's media channel, `ContentT` its content description, the parameter types what it takes.
template <typename MediaChannelT, typename ContentT, typename SendParamsT, typename RecvParamsT>
class BaseChannel {
 public:
  // The media channel's calls run on `worker_thread`; the transport is bound on `network_thread`.
  BaseChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread, const std::string& mid,
              std::unique_ptr<MediaChannelT> media_channel);
  ~BaseChannel();
  BaseChannel(const BaseChannel&) = delete;
  BaseChannel& operator=(const BaseChannel&) = delete;

  const std::string& mid() const { return mid_; }
  MediaChannelT* media_channel() const { return media_channel_.get(); }

  // Null unbinds.
  void SetRtpTransport(webrtc::RtpTransport* transport);
  // Both contents of a completed offer/answer for this mid. False with `error` set when the codecs leave
  // nothing to send or receive with; the channel then neither sends nor receives.
  bool SetContents(const ContentT* local, const ContentT* remote, std::string* error);
  // Stops sending and receiving for good (a rejected or stopped section).
  void Stop();

 private:
  rtc::Thread* const worker_thread_;
  rtc::Thread* const network_thread_;
  const std::string mid_;
  NetworkTransportAdapter transport_;
  std::unique_ptr<MediaChannelT> media_channel_;
};

using VideoChannel =
    BaseChannel<WebRtcVideoChannel, VideoContentDescription, VideoSendParameters, VideoRecvParameters>;
using VoiceChannel =
    BaseChannel<WebRtcVoiceMediaChannel, AudioContentDescription, AudioSendParameters, AudioRecvParameters>;

extern template class BaseChannel<WebRtcVideoChannel, VideoContentDescription, VideoSendParameters,
                                  VideoRecvParameters>;
extern template class BaseChannel<WebRtcVoiceMediaChannel, AudioContentDescription, AudioSendParameters,
                                  AudioRecvParameters>;

}  // namespace cricket

#endif  // PC_CHANNEL_H_
