// Runs the ffmpeg command-line tool (Debian package) on streams it makes with libx264.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FrameTransformer.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"

namespace sfuclient {
namespace {

using Bytes = std::vector<uint8_t>;
using webrtc::video_coding::EncodedFrame;

// Passed to h264_metadata in front of the "+" in the second test. The parser has to accept this
// identifier, because that test expects GetLastSei to return the text behind it.
constexpr char kUuidText[] = "086f3693-7030-4f2c-6030-21492feee5b8";

struct CommandResult {
  int status;
  std::string output;
};

// Runs `command` through the shell with stderr joined to stdout.
CommandResult RunCommand(const std::string& command) {
  // If popen fails, the caller gets status -1 with no output, so a check for status 0 fails as it
  // does for a failed command.
  CommandResult result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  size_t n;
  // Reads to end of file before pclose: a child with more output than the pipe holds would
  // otherwise block or be cut off.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after a normal exit. A shell that exits with 3 gives 3; one
  // killed by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Bytes ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector, which the tests notice through their
  // count of access units.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // The destructor flushes and closes the file on return, so an ffmpeg started afterwards reads
  // all the bytes.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes keep their start codes, so joining units gives a playable stream again. An IDR slice
// (type 5) sets `key`, an SPS (type 7) sets `hasSps`.
struct AccessUnit {
  Bytes bytes;
  bool key = false;
  bool hasSps = false;
};

// Splits an Annex B stream into access units: a new one starts at an AUD, at SEI/SPS/PPS after a slice, or
// at a slice whose first_mb_in_slice is 0 after a slice.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream) {
  std::vector<AccessUnit> units;
  const auto nalus = webrtc::H264::FindNaluIndices(stream.data(), stream.size());
  bool sliceSeen = false;
  for (size_t i = 0; i < nalus.size(); ++i) {
    const auto& n = nalus[i];
    // The code below reads the header byte and the one after it. A shorter unit is left out of the
    // result entirely.
    if (n.payload_size < 2)
      continue;
    // The low five bits are the unit type: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR slice), 0x41
    // gives 1 (other slice).
    const uint8_t type = stream[n.payload_start_offset] & 0x1F;
    const bool vcl = type >= 1 && type <= 5;
    // first_mb_in_slice is an Exp-Golomb number, and 0 is coded as the single bit 1, so a set top
    // bit means the slice begins a picture.
    const bool firstMb0 = vcl && (stream[n.payload_start_offset + 1] & 0x80);
    // For SPS, PPS, IDR, IDR, P, the SPS opens unit 0 because the list is empty, PPS and both IDR
    // slices join it, and the P slice with first macroblock 0 opens unit 1. The empty check also
    // keeps units.back() valid below.
    const bool starts = units.empty() || type == 9 || (sliceSeen && (type == 6 || type == 7 || type == 8)) ||
                        (sliceSeen && firstMb0);
    if (starts) {
      units.emplace_back();
      sliceSeen = false;
    }
    // A unit runs up to the next start code, so that start code goes with the following unit; the
    // last one runs to the end of the stream.
    const size_t end = i + 1 < nalus.size() ? nalus[i + 1].start_offset : stream.size();
    units.back().bytes.insert(units.back().bytes.end(), stream.begin() + static_cast<long>(n.start_offset),
                              stream.begin() + static_cast<long>(end));
    units.back().key |= type == 5;
    units.back().hasSps |= type == 7;
    sliceSeen |= vcl;
  }
  return units;
}

// Messages with our identifier as ffmpeg's trace_headers filter prints them, in stream order.
std::vector<std::string> TracedMessages(const std::string& trace) {
  std::vector<std::string> messages;
  std::map<int, int> uuid;
  std::string payload;
  bool inMessage = false;
  // Closes the message being collected and keeps its payload only if all identifier bytes match
  // kSeiUuid. Other user data, such as x264's own, is dropped here. Calling it with no open
  // message does nothing.
  auto finish = [&] {
    if (!inMessage)
      return;
    bool ours = uuid.size() == kSeiUuidSize;
    // count() comes first because operator[] would insert a 0 for an absent index, which could
    // pass for a real zero byte.
    for (size_t i = 0; ours && i < kSeiUuidSize; ++i)
      ours = uuid.count(static_cast<int>(i)) && uuid[static_cast<int>(i)] == kSeiUuid[i];
    if (ours)
      messages.push_back(payload);
    uuid.clear();
    payload.clear();
    inMessage = false;
  };
  size_t pos = 0;
  while (pos < trace.size()) {
    size_t eol = trace.find('\n', pos);
    if (eol == std::string::npos)
      eol = trace.size();
    const std::string line = trace.substr(pos, eol - pos);
    pos = eol + 1;
    // The value follows the last "= " on a trace line; lines without one carry no field and are
    // skipped.
    const size_t eq = line.rfind("= ");
    if (eq == std::string::npos)
      continue;
    const int value = std::atoi(line.c_str() + eq + 2);
    const size_t u = line.find("uuid_iso_iec_11578[");
    const size_t p = line.find("user_data_payload_byte[");
    if (u != std::string::npos) {
      // 19 is the length of "uuid_iso_iec_11578[", so the number parsed is the index inside the
      // brackets.
      const int index = std::atoi(line.c_str() + u + 19);
      // Index 0 begins a new identifier, so a message still open is closed first, even if no
      // separating line came between the two.
      if (index == 0) {
        finish();
        inMessage = true;
      }
      uuid[index] = value;
    } else if (p != std::string::npos && inMessage) {
      payload.push_back(static_cast<char>(value));
    } else if (line.find("last_payload_type_byte") != std::string::npos ||
               line.find("nal_unit_type") != std::string::npos) {
      // A new payload type or NAL unit ends the message, so later payload bytes are not added to
      // it.
      finish();
    }
  }
  // The last message may have no line after it that would close it.
  finish();
  return messages;
}

// Owns the frames it receives and keeps them in arrival order, so a test can compare frame i with
// message i after the whole run.
class RecordingSink : public webrtc::TransformedFrameCallback {
 public:
  void OnTransformedFrame(std::unique_ptr<EncodedFrame> frame) override { frames.push_back(std::move(frame)); }
  std::vector<std::unique_ptr<EncodedFrame>> frames;
};

class SeiFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sei-ffmpeg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists. If mkdtemp fails, dir_ stays empty and TearDown, which
    // gtest still runs, removes nothing.
    dir_ = pattern;
    ASSERT_EQ(RunCommand("ffmpeg -version").status, 0) << "ffmpeg is needed (scripts/install-deps.sh installs it)";
  }
  void TearDown() override {
    if (!dir_.empty())
      RunCommand("rm -rf '" + dir_ + "'");
  }

  // A libx264 stream of `frames` frames, a key frame every `gop`, `slices` slices per picture, extra filter
  // options after "-bsf:v".
  std::string Encode(const std::string& name, int frames, int gop, int slices, const std::string& bsf = "") {
    const std::string path = dir_ + "/" + name;
    // -bf 0 turns B-frames off and -f h264 writes the raw Annex B stream that SplitAccessUnits
    // reads. `bsf` goes into single quotes, so it may hold spaces but no single quote.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=30 -frames:v " + std::to_string(frames) +
        " -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(gop) + " -x264-params slices=" +
        std::to_string(slices) + " -pix_fmt yuv420p " + (bsf.empty() ? "" : "-bsf:v '" + bsf + "' ") +
        "-f h264 '" + path + "'";
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << r.output;
    return path;
  }

  // Gives one line with a hash per decoded frame, so equal texts mean equal pictures. Since
  // RunCommand joins stderr, a decoder error also changes the text.
  std::string FrameMd5(const std::string& path) {
    const CommandResult r = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f framemd5 -");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  std::string dir_;
};

TEST_F(SeiFfmpegTest, OurSeiShowsInTheTraceAndPicturesStayTheSame) {
  constexpr int kFrames = 12;
  const std::string input = Encode("in.h264", kFrames, 4, 3);
  const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile(input));
  // Three slices per picture make the splitter prove that it groups slices: 12 units, not one per
  // slice.
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));

  rtc::scoped_refptr<FrameH264SEITransformer> transformer = new rtc::RefCountedObject<FrameH264SEITransformer>();
  rtc::scoped_refptr<rtc::RefCountedObject<RecordingSink>> sink = new rtc::RefCountedObject<RecordingSink>();
  transformer->RegisterTransformedFrameSinkCallback(sink, 1234);
  std::vector<std::string> sent;
  Bytes output;
  for (size_t i = 0; i < units.size(); ++i) {
    // Every third message holds bytes that need emulation prevention.
    std::string text = "message " + std::to_string(i);
    // Applies to messages 2, 5, 8 and 11. The length 8 is explicit because the literal holds zero
    // bytes and would otherwise end after \x01.
    if (i % 3 == 2)
      text += std::string("\x01\x00\x00\x01\x00\x00\x00\x02", 8);
    sent.push_back(text);
    // One message is queued ahead of each frame, which is why message i is expected in frame i and
    // the queue must be empty after the loop.
    ASSERT_TRUE(transformer->QueueSEIMessage(std::make_unique<SeiMsg>(
        5, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()))));
    auto frame = std::make_unique<EncodedFrame>();
    frame->SetEncodedData(webrtc::EncodedImageBuffer::Create(units[i].bytes.data(), units[i].bytes.size()));
    frame->SetFrameType(units[i].key ? webrtc::VideoFrameType::kVideoFrameKey
                                     : webrtc::VideoFrameType::kVideoFrameDelta);
    transformer->TransformFrame(std::move(frame), 1234);
    // The frame must have reached the sink by the time TransformFrame returns; the next line reads
    // it.
    ASSERT_EQ(sink->frames.size(), i + 1);
    const EncodedFrame& out = *sink->frames.back();
    ASSERT_GT(out.size(), units[i].bytes.size()) << "no SEI went into frame " << i;
    output.insert(output.end(), out.data(), out.data() + out.size());
  }
  EXPECT_EQ(transformer->QueuedSEIMessages(), 0u);
  const std::string result = dir_ + "/out.h264";
  WriteFile(result, output);

  // Copying passes the packets through without decoding while the filter logs each header field.
  // There is no "-v error" here because it would hide those log lines.
  const CommandResult trace = RunCommand("ffmpeg -nostdin -i '" + result + "' -c:v copy -bsf:v trace_headers -f null -");
  ASSERT_EQ(trace.status, 0) << trace.output.substr(0, 2000);
  // Matches both "Error" and "error"; ffmpeg can report a damaged unit and still exit with 0.
  EXPECT_EQ(trace.output.find("rror"), std::string::npos) << trace.output.substr(0, 2000);
  EXPECT_EQ(TracedMessages(trace.output), sent);

  // Every slice and parameter set is still there: ffmpeg decodes the same pictures.
  const std::string before = FrameMd5(input);
  // Guards the comparison below: two empty outputs would be equal too.
  EXPECT_NE(before.find("0,"), std::string::npos);
  EXPECT_EQ(FrameMd5(result), before);

  // And our own reader gets each message back (up to its first zero byte).
  webrtc::H264BitstreamParser parser;
  for (size_t i = 0; i < sink->frames.size(); ++i) {
    parser.ParseBitstream(sink->frames[i]->data(), sink->frames[i]->size());
    // Message 2 is cut to "message 2\x01". Where there is no zero byte, find returns npos and
    // substr keeps the whole text.
    EXPECT_EQ(parser.GetLastSei(), std::optional<std::string>(sent[i].substr(0, sent[i].find('\0')))) << i;
  }
}

TEST_F(SeiFfmpegTest, WeReadTheSeiThatFfmpegInserts) {
  const std::string input =
      Encode("meta.h264", 9, 3, 1, std::string("h264_metadata=sei_user_data=") + kUuidText + "+hello from ffmpeg");
  const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile(input));
  ASSERT_EQ(units.size(), 9u);
  webrtc::H264BitstreamParser parser;
  size_t withSps = 0;
  std::vector<std::string> read;
  for (const AccessUnit& unit : units) {
    withSps += unit.hasSps;
    parser.ParseBitstream(unit.bytes.data(), unit.bytes.size());
    // A unit without a message must give no value. If the parser still returned the text of an
    // earlier unit, `read` would grow longer than withSps.
    if (auto text = parser.GetLastSei())
      read.push_back(*text);
  }
  // ffmpeg puts the message into the access units that carry an SPS, the first one behind x264's own
  // user data in the same SEI unit.
  ASSERT_GE(withSps, 1u);
  // With withSps at 0 both lists would be empty and equal, hence the check for at least one SPS
  // before this.
  EXPECT_EQ(read, std::vector<std::string>(withSps, "hello from ffmpeg"));
}

}  // namespace
}  // namespace sfuclient
