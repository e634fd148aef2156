// rtc::Thread: an operating-system thread with a message queue. Work reaches it as messages for a
// MessageHandler (Post, PostDelayed, PostAt, Send), as tasks (PostTask, PostDelayedTask) or as blocking calls
// (Invoke). Between messages the thread waits on its SocketServer, which network threads use to run socket I/O.
//
// Contract, in brief:
// - Messages posted from one thread run in the order they were posted; delayed messages run in order of their
//   due time (ties in posting order), after the immediate messages queued before they became due.
// - Delays are measured on the engine clock (rtc::TimeMillis). Under a fake clock (SetClockForTesting) a
//   thread never sleeps real time for a delayed message: it waits until woken by a post or FakeClock advancing.
// - Ownership of message data: a delivered message's `pdata` belongs to its handler; a message that is never
//   delivered (posted to a quitting thread, cleared, or still queued when the thread stops or is destroyed)
//   has its data deleted by the thread, unless Clear() hands it back through `removed`.
// - Quit() stops the loop: messages still queued are not dispatched, and later posts are dropped (their data
//   deleted) until Restart()/Start(). Stop() quits, joins the thread and discards what is still queued.
// - Send()/Invoke() to another thread block until the call ran there. While blocked, the calling thread (when
//   it is an rtc::Thread) keeps running calls sent to it, so two threads invoking each other do not deadlock.
//   A blocking call to a thread that is quitting, stopped or has no loop yet (never started nor wrapped) does
//   not run: Send() returns at once (deleting the data) and Invoke<T>() returns T() — a default value.
//   Called on the target thread itself, both run inline.
#ifndef RTC_BASE_THREAD_H_
#define RTC_BASE_THREAD_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/task_queue/queued_task.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/thread_message.h"

namespace rtc {

class Thread;

namespace thread_internal {
// Posted closures come and go at a high rate, allocated on the posting thread and freed on the target: small
// ones live in blocks recycled through per-thread caches rather than the general allocator (which serves
// a block freed on another thread only from a locked arena).
void* AllocateClosure(size_t size);
void FreeClosure(void* p, size_t size);

class ClosureData : public MessageData {
 public:
  virtual void Run() = 0;
  static void* operator new(size_t size) { return AllocateClosure(size); }
  static void operator delete(void* p, size_t size) { FreeClosure(p, size); }
  // Over-aligned closures keep the general allocator.
  static void* operator new(size_t size, std::align_val_t align) { return ::operator new(size, align); }
  static void operator delete(void* p, size_t, std::align_val_t align) { ::operator delete(p, align); }
};
template <class Closure>
class ClosureDataImpl : public ClosureData {
 public:
  explicit ClosureDataImpl(Closure&& closure) : closure_(std::forward<Closure>(closure)) {}
  void Run() override { closure_(); }

 private:
  typename std::decay<Closure>::type closure_;
};
}  // namespace thread_internal

// Process-wide hook on every message a thread dispatches (not on calls that run inline on the caller's thread).
// Callbacks run on the dispatching thread; they must be quick and must not install or remove observers.
// A blocking call that a waiting thread runs for another one (see Send) is dispatched inside the waiting
// thread's current dispatch, so begin/end pairs can nest. An observer swapped during a dispatch may see the
// end of a dispatch whose begin went to its predecessor, or miss the end.
class ThreadDispatchObserver {
 public:
  virtual ~ThreadDispatchObserver() = default;
  // On a started thread itself, before its loop begins and after it has ended.
  virtual void OnThreadLoopBegin(Thread* /*thread*/) {}
  virtual void OnThreadLoopEnd(Thread* /*thread*/) {}
  // Around the handler call. `msg.posted_from` tells where the message came from.
  virtual void OnDispatchBegin(Thread* /*thread*/, const Message& /*msg*/) {}
  // `duration_us`: engine-clock time the handler took.
  virtual void OnDispatchEnd(Thread* /*thread*/, const Message& /*msg*/, int64_t /*duration_us*/) {}
};

class ThreadManager {
 public:
  static constexpr int kForever = -1;

  static ThreadManager* Instance();

  // Registration of every live Thread (done by Thread itself).
  static void Add(Thread* thread);
  static void Remove(Thread* thread);
  // Removes `handler`'s messages from every thread.
  static void Clear(MessageHandler* handler);

  // Runs, on every thread that processes messages, all messages due now, and returns when each has; the
  // calling thread's own queue is processed meanwhile. Testing only.
  static void ProcessAllMessageQueuesForTesting();
  // Wakes every thread so it looks at its queue and the clock again (used when fake time advances).
  static void WakeUpAllThreads();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // Makes an rtc::Thread object for the calling OS thread (messages then run in its ProcessMessages calls).
  // Returns the existing one when there is one.
  Thread* WrapCurrentThread();
  // Deletes the object WrapCurrentThread() made; does nothing for a thread it did not make.
  void UnwrapCurrentThread();

  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

 private:
  ThreadManager();
  ~ThreadManager();
  void AddInternal(Thread* thread);
  void RemoveInternal(Thread* thread);
  void ClearInternal(MessageHandler* handler);
  void ProcessAllMessageQueuesInternal();

  std::mutex mutex_;
  std::vector<Thread*> threads_;
};

class Thread {
 public:
  static constexpr int kForever = -1;
  // Messages slower than this are logged (see SetDispatchWarningMs).
  static constexpr int kSlowDispatchLoggingThresholdMs = 50;
  // A time-sensitive message dispatched later than this after posting is logged.
  static constexpr int kMaxMsgLatencyMs = 150;
  // Dispatch statistics are published once a window longer than this has passed.
  static constexpr int64_t kDispatchStatsWindowMs = 5000;

  // `ss` is not owned and must outlive the thread.
  explicit Thread(SocketServer* ss);
  explicit Thread(std::unique_ptr<SocketServer> ss);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops the thread and discards every message still queued.
  virtual ~Thread();

  // A thread with the physical socket server (network I/O); defined with that server.
  static std::unique_ptr<Thread> CreateWithSocketServer();
  // A thread with a NullSocketServer (no network I/O).
  static std::unique_ptr<Thread> Create();
  static Thread* Current();

  // Process-wide dispatch observer; nullptr removes it. Returns the previous one, which no dispatch uses any
  // more once this returns (so it may be deleted). Not to be called from inside an observer callback.
  static ThreadDispatchObserver* SetDispatchObserver(ThreadDispatchObserver* observer);

  bool IsCurrent() const;

  // Sets the name (and the OS thread name at Start). Only before Start(); returns false afterwards. With
  // `obj`, its address is appended, to tell apart threads of several objects.
  bool SetName(const std::string& name, const void* obj = nullptr);
  const std::string& name() const { return name_; }

  // Spawns the OS thread and runs Run() on it. Clears a previous Quit(). False when already running or the
  // OS refused.
  bool Start();
  // Quit() then wait for the OS thread; then discards whatever is still queued. On the thread itself it only
  // quits (a thread cannot join itself).
  virtual void Stop();
  // The loop of a started thread; the default processes messages until Quit().
  virtual void Run();
  // Whether Start() made an OS thread that has not been stopped.
  bool IsRunning() const;

  // Makes this object the rtc::Thread of the calling OS thread (when it has none). Returns false otherwise.
  bool WrapCurrent();
  void UnwrapCurrent();

  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();

  SocketServer* socketserver() { return ss_; }
  void WakeUpSocketServer();

  // Processes messages for `cms` ms (kForever: until Quit()); the time runs on the engine clock, so under a
  // fake clock a non-zero `cms` ends only when fake time has advanced by `cms` (0 only runs what is due).
  // Returns false when the thread is quitting, true when the time is up.
  bool ProcessMessages(int cms);

  // Takes the next due message, waiting up to `cms_wait` (engine clock). Blocking calls sent to this thread
  // are run meanwhile. Returns false on time-out or Quit().
  virtual bool Get(Message* pmsg, int cms_wait = kForever, bool process_io = true);
  // Like Get() but leaves the message to be returned by the next Get().
  virtual bool Peek(Message* pmsg, int cms_wait = 0);
  // Delivers `pmsg` to its handler, with the dispatch observer and statistics around it.
  virtual void Dispatch(Message* pmsg);

  // A null `phandler` is rejected (data deleted, warning logged); so is any post while quitting (verbose log).
  virtual void Post(const Location& posted_from, MessageHandler* phandler, uint32_t id = 0,
                    MessageData* pdata = nullptr, bool time_sensitive = false);
  // A negative delay counts as 0.
  virtual void PostDelayed(const Location& posted_from, int delay_ms, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  // `run_at_ms` on the engine clock (rtc::TimeMillis()).
  virtual void PostAt(const Location& posted_from, int64_t run_at_ms, MessageHandler* phandler, uint32_t id = 0,
                      MessageData* pdata = nullptr);
  // Removes queued, delayed and sent messages that match (`phandler` nullptr matches every handler, `id`
  // MQID_ANY every id). Matching posted messages go to `removed` when given (the caller then owns their
  // data), otherwise their data is deleted. Blocking calls that are removed return to their callers unrun.
  // An unknown handler removes nothing.
  virtual void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY, MessageList* removed = nullptr);
  // Runs the message on this thread and waits for it; see the contract at the top of the file.
  virtual void Send(const Location& posted_from, MessageHandler* phandler, uint32_t id = 0,
                    MessageData* pdata = nullptr);

  // Runs `functor` on this thread and returns its result; see the contract at the top of the file.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(const Location& posted_from, FunctorT&& functor) {
    if constexpr (std::is_void<ReturnT>::value) {
      auto call = [&functor] { functor(); };
      InvokeInternal(posted_from, &CallFunctor<decltype(call)>, &call);
    } else {
      std::optional<ReturnT> result;
      auto call = [&functor, &result] { result.emplace(functor()); };
      InvokeInternal(posted_from, &CallFunctor<decltype(call)>, &call);
      if (!result)
        return ReturnT();
      return std::move(*result);
    }
  }

  // Tasks. Delivered like posted messages (same order, same drop rules); a task that is not run is destroyed.
  void PostTask(std::unique_ptr<webrtc::QueuedTask> task);
  void PostTask(const Location& posted_from, std::unique_ptr<webrtc::QueuedTask> task);
  void PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds);
  void PostDelayedTask(const Location& posted_from, std::unique_ptr<webrtc::QueuedTask> task,
                       uint32_t milliseconds);

  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostTask(Closure&& closure) {
    PostTask(RTC_FROM_HERE, std::forward<Closure>(closure));
  }
  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostTask(const Location& posted_from, Closure&& closure) {
    Post(posted_from, GetClosureHandler(), 0,
         new thread_internal::ClosureDataImpl<Closure>(std::forward<Closure>(closure)));
  }
  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostDelayedTask(Closure&& closure, uint32_t milliseconds) {
    PostDelayedTask(RTC_FROM_HERE, std::forward<Closure>(closure), milliseconds);
  }
  template <class Closure, typename std::enable_if<!std::is_convertible<
                               Closure, std::unique_ptr<webrtc::QueuedTask>>::value>::type* = nullptr>
  void PostDelayedTask(const Location& posted_from, Closure&& closure, uint32_t milliseconds) {
    PostAt(posted_from, TimeAfterMs(milliseconds), GetClosureHandler(), 0,
           new thread_internal::ClosureDataImpl<Closure>(std::forward<Closure>(closure)));
  }

  // Queued messages, immediate and delayed (blocking calls not counted).
  size_t size() const;
  bool empty() const { return size() == 0; }

  void SetDispatchWarningMs(int deadline_ms);

  // Dispatch statistics, readable from any thread.
  // The largest post-to-dispatch delay (ms) of the latest completed window of more than
  // kDispatchStatsWindowMs; 0 until the first window completes. Delayed messages count from their due time.
  int64_t GetDispatchTimeMs() const { return dispatch_time_ms_.load(std::memory_order_relaxed); }
  // The largest queue length seen in that window.
  int64_t GetMaxQueueSize() const { return max_queue_size_.load(std::memory_order_relaxed); }
  // The last dispatched message's post-to-dispatch delay (ms) and handler duration (µs).
  int64_t GetLastDispatchDelayMs() const { return last_dispatch_delay_ms_.load(std::memory_order_relaxed); }
  int64_t GetLastDispatchDurationUs() const { return last_dispatch_duration_us_.load(std::memory_order_relaxed); }

  // Whether ProcessAllMessageQueuesForTesting waits for this thread.
  bool IsProcessingMessagesForTesting();

  // Has the dead-lock monitor watch this thread (registers at once when running, else when it starts).
  // Defined with the monitor, in rtc_base/dead_lock_monitor.cc.
  void AddDeadLockMonitor();

 private:
  friend class ThreadManager;
  friend class AsyncInvoker;
  struct SendEntry;
  struct DelayedMessage {
    int64_t run_time_ms;
    uint32_t num;
    Message msg;
  };
  struct DelayedLater {
    bool operator()(const DelayedMessage& a, const DelayedMessage& b) const {
      return a.run_time_ms != b.run_time_ms ? a.run_time_ms > b.run_time_ms : a.num > b.num;
    }
  };

  static MessageHandler* GetClosureHandler();
  static int64_t TimeAfterMs(uint32_t milliseconds);
  template <class F>
  static void CallFunctor(void* functor) {
    (*static_cast<F*>(functor))();
  }
  void InvokeInternal(const Location& posted_from, void (*call)(void*), void* functor);
  // Queues a blocking call and waits. Returns whether it ran. `owns_data`: delete `msg.pdata` if it does not.
  bool SendInternal(Message msg, bool owns_data);
  // Runs the blocking calls sent to this thread, only those from `source` unless it is null (releases them
  // all unrun while quitting).
  void ReceiveSends(const Thread* source = nullptr);
  void PostInternal(const Location& posted_from, int64_t run_at_ms, bool delayed, MessageHandler* phandler,
                    uint32_t id, MessageData* pdata, bool time_sensitive);
  void ThreadMain();
  void Join();
  void UpdateDispatchStats(int64_t delay_ms, int64_t duration_us, int64_t now_ms);

  std::string name_;
  std::unique_ptr<SocketServer> own_ss_;
  SocketServer* const ss_;
  std::unique_ptr<PlatformThread> thread_;  // Touched by Start/Stop only.
  std::atomic<bool> running_{false};

  // Lock order: mutex_, then batch_mutex_.
  // mutex_ guards the posting side: messages_, delayed_messages_, sends_, waiting_, has_runner_.
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
  std::vector<DelayedMessage> delayed_messages_;  // A heap: the earliest on top.
  std::deque<SendEntry*> sends_;
  std::atomic<size_t> sends_size_{0};  // sends_.size(), for the dispatcher's lock-free look.
  uint32_t delayed_next_num_ = 0;
  mutable std::mutex batch_mutex_;  // Guards the dispatching side: batch_, peek_keep_, peek_msg_.
  std::deque<Message> batch_;       // Taken from messages_; older than anything still in it.
  bool peek_keep_ = false;
  Message peek_msg_;
  bool waiting_ = false;     // The loop sleeps in ss_->Wait and needs a wake-up for new posts.
  bool has_runner_ = false;  // An OS thread runs (or may run) this queue: started or wrapped.
  std::atomic<bool> stop_{false};

  std::atomic<int> dispatch_warning_ms_{kSlowDispatchLoggingThresholdMs};

  // Statistics window, touched only by the dispatching thread.
  int64_t window_start_ms_ = -1;
  int64_t window_max_delay_ms_ = 0;
  int64_t window_max_queue_ = 0;
  std::atomic<int64_t> dispatch_time_ms_{0};
  std::atomic<int64_t> max_queue_size_{0};
  std::atomic<int64_t> last_dispatch_delay_ms_{0};
  std::atomic<int64_t> last_dispatch_duration_us_{0};
};

// Wraps the calling OS thread in an rtc::Thread for the life of the object (unless it already has one).
class AutoThread : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;
};

}  // namespace rtc

#endif  // RTC_BASE_THREAD_H_
