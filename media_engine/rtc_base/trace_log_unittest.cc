/*
 * Checks that the trace store ignores points while off, keeps the newest entry per tag while on,
 * and never mixes fields from concurrent writers. The tests go through TracePoint and read back
 * with Last.
 */
#include "rtc_base/trace_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace rtc {
namespace {

class TraceLogTest : public ::testing::Test {
 protected:
  // The store is a singleton that outlives each test, so a switch left on or an old entry would
  // make OffKeepsNothing depend on test order.
  void TearDown() override {
    TraceLog::Instance()->Enable(false);
    TraceLog::Instance()->ClearForTesting();
  }
};

TEST_F(TraceLogTest, OffKeepsNothing) {
  TracePoint("join-room", 101, "roomclient joinRoom", "a/b/room_client.cc", 7);
  EXPECT_FALSE(TraceLog::Instance()->Last("join-room", nullptr));
}

TEST_F(TraceLogTest, OnKeepsTheLastEntryOfEachTagWithTheFileBaseName) {
  TraceLog::Instance()->Enable(true);
  TracePoint("join-room", 101, "roomclient joinRoom", "a/b/room_client.cc", 7);
  TracePoint("publish-mic", 102, "start", "x.cc", 1);
  TracePoint("join-room", 113, "start joinRoom_w", "/abs/room_client_join.cc", 42);
  TraceLog::Entry entry;
  ASSERT_TRUE(TraceLog::Instance()->Last("join-room", &entry));
  EXPECT_EQ(entry.code, 113);
  EXPECT_EQ(entry.text, "room_client_join.cc:42 start joinRoom_w");
  ASSERT_TRUE(TraceLog::Instance()->Last("publish-mic", &entry));
  EXPECT_EQ(entry.code, 102);
}

TEST_F(TraceLogTest, ConcurrentWritersLeaveOneWholeEntry) {
  TraceLog::Instance()->Enable(true);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      // The thread number serves as code, line and message suffix, so writer 2 must leave code 2
      // with "f.cc:2 m2"; any mixture fails the comparison below.
      for (int i = 0; i < 200; ++i) TracePoint("join-room", t, "m" + std::to_string(t), "f.cc", t);
    });
  }
  for (auto& w : writers) w.join();
  TraceLog::Entry entry;
  ASSERT_TRUE(TraceLog::Instance()->Last("join-room", &entry));
  EXPECT_EQ(entry.text, "f.cc:" + std::to_string(entry.code) + " m" + std::to_string(entry.code));
}

}  // namespace
}  // namespace rtc
