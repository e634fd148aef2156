// The receive path on fake time: Opus RTP delivered to the call, routed to the receive stream, decoded by
// the jitter buffer and pulled through the audio state's mixer as a device would.
#include "audio/audio_receive_stream.h"

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_state.h"
#include "audio/channel_receive.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/log_capture.h"
#include "test/peer_skip.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 9876;
constexpr uint32_t kLocalSsrc = 1234;
constexpr int kPayloadType = 111;
constexpr int kPtpExtensionId = 5;

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_rtcp_.emplace_back(data, data + length);
    return true;
  }
  // What was sent since the last call (the module process thread sends too).
  std::vector<std::vector<uint8_t>> TakeSentRtcp() {
    std::vector<std::vector<uint8_t>> sent;
    std::lock_guard<std::mutex> lock(mu_);
    sent.swap(sent_rtcp_);
    return sent;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> sent_rtcp_;
};

// The application blocks of one compound packet: (sub-type, name, data).
struct SentAppBlock {
  uint8_t sub_type;
  uint32_t name;
  std::vector<uint8_t> data;
};
std::vector<SentAppBlock> AppBlocksOf(const std::vector<uint8_t>& compound, size_t* blocks = nullptr) {
  std::vector<SentAppBlock> out;
  rtcp::CommonHeader header;
  size_t count = 0;
  for (const uint8_t* next = compound.data(); next < compound.data() + compound.size(); next = header.NextPacket()) {
    if (!header.Parse(next, compound.data() + compound.size() - next)) break;
    ++count;
    rtcp::App app;
    if (header.type() == rtcp::App::kPacketType && app.Parse(header))
      out.push_back({app.sub_type(), app.name(), std::vector<uint8_t>(app.data(), app.data() + app.data_size())});
  }
  if (blocks) *blocks = count;
  return out;
}

// The clock shared with the media server after one exchange: ours runs 500 ms ahead of the server's.
struct SynchronisedServerClock {
  SynchronisedServerClock() {
    ptp.OnMessage(rtc::PtpTimer::kSyncAndFollowUp, 1000);
    ptp.OnMessage(rtc::PtpTimer::kDelayResponse, 1200);
    wall_ms = 2000000;
  }
  // The server's clock now, low 32 bits.
  uint32_t now32() const { return static_cast<uint32_t>(wall_ms - 500); }
  int64_t wall_ms = 1600;
  rtc::PtpTimer ptp{[this] { return wall_ms; }, [this] { return wall_ms; }};
};

// A producer notice: the producer is absent, since `stamp` on the server's clock.
std::vector<uint8_t> AbsentSince(uint32_t stamp) {
  return {0, uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8), uint8_t(stamp)};
}

class AudioReceiveStreamTest : public ::testing::Test {
 protected:
  AudioReceiveStreamTest() {
    fake_clock_.AdvanceTimeMs(100000);
    call_.reset(Call::Create(Call::Config()));
    AudioState::Config state_config;
    state_config.audio_mixer = AudioMixerImpl::Create();
    state_ = AudioState::Create(state_config);
    encoder_ = CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(
        kPayloadType, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  }

  AudioReceiveStream::Config OpusConfig() {
    AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = kRemoteSsrc;
    config.rtp.local_ssrc = kLocalSsrc;
    config.rtcp_send_transport = &transport_;
    config.decoder_map = {{kPayloadType, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}})}};
    config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    return config;
  }

  // Encodes the next 20 ms of a 800 Hz tone into one RTP packet; with `ptp`, the packet carries the PTP
  // time-stamp extension (id kPtpExtensionId) with those 12 bytes.
  std::vector<uint8_t> NextPacket(uint32_t ssrc = kRemoteSsrc, int payload_type = kPayloadType,
                                  std::vector<uint32_t> csrcs = {}, const std::vector<uint8_t>* ptp = nullptr) {
    rtc::Buffer encoded;
    AudioEncoder::EncodedInfo info;
    while (info.encoded_bytes == 0) {
      std::vector<int16_t> pcm = brisvel_test::MakeTone(800.0, 48000, 480, 2, 9000.0, tone_frames_);
      tone_frames_ += 480;
      info = encoder_->Encode(rtp_timestamp_, pcm, &encoded);
      rtp_timestamp_ += 480;
    }
    RtpHeaderExtensionMap extensions;
    extensions.Register<PTPTimeStamp>(kPtpExtensionId);
    RtpPacket packet(&extensions);
    packet.SetPayloadType(static_cast<uint8_t>(payload_type));
    packet.SetSequenceNumber(sequence_number_++);
    packet.SetTimestamp(info.encoded_timestamp);
    packet.SetSsrc(ssrc);
    packet.SetCsrcs(csrcs);
    if (ptp) {
      rtc::ArrayView<uint8_t> slot = packet.AllocateExtension(kRtpExtensionPtpTimeStamp, ptp->size());
      std::memcpy(slot.data(), ptp->data(), ptp->size());
    }
    std::memcpy(packet.AllocatePayload(encoded.size()), encoded.data(), encoded.size());
    return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
  }

  void Deliver(const std::vector<uint8_t>& bytes) {
    call_->Receiver()->DeliverPacket(MediaType::AUDIO, rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), -1);
  }

  // The media server's producer notice on the reliable channel, under the stream's SSRC.
  void DeliverProducerNotice(uint32_t sequence, const std::vector<uint8_t>& payload) {
    rtcp::RTCPReliablePacket notice(sequence, rtcp::RTCPReliableType::kProducerRegistration, payload);
    notice.SetSenderSsrc(kRemoteSsrc);
    const rtc::Buffer bytes = notice.Build();
    Deliver(std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size()));
  }

  // 20 ms: one packet in, two 10 ms pulls out, as a 48 kHz stereo device.
  void Step(std::vector<int16_t>* played, bool deliver = true) {
    if (deliver) Deliver(NextPacket());
    for (int i = 0; i < 2; ++i) {
      std::vector<int16_t> out(960);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      state_->audio_transport()->NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp);
      if (played) played->insert(played->end(), out.begin(), out.end());
      fake_clock_.AdvanceTimeMs(10);
    }
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  NullTransport transport_;
  std::unique_ptr<Call> call_;
  rtc::scoped_refptr<AudioState> state_;
  std::unique_ptr<AudioEncoder> encoder_;
  size_t tone_frames_ = 0;
  uint32_t rtp_timestamp_ = 5000;
  uint16_t sequence_number_ = 65500;  // Wraps during the tests.
};

TEST_F(AudioReceiveStreamTest, UnusableConfigurationsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(AudioReceiveStream::Config*);
  };
  const Case cases[] = {
      {"no transport", [](AudioReceiveStream::Config* c) { c->rtcp_send_transport = nullptr; }},
      {"remote SSRC 0", [](AudioReceiveStream::Config* c) { c->rtp.remote_ssrc = 0; }},
      {"no decoders", [](AudioReceiveStream::Config* c) { c->decoder_map.clear(); }},
      {"no factory", [](AudioReceiveStream::Config* c) { c->decoder_factory = nullptr; }},
      {"nothing decodable",
       [](AudioReceiveStream::Config* c) { c->decoder_map = {{100, SdpAudioFormat("nosuch", 8000, 1)}}; }},
      {"payload type out of range",
       [](AudioReceiveStream::Config* c) { c->decoder_map = {{200, SdpAudioFormat("opus", 48000, 2)}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioReceiveStream::Config config = OpusConfig();
    c.edit(&config);
    EXPECT_EQ(AudioReceiveStream::Create(config, state_, call_.get(), clock_), nullptr);
  }
  auto first = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_), nullptr) << "SSRC taken";
  // One decodable payload type among undecodable ones is enough.
  first.reset();
  AudioReceiveStream::Config mixed = OpusConfig();
  mixed.decoder_map.emplace(100, SdpAudioFormat("nosuch", 8000, 1));
  EXPECT_NE(AudioReceiveStream::Create(mixed, state_, call_.get(), clock_), nullptr);
}

TEST_F(AudioReceiveStreamTest, ReceivedToneIsPlayedOnlyWhileStarted) {
  auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  auto* state = static_cast<internal::AudioState*>(state_.get());
  std::vector<int16_t> played;
  for (int i = 0; i < 10; ++i) Step(&played);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; })) << "not started";
  EXPECT_EQ(state->receiving_streams(), 0u);

  stream->Start();
  EXPECT_EQ(state->receiving_streams(), 1u);
  played.clear();
  for (int i = 0; i < 100; ++i) Step(&played);
  std::vector<int16_t> tail(played.begin() + played.size() / 2, played.end());
  for (size_t ch = 0; ch < 2; ++ch) EXPECT_NEAR(brisvel_test::Analyse(tail, 2, ch, 48000).peak_hz, 800.0, 15.0);

  AudioReceiveStream::Stats stats = stream->GetStats(true);
  EXPECT_EQ(stats.remote_ssrc, kRemoteSsrc);
  EXPECT_EQ(stats.codec_name, "opus");
  EXPECT_EQ(stats.codec_payload_type, kPayloadType);
  EXPECT_EQ(stats.packets_rcvd, 110u);
  EXPECT_EQ(stats.packets_lost, 0);
  EXPECT_EQ(stats.packets_discarded, 0u);
  EXPECT_GT(stats.payload_bytes_rcvd, 0);
  // 50 packets a second: their payload and 12 header bytes each.
  const double expected_bps = (stats.payload_bytes_rcvd + 12.0 * stats.packets_rcvd) * 8 / 2.2;
  EXPECT_NEAR(stats.bitrate_bps, expected_bps, expected_bps * 0.25);
  EXPECT_GT(stats.total_samples_received, 0u);
  EXPECT_EQ(stats.decoding_calls_to_neteq, 200);
  EXPECT_EQ(stats.decoding_calls_to_silence_generator, 0) << "the mixer only asks sources it has";
  EXPECT_GT(stats.decoding_normal, 150);
  EXPECT_NEAR(stats.audio_level, 9000, 1500);
  EXPECT_NEAR(stats.total_output_duration, 2.0, 0.011);
  EXPECT_FALSE(stats.sender_report_received);

  stream->Stop();
  EXPECT_EQ(state->receiving_streams(), 0u);
  played.clear();
  for (int i = 0; i < 10; ++i) Step(&played);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; }));
}

// A room's media server names the publishing peer (on a room audio channel, the current speaker) in the first
// CSRC; the statistics report the latest one named.
TEST_F(AudioReceiveStreamTest, TheFirstCsrcNamesThePublishingPeer) {
  auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  struct Step {
    std::vector<uint32_t> csrcs;
    uint32_t peer;
  };
  const Step steps[] = {{{}, 0u}, {{1002u, 5u}, 1002u}, {{}, 1002u}, {{1003u}, 1003u}};
  for (const Step& step : steps) {
    Deliver(NextPacket(kRemoteSsrc, kPayloadType, step.csrcs));
    EXPECT_EQ(stream->GetStats(false).remote_peer_id, step.peer) << step.csrcs.size();
  }
}

// With dump_audio_rtp and the local media dump setting on (either alone writes nothing), the receive channel
// keeps an rtpdump ("#!rtpplay1.0", never enciphered) of every packet of its SSRC, one record each; tshark
// reads it back as RTP.
TEST_F(AudioReceiveStreamTest, DumpAudioRtpKeepsAnRtpdumpOfWhatArrives) {
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  const dump_test::ScratchDir& dir = dumps.scratch();
  // The key alone, the local setting alone, both.
  for (const auto& [on, local] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    rtc::SetLocalMediaDumpsAllowed(local);
    setGlobalConfigValueGetter([on = on](const std::string& key) {
      return key == "dump_audio_rtp" ? std::string(on ? "true" : "false") : std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    {
      auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
      ASSERT_NE(stream, nullptr);
      stream->Start();
      for (int i = 0; i < 10; ++i) Step(nullptr);
      Deliver(NextPacket(kRemoteSsrc + 1));  // another SSRC: not this channel's
    }  // the channel's writer drains and closes its file
  }
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
  rtc::SetLocalMediaDumpsAllowed(false);
  const std::vector<std::string> files = dumps.Files("-audio.rtp");
  ASSERT_EQ(files.size(), 1u) << "one dump, and only while the key and the local setting are on";
  const std::string& path = files[0];
  const std::vector<uint8_t> bytes = dump_test::ReadFile(path);
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "#!rtpplay1.0");
  // The records, each with its packet, as a hex dump that text2pcap wraps in UDP for tshark to read as RTP
  // (this tshark reads no rtpdump files itself).
  std::string hex;
  size_t records = 0;
  for (size_t at = rtc::DumpFileWrite::kRtpDumpHeaderSize; at + 8 <= bytes.size(); ++records) {
    const size_t length = bytes[at] << 8 | bytes[at + 1];
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, bytes.size());
    char line[8];
    hex += "0000";
    for (size_t i = at + 8; i < at + length; ++i) {
      std::snprintf(line, sizeof(line), " %02x", bytes[i]);
      hex += line;
    }
    hex += "\n\n";
    at += length;
  }
  EXPECT_EQ(records, 10u);
  if (!dump_test::HaveBinary("tshark") || !dump_test::HaveBinary("text2pcap"))
    SKIP_WITHOUT_PEER("tshark is not installed; the tool check cannot run");
  const std::string hex_file = dir.File("dump.txt"), pcap = dir.File("dump.pcap");
  std::ofstream(hex_file) << hex;
  ASSERT_EQ(0, std::system(("text2pcap -q -u 5000,5000 '" + hex_file + "' '" + pcap + "' >/dev/null 2>&1").c_str()));
  const std::string cmd = "tshark -r '" + pcap + "' -d udp.port==5000,rtp -T fields -e rtp.ssrc 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof(buf), out)) text += buf;
  pclose(out);
  size_t packets = 0;
  for (size_t at = 0; (at = text.find("0x00002694", at)) != std::string::npos; ++at) ++packets;
  EXPECT_EQ(packets, 10u) << text;
}

TEST_F(AudioReceiveStreamTest, MalformedAndForeignPacketsAreDroppedWhilePlayoutGoesOn) {
  auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  for (int i = 0; i < 20; ++i) Step(nullptr);
  const uint32_t received_before = stream->GetStats(false).packets_rcvd;

  // An RTP header with a payload Opus cannot parse, one of an unknown payload type, another SSRC, a
  // header cut short, and a header without payload.
  std::vector<uint8_t> garbage = NextPacket();
  for (size_t i = 12; i < garbage.size(); ++i) garbage[i] = 0xff;
  Deliver(garbage);
  Deliver(NextPacket(kRemoteSsrc, 99));
  Deliver(NextPacket(kRemoteSsrc + 1));
  std::vector<uint8_t> cut = NextPacket();
  cut.resize(7);
  Deliver(cut);
  std::vector<uint8_t> header_only = NextPacket();
  header_only.resize(12);
  Deliver(header_only);

  std::vector<int16_t> played;
  for (int i = 0; i < 50; ++i) Step(&played);
  AudioReceiveStream::Stats stats = stream->GetStats(true);
  EXPECT_GE(stats.packets_discarded, 2u);
  EXPECT_EQ(call_->GetStats().unknown_ssrc_packets, 1);
  EXPECT_GE(call_->GetStats().malformed_packets, 1);
  EXPECT_GT(stats.packets_rcvd, received_before + 50);
  std::vector<int16_t> tail(played.begin() + played.size() / 2, played.end());
  EXPECT_NEAR(brisvel_test::Analyse(tail, 2, 0, 48000).peak_hz, 800.0, 15.0);
}

TEST_F(AudioReceiveStreamTest, GainAndChannelPullsAtOtherRates) {
  auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->SetGain(-1.0f));
  EXPECT_FALSE(stream->SetGain(11.0f));
  EXPECT_FALSE(stream->SetGain(std::nanf("")));
  EXPECT_TRUE(stream->SetGain(0.5f));
  stream->Start();
  for (int i = 0; i < 50; ++i) Step(nullptr);
  EXPECT_NEAR(stream->GetStats(false).audio_level, 4500, 900);

  // The mixer may ask for any rate; absurd ones are an error, not a crash.
  AudioMixer::Source* source = stream->source();
  AudioFrame frame;
  EXPECT_EQ(source->GetAudioFrameWithInfo(16000, &frame), AudioMixer::Source::AudioFrameInfo::kNormal);
  EXPECT_EQ(frame.sample_rate_hz(), 16000);
  EXPECT_EQ(frame.samples_per_channel(), 160u);
  EXPECT_EQ(source->GetAudioFrameWithInfo(1000000, &frame), AudioMixer::Source::AudioFrameInfo::kError);
  EXPECT_EQ(source->GetAudioFrameWithInfo(48000, nullptr), AudioMixer::Source::AudioFrameInfo::kError);
}

// The media server's producer notices (reliable type 1) through the stream's RTCP: each is acknowledged;
// the flag follows byte 0; a notice of an absent producer whose stamp on the shared clock lies more than
// 200 ms back adds that delay, once per notice, to what the next reporting statistics call carries.
TEST_F(AudioReceiveStreamTest, ProducerNoticesAreAcknowledgedAndAnAbsentProducerAddsItsDelay) {
  SynchronisedServerClock server;
  rtc::PtpTimer unsynchronised([] { return int64_t{1}; }, [] { return int64_t{1}; });

  struct Case {
    const char* name;
    std::vector<uint8_t> notice;
    bool synchronised;
    bool registered;
    uint32_t added_ms;
  };
  const uint32_t now32 = server.now32();
  const Case cases[] = {
      {"present", {1, 0, 0, 0, 0}, true, true, 0},
      {"present with a stamp", {7, 0x12, 0x34, 0x56, 0x78}, true, true, 0},
      {"absent 500 ms", AbsentSince(now32 - 500), true, false, 500},
      {"absent exactly 200 ms", AbsentSince(now32 - 200), true, false, 0},
      {"absent 201 ms", AbsentSince(now32 - 201), true, false, 201},
      {"absent, stamp ahead", AbsentSince(now32 + 1000), true, false, 0},
      {"absent, no stamp", {0}, true, false, 0},
      {"absent, clock not synchronised", AbsentSince(now32 - 500), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.TakeSentRtcp();
    AudioReceiveStream::Config config = OpusConfig();
    config.ptp_timer = c.synchronised ? &server.ptp : &unsynchronised;
    auto stream = AudioReceiveStream::Create(config, state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    // The first notice has sequence 0; it comes twice.
    for (int copy = 0; copy < 2; ++copy) DeliverProducerNotice(0, c.notice);
    EXPECT_EQ(stream->GetStats(false).is_register_produce, c.registered);
    EXPECT_EQ(stream->GetStats(false).revised_ms, 0u);
    // The repeat changed nothing; the reporting call takes the sum, the next one starts again.
    EXPECT_EQ(stream->GetStats(true).revised_ms, c.added_ms);
    EXPECT_EQ(stream->GetStats(true).revised_ms, 0u);

    // Acknowledged: by the next report, unless the module's own pass took it first (then it arrives from
    // that thread, soon).
    ASSERT_EQ(stream->channel()->GetRtpRtcp()->SendRTCP(kRtcpReport), 0);
    bool acknowledged = false;
    for (int wait = 0; wait < 200 && !acknowledged; ++wait) {
      for (const std::vector<uint8_t>& sent : transport_.TakeSentRtcp()) {
        for (const SentAppBlock& app : AppBlocksOf(sent)) {
          if (app.sub_type != rtcp::kZrtcReliableAck) continue;
          EXPECT_EQ(app.data, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
          acknowledged = true;
        }
      }
      if (!acknowledged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(acknowledged);
  }
}

// Delays of several notices add up until the reporting call; a notice that the producer is back keeps them.
TEST_F(AudioReceiveStreamTest, AbsentProducerDelaysAddUpUntilReported) {
  SynchronisedServerClock server;
  AudioReceiveStream::Config config = OpusConfig();
  config.ptp_timer = &server.ptp;
  auto stream = AudioReceiveStream::Create(config, state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  DeliverProducerNotice(0, AbsentSince(server.now32() - 300));
  DeliverProducerNotice(1, AbsentSince(server.now32() - 900));
  DeliverProducerNotice(2, {1});
  const AudioReceiveStream::Stats stats = stream->GetStats(true);
  EXPECT_TRUE(stats.is_register_produce);
  EXPECT_EQ(stats.revised_ms, 1200u);
}

// What a log capture got that contains `text` since the previous call.
class NewLines {
 public:
  NewLines(const test::LogCapture* log, std::string text) : log_(log), text_(std::move(text)) {}
  std::vector<std::string> Take() {
    std::vector<std::string> all = log_->Matching(text_);
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  const test::LogCapture* const log_;
  const std::string text_;
  size_t seen_ = 0;
};

// Played audio that had to be concealed for longer than the block threshold (80 ms) is a stall: the
// reporting call gives the played duration, the stalled part and count, one digit per 3 s record and the
// absent producer's delay, logs them, and starts again. Played silence after the sender went quiet for
// longer than the played duration is no stall, and beyond 15 s without packets the lines stop.
TEST_F(AudioReceiveStreamTest, StallsOfPlayoutAreReportedOncePerReportingCall) {
  test::LogCapture log(rtc::LS_INFO);
  SynchronisedServerClock server;
  AudioReceiveStream::Config config = OpusConfig();
  config.ptp_timer = &server.ptp;
  auto stream = AudioReceiveStream::Create(config, state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  NewLines stat(&log, "[Stat] Audio BlockRatio:");
  NewLines recv(&log, "[AudioRecvStat] SSrc:9876 Peer:0 currentBufferSize: ");
  NewLines level(&log, "[AudioLevel] Audio Output Level:");
  for (int i = 0; i < 100; ++i) Step(nullptr);
  for (int i = 0; i < 30; ++i) Step(nullptr, /*deliver=*/false);  // 600 ms without packets
  for (int i = 0; i < 50; ++i) Step(nullptr);
  DeliverProducerNotice(0, AbsentSince(server.now32() - 400));

  AudioReceiveStream::Stats stats = stream->GetStats(true);
  EXPECT_NEAR(stats.render_duration_ms, 3600, 60);
  EXPECT_EQ(stats.block_count, 1);
  EXPECT_GE(stats.block_duration_ms, 500u);
  EXPECT_LE(stats.block_duration_ms, 700u);
  ASSERT_EQ(stats.block_info.size(), 2u) << "two 3 s records";
  EXPECT_GE(stats.block_info[0], '1');
  EXPECT_EQ(stats.revised_ms, 400u);
  std::vector<std::string> lines = stat.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" BlockCount:1 BlockDuration:" + std::to_string(stats.block_duration_ms) +
                          " RenderDuration:" + std::to_string(stats.render_duration_ms)),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" RevisedMs:400 IsRegisterProduce:0 BDEx:0 RDEx:0 PeerId:0 SSRC:9876"), std::string::npos)
      << lines[0];
  lines = recv.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" totalInterruptionDurationMs: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" calls_to_neteq: 360 "), std::string::npos) << lines[0];

  // Asking without reporting neither takes nor logs.
  for (int i = 0; i < 10; ++i) Step(nullptr);
  EXPECT_EQ(stream->GetStats(false).block_count, 0);
  EXPECT_TRUE(stat.Take().empty());

  // The sender goes quiet: the next window played less than the silence lasted.
  for (int i = 0; i < 50; ++i) Step(nullptr, false);  // 1 s without packets after a reporting call
  EXPECT_EQ(stream->GetStats(true).block_count, 1);
  stat.Take();
  for (int i = 0; i < 40; ++i) Step(nullptr, false);
  stats = stream->GetStats(true);
  EXPECT_EQ(stats.block_count, 0);
  EXPECT_EQ(stats.block_duration_ms, 0u);
  EXPECT_EQ(stats.block_info, "00000");
  EXPECT_EQ(stat.Take().size(), 1u);

  // 15001 ms without packets: no line, at 15000 still one.
  const int64_t last = *stats.last_packet_received_timestamp_ms;
  fake_clock_.AdvanceTimeMs(last + 15000 - clock_->TimeInMilliseconds());
  stream->GetStats(true);
  EXPECT_EQ(stat.Take().size(), 1u);
  fake_clock_.AdvanceTimeMs(1);
  stream->GetStats(true);
  EXPECT_TRUE(stat.Take().empty());
  EXPECT_EQ(recv.Take().size(), 3u) << "with the block line";
  EXPECT_EQ(level.Take().size(), 4u) << "with every block line";
}

// Our reports to the media server leave alone, each in a packet of its own under our SSRC.
TEST_F(AudioReceiveStreamTest, BurstLossAndRecentQualityReportsLeaveAlone) {
  auto stream = AudioReceiveStream::Create(OpusConfig(), state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  struct Case {
    const char* name;
    void (voe::ChannelReceive::*send)(uint64_t);
    uint64_t word;
    uint8_t sub_type;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"burst loss: ssrc 1, id 1, before 3, after 1", &voe::ChannelReceive::SendBurstLossLengthEstimate,
       rtcp::RemoteBurstLossLengthEstimate::MakeWord(1, 1, 3, 1), rtcp::kZrtcBurstLossLength,
       {0, 0, 0, 1, 0, 1, 3, 1}},
      {"recent quality: 37 % blocked", &voe::ChannelReceive::SendRecentRtpQualityStats,
       uint64_t{37} << 48 | kRemoteSsrc, rtcp::kZrtcRecentRtpQuality, {0, 0, 0x26, 0x94, 0, 0, 0, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.TakeSentRtcp();
    (stream->channel()->*c.send)(c.word);
    // The module's own reports may leave beside it; ours is the one with our block alone.
    std::vector<uint8_t> packet;
    for (std::vector<uint8_t>& sent : transport_.TakeSentRtcp()) {
      for (const SentAppBlock& app : AppBlocksOf(sent)) {
        if (app.sub_type == c.sub_type) packet = std::move(sent);
      }
    }
    size_t blocks = 0;
    const std::vector<SentAppBlock> apps = AppBlocksOf(packet, &blocks);
    EXPECT_EQ(blocks, 1u);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].sub_type, c.sub_type);
    EXPECT_EQ(apps[0].name, rtcp::kZrtcAppName);
    EXPECT_EQ(apps[0].data, c.data);
    ASSERT_EQ(packet.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 4, packet.begin() + 8),
              (std::vector<uint8_t>{0, 0, kLocalSsrc >> 8, kLocalSsrc & 0xFF}));
  }
}

// What the adaptive subscription reads: whether packets arrive, their recent rate, the decoder's rates of the
// latest second (concealment during a gap), and the stall share of its own, which leaves the statistics
// report its stalls and delay.
TEST_F(AudioReceiveStreamTest, AdaptiveSubscriptionReadsHealthWithoutTakingTheReportsShare) {
  SynchronisedServerClock server;
  AudioReceiveStream::Config config = OpusConfig();
  config.ptp_timer = &server.ptp;
  auto stream = AudioReceiveStream::Create(config, state_, call_.get(), clock_);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  EXPECT_FALSE(stream->IsReceiving());
  EXPECT_EQ(stream->GetRecentReceivedBitrate(1000, true), 0u);
  EXPECT_EQ(stream->GetRecentBlockRatio(false), 0.0f);

  for (int i = 0; i < 100; ++i) Step(nullptr);
  EXPECT_TRUE(stream->IsReceiving());
  const uint32_t max_bps = stream->GetRecentReceivedBitrate(1000, true);
  EXPECT_GT(max_bps, 16000u);
  EXPECT_LE(stream->GetRecentReceivedBitrate(1000, false), max_bps);
  EXPECT_LT(stream->GetDecoderRates().expand_rate, 0.1f) << "a steady stream";

  // A second with 600 ms of it missing: mostly concealment.
  for (int i = 0; i < 30; ++i) Step(nullptr, /*deliver=*/false);
  for (int i = 0; i < 20; ++i) Step(nullptr);
  const MasAudioReceiveStream::DecoderRates gap = stream->GetDecoderRates();
  EXPECT_GT(gap.expand_rate, 0.4f);
  EXPECT_GT(gap.speech_expand_rate, 0.15f);
  EXPECT_EQ(stream->GetDecoderRates().expand_rate, gap.expand_rate) << "the same second";
  DeliverProducerNotice(0, AbsentSince(server.now32() - 400));
  const float blocked = stream->GetRecentBlockRatio(false);
  EXPECT_GT(blocked, 10.0f);
  EXPECT_LT(blocked, 30.0f);
  EXPECT_EQ(stream->GetRecentBlockRatio(true), blocked);
  for (int i = 0; i < 5; ++i) Step(nullptr);
  EXPECT_EQ(stream->GetRecentBlockRatio(false), 0.0f) << "afresh since the reset";
  // The readings left the statistics report its stall and its delay.
  AudioReceiveStream::Stats stats = stream->GetStats(true);
  EXPECT_EQ(stats.block_count, 1);
  EXPECT_EQ(stats.revised_ms, 400u);

  for (int i = 0; i < 50; ++i) Step(nullptr);
  EXPECT_LT(stream->GetDecoderRates().expand_rate, 0.1f) << "healthy again";
  // No send stream of ours measures a round trip.
  EXPECT_EQ(stream->GetRttSamples().count, 0u);
  // The last packet came 20 ms ago.
  fake_clock_.AdvanceTimeMs(4970);
  EXPECT_TRUE(stream->IsReceiving());
  fake_clock_.AdvanceTimeMs(20);
  EXPECT_FALSE(stream->IsReceiving()) << "5 s without a packet";
}

// The sequence numbers an RTCP compound packet asks for with generic NACKs.
std::vector<uint16_t> NackedIn(const std::vector<uint8_t>& compound) {
  std::vector<uint16_t> out;
  rtcp::CommonHeader header;
  for (const uint8_t* next = compound.data(); next < compound.data() + compound.size(); next = header.NextPacket()) {
    if (!header.Parse(next, compound.data() + compound.size() - next)) break;
    if (header.type() != 205 || header.fmt() != 1 || header.payload_size_bytes() < 8) continue;
    const uint8_t* fci = header.payload() + 8;
    for (size_t at = 8; at + 4 <= header.payload_size_bytes(); at += 4, fci += 4) {
      const uint16_t pid = static_cast<uint16_t>(fci[0] << 8 | fci[1]);
      const uint16_t blp = static_cast<uint16_t>(fci[2] << 8 | fci[3]);
      out.push_back(pid);
      for (int bit = 0; bit < 16; ++bit)
        if (blp & (1 << bit)) out.push_back(static_cast<uint16_t>(pid + bit + 1));
    }
  }
  return out;
}

// The stream's periodic work runs on the thread that starts it: here a worker on the fake clock.
// Counts the delayed posts of one message id (the stream's periodic work posts with PostDelayed).
class PostCountingThread : public rtc::Thread {
 public:
  explicit PostCountingThread(uint32_t id) : rtc::Thread(std::make_unique<rtc::NullSocketServer>()), id_(id) {}
  ~PostCountingThread() override { Stop(); }
  void PostDelayed(const rtc::Location& from, int delay_ms, rtc::MessageHandler* handler, uint32_t id,
                   rtc::MessageData* data) override {
    if (id == id_) ++posts_;
    rtc::Thread::PostDelayed(from, delay_ms, handler, id, data);
  }
  int posts() const { return posts_.load(); }

 private:
  const uint32_t id_;
  std::atomic<int> posts_{0};
};

class StartedStream {
 public:
  StartedStream(AudioReceiveStream::Config config, const rtc::scoped_refptr<AudioState>& state, Call* call,
                Clock* clock, std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create())
      : worker_(std::move(worker)) {
    worker_->Start();
    stream_ = AudioReceiveStream::Create(config, state, call, clock);
    worker_->Invoke<void>(RTC_FROM_HERE, [this] {
      if (stream_) stream_->Start();
    });
  }
  ~StartedStream() {
    worker_->Invoke<void>(RTC_FROM_HERE, [this] { stream_.reset(); });
    worker_->Stop();
  }
  AudioReceiveStream* operator->() { return stream_.get(); }
  AudioReceiveStream* get() { return stream_.get(); }

 private:
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<AudioReceiveStream> stream_;
};

// The time-out NACK is armed once while packets keep coming, not re-posted by every packet, and still
// fires 40 ms after the latest one.
TEST_F(AudioReceiveStreamTest, TimeOutNackIsArmedOnceAndFiresFortyMsAfterTheLatestPacket) {
  test::ScopedTuning keys({{"audio_time_out_send_nack", "true"}});
  AudioReceiveStream::Config config = OpusConfig();
  config.rtp.nack_enabled = true;
  auto worker = std::make_unique<PostCountingThread>(11);
  PostCountingThread* counting = worker.get();
  StartedStream stream(config, state_, call_.get(), clock_, std::move(worker));
  ASSERT_NE(stream.get(), nullptr);
  Deliver(NextPacket());
  const uint16_t lost = sequence_number_;
  NextPacket();
  for (int i = 0; i < 9; ++i) Deliver(NextPacket());
  EXPECT_EQ(counting->posts(), 1) << "ten packets at one instant";
  // 30 ms later another packet: the first expiry (at 40 ms) re-arms for the 30 ms still to go.
  fake_clock_.AdvanceTimeMs(30);
  Deliver(NextPacket());
  transport_.TakeSentRtcp();
  fake_clock_.AdvanceTimeMs(39);
  std::vector<uint16_t> nacked;
  for (const auto& sent : transport_.TakeSentRtcp())
    for (uint16_t seq : NackedIn(sent)) nacked.push_back(seq);
  EXPECT_TRUE(nacked.empty()) << "not before 40 ms after the latest packet";
  EXPECT_EQ(counting->posts(), 2);
  fake_clock_.AdvanceTimeMs(1);
  for (const auto& sent : transport_.TakeSentRtcp())
    for (uint16_t seq : NackedIn(sent)) nacked.push_back(seq);
  EXPECT_EQ(nacked, std::vector<uint16_t>{lost});
  // Armed again by the next packet.
  Deliver(NextPacket());
  EXPECT_EQ(counting->posts(), 3);
}

// A played stream logs its 10 s activity under its SSRC (receive marker, bit 61) while check_audio_data_enable
// is on: the tone's windows are set.
TEST_F(AudioReceiveStreamTest, ThePlayedStreamLogsItsTenSecondActivity) {
  for (const char* key : {"true", "false"}) {
    SCOPED_TRACE(key);
    test::ScopedTuning keys({{"check_audio_data_enable", key}});
    test::LogCapture log(rtc::LS_INFO);
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
    ASSERT_NE(stream.get(), nullptr);
    for (int i = 0; i < 520; ++i) Step(nullptr);  // 10.4 s of pulls
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "[audio stats]recv 10s ssrc:0x%08x : L0x", static_cast<unsigned>(kRemoteSsrc));
    const std::vector<std::string> lines = log.Matching(prefix);
    if (std::string(key) == "true") {
      ASSERT_EQ(lines.size(), 1u);
      const std::string& text = lines[0];
      const size_t at = text.find(prefix) + std::strlen(prefix);
      const unsigned long low = std::stoul(text.substr(at, 8), nullptr, 16);
      const unsigned long high = std::stoul(text.substr(at + 12, 8), nullptr, 16);
      EXPECT_EQ(high & 0x20000000u, 0x20000000u) << "the receive marker";
      EXPECT_GE(__builtin_popcountl(low) + __builtin_popcountl(high & 0x3ffffu), 40) << "the tone's windows";
    } else {
      EXPECT_EQ(log.Count("[audio stats]recv 10s"), 0u);
    }
  }
}

// enable_neteq_v2_dynamic_quantile: every 500 ms of a started stream the jitter buffer's quantile is
// updated (a stream that plays without underruns lowers it); without the key nothing is posted.
TEST_F(AudioReceiveStreamTest, TheDynamicQuantileUpdateRunsEvery500MsWithItsKey) {
  for (const char* key : {"true", "false"}) {
    SCOPED_TRACE(key);
    test::ScopedTuning keys({{"enable_neteq_v2_dynamic_quantile", key}});
    auto worker = std::make_unique<PostCountingThread>(12);
    PostCountingThread* counting = worker.get();
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_, std::move(worker));
    ASSERT_NE(stream.get(), nullptr);
    for (int i = 0; i < 100; ++i) Step(nullptr);  // 2 s
    const bool on = std::string(key) == "true";
    EXPECT_EQ(counting->posts(), on ? 5 : 0);
  }
}

// With NACK negotiated, a gap is asked for as soon as the next packet shows it, and again 40 ms after the
// latest packet when nothing more came (audio_time_out_send_nack); a retransmission that arrives counts as
// recovered in the next report.
TEST_F(AudioReceiveStreamTest, MissingPacketsAreNackedAndAgainFortyMsAfterTheLastPacket) {
  struct Case {
    const char* name;
    bool nack;
    std::string time_out;
    bool expect_time_out;
  };
  const Case cases[] = {
      {"NACK with the time-out", true, "true", true},
      {"NACK without the time-out", true, "false", false},
      {"no NACK negotiated", false, "true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning keys({{"audio_time_out_send_nack", c.time_out}});
    AudioReceiveStream::Config config = OpusConfig();
    config.rtp.nack_enabled = c.nack;
    StartedStream stream(config, state_, call_.get(), clock_);
    ASSERT_NE(stream.get(), nullptr);
    for (int i = 0; i < 10; ++i) Step(nullptr);
    // Two packets lost: the next one shows the gap.
    const uint16_t first_lost = sequence_number_;
    const std::vector<uint8_t> lost_a = NextPacket();
    NextPacket();
    transport_.TakeSentRtcp();
    Deliver(NextPacket());
    std::vector<uint16_t> nacked;
    for (const auto& sent : transport_.TakeSentRtcp())
      for (uint16_t seq : NackedIn(sent)) nacked.push_back(seq);
    if (!c.nack) {
      EXPECT_TRUE(nacked.empty());
    } else {
      EXPECT_EQ(nacked, (std::vector<uint16_t>{first_lost, static_cast<uint16_t>(first_lost + 1)}));
    }
    // Nothing more arrives: 39 ms later still nothing, at 40 ms the list again.
    fake_clock_.AdvanceTimeMs(39);
    nacked.clear();
    for (const auto& sent : transport_.TakeSentRtcp())
      for (uint16_t seq : NackedIn(sent)) nacked.push_back(seq);
    EXPECT_TRUE(nacked.empty());
    fake_clock_.AdvanceTimeMs(1);
    for (const auto& sent : transport_.TakeSentRtcp())
      for (uint16_t seq : NackedIn(sent)) nacked.push_back(seq);
    if (c.expect_time_out) {
      EXPECT_EQ(nacked, (std::vector<uint16_t>{first_lost, static_cast<uint16_t>(first_lost + 1)}));
    } else {
      EXPECT_TRUE(nacked.empty());
    }
    // One of them comes back: the report counts it as recovered by retransmission.
    Deliver(lost_a);
    for (int i = 0; i < 30; ++i) Step(nullptr);
    const AudioReceiveStream::Stats stats = stream->GetStats(true);
    EXPECT_EQ(stats.recover.expected, 43u);
    EXPECT_NEAR(stats.recover.rtp_loss_after_recover, 100.0 / 43, 0.01);
    EXPECT_NEAR(stats.recover.rtp_loss_before_recover, c.nack ? 200.0 / 43 : 100.0 / 43, 0.01);
    EXPECT_FLOAT_EQ(stats.recover.rtx_recover_ratio, c.nack ? 0.5f : 0.0f);
    EXPECT_FLOAT_EQ(stats.recover.rtx_effective_ratio, c.nack ? 0.5f : 0.0f);
    EXPECT_EQ(stats.fec_type, "nofec");
    // The played packets' numbers show the gap of the one that never came.
    EXPECT_GT(stats.render_rtp_loss, 0.01f);
    EXPECT_LT(stats.render_rtp_loss, 0.1f);
  }
}

// "netStats" while the stream receives from a peer, every 2 s at most as often as the interval key says:
// the worst 2 s window of packet delay since the last event, and half the round trip.
TEST_F(AudioReceiveStreamTest, NetworkStatsEveryTwoSecondsWhileReceivingFromAPeer) {
  struct Case {
    const char* name;
    std::string interval;
    uint32_t peer;
    std::vector<int64_t> at;  // seconds after start of the events
  };
  const Case cases[] = {
      {"every 2 s", "", 77, {2, 4, 6, 8}},
      {"interval 5 s", "5000", 77, {2, 8}},
      {"below the 2 s floor", "500", 77, {2, 4, 6, 8}},
      {"no peer yet", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning keys({{"enable_audio_report_network_stats", "true"},
                             {"audio_report_network_stats_interval_ms", c.interval}});
    std::vector<std::pair<int64_t, std::vector<std::string>>> events;
    const int64_t start_ms = clock_->TimeInMilliseconds();
    setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
      if (type == "netStats") events.push_back({clock_->TimeInMilliseconds() - start_ms, args});
      EXPECT_EQ(code, 0);
    });
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
    ASSERT_NE(stream.get(), nullptr);
    std::vector<uint32_t> csrcs;
    if (c.peer) csrcs.push_back(c.peer);
    // 9 s of packets every 20 ms; one of them 30 ms late (after the next) in the third second.
    std::vector<uint8_t> held;
    for (int i = 0; i < 450; ++i) {
      const std::vector<uint8_t> packet = NextPacket(kRemoteSsrc, kPayloadType, csrcs);
      if (i == 120) {
        held = packet;
        fake_clock_.AdvanceTimeMs(20);
        continue;
      }
      Deliver(packet);
      if (i == 121) {
        fake_clock_.AdvanceTimeMs(10);
        Deliver(held);
        fake_clock_.AdvanceTimeMs(10);
        continue;
      }
      fake_clock_.AdvanceTimeMs(20);
    }
    setGlobalEventReportCallback(nullptr);
    std::vector<int64_t> seconds;
    for (const auto& e : events) seconds.push_back((e.first + 500) / 1000);
    EXPECT_EQ(seconds, c.at);
    if (events.empty()) continue;
    const std::vector<std::string>& first = events[0].second;
    ASSERT_EQ(first.size(), 11u);
    EXPECT_EQ(first[0], std::to_string(c.peer));
    EXPECT_EQ(first[1], "audio");
    EXPECT_EQ(first[2], "99") << "span of the packets after the first 2 s ago";
    EXPECT_EQ(first[3], "99") << "count";
    EXPECT_EQ(first[6], "0") << "no late packet in the first two seconds";
    EXPECT_EQ(first[7], "0.000000");
    EXPECT_EQ(first[10], "0") << "no round trip without a send stream";
    if (events.size() > 1) EXPECT_EQ(events[1].second[6], "30") << "the late packet";
  }
}

TEST_F(AudioReceiveStreamTest, NoNetworkStatsOnceNothingArrivedForFiveSeconds) {
  test::ScopedTuning keys({{"enable_audio_report_network_stats", "true"}});
  int events = 0;
  setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>&) {
    events += type == "netStats";
  });
  StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
  for (int i = 0; i < 60; ++i) {
    Deliver(NextPacket(kRemoteSsrc, kPayloadType, {5}));
    fake_clock_.AdvanceTimeMs(20);
  }
  EXPECT_EQ(events, 0);
  fake_clock_.AdvanceTimeMs(900);
  EXPECT_EQ(events, 1);
  // 5 s after the last packet the stream no longer counts as receiving.
  for (int i = 0; i < 10; ++i) fake_clock_.AdvanceTimeMs(1000);
  EXPECT_EQ(events, 3) << "at 4 s and 6 s, not at 8 s or 10 s";
  setGlobalEventReportCallback(nullptr);
}

// A reporting call's window: the mean interval and duration of the pulls, a block duration stretched
// when pulls come late, the once-a-second averages and the "[AudioLevel]" and "[QOE]" lines.
TEST_F(AudioReceiveStreamTest, PullTimingStretchesTheBlockDurationWhenPullsComeLate) {
  struct Case {
    int pull_every_ms;
    int64_t interval;
    bool stretched;
  };
  const Case cases[] = {{10, 10, false}, {15, 15, false}, {30, 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pull_every_ms);
    test::LogCapture log(rtc::LS_INFO);
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
    ASSERT_NE(stream.get(), nullptr);
    stream->GetStats(true);  // the window starts here
    int delivered_ms = 0;
    for (int t = 0; t < 3000; t += c.pull_every_ms) {
      while (delivered_ms <= t) {
        Deliver(NextPacket(kRemoteSsrc, kPayloadType, {42}));
        delivered_ms += 20;
      }
      std::vector<int16_t> out(960);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      state_->audio_transport()->NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp);
      fake_clock_.AdvanceTimeMs(c.pull_every_ms);
    }
    const AudioReceiveStream::Stats stats = stream->GetStats(true);
    EXPECT_EQ(stats.avg_audio_sample_interval_ms, c.interval);
    EXPECT_EQ(stats.avg_get_audio_use_ms, 0) << "a pull takes no fake time";
    if (c.stretched) {
      EXPECT_GE(stats.block_duration_ms, stats.render_duration_ms / 3);
    } else {
      EXPECT_EQ(stats.block_duration_ms, 0u);
    }
    EXPECT_EQ(stats.audio_level_avg_db, 11) << "9000 of 32767";
    EXPECT_GT(stats.jitter_buffer_avg_ms, 0);
    EXPECT_GE(stats.receive_to_pull_avg_ms, 0);
    EXPECT_EQ(log.Count("[AudioLevel] Audio Output Level:"), 1u);
    EXPECT_EQ(log.Count(" SampleInterval:" + std::to_string(c.interval) + " "), 1u);
    EXPECT_EQ(log.Count(" PeerId:42"), 3u) << "the block, level and QOE lines";
    EXPECT_EQ(log.Count("[QOE] Audio Recv PeerId:42 Ssrc:9876 Expected:"), 1u);
  }
}

// The end-to-end delay of played packets that carried the PTP time-stamp extension: the sender's stages
// and each forwarding server's hop from the extension, the time in our jitter buffer, the larger of their
// sum and the delay the shared clock measures (at most 5 s); averaged while fresh.
TEST_F(AudioReceiveStreamTest, EndToEndDelayOfPtpStampedPacketsWhileFresh) {
  test::LogCapture log(rtc::LS_INFO);
  SynchronisedServerClock server;
  AudioReceiveStream::Config config = OpusConfig();
  config.ptp_timer = &server.ptp;
  config.rtp.extensions = {{RtpExtension::kPtpTimeStampUri, kPtpExtensionId}};
  StartedStream stream(config, state_, call_.get(), clock_);
  ASSERT_NE(stream.get(), nullptr);
  EXPECT_FALSE(stream->GetE2EDelay());
  // Stamped 700 ms before the server's now: the measured delay beats the parts.
  const uint32_t sent = server.now32() - 700;
  const std::vector<uint8_t> ptp = {uint8_t(sent >> 24), uint8_t(sent >> 16), uint8_t(sent >> 8), uint8_t(sent),
                                    5, 3, 7, 9, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 50; ++i) {
    Deliver(NextPacket(kRemoteSsrc, kPayloadType, {}, &ptp));
    Step(nullptr, false);
  }
  const std::optional<E2EDelayInfo> delay = stream->GetE2EDelay();
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->e2e, 700);
  EXPECT_EQ(delay->encode_elapsed, 5);
  EXPECT_EQ(delay->pacing_elapsed, 3);
  EXPECT_EQ(delay->server, (std::vector<int64_t>{7, 9}));
  EXPECT_GE(delay->jitter_buffer_elapsed, 0);
  EXPECT_TRUE(stream->GetE2EDelay()) << "asking takes nothing";
  // The reporting call takes them.
  AudioReceiveStream::Stats stats = stream->GetStats(true);
  ASSERT_TRUE(stats.e2e_delay);
  EXPECT_EQ(stats.e2e_delay->e2e, 700);
  EXPECT_EQ(log.Count("[PTPTimeStamp] Audio Recv E2E:700 Enc:5 Pac:3 Jb:"), 1u);
  EXPECT_FALSE(stream->GetStats(true).e2e_delay);
  // Records older than 3 s are not reported but stay: a fresh one brings them all back.
  for (int i = 0; i < 5; ++i) {
    Deliver(NextPacket(kRemoteSsrc, kPayloadType, {}, &ptp));
    Step(nullptr, false);
  }
  for (int i = 0; i < 160; ++i) Step(nullptr);
  EXPECT_FALSE(stream->GetStats(true).e2e_delay);
  Deliver(NextPacket(kRemoteSsrc, kPayloadType, {}, &ptp));
  for (int i = 0; i < 10; ++i) Step(nullptr);
  stats = stream->GetStats(true);
  ASSERT_TRUE(stats.e2e_delay);
  EXPECT_EQ(stats.e2e_delay->encode_elapsed, 5);
}

// The level query packs the output level and the peer; the peer word is 0 once nothing arrived for 5 s,
// and with enable_audio_low_level_detect while the level stays low.
TEST_F(AudioReceiveStreamTest, AudioLevelQueryCarriesThePeerWhileReceiving) {
  for (bool detect : {false, true}) {
    SCOPED_TRACE(detect);
    test::ScopedTuning keys({{"enable_audio_low_level_detect", detect ? "true" : "false"},
                             {"audio_low_level_active_db_level", "10"}});
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
    ASSERT_NE(stream.get(), nullptr);
    for (int i = 0; i < 250; ++i) {
      Deliver(NextPacket(kRemoteSsrc, kPayloadType, {31}));
      Step(nullptr, false);
    }
    // 9000 of 32767 is 11 dB below full scale: low against a 10 dB threshold, for over 3 s.
    ZRTCAudioLevel level = stream->GetAudioLevel();
    EXPECT_EQ(ZRTCAudioLevelValue(level), -11);
    EXPECT_EQ(ZRTCAudioLevelId(level), detect ? 0u : 31u);
    for (int i = 0; i < 260; ++i) Step(nullptr, false);
    EXPECT_EQ(ZRTCAudioLevelId(stream->GetAudioLevel()), 0u) << "5 s without packets";
  }
}

TEST_F(AudioReceiveStreamTest, RecentQualityGoesToTheSenderEverySecondWhenAsked) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    test::ScopedTuning keys({{"enable_recent_audio_quality_feedback", on ? "true" : "false"}});
    StartedStream stream(OpusConfig(), state_, call_.get(), clock_);
    transport_.TakeSentRtcp();
    for (int i = 0; i < 100; ++i) Step(nullptr);
    for (int i = 0; i < 50; ++i) Step(nullptr, false);  // a 1 s stall
    int reports = 0;
    for (const auto& sent : transport_.TakeSentRtcp()) {
      for (const SentAppBlock& app : AppBlocksOf(sent)) {
        if (app.sub_type != rtcp::kZrtcRecentRtpQuality) continue;
        ++reports;
        EXPECT_EQ(std::vector<uint8_t>(app.data.begin(), app.data.begin() + 4),
                  (std::vector<uint8_t>{0, 0, 0x26, 0x94}));
      }
    }
    EXPECT_EQ(reports, on ? 3 : 0);
  }
}

// The first received packet: event 310011 with the SSRC and the observer told, once; nothing with
// support_first_frame_callback off.
TEST_F(AudioReceiveStreamTest, FirstReceivedPacketMilestoneOnceWhileSwitchedOn) {
  class Recorder : public cricket::AudioFirstFrameReceivedCallback {
   public:
    void OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t) override { ssrcs.push_back(ssrc); }
    std::vector<uint32_t> ssrcs;
  };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    test::ScopedTuning tuning({{"support_first_frame_callback", on ? "true" : "false"}});
    Recorder recorder;
    AudioReceiveStream::Config config = OpusConfig();
    config.first_frame_observer = &recorder;
    auto stream = AudioReceiveStream::Create(config, state_, call_.get(), clock_);
    ASSERT_NE(stream, nullptr);
    std::vector<std::vector<std::string>> events;
    setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcEvent" && args.size() > 2 && args[2] == "FirstFrame") events.push_back(args);
    });
    for (int i = 0; i < 3; ++i) Deliver(NextPacket());
    setGlobalEventReportCallback(nullptr);
    if (on) {
      EXPECT_EQ(events, (std::vector<std::vector<std::string>>{
                            {"310011", std::to_string(kRemoteSsrc), "FirstFrame", "1004"}}));
      EXPECT_EQ(recorder.ssrcs, std::vector<uint32_t>{kRemoteSsrc});
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(recorder.ssrcs.empty());
    }
  }
}

}  // namespace
}  // namespace webrtc
