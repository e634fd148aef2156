/*
 * Runs one DTLS association over an ICE transport, with SRTP packets passing beside it
 * undecrypted. Until a local certificate is set, the transport only relays ICE. The certificate,
 * role, remote fingerprint and ICE writability may come in any order, and whichever comes last
 * starts the handshake. OnReadPacket sorts incoming packets; DTLS ones go into the
 * StreamInterfaceChannel queue, the SSL adapter pulls them from there and reports back through
 * OnDtlsEvent. Outgoing records leave through the channel's Write. The DTLS state decides what may
 * be sent, delivered or queried, and it becomes connected before the transport turns writable.
 */
#include "p2p/base/dtls_transport.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/openssl_digest.h"
#include "rtc_base/openssl_stream_adapter.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"

namespace cricket {

namespace {

// DTLS record header: content type, version, epoch, sequence number, length.
constexpr size_t kDtlsRecordHeaderLen = 13;
// Content type 22 marks handshake records, the one kind worth keeping before the handshake starts.
constexpr uint8_t kDtlsHandshakeContentType = 22;
constexpr size_t kMinRtpPacketLen = 12;

// RFC 7983 demultiplexing by the first byte.
bool IsDtlsPacket(const char* data, size_t len) {
  // The first byte is read ahead of the length test, so the caller must have ruled out an empty
  // buffer, as OnReadPacket does.
  const uint8_t b = static_cast<uint8_t>(data[0]);
  return len >= kDtlsRecordHeaderLen && b >= 20 && b <= 63;
}

// Values 128 to 191 are the bytes whose top two bits are 10, which is RTP version 2. RTCP carries
// the same version bits, so it passes too: 0x80 is 128 and matches, while a DTLS handshake byte of
// 22 does not.
bool IsRtpPacket(const char* data, size_t len) {
  const uint8_t b = static_cast<uint8_t>(data[0]);
  return len >= kMinRtpPacketLen && b >= 128 && b <= 191;
}

// A drop is logged the first time and then every `kDropLogInterval` times, so a flood cannot fill the log.
constexpr int kDropLogInterval = 100;

}  // namespace

const char* DtlsTransportStateToString(DtlsTransportState state) {
  switch (state) {
    case DTLS_TRANSPORT_NEW:
      return "new";
    case DTLS_TRANSPORT_CONNECTING:
      return "connecting";
    case DTLS_TRANSPORT_CONNECTED:
      return "connected";
    case DTLS_TRANSPORT_CLOSED:
      return "closed";
    case DTLS_TRANSPORT_FAILED:
      return "failed";
  }
  // Reached only for a value outside the listed states, since the switch has no default.
  return "unknown";
}

StreamInterfaceChannel::StreamInterfaceChannel(IceTransportInternal* ice_transport)
    : ice_transport_(ice_transport), traffic_type_(rtc::TrafficStatistics::kDtls) {}

// The packet is queued before the event is raised because the listener may call Read from inside
// SignalEvent. False means the packet was not taken, either because the channel is closed or
// because the queue is full, and the caller accounts for the loss.
bool StreamInterfaceChannel::OnPacketReceived(const char* data, size_t size) {
  if (state_ == rtc::SS_CLOSED || packets_.size() >= kMaxQueuedPackets) return false;
  packets_.emplace_back(data, size);
  SignalEvent(this, rtc::SE_READ, 0);
  return true;
}

// Queued packets are discarded, so a later Read reports end of stream rather than leftover data.
void StreamInterfaceChannel::Close() {
  state_ = rtc::SS_CLOSED;
  packets_.clear();
}

// One call returns one whole datagram, since DTLS depends on packet boundaries and a packet must
// not be split over two reads. With packets of 2000 and 100 bytes queued and a buffer of 1500, the
// first is dropped and the call returns the second. An empty queue gives SR_BLOCK, which means try
// again after the next SE_READ.
rtc::StreamResult StreamInterfaceChannel::Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) {
  if (state_ == rtc::SS_CLOSED) return rtc::SR_EOS;
  while (!packets_.empty()) {
    rtc::Buffer packet = std::move(packets_.front());
    packets_.pop_front();
    if (packet.size() > buffer_len) {
      RTC_LOG(LS_WARNING) << "Dropped a DTLS packet of " << packet.size() << " bytes: larger than the read buffer";
      continue;
    }
    memcpy(buffer, packet.data(), packet.size());
    if (read) *read = packet.size();
    return rtc::SR_SUCCESS;
  }
  return rtc::SR_BLOCK;
}

rtc::StreamResult StreamInterfaceChannel::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (state_ == rtc::SS_CLOSED) {
    if (error) *error = EPIPE;
    return rtc::SR_ERROR;
  }
  // A datagram ICE cannot send now is lost like any other: the handshake's timer resends its flight.
  rtc::PacketOptions options;
  options.traffic_type = traffic_type_;
  if (ice_transport_->SendPacket(static_cast<const char*>(data), data_len, options, 0) < 0) {
    RTC_LOG(LS_VERBOSE) << "ICE did not send a DTLS packet of " << data_len << " bytes, error "
                        << ice_transport_->GetError();
  }
  // The full length is reported even when ICE refused the packet, so the adapter does not treat a
  // lost datagram as a broken stream. Only a closed channel makes Write fail.
  if (written) *written = data_len;
  return rtc::SR_SUCCESS;
}

// The order survives the filter in the constructor and is the order handed to the SSL adapter,
// with AES-256-GCM first.
std::vector<int> DtlsTransport::DefaultSrtpCryptoSuites() {
  return {rtc::kSrtpAeadAes256Gcm, rtc::kSrtpAeadAes128Gcm, rtc::kSrtpAes128CmSha1_80};
}

// The ICE transport must not be null, as the initializers already read its component and name.
// Suites that the DTLS library lacks are left out here; if none remain, SetupDtls skips the SRTP
// negotiation and the handshake runs without it.
DtlsTransport::DtlsTransport(IceTransportInternal* ice_transport, std::vector<int> srtp_crypto_suites)
    : ice_transport_(ice_transport),
      component_(ice_transport->component()),
      transport_name_(ice_transport->transport_name()),
      read_buffer_(kMaxDtlsPacketLen) {
  for (int suite : srtp_crypto_suites) {
    if (!rtc::OpenSSLStreamAdapter::IsDtlsSrtpCryptoSuiteSupported(suite)) {
      RTC_LOG(LS_WARNING) << ToString() << ": SRTP crypto suite " << suite
                          << " is not supported by the DTLS library; not offered";
      continue;
    }
    srtp_crypto_suites_.push_back(suite);
  }
  ConnectToIceTransport();
  // Until a local certificate turns DTLS on, the transport is a pass-through of ICE.
  set_writable(ice_transport_->writable());
  set_receiving(ice_transport_->receiving());
}

DtlsTransport::~DtlsTransport() = default;

void DtlsTransport::ConnectToIceTransport() {
  ice_transport_->SignalWritableState.connect(this, &DtlsTransport::OnWritableState);
  ice_transport_->SignalReceivingState.connect(this, &DtlsTransport::OnReceivingState);
  ice_transport_->SignalReadPacket.connect(this, &DtlsTransport::OnReadPacket);
  ice_transport_->SignalSentPacket.connect(this, &DtlsTransport::OnSentPacket);
  ice_transport_->SignalReadyToSend.connect(this, &DtlsTransport::OnReadyToSend);
  ice_transport_->SignalNetworkRouteChanged.connect(this, &DtlsTransport::OnNetworkRouteChanged);
}

// Gives the prefix of the log lines, for example DtlsTransport[audio|1|R_] for a transport named
// audio, component 1, that is receiving but not writable.
std::string DtlsTransport::ToString() const {
  std::ostringstream ss;
  ss << "DtlsTransport[" << transport_name_ << "|" << component_ << "|" << (receiving_ ? "R" : "_")
     << (writable_ ? "W" : "_") << "]";
  return ss.str();
}

// Turns DTLS on, and there is no way back to the pass-through mode from here. Repeating the call
// with the same certificate object succeeds and changes nothing; the comparison is by pointer, so
// an equal certificate in another object is refused.
bool DtlsTransport::SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  if (dtls_active_) {
    if (certificate == local_certificate_) return true;
    RTC_LOG(LS_ERROR) << ToString() << ": the local certificate cannot change once DTLS is on";
    return false;
  }
  if (!certificate) {
    RTC_LOG(LS_ERROR) << ToString() << ": no local certificate given";
    return false;
  }
  local_certificate_ = certificate;
  dtls_active_ = true;
  // Writability now waits for the handshake.
  set_writable(false);
  MaybeStartDtls();
  return true;
}

// Returns false and leaves the output untouched while no role has been set.
bool DtlsTransport::GetDtlsRole(rtc::SSLRole* role) const {
  if (!dtls_role_) return false;
  *role = *dtls_role_;
  return true;
}

// The role may be replaced freely until the SSL adapter exists, because SetupDtls reads it once
// when it configures the adapter.
bool DtlsTransport::SetDtlsRole(rtc::SSLRole role) {
  if (dtls_) {
    if (dtls_role_ && *dtls_role_ == role) return true;
    RTC_LOG(LS_ERROR) << ToString() << ": the DTLS role cannot change once the handshake started";
    return false;
  }
  dtls_role_ = role;
  MaybeStartDtls();
  return true;
}

// Unlike the other setters this one never starts the handshake, so it must be called before the
// last of the other conditions is met. Afterwards the adapter already has its limit and the call
// is refused.
bool DtlsTransport::SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) {
  if (dtls_) {
    RTC_LOG(LS_ERROR) << ToString() << ": the DTLS version cannot change once the handshake started";
    return false;
  }
  if (version != rtc::SSL_PROTOCOL_DTLS_10 && version != rtc::SSL_PROTOCOL_DTLS_12) {
    RTC_LOG(LS_ERROR) << ToString() << ": not a DTLS version: " << version;
    return false;
  }
  ssl_max_version_ = version;
  return true;
}

// Sets the digest that the peer's certificate must match. The length has to fit the algorithm
// exactly: sha-256 expects 32 bytes, so a 20-byte digest is rejected before anything stored
// changes. Before the handshake a new fingerprint simply replaces the old one; later it is also
// given to the running adapter, and a mismatch there fails the whole transport.
bool DtlsTransport::SetRemoteFingerprint(const std::string& digest_alg, const uint8_t* digest, size_t digest_len) {
  size_t expected_len = 0;
  if (!rtc::IsFips180DigestAlgorithm(digest_alg) || !rtc::OpenSSLDigest::GetDigestSize(digest_alg, &expected_len)) {
    RTC_LOG(LS_ERROR) << ToString() << ": unsupported fingerprint digest \"" << digest_alg << "\"";
    return false;
  }
  if (!digest || digest_len != expected_len) {
    RTC_LOG(LS_ERROR) << ToString() << ": fingerprint of " << digest_len << " bytes for " << digest_alg;
    return false;
  }
  auto fingerprint = std::make_unique<rtc::SSLFingerprint>(digest_alg, digest, digest_len);
  if (remote_fingerprint_ && *remote_fingerprint_ == *fingerprint) return true;
  remote_fingerprint_ = std::move(fingerprint);
  if (!dtls_) {
    MaybeStartDtls();
    return true;
  }
  if (dtls_state_ == DTLS_TRANSPORT_FAILED || dtls_state_ == DTLS_TRANSPORT_CLOSED) return false;
  // The handshake is under way or done: the peer's certificate, once it came, must match the new digest.
  rtc::SSLPeerCertificateDigestError error = rtc::SSLPeerCertificateDigestError::NONE;
  if (!dtls_->SetPeerCertificateDigest(remote_fingerprint_->algorithm, remote_fingerprint_->digest.cdata(),
                                       remote_fingerprint_->digest.size(), &error)) {
    Fail("the peer's certificate does not match the new fingerprint");
    return false;
  }
  return true;
}

// Called whenever one of the start conditions may have changed, and does nothing until all of them
// hold. The checks on the adapter and on the NEW state keep a second handshake from starting, also
// after a failure or a close.
void DtlsTransport::MaybeStartDtls() {
  if (!dtls_active_ || dtls_ || dtls_state_ != DTLS_TRANSPORT_NEW) return;
  if (!remote_fingerprint_ || !dtls_role_ || !ice_transport_->writable()) return;
  if (!SetupDtls()) Fail("the DTLS handshake could not start");
}

// Returns the first resend timeout in milliseconds. It is twice the round trip, kept within the
// minimum and maximum: an estimate of 80 ms asks for 160 ms before the limits apply. Without an
// estimate the default is used.
int DtlsTransport::InitialRetransmissionTimeout() const {
  if (retransmission_timeout_for_testing_) return *retransmission_timeout_for_testing_;
  const std::optional<int> rtt = ice_transport_->GetRttEstimate();
  if (!rtt) return kDefaultHandshakeTimeoutMs;
  const int timeout = std::clamp(2 * *rtt, kMinHandshakeTimeoutMs, kMaxHandshakeTimeoutMs);
  // TCP resends a lost segment itself, a second at first: a resend of ours sooner only doubles a flight still
  // on its way, and a peer (werift) that gets a flight twice starts its reply again after the handshake.
  const std::optional<CandidatePair> pair = ice_transport_->GetSelectedCandidatePair();
  if (pair && pair->local_candidate().protocol() == TCP_PROTOCOL_NAME)
    return std::max(timeout, kDefaultHandshakeTimeoutMs);
  return timeout;
}

bool DtlsTransport::SetupDtls() {
  auto downward = std::make_unique<StreamInterfaceChannel>(ice_transport_);
  // The adapter takes ownership of the channel in the next statement, so this raw pointer is taken
  // first and is valid only as long as the adapter keeps the stream.
  downward_ = downward.get();
  dtls_ = rtc::SSLStreamAdapter::Create(std::move(downward));
  dtls_->SetIdentity(local_certificate_->identity()->Clone());
  dtls_->SetMode(rtc::SSL_MODE_DTLS);
  dtls_->SetMaxProtocolVersion(ssl_max_version_);
  dtls_->SetServerRole(*dtls_role_);
  dtls_->SetInitialRetransmissionTimeout(InitialRetransmissionTimeout());
  // The listener, the digest and the SRTP suites must be in place before StartSSL, as the
  // handshake uses them and may raise events at once.
  dtls_->SignalEvent.connect(this, &DtlsTransport::OnDtlsEvent);
  if (!dtls_->SetPeerCertificateDigest(remote_fingerprint_->algorithm, remote_fingerprint_->digest.cdata(),
                                       remote_fingerprint_->digest.size())) {
    return false;
  }
  if (!srtp_crypto_suites_.empty() && !dtls_->SetDtlsSrtpCryptoSuites(srtp_crypto_suites_)) return false;
  RTC_LOG(LS_INFO) << ToString() << ": starting the DTLS handshake as "
                   << (*dtls_role_ == rtc::SSL_CLIENT ? "client" : "server");
  // The state changes ahead of StartSSL so that events raised during that call find CONNECTING.
  // Setting it afterwards could overwrite a later state.
  set_dtls_state(DTLS_TRANSPORT_CONNECTING);
  if (dtls_->StartSSL() != 0) return false;
  // The packets move to a local queue and the members are reset before any is replayed, which
  // keeps the byte count in step with the queue. The clear is needed because a moved-from deque
  // has no specified content.
  std::deque<rtc::Buffer> early = std::move(early_dtls_packets_);
  early_dtls_packets_.clear();
  early_dtls_bytes_ = 0;
  // Only a server can use early packets. A DTLS server speaks in answer to a ClientHello, so
  // whatever reached a client beforehand cannot answer the hello that StartSSL has just produced.
  if (*dtls_role_ == rtc::SSL_SERVER) {
    // The client may have started before our ICE became writable: its first flight is waiting here.
    for (const rtc::Buffer& packet : early) {
      // Each replayed packet can raise events that end the handshake, so the state is checked
      // again before the next one.
      if (!dtls_ || dtls_state_ != DTLS_TRANSPORT_CONNECTING) break;
      downward_->OnPacketReceived(packet.data<char>(), packet.size());
    }
  } else if (!early.empty()) {
    RTC_LOG(LS_INFO) << ToString() << ": as DTLS client, dropped " << early.size()
                     << " DTLS packets that came before the handshake";
  }
  return true;
}

// Holds handshake packets that arrive while there is no adapter yet, within limits on both count
// and bytes.
void DtlsTransport::BufferEarlyDtlsPacket(const char* data, size_t size) {
  if (static_cast<uint8_t>(data[0]) != kDtlsHandshakeContentType) {
    LogDrop("a DTLS packet that is not a handshake before the handshake", size);
    return;
  }
  // Without this test a packet larger than the whole budget would empty the queue below and still
  // not fit.
  if (size > kMaxEarlyDtlsBytes) {
    LogDrop("an oversized DTLS packet before the handshake", size);
    return;
  }
  // Keep the latest: a client resends its whole flight, so the newest packets are the useful ones.
  while (!early_dtls_packets_.empty() &&
         (early_dtls_packets_.size() >= kMaxEarlyDtlsPackets || early_dtls_bytes_ + size > kMaxEarlyDtlsBytes)) {
    // The size is subtracted while the front packet still exists. If the limit were 3000 bytes
    // with packets of 1200 and 1200 held, a new one of 1000 would push out the first and leave
    // 2200.
    early_dtls_bytes_ -= early_dtls_packets_.front().size();
    early_dtls_packets_.pop_front();
  }
  early_dtls_packets_.emplace_back(data, size);
  early_dtls_bytes_ += size;
  RTC_LOG(LS_VERBOSE) << ToString() << ": kept a DTLS packet of " << size << " bytes until the handshake starts";
}

// Returns the number of bytes sent, or -1 with the reason in error_. There are three ways out:
// straight to ICE while DTLS is off, straight to ICE for packets flagged as already SRTP
// protected, and through the adapter for everything else.
int DtlsTransport::SendPacket(const char* data, size_t size, const rtc::PacketOptions& options, int flags) {
  if (!dtls_active_) {
    const int sent = ice_transport_->SendPacket(data, size, options, 0);
    if (sent < 0) error_ = ice_transport_->GetError();
    return sent;
  }
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) {
    error_ = ENOTCONN;
    return -1;
  }
  if (!data && size) {
    error_ = EINVAL;
    return -1;
  }
  if (flags & rtc::PF_SRTP_BYPASS) {
    // Bypassed packets leave without DTLS encryption, so anything that does not look like RTP or
    // RTCP is refused rather than sent in the clear by mistake.
    if (!data || !IsRtpPacket(data, size)) {
      LogDrop("a packet to send as SRTP that is not RTP or RTCP", size);
      error_ = EINVAL;
      return -1;
    }
    const int sent = ice_transport_->SendPacket(data, size, options, 0);
    if (sent < 0) error_ = ice_transport_->GetError();
    return sent;
  }
  if (size > kMaxDtlsPacketLen) {
    error_ = EMSGSIZE;
    return -1;
  }
  size_t written = 0;
  int err = 0;
  // WriteAll ends up in the channel's Write, which takes no packet options, so the traffic type
  // travels through the channel instead. It is put back right after the call so that records the
  // adapter sends by itself are counted as DTLS.
  downward_->set_traffic_type(options.traffic_type >= 0 ? options.traffic_type : rtc::TrafficStatistics::kDtls);
  const rtc::StreamResult result = dtls_->WriteAll(data, size, &written, &err);
  downward_->set_traffic_type(rtc::TrafficStatistics::kDtls);
  if (result == rtc::SR_SUCCESS && written == size) return static_cast<int>(size);
  // EWOULDBLOCK tells the sender to try again later; a short write is reported as EPIPE, like any
  // other failure.
  error_ = result == rtc::SR_BLOCK ? EWOULDBLOCK : EPIPE;
  return -1;
}

void DtlsTransport::OnReadPacket(rtc::PacketTransportInternal* /*transport*/, const char* data, size_t size,
                                 const int64_t& packet_time_us, int /*flags*/) {
  // The classifiers below read the first byte, so empty packets must stop here.
  if (!data || size == 0) return;
  if (!dtls_active_) {
    SignalReadPacket(this, data, size, packet_time_us, 0);
    return;
  }
  if (IsDtlsPacket(data, size)) {
    // DTLS is on but the handshake waits for a role, a fingerprint or ICE, while the peer may
    // already be sending.
    if (!dtls_) {
      BufferEarlyDtlsPacket(data, size);
      return;
    }
    if (dtls_state_ != DTLS_TRANSPORT_CONNECTING && dtls_state_ != DTLS_TRANSPORT_CONNECTED) {
      LogDrop("a DTLS packet after the association ended", size);
      return;
    }
    // Set before the packet is queued, because queueing it can lead straight to
    // ReadApplicationData, which stamps the decrypted data with this time.
    last_packet_time_us_ = packet_time_us;
    if (!downward_->OnPacketReceived(data, size)) LogDrop("a DTLS packet: the queue is full", size);
    return;
  }
  if (IsRtpPacket(data, size)) {
    // The SRTP keys come from ExportKeyingMaterial, which refuses until the handshake is complete,
    // so earlier packets could not be decrypted.
    if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) {
      LogDrop("an SRTP packet before the DTLS handshake completed", size);
      return;
    }
    // The flag tells the listener that the payload is still SRTP protected, in contrast to the
    // decrypted data that arrives with flags 0.
    SignalReadPacket(this, data, size, packet_time_us, rtc::PF_SRTP_BYPASS);
    return;
  }
  LogDrop("a packet that is neither DTLS nor SRTP", size);
}

// Handles the adapter's events, which are bits and may come together. The order matters: open
// first, so that data arriving along with it can be read, and close last, so that data received
// before the close is still delivered.
void DtlsTransport::OnDtlsEvent(rtc::StreamInterface* /*stream*/, int events, int err) {
  if (events & rtc::SE_OPEN) {
    int cipher = 0;
    dtls_->GetSslCipherSuite(&cipher);
    RTC_LOG(LS_INFO) << ToString() << ": DTLS handshake complete, cipher suite "
                     << rtc::SSLStreamAdapter::SslCipherSuiteToName(cipher);
    // The state comes before writability, because a listener may send as soon as the transport
    // turns writable and SendPacket refuses in any state but CONNECTED.
    set_dtls_state(DTLS_TRANSPORT_CONNECTED);
    // ICE may have lost its path during the handshake, so its present state is copied instead of
    // assuming true.
    set_writable(ice_transport_->writable());
  }
  if ((events & rtc::SE_READ) && dtls_state_ == DTLS_TRANSPORT_CONNECTED) ReadApplicationData();
  if (events & rtc::SE_CLOSE) {
    set_writable(false);
    if (err == 0) {
      RTC_LOG(LS_INFO) << ToString() << ": DTLS closed by the peer";
      set_dtls_state(DTLS_TRANSPORT_CLOSED);
    } else {
      RTC_LOG(LS_WARNING) << ToString() << ": DTLS failed, error " << err;
      set_dtls_state(DTLS_TRANSPORT_FAILED);
    }
  }
}

// Reads until the adapter reports SR_BLOCK, since one event can stand for several records. The
// state is tested on each round because a listener or a read may have ended the association.
void DtlsTransport::ReadApplicationData() {
  while (dtls_ && dtls_state_ == DTLS_TRANSPORT_CONNECTED) {
    size_t read = 0;
    int err = 0;
    const rtc::StreamResult result = dtls_->Read(read_buffer_.data(), read_buffer_.size(), &read, &err);
    if (result == rtc::SR_SUCCESS) {
      // The buffer is reused by the next read, so a listener that keeps the data has to copy it
      // during the signal.
      SignalReadPacket(this, read_buffer_.data<char>(), read, last_packet_time_us_, 0);
    } else if (result == rtc::SR_BLOCK) {
      return;
    } else if (result == rtc::SR_EOS) {
      RTC_LOG(LS_INFO) << ToString() << ": DTLS closed by the peer";
      set_writable(false);
      set_dtls_state(DTLS_TRANSPORT_CLOSED);
      return;
    } else if (err != rtc::SSE_MSG_TRUNC) {
      // A record larger than any datagram we take was dropped by the adapter; anything else is fatal.
      Fail("reading DTLS application data failed");
      return;
    }
  }
}

// Writability drops first, so that listeners told of the failed state already see a transport that
// cannot send.
void DtlsTransport::Fail(const char* reason) {
  RTC_LOG(LS_WARNING) << ToString() << ": DTLS failed: " << reason;
  set_writable(false);
  set_dtls_state(DTLS_TRANSPORT_FAILED);
}

// ICE writability counts directly only in pass-through mode or once connected. In the NEW state it
// may be the last condition the handshake was waiting for, and in the remaining states the
// transport stays unwritable whatever ICE reports.
void DtlsTransport::OnWritableState(rtc::PacketTransportInternal* /*transport*/) {
  if (!dtls_active_) {
    set_writable(ice_transport_->writable());
    return;
  }
  switch (dtls_state_) {
    case DTLS_TRANSPORT_NEW:
      MaybeStartDtls();
      break;
    case DTLS_TRANSPORT_CONNECTED:
      set_writable(ice_transport_->writable());
      break;
    case DTLS_TRANSPORT_CONNECTING:  // The handshake's own timer carries it over a gap.
    case DTLS_TRANSPORT_CLOSED:
    case DTLS_TRANSPORT_FAILED:
      break;
  }
}

// Receiving follows ICE alone, whatever state DTLS is in.
void DtlsTransport::OnReceivingState(rtc::PacketTransportInternal* /*transport*/) {
  set_receiving(ice_transport_->receiving());
}

void DtlsTransport::OnSentPacket(rtc::PacketTransportInternal* /*transport*/, const rtc::SentPacket& sent_packet) {
  SignalSentPacket(this, sent_packet);
}

void DtlsTransport::OnReadyToSend(rtc::PacketTransportInternal* /*transport*/) {
  // ICE can be ready while the handshake still runs; passing that on would invite sends that fail
  // with ENOTCONN.
  if (writable_) SignalReadyToSend(this);
}

void DtlsTransport::OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> network_route) {
  SignalNetworkRouteChanged(network_route);
}

int DtlsTransport::SetOption(rtc::Socket::Option opt, int value) { return ice_transport_->SetOption(opt, value); }

bool DtlsTransport::GetOption(rtc::Socket::Option opt, int* value) { return ice_transport_->GetOption(opt, value); }

std::optional<rtc::NetworkRoute> DtlsTransport::network_route() const { return ice_transport_->network_route(); }

// The suite is settled by the handshake, so this and the similar queries below return false before
// it completes, and again once the association has closed or failed.
bool DtlsTransport::GetSslCipherSuite(int* cipher) {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED || !dtls_ || !cipher) return false;
  return dtls_->GetSslCipherSuite(cipher);
}

bool DtlsTransport::GetSrtpCryptoSuite(int* cipher) {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED || !dtls_ || !cipher) return false;
  return dtls_->GetDtlsSrtpCryptoSuite(cipher);
}

// Gives the version as it appears on the wire, where DTLS stores the ones' complement of each
// number: 1.2 becomes 0xFE 0xFD and 1.0 becomes 0xFE 0xFF. The newer version therefore has the
// smaller value, so these results must not be compared as ordinary numbers.
bool DtlsTransport::GetSslVersionBytes(int* version) const {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED || !dtls_ || !version) return false;
  switch (dtls_->GetSslVersion()) {
    case rtc::SSL_PROTOCOL_DTLS_12:
      *version = 0xFEFD;
      return true;
    case rtc::SSL_PROTOCOL_DTLS_10:
      *version = 0xFEFF;
      return true;
    default:
      return false;
  }
}

std::unique_ptr<rtc::SSLCertChain> DtlsTransport::GetRemoteSSLCertChain() const {
  // Only a certificate that matched the fingerprint is reported.
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED || !dtls_) return nullptr;
  return dtls_->GetPeerSSLCertChain();
}

// Derives bytes from the DTLS session secrets, the way both ends obtain matching SRTP keys without
// sending them. The peer gets the same result only with the same label, context and length.
bool DtlsTransport::ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                                         bool use_context, uint8_t* result, size_t result_len) {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED || !dtls_ || !result) return false;
  return dtls_->ExportKeyingMaterial(label, context, context_len, use_context, result, result_len);
}

// Listeners hear only of real changes, and the member is updated first so that they read the new
// value. On a rise, ready-to-send goes out before the writable signal.
void DtlsTransport::set_writable(bool writable) {
  if (writable_ == writable) return;
  writable_ = writable;
  RTC_LOG(LS_VERBOSE) << ToString() << ": writable " << writable;
  if (writable_) SignalReadyToSend(this);
  SignalWritableState(this);
}

void DtlsTransport::set_receiving(bool receiving) {
  if (receiving_ == receiving) return;
  receiving_ = receiving;
  SignalReceivingState(this);
}

// The old state is logged before it is overwritten, and listeners are signalled last, so a query
// made from the handler already sees the new state.
void DtlsTransport::set_dtls_state(DtlsTransportState state) {
  if (dtls_state_ == state) return;
  RTC_LOG(LS_INFO) << ToString() << ": DTLS state " << DtlsTransportStateToString(dtls_state_) << " -> "
                   << DtlsTransportStateToString(state);
  dtls_state_ = state;
  SignalDtlsState(this, state);
}

// One counter serves all reasons, so drops 1, 100, 200 and so on are logged, and the text names
// only the reason of that particular drop.
void DtlsTransport::LogDrop(const char* what, size_t size) {
  ++dropped_packets_;
  if (dropped_packets_ == 1 || dropped_packets_ % kDropLogInterval == 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": dropped " << what << " (" << size << " bytes; " << dropped_packets_
                        << " dropped so far)";
  }
}

}  // namespace cricket
