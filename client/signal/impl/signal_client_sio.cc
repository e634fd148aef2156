/*
 * Carries signalling requests and server events over a socket.io connection, converting between
 * JSON text and messages at the boundary. Connect installs the link listeners before it opens the
 * link; from then on link states, errors and registered events go to three sinks, each copied
 * under a lock and called outside it. Request answers through callbacks, while RequestSync parks
 * its caller on a SyncWait until an acknowledgement or a disconnect finishes it. Teardown
 * therefore follows a fixed order: take off the listeners, close the link, then release the
 * callers still waiting.
 */
#include "client/signal/impl/signal_client_sio.h"

#include <condition_variable>

#include <nlohmann/json.hpp>

#include "client/http/http_manager.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

const char kNamespace[] = "/client";

// Picks the two events whose handler must answer with a consumer id; see RegisterResponse.
bool IsConsumerEvent(const std::string& name) {
  return name == "ZRTC:Client:Consumers" || name == "ZRTC:Client:DataConsumers";
}

// Returns a pointer into the object's own map, valid while the message lives, or null when the
// message is no object or lacks the key. The entry found may itself be a null message, which is
// why callers test both levels.
const sio::message::ptr* Member(const sio::message::ptr& obj, const char* key) {
  if (!obj || obj->get_flag() != sio::message::flag_object) return nullptr;
  const auto& m = obj->get_map();
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// One blocking request's outcome; fulfilled once, by its acknowledgement or by the link's end.
struct SignalClientSio::SyncWait {
  // Guards the fields below. Once done is set Finish changes none of them, so RequestSync can read
  // them without the lock after its wait.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int code = 0;
  std::string text;
  void Finish(int c, const std::string& t) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first outcome wins: an acknowledgement that comes after the disconnect answer is
    // dropped.
    if (done) return;
    done = true;
    code = c;
    text = t;
    cv.notify_all();
  }
};

SignalClientSio::SignalClientSio() = default;

// The link is closed before the members its listeners use go away (they die before the connection).
SignalClientSio::~SignalClientSio() {
  // Handlers installed by this class capture this, so they come off before the close, which could
  // still deliver events.
  client_.clear_con_listeners();
  client_.clear_socket_listeners();
  client_.socket(kNamespace)->off_all();
  client_.socket("/")->off_error();
  client_.sync_close();
  __ReleaseSyncWaits();
}

SignalClient::ResponseSink SignalClientSio::responseSink() {
  // The caller gets a copy and runs it without the lock, so a sink may itself call Clear or set
  // another sink without deadlock. In turn, Clear does not wait for a sink that has already been
  // copied out.
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return response_sink_;
}
SignalClient::StatsSink SignalClientSio::statsSink() {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return stats_sink_;
}
SignalClient::ErrorCallback SignalClientSio::errorSink() {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return error_sink_;
}

void SignalClientSio::__Init() {
  // No automatic retries: a lost link is reported through the stats sink, and connecting again is
  // left to the caller.
  client_.set_reconnect_attempts(0);
  client_.set_logger_listener([](const std::string& line) { RTC_LOG(LS_INFO) << "Sio log: " << line; });
  client_.set_session_listener([this](const std::string& sid) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Session: " << sid;
    // Sent as an object such as {"session":"abc"}, whereas the other link events carry plain text.
    if (auto sink = statsSink()) sink(kSignalSession, nlohmann::json({{"session", sid}}).dump());
  });
  client_.set_open_listener([this](unsigned n) {
    std::string ip = client_.get_bind_ip();
    RTC_LOG(LS_INFO) << "SignalClientSio::Open: " << n << " bind ip: " << ip;
    if (auto sink = statsSink()) {
      // The address goes out before the open event, so it is already known when the receiver
      // handles the opening.
      sink(kSignalBindIp, ip);
      sink(kSignalOpen, std::to_string(n));
    }
  });
  client_.set_close_listener([this](const sio::client::close_reason& r) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Close: " << r;
    if (auto sink = statsSink()) sink(r == sio::client::close_reason_server ? kSignalServerClose : kSignalClose, std::to_string(r));
  });
  client_.set_fail_listener([this](unsigned n) {
    RTC_LOG(LS_INFO) << "SignalClientSio::Fail: " << n;
    if (auto sink = statsSink()) sink(kSignalFail, std::to_string(n));
  });
  client_.socket("/")->on_error([this](const sio::message::ptr& msg) {
    std::string text = msg ? msg->get_string() : std::string();
    RTC_LOG(LS_INFO) << "SignalClientSio::Error: " << text;
    // No request belongs to this error, hence the empty name and code 0.
    if (auto sink = errorSink()) sink(std::string(), 0, text);
  });
  // Runs on each Connect and replaces an earlier SetTimeOut value, so a different timeout has to
  // be set after Connect.
  client_.socket(kNamespace)->set_event_timeout(10000);
}

void SignalClientSio::Connect(const std::string& url, const std::map<std::string, std::string>& query,
                              const std::string& bindIp, const std::string&, const std::string&) {
  // The query carries the access token; it is not logged.
  RTC_LOG(LS_INFO) << "SignalClientSio::Connect " << static_cast<const void*>(this);
  // Listeners go in before the link is opened, so that its first events find them.
  __Init();
  // One trusted-CA setting for every TLS link of the SDK.
  client_.set_ca_file(http::HttpManager::getCaCertFile());
  // An empty address leaves the current binding as it is.
  if (!bindIp.empty()) client_.set_bind_ip(bindIp);
  client_.connect(url, query);
}

void SignalClientSio::DisConnect() {
  RTC_LOG(LS_INFO) << "SignalClientSio::DisConnect ";
  // Taken off before the close, so a disconnect asked for here is not reported like a lost link.
  client_.clear_con_listeners();
  client_.clear_socket_listeners();
  client_.socket(kNamespace)->off_all();
  client_.sync_close();
  // Comes after the close, so an acknowledgement still arriving during it can win over the
  // disconnect answer.
  __ReleaseSyncWaits();
}

// A blocking request whose acknowledgement can no longer come is answered like one that timed out.
void SignalClientSio::__ReleaseSyncWaits() {
  std::vector<std::weak_ptr<SyncWait>> waits;
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    // Emptied by a swap, so that Finish runs without sync_mutex_ and the two mutexes are never
    // nested here.
    waits.swap(sync_waits_);
  }
  // The list holds weak pointers; a wait that no longer exists is skipped.
  for (auto& w : waits)
    if (auto s = w.lock()) s->Finish(SignalStatusToCode(-1), "\"disconnected\"");
}

void SignalClientSio::OnResponse(const ResponseSink& sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  response_sink_ = sink;
}
void SignalClientSio::OnStats(const StatsSink& sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  stats_sink_ = sink;
}
void SignalClientSio::OnError(const ErrorCallback& sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  error_sink_ = sink;
}

// Drops the sinks only. The link and the registered handlers stay, and later events find an empty
// sink and go nowhere.
void SignalClientSio::Clear() {
  RTC_LOG(LS_INFO) << "SignalClientSio::Clear listener";
  std::lock_guard<std::mutex> lock(sink_mutex_);
  response_sink_ = ResponseSink();
  stats_sink_ = StatsSink();
  error_sink_ = ErrorCallback();
}

sio::message::ptr SignalClientSio::__GetMessage(const std::string& json) {
  // codec_ holds one decode callback and parsing state for both directions, so conversions from
  // different threads have to take turns.
  std::lock_guard<std::mutex> lock(codec_mutex_);
  // Stays null when the decoder delivers no packet.
  sio::message::ptr result;
  codec_.set_decode_callback([&](const sio::packet& p) { result = p.get_message(); });
  // "42" marks a socket.io event inside an engine.io message, so the codec parses the JSON as if
  // it had come from the wire.
  codec_.put_payload("42" + json);
  codec_.reset();
  // The callback refers to the local result and must not outlive this call.
  codec_.set_decode_callback(sio::packet_manager::decode_callback_function());
  return result;
}

std::string SignalClientSio::__GetJson(const sio::message::ptr& msg) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    codec_.encode(sio::packet("/", msg, -1, false),
                  [&](bool, const std::shared_ptr<const std::string>& payload) { text += *payload; });
    codec_.reset();
  }
  // Cuts the packet prefix: 42{"a":1} becomes {"a":1}. A bare number or a missing message has none
  // of these characters and yields "{}", so callers get JSON text in either case.
  size_t pos = text.find_first_of("[{\"");
  if (pos == std::string::npos) {
    RTC_LOG(LS_WARNING) << "Error decoding json object Body: " << text;
    return "{}";
  }
  return text.substr(pos);
}

void SignalClientSio::Request(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                              const ErrorCallback& onError) {
  RTC_LOG(LS_INFO) << "SignalClientSio::Request: " << client_.get_bind_ip() << " " << name
                   << " body: " << RedactForLog(body);
  sio::message::list args(__GetMessage(body));
  // The callbacks are captured by value because Request returns before the reply arrives.
  client_.socket(kNamespace)->emit(name, args, [this, name, onSuccess, onError](const sio::message::list& reply) {
    // An empty acknowledgement becomes a null message, in which Member finds no status, so it ends
    // as a failure.
    sio::message::ptr first = reply.size() > 0 ? reply[0] : sio::message::ptr();
    std::string reply_text = __GetJson(first);
    RTC_LOG(LS_INFO) << "SignalClientSio::Request " << name << " response: " << RedactForLog(reply_text);
    const sio::message::ptr* status = Member(first, "status");
    // Success takes the integer 1; a string "1" or a boolean counts as failure.
    if (status && *status && (*status)->get_flag() == sio::message::flag_int && (*status)->get_int() == 1) {
      const sio::message::ptr* data = Member(first, "data");
      std::string text = __GetJson(data ? *data : sio::message::ptr());
      if (onSuccess) onSuccess(text);
      // Successful replies also reach the response sink under the request's name, after onSuccess.
      // Failures do not, nor do replies to RequestSync.
      if (auto sink = responseSink()) sink(name, text);
      return;
    }
    if (!onError) return;
    // A reply without an integer "status" counts as a plain failure.
    int code = (status && *status && (*status)->get_flag() == sio::message::flag_int)
                   ? SignalStatusToCode(static_cast<int>((*status)->get_int()))
                   : SignalStatusToCode(0);
    const sio::message::ptr* msg = Member(first, "msg");
    // The text remains JSON: a "msg" of busy arrives with its quotes, and a missing one as "{}".
    onError(name, code, __GetJson(msg ? *msg : sio::message::ptr()));
  });
}

void SignalClientSio::RequestSync(const std::string& name, const std::string& body, const SuccessCallback& onSuccess,
                                  const ErrorCallback& onError) {
  RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync request: " << name << " body: " << RedactForLog(body);
  // Shared with the acknowledgement handler, so a reply that comes after this call has returned
  // still finds valid memory.
  auto wait = std::make_shared<SyncWait>();
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    // Registered before the emit, so a disconnect at any later moment finds the wait and can
    // release it.
    sync_waits_.push_back(wait);
  }
  sio::message::list args(__GetMessage(body));
  client_.socket(kNamespace)->emit(name, args, [this, name, wait](const sio::message::list& reply) {
    sio::message::ptr first = reply.size() > 0 ? reply[0] : sio::message::ptr();
    RTC_LOG(LS_INFO) << "SignalClientSio::RequestSync response: " << name << " " << RedactForLog(__GetJson(first));
    const sio::message::ptr* status = Member(first, "status");
    if (status && *status && (*status)->get_flag() == sio::message::flag_int && (*status)->get_int() == 1) {
      const sio::message::ptr* data = Member(first, "data");
      wait->Finish(1, __GetJson(data ? *data : sio::message::ptr()));
      return;
    }
    int code = (status && *status && (*status)->get_flag() == sio::message::flag_int)
                   ? SignalStatusToCode(static_cast<int>((*status)->get_int()))
                   : SignalStatusToCode(0);
    const sio::message::ptr* msg = Member(first, "msg");
    wait->Finish(code, __GetJson(msg ? *msg : sio::message::ptr()));
  });
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    // There is no deadline here, so the caller depends on Finish being called and must not be the
    // thread that delivers acknowledgements. The predicate covers spurious wake-ups and a Finish
    // that ran before the wait began.
    wait->cv.wait(lock, [&] { return wait->done; });
  }
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    for (auto it = sync_waits_.begin(); it != sync_waits_.end();) {
      auto s = it->lock();
      // Removes this call's entry along with expired ones; erase already returns the next
      // position, so nothing is skipped.
      it = (!s || s == wait) ? sync_waits_.erase(it) : it + 1;
    }
  }
  // Both callbacks run on the calling thread with no lock held.
  if (wait->code == 1) {
    if (onSuccess) onSuccess(wait->text);
  } else if (onError) {
    onError(name, wait->code, wait->text);
  }
}

// DisConnect takes the handlers off "/client", so events have to be registered again before a
// later connection can deliver them.
void SignalClientSio::RegisterResponse(const std::string& nsp, const std::string& name) {
  const bool consumer_ack = IsConsumerEvent(name);
  RTC_LOG(LS_INFO) << "SignalClientSio::__RegisterSocketEvent: " << name;
  client_.socket(nsp)->on(name, sio::socket::event_listener_aux([this, name, consumer_ack](
                                                                   const std::string&, const sio::message::ptr& data,
                                                                   bool, sio::message::list& ack) {
    std::string text = __GetJson(data);
    if (name != "ZRTC:Client:AudioVolumes") RTC_LOG(LS_INFO) << "SignalClientSio::On " << name << " " << RedactForLog(text);
    // The sink runs before the acknowledgement is filled in, so a slow sink delays the answer to
    // the server.
    if (auto sink = responseSink()) sink(name, text);
    if (!consumer_ack) return;
    RTC_LOG(LS_INFO) << "Consumers ack callback run start";
    std::string consumer_id;
    const sio::message::ptr* id = Member(data, "consumerId");
    // A missing or non-string id leaves the text empty, and the acknowledgement is still sent.
    if (id && *id && (*id)->get_flag() == sio::message::flag_string) consumer_id = (*id)->get_string();
    ack.push(__GetMessage(nlohmann::json({{"consumerId", consumer_id}}).dump()));
    RTC_LOG(LS_INFO) << "Consumers ack callback run end";
  }));
}

void SignalClientSio::SetTimeOut(long ms) { client_.socket(kNamespace)->set_event_timeout(ms); }

bool SignalClientSio::IsConnected() { return client_.socket(kNamespace)->is_connected(); }

SignalNetWorkStats SignalClientSio::UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) {
  std::string ip = client_.get_bind_ip();
  if (ip.empty()) return kSignalNetWeak;
  for (const auto& info : infos) {
    // The first adapter with the bound address decides, and a lower score is better: 0.3 against a
    // limit of 0.5 is good, 0.5 itself is weak. An unbound link or an unlisted address also counts
    // as weak.
    if (info.ip == ip) return info.score < scoreLimit ? kSignalNetGood : kSignalNetWeak;
  }
  return kSignalNetWeak;
}

// The interface requires this call, but the online state has no effect on this transport.
void SignalClientSio::SetOnline(bool) {}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
