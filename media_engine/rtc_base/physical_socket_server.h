// The socket server of network threads: non-blocking system sockets multiplexed with io_uring polls (epoll
// where the kernel or its sandbox has no io_uring); UDP sockets receive through the ring itself, their datagrams
// queued per socket until read (one that meets a burst reads batches on readiness until its reads come small
// again). Socket events are dispatched from Wait() on the thread that runs it; WakeUp() (an eventfd) may be
// called from any thread.
#ifndef RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
#define RTC_BASE_PHYSICAL_SOCKET_SERVER_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rtc_base/async_socket.h"
#include "rtc_base/socket_server.h"

struct io_uring_cqe;

namespace rtc {

// Events a dispatcher asks for and receives.
enum DispatcherEvent : uint32_t {
  DE_READ = 0x0001,
  DE_WRITE = 0x0002,
  DE_CONNECT = 0x0004,
  DE_CLOSE = 0x0008,
  DE_ACCEPT = 0x0010,
  // A pending socket error that nobody will read (datagram socket not reading): the error is passed on.
  DE_ERROR = 0x0020,
};

class ReceivePool;

// Datagrams a ring receive took from the kernel for one UDP socket and its reader has not read yet, in
// arrival order, each in a buffer of the server's pool. Touched on the waiting thread only.
struct ReceiveQueue {
  enum State : uint8_t {
    kIdle,    // no receive in the kernel and none of its completions unread: a plain read keeps the order
    kArmed,   // a multishot receive fills the queue
    kEnding,  // its cancellation is asked for; completions may still come
  };
  ReceivePool* pool = nullptr;  // set while the socket is registered with a server that receives
  uint64_t key = 0;             // the socket's key in its server
  int32_t head = -1;
  int32_t tail = -1;
  uint32_t count = 0;
  int error = 0;  // the error that ended the receive, read after the datagrams before it
  std::atomic<uint8_t> state{kIdle};
  bool starved = false;  // the pool ran dry: reads are plain (readiness) until it fills again
  // Bursts arrive: reads are plain batches on readiness (one system call for a burst costs the kernel less
  // than a completion per datagram) until the reads come small again.
  bool bursting = false;
  uint8_t quiet_runs = 0;   // bursting: reads until empty in a row that found few datagrams
  uint32_t run = 0;         // bursting: datagrams read since the socket was last found empty
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual int GetDescriptor() = 0;
  // A stream whose peer has closed.
  virtual bool IsDescriptorClosed() = 0;
  virtual bool IsDatagram() const { return false; }
  // True when the handlers of the last OnEvent read until the system said the socket was empty: readiness
  // that arrives later brings an event of its own, so the server need not ask the socket again.
  virtual bool ReadToEmpty() const { return false; }
  // A UDP socket's queue for datagrams received through the ring; null for sockets read on readiness.
  virtual ReceiveQueue* receive_queue() { return nullptr; }
};

class PhysicalSocketServer : public SocketServer {
 public:
  // kRing: readiness from multishot polls of an io_uring, whose completions land in memory shared with the
  // kernel and are read without a system call; epoll when io_uring is unavailable or BRISVEL_NO_IO_URING is
  // set in the environment. kEpoll: epoll always.
  enum class Readiness { kRing, kEpoll };
  // With the ring, UDP sockets receive through it (multishot receives into a pool of `receive_buffers`
  // buffers, each room for the largest datagram; a power of two, 0 for readiness reads).
  static constexpr unsigned kDefaultReceiveBuffers = 256;
  explicit PhysicalSocketServer(Readiness readiness = Readiness::kRing,
                                unsigned receive_buffers = kDefaultReceiveBuffers);
  ~PhysicalSocketServer() override;
  bool uses_ring() const { return ring_ != nullptr; }
  // UDP sockets registered from now on receive through the ring.
  bool receives_on_ring() const { return ring_ != nullptr && receive_buffers_ > 0 && !receive_failed_.load(); }

  // SocketFactory. Sockets must be used and destroyed on the thread that runs Wait() (or before it runs),
  // and never deleted from inside one of their own signals (Close() there instead). CreateSocket gives the
  // same non-blocking, dispatched socket as CreateAsyncSocket.
  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;
  // Takes ownership of an open descriptor (made non-blocking here); null and the descriptor left open when
  // it is not a usable socket.
  AsyncSocket* WrapSocket(int s);

  // SocketServer.
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  // The dispatcher's requested events changed.
  void Update(Dispatcher* dispatcher);

  size_t dispatcher_count_for_testing() const;
  // Ring receive buffers held by socket queues, unread.
  unsigned queued_buffers_for_testing() const;
  // Ring receive buffers the kernel may fill.
  unsigned lent_buffers_for_testing() const;

  // Reads for a socket with a receive queue, on the waiting thread. Up to `count` queued datagrams into
  // `datagrams` (timestamped now); -1 with `*error` when the next thing queued is an error or when nothing
  // is queued but a receive is in the kernel (EWOULDBLOCK); 0 when nothing is queued and a plain read is in
  // order.
  // With `cut`, a datagram larger than its buffer gives the part that fits, as a plain recv does.
  int TakeQueued(ReceiveQueue& queue, Socket::Datagram* datagrams, int count, bool cut, int* error);
  // A plain read of a bursting socket took `received` datagrams (`drained`: and found it empty); a few small
  // bursts in a row give the socket back to the ring.
  void PlainRead(ReceiveQueue& queue, int received, bool drained);

 private:
  class Ring;
  struct Entry {
    Dispatcher* dispatcher;
    uint32_t registered;  // epoll mask in the kernel (with the ring: the mask its poll is to have)
    bool in_epoll;        // watched at all (with the ring: a poll is armed or queued)
    uint32_t armed = 0;   // ring: mask of the poll in the kernel, 0 for none
    uint16_t generation = 0;  // ring: tells an armed poll's completions from those of earlier ones
    bool queued = false;      // ring: in arm_queue_
    bool rechecking = false;  // ring: in recheck_
    ReceiveQueue* rx = nullptr;  // ring: the receive queue of a UDP socket that receives through the ring
    uint16_t rx_generation = 0;  // tells the receive's completions from those of earlier ones
  };

  void ApplyUpdate(Dispatcher* dispatcher);
  // `collected`: the entry as a ring collection found it when the server had seen `removals` erased (null:
  // look it up).
  void ProcessEvent(uint64_t key, uint32_t epoll_events, Entry* collected = nullptr, uint64_t removals = 0);
  static uint32_t ToEpoll(uint32_t requested);
  // Stops watching a socket until it asks again (lock held).
  void Park(uint64_t key, Entry& entry);

  bool WaitEpoll(int cms);
  bool WaitRing(int cms);
  void DrainWakeUp();
  // Ring: queues a poll (re-)arm of the entry for the waiting thread (lock held).
  void QueueArm(uint64_t key, Entry& entry);
  // Ring, on the waiting thread: submits queued arms (all polls again when this thread did not arm them),
  // lets out completions the kernel holds back, asks the sockets to recheck, and moves up to `max` events
  // into `ready` (`*count` of them); true on a wake-up.
  struct ReadyEvent {
    uint64_t key;
    uint32_t events;
    Entry* entry = nullptr;
  };
  // `*removals`: the server's count of erased entries when the collected entry pointers were taken.
  bool CollectRing(ReadyEvent* ready, size_t max, size_t* count, uint64_t* removals);
  bool TakeCompletions(unsigned available, ReadyEvent* ready, size_t max, size_t* count, uint64_t* removals);
  void Recheck(ReadyEvent* ready, size_t max, size_t* count);
  static void AddReady(ReadyEvent* ready, size_t* count, uint64_t key, uint32_t events, Entry* entry);
  // Lock held, while collecting: the entry pointers collected so far stay valid as long as no entry goes.
  void NoteCollected(uint64_t* removals) const;
  // Ring receive (lock held): arms or pauses the entry's receive; the poll mask it leaves to readiness.
  uint32_t ArmReceive(uint64_t key, Entry& e);
  uint32_t ReceiveCap(const Entry& e) const;
  void TakeReceive(const io_uring_cqe& cqe, uint64_t key, uint16_t generation, ReadyEvent* ready, size_t* count,
                   uint64_t* removals);
  void DropReceive(uint64_t key, Entry& e);
  // Receives submitted whose last completion has not been collected.
  unsigned ReceivesLive() const;
  // Waiting thread, after a read took buffers back.
  void ReceiveDrained(ReceiveQueue& queue);
  // Waiting thread: a read found a burst queued; its receive ends and reads go plain.
  void StartBurst(ReceiveQueue& queue);

  std::unique_ptr<Ring> ring_;
  unsigned receive_buffers_ = 0;
  std::unique_ptr<ReceivePool> pool_;  // made with the first UDP socket
  std::atomic<bool> receive_failed_{false};  // the kernel refused ring receives: readiness for every socket
  std::atomic<unsigned> starved_{0};   // queues that wait for the pool to fill
  std::atomic<bool> rearm_starved_{false};
  unsigned receives_live_ = 0;  // lock held
  int epoll_fd_ = -1;
  int wakeup_fd_ = -1;
  std::atomic<bool> wait_signalled_{false};

  mutable std::mutex lock_;
  uint64_t next_key_ = 1;  // key 0 is the wake-up descriptor
  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<Dispatcher*, uint64_t> keys_;
  // Entries erased so far (lock held): a dispatch uses a collected entry pointer, without a lookup, while
  // this is what it was when the pointer was taken.
  static constexpr uint64_t kNotCollected = ~uint64_t{0};
  static constexpr uint64_t kCollectedStale = kNotCollected - 1;
  uint64_t removals_ = 0;

  // Touched only by the waiting thread: while a dispatcher's OnEvent runs, its updates are collected and
  // applied once afterwards (a read handler turns reading off and on again for every datagram).
  bool dispatching_dirty_ = false;
  bool dispatching_removed_ = false;

  // Ring: keys whose poll is to be armed again (lock held), and the thread whose task owns the armed polls
  // (it runs their completions on its way back from the kernel).
  std::vector<uint64_t> arm_queue_;
  std::atomic<bool> arm_pending_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<const void*> arming_thread_{nullptr};
  bool wake_armed_ = false;  // lock held
  uint16_t wake_generation_ = 0;
  // Ring, waiting thread (entries under the lock): sockets to ask again before the next wait, with what for.
  std::vector<ReadyEvent> recheck_;
};

// A non-blocking system socket. Errors are kept per socket and read with GetError().
class PhysicalSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  PhysicalSocket(PhysicalSocketServer* ss, int s = INVALID_SOCKET);
  ~PhysicalSocket() override;

  // Opens a system socket; false with GetError() on failure.
  virtual bool Create(int family, int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& bind_addr) override;
  int Connect(const SocketAddress& addr) override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* buffer, size_t length, const SocketAddress& addr) override;
  // sendmmsg: one system call for the whole batch.
  int SendToMany(const OutgoingDatagram* datagrams, int count, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t length, int64_t* timestamp) override;
  int RecvFrom(void* buffer, size_t length, SocketAddress* out_addr, int64_t* timestamp) override;
  // recvmmsg: one system call for the whole batch.
  int RecvFromMany(Datagram* datagrams, int count) override;
  int Listen(int backlog) override;
  AsyncSocket* Accept(SocketAddress* out_addr) override;
  int Close() override;

  PhysicalSocketServer* socketserver() { return ss_; }
  int descriptor() const { return s_; }

 protected:
  void UpdateLastError();
  size_t ToSendAddress(const SocketAddress& addr, sockaddr_storage* saddr);
  virtual void SetEnabledEvents(uint32_t events);
  void EnableEvents(uint32_t events);
  void DisableEvents(uint32_t events);
  uint32_t enabled_events() const { return enabled_events_.load(std::memory_order_relaxed); }
  int TranslateOption(Option opt, int* slevel, int* sopt);
  // The queue's turn of a read; true when it answered (`*result` set), false for a plain read.
  bool ReadQueued(Datagram* datagrams, int count, int* result, bool cut = false);

  PhysicalSocketServer* ss_;
  int s_;
  bool udp_ = false;
  bool ring_receivable_ = false;  // a UDP socket of an inet family
  int family_ = AF_UNSPEC;
  std::atomic<int> error_{0};
  std::atomic<ConnState> state_;
  std::atomic<uint32_t> enabled_events_{0};
  int dscp_ = 0;
  // The last read found the receive queue empty (a blocking error, or a batch read short of its count).
  bool read_to_empty_ = false;
  ReceiveQueue rx_;
  // getsockname() once a port is bound; reset by Bind, Connect and Close (sent packets ask for it each time).
  mutable SocketAddress local_addr_;
  mutable bool local_addr_cached_ = false;
};

// A PhysicalSocket registered with its server, which dispatches its events.
class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  SocketDispatcher(int s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  bool Initialize();
  bool Create(int family, int type) override;

  int GetDescriptor() override;
  bool IsDescriptorClosed() override;
  bool IsDatagram() const override { return udp_; }
  bool ReadToEmpty() const override { return read_to_empty_; }
  ReceiveQueue* receive_queue() override { return ring_receivable_ ? &rx_ : nullptr; }
  uint32_t GetRequestedEvents() override;
  void OnEvent(uint32_t ff, int err) override;
  int Close() override;

 protected:
  void SetEnabledEvents(uint32_t events) override;

 private:
  bool registered_ = false;
  // Points at a flag on OnEvent's stack so it can tell when a handler deleted this socket.
  bool* destroyed_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
