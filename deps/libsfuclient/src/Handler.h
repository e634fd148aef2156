// Negotiation engines under the transports: each handler owns one peer connection and (for send and receive
// transports) the SDP of the media server's side, writes local SDP with the media engine and reads back what
// the server has to be told (DTLS and SRTP parameters, sending RTP parameters).
#ifndef SFUCLIENT_HANDLER_H_
#define SFUCLIENT_HANDLER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "PeerConnection.h"
#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/network_adapter_info.h"
#include "src/sdp/RemoteSdp.h"

namespace sfuclient {

class Handler : public PeerConnection::PrivateListener {
 public:
  // Implemented by the owning transport.
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    // The local DTLS and SRTP parameters are known; true when the transport is now connected.
    virtual bool OnConnect(nlohmann::json& dtlsParameters, nlohmann::json& srtpParameters) = 0;
    virtual void OnConnectionStateChange(webrtc::PeerConnectionInterface::IceConnectionState state) = 0;
    virtual void OnSelectAdapterChange(rtc::AdapterInfo info) = 0;
    virtual void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) = 0;
    virtual void OnMediaNetWorkChange(bool flag) = 0;
  };

  struct DataChannel {
    std::string localId;
    rtc::scoped_refptr<webrtc::DataChannelInterface> dataChannel;
    nlohmann::json sctpStreamParameters;
  };

  // {"OS": 1024, "MIS": 1024}.
  static const nlohmann::json SctpNumStreams;

  // What the local media engine offers, read from a throw-away peer connection.
  static nlohmann::json GetNativeRtpCapabilities(const PeerConnection::Options* options = nullptr);
  static nlohmann::json GetNativeSctpCapabilities();

  Handler(PrivateListener* privateListener, const nlohmann::json& iceParameters,
          const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
          const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
          const PeerConnection::Options* options);
  Handler(PrivateListener* privateListener, const PeerConnection::Options* options);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() override;

  void Close();
  nlohmann::json GetTransportStats();
  rtc::scoped_refptr<const webrtc::RTCStatsReport> GetTransportStatsEx();
  bool startRtcEventLog(const std::string& path);
  // One ICE server per element; a string element is its URI, an object its "urls" (string or array),
  // "username" and "credential". A rejected configuration is logged and the old servers stay.
  void UpdateIceServers(const nlohmann::json& iceServers);
  virtual void RestartIce(const nlohmann::json& iceParameters);

  // PeerConnection::PrivateListener: forwarded to the transport.
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState newState) override;
  void OnMediaNetWorkChange(bool available) override;
  void OnSelectAdapterChange(rtc::AdapterInfo info) override;
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override;

 protected:
  // Extracts the local DTLS and SRTP parameters (from the given SDP object, or from the current local
  // description when it is empty), sets both DTLS roles and asks the transport; its answer.
  bool SetupTransport(const std::string& localDtlsRole, nlohmann::json localSdpObject = nlohmann::json());
  // The transceiver mapped to the local id; logs and throws SfuClientError "associated RtpTransceiver not
  // found" from `method` when there is none.
  webrtc::RtpTransceiverInterface* FindTransceiver(const std::string& localId, const char* method) const;
  // Logs "[ERROR] Handler::<method>() | throwing SfuClientError: <message>" and throws it.
  [[noreturn]] static void Throw(const char* method, const std::string& message, bool typeError = false);
  // The remote SDP; throws SfuClientError "transport not connected" while a handler built from options has
  // none yet.
  Sdp::RemoteSdp& RequireRemoteSdp(const char* method) const;

  PrivateListener* privateListener;
  std::unique_ptr<Sdp::RemoteSdp> remoteSdp;
  bool transportReady = false;
  std::unordered_map<std::string, webrtc::RtpTransceiverInterface*> mapMidTransceiver;
  std::unique_ptr<PeerConnection> pc;
  bool hasDataChannelMediaSection = false;
  uint16_t nextSendSctpStreamId = 0;

 private:
  // The engine's observer of `pc`. It reaches the handler without a virtual call, so an event that arrives
  // while a derived handler is being destroyed never reads the dying object's vtable; it outlives `pc`.
  class EngineObserver : public PeerConnection::PrivateListener {
   public:
    explicit EngineObserver(Handler* owner) : owner(owner) {}
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState newState) override;
    void OnMediaNetWorkChange(bool available) override;
    void OnSelectAdapterChange(rtc::AdapterInfo info) override;
    void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override;

   private:
    Handler* const owner;
  };

  // Guards the hand-over of engine events to the transport against the handler's destruction.
  std::mutex listenerMutex;
  bool listenerDetached = false;
  EngineObserver engineObserver{this};
};

class SendHandler : public Handler {
 public:
  struct SendData {
    std::string localId;
    webrtc::RtpSenderInterface* rtpSender = nullptr;
    nlohmann::json rtpParameters;
  };

  SendHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* options, const nlohmann::json& extendedRtpCapabilities);
  // The remote side is filled in later by ConnectTransport.
  SendHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options,
              const nlohmann::json& extendedRtpCapabilities);

  void ConnectTransport(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                        const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                        const nlohmann::json& sctpParameters);
  // Throws SfuClientError (and undoes the transceiver) when the negotiation fails. `encodings` may be
  // null; with two or more their rids are set to "r0", "r1", ...
  SendData Send(webrtc::MediaStreamTrackInterface* track, std::vector<webrtc::RtpEncodingParameters>* encodings,
                const nlohmann::json* codecOptions);
  DataChannel SendDataChannel(const std::string& label, webrtc::DataChannelInit dataChannelInit);
  void StopSending(const std::string& localId);
  void ReplaceTrack(const std::string& localId, webrtc::MediaStreamTrackInterface* track);
  void SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer);
  void UpdateTemporalLayersNumber(const std::string& localId, int temporalLayers);
  nlohmann::json GetSenderStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;
  void NotifyRoomUserChange(uint64_t count);

  // Writes the keys of one engine encoding into a JSON encoding, leaving keys it does not write alone.
  static void fillJsonRtpEncodingParameters(nlohmann::json& jsonEncoding,
                                            const webrtc::RtpEncodingParameters& encoding);

 private:
  nlohmann::json extendedRtpCapabilities;
};

class RecvHandler : public Handler {
 public:
  struct RecvData {
    std::string localId;
    webrtc::RtpReceiverInterface* rtpReceiver = nullptr;
    webrtc::MediaStreamTrackInterface* track = nullptr;
  };

  RecvHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* options);
  RecvHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options);

  // Learns the local DTLS and SRTP parameters from an offer that is never applied; true.
  bool SetupTransportV2(const std::string& localDtlsRole, nlohmann::json& dtlsParameters,
                        nlohmann::json& srtpParameters);
  void ConnectTransport(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                        const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
                        const nlohmann::json& sctpParameters);
  RecvData Receive(const std::string& id, const std::string& kind, const nlohmann::json* rtpParameters,
                   bool syncFlag);
  DataChannel ReceiveDataChannel(const std::string& label, webrtc::DataChannelInit dataChannelInit);
  void StopReceiving(const std::string& localId);
  nlohmann::json GetReceiverStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;
};

class StreamHandler : public Handler {
 public:
  // The peer connection runs with ICE transports type kStream; that change is made on a private copy of
  // the options, so the caller's options (shared with later transports) stay as they are.
  StreamHandler(Handler::PrivateListener* privateListener, const PeerConnection::Options* options);

  bool IsConnected() const;
  // Prepares a receive-only video transceiver and learns the local DTLS and SRTP parameters from an offer
  // that is never applied. False (and an "rtcEvent" 100028 report) when that offer does not parse.
  bool SetupTransport(const std::string& localDtlsRole, nlohmann::json& dtlsParameters,
                      nlohmann::json& srtpParameters, nlohmann::json localSdpObject);
  // Applies the server's SDP as the remote offer and answers it; localId "0".
  RecvHandler::RecvData Receive(const std::string& id, const std::string& kind, const std::string& sdp,
                                bool syncFlag, const nlohmann::json& parameters);
  void StopReceiving(const std::string& localId);
  nlohmann::json GetReceiverStats(const std::string& localId);
};

}  // namespace sfuclient

#endif  // SFUCLIENT_HANDLER_H_
