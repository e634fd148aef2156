/*
 * Carries requests from the room client to whichever signalling client is current, and posts what
 * that client reports back to the room thread. Connect removes the previous client, publishes the
 * new one, installs the callbacks and only then starts the link; DisConnect takes the client out
 * and disposes of it, inline or on the garbage thread. The client pointer is guarded by
 * client_mutex_, and the bind address and network state by lock_. The handler map and the
 * callbacks have no lock, and events from the client read them in tasks on the room thread.
 * Handlers should be registered before Connect, which passes their names to the client.
 */
#include "client/signal/signal_manager_new.h"

#include <nlohmann/json.hpp>

#include "client/common/json_text.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/impl/signal_client_sio.h"
#include "client/signal/impl/signal_client_udp.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

long ConfigLong(const char* key, long def) {
  return config_manager::SDKConfigManager::getInstance()->getConfigLong(key, def);
}

}  // namespace

// The room thread and the invoker are borrowed and must outlive this object, while the garbage
// thread is owned and runs from here on. The leave timeout is read from the configuration once,
// here; the ignore count is read again for each new client.
SignalManagerNew::SignalManagerNew(rtc::Thread* roomThread, rtc::AsyncInvoker& invoker)
    : invoker_(invoker),
      room_thread_(roomThread),
      garbage_thread_(rtc::Thread::Create()),
      ignore_times_(static_cast<int>(ConfigLong("ignore_network_info_times", 0))),
      leave_timeout_(static_cast<int>(ConfigLong("signal_leave_room_timeout", 500))) {
  garbage_thread_->SetName("GarbageThread", nullptr);
  garbage_thread_->Start();
}

SignalManagerNew::~SignalManagerNew() {
  // The client's threads must not reach this object while it goes away.
  std::shared_ptr<SignalClient> client;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    // From here currentClient returns null, so later requests find no client. The mutex is
    // released before Clear, since it is not recursive and a call back into the manager would
    // otherwise deadlock.
    client.swap(client_);
  }
  if (client) client->Clear();
  garbage_thread_->Stop();
  client.reset();
}

// Returns a shared copy, so a caller can go on using the client after the lock is released, even
// if DisConnect swaps it out meanwhile.
std::shared_ptr<SignalClient> SignalManagerNew::currentClient() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  return client_;
}

std::string SignalManagerNew::StampRequestId(const std::string& body) {
  nlohmann::json doc = zrtc::common::parseOutsideJson(body);
  if (doc.is_discarded() || !doc.is_object()) {
    RTC_LOG(LS_ERROR) << "SignalManager request body is not a JSON object; sent as given";
    return body;
  }
  // Only the presence of the key is tested, so an existing id is kept whatever its value. A body
  // {"b":1,"a":2} goes out as a, b, requestId, because the JSON object sorts its keys.
  if (!doc.contains("requestId")) doc["requestId"] = rtc::CreateRandomUuid();
  // The replace handler substitutes invalid UTF-8 in strings; the default handler would throw from
  // dump.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SignalManagerNew::Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                               const ErrorCallback& onError) {
  std::shared_ptr<SignalClient> client = currentClient();
  // Without a client the request is dropped with a log line, and neither callback runs.
  if (!client) {
    RTC_LOG(LS_ERROR) << "SignalManager::Request failed: " << name << " " << RedactForLog(body);
    return;
  }
  RTC_LOG(LS_INFO) << "SignalManager::Request start " << name << " " << RedactForLog(body);
  std::string stamped = StampRequestId(body);
  // The reply callbacks capture the invoker and the thread instead of this, so a late reply does
  // not touch the manager. The strings are copied into the posted task because the references end
  // when the client's call returns.
  rtc::AsyncInvoker* invoker = &invoker_;
  rtc::Thread* room = room_thread_;
  auto success = [invoker, room, onSuccess, name](const std::string& reply) {
    if (!onSuccess) return;
    RTC_LOG(LS_INFO) << "SignalManager::Request " << name << " Success";
    invoker->AsyncInvoke<void>(RTC_FROM_HERE, room, [onSuccess, reply] { onSuccess(reply); });
  };
  auto error = [invoker, room, onError](const std::string& event, const int& code, const std::string& text) {
    if (!onError) return;
    RTC_LOG(LS_INFO) << "SignalManager::Request " << event << " Error";
    invoker->AsyncInvoke<void>(RTC_FROM_HERE, room, [onError, event, code, text] { onError(event, code, text); });
  };
  client->Request(name, stamped, success, error);
}

// Unlike Request, this hands the caller's callbacks to the client as they are, without posting
// them to the room thread. With no client, neither is called.
void SignalManagerNew::RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                                   const ErrorCallback& onError) {
  RTC_LOG(LS_INFO) << "SignalManager::RequestSync " << name << " " << RedactForLog(body);
  std::shared_ptr<SignalClient> client = currentClient();
  if (!client) {
    RTC_LOG(LS_ERROR) << "SignalManager::RequestSync failed: " << name;
    return;
  }
  std::string stamped = StampRequestId(body);
  // Leaving gets its own timeout, 500 unless configured, so that an unresponsive server does not
  // hold up the caller for long. If the link is not up, the method returns without sending or
  // calling back. Afterwards the client's timeout is set to 10000, whatever it was before.
  if (name == "ZRTC:Signal:LeaveRoom") {
    if (!client->IsConnected()) return;
    client->SetTimeOut(leave_timeout_);
    client->RequestSync(name, stamped, onSuccess, onError);
    client->SetTimeOut(10000);
    return;
  }
  client->RequestSync(name, stamped, onSuccess, onError);
}

void SignalManagerNew::InterruptSyncRequest() {
  if (!::ZRtcGlobalConfig::Instance()->interrupt_sync_request_on_disconnect_ex) return;
  std::shared_ptr<SignalClient> client = currentClient();
  if (!client) return;
  RTC_LOG(LS_INFO) << "SignalManager::InterruptSyncRequest";
  client->event_.Set();
}

void SignalManagerNew::Connect(const SignalType& type, const std::string& url,
                               const std::map<std::string, std::string>& query, const std::string& bindIp,
                               const std::string& sdkVersion, const std::string& deviceType,
                               PeerConnectionAdpterObserver* observer,
                               rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, bool is_gm) {
  ZRTC_TRACE_POINT("join-room", 104, "Connect");
  RTC_LOG(LS_INFO) << "SignalManager::Connect " << type << " " << url << " bind Ip:" << bindIp;
  SignalNetWorkStats last = GetNetWorkStats();
  // A state other than weak means the last link was not reset by DisConnect; this is logged and
  // connecting goes on.
  if (last != kSignalNetWeak) {
    RTC_LOG(LS_ERROR) << "SignalClient::Connect Error: last network status error " << last;
  }
  if (currentClient()) {
    RTC_LOG(LS_ERROR) << "SignalClient::Connect warning: last client exist";
    // The old client goes first, so two are never current at once. The new type decides how: for
    // type 0 the disposal is posted to the garbage thread, otherwise this call waits for it.
    DisConnect(type == 0, true);
  }
  std::unique_ptr<SignalClient> made;
  if (factory_) {
    made = factory_(type);
  } else if (type == 0) {
    made.reset(new SignalClientSio());
  } else {
    made.reset(new SignalClientUdp(observer, factory, is_gm));
  }
  // An installed factory may return null. The previous client is already gone by then, so the
  // manager is left without one.
  if (!made) return;
  std::shared_ptr<SignalClient> client(std::move(made));
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    client_ = client;
  }
  // Callbacks and event names must be in place before Connect, or events raised while connecting
  // would have nowhere to go.
  __InitSignalClient(client.get());
  client->Connect(url, query, bindIp, sdkVersion, deviceType);
}

void SignalManagerNew::DisConnect(bool async, bool disconnect) {
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect call " << async << " disconnect: " << disconnect;
  std::shared_ptr<SignalClient> client;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    // The swap lets only one caller obtain the client, so a repeated or concurrent call finds null
    // and returns without disposing of it twice.
    client.swap(client_);
  }
  if (!client) return;
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect start";
  client->Clear();
  {
    std::lock_guard<std::mutex> lock(lock_);
    bind_ip_.clear();
  }
  __SetNetworkStats(kSignalNetWeak);
  // The task holds the only reference, so the client is deleted where the task runs.
  auto dispose = [client = std::move(client), disconnect]() mutable {
    // When disconnect is false the link is not closed explicitly; the task just drops its
    // reference.
    if (disconnect) {
      RTC_LOG(LS_INFO) << "SignalManager::DisConnect client disconnect start";
      client->DisConnect();
      RTC_LOG(LS_INFO) << "SignalManager::DisConnect client disconnect end";
    }
    client.reset();
    RTC_LOG(LS_INFO) << "SignalManager::DisConnect client delete";
  };
  if (async) {
    own_invoker_.AsyncInvoke<void>(RTC_FROM_HERE, garbage_thread_.get(), std::move(dispose));
  } else {
    dispose();
  }
  RTC_LOG(LS_INFO) << "SignalManager::DisConnect end";
}

void SignalManagerNew::__InitSignalClient(SignalClient* client) {
  // UpdateNewWorkInfo counts this down, so each new client starts again with the configured number
  // of reports to ignore.
  ignore_times_ = static_cast<int>(ConfigLong("ignore_network_info_times", 0));
  client->OnResponse([this](const std::string& name, const std::string& data) { OnClientResponse(name, data); });
  client->OnStats([this](SignalStats stat, const std::string& text) { OnClientStats(stat, text); });
  client->OnError(
      [this](const std::string& event, const int& code, const std::string& text) { OnClientError(event, code, text); });
  RTC_LOG(LS_ERROR) << "SignalManager RegisterResponse : " << handlers_.size();
  // Names are passed on only here. A handler added by OnResponse after Connect is not announced to
  // the client until the next Connect.
  for (const auto& kv : handlers_) client->RegisterResponse(nsp_, kv.first);
}

void SignalManagerNew::OnClientResponse(const std::string& name, const std::string& data) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, room_thread_, [this, name, data] {
    // The lookup happens inside the posted task, so it sees the handlers as they are when the task
    // runs, not when the message arrived.
    auto handler = __GetBindEventResponse(name);
    if (!handler) {
      RTC_LOG(LS_ERROR) << "SignalManager::OnResponse failed: unRegister " << name << " " << handlers_.size();
      return;
    }
    if (name != "ZRTC:Client:AudioVolumes")
      RTC_LOG(LS_ERROR) << "SignalManager::OnResponse success: " << name << " " << RedactForLog(data);
    response r;
    r.data = data;
    handler(r);
  });
}

void SignalManagerNew::OnClientStats(SignalStats stat, const std::string& text) {
  // This runs at once on the reporting thread. Posted to the room thread, it would have to wait if
  // that thread were itself blocked in RequestSync.
  if (stat == kSignalFail) InterruptSyncRequest();
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, room_thread_, [this, stat, text] {
    // The bind address is consumed here and does not reach the stats callback; its arrival also
    // marks the network good.
    if (stat == kSignalBindIp) {
      RTC_LOG(LS_INFO) << "SignalManager::OnStats bind ip: " << text;
      __SetSignalBindIp(text);
      __SetNetworkStats(kSignalNetGood);
      return;
    }
    // The data-channel link reports no bind address: its opening alone marks the link up, so leaving still
    // tells the server. That holds over an "unknown" verdict too: the transport's first adapter list comes
    // before any path is selected, so the state is often unknown, not weak, by the time the link opens.
    if (stat == kSignalOpen) __SetNetworkStats(kSignalNetGood);
    if (stats_callback_) {
      RTC_LOG(LS_ERROR) << "SignalManager::OnStats success: " << stat << " " << text;
      stats_callback_(stat, text);
    } else {
      RTC_LOG(LS_ERROR) << "SignalManager::OnStats failed: " << stat << " " << text;
    }
  });
}

void SignalManagerNew::OnClientError(const std::string& event, int code, const std::string& text) {
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, room_thread_, [this, event, code, text] {
    if (error_callback_) {
      RTC_LOG(LS_ERROR) << "SignalManager OnError success: " << event << " " << code << " " << text;
      error_callback_(event, code, text);
    } else {
      RTC_LOG(LS_ERROR) << "SignalManager OnError failed: " << event << " " << code << " " << text;
    }
  });
}

void SignalManagerNew::OnResponse(const std::string& name, const std::function<void(const std::string&)>& handler) {
  // Registering a name again replaces its earlier handler. The wrapper gives every handler the
  // same response& signature for the map.
  handlers_[name] = [handler](response& r) { response_adapter::adapt_func(handler, r); };
}

void SignalManagerNew::OnStats(const std::function<void(SignalStats, const std::string&)>& callback) {
  stats_callback_ = callback;
}

void SignalManagerNew::OnError(const ErrorCallback& callback) { error_callback_ = callback; }

SignalNetWorkStats SignalManagerNew::UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos) {
  // With a count of 2, the first two calls see 2 and 1 and return unknown; the third sees 0 and
  // asks the client. Calls made without a client use up the count too. The early return leaves the
  // stored network state as it was.
  int n = ignore_times_;
  ignore_times_ = n - 1;
  std::shared_ptr<SignalClient> client = currentClient();
  if (n > 0 || !client) return kSignalNetUnknown;
  SignalNetWorkStats r = client->UpdateNewWorkInfo(infos, score_limit_);
  __SetNetworkStats(r);
  return r;
}

void SignalManagerNew::SetOnline(bool online) {
  if (auto client = currentClient()) client->SetOnline(online);
}

SignalNetWorkStats SignalManagerNew::GetNetWorkStats() {
  std::lock_guard<std::mutex> lock(lock_);
  return network_stats_;
}

// Empty until the client reports a bind address, and again after DisConnect has removed a client.
std::string SignalManagerNew::GetBindIp() {
  std::lock_guard<std::mutex> lock(lock_);
  return bind_ip_;
}

void SignalManagerNew::__SetSignalBindIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(lock_);
  bind_ip_ = ip;
}

void SignalManagerNew::__SetNetworkStats(SignalNetWorkStats stats) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stats != network_stats_) {
    RTC_LOG(LS_INFO) << "SignalManager::NetworkStat From " << network_stats_ << " to " << stats;
    network_stats_ = stats;
  }
}

std::function<void(response&)> SignalManagerNew::__GetBindEventResponse(const std::string& name) {
  auto it = handlers_.find(name);
  // An unknown name yields an empty function, which OnClientResponse tests for. A known handler is
  // returned as a copy, so replacing the map entry while it runs does not affect it.
  return it == handlers_.end() ? std::function<void(response&)>() : it->second;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
