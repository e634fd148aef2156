/*
 * Runs a Socket.IO link over a TLS WebSocket on its own network thread. connect stores the
 * settings, posts the first attempt and starts the thread; the WebSocket events then move state_
 * between opening, opened and closed. Incoming payloads go through packet_mgr_ to on_decode, which
 * handles heartbeats and hands messages to the socket of their namespace. Outgoing packets are
 * encoded and then sent from the network thread. A lost or failed link is retried with a growing
 * delay until the attempts run out. bind_mutex_, socket_mutex_ and listener_mutex_ guard parts of
 * the state shared with caller threads.
 */
#include "internal/sio_client_impl.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include "internal/debug_ostream.h"
#include "rtc_base/logging.h"

namespace sio {

using websocketpp::lib::placeholders::_1;
using websocketpp::lib::placeholders::_2;

namespace {
// Bounds of the server's ping interval and time-out.
constexpr int64_t kMinPingMs = 1000;
constexpr int64_t kMaxPingMs = 10 * 60 * 1000;
}  // namespace

// The handlers and packet callbacks capture a bare this, so the network thread has to end before
// the object does. Packets encoded without a callback of their own come back through on_encode.
client_impl::client_impl() : access_log_(new debug_ostream()), error_log_(new debug_ostream()) {
  ws_.clear_access_channels(websocketpp::log::alevel::all);
  ws_.set_access_channels(websocketpp::log::alevel::connect | websocketpp::log::alevel::disconnect |
                          websocketpp::log::alevel::app);
  ws_.get_alog().set_ostream(access_log_.get());
  ws_.get_elog().set_ostream(error_log_.get());
  ws_.init_asio();
  ws_.set_tcp_pre_init_handler(std::bind(&client_impl::on_tcp_init, this, _1));
  ws_.set_open_handler(std::bind(&client_impl::on_open, this, _1));
  ws_.set_close_handler(std::bind(&client_impl::on_close, this, _1));
  ws_.set_fail_handler(std::bind(&client_impl::on_fail, this, _1));
  ws_.set_message_handler(std::bind(&client_impl::on_message, this, _1, _2));
  ws_.set_tls_init_handler(std::bind(&client_impl::on_tls_init, this, _1));
  packet_mgr_.set_decode_callback([this](const packet& p) { on_decode(p); });
  packet_mgr_.set_encode_callback(
      [this](bool is_binary, const std::shared_ptr<const std::string>& payload) { on_encode(is_binary, payload); });
}

client_impl::~client_impl() {
  sockets_invoke_void([](const sio::socket::ptr& s) { s->on_close(); });
  // Joining the thread here keeps it from using members that are destroyed once this body ends.
  sync_close();
  if (network_thread_ && network_thread_->joinable()) network_thread_->join();
}

// log_listener_ and the two socket listeners keep their values. A callback that was already copied
// out by get_slot may still run after this returns.
void client_impl::clear_con_listeners() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  session_listener_ = client::session_listener();
  open_listener_ = client::con_listener();
  close_listener_ = client::close_listener();
  fail_listener_ = client::con_listener();
  reconnect_listener_ = client::reconnect_listener();
  reconnecting_listener_ = client::con_listener();
}

void client_impl::clear_socket_listeners() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  socket_open_listener_ = client::socket_listener();
  socket_close_listener_ = client::socket_listener();
}

void client_impl::log_line(const std::string& line) {
  client::log_listener l = get_slot(log_listener_);
  if (l) l(line);
}

// Percent-encodes every byte except ASCII letters and digits, so even "-" and "_" are escaped: "a
// b-1" becomes "a%20b%2D1".
std::string client_impl::encode_query_string(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The unsigned type matters: a byte above 0x7F in a signed char would give a negative index into
  // kHex.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string client_impl::build_url(const std::string& url, const std::string& query_suffix, int64_t now_s) {
  websocketpp::uri uri(url);
  if (!uri.get_valid()) return std::string();
  std::string out = "wss://";
  const std::string& host = uri.get_host();
  // A colon in the host means an IPv6 literal, which needs brackets to keep it apart from the
  // port.
  if (host.find(':') != std::string::npos) {
    out += "[" + host + "]";
  } else {
    out += host;
  }
  out += ":" + std::to_string(uri.get_port());
  std::string path = uri.get_resource();
  size_t q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  // A bare "/" is left out, as the fixed part that follows brings its own leading slash.
  if (!path.empty() && path != "/") out += path;
  out += "/socket.io/?EIO=4&transport=websocket&t=" + std::to_string(now_s);
  out += query_suffix;
  return out;
}

// Does nothing more than drop a waiting retry if a run is still opening or open. Otherwise it
// joins the previous network thread, so it must be called from a different thread.
void client_impl::connect(const std::string& uri, const std::map<std::string, std::string>& query,
                          const std::map<std::string, std::string>& headers) {
  client::log_listener hook = get_slot(log_listener_);
  if (hook) ws_.set_log_hook(hook);
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    if (reconn_timer_) {
      // A waiting retry counts as work for the old run loop; without this cancel the join below
      // could last until the timer fires.
      reconn_timer_->cancel();
      reconn_timer_.reset();
    }
  }
  if (network_thread_) {
    if (state_ != con_closing && state_ != con_closed) return;
    if (network_thread_->joinable()) network_thread_->join();
    network_thread_.reset();
  }
  state_ = con_opening;
  base_url_ = uri;
  reconn_made_ = 0;
  std::string qs;
  // Each pair starts with "&" because build_url appends the result to a query that already has
  // parameters. Only values are encoded; keys go in as they are.
  for (const auto& kv : query) qs += "&" + kv.first + "=" + encode_query_string(kv.second);
  query_string_ = qs;
  http_headers_ = headers;
  ws_.reset();
  reset_states();
  // A namespace closed during an earlier run does not keep this run from starting.
  closed_nsp_ = false;
  server_close_reported_ = false;
  // Posted before the thread starts, so that run finds work; with an empty queue it would return
  // at once.
  boost::asio::post(ws_.get_io_service(), [this, uri, qs] { connect_impl(uri, qs); });
  network_thread_.reset(new std::thread(&client_impl::run_loop, this));
}

// Returns when no handler, connection or timer is left, or after stop. The reset lets the
// io_service run again for a later connect.
void client_impl::run_loop() {
  ws_.run();
  ws_.reset();
}

// Called before each new attempt, so get_sessionid returns an empty string from here until the
// next handshake.
void client_impl::reset_states() {
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    sid_.clear();
  }
  packet_mgr_.reset();
}

// Makes one attempt, for connect as well as for a retry. A bad URL or bind address ends in the
// fail listener without scheduling a retry, since trying the same values again would not help.
void client_impl::connect_impl(const std::string& uri, const std::string& query) {
  if (closed_nsp_) return;
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string url = build_url(uri, query, now_s);
  std::string bind_ip = get_bind_ip();
  websocketpp::lib::error_code ec;
  internal::ws_client::connection_ptr con;
  if (url.empty()) {
    ec = websocketpp::error::make_error_code(websocketpp::error::invalid_uri);
  } else {
    if (!bind_ip.empty()) {
      boost::system::error_code bec;
      boost::asio::ip::make_address(bind_ip, bec);
      if (bec) {
        log_line("bad bind address " + bind_ip + ": " + bec.message());
        ec = websocketpp::error::make_error_code(websocketpp::error::invalid_uri);
      }
    }
    if (!ec) {
      // Set before the connection is created, because on_tls_init reads attempt_host_ to choose
      // the name the certificate must match.
      attempt_host_ = websocketpp::uri(url).get_host();
      ws_.set_bind_address(bind_ip);
      con = ws_.get_connection(url, ec);
    }
  }
  if (ec || !con) {
    ws_.get_alog().write(websocketpp::log::alevel::app, "Get Connection Error: " + ec.message());
    RTC_LOG(LS_ERROR) << "sio::client_impl connect failed: " << ec.message();
    // The attempt never started: the state must not stay "opening", or a later connect does nothing.
    state_ = con_closed;
    client::con_listener l = get_slot(fail_listener_);
    if (l) l(reconn_made_);
    return;
  }
  for (const auto& kv : http_headers_) con->replace_header(kv.first, kv.second);
  ws_.connect(con);
}

// Reports the local address the socket got, or why it has none. snprintf cuts the line at 99
// characters.
void client_impl::on_tcp_init(hdl h) {
  websocketpp::lib::error_code ec;
  auto con = ws_.get_con_from_hdl(h, ec);
  if (!con) return;
  boost::system::error_code bec;
  auto ep = con->get_raw_socket().local_endpoint(bec);
  char line[100];
  if (bec) {
    std::snprintf(line, sizeof(line), "open connection error: %s", bec.message().c_str());
  } else {
    std::snprintf(line, sizeof(line), "OnTcpInit connection:%p %s", static_cast<void*>(con.get()),
                  ep.address().to_string().c_str());
  }
  log_line(line);
}

// Builds a new TLS context for each connection: at least TLS 1.2, with the peer's chain and host
// name verified.
client_impl::context_ptr client_impl::on_tls_init(hdl) {
  context_ptr ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                       boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                       boost::asio::ssl::context::no_tlsv1_1,
                   ec);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_default_verify_paths(ec);
  std::string ca;
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    ca = ca_file_;
  }
  if (!ca.empty()) {
    // The file adds to the default roots. If it cannot be loaded, the error is logged and the
    // attempt goes on with the defaults.
    ctx->load_verify_file(ca, ec);
    if (ec) RTC_LOG(LS_ERROR) << "sio::client_impl cannot load CA file: " << ec.message();
  }
  ctx->set_verify_mode(boost::asio::ssl::verify_peer, ec);
  // The handle is not usable yet here; the host is the one of the attempt being made.
  ctx->set_verify_callback(boost::asio::ssl::host_name_verification(attempt_host_), ec);
  return ctx;
}

void client_impl::on_open(hdl h) {
  // close was called while the connection was still being made. close_impl had no handle to close
  // then, so the link is closed here as soon as it exists.
  if (state_ == con_closing) {
    con_ = h;
    websocketpp::lib::error_code ec;
    ws_.close(h, websocketpp::close::status::normal, "End by server", ec);
    return;
  }
  state_ = con_opened;
  con_ = h;
  reconn_made_ = 0;
  server_close_reported_ = false;
  sockets_invoke_void([](const sio::socket::ptr& s) { s->on_open(); });
  socket("");
  websocketpp::lib::error_code ec;
  auto con = ws_.get_con_from_hdl(h, ec);
  if (con) {
    boost::system::error_code bec;
    auto ep = con->get_raw_socket().local_endpoint(bec);
    if (!bec) {
      std::lock_guard<std::mutex> lock(bind_mutex_);
      // Keeps the local address in use, so a retry binds to the same one. This replaces a value
      // given to set_bind_ip.
      bind_ip_ = ep.address().to_string();
    }
  }
  client::con_listener l = get_slot(open_listener_);
  if (l) l(0);
}

// The fail listener is told of every failed attempt, also when another one has just been
// scheduled.
void client_impl::on_fail(hdl h) {
  websocketpp::lib::error_code ec;
  auto con = ws_.get_con_from_hdl(h, ec);
  RTC_LOG(LS_ERROR) << "sio::client_impl connection failed: " << (con ? con->get_ec().message() : std::string("?"));
  con_.reset();
  // Must come before the retry is scheduled, as timeout_reconnect goes on only from con_closed.
  state_ = con_closed;
  sockets_invoke_void([](const sio::socket::ptr& s) { s->on_disconnect(); });
  if (reconn_made_ < reconn_attempts_) schedule_reconnect();
  client::con_listener l = get_slot(fail_listener_);
  if (l) l(reconn_made_);
}

void client_impl::on_close(hdl h) {
  // The exchange keeps the former state, which tells a close asked for by the user (con_closing)
  // from a dropped link.
  int noted = state_.exchange(con_closed);
  websocketpp::close::status::value status = websocketpp::close::status::normal;
  websocketpp::lib::error_code ec;
  auto con = ws_.get_con_from_hdl(h, ec);
  if (con) status = con->get_local_close_code();
  con_.reset();
  clear_timers();
  sockets_invoke_void([](const sio::socket::ptr& s) { s->on_disconnect(); });
  client::close_reason reason = client::close_reason_normal;
  // Only an abnormal close code on a link the user did not close leads to a retry. In that case
  // the close listener is not called; it hears of a drop once the attempts are used up.
  if (status != websocketpp::close::status::normal && noted != con_closing) {
    if (reconn_made_ < reconn_attempts_) {
      schedule_reconnect();
      return;
    }
    reason = client::close_reason_drop;
  }
  // A close by the server was already reported when it arrived.
  if (server_close_reported_) return;
  client::close_listener l = get_slot(close_listener_);
  if (l) l(reason);
}

// Grows the delay by half per retry up to the maximum. With a base of 1000 ms and a maximum of
// 5000, retries wait 1000, 1500, 2250, 3375 and then 5000 ms, the last cut from 5062. The exponent
// stops at 32 to keep the power bounded.
unsigned client_impl::next_delay() const {
  double d = reconn_delay_ * std::pow(1.5, std::min<unsigned>(reconn_made_, 32));
  double m = reconn_delay_max_;
  return static_cast<unsigned>(std::min(d, m));
}

void client_impl::schedule_reconnect() {
  unsigned delay = next_delay();
  client::reconnect_listener rl = get_slot(reconnect_listener_);
  // Called before bind_mutex_ is taken, so the listener may use methods that lock it, such as
  // get_sessionid.
  if (rl) rl(reconn_made_, delay);
  std::lock_guard<std::mutex> lock(bind_mutex_);
  reconn_timer_.reset(new boost::asio::steady_timer(ws_.get_io_service()));
  reconn_timer_->expires_after(std::chrono::milliseconds(delay));
  // The pending wait also keeps run_loop from returning between attempts.
  reconn_timer_->async_wait([this](const boost::system::error_code& e) { timeout_reconnect(e); });
}

void client_impl::timeout_reconnect(const boost::system::error_code& ec) {
  // A cancelled timer arrives with an error. The state check covers a timer that had already fired
  // when close or connect changed the state.
  if (ec || state_ != con_closed) return;
  state_ = con_opening;
  // Counted before the attempt: the first retry is number 1, and with a limit of 3 the failure of
  // number 3 schedules no more.
  ++reconn_made_;
  reset_states();
  client::con_listener l = get_slot(reconnecting_listener_);
  if (l) l(reconn_made_);
  if (closed_nsp_) return;
  std::string uri = base_url_, qs = query_string_;
  boost::asio::post(ws_.get_io_service(), [this, uri, qs] { connect_impl(uri, qs); });
}

// This setter and the next keep the base delay at or below the maximum by moving the other value:
// with a base of 5000, a new maximum of 3000 lowers the base to 3000.
void client_impl::set_reconnect_delay(unsigned millis) {
  reconn_delay_ = millis;
  if (reconn_delay_max_ < millis) reconn_delay_max_ = millis;
}

void client_impl::set_reconnect_delay_max(unsigned millis) {
  reconn_delay_max_ = millis;
  if (reconn_delay_ > millis) reconn_delay_ = millis;
}

// Read on the network thread when a TLS context is built, hence the lock. A new path applies from
// the next attempt.
void client_impl::set_ca_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(bind_mutex_);
  ca_file_ = path;
}

// Cancelled waits still call their handlers, with an error that ping and timeout_pong ignore.
// on_close resets con_ first, so a handler that was already queued finds no live connection.
void client_impl::clear_timers() {
  boost::system::error_code ec;
  if (ping_timeout_timer_) {
    ping_timeout_timer_->cancel(ec);
    ping_timeout_timer_.reset();
  }
  if (ping_timer_) {
    ping_timer_->cancel(ec);
    ping_timer_.reset();
  }
}

void client_impl::on_message(hdl, internal::ws_client::message_ptr msg) {
  if (ping_timeout_timer_) {
    // Any incoming frame proves the link alive and moves a running deadline. The old wait ends
    // with an error that timeout_pong ignores. This comes before decoding, so that a pong can then
    // remove the timer.
    ping_timeout_timer_->expires_after(std::chrono::milliseconds(ping_timeout_));
    ping_timeout_timer_->async_wait([this](const boost::system::error_code& e) { timeout_pong(e); });
  }
  packet_mgr_.put_payload(msg->get_payload());
}

// Takes the session id and heartbeat timings from the server's open frame and starts the ping
// timer. The map is read only after the type check has passed.
void client_impl::on_handshake(const message::ptr& msg) {
  if (!msg || msg->get_flag() != message::flag_object || msg->get_map().count("sid") == 0) {
    RTC_LOG(LS_ERROR) << "sio::client_impl handshake without a session id";
    boost::asio::post(ws_.get_io_service(), [this] { close_impl(websocketpp::close::status::policy_violation, "Handshake error"); });
    return;
  }
  const auto& m = msg->get_map();
  const message::ptr& sid = m.at("sid");
  std::string session = sid ? sid->get_string() : std::string();
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    sid_ = session;
  }
  client::session_listener sl = get_slot(session_listener_);
  if (sl) sl(session);
  // The server's timings are clamped: 0 would re-arm the ping timer at once and spin the network thread, a
  // negative or huge one would never detect a dead link.
  const auto timing = [&m](const char* name, unsigned fallback) {
    auto it = m.find(name);
    if (it == m.end() || !it->second || it->second->get_flag() != message::flag_int) return fallback;
    const int64_t v = it->second->get_int();
    if (v < kMinPingMs || v > kMaxPingMs) {
      RTC_LOG(LS_WARNING) << "sio::client_impl server " << name << " " << v << " ms clamped";
    }
    // An interval of 0 becomes 1000 and 3600000 becomes 600000; a missing or non-integer value
    // takes the fallback. After clamping, the cast to unsigned cannot lose anything.
    return static_cast<unsigned>(std::min<int64_t>(std::max<int64_t>(v, kMinPingMs), kMaxPingMs));
  };
  ping_interval_ = timing("pingInterval", 25000);
  ping_timeout_ = timing("pingTimeout", 60000);
  ping_timer_.reset(new boost::asio::steady_timer(ws_.get_io_service()));
  ping_timer_->expires_after(std::chrono::milliseconds(ping_interval_));
  ping_timer_->async_wait([this](const boost::system::error_code& e) { ping(e); });
}

void client_impl::ping(const boost::system::error_code& ec) {
  if (ec || con_.expired()) {
    if (ec != boost::asio::error::operation_aborted) RTC_LOG(LS_WARNING) << "sio::client_impl ping timer ended: " << ec.message();
    return;
  }
  // The callback given here sends the payload directly, without passing through on_encode.
  packet_mgr_.encode(packet(packet::frame_ping), [this](bool, const std::shared_ptr<const std::string>& payload) {
    websocketpp::lib::error_code wec;
    ws_.send(con_, *payload, websocketpp::frame::opcode::text, wec);
  });
  if (ping_timer_) {
    ping_timer_->expires_after(std::chrono::milliseconds(ping_interval_));
    ping_timer_->async_wait([this](const boost::system::error_code& e) { ping(e); });
  }
  // Armed only when no deadline is running, so later pings do not extend it. With 25000 and 60000
  // ms, the ping at 25 s sets the deadline to 85 s, and the one at 50 s leaves it there.
  if (!ping_timeout_timer_) {
    ping_timeout_timer_.reset(new boost::asio::steady_timer(ws_.get_io_service()));
    ping_timeout_timer_->expires_after(std::chrono::milliseconds(ping_timeout_));
    ping_timeout_timer_->async_wait([this](const boost::system::error_code& e) { timeout_pong(e); });
  }
}

void client_impl::on_pong() {
  if (ping_timeout_timer_) {
    boost::system::error_code ec;
    ping_timeout_timer_->cancel(ec);
    ping_timeout_timer_.reset();
  }
}

void client_impl::timeout_pong(const boost::system::error_code& ec) {
  if (ec) return;
  RTC_LOG(LS_ERROR) << "sio::client_impl no answer from the server; closing the link";
  // The code is not normal and the state is not con_closing, so on_close treats this as a drop and
  // may retry.
  boost::asio::post(ws_.get_io_service(), [this] { close_impl(websocketpp::close::status::policy_violation, "Pong timeout"); });
}

void client_impl::close_by_server() {
  close_impl(websocketpp::close::status::abnormal_close, "End by server");
  // Keeps on_close from reporting the same end a second time; connect and on_open clear it.
  server_close_reported_ = true;
  client::close_listener l = get_slot(close_listener_);
  if (l) l(client::close_reason_server);
}

void client_impl::on_decode(const packet& p) {
  switch (p.get_frame()) {
    case packet::frame_open:
      on_handshake(p.get_message());
      break;
    case packet::frame_close:
      close_by_server();
      break;
    case packet::frame_ping:
      // The server's heartbeat: it drops a link that does not answer.
      send_impl(std::make_shared<const std::string>("3"), websocketpp::frame::opcode::text);
      break;
    case packet::frame_pong:
      on_pong();
      break;
    case packet::frame_message: {
      // Checked before the type or namespace is used to pick a receiver.
      if (p.get_type() < packet::type_min || p.get_type() > packet::type_max) {
        RTC_LOG(LS_ERROR) << "sio::client_impl dropped a malformed message frame";
        break;
      }
      // Ends the whole link, whichever namespace the packet names.
      if (p.get_type() == packet::type_disconnect) {
        close_by_server();
        break;
      }
      // A message for a namespace without a socket is dropped; none is created for it.
      sio::socket::ptr s = get_socket_locked(p.get_nsp());
      if (s) s->on_message_packet(p);
      break;
    }
    case packet::frame_upgrade:
    case packet::frame_noop:
      break;
    default:
      RTC_LOG(LS_ERROR) << "sio::client_impl dropped a frame of unknown type " << static_cast<int>(p.get_frame());
      break;
  }
}

void client_impl::send(const packet& p) {
  if (closed_nsp_) return;
  packet_mgr_.encode(p);
}

// On the network thread the payload goes out at once, elsewhere it is posted. The captured shared
// pointer keeps the bytes alive until then.
void client_impl::on_encode(bool is_binary, const std::shared_ptr<const std::string>& payload) {
  auto opcode = is_binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text;
  auto& io = ws_.get_io_service();
  if (io.get_executor().running_in_this_thread()) {
    send_impl(payload, opcode);
  } else {
    boost::asio::post(io, [this, payload, opcode] { send_impl(payload, opcode); });
  }
}

void client_impl::send_impl(const std::shared_ptr<const std::string>& payload,
                            websocketpp::frame::opcode::value opcode) {
  // Nothing is queued for later: a payload that arrives while the link is not open is dropped.
  if (state_ != con_opened) return;
  websocketpp::lib::error_code ec;
  ws_.send(con_, *payload, opcode, ec);
  if (ec) RTC_LOG(LS_ERROR) << "sio::client_impl send failed: " << ec.message();
}

void client_impl::close_impl(websocketpp::close::status::value code, const std::string& reason) {
  RTC_LOG(LS_INFO) << "sio::client_impl close, reason: " << reason;
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    // Cancelled before the handle check, since between two attempts there is no connection but
    // there may be a waiting retry.
    if (reconn_timer_) {
      reconn_timer_->cancel();
      reconn_timer_.reset();
    }
  }
  if (con_.expired()) {
    RTC_LOG(LS_WARNING) << "sio::client_impl close without an active session";
    return;
  }
  websocketpp::lib::error_code ec;
  ws_.close(con_, code, reason, ec);
}

void client_impl::close() {
  // Set first, so that on_close sees the user's wish and does not retry. The close itself is
  // posted, so this returns before the link is down.
  state_ = con_closing;
  sockets_invoke_void([](const sio::socket::ptr& s) { s->close(); });
  boost::asio::post(ws_.get_io_service(), [this] { close_impl(websocketpp::close::status::normal, "End by user"); });
}

void client_impl::sync_close() {
  close();
  // A call from a listener on the network thread skips the join, since a thread cannot wait for
  // itself.
  if (network_thread_ && network_thread_->joinable() && network_thread_->get_id() != std::this_thread::get_id()) {
    network_thread_->join();
    network_thread_.reset();
  }
}

void client_impl::close_at_once() {
  state_ = con_closing;
  if (!closed_nsp_) send(packet(packet::frame_close));
  {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    if (reconn_timer_) {
      reconn_timer_->cancel();
      reconn_timer_.reset();
    }
  }
  // Stops the loop without waiting for a close handshake. The state stays con_closing, which lets
  // a later connect join the thread and start again.
  ws_.stop();
  // The thread is not detached: it still uses this object, so connect and the destructor join it.
}

std::string client_impl::get_sessionid() const {
  std::lock_guard<std::mutex> lock(bind_mutex_);
  return sid_;
}

// The address is not checked here; a bad one makes the next attempt fail in connect_impl.
void client_impl::set_bind_ip(const std::string& ip) {
  std::lock_guard<std::mutex> lock(bind_mutex_);
  bind_ip_ = ip;
}

std::string client_impl::get_bind_ip() const {
  std::lock_guard<std::mutex> lock(bind_mutex_);
  return bind_ip_;
}

// Returns the socket of a namespace and creates it on first use. Names are brought to one form, so
// "" and "/" share a socket, as do "chat" and "/chat".
sio::socket::ptr client_impl::socket(const std::string& nsp) {
  std::string n = nsp;
  if (n.empty()) {
    n = "/";
  } else if (n[0] != '/') {
    n = "/" + n;
  }
  std::lock_guard<std::mutex> lock(socket_mutex_);
  auto it = sockets_.find(n);
  if (it != sockets_.end()) return it->second;
  // Built with socket_mutex_ held, so that two callers cannot create the same namespace twice. The
  // constructor must therefore not call back into methods that take this lock.
  sio::socket::ptr s(new sio::socket(this, n));
  sockets_[n] = s;
  return s;
}

// Looks up the exact name and, unlike socket, neither adds a slash nor creates an entry.
sio::socket::ptr client_impl::get_socket_locked(const std::string& nsp) {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  auto it = sockets_.find(nsp);
  return it == sockets_.end() ? sio::socket::ptr() : it->second;
}

void client_impl::remove_socket(const std::string& nsp) {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  sockets_.erase(nsp);
}

void client_impl::on_socket_opened(const std::string& nsp) {
  client::socket_listener l = get_slot(socket_open_listener_);
  if (l) l(nsp);
}

void client_impl::on_socket_closed(const std::string& nsp) {
  client::socket_listener l = get_slot(socket_close_listener_);
  if (!l) return;
  // From here on send drops packets and no new attempt starts, until connect clears the flag.
  // Without a close listener the flag is left alone.
  closed_nsp_ = true;
  l(nsp);
}

// Works on a copy, so f may call socket or remove_socket without a deadlock or a broken iterator.
// Sockets added meanwhile are not visited.
template <typename F>
void client_impl::sockets_invoke_void(F f) {
  std::map<std::string, sio::socket::ptr> copy;
  {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    copy = sockets_;
  }
  for (auto& kv : copy) f(kv.second);
}

}  // namespace sio
