// Opus against ffmpeg: our packets decoded by ffmpeg's own Opus decoder, and streams from ffmpeg's
// encoders (libopus and its native one) played through our jitter buffer; the tones must come out whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/ogg_opus.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// The status is the exit code, or -1 when the command could not be started or did not exit
// normally, such as when a signal ended it.
struct CommandResult {
  int status;
  std::string output;
};

CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, ""};
  // The command goes through the shell, which is why the tests quote their paths. Error output is
  // merged in so that a failed assertion can print ffmpeg's own message.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  // Reached only after the pipe has been read to its end, so the child cannot be left blocked on a
  // full pipe while this waits for it.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OpusFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/opus-ffmpeg-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // dir_ is set only once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(RunCommand("ffmpeg -version").status, 0) << "ffmpeg is needed (scripts/install-deps.sh installs it)";
  }
  void TearDown() override {
    // dir_ is still empty when SetUp failed to make the directory; there is nothing to remove
    // then.
    if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "'");
  }
  std::string dir_;
};

TEST_F(OpusFfmpegTest, FfmpegDecodesOurStereoPackets) {
  struct Case {
    int frame_ms;
    bool fec;
    bool dtx;
  };
  // The frame lengths are 20, 10 and 60 ms while the input always comes in 10 ms blocks, so the
  // encoder has to gather 2, 1 or 6 blocks for a packet.
  for (const Case& c : {Case{20, false, false}, Case{10, true, false}, Case{60, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.frame_ms << " ms fec=" << c.fec << " dtx=" << c.dtx);
    AudioEncoderOpusConfig config;
    config.num_channels = 2;
    config.bitrate_bps = 96000;
    config.frame_size_ms = c.frame_ms;
    config.fec_enabled = c.fec;
    config.packet_loss_percent = c.fec ? 10 : 0;
    config.dtx_enabled = c.dtx;
    config.application = AudioEncoderOpusConfig::ApplicationMode::kAudio;
    auto enc = AudioEncoderOpusImpl::Create(config, 111);
    ASSERT_TRUE(enc);
    // The left channel gets 600 Hz and the right 1200 Hz, so swapped or merged channels fail the
    // peak check.
    auto pcm = brisvel_test::MakeTone(600, 48000, 48000 * 2, 2, 12000, 0, true);
    brisvel_test::OggOpusWriter ogg(2);
    for (size_t i = 0; i < 200; ++i) {
      rtc::Buffer out;
      // A block is 480 frames, or 960 interleaved samples; the timestamp counts frames, so it
      // advances by 480 and not by 960.
      auto info = enc->Encode(static_cast<uint32_t>(i * 480), rtc::ArrayView<const int16_t>(pcm.data() + i * 960, 960), &out);
      // Blocks that only fill up a frame return no bytes and add no page. At 48 samples per
      // millisecond a 20 ms packet counts as 960.
      if (info.encoded_bytes > 0) ogg.AddPacket(std::vector<uint8_t>(out.data(), out.data() + out.size()), c.frame_ms * 48);
    }
    const std::string in = dir_ + "/ours.opus", raw = dir_ + "/ours.raw";
    auto bytes = ogg.Finish();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ffmpeg's native decoder, not libopus: an independent reading of the bitstream.
    auto r = RunCommand("ffmpeg -y -v error -c:a opus -i '" + in + "' -f s16le -ar 48000 -ac 2 '" + raw + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    auto data = ReadFile(raw);
    std::vector<int16_t> samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), samples.size() * 2);
    // More than one second of stereo, which keeps the slice below in range: it ends at frame 9600
    // + 32768 = 42368.
    ASSERT_GT(samples.size(), 2u * 48000u);
    // Skips the first 0.2 s, where the codec settles. The length is a power of two, so Analyse
    // uses all of it, with bins about 1.5 Hz apart.
    std::vector<int16_t> mid(samples.begin() + 2 * 9600, samples.begin() + 2 * 9600 + 2 * 32768);
    for (size_t ch = 0; ch < 2; ++ch) {
      auto s = brisvel_test::Analyse(mid, 2, ch, 48000);
      EXPECT_NEAR(s.peak_hz, 600.0 * (ch + 1), 10) << ch;
      // A sine's RMS is its amplitude over the square root of two, here about 8485, with 20
      // percent allowed either way.
      EXPECT_NEAR(s.rms, 12000 * 0.7071, 12000 * 0.7071 * 0.2) << ch;
    }
  }
}

// DTX with the limit of 2 on silence after a tone: what we send is the tone, then a marking frame, one
// frame left out and a coded frame, again and again; ffmpeg's own decoder reads every sent packet (the
// markers too) as 20 ms, the tone as the tone and the silence as silence.
TEST_F(OpusFfmpegTest, FfmpegDecodesTheDtxLimitsPacketPattern) {
  SetOpusMaxConsecutiveDtx(2);
  AudioEncoderOpusConfig config;
  config.dtx_enabled = true;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  ASSERT_TRUE(enc);
  const std::vector<int16_t> tone = brisvel_test::MakeTone(700, 48000, 48000, 1, 10000);
  brisvel_test::OggOpusWriter ogg(1);
  std::string pattern;
  size_t sent = 0;
  for (int i = 0; i < 400; ++i) {  // 1 s of tone, 3 s of silence, in 10 ms blocks
    std::vector<int16_t> block(480, 0);
    // The 100 tone blocks of 480 samples use up exactly the 48000 samples generated; later blocks
    // stay zero.
    if (i < 100) std::copy(tone.begin() + i * 480, tone.begin() + (i + 1) * 480, block.begin());
    rtc::Buffer out;
    const auto info = enc->Encode(static_cast<uint32_t>(i * 480), block, &out);
    // Two 10 ms blocks make a 20 ms frame, so only odd blocks can finish one. Skipping the even
    // ones keeps '-' for frames really left out and gives one letter per frame, 200 in all.
    if (i % 2 == 0) continue;
    // '-' is a frame with nothing to send, 'm' a marker of one or two bytes and 'c' a coded frame.
    pattern += info.encoded_bytes == 0 ? '-' : info.encoded_bytes <= 2 ? 'm' : 'c';
    if (info.encoded_bytes == 0) continue;
    // The position grows only with sent packets, so frames left out take no time in the file and
    // the decoded length follows the sent count.
    ogg.AddPacket(std::vector<uint8_t>(out.data(), out.data() + out.size()), 960);
    ++sent;
  }
  const size_t mark = pattern.find('m');
  ASSERT_NE(mark, std::string::npos) << pattern;
  // One second of tone is 50 frames, so a marker at a lower index would mean that DTX cut into the
  // tone.
  ASSERT_GE(mark, 50u) << "the tone is coded whole: " << pattern;
  std::string want;
  while (want.size() < pattern.size() - mark) want += "m-c";
  // The repeated pattern may overshoot, so it is cut to the tail's length: 7 frames would be
  // compared with m-cm-cm.
  want.resize(pattern.size() - mark);
  EXPECT_EQ(pattern.substr(mark), want);

  const std::string in = dir_ + "/dtx.opus", raw = dir_ + "/dtx.raw";
  const auto bytes = ogg.Finish();
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto r = RunCommand("ffmpeg -y -v error -c:a opus -i '" + in + "' -f s16le -ar 48000 -ac 1 '" + raw + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "") << "no complaint about any packet";
  const auto data = ReadFile(raw);
  std::vector<int16_t> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  // Every sent packet is 20 ms; ffmpeg trims the encoder's look-ahead from the start.
  EXPECT_NEAR(static_cast<double>(samples.size()), sent * 960.0, 960.0);
  ASSERT_GT(samples.size(), 48000u);
  // Samples 4800 to 37568 lie well inside the first second, which is all tone.
  const std::vector<int16_t> coded(samples.begin() + 4800, samples.begin() + 4800 + 32768);
  EXPECT_NEAR(brisvel_test::Analyse(coded, 1, 0, 48000).peak_hz, 700.0, 10.0);
  // The last half second comes from packets sent long after the tone ended, so only silence is
  // measured.
  const std::vector<int16_t> quiet(samples.end() - 24000, samples.end());
  EXPECT_LT(brisvel_test::Analyse(quiet, 1, 0, 48000).rms, 100.0);
}

TEST_F(OpusFfmpegTest, FfmpegStreamsPlayThroughOurJitterBuffer) {
  struct Case {
    const char* encoder;
    int channels;
  };
  // ffmpeg marks its native Opus encoder as experimental and refuses it without -strict -2.
  for (const Case& c : {Case{"libopus -b:a 64k", 2}, Case{"opus -strict -2 -b:a 96k", 2}, Case{"libopus -b:a 24k", 1}}) {
    SCOPED_TRACE(c.encoder);
    const std::string file = dir_ + "/theirs.opus";
    auto r = RunCommand("ffmpeg -y -v error -f lavfi -i 'sine=frequency=750:sample_rate=48000:duration=3' -ac " +
                        std::to_string(c.channels) + " -c:a " + c.encoder + " '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    auto packets = brisvel_test::ReadOggPackets(ReadFile(file));
    ASSERT_GT(packets.size(), 50u);
    ASSERT_EQ(std::string(packets[0].begin(), packets[0].begin() + 8), "OpusHead");

    // NetEq and the pull loop below share this clock, so the test runs on media time and never
    // waits.
    SimulatedClock clock(Timestamp::Millis(0));
    auto neteq = NetEq::Create(NetEq::Config(), &clock, CreateBuiltinAudioDecoderFactory());
    // Opus is named with 2 channels even for mono; the stereo parameter is what selects the
    // decoder's output channels.
    ASSERT_TRUE(neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2, {{"stereo", c.channels == 2 ? "1" : "0"}})));
    // Only asked for packet durations; the audio itself is decoded inside NetEq.
    AudioDecoderOpusImpl probe(2);
    uint32_t ts = 0;
    uint16_t seq = 0;
    std::vector<int16_t> out;
    int inserted = 0;
    int64_t due_ms = 0;
    // Packets 0 and 1 are the OpusHead and OpusTags headers, not audio.
    for (size_t i = 2; i < packets.size(); ++i) {
      RTPHeader h;
      h.payloadType = 111;
      h.sequenceNumber = seq++;
      h.timestamp = ts;
      if (neteq->InsertPacket(h, packets[i]) == 0) ++inserted;
      const int dur = probe.PacketDuration(packets[i].data(), packets[i].size());
      ASSERT_GT(dur, 0);
      // The RTP timestamp runs at 48 kHz, so a 20 ms packet moves it by 960 and due_ms by 20,
      // which allows two pulls of 10 ms.
      ts += static_cast<uint32_t>(dur);
      due_ms += dur / 48;
      // Pull in real time: one 10 ms frame per 10 ms of media delivered.
      while (clock.TimeInMilliseconds() + 10 <= due_ms) {
        AudioFrame f;
        ASSERT_EQ(neteq->GetAudio(&f, nullptr), 0);
        ASSERT_EQ(f.samples_per_channel_, 480u);
        out.insert(out.end(), f.data(), f.data() + f.samples());
        clock.AdvanceTimeMilliseconds(10);
      }
    }
    EXPECT_EQ(inserted, static_cast<int>(packets.size()) - 2);
    const size_t ch = static_cast<size_t>(c.channels);
    // Over two seconds per channel, enough for the slice below, which ends at frame 24000 + 65536
    // = 89536.
    ASSERT_GT(out.size(), ch * 48000 * 2);
    std::vector<int16_t> mid(out.begin() + static_cast<std::ptrdiff_t>(ch * 24000), out.begin() + static_cast<std::ptrdiff_t>(ch * (24000 + 65536)));
    auto s = brisvel_test::Analyse(mid, ch, 0, 48000);
    EXPECT_NEAR(s.peak_hz, 750.0, 10);
    EXPECT_GT(s.purity_db, 20.0);
    // The peak check could pass despite a short gap. Pulls never run ahead of the media delivered
    // and no packet is missing, so NetEq has no reason to conceal.
    EXPECT_EQ(neteq->GetLifetimeStatistics().concealment_events, 0u);
  }
}

}  // namespace
}  // namespace webrtc
