// sfuclient::PeerConnection owns one peer connection of the media engine and turns its asynchronous
// negotiation and statistics calls into blocking calls. Every wait is bounded by the options' time-out, so a
// media engine that never answers yields an error instead of a hung caller.
#ifndef SFUCLIENT_PEERCONNECTION_H_
#define SFUCLIENT_PEERCONNECTION_H_

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/network_adapter_info.h"
#include "rtc_base/thread.h"

namespace sfuclient {

// The error object of the media transport client.
class SfuClientError : public std::runtime_error {
 public:
  explicit SfuClientError(const std::string& message) : std::runtime_error(message) {}
  explicit SfuClientError(const char* message) : std::runtime_error(message) {}
};

class PeerConnection {
 public:
  enum SdpType : int { OFFER = 0, PRANSWER = 1, ANSWER = 2 };

  // Bound of every blocking wait of a wrapper made from default options.
  static constexpr int64_t kDefaultWaitTimeoutMs = 30000;

  struct Options {
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    // Not owned; when set, no threads are made and this factory is used.
    webrtc::PeerConnectionFactoryInterface* factory = nullptr;
    // Bit 0 FlexFEC-03, bit 1 RS-FEC, bit 2 RQ-FEC; read by the device, not by the wrapper.
    uint16_t fecFlags = 0;
    // Longest wait for the media engine's answer to one blocking call.
    int64_t waitTimeoutMs = kDefaultWaitTimeoutMs;
  };

  static std::map<int, std::string> sdpType2String;
  static std::map<int, std::string> iceConnectionState2String;
  static std::map<int, std::string> iceGatheringState2String;
  static std::map<int, std::string> signalingState2String;

  class SetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
   public:
    SetSessionDescriptionObserver() = default;
    ~SetSessionDescriptionObserver() override = default;

    void OnSuccess() override;
    void OnFailure(webrtc::RTCError error) override;

    std::future<void> GetFuture();
    void Reject(const std::string& error);

   private:
    std::promise<void> promise;
    std::once_flag settled;
  };

  class CreateSessionDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
   public:
    CreateSessionDescriptionObserver() = default;
    ~CreateSessionDescriptionObserver() override = default;

    // Takes ownership of `desc`.
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
    void OnFailure(webrtc::RTCError error) override;

    std::future<std::string> GetFuture();
    void Reject(const std::string& error);

   private:
    std::promise<std::string> promise;
    std::once_flag settled;
  };

  class RTCStatsCollectorCallback : public webrtc::RTCStatsCollectorCallback {
   public:
    explicit RTCStatsCollectorCallback(bool useJson) : useJson(useJson) {}
    ~RTCStatsCollectorCallback() override = default;

    void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override;

    std::future<nlohmann::json> GetFuture();
    std::future<rtc::scoped_refptr<const webrtc::RTCStatsReport>> GetObjFuture();

   private:
    std::promise<nlohmann::json> promise;
    std::promise<rtc::scoped_refptr<const webrtc::RTCStatsReport>> objPromise;
    const bool useJson;
    std::once_flag settled;
  };

  // The observer of the media engine's peer connection; the base class only logs.
  class PrivateListener : public webrtc::PeerConnectionObserver {
   public:
    ~PrivateListener() override = default;

    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState newState) override;
    void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
    void OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel) override;
    void OnRenegotiationNeeded() override;
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState newState) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState newState) override;
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnMediaNetWorkChange(bool available) override;
    void OnSelectAdapterChange(rtc::AdapterInfo info) override;
    void OnAdapterInfo(std::vector<rtc::NetWorkInfo> adapters) override;
    void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) override;
    void OnIceConnectionReceivingChange(bool receiving) override;
    void OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                    const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>& streams) override;
    void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;
    void OnInterestingUsage(int usagePattern) override;
    void OnRtpReceiveTimeOut() override;
  };

  // Test seam: makes the wrapper's own threads (name, with a socket server or not). Null restores the
  // engine's rtc::Thread::CreateWithSocketServer / Create.
  using ThreadMaker = std::function<std::unique_ptr<rtc::Thread>(const std::string& name, bool withSocketServer)>;
  static void SetThreadMakerForTesting(ThreadMaker maker);

  // `privateListener` is not owned and becomes the engine's observer; `options` may be null.
  PeerConnection(PrivateListener* privateListener, const Options* options);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The state's name; "" for a value without entry.
  static std::string IceConnectionState2String(webrtc::PeerConnectionInterface::IceConnectionState state);

  // Blocking; throw SfuClientError when the engine refuses, the text does not parse, the wait times out or
  // there is no peer connection.
  std::string CreateOffer(const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  std::string CreateAnswer(const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions& options);
  void SetLocalDescription(SdpType type, const std::string& sdp);
  void SetRemoteDescription(SdpType type, const std::string& sdp, bool syncFlag);

  std::string GetLocalDescription();
  std::string GetRemoteDescription();
  webrtc::PeerConnectionInterface::RTCConfiguration GetConfiguration() const;
  bool SetConfiguration(const webrtc::PeerConnectionInterface::RTCConfiguration& config);

  std::vector<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> GetTransceivers() const;
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GetSenders();
  std::vector<rtc::scoped_refptr<webrtc::RtpReceiverInterface>> GetReceivers();
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> AddTransceiver(cricket::MediaType mediaType);
  // Appends the stream id "0" to the init's stream ids.
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> AddTransceiver(
      rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, webrtc::RtpTransceiverInit init);
  bool RemoveTrack(webrtc::RtpSenderInterface* sender);
  rtc::scoped_refptr<webrtc::DataChannelInterface> CreateDataChannel(const std::string& label,
                                                                    const webrtc::DataChannelInit* config);

  bool IsConnected() const;
  void Close();
  void SetDefalutSctpTypeAsTmxSctp();
  void NotifyRoomUserChange(uint64_t count);
  void startRtcEventLog(const std::string& path);

  // JSON arrays of statistics objects; an empty array on time-out or unreadable statistics.
  nlohmann::json GetStats();
  nlohmann::json GetStats(const rtc::scoped_refptr<webrtc::RtpSenderInterface>& selector);
  nlohmann::json GetStats(const rtc::scoped_refptr<webrtc::RtpReceiverInterface>& selector);
  // The unconverted report; null on time-out or without a peer connection.
  rtc::scoped_refptr<const webrtc::RTCStatsReport> GetStatsEx();

  // Null when the engine refused the peer connection or a thread did not start.
  webrtc::PeerConnectionInterface* native() const { return pc.get(); }
  rtc::Thread* network_thread() const { return networkThread.get(); }
  rtc::Thread* signaling_thread() const { return signalingThread.get(); }
  rtc::Thread* worker_thread() const { return workerThread.get(); }

 private:
  // Builds the description from text and hands it to `apply`, or rejects the text; then waits for the engine.
  void ApplyDescription(
      const char* method, SdpType type, const std::string& sdp,
      const std::function<void(SetSessionDescriptionObserver*, webrtc::SessionDescriptionInterface*)>& apply);
  std::unique_ptr<rtc::Thread> networkThread;
  std::unique_ptr<rtc::Thread> signalingThread;
  std::unique_ptr<rtc::Thread> workerThread;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peerConnectionFactory;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  int64_t waitTimeoutMs = kDefaultWaitTimeoutMs;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_PEERCONNECTION_H_
