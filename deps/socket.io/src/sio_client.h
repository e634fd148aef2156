// A Socket.IO client over one secure WebSocket: handshake, keep-alive, reconnection and namespace sockets.
#ifndef SIO_CLIENT_H_
#define SIO_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sio_message.h"
#include "sio_socket.h"

namespace sio {

// Declared but not defined here, so code including this header does not depend on the websocketpp
// and asio headers behind it.
class client_impl;

// Public face of the connection; the methods pass their arguments on to client_impl.
class client {
 public:
  enum close_reason { close_reason_normal, close_reason_drop, close_reason_server };

  // One signature serves the open, fail and reconnecting setters, so the same function can be
  // registered for all three.
  typedef std::function<void(unsigned)> con_listener;
  typedef std::function<void(const close_reason&)> close_listener;
  typedef std::function<void(unsigned, unsigned)> reconnect_listener;
  // Shared by the socket open and socket close setters; the argument tells which namespace is
  // concerned.
  typedef std::function<void(const std::string& nsp)> socket_listener;
  typedef std::function<void(const std::string& sid)> session_listener;
  typedef std::function<void(const std::string& line)> log_listener;

  client();
  // Must stay out of line: an inline destructor would have to delete client_impl where its type is
  // incomplete.
  ~client();
  // Deleting the copy operations also suppresses the implicit moves, so a client stays at one
  // address and is shared by pointer or reference.
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  void set_open_listener(const con_listener& l);
  void set_fail_listener(const con_listener& l);
  void set_reconnecting_listener(const con_listener& l);
  void set_reconnect_listener(const reconnect_listener& l);
  void set_close_listener(const close_listener& l);
  void set_socket_open_listener(const socket_listener& l);
  void set_socket_close_listener(const socket_listener& l);
  void set_session_listener(const session_listener& l);
  void set_logger_listener(const log_listener& l);
  void clear_con_listeners();
  void clear_socket_listeners();

  void connect(const std::string& uri);
  void connect(const std::string& uri, const std::map<std::string, std::string>& query);
  void connect(const std::string& uri, const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& http_extra_headers);

  ::sio::socket::ptr socket(const std::string& nsp = "");

  void close();
  void sync_close();
  void close_at_once();
  bool opened() const;
  std::string get_sessionid() const;
  void set_bind_ip(const std::string& ip);
  std::string get_bind_ip() const;

  void set_reconnect_attempts(int attempts);
  void set_reconnect_delay(unsigned millis);
  void set_reconnect_delay_max(unsigned millis);
  // Extra trusted roots for the server certificate, beside the system store ("" for none).
  void set_ca_file(const std::string& path);

 private:
  // Sole owner of the implementation, which is destroyed together with the client.
  std::unique_ptr<client_impl> m_impl;
};

}  // namespace sio

#endif  // SIO_CLIENT_H_
