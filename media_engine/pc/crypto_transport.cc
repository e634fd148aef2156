/*
 * Carries datagrams over another packet transport, putting a fixed 12-byte header before them and
 * protecting the result with SRTP. SendPacket has the session build the protected form in buffer_
 * and passes it to wrapped_; OnReadPacket picks out datagrams by the marker, unprotects them into
 * the same buffer_ and signals the bytes behind the header. The two directions are keyed
 * separately: sending needs only its own key, while the transport turns writable once both are set
 * or when wrapped_ does. The other handlers relay the wrapped transport's signals upward.
 */
#include "pc/crypto_transport.h"

#include <cstring>
#include <sstream>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"

namespace cricket {
namespace {

// Version 2, payload type 127; then bytes 4-11: timestamp 87 65 43 21, SSRC 12 34 56 78.
constexpr uint8_t kFirstBytes[2] = {0x80, 0x7F};
constexpr uint8_t kMarker[8] = {0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
// What any suite's tag (and the room libsrtp checks for) may add.
constexpr size_t kMaxTrailer = 64;

}  // namespace

// Bytes 0 to 3 are not compared; the sequence number in 2 and 3 changes from datagram to datagram.
// The length test comes first, so memcmp does not read past a short packet.
bool IsCryptoTransportPacket(const uint8_t* data, size_t len) {
  return data && len > kCryptoHeaderSize && std::memcmp(data + 4, kMarker, sizeof(kMarker)) == 0;
}

namespace internal {

// The random start is cut to 16 bits. Header bytes 2 and 3 stay unset here; ProtectData writes
// them before it copies the header out.
CryptoSessionImpl::CryptoSessionImpl() : sequence_(static_cast<uint16_t>(rtc::CreateRandomId())) {
  std::memcpy(header_, kFirstBytes, sizeof(kFirstBytes));
  std::memcpy(header_ + 4, kMarker, sizeof(kMarker));
}

bool CryptoSessionImpl::SetCryptoParamters(bool send, int crypto_suite, const uint8_t* key, size_t key_len) {
  // Keyed on its own first and moved into place only on success. A successful rekey drops the old
  // SrtpSession with its state, but sequence_ runs on.
  auto session = std::make_unique<SrtpSession>();
  const bool ok = send ? session->SetSend(crypto_suite, key, key_len, {}) : session->SetRecv(crypto_suite, key, key_len, {});
  if (!ok) {
    RTC_LOG(LS_ERROR) << (send ? "CreateCryptoSessionImpl Failed For SetSend:" : "CreateCryptoSessionImpl Failed For SetRecv:")
                      << crypto_suite;
    return false;
  }
  (send ? send_ : recv_) = std::move(session);
  return true;
}

bool CryptoSessionImpl::ProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room, size_t* out_len) {
  if (!send_ || (!data && len > 0)) return false;
  // With a 10-byte tag, 65513 bytes of data make 12 + 65513 + 10 = 65535 and just fit kBufferSize;
  // one byte more is refused.
  const size_t plain = kCryptoHeaderSize + len;
  // Refused before anything is copied: the protected form would not fit.
  if (plain + static_cast<size_t>(send_->GetSrtpOverhead()) > out_room) return false;
  // High byte first: 0x1234 goes out as 12 34.
  header_[2] = static_cast<uint8_t>(sequence_ >> 8);
  header_[3] = static_cast<uint8_t>(sequence_);
  // Counted up before protecting, so a failed ProtectRtp still uses up its number. 65535 wraps to
  // 0, which SRTP follows with its rollover counter.
  ++sequence_;
  std::memcpy(out, header_, kCryptoHeaderSize);
  if (len > 0) std::memcpy(out + kCryptoHeaderSize, data, len);
  int protected_len = 0;
  if (!send_->ProtectRtp(out, static_cast<int>(plain), static_cast<int>(out_room), &protected_len)) {
    RTC_LOG(LS_WARNING) << "ProtectData Failed";
    return false;
  }
  *out_len = static_cast<size_t>(protected_len);
  return true;
}

bool CryptoSessionImpl::UnProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room,
                                      size_t* out_len) {
  // The datagram belongs to whoever signalled it: it is unprotected in a copy.
  if (!recv_ || !data || len > out_room || len <= kCryptoHeaderSize) return false;
  std::memcpy(out, data, len);
  int plain = 0;
  // The lower bound on plain keeps the subtraction below from wrapping to a huge size_t. A
  // 122-byte datagram with a 10-byte tag comes back as 112, so out_len is 100.
  if (!recv_->UnprotectRtp(out, static_cast<int>(len), &plain) || plain < static_cast<int>(kCryptoHeaderSize)) {
    RTC_LOG(LS_VERBOSE) << "UnProtectData Failed";
    return false;
  }
  *out_len = static_cast<size_t>(plain) - kCryptoHeaderSize;
  return true;
}

}  // namespace internal

// buffer_ has kMaxTrailer bytes beyond the kBufferSize that SendPacket reports as its room;
// receiving uses the full size.
CryptoTransport::CryptoTransport(rtc::PacketTransportInternal* wrapped)
    : wrapped_(wrapped), buffer_(kBufferSize + kMaxTrailer) {
  name_ = wrapped_->transport_name();
  wrapped_->SignalWritableState.connect(this, &CryptoTransport::OnWritableState);
  wrapped_->SignalReadPacket.connect(this, &CryptoTransport::OnReadPacket);
  wrapped_->SignalSentPacket.connect(this, &CryptoTransport::OnSentPacket);
  wrapped_->SignalReadyToSend.connect(this, &CryptoTransport::OnReadyToSend);
  wrapped_->SignalReceivingState.connect(this, &CryptoTransport::OnReceivingState);
  wrapped_->SignalNetworkRouteChanged.connect(this, &CryptoTransport::OnNetworkRouteChanged);
}

CryptoTransport::~CryptoTransport() = default;

std::string CryptoTransport::ToString() const {
  std::ostringstream text;
  text << "CryptoTransport:" << static_cast<const void*>(this) << ":" << name_ << "[" << (receiving_ ? "R" : "_")
       << (writable_ ? "W" : "_") << "]";
  return text.str();
}

bool CryptoTransport::SetCryptoParamters(bool send, int crypto_suite, const uint8_t* key, size_t key_len) {
  const bool ok = session_.SetCryptoParamters(send, crypto_suite, key, key_len);
  if (!ok) RTC_LOG(LS_ERROR) << "SetCryptoParamters " << (send ? "send" : "recv") << " With " << crypto_suite;
  // The test of writable_ keeps a later rekey from signalling again. The flag is set before the
  // signals, so a handler that asks writable() already sees true.
  if (session_.IsReady() && !writable_) {
    writable_ = true;
    SignalReadyToSend(this);
    SignalWritableState(this);
    RTC_LOG(LS_INFO) << "CryptoTransport: " << ToString() << " Ready";
  }
  return ok;
}

int CryptoTransport::SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags) {
  size_t out_len = 0;
  // Only the send key decides here; writable_ is not consulted.
  if (!session_.ProtectData(reinterpret_cast<const uint8_t*>(data), len, buffer_.data(), kBufferSize, &out_len)) {
    RTC_LOG(LS_WARNING) << ToString() << " SendPacket ProtectData failed (" << len << " bytes)";
    return kProtectFailed;
  }
  // On success the caller gets the wrapped transport's result, which concerns the protected
  // datagram and not len. The flag marks the packet as already SRTP for the transport below.
  return wrapped_->SendPacket(reinterpret_cast<const char*>(buffer_.data()), out_len, options,
                              flags | rtc::PF_SRTP_BYPASS);
}

void CryptoTransport::OnReadPacket(rtc::PacketTransportInternal*, const char* data, size_t len,
                                   const int64_t& time_us, int) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (!IsCryptoTransportPacket(bytes, len)) return;  // The media's, or nobody's.
  size_t out_len = 0;
  if (!session_.UnProtectData(bytes, len, buffer_.data(), buffer_.size(), &out_len)) {
    RTC_LOG(LS_VERBOSE) << ToString() << " OnReadPacket UnProtectData Failed";
    return;
  }
  // The pointer leads into buffer_, which the next send or receive overwrites: a receiver must
  // copy what it wants to keep, before it sends from inside its handler.
  SignalReadPacket(this, reinterpret_cast<const char*>(buffer_.data() + kCryptoHeaderSize), out_len, time_us, 0);
}

void CryptoTransport::OnWritableState(rtc::PacketTransportInternal*) {
  const bool writable = wrapped_->writable();
  // Ready-to-send fires only on the change from false to true, whereas SignalWritableState below
  // is passed on even when the value stays the same.
  if (writable != writable_) {
    writable_ = writable;
    if (writable_) {
      RTC_LOG(LS_INFO) << ToString() << " OnWritableState writable";
      SignalReadyToSend(this);
    }
  }
  SignalWritableState(this);
}

void CryptoTransport::OnReadyToSend(rtc::PacketTransportInternal*) {
  if (writable_) SignalReadyToSend(this);
}

void CryptoTransport::OnReceivingState(rtc::PacketTransportInternal*) {
  // Repeated reports of the same state are swallowed.
  if (wrapped_->receiving() == receiving_) return;
  receiving_ = wrapped_->receiving();
  SignalReceivingState(this);
}

void CryptoTransport::OnSentPacket(rtc::PacketTransportInternal*, const rtc::SentPacket& packet) {
  SignalSentPacket(this, packet);
}

void CryptoTransport::OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> route) {
  SignalNetworkRouteChanged(route);
}

}  // namespace cricket
