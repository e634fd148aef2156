/*
 * Runs ICE over TCP streams: the port gathers a host candidate and pairs it with remote ones, one
 * stream to a pair. Streams accepted by the listening socket wait in incoming_ until
 * CreateConnection claims them by remote address, they close, or newer ones push them out; other
 * streams are opened by CreateConnection itself. Once paired, a stream belongs to its
 * TCPConnection, which turns connect and close into pair state. Sending and receiving look a
 * stream up by remote address, so a first check and its answer can pass before a pair exists.
 * PrepareAddress has to run before CreateConnection, which needs a local candidate.
 */
#include "p2p/base/tcp_port.h"

#include <cerrno>
#include <utility>

#include "rtc_base/async_tcp_socket.h"
#include "rtc_base/logging.h"

namespace cricket {

namespace {

// RFC 6544 section 4.5: an active candidate carries the discard port.
constexpr int kDiscardPort = 9;

}  // namespace

std::unique_ptr<TCPPort> TCPPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                                         const rtc::Network* network, uint16_t min_port, uint16_t max_port,
                                         const std::string& username, const std::string& password,
                                         bool allow_listen) {
  if (!network || network->GetBestIP().IsNil()) return nullptr;
  // Plain new, because the constructor is private and make_unique could not reach it.
  std::unique_ptr<TCPPort> port(new TCPPort(thread, factory, network, min_port, max_port, username, password));
  if (allow_listen) {
    // Port 0 in the address leaves the choice to the range min_port to max_port.
    port->listen_socket_.reset(
        factory->CreateTcpListenSocket(rtc::SocketAddress(network->GetBestIP(), 0), min_port, max_port));
    if (!port->listen_socket_) {
      RTC_LOG(LS_WARNING) << port->ToString() << ": TCP listening socket creation failed";
      return nullptr;
    }
    port->listen_socket_->SignalReadEvent.connect(port.get(), &TCPPort::OnAccept);
  }
  return port;
}

TCPPort::TCPPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network,
                 uint16_t min_port, uint16_t max_port, const std::string& username, const std::string& password)
    : Port(thread, LOCAL_PORT_TYPE, factory, network, min_port, max_port, username, password) {}

TCPPort::~TCPPort() = default;

rtc::SocketAddress TCPPort::listen_address() const {
  return listen_socket_ ? listen_socket_->GetLocalAddress() : rtc::SocketAddress();
}

void TCPPort::PrepareAddress() {
  if (listen_socket_) {
    const rtc::SocketAddress address = listen_socket_->GetLocalAddress();
    AddAddress(address, address, rtc::SocketAddress(), TCP_PROTOCOL_NAME, LOCAL_PORT_TYPE,
               ICE_TYPE_PREFERENCE_HOST_TCP, "", true, TCPTYPE_PASSIVE_STR);
  } else {
    // The remote side must still know the address our streams come from.
    const rtc::SocketAddress address(Network()->GetBestIP(), kDiscardPort);
    AddAddress(address, address, rtc::SocketAddress(), TCP_PROTOCOL_NAME, LOCAL_PORT_TYPE,
               ICE_TYPE_PREFERENCE_HOST_TCP, "", true, TCPTYPE_ACTIVE_STR);
  }
}

bool TCPPort::SupportsProtocol(const std::string& protocol) const { return protocol == TCP_PROTOCOL_NAME; }

// Returns null for another protocol, before PrepareAddress has run, or when CanPair refuses the
// addresses. The order of the steps matters: waiting streams are tried before the active check,
// since an accepted stream is the one way to pair with an active candidate.
Connection* TCPPort::CreateConnection(const Candidate& remote, IceCandidatePairOrigin /*origin*/,
                                      uint32_t path_id) {
  if (!SupportsProtocol(remote.protocol()) || Candidates().empty()) return nullptr;
  const rtc::SocketAddress& raddr = remote.address();
  const rtc::SocketAddress& laddr = Candidates()[0].address();
  if (!CanPair(laddr, raddr)) return nullptr;

  // A stream the remote side opened to us carries the checks from that address: the pair takes it.
  if (std::unique_ptr<rtc::AsyncPacketSocket> accepted = TakeIncoming(raddr)) {
    // AdoptSocket is not called here because OnAccept already did so; a second call would connect
    // the port's handlers twice.
    auto* conn = new TCPConnection(this, path_id, remote, std::move(accepted), false);
    AddOrReplaceConnection(conn);
    return conn;
  }
  // An active remote candidate connects to us; nothing listens behind its address.
  if (remote.tcptype() == TCPTYPE_ACTIVE_STR) return nullptr;
  // Just the IP of the local candidate is used. Its port is the listening port or the discard
  // port, so port 0 asks the system for a free one.
  std::unique_ptr<rtc::AsyncPacketSocket> socket(
      socket_factory()->CreateClientTcpSocket(rtc::SocketAddress(laddr.ipaddr(), 0), raddr));
  if (!socket) {
    RTC_LOG(LS_WARNING) << ToString() << ": TCP connect to " << raddr.ToSensitiveString() << " failed";
    return nullptr;
  }
  // Done before the connection takes ownership, so options and the read handler are in place when
  // the pair is set up.
  AdoptSocket(socket.get());
  auto* conn = new TCPConnection(this, path_id, remote, std::move(socket), true);
  AddOrReplaceConnection(conn);
  return conn;
}

// Run once for each stream. SignalClose is left out because its handler depends on the owner:
// OnIncomingClose while the stream waits, TCPConnection::OnClose once it is paired.
void TCPPort::AdoptSocket(rtc::AsyncPacketSocket* socket) {
  for (const auto& option : options_) socket->SetOption(option.first, option.second);
  socket->SignalReadPacket.connect(this, &TCPPort::OnReadPacket);
  socket->SignalSentPacket.connect(static_cast<Port*>(this), &Port::OnSocketSentPacket);
  socket->SignalReadyToSend.connect(static_cast<Port*>(this), &Port::OnSocketReadyToSend);
}

void TCPPort::OnAccept(rtc::AsyncSocket* listener) {
  // Every stream waiting now: one readiness can stand for several.
  for (;;) {
    rtc::SocketAddress from;
    std::unique_ptr<rtc::AsyncSocket> accepted(listener->Accept(&from));
    if (!accepted) {
      const int error = listener->GetError();
      // These two errors mean that no more streams are waiting, the normal end of the loop, so
      // they are not logged.
      if (error != EWOULDBLOCK && error != EAGAIN)
        RTC_LOG(LS_WARNING) << ToString() << ": accepting a TCP stream failed, error " << error;
      return;
    }
    // Checked before the new stream is added, so the list stays at 16 or fewer: with 16 waiting, a
    // 17th pushes out the front. New streams go to the back, which makes the front the oldest.
    if (incoming_.size() >= kMaxIncoming) {
      // Streams that never send a valid check must not pile up.
      RTC_LOG(LS_WARNING) << ToString() << ": too many TCP streams without a check; closing the oldest from "
                          << incoming_.front()->GetRemoteAddress().ToSensitiveString();
      // Taken out of the list before Close, so that an OnIncomingClose raised by it would find no
      // match and do nothing.
      std::unique_ptr<rtc::AsyncPacketSocket> oldest = std::move(incoming_.front());
      incoming_.erase(incoming_.begin());
      oldest->Close();
      // The empty task just holds the stream, which is deleted along with the task and not inside
      // this handler. A shared_ptr keeps the lambda copyable, which a captured unique_ptr would
      // not.
      thread()->PostTask([doomed = std::shared_ptr<rtc::AsyncPacketSocket>(std::move(oldest))] {});
    }
    RTC_LOG(LS_INFO) << ToString() << ": accepted a TCP stream from " << from.ToSensitiveString();
    auto socket = std::make_unique<rtc::AsyncTCPSocket>(accepted.release());
    AdoptSocket(socket.get());
    socket->SignalClose.connect(this, &TCPPort::OnIncomingClose);
    incoming_.push_back(std::move(socket));
  }
}

// Hands over the waiting stream whose remote IP and port both match, or null. The caller becomes
// the owner.
std::unique_ptr<rtc::AsyncPacketSocket> TCPPort::TakeIncoming(const rtc::SocketAddress& remote) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if ((*it)->GetRemoteAddress() == remote) {
      std::unique_ptr<rtc::AsyncPacketSocket> out = std::move(*it);
      incoming_.erase(it);
      // The other handlers set by AdoptSocket stay connected; just the close passes to the new
      // owner.
      out->SignalClose.disconnect(this);
      return out;
    }
  }
  return nullptr;
}

void TCPPort::OnIncomingClose(rtc::AsyncPacketSocket* socket, int error) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->get() != socket) continue;
    RTC_LOG(LS_INFO) << ToString() << ": TCP stream from " << socket->GetRemoteAddress().ToSensitiveString()
                     << " closed before a check, error " << error;
    // Deleted on the next turn: this runs inside the stream's own signal.
    thread()->PostTask([doomed = std::shared_ptr<rtc::AsyncPacketSocket>(std::move(*it))] {});
    // The slot is already empty, as the task owns the stream. erase invalidates the iterator, so
    // the loop must end here.
    incoming_.erase(it);
    return;
  }
}

// Returns what the stream's Send returns, or -1 with ENOTCONN when neither a pair nor a waiting
// stream has this address.
int TCPPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                    const rtc::PacketOptions& options, bool /*payload*/) {
  rtc::AsyncPacketSocket* socket = nullptr;
  // The cast holds because CreateConnection adds no other kind of connection to this port.
  if (auto* conn = static_cast<TCPConnection*>(GetConnection(addr))) {
    socket = conn->socket();
  } else {
    for (const auto& s : incoming_) {
      if (s->GetRemoteAddress() == addr) socket = s.get();
    }
  }
  if (!socket) {
    error_ = ENOTCONN;
    RTC_LOG(LS_VERBOSE) << ToString() << ": no TCP stream to " << addr.ToSensitiveString();
    return -1;
  }
  rtc::PacketOptions modified = options;
  if (Network()) modified.info_signaled_after_sent.network_id = Network()->id();
  const int sent = socket->Send(data, size, modified);
  // Set on failure and not cleared on success, so GetError is meaningful just after a negative
  // result.
  if (sent < 0) error_ = socket->GetError();
  return sent;
}

int TCPPort::SetOption(rtc::Socket::Option opt, int value) {
  // Stored first so that AdoptSocket can apply it to later streams. The result is 0 whatever the
  // single streams answer.
  options_[opt] = value;
  for (const auto& kv : connections()) static_cast<TCPConnection*>(kv.second)->socket()->SetOption(opt, value);
  for (const auto& s : incoming_) s->SetOption(opt, value);
  return 0;
}

int TCPPort::GetOption(rtc::Socket::Option opt, int* value) {
  auto it = options_.find(opt);
  // Knows just the options set through SetOption; for others it returns -1 and leaves value
  // untouched.
  if (it == options_.end()) return -1;
  *value = it->second;
  return 0;
}

void TCPPort::OnReadPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                           const rtc::SocketAddress& remote_addr, const int64_t& packet_time_us) {
  Connection* conn = GetConnection(remote_addr);
  // Matching the address is not enough: the packet must also come from the pair's own stream,
  // since another stream could be waiting under that address.
  if (conn && static_cast<TCPConnection*>(conn)->socket() == socket) {
    conn->OnReadPacket(data, size, packet_time_us);
    return;
  }
  // An accepted stream's first checks: the channel makes the pair, which then takes the stream.
  Port::OnReadPacket(data, size, remote_addr, PROTO_TCP);
}

TCPConnection::TCPConnection(TCPPort* port, uint32_t path_id, const Candidate& remote_candidate,
                             std::unique_ptr<rtc::AsyncPacketSocket> socket, bool outgoing)
    : ProxyConnection(port, 0, path_id, remote_candidate), socket_(std::move(socket)), outgoing_(outgoing) {
  // SignalReadPacket is not connected here, because the port's OnReadPacket receives the data and
  // passes it to the pair.
  socket_->SignalConnect.connect(this, &TCPConnection::OnConnect);
  socket_->SignalClose.connect(this, &TCPConnection::OnClose);
  socket_->SignalReadyToSend.connect(this, &TCPConnection::OnSocketReadyToSend);
  // Until the stream is up nothing can go out on it.
  if (socket_->GetState() != rtc::AsyncPacketSocket::STATE_CONNECTED) set_connected(false);
  RTC_LOG(LS_INFO) << ToString() << ": TCP " << (outgoing ? "connecting to " : "accepted from ")
                   << remote_candidate.address().ToSensitiveString();
}

TCPConnection::~TCPConnection() {
  if (socket_) socket_->Close();
}

void TCPConnection::OnConnect(rtc::AsyncPacketSocket* /*socket*/) {
  RTC_LOG(LS_INFO) << ToString() << ": TCP stream connected from " << socket_->GetLocalAddress().ToSensitiveString();
  // Marked connected before signalling, so a listener that sends at once finds the pair usable.
  set_connected(true);
  SignalReadyToSend(this);
}

void TCPConnection::OnClose(rtc::AsyncPacketSocket* /*socket*/, int error) {
  RTC_LOG(LS_INFO) << ToString() << ": TCP stream closed, error " << error;
  // The state is settled first and FailAndDestroy comes last, because the pair is given up there.
  set_connected(false);
  // The stream is the pair: once it is gone the pair cannot come back.
  set_write_state(STATE_WRITE_TIMEOUT);
  FailAndDestroy();
}

void TCPConnection::OnSocketReadyToSend(rtc::AsyncPacketSocket* /*socket*/) { SignalReadyToSend(this); }

}  // namespace cricket
