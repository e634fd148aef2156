/*
 * Protects and unprotects RTP and RTCP packets in place with libsrtp, one direction per session.
 * InitLibSrtp starts the library once per process, either on demand from SetKey or ahead of time
 * on the thread of PrepareLibSrtp. SetKey turns a suite and a master key into a libsrtp session,
 * and the packet calls then check direction and header, and when protecting also room, before they
 * hand a packet on. Sessions are created and freed under one process-wide lock once the library is
 * up; the packet calls take no lock here.
 */
#include "pc/srtp_session.h"

#include <srtp2/srtp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {

namespace {

constexpr int kMinRtpPacketLen = 12;
constexpr int kMinRtcpPacketLen = 8;
// The SRTCP trailer ahead of the tag: E flag and 31-bit index.
constexpr int kSrtcpIndexLen = 4;

// Session creation and teardown touch libsrtp's shared crypto kernel and the crypto backend's global
// state; they are rare, so one lock keeps them from racing.
std::mutex& SessionLifecycleMutex() {
  // Built on first use, so it does not depend on the order of static initialization. It is not
  // recursive, and FreeSession takes it itself.
  static std::mutex mutex;
  return mutex;
}

const char* EventName(srtp_event_t event) {
  switch (event) {
    case event_ssrc_collision:
      return "ssrc collision";
    case event_key_soft_limit:
      return "key soft limit";
    case event_key_hard_limit:
      return "key hard limit";
    case event_packet_index_limit:
      return "packet index limit";
  }
  return "unknown";
}

void HandleSrtpEvent(srtp_event_data_t* data) {
  if (!data) return;
  RTC_LOG(LS_WARNING) << "SrtpSession: libsrtp event " << EventName(data->event) << " on ssrc " << data->ssrc;
}

// Whether `len` bytes hold a whole RTP header (fixed part, CSRCs and the extension header it announces).
bool HasValidRtpHeader(const uint8_t* p, int len) {
  if (len < kMinRtpPacketLen || (p[0] >> 6) != 2) return false;
  // The low four bits count CSRCs of 4 bytes, and the extension length counts 32-bit words without
  // its own 4-byte header. A first byte of 0x92 means two CSRCs and an extension: 12 + 8 = 20
  // bytes, and with a length of 3 words 20 + 4 + 12 = 36.
  int header_len = kMinRtpPacketLen + 4 * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    // The extension length may be read only once its header is known to lie inside the packet.
    if (len < header_len + 4) return false;
    int ext_words = (p[header_len + 2] << 8) | p[header_len + 3];
    header_len += 4 + 4 * ext_words;
  }
  return header_len <= len;
}

bool HasValidRtcpHeader(const uint8_t* p, int len) {
  return len >= kMinRtcpPacketLen && (p[0] >> 6) == 2;
}

// The RTP and RTCP policies of a suite; false when libsrtp here cannot do it.
bool SetCryptoPolicies(int crypto_suite, srtp_crypto_policy_t* rtp, srtp_crypto_policy_t* rtcp) {
  // Has to accept the same suites as SrtpAuthTagLength: IsSrtpCryptoSuiteSupported answers from
  // that table, SetKey from this one.
  switch (crypto_suite) {
    case rtc::kSrtpAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(rtcp);
      return true;
    case rtc::kSrtpAes128CmSha1_32:
      // The short tag is for RTP only; SRTCP keeps the 80-bit tag.
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(rtcp);
      return true;
    case rtc::kSrtpAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(rtcp);
      return true;
    case rtc::kSrtpAeadAes256Gcm:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(rtcp);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Bytes that protection adds to an RTP packet. -1 marks an unknown suite, which
// IsSrtpCryptoSuiteSupported turns into false.
int SrtpAuthTagLength(int crypto_suite) {
  switch (crypto_suite) {
    case rtc::kSrtpAes128CmSha1_80:
      return 10;
    case rtc::kSrtpAes128CmSha1_32:
      return 4;
    case rtc::kSrtpAeadAes128Gcm:
    case rtc::kSrtpAeadAes256Gcm:
      return 16;
    default:
      return -1;
  }
}

// Differs from the RTP table only for kSrtpAes128CmSha1_32, whose RTCP tag stays at 10 bytes in
// line with SetCryptoPolicies.
int SrtcpAuthTagLength(int crypto_suite) {
  switch (crypto_suite) {
    case rtc::kSrtpAes128CmSha1_80:
    case rtc::kSrtpAes128CmSha1_32:
      return 10;
    case rtc::kSrtpAeadAes128Gcm:
    case rtc::kSrtpAeadAes256Gcm:
      return 16;
    default:
      return -1;
  }
}

bool IsSrtpCryptoSuiteSupported(int crypto_suite) {
  return SrtpAuthTagLength(crypto_suite) > 0;
}

namespace {
std::atomic<bool> g_libsrtp_initialized{false};
}  // namespace

bool SrtpSession::InitLibSrtp() {
  // The first caller runs the lambda, concurrent callers wait for it and later ones get the stored
  // result, so a failed start is not tried again.
  static const bool initialized = [] {
    // Sets the flag on each way out of the lambda, failures included: it tells that the start-up
    // has run, while the return value tells whether it worked.
    struct Done {
      ~Done() { g_libsrtp_initialized = true; }
    } done;
    srtp_err_status_t err = srtp_init();
    if (err != srtp_err_status_ok) {
      RTC_LOG(LS_ERROR) << "SrtpSession: srtp_init failed, err=" << err;
      return false;
    }
    err = srtp_install_event_handler(&HandleSrtpEvent);
    if (err != srtp_err_status_ok) {
      RTC_LOG(LS_ERROR) << "SrtpSession: installing the libsrtp event handler failed, err=" << err;
      return false;
    }
    // The crypto backend (NSS in Debian's libsrtp) starts up with the first cipher and shuts down with the
    // last, several milliseconds each time. One session kept for the life of the process keeps it up, so
    // keying a session costs microseconds.
    static srtp_t keep_alive = nullptr;
    // The lifecycle lock is not needed here: SetKey calls InitLibSrtp before its own srtp_create,
    // so it cannot be creating a session yet.
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    uint8_t key[SRTP_AES_GCM_128_KEY_LEN_WSALT] = {0};
    policy.key = key;
    policy.ssrc.type = ssrc_any_outbound;
    policy.window_size = kSrtpReplayWindowSize;
    if (srtp_create(&keep_alive, &policy) != srtp_err_status_ok)
      RTC_LOG(LS_WARNING) << "SrtpSession: no keep-alive session; keying will be slow";
    return true;
  }();
  return initialized;
}

void SrtpSession::PrepareLibSrtp() {
  if (g_libsrtp_initialized) return;
  // Joined at exit: the process never ends inside the backend's start-up.
  struct Preparation {
    std::mutex mutex;
    std::thread thread;
    bool started = false;
    ~Preparation() {
      std::thread running;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Moved out under the mutex and joined after its release, so the lock is not held while
        // waiting.
        running = std::move(thread);
      }
      if (running.joinable()) running.join();
    }
  };
  static Preparation preparation;
  std::lock_guard<std::mutex> lock(preparation.mutex);
  // A second call made while the thread still runs ends here; assigning to a joinable std::thread
  // would terminate the process.
  if (preparation.started) return;
  preparation.started = true;
  // If SetKey comes in meanwhile, its own InitLibSrtp call waits on the same static, so it needs
  // no other synchronization with this thread.
  preparation.thread = std::thread([] { InitLibSrtp(); });
}

bool SrtpSession::LibSrtpInitializedForTesting() {
  return g_libsrtp_initialized;
}

SrtpSession::SrtpSession() = default;

SrtpSession::~SrtpSession() {
  FreeSession();
}

void SrtpSession::FreeSession() {
  if (!session_) return;
  {
    std::lock_guard<std::mutex> lock(SessionLifecycleMutex());
    srtp_dealloc(session_);
  }
  session_ = nullptr;
  crypto_suite_ = 0;
}

bool SrtpSession::SetSend(int crypto_suite, const uint8_t* key, size_t len,
                          const std::vector<int>& extension_ids) {
  return SetKey(true, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::SetRecv(int crypto_suite, const uint8_t* key, size_t len,
                          const std::vector<int>& extension_ids) {
  return SetKey(false, crypto_suite, key, len, extension_ids);
}

// Builds the new session completely before the old one is freed, so a refusal leaves a keyed
// session working with its old key. Success also restarts the failure counters and with them the
// log throttling.
bool SrtpSession::SetKey(bool sending, int crypto_suite, const uint8_t* key, size_t len,
                         const std::vector<int>& extension_ids) {
  const char* dir = sending ? "send" : "recv";
  if (!InitLibSrtp()) return false;
  srtp_policy_t policy;
  memset(&policy, 0, sizeof(policy));
  if (!SetCryptoPolicies(crypto_suite, &policy.rtp, &policy.rtcp)) {
    RTC_LOG(LS_WARNING) << "SrtpSession: unsupported crypto suite " << crypto_suite << " ("
                        << rtc::SrtpCryptoSuiteToName(crypto_suite) << ") for " << dir;
    return false;
  }
  int key_len = 0, salt_len = 0;
  // libsrtp gets a bare pointer and reads as many bytes as the suite needs, so the length has to
  // be checked here: with 28 bytes for a suite that needs 30 it would read past the end.
  if (!key || !rtc::GetSrtpKeyAndSaltLengths(crypto_suite, &key_len, &salt_len) ||
      len != static_cast<size_t>(key_len + salt_len)) {
    RTC_LOG(LS_WARNING) << "SrtpSession: " << dir << " key of " << (key ? len : 0) << " bytes for "
                        << rtc::SrtpCryptoSuiteToName(crypto_suite) << ", which needs " << key_len + salt_len;
    return false;
  }
  for (int id : extension_ids) {
    if (id < 1 || id > 255) {
      RTC_LOG(LS_WARNING) << "SrtpSession: bad header extension id " << id << " for " << dir;
      return false;
    }
  }

  // A copy, because enc_xtn_hdr points to int that is not const. It has to live until srtp_create
  // returns.
  std::vector<int> ids(extension_ids);
  // The wildcard SSRC lets one session serve the streams of its direction without knowing their
  // SSRCs in advance.
  policy.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
  policy.ssrc.value = 0;
  // libsrtp derives the session keys in srtp_create and keeps no pointer to the master key.
  policy.key = const_cast<uint8_t*>(key);
  policy.window_size = kSrtpReplayWindowSize;
  // A NACK retransmission without RTX sends the very same packet again.
  policy.allow_repeat_tx = 1;
  policy.enc_xtn_hdr = ids.empty() ? nullptr : ids.data();
  policy.enc_xtn_hdr_count = static_cast<int>(ids.size());
  policy.next = nullptr;

  srtp_t session = nullptr;
  srtp_err_status_t err;
  {
    std::lock_guard<std::mutex> lock(SessionLifecycleMutex());
    err = srtp_create(&session, &policy);
  }
  if (err != srtp_err_status_ok) {
    RTC_LOG(LS_ERROR) << "SrtpSession: srtp_create failed for " << dir << ", err=" << err;
    if (session) {
      std::lock_guard<std::mutex> lock(SessionLifecycleMutex());
      srtp_dealloc(session);
    }
    return false;
  }
  // Has to run before crypto_suite_ is set, since it resets that to 0, and without the lifecycle
  // lock, which it takes itself.
  FreeSession();
  session_ = session;
  srtp_set_user_data(session_, this);
  sending_ = sending;
  crypto_suite_ = crypto_suite;
  unprotect_failures_ = 0;
  protect_failures_ = 0;
  RTC_LOG(LS_INFO) << "SrtpSession: " << dir << " keyed with " << rtc::SrtpCryptoSuiteToName(crypto_suite)
                   << " (" << len << " key bytes)";
  return true;
}

int SrtpSession::GetSrtpOverhead() const {
  return session_ ? SrtpAuthTagLength(crypto_suite_) : 0;
}

int SrtpSession::GetSrtcpOverhead() const {
  // For kSrtpAes128CmSha1_32 this is 10 + 4 = 14 bytes, for the GCM suites 16 + 4 = 20.
  return session_ ? SrtcpAuthTagLength(crypto_suite_) + kSrtcpIndexLen : 0;
}

bool SrtpSession::ProtectRtp(void* data, int in_len, int max_len, int* out_len) {
  if (!is_send()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtp without a send key";
    return false;
  }
  if (!data || !out_len || !HasValidRtpHeader(static_cast<const uint8_t*>(data), in_len)) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtp on a malformed packet of " << in_len << " bytes";
    return false;
  }
  // libsrtp writes the tag behind the packet without knowing the size of the buffer, so the room
  // is checked here. A 100-byte packet with a 10-byte tag needs a max_len of at least 110.
  if (max_len < in_len || max_len - in_len < GetSrtpOverhead()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtp needs " << in_len + GetSrtpOverhead() << " bytes, room "
                        << max_len;
    return false;
  }
  // libsrtp takes the length in and out through one variable; a local one leaves *out_len
  // untouched on failure.
  int len = in_len;
  srtp_err_status_t err = srtp_protect(session_, data, &len);
  if (err != srtp_err_status_ok) {
    // Counts each failure but logs only the 1st, 101st, 201st and so on. RTP and RTCP share the
    // counter.
    if (protect_failures_++ % 100 == 0)
      RTC_LOG(LS_WARNING) << "SrtpSession: srtp_protect failed, err=" << err << ", failures "
                          << protect_failures_;
    return false;
  }
  *out_len = len;
  return true;
}

bool SrtpSession::ProtectRtcp(void* data, int in_len, int max_len, int* out_len) {
  if (!is_send()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtcp without a send key";
    return false;
  }
  if (!data || !out_len || !HasValidRtcpHeader(static_cast<const uint8_t*>(data), in_len)) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtcp on a malformed packet of " << in_len << " bytes";
    return false;
  }
  if (max_len < in_len || max_len - in_len < GetSrtcpOverhead()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: ProtectRtcp needs " << in_len + GetSrtcpOverhead()
                        << " bytes, room " << max_len;
    return false;
  }
  int len = in_len;
  srtp_err_status_t err = srtp_protect_rtcp(session_, data, &len);
  if (err != srtp_err_status_ok) {
    if (protect_failures_++ % 100 == 0)
      RTC_LOG(LS_WARNING) << "SrtpSession: srtp_protect_rtcp failed, err=" << err << ", failures "
                          << protect_failures_;
    return false;
  }
  *out_len = len;
  return true;
}

bool SrtpSession::UnprotectRtp(void* data, int in_len, int* out_len) {
  if (!is_recv()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: UnprotectRtp without a receive key";
    return false;
  }
  // The header has to fit into what remains without the tag: with a 10-byte tag, packets under 12
  // + 10 = 22 bytes are refused before libsrtp sees them.
  if (!data || !out_len ||
      !HasValidRtpHeader(static_cast<const uint8_t*>(data), in_len - SrtpAuthTagLength(crypto_suite_))) {
    LogUnprotectFailure("UnprotectRtp: malformed packet", srtp_err_status_bad_param);
    return false;
  }
  int len = in_len;
  srtp_err_status_t err = srtp_unprotect(session_, data, &len);
  if (err != srtp_err_status_ok) {
    LogUnprotectFailure("srtp_unprotect", err);
    return false;
  }
  *out_len = len;
  return true;
}

bool SrtpSession::UnprotectRtcp(void* data, int in_len, int* out_len) {
  if (!is_recv()) {
    RTC_LOG(LS_WARNING) << "SrtpSession: UnprotectRtcp without a receive key";
    return false;
  }
  // For RTCP the index word is taken off as well, so with a 10-byte tag the least length is 8 + 10
  // + 4 = 22 bytes.
  if (!data || !out_len ||
      !HasValidRtcpHeader(static_cast<const uint8_t*>(data), in_len - GetSrtcpOverhead())) {
    LogUnprotectFailure("UnprotectRtcp: malformed packet", srtp_err_status_bad_param);
    return false;
  }
  int len = in_len;
  srtp_err_status_t err = srtp_unprotect_rtcp(session_, data, &len);
  if (err != srtp_err_status_ok) {
    LogUnprotectFailure("srtp_unprotect_rtcp", err);
    return false;
  }
  *out_len = len;
  return true;
}

void SrtpSession::LogUnprotectFailure(const char* what, int err) {
  // Replays are routine (duplicated datagrams); everything else is logged, but not once per packet.
  bool replay = err == srtp_err_status_replay_fail || err == srtp_err_status_replay_old;
  // The first failure and then one in a hundred is logged, counted over RTP and RTCP together
  // since the last successful SetKey.
  if (unprotect_failures_++ % 100 == 0) {
    RTC_LOG_V(replay ? rtc::LS_VERBOSE : rtc::LS_WARNING)
        << "SrtpSession: " << what << " failed, err=" << err << ", failures " << unprotect_failures_;
  }
}

}  // namespace cricket
