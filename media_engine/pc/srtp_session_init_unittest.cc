// Sessions keyed and used on many threads at once, starting before anything has initialised libsrtp, while
// transports being made start that initialisation in the background.
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_session.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {
namespace {

TEST(SrtpSessionInitTest, ConcurrentFirstUseAndSessions) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready, &failures] {
      ready.fetch_add(1);
      // Each thread counts itself in and then spins until all 8 have arrived, so their first calls
      // into the library overlap. Without this wait, an early thread could finish the
      // initialisation before a later one had started.
      while (ready.load() < kThreads) {
      }
      // Even threads start the background initialisation and key a session straight away, while
      // odd threads rely on SetSend to initialise.
      if (t % 2 == 0) SrtpSession::PrepareLibSrtp();
      const int suites[] = {rtc::kSrtpAes128CmSha1_80, rtc::kSrtpAes128CmSha1_32, rtc::kSrtpAeadAes128Gcm,
                            rtc::kSrtpAeadAes256Gcm};
      for (int round = 0; round < 10; ++round) {
        // Neighbouring threads use different suites at the same moment: in round 2, thread 3 takes
        // index (3 + 2) % 4 = 1 and thread 4 takes index 2.
        int suite = suites[(t + round) % 4];
        int key_len = 0, salt_len = 0;
        rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len);
        std::vector<uint8_t> key = test::TestKey(key_len + salt_len, static_cast<uint8_t>(t));
        SrtpSession send, recv;
        if (!send.SetSend(suite, key.data(), key.size(), {}) || !recv.SetRecv(suite, key.data(), key.size(), {})) {
          failures.fetch_add(1);
          continue;
        }
        for (uint16_t seq = 0; seq < 20; ++seq) {
          test::TestPacket p = test::MakeRtpPacket(seq, seq * 160u, 0x1000u + t);
          int out = 0;
          if (!send.ProtectRtp(p.data(), p.len, p.room(), &out) || !recv.UnprotectRtp(p.data(), out, &out))
            failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  // Returns the stored result of the first initialisation.
  EXPECT_TRUE(SrtpSession::InitLibSrtp());
}

}  // namespace
}  // namespace cricket
