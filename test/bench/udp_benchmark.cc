// UDP throughput on loopback with 1200-byte packets: through the engine's socket server (AsyncUDPSocket
// sending, one packet or a batch per call; the server dispatching reads to SignalReadPacket, receiving through
// io_uring where the kernel has it, bursts in batch reads on its readiness) against the physical limit of a
// plain sendmmsg/recvmmsg loop on the same machine, in one run; the server on readiness alone (ring polls, or
// epoll) and a plain epoll loop show what readiness costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rtc_base/async_udp_socket.h"
#include "rtc_base/physical_socket_server.h"

#include "anchor_ratio.h"

namespace {

constexpr size_t kPacketSize = 1200;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

class Counter : public sigslot::has_slots<> {
 public:
  void OnRead(rtc::AsyncPacketSocket*, const char*, size_t size, const rtc::SocketAddress&, const int64_t&) {
    ++packets;
    bytes += size;
  }
  int64_t packets = 0;
  int64_t bytes = 0;
};

void Report(benchmark::State& state, int64_t packets, int64_t bytes, int64_t lost) {
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(bytes);
  state.counters["lost"] = static_cast<double>(lost);
}

void RunSocketServerUdp(benchmark::State& state, rtc::PhysicalSocketServer& ss) {
  const int batch = static_cast<int>(state.range(0));
  rtc::SocketAddress loopback("127.0.0.1", 0);
  std::unique_ptr<rtc::AsyncUDPSocket> tx(rtc::AsyncUDPSocket::Create(&ss, loopback));
  std::unique_ptr<rtc::AsyncUDPSocket> rx(rtc::AsyncUDPSocket::Create(&ss, loopback));
  if (!tx || !rx) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  rx->SetOption(rtc::Socket::OPT_RCVBUF, kReceiveBuffer);
  Counter counter;
  rx->SignalReadPacket.connect(&counter, &Counter::OnRead);
  const rtc::SocketAddress to = rx->GetLocalAddress();
  std::vector<char> payload(kPacketSize, 'p');
  rtc::PacketOptions options;
  // More than one per call goes out in one call, as the plain loop's sendmmsg does.
  std::vector<rtc::Socket::OutgoingDatagram> datagrams(batch, {payload.data(), payload.size()});
  int64_t sent = 0, lost = 0;
  for (auto _ : state) {
    if (batch == 1) {
      if (tx->SendTo(payload.data(), payload.size(), to, options) > 0) ++sent;
    } else {
      const int n = tx->SendToMany(datagrams.data(), batch, to, options);
      if (n > 0) sent += n;
    }
    // Dispatch until the batch arrived; a wait that brings nothing counts the rest as lost.
    while (counter.packets + lost < sent) {
      int64_t before = counter.packets;
      ss.Wait(0, true);
      if (counter.packets == before) {
        ss.Wait(10, true);
        if (counter.packets == before) lost = sent - counter.packets;
      }
    }
  }
  Report(state, counter.packets, counter.bytes, lost);
}

void BM_SocketServerUdp(benchmark::State& state) {
  rtc::PhysicalSocketServer ss;
  RunSocketServerUdp(state, ss);
}
BENCHMARK(BM_SocketServerUdp)->Arg(1)->Arg(32);

// The same server reading on readiness: second argument 0 for ring polls, 1 for epoll.
void BM_SocketServerUdpOnReadiness(benchmark::State& state) {
  rtc::PhysicalSocketServer ss(state.range(1) == 0 ? rtc::PhysicalSocketServer::Readiness::kRing
                                                   : rtc::PhysicalSocketServer::Readiness::kEpoll,
                               /*receive_buffers=*/0);
  RunSocketServerUdp(state, ss);
}
BENCHMARK(BM_SocketServerUdpOnReadiness)->Args({1, 0})->Args({32, 0})->Args({1, 1})->Args({32, 1});

int BoundLoopbackSocket(sockaddr_in* addr) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(*addr);
  if (bind(s, reinterpret_cast<sockaddr*>(addr), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// One header per datagram, each on its own buffer; `names` (one per header, or null) are the destination
// of a send or the room for a read's source.
void SetHeaders(std::vector<mmsghdr>& msgs, std::vector<iovec>& iov, const std::vector<char*>& buffers, size_t size,
                sockaddr_in* names, bool one_name) {
  for (size_t i = 0; i < msgs.size(); ++i) {
    iov[i] = {buffers[i], size};
    memset(&msgs[i], 0, sizeof(mmsghdr));
    if (names) {
      msgs[i].msg_hdr.msg_name = one_name ? names : &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
}

void BM_PlainMmsgUdp(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  sockaddr_in tx_addr, rx_addr;
  int tx = BoundLoopbackSocket(&tx_addr);
  int rx = BoundLoopbackSocket(&rx_addr);
  if (tx < 0 || rx < 0) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  int rcvbuf = kReceiveBuffer;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  timeval timeout{0, 10000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  std::vector<char> payload(kPacketSize, 'p');
  std::vector<std::vector<char>> rx_bufs(batch, std::vector<char>(64 * 1024));
  std::vector<char*> rx_data;
  for (auto& b : rx_bufs) rx_data.push_back(b.data());
  std::vector<iovec> tx_iov(batch), rx_iov(batch);
  std::vector<mmsghdr> tx_msgs(batch), rx_msgs(batch);
  SetHeaders(tx_msgs, tx_iov, std::vector<char*>(batch, payload.data()), payload.size(), &rx_addr, true);
  SetHeaders(rx_msgs, rx_iov, rx_data, rx_bufs[0].size(), nullptr, false);
  int64_t received = 0, bytes = 0, lost = 0;
  for (auto _ : state) {
    int sent = sendmmsg(tx, tx_msgs.data(), batch, 0);
    if (sent < 0) sent = 0;
    int got = 0;
    while (got < sent) {
      int n = recvmmsg(rx, rx_msgs.data() + got, sent - got, MSG_WAITFORONE, nullptr);
      if (n <= 0) {
        lost += sent - got;
        break;
      }
      for (int i = got; i < got + n; ++i) bytes += rx_msgs[i].msg_len;
      got += n;
    }
    received += got;
  }
  Report(state, received, bytes, lost);
  close(tx);
  close(rx);
}
BENCHMARK(BM_PlainMmsgUdp)->Arg(1)->Arg(32);

// What any readiness loop pays, with no engine code: both sockets non-blocking and watched by one epoll set
// (as the socket server watches every socket it reads), an epoll_wait before each read and reads of up to 32.
// The plain loop above blocks in its read instead; the gap between the two is the price of the loop itself.
void BM_PlainEpollUdp(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  constexpr int kReadBatch = 32;
  sockaddr_in tx_addr, rx_addr;
  int tx = BoundLoopbackSocket(&tx_addr);
  int rx = BoundLoopbackSocket(&rx_addr);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (tx < 0 || rx < 0 || ep < 0) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  int rcvbuf = kReceiveBuffer;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  for (int s : {tx, rx}) {
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s;
    epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
  }
  std::vector<char> payload(kPacketSize, 'p');
  std::vector<std::vector<char>> rx_bufs(kReadBatch, std::vector<char>(64 * 1024));
  std::vector<char*> rx_data;
  for (auto& b : rx_bufs) rx_data.push_back(b.data());
  std::vector<iovec> tx_iov(batch), rx_iov(kReadBatch);
  std::vector<mmsghdr> tx_msgs(batch), rx_msgs(kReadBatch);
  std::vector<sockaddr_in> from(kReadBatch);
  SetHeaders(tx_msgs, tx_iov, std::vector<char*>(batch, payload.data()), payload.size(), &rx_addr, true);
  SetHeaders(rx_msgs, rx_iov, rx_data, rx_bufs[0].size(), from.data(), false);
  int64_t received = 0, bytes = 0, lost = 0;
  epoll_event events[8];
  for (auto _ : state) {
    int sent = sendmmsg(tx, tx_msgs.data(), batch, 0);
    if (sent < 0) sent = 0;
    int got = 0;
    while (got < sent) {
      if (epoll_wait(ep, events, 8, 10) <= 0) {
        lost += sent - got;
        break;
      }
      for (int i = 0; i < kReadBatch; ++i) rx_msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
      const int n = recvmmsg(rx, rx_msgs.data(), kReadBatch, MSG_TRUNC, nullptr);
      if (n <= 0) continue;
      for (int i = 0; i < n; ++i) bytes += rx_msgs[i].msg_len;
      got += n;
    }
    received += got;
  }
  Report(state, received, bytes, lost);
  close(ep);
  close(tx);
  close(rx);
}
BENCHMARK(BM_PlainEpollUdp)->Arg(1)->Arg(32);

}  // namespace

int main(int argc, char** argv) {
  return anchor_ratio::RunWithRatios(argc, argv,
                                     {{"BM_SocketServerUdp/1", "BM_PlainMmsgUdp/1", "items_per_second", 0.85},
                                      {"BM_SocketServerUdp/32", "BM_PlainMmsgUdp/32", "items_per_second", 0.85},
                                      // Receiving through the ring against reading on ring readiness.
                                      {"BM_SocketServerUdp/1", "BM_SocketServerUdpOnReadiness/1/0",
                                       "items_per_second"},
                                      {"BM_SocketServerUdp/32", "BM_SocketServerUdpOnReadiness/32/0",
                                       "items_per_second"},
                                      // The readiness loop's own price, and what is left to the engine beyond it.
                                      {"BM_PlainEpollUdp/1", "BM_PlainMmsgUdp/1", "items_per_second"},
                                      {"BM_PlainEpollUdp/32", "BM_PlainMmsgUdp/32", "items_per_second"},
                                      {"BM_SocketServerUdp/1", "BM_PlainEpollUdp/1", "items_per_second"},
                                      {"BM_SocketServerUdp/32", "BM_PlainEpollUdp/32", "items_per_second"}});
}
