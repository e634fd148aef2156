#include "modules/audio_coding/neteq/include/neteq.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/neteq/neteq_test_util.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

using neteq_test::ApplyNetwork;
using neteq_test::EncodeStream;
using neteq_test::RtpPacket;

RTPHeader Header(const RtpPacket& p, uint8_t pt = 111) {
  RTPHeader h;
  h.payloadType = pt;
  h.sequenceNumber = p.seq;
  h.timestamp = p.timestamp;
  h.ssrc = 0x1234;
  return h;
}

struct RunResult {
  std::vector<int16_t> output;  // Interleaved, everything after the first packet.
  std::map<NetEqOperation, int> operations;
  NetEqNetworkStatistics network;
  NetEqLifetimeStatistics lifetime;
  int frames = 0;
  int wrong_size_frames = 0;
  int muted_frames_after_start = 0;
};

// Plays the packets through a NetEq on a simulated clock: every 10 ms, deliver what has arrived, then
// pull one frame.
RunResult Play(const std::vector<RtpPacket>& packets, size_t channels, int64_t duration_ms) {
  SimulatedClock clock(Timestamp::Millis(0));
  auto neteq = NetEq::Create(NetEq::Config(), &clock, CreateBuiltinAudioDecoderFactory());
  EXPECT_TRUE(neteq->RegisterPayloadType(
      111, SdpAudioFormat("opus", 48000, 2, {{"stereo", channels == 2 ? "1" : "0"}})));
  RunResult r;
  size_t next = 0;
  bool started = false;
  for (int64_t now = 0; now < duration_ms; now += 10) {
    while (next < packets.size() && packets[next].arrival_ms <= now) {
      if (!packets[next].lost) {
        neteq->InsertPacket(Header(packets[next]), packets[next].payload);
        started = true;
      }
      ++next;
    }
    AudioFrame frame;
    bool muted = false;
    EXPECT_EQ(neteq->GetAudio(&frame, &muted), 0);
    clock.AdvanceTimeMilliseconds(10);
    if (!started) continue;
    ++r.frames;
    if (frame.samples_per_channel_ != 480 || frame.num_channels_ != channels || frame.sample_rate_hz_ != 48000) {
      ++r.wrong_size_frames;
    }
    if (muted) ++r.muted_frames_after_start;
    ++r.operations[neteq->last_operation()];
    r.output.insert(r.output.end(), frame.data(), frame.data() + frame.samples());
  }
  neteq->NetworkStatistics(&r.network);
  r.lifetime = neteq->GetLifetimeStatistics();
  return r;
}

TEST(NetEqTest, CleanStreamPlaysWithoutConcealmentAndKeepsTheTone) {
  auto pcm = brisvel_test::MakeTone(500, 48000, 48000 * 5, 2, 10000, 0, true);
  auto packets = EncodeStream(pcm, 2, false);
  ApplyNetwork(&packets, 0, 0, 1);
  auto r = Play(packets, 2, 4950);  // Stops before the stream ends.
  EXPECT_EQ(r.wrong_size_frames, 0);
  EXPECT_EQ(r.muted_frames_after_start, 0);
  EXPECT_EQ(r.lifetime.concealed_samples, 0u);
  EXPECT_EQ(r.network.current_expand_rate, 0);
  // Steady arrival: the target settles near one packet plus a bucket.
  EXPECT_LE(r.network.preferred_buffer_size_ms, 50);
  std::vector<int16_t> mid(r.output.begin() + 2 * 48000, r.output.begin() + 2 * 48000 * 3);
  for (size_t ch = 0; ch < 2; ++ch) EXPECT_NEAR(brisvel_test::Analyse(mid, 2, ch, 48000).peak_hz, 500.0 * (ch + 1), 15);
}

TEST(NetEqTest, LossAndJitterKeepPlayoutContinuousAndAreReported) {
  auto pcm = brisvel_test::MakeVoiceLike(48000, 48000 * 20, 2);
  auto packets = EncodeStream(pcm, 2, true);
  ApplyNetwork(&packets, 10, 60, 7);
  auto r = Play(packets, 2, 20300);
  // One 10 ms frame per pull, every pull, and never a muted gap.
  EXPECT_EQ(r.wrong_size_frames, 0);
  EXPECT_EQ(r.muted_frames_after_start, 0);
  EXPECT_GE(r.frames, 2000);
  // The target covers the jitter.
  EXPECT_GE(r.network.preferred_buffer_size_ms, 60);
  EXPECT_LE(r.network.preferred_buffer_size_ms, 120);
  // Concealment and time-stretching happened and show in the figures.
  EXPECT_GT(r.network.current_expand_rate, 0);
  EXPECT_LT(r.network.current_expand_rate, 16384 / 10);  // Below the 10 % loss: FEC filled most.
  EXPECT_GT(r.network.current_accelerate_rate + r.network.current_preemptive_rate, 0);
  EXPECT_GT(r.lifetime.removed_samples_for_acceleration, 0u);
  EXPECT_GT(r.network.current_packet_loss_rate, 16384 * 5 / 100);
  EXPECT_LT(r.network.current_packet_loss_rate, 16384 * 15 / 100);
  EXPECT_GT(r.lifetime.concealment_events, 0u);
  EXPECT_GT(r.lifetime.jitter_buffer_emitted_count, 0u);
  EXPECT_GE(r.network.max_waiting_time_ms, r.network.min_waiting_time_ms);
  EXPECT_GE(r.network.mean_waiting_time_ms, 0);
}

TEST(NetEqTest, InBandFecRecoversSingleLosses) {
  auto pcm = brisvel_test::MakeVoiceLike(48000, 48000 * 20, 1);
  auto with_fec = EncodeStream(pcm, 1, true);
  auto without_fec = EncodeStream(pcm, 1, false);
  ApplyNetwork(&with_fec, 10, 60, 11);
  ApplyNetwork(&without_fec, 10, 60, 11);  // Same seed: the same packets are lost.
  auto a = Play(with_fec, 1, 20300);
  auto b = Play(without_fec, 1, 20300);
  EXPECT_GT(a.lifetime.fec_packets_received, 0u);
  EXPECT_GT(a.network.current_secondary_decoded_rate, 0);
  EXPECT_EQ(b.network.current_secondary_decoded_rate, 0);
  // Most single losses are filled from the next packet's redundant copy rather than concealed.
  EXPECT_LT(a.lifetime.concealed_samples * 2, b.lifetime.concealed_samples);
}

TEST(NetEqTest, MalformedUnknownLateAndDuplicatePacketsAreDropped) {
  SimulatedClock clock(Timestamp::Millis(0));
  auto neteq = NetEq::Create(NetEq::Config(), &clock, CreateBuiltinAudioDecoderFactory());
  ASSERT_TRUE(neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2)));
  EXPECT_FALSE(neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2)));  // Taken.
  EXPECT_FALSE(neteq->RegisterPayloadType(0, SdpAudioFormat("PCMU", 8000, 1)));     // No decoder.
  EXPECT_FALSE(neteq->RegisterPayloadType(200, SdpAudioFormat("opus", 48000, 2)));

  auto packets = EncodeStream(brisvel_test::MakeVoiceLike(48000, 48000, 1), 1, false);
  const std::vector<std::vector<uint8_t>> bad = {{}, {0x03}, {0x03, 0x00}, {0x03, 0xFF, 0x01}, {0x02, 0xFF, 0x00}};
  for (const auto& payload : bad) EXPECT_EQ(neteq->InsertPacket(Header(packets[0]), payload), -1);
  EXPECT_EQ(neteq->InsertPacket(Header(packets[0], 96), packets[0].payload), -1);  // Unknown type.
  ASSERT_EQ(neteq->InsertPacket(Header(packets[0]), packets[0].payload), 0);
  EXPECT_EQ(neteq->InsertPacket(Header(packets[0]), packets[0].payload), -1);  // Duplicate.
  AudioFrame frame;
  for (int i = 0; i < 4; ++i) neteq->GetAudio(&frame, nullptr);  // Plays packet 0 and conceals on.
  EXPECT_EQ(neteq->InsertPacket(Header(packets[0]), packets[0].payload), -1);  // Its time has passed.
  EXPECT_EQ(neteq->GetLifetimeStatistics().packets_discarded, 8u);
  // None of this disturbed playout.
  EXPECT_EQ(frame.samples_per_channel_, 480u);
  ASSERT_EQ(neteq->InsertPacket(Header(packets[1]), packets[1].payload), 0);
  ASSERT_EQ(neteq->InsertPacket(Header(packets[2]), packets[2].payload), 0);
  // Removing the decoder drops its buffered frames with it; playout goes on.
  EXPECT_EQ(neteq->RemovePayloadType(111), 0);
  EXPECT_EQ(neteq->RemovePayloadType(111), -1);
  EXPECT_EQ(neteq->GetAudio(&frame, nullptr), 0);
  EXPECT_EQ(frame.samples_per_channel_, 480u);
}

TEST(NetEqTest, SilenceBeforeTheFirstPacketAndMutedAfterLongConcealment) {
  SimulatedClock clock(Timestamp::Millis(0));
  NetEq::Config config;
  config.max_expand_ms = 200;
  auto neteq = NetEq::Create(config, &clock, CreateBuiltinAudioDecoderFactory());
  ASSERT_TRUE(neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2)));
  AudioFrame frame;
  bool muted = false;
  ASSERT_EQ(neteq->GetAudio(&frame, &muted), 0);
  EXPECT_TRUE(muted);
  EXPECT_EQ(frame.samples_per_channel_, 480u);
  EXPECT_FALSE(neteq->GetPlayoutTimestamp());

  auto packets = EncodeStream(brisvel_test::MakeVoiceLike(48000, 48000, 1), 1, false);
  for (int i = 0; i < 5; ++i) neteq->InsertPacket(Header(packets[i]), packets[i].payload);
  int muted_frames = 0;
  for (int i = 0; i < 60; ++i) {
    neteq->GetAudio(&frame, &muted);
    clock.AdvanceTimeMilliseconds(10);
    if (muted) ++muted_frames;
    EXPECT_EQ(frame.samples_per_channel_, 480u);
  }
  // 100 ms of audio, 200 ms of concealment, then quiet.
  EXPECT_GE(muted_frames, 25);
  EXPECT_LE(muted_frames, 32);
  auto life = neteq->GetLifetimeStatistics();
  EXPECT_EQ(life.concealment_events, 1u);
  EXPECT_GE(life.concealed_samples, 480u * 45);
  // The 500 ms outage ended when audio returned.
  neteq->InsertPacket(Header(packets[40]), packets[40].payload);
  neteq->GetAudio(&frame, &muted);
  EXPECT_FALSE(muted);
  EXPECT_EQ(neteq->GetLifetimeStatistics().interruption_count, 1);
}

TEST(NetEqTest, DtxSilencePlaysComfortNoiseNotConcealment) {
  std::vector<int16_t> pcm = brisvel_test::MakeVoiceLike(48000, 48000 * 2, 1);
  pcm.resize(48000 * 6, 0);  // Four seconds of silence after two of speech.
  auto packets = EncodeStream(pcm, 1, false, true);
  // DTX left frames out: a third of the silent ones, with the default limit of 2 in a row.
  ASSERT_LT(packets.size(), 250u);
  ApplyNetwork(&packets, 0, 0, 3);
  auto r = Play(packets, 1, 6000);
  EXPECT_EQ(r.wrong_size_frames, 0);
  EXPECT_GT(r.operations[NetEqOperation::kCodecCng], 100);
  EXPECT_LT(r.lifetime.concealed_samples, 480u * 10);
}

TEST(NetEqTest, TimestampWrapAroundIsContinuous) {
  auto packets = EncodeStream(brisvel_test::MakeTone(700, 48000, 48000 * 2, 1, 8000), 1, false);
  for (auto& p : packets) {
    p.timestamp += 0xFFFFFFFFu - 48000u;  // Wraps after one second.
    p.seq = static_cast<uint16_t>(p.seq + 65000);
  }
  ApplyNetwork(&packets, 0, 0, 1);
  auto r = Play(packets, 1, 1950);
  EXPECT_EQ(r.lifetime.concealed_samples, 0u);
  EXPECT_EQ(r.network.current_packet_loss_rate, 0);
}

}  // namespace
}  // namespace webrtc
