// The peer connection as applications see it: unified-plan offer/answer, transceivers, data channels,
// statistics, and the observer through which it reports state changes and candidates. Every call may come from
// any thread; it runs on the signaling thread, and the observers are called there.
#ifndef API_PEER_CONNECTION_INTERFACE_H_
#define API_PEER_CONNECTION_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc_base/async_resolver.h"
#include "api/audio_options.h"
#include "api/av_sync_controller.h"
#include "api/candidate.h"
#include "api/crypto/crypto_options.h"
#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/multi_stream_adaptive_sub.h"
#include "api/rtc_error.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/set_description_observer.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "p2p/base/candidate_pair_interface.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/network_adapter_info.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/rtc_certificate_generator.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

class AudioState;
class IceCandidateInterface;
class RTCStatsCollectorCallback;
class SessionDescriptionInterface;

enum class SdpSemantics { kPlanB, kUnifiedPlan };

class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  enum SignalingState {
    kStable,
    kHaveLocalOffer,
    kHaveLocalPrAnswer,
    kHaveRemoteOffer,
    kHaveRemotePrAnswer,
    kClosed,
  };

  enum IceGatheringState {
    kIceGatheringNew,
    kIceGatheringGathering,
    kIceGatheringComplete,
  };

  enum class PeerConnectionState {
    kNew,
    kConnecting,
    kConnected,
    kDisconnected,
    kFailed,
    kClosed,
  };

  enum IceConnectionState {
    kIceConnectionNew,
    kIceConnectionChecking,
    kIceConnectionConnected,
    kIceConnectionCompleted,
    kIceConnectionFailed,
    kIceConnectionDisconnected,
    kIceConnectionClosed,
    kIceConnectionMax,
  };

  static const char* AsString(SignalingState state);
  static const char* AsString(IceGatheringState state);
  static const char* AsString(PeerConnectionState state);
  static const char* AsString(IceConnectionState state);

  enum TlsCertPolicy {
    kTlsCertPolicySecure,
    kTlsCertPolicyInsecureNoCheck,
  };

  struct IceServer {
    IceServer();
    IceServer(const IceServer&);
    IceServer& operator=(const IceServer&);
    ~IceServer();
    bool operator==(const IceServer& o) const;
    bool operator!=(const IceServer& o) const { return !(*this == o); }

    // Kept for callers that set one URI; `urls` is preferred.
    std::string uri;
    std::vector<std::string> urls;
    std::string username;
    std::string password;
    TlsCertPolicy tls_cert_policy = kTlsCertPolicySecure;
    std::string hostname;
  };
  typedef std::vector<IceServer> IceServers;

  // Which candidates take part in ICE. kStream is set by the stream transports of a room and gathers like kAll.
  enum IceTransportsType {
    kNone,
    kRelay,
    kNoHost,
    kAll,
    kStream,
  };

  enum BundlePolicy {
    kBundlePolicyBalanced,
    kBundlePolicyMaxBundle,
    kBundlePolicyMaxCompat,
  };

  enum RtcpMuxPolicy {
    kRtcpMuxPolicyNegotiate,
    kRtcpMuxPolicyRequire,
  };

  enum TcpCandidatePolicy {
    kTcpCandidatePolicyEnabled,
    kTcpCandidatePolicyDisabled,
  };

  enum ContinualGatheringPolicy { GATHER_ONCE, GATHER_CONTINUALLY };

  enum class RTCConfigurationType {
    kSafe,
    kAggressive,
  };

  struct RTCConfiguration {
    RTCConfiguration();
    RTCConfiguration(const RTCConfiguration&);
    RTCConfiguration& operator=(const RTCConfiguration&);
    explicit RTCConfiguration(RTCConfigurationType type);
    ~RTCConfiguration();
    bool operator==(const RTCConfiguration& o) const;
    bool operator!=(const RTCConfiguration& o) const { return !(*this == o); }

    // What the connection serves, as its creator marks it: 1 the data-channel signalling link; the room
    // client writes 0 before loading its device, 2 for a send and 3 for a receive transport. Recorded only:
    // nothing in the engine reads it.
    int32_t pc_kind = 1;

    IceServers servers;
    IceTransportsType type = kAll;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyDisabled;
    ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
    std::vector<rtc::scoped_refptr<rtc::RTCCertificate>> certificates;
    // Candidates gathered before the first offer; 0 gathers when the local description is set.
    int ice_candidate_pool_size = 0;

    // Unset: DTLS-SRTP. false: SDES keys in a=crypto lines ("direct SRTP").
    std::optional<bool> enable_dtls_srtp;
    std::optional<CryptoOptions> crypto_options;
    SdpSemantics sdp_semantics = SdpSemantics::kUnifiedPlan;
    // false: the data channels of this connection use the library's own SCTP variant ("tmx-sctp").
    bool use_standard_sctp = true;

    // ICE timing in ms; unset keeps the transport's defaults.
    std::optional<int> ice_connection_receiving_timeout;
    std::optional<int> ice_backup_candidate_pair_ping_interval;
    std::optional<int> ice_check_interval_strong_connectivity;
    std::optional<int> ice_check_interval_weak_connectivity;
    std::optional<int> ice_check_min_interval;
    std::optional<int> ice_unwritable_timeout;
    std::optional<int> ice_unwritable_min_checks;
    std::optional<int> ice_inactive_timeout;
    std::optional<int> stable_writable_connection_ping_interval_ms;
    bool disable_ipv6 = false;
    bool disable_link_local_networks = false;
    bool enable_ice_renomination = false;
    bool offer_extmap_allow_mixed = false;
    // Largest message the data channels announce and accept (a=max-message-size); 0 keeps the default.
    int max_message_size = 0;
  };

  struct RTCOfferAnswerOptions {
    static const int kUndefined = -1;
    static const int kMaxOfferToReceiveMedia = 1;
    // The default when the answering side's transceivers decide.
    static const int kOfferToReceiveMediaTrue = 1;

    RTCOfferAnswerOptions() = default;
    RTCOfferAnswerOptions(int offer_to_receive_video, int offer_to_receive_audio, bool voice_activity_detection,
                          bool ice_restart, bool use_rtp_mux)
        : offer_to_receive_video(offer_to_receive_video),
          offer_to_receive_audio(offer_to_receive_audio),
          voice_activity_detection(voice_activity_detection),
          ice_restart(ice_restart),
          use_rtp_mux(use_rtp_mux) {}

    // Plan-B style knobs kept in unified plan: a positive count adds a receive-only transceiver of the kind
    // when none exists; 0 makes existing ones stop receiving.
    int offer_to_receive_video = kUndefined;
    int offer_to_receive_audio = kUndefined;
    bool voice_activity_detection = true;
    // New ICE credentials for every transport.
    bool ice_restart = false;
    // BUNDLE the m-lines in one transport.
    bool use_rtp_mux = true;
    bool raw_packetization_for_video = false;
    int num_simulcast_layers = 1;
    bool use_obsolete_sctp_sdp = false;
  };

  // Senders, receivers and transceivers.
  virtual RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) = 0;
  // False when the sender is not ours or the connection is closed.
  virtual bool RemoveTrack(RtpSenderInterface* sender) = 0;
  virtual RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) = 0;

  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      cricket::MediaType media_type) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      cricket::MediaType media_type, const RtpTransceiverInit& init) = 0;

  virtual std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const = 0;

  // Statistics, delivered to the callback on the signaling thread.
  virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;
  virtual void GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                        rtc::scoped_refptr<RTCStatsCollectorCallback> callback) = 0;
  virtual void GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                        rtc::scoped_refptr<RTCStatsCollectorCallback> callback) = 0;

  // Null when the config is invalid, the id is taken or the connection is closed.
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                                     const DataChannelInit* config) = 0;

  // The pending description when there is one, else the current one; null before any. Owned by the peer
  // connection; valid until the next description call.
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;
  virtual const SessionDescriptionInterface* current_local_description() const = 0;
  virtual const SessionDescriptionInterface* current_remote_description() const = 0;
  virtual const SessionDescriptionInterface* pending_local_description() const = 0;
  virtual const SessionDescriptionInterface* pending_remote_description() const = 0;

  // The next offer carries new ICE credentials.
  virtual void RestartIce() = 0;

  virtual void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
  // Take ownership of `desc`, also when they fail.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;

  virtual RTCConfiguration GetConfiguration() = 0;
  // Only what may change after creation: servers, ICE type and timing, candidate pool. Certificates, bundle and
  // rtcp-mux policy, SDP semantics and encryption switches are fixed: INVALID_MODIFICATION.
  virtual RTCError SetConfiguration(const RTCConfiguration& config) = 0;

  // False when the candidate's m-line or credentials are unknown or no remote description is set.
  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual bool RemoveIceCandidates(const std::vector<cricket::Candidate>& candidates) = 0;

  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceConnectionState standardized_ice_connection_state() = 0;
  virtual PeerConnectionState peer_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;

  // Stops every transceiver, closes the data channels and the transports; the observer then hears only the
  // closed states. Further description calls fail.
  virtual void Close() = 0;

  // This engine's additions. 1: data channels created from now on use the "tmx-sctp" SCTP variant; 0 standard.
  virtual void set_defalut_sctp_type(int type) = 0;
  // The number of users in the room the connection serves.
  virtual void NotifyRoomUserChange(uint64_t user_count) = 0;

 protected:
  ~PeerConnectionInterface() override = default;
};

// Called on the signaling thread. A callback may call back into the peer connection.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;

  virtual void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) = 0;
  virtual void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) { (void)stream; }
  virtual void OnRemoveStream(rtc::scoped_refptr<MediaStreamInterface> stream) { (void)stream; }
  // The remote peer opened a data channel.
  virtual void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> data_channel) = 0;
  virtual void OnRenegotiationNeeded() {}
  virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) { (void)new_state; }
  virtual void OnStandardizedIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) {
    (void)new_state;
  }
  virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState new_state) { (void)new_state; }
  virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
  // This engine's additions: the media network became (un)available, the selected connection moved to another
  // adapter, the list of adapters.
  virtual void OnMediaNetWorkChange(bool available) { (void)available; }
  virtual void OnSelectAdapterChange(rtc::AdapterInfo info) { (void)info; }
  virtual void OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters) { (void)adapters; }
  virtual void OnIceCandidateError(const std::string& address, int port, const std::string& url, int error_code,
                                   const std::string& error_text) {
    (void)address, (void)port, (void)url, (void)error_code, (void)error_text;
  }
  virtual void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) { (void)candidates; }
  virtual void OnIceConnectionReceivingChange(bool receiving) { (void)receiving; }
  virtual void OnIceSelectedCandidatePairChanged(const cricket::CandidatePairChangeEvent& event) { (void)event; }
  virtual void OnAddTrack(rtc::scoped_refptr<RtpReceiverInterface> receiver,
                          const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
    (void)receiver, (void)streams;
  }
  // A remote description made a transceiver start receiving.
  virtual void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> transceiver) { (void)transceiver; }
  virtual void OnRemoveTrack(rtc::scoped_refptr<RtpReceiverInterface> receiver) { (void)receiver; }
  virtual void OnInterestingUsage(int usage_pattern) { (void)usage_pattern; }
  // No RTP arrived for more than 5000 ms while the connection is open.
  virtual void OnRtpReceiveTimeOut() {}
};

struct PeerConnectionDependencies {
  explicit PeerConnectionDependencies(PeerConnectionObserver* observer_in) : observer(observer_in) {}
  PeerConnectionDependencies(PeerConnectionDependencies&&) = default;
  PeerConnectionDependencies(const PeerConnectionDependencies&) = delete;
  PeerConnectionDependencies& operator=(const PeerConnectionDependencies&) = delete;
  ~PeerConnectionDependencies() = default;

  // Not owned; must outlive the peer connection.
  PeerConnectionObserver* observer = nullptr;
  // Null: a BasicPortAllocator on the factory's network.
  std::unique_ptr<cricket::PortAllocator> allocator;
  // Null: a self-signed ECDSA certificate unless the configuration brings one.
  std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator;
  // Resolves the host names of remote candidates and of the weak detect destination. Null: getaddrinfo on
  // a worker thread.
  std::unique_ptr<AsyncResolverFactory> async_resolver_factory;
};

class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  struct Options {
    // Network kinds (rtc::AdapterType bits) left out of gathering.
    int network_ignore_mask = 0;
    // Plain RTP and no DTLS: only for tests.
    bool disable_encryption = false;
    CryptoOptions crypto_options;
  };

  virtual void SetOptions(const Options& options) = 0;

  // Null (with a log line) when the configuration is invalid.
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) = 0;
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, PeerConnectionObserver* observer) = 0;

  virtual rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& stream_id) = 0;
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& options) = 0;
  virtual rtc::scoped_refptr<VideoTrackSourceInterface> CreateVideoSource(bool is_screencast) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                   AudioSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                   VideoTrackSourceInterface* source) = 0;

  // This engine's additions, callable from any thread. The largest post-to-dispatch delay (ms) of the
  // worker (network) thread's latest completed measuring window; 0 until one completed.
  virtual int64_t GetWorkerThreadDispathcTime() { return 0; }
  virtual int64_t GetNetworkThreadDispathcTime() { return 0; }
  // The processing of captured audio shared by the factory's connections (null: none).
  virtual rtc::scoped_refptr<AudioProcessing> GetAudioProcessing() { return nullptr; }
  // The device that records and plays the factory's audio (null: none).
  virtual rtc::scoped_refptr<AudioDeviceModule> GetAudioDeviceModule() { return nullptr; }
  // What the factory's calls share of audio: the device, the mixer and the sending streams (null: none).
  virtual rtc::scoped_refptr<AudioState> GetAudioState();

  // The adaptive subscription (api/multi_stream_adaptive_sub.h), one manager per factory, made on first use.
  // Each call runs on the signaling thread, blocking while the manager takes it on the worker thread. The
  // notifications from OnUserPreferredLayersChanged to OnUpdateViewPriority reach the manager only with the
  // tuning switch enable_mas on (read when the factory is made) and once a manager exists.
  virtual rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager() { return nullptr; }
  // The AV sync controller of every call the factory makes, made on first use on the worker thread.
  virtual rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync() { return nullptr; }
  // Not owned; null stops the decisions reaching the room. Makes the manager, whatever the switch.
  virtual void SetMASObserver(MultiStreamAdaptiveSubObserver* observer) { (void)observer; }
  // A peer's priority and downgrade indication replace those of its streams' notifications; a negative
  // indication forgets the peer, peer 0 is refused.
  virtual void OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) {
    (void)peer_id, (void)peer_priority, (void)downgrade_indication;
  }
  // `is_rtl`: the stream arrives on a per-subscription stream transport.
  virtual void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, const MultiStreamInfo& info, bool is_rtl) {
    (void)ssrc, (void)info, (void)is_rtl;
  }
  virtual void OnUserPreferredLayersChanged(uint32_t ssrc, const MultiStreamInfo& info) { (void)ssrc, (void)info; }
  virtual void OnUpdateViewPriority(const std::string& stream_id, int priority) { (void)stream_id, (void)priority; }
  virtual void OnUserPauseRemoteStream(uint32_t ssrc) { (void)ssrc; }
  virtual void OnUserResumeRemoteStream(uint32_t ssrc) { (void)ssrc; }

 protected:
  ~PeerConnectionFactoryInterface() override = default;
};

}  // namespace webrtc

#endif  // API_PEER_CONNECTION_INTERFACE_H_
