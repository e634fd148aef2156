/*
 * Turns plain arguments and ready-made JSON fragments into request bodies and listener payloads. A
 * builder fills one JSON object, leaves out optional members by its own test, and passes the
 * object to text(), the one place where it becomes a string; getMsgConnect and getOnError hand
 * back the object itself. Nothing is kept between calls. The join body alone depends on outside
 * state, a global flag and two configuration items, so its result can change with the same
 * arguments.
 */
#include "client/signal/signal_sdp.h"

#include <algorithm>

#include "client/config/zrtc_config_manager.h"
#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

using nlohmann::json;

// Compact, members in key order (the object's map order), UTF-8 out. Bytes that are not UTF-8 cannot be
// serialised; they become U+FFFD so that the body is still sent.
std::string text(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// Scalars count as non-empty whatever their value: an empty string, 0 and false all pass. A caller
// that needs an object must test for that itself.
bool nonEmpty(const json& v) { return !(v.is_null() || (v.is_object() && v.empty()) || (v.is_array() && v.empty())); }

// The result goes into the body as a quoted string, sign included, so -1 becomes "-1".
std::string decimal(int v) { return std::to_string(v); }

// The argument is a copy, so the caller's string stays as it was. remove() moves the kept
// characters to the front and erase() cuts off the tail. Only the space character goes: " my rec "
// becomes "myrec", while a tab stays.
std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The comparison is exact, so "TRUE", "1" or "true " with a trailing space count as off. An int is
// returned so that the body holds 1 or 0 and not true or false.
int tmxSctpFlag(bool tuning, const char* key) {
  bool configured = config_manager::SDKConfigManager::getInstance()->getConfigString(key) == "true";
  return tuning && configured ? 1 : 0;
}

// The capabilities with "tmxSctp" set. Anything but an object (or null, which becomes one) goes through
// unchanged: there is no member to set.
json withTmxSctp(const json& caps, int flag) {
  // Setting a member by key on a string, number or array would make the library throw, hence the
  // early return.
  if (!caps.is_object() && !caps.is_null()) {
    RTC_LOG(LS_ERROR) << "getJoinRoom sctpCapabilities is not an object";
    return caps;
  }
  json out = caps;
  // Works on a copy, so the same capabilities can be used twice with different flags. On null the
  // index operator first makes an object, giving {"tmxSctp":1} for flag 1, and a "tmxSctp" already
  // present is overwritten.
  out["tmxSctp"] = flag;
  return out;
}

// The data is stored as a string and not parsed, so JSON text passed in comes out quoted and
// escaped.
json appDataOf(const std::string& data) { return json{{"data", data}}; }

}  // namespace

// Device and the capability arguments are written even when null, whereas the names, the transport
// info and "appData" are left out when they don't qualify.
std::string getJoinRoom(const json& device, int controlVersion, const std::string& recordFileName,
                        const std::string& liveStreamName, const json& rtpCapabilities, const json& sctpCapabilities,
                        const json& appData, const json& sdkCapabilities, const json& dtlsParameters,
                        const json& srtpParameters) {
  bool tuning = ZRtcGlobalConfig::Instance()->enable_tmxsctp;
  // The send and receive items are read separately, so one body can carry 1 at the top level and 0
  // in the nested copy.
  int send_flag = tmxSctpFlag(tuning, "enable_send_transport_tmxsctp");
  int recv_flag = tmxSctpFlag(tuning, "enable_recv_transport_tmxsctp");

  json body = json::object();
  body["device"] = device;
  body["controlVersion"] = controlVersion;
  body["rtpCapabilities"] = rtpCapabilities;
  body["sctpCapabilities"] = withTmxSctp(sctpCapabilities, send_flag);
  body["sdkCapabilities"] = sdkCapabilities;
  std::string record = withoutSpaces(recordFileName);
  // The test comes after the spaces are removed, so a name made of spaces alone is left out too.
  if (!record.empty()) body["recordFileName"] = record;
  std::string live = withoutSpaces(liveStreamName);
  if (!live.empty()) body["liveStreamName"] = live;

  json recv_sctp = withTmxSctp(sctpCapabilities, recv_flag);
  // DTLS wins when both are given; the SRTP parameters are then dropped. With neither, both
  // transport members stay out of the body.
  if (nonEmpty(dtlsParameters)) {
    body["createRecvTransportInfo"] = {{"dtlsParameters", dtlsParameters}, {"sctpCapabilities", recv_sctp}};
    body["createSendTransport"] = 1;
  } else if (nonEmpty(srtpParameters)) {
    body["createRecvTransportInfo"] = {{"srtpParameters", srtpParameters}, {"sctpCapabilities", recv_sctp}};
    body["createSendTransport"] = 1;
  }
  // A stricter test than nonEmpty in one way and looser in another: the array [1] is left out, but
  // an empty object is written.
  if (appData.is_object()) body["appData"] = appData;
  return text(body);
}

std::string getLeaveRoom(int roomId, int peerId) {
  // Each inner brace pair starts with a string, which makes the library build an object. A flat
  // list of strings would become an array instead.
  return text({{"roomId", decimal(roomId)}, {"peerId", decimal(peerId)}});
}

std::string getChangeNickName(int roomId, int peerId, const std::string& nickName) {
  return text({{"roomId", decimal(roomId)}, {"peerId", decimal(peerId)}, {"nickName", nickName}});
}

std::string getCreateWebRtcTransport(bool forceTcp, const json& sctpCapabilities, bool producing,
                                     const json& dtlsParameters) {
  json body = {{"forceTcp", forceTcp}, {"producing", producing}, {"consuming", !producing}};
  if (!producing) body["sctpCapabilities"] = sctpCapabilities;
  // The test is for an object and not for non-empty, so {} is written as "dtlsParameters":{} while
  // an array or null is dropped.
  if (dtlsParameters.is_object()) body["dtlsParameters"] = dtlsParameters;
  std::string out = text(body);
  // The whole body goes to the log, DTLS parameters included.
  RTC_LOG(LS_INFO) << "getCreateWebRtcTransport: " << out;
  return out;
}

std::string getConnectTransport(const std::string& transportId, const json& dtlsParameters,
                                const json& srtpParameters) {
  json body = {{"transportId", transportId}};
  if (nonEmpty(dtlsParameters)) {
    body["dtlsParameters"] = dtlsParameters;
  } else if (nonEmpty(srtpParameters)) {
    body["srtpParameters"] = srtpParameters;
  } else {
    // An error is logged but the body is still returned, so the caller can't tell from the result
    // alone that the parameters were missing.
    RTC_LOG(LS_ERROR) << "getConnectTransport Error dtlsParameters and srtpParameters is empty";
  }
  return text(body);
}

std::string getProduce(const std::string& transportId, const std::string& kind, const long& deviceType,
                       const std::string& resolution, const std::string& streamName, const json& rtpParameters,
                       const long& highPriority, const std::string& customStreamType, const json& appData) {
  json body = {{"transportId", transportId}, {"kind", kind},
               {"deviceType", deviceType},   {"resolution", resolution},
               {"streamName", streamName},   {"rtpParameters", rtpParameters},
               {"appData", appData}};
  // 0 means no priority and adds no member. Others are raised to at least 1, then cut to at most
  // 100: -3 gives 1, 42 stays, 250 gives 100. The L suffixes are needed because min and max want
  // both arguments of one type.
  if (highPriority != 0) body["highPriority"] = std::min(100L, std::max(1L, highPriority));
  if (!customStreamType.empty()) body["customStreamType"] = customStreamType;
  return text(body);
}

// All members are written even when empty or null, so "protocol":"" and "appData":null do appear.
std::string getDataProduce(const std::string& transportId, const std::string& label, const std::string& protocol,
                           const json& sctpStreamParameters, const json& appData) {
  return text({{"transportId", transportId},
               {"label", label},
               {"protocol", protocol},
               {"sctpStreamParameters", sctpStreamParameters},
               {"appData", appData}});
}

std::string getSubscribeDataStreamsByInfo(const json& subInfos) {
  // Anything but an array is replaced by an empty one, so {} gives "subInfos":[].
  // getSubscribeStreamsByInfo has no such check and writes its argument as it stands.
  return text({{"subInfos", subInfos.is_array() ? subInfos : json::array()}});
}

std::string getUnsubscribeStreams(const std::vector<std::string>& streamIds) {
  return text({{"streamIds", streamIds}});
}

std::string getProduceId(const std::string& producerId) { return text({{"producerId", producerId}}); }

std::string getConsumerId(const std::string& consumerId) { return text({{"consumerId", consumerId}}); }

namespace {

// Shared by both subscribing builders below, so their "appData" stays the same.
json noResume() { return {{"noResume", 1}}; }

}  // namespace

std::string getSubscribeStreams(const std::vector<std::string>& streamIds) {
  return text({{"streamIds", streamIds}, {"appData", noResume()}});
}

std::string getSubscribeStreamsByInfo(const json& subInfos) {
  return text({{"subInfos", subInfos}, {"appData", noResume()}});
}

// The body has the same form as by info; what differs lies inside the entries, which are not
// looked at here.
std::string getSubscribeStreamsBySdp(const json& subInfos) { return getSubscribeStreamsByInfo(subInfos); }

std::string getChangeConsumerPreferredLayers(const std::string& consumerId, int subModel, int spatialLayer,
                                             int maxDownLayer, int temporalLayer) {
  json body = {{"consumerId", consumerId}, {"subModel", subModel}, {"spatialLayer", spatialLayer}};
  // 0 is a real limit and must be sent, so the test is for negative values. spatialLayer has no
  // such test and is written whatever its value.
  if (maxDownLayer >= 0) body["maxDownLayer"] = maxDownLayer;
  if (temporalLayer >= 0) body["temporalLayer"] = temporalLayer;
  return text(body);
}

std::string getRoomId(int roomId, bool audioFec, bool audioRtx, bool audioTcc) {
  // The flags travel as the strings "1" and "0", like the room number beside them, and not as JSON
  // booleans.
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  return text({{"roomId", decimal(roomId)},
               {"audioFec", flag(audioFec)},
               {"audioRtx", flag(audioRtx)},
               {"audioTcc", flag(audioTcc)}});
}

std::string UpdateCustomStreamType(int peerId, const std::string& streamId, const std::string& customStreamType) {
  // An empty type is written here, unlike in getProduce, which leaves it out.
  return text({{"peerId", decimal(peerId)}, {"streamId", streamId}, {"customStreamType", customStreamType}});
}

std::string getUnMixStream(int roomId, const std::string& destStreamId, const std::string& toPushStreamUrl) {
  json body = {{"roomId", decimal(roomId)}, {"destStreamId", destStreamId}};
  if (!toPushStreamUrl.empty()) body["toPushStreamUrl"] = toPushStreamUrl;
  return text(body);
}

std::string getRouterRtpCapabilities(unsigned int) {
  return text({{"data", nullptr}, {"method", "getRouterRtpCapabilities"}});
}

std::string getToRoom(const std::string& msg, const std::string& msgId, const std::string& groupId) {
  json body = {{"msg", msg}};
  if (!msgId.empty()) body["msgId"] = msgId;
  if (!groupId.empty()) body["groupId"] = groupId;
  return text(body);
}

std::string getToPeer(int peerId, const std::string& msg, const std::string& msgId, const std::string& groupId) {
  json body = {{"peerId", decimal(peerId)}, {"msg", msg}};
  if (!msgId.empty()) body["msgId"] = msgId;
  if (!groupId.empty()) body["groupId"] = groupId;
  return text(body);
}

std::string getRevokeMsg(const std::string& msgId, const std::string& groupId) {
  return text({{"msgId", msgId}, {"groupId", groupId}});
}

std::string getAppData(const std::string& data) { return text({{"appData", appDataOf(data)}}); }

std::string getPeerData(int targetPeerId, const std::string& data) {
  return text({{"appData", appDataOf(data)}, {"targetPeerId", decimal(targetPeerId)}});
}

std::string getSignalToRoom(const std::string& eventName, const std::string& data) {
  return text({{"appData", appDataOf(data)}, {"eventName", eventName}});
}

std::string getSignalToPeer(int targetPeerId, const std::string& eventName, const std::string& data) {
  return text({{"appData", appDataOf(data)}, {"eventName", eventName}, {"targetPeerId", decimal(targetPeerId)}});
}

std::string getMsgToPeer(int peerId, const std::string& data) {
  return text({{"data", data}, {"peerId", decimal(peerId)}});
}

std::string getMessage(const std::string& data) { return text({{"data", data}}); }

json getMsgConnect(int peerId, const std::string& nickName) {
  // The caller gets the object and has to serialise it. The replacement of bad UTF-8 done by
  // text() does not apply then: a plain dump() throws on such text in nickName.
  return {{"nickName", nickName}, {"peerId", decimal(peerId)}};
}

// The code stays a JSON number, unlike room and peer numbers.
json getOnError(int code, const std::string& error) { return {{"code", code}, {"error", error}}; }

std::string getConsumerResponse(const std::string& peerId, const std::string& streamId, const std::string& kind) {
  return text({{"kind", kind}, {"peerId", peerId}, {"streamId", streamId}});
}

std::string getCloseProducerResponse(const std::string& errorMsg, const std::string& streamId,
                                     const std::string& fromPeer) {
  // json::array keeps "streams" a list although there is just one id.
  json body = {{"errorMsg", errorMsg}, {"streams", json::array({streamId})}};
  if (!fromPeer.empty()) body["fromPeer"] = fromPeer;
  return text(body);
}

std::string getCloseProducerBySsrcResponse(const std::string& errorMsg, const std::vector<std::string>& streamIds) {
  // Starting from an array and not from a default value, which is null, makes an empty input come
  // out as []. Order and duplicates are kept.
  json streams = json::array();
  for (const auto& id : streamIds) streams.push_back(id);
  return text({{"errorMsg", errorMsg}, {"streams", streams}});
}

std::string getStreamInfos(const std::string&, const std::string& streamId, const std::string& streamName) {
  std::vector<std::string> parts = splitString(streamId, ".");
  // The size is checked before parts[1] is read: "r.p7.v.1" gives "p7", while "r" gives an empty
  // peer.
  std::string peer = parts.size() >= 2 ? parts[1] : std::string();
  json info = {{"kind", "video"}, {"peerId", peer}, {"streamId", streamId}, {"streamName", streamName}};
  return text({{"streamInfos", json::array({info})}});
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
