/*
 * Checks how a message-queue thread keeps posted, delayed and blocking work in order, who frees
 * message data, and what happens to pending work on clear, quit, stop or destruction. Handlers,
 * tasks and observers record what they see, possibly on another thread, and the test thread
 * compares those records once an event, a blocking call or a stop tells it the work is over.
 * Timing tests install a fake clock before creating the thread, then step time so that due
 * messages run at exact milliseconds. Destruction counters shared with the message data show that
 * ownership ends once on each tested path, whether the message ran or was dropped.
 */
#include "rtc_base/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/location.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Data that counts its own destruction, to prove each message's data is freed exactly once.
class CountedData : public MessageData {
 public:
  // The counter is borrowed and must outlive the data, because the destructor writes through it.
  // It is atomic since the data may be freed on the target thread while the test thread reads the
  // count.
  CountedData(int value, std::atomic<int>* destroyed) : value(value), destroyed_(destroyed) {}
  ~CountedData() override { destroyed_->fetch_add(1); }
  const int value;

 private:
  std::atomic<int>* destroyed_;
};

// Records (handler-local) message ids and data values in dispatch order; owns and deletes the data.
class RecordingHandler : public MessageHandler {
 public:
  // Runs on the dispatching thread, while the getters are called from the test thread, so both
  // sides take the same mutex. Taking ownership of pdata here is what brings the destruction
  // counters up for delivered messages.
  void OnMessage(Message* msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(msg->message_id);
    // The cast yields null for a message without data, so such a message adds an id but no value;
    // values_ can therefore be shorter than ids_.
    if (auto* data = dynamic_cast<CountedData*>(msg->pdata))
      values_.push_back(data->value);
    times_.push_back(TimeMillis());
    threads_.push_back(Thread::Current());
    delete msg->pdata;
    // Signals on equality, so only the message that brings the total to the expected count sets
    // the event, and later ones leave it alone. Until ExpectCount() is called done_ is null and
    // nothing is signalled.
    if (done_ && ids_.size() == expected_)
      done_->Set();
  }
  // Does not look at messages already recorded. If the count was reached before this call the
  // event stays unset, so the caller must also compare ids().size() before waiting.
  void ExpectCount(size_t count, Event* done) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = count;
    done_ = done;
  }
  // The getters return copies made under the lock, so a test can compare them while the handler
  // goes on recording.
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  std::vector<int> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::vector<Thread*> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<int> values_;
  std::vector<int64_t> times_;
  std::vector<Thread*> threads_;
  size_t expected_ = 0;
  Event* done_ = nullptr;
};

// The name is set before Start() because SetName() is refused on a running thread.
std::unique_ptr<Thread> StartedThread(const std::string& name) {
  auto thread = Thread::Create();
  thread->SetName(name);
  EXPECT_TRUE(thread->Start());
  return thread;
}

// Blocks the target thread until released, so posts pile up behind it.
void BlockThread(Thread* thread, Event* entered, Event* release) {
  // The task holds bare pointers, so both events must outlive it, including the moment in which it
  // is still returning from the wait on the release event.
  thread->PostTask(RTC_FROM_HERE, [entered, release] {
    entered->Set();
    release->Wait(Event::kForever);
  });
  // Waiting for the task to begin guarantees that the thread is busy; otherwise a message posted
  // next might be picked up before the block takes hold.
  ASSERT_TRUE(entered->Wait(Event::kForever));
}

TEST(LocationTest, Accessors) {
  const Location here = RTC_FROM_HERE;
  // RTC_FROM_HERE expands on the line above, hence the minus one. Inserting a line between the two
  // statements would break the expected number.
  const int line = __LINE__ - 1;
  struct Case {
    const char* name;
    Location location;
    std::string function;
    std::string file;
    int line;
  };
  const Case cases[] = {
      {"from here", here, "TestBody", __FILE__, line},
      {"named", Location("QoETrace", "qoe_trace.cc:42"), "QoETrace", "qoe_trace.cc", 42},
      {"no line", Location("fn", "somewhere"), "fn", "somewhere", 0},
      {"unknown", Location(), "Unknown", "Unknown", 0},
      {"nulls", Location(nullptr, nullptr), "Unknown", "Unknown", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.function, c.location.function_name());
    EXPECT_EQ(c.file, c.location.file_name());
    EXPECT_EQ(c.line, c.location.line_number());
    EXPECT_EQ(c.function + "@" + c.location.file_and_line(), c.location.ToString());
  }
  EXPECT_EQ(std::string(__FILE__) + ":" + std::to_string(line), here.file_and_line());
}

TEST(ThreadTest, CurrentAndIsCurrent) {
  auto thread = StartedThread("current");
  EXPECT_FALSE(thread->IsCurrent());
  // The closure runs on the target, so Current() evaluated there must be the target itself and not
  // the calling thread.
  Thread* seen = thread->Invoke<Thread*>(RTC_FROM_HERE, [] { return Thread::Current(); });
  EXPECT_EQ(thread.get(), seen);
  EXPECT_TRUE(thread->Invoke<bool>(RTC_FROM_HERE, [&thread] { return thread->IsCurrent(); }));
  EXPECT_FALSE(thread->SetName("renamed")) << "no renaming while running";
  EXPECT_EQ("current", thread->name());
}

// Plain posts, closures and time-sensitive posts must come out in one common posting order. The
// value i serves as message id and position, so the expected sequence is simply 0 to count - 1.
TEST(ThreadTest, FifoOrderAcrossPostKinds) {
  enum Kind { kPost, kTask, kTimeSensitive };
  struct Case {
    const char* name;
    std::vector<Kind> kinds;
  };
  const Case cases[] = {
      {"posts only", {kPost, kPost, kPost, kPost, kPost, kPost, kPost, kPost}},
      {"tasks only", {kTask, kTask, kTask, kTask}},
      {"mixed", {kPost, kTask, kTimeSensitive, kPost, kTask, kTask, kPost, kTimeSensitive}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thread = Thread::Create();  // Posted before Start: kept and run in order once started.
    RecordingHandler handler;
    Event done;
    const int count = static_cast<int>(c.kinds.size());
    std::atomic<int> destroyed{0};
    for (int i = 0; i < count; ++i) {
      // Half of the messages are queued before the thread runs and half while it may already be
      // dispatching. With 8 messages, 0 to 3 go in before Start() and 4 to 7 after it.
      if (i == count / 2) {
        ASSERT_TRUE(thread->Start());
      }
      switch (c.kinds[i]) {
        case kPost:
        case kTimeSensitive:
          thread->Post(RTC_FROM_HERE, &handler, i, new CountedData(i, &destroyed), c.kinds[i] == kTimeSensitive);
          break;
        case kTask:
          thread->PostTask(RTC_FROM_HERE, [&handler, i] {
            // A closure has no message id of its own to report, so it builds a message carrying i
            // and feeds it to the handler. Its pdata stays null, which makes the handler's delete
            // harmless and adds nothing to the destruction count.
            Message msg;
            msg.message_id = i;
            handler.OnMessage(&msg);
          });
          break;
      }
    }
    handler.ExpectCount(count, &done);
    // The thread may have finished before ExpectCount() was called, in which case the event will
    // not be set. Checking the size after registering covers both orders: either the count is
    // already there, or the last message will signal.
    if (handler.ids().size() != static_cast<size_t>(count)) {
      ASSERT_TRUE(done.Wait(Event::kForever));
    }
    std::vector<uint32_t> expected;
    for (int i = 0; i < count; ++i)
      expected.push_back(i);
    EXPECT_EQ(expected, handler.ids());
    thread->Stop();
    int posts = 0;
    for (Kind k : c.kinds)
      posts += k != kTask;
    // Only the two message kinds carry counted data. In the mixed case 8 entries include 3 tasks,
    // so 5 destructions are expected.
    EXPECT_EQ(posts, destroyed.load());
  }
}

// Delayed messages must run by due time, with posting order breaking ties. For the ties case,
// delays 10, 5, 10, 5 for ids 1 to 4 give due times 1010, 1005, 1010, 1005 and so the order 2, 4,
// 1, 3.
TEST(ThreadTest, PostDelayedFiresInTimeOrderOnFakeTime) {
  struct Post {
    int delay_ms;
    uint32_t id;
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<uint32_t> expected_order;
  };
  const Case cases[] = {
      {"reverse", {{30, 1}, {20, 2}, {10, 3}}, {3, 2, 1}},
      {"ties keep posting order", {{10, 1}, {5, 2}, {10, 3}, {5, 4}}, {2, 4, 1, 3}},
      {"zero and negative run first", {{7, 1}, {0, 2}, {-5, 3}}, {2, 3, 1}},
      {"long delay", {{600000, 1}, {1, 2}}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is installed before the thread starts, and therefore before any delay is computed,
    // so due times count from 1000.
    ScopedFakeClock clock;
    clock.SetTimeMs(1000);
    auto thread = StartedThread("delayed");
    RecordingHandler handler;
    std::map<uint32_t, int64_t> due;
    for (const Post& p : c.posts) {
      thread->PostDelayed(RTC_FROM_HERE, p.delay_ms, &handler, p.id);
      // A negative delay counts as zero: -5 is due at 1000, just like 0, and keeps its place by
      // posting order.
      due[p.id] = 1000 + std::max(p.delay_ms, 0);
    }
    // Step through fake time: at each step exactly the messages due by then have run, at their due time.
    int64_t last_due = 0;
    for (auto& entry : due)
      last_due = std::max(last_due, entry.second);
    // Each later due time is probed one millisecond early and then exactly on time, which catches
    // messages that run too soon as well as too late. Due times 1010, 1020 and 1030 give the steps
    // 1000, 1009, 1010, 1019, 1020, 1029 and 1030.
    std::vector<int64_t> steps = {1000};
    for (auto& entry : due) {
      if (entry.second > 1000) {
        steps.push_back(entry.second - 1);
        steps.push_back(entry.second);
      }
    }
    std::sort(steps.begin(), steps.end());
    for (int64_t step : steps) {
      // Time is only moved forward. The first step equals the current time, and tied due times
      // produce repeated steps; for those the queues are just flushed so that the count below is
      // settled.
      if (step > TimeMillis())
        clock.SetTimeMs(step);
      else
        ThreadManager::ProcessAllMessageQueuesForTesting();
      size_t due_count = 0;
      for (auto& entry : due)
        due_count += entry.second <= step;
      // An assertion that stops the test, because the later comparison indexes expected_order by
      // the number of recorded messages and needs the counts to agree.
      ASSERT_EQ(due_count, handler.ids().size()) << "at " << step;
    }
    EXPECT_EQ(c.expected_order, handler.ids());
    std::vector<int64_t> times = handler.times();
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_EQ(due[c.expected_order[i]], times[i]) << "message " << c.expected_order[i];
    thread->Stop();
  }
}

// Counts how the thread waits, to show it neither spins nor sleeps a real timeout under fake time.
class CountingSocketServer : public NullSocketServer {
 public:
  // Notes the timeout before going to sleep, so the test thread can see what the loop asked for
  // while it is still blocked in that wait.
  bool Wait(int cms, bool process_io) override {
    waits.fetch_add(1);
    last_cms.store(cms);
    return NullSocketServer::Wait(cms, process_io);
  }
  std::atomic<int> waits{0};
  std::atomic<int> last_cms{0};
};

TEST(ThreadTest, WaitsForeverOnFakeTimeUntilAdvanced) {
  ScopedFakeClock clock;
  auto ss = std::make_unique<CountingSocketServer>();
  // The thread takes ownership of the server, so a raw pointer is kept for reading the counters;
  // it is usable only while the thread exists.
  CountingSocketServer* counter = ss.get();
  Thread thread(std::move(ss));
  ASSERT_TRUE(thread.Start());
  RecordingHandler handler;
  // Due 50 fake milliseconds from now. Real time passing must not trigger it, so the loop has to
  // ask for an unlimited wait and rely on the clock to wake it.
  thread.PostDelayed(RTC_FROM_HERE, 50, &handler, 7);
  // Let the thread reach its wait; a spinning loop would rack up waits meanwhile.
  for (int i = 0; i < 200 && counter->last_cms.load() != Thread::kForever; ++i)
    Event().Wait(1);
  // Nothing sets this temporary event, so the wait is a plain pause. A loop that polled would go
  // well past the three waits allowed below in that time.
  Event().Wait(20);
  EXPECT_EQ(Thread::kForever, counter->last_cms.load());
  EXPECT_LE(counter->waits.load(), 3);
  EXPECT_TRUE(handler.ids().empty());
  clock.AdvanceTimeMs(49);
  EXPECT_TRUE(handler.ids().empty());
  // 49 ms plus 1000 microseconds is exactly the 50 ms delay, so this last step must be enough to
  // deliver the message.
  clock.AdvanceTimeUs(1000);
  EXPECT_EQ(std::vector<uint32_t>{7}, handler.ids());
  thread.Stop();
}

// A thread that reads the engine clock while fake clocks come and go reads a time every time: what a fake clock
// installs outlives it. (Under the thread sanitizer, reading an ended clock is reported.)
TEST(ThreadTest, ReadersOfTheClockOutliveTheFakeClocks) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  // The reader runs across 200 clock installations and removals, so a read can fall just as one
  // ends. It checks only that the time is not negative, as the value jumps between real and fake
  // time.
  std::thread reader([&] {
    while (!stop.load()) {
      const int64_t now = TimeNanos();
      EXPECT_GE(now, 0);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ScopedFakeClock clock;
    clock.SetTimeMs(1000 + i);
    EXPECT_EQ((1000 + i) * kNumNanosecsPerMillisec, TimeNanos());
  }
  while (reads.load() < 100) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_GT(TimeNanos(), int64_t{1000} * kNumNanosecsPerMillisec) << "the real clock is back";
}

TEST(ThreadTest, ClearRemovesMatchingQueuedAndDelayedMessages) {
  enum Target { kA, kB, kUnknown, kEvery };
  struct Case {
    const char* name;
    Target target;
    uint32_t id;
    std::vector<int> remaining;  // Values of the messages still delivered.
  };
  // Values: 1 a/id1, 2 a/id2, 3 b/id1, and the same +10 as delayed messages.
  const Case cases[] = {
      {"handler a", kA, MQID_ANY, {3, 13}},
      {"handler a, id 1", kA, 1, {2, 3, 12, 13}},
      {"handler b, id 2 (none)", kB, 2, {1, 2, 3, 11, 12, 13}},
      {"unknown handler", kUnknown, MQID_ANY, {1, 2, 3, 11, 12, 13}},
      {"every handler, id 1", kEvery, 1, {2, 12}},
      {"everything", kEvery, MQID_ANY, {}},
  };
  for (bool keep_removed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keep_removed ? " (removed list)" : ""));
      ScopedFakeClock clock;
      AutoThread thread;
      RecordingHandler a, b, unknown;
      // Indexed by Target, so the order must follow the enum. The null entry for kEvery makes
      // Clear() match messages of all handlers.
      MessageHandler* const targets[] = {&a, &b, &unknown, nullptr};
      MessageHandler* target = targets[c.target];
      std::atomic<int> destroyed{0};
      struct P {
        RecordingHandler* h;
        uint32_t id;
        int value;
      };
      const P posts[] = {{&a, 1, 1}, {&a, 2, 2}, {&b, 1, 3}};
      for (const P& p : posts)
        thread.Post(RTC_FROM_HERE, p.h, p.id, new CountedData(p.value, &destroyed));
      // The same three targets and ids are queued a second time with values raised by 10, so a
      // Clear() that looked only at the immediate queue would leave the delayed twin behind.
      for (const P& p : posts)
        thread.PostDelayed(RTC_FROM_HERE, 100, p.h, p.id, new CountedData(p.value + 10, &destroyed));
      ASSERT_EQ(6u, thread.size());
      MessageList removed;
      thread.Clear(target, c.id, keep_removed ? &removed : nullptr);
      // For "handler a, id 1" the values 1 and 11 go and four remain, so 6 - 4 = 2 messages are
      // expected to be cleared.
      const int cleared = 6 - static_cast<int>(c.remaining.size());
      EXPECT_EQ(c.remaining.size(), thread.size());
      if (keep_removed) {
        EXPECT_EQ(static_cast<size_t>(cleared), removed.size());
        EXPECT_EQ(0, destroyed.load()) << "removed messages belong to the caller";
        // With a removed list, Clear() hands over the messages together with their data, so the
        // caller has to delete pdata. After this loop the count agrees with the mode in which
        // Clear() frees the data itself.
        for (Message& msg : removed) {
          EXPECT_TRUE(msg.Match(target, c.id));
          delete msg.pdata;
        }
      }
      EXPECT_EQ(cleared, destroyed.load());
      // Brings the delayed messages due and delivers what is left of both queues on this thread.
      // The surviving data is then freed by the handlers, which brings the count to 6 whatever was
      // cleared.
      clock.AdvanceTimeMs(100);
      std::vector<int> delivered = a.values();
      for (int v : b.values())
        delivered.push_back(v);
      std::sort(delivered.begin(), delivered.end());
      EXPECT_EQ(c.remaining, delivered);
      EXPECT_EQ(6, destroyed.load());
      EXPECT_TRUE(unknown.ids().empty());
    }
  }
}

// Destroying a handler must pull its immediate and delayed messages out of the queue, or the
// thread would later dispatch through a dangling pointer. Leaving the inner scope frees two pieces
// of data and keeps the survivor's one message.
TEST(ThreadTest, DestroyedHandlerLosesItsPendingMessages) {
  auto thread = Thread::Create();  // Not started: messages stay queued.
  std::atomic<int> destroyed{0};
  RecordingHandler survivor;
  {
    RecordingHandler doomed;
    thread->Post(RTC_FROM_HERE, &doomed, 1, new CountedData(1, &destroyed));
    thread->PostDelayed(RTC_FROM_HERE, 10, &doomed, 2, new CountedData(2, &destroyed));
    thread->Post(RTC_FROM_HERE, &survivor, 3, new CountedData(3, &destroyed));
  }
  EXPECT_EQ(2, destroyed.load());
  EXPECT_EQ(1u, thread->size());
  ASSERT_TRUE(thread->Start());
  thread->Invoke<void>(RTC_FROM_HERE, [] {});
  thread->PostTask(RTC_FROM_HERE, [] {});
  ThreadManager::ProcessAllMessageQueuesForTesting();
  EXPECT_EQ(std::vector<int>{3}, survivor.values());
}

// A task that reports running and destruction; Run() returns `delete_after_run`.
class ProbeTask : public webrtc::QueuedTask {
 public:
  // The log is borrowed and has no lock, so tasks sharing one must run and be destroyed on a
  // single thread, as they do with the AutoThread below.
  ProbeTask(bool delete_after_run, std::vector<std::string>* log, const char* name)
      : delete_after_run_(delete_after_run), log_(log), name_(name) {}
  ~ProbeTask() override { log_->push_back(std::string("deleted ") + name_); }
  bool Run() override {
    log_->push_back(std::string("ran ") + name_ + " at " + std::to_string(TimeMillis()));
    // True lets the thread delete the task after the run; false means that the task has taken
    // charge of its own lifetime.
    return delete_after_run_;
  }

 private:
  const bool delete_after_run_;
  std::vector<std::string>* log_;
  const char* name_;
};

TEST(ThreadTest, QueuedTasksRunAndAreDeletedAsTheyAsk) {
  ScopedFakeClock clock;
  AutoThread thread;
  std::vector<std::string> log;
  auto kept = std::make_unique<ProbeTask>(false, &log, "kept");
  // Ownership moves into PostTask(), and the false result then leaves the object with no owner, so
  // this raw pointer is the only way to delete it at the end.
  ProbeTask* kept_raw = kept.get();
  thread.PostTask(std::make_unique<ProbeTask>(true, &log, "now"));
  thread.PostTask(std::move(kept));
  thread.PostDelayedTask(std::make_unique<ProbeTask>(true, &log, "later"), 10);
  thread.PostDelayedTask(RTC_FROM_HERE, [&log] { log.push_back("closure at " + std::to_string(TimeMillis())); }, 5);
  thread.PostDelayedTask([&log] { log.push_back("closure2 at " + std::to_string(TimeMillis())); }, 5);
  ThreadManager::ProcessAllMessageQueuesForTesting();
  // Two steps of 5 ms run the closures at 5, in posting order, and the "later" task at 10,
  // although that task was posted before both closures.
  clock.AdvanceTimeMs(5);
  clock.AdvanceTimeMs(5);
  EXPECT_EQ((std::vector<std::string>{"ran now at 0", "deleted now", "ran kept at 0", "closure at 5",
                                      "closure2 at 5", "ran later at 10", "deleted later"}),
            log);
  // Deleted only after the comparison, because the destructor appends "deleted kept" to the log,
  // which must still exist at this point.
  delete kept_raw;  // Run() returned false: the task kept itself.
}

TEST(ThreadTest, InvokeFromAnotherThreadBlocksAndReturnsValue) {
  auto target = StartedThread("target");
  struct Case {
    const char* name;
    int input;
  };
  const Case cases[] = {{"zero", 0}, {"positive", 41}, {"negative", -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ran_on_target{false};
    // Capturing locals by reference works because Invoke() does not return until the closure has
    // finished on the target.
    int result = target->Invoke<int>(RTC_FROM_HERE, [&] {
      ran_on_target = target->IsCurrent();
      Event().Wait(5);  // The caller must still be waiting for us.
      return c.input + 1;
    });
    EXPECT_EQ(c.input + 1, result);
    EXPECT_TRUE(ran_on_target.load());
  }
  // Move-only results and void.
  std::unique_ptr<std::string> text =
      target->Invoke<std::unique_ptr<std::string>>(RTC_FROM_HERE, [] { return std::make_unique<std::string>("x"); });
  ASSERT_TRUE(text);
  EXPECT_EQ("x", *text);
  bool ran = false;
  target->Invoke<void>(RTC_FROM_HERE, [&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(ThreadTest, InvokeOnSameThreadRunsInline) {
  auto thread = StartedThread("inline");
  std::vector<std::string> steps = thread->Invoke<std::vector<std::string>>(RTC_FROM_HERE, [&thread] {
    std::vector<std::string> order;
    order.push_back("before");
    // The thread calls itself while it is busy with the outer call. Queuing and waiting would
    // deadlock, so the inner closure has to run at once, between "before" and "after 5".
    int value = thread->Invoke<int>(RTC_FROM_HERE, [&order] {
      order.push_back("inside");
      return 5;
    });
    order.push_back("after " + std::to_string(value));
    return order;
  });
  EXPECT_EQ((std::vector<std::string>{"before", "inside", "after 5"}), steps);

  AutoThread main_thread;
  int value = main_thread.Invoke<int>(RTC_FROM_HERE, [] { return 9; });
  EXPECT_EQ(9, value);
}

TEST(ThreadTest, MutualInvokesDoNotDeadlock) {
  auto a = StartedThread("a");
  auto b = StartedThread("b");
  // Nested: a -> b -> a.
  int nested = a->Invoke<int>(RTC_FROM_HERE, [&] {
    // The innermost call targets a while a is blocked waiting for b. It can finish only if a
    // serves incoming calls during its own wait, and it must run on a itself, which the result 1
    // confirms.
    return b->Invoke<int>(RTC_FROM_HERE, [&] { return a->Invoke<int>(RTC_FROM_HERE, [&] { return a->IsCurrent() ? 1 : 0; }); });
  });
  EXPECT_EQ(1, nested);
  // Crossed: each thread invokes the other at the same moment, many times.
  std::atomic<int> sum{0};
  Event a_done, b_done;
  constexpr int kRounds = 200;
  // Both closures use the locals of this test by reference; the two waits below keep those locals
  // alive until the rounds are over.
  a->PostTask(RTC_FROM_HERE, [&] {
    for (int i = 0; i < kRounds; ++i)
      sum += b->Invoke<int>(RTC_FROM_HERE, [&] { return b->IsCurrent() ? 1 : 0; });
    a_done.Set();
  });
  b->PostTask(RTC_FROM_HERE, [&] {
    for (int i = 0; i < kRounds; ++i)
      sum += a->Invoke<int>(RTC_FROM_HERE, [&] { return a->IsCurrent() ? 1 : 0; });
    b_done.Set();
  });
  ASSERT_TRUE(a_done.Wait(Event::kForever));
  ASSERT_TRUE(b_done.Wait(Event::kForever));
  // Each of the 200 rounds on either side adds 1 if it ran on the right thread, so 400 means that
  // no call was lost or misplaced.
  EXPECT_EQ(2 * kRounds, sum.load());
}

// Counts wake-ups: a blocking call wakes its target right after it is queued.
class WakeCountingSocketServer : public NullSocketServer {
 public:
  // The count goes up on the thread that queues the work, which lets a test learn that a blocking
  // call has reached the queue although the target is busy.
  void WakeUp() override {
    wakeups.fetch_add(1);
    NullSocketServer::WakeUp();
  }
  std::atomic<int> wakeups{0};
};

// A thread blocked in a call of its own serves only the thread it waits on: a third thread's call waits
// until the work in progress is done instead of running in the middle of it.
TEST(ThreadTest, BlockedThreadServesOnlyTheThreadItWaitsOn) {
  auto ss = std::make_unique<WakeCountingSocketServer>();
  WakeCountingSocketServer* counter = ss.get();
  Thread worker(std::move(ss));
  ASSERT_TRUE(worker.Start());
  auto network = StartedThread("network");
  auto other = StartedThread("other");

  std::atomic<bool> in_outer{false};
  // Starts at -1 so that "did not run" can be told apart from 0, ran after the outer task, and 1,
  // ran in the middle of it.
  std::atomic<int> third_ran_inside{-1};
  Event outer_done, third_ran;
  worker.PostTask(RTC_FROM_HERE, [&] {
    in_outer = true;
    network->Invoke<void>(RTC_FROM_HERE, [&] {
      // The network thread calls back into the waiting worker: that must run.
      EXPECT_TRUE(worker.Invoke<bool>(RTC_FROM_HERE, [&] { return in_outer.load(); }));
      // Read after the nested callback has returned, so the next increase is taken as the wake-up
      // for the third thread's call.
      const int before = counter->wakeups.load();
      other->PostTask(RTC_FROM_HERE, [&] {
        worker.Invoke<void>(RTC_FROM_HERE, [&] {
          third_ran_inside = in_outer.load() ? 1 : 0;
          third_ran.Set();
        });
      });
      // The third thread's call is queued on the worker, which is woken for it; given time, it would run.
      while (counter->wakeups.load() == before)
        std::this_thread::yield();
      // The wait must time out: the worker is still blocked on the network thread, and 100 ms is
      // ample time for a wrongly admitted call to run.
      EXPECT_FALSE(third_ran.Wait(100));
    });
    // Cleared only once the network call has returned, so a third call that runs while the worker
    // waits sees true.
    in_outer = false;
    outer_done.Set();
  });
  ASSERT_TRUE(outer_done.Wait(Event::kForever));
  // Queued on the other thread behind the task that calls the worker, so its return proves that
  // the earlier task is complete and the result can be read.
  other->Invoke<void>(RTC_FROM_HERE, [] {});  // The third thread's call has returned.
  EXPECT_EQ(0, third_ran_inside.load());
}

TEST(ThreadTest, PendingBlockingCallsReturnUnrun) {
  enum Release { kClearHandler, kClearAll, kClearOtherHandler, kQuitThenStop, kQuitThenDestroy };
  struct Case {
    const char* name;
    Release how;
    bool runs;
  };
  const Case cases[] = {
      {"clear its handler", kClearHandler, false},
      {"clear everything", kClearAll, false},
      {"clear another handler", kClearOtherHandler, true},
      {"quit then stop", kQuitThenStop, false},
      {"quit then destroy", kQuitThenDestroy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the thread: it may still be leaving the blocking task's wait when a case ends.
    Event entered, release;
    auto ss = std::make_unique<WakeCountingSocketServer>();
    WakeCountingSocketServer* counter = ss.get();
    auto target = std::make_unique<Thread>(std::move(ss));
    ASSERT_TRUE(target->Start());
    RecordingHandler handler, other;
    std::atomic<int> destroyed{0};
    BlockThread(target.get(), &entered, &release);
    const int wakeups_before = counter->wakeups.load();
    std::atomic<bool> returned{false};
    // Send() blocks until the message is handled or dropped, so it needs a thread of its own while
    // this one clears or quits the target.
    std::thread sender([&] {
      target->Send(RTC_FROM_HERE, &handler, 1, new CountedData(1, &destroyed));
      returned = true;
    });
    // Waits until the message is in the queue. Clearing or quitting earlier could miss it and
    // would test a different path.
    while (counter->wakeups.load() == wakeups_before)
      std::this_thread::yield();
    switch (c.how) {
      case kClearHandler:
        target->Clear(&handler);
        break;
      case kClearAll:
        target->Clear(nullptr);
        break;
      case kClearOtherHandler:
        target->Clear(&other);
        break;
      case kQuitThenStop:
      case kQuitThenDestroy:
        target->Quit();
        break;
    }
    // Released only after the queue was changed, so the target cannot pick up the pending message
    // before the Clear() or Quit() under test.
    release.Set();
    if (c.how == kQuitThenStop)
      target->Stop();
    if (c.how == kQuitThenDestroy)
      target.reset();
    // The join doubles as the check that the sender was let go: if a dropped message left it
    // waiting, the test would hang here.
    sender.join();
    EXPECT_TRUE(returned.load());
    // Only clearing an unrelated handler leaves the message in place, so it runs once the block
    // ends; in the other cases Send() returns without the handler being called.
    EXPECT_EQ(c.runs ? 1u : 0u, handler.ids().size());
    EXPECT_EQ(1, destroyed.load()) << "the data is freed once, by the handler or the sender";
  }
}

TEST(ThreadTest, SendDeliversDataToHandler) {
  auto thread = StartedThread("send");
  RecordingHandler handler;
  std::atomic<int> destroyed{0};
  // No further waiting is needed before the checks, because Send() returns only after the handler
  // has run and deleted the data.
  thread->Send(RTC_FROM_HERE, &handler, 4, new CountedData(44, &destroyed));
  EXPECT_EQ(std::vector<int>{44}, handler.values());
  EXPECT_EQ(std::vector<Thread*>{thread.get()}, handler.threads());
  EXPECT_EQ(1, destroyed.load());
}

TEST(ThreadTest, QuitAndStopDrainNothingAndFreeData) {
  auto thread = StartedThread("quit");
  RecordingHandler handler;
  std::atomic<int> destroyed{0};
  Event entered, release;
  // Holds the thread inside a task so that everything posted below is still pending when Quit() is
  // called.
  BlockThread(thread.get(), &entered, &release);
  for (int i = 0; i < 5; ++i)
    thread->Post(RTC_FROM_HERE, &handler, i, new CountedData(i, &destroyed));
  thread->PostDelayed(RTC_FROM_HERE, 0, &handler, 9, new CountedData(9, &destroyed));
  bool task_destroyed = false;
  // The second closure runs when the task is destroyed, which shows that a task dropped unrun
  // still gets its cleanup.
  thread->PostTask(RTC_FROM_HERE, webrtc::ToQueuedTask([] {}, [&task_destroyed] { task_destroyed = true; }));
  thread->Quit();
  EXPECT_TRUE(thread->IsQuitting());
  // Posts while quitting are dropped at once, their data deleted.
  thread->Post(RTC_FROM_HERE, &handler, 20, new CountedData(20, &destroyed));
  // Only the refused message has been freed so far; the six queued earlier keep their data until
  // Stop().
  EXPECT_EQ(1, destroyed.load());
  release.Set();
  thread->Stop();
  EXPECT_TRUE(handler.ids().empty()) << "nothing queued runs after Quit";
  // Five posts, one delayed message and the one refused after Quit() make 7.
  EXPECT_EQ(7, destroyed.load()) << "queued data is freed by Stop";
  EXPECT_TRUE(task_destroyed);
  EXPECT_EQ(0u, thread->size());
  // A restarted thread runs new work again.
  ASSERT_TRUE(thread->Start());
  thread->Post(RTC_FROM_HERE, &handler, 30, new CountedData(30, &destroyed));
  thread->Invoke<void>(RTC_FROM_HERE, [] {});
  ThreadManager::ProcessAllMessageQueuesForTesting();
  EXPECT_EQ(std::vector<int>{30}, handler.values());
}

TEST(ThreadTest, DestroyingThreadFreesQueuedData) {
  std::atomic<int> destroyed{0};
  RecordingHandler handler;
  {
    auto thread = Thread::Create();
    thread->Post(RTC_FROM_HERE, &handler, 1, new CountedData(1, &destroyed));
    thread->PostDelayed(RTC_FROM_HERE, 100000, &handler, 2, new CountedData(2, &destroyed));
    thread->PostTask(RTC_FROM_HERE, [] {});
  }
  // Both messages are freed although neither ran, including the one due only after 100 seconds.
  // The closure carries no counted data.
  EXPECT_EQ(2, destroyed.load());
  EXPECT_TRUE(handler.ids().empty());
}

// Walks through refused work on stopped, unstarted and running threads. The destruction count adds
// up across the sections: 2 after the dropped posts, 3 after the refused Send(), and 5 after the
// two null handlers.
TEST(ThreadTest, BadInputHasDefinedResults) {
  RecordingHandler handler;
  std::atomic<int> destroyed{0};

  auto stopped = StartedThread("stopped");
  stopped->Stop();
  // Post / PostDelayed / PostTask to a stopped thread: dropped, data freed, nothing runs.
  stopped->Post(RTC_FROM_HERE, &handler, 1, new CountedData(1, &destroyed));
  stopped->PostDelayed(RTC_FROM_HERE, 5, &handler, 2, new CountedData(2, &destroyed));
  bool task_ran = false;
  stopped->PostTask(RTC_FROM_HERE, [&task_ran] { task_ran = true; });
  EXPECT_EQ(2, destroyed.load());
  EXPECT_EQ(0u, stopped->size());
  // Invoke / Send on a stopped thread: not run, default result, data freed.
  bool invoked = false;
  // With no loop to run the closure, Invoke() must return at once with a default value: 0 rather
  // than 7 here, and an empty string below.
  EXPECT_EQ(0, stopped->Invoke<int>(RTC_FROM_HERE, [&invoked] {
    invoked = true;
    return 7;
  }));
  EXPECT_EQ("", stopped->Invoke<std::string>(RTC_FROM_HERE, [] { return std::string("x"); }));
  stopped->Send(RTC_FROM_HERE, &handler, 3, new CountedData(3, &destroyed));
  EXPECT_EQ(3, destroyed.load());
  EXPECT_FALSE(invoked);
  EXPECT_FALSE(task_ran);

  // Invoke on a thread that was never started has no loop to run it: not run either.
  auto never_started = Thread::Create();
  EXPECT_FALSE(never_started->Invoke<bool>(RTC_FROM_HERE, [] { return true; }));

  // Clear of an unknown handler and of a null handler on an empty queue: no effect.
  auto running = StartedThread("running");
  RecordingHandler unknown;
  running->Clear(&unknown);
  running->Clear(&unknown, 5);
  running->Clear(nullptr);
  // A null handler is refused, its data freed.
  running->Post(RTC_FROM_HERE, nullptr, 1, new CountedData(4, &destroyed));
  running->Send(RTC_FROM_HERE, nullptr, 1, new CountedData(5, &destroyed));
  running->PostTask(std::unique_ptr<webrtc::QueuedTask>());
  EXPECT_EQ(5, destroyed.load());
  // Shows that the thread still serves calls after the null handler, the null task and the clears
  // that matched nothing.
  EXPECT_EQ(3, running->Invoke<int>(RTC_FROM_HERE, [] { return 3; }));

  // A handler that throws is logged; the thread goes on.
  running->PostTask(RTC_FROM_HERE, [] { throw std::runtime_error("boom"); });
  // An exception does not cross over to the caller; the call comes back with the default 0, and
  // the next one works as usual.
  EXPECT_EQ(0, running->Invoke<int>(RTC_FROM_HERE, []() -> int { throw std::runtime_error("boom"); }));
  EXPECT_EQ(4, running->Invoke<int>(RTC_FROM_HERE, [] { return 4; }));

  // Get with 0 ms on an empty queue only looks.
  AutoThread main_thread;
  Message msg;
  // With nothing queued Get() reports false, whereas ProcessMessages(0) reports true, since
  // running out of time is not the same as quitting.
  EXPECT_FALSE(main_thread.Get(&msg, 0));
  EXPECT_TRUE(main_thread.ProcessMessages(0));
}

// The callbacks arrive on whichever thread is dispatching, so one mutex covers the lists. It is
// public so that a test can hold it while walking the entries.
class RecordingObserver : public ThreadDispatchObserver {
 public:
  struct Entry {
    Thread* thread;
    std::string function;
    int line;
    uint32_t id;
    bool end;
  };
  void OnThreadLoopBegin(Thread* thread) override {
    std::lock_guard<std::mutex> lock(mutex);
    loops.push_back("begin " + thread->name());
  }
  void OnThreadLoopEnd(Thread* thread) override {
    std::lock_guard<std::mutex> lock(mutex);
    loops.push_back("end " + thread->name());
  }
  void OnDispatchBegin(Thread* thread, const Message& msg) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({thread, msg.posted_from.function_name(), msg.posted_from.line_number(), msg.message_id, false});
  }
  void OnDispatchEnd(Thread* thread, const Message& msg, int64_t duration_us) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({thread, msg.posted_from.function_name(), msg.posted_from.line_number(), msg.message_id, true});
    durations.push_back(duration_us);
  }
  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::string> loops;
  std::vector<int64_t> durations;
};

TEST(ThreadTest, DispatchObserverSeesEveryMessageWithItsLocation) {
  ScopedFakeClock clock;
  RecordingObserver observer;
  // Returns the observer that was set before, which is how the tests check both installation and
  // removal.
  EXPECT_EQ(nullptr, Thread::SetDispatchObserver(&observer));
  auto thread = Thread::Create();
  thread->SetName("observed");
  ASSERT_TRUE(thread->Start());
  RecordingHandler handler;
  struct Expected {
    std::string function;
    int line;
    uint32_t id;
  };
  std::vector<Expected> expected;
  thread->Send(Location("SendSite", "d.cc:40"), &handler, 4);
  expected.push_back({"SendSite", 40, 4});
  thread->Post(Location("PostSite", "a.cc:10"), &handler, 1);
  expected.push_back({"PostSite", 10, 1});
  thread->PostDelayed(Location("DelayedSite", "b.cc:20"), 30, &handler, 2);
  thread->PostTask(Location("TaskSite", "c.cc:30"), [] {});
  expected.push_back({"TaskSite", 30, 0});
  // Flushes the post and the task before time moves on, which fixes the place of the delayed
  // message after them.
  ThreadManager::ProcessAllMessageQueuesForTesting();
  clock.AdvanceTimeMs(30);
  expected.push_back({"DelayedSite", 20, 2});
  thread->Invoke<void>(Location("InvokeSite", "e.cc:50"), [] {});
  expected.push_back({"InvokeSite", 50, 0});

  thread->Stop();
  EXPECT_EQ(&observer, Thread::SetDispatchObserver(nullptr));
  {
    std::lock_guard<std::mutex> lock(observer.mutex);
    std::vector<RecordingObserver::Entry> mine;
    // The observer is shared by all threads, so dispatches of other threads are filtered out
    // before the order is compared.
    for (auto& e : observer.entries)
      if (e.thread == thread.get())
        mine.push_back(e);
    // Each dispatch gives a begin and an end entry, so 5 expected messages make 10 entries, with
    // message i at positions 2i and 2i + 1. Stopping here on a mismatch keeps the indexing below
    // in range.
    ASSERT_EQ(expected.size() * 2, mine.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].function);
      for (int half = 0; half < 2; ++half) {
        const auto& e = mine[i * 2 + half];
        EXPECT_EQ(expected[i].function, e.function);
        EXPECT_EQ(expected[i].line, e.line);
        EXPECT_EQ(expected[i].id, e.id);
        EXPECT_EQ(half == 1, e.end);
      }
    }
    EXPECT_EQ((std::vector<std::string>{"begin observed", "end observed"}), observer.loops);
  }
  // Removed: no more calls.
  size_t seen = observer.entries.size();
  auto other = StartedThread("other");
  other->Invoke<void>(RTC_FROM_HERE, [] {});
  other->Stop();
  EXPECT_EQ(seen, observer.entries.size());
}

TEST(ThreadTest, ObserverCanBeSwappedWhileThreadsDispatch) {
  auto a = StartedThread("a");
  auto b = StartedThread("b");
  std::atomic<bool> stop{false};
  // Two threads keep dispatching through different routes while the observer changes, so a swap
  // can fall between the begin and end of a dispatch.
  std::thread pa([&] {
    while (!stop.load())
      a->Invoke<void>(RTC_FROM_HERE, [] {});
  });
  std::thread pb([&] {
    while (!stop.load()) {
      b->PostTask(RTC_FROM_HERE, [] {});
      b->Invoke<void>(RTC_FROM_HERE, [] {});
    }
  });
  for (int i = 0; i < 50; ++i) {
    auto observer = std::make_unique<RecordingObserver>();
    Thread::SetDispatchObserver(observer.get());
    Event().Wait(0);
    EXPECT_EQ(observer.get(), Thread::SetDispatchObserver(nullptr));
    // The observer is freed right after it is unset, so the test relies on
    // SetDispatchObserver(nullptr) not returning while a callback is still using it.
    observer.reset();  // No dispatch may still be inside it.
  }
  stop = true;
  pa.join();
  pb.join();
}

TEST(ThreadTest, DispatchDelayStatistics) {
  ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  AutoThread thread;
  EXPECT_EQ(0, thread.GetDispatchTimeMs());
  struct Step {
    int64_t wait_before_dispatch_ms;  // Fake time between post and dispatch.
    int64_t expected_last_delay;
    int64_t expected_published;  // After the dispatch.
  };
  // The window opens at the first dispatch (t=10000+40) and publishes its maximum once more than 5000 ms
  // have passed.
  const Step steps[] = {
      {40, 40, 0},
      {10, 10, 0},
      {4000, 4000, 0},
      {1000, 1000, 4000},  // t = 15050: window closed with max 4000.
      {25, 25, 4000},
      {5000, 5000, 5000},
  };
  RecordingHandler handler;
  for (const Step& s : steps) {
    // Two messages are posted per step so that the queue holds at least two at once, which the
    // maximum queue size checked below depends on.
    thread.Post(RTC_FROM_HERE, &handler, 1);
    thread.Post(RTC_FROM_HERE, &handler, 2);
    clock.SetTimeMs(TimeMillis() + s.wait_before_dispatch_ms);  // Also processes the current thread.
    EXPECT_EQ(s.expected_last_delay, thread.GetLastDispatchDelayMs());
    EXPECT_EQ(s.expected_published, thread.GetDispatchTimeMs());
  }
  EXPECT_GE(thread.GetMaxQueueSize(), 2);
  // A delayed message counts from its due time, not its post time.
  thread.PostDelayed(RTC_FROM_HERE, 300, &handler, 3);
  clock.AdvanceTimeMs(300);
  // The message runs exactly when due, so its delay is 0; counted from the post it would have been
  // 300.
  EXPECT_EQ(0, thread.GetLastDispatchDelayMs());
}

TEST(ThreadTest, ThreadManagerWrapsAndUnwraps) {
  // A fresh OS thread is used because it starts with no rtc::Thread attached, which the first null
  // check needs and which the test runner's own thread might not offer.
  std::thread([] {
    ThreadManager* manager = ThreadManager::Instance();
    EXPECT_EQ(nullptr, Thread::Current());
    Thread* wrapped = manager->WrapCurrentThread();
    ASSERT_NE(nullptr, wrapped);
    EXPECT_EQ(wrapped, Thread::Current());
    // Wrapping a second time returns the existing object, so a single unwrap is enough to detach
    // it.
    EXPECT_EQ(wrapped, manager->WrapCurrentThread());
    EXPECT_TRUE(wrapped->IsCurrent());
    RecordingHandler handler;
    wrapped->Post(RTC_FROM_HERE, &handler, 5);
    EXPECT_TRUE(wrapped->ProcessMessages(0));
    EXPECT_EQ(std::vector<uint32_t>{5}, handler.ids());
    manager->UnwrapCurrentThread();
    EXPECT_EQ(nullptr, Thread::Current());
  }).join();
}

TEST(ThreadTest, InvokeToWrappedThreadFromPlainThread) {
  AutoThread main_thread;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    // A plain OS thread (no rtc::Thread) waits on its own.
    EXPECT_EQ(12, main_thread.Invoke<int>(RTC_FROM_HERE, [] { return 12; }));
    done = true;
  });
  // An AutoThread has no loop running in the background, so this thread has to process messages
  // itself, 1 ms at a time, or the caller would stay blocked.
  while (!done.load())
    main_thread.ProcessMessages(1);
  caller.join();
}

TEST(ThreadTest, PeekKeepsMessage) {
  AutoThread thread;
  RecordingHandler handler;
  thread.Post(RTC_FROM_HERE, &handler, 8);
  Message peeked;
  // Peek() copies the message out but leaves it queued, so the following Get() must return the
  // same one and is the call that removes it.
  ASSERT_TRUE(thread.Peek(&peeked, 0));
  EXPECT_EQ(8u, peeked.message_id);
  EXPECT_EQ(1u, thread.size());
  Message got;
  ASSERT_TRUE(thread.Get(&got, 0));
  EXPECT_EQ(8u, got.message_id);
  // Get() only takes the message out of the queue; the handler runs when the message is passed to
  // Dispatch().
  thread.Dispatch(&got);
  EXPECT_TRUE(thread.empty());
  EXPECT_EQ(std::vector<uint32_t>{8}, handler.ids());
}

TEST(ThreadTest, ProcessMessagesTimesOutOnEngineClock) {
  AutoThread thread;
  const int64_t start = TimeMillis();
  // Running out of time counts as success, so the result is true after 20 ms with no messages.
  EXPECT_TRUE(thread.ProcessMessages(20));
  EXPECT_GE(TimeMillis() - start, 20);
  thread.Quit();
  // After Quit() the call must return false at once even with an unlimited timeout; otherwise the
  // test would hang here.
  EXPECT_FALSE(thread.ProcessMessages(Thread::kForever));
  thread.Restart();
}

}  // namespace
}  // namespace rtc
