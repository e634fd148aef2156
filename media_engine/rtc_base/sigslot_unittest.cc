/*
 * Exercises signals and listeners from both ends: connecting, emitting, disconnecting, and
 * destroying either side, also from inside a running slot. The typed tests run once without locks
 * and once with recursive ones, so both policies must behave alike. Recorder and Actor count their
 * calls, and the tests compare those counts with the connections the signal still holds. The last
 * test races an emitting thread against listeners that come and go.
 */
#include "rtc_base/sigslot.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Counts the calls to its non-const slots and, when given a log, appends its name followed by the
// arguments, as in "a1x". One log shared by several recorders therefore shows the order in which
// they ran.
template <class Policy>
class Recorder : public sigslot::has_slots<Policy> {
 public:
  explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = "") : log_(log), name_(name) {}
  void On0() { Note(""); }
  void On1(int a) { Note(std::to_string(a)); }
  void On2(int a, const std::string& b) { Note(std::to_string(a) + b); }
  void OnConst() const { ++const_calls; }
  int calls = 0;
  mutable int const_calls = 0;

 private:
  void Note(const std::string& what) {
    ++calls;
    if (log_)
      log_->push_back(name_ + what);
  }
  std::vector<std::string>* log_;
  std::string name_;
};

template <class Policy>
class SigslotTest : public ::testing::Test {};
using Policies = ::testing::Types<sigslot::single_threaded, sigslot::multi_threaded_local>;
TYPED_TEST_SUITE(SigslotTest, Policies);

TYPED_TEST(SigslotTest, EmitsInConnectionOrderWithArguments) {
  std::vector<std::string> log;
  Recorder<TypeParam> a(&log, "a"), b(&log, "b");
  sigslot::signal2<int, const std::string&, TypeParam> sig;
  sig.connect(&a, &Recorder<TypeParam>::On2);
  sig.connect(&b, &Recorder<TypeParam>::On2);
  sig(1, "x");
  sig.emit(2, "y");
  EXPECT_EQ((std::vector<std::string>{"a1x", "b1x", "a2y", "b2y"}), log);
}

TYPED_TEST(SigslotTest, ConstSlotsAndVariadicAlias) {
  Recorder<TypeParam> r;
  sigslot::signal_with_thread_policy<TypeParam> sig;
  // A const member function selects the const overload of connect; const_calls is mutable so that
  // the slot can still count.
  sig.connect(&r, &Recorder<TypeParam>::OnConst);
  sig();
  EXPECT_EQ(1, r.const_calls);
}

TYPED_TEST(SigslotTest, DisconnectAndDisconnectAll) {
  Recorder<TypeParam> a, b;
  sigslot::signal1<int, TypeParam> sig;
  sig.connect(&a, &Recorder<TypeParam>::On1);
  sig.connect(&b, &Recorder<TypeParam>::On1);
  EXPECT_EQ(2u, sig.slot_count());
  sig.disconnect(&a);
  sig(1);
  EXPECT_EQ(0, a.calls);
  EXPECT_EQ(1, b.calls);
  EXPECT_FALSE(sig.is_connected(&a));
  sig.disconnect_all();
  sig(2);
  EXPECT_EQ(1, b.calls);
  EXPECT_TRUE(sig.is_empty());
  sig.disconnect(&a);  // unknown listener: nothing happens
}

TYPED_TEST(SigslotTest, ListenerDisconnectAllLeavesEverySignal) {
  Recorder<TypeParam> r;
  sigslot::signal0<TypeParam> s0;
  sigslot::signal1<int, TypeParam> s1;
  s0.connect(&r, &Recorder<TypeParam>::On0);
  s1.connect(&r, &Recorder<TypeParam>::On1);
  // The listener empties its own set of senders and then tells each signal, so both signals lose
  // their entries although neither was asked directly.
  r.disconnect_all();
  s0();
  s1(3);
  EXPECT_EQ(0, r.calls);
  EXPECT_TRUE(s0.is_empty());
  EXPECT_TRUE(s1.is_empty());
}

TYPED_TEST(SigslotTest, DestroyingListenerDisconnects) {
  sigslot::signal1<int, TypeParam> sig;
  {
    Recorder<TypeParam> r;
    sig.connect(&r, &Recorder<TypeParam>::On1);
    sig(1);
    EXPECT_EQ(1, r.calls);
  }
  EXPECT_TRUE(sig.is_empty());
  sig(2);  // must not reach the destroyed listener (ASan)
}

TYPED_TEST(SigslotTest, DestroyingSignalDisconnects) {
  Recorder<TypeParam> r;
  {
    sigslot::signal0<TypeParam> sig;
    // When sig goes out of scope, its destructor removes itself from r's set of senders. Otherwise
    // r would later call slot_disconnect through a dangling pointer.
    sig.connect(&r, &Recorder<TypeParam>::On0);
  }
  // The listener's destructor must not call back into the destroyed signal (ASan).
  auto sig2 = std::make_unique<sigslot::signal0<TypeParam>>();
  sig2->connect(&r, &Recorder<TypeParam>::On0);
  sig2.reset();
}

// A listener that acts on a signal from inside its slot.
template <class Policy>
class Actor : public sigslot::has_slots<Policy> {
 public:
  sigslot::signal0<Policy>* sig = nullptr;
  Actor* victim = nullptr;
  Actor* late = nullptr;
  bool self_disconnect = false;
  bool reemit = false;
  int calls = 0;
  std::unique_ptr<Actor> owned;  // destroyed from inside the slot

  // Performs the configured actions in a fixed order, with the nested emit last. The late and
  // reemit settings are cleared as they are used: late is connected only once, and clearing reemit
  // before the nested emit keeps it from recursing without end.
  void OnFire() {
    ++calls;
    if (self_disconnect)
      sig->disconnect(this);
    if (victim)
      sig->disconnect(victim);
    if (late) {
      sig->connect(late, &Actor::OnFire);
      late = nullptr;
    }
    if (owned)
      owned.reset();
    if (reemit) {
      reemit = false;
      (*sig)();
    }
  }
};

TYPED_TEST(SigslotTest, SlotDisconnectsItselfDuringEmit) {
  sigslot::signal0<TypeParam> sig;
  Actor<TypeParam> a, b;
  a.sig = b.sig = &sig;
  a.self_disconnect = true;
  sig.connect(&a, &Actor<TypeParam>::OnFire);
  sig.connect(&b, &Actor<TypeParam>::OnFire);
  // During this emit a's entry is only marked as removed, and it is erased once the emit ends. The
  // second emit then reaches b alone.
  sig();
  sig();
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(2, b.calls);
}

TYPED_TEST(SigslotTest, SlotDisconnectsALaterSlotDuringEmit) {
  sigslot::signal0<TypeParam> sig;
  Actor<TypeParam> a, b, c;
  a.sig = &sig;
  a.victim = &b;
  sig.connect(&a, &Actor<TypeParam>::OnFire);
  sig.connect(&b, &Actor<TypeParam>::OnFire);
  sig.connect(&c, &Actor<TypeParam>::OnFire);
  sig();
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(0, b.calls);
  EXPECT_EQ(1, c.calls);
  EXPECT_EQ(2u, sig.slot_count());
}

TYPED_TEST(SigslotTest, SlotDestroysALaterListenerDuringEmit) {
  sigslot::signal0<TypeParam> sig;
  Actor<TypeParam> a;
  a.sig = &sig;
  // Resetting this inside the slot runs the has_slots destructor, which calls back into the signal
  // while emit holds its lock. With the locking policy this works because the mutex is recursive.
  a.owned = std::make_unique<Actor<TypeParam>>();
  Actor<TypeParam>* doomed = a.owned.get();
  sig.connect(&a, &Actor<TypeParam>::OnFire);
  sig.connect(doomed, &Actor<TypeParam>::OnFire);
  sig();  // a destroys doomed before its turn: doomed must not be called (ASan)
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(1u, sig.slot_count());
}

TYPED_TEST(SigslotTest, SlotConnectedDuringEmitWaitsForNextEmit) {
  sigslot::signal0<TypeParam> sig;
  Actor<TypeParam> a, late;
  a.sig = &sig;
  a.late = &late;
  sig.connect(&a, &Actor<TypeParam>::OnFire);
  // The emit takes the number of connections, 1, before it runs a slot, so the entry added by a
  // lies beyond the end of this walk.
  sig();
  EXPECT_EQ(0, late.calls);
  sig();
  EXPECT_EQ(1, late.calls);
}

TYPED_TEST(SigslotTest, NestedEmitWithDisconnect) {
  sigslot::signal0<TypeParam> sig;
  Actor<TypeParam> a, b;
  a.sig = b.sig = &sig;
  a.reemit = true;  // the inner emit runs a and b; b then leaves
  b.self_disconnect = true;
  sig.connect(&a, &Actor<TypeParam>::OnFire);
  sig.connect(&b, &Actor<TypeParam>::OnFire);
  // The outer emit calls a, which emits again; the inner one calls a a second time and then b,
  // which disconnects itself. The depth is still 1 when the inner emit ends, so b's entry stays in
  // the list, marked, and the outer walk can step over it. It is erased when the depth reaches 0.
  sig();
  EXPECT_EQ(2, a.calls);
  EXPECT_EQ(1, b.calls);  // disconnected in the inner emit, skipped by the outer one
  EXPECT_EQ(1u, sig.slot_count());
}

TYPED_TEST(SigslotTest, SlotInBaseClass) {
  struct Child : Recorder<TypeParam> {};
  Child c;
  sigslot::signal1<int, TypeParam> sig;
  // The listener type is Child while the slot belongs to its base, so connect has to deduce the
  // two types separately.
  sig.connect(&c, &Recorder<TypeParam>::On1);
  sig(5);
  EXPECT_EQ(1, c.calls);
}

TEST(SigslotDefaultPolicyTest, DefaultsAreMultiThreaded) {
  Recorder<sigslot::multi_threaded_local> r;
  // Compiles only if has_slots<> uses multi_threaded_local by default.
  sigslot::has_slots<>* as_default = &r;
  (void)as_default;
  sigslot::signal1<int> sig;
  sigslot::signal<int> same_type;
  static_assert(std::is_same_v<decltype(sig), decltype(same_type)>, "");
  sig.connect(&r, &Recorder<sigslot::multi_threaded_local>::On1);
  sig(1);
  EXPECT_EQ(1, r.calls);
}

// One thread emits while another connects and destroys listeners. The listener disconnects at the top of
// its destructor so no emit reaches it half-destroyed. TSan checks the locking.
class CountingListener : public sigslot::has_slots<> {
 public:
  explicit CountingListener(std::atomic<int>* hits) : hits_(hits) {}
  ~CountingListener() override { disconnect_all(); }
  void OnTick(int) { hits_->fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int>* hits_;
};

TEST(SigslotMultiThreadedTest, ConcurrentEmitAndListenerChurn) {
  sigslot::signal1<int> sig;
  std::atomic<int> hits{0};
  std::atomic<bool> stop{false};
  CountingListener steady(&hits);
  sig.connect(&steady, &CountingListener::OnTick);
  std::thread emitter([&] {
    int i = 0;
    while (!stop.load())
      sig(i++);
  });
  for (int i = 0; i < 2000; ++i) {
    auto l = std::make_unique<CountingListener>(&hits);
    sig.connect(l.get(), &CountingListener::OnTick);
    // Odd rounds disconnect through the signal; even rounds leave it to the listener's destructor
    // at the end of the round. Both paths thus race with the emitter.
    if (i % 2)
      sig.disconnect(l.get());
  }
  // The loop above may finish before the emitter has run at all. Waiting for a hit makes the final
  // check hold, and the wait ends because steady stays connected.
  while (hits.load() == 0)
    std::this_thread::yield();
  stop = true;
  emitter.join();
  // Only steady is left, since every listener made in the loop has been destroyed.
  EXPECT_EQ(1u, sig.slot_count());
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
