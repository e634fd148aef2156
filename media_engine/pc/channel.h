// cricket::VideoChannel and cricket::VoiceChannel: one video or audio m-section (mid) on its media channel, bound to the RTP transport the
// JSEP transport controller gives that mid. It takes the local and remote content of each completed
// offer/answer: codecs, header extensions, SSRCs and direction, which start and stop sending and receiving.
// Incoming packets reach the streams through the call's demuxer, not through this class (BUNDLE shares
// one transport between channels).
#ifndef PC_CHANNEL_H_
#define PC_CHANNEL_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/call/transport.h"
#include "api/rtp_transceiver_direction.h"
#include "rtc_base/async_packet_socket.h"
#include "media/base/first_frame_callback.h"
#include "media/base/first_packet_detector.h"
#include "media/engine/webrtc_video_engine.h"
#include "media/engine/webrtc_voice_engine.h"
#include "pc/session_description.h"
#include "rtc_base/sigslot.h"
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
  // With support_first_frame_callback: the first RTP packet that goes out on each of `ssrcs` raises the
  // "FirstFrame" event of a first video (audio) packet sent and goes to the first-packet handler;
  // `record` false forgets them all. Any thread.
  void RecordSendStreamForFirstFrame(const std::vector<uint32_t>& ssrcs, bool record);
  // Called on the network thread with the SSRC and the steady time of each such first packet.
  void SetFirstPacketSentHandler(std::function<void(uint32_t ssrc, int64_t abs_tm)> handler);

 private:
  struct Target {
    std::mutex mutex;
    webrtc::RtpTransport* transport = nullptr;
    // Absent without support_first_frame_callback.
    std::unique_ptr<FirstPacketDetector> detector;
    bool audio = false;
    std::function<void(uint32_t, int64_t)> first_packet_sent;
  };
  void Post(const uint8_t* data, size_t length, bool rtcp, const rtc::PacketOptions& options);

  rtc::Thread* const network_thread_;
  const int rtp_traffic_type_;
  const std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

// What a media section's channel does whatever its kind: run its media channel on the worker thread, bind
// it to the section's RTP transport, and apply each completed offer/answer. `MediaChannelT` is the
// Carries the first-frame milestones of a channel's media to the signalling thread, logging each at the
// channel: of received media the key packet, the complete key frame and the decoded frame of video and the
// first audio packet; of sent media the captured and encoded frame and the first packet of video, the first
// audio packet. There they reach the callbacks registered last (the transceiver); the first frame to decode,
// to encode and the frame sent are only logged. Milestones posted before the channel goes and run after it
// are dropped.
class FirstFrameRelay : public VideoFirstFrameReceivedCallback,
                        public AudioFirstFrameReceivedCallback,
                        public VideoFirstFrameSentCallback,
                        public AudioFirstFrameSentCallback {
 public:
  explicit FirstFrameRelay(const void* channel) : channel_(channel) {}
  ~FirstFrameRelay() override {
    SetCallbacks(nullptr, nullptr, nullptr);
    SetSentCallbacks(nullptr, nullptr, nullptr);
  }
  FirstFrameRelay(const FirstFrameRelay&) = delete;
  FirstFrameRelay& operator=(const FirstFrameRelay&) = delete;

  // Null callbacks unregister.
  void SetCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameReceivedCallback* video,
                    AudioFirstFrameReceivedCallback* audio);
  void SetSentCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameSentCallback* video,
                        AudioFirstFrameSentCallback* audio);
  // What the channel's transport calls for the first packet of a recorded SSRC: the packet-sent milestone
  // of this channel's kind. It keeps no reference to the relay.
  std::function<void(uint32_t, int64_t)> FirstPacketSentHandler(bool audio) const;

  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFramePreEncode(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;

 private:
  struct Targets {
    std::mutex mutex;
    rtc::Thread* thread = nullptr;
    VideoFirstFrameReceivedCallback* video = nullptr;
    AudioFirstFrameReceivedCallback* audio = nullptr;
    VideoFirstFrameSentCallback* video_sent = nullptr;
    AudioFirstFrameSentCallback* audio_sent = nullptr;
  };
  // Runs `deliver` on the signalling thread with the callbacks registered then.
  void Post(std::function<void(Targets&)> deliver) { Post(targets_, std::move(deliver)); }
  static void Post(const std::shared_ptr<Targets>& targets, std::function<void(Targets&)> deliver);
  static void PacketSent(const std::shared_ptr<Targets>& targets, void* channel, bool audio, uint32_t ssrc,
                         int64_t abs_tm);

  const void* const channel_;
  const std::shared_ptr<Targets> targets_ = std::make_shared<Targets>();
};

// kind's media channel, `ContentT` its content description, the parameter types what it takes.
// Hears the section's RTP transport become ready to send, on the network thread.
struct TransportReadyRelay : public sigslot::has_slots<> {
  std::function<void()> on_ready;
  void OnReadyToSend(bool ready) {
    if (ready && on_ready) on_ready();
  }
};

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
  // Where the received media's first-frame milestones go, on `signaling_thread` (null callbacks: nowhere).
  void SetFirstFrameReceivedCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameReceivedCallback* video,
                                      AudioFirstFrameReceivedCallback* audio) {
    first_frame_relay_.SetCallbacks(signaling_thread, video, audio);
  }
  // Where the sent media's first-frame milestones go, on `signaling_thread` (null callbacks: nowhere).
  void SetFirstFrameSentCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameSentCallback* video,
                                  AudioFirstFrameSentCallback* audio) {
    first_frame_relay_.SetSentCallbacks(signaling_thread, video, audio);
  }

 private:
  // Network thread.
  void ListenForReadyToSend(webrtc::RtpTransport* transport);

  rtc::Thread* const worker_thread_;
  rtc::Thread* const network_thread_;
  const std::string mid_;
  NetworkTransportAdapter transport_;
  FirstFrameRelay first_frame_relay_{this};
  std::unique_ptr<MediaChannelT> media_channel_;
  // Connected on the network thread only.
  TransportReadyRelay ready_relay_;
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
