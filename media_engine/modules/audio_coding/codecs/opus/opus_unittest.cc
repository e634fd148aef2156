#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// Encodes `ms` of interleaved 48 kHz audio; returns one payload per packet (empty entries for frames the
// encoder left out).
std::vector<rtc::Buffer> EncodeAll(AudioEncoder& enc, const std::vector<int16_t>& pcm, size_t channels) {
  std::vector<rtc::Buffer> packets;
  const size_t chunk = 480 * channels;
  uint32_t ts = 0;
  for (size_t off = 0; off + chunk <= pcm.size(); off += chunk, ts += 480) {
    rtc::Buffer out;
    auto info = enc.Encode(ts, rtc::ArrayView<const int16_t>(pcm.data() + off, chunk), &out);
    EXPECT_EQ(info.encoded_bytes, out.size());
    if (info.encoded_bytes > 0 || (off / chunk + 1) % enc.Num10MsFramesInNextPacket() == 0) {
      packets.push_back(std::move(out));
    }
  }
  return packets;
}

TEST(OpusTest, StereoRoundTripKeepsEachChannelsTone) {
  AudioEncoderOpusConfig config;
  config.num_channels = 2;
  config.bitrate_bps = 96000;
  config.application = AudioEncoderOpusConfig::ApplicationMode::kAudio;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  ASSERT_TRUE(enc);
  // 600 Hz left, 1200 Hz right: a swapped or mixed channel shows.
  auto pcm = brisvel_test::MakeTone(600, 48000, 48000, 2, 12000, 0, true);
  auto packets = EncodeAll(*enc, pcm, 2);
  ASSERT_EQ(packets.size(), 50u);  // One second of 20 ms packets.
  AudioDecoderOpusImpl dec(2);
  std::vector<int16_t> out;
  std::vector<int16_t> buf(5760 * 2);
  for (auto& p : packets) {
    ASSERT_EQ(dec.PacketDuration(p.data(), p.size()), 960);
    AudioDecoder::SpeechType type;
    int n = dec.Decode(p.data(), p.size(), 48000, buf.size() * 2, buf.data(), &type);
    ASSERT_EQ(n, 1920);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  out.erase(out.begin(), out.begin() + 2 * 4800);  // Skip the codec's start-up.
  for (size_t ch = 0; ch < 2; ++ch) {
    auto s = brisvel_test::Analyse(out, 2, ch, 48000);
    EXPECT_NEAR(s.peak_hz, 600.0 * (ch + 1), 20.0) << ch;
    EXPECT_GT(s.purity_db, 20.0) << ch;
    EXPECT_NEAR(s.rms, 12000 * 0.7071, 12000 * 0.7071 * 0.2) << ch;
  }
}

TEST(OpusTest, InBandFecCarriesThePreviousFrame) {
  AudioEncoderOpusConfig config;
  config.fec_enabled = true;
  config.packet_loss_percent = 20;
  config.bitrate_bps = 32000;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  ASSERT_TRUE(enc);
  auto pcm = brisvel_test::MakeVoiceLike(48000, 48000, 1);
  auto packets = EncodeAll(*enc, pcm, 1);
  AudioDecoderOpusImpl dec(1);
  int with_fec = 0;
  for (size_t i = 5; i < packets.size(); ++i) {
    auto& p = packets[i];
    if (!dec.PacketHasFec(p.data(), p.size())) continue;
    ++with_fec;
    EXPECT_EQ(dec.PacketDurationRedundant(p.data(), p.size()), 960);
    auto parsed = dec.ParsePayload(rtc::Buffer(p.data(), p.size()), 96000);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].priority, 1);
    EXPECT_EQ(parsed[0].timestamp, 96000u - 960u);
    EXPECT_EQ(parsed[0].frame->Duration(), 960u);
  }
  EXPECT_GT(with_fec, 20);  // Quiet stretches carry none (SILK sends FEC for active frames).

  // Without FEC no packet claims a redundant copy.
  config.fec_enabled = false;
  auto plain = AudioEncoderOpusImpl::Create(config, 111);
  for (auto& p : EncodeAll(*plain, pcm, 1)) EXPECT_FALSE(dec.PacketHasFec(p.data(), p.size()));
}

TEST(OpusTest, FecDecodeRecoversALostFrameBetterThanConcealment) {
  AudioEncoderOpusConfig config;
  config.fec_enabled = true;
  config.packet_loss_percent = 20;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  auto pcm = brisvel_test::MakeVoiceLike(48000, 48000, 1);
  auto packets = EncodeAll(*enc, pcm, 1);
  size_t lost = 20;
  while (lost + 1 < packets.size() &&
         !AudioDecoderOpusImpl(1).PacketHasFec(packets[lost + 1].data(), packets[lost + 1].size())) {
    ++lost;
  }
  ASSERT_LT(lost + 1, packets.size());
  auto energy = [](const std::vector<int16_t>& v) {
    double e = 0;
    for (int16_t s : v) e += double(s) * s;
    return e / double(v.size());
  };
  std::vector<int16_t> buf(5760);
  AudioDecoder::SpeechType type;
  // Reference: what the frame decodes to when it arrives.
  AudioDecoderOpusImpl ref(1);
  for (size_t i = 0; i <= lost; ++i) ref.Decode(packets[i].data(), packets[i].size(), 48000, 11520, buf.data(), &type);
  std::vector<int16_t> want(buf.begin(), buf.begin() + 960);
  AudioDecoderOpusImpl fec(1);
  for (size_t i = 0; i < lost; ++i) fec.Decode(packets[i].data(), packets[i].size(), 48000, 11520, buf.data(), &type);
  ASSERT_EQ(fec.DecodeRedundant(packets[lost + 1].data(), packets[lost + 1].size(), 48000, 11520, buf.data(), &type),
            960);
  std::vector<int16_t> got(buf.begin(), buf.begin() + 960);
  std::vector<int16_t> diff(960);
  for (size_t i = 0; i < 960; ++i) diff[i] = static_cast<int16_t>(std::clamp(want[i] - got[i], -32768, 32767));
  // The redundant copy is coarser but must follow the frame it stands for: error well below the signal.
  EXPECT_LT(energy(diff), energy(want) * 0.25);
}

TEST(OpusTest, DtxLeavesOutSilentFramesAfterMarkingThem) {
  AudioEncoderOpusConfig config;
  config.dtx_enabled = true;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  ASSERT_TRUE(enc);
  std::vector<int16_t> silence(480 * 200, 0);
  size_t sent = 0, tiny = 0;
  rtc::Buffer out;
  for (size_t i = 0; i < 200; ++i) {
    out.Clear();
    auto info = enc->Encode(i * 480, rtc::ArrayView<const int16_t>(silence.data() + i * 480, 480), &out);
    if (info.encoded_bytes > 0) {
      ++sent;
      if (info.encoded_bytes <= 2) {
        ++tiny;
        EXPECT_FALSE(info.speech);
      }
    }
  }
  // A third of the silent frames, with the default limit of 2 in a row.
  EXPECT_GT(enc->dtx_frames(), 25u);
  EXPECT_LT(sent, 75u);
  EXPECT_GE(tiny, 1u);
}

// In silence every run of the limit's silent frames (the first marked, the rest left out) ends with a coded
// frame, again and again; the limit is read once per process (from opus_dtx_interval, 2 by default).
TEST(OpusTest, DtxLimitCodesAFrameAfterEachRunOfLeftOutFrames) {
  AudioEncoderOpusConfig config;
  config.dtx_enabled = true;
  ASSERT_TRUE(AudioEncoderOpusImpl::Create(config, 111));
  EXPECT_EQ(OpusMaxConsecutiveDtx(), 2) << "the key's default";
  struct Case {
    int32_t limit;
  };
  // The library keeps its own limit of 20 (counting from the marking frame) on the encoder, which stays in
  // DTX through our keep-alive frames: the pattern stays even where our period (limit + 1) divides its 21.
  for (const Case c : {Case{2}, Case{20}, Case{6}}) {
    SCOPED_TRACE(c.limit);
    SetOpusMaxConsecutiveDtx(c.limit);
    auto enc = AudioEncoderOpusImpl::Create(config, 111);
    ASSERT_TRUE(enc);
    EXPECT_EQ(OpusMaxConsecutiveDtx(), c.limit) << "a later encoder does not read the key again";
    // 20 ms frames of silence: "c" coded, "m" the marking frame (the first silent one), "-" left out.
    std::string pattern;
    const std::vector<int16_t> silence(480, 0);
    rtc::Buffer out;
    for (int i = 0; i < 400; ++i) {
      out.Clear();
      const auto info = enc->Encode(i * 480, silence, &out);
      if (i % 2 == 0) continue;
      pattern += info.encoded_bytes == 0 ? '-' : info.encoded_bytes <= 2 ? 'm' : 'c';
    }
    const size_t mark = pattern.find('m');
    ASSERT_NE(mark, std::string::npos) << pattern;
    const std::string period = "m" + std::string(static_cast<size_t>(c.limit - 1), '-') + "c";
    std::string want;
    while (want.size() < pattern.size() - mark) want += period;
    want.resize(pattern.size() - mark);
    EXPECT_EQ(pattern.substr(mark), want) << pattern;
    EXPECT_EQ(pattern.find_first_not_of('c'), mark) << "coded until silence is marked";
  }
  SetOpusMaxConsecutiveDtx(2);
}

TEST(OpusTest, EncoderRefusesWrongInputAndBadConfigs) {
  AudioEncoderOpusConfig config;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  std::vector<int16_t> pcm(479);
  rtc::Buffer out;
  EXPECT_EQ(enc->Encode(0, pcm, &out).encoded_bytes, 0u);
  EXPECT_EQ(out.size(), 0u);
  struct Bad { int frame; size_t ch; std::optional<int> rate; int complexity; };
  for (auto b : {Bad{25, 1, std::nullopt, 5}, Bad{20, 3, std::nullopt, 5}, Bad{20, 1, 1000, 5},
                 Bad{20, 1, 600000, 5}, Bad{20, 1, std::nullopt, 11}}) {
    AudioEncoderOpusConfig c;
    c.frame_size_ms = b.frame;
    c.num_channels = b.ch;
    c.bitrate_bps = b.rate;
    c.complexity = b.complexity;
    EXPECT_FALSE(AudioEncoderOpusImpl::Create(c, 111)) << b.frame << " " << b.ch;
  }
}

TEST(OpusTest, SdpToConfigTable) {
  struct Case {
    SdpAudioFormat::Parameters params;
    size_t channels;
    std::optional<int> bitrate;
    bool fec, dtx, cbr;
    int frame_ms;
    int max_playback;
  };
  const Case cases[] = {
      {{}, 1, std::nullopt, false, false, false, 20, 48000},
      {{{"stereo", "1"}, {"useinbandfec", "1"}}, 2, std::nullopt, true, false, false, 20, 48000},
      {{{"maxaveragebitrate", "20000"}, {"usedtx", "1"}, {"cbr", "1"}}, 1, 20000, false, true, true, 20, 48000},
      {{{"maxaveragebitrate", "1000"}}, 1, 6000, false, false, false, 20, 48000},      // Clamped up.
      {{{"maxaveragebitrate", "9000000"}}, 1, 510000, false, false, false, 20, 48000}, // Clamped down.
      {{{"maxaveragebitrate", "abc"}}, 1, std::nullopt, false, false, false, 20, 48000},
      {{{"ptime", "30"}}, 1, std::nullopt, false, false, false, 40, 48000},
      {{{"ptime", "120"}}, 1, std::nullopt, false, false, false, 60, 48000},
      {{{"maxplaybackrate", "16000"}, {"stereo", "0"}}, 1, std::nullopt, false, false, false, 20, 16000},
  };
  for (const auto& c : cases) {
    auto config = AudioEncoderOpus::SdpToConfig(SdpAudioFormat("OPUS", 48000, 2, c.params));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->num_channels, c.channels);
    EXPECT_EQ(config->bitrate_bps, c.bitrate);
    EXPECT_EQ(config->fec_enabled, c.fec);
    EXPECT_EQ(config->dtx_enabled, c.dtx);
    EXPECT_EQ(config->cbr_enabled, c.cbr);
    EXPECT_EQ(config->frame_size_ms, c.frame_ms);
    EXPECT_EQ(config->max_playback_rate_hz, c.max_playback);
  }
  EXPECT_FALSE(AudioEncoderOpus::SdpToConfig(SdpAudioFormat("opus", 48000, 1)));
  EXPECT_FALSE(AudioEncoderOpus::SdpToConfig(SdpAudioFormat("PCMU", 8000, 1)));
}

TEST(OpusTest, FactoriesMakeOnlyOpus) {
  auto ef = CreateBuiltinAudioEncoderFactory();
  auto df = CreateBuiltinAudioDecoderFactory();
  ASSERT_EQ(ef->GetSupportedEncoders().size(), 1u);
  EXPECT_EQ(ef->GetSupportedEncoders()[0].format.name, "opus");
  auto enc = ef->MakeAudioEncoder(111, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->NumChannels(), 2u);
  EXPECT_EQ(enc->RtpTimestampRateHz(), 48000);
  EXPECT_FALSE(ef->MakeAudioEncoder(0, SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_TRUE(df->IsSupportedDecoder(SdpAudioFormat("opus", 48000, 2)));
  EXPECT_FALSE(df->MakeAudioDecoder(SdpAudioFormat("G722", 8000, 1)));
  auto dec = df->MakeAudioDecoder(SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->Channels(), 2u);
}

TEST(OpusTest, MalformedPacketsAreRefused) {
  AudioDecoderOpusImpl dec(1);
  std::vector<int16_t> buf(5760);
  AudioDecoder::SpeechType type;
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x03},                    // Code 3 without its frame-count byte.
      {0x03, 0x00},              // Code 3 with zero frames.
      {0x03, 0xFF, 0x01},        // 63 frames: more than 120 ms.
      {0x01, 0x10, 0x20, 0x30},  // Code 1 needs two equal frames: odd payload.
      {0x02, 0xFF, 0x00, 0x01},  // Code 2 first frame longer than the packet.
  };
  for (const auto& p : bad) {
    EXPECT_EQ(dec.PacketDuration(p.data(), p.size()), -1) << p.size();
    EXPECT_EQ(dec.Decode(p.data(), p.size(), 48000, buf.size() * 2, buf.data(), &type), -1) << p.size();
    EXPECT_FALSE(dec.PacketHasFec(p.data(), p.size()));
  }
  // A buffer too small for the frame is refused before decoding.
  const uint8_t dtx[] = {0x08};
  EXPECT_EQ(dec.Decode(dtx, 1, 48000, 100, buf.data(), &type), -1);
  EXPECT_GT(dec.Decode(dtx, 1, 48000, buf.size() * 2, buf.data(), &type), 0);
  EXPECT_EQ(type, AudioDecoder::kComfortNoise);
}

}  // namespace
}  // namespace webrtc
