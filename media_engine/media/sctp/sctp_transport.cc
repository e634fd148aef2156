#include "media/sctp/sctp_transport.h"

#include <usrsctp.h>

#include <arpa/inet.h>
#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/sctp/sctp_tuning.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"

namespace cricket {

namespace {

// Path MTU we give SCTP: DTLS and UDP headers must still fit in a 1280-byte IPv6 minimum.
constexpr uint32_t kSctpMtu = 1200;
// How much one recvv call takes; longer messages arrive in several calls (without MSG_EOR).
constexpr size_t kReadBufferSize = 64 * 1024;

bool IsEmptyPpid(uint32_t ppid) {
  return ppid == static_cast<uint32_t>(SctpPpid::kTextEmpty) || ppid == static_cast<uint32_t>(SctpPpid::kBinaryEmpty);
}

uint32_t PpidFor(DataMessageType type, size_t size) {
  switch (type) {
    case DMT_CONTROL:
      return static_cast<uint32_t>(SctpPpid::kDcep);
    case DMT_BINARY:
      return static_cast<uint32_t>(size == 0 ? SctpPpid::kBinaryEmpty : SctpPpid::kBinary);
    case DMT_TEXT:
      return static_cast<uint32_t>(size == 0 ? SctpPpid::kTextEmpty : SctpPpid::kText);
    case DMT_NONE:
      break;
  }
  return static_cast<uint32_t>(SctpPpid::kNone);
}

// The message type of a payload protocol id, DMT_NONE for ids that are not ours.
DataMessageType TypeForPpid(uint32_t ppid) {
  switch (static_cast<SctpPpid>(ppid)) {
    case SctpPpid::kDcep:
      return DMT_CONTROL;
    case SctpPpid::kText:
    case SctpPpid::kTextPartial:
    case SctpPpid::kTextEmpty:
      return DMT_TEXT;
    case SctpPpid::kBinary:
    case SctpPpid::kBinaryPartial:
    case SctpPpid::kBinaryEmpty:
      return DMT_BINARY;
    case SctpPpid::kNone:
      break;
  }
  return DMT_NONE;
}

sockaddr_conn MakeConnAddress(uintptr_t id, int port) {
  sockaddr_conn sconn;
  std::memset(&sconn, 0, sizeof(sconn));
  sconn.sconn_family = AF_CONN;
  sconn.sconn_port = htons(static_cast<uint16_t>(port));
  sconn.sconn_addr = reinterpret_cast<void*>(id);
  return sconn;
}

}  // namespace

// The process-wide side of usrsctp: start-up and shut-down by usage count, and the registry that turns the
// addresses usrsctp hands its callbacks back into live transports. Two locks: the usage lock is held across
// usrsctp_init/usrsctp_finish, which joins usrsctp's timer thread; that thread calls the output callback,
// which takes only the registry lock, so the two never wait on each other.
class SctpTransport::UsrSctpWrapper {
 public:
  // The library's process-wide settings (timers, windows, retransmission limits) belong here, applied
  // once per start-up under this lock.
  static void IncrementUsageCount(bool optimize) {
    std::lock_guard<std::mutex> guard(usage_lock());
    if (usage_count()++ == 0 && !initialized()) {
      // Port 0: no UDP encapsulation thread; every packet goes through the output callback.
      usrsctp_init(0, &OnSctpOutboundPacket, &DebugPrint);
      ApplySctpTuning(optimize);
      initialized() = true;
    }
  }

  static void DecrementUsageCount() {
    std::lock_guard<std::mutex> guard(usage_lock());
    RTC_DCHECK_GT(usage_count(), 0);
    if (--usage_count() == 0 && initialized()) {
      // usrsctp refuses while aborted associations are still being freed; it then stays up for the next user.
      if (usrsctp_finish() == 0) {
        initialized() = false;
      } else {
        RTC_LOG(LS_INFO) << "usrsctp still has sockets; it stays initialised";
      }
    }
  }

  static uintptr_t NextId() {
    static std::atomic<uintptr_t> next{1};
    return next.fetch_add(1);
  }

  static void Register(uintptr_t id, SctpTransport* transport) {
    std::lock_guard<std::mutex> guard(registry_lock());
    registry()[id] = transport;
  }
  static void Unregister(uintptr_t id) {
    std::lock_guard<std::mutex> guard(registry_lock());
    registry().erase(id);
  }
  // Only on the transport's network thread, where transports are destroyed: the result stays valid there
  // until the caller returns to its message loop.
  static SctpTransport* Find(uintptr_t id) {
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(id);
    return it == registry().end() ? nullptr : it->second;
  }

  static int OnSctpOutboundPacket(void* addr, void* data, size_t length, uint8_t /*tos*/, uint8_t /*set_df*/) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(addr);
    rtc::CopyOnWriteBuffer packet(static_cast<const uint8_t*>(data), length);
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(id);
    if (it == registry().end())
      return 0;  // Closed meanwhile; SCTP treats it as lost.
    SctpTransport* transport = it->second;
    if (transport->closing_ && transport->network_thread_->IsCurrent()) {
      // The abort that closing sends: after this the transport is gone, so it leaves now or never.
      transport->OnPacketFromSctpToNetwork(packet);
      return 0;
    }
    // Posted, never sent inline: usrsctp holds its locks here, and a packet transport that delivers
    // synchronously would re-enter usrsctp from inside itself.
    it->second->network_thread_->PostTask(RTC_FROM_HERE, [id, packet] {
      if (SctpTransport* transport = Find(id))
        transport->OnPacketFromSctpToNetwork(packet);
    });
    return 0;
  }

  static void OnSctpUpcall(struct socket* /*sock*/, void* arg, int /*flags*/) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(arg);
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(id);
    if (it == registry().end())
      return;
    // One pending read per burst of events; the handler clears the flag before it looks.
    if (it->second->socket_event_pending_.exchange(true))
      return;
    it->second->network_thread_->PostTask(RTC_FROM_HERE, [id] {
      if (SctpTransport* transport = Find(id))
        transport->OnSocketEvents();
    });
  }

  static void DebugPrint(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    RTC_LOG(LS_VERBOSE) << "usrsctp: " << line;
  }

 private:
  static std::mutex& usage_lock() {
    static std::mutex m;
    return m;
  }
  static int& usage_count() {
    static int count = 0;
    return count;
  }
  static bool& initialized() {
    static bool value = false;
    return value;
  }
  static std::mutex& registry_lock() {
    static std::mutex m;
    return m;
  }
  static std::map<uintptr_t, SctpTransport*>& registry() {
    static auto* map = new std::map<uintptr_t, SctpTransport*>();
    return *map;
  }
};

SctpTransport::SctpTransport(rtc::Thread* network_thread, rtc::PacketTransportInternal* transport, bool optimize)
    : network_thread_(network_thread), transport_(transport), id_(UsrSctpWrapper::NextId()), optimize_(optimize) {
  RTC_DCHECK(network_thread_);
  ConnectTransportSignals();
}

SctpTransport::~SctpTransport() {
  RTC_DCHECK(network_thread_->IsCurrent());
  CloseSctpSocket();
  DisconnectTransportSignals();
}

void SctpTransport::SetDtlsTransport(rtc::PacketTransportInternal* transport) {
  RTC_DCHECK(network_thread_->IsCurrent());
  DisconnectTransportSignals();
  transport_ = transport;
  ConnectTransportSignals();
  if (started_ && !connect_called_ && transport_ && transport_->writable())
    Connect();
}

void SctpTransport::ConnectTransportSignals() {
  if (!transport_)
    return;
  transport_->SignalWritableState.connect(this, &SctpTransport::OnWritableState);
  transport_->SignalReadPacket.connect(this, &SctpTransport::OnPacketRead);
  transport_->SignalClosed.connect(this, &SctpTransport::OnClosed);
}

void SctpTransport::DisconnectTransportSignals() {
  if (!transport_)
    return;
  transport_->SignalWritableState.disconnect(this);
  transport_->SignalReadPacket.disconnect(this);
  transport_->SignalClosed.disconnect(this);
}

bool SctpTransport::Start(int local_port, int remote_port, int max_message_size) {
  RTC_DCHECK(network_thread_->IsCurrent());
  if (local_port <= 0 || local_port > 65535 || remote_port <= 0 || remote_port > 65535) {
    RTC_LOG(LS_ERROR) << "SCTP ports out of range: " << local_port << ", " << remote_port;
    return false;
  }
  if (max_message_size <= 0 || max_message_size > kSctpDefaultMaxMessageSize) {
    RTC_LOG(LS_ERROR) << "Max message size " << max_message_size << " out of range (1.."
                      << kSctpDefaultMaxMessageSize << ")";
    return false;
  }
  if (started_) {
    if (local_port != local_port_ || remote_port != remote_port_) {
      RTC_LOG(LS_ERROR) << "SCTP ports cannot change on a running association";
      return false;
    }
    max_message_size_ = max_message_size;
    return true;
  }
  local_port_ = local_port;
  remote_port_ = remote_port;
  max_message_size_ = max_message_size;
  if (!OpenSctpSocket())
    return false;
  started_ = true;
  if (transport_ && transport_->writable())
    return Connect();
  return true;
}

bool SctpTransport::OpenSctpSocket() {
  UsrSctpWrapper::IncrementUsageCount(optimize_);
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!sock_) {
    RTC_LOG(LS_ERROR) << "usrsctp_socket failed, errno " << errno;
    UsrSctpWrapper::DecrementUsageCount();
    return false;
  }
  usrsctp_register_address(reinterpret_cast<void*>(id_));
  UsrSctpWrapper::Register(id_, this);
  if (!ConfigureSctpSocket()) {
    CloseSctpSocket();
    return false;
  }
  return true;
}

bool SctpTransport::ConfigureSctpSocket() {
  if (usrsctp_set_non_blocking(sock_, 1) < 0) {
    RTC_LOG(LS_ERROR) << "usrsctp_set_non_blocking failed, errno " << errno;
    return false;
  }
  // Closing aborts at once instead of lingering in a graceful shutdown nobody waits for.
  linger linger_opt;
  linger_opt.l_onoff = 1;
  linger_opt.l_linger = 0;
  if (usrsctp_setsockopt(sock_, SOL_SOCKET, SO_LINGER, &linger_opt, sizeof(linger_opt)) < 0) {
    RTC_LOG(LS_ERROR) << "SO_LINGER failed, errno " << errno;
    return false;
  }
  sctp_assoc_value reset;
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset)) < 0) {
    RTC_LOG(LS_ERROR) << "SCTP_ENABLE_STREAM_RESET failed, errno " << errno;
    return false;
  }
  const int one = 1;
  // Messages go out at once (no Nagle), fragments of one message may be handed over separately, and every
  // received fragment comes with its stream, ppid and TSN.
  const int flag_options[] = {SCTP_NODELAY, SCTP_EXPLICIT_EOR, SCTP_RECVRCVINFO};
  for (int option : flag_options) {
    if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, option, &one, sizeof(one)) < 0) {
      RTC_LOG(LS_ERROR) << "SCTP option " << option << " failed, errno " << errno;
      return false;
    }
  }
  sctp_initmsg init;
  std::memset(&init, 0, sizeof(init));
  init.sinit_num_ostreams = kMaxSctpStreams;
  init.sinit_max_instreams = kMaxSctpStreams;
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof(init)) < 0) {
    RTC_LOG(LS_ERROR) << "SCTP_INITMSG failed, errno " << errno;
    return false;
  }
  const uint16_t events[] = {SCTP_ASSOC_CHANGE, SCTP_SEND_FAILED_EVENT, SCTP_SENDER_DRY_EVENT,
                             SCTP_STREAM_RESET_EVENT};
  for (uint16_t type : events) {
    sctp_event event;
    std::memset(&event, 0, sizeof(event));
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event)) < 0) {
      RTC_LOG(LS_ERROR) << "SCTP_EVENT " << type << " failed, errno " << errno;
      return false;
    }
  }
  usrsctp_set_upcall(sock_, &UsrSctpWrapper::OnSctpUpcall, reinterpret_cast<void*>(id_));
  return true;
}

void SctpTransport::CloseSctpSocket() {
  association_up_ = false;
  if (!sock_)
    return;
  usrsctp_set_upcall(sock_, nullptr, nullptr);
  closing_ = true;
  usrsctp_close(sock_);
  closing_ = false;
  UsrSctpWrapper::Unregister(id_);
  sock_ = nullptr;
  usrsctp_deregister_address(reinterpret_cast<void*>(id_));
  UsrSctpWrapper::DecrementUsageCount();
  ready_to_send_data_ = false;
}

bool SctpTransport::Connect() {
  RTC_DCHECK(sock_);
  connect_called_ = true;
  sockaddr_conn local = MakeConnAddress(id_, local_port_);
  if (usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    RTC_LOG(LS_ERROR) << "usrsctp_bind failed, errno " << errno;
    CloseSctpSocket();
    return false;
  }
  sockaddr_conn remote = MakeConnAddress(id_, remote_port_);
  if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) < 0 && errno != EINPROGRESS) {
    RTC_LOG(LS_ERROR) << "usrsctp_connect failed, errno " << errno;
    CloseSctpSocket();
    return false;
  }
  sctp_paddrparams params;
  std::memset(&params, 0, sizeof(params));
  std::memcpy(&params.spp_address, &remote, sizeof(remote));
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kSctpMtu;
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof(params)) < 0)
    RTC_LOG(LS_WARNING) << "Could not fix the SCTP MTU, errno " << errno;
  return true;
}

void SctpTransport::OnWritableState(rtc::PacketTransportInternal* transport) {
  RTC_DCHECK_EQ(transport, transport_);
  if (!transport->writable())
    return;
  if (started_ && !connect_called_ && sock_)
    Connect();
}

void SctpTransport::OnPacketRead(rtc::PacketTransportInternal* /*transport*/, const char* data, size_t len,
                                 const int64_t& /*packet_time_us*/, int flags) {
  RTC_DCHECK(network_thread_->IsCurrent());
  if (flags & rtc::PF_SRTP_BYPASS)
    return;  // SRTP sharing the transport; not ours.
  if (!sock_ || len == 0)
    return;
  // usrsctp checks the CRC32c and the verification tag; anything else it drops.
  usrsctp_conninput(reinterpret_cast<void*>(id_), data, len, 0);
}

void SctpTransport::OnClosed(rtc::PacketTransportInternal* /*transport*/) {
  SignalClosedAbruptly();
}

void SctpTransport::OnPacketFromSctpToNetwork(const rtc::CopyOnWriteBuffer& packet) {
  if (!transport_ || !transport_->writable())
    return;  // Retransmitted by SCTP once the path is back.
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kSctp;
  transport_->SendPacket(packet.cdata<char>(), packet.size(), options, rtc::PF_NORMAL);
}

bool SctpTransport::OpenStream(int sid) {
  RTC_DCHECK(network_thread_->IsCurrent());
  if (sid < kMinSctpSid || sid > kMaxSctpSid) {
    RTC_LOG(LS_WARNING) << "OpenStream: sid " << sid << " out of range";
    return false;
  }
  if (stream_status_by_sid_.count(sid)) {
    RTC_LOG(LS_WARNING) << "OpenStream: sid " << sid << " is already open";
    return false;
  }
  stream_status_by_sid_[sid] = StreamStatus();
  return true;
}

bool SctpTransport::ResetStream(int sid) {
  RTC_DCHECK(network_thread_->IsCurrent());
  auto it = stream_status_by_sid_.find(sid);
  if (it == stream_status_by_sid_.end())
    return false;
  if (it->second.closure_initiated)
    return true;  // Already closing (from either end).
  it->second.closure_initiated = true;
  SendQueuedStreamResets();
  return true;
}

bool SctpTransport::IsSidOpen(int sid) const {
  auto it = stream_status_by_sid_.find(sid);
  return it != stream_status_by_sid_.end() && !it->second.closure_initiated;
}

bool SctpTransport::ReadyToSendData() const {
  return ready_to_send_data_ && !partial_outgoing_message_;
}

bool SctpTransport::SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                             SendDataResult* result) {
  RTC_DCHECK(network_thread_->IsCurrent());
  SendDataResult dummy;
  if (!result)
    result = &dummy;
  if (partial_outgoing_message_) {
    *result = SDR_BLOCK;
    return false;
  }
  if (!sock_ || !ready_to_send_data_) {
    RTC_LOG(LS_WARNING) << "SendData: association not ready";
    *result = ready_to_send_data_ || !sock_ ? SDR_ERROR : SDR_BLOCK;
    return false;
  }
  // Control messages go out on a stream the peer is still closing too (the open's ack may race the reset).
  if (!IsSidOpen(params.sid) && !(params.type == DMT_CONTROL && stream_status_by_sid_.count(params.sid))) {
    RTC_LOG(LS_WARNING) << "SendData: sid " << params.sid << " is not open";
    *result = SDR_ERROR;
    return false;
  }
  if (payload.size() > static_cast<size_t>(max_message_size_)) {
    RTC_LOG(LS_WARNING) << "SendData: " << payload.size() << " bytes exceed the max message size "
                        << max_message_size_;
    *result = SDR_ERROR;
    return false;
  }
  if (params.type == DMT_NONE || (params.type == DMT_CONTROL && payload.size() == 0)) {
    *result = SDR_ERROR;
    return false;
  }
  OutgoingMessage message;
  message.params = params;
  message.ppid = PpidFor(params.type, payload.size());
  if (payload.size() == 0) {
    // An empty message travels as one zero byte under its own ppid.
    const uint8_t zero = 0;
    message.payload.SetData(&zero, 1);
  } else {
    message.payload = payload;
  }
  int error = 0;
  const bool complete = SendMessageInternal(&message, &error);
  if (error != 0 && error != EWOULDBLOCK && error != EAGAIN) {
    RTC_LOG(LS_ERROR) << "usrsctp_sendv failed, errno " << error;
    *result = SDR_ERROR;
    return false;
  }
  if (message.offset == 0) {
    // Nothing accepted: the caller keeps the message and tries again on SignalReadyToSendData.
    ready_to_send_data_ = false;
    *result = SDR_BLOCK;
    return false;
  }
  if (!complete) {
    partial_outgoing_message_ = std::move(message);
    ready_to_send_data_ = false;
  }
  *result = SDR_SUCCESS;
  return true;
}

bool SctpTransport::SendMessageInternal(OutgoingMessage* message, int* error) {
  *error = 0;
  const SendDataParams& params = message->params;
  const size_t remaining = message->payload.size() - message->offset;
  sctp_sendv_spa spa;
  std::memset(&spa, 0, sizeof(spa));
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = static_cast<uint16_t>(params.sid);
  spa.sendv_sndinfo.snd_ppid = htonl(message->ppid);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  if (!params.ordered)
    spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
  if (params.max_rtx_count >= 0 || params.max_rtx_ms == 0) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = static_cast<uint32_t>(params.max_rtx_count >= 0 ? params.max_rtx_count : 0);
  } else if (params.max_rtx_ms > 0) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = static_cast<uint32_t>(params.max_rtx_ms);
  }
  ssize_t sent = usrsctp_sendv(sock_, message->payload.cdata() + message->offset, remaining, nullptr, 0, &spa,
                               static_cast<socklen_t>(sizeof(spa)), SCTP_SENDV_SPA, 0);
  if (sent < 0) {
    *error = errno;
    return false;
  }
  message->offset += static_cast<size_t>(sent);
  return message->offset == message->payload.size();
}

bool SctpTransport::SendQueuedStreamResets() {
  if (!sock_)
    return false;
  std::vector<uint16_t> sids;
  for (const auto& entry : stream_status_by_sid_) {
    // A half-sent message keeps its stream until the rest is out.
    if (partial_outgoing_message_ && partial_outgoing_message_->params.sid == entry.first)
      continue;
    if (entry.second.need_outgoing_reset())
      sids.push_back(static_cast<uint16_t>(entry.first));
  }
  if (sids.empty())
    return true;
  const size_t size = sizeof(sctp_reset_streams) + sids.size() * sizeof(uint16_t);
  std::vector<uint8_t> storage(size);
  auto* request = reinterpret_cast<sctp_reset_streams*>(storage.data());
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = static_cast<uint16_t>(sids.size());
  std::memcpy(request->srs_stream_list, sids.data(), sids.size() * sizeof(uint16_t));
  if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request, static_cast<socklen_t>(size)) < 0) {
    // One reset at a time: another is in flight (EALREADY) or the association is not up. Retried on the
    // next stream-reset event or when sending resumes.
    RTC_LOG(LS_VERBOSE) << "SCTP_RESET_STREAMS deferred, errno " << errno;
    return false;
  }
  for (uint16_t sid : sids)
    stream_status_by_sid_[sid].outgoing_reset_requested = true;
  return true;
}

void SctpTransport::OnSocketEvents() {
  socket_event_pending_.store(false);
  if (!sock_)
    return;
  const int events = usrsctp_get_events(sock_);
  if (events & SCTP_EVENT_READ)
    ReadFromSocket();
  if (!sock_)
    return;
  if (events & SCTP_EVENT_WRITE)
    MaybeSignalReadyToSend();
}

void SctpTransport::MaybeSignalReadyToSend() {
  if (!sock_)
    return;
  if (partial_outgoing_message_) {
    int error = 0;
    const bool complete = SendMessageInternal(&*partial_outgoing_message_, &error);
    if (error != 0 && error != EWOULDBLOCK && error != EAGAIN) {
      RTC_LOG(LS_ERROR) << "usrsctp_sendv failed on the rest of a message, errno " << error;
      partial_outgoing_message_.reset();  // Its stream cannot carry a half message on; dropped.
    } else if (!complete) {
      return;
    } else {
      partial_outgoing_message_.reset();
    }
  }
  SendQueuedStreamResets();
  if (!ready_to_send_data_ && association_up_) {
    ready_to_send_data_ = true;
    SignalReadyToSendData();
  }
}

void SctpTransport::ReadFromSocket() {
  std::vector<uint8_t>& buffer = read_buffer_;
  buffer.resize(kReadBufferSize);
  while (sock_) {
    sockaddr_conn from;
    socklen_t from_len = sizeof(from);
    sctp_rcvinfo info;
    std::memset(&info, 0, sizeof(info));
    socklen_t info_len = sizeof(info);
    unsigned int info_type = SCTP_RECVV_NOINFO;
    int flags = 0;
    ssize_t n = usrsctp_recvv(sock_, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from), &from_len,
                              &info, &info_len, &info_type, &flags);
    if (n <= 0)
      return;  // EWOULDBLOCK: all read; 0: the peer shut down (reported as an association change).
    if (flags & MSG_NOTIFICATION) {
      OnNotification(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) {
      RTC_LOG(LS_WARNING) << "SCTP data without receive info dropped";
      continue;
    }
    OnInboundData(buffer.data(), static_cast<size_t>(n), info.rcv_sid, ntohl(info.rcv_ppid), info.rcv_tsn,
                  (flags & MSG_EOR) != 0);
  }
}

void SctpTransport::OnInboundData(const uint8_t* data, size_t n, int sid, uint32_t ppid, uint32_t tsn,
                                  bool end_of_record) {
  if (partial_incoming_message_.size() > 0 || partial_incoming_overflow_) {
    if (sid != partial_incoming_sid_ || ppid != partial_incoming_ppid_) {
      // Fragments of one message always come together; a change means the old one is gone.
      RTC_LOG(LS_WARNING) << "Unfinished SCTP message on sid " << partial_incoming_sid_ << " dropped";
      partial_incoming_message_.Clear();
      partial_incoming_overflow_ = false;
    }
  }
  partial_incoming_sid_ = sid;
  partial_incoming_ppid_ = ppid;
  if (!partial_incoming_overflow_) {
    if (partial_incoming_message_.size() + n > max_inbound_message_size_) {
      RTC_LOG(LS_WARNING) << "SCTP message on sid " << sid << " exceeds " << max_inbound_message_size_
                          << " bytes; dropped";
      partial_incoming_message_.Clear();
      partial_incoming_overflow_ = true;
    } else {
      partial_incoming_message_.AppendData(data, n);
    }
  }
  if (!end_of_record)
    return;
  const bool overflow = partial_incoming_overflow_;
  rtc::CopyOnWriteBuffer message = std::move(partial_incoming_message_);
  partial_incoming_message_ = rtc::CopyOnWriteBuffer();
  partial_incoming_overflow_ = false;
  if (!overflow)
    DeliverInbound(sid, ppid, tsn, std::move(message));
}

void SctpTransport::DeliverInbound(int sid, uint32_t ppid, uint32_t tsn, rtc::CopyOnWriteBuffer payload) {
  const DataMessageType type = TypeForPpid(ppid);
  if (type == DMT_NONE) {
    RTC_LOG(LS_WARNING) << "SCTP message with unknown ppid " << ppid << " on sid " << sid << " dropped";
    return;
  }
  if (IsEmptyPpid(ppid))
    payload.Clear();  // The one byte an empty message carries is not part of it.
  ReceiveDataParams params;
  params.sid = sid;
  params.type = type;
  params.seq_num = tsn;
  SignalDataReceived(params, payload);
}

void SctpTransport::OnNotification(const uint8_t* data, size_t len) {
  if (len < sizeof(sctp_notification::sn_header))
    return;
  sctp_notification::sctp_tlv header;
  std::memcpy(&header, data, sizeof(header));
  if (header.sn_length > len)
    return;
  switch (header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      if (len < sizeof(sctp_assoc_change))
        return;
      sctp_assoc_change change;
      std::memcpy(&change, data, sizeof(change));
      OnAssociationChange(change);
      break;
    }
    case SCTP_STREAM_RESET_EVENT: {
      if (len < sizeof(sctp_stream_reset_event))
        return;
      sctp_stream_reset_event event;
      std::memcpy(&event, data, sizeof(event));
      // The stream list follows the fixed part; a length short of the fixed part is no event.
      if (event.strreset_length < sizeof(event))
        return;
      const size_t count = (std::min<size_t>(len, event.strreset_length) - sizeof(event)) / sizeof(uint16_t);
      std::vector<uint16_t> sids(count);
      if (count > 0)
        std::memcpy(sids.data(), data + sizeof(event), count * sizeof(uint16_t));
      const uint16_t flags = event.strreset_flags;
      if (flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) {
        RTC_LOG(LS_WARNING) << "SCTP stream reset denied or failed (flags " << flags << ")";
        for (uint16_t sid : sids) {
          auto it = stream_status_by_sid_.find(sid);
          if (it != stream_status_by_sid_.end() && !it->second.outgoing_reset_complete)
            it->second.outgoing_reset_requested = false;  // Asked again below.
        }
      } else {
        for (uint16_t sid : sids) {
          auto it = stream_status_by_sid_.find(sid);
          if (it == stream_status_by_sid_.end()) {
            if (!(flags & SCTP_STREAM_RESET_INCOMING_SSN))
              continue;
            // The peer closes a stream we never used: reset our side as well, or its close never ends.
            it = stream_status_by_sid_.emplace(sid, StreamStatus()).first;
          }
          StreamStatus& status = it->second;
          if (flags & SCTP_STREAM_RESET_INCOMING_SSN) {
            status.incoming_reset_complete = true;
            if (!status.closure_initiated) {
              status.closure_initiated = true;
              SignalClosingProcedureStartedRemotely(sid);
            }
          }
          if (flags & SCTP_STREAM_RESET_OUTGOING_SSN)
            status.outgoing_reset_complete = true;
          // The signal may have changed the map; look again.
          it = stream_status_by_sid_.find(sid);
          if (it != stream_status_by_sid_.end() && it->second.reset_complete()) {
            stream_status_by_sid_.erase(it);
            SignalClosingProcedureComplete(sid);
          }
        }
      }
      SendQueuedStreamResets();
      break;
    }
    case SCTP_SEND_FAILED_EVENT:
      // Abandoned partly reliable messages land here; nothing to do but note it.
      RTC_LOG(LS_VERBOSE) << "SCTP send failed event";
      break;
    case SCTP_SENDER_DRY_EVENT:
      MaybeSignalReadyToSend();
      break;
    default:
      break;
  }
}

void SctpTransport::OnAssociationChange(const sctp_assoc_change& change) {
  switch (change.sac_state) {
    case SCTP_COMM_UP:
      RTC_LOG(LS_INFO) << "SCTP association up: " << change.sac_outbound_streams << " outbound, "
                       << change.sac_inbound_streams << " inbound streams";
      max_outbound_streams_ = change.sac_outbound_streams;
      max_inbound_streams_ = change.sac_inbound_streams;
      association_up_ = true;
      ready_to_send_data_ = true;
      SendQueuedStreamResets();  // Closes asked for before the association was up.
      SignalAssociationChangeCommunicationUp();
      SignalReadyToSendData();
      break;
    case SCTP_RESTART:
      RTC_LOG(LS_INFO) << "SCTP association restarted";
      break;
    case SCTP_COMM_LOST:
    case SCTP_SHUTDOWN_COMP:
    case SCTP_CANT_STR_ASSOC:
      RTC_LOG(LS_INFO) << "SCTP association ended (state " << change.sac_state << ", error " << change.sac_error
                       << ")";
      association_up_ = false;
      ready_to_send_data_ = false;
      SignalClosedAbruptly();
      break;
    default:
      break;
  }
}

}  // namespace cricket
