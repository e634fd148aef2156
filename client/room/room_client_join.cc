// Joining: the join document, the connect parameters and the signalling link, the server's connect answer,
// the device and transports, the join request and its answer.
#include <algorithm>
#include <limits>
#include <thread>

#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/report/event_report.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "client/signal/string_utils.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_perf_monitor.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using internal::config;
using internal::configLong;
using internal::configTrue;

namespace {

// Passed with each step number from 101 to 118, so a join can be followed in the trace; 111 and
// 114 each mark two failure exits.
constexpr char kJoinTrace[] = "join-room";

// The join document for logs and reports: without the token.
json withoutToken(json document) {
  // The document arrives by value, so erasing here leaves the caller's copy, which still needs the
  // token for signalling, untouched. Only members directly under authInfo are removed.
  if (document.is_object()) {
    auto auth = document.find("authInfo");
    if (auth != document.end() && auth->is_object()) {
      auth->erase("token");
      auth->erase("zrtcToken");
    }
  }
  return document;
}

// Keeps a whole document within one report field: {"a":1,"b":2} becomes {"a":1;"b":2}, and line
// breaks turn into spaces. The result is for reading and no longer parses as JSON.
std::string reportField(std::string text) {
  for (char& c : text) {
    if (c == ',') c = ';';
    if (c == '\n') c = ' ';
  }
  return text;
}

// A number as a 32-bit integer, the way a cast to int32 takes it; floating-point values saturate.
int32_t toInt32(const json& value) {
  // Going through uint32 keeps the low 32 bits: 4294967297 gives 1 and 4294967295 gives -1.
  if (value.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
  if (value.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
  double d = value.get<double>();
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined in C++. 3e9 gives 2147483647, while -2.7 is cut to -2.
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// Keys that connect leaves out of the query text it logs and reports. They stay in the parameter
// map handed to the signalling link.
bool isSecretParameter(const std::string& key) { return key == "token" || key == "zrtcToken"; }

}  // namespace

// The work runs in the posted task, which holds its own copy of the document and a reference to
// the factory. The return value is 1 whatever the document contains; a refusal or the final
// outcome is told through roomResponse.
int RoomClient::joinRoom(const std::string& document, rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory) {
  post("joinRoom", [this, document, factory] {
    json doc = parseOutside(document);
    RTC_LOG(LS_ERROR) << "----joinRoom_w roomId:" << redactedText(document) << "_";
    ZRTC_TRACE_POINT(kJoinTrace, 101, "roomclient joinRoom");
    rtc::ZRtcPerfMonitor::Instance()->reset();
    userInfo_.joinTime = signal::getCurrentTime();
    // A new call id for each join; the joinRoom and joinRoomSuccess reports both carry it, which
    // ties them together.
    userInfo_.callId = rtc::CreateRandomUuid();
    isCloseBySignalServer = false;
    // Everything below looks up members by key, so any other kind of JSON ends the join here,
    // before the identity or the link is touched.
    if (!doc.is_object()) {
      RTC_LOG(LS_ERROR) << "RoomClient::joinRoom the join document is not a JSON object";
      roomResponse(-1000, signal::ZRTC_Signal_JoinRoom, "join document is not a JSON object");
      return;
    }
    // Read once per join. joinRoom_w and __OnResponseJoinRoom both go by these fields, so the two
    // transports are set up alike even if the configuration changes in between.
    rtlDirectSrtp_ = configTrue("rtl_direct_srtp");
    rtcDirectSrtp_ = configTrue("rtc_direct_srtp");
    enableSrtpAesGcm_ = ::ZRtcGlobalConfig::Instance()->enable_srtp_aes_gcm;

    json authInfo = doc.contains("authInfo") ? doc["authInfo"] : json();
    deviceInfo_ = doc.contains("deviceInfo") ? doc["deviceInfo"] : json();
    // Writing by key turns a null value into an object, but throws on an array or a string. The
    // check on authInfo lets only the two workable kinds through.
    if (hasMember(deviceInfo_, "deviceType") && (authInfo.is_object() || authInfo.is_null()))
      authInfo["deviceType"] = deviceInfo_["deviceType"];
    deviceType_ = textMember(deviceInfo_, "deviceType");
    osVersion_ = textMember(deviceInfo_, "osVersion");
    // Set first because int32Member leaves its target alone when the number is missing or out of
    // range; 1 is then what the join request carries.
    controlVersion_ = 1;
    int32Member(authInfo, "controlVersion", &controlVersion_);
    appData_ = doc.contains("appData") ? doc["appData"] : json();
    recordFileName_ = textMember(doc, "recordFileName");
    liveStreamName_ = textMember(doc, "liveStreamName");

    auto* configManager = config_manager::SDKConfigManager::getInstance();
    if (hasMember(authInfo, "appId")) {
      userInfo_.appId = textMember(authInfo, "appId");
      signal::setAppId(userInfo_.appId);
      configManager->setBaseInfo("appid", userInfo_.appId);
    }
    configManager->setBaseInfo("ostype", signal::getSDKBaseInfoByKey("osType"));
    if (hasMember(deviceInfo_, "deviceId")) signal::setDeviceId(textMember(deviceInfo_, "deviceId"));
    if (hasMember(authInfo, "token")) signal::setToken(textMember(authInfo, "token"));
    // A missing or out-of-range roomId keeps the value already in userInfo_. It has to be read
    // before the userRoomId step, which may use it.
    int32Member(authInfo, "roomId", &userInfo_.roomId);
    if (hasMember(authInfo, "userRoomId")) {
      userInfo_.userRoomId = textMember(authInfo, "userRoomId");
    } else if (authInfo.is_object() || authInfo.is_null()) {
      // Without a userRoomId the room number stands in as text, so roomId 42 sends "42". It is
      // written into authInfo because connect builds the link's parameters from there.
      authInfo["userRoomId"] = std::to_string(userInfo_.roomId);
    }
    configManager->setBaseInfo("userRoomId", userInfo_.userRoomId);
    int32Member(authInfo, "peerId", &userInfo_.peerId);
    if (hasMember(authInfo, "userId")) userInfo_.userId = textMember(authInfo, "userId");
    if (hasMember(authInfo, "nickName")) userInfo_.nickName = textMember(authInfo, "nickName");

    // Taken once, before connect can change the state. The new random draw, the start of timed
    // report sending and the configuration check run only for a client that was not online, not on
    // a repeated join.
    const bool wasOnline = roomManager_->isOnline();
    if (!wasOnline) {
      configManager->onJoinRoomAndReRandomABTest();
      ::ZRtcGlobalConfig::Instance()->onJoinRoom();
    }
    // Start of the duration that __ReportJoinRoomSuccess works out.
    joinStartTimeMs_ = signal::getCurrentTimeMS();
    const std::string appType = signal::getUserDeviceInfo("appType");
    RTC_LOG(LS_INFO) << "appType: " << appType;
    // The fields go by position, so the empty strings must stay. The token is removed before the
    // document is flattened into its field, and the random value is the one drawn just above for
    // this join.
    report("joinRoom", {reportField(dumpJson(withoutToken(doc))), userInfo_.callId, "1004", "", "", "",
                        wasOnline ? "1" : "0", configManager->configCurVer(),
                        std::to_string(configManager->configSource()), std::to_string(configManager->randomValue()),
                        appType, "", ::ZRtcGlobalConfig::Instance()->httplib_version});
    // With a report sink set, the timed sending to the server is not started.
    if (!wasOnline && !reportSink_) report::EventReport::getInstance()->startTimeSendServer();

    audioFec_ = configTrue("audio_fec");
    audioRetransOnRtx_ = configTrue("audio_retrans_on_rtx");
    // The transport sequence number counts as on only when both the sending and the receiving side
    // have it enabled.
    audioTransportSeq_ = configTrue("audio_send_transport_seq") && configTrue("audio_recv_transport_seq");
    sfuclient::Device::WebRtcStaticTrial trial;
    trial.audioFec = audioFec_ ? 1 : 0;
    trial.audioRtx = audioRetransOnRtx_ ? 1 : 0;
    sfuclient::Device().LoadStaticTrial(trial);

    RTC_LOG(LS_ERROR) << "----joinRoom_w factory_";
    // Must be set before connect, which hands the factory to the signalling link. authInfo_ keeps
    // the completed document, with the device type and userRoomId filled in above.
    factory_ = factory;
    authInfo_ = authInfo;
    if (enable_mas_ && factory_) factory_->SetMASObserver(this);
    RTC_LOG(LS_INFO) << "ZRTC join auth info: " << redactedJson(authInfo);
    RTC_LOG(LS_ERROR) << "----joinRoom_w roomId:" << userInfo_.roomId;
    // Cleared so that joinRoomSuccess cannot report the adapter of an earlier join.
    selectedAdapter_ = rtc::AdapterInfo();
    // 0 makes connect look up a dispatch or socket host; any other value, such as the default 1,
    // takes the HTTP host and renames the token.
    signalType_ = static_cast<int32_t>(configLong("rtc_udp_signal", 1));

    connect(authInfo, false);

    timerInvoker_.Clear();
    onTimerTick();
    if (!wasOnline && configTrue("check_update_zrtc_config")) configManager->checkAndUpdateZrtcConfig();
    ZRtcGlobalEventMonitor::Instance()->audioPlayout.startMonitor();
  });
  return 1;
}

// Opens the signalling link, for a first join or to resume a session. A first join resets the
// client; a reconnect only drops the old link and names the session it wants back. The answer
// comes in through __OnResponseConnect.
void RoomClient::connect(json authInfo, bool reconnect) {
  ZRTC_TRACE_POINT(kJoinTrace, 102, "roomclient connect");
  if (reconnect) {
    RTC_LOG(LS_INFO) << "connect state error";
    // The session id is what the server needs to resume the room. Without one the reconnect is
    // given up: the state is marked, the application gets -1011 and must join again.
    if (userInfo_.sid.empty()) {
      ZRTC_TRACE_POINT(kJoinTrace, 103, "error sid is empty");
      roomManager_->setReconnectState(ReconnectState::kNeedReconnect);
      roomResponse(-1011, signal::ZRTC_Event_Net_Disconnect, "Worker Error, Please RejoinRoom!");
      disconnectSignal();
      return;
    }
    disconnectSignal();
  } else {
    reset();
  }

  std::map<std::string, std::string> parameters;
  if (authInfo.is_object()) {
    for (auto it = authInfo.begin(); it != authInfo.end(); ++it) {
      // The room template is not sent as a parameter; its number becomes userMode, which later
      // decides whether the million-audio stream is set up.
      if (it.key() == "roomTemplate") {
        if (it->is_number()) userInfo_.userMode = toInt32(*it);
        continue;
      }
      // Only strings and numbers become parameters; booleans, nulls and nested values are dropped.
      // Numbers pass through toInt32, so 1.9 is sent as "1".
      if (it->is_string()) {
        parameters.emplace(it.key(), it->get<std::string>());
      } else if (it->is_number()) {
        parameters.emplace(it.key(), std::to_string(toInt32(*it)));
      }
    }
  }
  // emplace does not overwrite, so a key that authInfo already supplied wins over the value added
  // here and in the similar lines below.
  if (configTrue("rtc_force_tcp")) parameters.emplace("forceTcp", "true");
  if (rtc_force_h265_) {
    parameters.emplace("forceH264", "true");
    parameters.emplace("forceH265", "true");
  }
  RTC_LOG(LS_INFO) << "RoomClient::connect reconnect " << (reconnect ? 1 : 0) << " sid " << userInfo_.sid;
  // The old id travels as hsid and is cleared at once. __OnResponseConnect then finds no session,
  // and only isReconnected in the answer decides between resuming and a full join. Left in place,
  // the id would look like a live session and the join would be skipped even if the server had
  // lost the room.
  if (reconnect && !userInfo_.sid.empty()) {
    parameters.emplace("reconn", "1");
    parameters.emplace("hsid", userInfo_.sid);
    userInfo_.sid.clear();
  }

  std::string host;
  if (signalType_ != 0) {
    // This link type expects the token under zrtcToken. The assignment, unlike emplace, replaces a
    // zrtcToken that authInfo may have brought.
    auto token = parameters.find("token");
    if (token != parameters.end()) {
      std::string value = token->second;
      parameters.erase(token);
      parameters["zrtcToken"] = value;
    }
    host = signal::getHttpHost();
    RTC_LOG(LS_INFO) << "http host: " << host;
  } else {
    // Must come before the getters below. With no dispatch host known it waits for the lookup;
    // otherwise the lookup runs in the background and these reads may still give the earlier
    // values.
    getDispatchInfo();
    const std::string extranetIp = signal::getExtranetIp();
    if (!extranetIp.empty()) {
      RTC_LOG(LS_INFO) << "extranetIp:" << extranetIp;
      parameters.emplace("extranetIp", extranetIp);
    }
    const std::string cityCode = signal::getCityCode();
    if (!cityCode.empty()) parameters.emplace("cityCode", cityCode);
    const std::string dispatchHost = signal::getDispatchHost();
    if (!dispatchHost.empty()) {
      host = dispatchHost;
      RTC_LOG(LS_INFO) << "dispatch host:" << host;
    } else {
      host = signal::getSocketHost();
      RTC_LOG(LS_INFO) << "socket host:" << host;
    }
  }
  // Checked last on purpose: an overseas host, when set, overrides whichever host was chosen
  // above.
  const std::string overseas = signal::getOverseasHost();
  if (!overseas.empty()) {
    host = overseas;
    RTC_LOG(LS_INFO) << "Overseas host:" << host;
  }

  // A new id for each attempt, unlike callId, which stays the same across the reconnects of one
  // join.
  connectId_ = rtc::CreateRandomUuid();
  std::string query;
  for (const auto& kv : parameters) {
    if (isSecretParameter(kv.first)) continue;
    query += kv.first + "=" + kv.second + "&";
  }
  RTC_LOG(LS_INFO) << "signalStartConnect query_str:" << query;
  report("signalStartConnect", {host, reconnect ? "1" : "0", connectId_, query, "1004"});

  std::string bindIp;
  // Stays empty unless network selection is 1 and a listener can name the local address to bind.
  if (networkSelect_ == 1 && listener_) bindIp = listener_->OnStartConnection();
  signal_manager_->Connect(signalType_, host, parameters, bindIp, osVersion_, deviceType_, this, factory_,
                           enableGMSecurity_);
}

// Returns 1 only when a lookup made on the calling thread succeeded. 0 means either that it failed
// or that it was left to a background thread, so it cannot be read as a plain error.
int RoomClient::getDispatchInfo() {
  // Copied into locals because the detached thread may outlive this object; the lambda captures
  // these values and not this.
  const std::string appId = userInfo_.appId;
  const std::string userId = userInfo_.userId;
  const std::string userRoomId = userInfo_.userRoomId;
  const int32_t roomId = userInfo_.roomId;
  const int32_t peerId = userInfo_.peerId;
  if (!signal::getDispatchHost().empty()) {
    // A known host serves this connect; the answer refreshes it for the next one.
    std::thread([appId, userId, userRoomId, roomId, peerId] {
      http::HttpManager::getDespatchInfo(appId, userId, userRoomId, roomId, peerId, false, 0, 2);
    }).detach();
    return 0;
  }
  return http::HttpManager::getDespatchInfo(appId, userId, userRoomId, roomId, peerId, false, 0, 2) ? 1 : 0;
}

// Takes over the identity the server assigned, then either keeps the existing room or goes on to
// joinRoom_w.
void RoomClient::__OnResponseConnect(const std::string& text) {
  RTC_LOG(LS_ERROR) << "ZRTC_Client_Connect " << redactedText(text);
  json answer = parseOutside(text);
  if (!answer.is_object()) {
    ZRTC_TRACE_POINT(kJoinTrace, 111, "OnResponseConnect connect_result == false");
    roomResponse(-1009, signal::ZRTC_Signal_Connect, "connect answer is not a JSON object, please rejoinroom !");
    return;
  }
  // An answer without connectResult passes; only an explicit null or false counts as a refusal.
  if (answer.contains("connectResult") && (answer["connectResult"].is_null() || answer["connectResult"] == false)) {
    ZRTC_TRACE_POINT(kJoinTrace, 111, "OnResponseConnect connect_result == false");
    roomResponse(-1009, signal::ZRTC_Signal_Connect, "sio connect failed by connectResult = false, please rejoinroom !");
    return;
  }
  ZRTC_TRACE_POINT(kJoinTrace, 112, "OnResponseConnect");
  const bool isReconnected = answer.contains("isReconnected") && answer["isReconnected"].is_boolean() &&
                             answer["isReconnected"].get<bool>();
  // Kept so that getRouterRtpCapabilities can answer without another request to the server.
  if (const json* caps = objectMember(answer, "rtpCapabilities")) routerRtpCapabilities_ = *caps;
  auto* configManager = config_manager::SDKConfigManager::getInstance();
  const std::string sRoomId = textMember(answer, "sRoomId");
  if (!sRoomId.empty()) {
    userInfo_.sRoomId = sRoomId;
    int32_t value = 0;
    // The server's id is kept as text, and its leading digits become the number: "123abc" gives
    // 123, "abc" gives 0. An empty or missing id leaves the earlier values.
    userInfo_.roomId = parseInt32Prefix(sRoomId, &value) ? value : 0;
    configManager->setBaseInfo("roomid", sRoomId);
  }
  const std::string sPeerId = textMember(answer, "peerId");
  if (!sPeerId.empty()) {
    userInfo_.sPeerId = sPeerId;
    int32_t value = 0;
    userInfo_.peerId = parseInt32Prefix(sPeerId, &value) ? value : 0;
    configManager->setBaseInfo("peerid", sPeerId);
  }
  // Has to be read before the next line overwrites sid. It is true when the link came back by
  // itself, without connect having cleared the id.
  const bool hadSession = !userInfo_.sid.empty();
  userInfo_.sid = textMember(answer, "sid");
  // A link that came back (or a resumed session) keeps the room: no second join request.
  if (hadSession || isReconnected) return;
  joinRoom_w(text);
}

// Uses the capabilities from the connect answer when there are any, otherwise asks the server and
// waits. A failed request gives null, which joinRoom_w treats as nothing to load.
json RoomClient::getRouterRtpCapabilities(const std::string&) {
  if (!routerRtpCapabilities_.is_null()) return routerRtpCapabilities_;
  json body = {{"sdkVersion", osVersion_}, {"deviceType", deviceType_}};
  RTC_LOG(LS_ERROR) << "getRouterRtpCapabilities start: " << dumpJson(body);
  json reply;
  // Both callbacks write to a local by reference, so they must have finished by the time
  // RequestSync returns.
  signal_manager_->RequestSync(
      "ZRTC:Signal:GetRtpCapabilities", dumpJson(body), [&reply](const std::string& data) { reply = parseOutside(data); },
      [&reply](const std::string&, const int&, const std::string&) { reply = json(); });
  RTC_LOG(LS_ERROR) << "getRouterRtpCapabilities: " << dumpJson(reply);
  const json* caps = objectMember(reply, "rtpCapabilities");
  return caps ? *caps : json();
}

std::shared_ptr<sfuclient::PeerConnection::Options> RoomClient::buildPeerConnectionOptions() {
  auto options = std::make_shared<sfuclient::PeerConnection::Options>();
  options->factory = factory_.get();
  // Each bit is one kind of correction. With the default 7, video_rsfec keeps all three bits;
  // without it only bit 1 survives, and enable_video_rqfec then adds 4, giving 5.
  int64_t fec = configLong("fec_type", 7);
  if (configTrue("video_rsfec")) {
    fec |= 2;
  } else {
    fec &= 1;
  }
  if (configTrue("enable_video_rqfec")) fec |= 4;
  options->fecFlags = static_cast<uint16_t>(fec);
  webrtc::CryptoOptions crypto = enableSrtpAesGcm_ ? webrtc::CryptoOptions() : webrtc::CryptoOptions::NoGcm();
  RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client before set gm: enable_srtp_aes_gcm:" << enableSrtpAesGcm_
                   << " enableGMSecurity_:" << enableGMSecurity_.load()
                   << " crypto_options.enable_gm_security=" << crypto.srtp.enable_gm_security;
  // Set after the crypto options are built, since both ways of building them start from the
  // library's defaults.
  crypto.srtp.enable_gm_security = enableGMSecurity_;
  options->config.crypto_options = crypto;
  RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client after set gm: crypto_options.enable_gm_security="
                   << crypto.srtp.enable_gm_security;
  return options;
}

// Loads the device, creates the transports and sends the join request, in that order: the request
// carries the device's capabilities and the receive transport's local parameters.
void RoomClient::joinRoom_w(const std::string& text) {
  ZRTC_TRACE_POINT(kJoinTrace, 113, "start joinRoom_w");
  roomPeers_.clear();
  json caps = getRouterRtpCapabilities(text);
  // Rebuilt whenever there is a factory, so that new settings take effect. The object is a member
  // because __OnResponseJoinRoom uses it again for the send transport.
  if (factory_ || !peerConnectionOptions_) peerConnectionOptions_ = buildPeerConnectionOptions();
  sfuclient::PeerConnection::Options* options = peerConnectionOptions_.get();
  // The options object is shared and outlives this call, so DTLS is switched off only for the
  // steps below and restored on both the failing and the normal path.
  if (rtcDirectSrtp_) {
    options->config.enable_dtls_srtp = false;
    if (options->config.crypto_options) options->config.crypto_options->srtp.enable_gcm_crypto_suites = enableSrtpAesGcm_;
  }
  // The device must exist and not be loaded yet; one that is already loaded also ends in the -1000
  // response.
  const bool loadable = caps.is_object() && device_ && !device_->IsLoaded();
  if (loadable) {
    options->config.pc_kind = 0;
    device_->Load(caps, options, config("parse_sdp_use_regex") != "false");
  }
  // Capabilities the device refused leave it unloaded: there is nothing to join with.
  if (!loadable || !device_->IsLoaded()) {
    if (rtcDirectSrtp_) options->config.enable_dtls_srtp.reset();
    ZRTC_TRACE_POINT(kJoinTrace, 114, "Device not Loaded");
    roomResponse(-1000, signal::ZRTC_Signal_JoinRoom, "Device not Loaded!");
    return;
  }
  const uint16_t local = device_->GetFecFlags();
  const uint16_t remote = device_->GetRemoteVideoFecType();
  // Bit 2 is preferred over bit 1 when both sides have it: local 7 and remote 3 log 2, local 1 and
  // remote 3 log 1.
  RTC_LOG(LS_INFO) << "device load successfully localFEC:" << local << " RemoteFEC:" << remote
                   << " UsingFEC:" << ((local & remote & 2) ? 2 : (local & remote & 1) ? 1 : 0);
  InitTransportListener();
  const bool ok = CreateWebRTCTransports(text, options);
  if (rtcDirectSrtp_) options->config.enable_dtls_srtp.reset();
  if (!ok) {
    ZRTC_TRACE_POINT(kJoinTrace, 114, "CreateWebRTCTransports failed");
    return;
  }
  ZRTC_TRACE_POINT(kJoinTrace, 115, "ZRTC_Signal_NEW_JoinRoom request");
  // The local half of the receive transport goes out with the request; the server's half returns
  // in recvTransportInfo, and the two are joined in __OnResponseJoinRoom.
  const json dtls = recvTransport_ ? recvTransport_->GetLocalDtlsParameters() : json();
  const json srtp = recvTransport_ ? recvTransport_->GetLocalSrtpParameters() : json();
  const std::string body = signal::getJoinRoom(deviceInfo_, controlVersion_, recordFileName_, liveStreamName_,
                                               device_->GetRtpCapabilities(), device_->GetSctpCapabilities(), appData_,
                                               sdkCapabilities_->getLocalCapabilities(), dtls, srtp);
  // The success callback only traces, as the content of the answer is handled in
  // __OnResponseJoinRoom. A failure reaches the application from here.
  signal_manager_->Request(
      "ZRTC:Signal:JoinRoom", body,
      [](const std::string&) { ZRTC_TRACE_POINT(kJoinTrace, 116, "ZRTC_Signal_NEW_JoinRoom response success"); },
      [this](const std::string& name, const int& code, const std::string& message) {
        ZRTC_TRACE_POINT(kJoinTrace, 117, "ZRTC_Signal_NEW_JoinRoom response failed" + std::to_string(code));
        RTC_LOG(LS_INFO) << "send " << name << " failed: " << name << " " << code << " " << redactedText(message);
        roomResponse(-1000, signal::ZRTC_Signal_JoinRoom, "signal join room failed!!!" + std::to_string(code));
      });
}

// Applies the answer to the stored state, marks the room online, completes the transports and only
// then tells the application, so that its handler finds the room ready.
void RoomClient::__OnResponseJoinRoom(const std::string& text) {
  ZRTC_TRACE_POINT(kJoinTrace, 118, "OnResponseJoinRooms");
  RTC_LOG(LS_INFO) << "OnSignalResponse:: ZRTC_Signal_JoinRoom:" << redactedText(text);
  json answer = parseOutside(text);
  if (!answer.is_object()) {
    RTC_LOG(LS_ERROR) << "OnSignalResponse:: ZRTC_Signal_JoinRoom: the answer is not a JSON object";
    roomResponse(-1000, signal::ZRTC_Signal_JoinRoom, "join answer is not a JSON object");
    return;
  }

  int32_t subMode = 1;
  int32_t peerLimit = -1;
  if (!int32Member(answer, "videoSubMode", &subMode)) subMode = 1;
  if (!int32Member(answer, "videoSubModePeerLimit", &peerLimit)) peerLimit = -1;
  roomManager_->setVideoSubMode(subMode, peerLimit);
  if (answer.contains("sdkCapabilities")) sdkCapabilities_->setRemoteCapabilities(answer["sdkCapabilities"]);

  // The answer is a full picture of the room, so the old publishers are dropped before the list is
  // filled again; otherwise those who left in the meantime would stay.
  forgetAudioPublishers();
  if (answer.contains("streamInfos") && (answer["streamInfos"].is_array() || answer["streamInfos"].is_object())) {
    for (const json& info : answer["streamInfos"]) {
      rememberPeerUser(info);
      if (!hasMember(info, "kind") || !hasMember(info, "peerId")) continue;
      const std::string peer = textMember(info, "peerId");
      if (textMember(info, "kind") == "audio" && !peer.empty()) noteAudioStream(peer, textMember(info, "streamId"));
    }
  }

  if (const json* dataStreams = arrayMember(answer, "dataStreamInfos")) {
    json ids = json::array();
    json entries = json::array();
    for (const json& info : *dataStreams) {
      const std::string streamId = textMember(info, "streamId");
      if (streamId.empty()) {
        RTC_LOG(LS_ERROR) << "ZRTC_Signal_JoinRoom: a data stream without a text streamId: " << dumpJson(info);
        continue;
      }
      stream::StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
      if (record) {
        RTC_LOG(LS_INFO) << "ZRTC_Signal_JoinRoom: consumerInfo state:" << static_cast<int>(record->getState())
                         << " streamId:" << streamId;
        // A record in one of these states had a subscription under the old link. The old consumer
        // is closed and unsubscribed first, then the stream is collected for a new subscription.
        // Records in other states are left as they are.
        if (record->getState() == stream::SubscribeState::kSubscribing ||
            record->getState() == stream::SubscribeState::kSubscribed) {
          RTC_LOG(LS_INFO) << "ZRTC_Signal_JoinRoom resub data stream streamId:" << streamId;
          record->close();
          signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", dumpJson({{"streamIds", {streamId}}}), nullptr,
                                   nullptr);
          ids.push_back(streamId);
          entries.push_back({{"streamId", streamId}});
          record->setState(stream::SubscribeState::kSubscribing);
          record->isNeed = true;
        }
      } else {
        RTC_LOG(LS_INFO) << "ZRTC_Signal_JoinRoom: addDataConsumer:: streamId:" << streamId;
        // A stream seen for the first time only gets a record; it is not added to ids, so nothing
        // is subscribed for it here.
        auto* added = new stream::StreamConsumerInfo(streamId, std::make_unique<stream::ConsumerWrapper>());
        added->kind = stream::StreamType::kData;
        roomManager_->addConsumer(added);
      }
    }
    // All collected streams go out in one request, after their single unsubscribe requests.
    if (!ids.empty()) {
      const json body = {{"streamIds", ids}, {"subInfos", entries}};
      RTC_LOG(LS_INFO) << "ZRTC_Signal_JoinRoom SubscribeDataStreamsByInfo: " << dumpJson(body);
      signal_manager_->Request("ZRTC:Signal:SubscribeDataStreamsByInfo", dumpJson(body), nullptr, nullptr);
    }
  } else {
    RTC_LOG(LS_INFO) << " not find dataStreamInfos:";
  }

  if (const json* peers = arrayMember(answer, "peers")) {
    for (const json& peer : *peers) {
      const std::string peerId = textMember(peer, "peerId");
      if (!peerId.empty()) roomPeers_.insert(peerId);
      rememberPeerUser(peer);
      // These defaults hold unless readPeerPriority changes them, so a peer without c2pData is
      // still announced, with the default values.
      int32_t priority = default_remote_peer_priority_;
      int32_t indication = default_remote_downgrade_indication_;
      if (hasMember(peer, "c2pData")) {
        RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData found: "
                         << dumpJson(peer["c2pData"]);
        readPeerPriority(peerId, peer["c2pData"], &priority, &indication);
      } else {
        RTC_LOG(LS_INFO) << "[MAS][PEER_PRIORITY][C2P] peerId: " << peerId << " c2pData not found: " << dumpJson(peer);
      }
      notifyPeerPriority(peerId, static_cast<uint32_t>(priority), indication);
    }
    // One notice after the whole list, not one per peer.
    if (!roomPeers_.empty()) NotifyRoomUserChange();
  }

  // Added for the application, which receives this same document through roomResponse at the end.
  answer["sRoomId"] = userInfo_.sRoomId;
  answer["sPeerId"] = userInfo_.sPeerId;
  answer["roomTemplate"] = userInfo_.userMode;
  roomManager_->setReconnectState(ReconnectState::kNone);
  roomManager_->setRoomState(RoomState::kOnline);

  // These point into answer, so the members they refer to must not be replaced or erased before
  // the last use below.
  const json* sendInfo = objectMember(answer, "sendTransportInfo");
  const json* recvInfo = objectMember(answer, "recvTransportInfo");
  const json* audioList = arrayMember(answer, "fixAudioConsumerList");
  if (sendInfo && sendTransport_ && !sendTransport_->IsClosed()) {
    // A repeated answer: replacing the live transport would end what it publishes under the records.
    RTC_LOG(LS_WARNING) << "sendTransportInfo of a repeated join answer ignored: the send transport "
                        << sendTransport_->GetId() << " is live";
  } else if (sendInfo) {
    RTC_LOG(LS_SENSITIVE) << "sendTransportInfo " << redactedJson(*sendInfo);
    sfuclient::PeerConnection::Options* options = peerConnectionOptions_.get();
    if (options) {
      // The same temporary switch as in joinRoom_w, needed again because DTLS was restored there;
      // it is undone right after the transport is created.
      if (rtcDirectSrtp_) {
        options->config.enable_dtls_srtp = false;
        if (options->config.crypto_options)
          options->config.crypto_options->srtp.enable_gcm_crypto_suites = enableSrtpAesGcm_;
        RTC_LOG(LS_INFO) << "[GM_DEBUG] room-client sendTransport path: enable_gm_security="
                         << (options->config.crypto_options ? options->config.crypto_options->srtp.enable_gm_security
                                                            : -1);
      }
      options->config.pc_kind = 2;
    }
    createWebRTCTransport(dumpJson(*sendInfo), true, options);
    if (rtcDirectSrtp_ && options) options->config.enable_dtls_srtp.reset();
  }
  // The receive transport's server half comes with the answer whether or not the room has an audio channel.
  if (recvInfo) {
    if (recvTransport_) {
      // Missing or wrongly typed parameters are passed as null, which keeps the argument positions
      // the same with and without DTLS.
      const json dtls = objectMember(*recvInfo, "dtlsParameters") ? (*recvInfo)["dtlsParameters"] : json();
      const json srtp = arrayMember(*recvInfo, "srtpParameters") ? (*recvInfo)["srtpParameters"] : json();
      recvTransport_->Connect(textMember(*recvInfo, "id"), recvInfo->value("iceParameters", json()),
                              recvInfo->value("iceCandidates", json()), dtls, srtp,
                              recvInfo->value("sctpParameters", json()));
    } else {
      RTC_LOG(LS_INFO) << "__OnResponseJoinRoom recvTransport_ == null";
    }
  }
  // An answer without the list keeps the one already stored, and the step below then uses that.
  if (audioList) millionAudioInfo_ = *audioList;

  if (userInfo_.userMode == 2 && roomManager_->isSubscribeMillionStream()) {
    if (!millionAudioInfo_.is_null()) {
      RTC_LOG(LS_INFO) << "RoomClient::signal_joinroom::subscribeMillionAudioNEW";
      __CreateAudioConsumers(millionAudioInfo_);
    } else {
      RTC_LOG(LS_INFO) << "RoomClient::signal_joinroom::subscribeMillionAudio";
      // With no list at hand the server is asked for the channel's consumers, under a room id that
      // reflects the audio settings read in joinRoom.
      signal_manager_->Request("ZRTC:Signal:GetChannelConsumers",
                               signal::getRoomId(userInfo_.roomId, audioFec_, audioRetransOnRtx_, false), nullptr,
                               nullptr);
    }
  }

  roomResponse(1, signal::ZRTC_Signal_JoinRoom, dumpJson(answer));
  __ReportJoinRoomSuccess();
  signal_manager_->SetOnline(true);
  RTC_LOG(LS_INFO) << "OnSignalResponse:: ZRTC_Signal_JoinRoom End";
}

void RoomClient::__ReportJoinRoomSuccess() {
  // The duration runs from joinStartTimeMs_, so it covers connecting, loading and the join
  // request. It is called after the room state is set, which lets the online field reflect this
  // join.
  report("joinRoomSuccess",
         {userInfo_.callId, std::to_string(signal::getCurrentTimeMS() - joinStartTimeMs_), "1004",
          std::to_string(roomManager_->videoSubMode()), std::to_string(signalType_),
          roomManager_->isOnline() ? "1" : "0", signal::getUserDeviceInfo("appType"),
          std::to_string(static_cast<int>(selectedAdapter_.type)), ::ZRtcGlobalConfig::Instance()->httplib_version});
  onStatsJoinSucceeded();
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
