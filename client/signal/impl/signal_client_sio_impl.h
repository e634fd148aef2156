// The data-channel client's transport interface carried over socket.io on "/client".
#ifndef CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_IMPL_H_
#define CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_IMPL_H_

#include <mutex>
#include <string>

#include "client/signal/impl/signal_client_interface.h"
#include "internal/sio_packet.h"
#include "sio_client.h"

namespace zrtc {
namespace client {
namespace signal {

// Most calls go straight to client_. The ones defined in the .cc add the conversion between JSON
// text and sio::message, or fit a listener to the interface's signature.
class SignalClientSioImpl : public SignalClientInterface {
 public:
  SignalClientSioImpl();
  ~SignalClientSioImpl() override;

  void set_open_listener(const con_listener& l) override { client_.set_open_listener(l); }
  void set_fail_listener(const con_listener& l) override { client_.set_fail_listener(l); }
  void set_close_listener(const close_listener& l) override;
  void clear_con_listeners() override { client_.clear_con_listeners(); }
  void connect(const std::string& url, const std::map<std::string, std::string>& query, const std::string& sdkVersion,
               const std::string& deviceType) override;
  void close() override { client_.close(); }
  bool opened() override { return client_.opened(); }
  void on_error(const error_listener& l) override;
  void set_event_timeout(long ms) override { client_.socket(nsp_)->set_event_timeout(ms); }
  void on(const std::string& name, const data_listener& handler) override;
  std::string get_sessionid() override { return client_.get_sessionid(); }
  void set_bind_ip(const std::string& ip) override { client_.set_bind_ip(ip); }
  std::string get_bind_ip() override { return client_.get_bind_ip(); }
  int get_current_network_stats(const std::vector<ZRTCNetWorkInfo>& infos, float scoreLimit) override;
  void emit(const std::string& name, const std::string& body, const data_listener& callback) override;
  // Nothing to do here: events go to their handlers as they arrive and are not held back until the
  // client is online.
  void set_online(bool) override {}

  sio::message::ptr __GetMessage(const std::string& text);
  std::string __GetJson(const sio::message::ptr& msg);

 private:
  // Runs after an event was turned into text and before its handler, and may add to the ack list
  // that answers the event.
  typedef std::function<void(const sio::message::ptr&, sio::message::list&)> pre_ack;
  void __Init();
  void __RegisterSocketEvent(const std::string& nsp, const std::string& name, const data_listener& handler,
                             const pre_ack& before_ack);

  const std::string nsp_;
  // Declared before the converter and so destroyed after it. Its listeners use the converter,
  // which is why the destructor closes the link in its body and does not leave that to member
  // destruction.
  sio::client client_;
  sio::packet_manager converter_;
  // Guards converter_, whose decode callback and parse state are shared by calls from different
  // threads. Not recursive: neither conversion method may be called with it held.
  std::mutex converter_mutex_;
};

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_IMPL_SIGNAL_CLIENT_SIO_IMPL_H_
