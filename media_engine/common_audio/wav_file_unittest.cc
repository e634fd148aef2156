/*
 * Assembles WAV files byte by byte from a description whose fields may contradict each other, and
 * checks what the reader makes of them. Wav::Bytes lays out the file, MemoryFile puts it in a
 * temporary file, and ReadAll drains the reader in small pieces. Sample i has the value i × 7, so
 * a read from the wrong offset shows in the values and not just in the count. The other tests
 * cover ReadWavHeader on a format WavReader refuses, and opening without a file.
 */
#include "common_audio/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace webrtc {
namespace wav_file_unittest {
namespace {

// Low byte first; bits above the lower 16 are dropped, which lets callers pass wider values.
void Put16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(v & 0xFF);
  b->push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies exactly four characters, so a tag must be at least that long; no terminator is written.
void PutTag(std::vector<uint8_t>* b, const char* tag) { b->insert(b->end(), tag, tag + 4); }

// A WAV file whose every figure can lie.
struct Wav {
  uint16_t format = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  int block_align = -1;  // -1: channels x bytes
  // Changes the claimed size alone: the body stays 16 bytes. Ignored for an extensible header,
  // which claims 40.
  uint32_t fmt_size = 16;
  bool extensible = false;
  bool standard_guid = true;
  std::vector<uint8_t> before_fmt;  // whole chunks placed ahead of "fmt "
  bool data_first = false;          // "data" ahead of "fmt "
  size_t samples = 160;             // 16-bit samples written
  int64_t data_size = -1;           // -1: what was written
  size_t cut = 0;                   // bytes cut off the end

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> fmt;
    Put16(&fmt, extensible ? 0xFFFE : format);
    Put16(&fmt, channels);
    Put32(&fmt, rate);
    const uint32_t align = block_align >= 0 ? static_cast<uint32_t>(block_align) : channels * (bits / 8u);
    // The byte rate, which ParseFmt does not look at.
    Put32(&fmt, rate * align);
    Put16(&fmt, align);
    Put16(&fmt, bits);
    uint32_t size = fmt_size;
    if (extensible) {
      // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for
      // the GUID. With the 16 basic bytes and this 2-byte length that makes 40.
      Put16(&fmt, 22);
      Put16(&fmt, bits);
      Put32(&fmt, 0);
      Put16(&fmt, format);
      const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      fmt.insert(fmt.end(), tail, tail + 14);
      // One flipped bit in the last GUID byte is enough to fail the comparison with the standard
      // tail.
      if (!standard_guid) fmt.back() ^= 1;
      size = 40;
    }
    std::vector<uint8_t> fmt_chunk;
    PutTag(&fmt_chunk, "fmt ");
    Put32(&fmt_chunk, size);
    fmt_chunk.insert(fmt_chunk.end(), fmt.begin(), fmt.end());
    std::vector<uint8_t> data_chunk;
    PutTag(&data_chunk, "data");
    Put32(&data_chunk, data_size >= 0 ? static_cast<uint32_t>(data_size) : static_cast<uint32_t>(samples * 2));
    // The samples are written as 16-bit values whatever `bits` says, so the default 160 make 320
    // bytes of data in every format.
    for (size_t i = 0; i < samples; ++i) Put16(&data_chunk, static_cast<uint16_t>(i * 7));
    std::vector<uint8_t> out;
    PutTag(&out, "RIFF");
    Put32(&out, 0x7FFFFFFF);  // nobody trusts the RIFF size
    PutTag(&out, "WAVE");
    out.insert(out.end(), before_fmt.begin(), before_fmt.end());
    if (data_first) out.insert(out.end(), data_chunk.begin(), data_chunk.end());
    out.insert(out.end(), fmt_chunk.begin(), fmt_chunk.end());
    if (!data_first) out.insert(out.end(), data_chunk.begin(), data_chunk.end());
    // The cut is limited to the file's length, so an oversized value gives an empty file.
    out.resize(out.size() - std::min(cut, out.size()));
    return out;
  }
};

// `size` is what the chunk claims and `body` what it really holds; a pad byte has to be counted in
// `body`.
std::vector<uint8_t> Chunk(const char* tag, uint32_t size, size_t body) {
  std::vector<uint8_t> c;
  PutTag(&c, tag);
  Put32(&c, size);
  c.resize(c.size() + body, 0);
  return c;
}

// The caller gets ownership. A temporary file from tmpfile is deleted when it is closed.
FILE* MemoryFile(const std::vector<uint8_t>& bytes) {
  FILE* f = std::tmpfile();
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  if (f) std::rewind(f);
  return f;
}

// Every sample the reader gives, in reads of an awkward size.
std::vector<int16_t> ReadAll(WavReader* reader) {
  std::vector<int16_t> all;
  // 37 does not divide 160: four full reads give 148 samples and the fifth gives 12, so a short
  // last read is exercised too.
  int16_t buf[37];
  while (size_t n = reader->ReadSamples(37, buf)) all.insert(all.end(), buf, buf + n);
  return all;
}

TEST(WavReaderTest, HeadersThatLieAreRefusedOrCutNeverOverread) {
  struct Case {
    const char* name;
    Wav wav;
    bool opens;
    size_t samples;  // what the reader yields when it opens
  };
  Wav plain;
  Wav long_data = plain;
  long_data.data_size = 1 << 30;
  Wav cut_mid_sample = plain;
  // Leaves 317 of the 320 data bytes, which is 158 whole samples and one stray byte.
  cut_mid_sample.cut = 3;
  Wav odd_size = plain;
  odd_size.channels = 2;
  // The bytes are there, but 317 is no multiple of the 4-byte stereo frame: 79 frames remain.
  odd_size.data_size = 317;
  Wav quad = plain;
  quad.channels = 4;
  quad.extensible = true;
  Wav odd_guid = quad;
  odd_guid.standard_guid = false;
  Wav with_list = plain;
  with_list.before_fmt = Chunk("LIST", 3, 4);  // odd size, padded
  Wav huge_fmt = plain;
  // The first 16 bytes are valid and 40 can be read, as the data chunk follows, so ParseFmt
  // accepts them. The refusal comes from skipping the rest, which runs past the end.
  huge_fmt.fmt_size = 0xFFFFFFF0;
  Wav short_fmt = plain;
  short_fmt.fmt_size = 14;
  Wav chunk_past_end = plain;
  chunk_past_end.before_fmt = Chunk("junk", 0x7FFFFFF0, 8);
  Wav bad_align = plain;
  bad_align.block_align = 3;
  Wav no_channels = plain;
  // The block size becomes 0 as well and agrees with 0 channels, so the explicit zero check has to
  // catch this one.
  no_channels.channels = 0;
  Wav no_rate = plain;
  no_rate.rate = 0;
  Wav data_first = plain;
  data_first.data_first = true;
  Wav float32 = plain;
  float32.format = 3;
  float32.bits = 32;
  Wav pcm24 = plain;
  // Passes the PCM tag check and is refused for its 3 bytes per sample.
  pcm24.bits = 24;
  Wav nothing = plain;
  nothing.cut = 100000;
  Wav header_only = plain;
  // The plain file has 364 bytes; removing 344 leaves the 12-byte RIFF header and the 8-byte chunk
  // header, with no format fields behind them.
  header_only.cut = 16 + 8 + 320;  // ends inside the "fmt " chunk

  const Case cases[] = {
      {"plain", plain, true, 160},
      {"data size beyond the file", long_data, true, 160},
      {"cut inside a sample", cut_mid_sample, true, 158},
      {"data of no whole frames at its end", odd_size, true, 158},
      {"extensible, four channels", quad, true, 160},
      {"extensible, unknown sub-format", odd_guid, false, 0},
      {"unknown chunk with a pad byte first", with_list, true, 160},
      {"fmt chunk claiming 4 GB", huge_fmt, false, 0},
      {"fmt chunk too short", short_fmt, false, 0},
      {"chunk running past the end", chunk_past_end, false, 0},
      {"block size that is not channels x bytes", bad_align, false, 0},
      {"no channels", no_channels, false, 0},
      {"rate 0", no_rate, false, 0},
      {"data before fmt", data_first, false, 0},
      {"32-bit float", float32, false, 0},
      {"24-bit", pcm24, false, 0},
      {"empty file", nothing, false, 0},
      {"cut inside fmt", header_only, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.wav.Bytes();
    // The reader takes over the file and closes it, also when the header is refused, so the test
    // does not close it.
    std::unique_ptr<WavReader> reader = WavReader::FromFile(MemoryFile(bytes));
    ASSERT_EQ(reader != nullptr, c.opens);
    if (!reader) continue;
    EXPECT_EQ(reader->num_samples(), c.samples);
    EXPECT_EQ(reader->num_channels(), c.wav.channels);
    const std::vector<int16_t> all = ReadAll(reader.get());
    ASSERT_EQ(all.size(), c.samples);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int16_t>(i * 7)) << i;
    EXPECT_EQ(reader->ReadSamples(10, nullptr), 0u);
  }
}

TEST(WavReaderTest, TheHeaderFiguresOfOtherFormatsAreStillRead) {
  Wav float32;
  float32.format = 3;
  float32.bits = 32;
  float32.channels = 2;
  float32.rate = 44100;
  FILE* f = MemoryFile(float32.Bytes());
  WavFormat format;
  ASSERT_TRUE(ReadWavHeader(f, &format));
  EXPECT_EQ(format.format, 3);
  EXPECT_EQ(format.bytes_per_sample, 4u);
  EXPECT_EQ(format.num_channels, 2u);
  EXPECT_EQ(format.sample_rate, 44100);
  EXPECT_EQ(format.num_samples, 80u);  // 320 bytes of 4-byte samples
  // ReadWavHeader leaves ownership with the caller, unlike WavReader::FromFile.
  std::fclose(f);
}

TEST(WavReaderTest, AMissingFileIsNoReader) {
  EXPECT_EQ(WavReader::Open("/nonexistent/brisvel.wav"), nullptr);
  EXPECT_EQ(WavReader::FromFile(nullptr), nullptr);
}

}  // namespace
}  // namespace wav_file_unittest
}  // namespace webrtc
