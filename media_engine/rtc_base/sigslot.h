// sigslot: type-safe signals connected to member functions of listener objects.
//
//   class Listener : public sigslot::has_slots<> {
//    public:
//     void OnData(int n);
//   };
//   sigslot::signal1<int> SignalData;
//   SignalData.connect(&listener, &Listener::OnData);
//   SignalData(42);  // or SignalData.emit(42)
//
// Destroying either side disconnects it from the other. Slots run in connection order. A slot may
// connect or disconnect anything (itself included) while the signal is being emitted: a slot that is
// disconnected during an emit is not called again, one connected during an emit is called from the next
// emit on. Emitting the same signal again from a slot is allowed.
//
// Thread policies: `single_threaded` takes no lock (all use on one thread). `multi_threaded_local`
// (the default) gives each signal and each has_slots its own recursive lock; emit holds the signal's
// lock while the slots run, so a disconnect on another thread waits until the running emit is done.
// Not supported: destroying a signal while it is emitting, and destroying a signal and one of its
// listeners at the same moment on two threads. A class with a multi-threaded listener should call
// disconnect_all() at the top of its own destructor so no emit reaches a half-destroyed object.
#ifndef RTC_BASE_SIGSLOT_H_
#define RTC_BASE_SIGSLOT_H_

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace sigslot {

class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

class multi_threaded_local {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

#ifndef SIGSLOT_DEFAULT_MT_POLICY
#define SIGSLOT_DEFAULT_MT_POLICY multi_threaded_local
#endif

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mtx) : m_mutex(mtx) { m_mutex->lock(); }
  ~lock_block() { m_mutex->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* m_mutex;
};

class has_slots_interface;

// The listener-facing side of a signal.
class _signal_base_interface {
 public:
  // Drops every connection to `pslot`; called by the listener when it goes away.
  virtual void slot_disconnect(has_slots_interface* pslot) = 0;

 protected:
  virtual ~_signal_base_interface() = default;
};

// The signal-facing side of a listener.
class has_slots_interface {
 public:
  virtual void signal_connect(_signal_base_interface* sender) = 0;
  virtual void signal_disconnect(_signal_base_interface* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() = default;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public has_slots_interface, private mt_policy {
 public:
  has_slots() = default;
  // A copy of a listener starts without connections.
  has_slots(const has_slots&) : has_slots_interface(), mt_policy() {}
  has_slots& operator=(const has_slots&) { return *this; }

  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    m_senders.insert(sender);
  }

  void signal_disconnect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    m_senders.erase(sender);
  }

  // Disconnects this listener from every signal. The own lock is released before the signals are
  // told, so the lock order is always signal before listener.
  void disconnect_all() override {
    std::set<_signal_base_interface*> senders;
    {
      lock_block<mt_policy> lock(this);
      senders.swap(m_senders);
    }
    for (_signal_base_interface* sender : senders)
      sender->slot_disconnect(this);
  }

 private:
  std::set<_signal_base_interface*> m_senders;
};

// A signal with argument types Args... under the given thread policy.
template <class mt_policy, class... Args>
class signal_with_thread_policy : public _signal_base_interface, private mt_policy {
 public:
  signal_with_thread_policy() = default;
  // Signals are identities that listeners point back at; copying one would not carry connections.
  signal_with_thread_policy(const signal_with_thread_policy&) = delete;
  signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;

  ~signal_with_thread_policy() override { disconnect_all(); }

  // `pmemfun` may be a member of `desttype` or of one of its bases.
  template <class desttype, class slottype>
  void connect(desttype* pclass, void (slottype::*pmemfun)(Args...)) {
    static_assert(std::is_base_of_v<slottype, desttype>, "slot is not a member of the listener");
    add_connection(pclass, [pclass, pmemfun](Args... args) { (pclass->*pmemfun)(args...); });
  }

  template <class desttype, class slottype>
  void connect(desttype* pclass, void (slottype::*pmemfun)(Args...) const) {
    static_assert(std::is_base_of_v<slottype, desttype>, "slot is not a member of the listener");
    add_connection(pclass, [pclass, pmemfun](Args... args) { (pclass->*pmemfun)(args...); });
  }

  // Removes every connection to `pclass`.
  void disconnect(has_slots_interface* pclass) {
    lock_block<mt_policy> lock(this);
    if (remove_connections_to(pclass))
      pclass->signal_disconnect(static_cast<_signal_base_interface*>(this));
  }

  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    std::set<has_slots_interface*> dests;
    for (connection& c : m_connected_slots) {
      if (!c.removed)
        dests.insert(c.dest);
    }
    remove_connections_to(nullptr);
    for (has_slots_interface* dest : dests)
      dest->signal_disconnect(static_cast<_signal_base_interface*>(this));
  }

  bool is_empty() {
    lock_block<mt_policy> lock(this);
    for (const connection& c : m_connected_slots) {
      if (!c.removed)
        return false;
    }
    return true;
  }

  // Number of live connections.
  size_t slot_count() {
    lock_block<mt_policy> lock(this);
    size_t count = 0;
    for (const connection& c : m_connected_slots)
      count += c.removed ? 0 : 1;
    return count;
  }

  bool is_connected(has_slots_interface* pclass) {
    lock_block<mt_policy> lock(this);
    for (const connection& c : m_connected_slots) {
      if (!c.removed && c.dest == pclass)
        return true;
    }
    return false;
  }

  void emit(Args... args) {
    lock_block<mt_policy> lock(this);
    ++m_emit_depth;
    // Slots connected from inside this emit sit after `count` and wait for the next one. Nothing is
    // erased while an emit runs (removed entries are only marked), so the walk stays valid.
    const size_t count = m_connected_slots.size();
    auto it = m_connected_slots.begin();
    for (size_t i = 0; i < count; ++i, ++it) {
      if (!it->removed)
        it->call(args...);
    }
    if (--m_emit_depth == 0 && m_pending_removals) {
      m_connected_slots.remove_if([](const connection& c) { return c.removed; });
      m_pending_removals = false;
    }
  }

  void operator()(Args... args) { emit(args...); }

  // Listener side: called from has_slots::disconnect_all.
  void slot_disconnect(has_slots_interface* pslot) override {
    lock_block<mt_policy> lock(this);
    remove_connections_to(pslot);
  }

 private:
  struct connection {
    has_slots_interface* dest = nullptr;
    std::function<void(Args...)> call;
    bool removed = false;
  };

  void add_connection(has_slots_interface* pclass, std::function<void(Args...)> call) {
    lock_block<mt_policy> lock(this);
    connection c;
    c.dest = pclass;
    c.call = std::move(call);
    m_connected_slots.push_back(std::move(c));
    pclass->signal_connect(static_cast<_signal_base_interface*>(this));
  }

  // Removes the connections to `pclass` (all of them for nullptr); during an emit they are only marked.
  // Returns whether any was found.
  bool remove_connections_to(has_slots_interface* pclass) {
    bool found = false;
    for (auto it = m_connected_slots.begin(); it != m_connected_slots.end();) {
      if (!it->removed && (pclass == nullptr || it->dest == pclass)) {
        found = true;
        if (m_emit_depth > 0) {
          it->removed = true;
          m_pending_removals = true;
        } else {
          it = m_connected_slots.erase(it);
          continue;
        }
      }
      ++it;
    }
    return found;
  }

  std::list<connection> m_connected_slots;
  int m_emit_depth = 0;
  bool m_pending_removals = false;
};

template <class... Args>
using signal = signal_with_thread_policy<SIGSLOT_DEFAULT_MT_POLICY, Args...>;

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal0 = signal_with_thread_policy<mt_policy>;
template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal1 = signal_with_thread_policy<mt_policy, A1>;
template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal2 = signal_with_thread_policy<mt_policy, A1, A2>;
template <class A1, class A2, class A3, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal3 = signal_with_thread_policy<mt_policy, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal4 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal5 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5>;
template <class A1, class A2, class A3, class A4, class A5, class A6,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal6 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6>;
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal7 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7>;
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal8 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8>;

}  // namespace sigslot

#endif  // RTC_BASE_SIGSLOT_H_
