/*
 * Checks the dump names, the float conversion and the enciphered writer against real files. The
 * content tests put a file into a scratch directory, close the writer so that buffered bytes reach
 * the file, then decipher it whole and compare the result with the input samples. The
 * generated-name test changes the working directory for its duration, and the time stamp test the
 * process's time zone, so both put back what they found.
 */
#include "rtc_base/pcm_dump.h"
#include "test/peer_skip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "rtc_base/dump_test_util.h"
#include "rtc_base/logging.h"

namespace {

using dump_test::ReadFile;
using dump_test::ScratchDir;

// Keeps the log lines it receives; the lock covers messages logged from other threads while a test
// counts.
class LineSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  int Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(DumpFileNameTest, TimeStampIsLocalTimeWithDashes) {
  const char* saved = getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer getenv gave.
  std::string saved_tz = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  // 42999 microseconds are 42.999 ms; the expected 042 shows that the stamp truncates and does not
  // round.
  int64_t micros = static_cast<int64_t>(timegm(&t)) * 1000000 + 42999;
  EXPECT_EQ("2024-03-05-14-07-09-042", FormatDumpTimeStamp(micros));
  if (saved) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(DumpFileNameTest, PathsCarryDirectoryStampRandomAndSuffix) {
  const std::regex by_ssrc(
      "data/storage/el2/base/files/dump_data/dump_\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}_\\d+_ssrc1234");
  const std::regex by_name(
      "data/storage/el2/base/files/dump_data/dump_\\d{4}(-\\d\\d){5}-\\d{3}_\\d+_audio\\.aecdump");
  // Both calls can fall in the same millisecond, so the names must differ by their random number.
  std::string a = GetDumpFilePathBySsrc(1234), b = GetDumpFilePathBySsrc(1234);
  EXPECT_TRUE(std::regex_match(a, by_ssrc)) << a;
  EXPECT_NE(a, b);  // A new random number per call.
  EXPECT_TRUE(std::regex_match(GetDumpFilePathByName("audio.aecdump"), by_name));
}

TEST(DumpSampleTest, ClampsAndRoundsHalfAwayFromZero) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 2}, {-1.5f, -2}, {2.4f, 2}, {-2.4f, -2}, {40000.f, 32767}, {-40000.f, -32768},
               {32767.4f, 32767}, {-32768.f, -32768}, {0.f, 0}, {0.49f, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.out, rtc::DumpSampleToInt16(c.in)) << c.in;
}

class PcmDumpWriterTest : public ::testing::Test {
 protected:
  std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> s(n);
    // Unsigned arithmetic cut to 16 bits: index 0 gives -9000, and from index 1129, where the
    // result is 32773, values wrap to -32763 and climb again.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i * 37 - 9000);
    return s;
  }
  ScratchDir dir_;
};

TEST_F(PcmDumpWriterTest, FullPathGetsAnSAndEnciphersOneChain) {
  std::string path = dir_.File("x.pcm");
  std::vector<int16_t> samples = Ramp(1600);
  {
    PcmDumpWriter writer;
    writer.WriteSamples(path.c_str(), samples.data(), 800, true);
    // Later names do not matter: the file is already open.
    writer.WriteSamples("ignored", samples.data() + 800, 800, true);
    EXPECT_EQ(path + "s", writer.path());
    // The destructor calls Close again at the end of the scope and finds nothing left to do.
    writer.Close();
  }
  std::vector<uint8_t> file = ReadFile(path + "s");
  // 1600 samples of 2 bytes: enciphering adds no header or padding.
  ASSERT_EQ(3200u, file.size());
  EXPECT_NE(dump_test::Pcm16(samples), file);
  // One pass over the file restores both halves only if the second write continued the first one's
  // chain.
  EXPECT_EQ(dump_test::Pcm16(samples), dump_test::Decipher(file));
}

TEST_F(PcmDumpWriterTest, FrameWritesItsInterleavedSamples) {
  std::string path = dir_.File("frame.pcm");
  std::vector<int16_t> samples = Ramp(960);  // 10 ms of stereo at 48 kHz
  webrtc::AudioFrame frame;
  {
    PcmDumpWriter writer;
    frame.UpdateFrame(0, samples.data(), 480, 48000, 2);
    writer.WriteFrame(path.c_str(), frame, true);
    frame.Mute();
    writer.WriteFrame(path.c_str(), frame, true);
    writer.Close();
  }
  std::vector<int16_t> expected = samples;
  expected.resize(1920, 0);  // the muted frame is silence
  EXPECT_EQ(dump_test::Pcm16(expected), dump_test::Decipher(ReadFile(path + "s")));
}

TEST_F(PcmDumpWriterTest, GeneratedNameEndsInTheStreamName) {
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
  // The dump directory is a relative path here, so the test moves into its scratch directory to
  // keep the file there.
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  ASSERT_EQ(0, std::system("mkdir -p data/storage/el2/base/files/dump_data"));
  PcmDumpWriter writer;
  std::vector<int16_t> samples = Ramp(16);
  writer.WriteSamples("mix48000_2", samples.data(), samples.size(), false);
  std::string path = writer.path();
  writer.Close();
  EXPECT_EQ(0, chdir(saved));
  EXPECT_TRUE(std::regex_match(path, std::regex("data/storage/el2/base/files/dump_data/dump_.*_\\d+_mix48000_2\\.pcms")))
      << path;
  EXPECT_EQ(32u, ReadFile(dir_.path() + "/" + path).size());
}

TEST_F(PcmDumpWriterTest, FloatSamplesAreConvertedInBlocks) {
  std::string path = dir_.File("f");
  std::vector<float> floats(5000);
  std::vector<int16_t> expected(5000);
  for (size_t i = 0; i < floats.size(); ++i) {
    // Odd indexes give halves, which exercise rounding, and from index 4650 (32775) the values
    // pass the 16-bit limit and are clamped; 5000 samples span three blocks.
    floats[i] = static_cast<float>(i) * 13.5f - 30000.f;
    expected[i] = rtc::DumpSampleToInt16(floats[i]);
  }
  PcmDumpWriter writer;
  writer.WriteFloatSamples(path.c_str(), floats.data(), floats.size(), true);
  writer.Close();
  EXPECT_EQ(dump_test::Pcm16(expected), dump_test::Decipher(ReadFile(path + "s")));
}

TEST_F(PcmDumpWriterTest, OpenFailureIsLoggedOnEveryCallAndWritesNothing) {
  LineSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // fopen creates no directories, so opening this path fails on both calls.
  std::string path = dir_.File("missing/dir/y.pcm");
  PcmDumpWriter writer;
  int16_t s[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  writer.WriteSamples(path.c_str(), s, 8, true);
  writer.WriteSamples(path.c_str(), s, 8, true);
  // The sink is a local, so it is detached before the test returns.
  rtc::LogMessage::RemoveLogToStream(&sink);
  EXPECT_EQ(2, sink.Count(" Open Dump File failed "));
  EXPECT_FALSE(writer.is_open());
  EXPECT_FALSE(dump_test::FileExists(path + "s"));
}

TEST_F(PcmDumpWriterTest, EncryptToLeavesTheSourceAlone) {
  PcmDumpWriter writer;
  // 48 bytes are three whole cipher blocks of 16.
  std::vector<uint8_t> src(48, 0x11), dst(48, 0);
  writer.EncryptTo(src.data(), src.size(), dst.data());
  EXPECT_EQ(std::vector<uint8_t>(48, 0x11), src);
  EXPECT_EQ(src, dump_test::Decipher(dst));
}

// The enciphered dump read back with the standard tools: openssl deciphers it, sox reads the samples.
TEST_F(PcmDumpWriterTest, OpensslDeciphersAndSoxReadsTheDump) {
  if (!dump_test::HaveBinary("openssl") || !dump_test::HaveBinary("sox"))
    SKIP_WITHOUT_PEER("openssl or sox is not installed; the tool check cannot run");
  std::string path = dir_.File("tone.pcm");
  std::vector<int16_t> samples = Ramp(960);
  PcmDumpWriter writer;
  // Six separate writes of 320 bytes, which the tools must read back as one stream.
  for (size_t off = 0; off < samples.size(); off += 160) writer.WriteSamples(path.c_str(), samples.data() + off, 160, true);
  writer.Close();
  std::string raw = dir_.File("tone.raw");
  ASSERT_TRUE(dump_test::OpensslDecipher(path + "s", raw));
  std::vector<int> read = dump_test::SoxSamples(raw, dir_.File("tone.dat"));
  // Checked first, so that the indexing below stays within both vectors.
  ASSERT_EQ(samples.size(), read.size());
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], read[i]) << i;
}

}  // namespace
