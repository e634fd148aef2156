/*
 * Drives real dumps through a ZRtcDataDumpManage and checks what reaches the disk, the file list
 * callback and the loss record callback. The fixture builds a manager for the test, and the timing
 * tests replace it with one created under a fake clock. Records are added and files written on the
 * manager thread, so a test flushes that thread after producing and again before it looks at the
 * results. The callbacks run there too and store their results under a mutex for the test thread
 * to collect.
 */
#include "rtc_base/zrtc_data_dump_manage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "rtc_base/dump_test_util.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

using dump_test::ReadFile;

// Fills the payload with the low byte of `offset_ms`, so Packet(100, 5) holds 100 bytes of value 5
// at offset 5 ms.
std::unique_ptr<DumpRtpPacket> Packet(size_t size, uint32_t offset_ms) {
  auto packet = std::make_unique<DumpRtpPacket>();
  std::vector<uint8_t> bytes(size, static_cast<uint8_t>(offset_ms));
  packet->Assign(bytes.data(), bytes.size(), offset_ms);
  return packet;
}

class DataDumpTest : public ::testing::Test {
 protected:
  DataDumpTest() : manager_(std::make_unique<ZRtcDataDumpManage>()) {}

  // Lets the manager thread run what is queued, twice over (tasks there post follow-up tasks).
  void Flush(int rounds = 3) {
    // A round returns once the tasks queued ahead of its own have run. A follow-up that one of
    // them posts can land behind that task, and it takes a further round to wait for it.
    for (int round = 0; round < rounds; ++round) {
      Event done(false, false);
      manager_->thread()->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
      done.Wait(Event::kForever);
    }
  }

  std::vector<std::string> TakeFiles() {
    // Moves the list out under the lock; lists_ keeps counting, so a test can check both the
    // content and how often a list came.
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(files_);
  }
  void ListenForFiles() {
    manager_->setDumpFileListCallback([this](const std::vector<std::string>& files) {
      std::lock_guard<std::mutex> lock(mutex_);
      files_ = files;
      ++lists_;
    });
  }
  int lists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_;
  }

  // Declared before manager_, so it is destroyed after it and the directory object outlives the
  // manager's thread.
  dump_test::ScratchDir dir_;
  std::unique_ptr<ZRtcDataDumpManage> manager_;
  std::mutex mutex_;
  std::vector<std::string> files_;
  int lists_ = 0;
};

TEST_F(DataDumpTest, DurationIsClampedTo10To300Seconds) {
  struct Case {
    int seconds;
    int64_t end_ms;
  } cases[] = {{5, 10000}, {-3, 10000}, {10, 10000}, {11, 11000}, {300, 300000}, {1000, 300000}};
  for (const Case& c : cases) {
    // The clock has to exist before the manager so that the end timer is set on fake time, and the
    // manager is reset at the end of the case while the clock is still installed.
    ScopedFakeClock clock;
    manager_ = std::make_unique<ZRtcDataDumpManage>();
    manager_->setAudioDumpEnable(true, c.seconds);
    ASSERT_TRUE(manager_->isDumpEnabled());
    // One millisecond decides the case: for 11 seconds the dump is still on at 10999 ms and off at
    // 11000 ms.
    clock.AdvanceTimeMs(c.end_ms - 1);
    EXPECT_TRUE(manager_->isDumpEnabled()) << c.seconds;
    clock.AdvanceTimeMs(1);
    EXPECT_FALSE(manager_->isDumpEnabled()) << c.seconds;
    manager_.reset();
  }
}

TEST_F(DataDumpTest, SecondStartDoesNotMoveTheEnd) {
  ScopedFakeClock clock;
  manager_ = std::make_unique<ZRtcDataDumpManage>();
  manager_->setAudioDumpEnable(false, 100);
  EXPECT_FALSE(manager_->isDumpEnabled());
  manager_->setAudioDumpEnable(true, 10);
  clock.AdvanceTimeMs(5000);
  // Ignored because a dump is on. Had it been taken, the dump would run until 305 s instead of
  // ending at 10 s.
  manager_->setAudioDumpEnable(true, 300);
  clock.AdvanceTimeMs(5000);
  EXPECT_FALSE(manager_->isDumpEnabled());
  manager_.reset();
}

// The end timer of a released dump must not end the dump started after it.
TEST_F(DataDumpTest, ReleasedDumpsTimerDoesNotEndTheNextDump) {
  ScopedFakeClock clock;
  manager_ = std::make_unique<ZRtcDataDumpManage>();
  ListenForFiles();
  manager_->setAudioDumpEnable(true, 10);
  clock.AdvanceTimeMs(5000);
  manager_->releaseAll();
  EXPECT_FALSE(manager_->isDumpEnabled());
  // The second dump runs from 5 s to 15 s, while the first one's timer is still due at 10 s. That
  // timer carries the earlier generation and is ignored.
  manager_->setAudioDumpEnable(true, 10);
  clock.AdvanceTimeMs(5000);  // The first dump's end time.
  EXPECT_TRUE(manager_->isDumpEnabled());
  clock.AdvanceTimeMs(5000);
  EXPECT_FALSE(manager_->isDumpEnabled());
  Flush();
  EXPECT_EQ(1, lists());  // Only the second dump ended by writing.
  manager_.reset();
}

TEST_F(DataDumpTest, ItemsAreWrittenListedAndForgotten) {
  ListenForFiles();
  // The prefix is a full path. File names are the prefix, "_", the producer's name and an
  // extension, .rtp for packets and .pcms for both PCM kinds.
  manager_->setFileNamePrefix(dir_.File("p"));
  manager_->setAudioDumpEnable(true, 60);
  manager_->writeRtpPacket("1234-audioDown", Packet(100, 5));
  manager_->writeRtpPacket("1234-audioDown", Packet(50, 25));
  std::vector<int16_t> pcm(48);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 100 - 2000);
  std::vector<uint8_t> bytes = dump_test::Pcm16(pcm);
  // The 48 samples make 96 bytes, handed over as 32 and 64. Both parts are whole 16-byte AES
  // blocks, and the split shows that the cipher state carries on from one record to the next.
  manager_->writePCMData("mix_2_48000_1", bytes.data(), 32);
  manager_->writePCMData("mix_2_48000_1", bytes.data() + 32, bytes.size() - 32);
  const float floats[] = {1.5f, -1.5f, 40000.f, -40000.f, 0, 0, 0, 0};
  manager_->writePCMPacket("float", floats, 8);
  // Lets the queued records reach their items before the dump is ended.
  Flush();
  manager_->writeAllDumpToFile();
  EXPECT_FALSE(manager_->isDumpEnabled());
  Flush();

  std::vector<std::string> files = TakeFiles();
  // The items live in an unordered map, so the order of the reported list is not fixed.
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{dir_.File("p_1234-audioDown.rtp"), dir_.File("p_float.pcms"),
                                       dir_.File("p_mix_2_48000_1.pcms")}),
            files);
  std::vector<uint8_t> rtp = ReadFile(dir_.File("p_1234-audioDown.rtp"));
  // The file header is a 23-character text line plus 16 binary bytes, 39 in all. Each packet adds
  // 8 bytes of its own header: 100 + 8 and 50 + 8.
  ASSERT_EQ(39u + 108 + 58, rtp.size());
  EXPECT_EQ("#!rtpplay1.0 0.0.0.0/0\n", std::string(rtp.begin(), rtp.begin() + 23));
  // Big-endian fields of the first packet: record length 0x6C = 108 including its 8-byte header,
  // packet length 0x64 = 100, then the offset of 5 ms in four bytes.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x6C, 0x00, 0x64, 0, 0, 0, 5}),
            std::vector<uint8_t>(rtp.begin() + 39, rtp.begin() + 47));
  std::vector<uint8_t> mix = ReadFile(dir_.File("p_mix_2_48000_1.pcms"));
  EXPECT_NE(bytes, mix);
  EXPECT_EQ(bytes, dump_test::Decipher(mix));  // One chain across the item's records.
  // Floats are rounded half away from zero, 1.5 to 2 and -1.5 to -2, and clamped to the 16-bit
  // range, 40000 to 32767.
  EXPECT_EQ(dump_test::Pcm16({2, -2, 32767, -32768, 0, 0, 0, 0}),
            dump_test::Decipher(ReadFile(dir_.File("p_float.pcms"))));

  // Nothing is left: ending again does nothing.
  manager_->writeAllDumpToFile();
  Flush();
  EXPECT_EQ(1, lists());
}

TEST_F(DataDumpTest, RecordsWhileOffAreFreedAndOtherKindsOfANameRejected) {
  ListenForFiles();
  manager_->setFileNamePrefix(dir_.File("k"));
  manager_->writeRtpPacket("x", Packet(10, 0));  // Off: freed.
  manager_->setAudioDumpEnable(true, 60);
  manager_->writeRtpPacket("x", Packet(10, 1));
  uint8_t pcm[16] = {};
  // The packet before it made "x" an RTP item, so PCM bytes under that name are refused rather
  // than mixed into the file.
  manager_->writePCMData("x", pcm, sizeof(pcm));
  Flush();
  manager_->writeAllDumpToFile();
  Flush();
  EXPECT_EQ(std::vector<std::string>{dir_.File("k_x.rtp")}, TakeFiles());
  // Room for one packet of 10 + 8 bytes. The packet sent while the dump was off would have made it
  // 39 + 36.
  EXPECT_EQ(39u + 18, ReadFile(dir_.File("k_x.rtp")).size());
  EXPECT_FALSE(dump_test::FileExists(dir_.File("k_x.pcms")));
}

// A record accepted by one dump but added after that dump was released never lands in the next dump.
TEST_F(DataDumpTest, LateRecordOfAReleasedDumpCreatesNoItem) {
  ListenForFiles();
  manager_->setFileNamePrefix(dir_.File("late"));
  Event release(false, false);
  // Holds the manager thread so that the record, the release and the second start all happen while
  // the record is still waiting in the queue.
  manager_->thread()->PostTask(RTC_FROM_HERE, [&release] { release.Wait(Event::kForever); });
  manager_->setAudioDumpEnable(true, 60);
  manager_->writeRtpPacket("old", Packet(10, 0));  // Queued behind the blocked task.
  manager_->releaseAll();
  manager_->setAudioDumpEnable(true, 60);
  release.Set();
  Flush();
  manager_->writeAllDumpToFile();
  Flush();
  // Ending a dump without items still reports a list, an empty one.
  EXPECT_EQ(1, lists());
  EXPECT_TRUE(TakeFiles().empty());
}

TEST_F(DataDumpTest, UnwritableDirectoryIsReportedOnceAndStillListed) {
  struct Sink : LogSink {
    void OnLogMessage(const std::string& message) override {
      std::lock_guard<std::mutex> lock(mutex);
      // Adds 1 when the text is found, else 0. Three items fail to open their files, yet one
      // message is expected.
      count += message.find("ZRtcDataDumpManage cannot write") != std::string::npos;
    }
    std::mutex mutex;
    int count = 0;
  } sink;
  LogMessage::AddLogToStream(&sink, LS_INFO);
  ListenForFiles();
  manager_->setFileNamePrefix(dir_.File("missing/p"));
  manager_->setAudioDumpEnable(true, 60);
  for (int i = 0; i < 3; ++i) manager_->writeRtpPacket("a" + std::to_string(i), Packet(10, 0));
  Flush();
  manager_->writeAllDumpToFile();
  Flush();
  // The sink is a local, so it has to be detached before it goes out of scope.
  LogMessage::RemoveLogToStream(&sink);
  EXPECT_EQ(3u, TakeFiles().size());
  EXPECT_EQ(1, sink.count);
}

TEST_F(DataDumpTest, LossRecordsAreHandedOutAt40000Characters) {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> texts;
  manager_->setRtpLostInfoCallback([&](uint32_t ssrc, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    texts.emplace_back(ssrc, text);
  });
  manager_->calcRtpLoss(7, 10, 100);
  manager_->calcRtpLoss(7, 11, 120);
  manager_->calcRtpLoss(7, 12, 140);
  // Leaves "-5:1," in the unfinished record of SSRC 8, which the clear further down has to drop.
  manager_->calcRtpLoss(8, 1, -5);
  Flush();
  EXPECT_TRUE(texts.empty());
  uint16_t seq = 13;
  int64_t ms = 160;
  while (true) {
    // Entries read "ms:seq,". The time is raised before use, so sequence number 13 is stored with
    // 180, not 160.
    manager_->calcRtpLoss(7, seq++, ms += 20);
    // The text is delivered on the manager thread, so the loop waits for it now and then. It may
    // run some calls past the limit before it sees the text.
    if (seq % 64 == 0) Flush(1);
    std::lock_guard<std::mutex> lock(mutex);
    if (!texts.empty()) break;
  }
  ASSERT_EQ(1u, texts.size());  // Handed out once; the calls after it started a new record.
  EXPECT_EQ(7u, texts[0].first);
  EXPECT_GE(texts[0].second.size(), 40000u);
  EXPECT_EQ(0u, texts[0].second.find("100:10,120:11,140:12,180:13,"));
  EXPECT_EQ(',', texts[0].second.back());
  // The next call starts a fresh record; clearing drops unfinished ones for good.
  manager_->calcRtpLoss(7, 1, 1);
  manager_->clearRtpLossRecords();
  // Time and number are equal here, so the entries take 4, 6, 8 and then 10 characters, 67780 in
  // total. The limit is passed near i = 4222 and the remaining 27780 characters stay below it,
  // hence exactly one more text.
  for (int i = 0; i < 7000; ++i) manager_->calcRtpLoss(8, static_cast<uint16_t>(i), i);
  Flush();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(8u, texts[1].first);
  EXPECT_EQ(0u, texts[1].second.find("0:0,1:1,")) << texts[1].second.substr(0, 40);  // Not "-5:1," from before the clear.
}

TEST(DataDumpNameTest, TimedFileNamePrefix) {
  // regex_match has to cover the whole string: four digits, five two-digit groups and a
  // three-digit group joined by dashes, then "_" and the text.
  EXPECT_TRUE(std::regex_match(ZRtcDataDumpManage::getTimedFileNamePrefix("up"),
                               std::regex("\\d{4}(-\\d\\d){5}-\\d{3}_up")));
}

}  // namespace
}  // namespace rtc
