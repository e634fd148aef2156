// Jitter buffer cost per packet (insert plus the two pulls a 20 ms packet feeds) under loss and jitter,
// and Opus encode+decode per second of 48 kHz stereo; libopus called directly runs beside it as the
// reference for our wrapper's overhead.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/neteq_test_util.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "anchor_ratio.h"

namespace webrtc {
namespace {

// Built on the first call and kept for the process, so both Opus benchmarks read identical samples
// and synthesis stays out of their loops. They need 96000 interleaved values: 100 blocks of 960 in
// one, 50 of 1920 in the other.
const std::vector<int16_t>& StereoSecond() {
  static const std::vector<int16_t> pcm = brisvel_test::MakeVoiceLike(48000, 48000, 2);
  return pcm;
}

void BM_NetEqPerPacket(benchmark::State& state) {
  const bool impaired = state.range(0) != 0;
  auto pcm = brisvel_test::MakeVoiceLike(48000, 48000 * 10, 2);
  auto packets = neteq_test::EncodeStream(pcm, 2, true);
  neteq_test::ApplyNetwork(&packets, impaired ? 10 : 0, impaired ? 60 : 0, 5);
  size_t processed = 0;
  for (auto _ : state) {
    // Each iteration replays the stream from time 0, so it needs a fresh jitter buffer and clock.
    // Building them is paused out of the timing.
    state.PauseTiming();
    SimulatedClock clock(Timestamp::Millis(0));
    auto neteq = NetEq::Create(NetEq::Config(), &clock, CreateBuiltinAudioDecoderFactory());
    neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
    state.ResumeTiming();
    size_t next = 0;
    AudioFrame frame;
    bool muted;
    // 1000 ticks of 10 ms. The clock starts at 0 and advances at the end of each tick, so it
    // equals `now` while packets go in and audio comes out.
    for (int64_t now = 0; now < 10000; now += 10) {
      // Takes all packets due by this tick, possibly none or several. It stops at the first one
      // still to come, so the list has to be in arrival order.
      while (next < packets.size() && packets[next].arrival_ms <= now) {
        if (!packets[next].lost) {
          RTPHeader h;
          h.payloadType = 111;
          h.sequenceNumber = packets[next].seq;
          h.timestamp = packets[next].timestamp;
          neteq->InsertPacket(h, packets[next].payload);
        }
        // Lost packets are stepped over too; otherwise the loop would stay on the first lost one.
        ++next;
      }
      neteq->GetAudio(&frame, &muted);
      clock.AdvanceTimeMilliseconds(10);
    }
    // Lost packets count as well, so the rate is per packet of the stream, not per packet
    // inserted.
    processed += packets.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(processed));
  state.SetLabel(impaired ? "10% loss, 60 ms jitter (per packet)" : "clean (per packet)");
}
BENCHMARK(BM_NetEqPerPacket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpusEncodeDecodeSecondStereo(benchmark::State& state) {
  const auto& pcm = StereoSecond();
  AudioEncoderOpusConfig config;
  config.num_channels = 2;
  config.bitrate_bps = 64000;
  config.fec_enabled = true;
  config.packet_loss_percent = 10;
  auto enc = AudioEncoderOpusImpl::Create(config, 111);
  AudioDecoderOpusImpl dec(2);
  std::vector<int16_t> out(5760 * 2);
  rtc::Buffer buf;
  for (auto _ : state) {
    // 100 blocks of 10 ms, each 480 samples per channel or 960 interleaved values. The last starts
    // at 95040 and ends at 96000.
    for (size_t i = 0; i < 100; ++i) {
      buf.Clear();
      auto info = enc->Encode(static_cast<uint32_t>(i * 480), rtc::ArrayView<const int16_t>(pcm.data() + i * 960, 960), &buf);
      // The encoder gathers 10 ms blocks until a packet is full and reports zero bytes until then,
      // so not each pass has something to decode.
      if (info.encoded_bytes > 0) {
        AudioDecoder::SpeechType type;
        benchmark::DoNotOptimize(dec.Decode(buf.data(), buf.size(), 48000, out.size() * 2, out.data(), &type));
      }
    }
  }
  state.SetLabel("one second of 48 kHz stereo per iteration");
}
BENCHMARK(BM_OpusEncodeDecodeSecondStereo)->Unit(benchmark::kMillisecond);

void BM_LibopusDirectSecondStereo(benchmark::State& state) {
  const auto& pcm = StereoSecond();
  int err;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(9));
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  std::vector<int16_t> out(5760 * 2);
  unsigned char packet[4000];
  for (auto _ : state) {
    // 20 ms at a time here, so 50 calls cover the same second. opus_encode counts samples per
    // channel (960), while the pointer moves by interleaved values (1920).
    for (size_t i = 0; i < 50; ++i) {
      const int n = opus_encode(enc, pcm.data() + i * 1920, 960, packet, sizeof(packet));
      if (n > 0) benchmark::DoNotOptimize(opus_decode(dec, packet, n, out.data(), 5760, 0));
    }
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  state.SetLabel("libopus alone, same settings");
}
BENCHMARK(BM_LibopusDirectSecondStereo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace webrtc

// With an empty pair list no ratio table is printed; the wrapper and libopus times are compared by
// reading the two rows.
BRISVEL_BENCHMARK_MAIN()
