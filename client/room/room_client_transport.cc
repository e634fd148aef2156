// The shared send and receive transports: their creation (requested from the server, or made locally for
// the data-channel road), the transports' listener calls, a failed transport, and the network reports.
#include <cmath>
#include <limits>

#include "client/report/event_report.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/file_utils.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using internal::configTrue;

namespace internal {

// Turns a score, where lower is better, into 5 (best) to 1 (worst), or 0 for no rating. The
// thresholds must ascend, as the first match wins: with {100, 200, 300, 400}, 250 gives 3 and 400
// gives 1. An infinite score gives 1. NaN is caught first, because it fails every comparison and
// would otherwise end as 1.
int signalStrength(float score, const std::vector<int>& thresholds) {
  if (thresholds.size() < 4 || std::isnan(score)) return 0;
  if (score < thresholds[0]) return 5;
  if (score < thresholds[1]) return 4;
  if (score < thresholds[2]) return 3;
  if (score < thresholds[3]) return 2;
  return 1;
}

// lossRate is a percentage. The round trip time is scaled by 4 / -log10(loss): with an avgRtt of
// 100, no loss gives 100, 1% gives 200 and 10% gives 400.
float networkScoreOf(uint32_t avgRtt, float lossRate) {
  const float loss = lossRate / 100.0f;
  // Written as a negation so that NaN is caught along with zero and negative loss; log10 of any of
  // these has no usable value.
  if (!(loss > 0.0f)) return static_cast<float>(avgRtt);
  // Nothing gets through: the worst network, not (as log10(1) = 0 would make it) the best.
  if (loss >= 1.0f) return std::numeric_limits<float>::infinity();
  // loss lies strictly between 0 and 1 here, so its logarithm is negative and the minus sign makes
  // the factor positive.
  return static_cast<float>(avgRtt) * 4.0f * (-1.0f / std::log10(loss));
}

}  // namespace internal

namespace {

// The transport about to be made leaves the engine's own SCTP variant off unless both switches allow it.
bool standardSctpFor(bool isSend) {
  // The result is inverted: true means standard SCTP. The process-wide flag and the switch for
  // this direction must both be on to get false.
  const bool tmx = ::ZRtcGlobalConfig::Instance()->enable_tmxsctp &&
                   configTrue(isSend ? "enable_send_transport_tmxsctp" : "enable_recv_transport_tmxsctp");
  return !tmx;
}

// A const json must not be indexed with a key it lacks, so the lookup goes through find(); an
// absent member becomes JSON null.
json memberOrNull(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? json() : *it;
}

}  // namespace

// Null until InitTransportListener() has run.
sfuclient::Transport::Listener* RoomClient::sendTransportListenerForTesting() { return sendTransportListener_.get(); }
sfuclient::Transport::Listener* RoomClient::recvTransportListenerForTesting() { return recvTransportListener_.get(); }

void RoomClient::InitTransportListener() {
  // An existing listener is kept, because a send transport may still hold its raw pointer. This
  // has to run before a send transport is made: both creation methods refuse without the listener.
  if (!sendTransportListener_) sendTransportListener_ = std::make_unique<SendTransportListener>(this);
}

bool RoomClient::CreateWebRTCTransports(const std::string&, sfuclient::PeerConnection::Options* options) {
  // Null means the client's own options. Either way the object is changed below: pc_kind and
  // use_standard_sctp are overwritten for each transport.
  if (!options) options = peerConnectionOptions_.get();
  if (signalType_ != 0 && userInfo_.userMode != 1) {
    // The data-channel road: the receive transport's half travels in the join request, the send transport
    // comes with the join answer.
    options->config.pc_kind = 3;
    // No request to the server is made on this road, and no roomResponse on failure either: the
    // caller learns of it only from the return value.
    createWebRTCTransportV2(false, options);
    return recvTransport_ != nullptr;
  }
  // Both descriptions are fetched before anything is built, so a refusal of one leaves neither
  // transport made. Each call blocks, and the second is sent even if the first failed.
  const std::string send = requestCreateWebRTCTransport(true, json());
  const std::string recv = requestCreateWebRTCTransport(false, json());
  if (!send.empty() && !recv.empty()) {
    // One options object serves both transports in turn, so both fields must be set again before
    // each creation; pc_kind is 2 for send and 3 for receive.
    options->config.use_standard_sctp = standardSctpFor(true);
    options->config.pc_kind = 2;
    createWebRTCTransport(send, true, options);
    options->config.use_standard_sctp = standardSctpFor(false);
    options->config.pc_kind = 3;
    createWebRTCTransport(recv, false, options);
  }
  // createWebRTCTransport returns nothing, so a bad description or a missing device shows up only
  // as a transport pointer that is still null. Every failure on this road ends in the single -1000
  // response.
  if (send.empty() || recv.empty() || !sendTransport_ || !recvTransport_) {
    RTC_LOG(LS_ERROR) << "requestCreateWebRTCTransport failed!!!";
    roomResponse(-1000, signal::ZRTC_Signal_JoinRoom, "requestCreateWebRTCTransport failed!!!");
    return false;
  }
  return true;
}

// Returns the server's description as text, or an empty string on failure, which
// CreateWebRTCTransports tests for.
std::string RoomClient::requestCreateWebRTCTransport(bool isSend, const json& dtlsParameters) {
  RTC_LOG(LS_INFO) << (isSend ? "createSendWebRTCTransport" : "createRecvWebRTCTransport");
  const std::string body =
      signal::getCreateWebRtcTransport(false, device_->GetSctpCapabilities(), isSend, dtlsParameters);
  std::string result;
  // The callback writes to a local through a reference, which relies on RequestSync calling back
  // before it returns; with the non-blocking Request the reference would dangle.
  signal_manager_->RequestSync(
      "ZRTC:Signal:CreateWebRtcTransport", body,
      [&result](const std::string& data) {
        // The description carries the transport's connection parameters, so it is logged through
        // redactedText, as are server messages.
        RTC_LOG(LS_INFO) << "requestCreateWebRTCTransport success " << redactedText(data);
        result = data;
      },
      [](const std::string& name, const int& code, const std::string& message) {
        RTC_LOG(LS_ERROR) << "requestCreateWebRTCTransport failed " << name << " " << code << " "
                          << redactedText(message);
      });
  return result;
}

void RoomClient::createWebRTCTransport(const std::string& description, bool isSend,
                                       sfuclient::PeerConnection::Options* options) {
  // The text comes from the server and is checked before any member is read. Each early return
  // leaves the current transport untouched.
  const json info = parseOutside(description);
  if (!info.is_object() || textMember(info, "id").empty()) {
    RTC_LOG(LS_ERROR) << "createWebRTCTransport: the transport description is not an object with a text id";
    return;
  }
  // A join answer out of turn (no loaded device, no join of ours under way) makes no transport.
  if (!device_ || !device_->IsLoaded()) {
    RTC_LOG(LS_ERROR) << "createWebRTCTransport: no loaded device";
    return;
  }
  if (isSend && !sendTransportListener_) {
    RTC_LOG(LS_ERROR) << "createWebRTCTransport: no send transport listener, no join under way";
    return;
  }
  // A value of the wrong kind, such as a string for dtlsParameters, becomes null here. The three
  // memberOrNull values below are passed on with whatever type they have.
  const json dtls = objectMember(info, "dtlsParameters") ? info["dtlsParameters"] : json();
  const json srtp = arrayMember(info, "srtpParameters") ? info["srtpParameters"] : json();
  const std::string id = textMember(info, "id");
  const json ice = memberOrNull(info, "iceParameters");
  const json candidates = memberOrNull(info, "iceCandidates");
  const json sctp = memberOrNull(info, "sctpParameters");
  sfuclient::Transport* made = nullptr;
  if (isSend) {
    // reset() destroys the old transport only after the new one has been created, so for a moment
    // both exist. Closing first ends the old one's work before its successor starts; the receive
    // branch does the same.
    if (sendTransport_ && !sendTransport_->IsClosed()) sendTransport_->Close();
    sendTransport_.reset(device_->CreateSendTransport(sendTransportListener_.get(), id, ice, candidates, dtls, srtp,
                                                      sctp, options, json::object()));
    // A borrowed pointer for the event log below; the member keeps ownership.
    made = sendTransport_.get();
  } else {
    if (recvTransport_ && !recvTransport_->IsClosed()) recvTransport_->Close();
    recvTransport_.reset(device_->CreateRecvTransport(recvTransportListener_.get(), id, ice, candidates, dtls, srtp,
                                                      sctp, options, json::object()));
    made = recvTransport_.get();
  }
  // Each direction has its own switch and its own file, so two logs running at once do not write
  // over each other.
  if (made && configTrue(isSend ? "rtc_event_send_dump" : "rtc_event_recv_dump")) {
    made->startRtcEventLog(signal::getDumpFileNameByName(isSend ? "rtc_event_send.log" : "rtc_event_recv.log"));
  }
  if (isSend) NotifyRoomUserChange();
}

// Makes a transport without a server description: no id, ICE or DTLS values are passed in. Failure
// is only logged, so callers check the member pointer.
void RoomClient::createWebRTCTransportV2(bool isSend, sfuclient::PeerConnection::Options* options) {
  if (!device_ || !device_->IsLoaded() || (isSend && !sendTransportListener_)) {
    RTC_LOG(LS_ERROR) << "createWebRTCTransportV2: no loaded device or no listener";
    return;
  }
  // Set here as well as by the caller on the receive path, so calls for either direction get the
  // matching values.
  options->config.pc_kind = isSend ? 2 : 3;
  options->config.use_standard_sctp = standardSctpFor(isSend);
  if (isSend) {
    sendTransport_.reset(device_->CreateSendTransportV2(sendTransportListener_.get(), options, json::object()));
    NotifyRoomUserChange();
  } else {
    recvTransport_.reset(device_->CreateRecvTransportV2(recvTransportListener_.get(), options, json::object()));
  }
}

// Asks the server to accept the transport's DTLS parameters and blocks until it answers. The
// result goes back to the transport as the outcome of its OnConnect.
bool RoomClient::onTransportConnect(sfuclient::Transport* transport, const json& dtlsParameters,
                                    const json& srtpParameters, bool isSend) {
  if (isSend) {
    RTC_LOG(LS_ERROR) << "SendTransportListener::OnConnect " << transport->GetId();
  } else {
    RTC_LOG(LS_INFO) << "[INFO] RoomClient::RecvTransportListener::OnConnect(): " << transport->GetId();
  }
  const std::string body = signal::getConnectTransport(transport->GetId(), dtlsParameters, srtpParameters);
  // Stays false unless the success callback runs, so a refusal and a request that ends without
  // success are treated alike.
  bool accepted = false;
  signal_manager_->RequestSync(
      "ZRTC:Signal:ConnectWebRtcTransport", body,
      [&accepted, isSend](const std::string&) {
        accepted = true;
        RTC_LOG(LS_INFO) << "ZRTC:Signal:ConnectWebRtcTransport"
                         << (isSend ? " send transport connect Success" : " request Success");
      },
      [isSend](const std::string&, const int& code, const std::string& message) {
        RTC_LOG(LS_INFO) << "ZRTC:Signal:ConnectWebRtcTransport"
                         << (isSend ? " send transport connect failed: " : " request failed: ") << code << " "
                         << redactedText(message);
      });
  // Only the receive side reports the failure to the application; for the send side the false
  // return value and the log are the only signs.
  if (!accepted && !isSend) roomResponse(-1401, signal::ZRTC_Signal_ConnectWebRtcTransport, "onConnect error");
  return accepted;
}

void RoomClient::onTransportStateChange(const std::string& state, const char* side) {
  RTC_LOG(LS_INFO) << "[INFO] " << side << "::OnConnectionStateChange() [connectionState:" << state << "]";
  // Other states are only logged. "disconnected" in particular can recover without help, while
  // "failed" needs a reconnect.
  if (state != "failed") return;
  // From the transport's thread: a blocking request on the room thread would hold a posted interrupt back.
  signal_manager_->InterruptSyncRequest();
  // The state check is posted because it works on roomManager_, which belongs to the room thread.
  // It runs after the interrupt has freed that thread.
  post("OnConnectionStateChange", [this] { checkConnectionState(); });
}

void RoomClient::checkConnectionState() {
  RTC_LOG(LS_INFO) << "----rtc checkConnectionState isReconnecting: " << roomManager_->isReconnecting();
  // Both transports tend to fail together when the network goes, and each posts this check. The
  // test keeps a failure during a running reconnect, or after leaving, from being reported.
  if (!roomManager_->isOnline() || roomManager_->isReconnecting()) return;
  RTC_LOG(LS_INFO) << "----rtc checkConnectionState:failed tell top level";
  // Set before the report goes out, so that code reacting to the disconnect event finds the new
  // state.
  roomManager_->setReconnectState(ReconnectState::kNeedReconnect);
  roomResponse(1, signal::ZRTC_Event_Net_Disconnect, "{}");
}

// ---- Network adapters

void RoomClient::OnSelectAdapter(rtc::AdapterInfo info) {
  RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnSelectAdapterChange:" << static_cast<int>(info.type)
                   << " Ip:" << info.ip;
  // The adapter info is captured by value, since the task runs after this call has returned.
  post("OnSelectAdapter", [this, info] { onNetWorkChange(info); });
}

void RoomClient::OnAdpterInfo(const std::vector<rtc::NetWorkInfo>& infos) { UpdateNetworkInfo(infos); }

void RoomClient::onNetWorkChange(rtc::AdapterInfo info) {
  // May be called from any thread: off the room thread it posts itself and returns, so
  // selectedAdapter_ is written only on the room thread.
  if (!roomClientThread_->IsCurrent()) {
    post("onNetWorkChange", [this, info] { onNetWorkChange(info); });
    return;
  }
  if (roomManager_->isOnline()) {
    RTC_LOG(LS_ERROR) << "[NetWork] RoomClient::onNetWorkChange  " << static_cast<int>(selectedAdapter_.type) << ":"
                      << selectedAdapter_.ip << " => " << static_cast<int>(info.type) << ":" << info.ip << " "
                      << (info.force ? "Force" : "Willingness");
    // Stored only while online; after leaving, the previous adapter stays. The listener below is
    // told in both cases.
    selectedAdapter_ = info;
  } else {
    RTC_LOG(LS_INFO) << "onNetWorkChange connect error: already leave room";
  }
  if (listener_) listener_->OnSelectAdapterChange(info);
}

void RoomClient::OnMediaNetWorkChange(bool changed) {
  RTC_LOG(LS_INFO) << "OnMediaNetWorkChange: " << changed;
  if (listener_) listener_->OnMediaNetWorkChange(changed);
}

void RoomClient::UpdateNetworkInfo(const std::vector<rtc::NetWorkInfo>& infos) {
  // The list is copied into the task, because the caller's vector may be gone when the room thread
  // gets to it.
  post("UpdateNetworkInfo", [this, infos] { updateNetworkInfo_w(infos); });
}

// Runs on the room thread. The raw figures become scored records, which go to the signalling
// manager first, then to the listener as a list, and last to the listener as a JSON summary of the
// selected adapter.
void RoomClient::updateNetworkInfo_w(const std::vector<rtc::NetWorkInfo>& infos) {
  std::vector<ZRTCNetWorkInfo> records;
  for (const rtc::NetWorkInfo& in : infos) {
    ZRTCNetWorkInfo record;
    record.ip = in.ip;
    record.type = static_cast<int32_t>(in.type);
    record.avgRtt = in.avgRtt;
    record.gatewayRtt = in.gatewayRtt;
    record.lossRate = in.lossRate;
    // The same score serves the signalling manager's check and the strength level below. Total
    // loss makes it infinite, which is rated 1.
    record.score = internal::networkScoreOf(in.avgRtt, in.lossRate);
    record.isSelect = in.isSelect;
    RTC_LOG(LS_INFO) << "[NetWork] type = " << record.type << " ip:" << record.ip << " avgRtt:" << record.avgRtt
                     << " lossRate:" << record.lossRate << " score: " << record.score
                     << " isSelect: " << record.isSelect << " gatewayRtt: " << record.gatewayRtt;
    // When a report sink is set, the process-wide reporter is left alone. Otherwise it gets the
    // figures of the selected adapter only.
    if (record.isSelect && !reportSink_) {
      report::EventReport::getInstance()->updateNetworkInfo(static_cast<int>(record.avgRtt), record.lossRate);
    }
    records.push_back(record);
  }
  // The weak warning is sent before the network list, so a listener gets it ahead of the figures
  // that caused it.
  if (signal_manager_->UpdateNewWorkInfo(records) == signal::kSignalNetWeak) {
    RTC_LOG(LS_INFO) << "zrtc network signal weak";
    if (listener_) listener_->OnSignalWorkWeak();
  }
  if (listener_) listener_->OnNetworkState(records);
  const std::vector<int> thresholds = internal::networkScore();
  json state;
  // With fewer than four thresholds, or no selected record, `state` remains JSON null; the
  // listener is called with its dump all the same.
  if (thresholds.size() >= 4) {
    for (const ZRTCNetWorkInfo& record : records) {
      // There is no break: if several records are selected, the last one's values overwrite the
      // earlier ones.
      if (!record.isSelect) continue;
      const int strength = internal::signalStrength(record.score, thresholds);
      // Zero means no rating, so the key is left out rather than sent as a level.
      if (strength > 0) state["signalStrength"] = strength;
      state["avgRtt"] = record.avgRtt;
      // The percentage becomes a fraction, so 5 is sent as 0.05. There is one measured rate, and
      // both directions carry it.
      state["networkLossUp"] = record.lossRate / 100.0;
      state["networkLossDown"] = record.lossRate / 100.0;
      state["gatewayRtt"] = record.gatewayRtt;
    }
  }
  if (listener_) listener_->OnNetworkState(dumpJson(state));
}

std::string RoomClient::getSendTransportStats() {
  // The transport is used only on the room thread, so the caller blocks until that thread has run
  // the lambda. Without a transport the result is an empty array; getRecvTransportStats works the
  // same way.
  return roomClientThread_->Invoke<std::string>(RTC_FROM_HERE, [this] {
    return dumpJson(sendTransport_ ? sendTransport_->GetStats() : json::array());
  });
}

std::string RoomClient::getRecvTransportStats() {
  return roomClientThread_->Invoke<std::string>(RTC_FROM_HERE, [this] {
    return dumpJson(recvTransport_ ? recvTransport_->GetStats() : json::array());
  });
}

// ---- The nested listeners

bool RoomClient::SendTransportListener::OnConnect(sfuclient::Transport* transport, const json& dtlsParameters,
                                                  const json& srtpParameters) {
  // Runs on the thread that calls the listener and holds it for the length of the blocking
  // request; nothing is posted.
  return client_->onTransportConnect(transport, dtlsParameters, srtpParameters, true);
}

void RoomClient::SendTransportListener::OnConnectionStateChange(sfuclient::Transport*, const std::string& state) {
  client_->onTransportStateChange(state, "SendTransportListener");
}

void RoomClient::SendTransportListener::OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo info) {
  // Only logged: adapter changes are taken from the receive transport, so a switch seen by both is
  // not reported twice.
  RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnSelectAdapterChange:" << static_cast<int>(info.type)
                   << " Ip:" << info.ip;
}

// Ignored for the same reason: the receive listener feeds the network reports.
void RoomClient::SendTransportListener::OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>&) {}

void RoomClient::SendTransportListener::OnMediaNetWorkChange(sfuclient::Transport*, bool changed) {
  RTC_LOG(LS_INFO) << "[NetWork] RoomClient::OnMediaNetWorkChange:" << (changed ? "true" : "false");
  // The task captures the room client instead of this listener object, so it does not depend on
  // the listener still existing when it runs.
  RoomClient* client = client_;
  client_->post("OnMediaNetWorkChange", [client, changed] { client->OnMediaNetWorkChange(changed); });
}

bool RoomClient::RecvTransportListener::OnConnect(sfuclient::Transport* transport, const json& dtlsParameters,
                                                  const json& srtpParameters) {
  return client_->onTransportConnect(transport, dtlsParameters, srtpParameters, false);
}

void RoomClient::RecvTransportListener::OnConnectionStateChange(sfuclient::Transport*, const std::string& state) {
  client_->onTransportStateChange(state, "RecvTransportListener");
}

void RoomClient::RecvTransportListener::OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo info) {
  // Handed on to the room thread by OnSelectAdapter, which ends in the listener's
  // OnSelectAdapterChange.
  client_->OnSelectAdapter(info);
}

void RoomClient::RecvTransportListener::OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>& list) {
  // The source of the network reports: each list goes through UpdateNetworkInfo to be scored on
  // the room thread.
  client_->UpdateNetworkInfo(list);
}

// Ignored here, as the send listener is the one that forwards media network changes.
void RoomClient::RecvTransportListener::OnMediaNetWorkChange(sfuclient::Transport*, bool) {}

}  // namespace room
}  // namespace client
}  // namespace zrtc
