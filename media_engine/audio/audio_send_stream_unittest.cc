// The send path on fake time: captured audio through the audio state's transport, the send stream and its
// channel to RTP on a capturing transport; the packets are decoded back with the Opus decoder.
#include "audio/audio_send_stream.h"

#include <atomic>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/rtp_parameters.h"
#include "audio/audio_state.h"
#include "audio/channel_send.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/task_queue.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "test/log_capture.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace audio_send_stream_unittest {
namespace {

constexpr uint32_t kSsrc = 4321;
constexpr int kPayloadType = 111;
constexpr int kAudioLevelId = 1;

class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& /*options*/) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtp.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtcp.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> Rtp() {
    std::lock_guard<std::mutex> lock(mutex);
    return rtp;
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
};

class AudioSendStreamTest : public ::testing::Test {
 protected:
  AudioSendStreamTest() {
    fake_clock_.AdvanceTimeMs(100000);
    call_.reset(Call::Create(Call::Config()));
    AudioState::Config state_config;
    state_config.audio_mixer = AudioMixerImpl::Create();
    state_ = AudioState::Create(state_config);
  }

  AudioSendStream::Config OpusConfig(const SdpAudioFormat::Parameters& params = {{"stereo", "1"}}) {
    AudioSendStream::Config config(&transport_);
    config.rtp.ssrc = kSsrc;
    config.rtp.c_name = "sender";
    config.rtp.extensions.emplace_back(RtpExtension::kAudioLevelUri, kAudioLevelId);
    config.send_codec = AudioSendStream::Config::SendCodecConfig(kPayloadType, SdpAudioFormat("opus", 48000, 2, params));
    config.encoder_factory = CreateBuiltinAudioEncoderFactory();
    return config;
  }

  // 10 ms blocks of a tone into the capture side, as a device would deliver them.
  void Capture(double freq_hz, int rate_hz, size_t channels, int blocks, double amplitude = 10000.0) {
    const size_t per_block = static_cast<size_t>(rate_hz / 100);
    for (int i = 0; i < blocks; ++i) {
      std::vector<int16_t> block =
          brisvel_test::MakeTone(freq_hz, rate_hz, per_block, channels, amplitude, captured_frames_);
      captured_frames_ += per_block;
      uint32_t new_level = 0;
      state_->audio_transport()->RecordedDataIsAvailable(block.data(), per_block, 2 * channels, channels,
                                                         static_cast<uint32_t>(rate_hz), 0, 0, 0, false, new_level);
      fake_clock_.AdvanceTimeMs(10);
    }
  }

  std::unique_ptr<AudioSendStream> StartedFecStream();

  // A call whose estimate is fixed at `bps`, its network up.
  static std::unique_ptr<Call> FixedEstimateCall(int bps) {
    Call::Config config;
    config.bitrate_config.min_bitrate_bps = config.bitrate_config.start_bitrate_bps =
        config.bitrate_config.max_bitrate_bps = bps;
    std::unique_ptr<Call> call(Call::Create(config));
    call->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
    return call;
  }

  std::vector<RtpPacketReceived> ParsedPackets() {
    std::vector<RtpExtension> extensions = {RtpExtension(RtpExtension::kAudioLevelUri, kAudioLevelId)};
    RtpHeaderExtensionMap map(extensions);
    std::vector<RtpPacketReceived> out;
    for (const auto& bytes : transport_.Rtp()) {
      RtpPacketReceived packet(&map);
      EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
      out.push_back(std::move(packet));
    }
    return out;
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  CapturingTransport transport_;
  std::unique_ptr<Call> call_;
  rtc::scoped_refptr<AudioState> state_;
  size_t captured_frames_ = 0;
};

TEST_F(AudioSendStreamTest, UnusableConfigurationsAreRefused) {
  CapturingTransport other;
  struct Case {
    const char* name;
    void (*edit)(AudioSendStream::Config*);
  };
  const Case cases[] = {
      {"no transport", [](AudioSendStream::Config* c) { c->send_transport = nullptr; }},
      {"SSRC 0", [](AudioSendStream::Config* c) { c->rtp.ssrc = 0; }},
      {"no codec", [](AudioSendStream::Config* c) { c->send_codec.reset(); }},
      {"no factory", [](AudioSendStream::Config* c) { c->encoder_factory = nullptr; }},
      {"unknown codec", [](AudioSendStream::Config* c) { c->send_codec->format.name = "nosuch"; }},
      {"payload type out of range", [](AudioSendStream::Config* c) { c->send_codec->payload_type = 300; }},
      {"audio level id out of range", [](AudioSendStream::Config* c) { c->rtp.extensions[0].id = 300; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSendStream::Config config = OpusConfig();
    c.edit(&config);
    EXPECT_EQ(AudioSendStream::Create(config, state_, call_.get(), clock_), nullptr);
  }
  // A second stream on a taken SSRC.
  auto first = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_), nullptr);
}

TEST_F(AudioSendStreamTest, CapturedToneLeavesAsOpusRtpWithLevelAndContinuousNumbering) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // A 44.1 kHz mono device: the stream converts to the encoder's 48 kHz stereo.
  Capture(1000.0, 44100, 1, 100);
  std::vector<RtpPacketReceived> packets = ParsedPackets();
  ASSERT_GE(packets.size(), 49u);  // 20 ms frames.
  std::unique_ptr<AudioDecoder> decoder =
      CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> pcm;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpPacketReceived& p = packets[i];
    EXPECT_EQ(p.Ssrc(), kSsrc);
    EXPECT_EQ(p.PayloadType(), kPayloadType);
    EXPECT_EQ(p.Marker(), i == 0);  // Start of the talk spurt only.
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(p.SequenceNumber() - packets[i - 1].SequenceNumber()), 1);
      EXPECT_EQ(p.Timestamp() - packets[i - 1].Timestamp(), 960u);
    }
    bool voice = false;
    uint8_t level = 0;
    ASSERT_TRUE(p.GetExtension<AudioLevel>(&voice, &level));
    // A sine of amplitude 10000: 20·log10(32768 / (10000 / √2)) ≈ 13 dB below full scale.
    if (i > 0) {
      EXPECT_NEAR(level, 13, 1);
    }
    std::vector<int16_t> out(5760 * 2);
    AudioDecoder::SpeechType type;
    int n = decoder->Decode(p.payload().data(), p.payload_size(), 48000, out.size() * 2, out.data(), &type);
    ASSERT_GT(n, 0);
    pcm.insert(pcm.end(), out.begin(), out.begin() + n);
  }
  // Skip the codec's start-up, then both channels carry the tone.
  std::vector<int16_t> tail(pcm.begin() + 2 * 4800, pcm.end());
  for (size_t ch = 0; ch < 2; ++ch) {
    brisvel_test::Spectrum s = brisvel_test::Analyse(tail, 2, ch, 48000);
    EXPECT_NEAR(s.peak_hz, 1000.0, 15.0) << "channel " << ch;
  }
  AudioSendStream::Stats stats = stream->GetStats();
  EXPECT_EQ(stats.local_ssrc, kSsrc);
  EXPECT_EQ(stats.codec_name, "opus");
  EXPECT_EQ(stats.codec_payload_type, kPayloadType);
  EXPECT_EQ(stats.packets_sent, static_cast<int32_t>(packets.size()));
  EXPECT_GT(stats.payload_bytes_sent, 0);
  EXPECT_NEAR(stats.audio_level, 10000, 300);
  EXPECT_NEAR(stats.total_input_duration, 1.0, 0.011);
  // Mean square of a sine of amplitude a (full scale 1): a²/2.
  EXPECT_NEAR(stats.total_input_energy, 0.5 * (10000.0 / 32768) * (10000.0 / 32768), 0.005);
}

TEST_F(AudioSendStreamTest, StoppedAndMutedStreams) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  Capture(440.0, 48000, 2, 20);
  EXPECT_TRUE(transport_.Rtp().empty()) << "nothing before Start";
  EXPECT_EQ(static_cast<internal::AudioState*>(state_.get())->sending_streams(), 0u);

  stream->Start();
  EXPECT_EQ(static_cast<internal::AudioState*>(state_.get())->sending_streams(), 1u);
  stream->SetMuted(true);
  Capture(440.0, 48000, 2, 40);
  std::vector<RtpPacketReceived> packets = ParsedPackets();
  ASSERT_GE(packets.size(), 19u);
  bool voice = true;
  uint8_t level = 0;
  ASSERT_TRUE(packets.back().GetExtension<AudioLevel>(&voice, &level));
  EXPECT_EQ(level, 127) << "muted audio is sent as silence";
  EXPECT_EQ(stream->GetStats().audio_level, 0);

  stream->Stop();
  const size_t sent = transport_.Rtp().size();
  Capture(440.0, 48000, 2, 20);
  EXPECT_EQ(transport_.Rtp().size(), sent);
  EXPECT_EQ(static_cast<internal::AudioState*>(state_.get())->sending_streams(), 0u);
}

// Started, the stream takes its share of the call's estimate, within the codec's floor and its configured
// rate; stopped, it leaves the allocation. Without an allowed maximum (default mode) and in allocate mode, where
// the encoder gets the grant less the packet overhead (and no FEC while nothing was lost); its first split
// widens the constraints by that overhead, so an ample grant still gives the encoder its configured rate.
TEST_F(AudioSendStreamTest, EncoderRunsAtItsShareOfTheEstimate) {
  struct Case {
    bool allocate;
    int estimate_bps;
    int want_bps;
  } cases[] = {{false, 24000, 24000}, {false, 12000, 12000}, {false, 300000, 64000}, {true, 50000, 30000},
               {true, 24000, 6000}, {true, 300000, 64000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate_bps);
    rtc::ScopedTuningForTesting tuning({{"audio_allow_max_bitrate", "0"},
                                        {"enable_audio_allocate_bitrate", c.allocate ? "true" : "false"}});
    std::unique_ptr<Call> call = FixedEstimateCall(c.estimate_bps);
    AudioSendStream::Config stream_config = OpusConfig();
    stream_config.send_codec->target_bitrate_bps = 64000;
    auto stream = AudioSendStream::Create(stream_config, state_, call.get(), clock_);
    ASSERT_NE(stream, nullptr);
    stream->Start();
    for (int i = 0; i < 100 && (stream->GetStats().target_bitrate_bps != c.want_bps ||
                                call->GetStats().send_bandwidth_bps == 0);
         ++i) {
      fake_clock_.AdvanceTimeMs(10);
    }
    EXPECT_EQ(stream->GetStats().target_bitrate_bps, c.want_bps);
    EXPECT_EQ(call->GetStats().send_bandwidth_bps, c.estimate_bps);
    stream->Stop();
  }
}

// Default mode with an allowed maximum: the stream stays out of the allocation and its encoder runs at that
// maximum over (1 + the FEC's redundancy), within the stream's limits.
TEST_F(AudioSendStreamTest, WithAnAllowedMaximumTheTargetFollowsTheFecRedundancy) {
  rtc::ScopedTuningForTesting tuning({{"audio_allow_max_bitrate", "200000"}});
  std::unique_ptr<Call> call = FixedEstimateCall(24000);
  AudioSendStream::Config stream_config = OpusConfig();
  stream_config.send_codec->target_bitrate_bps = 64000;
  auto stream = AudioSendStream::Create(stream_config, state_, call.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  fake_clock_.AdvanceTimeMs(1000);
  EXPECT_EQ(stream->GetStats().target_bitrate_bps, 64000) << "the 24 kbps estimate does not reach it";
  struct Case {
    float ratio;
    int want_bps;
  } cases[] = {{4.0f, 40000}, {1.0f, 64000}, {100.0f, 6000}, {2.0f, 64000}, {7.0f, 25000}};
  for (const Case& c : cases) {
    stream->OnFecRateChange(c.ratio);
    EXPECT_EQ(stream->GetStats().target_bitrate_bps, c.want_bps) << c.ratio;
  }
  stream->Stop();
}

TEST_F(AudioSendStreamTest, WithoutAnAllowedMaximumTheFecRedundancyLeavesTheTargetAlone) {
  rtc::ScopedTuningForTesting tuning({{"audio_allow_max_bitrate", "0"}});
  AudioSendStream::Config stream_config = OpusConfig();
  stream_config.send_codec->target_bitrate_bps = 64000;
  auto stream = AudioSendStream::Create(stream_config, state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->OnFecRateChange(4.0f);
  EXPECT_EQ(stream->GetStats().target_bitrate_bps, 64000);
}

constexpr uint32_t kFecSsrc = 9876;

// A started stream with an audio FEC SSRC, 200 ms of a tone sent (no FEC level yet).
std::unique_ptr<AudioSendStream> AudioSendStreamTest::StartedFecStream() {
  AudioSendStream::Config config = OpusConfig();
  config.rtp.audio_fec_ssrc = kFecSsrc;
  auto stream = AudioSendStream::Create(config, state_, call_.get(), clock_);
  if (!stream) return nullptr;
  stream->Start();
  Capture(440.0, 48000, 2, 20);
  return stream;
}

// With an audio FEC SSRC the FEC packets of each group leave just before the audio packet that completes it.
TEST_F(AudioSendStreamTest, FecPacketsLeaveBeforeTheAudioPacketCompletingTheirGroup) {
  rtc::ScopedTuningForTesting tuning({});
  auto stream = StartedFecStream();
  ASSERT_NE(stream, nullptr);
  for (const RtpPacketReceived& packet : ParsedPackets()) EXPECT_EQ(packet.Ssrc(), kSsrc) << "no FEC before a level";
  // The round trip alone asks for one FEC packet a group, a group every packet.
  stream->channel()->rtp_sender_audio()->OnNetWorkQuality(1000, 0);
  transport_.rtp.clear();
  Capture(440.0, 48000, 2, 40);
  const std::vector<RtpPacketReceived> packets = ParsedPackets();
  ASSERT_EQ(packets.size(), 40u);
  for (size_t i = 0; i < packets.size(); i += 2) {
    EXPECT_EQ(packets[i].Ssrc(), kFecSsrc);
    EXPECT_EQ(packets[i].PayloadType(), voe::ChannelSend::kAudioFecPayloadType);
    EXPECT_FALSE(packets[i].Marker());
    EXPECT_EQ(packets[i + 1].Ssrc(), kSsrc);
  }
  EXPECT_GT(stream->channel()->GetMediaRate(), 0u);
  EXPECT_GT(stream->channel()->rtp_sender_audio()->FecRateBps(), 0u);
  stream->Stop();
}

// The allocator sees what the stream sends: its audio and its FEC packets (and retransmissions, none here). An audio
// stream never counts as paused, running or stopped.
TEST_F(AudioSendStreamTest, SendBitrateCountsMediaAndFecAndTheStreamNeverPauses) {
  rtc::ScopedTuningForTesting tuning({});
  auto stream = StartedFecStream();
  ASSERT_NE(stream, nullptr);
  uint32_t media_only = 0;
  stream->GetSendBitrate(&media_only);
  EXPECT_EQ(media_only, stream->channel()->GetMediaRate());
  EXPECT_GT(media_only, 0u);
  stream->channel()->rtp_sender_audio()->OnNetWorkQuality(1000, 0);
  Capture(440.0, 48000, 2, 100);
  uint32_t send = 0;
  stream->GetSendBitrate(&send);
  const uint32_t fec = stream->channel()->rtp_sender_audio()->FecRateBps();
  EXPECT_GT(fec, 0u);
  EXPECT_EQ(send, stream->channel()->GetMediaRate() + fec + stream->channel()->GetRetransmissionRate());
  EXPECT_FALSE(stream->IsStreamPaused());
  stream->Stop();
  EXPECT_FALSE(stream->IsStreamPaused());
}

// With audio_active_nack_on_fec the RTP audio sender is the RTP sender's observer: a receiver report about the
// stream sets the FEC level; without it the report does not reach the FEC sender.
TEST_F(AudioSendStreamTest, ReceiverReportsDriveTheFecLevelWithActiveNackOnFec) {
  for (bool observe : {true, false}) {
    SCOPED_TRACE(observe);
    rtc::ScopedTuningForTesting tuning({{"audio_active_nack_on_fec", observe ? "true" : "false"}});
    AudioSendStream::Config config = OpusConfig();
    config.rtp.audio_fec_ssrc = kFecSsrc;
    auto stream = AudioSendStream::Create(config, state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    rtcp::ReportBlock block;
    block.SetMediaSsrc(kSsrc);
    block.SetFractionLost(200);
    rtcp::ReceiverReport report;
    report.SetSenderSsrc(1234);
    report.AddReportBlock(block);
    const rtc::Buffer bytes = report.Build();
    stream->channel()->ReceivedRTCPPacket(bytes.data(), bytes.size());
    // Fraction lost 200 asks for the parameter 400: four FEC packets for every packet.
    EXPECT_EQ(stream->channel()->rtp_sender_audio()->fec_sender()->m(), observe ? 4 : 0);
  }
}

// In allocate mode a stream without an FEC SSRC gives its encoder the whole grant, however much FEC the link
// would call for.
TEST_F(AudioSendStreamTest, WithoutAnFecSsrcTheEncoderKeepsTheWholeGrant) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  for (uint32_t fec_ssrc : {kFecSsrc, 0u}) {
    SCOPED_TRACE(fec_ssrc);
    AudioSendStream::Config config = OpusConfig();
    config.rtp.audio_fec_ssrc = fec_ssrc;
    auto stream = AudioSendStream::Create(config, state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    AudioFecController* controller = stream->fec_controller();
    // On the worker queue, where the stream works the controller too.
    int32_t allocated = 0;
    rtc::Event done;
    call_->GetTransportControllerSend()->GetWorkerQueue()->PostTask([&] {
      controller->SetBitrateConstraints(16000, 32000);
      // A one-second round trip asks for one FEC packet a packet.
      controller->OnNetworkUpdate(100000, 1000, 0);
      controller->UpdateAllocation(0, 0);
      allocated = controller->GetAllocatedBitrate();
      done.Set();
    });
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_EQ(allocated, fec_ssrc ? 26200 : 32000);
  }
}

TEST_F(AudioSendStreamTest, FecControllerTakesItsModeFromTheKey) {
  for (const char* mode : {"0", "3"}) {
    rtc::ScopedTuningForTesting tuning({{"enable_audio_fec_optimize", mode}});
    auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->fec_controller()->mode(), std::stoi(mode));
  }
}

// A burst-loss report over RTCP reaches the FEC sender in default mode and the controller in allocate mode;
// an invalid one says so in the log of whichever took it.
TEST_F(AudioSendStreamTest, BurstLossReportsReachTheSenderOrTheController) {
  struct Case {
    bool allocate;
    bool controller;
    const char* log;
  } cases[] = {{false, true, "invalid burst_loss_length"},
               {true, true, "invalid burst_loss_length"},
               {true, false, "dropped: no controller"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", c.allocate ? "true" : "false"},
                                        {"enable_audio_burst_loss_fec", "true"}});
    test::LogCapture log(rtc::LS_WARNING);
    AudioSendStream::Config config = OpusConfig();
    config.rtp.audio_fec_ssrc = kFecSsrc;
    auto stream = AudioSendStream::Create(config, state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    if (!c.controller) stream->channel()->SetAudioFecController(nullptr);
    rtcp::RemoteBurstLossLengthEstimate report;
    report.SetSenderSsrc(1234);
    report.SetValue(rtcp::RemoteBurstLossLengthEstimate::MakeWord(kSsrc, 0, 1, 2));
    const rtc::Buffer bytes = report.Build();
    stream->channel()->ReceivedRTCPPacket(bytes.data(), bytes.size());
    EXPECT_EQ(log.Count(c.log), 1u);
  }
}

// Frames an application encoded itself: through the audio state to every sending stream, stamped with its
// payload type and an RTP time that moves on by each frame's duration on the 48 kHz clock.
TEST_F(AudioSendStreamTest, EncodedOpusFramesAreSentWithTheStreamsPayloadTypeAndTime) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  const uint8_t payload[] = {0xFC, 0xFF, 0xFE};  // An Opus TOC byte and two bytes of frame.
  AudioEncoder::EncodedInfo info;
  info.encoder_type = AudioEncoder::EncodedInfo::CodecType::kOpus;
  info.samples_per_channel = 960;
  info.sample_rate_hz = 48000;
  info.payload_type = 5;  // Replaced by the stream's.
  // Not sending: the state has no stream to hand it to.
  EXPECT_EQ(state_->SendEncodedDataToSendingStreams(payload, sizeof(payload), info), 0u);
  stream->Start();
  EXPECT_EQ(state_->SendEncodedDataToSendingStreams(payload, sizeof(payload), info), 1u);
  // 20 ms coded at 16 kHz is 960 ticks of the RTP clock too.
  info.samples_per_channel = 320;
  info.sample_rate_hz = 16000;
  stream->SendEncodedData(payload, sizeof(payload), info);
  info.samples_per_channel = 480;
  info.sample_rate_hz = 48000;
  stream->SendEncodedData(payload, sizeof(payload), info);
  // Refused: an empty payload, none at all, a frame without its duration.
  stream->SendEncodedData(payload, 0, info);
  stream->SendEncodedData(nullptr, 3, info);
  AudioEncoder::EncodedInfo no_duration = info;
  no_duration.sample_rate_hz = 0;
  stream->SendEncodedData(payload, sizeof(payload), no_duration);
  std::vector<RtpPacketReceived> packets = ParsedPackets();
  ASSERT_EQ(packets.size(), 3u);
  for (const RtpPacketReceived& p : packets) {
    EXPECT_EQ(p.PayloadType(), kPayloadType);
    EXPECT_EQ(p.Ssrc(), kSsrc);
    EXPECT_EQ(std::vector<uint8_t>(p.payload().begin(), p.payload().end()),
              std::vector<uint8_t>(payload, payload + sizeof(payload)));
  }
  EXPECT_EQ(packets[1].Timestamp() - packets[0].Timestamp(), 960u);
  EXPECT_EQ(packets[2].Timestamp() - packets[1].Timestamp(), 960u);
  // Captured audio after them carries on from where they left the RTP time.
  Capture(440.0, 48000, 2, 2);
  packets = ParsedPackets();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[3].Timestamp() - packets[2].Timestamp(), 480u);
  EXPECT_EQ(stream->GetStats().packets_sent, 4);
}

TEST_F(AudioSendStreamTest, ReconfigureKeepsTheStreamOnAFailedChange) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  AudioSendStream::Config bad = OpusConfig();
  bad.send_codec->format.name = "nosuch";
  EXPECT_FALSE(stream->Reconfigure(bad));
  AudioSendStream::Config other_ssrc = OpusConfig();
  other_ssrc.rtp.ssrc = kSsrc + 1;
  EXPECT_FALSE(stream->Reconfigure(other_ssrc));
  AudioSendStream::Config bad_payload_type = OpusConfig();
  bad_payload_type.rtp.extensions.clear();
  bad_payload_type.send_codec->payload_type = 300;
  EXPECT_FALSE(stream->Reconfigure(bad_payload_type));
  EXPECT_EQ(stream->GetConfig().send_codec->payload_type, kPayloadType);
  // The refused change left the running configuration whole, its extensions included.
  stream->Start();
  Capture(440.0, 48000, 2, 6);
  ASSERT_FALSE(transport_.Rtp().empty());
  bool voice = false;
  uint8_t level = 0;
  EXPECT_TRUE(ParsedPackets().back().GetExtension<AudioLevel>(&voice, &level));
  stream->Stop();
  EXPECT_EQ(stream->send_num_channels(), 2u);

  // Mono now, and the audio state asks the capture side for it.
  EXPECT_TRUE(stream->Reconfigure(OpusConfig({})));
  EXPECT_EQ(stream->send_num_channels(), 1u);
  stream->Start();
  Capture(440.0, 48000, 2, 10);
  EXPECT_GE(transport_.Rtp().size(), 4u);

  EXPECT_EQ(stream->channel()->GetRTCPStatistics().frames_rejected, 0);
}

// The capture thread takes the transport's lock and then the stream's; a codec change while sending must
// not take them the other way round.
TEST_F(AudioSendStreamTest, ReconfigureWhileCapturingDoesNotDeadlock) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread capture([&] {
    std::vector<int16_t> block = brisvel_test::MakeTone(440.0, 48000, 480, 2, 5000.0);
    while (!done.load()) {
      uint32_t level = 0;
      state_->audio_transport()->RecordedDataIsAvailable(block.data(), 480, 4, 2, 48000, 0, 0, 0, false, level);
      ++blocks;
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(stream->Reconfigure(OpusConfig(i % 2 ? SdpAudioFormat::Parameters{} : SdpAudioFormat::Parameters{{"stereo", "1"}})));
  }
  // On a loaded machine the loop can end before the capture thread ran; let it send under the last codec.
  const int reconfigured_at = blocks.load();
  while (blocks.load() < reconfigured_at + 10) std::this_thread::yield();
  done.store(true);
  capture.join();
  EXPECT_GT(transport_.Rtp().size(), 0u);
}

// The media server's per-consumer report for our audio, on the stream's SSRC, reaches the transport
// controller's peer feedback under the stream's identity.
TEST_F(AudioSendStreamTest, ConsumerReportsReachThePeerFeedback) {
  auto stream = AudioSendStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  const std::vector<uint8_t> report = {0, 27, 1, 23, 0, 0, 0, 4, 0, 0, 0x7D, 0, 0, 30, 0, 0,
                                       0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  rtcp::RTCPReliablePacket packet(0, rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo, report);
  packet.SetSenderSsrc(kSsrc);
  rtc::Buffer bytes = packet.Build();
  stream->channel()->GetRtpRtcp()->IncomingRtcpPacket(bytes.data(), bytes.size());
  PeerNetworkFeedback* feedback = call_->GetTransportControllerSend()->GetPeerNetworkFeedback();
  std::vector<PeerFeedbackEntry> entries;
  for (int i = 0; i < 200 && entries.empty(); ++i) {
    fake_clock_.AdvanceTimeMs(5);
    rtc::Event done;
    call_->GetTransportControllerSend()->GetWorkerQueue()->PostTask([&] { done.Set(); });
    done.Wait(1000);
    entries = feedback->GetConsumerInfos(stream.get());
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(uint32_t{entries[0].info.peerId}, 4u);
  EXPECT_EQ(uint32_t{entries[0].info.bitrate}, 32000u);
  // Gone with the stream: a new one at the same address starts without them.
  BitrateAllocatorObserver* const key = stream.get();
  stream.reset();
  EXPECT_TRUE(feedback->GetConsumerInfos(key).empty());
}

}  // namespace
}  // namespace audio_send_stream_unittest
}  // namespace webrtc
