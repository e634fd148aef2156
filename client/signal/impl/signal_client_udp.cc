/*
 * Turns a message transport into request, response and event calls with status codes. Connect
 * installs the listeners and opens the link; Request and RequestSync emit a body and read
 * "status", "data" and "msg" from the reply. Registered events and successful Request replies also
 * go to the response sink, while link events go to the stats sink. The sinks are called under
 * lock_, whereas RequestSync uses its own mutexes, one event and a SyncCall shared with the reply
 * callback.
 */
#include "client/signal/impl/signal_client_udp.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "client/common/json_text.h"
#include "client/signal/impl/signal_client_udp_impl.h"
#include "client/signal/impl/signal_envelope.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

using json = nlohmann::json;

// The reply's "status"; a status that is not an integer reads as 0, a plain failure.
int ReplyStatus(const json& reply, bool* present) {
  *present = false;
  // Anything but an object has no status: 0 is returned and present stays false, which RequestSync
  // tells apart from a status of 0.
  if (!reply.is_object()) return 0;
  auto it = reply.find("status");
  if (it == reply.end()) return 0;
  *present = true;
  if (it->is_number_unsigned()) {
    const uint64_t s = it->get<uint64_t>();
    // Capped before the cast, because narrowing could turn a large number into a valid status:
    // 4294967297 cut to 32 bits would read as 1, a success.
    return s > 1000 ? 1000 : static_cast<int>(s);
  }
  if (it->is_number_integer()) {
    const int64_t s = it->get<int64_t>();
    // Out of the table's range either way.
    return s < -1000 || s > 1000 ? 1000 : static_cast<int>(s);
  }
  return 0;
}

std::string ReplyText(const json& reply, const char* member) {
  if (!reply.is_object()) return std::string();
  auto it = reply.find(member);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// State of one blocking request, shared by the waiting thread and the reply callback so that a
// late reply still finds it alive. The mutex guards the other fields.
struct SignalClientUdp::SyncCall {
  std::mutex mutex;
  bool waiting = true;
  // Reported when the wait ends without a status, as after DisConnect or a reply that has none. A
  // status of 1 sets it to 0.
  int code = -1505;
  std::string text;
};

SignalClientUdp::SignalClientUdp(PeerConnectionAdpterObserver* observer,
                                 rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, bool is_gm)
    : transport_(new SignalUdpClientImpl(observer, factory, is_gm)) {}

SignalClientUdp::SignalClientUdp(std::unique_ptr<SignalClientInterface> transport)
    : transport_(std::move(transport)) {}

// The transport's listeners capture this, so it goes while lock_ and the sinks still exist.
SignalClientUdp::~SignalClientUdp() { transport_.reset(); }

void SignalClientUdp::__Init() {
  transport_->set_open_listener([this](unsigned n) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Open: " << n;
    rtc::CritScope cs(&lock_);
    if (stats_sink_) stats_sink_(kSignalOpen, std::to_string(n));
  });
  transport_->set_close_listener([this](const int& reason) {
    RTC_LOG(LS_INFO) << "SignalClient::Close: " << reason;
    rtc::CritScope cs(&lock_);
    // Reason 3 is what the data-channel transport passes when the server made the client leave the
    // room.
    if (stats_sink_) stats_sink_(reason == 3 ? kSignalServerClose : kSignalClose, std::to_string(reason));
  });
  transport_->set_fail_listener([this](unsigned n) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Fail: " << n;
    rtc::CritScope cs(&lock_);
    if (stats_sink_) stats_sink_(kSignalFail, std::to_string(n));
  });
  transport_->on_error([this](const std::string& event, const int& code, const std::string& text) {
    rtc::CritScope cs(&lock_);
    if (error_sink_) error_sink_(event, code, text);
  });
  // Each Connect puts this value back, so SetTimeOut has to follow Connect.
  transport_->set_event_timeout(30000);
}

void SignalClientUdp::Connect(const std::string& url, const std::map<std::string, std::string>& query,
                              const std::string& bindIp, const std::string& sdkVersion,
                              const std::string& deviceType) {
  // Listeners come before connect, since the transport may report a failure from inside that call.
  __Init();
  if (!bindIp.empty()) transport_->set_bind_ip(bindIp);
  transport_->connect(url, query, sdkVersion, deviceType);
}

void SignalClientUdp::DisConnect() {
  transport_->close();
  RTC_LOG(LS_INFO) << "SignalClientUdp::DisConnect ";
  // A closed link answers no pending request: a blocking one still waiting is released here.
  std::lock_guard<std::mutex> guard(sync_mutex_);
  if (!sync_calls_.empty()) event_.Set();
}

void SignalClientUdp::OnResponse(const ResponseSink& sink) {
  rtc::CritScope cs(&lock_);
  response_sink_ = sink;
}

void SignalClientUdp::OnStats(const StatsSink& sink) {
  rtc::CritScope cs(&lock_);
  stats_sink_ = sink;
}

void SignalClientUdp::OnError(const ErrorCallback& sink) {
  rtc::CritScope cs(&lock_);
  error_sink_ = sink;
}

void SignalClientUdp::Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                              const ErrorCallback& onError) {
  transport_->emit(name, body, [this, name, onSuccess, onError](const std::string& replyText) {
    RTC_LOG(LS_INFO) << "SignalClientUdp::Request request : " << name;
    const json reply = zrtc::common::parseOutsideJson(replyText);
    bool present = false;
    // A reply that does not parse is read as null and so ends as status 0 with an empty text.
    const int status = ReplyStatus(reply.is_discarded() ? json() : reply, &present);
    if (status == 1) {
      std::string data = "null";
      // Status 1 can only come from an object, so the member lookup is valid here. Without "data"
      // the callbacks get the text "null".
      if (reply.contains("data")) data = SignalDump(reply["data"]);
      if (onSuccess) onSuccess(data);
      // Taken only after onSuccess has returned, so the caller's callback runs without lock_.
      rtc::CritScope cs(&lock_);
      if (response_sink_) response_sink_(name, data);
      return;
    }
    if (!onError) return;
    onError(name, SignalStatusToCode(status), reply.is_discarded() ? std::string() : ReplyText(reply, "msg"));
  });
}

// Blocks until the reply callback or DisConnect sets the event. It must not be called on the
// thread that delivers replies, which would then wait for itself.
void SignalClientUdp::RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                                  const ErrorCallback& onError) {
  RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync request: " << name << " body: " << RedactForLog(body);
  std::lock_guard<std::mutex> serial(sync_serial_);
  auto call = std::make_shared<SyncCall>();
  {
    std::lock_guard<std::mutex> guard(sync_mutex_);
    sync_calls_.push_back(call);
  }
  // Must come before emit: an offline transport answers from inside emit, and a later Reset would
  // wipe out that wake-up.
  event_.Reset();
  transport_->emit(name, body, [this, name, call](const std::string& replyText) {
    RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync response: " << name << " " << RedactForLog(replyText);
    std::lock_guard<std::mutex> guard(call->mutex);
    // A reply to a call that stopped waiting must not release the next one.
    if (!call->waiting) return;
    const json reply = zrtc::common::parseOutsideJson(replyText);
    bool present = false;
    const int status = ReplyStatus(reply.is_discarded() ? json() : reply, &present);
    if (present) {
      if (status == 1) {
        call->code = 0;
        if (reply.contains("data")) call->text = SignalDump(reply["data"]);
      } else {
        call->code = SignalStatusToCode(status);
        call->text = ReplyText(reply, "msg");
      }
    }
    call->waiting = false;
    // Set while call->mutex is held. The waiter needs that mutex before it can return, so this
    // wake-up cannot arrive after the next request has reset the event.
    event_.Set();
  });
  // No limit of its own: the wait relies on the transport answering a request that timed out, or
  // on DisConnect.
  event_.Wait(rtc::Event::kForever);
  int code;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(call->mutex);
    call->waiting = false;
    code = call->code;
    text = call->text;
  }
  {
    std::lock_guard<std::mutex> guard(sync_mutex_);
    sync_calls_.erase(std::remove(sync_calls_.begin(), sync_calls_.end(), call), sync_calls_.end());
  }
  if (code != 0) {
    if (onError) onError(name, code, text);
  } else if (onSuccess) {
    onSuccess(text);
  }
}

void SignalClientUdp::RegisterResponse(const std::string&, const std::string& name) {
  RTC_LOG(LS_INFO) << "SignalClientSio::__RegisterSocketEvent: " << name;
  transport_->on(name, [this, name](const std::string& data) {
    if (name != "ZRTC:Client:AudioVolumes") RTC_LOG(LS_INFO) << "SignalClientSio::On " << name;
    // The data-channel transport calls this with its own lock held, and lock_ is taken inside that
    // one. Code that holds lock_ must therefore not call the transport, or the two locks would be
    // taken in opposite orders.
    rtc::CritScope cs(&lock_);
    if (response_sink_) response_sink_(name, data);
  });
}

// Sinks run under lock_, so when this returns to another thread none is still running and none
// will start. Callbacks given to Request are kept by the transport and are not affected.
void SignalClientUdp::Clear() {
  rtc::CritScope cs(&lock_);
  RTC_LOG(LS_INFO) << "SignalClientUdp::Clear listener";
  response_sink_ = nullptr;
  stats_sink_ = nullptr;
  error_sink_ = nullptr;
}

void SignalClientUdp::SetTimeOut(long ms) { transport_->set_event_timeout(ms); }

bool SignalClientUdp::IsConnected() { return transport_->opened(); }

SignalNetWorkStats SignalClientUdp::UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) {
  return static_cast<SignalNetWorkStats>(transport_->get_current_network_stats(infos, scoreLimit));
}

void SignalClientUdp::SetOnline(bool online) { transport_->set_online(online); }

}  // namespace signal
}  // namespace client
}  // namespace zrtc
