/*
 * Drives DumpFileWrite and RtpDumpRecorder with small packets and sample blocks, then reads the
 * files back and compares sizes or exact bytes. Writing happens on the dump thread, so a test has
 * to wait before it looks: either the writer's scope ends, which drains and closes its file, or
 * getFileWriteStat runs behind the tasks posted so far. That call also resets the totals shared by
 * the whole process, so the fixture makes it before each test. The expected sizes are built from
 * 39 header bytes plus 8 bytes and the payload for each record.
 */
#include "rtc_base/dump_file_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/dump_test_util.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "test/peer_skip.h"

namespace rtc {
namespace {

using dump_test::ReadFile;

// The length is passed because the text holds zero bytes: built from the bare literal, the string
// would stop after the 23 characters of the first line and lose the 16 zero bytes that follow.
const std::string kHeader("#!rtpplay1.0 0.0.0.0/0\n\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 39);

// Assign's result is ignored on purpose of the callers' sizes: a size above kCapacity still yields
// a usable packet, cut to kCapacity, with rtp_length keeping the full size.
std::unique_ptr<DumpRtpPacket> Packet(size_t size, uint32_t offset_ms, uint8_t fill) {
  auto packet = std::make_unique<DumpRtpPacket>();
  std::vector<uint8_t> bytes(size, fill);
  packet->Assign(bytes.data(), bytes.size(), offset_ms);
  return packet;
}

// Counts the log messages that contain the needle. The mutex is needed because a message can be
// logged on the dump thread while the test thread reads the count.
class CountingSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.find(needle_) != std::string::npos) ++count_;
  }
  explicit CountingSink(std::string needle) : needle_(std::move(needle)) {}
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::string needle_;
  int count_ = 0;
};

class DumpFileWriteTest : public ::testing::Test {
 protected:
  // Discards failures and drops left by earlier tests, which would otherwise add to the exact
  // counts expected below.
  void SetUp() override { DumpFileWrite::getFileWriteStat(nullptr, nullptr, nullptr); }
  // As a fixture member it outlives the writers declared in test bodies, so their files are closed
  // before the directory is removed.
  dump_test::ScratchDir dir_;
};

TEST_F(DumpFileWriteTest, RtpDumpHeaderAndRecordMatchTheFormat) {
  std::string base = dir_.File("a.rtp");
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetFilePath(base);
    auto packet = Packet(100, 5, 0xab);
    writer.WriteRtpPacket(std::move(packet));
  }
  std::vector<uint8_t> file = ReadFile(base + "_0");
  ASSERT_EQ(39u + 8 + 100, file.size());
  EXPECT_EQ(kHeader, std::string(file.begin(), file.begin() + 39));
  // Big-endian fields: 0x006C is 108, the 100 payload bytes plus this 8-byte header; 0x0064 is the
  // RTP length 100; the last four bytes are the offset of 5 ms.
  const std::vector<uint8_t> record_header = {0x00, 0x6C, 0x00, 0x64, 0x00, 0x00, 0x00, 0x05};
  EXPECT_EQ(record_header, std::vector<uint8_t>(file.begin() + 39, file.begin() + 47));
  EXPECT_EQ(std::vector<uint8_t>(100, 0xab), std::vector<uint8_t>(file.begin() + 47, file.end()));
}

// A receiver's recorder: no file before the first packet, then one record per packet, timed from the first.
TEST_F(DumpFileWriteTest, RecorderStartsAtTheFirstPacketAndTimesFromIt) {
  const std::string base = dir_.File("r.rtp");
  {
    RtpDumpRecorder recorder(base);
    // An empty task run synchronously on the dump thread. Whatever was posted earlier has finished
    // by then, so the missing file below is not just a matter of timing.
    DumpFileWrite::DumpThread()->Invoke<void>(RTC_FROM_HERE, [] {});
    EXPECT_FALSE(dump_test::FileExists(base + "_0"));
    const std::vector<uint8_t> packet(12, 0x80);
    recorder.Record(packet.data(), packet.size(), 5000);
    recorder.Record(packet.data(), packet.size(), 5020);
  }
  const std::vector<uint8_t> file = ReadFile(base + "_0");
  ASSERT_EQ(file.size(), 39u + 2 * (8 + 12));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 39), kHeader);
  // Second record: length 20, RTP length 12, offset 20 ms (big-endian).
  const std::vector<uint8_t> second(file.begin() + 39 + 20, file.begin() + 39 + 28);
  EXPECT_EQ(second, (std::vector<uint8_t>{0, 20, 0, 12, 0, 0, 0, 20}));
}

TEST_F(DumpFileWriteTest, RtpLengthIsItsLow16BitsAndLongPacketsAreCut) {
  std::string base = dir_.File("b.rtp");
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetFilePath(base);
    auto packet = Packet(DumpRtpPacket::kCapacity + 100, 0x01020304, 1);
    EXPECT_EQ(DumpRtpPacket::kCapacity, packet->length);
    // Overrides the 2148 that Assign stored, so that the value no longer fits 16 bits: 0x12345
    // must appear in the record as 0x2345.
    packet->rtp_length = 0x12345;
    writer.WriteRtpPacket(std::move(packet));
  }
  std::vector<uint8_t> file = ReadFile(base + "_0");
  ASSERT_EQ(39 + 8 + DumpRtpPacket::kCapacity, file.size());
  // The record length follows the cut payload, not rtp_length: 2048 + 8 = 2056, or 0x0808.
  const size_t plen = DumpRtpPacket::kCapacity + 8;
  const std::vector<uint8_t> record_header = {static_cast<uint8_t>(plen >> 8), static_cast<uint8_t>(plen), 0x23, 0x45,
                                              0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(record_header, std::vector<uint8_t>(file.begin() + 39, file.begin() + 47));
}

TEST_F(DumpFileWriteTest, RotatesWhenTheFileReachesTheLimit) {
  EXPECT_EQ(52428800, DumpFileWrite::kDefaultFileSizeLimit);
  std::string base = dir_.File("r.rtp");
  {
    // 39 + 3 * 108 = 363 bytes reach the limit of 300 with the third packet.
    DumpFileWrite writer(DumpFileWrite::kRtpDump, 300);
    writer.SetFilePath(base);
    // The offset doubles as a packet number. Two records make 39 + 216 = 255 bytes, still under
    // 300, so the third goes into the same file whole and only the fourth opens the next one.
    for (int i = 0; i < 4; ++i) writer.WriteRtpPacket(Packet(100, i, static_cast<uint8_t>(i)));
  }
  std::vector<uint8_t> first = ReadFile(base + "_0"), second = ReadFile(base + "_1");
  EXPECT_EQ(363u, first.size());
  ASSERT_EQ(39u + 108, second.size());
  EXPECT_EQ(kHeader, std::string(second.begin(), second.begin() + 39));
  EXPECT_EQ(3, second[39 + 7]);  // The fourth packet's offset.
  EXPECT_FALSE(dump_test::FileExists(base + "_2"));
}

TEST_F(DumpFileWriteTest, CloseFileMovesToTheNextIndex) {
  std::string base = dir_.File("c.rtp");
  DumpFileWrite writer(DumpFileWrite::kRtpDump);
  writer.SetFilePath(base);
  writer.WriteRtpPacket(Packet(10, 0, 0));
  writer.CloseFile();
  // Records are queued at once, so let the close happen before the next one comes.
  DumpFileWrite::getFileWriteStat(nullptr, nullptr);
  writer.WriteRtpPacket(Packet(10, 0, 0));
  writer.CloseFile();
  // The writer is still alive here, so this wait and the close before it are what make both files
  // complete for reading.
  DumpFileWrite::getFileWriteStat(nullptr, nullptr);  // Waits for the dump thread.
  EXPECT_EQ(39u + 18, ReadFile(base + "_0").size());
  EXPECT_EQ(39u + 18, ReadFile(base + "_1").size());  // With its own header.
}

TEST_F(DumpFileWriteTest, SamplesAreRoundedClampedLittleEndian) {
  std::string base = dir_.File("s.pcm");
  {
    DumpFileWrite writer(DumpFileWrite::kSampleStream);
    writer.SetFilePath(base);
    // The halves tell rounding from truncation, which would give 1 and -1. The last two lie
    // outside the 16-bit range and must stop at its ends instead of wrapping.
    const float samples[] = {1.5f, -1.5f, 40000.f, -40000.f};
    writer.WriteSamples(samples, 4);
  }
  EXPECT_EQ(dump_test::Pcm16({2, -2, 32767, -32768}), ReadFile(base + "_0"));
}

// Every rotated file starts its own chain from the dump IV, so each deciphers on its own.
TEST_F(DumpFileWriteTest, EachRotatedFileDeciphersOnItsOwn) {
  std::string base = dir_.File("e.pcm");
  std::vector<float> block(32);
  std::vector<std::vector<int16_t>> expected(3);
  {
    // One block of 32 samples is 64 bytes, exactly this limit and four whole cipher blocks, so
    // each WriteSamples call fills one file.
    DumpFileWrite writer(DumpFileWrite::kSampleStream, 64);
    writer.SetFilePath(base);
    writer.SetCrypt(true);
    for (int f = 0; f < 3; ++f) {
      for (int i = 0; i < 32; ++i) {
        block[i] = static_cast<float>(f * 1000 + i * 7);
        expected[f].push_back(static_cast<int16_t>(f * 1000 + i * 7));
      }
      writer.WriteSamples(block.data(), block.size());
    }
  }
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> file = ReadFile(base + "_" + std::to_string(f));
    // Shows that the file really is enciphered; without this, a cipher that did nothing on both
    // sides would pass the next check.
    EXPECT_NE(dump_test::Pcm16(expected[f]), file);
    EXPECT_EQ(dump_test::Pcm16(expected[f]), dump_test::Decipher(file)) << "file " << f;
  }
  if (!dump_test::HaveBinary("openssl") || !dump_test::HaveBinary("sox"))
    SKIP_WITHOUT_PEER("openssl or sox is not installed; the tool check cannot run");
  // The third file is the telling one: had the chain run on from the earlier files, deciphering
  // from the dump IV would garble its first 16 bytes, that is 8 samples.
  ASSERT_TRUE(dump_test::OpensslDecipher(base + "_2", dir_.File("e2.raw")));
  std::vector<int> read = dump_test::SoxSamples(dir_.File("e2.raw"), dir_.File("e2.dat"));
  ASSERT_EQ(32u, read.size());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(expected[2][i], read[i]);
}

TEST_F(DumpFileWriteTest, WithoutPathTheBoundDropsAndTheCountFollowsTheNextWrite) {
  std::string base = dir_.File("q.rtp");
  DumpFileWrite writer(DumpFileWrite::kRtpDump);
  // With no path set the records stay queued. The default bound is 100, so the 101st is freed and
  // counted as dropped.
  for (int i = 0; i < 101; ++i) writer.WriteRtpPacket(Packet(10, i, 0));
  // The odd starting values show which outputs the call touches: us must keep its -7, while
  // dropped must change from -1 to 0.
  int64_t us = -7, dropped = -1;
  DumpFileWrite::getFileWriteStat(&us, &dropped);
  EXPECT_EQ(-7, us);  // Nothing written: left as it was.
  // The drop has already happened, but it reaches the process-wide total only with the next write,
  // so it shows up in the second reading.
  EXPECT_EQ(0, dropped);
  writer.SetFilePath(base);
  writer.CloseFile();  // Drains the 100 waiting records.
  DumpFileWrite::getFileWriteStat(&us, &dropped);
  EXPECT_EQ(1, dropped);
  EXPECT_GE(us, 0);
  EXPECT_EQ(39u + 100 * 18, ReadFile(base + "_0").size());
}

TEST_F(DumpFileWriteTest, DisabledSwitchFreesRecordsWithoutFiles) {
  std::string base = dir_.File("d.rtp");
  // The switch covers the whole process, so it has to be turned off again below or later tests
  // would get no files.
  DumpFileWrite::setDumpDisable(true);
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetFilePath(base);
    writer.WriteRtpPacket(Packet(10, 0, 0));
  }
  DumpFileWrite::setDumpDisable(false);
  EXPECT_FALSE(dump_test::FileExists(base + "_0"));
}

TEST_F(DumpFileWriteTest, UnwritableDirectoryIsReportedOnceAndCountedAsFailures) {
  CountingSink sink("DumpFileWrite cannot open");
  LogMessage::AddLogToStream(&sink, LS_INFO);
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetFilePath(dir_.File("no/such/dir/u.rtp"));
    // Each of the five records counts as a failure, yet the failed open is logged once.
    for (int i = 0; i < 5; ++i) writer.WriteRtpPacket(Packet(10, 0, 0));
  }
  // The sink lives on this test's stack and must be unregistered before it goes away. The writer
  // is already gone, so its messages have been counted.
  LogMessage::RemoveLogToStream(&sink);
  int64_t us = 0, dropped = 0, failed = 0;
  DumpFileWrite::getFileWriteStat(&us, &dropped, &failed);
  EXPECT_EQ(1, sink.count());
  EXPECT_EQ(5, failed);
}

// A disk that refuses the bytes: they are failures, not written bytes.
TEST_F(DumpFileWriteTest, FailedWritesAreCountedAsFailures) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  std::string base = dir_.File("full.rtp");
  // The link sits at the name the writer will open first. Opening /dev/full succeeds, but the
  // device refuses the data with a "no space" error.
  ASSERT_EQ(0, symlink("/dev/full", (base + "_0").c_str()));
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetFilePath(base);
    writer.SetMaxQueueSize(0);
    // The new bound is set by a posted task; without this wait the 200 packets could still meet
    // the old bound of 100 and be dropped.
    DumpFileWrite::getFileWriteStat(nullptr, nullptr);
    for (int i = 0; i < 200; ++i) writer.WriteRtpPacket(Packet(500, 0, 0));
  }
  int64_t us = 0, dropped = 0, failed = 0;
  DumpFileWrite::getFileWriteStat(&us, &dropped, &failed);
  // The exact number is left open, because stdio buffering decides which writes see the error. The
  // 200 records of 508 bytes are meant to overrun that buffer.
  EXPECT_GT(failed, 0);
}

TEST_F(DumpFileWriteTest, ConcurrentProducersLoseNothingWithoutBound) {
  std::string base = dir_.File("m.rtp");
  {
    DumpFileWrite writer(DumpFileWrite::kRtpDump);
    writer.SetMaxQueueSize(0);
    writer.SetFilePath(base);
    DumpFileWrite::getFileWriteStat(nullptr, nullptr);  // The bound is lifted on the dump thread.
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&writer, t] {
        for (int i = 0; i < 250; ++i) writer.WriteRtpPacket(Packet(20, i, static_cast<uint8_t>(t)));
      });
    }
    // The producers hold a reference to the writer, so they must end before its scope does.
    for (auto& p : producers) p.join();
  }
  // Four threads with 250 packets each give 1000 records of 8 + 20 bytes. The size is checked
  // rather than the order, since the threads may interleave in any way.
  EXPECT_EQ(39u + 1000 * 28, ReadFile(base + "_0").size());
}

TEST_F(DumpFileWriteTest, OtherKindsFreeTheirRecordsUnwritten) {
  std::string base = dir_.File("k");
  {
    // 7 is neither kSampleStream nor kRtpDump; the constructor takes a plain integer, so such a
    // kind can be passed. Its records are freed and not even an empty file may appear.
    DumpFileWrite writer(7);
    writer.SetFilePath(base);
    writer.WriteRtpPacket(Packet(10, 0, 0));
  }
  EXPECT_FALSE(dump_test::FileExists(base + "_0"));
}

}  // namespace
}  // namespace rtc
