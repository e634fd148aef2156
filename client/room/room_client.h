// The session object of one room: turns the facade's commands into signalling requests and transport
// operations, and the server's notifications and the link's events into registry changes and listener reports.
// Its state lives on RoomClientThread (docs/threads.md); public operations copy their arguments, post there
// and return, apart from the few marked as waiting for that thread.
#ifndef CLIENT_ROOM_ROOM_CLIENT_H_
#define CLIENT_ROOM_ROOM_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Consumer.h"
#include "DataConsumer.h"
#include "DataProducer.h"
#include "Device.h"
#include "PeerConnection.h"
#include "Producer.h"
#include "Transport.h"
#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/multi_stream_adaptive_sub.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "client/report/user_info.h"
#include "client/room/room_manager.h"
#include "client/signal/impl/signal_client_interface.h"
#include "client/signal/signal_client.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/network_adapter_info.h"
#include "rtc_base/thread.h"

namespace webrtc {
class RTCStatsReport;
}  // namespace webrtc

namespace zrtc {
namespace client {

class HowlingController;

namespace signal {
class SignalManagerNew;
}  // namespace signal

namespace room {

class RoomClentStats;
struct StatsBaseInfo;
struct StatsStreamCountInfo;
namespace internal {
struct LossInfoSlot;
class PushedFrameStreams;
}  // namespace internal

using signal::ZRTCNetWorkInfo;

// One application-encoded video frame as the facade hands it over (by value; `data` is the caller's and is
// copied before the call returns).
struct ZRTCEncodedVideoFrame {
  int32_t type = 0;
  // H.264 Annex B: NAL units behind 3- or 4-byte start codes.
  const uint8_t* data = nullptr;
  int64_t dataSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t reserved = 0;
  // Capture time on the engine's clock, in nanoseconds; below 1 means now.
  int64_t timestampNs = 0;
  int32_t rotation = 0;
};

// The caller's result object of sendToRoom and sendToPeer; not owned, kept alive until one of its
// operations ran. Called on RoomClientThread.
class ListenerZRTCMessage {
 public:
  virtual void onFailure(int code) = 0;
  virtual void onSuccess() = 0;

 protected:
  ~ListenerZRTCMessage() = default;
};

// One record per remote consumer; numbers start at 0, texts empty.
struct ZRTCRemoteStreamStats {
  std::string peerId;
  std::string streamId;
  std::string kind;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t mediaBitrate = 0;
  int32_t framerateDecoded = 0;
  float fractionLost = 0;
  // Milliseconds.
  float jitterBufferDelay = 0;
  // Seconds.
  double currentRoundTripTime = 0;
};

// One record per local producer.
struct ZRTCLocalStreamStats {
  std::string streamId;
  std::string kind;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  int32_t framesPerSecond = 0;
  int32_t mediaBitrate = 0;
  int64_t reserved = 0;
  float fractionLost = 0;
  double availableOutgoingBitrate = 0;
  double currentRoundTripTime = 0;
};

struct ZRTCNetStats {
  std::string localIp;
  std::string remoteIp;
};

// Operations are virtual so the facade's tests can stand a double in for the room client.
class RoomClient : public std::enable_shared_from_this<RoomClient>,
                   public sfuclient::Producer::Listener,
                   public sfuclient::DataProducer::Listener,
                   public sfuclient::Consumer::Listener,
                   public sfuclient::DataConsumer::Listener,
                   public signal::PeerConnectionAdpterObserver,
                   public webrtc::MultiStreamAdaptiveSubObserver {
 public:
  // The upward interface, implemented by the facade's room context. Every call is made synchronously on the
  // thread that produced the event, RoomClientThread as a rule.
  class Listener {
   public:
    // Asked when a signalling connection starts and "network_select" is 1: the local address to bind the
    // link to; empty leaves the choice to the link.
    virtual std::string OnStartConnection() = 0;
    virtual void OnNetworkState(const std::vector<ZRTCNetWorkInfo>& infos) = 0;
    // {"signalStrength", "avgRtt", "networkLossUp", "networkLossDown", "gatewayRtt"}, or "null".
    virtual void OnNetworkState(const std::string& state) = 0;
    virtual void OnSignalWorkWeak() = 0;
    // `code` 1 for an event or a negative error code; `type` a signal::LABEL_Id.
    virtual void OnRoomResponse(int code, int type, std::string json) = 0;
    virtual void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string peerId, std::string streamId,
                               bool producerPaused) = 0;
    virtual void OnNewDataConsumer(std::string peerId, std::string streamId) = 0;
    virtual void OnDataMessage(std::string streamId, std::string label, unsigned char* data, unsigned long size,
                               bool binary) = 0;
    virtual void OnProducerClosed(std::string kind, std::string streamId) = 0;
    virtual void OnConsumerClosed(std::string kind, std::string peerId, std::string streamId) = 0;
    virtual void OnDataConsumerClosed(std::string peerId, std::string streamId) = 0;
    virtual void OnSelectAdapterChange(rtc::AdapterInfo info) = 0;
    virtual void OnKeyFrameRequested(std::string streamId) = 0;
    virtual void OnTargetBitrateUpdated(std::string streamId, unsigned int bitrate) = 0;
    virtual void OnMediaNetWorkChange(bool changed) = 0;
    virtual void OnSEIMessageReceived(const std::string& streamId, const std::string& message) = 0;
    virtual void OnChangeVideoEncoderFromH265toH264() = 0;

   protected:
    ~Listener() = default;
  };

  using MessageCallback = std::function<void(const std::string& id, int code)>;
  using StatsCallback = std::function<void(const std::string& json)>;
  // Where the room client's event reports go; the process-wide event reporter unless a test sets one.
  using ReportSink = std::function<void(const std::string& event, const UserInfo& info, std::vector<std::string>& items)>;

  // Starts RoomClientThread (and SDKReportThread unless "report_on_room_client_thread" is "true") and the
  // signalling manager with its notification table; reads the settings fixed for the object's life.
  RoomClient();
  // Stops both threads first; does not leave the room (the owner calls leaveRoom before).
  ~RoomClient() override;
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  virtual void setListener(Listener* listener);
  // Drops the signalling client; true.
  virtual bool exit();

  // ---- Joining, leaving and the link
  // `document` is the join document of the facade's room object; the outcome arrives as OnRoomResponse with
  // type 34. Always 1.
  virtual int joinRoom(const std::string& document, rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory);
  // Sends the leave request (when `sendLeave`, the link is up and the server did not close it) and releases
  // transports, producers and consumers, waiting on RoomClientThread. Always 1.
  virtual int leaveRoom(int roomId, int peerId, bool sendLeave);
  virtual void enableGMSecurity(bool enable);
  // The facade hands every error report back here for the "roomError" event report.
  virtual void onErrorOccur(int code, const std::string& message);
  virtual void onNetWorkChange(rtc::AdapterInfo info);
  // Any thread: copies the list and grades it on RoomClientThread.
  virtual void UpdateNetworkInfo(const std::vector<rtc::NetWorkInfo>& infos);

  // ---- Reports and configuration
  virtual void sendEventReport(const std::string& name, int code, std::vector<std::string> items);
  virtual void reportCrash(const std::vector<std::string>& items, std::function<void(int)> done);
  virtual void saveSDKCrashInfoToFile(const std::string& crashDate, const std::string& crashText);
  // {"config": text}: false when it is not a non-empty text or the configuration refuses it.
  virtual bool onSDKConfigChanged(const nlohmann::json& document);
  virtual void setExternalModuleInfo(const std::string& name, const std::string& info);
  virtual void onH265EncoderEnableChanged();

  // ---- Publishing
  virtual int publishStream(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                            std::vector<webrtc::RtpEncodingParameters>* encodings, std::string appData);
  // {"streamIds": [...]}.
  virtual int unPublishStreams(std::string json);
  virtual void sendSEIMessage(const std::string& message, const std::string& streamId);
  virtual void pushEncodedVideoFrame(std::string streamId, ZRTCEncodedVideoFrame frame);
  virtual void setVideoEncodeParams(const std::string& streamId, std::vector<webrtc::RtpEncodingParameters>* encodings);
  virtual void setSceneChangeCb(std::function<void(int, bool)> callback);
  virtual void setHowlingDetectCb(std::function<void(bool)> callback);
  virtual void UpdateTemporalLayersNumber(int number);
  virtual void changeVideoEncoderFromH265toH264();
  virtual void UpdateCustomStreamType(int peerId, const std::string& streamId, const std::string& customStreamType);
  virtual nlohmann::json generateAudioCodecOptions(const nlohmann::json& appData);
  virtual nlohmann::json generateVideoCodecOptions(const nlohmann::json& appData);
  virtual std::vector<webrtc::RtpEncodingParameters> createVideoEncodings(bool isScreen);

  // ---- Data streams
  virtual void publishDataStream(const std::string& label);
  virtual void sendChannelData(const std::string& label, const std::string& data);
  virtual void unpublishDataStream(const std::string& label, const std::string& other);
  // {"subInfos": [{"streamId"}]}.
  virtual bool subscribeDataStreamsByInfo(std::string json);
  // {"streamIds": [...]}.
  virtual bool unSubscribeDataStreams(std::string json);

  // ---- Subscribing
  // {"streamIds": [...]}; the track arrives through Listener::OnNewConsumer.
  virtual bool subscribeStreams(std::string json);
  // {"subInfos": [{"streamId", "spatialLayer", "subModel"}]}.
  virtual bool subscribeStreamsByInfo(std::string json);
  virtual bool unSubscribeStreams(std::string json);
  virtual void changeStreamLayer(std::string streamId, int subModel, int layer);
  virtual void SetVideoViewPriority(const std::string& streamId, int priority);
  virtual void subscribeMillionAudio();
  // Waits for RoomClientThread.
  virtual void unSubscribeMillionAudio();

  // ---- Pause and resume ({"streamIds": [...]}); each 1
  virtual int pauseProducer(std::string json);
  virtual int resumeProducer(std::string json);
  virtual int pauseConsumer(std::string json);
  virtual int resumeConsumer(std::string json);
  virtual int pauseConsumerAudio(std::string json);
  virtual int resumeConsumerAudio(std::string json);

  // ---- Messages, custom signals and moderation; each 1
  virtual int changeNickName(int peerId, std::string nickName);
  virtual int sendToPeer(int peerId, std::string msg, ListenerZRTCMessage* listener);
  virtual int sendToRoom(std::string msg, ListenerZRTCMessage* listener);
  virtual int sendMsgToPeer(int peerId, std::string msg, std::string groupId, MessageCallback callback);
  virtual int sendMsgToRoom(std::string msg, std::string groupId, MessageCallback callback);
  virtual int revokeMsg(std::string msgId, std::string groupId, MessageCallback callback);
  // Both wait for RoomClientThread.
  virtual int customSignalToRoom(std::string eventName, std::string data);
  virtual int customSignalToPeer(int peerId, std::string eventName, std::string data);
  virtual int removePeer(int peerId, std::string data);
  virtual int audioMuteToRoom(std::string data);
  virtual int audioMuteToPeer(int peerId, std::string data);
  virtual int videoCloseToRoom(std::string data);
  virtual int videoCloseToPeer(int peerId, std::string data);
  virtual int forbiddenChatToRoom(std::string data);
  virtual int unForbiddenChatToRoom(std::string data);

  // ---- Mixing, live relay and cross-room forwarding
  virtual int mixStream(std::string json);
  virtual int updateMixStream(std::string json);
  virtual int unMixStream(int roomId, std::string destStreamId, std::string toPushStreamUrl);
  virtual void StartLiveConnectMcu(const std::string& json);
  virtual void StopLiveConnectMcu(const std::string& json);
  virtual void StartUserStreamForwarding(const std::string& json);
  virtual void StopUserStreamForwarding(const std::string& json);
  virtual void ExitRoomsUserStreamForwarding(const std::string& json);

  // ---- Statistics
  virtual void getRTCSDKStats(StatsCallback callback);
  virtual void getSDKStats(StatsCallback callback);
  // Waits for RoomClientThread.
  virtual std::string getRTCSDKStatsSync();
  virtual int getRemoteStreamsStats(std::vector<ZRTCRemoteStreamStats>* out);
  virtual int getLocalStreamsStats(std::vector<ZRTCLocalStreamStats>* out);
  virtual int getNetStats(ZRTCNetStats* out);
  virtual std::string getSendTransportStats();
  virtual std::string getRecvTransportStats();
  virtual void monitorActionOccur();

  // ---- Media callbacks (engine threads)
  // sfuclient::Producer::Listener.
  void OnTransportClose(sfuclient::Producer* producer) override;
  void OnSceneChanged(sfuclient::Producer* producer, int scene, bool flag) override;
  void OnKeyFrameRequested(sfuclient::Producer* producer) override;
  void OnTargetBitrateUpdated(sfuclient::Producer* producer, unsigned int bitrate) override;
  // sfuclient::Consumer::Listener.
  void OnTransportClose(sfuclient::Consumer* consumer) override;
  void OnFirstPacketReceived(sfuclient::Consumer* consumer) override;
  void OnFirstFrameDecoded(sfuclient::Consumer* consumer) override;
  void OnSEIMessageReceived(sfuclient::Consumer* consumer, const std::string& message) override;
  // sfuclient::DataProducer::Listener.
  void OnOpen(sfuclient::DataProducer* dataProducer) override;
  void OnClose(sfuclient::DataProducer* dataProducer) override;
  void OnBufferedAmountChange(sfuclient::DataProducer* dataProducer, uint64_t sentDataSize) override;
  void OnTransportClose(sfuclient::DataProducer* dataProducer) override;
  // sfuclient::DataConsumer::Listener.
  void OnConnecting(sfuclient::DataConsumer* dataConsumer) override;
  void OnOpen(sfuclient::DataConsumer* dataConsumer) override;
  void OnClosing(sfuclient::DataConsumer* dataConsumer) override;
  void OnClose(sfuclient::DataConsumer* dataConsumer) override;
  void OnMessage(sfuclient::DataConsumer* dataConsumer, const webrtc::DataBuffer& buffer) override;
  void OnTransportClose(sfuclient::DataConsumer* dataConsumer) override;
  // webrtc::MultiStreamAdaptiveSubObserver.
  void OnMASPreferLayerChange(const std::string& streamId, int subModel, int layer, int temporalLayerIndex,
                              bool byPerf) override;
  void OnMASMuteVideoStream(const std::string& streamId, bool byPerf) override;
  void OnMASUnmuteVideoStream(const std::string& streamId) override;
  // signal::PeerConnectionAdpterObserver (the data-channel signalling link).
  void OnAdpterInfo(const std::vector<rtc::NetWorkInfo>& infos) override;
  void OnSelectAdapter(rtc::AdapterInfo info) override;

  // ---- Tests
  signal::SignalManagerNew* signalManagerForTesting() { return signal_manager_.get(); }
  rtc::Thread* roomClientThreadForTesting() { return roomClientThread_.get(); }
  rtc::Thread* reportThreadForTesting() { return reportThread_; }
  // Run on RoomClientThread, so they may be called from any thread while the room client works.
  UserInfo userInfoForTesting();
  bool isOnlineForTesting();
  bool isReconnectingForTesting();
  bool isCloseBySignalServerForTesting();
  std::vector<std::string> roomPeersForTesting();
  std::vector<int> networkScoreForTesting();
  bool hasTransportsForTesting(bool* send, bool* recv);
  sfuclient::SendTransport* sendTransportForTesting() { return sendTransport_.get(); }
  sfuclient::RecvTransport* recvTransportForTesting() { return recvTransport_.get(); }
  RoomManager* roomManagerForTesting() { return roomManager_.get(); }
  SDKCapabilities* sdkCapabilitiesForTesting() { return sdkCapabilities_.get(); }
  uint64_t roomUsersCountForTesting() const { return room_users_count_.load(); }
  const sfuclient::PeerConnection::Options* peerConnectionOptionsForTesting() { return peerConnectionOptions_.get(); }
  // The shared transports' listeners, as the media engine calls them; empty before the first join.
  sfuclient::Transport::Listener* sendTransportListenerForTesting();
  sfuclient::Transport::Listener* recvTransportListenerForTesting();
  // The one listener of every stream transport; the peers the statistics mark as publishing audio.
  sfuclient::Transport::Listener* streamTransportListenerForTesting();
  std::vector<std::string> audioPublishersForTesting();
  void setEventReportSinkForTesting(ReportSink sink) { reportSink_ = std::move(sink); }
  // Connects again over a fresh link, keeping the room (as a reconnect does).
  void reconnectForTesting();
  static void readPeerPriorityForTesting(const std::string& peerId, const nlohmann::json& c2pData, int32_t* priority,
                                         int32_t* indication) {
    readPeerPriority(peerId, c2pData, priority, indication);
  }
  // Blocks until everything posted to RoomClientThread so far has run.
  void flushForTesting();
  // The two encoder switches the capability exchange and the room size decide.
  void setEncoderFlagsForTesting(bool h265, bool h264Svc);

 private:
  class SendTransportListener;
  class RecvTransportListener;
  class StreamTransportListener;
  friend class SendTransportListener;
  friend class RecvTransportListener;
  friend class StreamTransportListener;

  // Construction steps.
  void readSettings();
  void __InitSignalManager();
  static void parseNetworkSignalScore(const std::string& text);

  // Joining (RoomClientThread unless said).
  void connect(nlohmann::json authInfo, bool reconnect);
  int getDispatchInfo();
  void __OnResponseConnect(const std::string& text);
  nlohmann::json getRouterRtpCapabilities(const std::string& unused);
  void joinRoom_w(const std::string& text);
  void __OnResponseJoinRoom(const std::string& text);
  void __ReportJoinRoomSuccess();
  std::shared_ptr<sfuclient::PeerConnection::Options> buildPeerConnectionOptions();

  // Leaving.
  bool leaveRoom_w(int roomId, int peerId, bool sendLeave);
  void releaseRoom(bool disconnect);
  void reset();

  // Transports.
  void InitTransportListener();
  bool CreateWebRTCTransports(const std::string& text, sfuclient::PeerConnection::Options* options);
  std::string requestCreateWebRTCTransport(bool isSend, const nlohmann::json& dtlsParameters);
  void createWebRTCTransport(const std::string& description, bool isSend, sfuclient::PeerConnection::Options* options);
  void createWebRTCTransportV2(bool isSend, sfuclient::PeerConnection::Options* options);
  void checkConnectionState();
  void OnMediaNetWorkChange(bool changed);
  void updateNetworkInfo_w(const std::vector<rtc::NetWorkInfo>& infos);
  bool onTransportConnect(sfuclient::Transport* transport, const nlohmann::json& dtlsParameters,
                          const nlohmann::json& srtpParameters, bool isSend);
  void onTransportStateChange(const std::string& state, const char* side);

  // Link events and errors.
  void onSignalStats(int stat, const std::string& text);
  void onSignalError(const std::string& name, int code, const std::string& text);
  void __ReportSignalNetConnect(int code, const std::string& text);
  void __ReportSignalNetDisconnect(int code, const std::string& text);
  void __ReportSignalNetClose(int ignored, const std::string& text);
  void __OnResponseReconnection(const std::string& text);

  // Remote users.
  void __OnResponseUserJoinRoom(const std::string& text);
  void __OnResponseUserLeaveRoom(const std::string& text);
  void NotifyRoomUserChange();
  // "peerPriority" and "downgradeIndication" of a c2pData text, where they read as numbers.
  static void readPeerPriority(const std::string& peerId, const nlohmann::json& c2pData, int32_t* priority,
                               int32_t* indication);
  void notifyPeerPriority(const std::string& peerId, uint32_t priority, int32_t indication);

  // Notifications whose handling comes with publishing, subscribing, messages and moderation.
  void notSupportedNotification(const char* name, const std::string& text);

  // Subscribing, consumers, stream transports, re-subscription and the remote streams' announcements
  // (room_client_subscribe.cc).
  void subscribeStreams_w(const std::string& text);
  void subscribeStreamsByInfo_w(const std::string& text);
  void unSubscribeStreams_w(const std::string& text);
  // A stream transport of its own for `entry`, whose local DTLS (or SRTP) side goes into it.
  std::shared_ptr<sfuclient::StreamTransport> createStreamTransport(bool directSrtp, nlohmann::json* entry);
  void __ChangeStreamLayer(const std::string& streamId, int subModel, int layer);
  void __OnResponseConsumers(const std::string& text);
  bool __CreateCommonConsumer(stream::StreamConsumerInfo* record, const nlohmann::json& document);
  void __CreateAudioConsumers(const nlohmann::json& list);
  void __OnResponseConsumerClosed(const std::string& text);
  // The record of the consumer (or data consumer) a closing notification names; null, with the log line
  // "already closed: ", when none has it.
  stream::StreamConsumerInfo* recordOfClosedConsumer(const std::string& text, const char* logPrefix);
  void __OnResponseConsumerSdp(const std::string& text);
  void __OnResponseReSubStream(const std::string& text);
  void __ReSubScribeStream(const std::string& streamId, int subMode, int layer);
  void __OnResponseGetChannelConsumers(const std::string& text);
  void __OnResponseStreamPublished(const std::string& text);
  void __OnResponseStreamUnPublish(const std::string& text);
  void unSubscribeMillionAudio_w();
  void NotifyVideoConsumerCreated(stream::StreamConsumerInfo* info, const std::string& peerId, bool isRtl);
  // A stream transport failed (engine thread): its stream is subscribed afresh a second later.
  void onConsumerClose(sfuclient::Transport* transport);
  void resubscribeFailedTransport(const std::weak_ptr<sfuclient::StreamTransport>& held, const std::string& parentId);
  // Who publishes under a peer id, from the join answer, the arrivals and the publications.
  void rememberPeerUser(const nlohmann::json& entry);
  // The audio streams each remote peer publishes, beside audioPublishers_; the join answer rebuilds both.
  void noteAudioStream(const std::string& peerId, const std::string& streamId);
  void forgetAudioPublishers();
  std::unordered_map<std::string, std::string> peerUsers_;
  std::unordered_map<std::string, std::set<std::string>> audioStreamsOfPeer_;

  // Pause and resume, messages, moderation and mixing (room_client_pause.cc, room_client_messages.cc).
  enum class PauseOp { kPauseProducer, kResumeProducer, kPauseConsumer, kResumeConsumer };
  int queuePause(PauseOp op, const std::string& json);
  void pauseStreams_w(PauseOp op, const nlohmann::json& ids, const std::string& json);
  void pauseConsumerAudio_w(bool pause, const std::string& json);
  void tellAdaptiveSubscription(sfuclient::Consumer* consumer, bool pause);
  void __OnResponsePauseConsumer(const std::string& text);
  void __OnResponseResumeConsumer(const std::string& text);
  void onServerPauseConsumer(const std::string& text, bool pause);
  void requestFireAndForget(const char* name, std::string body);
  void requestCallerDocument(const char* name, std::string json);
  void passNotificationOn(const char* logPrefix, int type, const std::string& text);
  // Closes and forgets every local producer of the type, as a mute or close notice asks.
  void dropLocalProducers(stream::StreamType::Type type);
  // Whether a room-wide notice names this client as its issuer; false also when the notice has no readable
  // issuer (*readable tells which).
  bool issuedByThisPeer(const std::string& text, bool* readable);
  void onRoomModeration(const char* logPrefix, stream::StreamType::Type type, int reportType, const std::string& text);
  void onPeerModeration(const char* logPrefix, stream::StreamType::Type type, int reportType, const std::string& text);
  void __OnResponseUpdateNickName(const std::string& text);
  void __OnResponseAudioVolumes(const std::string& text);
  void __OnResponseReceiveUserMessage(const std::string& text);
  void __OnResponseRevokeMessage(const std::string& text);
  void __OnResponseCustomSignalToRoom(const std::string& text);
  void __OnResponseCustomSignalToPeer(const std::string& text);
  void __OnResponseAudioMuteToRoom(const std::string& text);
  void __OnResponseAudioMuteToPeer(const std::string& text);
  void __OnResponseVideoCloseToRoom(const std::string& text);
  void __OnResponseVideoCloseToPeer(const std::string& text);
  void __OnResponseForbiddenChatToRoom(const std::string& text);
  void __OnResponseUnForbiddenChatToRoom(const std::string& text);
  void __OnResponseVideoConsumeDowngrade(const std::string& text);
  void __OnResponseRemoved(const std::string& text);
  void __OnResponseStartMixStream(const std::string& text);
  void __OnResponseUpdateMixStream(const std::string& text);
  void __OnResponseUpdateCustomStreamType(const std::string& text);

  // Publishing and data streams (room_client_publish.cc, room_client_data.cc).
  void publishStream_w(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                       std::vector<webrtc::RtpEncodingParameters> given, const nlohmann::json& appData,
                       const std::string& label, const std::string& kind);
  // Inside SendTransport::Produce / ProduceData on RoomClientThread: the server's producer id, or empty.
  std::string onProduce(sfuclient::SendTransport* transport, const std::string& kind,
                        const nlohmann::json& rtpParameters, const nlohmann::json& appData);
  std::string onProduceData(sfuclient::SendTransport* transport, const nlohmann::json& sctpStreamParameters,
                            const std::string& label, const std::string& protocol, const nlohmann::json& appData);
  void publishDataStream_w(const std::string& label);
  void __OnResponseCloseProducer(const std::string& text);
  void __OnResponseCloseProducerBySsrc(const std::string& text);
  void __OnResponseUpdateSdkCapabilities(const std::string& text);
  void __OnResponseDataStreamPublished(const std::string& text);
  void __OnResponseDataStreamUnPublish(const std::string& text);
  void __OnResponseDataConsumers(const std::string& text);
  void __OnResponseDataConsumerClosed(const std::string& text);
  // Rate limit of the received-message log line; RoomClientThread.
  int64_t dataMessageCount_ = 0;
  int64_t lastDataMessageLogTimeMs_ = 0;

  // The room timer.
  void onTimerTick();
  // The dump manager's loss summary of one stream, uploaded once the room's ids are known.
  void onRtpLostInfo(uint32_t ssrc, const std::string& text);

  // Helpers.
  void report(const std::string& event, std::vector<std::string> items);
  void roomResponse(int code, int type, const std::string& json);
  void disconnectSignal();
  template <typename F>
  void post(const char* where, F&& task);

  std::unique_ptr<sfuclient::Device> device_;
  std::unique_ptr<rtc::Thread> roomClientThread_;
  std::unique_ptr<rtc::Thread> ownedReportThread_;
  rtc::Thread* reportThread_ = nullptr;
  rtc::AsyncInvoker invoker_;
  rtc::AsyncInvoker timerInvoker_;
  // Event reports handed over from other threads: a leave drops pending operations, not reports.
  rtc::AsyncInvoker reportInvoker_;

  // Statistics settings (the room timer's).
  // The join answer (RoomClientThread) resets the tick count and the period the report thread keeps.
  bool getStatsWithJson_ = false;
  std::atomic<int64_t> statsTickCount_{0};
  int64_t temperatureTickCount_ = 0;
  std::atomic<int64_t> statsIntervalTicks_{15};
  int64_t statsIntervalNormal_ = 15;
  int64_t statsIntervalSmall_ = 5;
  int64_t actionWindowSec_ = 60;
  std::atomic<int64_t> lastActionTime_{0};
  std::atomic<int64_t> actionCount_{0};
  int64_t temperatureInterval_ = 60;
  std::string configVersion_;
  std::string tmxaiAnsAecVersion_;
  std::string tmxaiAecVersion_;
  int32_t videoMaxDownLayer_ = -1;
  int32_t subMaxTemporalLayer_ = -1;
  int64_t networkSelect_ = 0;

  // Held by leaving and resetting and by the consumer notification handlers.
  std::recursive_mutex mutex_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::shared_ptr<sfuclient::PeerConnection::Options> peerConnectionOptions_;
  std::atomic<bool> enableGMSecurity_{false};
  std::unique_ptr<SendTransportListener> sendTransportListener_;
  std::unique_ptr<RecvTransportListener> recvTransportListener_;
  std::unique_ptr<StreamTransportListener> streamTransportListener_;
  std::unique_ptr<sfuclient::SendTransport> sendTransport_;
  std::unique_ptr<sfuclient::RecvTransport> recvTransport_;
  std::unordered_map<std::string, std::string> audioPublishers_;
  Listener* listener_ = nullptr;

  // Per join.
  int32_t controlVersion_ = 1;
  std::string recordFileName_;
  std::string liveStreamName_;
  std::string osVersion_;
  std::string deviceType_;
  nlohmann::json deviceInfo_;
  nlohmann::json authInfo_;
  nlohmann::json appData_;
  UserInfo userInfo_;
  // Declared after the transports: its records point into them and go first.
  std::unique_ptr<RoomManager> roomManager_;
  std::unique_ptr<HowlingController> howlingController_;
  rtc::AdapterInfo selectedAdapter_;
  bool isCloseBySignalServer = false;
  std::string virtualBgEnabled_;
  std::string beautyEffectEnabled_;
  int64_t joinStartTimeMs_ = 0;
  std::string connectId_;
  std::unique_ptr<RoomClentStats> roomClentStats_;
  std::unique_ptr<SDKCapabilities> sdkCapabilities_;
  std::unique_ptr<signal::SignalManagerNew> signal_manager_;
  std::function<void(int, bool)> sceneChangeCallback_;
  std::function<void(bool)> howlingDetectCallback_;
  nlohmann::json routerRtpCapabilities_;
  nlohmann::json millionAudioInfo_;
  // Read by exit() on the caller's thread.
  std::atomic<int32_t> signalType_{1};
  bool rtlDirectSrtp_ = false;
  bool rtcDirectSrtp_ = false;
  bool enableSrtpAesGcm_ = false;
  bool getAudioVolumesOnLocal_ = true;
  bool enablePerfStat_ = false;
  bool audioFec_ = true;
  bool audioRetransOnRtx_ = true;
  bool audioTransportSeq_ = true;
  int32_t video_temporal_layer_ = 1;
  bool rtc_force_h265_ = false;
  int32_t max_user_count_for_h265_ = 2;
  std::atomic<bool> is_h264_encoder_svc_enable_{false};
  std::atomic<bool> is_h265_encoder_enable_{false};
  std::atomic<bool> is_remote_h265_dec_support_{false};
  std::atomic<uint64_t> room_users_count_{0};
  std::set<std::string> roomPeers_;
  bool enable_mas_ = false;
  int32_t default_remote_peer_priority_ = 0;
  int32_t default_remote_downgrade_indication_ = 3;

  ReportSink reportSink_;
  std::shared_ptr<internal::LossInfoSlot> lossSlot_;

  // ---- Room timer, statistics, SEI and pushed frames (room_client_stats_ops.cc, room_client_sei.cc)
 public:
  // What the timer reads from the process in place of the real sources; set before the first tick.
  struct StatsTestHooks {
    std::function<bool()> reportEnabled;
    std::function<int64_t()> roomThreadDispatchMs;
    std::function<int64_t()> wallSeconds;
  };
  void setStatsTestHooksForTesting(StatsTestHooks hooks) { statsHooks_ = std::move(hooks); }
  void setStatsReporterForTesting(std::unique_ptr<RoomClentStats> stats);
  // As joining does: drops the pending tick and ticks once.
  void startTimerForTesting();
  // As a join answer does for the timer.
  void statsJoinedForTesting();
  int64_t statsPeriodForTesting() const { return statsIntervalTicks_.load(); }

 private:
  struct StatsDocuments {
    nlohmann::json send = nlohmann::json::array();
    nlohmann::json recv = nlohmann::json::array();
    // recv followed by the connected stream transports' elements.
    nlohmann::json recv2 = nlohmann::json::array();
  };
  // RoomClientThread.
  StatsDocuments collectStatsDocuments();
  // The per-subscription stream transports that are connected, in registry order.
  void forEachConnectedStreamTransport(const std::function<void(sfuclient::StreamTransport*)>& action);
  void ZRTCGetAudioLevel();
  void reportRTCReadSSRCStreamId(int direction, std::map<uint32_t, std::string>& ssrcMap);
  // Report thread.
  void runStatsCollection();
  void monitorCpuChangeInterval(int64_t dispatchMs);
  // `publishers`: a copy of audioPublishers_ taken with the collection.
  void reportRTCTransportStats(const StatsBaseInfo& base, const nlohmann::json& stats, int direction,
                               std::map<uint32_t, std::string>& ssrcMap,
                               std::unordered_map<std::string, std::string>& publishers, StatsStreamCountInfo* counts);
  void reportRTCTransportStatsEx(const StatsBaseInfo& base, rtc::scoped_refptr<const webrtc::RTCStatsReport>& report,
                                 int direction, std::map<uint32_t, std::string>& ssrcMap,
                                 std::unordered_map<std::string, std::string>& publishers,
                                 StatsStreamCountInfo* counts);
  void onStatsJoinSucceeded();
  bool statsReportEnabled() const;
  int64_t roomThreadDispatchMs() const;
  int64_t statsWallSeconds() const;
  // Runs `f` on RoomClientThread: directly when already there, else waiting for it.
  template <typename R, typename F>
  R onRoomClientThread(F&& f);

  void pushEncodedVideoFrame_w(const std::string& streamId, const std::vector<uint8_t>& bytes, int64_t timestampNs);
  // Leaving forgets every stream's parameter sets and capture times.
  void clearPushedFrameState();

  StatsTestHooks statsHooks_;
  // Made with the first pushed frame.
  std::shared_ptr<internal::PushedFrameStreams> pushedFrames_;
  // NTP minus monotonic milliseconds, taken once.
  int64_t deltaNtpInternalMs_ = 0;
};

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_H_
