// SRTP and SRTCP on arbitrary bytes. The first byte picks the suite, RTP or RTCP, and the mode: unprotect the
// rest as it stands (it must never authenticate, and must not read outside it), or protect the rest as a
// plain packet (arbitrary header, CSRCs and extensions, some of them encrypted) and unprotect it again,
// which must give back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/srtp_session.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > 4096) return 0;
  const int suites[] = {rtc::kSrtpAes128CmSha1_80, rtc::kSrtpAes128CmSha1_32, rtc::kSrtpAeadAes128Gcm,
                        rtc::kSrtpAeadAes256Gcm};
  int suite = suites[data[0] & 3];
  bool rtcp = data[0] & 4;
  bool round_trip = data[0] & 8;
  int key_len = 0, salt_len = 0;
  rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len);
  std::vector<uint8_t> key(static_cast<size_t>(key_len + salt_len));
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
  const std::vector<int> encrypted_ids = {1, 2, 14};

  int len = static_cast<int>(size - 1);
  if (!round_trip) {
    cricket::SrtpSession recv;
    if (!recv.SetRecv(suite, key.data(), key.size(), {})) abort();
    // Exactly the input's size, so any read past it is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    int out = 0;
    bool ok = rtcp ? recv.UnprotectRtcp(packet.data(), len, &out) : recv.UnprotectRtp(packet.data(), len, &out);
    if (ok) abort();  // a forged tag
    return 0;
  }
  cricket::SrtpSession send, recv;
  if (!send.SetSend(suite, key.data(), key.size(), encrypted_ids) ||
      !recv.SetRecv(suite, key.data(), key.size(), encrypted_ids))
    abort();
  int room = len + (rtcp ? send.GetSrtcpOverhead() : send.GetSrtpOverhead());
  std::vector<uint8_t> packet(data + 1, data + size);
  packet.resize(static_cast<size_t>(room));
  int out = 0;
  bool ok = rtcp ? send.ProtectRtcp(packet.data(), len, room, &out) : send.ProtectRtp(packet.data(), len, room, &out);
  if (!ok) return 0;
  if (out > room) abort();
  packet.resize(static_cast<size_t>(out));
  int plain = 0;
  ok = rtcp ? recv.UnprotectRtcp(packet.data(), out, &plain) : recv.UnprotectRtp(packet.data(), out, &plain);
  if (!ok || plain != len || memcmp(packet.data(), data + 1, static_cast<size_t>(len)) != 0) abort();
  return 0;
}
