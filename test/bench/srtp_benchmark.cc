// SRTP throughput per suite: our session's protect, and protect plus unprotect, against libsrtp called
// directly with the same policy in the same run (the cost of the wrapper), for audio- and video-sized
// packets. Also what keying a session costs, and an SDES crypto transport's protect and unprotect of a
// 1200-byte data channel datagram against libsrtp's protect and unprotect of the same bytes.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/crypto_transport.h"
#include "pc/srtp_session.h"
#include "pc/test/recording_packet_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

#include "anchor_ratio.h"

namespace {

// Measures SRTP work done through the engine's session and crypto transport beside bare libsrtp
// calls. Benchmark arguments are indexes into this table, so its order ties together the
// registrations, the row names and the pairs built in main. The packet benchmarks set up their
// sessions before the timed loop, then protect in place, some of them unprotecting as well. main
// hands RunWithRatios the names of the rows to set against each other by bytes per second.
const int kSuites[] = {rtc::kSrtpAes128CmSha1_80, rtc::kSrtpAes128CmSha1_32, rtc::kSrtpAeadAes128Gcm,
                       rtc::kSrtpAeadAes256Gcm};

// Key and salt lie in one buffer, key first, as libsrtp expects; AES-CM 128 takes 16 + 14 = 30
// bytes. The pattern is fixed, so both ends and the libsrtp rows derive the same key for a suite.
std::vector<uint8_t> Key(int suite) {
  int key_len = 0, salt_len = 0;
  rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len);
  std::vector<uint8_t> key(static_cast<size_t>(key_len + salt_len));
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
  return key;
}

// An RTP packet of `size` bytes (header included) with room for any trailer.
std::vector<uint8_t> Packet(size_t size) {
  // Protect works in place and lengthens the packet by its authentication tag, which goes into the
  // 64 spare bytes.
  std::vector<uint8_t> p(size + 64, 0x5A);
  // Version 2 with no padding, extension or CSRCs, which makes the header exactly 12 bytes.
  p[0] = 0x80;
  p[1] = 96;
  // Clears sequence number, timestamp and SSRC; the line after then makes the SSRC 0x42.
  memset(&p[2], 0, 10);
  p[11] = 0x42;
  return p;
}

// Network byte order: 0x1234 is stored as 0x12, 0x34.
void SetSeq(std::vector<uint8_t>& p, uint16_t seq) {
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
}

void Quiet() {
  // The static's initializer runs once per process, so whichever benchmark comes first turns
  // logging off for the rest.
  static bool done = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)done;
}

void BM_SessionProtect(benchmark::State& state) {
  Quiet();
  int suite = kSuites[state.range(0)];
  size_t size = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> key = Key(suite);
  cricket::SrtpSession send;
  if (!send.SetSend(suite, key.data(), key.size(), {})) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> tmpl = Packet(size), p = tmpl;
  // Wraps from 65535 to 0 on long runs. SRTP counts that as a rollover, so the packet index keeps
  // rising and the wrapped numbers are not taken for replays.
  uint16_t seq = 0;
  for (auto _ : state) {
    // The last pass left ciphertext in p, so the plaintext is restored first. The libsrtp loop
    // makes the same copy, which keeps the two timings comparable.
    memcpy(p.data(), tmpl.data(), size);
    SetSeq(p, seq++);
    int out = 0;
    if (!send.ProtectRtp(p.data(), static_cast<int>(size), static_cast<int>(p.size()), &out)) {
      state.SkipWithError("protect failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  // Counts the packet as it was before protection, header included and tag left out.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.SetLabel(rtc::SrtpCryptoSuiteToName(suite));
}

// Protect's output length goes straight into unprotect, which overwrites it with the recovered
// length. The receiving session checks for replays, so each pass needs a fresh sequence number; a
// failure on either side ends the run.
void BM_SessionProtectUnprotect(benchmark::State& state) {
  Quiet();
  int suite = kSuites[state.range(0)];
  size_t size = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> key = Key(suite);
  cricket::SrtpSession send, recv;
  if (!send.SetSend(suite, key.data(), key.size(), {}) || !recv.SetRecv(suite, key.data(), key.size(), {})) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> tmpl = Packet(size), p = tmpl;
  uint16_t seq = 0;
  for (auto _ : state) {
    memcpy(p.data(), tmpl.data(), size);
    SetSeq(p, seq++);
    int out = 0;
    if (!send.ProtectRtp(p.data(), static_cast<int>(size), static_cast<int>(p.size()), &out) ||
        !recv.UnprotectRtp(p.data(), out, &out)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.SetLabel(rtc::SrtpCryptoSuiteToName(suite));
}

// A libsrtp session of one direction with the policy our sessions use.
srtp_t LibSrtpSession(int suite, std::vector<uint8_t>& key, srtp_ssrc_type_t direction) {
  // libsrtp must be initialised before srtp_create, and this path goes through no SrtpSession
  // object that could have done it.
  cricket::SrtpSession::InitLibSrtp();
  srtp_policy_t policy;
  // Zeroing also leaves the policy's next pointer null, which ends the list srtp_create walks.
  memset(&policy, 0, sizeof(policy));
  switch (suite) {
    case rtc::kSrtpAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      break;
    case rtc::kSrtpAes128CmSha1_32:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
      break;
    case rtc::kSrtpAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      break;
    // Takes the one suite of the table not named above, AES-256 GCM.
    default:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
  }
  policy.rtcp = policy.rtp;
  policy.ssrc.type = direction;
  // Only borrowed: srtp_create derives its session keys during the call, so the buffer has to live
  // just until it returns.
  policy.key = key.data();
  policy.window_size = cricket::kSrtpReplayWindowSize;
  policy.allow_repeat_tx = 1;
  srtp_t session = nullptr;
  // Null tells the caller that the session could not be made.
  return srtp_create(&session, &policy) == srtp_err_status_ok ? session : nullptr;
}

// The same work on libsrtp directly.
void BM_LibSrtpProtect(benchmark::State& state) {
  Quiet();
  int suite = kSuites[state.range(0)];
  size_t size = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> key = Key(suite);
  srtp_t session = LibSrtpSession(suite, key, ssrc_any_outbound);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> tmpl = Packet(size), p = tmpl;
  uint16_t seq = 0;
  for (auto _ : state) {
    memcpy(p.data(), tmpl.data(), size);
    SetSeq(p, seq++);
    // Read as the packet length and overwritten with the protected one, so it is set anew each
    // pass: 172 becomes 182 with an 80-bit tag.
    int len = static_cast<int>(size);
    if (srtp_protect(session, p.data(), &len) != srtp_err_status_ok) {
      state.SkipWithError("protect failed");
      break;
    }
    benchmark::DoNotOptimize(len);
  }
  // Reached after a failed protect too, since the loop breaks instead of returning.
  srtp_dealloc(session);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.SetLabel(rtc::SrtpCryptoSuiteToName(suite));
}

// Sums the bytes the receiving transport hands up, which is how the round trip benchmark notices
// missing datagrams.
struct Counter : public sigslot::has_slots<> {
  void OnRead(rtc::PacketTransportInternal*, const char*, size_t len, const int64_t&, int) { bytes += len; }
  size_t bytes = 0;
};

void BM_CryptoTransportRoundTrip(benchmark::State& state) {
  Quiet();
  const int suite = kSuites[state.range(0)];
  std::vector<uint8_t> key = Key(suite);
  // Each datagram goes straight to the other one's read.
  cricket::test::RecordingPacketTransport a, b;
  // Cross-linked for delivery within SendPacket, which the byte check right after the loop relies
  // on.
  a.peer = &b;
  b.peer = &a;
  cricket::CryptoTransport sender(&a), receiver(&b);
  Counter counter;
  receiver.SignalReadPacket.connect(&counter, &Counter::OnRead);
  if (!sender.SetCryptoParamters(true, suite, key.data(), key.size()) ||
      !receiver.SetCryptoParamters(false, suite, key.data(), key.size())) {
    state.SkipWithError("no session");
    return;
  }
  const std::vector<uint8_t> datagram(1200, 0x5A);
  for (auto _ : state) {
    sender.SendPacket(reinterpret_cast<const char*>(datagram.data()), datagram.size(), rtc::PacketOptions());
  }
  // Send results are ignored inside the loop, so loss shows only here: three iterations must have
  // delivered 3600 bytes.
  if (counter.bytes != state.iterations() * datagram.size()) state.SkipWithError("datagrams lost");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
  state.SetLabel(rtc::SrtpCryptoSuiteToName(suite));
}

// The anchor: libsrtp's protect and unprotect of the same 1212 bytes (datagram and header), in place.
void BM_LibSrtpProtectUnprotect(benchmark::State& state) {
  Quiet();
  const int suite = kSuites[state.range(0)];
  std::vector<uint8_t> key = Key(suite);
  srtp_t send = LibSrtpSession(suite, key, ssrc_any_outbound);
  srtp_t recv = LibSrtpSession(suite, key, ssrc_any_inbound);
  if (!send || !recv) {
    state.SkipWithError("no session");
    return;
  }
  const size_t size = 1200 + cricket::kCryptoHeaderSize;
  std::vector<uint8_t> tmpl = Packet(size), p = tmpl;
  uint16_t seq = 0;
  for (auto _ : state) {
    memcpy(p.data(), tmpl.data(), size);
    SetSeq(p, seq++);
    int len = static_cast<int>(size);
    if (srtp_protect(send, p.data(), &len) != srtp_err_status_ok ||
        srtp_unprotect(recv, p.data(), &len) != srtp_err_status_ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  srtp_dealloc(send);
  srtp_dealloc(recv);
  // Counts 1200 and not the 1212 bytes processed, so the rate is in payload bytes like the crypto
  // transport's.
  state.SetBytesProcessed(state.iterations() * 1200);
  state.SetLabel(rtc::SrtpCryptoSuiteToName(suite));
}

void BM_SessionKeying(benchmark::State& state) {
  Quiet();
  std::vector<uint8_t> key = Key(rtc::kSrtpAes128CmSha1_80);
  for (auto _ : state) {
    // Built and destroyed inside the loop, so the figure covers a session's whole life and not
    // just SetSend.
    cricket::SrtpSession s;
    benchmark::DoNotOptimize(s.SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  }
}

// Registers eight rows, each suite index with each size. The smaller size is a 12-byte header plus
// 160 bytes of payload.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int suite = 0; suite < 4; ++suite) {
    for (int size : {172, 1200}) b->Args({suite, size});
  }
}

BENCHMARK(BM_SessionProtect)->Apply(Sizes);
BENCHMARK(BM_LibSrtpProtect)->Apply(Sizes);
BENCHMARK(BM_SessionProtectUnprotect)->Apply(Sizes);
BENCHMARK(BM_SessionKeying);
// Suites 0 (AES-CM, 80-bit tag) and 2 (AES-GCM 128), the ones SDES offers.
BENCHMARK(BM_CryptoTransportRoundTrip)->Arg(0)->Arg(2);
BENCHMARK(BM_LibSrtpProtectUnprotect)->Arg(0)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  std::vector<anchor_ratio::Pair> pairs;
  for (int suite = 0; suite < 4; ++suite) {
    for (int size : {172, 1200}) {
      // Must spell the names the library builds from the arguments, such as
      // BM_SessionProtect/0/172, so a change in Sizes has to be made here as well.
      const std::string args = "/" + std::to_string(suite) + "/" + std::to_string(size);
      pairs.push_back({"BM_SessionProtect" + args, "BM_LibSrtpProtect" + args, "bytes_per_second", 0.95});
    }
  }
  for (int suite : {0, 2}) {
    const std::string arg = "/" + std::to_string(suite);
    pairs.push_back({"BM_CryptoTransportRoundTrip" + arg, "BM_LibSrtpProtectUnprotect" + arg, "bytes_per_second", 0.9});
  }
  return anchor_ratio::RunWithRatios(argc, argv, pairs);
}
