// Audio FEC between two of our calls in fake time: Opus from one call's send stream over a lossy simulated link
// (random loss, and the Gilbert-Elliott bursts of the link model) to the other call's receive stream, the
// receiver's reports back over a clean one. With audio FEC the receiver restores lost packets into its jitter
// buffer, which conceals less than without FEC on the same link seed; its burst-loss reports travel back as
// "zrtc" sub-type 20 and raise the sender's burst-loss delta while the bursts outlast the groups; in allocate mode
// media and FEC stay within the grant and the FEC level follows it.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "audio/channel_send.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace audio_fec_call_test {
namespace {

constexpr int kPayloadType = 111;
constexpr uint32_t kSenderSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;
constexpr uint32_t kReceiverSsrc = 0x3333;
constexpr int kTransportSeqId = 5;
constexpr int kRate = 48000;
constexpr size_t kChannels = 1;
constexpr size_t kBlock = kRate / 100;
// Before it the sender has not heard of any loss yet.
constexpr int kWarmUpMs = 3000;

// Counts the receiver's burst-loss reports on their way back to the sender.
class ReportTap : public Transport {
 public:
  explicit ReportTap(Transport* next) : next_(next) {}
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    return next_->SendRtp(packet, length, options);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    for (const uint8_t* pos = packet; pos < packet + length;) {
      rtcp::CommonHeader header;
      if (!header.Parse(pos, packet + length - pos)) break;
      if (header.type() == rtcp::App::kPacketType && header.fmt() == rtcp::kZrtcBurstLossLength) ++reports_;
      pos = header.NextPacket();
    }
    return next_->SendRtcp(packet, length);
  }
  int reports() const { return reports_.load(); }

 private:
  Transport* const next_;
  std::atomic<int> reports_{0};
};

struct Link {
  int loss_percent = 15;
  // -1: independent losses.
  int avg_burst_loss_length = -1;
};

struct Options {
  bool fec = true;
  bool burst_loss = false;
  bool allocate = false;
  // The call's fixed estimate (allocate mode); 0: the call's default.
  int estimate_bps = 0;
  int duration_ms = 12000;
  uint64_t seed = 11;
};

Options Fec(bool fec, bool burst_loss = false, int duration_ms = 12000) {
  Options options;
  options.fec = fec;
  options.burst_loss = burst_loss;
  options.duration_ms = duration_ms;
  return options;
}

Options Allocate(int estimate_bps) {
  Options options;
  options.allocate = true;
  options.estimate_bps = estimate_bps;
  options.duration_ms = 10000;
  return options;
}

struct Outcome {
  AudioReceiveStream::Stats receive;
  // The jitter buffer's share of concealment after the warm-up.
  float expand_rate = 0;
  uint64_t concealed_samples = 0;
  size_t dropped = 0;
  int burst_loss_reports = 0;
  int fec_m = 0;
  int burst_loss_delta = 0;
  uint32_t media_bps = 0;
  uint32_t fec_bps = 0;
  int estimate_bps = 0;
  bool within_grant = true;
  bool fec_retransmission = false;
};

class AudioFecCallTest : public ::testing::Test {
 protected:
  AudioFecCallTest() { fake_clock_.AdvanceTimeMs(100000); }

  Outcome Run(const Link& link, const Options& options) {
    rtc::ScopedTuningForTesting tuning({{"calculate_audio_burst_loss", options.burst_loss ? "true" : "false"},
                                        {"enable_audio_burst_loss_fec", options.burst_loss ? "true" : "false"},
                                        {"enable_audio_allocate_bitrate", options.allocate ? "true" : "false"}});
    Outcome outcome;
    Call::Config sender_config;
    if (options.estimate_bps > 0) {
      sender_config.bitrate_config.min_bitrate_bps = sender_config.bitrate_config.start_bitrate_bps =
          sender_config.bitrate_config.max_bitrate_bps = options.estimate_bps;
    }
    std::unique_ptr<Call> sender_call(Call::Create(sender_config));
    std::unique_ptr<Call> receiver_call(Call::Create(Call::Config()));
    SimulatedNetwork::Config forward;
    forward.loss_percent = link.loss_percent;
    forward.avg_burst_loss_length = link.avg_burst_loss_length;
    forward.queue_delay_ms = 40;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 40;
    FakeNetworkPipe to_receiver(clock_, std::make_unique<SimulatedNetwork>(forward, options.seed),
                                receiver_call->Receiver());
    FakeNetworkPipe to_sender(clock_, std::make_unique<SimulatedNetwork>(backward, options.seed + 1),
                              sender_call->Receiver());
    ReportTap reports(&to_sender);

    AudioState::Config state_config;
    state_config.audio_mixer = AudioMixerImpl::Create();
    rtc::scoped_refptr<AudioState> sender_state = AudioState::Create(state_config);
    state_config.audio_mixer = AudioMixerImpl::Create();
    rtc::scoped_refptr<AudioState> receiver_state = AudioState::Create(state_config);

    AudioSendStream::Config send_config(&to_receiver);
    send_config.rtp.ssrc = kSenderSsrc;
    send_config.rtp.c_name = "sender";
    send_config.rtp.audio_fec_ssrc = options.fec ? kFecSsrc : 0;
    send_config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, kTransportSeqId);
    send_config.send_codec = AudioSendStream::Config::SendCodecConfig(kPayloadType, SdpAudioFormat("opus", 48000, 2));
    send_config.send_codec->target_bitrate_bps = 32000;
    send_config.encoder_factory = CreateBuiltinAudioEncoderFactory();
    send_config.rtcp_report_interval_ms = 500;
    send_config.paced = true;
    std::unique_ptr<AudioSendStream> send =
        AudioSendStream::Create(send_config, sender_state, sender_call.get(), clock_);

    AudioReceiveStream::Config receive_config;
    receive_config.rtp.remote_ssrc = kSenderSsrc;
    receive_config.rtp.remote_fec_ssrc = options.fec ? kFecSsrc : 0;
    receive_config.rtp.local_ssrc = kReceiverSsrc;
    receive_config.rtp.transport_cc = true;
    receive_config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, kTransportSeqId);
    receive_config.rtcp_send_transport = &reports;
    receive_config.decoder_map = {{kPayloadType, SdpAudioFormat("opus", 48000, 2)}};
    receive_config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    receive_config.rtcp_report_interval_ms = 500;
    std::unique_ptr<AudioReceiveStream> receive =
        AudioReceiveStream::Create(receive_config, receiver_state, receiver_call.get(), clock_);
    if (!send || !receive) {
      ADD_FAILURE() << "stream creation failed";
      return outcome;
    }
    sender_call->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
    receiver_call->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
    send->Start();
    receive->Start();

    const std::vector<int16_t> voice =
        brisvel_test::MakeVoiceLike(kRate, kBlock * (options.duration_ms / 10 + 1), kChannels);
    size_t frames = 0;
    uint64_t concealed_at_warm_up = 0;
    voe::ChannelSend* channel = send->channel();
    for (int t = 0; t < options.duration_ms; t += 2) {
      if (t % 10 == 0) {
        uint32_t level = 0;
        sender_state->audio_transport()->RecordedDataIsAvailable(voice.data() + frames * kChannels, kBlock,
                                                                 2 * kChannels, kChannels, kRate, 0, 0, 0, false,
                                                                 level);
        std::vector<int16_t> out(kBlock * kChannels);
        size_t written = 0;
        int64_t elapsed = 0, ntp = 0;
        receiver_state->audio_transport()->NeedMorePlayData(kBlock, 2 * kChannels, kChannels, kRate, out.data(),
                                                            written, &elapsed, &ntp);
        frames += kBlock;
        if (t == kWarmUpMs) {
          receive->GetStats(true);  // a new window for the rates
          concealed_at_warm_up = receive->GetStats(false).concealed_samples;
        }
        // Once a second after the warm-up: what the sender puts on the wire against what it was given.
        if (options.allocate && t > kWarmUpMs && t % 1000 == 0) {
          const int estimate = sender_call->GetStats().send_bandwidth_bps;
          const uint32_t sent = channel->GetMediaRate() + channel->rtp_sender_audio()->FecRateBps();
          if (estimate > 0 && sent > static_cast<uint32_t>(estimate)) {
            ADD_FAILURE() << "at " << t << " ms: " << sent << " bps sent, " << estimate << " bps granted";
            outcome.within_grant = false;
          }
        }
      }
      fake_clock_.AdvanceTimeMs(2);
      to_receiver.Process();
      to_sender.Process();
    }
    outcome.receive = receive->GetStats(true);
    outcome.expand_rate = outcome.receive.expand_rate;
    outcome.concealed_samples = outcome.receive.concealed_samples - concealed_at_warm_up;
    outcome.dropped = to_receiver.DroppedPackets();
    outcome.burst_loss_reports = reports.reports();
    if (const AudioFECSender* fec = channel->rtp_sender_audio()->fec_sender()) {
      outcome.fec_m = fec->m();
      outcome.burst_loss_delta = fec->burst_loss_delta();
    }
    outcome.media_bps = channel->GetMediaRate();
    outcome.fec_bps = channel->rtp_sender_audio()->FecRateBps();
    outcome.estimate_bps = sender_call->GetStats().send_bandwidth_bps;
    outcome.fec_retransmission = channel->rtp_sender_audio()->FecRetransmission();
    send->Stop();
    receive->Stop();
    receive.reset();
    send.reset();
    return outcome;
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
};

TEST_F(AudioFecCallTest, RandomLossConcealsLessWithFec) {
  const Outcome with_fec = Run(Link{15, -1}, Fec(true));
  const Outcome without_fec = Run(Link{15, -1}, Fec(false));
  ASSERT_GT(without_fec.dropped, 60u);
  ASSERT_GT(without_fec.expand_rate, 0.05f);
  // 15 % loss asks for a level of 75 or more (the reported fraction varies from report to report).
  EXPECT_GE(with_fec.fec_m, 1);
  EXPECT_GT(with_fec.fec_bps, with_fec.media_bps / 2);
  EXPECT_LT(with_fec.expand_rate, without_fec.expand_rate / 3);
  EXPECT_LT(with_fec.concealed_samples, without_fec.concealed_samples / 3);
  // The receiver reports still tell the loss of the network, not what is left after FEC.
  EXPECT_GT(with_fec.receive.packets_lost, 60);
  EXPECT_EQ(with_fec.burst_loss_reports, 0) << "the measurement is off";
}

TEST_F(AudioFecCallTest, BurstyLossIsMeasuredAndRaisesTheDelta) {
  // Bursts of four on average: often longer than three FEC packets of a group can repair.
  const Link bursty{15, 4};
  const Outcome with_fec = Run(bursty, Fec(true, true, 20000));
  const Outcome without_fec = Run(bursty, Fec(false, true, 20000));
  ASSERT_GT(without_fec.dropped, 100u);
  EXPECT_GE(with_fec.burst_loss_reports, 3);
  EXPECT_EQ(without_fec.burst_loss_reports, 0) << "no FEC receiver, no measurement";
  EXPECT_GT(with_fec.burst_loss_delta, 0);
  EXPECT_LT(with_fec.expand_rate, without_fec.expand_rate);
  EXPECT_LT(with_fec.concealed_samples, without_fec.concealed_samples);
}

TEST_F(AudioFecCallTest, AllocateModeKeepsMediaAndFecWithinTheGrantAndTheLevelFollowsIt) {
  // A tight grant leaves room for the minimum and some FEC; an ample one for the FEC the loss asks for.
  const Outcome tight = Run(Link{15, -1}, Allocate(40000));
  const Outcome ample = Run(Link{15, -1}, Allocate(200000));
  EXPECT_TRUE(tight.within_grant);
  EXPECT_TRUE(ample.within_grant);
  EXPECT_EQ(tight.estimate_bps, 40000);
  EXPECT_EQ(tight.fec_m, 1);
  // The controller has taken the proactive resends over: 15 % loss is active-retransmission level 1 or, where a
  // report's share comes out above 25 %, 2; each level raises its parameter by 100 above the M of 3 the loss
  // alone asks for.
  EXPECT_GE(ample.fec_m, 4);
  EXPECT_GT(ample.media_bps, tight.media_bps);
  EXPECT_GT(ample.fec_bps, tight.fec_bps);
  // A loss above 25 of 255 lets FEC packets be retransmitted too.
  EXPECT_TRUE(tight.fec_retransmission);
  EXPECT_TRUE(ample.fec_retransmission);
}

}  // namespace
}  // namespace audio_fec_call_test
}  // namespace webrtc
