// What the C++ tests of the local service share: the SDK's settings pointed at a running service, one user
// of it (the SDK's signalling manager on a room thread of its own, with the notifications it listens to
// queued for the test thread), and listeners of the transport client that do nothing.
#ifndef TEST_SERVICE_SERVICE_TEST_USER_H_
#define TEST_SERVICE_SERVICE_TEST_USER_H_

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Transport.h"
#include "client/http/http_settings.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_manager_new.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/support/local_service.h"

namespace brisvel_test {

constexpr char kServiceSignKey[] = "0123456789abcdef0123456789abcdef";

inline std::map<std::string, std::string>& ServiceTuning() {
  static auto* values = new std::map<std::string, std::string>();
  return *values;
}

// The SDK's HTTP and signalling settings and tuning for `service` (environment 2, its CA, the test key).
inline void PointSdkAt(const LocalService& service) {
  zrtc::client::http::setHttpCaCertFile(service.caFile());
  zrtc::client::signal::setEnv(2);
  zrtc::client::signal::setHttpHost(service.origin());
  zrtc::client::signal::setColorSecretKey(kServiceSignKey);
  // No second attempt at a built-in fallback endpoint after a refused access request.
  ServiceTuning() = {{"zrtc_access_sdp_enable", "false"}};
  setGlobalConfigValueGetter([](const std::string& key) {
    auto it = ServiceTuning().find(key);
    return it == ServiceTuning().end() ? std::string() : it->second;
  });
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

inline void ResetSdkSettings() {
  zrtc::client::http::setHttpCaCertFile("");
  zrtc::client::signal::setHttpHost("");
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

// A request's outcome: {"ok": true, "data": json} or {"ok": false, "code": n, "text": ..}.
inline nlohmann::json Outcome(bool ok, const std::string& text, int code = 0) {
  if (ok) return {{"ok", true}, {"data", nlohmann::json::parse(text, nullptr, false)}};
  return {{"ok", false}, {"code", code}, {"text", text}};
}

// The connect parameters of a user, as the room client sends them on each road (0 socket.io, 1 data
// channel).
inline std::map<std::string, std::string> ServiceQuery(int road, const std::string& user, const std::string& room) {
  std::map<std::string, std::string> q = {{"userId", user}, {"userRoomId", room}, {"nickName", user + "-nick"},
                                          {"appId", "app-1"}, {"controlVersion", "1"}};
  q[road == 0 ? "token" : "zrtcToken"] = "token-of-" + user;
  return q;
}

class User {
 public:
  using json = nlohmann::json;

  // `notes`: the notification names queued (the connect answer and the join answer always are).
  User(int road, const std::string& origin, const std::map<std::string, std::string>& query,
       rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, std::vector<std::string> notes = {})
      : room_(rtc::Thread::Create()) {
    room_->SetName("RoomClientThread", nullptr);
    room_->Start();
    manager_.reset(new zrtc::client::signal::SignalManagerNew(room_.get(), invoker_));
    notes.push_back("ZRTC:Client:Connect");
    notes.push_back("ZRTC:Signal:JoinRoom");
    for (const std::string& n : notes) {
      manager_->OnResponse(n, [this, n](const std::string& data) {
        this->notes.Push({{"name", n}, {"data", json::parse(data, nullptr, false)}});
      });
    }
    manager_->OnStats([this](zrtc::client::signal::SignalStats s, const std::string& text) {
      this->notes.Push({{"name", "stats"}, {"stat", static_cast<int>(s)}, {"text", text}});
    });
    manager_->OnError([this](const std::string&, const int& code, const std::string& text) {
      this->notes.Push({{"name", "error"}, {"code", code}, {"text", text}});
    });
    manager_->Connect(road, origin, query, "", "9.9.9", "linux-test", nullptr, factory, false);
  }
  ~User() {
    manager_->DisConnect(false, true);
    manager_.reset();
    room_->Stop();
  }

  // The data of the first notification of that name not taken yet; null after `ms`.
  json Note(const std::string& name, int ms = 20000) {
    json n = notes.Take([&](const json& e) { return e["name"] == name; }, ms);
    return n.is_null() ? n : n["data"];
  }

  json RequestSync(const std::string& name, const json& body) {
    json out;
    manager_->RequestSync(
        name, body.dump(), [&](const std::string& data) { out = Outcome(true, data); },
        [&](const std::string&, const int& code, const std::string& text) { out = Outcome(false, text, code); });
    return out;
  }

  json Request(const std::string& name, const json& body, int ms = 20000) {
    auto done = std::make_shared<std::promise<json>>();
    manager_->Request(
        name, body.dump(), [done](const std::string& data) { done->set_value(Outcome(true, data)); },
        [done](const std::string&, const int& code, const std::string& text) {
          done->set_value(Outcome(false, text, code));
        });
    auto f = done->get_future();
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready ? f.get() : json();
  }

  // The room is joined: the data-channel link hands over what it held back.
  void SetOnline() { manager_->SetOnline(true); }

  JsonEventQueue notes;

 private:
  std::unique_ptr<rtc::Thread> room_;
  rtc::AsyncInvoker invoker_;
  std::unique_ptr<zrtc::client::signal::SignalManagerNew> manager_;
};

// Every listener a test's side of the transports implements, doing nothing; tests override what they use.
class QuietTransportListeners : public sfuclient::SendTransport::Listener,
                                public sfuclient::Producer::Listener,
                                public sfuclient::Consumer::Listener,
                                public sfuclient::DataProducer::Listener,
                                public sfuclient::DataConsumer::Listener {
 public:
  using json = nlohmann::json;
  bool OnConnect(sfuclient::Transport*, const json&, const json&) override { return true; }
  void OnConnectionStateChange(sfuclient::Transport*, const std::string&) override {}
  void OnSelectAdapterChange(sfuclient::Transport*, rtc::AdapterInfo) override {}
  void OnAdapterInfo(sfuclient::Transport*, const std::vector<rtc::NetWorkInfo>&) override {}
  void OnMediaNetWorkChange(sfuclient::Transport*, bool) override {}
  std::string OnProduce(sfuclient::SendTransport*, const std::string&, json, const json&) override { return ""; }
  std::string OnProduceData(sfuclient::SendTransport*, const json&, const std::string&, const std::string&,
                            const json&) override {
    return "";
  }
  void OnTransportClose(sfuclient::Producer*) override {}
  void OnSceneChanged(sfuclient::Producer*, int, bool) override {}
  void OnKeyFrameRequested(sfuclient::Producer*) override {}
  void OnTargetBitrateUpdated(sfuclient::Producer*, unsigned int) override {}
  void OnTransportClose(sfuclient::Consumer*) override {}
  void OnFirstPacketReceived(sfuclient::Consumer*) override {}
  void OnFirstFrameDecoded(sfuclient::Consumer*) override {}
  void OnSEIMessageReceived(sfuclient::Consumer*, const std::string&) override {}
  void OnOpen(sfuclient::DataProducer*) override {}
  void OnClose(sfuclient::DataProducer*) override {}
  void OnBufferedAmountChange(sfuclient::DataProducer*, uint64_t) override {}
  void OnTransportClose(sfuclient::DataProducer*) override {}
  void OnConnecting(sfuclient::DataConsumer*) override {}
  void OnOpen(sfuclient::DataConsumer*) override {}
  void OnClosing(sfuclient::DataConsumer*) override {}
  void OnClose(sfuclient::DataConsumer*) override {}
  void OnMessage(sfuclient::DataConsumer*, const webrtc::DataBuffer&) override {}
  void OnTransportClose(sfuclient::DataConsumer*) override {}
};

}  // namespace brisvel_test

#endif  // TEST_SERVICE_SERVICE_TEST_USER_H_
