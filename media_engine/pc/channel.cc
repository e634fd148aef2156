/*
 * Applies negotiated audio or video descriptions to a media channel, and carries its outgoing
 * packets and first-frame notices between threads. SetContents works on the worker thread: codecs
 * first, then streams, and last the switches for sending and receiving. The streams hand their
 * packets to NetworkTransportAdapter, which copies them and posts them to the network thread for
 * the bound transport. The first accepted packet of a recorded SSRC goes on to FirstFrameRelay,
 * which posts it to the signalling thread. Both posting classes keep what their tasks touch in a
 * mutex-guarded block held by shared_ptr, so a task may run after its sender is gone.
 */
#include "pc/channel.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "pc/rtp_transport.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/traffic_statistics.h"

namespace cricket {

namespace {

// The remote codecs the local side also lists with the same payload type: the remote's order and
// parameters decide what we send.
template <typename CodecT>
std::vector<CodecT> CommonCodecs(const std::vector<CodecT>& remote, const std::vector<CodecT>& local) {
  std::vector<CodecT> out;
  for (const CodecT& r : remote) {
    for (const CodecT& l : local) {
      // The payload type and the name must both match, the name in any letter case: remote {98
      // VP9, 96 VP8} against local {96 vp8, 97 H264} leaves {96 VP8}.
      if (l.id == r.id && strcasecmp(l.name.c_str(), r.name.c_str()) == 0) {
        out.push_back(r);
        // One match is enough; going on would add the remote codec again for a repeated local
        // entry.
        break;
      }
    }
  }
  return out;
}

// Runs `f` in place when already on the thread, otherwise blocks in Invoke until it has run there.
// Since it waits in both cases, callers may capture their locals by reference.
template <typename F>
auto RunOn(rtc::Thread* thread, F&& f) -> decltype(f()) {
  if (thread->IsCurrent()) return f();
  return thread->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
}

}  // namespace

// Each description gives the direction from its own side, so one side's send is paired with the
// other's receive. Local sendrecv with remote recvonly gives send true and receive false.
ChannelDirections DirectionsFor(webrtc::RtpTransceiverDirection local, webrtc::RtpTransceiverDirection remote) {
  ChannelDirections d;
  d.send = webrtc::RtpTransceiverDirectionHasSend(local) && webrtc::RtpTransceiverDirectionHasRecv(remote);
  d.receive = webrtc::RtpTransceiverDirectionHasRecv(local) && webrtc::RtpTransceiverDirectionHasSend(remote);
  return d;
}

NetworkTransportAdapter::NetworkTransportAdapter(rtc::Thread* network_thread, int rtp_traffic_type)
    : network_thread_(network_thread), rtp_traffic_type_(rtp_traffic_type) {
  // The setting is read once, here. Without a detector the recording calls return early and sent
  // packets are not inspected, so a later change of the setting does not reach this adapter.
  if (ZRtcGlobalConfig::Instance()->support_first_frame_callback) {
    target_->detector = std::make_unique<FirstPacketDetector>();
    target_->audio = rtp_traffic_type == rtc::TrafficStatistics::kAudioRtp;
  }
}

void NetworkTransportAdapter::RecordSendStreamForFirstFrame(const std::vector<uint32_t>& ssrcs, bool record) {
  std::lock_guard<std::mutex> lock(target_->mutex);
  if (!target_->detector) return;
  if (record) {
    target_->detector->RecordStreams(ssrcs);
  } else {
    // `ssrcs` is not looked at in this case, which is why SetContents passes an empty list.
    target_->detector->ClearAll();
  }
}

void NetworkTransportAdapter::SetFirstPacketSentHandler(std::function<void(uint32_t, int64_t)> handler) {
  std::lock_guard<std::mutex> lock(target_->mutex);
  target_->first_packet_sent = std::move(handler);
}

// Tasks still queued share the target block and outlive this object. With the transport null they
// drop their packet.
NetworkTransportAdapter::~NetworkTransportAdapter() { SetRtpTransport(nullptr); }

void NetworkTransportAdapter::SetRtpTransport(webrtc::RtpTransport* transport) {
  // A posted task holds this mutex during its whole send, so once this returns no packet is still
  // going through the previous transport.
  std::lock_guard<std::mutex> lock(target_->mutex);
  target_->transport = transport;
}

bool NetworkTransportAdapter::SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions& options) {
  // The socket reports the packet's transport-wide number back when it leaves (the call's feedback matching).
  rtc::PacketOptions socket_options;
  socket_options.packet_id = options.packet_id;
  socket_options.info_signaled_after_sent.included_in_feedback = options.included_in_feedback;
  socket_options.info_signaled_after_sent.included_in_allocation = options.included_in_allocation;
  socket_options.info_signaled_after_sent.packet_size_bytes = length;
  // A negative type means the sender named none, and the adapter's own audio or video type stands
  // in.
  socket_options.traffic_type = options.traffic_type >= 0 ? options.traffic_type : rtp_traffic_type_;
  Post(data, length, false, socket_options);
  // True means queued, not sent: the transport's result is known only later on the network thread
  // and does not come back here.
  return true;
}

bool NetworkTransportAdapter::SendRtcp(const uint8_t* data, size_t length) {
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kRtcp;
  Post(data, length, true, options);
  return true;
}

// Copies the bytes before posting, as the caller's buffer need not last beyond the call. The task
// captures the shared target instead of `this`, so it can run after the adapter is destroyed.
void NetworkTransportAdapter::Post(const uint8_t* data, size_t length, bool rtcp, const rtc::PacketOptions& options) {
  // The ICE channel counts what it sends by the packet's traffic type.
  network_thread_->PostTask([target = target_, packet = rtc::CopyOnWriteBuffer(data, length), rtcp,
                             options]() mutable {
    std::lock_guard<std::mutex> lock(target->mutex);
    // The binding is checked when the task runs, not when the packet was queued: one queued just
    // before a transport is bound can still go out.
    if (!target->transport) return;
    if (rtcp) {
      target->transport->SendRtcpPacket(&packet, options, 0);
    } else if (target->transport->SendRtpPacket(&packet, options, 0) && target->detector && packet.size() >= 12) {
      // The SSRC sits in bytes 8 to 11 of the 12-byte fixed RTP header, high byte first, hence the
      // size check above: 00 00 11 11 reads as 0x1111. Only a packet the transport accepted gets
      // here, so a failed send leaves the SSRC waiting for its next packet.
      const uint8_t* p = packet.cdata();
      const uint32_t ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
      // The top two bits of the first byte are the RTP version, which must be 2: 0x80 >> 6 is 2.
      if (ssrc != 0 && (p[0] >> 6) == 2 && target->detector->IsFirstPacket(ssrc)) {
        // Marked as seen before reporting, so the next packet of this SSRC raises nothing.
        target->detector->RecordFirstPacket(ssrc);
        const int64_t now_ms = rtc::TimeMillis();
        if (target->audio) {
          FirstFrameEventReporter::Instance()->OnAudioFirstPacketSent(ssrc);
        } else {
          FirstFrameEventReporter::Instance()->OnVideoFirstPacketSent(ssrc);
        }
        // The handler runs with the target's mutex held, and std::mutex is not recursive, so it
        // must not call back into this adapter. The relay's handler only logs and posts.
        if (target->first_packet_sent) target->first_packet_sent(ssrc, now_ms);
      }
    }
  });
}

void FirstFrameRelay::SetCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameReceivedCallback* video,
                                   AudioFirstFrameReceivedCallback* audio) {
  std::lock_guard<std::mutex> lock(targets_->mutex);
  targets_->thread = signaling_thread;
  targets_->video = video;
  targets_->audio = audio;
}

void FirstFrameRelay::SetSentCallbacks(rtc::Thread* signaling_thread, VideoFirstFrameSentCallback* video,
                                       AudioFirstFrameSentCallback* audio) {
  std::lock_guard<std::mutex> lock(targets_->mutex);
  // Both sets of callbacks share one thread. Null leaves it as it is, so unregistering the sent
  // callbacks does not cut off the received ones.
  if (signaling_thread) targets_->thread = signaling_thread;
  targets_->video_sent = video;
  targets_->audio_sent = audio;
}

std::function<void(uint32_t, int64_t)> FirstFrameRelay::FirstPacketSentHandler(bool audio) const {
  // The adapter keeps this function, so it holds the shared targets rather than the relay. The
  // channel pointer is only passed on to tell the callbacks which channel it was; nothing here
  // dereferences it.
  return [targets = targets_, channel = const_cast<void*>(channel_), audio](uint32_t ssrc, int64_t abs_tm) {
    PacketSent(targets, channel, audio, ssrc, abs_tm);
  };
}

void FirstFrameRelay::PacketSent(const std::shared_ptr<Targets>& targets, void* channel, bool audio, uint32_t ssrc,
                                 int64_t abs_tm) {
  if (audio) {
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent ssrc=" << ssrc << ", abs_tm=" << abs_tm;
    Post(targets, [channel, ssrc, abs_tm](Targets& t) {
      if (t.audio_sent) t.audio_sent->OnAudioFirstPacketSent(channel, ssrc, abs_tm);
    });
  } else {
    RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent ssrc=" << ssrc << ", abs_tm=" << abs_tm;
    Post(targets, [channel, ssrc, abs_tm](Targets& t) {
      if (t.video_sent) t.video_sent->OnVideoFirstPacketSent(channel, ssrc, abs_tm);
    });
  }
}

void FirstFrameRelay::OnVideoFirstFrameCapture(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture abs_tm=" << abs_tm;
  // The source passed in is ignored: the callbacks are told the channel that owns this relay. The
  // cast is needed because they take a non-const pointer.
  void* const channel = const_cast<void*>(channel_);
  Post([channel, abs_tm](Targets& t) {
    if (t.video_sent) t.video_sent->OnVideoFirstFrameCapture(channel, abs_tm);
  });
}

void FirstFrameRelay::OnVideoFirstFramePreEncode(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFramePreEncode abs_tm=" << abs_tm;
}

void FirstFrameRelay::OnVideoFirstFrameEncoded(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded abs_tm=" << abs_tm;
  void* const channel = const_cast<void*>(channel_);
  Post([channel, abs_tm](Targets& t) {
    if (t.video_sent) t.video_sent->OnVideoFirstFrameEncoded(channel, abs_tm);
  });
}

void FirstFrameRelay::OnVideoFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  PacketSent(targets_, const_cast<void*>(channel_), false, ssrc, abs_tm);
}

void FirstFrameRelay::OnVideoFirstFrameSent(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: OnVideoFirstFrameSent ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

void FirstFrameRelay::OnAudioFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  PacketSent(targets_, const_cast<void*>(channel_), true, ssrc, abs_tm);
}

void FirstFrameRelay::Post(const std::shared_ptr<Targets>& targets, std::function<void(Targets&)> deliver) {
  rtc::Thread* thread = nullptr;
  {
    // Held just long enough to read the thread; the posted task takes the lock again for the
    // delivery itself.
    std::lock_guard<std::mutex> lock(targets->mutex);
    thread = targets->thread;
  }
  // With no thread registered the milestone is dropped, not kept for a later registration.
  if (!thread) return;
  thread->PostTask(RTC_FROM_HERE, [targets, deliver = std::move(deliver)] {
    // Under the lock: unregistering (on this thread too) never races a delivery.
    std::lock_guard<std::mutex> lock(targets->mutex);
    deliver(*targets);
  });
}

void FirstFrameRelay::OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  void* const channel = const_cast<void*>(channel_);
  Post([channel, ssrc, abs_tm](Targets& t) {
    // Checked when the task runs, since the callback may have been unregistered after the post.
    if (t.video) t.video->OnVideoFirstKeyPacketReceived(channel, ssrc, abs_tm);
  });
}

void FirstFrameRelay::OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  void* const channel = const_cast<void*>(channel_);
  Post([channel, ssrc, abs_tm](Targets& t) {
    if (t.video) t.video->OnVideoFirstKeyFrameComplete(channel, ssrc, abs_tm);
  });
}

void FirstFrameRelay::OnVideoFirstFramePreDecode(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstFramePreDecode abs_tm=" << abs_tm;
}

void FirstFrameRelay::OnVideoFirstFrameDecoded(void*, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded abs_tm=" << abs_tm;
  void* const channel = const_cast<void*>(channel_);
  Post([channel, abs_tm](Targets& t) {
    if (t.video) t.video->OnVideoFirstFrameDecoded(channel, abs_tm);
  });
}

void FirstFrameRelay::OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  void* const channel = const_cast<void*>(channel_);
  Post([channel, ssrc, abs_tm](Targets& t) {
    if (t.audio) t.audio->OnAudioFirstPacketReceived(channel, ssrc, abs_tm);
  });
}

template <typename M, typename C, typename S, typename R>
BaseChannel<M, C, S, R>::BaseChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread, const std::string& mid,
                                     std::unique_ptr<M> media_channel)
    : worker_thread_(worker_thread),
      network_thread_(network_thread),
      mid_(mid),
      transport_(network_thread, std::is_same_v<C, AudioContentDescription> ? rtc::TrafficStatistics::kAudioRtp
                                                                              : rtc::TrafficStatistics::kVideoRtp),
      media_channel_(std::move(media_channel)) {
  // Set before the media channel gets its interface below, so the handler is in place before the
  // streams can send a first packet.
  transport_.SetFirstPacketSentHandler(
      first_frame_relay_.FirstPacketSentHandler(std::is_same_v<C, AudioContentDescription>));
  RunOn(worker_thread_, [this] {
    media_channel_->SetInterface(&transport_);
    media_channel_->SetFirstFrameReceivedSink(&first_frame_relay_);
    // Compiled for video only. The sent milestone of audio comes from the transport handler set
    // above.
    if constexpr (std::is_same_v<M, WebRtcVideoChannel>) media_channel_->SetFirstFrameSentSink(&first_frame_relay_);
  });
  // A receive stream waiting for its first key frame asks as soon as its feedback can leave.
  if constexpr (std::is_same_v<M, WebRtcVideoChannel>) ready_relay_.on_ready = [this] { media_channel_->OnTransportReady(); };
}

template <typename M, typename C, typename S, typename R>
BaseChannel<M, C, S, R>::~BaseChannel() {
  // The relay hears nothing more once the media channel goes.
  RunOn(network_thread_, [this] { ListenForReadyToSend(nullptr); });
  // Streams go first: they may still be handing packets to the adapter.
  RunOn(worker_thread_, [this] { media_channel_.reset(); });
  first_frame_relay_.SetCallbacks(nullptr, nullptr, nullptr);
  first_frame_relay_.SetSentCallbacks(nullptr, nullptr, nullptr);
  // Allowed from this thread because the transport is null. Packets the streams queued before they
  // went, and that have not been sent yet, are dropped.
  transport_.SetRtpTransport(nullptr);
}

template <typename M, typename C, typename S, typename R>
void BaseChannel<M, C, S, R>::SetRtpTransport(webrtc::RtpTransport* transport) {
  // Waits for the network thread to swap both the adapter's transport and the ready signal, so on
  // return neither still refers to the previous transport.
  RunOn(network_thread_, [this, transport] {
    transport_.SetRtpTransport(transport);
    ListenForReadyToSend(transport);
  });
}

template <typename M, typename C, typename S, typename R>
void BaseChannel<M, C, S, R>::ListenForReadyToSend(webrtc::RtpTransport* transport) {
  // A transport already gone took its connection with it.
  ready_relay_.disconnect_all();
  // Connecting does not replay an earlier signal: the relay hears the next one.
  if (transport) transport->SignalReadyToSend.connect(&ready_relay_, &TransportReadyRelay::OnReadyToSend);
}

template <typename M, typename C, typename S, typename R>
bool BaseChannel<M, C, S, R>::SetContents(const C* local, const C* remote, std::string* error) {
  return RunOn(worker_thread_, [&]() -> bool {
    M* channel = media_channel_.get();
    const ChannelDirections directions = DirectionsFor(local->direction(), remote->direction());
    S send;
    // We send only what the remote also lists, but accept all we offered, since the remote may
    // pick any of it. With local {96 VP8, 98 VP9} and remote {98 VP9}, send gets {98} and receive
    // gets {96, 98}.
    send.codecs = CommonCodecs(remote->codecs(), local->codecs());
    send.extensions = remote->rtp_header_extensions();
    R recv;
    recv.codecs = local->codecs();
    recv.extensions = local->rtp_header_extensions();
    // If the send parameters are refused the receive ones are not tried. Either failure returns
    // before the streams are touched, so those of an earlier exchange stay, only stopped.
    if (!channel->SetSendParameters(send) || !channel->SetRecvParameters(recv)) {
      if (error) *error = std::string("No ") + (std::is_same_v<C, AudioContentDescription> ? "audio" : "video") +
                 " codec in common for mid " + mid_;
      channel->SetSend(false);
      channel->SetReceive(false);
      return false;
    }
    // Streams follow the descriptions' SSRCs: ours to send, theirs to receive.
    std::set<uint32_t> wanted_send;
    for (const StreamParams& sp : local->streams()) {
      if (!sp.has_ssrcs()) continue;
      wanted_send.insert(sp.first_ssrc());
      // Taken before AddSendStream, as afterwards the SSRC could no longer be told from an old
      // one. Without this, each renegotiation would record a running stream again and report
      // another first packet.
      const std::vector<uint32_t> before = channel->send_ssrcs();
      channel->AddSendStream(sp);
      if (std::find(before.begin(), before.end(), sp.first_ssrc()) == before.end()) {
        // A new send stream: its first packets are the ones to report (the simulcast group's, or its own).
        std::vector<uint32_t> primary;
        sp.GetPrimarySsrcs(&primary);
        transport_.RecordSendStreamForFirstFrame(primary, true);
      }
    }
    for (uint32_t ssrc : channel->send_ssrcs()) {
      if (!wanted_send.count(ssrc)) {
        channel->RemoveSendStream(ssrc);
        transport_.RecordSendStreamForFirstFrame({}, false);
      }
    }
    std::set<uint32_t> wanted_recv;
    for (const StreamParams& sp : remote->streams()) {
      if (!sp.has_ssrcs()) continue;
      wanted_recv.insert(sp.first_ssrc());
      channel->AddRecvStream(sp);
    }
    // What the remote no longer lists goes: with streams {10, 20} and a new description of {20,
    // 30}, 30 is added above and 10 removed here.
    for (uint32_t ssrc : channel->recv_ssrcs())
      if (!wanted_recv.count(ssrc)) channel->RemoveRecvStream(ssrc);
    // Comes last so that nothing starts before its codecs and streams are set. It also stops a
    // direction that this exchange turned off.
    channel->SetSend(directions.send);
    channel->SetReceive(directions.receive);
    return true;
  });
}

template <typename M, typename C, typename S, typename R>
void BaseChannel<M, C, S, R>::Stop() {
  // Returns once the worker thread has switched both off. The streams and the transport binding
  // are left as they are.
  RunOn(worker_thread_, [this] {
    media_channel_->SetSend(false);
    media_channel_->SetReceive(false);
  });
}

// The template's bodies live here and the header declares these two instantiations extern, so a
// further kind of channel needs a line in both places to link.
template class BaseChannel<WebRtcVideoChannel, VideoContentDescription, VideoSendParameters, VideoRecvParameters>;
template class BaseChannel<WebRtcVoiceMediaChannel, AudioContentDescription, AudioSendParameters,
                           AudioRecvParameters>;

}  // namespace cricket
