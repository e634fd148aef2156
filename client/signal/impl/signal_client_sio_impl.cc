/*
 * Carries signalling requests and server events over a socket.io client, with JSON text on the
 * caller's side and sio::message objects on the socket side. connect applies the client settings
 * and opens the link. emit turns the body into a message, sends it on nsp_ and hands the reply
 * back as text, while on registers a listener that turns an event into text for its handler. Both
 * directions share one packet converter, so converter_mutex_ is held around its use. Errors are
 * listened for on the "/" namespace instead of nsp_.
 */
#include "client/signal/impl/signal_client_sio_impl.h"

#include <nlohmann/json.hpp>

#include "client/http/http_manager.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace signal {

SignalClientSioImpl::SignalClientSioImpl() : nsp_("/client") {}
// The link is closed before the converter its listeners use goes away.
SignalClientSioImpl::~SignalClientSioImpl() {
  client_.clear_con_listeners();
  client_.socket(nsp_)->off_all();
  client_.socket("/")->off_error();
  client_.sync_close();
}

void SignalClientSioImpl::set_close_listener(const close_listener& l) {
  if (!l) {
    client_.set_close_listener(sio::client::close_listener());
    return;
  }
  client_.set_close_listener([l](const sio::client::close_reason& r) { l(static_cast<int>(r)); });
}

void SignalClientSioImpl::__Init() {
  // No automatic reconnect: a lost link stays down until connect is called again.
  client_.set_reconnect_attempts(0);
  client_.set_logger_listener([](const std::string& line) { RTC_LOG(LS_WARNING) << "socket.io log:" << line; });
  client_.set_session_listener([](const std::string& sid) { RTC_LOG(LS_INFO) << "SignalClientSio::Session: " << sid; });
  // Runs on each connect and replaces a timeout set earlier, so set_event_timeout has to be called
  // after connect to last.
  client_.socket(nsp_)->set_event_timeout(10000);
}

void SignalClientSioImpl::connect(const std::string& url, const std::map<std::string, std::string>& query,
                                  const std::string&, const std::string&) {
  RTC_LOG(LS_INFO) << "SignalClientSioImpl::Connect ";
  __Init();
  client_.set_ca_file(http::HttpManager::getCaCertFile());
  client_.connect(url, query);
}

// Lets the socket.io decoder do the parsing: "42" marks a message packet that holds an event, so
// {"a":1} is fed in as 42{"a":1} and the decoded packet's message is the result. It stays null
// when the decoder delivers no packet.
sio::message::ptr SignalClientSioImpl::__GetMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(converter_mutex_);
  sio::message::ptr result;
  converter_.set_decode_callback([&](const sio::packet& p) { result = p.get_message(); });
  converter_.put_payload("42" + text);
  converter_.reset();
  // The callback refers to the local result, so it is replaced before that variable goes out of
  // scope.
  converter_.set_decode_callback(sio::packet_manager::decode_callback_function());
  return result;
}

// Reverse of __GetMessage: encodes a packet and cuts off what stands before the first bracket,
// brace or quote, so 42{"a":1} becomes {"a":1}. Text with none of the three, such as a bare
// number, gives "{}".
std::string SignalClientSioImpl::__GetJson(const sio::message::ptr& msg) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(converter_mutex_);
    converter_.encode(sio::packet("/", msg, -1, false),
                      [&](bool, const std::shared_ptr<const std::string>& payload) { text += *payload; });
    converter_.reset();
  }
  size_t pos = text.find_first_of("[{\"");
  if (pos == std::string::npos) {
    RTC_LOG(LS_WARNING) << "Error decoding json object Body: " << text;
    return "{}";
  }
  return text.substr(pos);
}

void SignalClientSioImpl::emit(const std::string& name, const std::string& body, const data_listener& callback) {
  RTC_LOG(LS_INFO) << "SignalClientSio::Request: " << client_.get_bind_ip() << " " << name
                   << " body: " << RedactForLog(body);
  sio::message::list args(__GetMessage(body));
  client_.socket(nsp_)->emit(name, args, [this, name, callback](const sio::message::list& reply) {
    std::string text = __GetJson(reply.size() > 0 ? reply[0] : sio::message::ptr());
    RTC_LOG(LS_INFO) << "SignalClientSio::Request " << name << " response: " << RedactForLog(text);
    if (callback) callback(text);
  });
}

void SignalClientSioImpl::on(const std::string& name, const data_listener& handler) {
  // Stays empty for other events, whose ack list is then left as it came.
  pre_ack before;
  if (name == "ZRTC:Client:Consumers" || name == "ZRTC:Client:DataConsumers") {
    before = [this](const sio::message::ptr& data, sio::message::list& ack) {
      RTC_LOG(LS_INFO) << "Consumers ack callback run start";
      // Without a string consumerId the ack still goes out, with an empty one.
      std::string id;
      if (data && data->get_flag() == sio::message::flag_object) {
        auto it = data->get_map().find("consumerId");
        if (it != data->get_map().end() && it->second && it->second->get_flag() == sio::message::flag_string)
          id = it->second->get_string();
      }
      ack.push(__GetMessage(nlohmann::json({{"consumerId", id}}).dump()));
      RTC_LOG(LS_INFO) << "Consumers ack callback run end";
    };
  }
  __RegisterSocketEvent(nsp_, name, handler, before);
}

void SignalClientSioImpl::__RegisterSocketEvent(const std::string& nsp, const std::string& name,
                                                const data_listener& handler, const pre_ack& before_ack) {
  RTC_LOG(LS_INFO) << "SignalClientSio::__RegisterSocketEvent: " << name;
  client_.socket(nsp)->on(name, sio::socket::event_listener_aux([this, name, handler, before_ack](
                                                                   const std::string&, const sio::message::ptr& data,
                                                                   bool, sio::message::list& ack) {
    std::string text = __GetJson(data);
    if (name != "ZRTC:Client:AudioVolumes") RTC_LOG(LS_INFO) << "SignalClientSio::On " << name << " " << RedactForLog(text);
    // The ack is filled before the handler runs, so it does not depend on the handler. __GetJson
    // has released converter_mutex_ by now, which matters because before_ack locks it again and it
    // is not recursive.
    if (before_ack) before_ack(data, ack);
    if (handler) handler(text);
  }));
}

void SignalClientSioImpl::on_error(const error_listener& l) {
  client_.socket("/")->on_error([l](const sio::message::ptr& msg) {
    // An error that is not a string reaches the listener as empty text.
    std::string text = (msg && msg->get_flag() == sio::message::flag_string) ? msg->get_string() : std::string();
    RTC_LOG(LS_INFO) << "SignalClientSioImpl::Error: " << text;
    if (l) l(std::string(), 0, text);
  });
}

// Rates the network whose ip equals the bound address. A lower score is better and the limit
// itself is already weak: with a limit of 50, 49 is good and 50 is weak. No bound address or no
// match also counts as weak.
int SignalClientSioImpl::get_current_network_stats(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) {
  std::string ip = client_.get_bind_ip();
  if (ip.empty()) return kSignalNetWeak;
  for (const auto& info : infos)
    if (info.ip == ip) return info.score < scoreLimit ? kSignalNetGood : kSignalNetWeak;
  return kSignalNetWeak;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
