// One Socket.IO namespace on a connection: listeners, emits with acknowledgements and their time-outs.
#ifndef SIO_SOCKET_H_
#define SIO_SOCKET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sio_message.h"

namespace sio {

// Gives a program its handle on one namespace: it registers listeners and emits here, while
// client_impl, a friend, creates the handle and reports connection changes and packets through the
// protected methods. The handle's own state is one shared pointer to impl, so this header needs no
// definition of impl.
class client_impl;
class packet;

class socket {
 public:
  typedef std::function<void(const std::string& name, const message::ptr& message, bool need_ack,
                             message::list& ack_message)>
      event_listener_aux;
  typedef std::function<void(event& event)> event_listener;
  typedef std::function<void(const message::ptr& message)> error_listener;
  typedef std::function<void(const message::list&)> ack_callback;
  typedef std::shared_ptr<socket> ptr;

  ~socket();
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  void on(const std::string& event_name, const event_listener& func);
  void on(const std::string& event_name, const event_listener_aux& func);
  void off(const std::string& event_name);
  void off_all();
  void close();
  void on_error(const error_listener& l);
  void off_error();
  // An omitted ack is an empty std::function; calling that throws std::bad_function_call, so it
  // must be tested first.
  void emit(const std::string& name, const message::list& msglist = message::list(),
            const ack_callback& ack = ack_callback());
  const std::string& get_namespace() const;
  bool is_connected() const;
  void set_event_timeout(int64_t ms);

  class impl;

 protected:
  // Being protected, this is out of reach of std::make_shared even when client_impl calls it; the
  // friend has to construct the socket directly.
  socket(client_impl* client, const std::string& nsp);
  void on_connected();
  void on_close();
  void on_open();
  void on_disconnect();
  void on_message_packet(const packet& p);
  friend class client_impl;

 private:
  std::shared_ptr<impl> m_impl;
};

}  // namespace sio

#endif  // SIO_SOCKET_H_
