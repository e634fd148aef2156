// Two calls with audio both ways over simulated links in fake time: each side's captured signal goes
// through its send stream, the link and the other side's receive stream, and comes out of that side's
// mixer as a playout device would pull it. Loss, jitter, the jitter buffer's work, Opus in-band FEC and
// the RTCP reports of both directions are checked on the streams' statistics.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// Drives two complete call ends from a single loop and hands back plain figures and samples for
// the tests to judge. Run builds calls, pipes and streams, then steps fake time by 2 ms; on every
// fifth step each side records one block and pulls one, and after each step both pipes are
// processed. Index i stands for the same side throughout: pipes[i] carries its media and RTCP out,
// and receive[i] decodes what side 1 - i sent. Result holds its own copies, so it stays valid
// after Run has destroyed the streams.
constexpr int kPayloadType = 111;
constexpr int kRate = 48000;
constexpr size_t kChannels = 2;
// 10 ms in frames per channel: 48000 / 100 = 480, so a stereo block holds 960 samples.
constexpr size_t kBlock = kRate / 100;

// Shapes only the path from side 0 to side 1; Run gives the way back a fixed delay of 30 ms.
struct Link {
  int loss_percent = 0;
  int delay_ms = 30;
  int jitter_ms = 0;
};

struct Side {
  // Serves both as this side's sending SSRC and as the remote SSRC the other side's receive stream
  // expects.
  uint32_t ssrc;
  double tone_hz;  // 0: a speech-like signal.
  bool fec;
  // Through the call's pacer, with transport-wide sequence numbers.
  bool paced = false;
};

struct Result {
  // Per side: what it played, its streams' last statistics.
  std::vector<int16_t> played[2];
  AudioSendStream::Stats send[2];
  AudioReceiveStream::Stats receive[2];
  int failed_pulls[2] = {0, 0};
  // Growth of the muted-output count since t = 1000 ms, so that silence before the first packets
  // arrive does not count. A run of 1000 ms or less takes no snapshot and reports the whole count.
  int muted_after_start[2] = {0, 0};
  size_t dropped_a_to_b = 0;
};

class AudioCallTest : public ::testing::Test {
 protected:
  // Moves time on by 100 s before a call or stream reads it, so no timestamp of a run lies near
  // the clock's starting value.
  AudioCallTest() { fake_clock_.AdvanceTimeMs(100000); }

  // The default seed gives separate runs over the same link equally seeded loss generators, which
  // is what makes two runs comparable. If a stream cannot be created, a test failure is recorded
  // and the Result comes back without figures.
  Result Run(const Link& a_to_b, const Side& a, const Side& b, int duration_ms, uint64_t seed = 7) {
    Result result;
    // Declared before the pipes and streams, hence destroyed after them on every way out: the
    // pipes deliver into these calls' receivers and the streams are registered with the calls.
    std::unique_ptr<Call> calls[2] = {std::unique_ptr<Call>(Call::Create(Call::Config())),
                                      std::unique_ptr<Call>(Call::Create(Call::Config()))};
    SimulatedNetwork::Config forward;
    forward.loss_percent = a_to_b.loss_percent;
    forward.queue_delay_ms = a_to_b.delay_ms;
    forward.delay_standard_deviation_ms = a_to_b.jitter_ms;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 30;
    // pipes[i] carries what side i sends.
    std::unique_ptr<FakeNetworkPipe> pipes[2] = {
        std::make_unique<FakeNetworkPipe>(clock_, std::make_unique<SimulatedNetwork>(forward, seed),
                                          calls[1]->Receiver()),
        std::make_unique<FakeNetworkPipe>(clock_, std::make_unique<SimulatedNetwork>(backward, seed + 1),
                                          calls[0]->Receiver())};
    const Side sides[2] = {a, b};
    rtc::scoped_refptr<AudioState> states[2];
    std::unique_ptr<AudioSendStream> send[2];
    std::unique_ptr<AudioReceiveStream> receive[2];
    for (int i = 0; i < 2; ++i) {
      AudioState::Config state_config;
      // Each side has its own mixer and state; with a shared one, a pull would mix the audio of
      // both ends.
      state_config.audio_mixer = AudioMixerImpl::Create();
      states[i] = AudioState::Create(state_config);

      SdpAudioFormat::Parameters params = {{"stereo", "1"}};
      if (sides[i].fec) params["useinbandfec"] = "1";
      AudioSendStream::Config send_config(pipes[i].get());
      send_config.rtp.ssrc = sides[i].ssrc;
      send_config.rtp.c_name = "side" + std::to_string(i);
      send_config.send_codec =
          AudioSendStream::Config::SendCodecConfig(kPayloadType, SdpAudioFormat("opus", 48000, 2, params));
      send_config.encoder_factory = CreateBuiltinAudioEncoderFactory();
      send_config.rtcp_report_interval_ms = 500;
      send_config.paced = sides[i].paced;
      // The extension id 5 has to equal the one given to the other side's receive stream below, or
      // the sequence numbers would not be recognised there.
      if (sides[i].paced) send_config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, 5);
      send[i] = AudioSendStream::Create(send_config, states[i], calls[i].get(), clock_);

      AudioReceiveStream::Config receive_config;
      // The SSRCs cross over: with sides 1111 and 2222, side 0 listens for 2222 and reports as
      // 1111.
      receive_config.rtp.remote_ssrc = sides[1 - i].ssrc;
      receive_config.rtp.local_ssrc = sides[i].ssrc;
      // Receiver reports leave through this side's own pipe, so side 1's reports on the a-to-b
      // stream return over the clean link, while side 0's share the lossy one with its media.
      receive_config.rtcp_send_transport = pipes[i].get();
      receive_config.decoder_map = {{kPayloadType, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}})}};
      receive_config.decoder_factory = CreateBuiltinAudioDecoderFactory();
      receive_config.rtcp_report_interval_ms = 500;
      if (sides[1 - i].paced) {
        receive_config.rtp.transport_cc = true;
        receive_config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, 5);
      }
      receive[i] = AudioReceiveStream::Create(receive_config, states[i], calls[i].get(), clock_);
      if (!send[i] || !receive[i]) {
        ADD_FAILURE() << "stream creation failed";
        return result;
      }
      // Lets the receive stream obtain the round trip, which is measured from the reports on the
      // sending side.
      receive[i]->AssociateSendStream(send[i].get());
      calls[i]->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
      send[i]->Start();
      receive[i]->Start();
    }

    // Speech-like signals are made whole up front (their generator restarts from the beginning).
    std::vector<int16_t> voice[2];
    for (int i = 0; i < 2; ++i) {
      // One block is added because the loop records at t = 0, 10, 20 and so on: 3995 ms takes 400
      // blocks, where 3995 / 10 alone gives 399.
      if (sides[i].tone_hz <= 0) voice[i] = brisvel_test::MakeVoiceLike(kRate, kBlock * (duration_ms / 10 + 1), kChannels);
    }
    // Frames per channel recorded so far. Both sides use the same value within a step and it moves
    // on only after both, which keeps each tone's phase and each voice's position continuous from
    // block to block.
    size_t frames = 0;
    int muted_at_start[2] = {0, 0};
    for (int t = 0; t < duration_ms; t += 2) {
      if (t % 10 == 0) {
        for (int i = 0; i < 2; ++i) {
          std::vector<int16_t> block =
              sides[i].tone_hz > 0
                  ? brisvel_test::MakeTone(sides[i].tone_hz, kRate, kBlock, kChannels, 9000.0, frames)
                  : std::vector<int16_t>(voice[i].begin() + static_cast<std::ptrdiff_t>(frames * kChannels),
                                         voice[i].begin() + static_cast<std::ptrdiff_t>((frames + kBlock) * kChannels));
          uint32_t level = 0;
          // The third argument is the size of a frame in bytes: two 16-bit channels make 2 * 2 =
          // 4.
          states[i]->audio_transport()->RecordedDataIsAvailable(block.data(), kBlock, 2 * kChannels, kChannels, kRate,
                                                                0, 0, 0, false, level);
          std::vector<int16_t> out(kBlock * kChannels);
          size_t written = 0;
          int64_t elapsed = 0, ntp = 0;
          // A pull fails on an error code or on fewer than 960 samples. The block is appended even
          // so, with zeros where nothing was written, so the played signal keeps its length in
          // time.
          if (states[i]->audio_transport()->NeedMorePlayData(kBlock, 2 * kChannels, kChannels, kRate, out.data(),
                                                             written, &elapsed, &ntp) != 0 ||
              written != kBlock * kChannels) {
            ++result.failed_pulls[i];
          }
          result.played[i].insert(result.played[i].end(), out.begin(), out.end());
        }
        frames += kBlock;
        // Read with false to leave the window of the rates open; the final GetStats(true) then
        // covers the whole run.
        if (t == 1000) {
          for (int i = 0; i < 2; ++i) muted_at_start[i] = receive[i]->GetStats(false).decoding_muted_output;
        }
      }
      // Time moves first, so that the pipes then release the packets due at the new time,
      // including those the streams sent during this step.
      fake_clock_.AdvanceTimeMs(2);
      pipes[0]->Process();
      pipes[1]->Process();
    }
    for (int i = 0; i < 2; ++i) {
      result.send[i] = send[i]->GetStats();
      result.receive[i] = receive[i]->GetStats(true);
      result.muted_after_start[i] = result.receive[i].decoding_muted_output - muted_at_start[i];
      send[i]->Stop();
      receive[i]->Stop();
    }
    result.dropped_a_to_b = pipes[0]->DroppedPackets();
    // The receive stream goes first because it was given a pointer to the send stream. Both go
    // before the pipes, which they use as transports.
    for (int i = 0; i < 2; ++i) {
      receive[i].reset();
      send[i].reset();
    }
    return result;
  }

  // Returns the strongest frequency in one channel. The tail is counted in interleaved samples: a
  // 4 s run holds 384000, of which the last 96000 are analysed. A shorter recording is used whole.
  static double PeakHz(const std::vector<int16_t>& played, size_t channel) {
    // The last second, well past the start-up.
    const size_t last = std::min(played.size(), size_t{kRate} * kChannels);
    std::vector<int16_t> tail(played.end() - static_cast<std::ptrdiff_t>(last), played.end());
    return brisvel_test::Analyse(tail, kChannels, channel, kRate).peak_hz;
  }

  rtc::ScopedFakeClock fake_clock_;
  // The process-wide clock follows fake_clock_ while that object lives, so streams and pipes share
  // one fake time.
  Clock* const clock_ = Clock::GetRealTimeClock();
};

TEST_F(AudioCallTest, TonesCrossBothWaysAndReportsReachBothSides) {
  Result r = Run(Link{}, Side{1111, 440.0, false}, Side{2222, 1000.0, false}, 4000);
  // Each side plays the other's tone, on both channels.
  for (size_t ch = 0; ch < kChannels; ++ch) {
    EXPECT_NEAR(PeakHz(r.played[0], ch), 1000.0, 10.0);
    EXPECT_NEAR(PeakHz(r.played[1], ch), 440.0, 10.0);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.failed_pulls[i], 0);
    EXPECT_EQ(r.muted_after_start[i], 0);
    EXPECT_EQ(r.receive[i].packets_lost, 0);
    // 4000 / 20 gives 200 packets; the margin of ten allows for start-up and for packets still on
    // the link at the end.
    EXPECT_GT(r.receive[i].packets_rcvd, 190u);  // 20 ms packets over 4 s.
    EXPECT_EQ(r.receive[i].codec_name, "opus");
    // The level is on the 16-bit scale, so it should lie near the 9000 amplitude given to
    // MakeTone, with room for what the codec changes.
    EXPECT_NEAR(r.receive[i].audio_level, 9000, 1500);
    // The other side's sender reports arrived here; our receiver reports arrived there, and with them
    // the round trip at both ends.
    EXPECT_TRUE(r.receive[i].sender_report_received);
    EXPECT_FALSE(r.send[i].report_block_datas.empty());
    EXPECT_EQ(r.send[i].packets_lost, 0);
    EXPECT_EQ(r.send[i].fraction_lost, 0.0f);
    EXPECT_GT(r.send[i].rtt_ms, 0);
    EXPECT_EQ(r.receive[i].rtt_ms, r.send[i].rtt_ms) << "the receive stream reports its send stream's round trip";
    EXPECT_GT(r.send[i].packets_sent, 190);
  }
}

TEST_F(AudioCallTest, PacedAudioArrivesWhole) {
  // Only side 0 is paced, so only side 1's receive stream is set up for transport-wide sequence
  // numbers. 3000 ms make about 150 packets, hence the bound of 140 below.
  Result r = Run(Link{}, Side{1111, 440.0, false, true}, Side{2222, 1000.0, false}, 3000);
  EXPECT_NEAR(PeakHz(r.played[1], 0), 440.0, 10.0);
  EXPECT_EQ(r.failed_pulls[1], 0);
  EXPECT_EQ(r.muted_after_start[1], 0);
  EXPECT_EQ(r.receive[1].packets_lost, 0);
  EXPECT_GT(r.receive[1].packets_rcvd, 140u);
  EXPECT_GT(r.send[0].rtt_ms, 0);
}

TEST_F(AudioCallTest, UnderLossAndJitterPlayoutStaysContinuousAndTheJitterBufferReportsItsWork) {
  // 10 % loss, 50 ms delay and a 60 ms deviation. About 400 packets are sent in 8 s, so some 40
  // losses are expected and a bound of 20 leaves room for chance.
  Result r = Run(Link{10, 50, 60}, Side{1111, 700.0, true}, Side{2222, 300.0, false}, 8000);
  EXPECT_GT(r.dropped_a_to_b, 20u);
  // Side 1 receives over the bad link: one whole frame per pull, never a muted one once playing.
  EXPECT_EQ(r.failed_pulls[1], 0);
  EXPECT_EQ(r.muted_after_start[1], 0);
  EXPECT_NEAR(PeakHz(r.played[1], 0), 700.0, 10.0);
  const AudioReceiveStream::Stats& stats = r.receive[1];
  EXPECT_GT(stats.packets_lost, 0);
  EXPECT_GT(stats.expand_rate, 0.0f);
  EXPECT_LT(stats.expand_rate, 0.2f);
  // Speeding up and slowing down are summed because either is proof enough that the buffer
  // adapted; which one dominates depends on the delays drawn.
  EXPECT_GT(stats.accelerate_rate + stats.preemptive_expand_rate, 0.0f);
  EXPECT_GT(stats.removed_samples_for_acceleration + stats.inserted_samples_for_deceleration, 0u);
  EXPECT_GT(stats.concealment_events, 0u);
  EXPECT_GT(stats.jitter_ms, 0u);
  EXPECT_GT(stats.jitter_buffer_delay_seconds, 0.0);
  EXPECT_GT(stats.decoding_plc + stats.decoding_codec_plc, 0);
  // The sender learnt the loss from the receiver reports.
  EXPECT_GT(r.send[0].packets_lost, 0);
  EXPECT_GE(r.send[0].jitter_ms, 0);
}

TEST_F(AudioCallTest, OpusFecRecoversSingleLosses) {
  // The same link and loss pattern, with and without in-band FEC; the reported loss turns the
  // encoder's redundancy on.
  const Link link{10, 30, 0};
  // Opus carries a coarse copy of the previous frame in the next packet, so a lone loss can be
  // repaired once its successor arrives. That copy belongs to its speech layer, hence tone_hz 0
  // instead of a tone. The decoder format is the same in both runs, so only the sender's setting
  // differs.
  Result with_fec = Run(link, Side{1111, 0.0, true}, Side{2222, 300.0, false}, 8000);
  Result without_fec = Run(link, Side{1111, 0.0, false}, Side{2222, 300.0, false}, 8000);
  // Without enough drops there would be nothing to recover, and the comparisons below would mean
  // nothing.
  ASSERT_GT(with_fec.dropped_a_to_b, 20u);
  EXPECT_GT(with_fec.receive[1].fec_packets_received, 0u);
  EXPECT_EQ(without_fec.receive[1].fec_packets_received, 0u);
  EXPECT_LT(with_fec.receive[1].concealed_samples, without_fec.receive[1].concealed_samples);
  EXPECT_GT(with_fec.receive[1].secondary_decoded_rate, 0.0f);
}

}  // namespace
}  // namespace webrtc
