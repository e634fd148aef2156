/*
 * Tests the voice media channel from codec and header-extension filtering up to audio heard at the
 * far end. Plain tests call the two filter functions directly; the rest run a sending and a
 * receiving channel joined by two transports, all in fake time. A test negotiates codecs, adds
 * streams under one SSRC, enables the source, starts receiving and sending, then pumps a tone
 * through in 10 ms steps. It judges the result by the spectrum of what was played, by stats, by
 * packet counts on the link or by captured log lines. Time moves only while the pump runs, so each
 * expected count follows from the milliseconds asked for.
 */
#include "media/engine/webrtc_voice_engine.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/call/transport.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "media/engine/media_channel_pair_fixture.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "test/log_capture.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace cricket {
namespace {

// The defaults are the clock rate and channel count that MapAudioCodecs keeps, so a test names
// only what it wants to deviate in. The bitrate stays 0, which leaves it unspecified.
AudioCodec Opus(int pt, CodecParameterMap params = {}, int clockrate = 48000, size_t channels = 2) {
  AudioCodec c(pt, "opus", clockrate, 0, channels);
  c.params = std::move(params);
  return c;
}

// Of the eleven codecs offered, three survive, in the order offered: 111, 109 and 100. The mono
// and the 16 kHz Opus entries fall out, as does payload type 200, since RTP payload types have
// only seven bits (0 to 127).
TEST(MapAudioCodecsTest, KeepsOpusWithTheParametersItHonours) {
  AudioCodec nack_opus = Opus(109, {{"stereo", "1"}});
  nack_opus.AddFeedbackParam(FeedbackParam(kRtcpFbParamNack));
  const std::vector<AudioCodec> offered = {
      AudioCodec(63, "red", 48000, 0, 2),
      Opus(111, {{"minptime", "10"}, {"useinbandfec", "1"}, {"stereo", "1"}, {"x-unknown", "7"}}),
      Opus(110, {}, 48000, 1),  // Opus is always 48000/2 on the wire.
      Opus(112, {}, 16000, 2),
      AudioCodec(9, "G722", 8000, 0, 1),
      AudioCodec(0, "PCMU", 8000, 64000, 1),
      AudioCodec(13, "CN", 8000, 0, 1),
      AudioCodec(126, "telephone-event", 8000, 0, 1),
      nack_opus,
      Opus(200),  // Not a payload type.
      AudioCodec(100, "OPUS", 48000, 0, 2),
  };
  const std::vector<AudioCodecSettings> mapped = MapAudioCodecs(offered);
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_EQ(mapped[0].codec.id, 111);
  EXPECT_EQ(mapped[0].format.name, "opus");
  EXPECT_EQ(mapped[0].format.clockrate_hz, 48000);
  EXPECT_EQ(mapped[0].format.num_channels, 2u);
  // The fourth parameter offered, x-unknown, must be gone: the comparison is on the whole map, so
  // an extra key fails it just as a missing one does.
  const webrtc::SdpAudioFormat::Parameters want = {{"minptime", "10"}, {"useinbandfec", "1"}, {"stereo", "1"}};
  EXPECT_EQ(mapped[0].format.parameters, want);
  EXPECT_FALSE(mapped[0].nack);
  EXPECT_EQ(mapped[1].codec.id, 109);
  EXPECT_TRUE(mapped[1].nack);
  // Offered as "OPUS" in capitals: codec names in SDP are matched without regard to case, so it
  // counts as Opus too.
  EXPECT_EQ(mapped[2].codec.id, 100);
  EXPECT_TRUE(mapped[2].format.parameters.empty());
}

TEST(MapAudioCodecsTest, NothingRunnableMapsToNothing) {
  EXPECT_TRUE(MapAudioCodecs({}).empty());
  EXPECT_TRUE(MapAudioCodecs({AudioCodec(0, "PCMU", 8000, 64000, 1), AudioCodec(13, "CN", 8000, 0, 1)}).empty());
}

// Seven extensions go in and four come out, in the order offered. The second audio level entry has
// a known URI but id 15, and one-byte header extensions can use only ids 1 to 14, so it is dropped
// while the entry with id 1 stays.
TEST(FilterAudioExtensionsTest, KeepsAudioLevelAbsSendTimeAndTransportSequenceNumbers) {
  const std::vector<webrtc::RtpExtension> offered = {
      {webrtc::RtpExtension::kAudioLevelUri, 1},
      {webrtc::RtpExtension::kAbsSendTimeUri, 2},
      {webrtc::RtpExtension::kTransportSequenceNumberUri, 3},
      {webrtc::RtpExtension::kMidUri, 4},
      {webrtc::RtpExtension::kAudioLevelUri, 15},  // Outside the one-byte range.
      {webrtc::RtpExtension::kPtpTimeStampUri, 5},
      {webrtc::RtpExtension::kVideoLayerIndicatorUri, 6},  // video only
  };
  const std::vector<webrtc::RtpExtension> want = {{webrtc::RtpExtension::kAudioLevelUri, 1},
                                                  {webrtc::RtpExtension::kAbsSendTimeUri, 2},
                                                  {webrtc::RtpExtension::kTransportSequenceNumberUri, 3},
                                                  {webrtc::RtpExtension::kPtpTimeStampUri, 5}};
  EXPECT_EQ(FilterAudioExtensions(offered), want);
}

// Two channels on two calls in fake time; the sender's audio state records a tone, the receiver's plays
// out what its mixer gets.
class VoiceChannelPairTest : public MediaChannelPairTest<WebRtcVoiceMediaChannel> {
 protected:
  // Both ends use this one SSRC, so the same value finds the send stream on one channel and the
  // receive stream on the other. The value after it, kSsrc + 1, serves as the unknown SSRC in
  // several tests.
  static constexpr uint32_t kSsrc = 0xA0D10;
  static constexpr int kRate = 48000;
  static constexpr size_t kChannels = 2;
  // Frames in 10 ms, per channel: 48000 / 100 = 480. A stereo buffer for one block therefore holds
  // 960 values.
  static constexpr size_t kBlock = kRate / 100;

  VoiceChannelPairTest() {
    fake_clock_.AdvanceTimeMs(100000);
    // Each end gets its own call, with the audio network marked as up before any channel is made
    // on it.
    for (auto* call : {&send_call_, &recv_call_}) {
      call->reset(webrtc::Call::Create(webrtc::Call::Config()));
      (*call)->SignalChannelNetworkState(webrtc::MediaType::AUDIO, webrtc::kNetworkUp);
    }
    // Two separate audio states keep recording and playout apart: what the sender records can
    // reach the receiver's mixer only by way of packets.
    for (auto* state : {&send_state_, &recv_state_}) {
      webrtc::AudioState::Config config;
      config.audio_mixer = webrtc::AudioMixerImpl::Create();
      // Everything off: the audio passes untouched, and the sender has processing figures to report.
      if (state == &send_state_) config.audio_processing = webrtc::AudioProcessingBuilder().Create();
      *state = webrtc::AudioState::Create(config);
    }
    LinkCalls(send_call_.get(), recv_call_.get());
    // The transport handed to a channel is the one its own packets leave by, so to_receiver_
    // counts and drops the sender's media, and to_sender_ carries what the receiver sends back.
    sender_ = MakeChannel(send_call_.get(), send_state_, &to_receiver_);
    receiver_ = MakeChannel(recv_call_.get(), recv_state_, &to_sender_);
    sp_.ssrcs = {kSsrc};
    sp_.cname = "pair";
  }
  ~VoiceChannelPairTest() override {
    // A destructor's body runs before the members are destroyed, so the calls and audio states
    // still exist while the pair is unlinked.
    Unlink();
  }

  std::unique_ptr<WebRtcVoiceMediaChannel> MakeChannel(webrtc::Call* call,
                                                       const rtc::scoped_refptr<webrtc::AudioState>& state,
                                                       webrtc::Transport* transport) {
    WebRtcVoiceMediaChannel::Config config;
    config.call = call;
    config.clock = webrtc::Clock::GetRealTimeClock();
    config.audio_state = state;
    config.encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
    config.decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
    auto channel = std::make_unique<WebRtcVoiceMediaChannel>(config);
    channel->SetInterface(transport);
    return channel;
  }

  // Sets both ends up with `send_codecs` to send and `recv_codecs` to receive.
  void Negotiate(const std::vector<AudioCodec>& send_codecs, const std::vector<AudioCodec>& recv_codecs) {
    // Negotiate only agrees on codecs and adds the streams. Nothing is audible until the test also
    // calls SetAudioSend, SetReceive and SetSend. The ASSERT macros need a void function, and a
    // failing one returns from here, not from the calling test.
    AudioSendParameters send;
    send.codecs = send_codecs;
    send.extensions = {{webrtc::RtpExtension::kAudioLevelUri, 1}};
    ASSERT_TRUE(sender_->SetSendParameters(send));
    ASSERT_TRUE(sender_->AddSendStream(sp_));
    AudioRecvParameters recv;
    recv.codecs = recv_codecs;
    recv.extensions = send.extensions;
    ASSERT_TRUE(receiver_->SetRecvParameters(recv));
    ASSERT_TRUE(receiver_->AddRecvStream(sp_));
  }

  // Records `ms` of the tone on the sending side and plays as much out on the receiving side; returns
  // what was played.
  std::vector<int16_t> Run(int ms, double tone_hz = 440.0) {
    std::vector<int16_t> played;
    std::vector<int16_t> out(kBlock * kChannels);
    // Each turn is one 10 ms block, so Run(1000) makes 100 turns and moves the clock by exactly
    // 1000 ms. An `ms` that is no multiple of 10 is rounded up: 15 would run two turns.
    for (int t = 0; t < ms; t += 10) {
      // frames_ carries on from one Run to the next, so the tone continues where it stopped
      // instead of jumping in phase, which would put a click into the spectrum.
      std::vector<int16_t> block = brisvel_test::MakeTone(tone_hz, kRate, kBlock, kChannels, 8000.0, frames_);
      frames_ += kBlock;
      uint32_t level = 0;
      // The size argument covers one frame over all channels: 2 bytes times 2 channels is 4.
      send_state_->audio_transport()->RecordedDataIsAvailable(block.data(), kBlock, 2 * kChannels, kChannels, kRate,
                                                              0, 0, 0, false, level);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      recv_state_->audio_transport()->NeedMorePlayData(kBlock, 2 * kChannels, kChannels, kRate, out.data(), written,
                                                       &elapsed, &ntp);
      // Both links are flushed after this block's playout and before the clock moves, so a packet
      // released here can be heard in the next turn at the earliest.
      to_receiver_.Flush();
      to_sender_.Flush();
      // `written` is used as a count of int16 values over both channels, not of frames; a full
      // block adds 960.
      played.insert(played.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
      fake_clock_.AdvanceTimeMs(10);
    }
    return played;
  }

  // Both ends with Opus and, with `fec`, an rs-fec codec and an FEC-RS group; sending, with one in seven
  // packets (FEC packets among them) lost on the way.
  void StartLossy(bool fec) {
    constexpr uint32_t kFecSsrc = 0xA0D11;
    std::vector<AudioCodec> codecs = {Opus(111)};
    // A copy, so that the FEC SSRC and its group never get into sp_, which other calls and the
    // next pass still use with a single SSRC.
    StreamParams sp = sp_;
    if (fec) {
      codecs.push_back(AudioCodec(107, kRsfecCodecName, 48000, 0, 1));
      sp.ssrcs.push_back(kFecSsrc);
      sp.ssrc_groups.push_back(SsrcGroup(kFecRsSsrcGroupSemantics, {kSsrc, kFecSsrc}));
    }
    // The results are ignored on purpose: on a first call there is no such stream and removal
    // returns false. On a later call this clears the streams of the previous pass, since adding an
    // SSRC twice is refused.
    sender_->RemoveSendStream(kSsrc);
    receiver_->RemoveRecvStream(kSsrc);
    AudioSendParameters send;
    send.codecs = codecs;
    ASSERT_TRUE(sender_->SetSendParameters(send));
    ASSERT_TRUE(sender_->AddSendStream(sp));
    AudioRecvParameters recv;
    recv.codecs = codecs;
    ASSERT_TRUE(receiver_->SetRecvParameters(recv));
    ASSERT_TRUE(receiver_->AddRecvStream(sp));
    ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
    receiver_->SetReceive(true);
    sender_->SetSend(true);
    to_receiver_.drop_one_in = 7;
    to_receiver_.deferred = true;
    to_sender_.deferred = true;
  }

  static brisvel_test::Spectrum LastHalfSecond(const std::vector<int16_t>& played) {
    // Half a second of stereo is 24000 * 2 = 48000 values; a shorter recording is used whole.
    // Looking only at the end leaves out the transition after a switch: with Run(1000) the first
    // 500 ms are not judged.
    const size_t keep = std::min(played.size(), size_t{kRate / 2} * kChannels);
    return brisvel_test::Analyse(std::vector<int16_t>(played.end() - static_cast<std::ptrdiff_t>(keep), played.end()),
                                 kChannels, 0, kRate);
  }

  // Declared ahead of the calls and audio states, so it is destroyed after them and they live
  // entirely in fake time.
  rtc::ScopedFakeClock fake_clock_;
  std::unique_ptr<webrtc::Call> send_call_;
  std::unique_ptr<webrtc::Call> recv_call_;
  rtc::scoped_refptr<webrtc::AudioState> send_state_;
  rtc::scoped_refptr<webrtc::AudioState> recv_state_;
  // Frames recorded so far over all Run calls; it gives each tone block its starting position.
  size_t frames_ = 0;
};

TEST_F(VoiceChannelPairTest, ToneArrivesAtItsFrequencyOnlyWhileTheSenderIsEnabled) {
  Negotiate({Opus(111, {{"useinbandfec", "1"}, {"minptime", "10"}})}, {Opus(111), AudioCodec(0, "PCMU", 8000, 0, 1)});
  receiver_->SetReceive(true);
  sender_->SetSend(true);

  // No track attached yet: packets flow, but they carry silence.
  brisvel_test::Spectrum s = LastHalfSecond(Run(1000));
  // At 20 ms a packet, one second makes 50 packets; 45 leaves some room for the start.
  EXPECT_GE(to_receiver_.rtp.load(), 45);
  EXPECT_LT(s.rms, 50.0);

  ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
  s = LastHalfSecond(Run(1500));
  EXPECT_NEAR(s.peak_hz, 440.0, 10.0);
  // A sine with a peak of 8000 has an RMS of about 8000 / 1.414 = 5657, so 2000 clearly tells the
  // tone from silence without demanding an exact level after coding.
  EXPECT_GT(s.rms, 2000.0);
  const std::optional<webrtc::AudioReceiveStream::Stats> stats = receiver_->GetReceiveStats(kSsrc);
  ASSERT_TRUE(stats.has_value());
  // By now 1000 + 1500 ms have run, about 125 packets at 20 ms each.
  EXPECT_GT(stats->packets_rcvd, 100u);
  EXPECT_EQ(stats->codec_name, "opus");
  EXPECT_GT(stats->audio_level, 1000);
  const std::optional<webrtc::AudioSendStream::Stats> sent = sender_->GetSendStats(kSsrc);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->codec_payload_type, 111);

  // Only the source is switched off here; SetSend stays on. The tone must be gone from the last
  // 500 ms of the second that follows.
  ASSERT_TRUE(sender_->SetAudioSend(kSsrc, false));
  EXPECT_LT(LastHalfSecond(Run(1000)).rms, 50.0);
}

TEST_F(VoiceChannelPairTest, DirectionStartsAndStopsSendingAndPlayout) {
  Negotiate({Opus(111)}, {Opus(111)});
  ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
  receiver_->SetReceive(true);
  Run(300);
  // The source is enabled and the receiver is started, yet no packet may leave until
  // SetSend(true).
  EXPECT_EQ(to_receiver_.rtp.load(), 0) << "not sending yet";

  sender_->SetSend(true);
  EXPECT_GT(LastHalfSecond(Run(1500)).rms, 2000.0);

  // Playout stopped: the stream leaves the mixer and nothing more is heard.
  receiver_->SetReceive(false);
  // The limit is far below the 50 allowed for coded silence elsewhere, because with the stream out
  // of the mixer no decoded signal is left at all. The first 100 ms of the 600 are not judged.
  EXPECT_LT(LastHalfSecond(Run(600)).rms, 1.0);

  sender_->SetSend(false);
  // Counted after sending was stopped, so a single further packet in the next 300 ms breaks the
  // equality.
  const int sent = to_receiver_.rtp.load();
  Run(300);
  EXPECT_EQ(to_receiver_.rtp.load(), sent);
}

TEST_F(VoiceChannelPairTest, RenegotiatedPayloadTypeKeepsTheAudioComing) {
  Negotiate({Opus(111)}, {Opus(111)});
  ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
  receiver_->SetReceive(true);
  sender_->SetSend(true);
  EXPECT_GT(LastHalfSecond(Run(1000)).rms, 2000.0);

  // Both ends move to payload type 109: streams are rebuilt and stay enabled and started.
  AudioRecvParameters recv;
  recv.codecs = {Opus(109)};
  // The receiver changes first, so it already knows payload type 109 when the first packet
  // carrying it arrives.
  ASSERT_TRUE(receiver_->SetRecvParameters(recv));
  AudioSendParameters send;
  send.codecs = {Opus(109, {{"stereo", "1"}})};
  ASSERT_TRUE(sender_->SetSendParameters(send));
  ASSERT_TRUE(sender_->send_codec().has_value());
  EXPECT_EQ(sender_->send_codec()->codec.id, 109);
  // No SetAudioSend, SetReceive or SetSend is repeated before this run; the tone comes through
  // only if the channels carried those states over themselves.
  const brisvel_test::Spectrum s = LastHalfSecond(Run(1500));
  EXPECT_NEAR(s.peak_hz, 440.0, 10.0);
  EXPECT_GT(s.rms, 2000.0);
  EXPECT_EQ(sender_->GetSendStats(kSsrc)->codec_payload_type, 109);
}

TEST_F(VoiceChannelPairTest, RefusesWhatItCannotRun) {
  AudioSendParameters send;
  send.codecs = {AudioCodec(0, "PCMU", 8000, 0, 1)};
  EXPECT_FALSE(sender_->SetSendParameters(send));
  EXPECT_FALSE(sender_->send_codec().has_value());
  AudioRecvParameters recv;
  // An empty codec list is refused as well, not taken as "no change".
  EXPECT_FALSE(receiver_->SetRecvParameters(recv));

  StreamParams no_ssrc;
  EXPECT_FALSE(sender_->AddSendStream(no_ssrc));
  // The sender has no codec at this point, as its parameters were refused above, and still accepts
  // the stream. The second call with the same SSRC is the duplicate case.
  EXPECT_TRUE(sender_->AddSendStream(sp_));
  EXPECT_FALSE(sender_->AddSendStream(sp_));
  // A stream without a codec exists but has nothing to run: no stats, no packets.
  EXPECT_FALSE(sender_->GetSendStats(kSsrc).has_value());
  EXPECT_FALSE(sender_->SetAudioSend(kSsrc + 1, true));
  EXPECT_TRUE(sender_->RemoveSendStream(kSsrc));
  EXPECT_FALSE(sender_->RemoveSendStream(kSsrc));
  EXPECT_FALSE(receiver_->RemoveRecvStream(kSsrc));
}

// NACK negotiated for the codec: the receive stream asks for what the link lost and the sender's
// retransmissions repair it; without it nothing is asked for.
TEST_F(VoiceChannelPairTest, NackOnTheCodecAsksForLostPackets) {
  // The pass without NACK comes first, so no request from the other pass can get into the count
  // that must be 0.
  for (bool nack : {false, true}) {
    SCOPED_TRACE(nack);
    AudioCodec codec = Opus(111);
    if (nack) codec.AddFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    AudioSendParameters send;
    send.codecs = {codec};
    ASSERT_TRUE(sender_->SetSendParameters(send));
    // On the first pass there is no stream, so there are no stats and it is added. On the second
    // pass the stream is still there, and adding it again would return false.
    if (!sender_->GetSendStats(kSsrc)) ASSERT_TRUE(sender_->AddSendStream(sp_));
    AudioRecvParameters recv;
    recv.codecs = {codec};
    ASSERT_TRUE(receiver_->SetRecvParameters(recv));
    if (!receiver_->GetReceiveStats(kSsrc)) ASSERT_TRUE(receiver_->AddRecvStream(sp_));
    ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
    receiver_->SetReceive(true);
    sender_->SetSend(true);
    to_receiver_.drop_one_in = 10;
    to_receiver_.deferred = true;
    to_sender_.deferred = true;
    Run(3000);
    to_receiver_.drop_one_in = 0;
    VoiceMediaInfo info;
    receiver_->GetStats(&info);
    ASSERT_EQ(info.receivers.size(), 1u);
    if (nack) {
      // Three seconds at 20 ms a packet are about 150 packets, of which one in ten, about 15, is
      // lost; more than 5 requests is a cautious minimum.
      EXPECT_GT(info.receivers[0].nacks_sent, 5u);
      EXPECT_GT(info.receivers[0].rtp_recover.rtx_recover_ratio, 0.5f) << "retransmissions came";
      EXPECT_LT(info.receivers[0].rtp_recover.rtp_loss_after_recover, 5.0f);
    } else {
      EXPECT_EQ(info.receivers[0].nacks_sent, 0u);
      // With no repair, the loss left over is simply the link's: one in ten is 10 %.
      EXPECT_NEAR(info.receivers[0].rtp_recover.rtp_loss_after_recover, 10.0f, 2.0f);
    }
  }
}

// An rs-fec codec and an FEC-RS group on both ends: the sender sends audio FEC on the group's SSRC once the
// receiver reports loss, and the receiver restores from it; without them nothing is restored.
TEST_F(VoiceChannelPairTest, NegotiatedRsFecRestoresLostAudio) {
  for (bool fec : {false, true}) {
    SCOPED_TRACE(fec);
    StartLossy(fec);
    VoiceMediaInfo start;
    receiver_->GetStats(&start);  // the rates' window starts here
    Run(8000);
    to_receiver_.drop_one_in = 0;
    VoiceMediaInfo info;
    receiver_->GetStats(&info);
    ASSERT_EQ(info.receivers.size(), 1u);
    const auto& recover = info.receivers[0].rtp_recover;
    EXPECT_EQ(info.receivers[0].fec_type, fec ? "rsfec" : "nofec");
    // The loss before recovery must show in both passes; otherwise a low figure after recovery
    // would prove nothing about FEC.
    EXPECT_GT(recover.rtp_loss_before_recover, 10.0f);
    if (fec) {
      EXPECT_LT(recover.rtp_loss_after_recover, 2.0f) << "FEC came and restored";
      EXPECT_GT(recover.fec_recover_ratio, 0.85f);
      EXPECT_GT(recover.fec_bitrate_bps, 0u);
      EXPECT_GT(recover.fec_redundancy_ratio, 0.0f);
    } else {
      // One packet in seven is 100 / 7 = 14.3 %, and without FEC all of it remains after recovery.
      EXPECT_NEAR(recover.rtp_loss_after_recover, 14.3f, 1.5f);
      EXPECT_EQ(recover.fec_recover_ratio, 0.0f);
      EXPECT_EQ(recover.fec_bitrate_bps, 0u);
    }
    // Sending stops before the next pass has StartLossy remove the streams and set them up anew
    // with the other codec list.
    sender_->SetSend(false);
  }
}

// With the burst-loss measurement on, the receiving end measures the loss bursts before and after FEC and its
// reports reach the sender's FEC level control, which weighs them.
// The tuning is set before the pair's threads start and outlives them.
struct BurstLossTuning {
  rtc::ScopedTuningForTesting tuning{{"calculate_audio_burst_loss", "true"}, {"enable_audio_burst_loss_fec", "true"}};
};
// The order of the bases matters: they are constructed from left to right and destroyed in
// reverse, which is what puts the tuning around the whole life of the pair. Swapping them would
// start the calls untuned.
class VoiceChannelBurstLossTest : public BurstLossTuning, public VoiceChannelPairTest {};

TEST_F(VoiceChannelBurstLossTest, TheReceiversBurstLossReportsReachTheSendersFecLevel) {
  // Capturing starts before the streams are set up, so a report dropped early on would be counted
  // too.
  webrtc::test::LogCapture log(rtc::LS_INFO);
  StartLossy(true);
  Run(40000);  // the level control weighs reports at most every 13 s, and its first turn only resets
  EXPECT_EQ(log.Count("burst loss report of SSRC"), 0u) << "no report dropped for want of a controller";
  EXPECT_GE(log.Count("[AudioFEC] AudioFECReceiver burst_loss_length = "), 3u);
  // Forty seconds have room for three turns of 13 s, at about 13, 26 and 39 s. As the first only
  // resets, one weighed report is the least that must appear.
  EXPECT_GE(log.Count("[AudioFEC] [BLL] max_burst_loss_length"), 1u);
}

// What the peer-connection layer asks the channel by SSRC, and the stream texts every 10 s.
TEST_F(VoiceChannelPairTest, QueriesBySsrcAndTheStreamTextsEveryTenSeconds) {
  Negotiate({Opus(111)}, {Opus(111)});
  ASSERT_TRUE(sender_->SetAudioSend(kSsrc, true));
  receiver_->SetReceive(true);
  sender_->SetSend(true);
  webrtc::test::LogCapture log(rtc::LS_INFO);
  Run(1500);

  const webrtc::ZRTCAudioLevel sent = sender_->GetAudioLevelBySSrc(kSsrc, true);
  EXPECT_EQ(webrtc::ZRTCAudioLevelId(sent), kSsrc);
  // The arithmetic: 8000 / 32768 is about -12.3 dB at the peak, and a sine's RMS lies 3 dB lower,
  // so about -15.3 dB.
  EXPECT_NEAR(webrtc::ZRTCAudioLevelValue(sent), -15, 2) << "8000 of 32768, as a sine";
  const webrtc::ZRTCAudioLevel received = receiver_->GetAudioLevelBySSrc(kSsrc, false);
  EXPECT_EQ(webrtc::ZRTCAudioLevelId(received), 0u) << "no peer named in a CSRC";
  EXPECT_LT(webrtc::ZRTCAudioLevelValue(received), -5);
  // An unknown SSRC yields 0 for the whole packed value, id and level alike, and leaves one log
  // line naming the map that was searched.
  EXPECT_EQ(receiver_->GetAudioLevelBySSrc(kSsrc + 1, false), 0);
  EXPECT_EQ(sender_->GetAudioLevelBySSrc(kSsrc + 1, true), 0);
  EXPECT_EQ(log.Count("GetAudioLevelBySSrc recv_streams_ failed with ssrc " + std::to_string(kSsrc + 1)), 1u);
  EXPECT_EQ(log.Count("GetAudioLevelBySSrc send_streams_ failed with ssrc " + std::to_string(kSsrc + 1)), 1u);
  EXPECT_FALSE(receiver_->GetE2EDelay(kSsrc)) << "nothing stamped";
  EXPECT_FALSE(receiver_->GetE2EDelay(kSsrc + 1));
  EXPECT_EQ(log.Count("GetE2EDelay For Audio failed with ssrc " + std::to_string(kSsrc + 1)), 1u);
  receiver_->SetStreamId(kSsrc, "r.1.a.2");
  receiver_->SetStreamId(kSsrc + 1, "x");
  EXPECT_EQ(log.Count("SetStreamId For Audio failed with ssrc " + std::to_string(kSsrc + 1)), 1u);

  VoiceMediaInfo info;
  // Both channels fill the same struct; exactly one sender afterwards shows that the receiving
  // channel adds none of its own.
  sender_->GetStats(&info);
  receiver_->GetStats(&info);
  ASSERT_EQ(info.senders.size(), 1u);
  EXPECT_TRUE(info.senders[0].track_extra.apm_process_ms) << "the processing module's figure";
  EXPECT_FALSE(info.senders[0].track_extra.residual_echo_likelihood) << "nothing received on this side";
  EXPECT_EQ(log.Count("AudioSendStream  local_ssrc:" + std::to_string(kSsrc)), 1u);
  EXPECT_EQ(log.Count("AudioReceiveStream  remotePeerId:0 remote_ssrc:" + std::to_string(kSsrc)), 1u);
  // The first texts were logged at 1.5 s of the run. This brings it to 6.5 s, only 5 s later, so
  // asking for stats again must not log.
  Run(5000);
  sender_->GetStats(&info);
  receiver_->GetStats(&info);
  EXPECT_EQ(log.Count("AudioSendStream "), 1u) << "not again within 10 s";
  // Now at 11.5 s, exactly 10 s after the first texts: the interval counts as over once it is
  // reached, and each end logs a second time.
  Run(5000);
  sender_->GetStats(&info);
  receiver_->GetStats(&info);
  EXPECT_EQ(log.Count("AudioSendStream "), 2u);
  EXPECT_EQ(log.Count("AudioReceiveStream  remotePeerId:"), 2u);
}

}  // namespace
}  // namespace cricket
