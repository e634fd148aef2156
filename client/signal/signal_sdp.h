// JSON bodies of the signalling requests and the payloads the room client hands to its listener.
//
// Every builder returns one compact JSON object with its members in ascending byte order of their keys and
// text written as UTF-8 (bytes that are not valid UTF-8 become U+FFFD). Room and peer numbers are written as
// decimal text. No builder adds "requestId": the signalling manager does. None throws.
//
// "Non-empty" for a JSON argument means neither null nor an empty object nor an empty array.
#ifndef CLIENT_SIGNAL_SIGNAL_SDP_H_
#define CLIENT_SIGNAL_SIGNAL_SDP_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrtc {
namespace client {
namespace signal {

// "ZRTC:Signal:JoinRoom". "sctpCapabilities" carries "tmxSctp" 1 when the tuning flag enable_tmxsctp is set
// and the item "enable_send_transport_tmxsctp" is exactly "true" (else 0); the copy nested in
// "createRecvTransportInfo" uses "enable_recv_transport_tmxsctp". Record and live-stream names lose every
// space and are left out when nothing remains. "createRecvTransportInfo" (with the DTLS parameters, else the
// SRTP parameters) and "createSendTransport": 1 only when one of them is non-empty; "appData" only when it is
// an object.
std::string getJoinRoom(const nlohmann::json& device, int controlVersion, const std::string& recordFileName,
                        const std::string& liveStreamName, const nlohmann::json& rtpCapabilities,
                        const nlohmann::json& sctpCapabilities, const nlohmann::json& appData,
                        const nlohmann::json& sdkCapabilities, const nlohmann::json& dtlsParameters,
                        const nlohmann::json& srtpParameters);
// "ZRTC:Signal:LeaveRoom".
std::string getLeaveRoom(int roomId, int peerId);
// "ZRTC:Signal:UpdateNickName".
std::string getChangeNickName(int roomId, int peerId, const std::string& nickName);
// "ZRTC:Signal:CreateWebRtcTransport": "consuming" is !producing; "sctpCapabilities" (as given, null too)
// only for a consuming transport; "dtlsParameters" only when an object.
std::string getCreateWebRtcTransport(bool forceTcp, const nlohmann::json& sctpCapabilities, bool producing,
                                     const nlohmann::json& dtlsParameters);
// "ZRTC:Signal:ConnectWebRtcTransport": the DTLS parameters when non-empty, else the SRTP parameters when
// non-empty; with neither an error is logged and the body holds the transport id alone.
std::string getConnectTransport(const std::string& transportId, const nlohmann::json& dtlsParameters,
                                const nlohmann::json& srtpParameters);
// "ZRTC:Signal:Produce": "highPriority" clamped to 1..100 and left out for 0; "customStreamType" when
// non-empty.
std::string getProduce(const std::string& transportId, const std::string& kind, const long& deviceType,
                       const std::string& resolution, const std::string& streamName,
                       const nlohmann::json& rtpParameters, const long& highPriority,
                       const std::string& customStreamType, const nlohmann::json& appData);
// "ZRTC:Signal:DataProduce".
std::string getDataProduce(const std::string& transportId, const std::string& label, const std::string& protocol,
                           const nlohmann::json& sctpStreamParameters, const nlohmann::json& appData);
// "ZRTC:Signal:SubscribeDataStreamsByInfo": {"subInfos": the entries as given}.
std::string getSubscribeDataStreamsByInfo(const nlohmann::json& subInfos);
// "ZRTC:Signal:UnsubscribeStreams": {"streamIds"}.
std::string getUnsubscribeStreams(const std::vector<std::string>& streamIds);
// {"producerId"}: close, pause and resume of a producer.
std::string getProduceId(const std::string& producerId);
// {"consumerId"}: pause, resume and close of a consumer.
std::string getConsumerId(const std::string& consumerId);
// Subscribing: {"appData": {"noResume": 1}} with the stream ids, or with the entries as given (the by-SDP
// entries carry their own DTLS or SRTP side and "appData" {"tid"}).
std::string getSubscribeStreams(const std::vector<std::string>& streamIds);
std::string getSubscribeStreamsByInfo(const nlohmann::json& subInfos);
std::string getSubscribeStreamsBySdp(const nlohmann::json& subInfos);
// "ZRTC:Signal:ChangeConsumerPreferredLayers": each limit only when 0 or more (-1 leaves it out).
std::string getChangeConsumerPreferredLayers(const std::string& consumerId, int subModel, int spatialLayer,
                                             int maxDownLayer, int temporalLayer);
// "ZRTC:Signal:GetChannelConsumers": the flags as "1" or "0".
std::string getRoomId(int roomId, bool audioFec, bool audioRtx, bool audioTcc);
// "ZRTC:Signal:UpdateCustomStreamType".
std::string UpdateCustomStreamType(int peerId, const std::string& streamId, const std::string& customStreamType);
// "ZRTC:Signal:CloseMixStream": "toPushStreamUrl" when non-empty.
std::string getUnMixStream(int roomId, const std::string& destStreamId, const std::string& toPushStreamUrl);
// {"data": null, "method": "getRouterRtpCapabilities"}; the argument is not used.
std::string getRouterRtpCapabilities(unsigned int id);

// Chat messages: "msgId" and "groupId" only when non-empty.
std::string getToRoom(const std::string& msg, const std::string& msgId, const std::string& groupId);
std::string getToPeer(int peerId, const std::string& msg, const std::string& msgId, const std::string& groupId);
// "ZRTC:Signal:RevokeMessage": both members always.
std::string getRevokeMsg(const std::string& msgId, const std::string& groupId);

// Moderation and custom signals: the payload travels as "appData"."data".
std::string getAppData(const std::string& data);
std::string getPeerData(int targetPeerId, const std::string& data);
std::string getSignalToRoom(const std::string& eventName, const std::string& data);
std::string getSignalToPeer(int targetPeerId, const std::string& eventName, const std::string& data);

// Message-channel objects and the error object.
std::string getMsgToPeer(int peerId, const std::string& data);
std::string getMessage(const std::string& data);
nlohmann::json getMsgConnect(int peerId, const std::string& nickName);
nlohmann::json getOnError(int code, const std::string& error);

// Listener payloads.
std::string getConsumerResponse(const std::string& peerId, const std::string& streamId, const std::string& kind);
// {"errorMsg", "streams": [streamId]} and "fromPeer" when non-empty.
std::string getCloseProducerResponse(const std::string& errorMsg, const std::string& streamId,
                                     const std::string& fromPeer);
std::string getCloseProducerBySsrcResponse(const std::string& errorMsg, const std::vector<std::string>& streamIds);
// {"streamInfos": [{"kind": "video", "peerId", "streamId", "streamName"}]}: the peer is the second
// dot-separated part of the stream id, empty when the id has fewer parts. The first argument is not used.
std::string getStreamInfos(const std::string& unused, const std::string& streamId, const std::string& streamName);

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_SIGNAL_SDP_H_
