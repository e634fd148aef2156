// What the video and the voice media channel share: the negotiated codecs and extensions, the per-SSRC send
// and receive stream maps, adding and removing streams, starting and stopping them all, and rebuilding them
// when the parameters change, under the channel's one lock.
#ifndef MEDIA_ENGINE_MEDIA_CHANNEL_STREAMS_H_
#define MEDIA_ENGINE_MEDIA_CHANNEL_STREAMS_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/rtp_parameters.h"
#include "media/base/codec.h"
#include "media/base/media_channel.h"
#include "media/base/stream_params.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {
class Transport;
}  // namespace webrtc

namespace cricket {

// The codecs and header extensions one direction of a section negotiated.
template <typename CodecT>
struct MediaChannelParameters {
  std::vector<CodecT> codecs;
  std::vector<webrtc::RtpExtension> extensions;
};

// The extensions of `extensions` whose URI is one of `supported`, with a one-byte header id.
inline std::vector<webrtc::RtpExtension> FilterRtpExtensions(const std::vector<webrtc::RtpExtension>& extensions,
                                                             std::initializer_list<const char*> supported) {
  std::vector<webrtc::RtpExtension> out;
  for (const webrtc::RtpExtension& e : extensions) {
    if (e.id < 1 || e.id > 14) continue;
    for (const char* uri : supported)
      if (e.uri == uri) out.push_back(e);
  }
  return out;
}

// A negotiated codec as the statistics name it: "audio/opus", its clock rate, the a=fmtp parameters.
inline RtpCodecStatsInfo CodecStatsInfo(const Codec& codec, const char* kind, std::optional<int> channels) {
  RtpCodecStatsInfo info;
  info.payload_type = codec.id;
  info.mime_type = std::string(kind) + "/" + codec.name;
  info.clock_rate = codec.clockrate;
  info.num_channels = channels;
  for (const auto& [name, value] : codec.params) {
    if (!info.sdp_fmtp_line.empty()) info.sdp_fmtp_line += ";";
    info.sdp_fmtp_line += name + "=" + value;
  }
  return info;
}

// A receiver report block about `ssrc` as the statistics take it; `clock_rate` turns its jitter into seconds.
inline ReportBlockInfo ReportBlockStatsInfo(const webrtc::ReportBlockData& data, int clock_rate) {
  const webrtc::RTCPReportBlock& block = data.report_block();
  ReportBlockInfo info;
  info.source_ssrc = block.source_ssrc;
  info.packets_lost = block.packets_lost;
  info.fraction_lost = block.fraction_lost / 256.0;
  if (clock_rate > 0) info.jitter_seconds = static_cast<double>(block.jitter) / clock_rate;
  if (data.has_rtt()) {
    info.round_trip_time_seconds = data.last_rtt_ms() / 1000.0;
    info.total_round_trip_time_seconds = data.sum_rtt_ms() / 1000.0;
    info.round_trip_time_measurements = static_cast<int32_t>(data.num_rtts());
  }
  return info;
}

// What the remote sender's last report said, as the receiver's statistics carry it.
inline void CopySenderReport(const std::optional<webrtc::RtcpSenderReportStats>& report, MediaReceiverInfo* info) {
  if (!report) return;
  info->last_sender_report_remote_timestamp_ms = report->last_remote_ntp.ToMs();
  info->sender_reports_packets_sent = report->packets_sent;
  info->sender_reports_bytes_sent = report->bytes_sent;
  info->sender_reports_reports_count = report->reports_count;
}

// `Derived` builds its streams: RecreateSendStream(SendStreamT*) and RecreateRecvStream(RecvStreamT*), called
// with the lock held. It maps the negotiated lists: static MapCodecs (codecs to `SettingsT`, which has a
// `codec`), FilterExtensions, and SameCodec (two settings make the same streams). It may replace the hooks
// below. Both stream types have `sp` and a `stream` pointer.
template <typename Derived, typename SettingsT, typename SendStreamT, typename RecvStreamT>
class MediaChannelStreams {
 public:
  using CodecT = decltype(SettingsT::codec);

  // False when no codec of the list can be sent (or received); nothing changes then. The streams are
  // rebuilt only when the codecs or extensions change.
  bool SetSendParameters(const MediaChannelParameters<CodecT>& params) {
    std::vector<SettingsT> codecs = Derived::MapCodecs(params.codecs);
    if (codecs.empty()) return false;
    std::vector<webrtc::RtpExtension> extensions = Derived::FilterExtensions(params.extensions);
    std::lock_guard<std::mutex> lock(mutex_);
    if (send_codec_ && Derived::SameCodec(*send_codec_, codecs.front()) && send_extensions_ == extensions)
      return true;
    send_codec_ = std::move(codecs.front());
    send_extensions_ = std::move(extensions);
    for (auto& [ssrc, s] : send_streams_) self()->RecreateSendStream(&s);
    self()->OnStreamsChanged();
    return true;
  }
  bool SetRecvParameters(const MediaChannelParameters<CodecT>& params) {
    std::vector<SettingsT> codecs = Derived::MapCodecs(params.codecs);
    if (codecs.empty()) return false;
    std::vector<webrtc::RtpExtension> extensions = Derived::FilterExtensions(params.extensions);
    std::lock_guard<std::mutex> lock(mutex_);
    bool same = recv_codecs_.size() == codecs.size() && recv_extensions_ == extensions;
    for (size_t i = 0; same && i < codecs.size(); ++i) same = Derived::SameCodec(recv_codecs_[i], codecs[i]);
    if (same) return true;
    recv_codecs_ = std::move(codecs);
    recv_extensions_ = std::move(extensions);
    for (auto& [ssrc, r] : recv_streams_) self()->RecreateRecvStream(&r);
    self()->OnStreamsChanged();
    return true;
  }

  // Where the streams' RTP and RTCP go; must outlive the channel (or be replaced first).
  void SetInterface(webrtc::Transport* transport) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (transport_ == transport) return;
    transport_ = transport;
    for (auto& [ssrc, r] : recv_streams_) self()->RecreateRecvStream(&r);
    for (auto& [ssrc, s] : send_streams_) self()->RecreateSendStream(&s);
    self()->OnStreamsChanged();
  }

  bool AddSendStream(const StreamParams& sp) {
    const uint32_t ssrc = sp.first_ssrc();
    if (ssrc == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (send_streams_.count(ssrc)) return false;
    SendStreamT& s = send_streams_[ssrc];
    s.sp = sp;
    self()->RecreateSendStream(&s);
    self()->OnStreamsChanged();
    return true;
  }

  bool RemoveSendStream(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = send_streams_.find(ssrc);
    if (it == send_streams_.end()) return false;
    self()->StopSendStream(&it->second);
    send_streams_.erase(it);
    self()->OnStreamsChanged();
    return true;
  }

  bool AddRecvStream(const StreamParams& sp) {
    const uint32_t ssrc = sp.first_ssrc();
    if (ssrc == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (recv_streams_.count(ssrc)) return false;
    RecvStreamT& r = recv_streams_[ssrc];
    r.sp = sp;
    self()->PrepareRecvStream(&r);
    self()->RecreateRecvStream(&r);
    self()->OnStreamsChanged();
    return true;
  }

  bool RemoveRecvStream(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = recv_streams_.find(ssrc);
    if (it == recv_streams_.end()) return false;
    self()->StopRecvStream(&it->second);
    recv_streams_.erase(it);
    return true;
  }

  // Starts or stops every send (receive) stream, and those added later.
  void SetSend(bool send) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sending_ == send) return;
    sending_ = send;
    for (auto& [ssrc, s] : send_streams_) StartOrStop(s, send);
  }
  void SetReceive(bool receive) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiving_ == receive) return;
    receiving_ = receive;
    for (auto& [ssrc, r] : recv_streams_) StartOrStop(r, receive);
  }
  bool sending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sending_;
  }
  bool receiving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receiving_;
  }

  std::optional<SettingsT> send_codec() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_codec_;
  }
  std::vector<uint32_t> send_ssrcs() const { return Ssrcs(send_streams_); }
  std::vector<uint32_t> recv_ssrcs() const { return Ssrcs(recv_streams_); }

 protected:
  MediaChannelStreams() = default;
  ~MediaChannelStreams() = default;
  MediaChannelStreams(const MediaChannelStreams&) = delete;
  MediaChannelStreams& operator=(const MediaChannelStreams&) = delete;

  // Hooks, lock held. After a send stream came or went, a receive stream came, or the streams were rebuilt.
  void OnStreamsChanged() {}
  // A new receive stream, before its first build.
  void PrepareRecvStream(RecvStreamT*) {}
  // A stream about to be dropped.
  void StopSendStream(SendStreamT* s) {
    if (s->stream) s->stream->Stop();
  }
  void StopRecvStream(RecvStreamT* r) {
    if (r->stream) r->stream->Stop();
  }

  // For the derived destructor, while its hooks still run. Receive streams go first: an audio receive
  // stream points at its associated send stream.
  void StopAllStreams() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ssrc, r] : recv_streams_) self()->StopRecvStream(&r);
    recv_streams_.clear();
    for (auto& [ssrc, s] : send_streams_) self()->StopSendStream(&s);
    send_streams_.clear();
  }

  // Runs `f` on the send (receive) stream entry of `ssrc` with the lock held; false when there is none.
  template <typename F>
  bool WithSendStream(uint32_t ssrc, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = send_streams_.find(ssrc);
    if (it == send_streams_.end()) return false;
    f(it->second);
    return true;
  }
  // Runs `f` on every receive stream entry with the lock held.
  template <typename F>
  void ForEachRecvStream(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ssrc, r] : recv_streams_) f(r);
  }
  template <typename F>
  bool WithRecvStream(uint32_t ssrc, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = recv_streams_.find(ssrc);
    if (it == recv_streams_.end()) return false;
    f(it->second);
    return true;
  }

  // The stream of `ssrc` in `streams`, null when there is none or it could not be built.
  template <typename Map>
  static auto* FindStream(Map& streams, uint32_t ssrc) {
    auto it = streams.find(ssrc);
    return it == streams.end() ? nullptr : it->second.stream.get();
  }

  mutable std::mutex mutex_;
  webrtc::Transport* transport_ = nullptr;
  bool sending_ = false;
  bool receiving_ = false;
  std::optional<SettingsT> send_codec_;
  std::vector<webrtc::RtpExtension> send_extensions_;
  std::vector<SettingsT> recv_codecs_;
  std::vector<webrtc::RtpExtension> recv_extensions_;
  std::map<uint32_t, SendStreamT> send_streams_;
  std::map<uint32_t, RecvStreamT> recv_streams_;

 private:
  Derived* self() { return static_cast<Derived*>(this); }

  template <typename StreamT>
  static void StartOrStop(StreamT& s, bool start) {
    if (!s.stream) return;
    if (start)
      s.stream->Start();
    else
      s.stream->Stop();
  }

  template <typename Map>
  std::vector<uint32_t> Ssrcs(const Map& streams) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out;
    for (const auto& [ssrc, s] : streams) out.push_back(ssrc);
    return out;
  }
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_MEDIA_CHANNEL_STREAMS_H_
