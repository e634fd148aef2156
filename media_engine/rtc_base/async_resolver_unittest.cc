// The worker-thread resolver over the system's own tables: only names the hosts file holds.
#include "rtc_base/async_resolver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace async_resolver_unittest {
namespace {

struct Done : public sigslot::has_slots<> {
  void OnDone(AsyncResolverInterface* r) {
    resolver = r;
    thread = Thread::Current();
    ++count;
  }
  AsyncResolverInterface* resolver = nullptr;
  Thread* thread = nullptr;
  int count = 0;
};

// Runs the current thread's messages until `done` holds or 5 s pass.
bool RunUntil(const std::function<bool()>& done) {
  const int64_t end = TimeMillis() + 5000;
  while (!done() && TimeMillis() < end) Thread::Current()->ProcessMessages(10);
  return done();
}

TEST(AsyncResolverTest, LocalhostResolvesOnTheStartingThreadWithThePortKept) {
  AutoThread main;
  auto* resolver = new AsyncResolver();
  Done done;
  resolver->SignalDone.connect(&done, &Done::OnDone);
  resolver->Start(SocketAddress("localhost", 4000));
  ASSERT_TRUE(RunUntil([&] { return done.count > 0; }));
  EXPECT_EQ(1, done.count);
  EXPECT_EQ(resolver, done.resolver);
  EXPECT_EQ(Thread::Current(), done.thread);
  EXPECT_EQ(0, resolver->GetError());
  SocketAddress v4;
  ASSERT_TRUE(resolver->GetResolvedAddress(AF_INET, &v4));
  EXPECT_EQ("127.0.0.1", v4.ipaddr().ToString());
  EXPECT_EQ(4000, v4.port());
  EXPECT_EQ("localhost", v4.hostname());
  EXPECT_FALSE(v4.IsUnresolvedIP());
  // Every address once, whatever socket types the system lists it for.
  for (size_t i = 0; i < resolver->addresses().size(); ++i)
    for (size_t j = i + 1; j < resolver->addresses().size(); ++j)
      EXPECT_NE(resolver->addresses()[i], resolver->addresses()[j]);
  resolver->Destroy(false);
}

TEST(AsyncResolverTest, ADestroyedResolverAnswersNothing) {
  AutoThread main;
  Done done;
  for (bool wait : {false, true}) {
    auto* resolver = new AsyncResolver();
    resolver->SignalDone.connect(&done, &Done::OnDone);
    resolver->Start(SocketAddress("localhost", 0));
    resolver->Destroy(wait);
  }
  // Long enough for both lookups of the hosts file to end.
  const int64_t end = TimeMillis() + 300;
  while (TimeMillis() < end) Thread::Current()->ProcessMessages(10);
  EXPECT_EQ(0, done.count);
}

TEST(AsyncResolverTest, NumericTextsNeedNoNameService) {
  std::vector<IPAddress> found;
  ASSERT_EQ(0, ResolveHostName("127.0.0.3", AF_UNSPEC, &found));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("127.0.0.3", found[0].ToString());
  ASSERT_EQ(0, ResolveHostName("::1", AF_INET6, &found));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("::1", found[0].ToString());
}

}  // namespace
}  // namespace async_resolver_unittest
}  // namespace rtc
