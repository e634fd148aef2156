#include "pc/channel.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "pc/rtp_transport.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/logging.h"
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
      if (l.id == r.id && strcasecmp(l.name.c_str(), r.name.c_str()) == 0) {
        out.push_back(r);
        break;
      }
    }
  }
  return out;
}

template <typename F>
auto RunOn(rtc::Thread* thread, F&& f) -> decltype(f()) {
  if (thread->IsCurrent()) return f();
  return thread->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
}

}  // namespace

ChannelDirections DirectionsFor(webrtc::RtpTransceiverDirection local, webrtc::RtpTransceiverDirection remote) {
  ChannelDirections d;
  d.send = webrtc::RtpTransceiverDirectionHasSend(local) && webrtc::RtpTransceiverDirectionHasRecv(remote);
  d.receive = webrtc::RtpTransceiverDirectionHasRecv(local) && webrtc::RtpTransceiverDirectionHasSend(remote);
  return d;
}

NetworkTransportAdapter::NetworkTransportAdapter(rtc::Thread* network_thread, int rtp_traffic_type)
    : network_thread_(network_thread), rtp_traffic_type_(rtp_traffic_type) {}

NetworkTransportAdapter::~NetworkTransportAdapter() { SetRtpTransport(nullptr); }

void NetworkTransportAdapter::SetRtpTransport(webrtc::RtpTransport* transport) {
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
  socket_options.traffic_type = options.traffic_type >= 0 ? options.traffic_type : rtp_traffic_type_;
  Post(data, length, false, socket_options);
  return true;
}

bool NetworkTransportAdapter::SendRtcp(const uint8_t* data, size_t length) {
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kRtcp;
  Post(data, length, true, options);
  return true;
}

void NetworkTransportAdapter::Post(const uint8_t* data, size_t length, bool rtcp, const rtc::PacketOptions& options) {
  // The ICE channel counts what it sends by the packet's traffic type.
  network_thread_->PostTask([target = target_, packet = rtc::CopyOnWriteBuffer(data, length), rtcp,
                             options]() mutable {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->transport) return;
    if (rtcp) {
      target->transport->SendRtcpPacket(&packet, options, 0);
    } else {
      target->transport->SendRtpPacket(&packet, options, 0);
    }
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
  RunOn(worker_thread_, [this] { media_channel_->SetInterface(&transport_); });
}

template <typename M, typename C, typename S, typename R>
BaseChannel<M, C, S, R>::~BaseChannel() {
  // Streams go first: they may still be handing packets to the adapter.
  RunOn(worker_thread_, [this] { media_channel_.reset(); });
  transport_.SetRtpTransport(nullptr);
}

template <typename M, typename C, typename S, typename R>
void BaseChannel<M, C, S, R>::SetRtpTransport(webrtc::RtpTransport* transport) {
  RunOn(network_thread_, [this, transport] { transport_.SetRtpTransport(transport); });
}

template <typename M, typename C, typename S, typename R>
bool BaseChannel<M, C, S, R>::SetContents(const C* local, const C* remote, std::string* error) {
  return RunOn(worker_thread_, [&]() -> bool {
    M* channel = media_channel_.get();
    const ChannelDirections directions = DirectionsFor(local->direction(), remote->direction());
    S send;
    send.codecs = CommonCodecs(remote->codecs(), local->codecs());
    send.extensions = remote->rtp_header_extensions();
    R recv;
    recv.codecs = local->codecs();
    recv.extensions = local->rtp_header_extensions();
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
      channel->AddSendStream(sp);
    }
    for (uint32_t ssrc : channel->send_ssrcs())
      if (!wanted_send.count(ssrc)) channel->RemoveSendStream(ssrc);
    std::set<uint32_t> wanted_recv;
    for (const StreamParams& sp : remote->streams()) {
      if (!sp.has_ssrcs()) continue;
      wanted_recv.insert(sp.first_ssrc());
      channel->AddRecvStream(sp);
    }
    for (uint32_t ssrc : channel->recv_ssrcs())
      if (!wanted_recv.count(ssrc)) channel->RemoveRecvStream(ssrc);
    channel->SetSend(directions.send);
    channel->SetReceive(directions.receive);
    return true;
  });
}

template <typename M, typename C, typename S, typename R>
void BaseChannel<M, C, S, R>::Stop() {
  RunOn(worker_thread_, [this] {
    media_channel_->SetSend(false);
    media_channel_->SetReceive(false);
  });
}

template class BaseChannel<WebRtcVideoChannel, VideoContentDescription, VideoSendParameters, VideoRecvParameters>;
template class BaseChannel<WebRtcVoiceMediaChannel, AudioContentDescription, AudioSendParameters,
                           AudioRecvParameters>;

}  // namespace cricket
