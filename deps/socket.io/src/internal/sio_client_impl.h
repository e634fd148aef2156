// The engine of the client: one event-loop thread per run, the WebSocket link and its Engine.IO framing.
#ifndef SIO_INTERNAL_SIO_CLIENT_IMPL_H_
#define SIO_INTERNAL_SIO_CLIENT_IMPL_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "internal/sio_packet.h"
#include "internal/ws_endpoint.h"
#include "sio_client.h"

namespace sio {

// A forward declaration is enough for the two unique_ptr log members, but deleting them needs the
// complete type. The constructor and destructor are therefore only declared here and must be
// defined where debug_ostream is complete.
class debug_ostream;

// Shared state is split by how it is protected: listener slots sit behind listener_mutex_, while
// the connection state and the reconnect and time-out settings are atomics that can be read
// without a lock. The namespace sockets, the bind address and the session id have mutexes of their
// own, so a new member needs a deliberate place in this scheme.
class client_impl {
 public:
  enum con_state { con_opening, con_opened, con_closing, con_closed };

  client_impl();
  ~client_impl();

  // The setters store a copy under listener_mutex_, so a listener can be replaced while another
  // thread fetches the old one through get_slot().
  void set_open_listener(const client::con_listener& l) { set_slot(open_listener_, l); }
  void set_fail_listener(const client::con_listener& l) { set_slot(fail_listener_, l); }
  void set_reconnecting_listener(const client::con_listener& l) { set_slot(reconnecting_listener_, l); }
  void set_reconnect_listener(const client::reconnect_listener& l) { set_slot(reconnect_listener_, l); }
  void set_close_listener(const client::close_listener& l) { set_slot(close_listener_, l); }
  void set_socket_open_listener(const client::socket_listener& l) { set_slot(socket_open_listener_, l); }
  void set_socket_close_listener(const client::socket_listener& l) { set_slot(socket_close_listener_, l); }
  void set_session_listener(const client::session_listener& l) { set_slot(session_listener_, l); }
  void set_log_handler(const client::log_listener& l) { set_slot(log_listener_, l); }
  void clear_con_listeners();
  void clear_socket_listeners();

  void connect(const std::string& uri, const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& headers);
  ::sio::socket::ptr socket(const std::string& nsp);
  void close();
  void sync_close();
  void close_at_once();
  // True in con_opened alone; a link that is still opening or already closing counts as not open.
  bool opened() const { return state_ == con_opened; }
  std::string get_sessionid() const;
  void set_bind_ip(const std::string& ip);
  std::string get_bind_ip() const;
  // The cast turns -1 into 0xFFFFFFFF, the value reconn_attempts_ starts with, so -1 restores the
  // default.
  void set_reconnect_attempts(int attempts) { reconn_attempts_ = static_cast<unsigned>(attempts); }
  void set_reconnect_delay(unsigned millis);
  void set_reconnect_delay_max(unsigned millis);
  void set_ca_file(const std::string& path);

  // For the namespace sockets.
  void send(const packet& p);
  boost::asio::io_service& get_io_service() { return ws_.get_io_service(); }
  void on_socket_opened(const std::string& nsp);
  void on_socket_closed(const std::string& nsp);
  void remove_socket(const std::string& nsp);
  // The event time-out a new namespace socket starts with: the last one set on any of them.
  uint32_t default_event_timeout() const { return default_event_timeout_; }
  void set_default_event_timeout(uint32_t ms) { default_event_timeout_ = ms; }

  // Exposed for tests.
  static std::string encode_query_string(const std::string& s);
  unsigned next_delay() const;
  // The connection address for a given URL, query suffix and time; empty when the URL is not understood.
  static std::string build_url(const std::string& url, const std::string& query_suffix, int64_t now_s);

 private:
  typedef websocketpp::connection_hdl hdl;
  typedef std::shared_ptr<boost::asio::ssl::context> context_ptr;
  typedef std::unique_ptr<boost::asio::steady_timer> timer_ptr;

  template <typename T>
  void set_slot(T& slot, const T& value) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    slot = value;
  }
  // Returns a copy so that the caller can run the listener after the lock is gone. Calling it with
  // listener_mutex_ held would deadlock as soon as the listener called one of the setters, because
  // std::mutex is not recursive.
  template <typename T>
  T get_slot(const T& slot) const {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    return slot;
  }
  void log_line(const std::string& line);

  void run_loop();
  void connect_impl(const std::string& uri, const std::string& query);
  void close_impl(websocketpp::close::status::value code, const std::string& reason);
  // Takes the payload in the form the encoder hands it out, so a frame can be passed between
  // threads by sharing the string instead of copying it.
  void send_impl(const std::shared_ptr<const std::string>& payload, websocketpp::frame::opcode::value opcode);
  void ping(const boost::system::error_code& ec);
  void timeout_pong(const boost::system::error_code& ec);
  void timeout_reconnect(const boost::system::error_code& ec);
  void schedule_reconnect();
  void reset_states();
  void clear_timers();
  void close_by_server();

  void on_tcp_init(hdl con);
  void on_fail(hdl con);
  void on_open(hdl con);
  void on_close(hdl con);
  void on_message(hdl con, internal::ws_client::message_ptr msg);
  context_ptr on_tls_init(hdl con);
  // Has the shape of packet_manager::decode_callback_function. The manager destroys the packet
  // after the callback returns, so whatever is needed later must be copied out of it.
  void on_decode(const packet& p);
  void on_encode(bool is_binary, const std::shared_ptr<const std::string>& payload);
  void on_handshake(const message::ptr& message);
  void on_pong();

  // Only declared here, so the definition must be visible wherever it is instantiated.
  template <typename F>
  void sockets_invoke_void(F f);
  sio::socket::ptr get_socket_locked(const std::string& nsp);

  hdl con_;
  internal::ws_client ws_;
  std::string sid_;
  std::string base_url_;
  std::string query_string_;
  std::map<std::string, std::string> http_headers_;
  unsigned ping_interval_ = 25000;
  unsigned ping_timeout_ = 60000;
  // Must be joined or detached before the pointer is reset or destroyed, since destroying a
  // joinable std::thread terminates the program.
  std::unique_ptr<std::thread> network_thread_;
  // Keeps a half-received binary packet between frames. That state outlives a single link until
  // packet_manager::reset() drops it.
  packet_manager packet_mgr_;
  // The timers are declared after ws_ and are therefore destroyed before it; keep this order.
  timer_ptr ping_timer_;
  timer_ptr ping_timeout_timer_;
  timer_ptr reconn_timer_;
  // Holds con_state values. It is atomic because opened() reads it without taking a lock.
  std::atomic<int> state_{con_closed};

  mutable std::mutex listener_mutex_;
  client::session_listener session_listener_;
  client::con_listener open_listener_;
  client::con_listener fail_listener_;
  client::con_listener reconnecting_listener_;
  client::reconnect_listener reconnect_listener_;
  client::close_listener close_listener_;
  client::log_listener log_listener_;
  client::socket_listener socket_open_listener_;
  client::socket_listener socket_close_listener_;

  std::unique_ptr<debug_ostream> access_log_;
  std::unique_ptr<debug_ostream> error_log_;

  std::map<std::string, sio::socket::ptr> sockets_;
  mutable std::mutex bind_mutex_;  // bind address and session id
  std::string bind_ip_;
  std::mutex socket_mutex_;
  std::atomic<bool> closed_nsp_{false};
  // A close by the server was reported; the link's end is not reported a second time.
  bool server_close_reported_ = false;

  // Both delays are in milliseconds, and the starting delay lies below the starting maximum.
  std::atomic<unsigned> reconn_delay_{5000};
  std::atomic<unsigned> reconn_delay_max_{25000};
  std::atomic<unsigned> reconn_attempts_{0xFFFFFFFFu};
  std::atomic<unsigned> reconn_made_{0};
  std::atomic<uint32_t> default_event_timeout_{10000};
  std::string ca_file_;
  std::string attempt_host_;  // event-loop thread only
};

}  // namespace sio

#endif  // SIO_INTERNAL_SIO_CLIENT_IMPL_H_
