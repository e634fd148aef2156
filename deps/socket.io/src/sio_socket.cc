/*
 * Runs one namespace of the connection. emit turns a name and its arguments into an array packet,
 * which goes to the client at once or waits in a queue until on_connected. Incoming packets enter
 * through on_message_packet and reach a listener or a waiting ack callback. Losing the link resets
 * the socket for another connect, while on_close detaches it from the client for good.
 * event_mutex_ guards listeners and acks, packet_mutex_ the queue and timer_mutex_ the connection
 * timer; listeners and ack callbacks run with none of them held.
 */
#include "sio_socket.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "internal/sio_client_impl.h"
#include "internal/sio_packet.h"
#include "rtc_base/logging.h"

namespace sio {

// Has to be owned by a shared_ptr, because the timers take weak pointers from shared_from_this. A
// timer that fires after the socket is gone then finds nothing to act on.
class socket::impl : public std::enable_shared_from_this<socket::impl> {
 public:
  impl(client_impl* client, const std::string& nsp)
      : client_(client), nsp_(nsp), event_timeout_(client ? client->default_event_timeout() : 10000) {}
  ~impl() = default;

  // One listener per name: a second registration replaces the first.
  void on(const std::string& name, const event_listener& f) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    listeners_[name] = f;
  }
  void off(const std::string& name) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    listeners_.erase(name);
  }
  void off_all() {
    std::lock_guard<std::mutex> lock(event_mutex_);
    listeners_.clear();
  }
  void on_error(const error_listener& l) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    error_listener_ = l;
  }
  void off_error() {
    std::lock_guard<std::mutex> lock(event_mutex_);
    error_listener_ = error_listener();
  }

  void emit(const std::string& name, const message::list& msglist, const ack_callback& ack);
  void close();
  const std::string& get_namespace() const { return nsp_; }
  bool is_connected() const { return connected_; }
  // Keeps the low 32 bits, so -1 becomes 4294967295 ms, about 49.7 days, and 4294967296 becomes 0,
  // which means no timeout. The value also becomes the client's default, which sockets created
  // later start with.
  void set_event_timeout(int64_t ms) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
    event_timeout_ = v;
    if (client_impl* c = client_.load()) c->set_default_event_timeout(v);
  }

  void on_connected();
  void on_close();
  void on_open() { send_connect(); }
  void on_disconnect();
  void on_message_packet(const packet& p);

  void send_connect();

 private:
  // The request id is stored with the callback so that a failure answer can still name the request
  // after emit has returned.
  struct pending_ack {
    ack_callback callback;
    std::string request_id;
  };
  typedef std::unique_ptr<boost::asio::steady_timer> timer_ptr;
  enum wait_kind { wait_connect, wait_close };

  static void on_timeout_ack(const std::string& request_id, const ack_callback& ack, const char* msg);
  void timeout_event(const boost::system::error_code& ec, unsigned id);
  void on_socketio_event(const std::string& nsp, int id, const std::string& name, const message::list& args);
  void on_socketio_ack(int id, const message::list& list);
  void send_packet(const packet& p);
  void arm_connection_timer(wait_kind kind, unsigned ms);
  void answer_waiting_acks(const char* msg);
  void clear_queue() {
    std::lock_guard<std::mutex> lock(packet_mutex_);
    queue_.clear();
  }

  // Null once on_close has run. Methods load it first and do nothing when it is null.
  std::atomic<client_impl*> client_;
  std::atomic<bool> connected_{false};
  const std::string nsp_;
  // Keyed by packet id, like ack_timers_. An entry has no timer when the timeout was 0.
  std::map<unsigned, pending_ack> acks_;
  std::atomic<uint32_t> event_timeout_;
  std::map<unsigned, timer_ptr> ack_timers_;
  std::map<std::string, event_listener> listeners_;
  error_listener error_listener_;
  std::mutex timer_mutex_;  // the connection timer
  timer_ptr connection_timer_;
  // Packets sent before the namespace is connected, oldest first.
  std::deque<packet> queue_;
  std::mutex event_mutex_;
  std::mutex packet_mutex_;

  // Shared by all sockets of the process, so two namespaces never wait on the same id at once,
  // short of the counter wrapping.
  static std::atomic<unsigned> s_global_event_id;
};

std::atomic<unsigned> socket::impl::s_global_event_id{1};

// Builds the local failure answer {status: -1, msg, requestId}. It serves disconnects and closes
// as well as timeouts; requestId is empty if the emit carried none.
void socket::impl::on_timeout_ack(const std::string& request_id, const ack_callback& ack, const char* msg) {
  if (!ack) return;
  message::ptr obj = object_message::create();
  obj->get_map()["status"] = int_message::create(-1);
  obj->get_map()["msg"] = string_message::create(msg);
  obj->get_map()["requestId"] = string_message::create(request_id);
  ack(message::list(obj));
}

// While unconnected, the ack decides what happens: an emit without one is queued for later, but an
// emit with one is answered "timeout" at once and not sent.
void socket::impl::emit(const std::string& name, const message::list& msglist, const ack_callback& ack) {
  client_impl* client = client_.load();
  if (!client) return;
  message::ptr payload = msglist.to_array_message(name);
  std::string request_id;
  const auto& items = payload->get_vector();
  // Element 0 is the event name, so element 1 is the first argument. Only a string "requestId" in
  // an object there is picked up.
  if (items.size() > 1 && items[1] && items[1]->get_flag() == message::flag_object) {
    const auto& m = items[1]->get_map();
    auto it = m.find("requestId");
    if (it != m.end() && it->second && it->second->get_flag() == message::flag_string)
      request_id = it->second->get_string();
  }
  // Stays -1 when no answer is wanted; the receiving side here likewise takes only ids from 0 up
  // as a request for an ack.
  int pack_id = -1;
  if (ack) {
    unsigned id = s_global_event_id.fetch_add(1);
    bool answered_now = false;
    {
      std::lock_guard<std::mutex> lock(event_mutex_);
      // Loaded again under the lock because on_close clears client_ under the same mutex. An ack
      // is thus either stored before that and answered by on_close, or not stored at all.
      client = client_.load();
      if (!client) return;
      // on_disconnect clears connected_ before it takes this mutex to collect the acks. An emit
      // that gets the mutex after it therefore sees the cleared flag and cannot leave an ack
      // behind unanswered.
      if (!connected_) {
        answered_now = true;
      } else {
        acks_[id] = pending_ack{ack, request_id};
        uint32_t timeout = event_timeout_;
        // With 0 no timer is made, and the ack waits until an answer, a disconnect or a close.
        if (timeout != 0) {
          timer_ptr t(new boost::asio::steady_timer(client->get_io_service()));
          t->expires_after(std::chrono::milliseconds(timeout));
          std::weak_ptr<impl> weak = shared_from_this();
          t->async_wait([weak, id](const boost::system::error_code& ec) {
            if (auto self = weak.lock()) self->timeout_event(ec, id);
          });
          ack_timers_[id] = std::move(t);
        }
      }
    }
    // Called after the lock is released, since the callback may call emit or on, which take the
    // same mutex.
    if (answered_now) {
      on_timeout_ack(request_id, ack, "timeout");
      return;
    }
    pack_id = static_cast<int>(id);
  }
  send_packet(packet(nsp_, payload, pack_id, false));
}

// Whoever removes the entry under the lock owns the callback, so a timeout racing with the
// server's answer leads to one call, not two.
void socket::impl::timeout_event(const boost::system::error_code& ec, unsigned id) {
  if (ec == boost::asio::error::operation_aborted) return;
  if (!client_.load()) return;
  ack_callback cb;
  std::string request_id;
  timer_ptr timer;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    auto a = acks_.find(id);
    auto t = ack_timers_.find(id);
    if (a != acks_.end() && t != ack_timers_.end()) {
      cb = std::move(a->second.callback);
      request_id = std::move(a->second.request_id);
      acks_.erase(a);
      timer = std::move(t->second);
      ack_timers_.erase(t);
    }
  }
  if (cb) on_timeout_ack(request_id, cb, "timeout");
}

// An id without an entry is ignored, as when the answer comes after the timeout has removed it.
void socket::impl::on_socketio_ack(int id, const message::list& list) {
  ack_callback cb;
  timer_ptr timer;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    auto a = acks_.find(static_cast<unsigned>(id));
    if (a != acks_.end()) {
      cb = std::move(a->second.callback);
      acks_.erase(a);
    }
    auto t = ack_timers_.find(static_cast<unsigned>(id));
    if (t != ack_timers_.end()) {
      // Cancelling cannot recall a handler already queued as expired; that one runs but finds its
      // entries erased.
      t->second->cancel();
      timer = std::move(t->second);
      ack_timers_.erase(t);
    }
  }
  if (cb) cb(list);
}

// Emits still waiting when the link or the socket ends get an answer now instead of never.
void socket::impl::answer_waiting_acks(const char* msg) {
  std::map<unsigned, pending_ack> acks;
  std::map<unsigned, timer_ptr> timers;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    // Swapping empties the members in one step, so callbacks run unlocked and an emit made from
    // one of them does not disturb this loop.
    acks.swap(acks_);
    timers.swap(ack_timers_);
  }
  for (auto& t : timers) t.second->cancel();
  for (auto& a : acks) on_timeout_ack(a.second.request_id, a.second.callback, msg);
}

void socket::impl::on_socketio_event(const std::string& nsp, int id, const std::string& name,
                                     const message::list& args) {
  // An id of 0 or more means the sender expects an answer.
  event ev = event_adapter::create_event(nsp, name, args, id >= 0);
  event_listener listener;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    auto it = listeners_.find(name);
    if (it != listeners_.end()) listener = it->second;
  }
  // Called on a copy taken under the lock, so the listener may remove or replace itself.
  if (listener) listener(ev);
  // Sent even when no listener is registered; the answer is then an empty array.
  if (id >= 0) send_packet(packet(nsp_, ev.get_ack_message().to_array_message(), id, true));
}

void socket::impl::on_message_packet(const packet& p) {
  if (!client_.load() || p.get_nsp() != nsp_) return;
  switch (p.get_type()) {
    case packet::type_connect:
      on_connected();
      break;
    case packet::type_event:
    case packet::type_binary_event: {
      const message::ptr& m = p.get_message();
      if (!m || m->get_flag() != message::flag_array) return;
      const auto& v = m->get_vector();
      // The first element must be the name: ["Notice", "a"] calls the "Notice" listener with the
      // one argument "a". Other shapes are dropped.
      if (v.empty() || !v[0] || v[0]->get_flag() != message::flag_string) return;
      message::list args;
      for (size_t i = 1; i < v.size(); ++i) args.push(v[i]);
      on_socketio_event(p.get_nsp(), p.get_pack_id(), v[0]->get_string(), args);
      break;
    }
    case packet::type_ack:
    case packet::type_binary_ack: {
      const message::ptr& m = p.get_message();
      if (!m) return;
      // An array is spread into the arguments, so [1, 2] gives two; any other value becomes a list
      // of one.
      if (m->get_flag() == message::flag_array) {
        on_socketio_ack(p.get_pack_id(), message::list(m->get_vector()));
      } else {
        on_socketio_ack(p.get_pack_id(), message::list(m));
      }
      break;
    }
    case packet::type_error: {
      error_listener l;
      {
        std::lock_guard<std::mutex> lock(event_mutex_);
        l = error_listener_;
      }
      if (l) l(p.get_message());
      break;
    }
    default:
      break;
  }
}

void socket::impl::send_packet(const packet& p) {
  client_impl* client = client_.load();
  if (!client) return;
  // Not an error: the packet waits for on_connected.
  if (!connected_) {
    std::lock_guard<std::mutex> lock(packet_mutex_);
    queue_.push_back(p);
    return;
  }
  // Queued packets go first so that older ones are not overtaken. Each is taken out under the lock
  // but sent after it is released, so client->send never runs with packet_mutex_ held.
  for (;;) {
    std::unique_ptr<packet> front;
    {
      std::lock_guard<std::mutex> lock(packet_mutex_);
      if (queue_.empty()) break;
      front.reset(new packet(queue_.front()));
      queue_.pop_front();
    }
    client->send(*front);
  }
  client->send(p);
}

// One timer serves both waits. A connect wait starts a fresh one, while a close wait reuses what
// is there, and expires_after cancels a wait still pending on it.
void socket::impl::arm_connection_timer(wait_kind kind, unsigned ms) {
  client_impl* client = client_.load();
  if (!client) return;
  std::lock_guard<std::mutex> lock(timer_mutex_);
  if (kind == wait_connect || !connection_timer_) {
    if (connection_timer_) connection_timer_->cancel();
    connection_timer_.reset(new boost::asio::steady_timer(client->get_io_service()));
  }
  connection_timer_->expires_after(std::chrono::milliseconds(ms));
  std::weak_ptr<impl> weak = shared_from_this();
  connection_timer_->async_wait([weak, kind](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    // An aborted connect wait means the answer came or the link went. A close wait has no such
    // test: expired or aborted, it goes on to on_close.
    if (kind == wait_connect) {
      if (ec == boost::asio::error::operation_aborted) return;
      RTC_LOG(LS_ERROR) << "sio::socket no CONNECT for " << self->nsp_ << " in time; closing it";
    }
    self->on_close();
  });
}

void socket::impl::send_connect() {
  client_impl* client = client_.load();
  // The root namespace "/" sends no connect packet and so starts no wait.
  if (!client || nsp_ == "/") return;
  client->send(packet(packet::type_connect, nsp_, message::ptr()));
  // Without a connect answer within 20 s the timer closes the socket.
  arm_connection_timer(wait_connect, 20000);
}

void socket::impl::on_connected() {
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (connection_timer_) {
      connection_timer_->cancel();
      connection_timer_.reset();
    }
  }
  // A repeated connect packet stops here, so the client is told once per connection.
  if (connected_) return;
  client_impl* client = client_.load();
  if (!client) return;
  // Set before the client is told, so an emit from that callback goes through send_packet, which
  // first sends what was queued earlier.
  connected_ = true;
  client->on_socket_opened(nsp_);
  for (;;) {
    std::unique_ptr<packet> front;
    {
      std::lock_guard<std::mutex> lock(packet_mutex_);
      if (queue_.empty()) break;
      front.reset(new packet(queue_.front()));
      queue_.pop_front();
    }
    client->send(*front);
  }
}

// Does nothing on an unconnected socket. Otherwise it sends the disconnect packet and leaves the
// rest to on_close, at the latest 3 s later by the timer.
void socket::impl::close() {
  if (!client_.load() || !connected_) return;
  send_packet(packet(packet::type_disconnect, nsp_, message::ptr()));
  arm_connection_timer(wait_close, 3000);
}

// Keeps client_ and the listeners, so on_open can connect the same socket again over a new link.
void socket::impl::on_disconnect() {
  if (!client_.load()) return;
  // The link is gone: a pending namespace wait has nothing left to wait for. Cancelling ends a connect
  // wait quietly and a close wait at once, so the event loop does not linger on it.
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (connection_timer_) connection_timer_->cancel();
  }
  // The queue is cleared only if the socket was connected; packets queued while still waiting to
  // connect are kept for the next link.
  if (connected_) {
    connected_ = false;
    clear_queue();
  }
  answer_waiting_acks("disconnected");
}

void socket::impl::on_close() {
  client_impl* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    // The exchange lets only the first caller past the null test. That matters because cancelling
    // a close wait below makes its handler call on_close again.
    client = client_.exchange(nullptr);
  }
  if (!client) return;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (connection_timer_) {
      connection_timer_->cancel();
      connection_timer_.reset();
    }
  }
  connected_ = false;
  clear_queue();
  answer_waiting_acks("closed");
  // Uses the local pointer, as client_ is already null. The client is told and drops the socket
  // last, after the acks have been answered.
  client->on_socket_closed(nsp_);
  client->remove_socket(nsp_);
}

// send_connect is called here and not in impl's constructor because it arms a timer through
// shared_from_this, which needs the shared_ptr to exist. If the client is not open yet, connecting
// is left to on_open.
socket::socket(client_impl* client, const std::string& nsp) : m_impl(std::make_shared<impl>(client, nsp)) {
  if (client && client->opened()) m_impl->send_connect();
}

// Sends no disconnect packet; close does that.
socket::~socket() = default;

void socket::on(const std::string& event_name, const event_listener& func) { m_impl->on(event_name, func); }
// Wraps the listener so that both forms are stored as one type and share the same slot per name.
void socket::on(const std::string& event_name, const event_listener_aux& func) {
  m_impl->on(event_name, event_adapter::do_adapt(func));
}
void socket::off(const std::string& event_name) { m_impl->off(event_name); }
void socket::off_all() { m_impl->off_all(); }
void socket::close() { m_impl->close(); }
void socket::on_error(const error_listener& l) { m_impl->on_error(l); }
void socket::off_error() { m_impl->off_error(); }
void socket::emit(const std::string& name, const message::list& msglist, const ack_callback& ack) {
  m_impl->emit(name, msglist, ack);
}
const std::string& socket::get_namespace() const { return m_impl->get_namespace(); }
bool socket::is_connected() const { return m_impl->is_connected(); }
void socket::set_event_timeout(int64_t ms) { m_impl->set_event_timeout(ms); }
void socket::on_connected() { m_impl->on_connected(); }
void socket::on_close() { m_impl->on_close(); }
void socket::on_open() { m_impl->on_open(); }
void socket::on_disconnect() { m_impl->on_disconnect(); }
void socket::on_message_packet(const packet& p) { m_impl->on_message_packet(p); }

}  // namespace sio
