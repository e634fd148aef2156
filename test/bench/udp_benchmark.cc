// UDP throughput on loopback with 1200-byte packets: through the engine's socket server (AsyncUDPSocket
// sending, one packet or a batch per call; the epoll server dispatching reads to SignalReadPacket) against the physical limit of a plain
// sendmmsg/recvmmsg loop on the same machine, in one run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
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

void BM_SocketServerUdp(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  rtc::PhysicalSocketServer ss;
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
  state.SetItemsProcessed(counter.packets);
  state.SetBytesProcessed(counter.bytes);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_SocketServerUdp)->Arg(1)->Arg(32);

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
  std::vector<iovec> tx_iov(batch), rx_iov(batch);
  std::vector<mmsghdr> tx_msgs(batch), rx_msgs(batch);
  for (int i = 0; i < batch; ++i) {
    tx_iov[i] = {payload.data(), payload.size()};
    memset(&tx_msgs[i], 0, sizeof(mmsghdr));
    tx_msgs[i].msg_hdr.msg_name = &rx_addr;
    tx_msgs[i].msg_hdr.msg_namelen = sizeof(rx_addr);
    tx_msgs[i].msg_hdr.msg_iov = &tx_iov[i];
    tx_msgs[i].msg_hdr.msg_iovlen = 1;
    rx_iov[i] = {rx_bufs[i].data(), rx_bufs[i].size()};
    memset(&rx_msgs[i], 0, sizeof(mmsghdr));
    rx_msgs[i].msg_hdr.msg_iov = &rx_iov[i];
    rx_msgs[i].msg_hdr.msg_iovlen = 1;
  }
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
  state.SetItemsProcessed(received);
  state.SetBytesProcessed(bytes);
  state.counters["lost"] = static_cast<double>(lost);
  close(tx);
  close(rx);
}
BENCHMARK(BM_PlainMmsgUdp)->Arg(1)->Arg(32);

}  // namespace

int main(int argc, char** argv) {
  return anchor_ratio::RunWithRatios(argc, argv,
                                     {{"BM_SocketServerUdp/1", "BM_PlainMmsgUdp/1", "items_per_second", 0.85},
                                      {"BM_SocketServerUdp/32", "BM_PlainMmsgUdp/32", "items_per_second", 0.85}});
}
