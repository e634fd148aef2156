// The WebSocket layer: websocketpp's TLS client over asio, with a TCP connect that can bind the socket
// to a chosen local address first and that reports its progress to a text hook.
#ifndef SIO_INTERNAL_WS_ENDPOINT_H_
#define SIO_INTERNAL_WS_ENDPOINT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

namespace sio {
namespace internal {

// Connects in two phases, each ended by its own timer: async_connect resolves the host, then
// start_connect tries the addresses found. websocketpp calls async_connect on the configured
// transport_type by name, so this one hides the base's instead of overriding a virtual.
template <typename config>
class bind_endpoint : public websocketpp::transport::asio::endpoint<config> {
 public:
  typedef websocketpp::transport::asio::endpoint<config> base;
  typedef typename base::transport_con_ptr transport_con_ptr;
  typedef typename base::timer_ptr timer_ptr;
  typedef websocketpp::transport::connect_handler connect_handler;
  typedef std::function<void(const std::string&)> log_hook;

  // Used by the next connection started; empty binds nothing.
  void set_bind_address(const std::string& ip) { bind_ip_ = ip; }
  // The lock covers only the swap of the hook. log copies the hook under the same lock and calls
  // the copy after releasing it, so a hook may itself call set_log_hook without deadlock.
  void set_log_hook(const log_hook& hook) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    hook_ = hook;
  }

 protected:
  void async_connect(transport_con_ptr tcon, websocketpp::uri_ptr u, connect_handler cb) {
    tcon->set_uri(u);
    // Created on first use because the io_service exists only after the endpoint's asio setup has
    // run, which is later than construction.
    if (!resolver_) resolver_.reset(new boost::asio::ip::tcp::resolver(this->get_io_service()));
    // The handlers below share this object and keep it alive until the last of them has run or
    // been dropped.
    auto state = std::make_shared<attempt>();
    state->tcon = tcon;
    state->cb = cb;
    // Copied, so a later set_bind_address affects the next connection and not the retries of this
    // one.
    state->bind_ip = bind_ip_;
    // A cancelled timer also runs its handler, with an error, hence the test of ec. On a real
    // timeout done is set before the resolver is cancelled, so the aborted resolve returns at its
    // own done test and cb runs once.
    state->dns_timer = tcon->set_timer(config::timeout_dns_resolve, [this, state](const websocketpp::lib::error_code& ec) {
      if (ec || state->done) return;
      state->done = true;
      resolver_->cancel();
      state->cb(websocketpp::transport::error::make_error_code(websocketpp::transport::error::timeout));
    });
    resolver_->async_resolve(
        u->get_host(), u->get_port_str(),
        tcon->get_strand()->wrap([this, state](const boost::system::error_code& ec,
                                               boost::asio::ip::tcp::resolver::results_type results) {
          if (state->done) return;
          state->dns_timer->cancel();
          if (ec) {
            state->done = true;
            log("async_connect connection error: " + ec.message());
            state->cb(tr(ec));
            return;
          }
          // The addresses are stored because a retry after a refused connect needs them once this
          // handler has returned.
          for (const auto& r : results) state->endpoints.push_back(r.endpoint());
          start_connect(state);
        }));
  }

 private:
  // State of one async_connect call. done turns true just before cb is called, and handlers that
  // fire later return when they see it.
  struct attempt {
    transport_con_ptr tcon;
    connect_handler cb;
    std::string bind_ip;
    timer_ptr dns_timer;
    timer_ptr con_timer;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    // Index of the address to try next; while a connect is pending it is already one past the
    // address in use.
    size_t next = 0;
    bool done = false;
  };

  void log(const std::string& line) {
    log_hook hook;
    {
      std::lock_guard<std::mutex> lock(hook_mutex_);
      hook = hook_;
    }
    if (hook) hook(line);
  }

  // Uses the overload that reports errors by code, so a socket that is closed or has no local
  // address gives an empty string instead of an exception.
  std::string local_ip(const transport_con_ptr& tcon) {
    boost::system::error_code ec;
    auto ep = tcon->get_raw_socket().local_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
  }

  // Success maps to the empty code before any translation, so a callback that tests the code for
  // truth sees no error.
  static websocketpp::lib::error_code tr(const boost::system::error_code& ec) {
    if (!ec) return websocketpp::lib::error_code();
    return websocketpp::transport::asio::tls_socket::connection::translate_ec(ec);
  }

  // Ends the connect phase. done is set before the timer is cancelled and cb is called, so nothing
  // triggered by either can report a second result.
  void finish(const std::shared_ptr<attempt>& state, const websocketpp::lib::error_code& ec) {
    if (state->done) return;
    state->done = true;
    if (state->con_timer) state->con_timer->cancel();
    state->cb(ec);
  }

  // Tries the resolved addresses in order; with a bind address, only those of its family.
  void start_connect(const std::shared_ptr<attempt>& state) {
    boost::system::error_code ec;
    boost::asio::ip::address bind_addr;
    // The text must be a literal IP address, since make_address does no name lookup. Anything else
    // fails the connection before a socket is opened.
    if (!state->bind_ip.empty()) {
      bind_addr = boost::asio::ip::make_address(state->bind_ip, ec);
      if (ec) {
        log("async_connect connection error: " + ec.message());
        finish(state, tr(ec));
        return;
      }
    }
    // With an IPv4 bind address and endpoints [v6, v4, v4], the first is skipped and next is 2
    // while the second is tried. If that is refused, 2 < 3 starts the third; if the third fails, 3
    // < 3 is false and its error is reported.
    while (state->next < state->endpoints.size()) {
      boost::asio::ip::tcp::endpoint peer = state->endpoints[state->next++];
      if (!state->bind_ip.empty() && peer.address().is_v4() != bind_addr.is_v4()) continue;
      auto& sock = state->tcon->get_raw_socket();
      // A failed try leaves the socket open, and opening an open socket is an error. Closing also
      // lets the next peer use the other IP version.
      sock.close(ec);
      sock.open(peer.protocol(), ec);
      // Port 0 lets the system choose the local port. A failure to open or bind ends the whole
      // attempt, without trying further addresses.
      if (!ec && !state->bind_ip.empty()) sock.bind(boost::asio::ip::tcp::endpoint(bind_addr, 0), ec);
      if (ec) {
        log("async_connect connection error: " + ec.message());
        finish(state, tr(ec));
        return;
      }
      // Armed anew for each address. Expiry, unlike a refusal, ends the whole attempt even if
      // addresses remain.
      state->con_timer = state->tcon->set_timer(config::timeout_connect, [this, state](const websocketpp::lib::error_code& tec) {
        if (state->done || tec == websocketpp::transport::error::operation_aborted) return;
        // The local address is read before the close below, because a closed socket no longer has
        // one.
        log("handle_connect_timeout 2 ip:" + local_ip(state->tcon) + (tec ? " " + tec.message() : std::string()));
        boost::system::error_code ignored;
        state->tcon->get_raw_socket().close(ignored);
        finish(state, websocketpp::transport::error::make_error_code(websocketpp::transport::error::timeout));
      });
      sock.async_connect(peer, state->tcon->get_strand()->wrap([this, state](const boost::system::error_code& cec) {
        if (state->done) return;
        log("handle_connect ip:" + local_ip(state->tcon));
        if (cec && state->next < state->endpoints.size()) {
          // Without this the old timer would still be running and could close the socket during
          // the next address's try.
          state->con_timer->cancel();
          start_connect(state);
          return;
        }
        finish(state, tr(cec));
      }));
      return;
    }
    // Reached when no address is left to try, for example when an IPv4 bind address meets a host
    // with only IPv6 addresses.
    boost::system::error_code none = boost::asio::error::host_not_found;
    log("async_connect connection error: " + none.message());
    finish(state, tr(none));
  }

  std::unique_ptr<boost::asio::ip::tcp::resolver> resolver_;
  std::string bind_ip_;
  std::mutex hook_mutex_;
  log_hook hook_;
};

// Settings for the websocketpp client. The nested transport_config and transport_type hide the
// inherited ones, and transport_type is what puts bind_endpoint in place of the stock asio
// transport.
struct ws_config : public websocketpp::config::asio_tls_client {
  typedef ws_config type;
  typedef websocketpp::config::asio_tls_client base;
  struct transport_config : public base::transport_config {
    static const long timeout_dns_resolve = 5000;
    // In milliseconds and per address: if the first of two addresses is refused after 14 s, the
    // second still gets a full 15 s, so connecting can take 29 s.
    static const long timeout_connect = 15000;
    static const long timeout_socket_post_init = 5000;  // TLS handshake
    // A peer that never answers the TLS close does not hold a dead link for long.
    static const long timeout_socket_shutdown = 1000;
  };
  typedef bind_endpoint<transport_config> transport_type;
};

typedef websocketpp::client<ws_config> ws_client;

}  // namespace internal
}  // namespace sio

#endif  // SIO_INTERNAL_WS_ENDPOINT_H_
