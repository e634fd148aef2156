// One direction of SRTP/SRTCP over libsrtp: a send session protects, a receive session unprotects. One
// session serves every SSRC of its direction. Not thread-safe: use a session on one thread (the network
// thread); different sessions may live on different threads.
#ifndef PC_SRTP_SESSION_H_
#define PC_SRTP_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// libsrtp's session handle, without its header.
struct srtp_ctx_t_;

namespace cricket {

// Replay window of a receive session, in packets (libsrtp accepts 64 to 32768).
constexpr int kSrtpReplayWindowSize = 1024;

// Bytes that protection adds for a suite, or -1 for a suite this session cannot do.
int SrtpAuthTagLength(int crypto_suite);
int SrtcpAuthTagLength(int crypto_suite);
// Whether the suite can be used for SRTP here (a known suite that libsrtp implements).
bool IsSrtpCryptoSuiteSupported(int crypto_suite);

class SrtpSession {
 public:
  SrtpSession();
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Keys the session for sending or for receiving. `key` is the master key followed by the master salt, of
  // exactly the suite's lengths; `extension_ids` are the RTP header extension ids to encrypt (may be empty).
  // A second call replaces the key and starts a fresh context. On failure (unknown or unsupported suite, wrong
  // length, libsrtp error) it logs the reason (never the key) and returns false; an earlier key stays.
  bool SetSend(int crypto_suite, const uint8_t* key, size_t len, const std::vector<int>& extension_ids);
  bool SetRecv(int crypto_suite, const uint8_t* key, size_t len, const std::vector<int>& extension_ids);

  // In place. `max_len` is the room in `data`; it must hold the packet plus GetSrtpOverhead() (RTP) or
  // GetSrtcpOverhead() (RTCP). False with a log when the session is not a keyed send session, the packet is
  // malformed or too big for the room, or libsrtp refuses.
  bool ProtectRtp(void* data, int in_len, int max_len, int* out_len);
  bool ProtectRtcp(void* data, int in_len, int max_len, int* out_len);
  // In place; `out_len` gets the length without tag (and SRTCP index). False for anything that does not
  // authenticate: foreign keys, tampering, replays, packets outside the replay window, garbage.
  bool UnprotectRtp(void* data, int in_len, int* out_len);
  bool UnprotectRtcp(void* data, int in_len, int* out_len);

  bool is_send() const { return session_ != nullptr && sending_; }
  bool is_recv() const { return session_ != nullptr && !sending_; }
  // The suite of the current key, 0 without one.
  int crypto_suite() const { return crypto_suite_; }
  // Bytes protection adds to an RTP / RTCP packet with the current key; 0 without one.
  int GetSrtpOverhead() const;
  int GetSrtcpOverhead() const;

  // Packets refused by Unprotect* since keying (for statistics and tests).
  int64_t unprotect_failures() const { return unprotect_failures_; }

  // Runs libsrtp's process-wide initialisation the first time it is called (from any thread, at most once);
  // every later call returns the first result. Sessions call it themselves.
  static bool InitLibSrtp();
  // Starts that initialisation on a thread of its own when it has not run yet, and returns at once; a session
  // keyed meanwhile waits for it. Its crypto backend takes tens of milliseconds to start, which a transport
  // that calls this when it is made spends during its handshake rather than after it.
  static void PrepareLibSrtp();
  // Whether the initialisation has finished. Tests only.
  static bool LibSrtpInitializedForTesting();

 private:
  bool SetKey(bool sending, int crypto_suite, const uint8_t* key, size_t len,
              const std::vector<int>& extension_ids);
  void FreeSession();
  void LogUnprotectFailure(const char* what, int err);

  srtp_ctx_t_* session_ = nullptr;
  bool sending_ = false;
  int crypto_suite_ = 0;
  int64_t unprotect_failures_ = 0;
  int64_t protect_failures_ = 0;
};

}  // namespace cricket

#endif  // PC_SRTP_SESSION_H_
