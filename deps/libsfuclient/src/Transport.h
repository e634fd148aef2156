// The client side of one media-server transport: one peer connection (through its handler) over which the
// client sends (SendTransport), receives (RecvTransport) or receives single subscriptions whose SDP comes
// from the server (StreamTransport).
#ifndef SFUCLIENT_TRANSPORT_H_
#define SFUCLIENT_TRANSPORT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Consumer.h"
#include "DataConsumer.h"
#include "DataProducer.h"
#include "Handler.h"
#include "PeerConnection.h"
#include "Producer.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/network_adapter_info.h"

namespace sfuclient {

// The parts of `text` between characters of `delimiters`; "" gives none, adjacent delimiters give empty parts.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);

// Holds what the three transports share and turns handler events into listener calls that carry
// the transport. It does not own its handler: the subclass does, and the base reaches it through a
// plain pointer that is null until the subclass constructor sets it.
class Transport : public Handler::PrivateListener {
 public:
  // Each callback names its transport, so one listener can serve several of them.
  class Listener {
   public:
    // Returning false refuses the connection; SendTransport::Produce then removes the new sender
    // and returns null.
    virtual bool OnConnect(Transport* transport, const nlohmann::json& dtlsParameters,
                           const nlohmann::json& srtpParameters) = 0;
    virtual void OnConnectionStateChange(Transport* transport, const std::string& connectionState) = 0;
    virtual void OnSelectAdapterChange(Transport* transport, rtc::AdapterInfo info) = 0;
    virtual void OnAdapterInfo(Transport* transport, const std::vector<rtc::NetWorkInfo>& list) = 0;
    virtual void OnMediaNetWorkChange(Transport* transport, bool available) = 0;

   protected:
    // Protected, so a listener cannot be deleted through this interface; its lifetime is the
    // application's business and it has to outlast the transport's calls.
    virtual ~Listener() = default;
  };

  const std::string& GetId() const { return id; }
  // Changes the stored id only; the handler is not told.
  void SetId(const std::string& newId) { id = newId; }
  bool IsClosed() const { return closed; }
  std::string GetConnectionState() const;
  const nlohmann::json& GetAppData() const { return appData; }
  // Replaces the handler pointer; the owned handler stays with the subclass.
  void SetHandler(Handler* newHandler) { handler = newHandler; }

  // Null JSON when there is no handler; GetStatsEx returns a null pointer in that case.
  nlohmann::json GetStats() const;
  rtc::scoped_refptr<const webrtc::RTCStatsReport> GetStatsEx() const;
  bool startRtcEventLog(const std::string& path);
  void RestartIce(const nlohmann::json& iceParameters);
  void UpdateIceServers(const nlohmann::json& iceServers);

  // Handler::PrivateListener.
  bool OnConnect(nlohmann::json& dtlsParameters, nlohmann::json& srtpParameters) override;
  void OnConnectionStateChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnSelectAdapterChange(rtc::AdapterInfo info) override;
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override;
  void OnMediaNetWorkChange(bool available) override;

  // In all three subclasses a second call does nothing. The first one sets `closed`, closes the
  // handler and then tells the objects still in the maps.
  virtual void Close() = 0;

 protected:
  Transport(Listener* listener, const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);

  // Set by Close and never reset, so a closed transport cannot be reopened.
  bool closed{false};
  // Not owned. SendTransport dereferences it while constructing, so it must not be null there.
  const nlohmann::json* extendedRtpCapabilities;
  bool hasSctpParameters{false};
  // Not owned and may be null; the event methods of the base test it before each call.
  Listener* listener;
  std::string id;
  // Written on the signaling thread, read by the application.
  std::atomic<webrtc::PeerConnectionInterface::IceConnectionState> connectionState{
      webrtc::PeerConnectionInterface::kIceConnectionNew};
  // Points at the handler that the subclass owns. The subclass methods use their own typed
  // pointer, so SetHandler redirects only the calls made by the base class.
  Handler* handler{nullptr};
  nlohmann::json appData;
  // The last answer of the listener's OnConnect: what the handler keeps as its transport readiness.
  bool connectAccepted{false};
};

// Sends tracks and data channels. Producers call back through the two private listener interfaces,
// and the transport translates each call to the handler's local id.
class SendTransport : public Transport, public Producer::PrivateListener, public DataProducer::PrivateListener {
 public:
  // Adds the two requests that need an answer from the server. Both are synchronous: the returned
  // id is used at once to build the object.
  class Listener : public Transport::Listener {
   public:
    // The server's producer id; empty when it refused.
    virtual std::string OnProduce(SendTransport* transport, const std::string& kind, nlohmann::json rtpParameters,
                                  const nlohmann::json& appData) = 0;
    // The returned string becomes the data producer's id and its key in the map.
    virtual std::string OnProduceData(SendTransport* transport, const nlohmann::json& sctpStreamParameters,
                                      const std::string& label, const std::string& protocol,
                                      const nlohmann::json& appData) = 0;
  };

  SendTransport(Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* options, const nlohmann::json* extendedRtpCapabilities,
                const std::map<std::string, bool>* canProduceByKind, const nlohmann::json& appData);
  // For a transport whose server side is not known yet: it has no id until Connect or SetId
  // supplies one.
  SendTransport(Listener* listener, const PeerConnection::Options* options,
                const nlohmann::json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                const nlohmann::json& appData);
  // Producers still alive never call into the transport after this.
  ~SendTransport() override;

  bool Connect(const std::string& id, const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
               const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
               const nlohmann::json& sctpParameters);

  // Returns null for a closed transport, a missing or ended track, a refused connect or an empty
  // producer id; an SfuClientError from OnProduce is passed on to the caller. The transport keeps
  // a pointer to the returned producer but never deletes it.
  Producer* Produce(Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
                    const std::vector<webrtc::RtpEncodingParameters>* encodings, const nlohmann::json* codecOptions,
                    const nlohmann::json& appData);
  // Pass 0 for a limit that is not wanted, and set at most one of the two. Null means that the
  // handler gave no channel.
  DataProducer* ProduceData(DataProducer::Listener* dataProducerListener, const std::string& label,
                            const std::string& protocol, bool ordered, int maxRetransmits, int maxPacketLifeTime,
                            const nlohmann::json& appData);
  void NotifyRoomUserChange(uint64_t count);

  void Close() override;

  // Producer::PrivateListener.
  void OnClose(Producer* producer) override;
  void OnReplaceTrack(const Producer* producer, webrtc::MediaStreamTrackInterface* newTrack) override;
  void OnSetMaxSpatialLayer(const Producer* producer, uint8_t maxSpatialLayer) override;
  nlohmann::json OnGetStats(const Producer* producer) override;
  void OnUpdateTemporalLayersNumber(const Producer* producer, int temporalLayersNumber) override;
  void OnDestroyed(Producer* producer) override;
  void OnDestroyed(DataProducer* dataProducer) override;
  // DataProducer::PrivateListener.
  void OnClose(DataProducer* dataProducer) override;

 private:
  // The same object as the base's `listener`, kept under its derived type so that OnProduce and
  // OnProduceData can be called without a cast.
  Listener* sendListener;
  // Keyed by the server's id and not owning. Producers take themselves out through OnClose or
  // OnDestroyed, so the pointers stay valid as long as each one reports its end.
  std::unordered_map<std::string, Producer*> producers;
  std::unordered_map<std::string, DataProducer*> dataProducers;
  // Not owned; it is read on each Produce, so the map must outlive the transport's use.
  const std::map<std::string, bool>* canProduceByKind;
  // Declared last and therefore destroyed first, while the maps and the base class still exist.
  std::unique_ptr<SendHandler> sendHandler;
};

// Receives tracks and data channels under ids that the caller already has from the server, so its
// listener needs no extra requests.
class RecvTransport : public Transport, public Consumer::PrivateListener, public DataConsumer::PrivateListener {
 public:
  RecvTransport(Transport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* options, const nlohmann::json* extendedRtpCapabilities,
                const nlohmann::json& appData);
  RecvTransport(Transport::Listener* listener, const PeerConnection::Options* options,
                const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);
  // Consumers still alive never call into the transport after this.
  ~RecvTransport() override;

  bool Connect(const std::string& id, const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
               const nlohmann::json& dtlsParameters, const nlohmann::json& srtpParameters,
               const nlohmann::json& sctpParameters);

  // The stream id comes before the producer id here, while StreamTransport::Consume takes them the
  // other way round. Both are strings, so the compiler does not catch a swap.
  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id, const std::string& streamId,
                    const std::string& producerId, const std::string& kind, nlohmann::json* rtpParameters,
                    const nlohmann::json& appData);
  DataConsumer* ConsumeData(DataConsumer::Listener* dataConsumerListener, const std::string& id,
                            const std::string& producerId, const std::string& label, const std::string& protocol,
                            const nlohmann::json& appData);

  // Null JSON when the transport was built with the server's parameters; only the shorter
  // constructor has the handler set these up.
  const nlohmann::json& GetLocalDtlsParameters() const { return localDtlsParameters; }
  const nlohmann::json& GetLocalSrtpParameters() const { return localSrtpParameters; }

  void Close() override;

  // Consumer::PrivateListener.
  void OnClose(Consumer* consumer) override;
  nlohmann::json OnGetStats(const Consumer* consumer) override;
  void OnDestroyed(Consumer* consumer) override;
  void OnDestroyed(DataConsumer* dataConsumer) override;
  // DataConsumer::PrivateListener.
  void OnClose(DataConsumer* dataConsumer) override;

 private:
  // Not owning, like the maps of SendTransport: an entry is removed when its consumer closes or is
  // destroyed.
  std::unordered_map<std::string, Consumer*> consumers;
  std::unordered_map<std::string, DataConsumer*> dataConsumers;
  std::unique_ptr<RecvHandler> recvHandler;
  nlohmann::json localDtlsParameters;
  nlohmann::json localSrtpParameters;
};

// Receives on the strength of an answer string passed to Consume, and has no Connect step or data
// channels of its own.
class StreamTransport : public Transport, public Consumer::PrivateListener {
 public:
  StreamTransport(const std::string& parentId, Transport::Listener* listener, const PeerConnection::Options* options,
                  const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);
  // Tells the consumers that are still open, so none keeps calling into a transport that is gone.
  ~StreamTransport() override;

  // `answer` must not be empty. Returns null when the transport is closed, the kind is neither
  // "audio" nor "video", or the handler cannot receive.
  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id, const std::string& producerId,
                    const std::string& streamId, const std::string& kind, const std::string& answer,
                    const nlohmann::json& appData);
  bool IsConnected() const;
  // The receive transport this one was made beside; fixed at construction.
  const std::string& GetParentId() const { return parentId; }

  const nlohmann::json& GetLocalDtlsParameters() const { return localDtlsParameters; }
  const nlohmann::json& GetLocalSrtpParameters() const { return localSrtpParameters; }

  void Close() override;

  // Consumer::PrivateListener.
  void OnClose(Consumer* consumer) override;
  nlohmann::json OnGetStats(const Consumer* consumer) override;
  void OnDestroyed(Consumer* consumer) override;

 private:
  std::unordered_map<std::string, Consumer*> consumers;
  std::unique_ptr<StreamHandler> streamHandler;
  // Passed to the handler in the constructor together with the SRTP parameters; the latter go to
  // it again with each Consume.
  nlohmann::json localDtlsParameters;
  nlohmann::json localSrtpParameters;
  // Kept for the getter only; no method here acts on it.
  std::string parentId;
};

}  // namespace sfuclient

#endif  // SFUCLIENT_TRANSPORT_H_
