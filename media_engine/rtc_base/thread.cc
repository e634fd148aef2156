/*
 * Runs message loops on OS threads: other threads post messages or make blocking calls, and
 * ProcessMessages() takes them with Get() and hands them to Dispatch(). A post goes into messages_
 * or the delayed heap under mutex_, and the loop swaps whole batches into batch_ under
 * batch_mutex_. A blocking call queues an entry from the caller's stack and waits until the target
 * runs it or releases it unrun. ThreadManager lists the threads so that a dying handler can be
 * cleared from them. Where these locks nest, the order is manager mutex, thread mutex_,
 * batch_mutex_.
 */
#include "rtc_base/thread.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <exception>
#include <sstream>
#include <thread>

#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace thread_internal {
namespace closure_pool {

// Address sanitizer builds keep the general allocator, so a closure used after its run is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

// Requests are rounded up to a class: up to 64 bytes take the first, 65 to 128 the second, and
// larger ones bypass the pool. The sizes must stay ascending, as ClassOf() takes the first that
// fits.
constexpr size_t kClassSizes[] = {64, 128};
constexpr int kClasses = 2;
// Blocks move between a thread's cache and the shared depot in chains of this many, one lock per chain.
constexpr size_t kChain = 32;
// The depot keeps at most this many chains per class (256 KiB of the larger blocks); more go back.
constexpr size_t kMaxDepotChains = 64;

// The link lies inside the free block itself, so the lists need no memory of their own.
struct FreeBlock {
  FreeBlock* next;
};

struct Depot {
  std::mutex mutex;
  // Each chain holds exactly kChain blocks and ends in null; AllocateClosure() relies on that when
  // it sets its count without walking the chain.
  std::vector<FreeBlock*> chains[kClasses];
};

Depot& SharedDepot() {
  // Never destroyed, so a thread that still frees closures during process exit finds a live depot.
  static Depot* const depot = new Depot();
  return *depot;
}

// Trivially destructible, so it stays usable in the thread's last destructors; `retired` then sends every
// block straight back.
struct Cache {
  FreeBlock* head[kClasses];
  size_t count[kClasses];
  bool retired;
};
thread_local Cache cache = {};

void FreeChain(FreeBlock* block) {
  while (block) {
    // Read before the delete, because the link is part of the memory being freed.
    FreeBlock* next = block->next;
    ::operator delete(block);
    block = next;
  }
}

// Hands the cache back when its thread ends.
struct CacheRetirer {
  bool armed = false;
  ~CacheRetirer() {
    cache.retired = true;
    for (int c = 0; c < kClasses; ++c) {
      FreeChain(cache.head[c]);
      cache.head[c] = nullptr;
      cache.count[c] = 0;
    }
  }
};
thread_local CacheRetirer retirer;

int ClassOf(size_t size) {
  for (int c = 0; c < kClasses; ++c) {
    if (size <= kClassSizes[c]) return c;
  }
  return -1;
}

}  // namespace closure_pool

// Takes a block from the calling thread's cache, refills an empty cache with one depot chain, and
// falls back to operator new when both are empty. Only the refill takes a lock.
void* AllocateClosure(size_t size) {
  using namespace closure_pool;
  const int c = kPooled ? ClassOf(size) : -1;
  // A pooled class gets its full size even on a retired thread, because another thread may free
  // the block into its cache and reuse it for any size of that class: 70 bytes take 128.
  if (c < 0 || cache.retired) return ::operator new(c < 0 ? size : kClassSizes[c]);
  retirer.armed = true;  // Constructs the retirer, so it runs at the thread's end.
  if (!cache.head[c]) {
    Depot& depot = SharedDepot();
    std::lock_guard<std::mutex> lock(depot.mutex);
    if (!depot.chains[c].empty()) {
      cache.head[c] = depot.chains[c].back();
      cache.count[c] = kChain;
      depot.chains[c].pop_back();
    }
  }
  FreeBlock* block = cache.head[c];
  if (!block) return ::operator new(kClassSizes[c]);
  cache.head[c] = block->next;
  --cache.count[c];
  return block;
}

// `size` must fall into the same class as at allocation, since it alone decides which list the
// block joins. A block may be freed on another thread than the one that allocated it.
void FreeClosure(void* p, size_t size) {
  using namespace closure_pool;
  if (!p) return;
  const int c = kPooled ? ClassOf(size) : -1;
  if (c < 0 || cache.retired) {
    ::operator delete(p);
    return;
  }
  retirer.armed = true;
  FreeBlock* block = static_cast<FreeBlock*>(p);
  block->next = cache.head[c];
  cache.head[c] = block;
  // The cache may grow to 63 blocks. The 64th free passes on the 32 newest and keeps 32, so a
  // thread alternating between allocating and freeing does not go to the depot each time.
  if (++cache.count[c] < 2 * kChain) return;
  // Pass a chain on to the depot, where a posting thread picks it up.
  FreeBlock* chain = cache.head[c];
  FreeBlock* last = chain;
  for (size_t i = 1; i < kChain; ++i) last = last->next;
  cache.head[c] = last->next;
  cache.count[c] -= kChain;
  last->next = nullptr;
  {
    Depot& depot = SharedDepot();
    std::lock_guard<std::mutex> lock(depot.mutex);
    if (depot.chains[c].size() < kMaxDepotChains) {
      depot.chains[c].push_back(chain);
      return;
    }
  }
  // The depot is full, so the chain goes back to the general allocator, after the depot lock is
  // released.
  FreeChain(chain);
}

}  // namespace thread_internal

namespace {

thread_local Thread* g_current_thread = nullptr;
// The object WrapCurrentThread() made for this OS thread, if any.
thread_local Thread* g_wrapped_thread = nullptr;

// The observer and the number of observer calls in progress. Removal waits for the count to drain; the
// count is only touched while an observer is installed, so dispatch without one costs one atomic load.
std::atomic<ThreadDispatchObserver*> g_dispatch_observer{nullptr};
std::atomic<int> g_observer_calls{0};
std::mutex g_observer_mutex;

template <class F>
void WithObserver(F&& f) {
  if (g_dispatch_observer.load(std::memory_order_acquire) == nullptr)
    return;
  // The count goes up before the observer is read again, and SetDispatchObserver() swaps the
  // observer before it reads the count. With sequentially consistent order, either this call sees
  // the new observer or the swap sees the raised count and waits.
  g_observer_calls.fetch_add(1, std::memory_order_seq_cst);
  ThreadDispatchObserver* observer = g_dispatch_observer.load(std::memory_order_seq_cst);
  if (observer)
    f(observer);
  g_observer_calls.fetch_sub(1, std::memory_order_release);
}

// Runs tasks posted with PostTask. Never destroyed, so it never clears queues at exit.
class QueuedTaskHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    auto* data = static_cast<ScopedMessageData<webrtc::QueuedTask>*>(msg->pdata);
    std::unique_ptr<webrtc::QueuedTask> task = std::move(data->data());
    delete data;
    // Dispatch() may still show the message to the observer after this handler returns, so it must
    // not carry a pointer to freed data.
    msg->pdata = nullptr;
    // False means the task has arranged its own ownership, for example by reposting itself;
    // deleting it here would then destroy a queued task.
    if (task && !task->Run())
      task.release();
  }
};

// Runs closures posted with PostTask(closure): the closure lives in the message data itself.
class ClosureHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    // Owned locally from here, so the closure is destroyed on this thread right after it ran, also
    // when it throws.
    std::unique_ptr<thread_internal::ClosureData> data(static_cast<thread_internal::ClosureData*>(msg->pdata));
    msg->pdata = nullptr;
    data->Run();
  }
};

QueuedTaskHandler* GetQueuedTaskHandler() {
  static QueuedTaskHandler* const handler = new QueuedTaskHandler();
  return handler;
}

// The functor of an Invoke(); lives on the invoking thread's stack.
class InvokeData : public MessageData {
 public:
  // The functor's type is erased to a plain function and a pointer, so the sending code below need
  // not be a template.
  InvokeData(void (*call)(void*), void* functor) : call_(call), functor_(functor) {}
  void Run() { call_(functor_); }

 private:
  void (*call_)(void*);
  void* functor_;
};

class InvokeHandler : public MessageHandler {
 public:
  // The data is not deleted, as it belongs to the stack of the waiting caller.
  void OnMessage(Message* msg) override { static_cast<InvokeData*>(msg->pdata)->Run(); }
};

InvokeHandler* GetInvokeHandler() {
  static InvokeHandler* const handler = new InvokeHandler();
  return handler;
}

// Counts down when ProcessAllMessageQueuesForTesting's marker message is disposed of or discarded.
class MarkerData : public MessageData {
 public:
  MarkerData(std::atomic<int>* pending, Event* done) : pending_(pending), done_(done) {}
  ~MarkerData() override {
    // fetch_sub returns the value before the subtraction, so 1 marks the last marker.
    if (pending_->fetch_sub(1) == 1)
      done_->Set();
  }

 private:
  std::atomic<int>* pending_;
  Event* done_;
};

// Brings a 64-bit time span into the range of an int wait: -5 gives 0 and 3000000000 gives
// INT_MAX. A wait cut short this way is harmless in Get(), which computes the rest anew.
int ClampToInt(int64_t ms) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(ms, 0), INT_MAX)); }

Message MakeMessage(const Location& posted_from, MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  return msg;
}

}  // namespace

// A blocking call waiting in the target's queue. Lives on the sender's stack until `done`.
struct Thread::SendEntry {
  Message msg;
  bool owns_data = false;
  Thread* waiter = nullptr;  // The sender's rtc::Thread, woken through its socket server; else `cond`.
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  // Guarded by `mutex`, like `done`. It stays false when the call was released without running.
  bool ran = false;

  // Only signals: data of a call that did not run is deleted by the sender, on its own thread, so no user
  // destructor runs under the locks of whoever released the call.
  void Complete(bool did_run) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ran = did_run;
    // Under the lock: the sender cannot return (and free this entry) before the wake-up went out.
    if (waiter)
      waiter->ss_->WakeUp();
    else
      cond.notify_all();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
};

// Removes what is still queued for this handler on the registered threads, so no later dispatch
// reaches a destroyed object.
MessageHandler::~MessageHandler() { ThreadManager::Clear(this); }

MessageHandler* Thread::GetClosureHandler() {
  static ClosureHandler* const handler = new ClosureHandler();
  return handler;
}

// ThreadManager ---------------------------------------------------------------------------------------------

ThreadManager* ThreadManager::Instance() {
  // Never destroyed, because message handlers with static lifetime still call Clear() from their
  // destructors at exit.
  static ThreadManager* const manager = new ThreadManager();
  return manager;
}

ThreadManager::ThreadManager() = default;
ThreadManager::~ThreadManager() = default;

void ThreadManager::Add(Thread* thread) { Instance()->AddInternal(thread); }
void ThreadManager::Remove(Thread* thread) { Instance()->RemoveInternal(thread); }
void ThreadManager::Clear(MessageHandler* handler) { Instance()->ClearInternal(handler); }
void ThreadManager::ProcessAllMessageQueuesForTesting() { Instance()->ProcessAllMessageQueuesInternal(); }

void ThreadManager::AddInternal(Thread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.push_back(thread);
}

void ThreadManager::RemoveInternal(Thread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
}

void ThreadManager::ClearInternal(MessageHandler* handler) {
  if (!handler)
    return;
  MessageList removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holding the manager's lock keeps the listed threads alive, since a thread must get through
    // Remove() before it can be destroyed.
    for (Thread* thread : threads_)
      thread->Clear(handler, MQID_ANY, &removed);
  }
  // Outside the lock: data destructors may post or destroy handlers themselves.
  for (Message& msg : removed)
    delete msg.pdata;
}

void ThreadManager::WakeUpAllThreads() {
  ThreadManager* manager = Instance();
  std::lock_guard<std::mutex> lock(manager->mutex_);
  for (Thread* thread : manager->threads_)
    thread->WakeUpSocketServer();
}

void ThreadManager::ProcessAllMessageQueuesInternal() {
  // Starts at one so that markers disposed of while others are still being posted cannot bring the
  // count to zero early. The extra one is given up after the loop.
  std::atomic<int> pending{1};
  Event done(true, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Thread* thread : threads_) {
      if (!thread->IsProcessingMessagesForTesting())
        continue;
      pending.fetch_add(1);
      // Delayed by 0 so it comes after every message already due, delayed ones included.
      thread->PostDelayed(RTC_FROM_HERE, 0, nullptr, MQID_DISPOSE, new MarkerData(&pending, &done));
    }
  }
  if (pending.fetch_sub(1) == 1)
    done.Set();
  Thread* current = Thread::Current();
  // A caller without a Thread can simply block. One with a Thread has to keep its own loop going,
  // because its own marker may be among those awaited.
  while (!done.Wait(current ? 0 : Event::kForever)) {
    if (current->IsQuitting()) {
      // Our own marker will not come up; the queue discards it when the thread stops.
      RTC_LOG(LS_WARNING) << "ProcessAllMessageQueuesForTesting on a quitting thread";
      current->Clear(nullptr, MQID_DISPOSE);
      done.Wait(Event::kForever);
      break;
    }
    // With a limit of 0 this dispatches at most one posted message, hence the repeated calls. The
    // short wait below gives the other threads time instead of spinning.
    current->ProcessMessages(0);
    done.Wait(1);
  }
}

Thread* ThreadManager::CurrentThread() { return g_current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) {
  Thread* previous = g_current_thread;
  if (previous == thread)
    return;
  if (previous) {
    std::lock_guard<std::mutex> lock(previous->mutex_);
    // A started thread keeps its flag here, because ThreadMain() clears it together with the
    // waiting calls. For a wrapped thread this is the moment at which blocking calls to it start
    // to be refused.
    if (!previous->IsRunning())
      previous->has_runner_ = false;
  }
  g_current_thread = thread;
  if (thread) {
    std::lock_guard<std::mutex> lock(thread->mutex_);
    thread->has_runner_ = true;
  }
}

// Returns the current Thread or makes one for this OS thread. Only an object made here is
// remembered, so UnwrapCurrentThread() never deletes a Thread that somebody else created.
Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (!result) {
    result = new Thread(std::make_unique<NullSocketServer>());
    result->WrapCurrent();
    g_wrapped_thread = result;
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* wrapped = g_wrapped_thread;
  if (wrapped && CurrentThread() == wrapped) {
    g_wrapped_thread = nullptr;
    wrapped->UnwrapCurrent();
    delete wrapped;
  }
}

// Thread ----------------------------------------------------------------------------------------------------

Thread::Thread(SocketServer* ss) : ss_(ss) {
  RTC_CHECK(ss_) << "a thread needs a socket server";
  SetName("Thread", this);
  ss_->SetMessageQueue(this);
  ThreadManager::Add(this);
}

Thread::Thread(std::unique_ptr<SocketServer> ss) : own_ss_(std::move(ss)), ss_(own_ss_.get()) {
  RTC_CHECK(ss_) << "a thread needs a socket server";
  SetName("Thread", this);
  ss_->SetMessageQueue(this);
  // Comes last: once listed, the thread can be reached by Clear() and WakeUpAllThreads() from
  // other threads, and both need the members set up above.
  ThreadManager::Add(this);
}

// The loop is stopped first, then the thread leaves the manager's list so that nobody finds it
// there any more. The socket server is detached last, while it still exists.
Thread::~Thread() {
  Stop();
  ThreadManager::Remove(this);
  if (ThreadManager::Instance()->CurrentThread() == this)
    ThreadManager::Instance()->SetCurrentThread(nullptr);
  Clear(nullptr);
  ss_->SetMessageQueue(nullptr);
}

std::unique_ptr<Thread> Thread::Create() { return std::make_unique<Thread>(std::make_unique<NullSocketServer>()); }

Thread* Thread::Current() { return g_current_thread; }

// Swaps the observer and returns the old one, which the caller may destroy afterwards because no
// call to it is left. It must not be called from inside an observer callback: that callback holds
// the count up, so the wait would never end.
ThreadDispatchObserver* Thread::SetDispatchObserver(ThreadDispatchObserver* observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  ThreadDispatchObserver* previous = g_dispatch_observer.exchange(observer, std::memory_order_seq_cst);
  // Calls that may still use `previous` hold the count up; they are short.
  while (g_observer_calls.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();
  return previous;
}

bool Thread::IsCurrent() const { return g_current_thread == this; }

bool Thread::SetName(const std::string& name, const void* obj) {
  // The loop reads name_ without a lock, so the name may change only while no loop was started.
  if (IsRunning())
    return false;
  name_ = name;
  if (obj) {
    std::ostringstream address;
    address << " 0x" << std::hex << reinterpret_cast<uintptr_t>(obj);
    name_ += address.str();
  }
  return true;
}

bool Thread::Start() {
  if (IsRunning())
    return false;
  Restart();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the OS thread exists, so a blocking call made right after Start() is queued
    // instead of being refused for want of a loop.
    has_runner_ = true;
  }
  thread_ = std::make_unique<PlatformThread>([this] { ThreadMain(); }, name_);
  // Set before the start, so code on the new thread already sees IsRunning() as true.
  running_.store(true);
  if (!thread_->Start()) {
    RTC_LOG(LS_ERROR) << "Could not start thread " << name_;
    running_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    thread_.reset();
    has_runner_ = false;
    return false;
  }
  return true;
}

void Thread::ThreadMain() {
  ThreadManager::Instance()->SetCurrentThread(this);
  WithObserver([this](ThreadDispatchObserver* o) { o->OnThreadLoopBegin(this); });
  Run();
  WithObserver([this](ThreadDispatchObserver* o) { o->OnThreadLoopEnd(this); });
  std::deque<SendEntry*> sends;
  {
    // Clearing the flag and taking the waiting calls under one lock leaves no gap: a later
    // SendInternal() sees no runner and gives up, and an earlier one is in `sends` and gets
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    has_runner_ = false;
    sends.swap(sends_);
    sends_size_.store(0);
  }
  for (SendEntry* entry : sends)
    entry->Complete(false);
  g_current_thread = nullptr;
}

void Thread::Run() { ProcessMessages(kForever); }

bool Thread::IsRunning() const { return running_.load(); }

void Thread::Join() {
  if (!thread_)
    return;
  // Waiting for itself would block forever.
  if (IsCurrent()) {
    RTC_LOG(LS_ERROR) << "Thread " << name_ << " cannot join itself";
    return;
  }
  thread_->Stop();
  running_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  thread_.reset();
}

void Thread::Stop() {
  Quit();
  // On its own loop the thread can only ask to quit; the join and the final clearing are left to a
  // later Stop() from elsewhere. A wrapped thread is not running in this sense and goes on to the
  // clearing.
  if (IsCurrent() && IsRunning())
    return;
  Join();
  Clear(nullptr);
}

bool Thread::WrapCurrent() {
  if (Current())
    return false;
  ThreadManager::Instance()->SetCurrentThread(this);
  return true;
}

void Thread::UnwrapCurrent() {
  if (IsCurrent())
    ThreadManager::Instance()->SetCurrentThread(nullptr);
}

void Thread::Quit() {
  // Stored before the wake-up, so that the woken loop finds it set instead of going back to sleep.
  stop_.store(true);
  WakeUpSocketServer();
}

bool Thread::IsQuitting() { return stop_.load(); }

void Thread::Restart() { stop_.store(false); }

void Thread::WakeUpSocketServer() { ss_->WakeUp(); }

bool Thread::IsProcessingMessagesForTesting() { return (IsRunning() || IsCurrent()) && !IsQuitting(); }

// Dispatches until the time is up or the thread quits, and returns false only for quitting. With
// cms 100, a first message finished after 30 ms leaves 70 for the next Get(). A message in
// progress is not cut short, so the call can last longer than cms.
bool Thread::ProcessMessages(int cms) {
  const int64_t end_ms = cms == kForever ? 0 : TimeAfter(cms);
  int cms_next = cms;
  while (true) {
    Message msg;
    if (!Get(&msg, cms_next))
      return !IsQuitting();
    Dispatch(&msg);
    if (cms != kForever) {
      int64_t left = TimeUntil(end_ms);
      if (left <= 0)
        return true;
      cms_next = ClampToInt(left);
    }
  }
}

// The message is taken out of the queue and kept aside, so a further Peek() returns the same one
// and the next Get() delivers it. The kept copy and the caller's copy share one data pointer,
// which must not be deleted by a caller that only peeked.
bool Thread::Peek(Message* pmsg, int cms_wait) {
  {
    std::lock_guard<std::mutex> lock(batch_mutex_);
    if (peek_keep_) {
      *pmsg = peek_msg_;
      return true;
    }
  }
  if (!Get(pmsg, cms_wait))
    return false;
  std::lock_guard<std::mutex> lock(batch_mutex_);
  peek_msg_ = *pmsg;
  peek_keep_ = true;
  return true;
}

// Returns the next message, or false on timeout or quitting. Each pass tries blocking calls first,
// then a peeked message, then the current batch; only when these are used up does it lock the
// queue, move over due delayed messages, and fetch a new batch or sleep.
bool Thread::Get(Message* pmsg, int cms_wait, bool process_io) {
  // Read the clock only before the first thing that takes time (a blocking call, a wait): a message that
  // is ready goes out without it.
  int64_t start_ms = -1;
  auto started = [&start_ms] {
    if (start_ms < 0)
      start_ms = TimeMillis();
  };
  while (true) {
    if (stop_.load())
      return false;
    // An atomic copy of the queue length, so the usual pass with no blocking call needs no lock.
    // It is checked before each message, which lets blocking calls overtake posted ones.
    if (sends_size_.load() != 0) {
      started();
      ReceiveSends();
      continue;
    }
    {
      // The batch is taken from the queue in one go, so posting threads contend with the dispatcher only
      // once per batch instead of once per message.
      std::unique_lock<std::mutex> lock(batch_mutex_);
      if (peek_keep_) {
        *pmsg = peek_msg_;
        peek_keep_ = false;
        return true;
      }
      if (!batch_.empty()) {
        *pmsg = std::move(batch_.front());
        batch_.pop_front();
        if (pmsg->message_id == MQID_DISPOSE) {
          MessageData* doomed = pmsg->pdata;
          *pmsg = Message();
          // The destructor may post to or clear this very queue, and these mutexes cannot be
          // locked twice by one thread.
          lock.unlock();
          started();
          delete doomed;
          continue;
        }
        return true;
      }
    }
    int cms_next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      waiting_ = false;
      if (stop_.load())
        return false;
      if (!sends_.empty())
        continue;
      const int64_t now = TimeMillis();
      // Due messages join behind those already posted. pop_heap moves the earliest one to the back
      // of the vector, from where it is taken.
      while (!delayed_messages_.empty() && delayed_messages_.front().run_time_ms <= now) {
        std::pop_heap(delayed_messages_.begin(), delayed_messages_.end(), DelayedLater());
        messages_.push_back(std::move(delayed_messages_.back().msg));
        delayed_messages_.pop_back();
      }
      if (!messages_.empty()) {
        window_max_queue_ = std::max<int64_t>(window_max_queue_, messages_.size());
        // The second lock is needed although only this loop fills the batch, because Clear() and
        // size() look into it from other threads.
        std::lock_guard<std::mutex> batch_lock(batch_mutex_);
        batch_.swap(messages_);  // The batch is empty here.
        continue;
      }
      int64_t wait_ms = kForever;
      if (cms_wait != kForever) {
        if (start_ms < 0)
          start_ms = now;
        // With cms_wait 50, start 1000 and now 1020, 30 ms are left. If the first delayed message
        // is due at 1030, the wait below shrinks to 10.
        wait_ms = std::max<int64_t>(0, cms_wait - (now - start_ms));
        if (wait_ms == 0)
          return false;
      }
      if (!delayed_messages_.empty()) {
        int64_t until_due = delayed_messages_.front().run_time_ms - now;
        wait_ms = wait_ms == kForever ? until_due : std::min(wait_ms, until_due);
      }
      // Fake time does not pass while we sleep: wait for the post or the clock advance that wakes us.
      if (GetClockForTesting() != nullptr)
        wait_ms = kForever;
      cms_next = wait_ms == kForever ? kForever : ClampToInt(wait_ms);
      // Cleared by the next pass; a post seeing it set meanwhile wakes us (at worst once too often).
      waiting_ = true;
    }
    if (!ss_->Wait(cms_next, process_io))
      return false;
    // The time ran out during the wait. The flag is reset because no further pass follows to do
    // it, and posts need not wake a loop that has left.
    if (cms_wait != kForever && TimeMillis() - start_ms >= cms_wait) {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_ = false;
      return false;
    }
  }
}

void Thread::Dispatch(Message* pmsg) {
  if (!pmsg->phandler) {
    // No handler will take over the data, so it is freed here.
    delete pmsg->pdata;
    pmsg->pdata = nullptr;
    return;
  }
  const int64_t start_us = TimeMicros();
  const int64_t start_ms = start_us / kNumMicrosecsPerMillisec;
  // ts_sensitive is the posting time plus the allowed latency, so adding that latency back gives
  // the age: posted at 1000 and started at 1400 logs 400, whatever the limit.
  if (pmsg->ts_sensitive && start_ms > pmsg->ts_sensitive) {
    RTC_LOG(LS_WARNING) << "Time-sensitive message to " << name_ << " dispatched "
                        << (start_ms - pmsg->ts_sensitive + kMaxMsgLatencyMs)
                        << " ms after posting. Posted from: " << pmsg->posted_from.ToString();
  }
  // One load decides for both calls, so an observer installed mid-dispatch never sees an unmatched end.
  const bool observed = g_dispatch_observer.load(std::memory_order_acquire) != nullptr;
  if (observed)
    WithObserver([this, pmsg](ThreadDispatchObserver* o) { o->OnDispatchBegin(this, *pmsg); });
  // A throwing handler is logged and the loop goes on. For a blocking call this still counts as
  // run, and the caller is not told of the exception.
  try {
    pmsg->phandler->OnMessage(pmsg);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "Message handler on " << name_ << " threw: " << e.what()
                      << ". Posted from: " << pmsg->posted_from.ToString();
  } catch (...) {
    RTC_LOG(LS_ERROR) << "Message handler on " << name_
                      << " threw. Posted from: " << pmsg->posted_from.ToString();
  }
  const int64_t end_us = TimeMicros();
  const int64_t duration_us = end_us - start_us;
  if (observed) {
    WithObserver(
        [this, pmsg, duration_us](ThreadDispatchObserver* o) { o->OnDispatchEnd(this, *pmsg, duration_us); });
  }
  // Delay counts from the due time, not from the post, so a message delayed by 500 ms that starts
  // on time reports 0.
  UpdateDispatchStats(std::max<int64_t>(0, start_ms - pmsg->due_time_ms), duration_us,
                      end_us / kNumMicrosecsPerMillisec);
  const int64_t duration_ms = duration_us / kNumMicrosecsPerMillisec;
  if (duration_ms >= dispatch_warning_ms_.load(std::memory_order_relaxed)) {
    RTC_LOG(LS_INFO) << "Message to " << name_ << " took " << duration_ms
                     << "ms to dispatch. Posted from: " << pmsg->posted_from.ToString();
  }
}

// The newest values are published at once, the maxima only when a window ends. Windows are closed
// by dispatches, so an idle thread keeps showing its last published maxima. The plain window
// fields belong to the dispatching thread, while the atomics can be read elsewhere.
void Thread::UpdateDispatchStats(int64_t delay_ms, int64_t duration_us, int64_t now_ms) {
  last_dispatch_delay_ms_.store(delay_ms, std::memory_order_relaxed);
  last_dispatch_duration_us_.store(duration_us, std::memory_order_relaxed);
  // Negative means no dispatch yet; the first one opens the window.
  if (window_start_ms_ < 0)
    window_start_ms_ = now_ms;
  window_max_delay_ms_ = std::max(window_max_delay_ms_, delay_ms);
  if (now_ms - window_start_ms_ > kDispatchStatsWindowMs) {
    dispatch_time_ms_.store(window_max_delay_ms_, std::memory_order_relaxed);
    int64_t max_queue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      max_queue = window_max_queue_;
      window_max_queue_ = 0;
    }
    max_queue_size_.store(max_queue, std::memory_order_relaxed);
    window_start_ms_ = now_ms;
    window_max_delay_ms_ = 0;
  }
}

void Thread::Post(const Location& posted_from, MessageHandler* phandler, uint32_t id, MessageData* pdata,
                  bool time_sensitive) {
  PostInternal(posted_from, 0, false, phandler, id, pdata, time_sensitive);
}

void Thread::PostDelayed(const Location& posted_from, int delay_ms, MessageHandler* phandler, uint32_t id,
                         MessageData* pdata) {
  PostInternal(posted_from, TimeAfter(std::max(delay_ms, 0)), true, phandler, id, pdata, false);
}

void Thread::PostAt(const Location& posted_from, int64_t run_at_ms, MessageHandler* phandler, uint32_t id,
                    MessageData* pdata) {
  PostInternal(posted_from, run_at_ms, true, phandler, id, pdata, false);
}

// Takes ownership of `pdata` on every path: it is queued, or deleted when the post is refused.
// `run_at_ms` matters only with `delayed` set.
void Thread::PostInternal(const Location& posted_from, int64_t run_at_ms, bool delayed, MessageHandler* phandler,
                          uint32_t id, MessageData* pdata, bool time_sensitive) {
  if (!phandler && id != MQID_DISPOSE) {
    RTC_LOG(LS_WARNING) << "Post without a handler to " << name_ << " dropped. Posted from: "
                        << posted_from.ToString();
    delete pdata;
    return;
  }
  Message msg = MakeMessage(posted_from, phandler, id, pdata);
  const int64_t now = TimeMillis();
  // A time already past counts as due now: a post at 1000 for 500 gets 1000, so the delay
  // statistics do not include time before the post.
  msg.due_time_ms = delayed ? std::max(run_at_ms, now) : now;
  if (time_sensitive)
    msg.ts_sensitive = now + kMaxMsgLatencyMs;
  bool wake = false;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.load()) {
      dropped = true;
    } else if (delayed) {
      // The running number separates messages with the same due time, so that they keep their
      // posting order in the heap.
      delayed_messages_.push_back({run_at_ms, delayed_next_num_++, std::move(msg)});
      std::push_heap(delayed_messages_.begin(), delayed_messages_.end(), DelayedLater());
      // Read under the lock under which the loop sets it, so a post either is seen by the loop
      // before it sleeps or sees the flag and wakes it.
      wake = waiting_;
    } else {
      messages_.push_back(std::move(msg));
      wake = waiting_;
    }
  }
  if (dropped) {
    RTC_LOG(LS_VERBOSE) << "Post to quitting thread " << name_ << " dropped. Posted from: "
                        << posted_from.ToString();
    // Deleted after the lock is released, since a data destructor may itself post to this thread.
    delete pdata;
    return;
  }
  if (wake)
    WakeUpSocketServer();
}

// Removes matching messages from all the places where they can wait, with both locks held so that
// none slips from one to another. With `removed` given, the caller receives the messages and must
// delete their data; otherwise the data is deleted here once the locks are free.
void Thread::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  std::vector<MessageData*> doomed;
  std::vector<SendEntry*> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto take = [&](Message& msg) {
      if (removed)
        removed->push_back(std::move(msg));
      else if (msg.pdata)
        doomed.push_back(msg.pdata);
      msg.pdata = nullptr;
    };
    std::lock_guard<std::mutex> batch_lock(batch_mutex_);
    if (peek_keep_ && peek_msg_.Match(phandler, id)) {
      take(peek_msg_);
      peek_keep_ = false;
    }
    for (auto it = sends_.begin(); it != sends_.end();) {
      if ((*it)->msg.Match(phandler, id)) {
        released.push_back(*it);
        it = sends_.erase(it);
      } else {
        ++it;
      }
    }
    sends_size_.store(sends_.size());
    for (std::deque<Message>* queue : {&batch_, &messages_}) {
      for (auto it = queue->begin(); it != queue->end();) {
        if (it->Match(phandler, id)) {
          take(*it);
          it = queue->erase(it);
        } else {
          ++it;
        }
      }
    }
    auto end = std::remove_if(delayed_messages_.begin(), delayed_messages_.end(), [&](DelayedMessage& d) {
      if (!d.msg.Match(phandler, id))
        return false;
      take(d.msg);
      return true;
    });
    if (end != delayed_messages_.end()) {
      delayed_messages_.erase(end, delayed_messages_.end());
      // remove_if closes the gaps without regard to heap order, so the heap is rebuilt.
      std::make_heap(delayed_messages_.begin(), delayed_messages_.end(), DelayedLater());
    }
  }
  // The waiting callers are told that their call did not run; they still own its data and free it
  // themselves.
  for (SendEntry* entry : released)
    entry->Complete(false);
  for (MessageData* data : doomed)
    delete data;
}

void Thread::Send(const Location& posted_from, MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (!phandler) {
    RTC_LOG(LS_WARNING) << "Send without a handler to " << name_ << " ignored. Posted from: "
                        << posted_from.ToString();
    delete pdata;
    return;
  }
  Message msg = MakeMessage(posted_from, phandler, id, pdata);
  // Queuing would block the thread on itself, so the handler runs directly, without the exception
  // handling, observer calls and statistics of Dispatch().
  if (IsCurrent()) {
    msg.due_time_ms = TimeMillis();
    phandler->OnMessage(&msg);
    return;
  }
  SendInternal(std::move(msg), true);
}

void Thread::InvokeInternal(const Location& posted_from, void (*call)(void*), void* functor) {
  if (IsCurrent()) {
    call(functor);
    return;
  }
  // Can live on the stack because SendInternal() returns only after the call has run or has been
  // released; `false` keeps the data from being deleted.
  InvokeData data(call, functor);
  SendInternal(MakeMessage(posted_from, GetInvokeHandler(), 0, &data), false);
}

// Queues a blocking call on this thread and waits for it. Returns whether it ran; if not, data
// passed with `owns_data` is freed here, on the caller's thread.
bool Thread::SendInternal(Message msg, bool owns_data) {
  SendEntry entry;
  entry.msg = std::move(msg);
  entry.msg.due_time_ms = TimeMillis();
  entry.owns_data = owns_data;
  Thread* current = Thread::Current();
  entry.waiter = current;
  bool accepted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a loop or once quitting, nobody would serve the entry and the caller would wait
    // forever. Checking under the lock pairs with ThreadMain(), which clears has_runner_ and
    // collects the entries under the same lock.
    accepted = !stop_.load() && has_runner_;
    if (accepted) {
      sends_.push_back(&entry);
      sends_size_.store(sends_.size());
    }
  }
  if (!accepted) {
    RTC_LOG(LS_WARNING) << "Blocking call to " << name_ << (stop_.load() ? ", which is quitting," : ", which has no loop,")
                        << " not run. Posted from: " << entry.msg.posted_from.ToString();
    if (owns_data)
      delete entry.msg.pdata;
    return false;
  }
  // Not tied to waiting_, unlike a post: the target may itself be blocked in a call and asleep in
  // the loop below, where that flag is not set.
  WakeUpSocketServer();
  if (current) {
    // If thread A calls B and B's handler calls back to A, A finds B's entry here and runs it; B
    // can then finish and release A. Without this both would wait forever.
    while (!entry.IsDone()) {
      // Run what the target sends us meanwhile (it may be blocked on us), and only that: a call from any
      // other thread would run in the middle of the work that is waiting here.
      current->ReceiveSends(this);
      if (entry.IsDone())
        break;
      current->ss_->Wait(kForever, false);
    }
  } else {
    std::unique_lock<std::mutex> lock(entry.mutex);
    entry.cond.wait(lock, [&entry] { return entry.done; });
  }
  bool ran;
  {
    std::lock_guard<std::mutex> lock(entry.mutex);
    ran = entry.ran;
  }
  if (!ran && owns_data)
    delete entry.msg.pdata;
  return ran;
}

// Runs waiting calls until none is left, or only those sent by `source` if given. Others stay
// queued in order for the next full pass in Get().
void Thread::ReceiveSends(const Thread* source) {
  while (true) {
    SendEntry* entry = nullptr;
    std::deque<SendEntry*> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sends_.empty())
        return;
      // Once the thread is quitting, all waiting callers are released unrun, whatever `source`
      // says.
      if (stop_.load()) {
        released.swap(sends_);
      } else {
        auto it = sends_.begin();
        while (source && it != sends_.end() && (*it)->waiter != source)
          ++it;
        if (it == sends_.end())
          return;
        entry = *it;
        sends_.erase(it);
      }
      sends_size_.store(sends_.size());
    }
    if (!entry) {
      for (SendEntry* e : released)
        e->Complete(false);
      return;
    }
    // Runs without the lock, because the handler may post or send to this thread. After Complete()
    // the entry must not be touched, as its sender may already have returned.
    Dispatch(&entry->msg);
    // The handler owns the data now.
    entry->Complete(true);
  }
}

void Thread::PostTask(std::unique_ptr<webrtc::QueuedTask> task) {
  PostTask(RTC_FROM_HERE, std::move(task));
}

void Thread::PostTask(const Location& posted_from, std::unique_ptr<webrtc::QueuedTask> task) {
  if (!task)
    return;
  Post(posted_from, GetQueuedTaskHandler(), 0, new ScopedMessageData<webrtc::QueuedTask>(std::move(task)));
}

void Thread::PostDelayedTask(std::unique_ptr<webrtc::QueuedTask> task, uint32_t milliseconds) {
  PostDelayedTask(RTC_FROM_HERE, std::move(task), milliseconds);
}

void Thread::PostDelayedTask(const Location& posted_from, std::unique_ptr<webrtc::QueuedTask> task,
                             uint32_t milliseconds) {
  if (!task)
    return;
  // Uses an absolute 64-bit time because PostDelayed() takes an int, which cannot hold a long
  // unsigned delay such as 3000000000 ms.
  PostAt(posted_from, TimeAfter(milliseconds), GetQueuedTaskHandler(), 0,
         new ScopedMessageData<webrtc::QueuedTask>(std::move(task)));
}

int64_t Thread::TimeAfterMs(uint32_t milliseconds) { return TimeAfter(milliseconds); }

// Counts posted, delayed, batched and peeked messages, but not blocking calls. Both locks are held
// so that a batch being swapped is not missed or counted twice.
size_t Thread::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> batch_lock(batch_mutex_);
  return batch_.size() + messages_.size() + delayed_messages_.size() + (peek_keep_ ? 1 : 0);
}

void Thread::SetDispatchWarningMs(int deadline_ms) { dispatch_warning_ms_.store(deadline_ms); }

AutoThread::AutoThread() : Thread(std::make_unique<NullSocketServer>()) {
  // An OS thread that already has a Thread keeps it; this object is then not the current one.
  if (!ThreadManager::Instance()->CurrentThread())
    WrapCurrent();
}

AutoThread::~AutoThread() {
  // The wrapped thread has no OS thread to join, so this only refuses further posts and empties
  // the queue. It happens while the object is still current, so data destructors see it as their
  // thread.
  Stop();
  UnwrapCurrent();
}

}  // namespace rtc
