/*
 * Runs the client end of media-server transports, with the shared state and listener forwarding in
 * a base class and the sending, receiving and stream work in three subclasses. Each subclass
 * constructor builds its own handler, passes itself in as the handler's listener and stores a
 * plain pointer to it in the base. To send, a track goes to the handler first, then the listener
 * has to accept the connect, and only then does the listener supply the server's id for the new
 * object. Receiving needs no such id, because the caller brings it. The objects handed out are
 * kept in maps by id without being owned, and they report back on close or destruction so that
 * their entries go away.
 */
#include "Transport.h"

#include <sstream>
#include <utility>

#include "Logger.h"
#include "ortc.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace sfuclient {

using json = nlohmann::json;

namespace {

constexpr char kTransportClass[] = "Transport";

// True only when the id has at least four dot-separated parts and the fourth is exactly "3". So
// "a.b.c.3" and "a.b.c.3.x" match, while "a.b.c" (three parts) and "a.b.c.30" do not. The size
// test has to come first, since parts[3] must not be read on a shorter id.
bool IsScreenStream(const std::string& dottedId) {
  std::vector<std::string> parts = splitString(dottedId, ".");
  return parts.size() >= 4 && parts[3] == "3";
}

const char* SyncText(bool flag) { return flag ? "Enable" : "DisEnable"; }

template <typename Map, typename Object>
void Forget(Map& map, Object* object) {
  // The pointer is compared as well as the id because a later object registered under the same id
  // replaces the map entry. If the first "p1" closes after a second "p1" was stored, the entry now
  // points to the second and must stay.
  auto it = map.find(object->GetId());
  if (it != map.end() && it->second == object) map.erase(it);
}

// Calls `f` for every object of the map; an object that a call before removed (closed or destroyed by a
// listener) is skipped.
template <typename Map, typename F>
void ForEachLive(Map& map, F f) {
  // The loop runs over a copy because `f` can end in a listener that closes objects, which erases
  // from the map and would invalidate an iterator into it.
  std::vector<typename Map::value_type> snapshot(map.begin(), map.end());
  for (auto& kv : snapshot) {
    // Looked up afresh before each call: if handling A makes the listener close B, B has left the
    // map by now and its copied pointer is not touched. The pointer comparison also skips an old
    // object whose id has since been given to another.
    auto it = map.find(kv.first);
    if (it != map.end() && it->second == kv.second) f(kv.second);
  }
}

}  // namespace

// Each character of `delimiters` separates on its own; the string is not matched as a whole. A
// trailing delimiter yields a last empty part: "a.b." split at "." gives "a", "b" and "".
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::string::size_type start = 0;
  while (true) {
    std::string::size_type end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
      // `start` may equal the text's length here, after a trailing delimiter; substr allows that
      // position and returns an empty string.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// ---- Transport ----

Transport::Transport(Listener* listener, const json* extendedRtpCapabilities, const json& appData)
    : extendedRtpCapabilities(extendedRtpCapabilities), listener(listener), appData(appData) {}

std::string Transport::GetConnectionState() const {
  return PeerConnection::IceConnectionState2String(connectionState.load());
}

json Transport::GetStats() const {
  if (closed) SFU_LOG_ERROR(kTransportClass, "GetStats", "throwing SfuClientInvalidStateError: Transport closed");
  // The base pointer is null until a subclass constructor has built its handler, and SetHandler
  // can change it later, so the base methods test it before use. Here the caller then gets a null
  // JSON value instead of statistics.
  if (!handler) return json();
  return handler->GetTransportStats();
}

rtc::scoped_refptr<const webrtc::RTCStatsReport> Transport::GetStatsEx() const {
  if (closed) SFU_LOG_ERROR(kTransportClass, "GetStatsEx", "throwing SfuClientInvalidStateError: Transport closed");
  if (!handler) return nullptr;
  return handler->GetTransportStatsEx();
}

bool Transport::startRtcEventLog(const std::string& path) {
  if (!handler) return false;
  return handler->startRtcEventLog(path);
}

void Transport::RestartIce(const json& iceParameters) {
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "RestartIce", "throwing SfuClientInvalidStateError: Transport closed");
    return;
  }
  if (handler) handler->RestartIce(iceParameters);
}

void Transport::UpdateIceServers(const json& iceServers) {
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "UpdateIceServers", "throwing SfuClientInvalidStateError: Transport closed");
    return;
  }
  if (handler) handler->UpdateIceServers(iceServers);
}

bool Transport::OnConnect(json& dtlsParameters, json& srtpParameters) {
  if (closed) SFU_LOG_ERROR(kTransportClass, "OnConnect", "throwing SfuClientInvalidStateError: Transport closed");
  // A transport made without a listener accepts no connect and tells nobody of its states.
  connectAccepted = listener && listener->OnConnect(this, dtlsParameters, srtpParameters);
  // The answer is both returned to the handler and remembered, because Produce checks it after
  // Send has returned.
  return connectAccepted;
}

void Transport::OnConnectionStateChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  // Stored before the listener is told, so a listener that calls GetConnectionState from its
  // callback already reads the new state.
  connectionState = state;
  if (listener) listener->OnConnectionStateChange(this, PeerConnection::IceConnectionState2String(state));
}

void Transport::OnSelectAdapterChange(rtc::AdapterInfo info) {
  if (listener) listener->OnSelectAdapterChange(this, info);
}

void Transport::OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) {
  if (listener) listener->OnAdapterInfo(this, list);
}

void Transport::OnMediaNetWorkChange(bool available) {
  if (listener) listener->OnMediaNetWorkChange(this, available);
}

// ---- SendTransport ----

SendTransport::SendTransport(Listener* listener, const std::string& id, const json& iceParameters,
                             const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                             const json& sctpParameters, const PeerConnection::Options* options,
                             const json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                             const json& appData)
    : Transport(listener, extendedRtpCapabilities, appData), sendListener(listener), canProduceByKind(canProduceByKind) {
  // `this->` is needed because the parameter hides the member of the same name.
  this->id = id;
  // Anything but a JSON object, null included, counts as no SCTP support; ProduceData consults
  // this flag.
  hasSctpParameters = sctpParameters.is_object();
  // The handler gets `this` as its listener while the constructor is still running. The
  // capabilities pointer is dereferenced here, so it must not be null, although the base class
  // merely stores it.
  sendHandler = std::make_unique<SendHandler>(this, iceParameters, iceCandidates, dtlsParameters, srtpParameters,
                                              sctpParameters, options, *extendedRtpCapabilities);
  handler = sendHandler.get();
}

SendTransport::SendTransport(Listener* listener, const PeerConnection::Options* options,
                             const json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                             const json& appData)
    : Transport(listener, extendedRtpCapabilities, appData), sendListener(listener), canProduceByKind(canProduceByKind) {
  // Built without id or server parameters; those arrive later through Connect.
  sendHandler = std::make_unique<SendHandler>(this, options, *extendedRtpCapabilities);
  handler = sendHandler.get();
}

SendTransport::~SendTransport() {
  // What the application still holds must not call into a transport that is gone.
  ForEachLive(producers, [](Producer* o) { o->DetachTransport(); });
  // Runs in the destructor body, so the maps and the handler still exist while the objects are
  // detached; members are destroyed only after the body ends.
  ForEachLive(dataProducers, [](DataProducer* o) { o->DetachTransport(); });
}

bool SendTransport::Connect(const std::string& newId, const json& iceParameters, const json& iceCandidates,
                            const json& dtlsParameters, const json& srtpParameters, const json& sctpParameters) {
  // The id is set before the handler starts, so a listener called during ConnectTransport finds
  // the new id through GetId.
  id = newId;
  sendHandler->ConnectTransport(iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters);
  return true;
}

Producer* SendTransport::Produce(Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
                                 const std::vector<webrtc::RtpEncodingParameters>* encodings,
                                 const json* codecOptions, const json& appData) {
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "Produce", "throwing SfuClientInvalidStateError: SendTransport closed");
    return nullptr;
  }
  if (!track) {
    SFU_LOG_ERROR(kTransportClass, "Produce", "throwing SfuClientTypeError: missing track");
    return nullptr;
  }
  // An ended track never becomes live again, so it is turned away before the handler or the server
  // hears of it.
  if (track->state() == webrtc::MediaStreamTrackInterface::kEnded) {
    RTC_LOG(LS_ERROR) << "Track ended, Produce error!!!";
    return nullptr;
  }
  const std::string kind = track->kind();
  if (!canProduceByKind || canProduceByKind->find(kind) == canProduceByKind->end()) {
    SFU_LOG_ERROR(kTransportClass, "Produce", "throwing SfuClientUnsupportedError: cannot produce track kind");
  }

  // Validation runs on a copy, since the caller's options are const and must keep their content
  // whatever the validation fills in. With no options given, the handler gets a null pointer below
  // and not an empty JSON value.
  json validatedCodecOptions;
  if (codecOptions) {
    validatedCodecOptions = *codecOptions;
    ortc::validateProducerCodecOptions(validatedCodecOptions);
  }

  // Only these fields of the caller's encodings reach the handler; rid, SSRC and priority stay default.
  std::vector<webrtc::RtpEncodingParameters> normalised;
  // Null encodings leave the vector empty, and the handler still receives a valid pointer to it.
  // Otherwise there is one entry for each given encoding in the same order: three layers in, three
  // layers out.
  if (encodings) {
    for (const auto& given : *encodings) {
      webrtc::RtpEncodingParameters e;
      e.active = given.active;
      e.dtx = given.dtx;
      e.network_priority = given.network_priority;
      e.max_bitrate_bps = given.max_bitrate_bps;
      e.min_bitrate_bps = given.min_bitrate_bps;
      e.max_framerate = given.max_framerate;
      e.num_temporal_layers = given.num_temporal_layers;
      e.scale_resolution_down_by = given.scale_resolution_down_by;
      e.scale_framerate_down_by = given.scale_framerate_down_by;
      // The layer's encoded size comes from it; without it a camera is sent at its captured size.
      e.target_resolution = given.target_resolution;
      normalised.push_back(e);
    }
  }

  // The handler has to go first: the RTP parameters that the server is asked to accept come out of
  // this call. From here on a sender exists under sendData.localId, so each early return below
  // must stop it again.
  SendHandler::SendData sendData =
      sendHandler->Send(track, &normalised, codecOptions ? &validatedCodecOptions : nullptr);

  // The flag holds the latest answer to OnConnect, so an earlier acceptance still counts when Send
  // did not ask again. It can be true only if there is a listener, which is why sendListener can
  // be used below without a null test.
  if (!connectAccepted) {
    sendHandler->StopSending(sendData.localId);
    return nullptr;
  }

  ortc::validateRtpParameters(sendData.rtpParameters);

  std::string producerId;
  try {
    producerId = sendListener->OnProduce(this, kind, sendData.rtpParameters, appData);
  } catch (const SfuClientError&) {
    // The sender is removed before the exception goes on, otherwise the handler would keep sending
    // for a producer that was never made. The bare throw keeps the exception's original type for
    // the caller.
    sendHandler->StopSending(sendData.localId);
    throw;
  }
  // An empty id means the server refused: the sender is undone as above, but the caller sees null
  // instead of an exception.
  if (producerId.empty()) {
    sendHandler->StopSending(sendData.localId);
    return nullptr;
  }

  auto* producer = new Producer(this, producerListener, producerId, sendData.localId, sendData.rtpSender, track,
                                sendData.rtpParameters, appData);
  RTC_LOG(LS_INFO) << "SendTransport::Producer() " << static_cast<const void*>(producer) << " id:" << producerId;
  // The map does not own the producer. Its entry lasts until OnClose or OnDestroyed reports back,
  // or until another producer with the same id takes its place.
  producers[producer->GetId()] = producer;
  return producer;
}

DataProducer* SendTransport::ProduceData(DataProducer::Listener* dataProducerListener, const std::string& label,
                                         const std::string& protocol, bool ordered, int maxRetransmits,
                                         int maxPacketLifeTime, const json& appData) {
  if (!hasSctpParameters) {
    SFU_LOG_ERROR(kTransportClass, "ProduceData",
                  "throwing SfuClientError: SctpParameters are mandatory when using data producer listener");
  }
  // In WebRTC the delivery guarantee follows from the two limits set below: with neither of them
  // the channel retransmits until the data arrives. With `negotiated` false and id -1, WebRTC
  // picks the stream id and announces the channel to the peer in-band.
  webrtc::DataChannelInit init;
  init.reliable = false;
  init.ordered = ordered;
  init.protocol = protocol;
  init.negotiated = false;
  init.id = -1;
  if (maxRetransmits != 0 && maxPacketLifeTime != 0) {
    SFU_LOG_ERROR(kTransportClass, "ProduceData",
                  "throwing SfuClientError: Cannot set both maxRetransmits and maxPacketLifeTime");
  }
  // Zero stands for "no limit given", so only a nonzero value is passed on. With maxRetransmits 3
  // and maxPacketLifeTime 0, a message is resent at most three times and no lifetime applies; a
  // limit of zero retransmissions cannot be requested this way.
  if (maxRetransmits != 0) init.maxRetransmits = maxRetransmits;
  if (maxPacketLifeTime != 0) init.maxRetransmitTime = maxPacketLifeTime;

  // Opened before the listener is asked, because OnProduceData passes on the stream parameters
  // that this call returns. If no channel comes back, the server is never contacted.
  Handler::DataChannel channel = sendHandler->SendDataChannel(label, init);
  if (!channel.dataChannel) return nullptr;

  std::string dataProducerId =
      sendListener->OnProduceData(this, channel.sctpStreamParameters, label, protocol, appData);
  auto* dataProducer = new DataProducer(this, dataProducerListener, dataProducerId, channel.dataChannel.get(),
                                        channel.sctpStreamParameters, appData);
  dataProducers[dataProducer->GetId()] = dataProducer;
  return dataProducer;
}

void SendTransport::NotifyRoomUserChange(uint64_t count) {
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "NotifyRoomUserChange", "throwing SfuClientInvalidStateError: SendTransport closed");
  }
  sendHandler->NotifyRoomUserChange(count);
}

void SendTransport::Close() {
  RTC_LOG(LS_INFO) << "SendTransport::Close()";
  if (closed) return;
  RTC_LOG(LS_INFO) << "if (this->closed)";
  // Set before anything else is shut down. A listener that calls Close again from a callback
  // returns at the top, and a producer closed from a callback does not reach StopSending on a
  // closed handler.
  closed = true;
  // The handler is closed before the producers are told, so sending has been shut down by the time
  // their listeners run.
  sendHandler->Close();
  RTC_LOG(LS_INFO) << "Transport::Close()";
  // Copies: a listener told here may close and remove its object.
  ForEachLive(producers, [](Producer* o) { o->TransportClosed(); });
  RTC_LOG(LS_INFO) << "auto& kv : this->producers";
  ForEachLive(dataProducers, [](DataProducer* o) { o->TransportClosed(); });
  RTC_LOG(LS_INFO) << "auto& kv : this->dataProducers";
}

void SendTransport::OnClose(Producer* producer) {
  // The entry goes first, so a ForEachLive loop in progress no longer finds this producer. The
  // sender is stopped only while the transport is open, since Close has already shut down the
  // whole handler.
  Forget(producers, producer);
  if (!closed) sendHandler->StopSending(producer->GetLocalId());
}

// Reached when a producer is destroyed; dropping the entry keeps Close and the destructor from
// following a dangling pointer. The handler is not involved.
void SendTransport::OnDestroyed(Producer* producer) { Forget(producers, producer); }

// Only the entry is dropped; unlike the close of a Producer, this makes no call to the handler.
void SendTransport::OnClose(DataProducer* dataProducer) { Forget(dataProducers, dataProducer); }

void SendTransport::OnDestroyed(DataProducer* dataProducer) { Forget(dataProducers, dataProducer); }

void SendTransport::OnReplaceTrack(const Producer* producer, webrtc::MediaStreamTrackInterface* newTrack) {
  // The handler knows a sender by the local id that Send returned, not by the server's producer
  // id, and the same goes for the calls below.
  sendHandler->ReplaceTrack(producer->GetLocalId(), newTrack);
}

void SendTransport::OnSetMaxSpatialLayer(const Producer* producer, uint8_t maxSpatialLayer) {
  sendHandler->SetMaxSpatialLayer(producer->GetLocalId(), maxSpatialLayer);
}

json SendTransport::OnGetStats(const Producer* producer) {
  if (closed) SFU_LOG_ERROR(kTransportClass, "OnGetStats", "throwing SfuClientInvalidStateError: SendTransport closed");
  return sendHandler->GetSenderStats(producer->GetLocalId());
}

void SendTransport::OnUpdateTemporalLayersNumber(const Producer* producer, int temporalLayersNumber) {
  sendHandler->UpdateTemporalLayersNumber(producer->GetLocalId(), temporalLayersNumber);
}

// ---- RecvTransport ----

RecvTransport::RecvTransport(Transport::Listener* listener, const std::string& id, const json& iceParameters,
                             const json& iceCandidates, const json& dtlsParameters, const json& srtpParameters,
                             const json& sctpParameters, const PeerConnection::Options* options,
                             const json* extendedRtpCapabilities, const json& appData)
    : Transport(listener, extendedRtpCapabilities, appData) {
  this->id = id;
  hasSctpParameters = sctpParameters.is_object();
  // The capabilities are not given to the receive handler; they stay in the base class only. This
  // constructor leaves the local DTLS and SRTP parameters as null JSON.
  recvHandler = std::make_unique<RecvHandler>(this, iceParameters, iceCandidates, dtlsParameters, srtpParameters,
                                              sctpParameters, options);
  handler = recvHandler.get();
}

RecvTransport::RecvTransport(Transport::Listener* listener, const PeerConnection::Options* options,
                             const json* extendedRtpCapabilities, const json& appData)
    : Transport(listener, extendedRtpCapabilities, appData) {
  // There is no SCTP argument to inspect here, so data consumers are allowed from the start.
  hasSctpParameters = true;
  recvHandler = std::make_unique<RecvHandler>(this, options);
  handler = recvHandler.get();
  // Called after the base pointer is set, so a callback during the setup that reaches a base
  // method finds the handler. Nothing else in this class hands out the two local parameter members
  // to be filled.
  recvHandler->SetupTransportV2("client", localDtlsParameters, localSrtpParameters);
}

RecvTransport::~RecvTransport() {
  // The consumers may outlive the transport, so they are cut off from it while the maps are still
  // intact.
  ForEachLive(consumers, [](Consumer* o) { o->DetachTransport(); });
  ForEachLive(dataConsumers, [](DataConsumer* o) { o->DetachTransport(); });
}

bool RecvTransport::Connect(const std::string& newId, const json& iceParameters, const json& iceCandidates,
                            const json& dtlsParameters, const json& srtpParameters, const json& sctpParameters) {
  id = newId;
  recvHandler->ConnectTransport(iceParameters, iceCandidates, dtlsParameters, srtpParameters, sctpParameters);
  return true;
}

Consumer* RecvTransport::Consume(Consumer::Listener* consumerListener, const std::string& consumerId,
                                 const std::string& streamId, const std::string& producerId, const std::string& kind,
                                 json* rtpParameters, const json& appData) {
  // The comparison is exact and case-sensitive: "Video" or an empty kind is invalid.
  const bool validKind = kind == "audio" || kind == "video";
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientInvalidStateError: RecvTransport closed");
  } else if (consumerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing id");
  } else if (producerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing producerId");
  } else if (!validKind) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: invalid kind");
  } else if (!rtpParameters) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing rtpParameters");
  } else if (!appData.is_object()) {
    RTC_LOG(LS_INFO) << "appData must be a JSON object";
  }
  // These conditions must end the call before the handler is used; rtpParameters in particular is
  // dereferenced when the consumer is built.
  if (closed || !validKind || !rtpParameters) return nullptr;

  const bool screen = kind == "video" && IsScreenStream(producerId);
  // Audio keeps the flag true whatever the configuration says. For video one of two switches
  // decides: producer id "a.b.c.3" follows enable_screen_av_sync, and "a.b.c.1" follows
  // enable_normal_av_sync.
  bool syncFlag = true;
  if (kind == "video") {
    syncFlag = screen ? ZRtcGlobalConfig::Instance()->enable_screen_av_sync
                      : ZRtcGlobalConfig::Instance()->enable_normal_av_sync;
  }
  RTC_LOG(LS_INFO) << "RecvTransport::Consume() producerId:" << producerId << " Sync:" << SyncText(syncFlag);

  RecvHandler::RecvData recvData = recvHandler->Receive(consumerId, kind, rtpParameters, syncFlag);
  // The handler reports failure through the local id "-1"; no consumer is created and nothing
  // enters the map.
  if (recvData.localId == "-1") return nullptr;
  if (screen && recvData.rtpReceiver) recvData.rtpReceiver->SetConsumerIsScreen();

  auto* consumer = new Consumer(this, consumerListener, consumerId, streamId, recvData.localId, producerId,
                                recvData.rtpReceiver, recvData.track, *rtpParameters, appData);
  consumers[consumer->GetId()] = consumer;
  return consumer;
}

DataConsumer* RecvTransport::ConsumeData(DataConsumer::Listener* dataConsumerListener, const std::string& consumerId,
                                         const std::string& producerId, const std::string& label,
                                         const std::string& protocol, const json& appData) {
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "ConsumeData", "throwing SfuClientInvalidStateError: RecvTransport closed");
  } else if (consumerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "ConsumeData", "throwing SfuClientTypeError: missing id");
  } else if (producerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "ConsumeData", "throwing SfuClientTypeError: missing producerId");
  } else if (!hasSctpParameters) {
    SFU_LOG_ERROR(kTransportClass, "ConsumeData",
                  "throwing SfuClientTypeError: Cannot use DataChannels with this transport. SctpParameters are "
                  "not set.");
  }
  // Ordered and without a retransmission or lifetime limit, so the channel is fully reliable in
  // WebRTC's terms.
  webrtc::DataChannelInit init;
  init.reliable = false;
  init.ordered = true;
  init.protocol = protocol;
  init.negotiated = false;
  init.id = -1;
  Handler::DataChannel channel = recvHandler->ReceiveDataChannel(label, init);
  if (!channel.dataChannel) return nullptr;

  auto* dataConsumer = new DataConsumer(dataConsumerListener, this, consumerId, producerId, channel.dataChannel.get(),
                                        channel.sctpStreamParameters, appData);
  dataConsumers[dataConsumer->GetId()] = dataConsumer;
  return dataConsumer;
}

void RecvTransport::Close() {
  if (closed) return;
  // The same order as in SendTransport::Close: flag, handler, then the objects. The flag keeps
  // OnClose from calling StopReceiving on a handler that is already closed.
  closed = true;
  recvHandler->Close();
  ForEachLive(consumers, [](Consumer* o) { o->TransportClosed(); });
  ForEachLive(dataConsumers, [](DataConsumer* o) { o->TransportClosed(); });
}

void RecvTransport::OnClose(Consumer* consumer) {
  Forget(consumers, consumer);
  // The handler finds the receiver by the local id from Receive, so the consumer must still be
  // alive here; forgetting it only removed the map entry.
  if (!closed) recvHandler->StopReceiving(consumer->GetLocalId());
}

json RecvTransport::OnGetStats(const Consumer* consumer) {
  if (closed) SFU_LOG_ERROR(kTransportClass, "OnGetStats", "throwing SfuClientInvalidStateError: RecvTransport closed");
  return recvHandler->GetReceiverStats(consumer->GetLocalId());
}

void RecvTransport::OnDestroyed(Consumer* consumer) { Forget(consumers, consumer); }

void RecvTransport::OnClose(DataConsumer* dataConsumer) { Forget(dataConsumers, dataConsumer); }

void RecvTransport::OnDestroyed(DataConsumer* dataConsumer) { Forget(dataConsumers, dataConsumer); }

// ---- StreamTransport ----

StreamTransport::StreamTransport(const std::string& parentId, Transport::Listener* listener,
                                 const PeerConnection::Options* options, const json* extendedRtpCapabilities,
                                 const json& appData)
    : Transport(listener, extendedRtpCapabilities, appData), parentId(parentId) {
  // The stream handler runs its peer connection with ICE transports type 4 on a copy of the options; the
  // caller's options are shared with later transports and stay as they are.
  streamHandler = std::make_unique<StreamHandler>(this, options);
  handler = streamHandler.get();
  // The local parameters are requested during construction, once the base pointer is set. No
  // transport parameters from the server exist at this point, so a null JSON value is passed in
  // their place.
  streamHandler->SetupTransport("client", localDtlsParameters, localSrtpParameters, json());
}

StreamTransport::~StreamTransport() {
  // Destroyed when its last owner lets go, without Close: the consumers still open are told, and none of
  // them calls into this transport afterwards.
  ForEachLive(consumers, [](Consumer* c) { c->TransportClosed(); });
  // A second pass over the map as it is now: consumers that were closed or destroyed while being
  // told have left it and are not touched. Detaching comes last because a listener in the first
  // pass may still call back into this object, whose members are all alive until the body ends.
  ForEachLive(consumers, [](Consumer* c) { c->DetachTransport(); });
}

Consumer* StreamTransport::Consume(Consumer::Listener* consumerListener, const std::string& consumerId,
                                   const std::string& producerId, const std::string& streamId,
                                   const std::string& kind, const std::string& answer, const json& appData) {
  const bool validKind = kind == "audio" || kind == "video";
  if (closed) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientInvalidStateError: StreamTransport closed");
  } else if (consumerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing id");
  } else if (producerId.empty()) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing producerId");
  } else if (!validKind) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: invalid kind");
  } else if (answer.empty()) {
    SFU_LOG_ERROR(kTransportClass, "Consume", "throwing SfuClientTypeError: missing answer");
  } else if (!appData.is_object()) {
    RTC_LOG(LS_INFO) << "appData must be a JSON object";
  }
  // The answer replaces the RTP parameters of RecvTransport::Consume as the required input, so an
  // empty one ends the call here.
  if (closed || !validKind || answer.empty()) return nullptr;

  // The screen test reads the stream id here, whereas RecvTransport reads the producer id. With
  // stream id "a.b.c.3" and kind "video" the consumer counts as screen; audio with the same id
  // does not.
  const bool screen = kind == "video" && IsScreenStream(streamId);
  bool syncFlag = true;
  if (kind == "video") {
    syncFlag = screen ? ZRtcGlobalConfig::Instance()->enable_screen_av_sync
                      : ZRtcGlobalConfig::Instance()->enable_stream_av_sync;
  }
  RTC_LOG(LS_INFO) << "StreamTransport::Consume() producerId:" << producerId << " StreamId:" << streamId
                   << " Sync:" << SyncText(syncFlag);

  RecvHandler::RecvData recvData = streamHandler->Receive(consumerId, kind, answer, syncFlag, localSrtpParameters);
  if (recvData.localId == "-1") return nullptr;
  if (screen && recvData.rtpReceiver) recvData.rtpReceiver->SetConsumerIsScreen();

  // The consumer gets null JSON for its RTP parameters, because this path receives an answer
  // string and has no such parameters to hand on.
  auto* consumer = new Consumer(this, consumerListener, consumerId, streamId, recvData.localId, producerId,
                                recvData.rtpReceiver, recvData.track, json(), appData);
  consumers[consumer->GetId()] = consumer;
  return consumer;
}

// Asks the handler directly and does not derive the result from the connectionState kept in the
// base class.
bool StreamTransport::IsConnected() const { return streamHandler->IsConnected(); }

void StreamTransport::Close() {
  if (closed) return;
  // Set first, so that a repeated or nested Close returns at once and Consume refuses new work
  // from the listeners told below.
  closed = true;
  streamHandler->Close();
  ForEachLive(consumers, [](Consumer* o) { o->TransportClosed(); });
}

// Unlike RecvTransport::OnClose, this leaves the handler running; it is shut down by Close.
void StreamTransport::OnClose(Consumer* consumer) { Forget(consumers, consumer); }

void StreamTransport::OnDestroyed(Consumer* consumer) { Forget(consumers, consumer); }

json StreamTransport::OnGetStats(const Consumer* consumer) {
  if (closed) SFU_LOG_ERROR(kTransportClass, "OnGetStats", "throwing SfuClientInvalidStateError: RecvTransport closed");
  return streamHandler->GetReceiverStats(consumer->GetLocalId());
}

}  // namespace sfuclient
