// Tests that need an outside peer tool (openssl, ffmpeg, sox) skip without it on a developer's machine and
// fail under CI=true, so a green CI run means every interop check ran.
#ifndef TEST_PEER_SKIP_H_
#define TEST_PEER_SKIP_H_

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace test {

inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace test

// Ends the current test: a failure under CI=true, a skip elsewhere. `reason` is streamed into the message.
#define SKIP_WITHOUT_PEER(reason)                                                     \
  do {                                                                                \
    if (::test::RunningInCi()) GTEST_FAIL() << reason << " (required under CI=true)"; \
    GTEST_SKIP() << reason;                                                           \
  } while (0)

#endif  // TEST_PEER_SKIP_H_
