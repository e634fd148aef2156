// Daily files written by the log store, read back by the Node decoder written from the file format.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "client/common/atomic_file.h"
#include "client/config/config_test_util.h"
#include "src/main/cpp/logstore/clogan_core.h"
#include "src/main/cpp/logstore/log_store_test_util.h"
#include "src/main/cpp/logstore/lumo_common_log.h"
#include "test/logstore/log_peer.h"

namespace lumolog {
namespace {

using testing::decodeWithNode;
using testing::FakeWallClock;
using testing::FreshStore;
using testing::SysLogCapture;
using testing::utcSeconds;
using zrtc::testing_util::TempDir;

// Sixteen characters. It serves as both key and IV when the configuration sets neither, so most
// tests pass it twice to the decoder.
constexpr const char* kKey = "5b91Qx7mPe30kZr#";

// Gives each test a fresh store, its own directory, a captured system log and a clock standing at
// 10:00 UTC on 2024-03-08. The default date of daily() must match that clock, because the store
// names its files by day.
class LogStoreDecodeTest : public ::testing::Test {
 protected:
  std::string logDir() const { return dir_.file("ZRTCLogV2"); }
  std::string daily(const std::string& date = "2024-03-08") const { return logDir() + "/" + date; }
  LoganInitConfig config() const {
    LoganInitConfig c;
    c.logDir = logDir();
    return c;
  }
  static std::vector<std::string> texts(const nlohmann::json& decoded) {
    std::vector<std::string> out;
    for (const auto& r : decoded["records"]) out.push_back(r["c"]);
    return out;
  }
  // Returns -1 for a missing file, which keeps it apart from an empty one, 0.
  static int64_t size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  FreshStore store_;
  TempDir dir_;
  FakeWallClock clock_{utcSeconds(2024, 3, 8, 10)};
  SysLogCapture syslog_;
};

TEST_F(LogStoreDecodeTest, FlushedLinesDecodeWithTheirFields) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  // The texts cover what JSON has to escape, multi-byte UTF-8 and a raw control byte; the numbers
  // differ so that a mixed-up type field would show.
  const std::vector<std::pair<std::string, int>> lines = {
      {"plain text", 1},
      {"quote \" backslash \\ tab \t newline \n end", 2},
      {"UTF-8: \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac", 3},
      {std::string("control \x01 byte"), 4},
  };
  for (const auto& l : lines) LUMOCommonLog::AddLog(l.first, l.second);
  // The last line gets a timestamp of its own, 1000 ms after the others.
  clock_.advanceSeconds(1);
  LUMOCommonLog::AddLog("bad byte \xff here", 0);
  LUMOCommonLog::FlushSync();

  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object()) << "does not decode";
  // All five lines wait for the same flush, so they share one chunk.
  EXPECT_EQ(decoded["chunks"], 1);
  EXPECT_EQ(decoded["trailing"], 0);
  ASSERT_EQ(decoded["records"].size(), lines.size() + 1);
  // The "i" field must hold the kernel id of the thread that called AddLog, which is this one, not
  // that of the thread that writes the file.
  const int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& r = decoded["records"][i];
    EXPECT_EQ(r["c"], lines[i].first);
    EXPECT_EQ(r["f"], lines[i].second);
    EXPECT_EQ(r["l"], utcSeconds(2024, 3, 8, 10) * 1000);
    EXPECT_EQ(r["n"], "ohos");
    EXPECT_EQ(r["i"], tid);
    EXPECT_EQ(r["m"], false);
  }
  // 0xff can never occur in UTF-8, so it comes back as the replacement character U+FFFD, bytes EF
  // BF BD.
  EXPECT_EQ(decoded["records"][4]["c"], "bad byte \xef\xbf\xbd here");
  EXPECT_EQ(decoded["records"][4]["l"], (utcSeconds(2024, 3, 8, 10) + 1) * 1000);
}

TEST_F(LogStoreDecodeTest, ManyChunksKeepEveryLineInOrder) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  std::vector<std::string> want;
  // About 110 bytes a line, so some 440 KB of text, enough to fill several chunks without an
  // explicit flush.
  for (int i = 0; i < 4000; ++i) want.push_back("line " + std::to_string(i) + " " + std::string(100, 'a' + i % 26));
  want.push_back(std::string(70000, 'z'));  // cut to 65536, a chunk of its own
  for (const std::string& w : want) LUMOCommonLog::AddLog(w, 1);
  // Shortened only after logging: the store gets all 70000 characters, while the expectation holds
  // the 65536 that are kept.
  want.back().resize(65536);
  LUMOCommonLog::Flush();
  LUMOCommonLog::FlushSync();

  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  // Only a lower bound, so the test does not depend on where exactly the chunks are split.
  EXPECT_GE(decoded["chunks"].get<int>(), 4);
  EXPECT_EQ(decoded["trailing"], 0);
  EXPECT_EQ(texts(decoded), want);
}

TEST_F(LogStoreDecodeTest, LinesFromManyThreadsAllArriveInTheirOrder) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) LUMOCommonLog::AddLog(std::to_string(t) + ":" + std::to_string(i), t);
    });
  for (std::thread& t : threads) t.join();
  LUMOCommonLog::FlushSync();
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  ASSERT_EQ(decoded["records"].size(), 1000u);
  // The next number due from each thread. Lines of different threads may interleave freely, but
  // after "2:0" the next line of thread 2 must be "2:1".
  int next[4] = {0, 0, 0, 0};
  for (const auto& r : decoded["records"]) {
    const std::string c = r["c"];
    // One digit is enough, as the thread numbers run from 0 to 3.
    const int t = c[0] - '0';
    EXPECT_EQ(r["f"], t);
    EXPECT_EQ(c, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

TEST_F(LogStoreDecodeTest, RollsOverAtAFakedMidnight) {
  // Set before Init, so the store opens on 8 March; the later jump of two seconds crosses
  // midnight.
  clock_.setSeconds(utcSeconds(2024, 3, 8, 23, 59, 59));
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  LUMOCommonLog::AddLog("before midnight", 1);
  LUMOCommonLog::Flush();
  LUMOCommonLog::FlushSync();  // the day is chosen when the worker writes the line
  clock_.setSeconds(utcSeconds(2024, 3, 9, 0, 0, 1));
  LUMOCommonLog::AddLog("after midnight", 1);
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] rollover 2024-03-08 -> 2024-03-09"), 1);
  nlohmann::json before = decodeWithNode(daily("2024-03-08"), kKey, kKey);
  nlohmann::json after = decodeWithNode(daily("2024-03-09"), kKey, kKey);
  ASSERT_TRUE(before.is_object());
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(texts(before), std::vector<std::string>{"before midnight"});
  EXPECT_EQ(texts(after), std::vector<std::string>{"after midnight"});
}

TEST_F(LogStoreDecodeTest, KeyAndIvChoice) {
  // A key of 16 characters is used as given, while one of 3 or 17 falls back to the default key.
  // The IV is chosen separately: the second case loses its key but keeps its IV. The last case
  // replaces the default itself.
  struct Case {
    const char* key;
    const char* iv;
    const char* setting;  // default key setting, or null for the built-in one
    const char* want_key;
    const char* want_iv;
  } cases[] = {
      {"0123456789abcdef", "fedcba9876543210", nullptr, "0123456789abcdef", "fedcba9876543210"},
      {"abc", "fedcba9876543210", nullptr, kKey, "fedcba9876543210"},
      {"0123456789abcdefg", "", nullptr, kKey, kKey},
      {"", "", "Zz0123456789abcd", "Zz0123456789abcd", "Zz0123456789abcd"},
  };
  for (const Case& c : cases) {
    // The store is global, so each round drops the previous configuration and sets the default key
    // again before Init.
    LUMOCommonLog::ResetForTesting();
    ASSERT_TRUE(SetLogDefaultKey(c.setting ? c.setting : kKey));
    // A directory for each round, so every daily file holds just that round's line.
    TempDir dir;
    LoganInitConfig cfg;
    cfg.logDir = dir.path();
    cfg.encryptKey = c.key;
    cfg.encryptIv = c.iv;
    ASSERT_EQ(LUMOCommonLog::Init(cfg), 0);
    LUMOCommonLog::AddLog(std::string("secret for ") + c.key, 1);
    LUMOCommonLog::FlushSync();
    nlohmann::json decoded = decodeWithNode(dir.file("2024-03-08"), c.want_key, c.want_iv);
    ASSERT_TRUE(decoded.is_object()) << c.key;
    EXPECT_EQ(texts(decoded), std::vector<std::string>{std::string("secret for ") + c.key});
    EXPECT_TRUE(decodeWithNode(dir.file("2024-03-08"), "0000000000000000", c.want_iv).is_null()) << c.key;
    // The raw file must not show the text either, whatever the decoder makes of it.
    EXPECT_EQ(dir.read("2024-03-08").find("secret"), std::string::npos);
    for (const auto& line : syslog_.lines()) {
      EXPECT_EQ(line.text.find(c.want_key), std::string::npos) << "key in the system log: " << line.text;
    }
  }
}

TEST_F(LogStoreDecodeTest, CachedLinesSurviveACrash) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  for (int i = 0; i < 3; ++i) LUMOCommonLog::AddLog("unflushed " + std::to_string(i), 1);
  LUMOCommonLog::ResetForTesting();  // the store forgets everything without a flush, as a crash would
  // Zero, not -1: Init has created the daily file, but the three lines have not reached it yet.
  EXPECT_EQ(size(daily()), 0);
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);  // finds the lines in the cache file
  LUMOCommonLog::AddLog("after restart", 1);
  LUMOCommonLog::FlushSync();
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  // Recovered lines must come before the new one, in their old order.
  EXPECT_EQ(texts(decoded),
            (std::vector<std::string>{"unflushed 0", "unflushed 1", "unflushed 2", "after restart"}));
}

// The cache file on disk never shows a line in clear: not while the line waits, not after the flush.
TEST_F(LogStoreDecodeTest, TheCacheFileHoldsNoLineInClear) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  const std::string cache = logDir() + "/mmap/logan.mmap";
  const std::string secret = "token=SECRET-7f3c9a1e in a line";
  LUMOCommonLog::AddLog(secret, 1);
  LUMOCommonLog::AddLog("second line", 1);
  for (int i = 0; i < 2; ++i) {
    LUMOCommonLog::FlushSync();  // the first makes sure the write queue handed the lines to the cache
    std::string bytes;
    ASSERT_TRUE(zrtc::common::readWholeFile(cache, &bytes));
    EXPECT_EQ(bytes.find("SECRET-7f3c9a1e"), std::string::npos) << "after flush " << i;
    EXPECT_EQ(bytes.find("second line"), std::string::npos) << "after flush " << i;
  }
  // Decoding proves that both lines were really stored; otherwise a store that lost them would
  // pass the search above.
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(texts(decoded), (std::vector<std::string>{secret, "second line"}));
}

// A spoilt chunk in the middle costs only itself: the chunks after it stay in the file, the damaged bytes go
// to the sibling file, and new lines append readable chunks.
TEST_F(LogStoreDecodeTest, ADamagedChunkIsSetAsideAndLaterChunksStay) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  // A flush after every line gives each text a chunk of its own, so the second can be damaged
  // alone.
  for (const char* text : {"one", "two", "three"}) {
    LUMOCommonLog::AddLog(text, 1);
    LUMOCommonLog::FlushSync();
  }
  // The store lets go of the file before it is altered, so the next Init meets the damage as a
  // restart would.
  LUMOCommonLog::ResetForTesting();
  std::string bytes;
  ASSERT_TRUE(zrtc::common::readWholeFile(daily(), &bytes));
  // The second chunk's closing byte is lost: its frame no longer ends where its length says.
  const auto chunkEnd = [&](size_t pos) {
    // Goes through unsigned char, since a signed char of 0x80 or more would turn into a huge
    // size_t.
    const auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(bytes[i])); };
    // A chunk is one tag byte, a four-byte big-endian length, the payload and one closing byte. A
    // length of 32 at position 0 ends at 0 + 5 + 32 + 1 = 38.
    return pos + 5 + (b(pos + 1) << 24 | b(pos + 2) << 16 | b(pos + 3) << 8 | b(pos + 4)) + 1;
  };
  const size_t second = chunkEnd(0), third = chunkEnd(second);
  // Makes sure that a chunk follows the damaged one; without it the test would only cover damage
  // at the end.
  ASSERT_LT(third, bytes.size());
  const std::string spoilt = bytes.substr(second, third - second);
  // The length field stays intact; only the last byte of the second chunk changes.
  bytes[third - 1] = '\x7f';
  ASSERT_TRUE(zrtc::common::writeFileAtomic(daily(), bytes));

  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  LUMOCommonLog::AddLog("four", 1);
  LUMOCommonLog::FlushSync();
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded["trailing"], 0);
  EXPECT_EQ(texts(decoded), (std::vector<std::string>{"one", "three", "four"}));
  std::string aside;
  ASSERT_TRUE(zrtc::common::readWholeFile(daily() + ".damaged", &aside));
  EXPECT_EQ(aside.size(), spoilt.size());
  // The set-aside bytes are the whole second chunk, equal to the copy taken earlier except for the
  // overwritten last byte.
  EXPECT_EQ(aside.substr(0, aside.size() - 1), spoilt.substr(0, spoilt.size() - 1));
}

TEST_F(LogStoreDecodeTest, ACutChunkAtTheEndIsDroppedBeforeAppending) {
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  LUMOCommonLog::AddLog("first", 1);
  LUMOCommonLog::FlushSync();
  const int64_t whole = size(daily());
  ASSERT_GT(whole, 0);
  LUMOCommonLog::ResetForTesting();
  FILE* f = fopen(daily().c_str(), "ab");
  ASSERT_NE(f, nullptr);
  // The header promises 0x00001000 = 4096 payload bytes but only 7 follow, 12 bytes in all. The
  // count is given explicitly because the data contains zero bytes.
  fwrite("\x01\x00\x00\x10\x00garbage", 1, 12, f);  // a chunk cut short by a crash
  fclose(f);
  ASSERT_EQ(LUMOCommonLog::Init(config()), 0);
  LUMOCommonLog::AddLog("second", 1);
  LUMOCommonLog::FlushSync();
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded["trailing"], 0);
  EXPECT_EQ(texts(decoded), (std::vector<std::string>{"first", "second"}));
  std::string aside;
  ASSERT_TRUE(zrtc::common::readWholeFile(daily() + ".damaged", &aside));
  // The whole fragment is kept, header included; the explicit length again carries the string past
  // its zero bytes.
  EXPECT_EQ(aside, std::string("\x01\x00\x00\x10\x00garbage", 12));
}

TEST_F(LogStoreDecodeTest, AFullFileRefusesLinesAndStaysReadable) {
  LoganInitConfig cfg = config();
  cfg.fileMaxMB = 1;
  ASSERT_EQ(LUMOCommonLog::Init(cfg), 0);
  // Hex digits of a simple generator compress to about half: well over 1 MiB of chunks.
  uint64_t x = 88172645463325252ull;
  // Each line is 8 times 16 = 128 digits, so 30000 lines make about 3.8 MB of text, some 1.9 MB
  // after compression and well above the 1 MB limit.
  for (int i = 0; i < 30000; ++i) {
    std::string line;
    for (int k = 0; k < 8; ++k) {
      // The fixed seed makes every run log the same text. It must not be zero, since these shifts
      // and xors would then yield zero for ever.
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      char buf[17];
      std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(x));
      line += buf;
    }
    LUMOCommonLog::AddLog(line, 1);
  }
  LUMOCommonLog::FlushSync();
  // Refused lines show up in the system log; how many depends on how the text compresses, so any
  // number above zero will do.
  EXPECT_GT(syslog_.count("clogan_write failed code=-4040"), 0);
  const int64_t bytes = size(daily());
  EXPECT_GE(bytes, 1048576);
  // The file may run past the limit, but by less than 200 KiB.
  EXPECT_LT(bytes, 1048576 + 200 * 1024);
  nlohmann::json decoded = decodeWithNode(daily(), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded["trailing"], 0);
  // The lines accepted before the limit was reached must still be readable.
  EXPECT_GT(decoded["records"].size(), 1000u);
}

}  // namespace
}  // namespace lumolog
