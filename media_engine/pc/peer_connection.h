// webrtc::PeerConnection: unified-plan JSEP over the transport controller, with transceivers, data channels
// and statistics. All state lives on the signaling thread; public calls from other threads are marshalled
// there, and the observer is called there. Transport work runs on the network thread.
#ifndef PC_PEER_CONNECTION_H_
#define PC_PEER_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "call/bitrate_allocator.h"
#include "call/call.h"
#include "pc/channel.h"
#include "api/peer_connection_interface.h"
#include "p2p/base/transport_description_factory.h"
#include "pc/peer_connection_data_channels.h"
#include "pc/jsep_transport_controller.h"
#include "pc/media_session.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/thread.h"
#include "rtc_base/unique_id_generator.h"

namespace webrtc {

class PeerConnectionFactory;
class RTCStatsCollector;
struct RTCStatsSnapshot;

class PeerConnection : public PeerConnectionInterface,
                       public JsepTransportController::Observer,
                       public MediaNetworkObserver,
                       public sigslot::has_slots<> {
 public:
  // Null with `error` set when the configuration cannot be used.
  static rtc::scoped_refptr<PeerConnection> Create(rtc::scoped_refptr<PeerConnectionFactory> factory,
                                                   const RTCConfiguration& configuration,
                                                   PeerConnectionDependencies dependencies, RTCError* error);

  // The checks every configuration passes (also SetConfiguration's).
  static RTCError ValidateConfiguration(const RTCConfiguration& configuration);

  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                                              const std::vector<std::string>& stream_ids) override;
  bool RemoveTrack(RtpSenderInterface* sender) override;
  RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(cricket::MediaType media_type) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(cricket::MediaType media_type,
                                                                         const RtpTransceiverInit& init) override;
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const override;
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const override;
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override;

  void GetStats(RTCStatsCollectorCallback* callback) override;
  void GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;
  void GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;

  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                             const DataChannelInit* config) override;

  const SessionDescriptionInterface* local_description() const override;
  const SessionDescriptionInterface* remote_description() const override;
  const SessionDescriptionInterface* current_local_description() const override;
  const SessionDescriptionInterface* current_remote_description() const override;
  const SessionDescriptionInterface* pending_local_description() const override;
  const SessionDescriptionInterface* pending_remote_description() const override;

  void RestartIce() override;
  void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;

  RTCConfiguration GetConfiguration() override;
  RTCError SetConfiguration(const RTCConfiguration& configuration) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  bool RemoveIceCandidates(const std::vector<cricket::Candidate>& candidates) override;

  SignalingState signaling_state() override;
  IceConnectionState ice_connection_state() override;
  IceConnectionState standardized_ice_connection_state() override;
  PeerConnectionState peer_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  void Close() override;

  void set_defalut_sctp_type(int type) override;
  void NotifyRoomUserChange(uint64_t user_count) override;

  // Engine side.
  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  rtc::Thread* network_thread() const { return network_thread_; }
  JsepTransportController* transport_controller() const { return transport_controller_.get(); }
  PeerConnectionDataChannels* data_channels() const { return data_channels_.get(); }
  std::vector<rtc::scoped_refptr<RtpTransceiver>> transceivers() const { return transceivers_; }
  // The mid of the negotiated data section, if any.
  std::optional<std::string> sctp_mid() const { return sctp_mid_; }
  int sctp_type() const { return sctp_type_; }
  uint64_t room_user_count() const { return room_user_count_; }
  // The call every audio and video stream of this connection runs on (made with the first media channel and
  // used on the worker thread); null while the connection has none (a data-only connection needs no call).
  Call* call() const { return call_ptr_.load(); }
  // Stats of the video (voice) channel of `mid` (signaling thread); nothing before its offer/answer completed.
  template <typename SendStatsT, typename ReceiveStatsT>
  struct MediaChannelStats {
    std::vector<SendStatsT> send;
    std::vector<ReceiveStatsT> receive;
    bool sending = false;
    bool receiving = false;
  };
  using VideoChannelStats = MediaChannelStats<VideoSendStream::Stats, VideoReceiveStream::Stats>;
  using VoiceChannelStats = MediaChannelStats<AudioSendStream::Stats, AudioReceiveStream::Stats>;
  std::optional<VideoChannelStats> GetVideoChannelStats(const std::string& mid);
  std::optional<VoiceChannelStats> GetVoiceChannelStats(const std::string& mid);

  // How often an open connection checks that RTP still arrives, and how long it may stay silent.
  static constexpr int kRtpReceiveCheckIntervalMs = 5000;
  static constexpr int64_t kRtpReceiveTimeoutMs = 5000;
  // Upward network reports (any thread); the observer hears them on the signaling thread unless closed.
  void OnSelectConnectionAdapterChange(rtc::AdapterInfo info);
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters);
  // The publishing transport's adapter goes to the send-side congestion controller.
  void PassAdapterTypeToCall(int type);
  void OnMediaNetWorkChange(bool available);
  // MediaNetworkObserver: the call's allocator found the media network weak (false) or recovered (true).
  void OnMediaNetworkAvailable(bool available) override { OnMediaNetWorkChange(available); }

 protected:
  PeerConnection(rtc::scoped_refptr<PeerConnectionFactory> factory, PeerConnectionObserver* observer);
  ~PeerConnection() override;

 private:
  RTCError Initialize(const RTCConfiguration& configuration, PeerConnectionDependencies dependencies);

  // JsepTransportController::Observer (network thread).
  bool OnTransportChanged(const std::string& mid, RtpTransport* rtp_transport,
                          cricket::DtlsTransport* dtls_transport,
                          cricket::SctpTransportInternal* sctp_transport) override;

  // Transport controller signals (signaling thread).
  void OnIceConnectionState(webrtc::IceConnectionState state);
  void OnStandardizedIceConnectionState(webrtc::IceConnectionState state);
  void OnConnectionState(webrtc::PeerConnectionState state);
  void OnIceGatheringState(cricket::IceGatheringState state);
  void OnIceCandidatesGathered(const std::string& mid, const std::vector<cricket::Candidate>& candidates);
  void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates);
  void OnIceCandidatePairChanged(const cricket::CandidatePairChangeEvent& event);
  void OnDtlsHandshakeError(const std::string& transport_name);
  void OnRemoteDataChannel(rtc::scoped_refptr<DataChannelInterface> channel);
  // RTP arrival (network thread) and the periodic silence check (signaling thread).
  void OnRtpPacketReceivedForTimeout(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  void OnRtcpPacketReceived(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  // A packet left the socket (network thread).
  void OnSentPacket(const rtc::SentPacket& sent_packet);
  // After an offer/answer completes: each audio/video section with a mid gets its channel set to the
  // current descriptions; rejected and stopped ones lose theirs.
  void UpdateMediaChannels();
  // Signaling thread: makes the call on the worker thread the first time a media channel needs it.
  Call* EnsureCall();
  // `stream` as the media channel sends it: a sender's rid layers get the SSRCs this end chose for them once
  // (the description does not carry them), kept for the sender's life.
  cricket::StreamParams WithLayerSsrcs(const cricket::StreamParams& stream);
  // `need_sync`: the remote description's word on whether receive streams it adds take part in AV sync.
  void UpdateVideoChannel(const rtc::scoped_refptr<RtpTransceiver>& t, const std::string& mid,
                          const cricket::VideoContentDescription* local,
                          const cricket::VideoContentDescription* remote, bool need_sync);
  void UpdateVoiceChannel(const rtc::scoped_refptr<RtpTransceiver>& t, const std::string& mid,
                          const cricket::AudioContentDescription* local,
                          const cricket::AudioContentDescription* remote);
  // Either kind: the channel of `mid` in `channels`, made with `make_media()` (the media channel) when
  // there is none, bound to the mid's transport and set to both contents. Null, with the mid's channel
  // gone, when the section is stopped or either content is missing. `prepare` (may be empty) sees the
  // channel before the contents reach it.
  template <typename ChannelT, typename ContentT, typename MakeMediaT>
  ChannelT* SetUpMediaChannel(std::map<std::string, std::unique_ptr<ChannelT>>* channels, const std::string& mid,
                              bool stopped, const ContentT* local, const ContentT* remote, MakeMediaT make_media,
                              const std::function<void(ChannelT*)>& prepare = nullptr);
  // The transceiver hears the channel's first-frame milestones of received and sent media
  // (support_first_frame_callback), and its receiver learns its SSRC.
  template <typename ChannelT>
  void RegisterFirstFrameReceived(ChannelT* channel, const rtc::scoped_refptr<RtpTransceiver>& t,
                                  const std::vector<uint32_t>& recv_ssrcs);
  // Both kinds: a mid has at most one channel.
  void DestroyMediaChannel(const std::string& mid);
  void DestroyMediaChannels();
  void ScheduleRtpReceiveCheck();
  void CheckRtpReceive();

  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiverInternal(
      cricket::MediaType media_type, rtc::scoped_refptr<MediaStreamTrackInterface> track,
      const RtpTransceiverInit& init, bool created_by_addtrack);
  rtc::scoped_refptr<RtpTransceiver> CreateTransceiver(cricket::MediaType media_type,
                                                       rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                                       const RtpTransceiverInit& init);
  rtc::scoped_refptr<RtpTransceiver> FindTransceiverByMid(const std::string& mid) const;
  rtc::scoped_refptr<RtpTransceiver> FindTransceiverBySender(const RtpSenderInterface* sender) const;

  // Offer/answer building.
  std::string AllocateMid();
  bool IsMidUsed(const std::string& mid) const;
  void AddSenderOptions(const RtpTransceiver& transceiver, cricket::MediaDescriptionOptions* options) const;
  cricket::MediaDescriptionOptions OptionsForTransceiver(const RtpTransceiver& transceiver,
                                                         const std::string& mid) const;
  void GetOptionsForOffer(const RTCOfferAnswerOptions& options, cricket::MediaSessionOptions* session_options);
  void GetOptionsForAnswer(const RTCOfferAnswerOptions& options, cricket::MediaSessionOptions* session_options);
  void FillCommonOptions(const RTCOfferAnswerOptions& options, cricket::MediaSessionOptions* session_options) const;
  bool HasDataChannels() const;

  // Description handling.
  RTCError ValidateSessionDescription(const SessionDescriptionInterface* desc, bool local) const;
  RTCError ApplyLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc);
  RTCError ApplyRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc);
  RTCError AssociateTransceiversWithRemoteOffer(const cricket::SessionDescription* desc);
  void UpdateTransceiversFromLocal(const cricket::SessionDescription* desc, SdpType type);
  void UpdateTransceiversFromRemote(const cricket::SessionDescription* desc, SdpType type);
  void AddRemoteCandidatesFrom(const SessionDescriptionInterface* desc);
  void CopyCandidatesFromPreviousLocal(SessionDescriptionInterface* desc);
  void MaybeStartSctp();
  void ChangeSignalingState(SignalingState state);
  void MaybeFireNegotiationNeeded();
  void PostCreateFailure(CreateSessionDescriptionObserver* observer, RTCError error);
  void PostCreateSuccess(CreateSessionDescriptionObserver* observer,
                         std::unique_ptr<SessionDescriptionInterface> desc);
  void PostSetFailure(SetSessionDescriptionObserver* observer, RTCError error);
  void PostSetSuccess(SetSessionDescriptionObserver* observer);
  bool IsClosed() const { return signaling_state_ == kClosed; }
  int AttachmentId(const void* object);
  RTCStatsSnapshot TakeStatsSnapshot();

  const rtc::scoped_refptr<PeerConnectionFactory> factory_;
  PeerConnectionObserver* const observer_;
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const network_thread_;

  RTCConfiguration configuration_;
  std::unique_ptr<cricket::PortAllocator> port_allocator_;
  // Outlives the transport controller and its channels.
  std::unique_ptr<AsyncResolverFactory> async_resolver_factory_;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  rtc::UniqueRandomIdGenerator ssrc_generator_;
  // Sender id → the SSRCs of its rid layers (WithLayerSsrcs).
  std::map<std::string, cricket::StreamParams> rid_layer_ssrcs_;
  std::unique_ptr<cricket::TransportDescriptionFactory> transport_description_factory_;
  std::unique_ptr<cricket::MediaSessionDescriptionFactory> media_session_factory_;
  std::unique_ptr<JsepTransportController> transport_controller_;
  std::unique_ptr<PeerConnectionDataChannels> data_channels_;
  std::unique_ptr<RTCStatsCollector> stats_collector_;
  // Made on the worker thread with the first media channel, destroyed by the destructor. The network thread
  // delivers packets through `call_ptr_`, which is set once the call exists.
  std::unique_ptr<Call> call_;
  std::atomic<Call*> call_ptr_{nullptr};
  int transport_kind_ = 0;
  // Guards the map: the network thread rebinds a channel when its mid's transport changes.
  std::mutex channels_mutex_;
  std::map<std::string, std::unique_ptr<cricket::VideoChannel>> video_channels_;
  std::map<std::string, std::unique_ptr<cricket::VoiceChannel>> voice_channels_;
  // Stable numbers of senders and receivers (stats selectors) and of data channels.
  std::map<const void*, int> attachment_ids_;
  int next_attachment_id_ = 1;

  std::vector<rtc::scoped_refptr<RtpTransceiver>> transceivers_;
  std::unique_ptr<SessionDescriptionInterface> current_local_description_;
  std::unique_ptr<SessionDescriptionInterface> pending_local_description_;
  std::unique_ptr<SessionDescriptionInterface> current_remote_description_;
  std::unique_ptr<SessionDescriptionInterface> pending_remote_description_;

  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_connection_state_ = kIceConnectionNew;
  IceConnectionState standardized_ice_connection_state_ = kIceConnectionNew;
  PeerConnectionState connection_state_ = PeerConnectionState::kNew;
  IceGatheringState ice_gathering_state_ = kIceGatheringNew;

  const std::string session_id_;
  // The CNAME of every RTCP stream of this connection.
  const std::string rtcp_cname_;
  uint64_t session_version_ = 1;
  int next_mid_ = 0;
  std::optional<std::string> sctp_mid_;
  // The data section's mid as planned by our own offer before it is applied.
  std::optional<std::string> pending_sctp_mid_;
  bool is_negotiation_needed_ = false;
  bool ice_restart_pending_ = false;
  int sctp_type_ = 0;
  uint64_t room_user_count_ = 0;
  // Engine clock (ms) of the last RTP packet, or of the start when none came yet.
  std::atomic<int64_t> last_rtp_received_ms_{0};
  // Reset first in the destructor (on the signaling thread): transceivers' callbacks check it there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Last: hops to the signaling thread die before the members they use.
  rtc::AsyncInvoker invoker_;
};

}  // namespace webrtc

#endif  // PC_PEER_CONNECTION_H_
