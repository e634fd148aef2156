#include "audio/audio_transport_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/audio/tone_analysis.h"
#include "test/log_capture.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace {

class RecordingSender : public AudioSender {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) override { frames.push_back(std::move(audio_frame)); }
  std::vector<std::unique_ptr<AudioFrame>> frames;
};

// A received stream: a continuous tone at whatever rate the mixer asks for.
class ToneSource : public AudioMixer::Source {
 public:
  explicit ToneSource(double freq_hz) : freq_hz_(freq_hz) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> tone = brisvel_test::MakeTone(freq_hz_, sample_rate_hz, n, 1, 8000.0, n * calls_++);
    frame->UpdateFrame(0, tone.data(), n, sample_rate_hz, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }

 private:
  const double freq_hz_;
  size_t calls_ = 0;
};

int32_t Record(AudioTransportImpl* transport, const int16_t* data, size_t per_channel, size_t bytes, size_t channels,
               uint32_t rate) {
  uint32_t new_level = 77;
  int32_t result =
      transport->RecordedDataIsAvailable(data, per_channel, bytes, channels, rate, 0, 0, 0, false, new_level);
  EXPECT_EQ(new_level, 77u) << "no analogue gain: the level is left alone";
  return result;
}

TEST(AudioTransportImplTest, MalformedCaptureBlocksAreRefused) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender sender;
  transport.UpdateAudioSenders({&sender}, 48000, 2);
  std::vector<int16_t> buffer(AudioFrame::kMaxDataSizeSamples * 2, 100);
  struct Case {
    const char* name;
    const int16_t* data;
    size_t per_channel, bytes, channels;
    uint32_t rate;
  };
  const Case cases[] = {
      {"null samples", nullptr, 480, 4, 2, 48000},
      {"8-bit samples", buffer.data(), 480, 1, 1, 48000},
      {"24-bit frames", buffer.data(), 480, 6, 2, 48000},
      {"no channels", buffer.data(), 480, 0, 0, 48000},
      {"nine channels", buffer.data(), 480, 18, 9, 48000},
      {"rate below 8 kHz", buffer.data(), 40, 2, 1, 4000},
      {"rate above 96 kHz", buffer.data(), 1920, 2, 1, 192000},
      {"not 10 ms", buffer.data(), 512, 2, 1, 48000},
      {"no whole 10 ms at 22.05 kHz", buffer.data(), 220, 2, 1, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Record(&transport, c.data, c.per_channel, c.bytes, c.channels, c.rate), -1);
  }
  EXPECT_TRUE(sender.frames.empty());
  EXPECT_EQ(transport.rejected_capture_blocks(), static_cast<int64_t>(std::size(cases)));
  // Both ways of giving the sample size are accepted.
  EXPECT_EQ(Record(&transport, buffer.data(), 480, 2, 2, 48000), 0);
  EXPECT_EQ(Record(&transport, buffer.data(), 480, 4, 2, 48000), 0);
  EXPECT_EQ(sender.frames.size(), 2u);
}

TEST(AudioTransportImplTest, CaptureFormatFollowsDeviceAndSenders) {
  struct Case {
    int device_rate;
    size_t device_channels;
    int send_rate;
    size_t send_channels;
    int frame_rate;
    size_t frame_channels;
  };
  const Case cases[] = {
      {48000, 2, 16000, 1, 16000, 1},  // Senders want less: convert down.
      {44100, 1, 48000, 2, 48000, 1},  // 44.1 kHz goes up to the next native rate; channels are never added.
      {8000, 1, 48000, 2, 8000, 1},    // Never upsampled beyond the device.
      {32000, 2, 48000, 2, 32000, 2},
      {96000, 2, 48000, 2, 48000, 2},
      {96000, 8, 16000, 1, 16000, 1},  // The largest block a frame holds.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device_rate << "/" << c.device_channels << " to " << c.send_rate << "/"
                                    << c.send_channels);
    rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), nullptr);
    RecordingSender sender;
    transport.UpdateAudioSenders({&sender}, c.send_rate, c.send_channels);
    const size_t per_channel = static_cast<size_t>(c.device_rate / 100);
    std::vector<int16_t> all;
    for (int block = 0; block < 20; ++block) {
      std::vector<int16_t> tone =
          brisvel_test::MakeTone(700.0, c.device_rate, per_channel, c.device_channels, 9000.0, per_channel * block);
      ASSERT_EQ(Record(&transport, tone.data(), per_channel, 2 * c.device_channels, c.device_channels,
                       static_cast<uint32_t>(c.device_rate)),
                0);
    }
    ASSERT_EQ(sender.frames.size(), 20u);
    for (const auto& frame : sender.frames) {
      EXPECT_EQ(frame->sample_rate_hz(), c.frame_rate);
      EXPECT_EQ(frame->num_channels(), c.frame_channels);
      EXPECT_EQ(frame->samples_per_channel(), static_cast<size_t>(c.frame_rate / 100));
      all.insert(all.end(), frame->data(), frame->data() + frame->samples());
    }
    // After the resampler's start-up the tone keeps its frequency.
    std::vector<int16_t> tail(all.begin() + all.size() / 4, all.end());
    EXPECT_NEAR(brisvel_test::Analyse(tail, c.frame_channels, 0, c.frame_rate).peak_hz, 700.0, 25.0);
  }
}

TEST(AudioTransportImplTest, EverySenderGetsItsOwnCopyAndMuteSilences) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender a, b;
  transport.UpdateAudioSenders({&a, &b}, 16000, 1);
  EXPECT_EQ(transport.GetAudioSenders().size(), 2u);
  std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 5000.0);
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  ASSERT_EQ(a.frames.size(), 1u);
  ASSERT_EQ(b.frames.size(), 1u);
  EXPECT_NE(a.frames[0].get(), b.frames[0].get());
  EXPECT_EQ(std::memcmp(a.frames[0]->data(), tone.data(), 320), 0);
  EXPECT_EQ(std::memcmp(b.frames[0]->data(), tone.data(), 320), 0);

  transport.MuteRecordedData(true);
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  const int16_t* muted = a.frames[1]->data();
  EXPECT_TRUE(std::all_of(muted, muted + 160, [](int16_t s) { return s == 0; }));

  // Without senders nothing is converted or sent.
  transport.UpdateAudioSenders({}, 16000, 1);
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  EXPECT_EQ(a.frames.size(), 2u);
}

// dump_audio_input_pcm and dump_audio_mixer_pcm keep the captured and the mixed audio as enciphered PCM, which
// openssl deciphers and sox reads back to the very samples; with the keys off nothing is written.
// A transport sending to one sender at 16 kHz mono and playing a 440 Hz tone from its mixer.
struct TransportWithTone {
  TransportWithTone() {
    EXPECT_TRUE(mixer->AddSource(&source));
    transport.UpdateAudioSenders({&sender}, 16000, 1);
  }
  ~TransportWithTone() { mixer->RemoveSource(&source); }
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  ToneSource source{440.0};
  AudioTransportImpl transport{mixer.get(), nullptr};
  RecordingSender sender;
};

TEST(AudioTransportImplTest, PcmDumpsOfCaptureAndMixFollowTheirKeys) {
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  const dump_test::ScratchDir& dir = dumps.scratch();
  const std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 5000.0);
  std::vector<int16_t> played;
  for (bool on : {false, true}) {
    setGlobalConfigValueGetter([on](const std::string& key) {
      const bool dump = key == "dump_audio_input_pcm" || key == "dump_audio_mixer_pcm";
      return dump ? std::string(on ? "true" : "false") : std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    TransportWithTone t;
    AudioTransportImpl& transport = t.transport;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
    std::vector<int16_t> out(480);
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp), 0);
      if (on) played.insert(played.end(), out.begin(), out.end());
    }
  }
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
  const std::vector<std::string> input = dumps.Files("_audio_input16000_1.pcms");
  const std::vector<std::string> mix = dumps.Files("_mix48000_1.pcms");
  ASSERT_EQ(input.size(), 1u) << "one capture dump, and only while its key is on";
  ASSERT_EQ(mix.size(), 1u) << "one mix dump, and only while its key is on";
  std::vector<int16_t> captured;
  for (int i = 0; i < 5; ++i) captured.insert(captured.end(), tone.begin(), tone.end());
  EXPECT_EQ(dump_test::Pcm16(captured), dump_test::Decipher(dump_test::ReadFile(input[0])));
  if (!dump_test::HaveBinary("openssl") || !dump_test::HaveBinary("sox"))
    SKIP_WITHOUT_PEER("openssl or sox is not installed; the tool check cannot run");
  const std::string raw = dir.File("mix.raw");
  ASSERT_TRUE(dump_test::OpensslDecipher(mix[0], raw));
  const std::vector<int> read = dump_test::SoxSamples(raw, dir.File("mix.dat"));
  ASSERT_EQ(read.size(), played.size());
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(read[i], played[i]) << i;
}

TEST(AudioTransportImplTest, CaptureLevelOverAPeriod) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender sender;
  transport.UpdateAudioSenders({&sender}, 16000, 1);
  EXPECT_EQ(transport.GetCaptureAudioLevel(), -1);
  std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 10000.0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  EXPECT_NEAR(transport.GetCaptureAudioLevel(), 13, 1);
  std::vector<int16_t> silence(160, 0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(Record(&transport, silence.data(), 160, 2, 1, 16000), 0);
  EXPECT_EQ(transport.GetCaptureAudioLevel(), 127);
}

// With check_audio_data_enable the sent and the played audio each give a 10 s activity line; the report
// switches of the two directions decide which also becomes an event.
TEST(AudioTransportImplTest, ActivityOfBothDirectionsEveryTenSecondsWhileChecked) {
  struct Case {
    const char* name;
    bool check, report_send, report_play;
    size_t send_lines, play_lines;
    std::vector<std::string> events;
  };
  // A steady tone: every window but the first has sound.
  const std::string first_period = "4294967294;1074003967";
  const Case cases[] = {
      {"off", false, true, true, 0, 0, {}},
      {"on, send reported", true, true, false, 1, 1, {"200001:" + first_period}},
      {"on, play reported", true, false, true, 1, 1, {"200001:4294967294;268697599"}},
  };
  const std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 4600.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setGlobalConfigValueGetter([&c](const std::string& key) -> std::string {
      if (key == "check_audio_data_enable") return c.check ? "true" : "false";
      if (key == "report_audio_send_data_enable") return c.report_send ? "true" : "false";
      if (key == "report_audio_play_data_enable") return c.report_play ? "true" : "false";
      return "";
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    std::vector<std::string> events;
    setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcAudioEvent" && args.size() == 4) events.push_back(args[1] + ":" + args[2]);
    });
    test::LogCapture log(rtc::LS_INFO);
    TransportWithTone t;
    AudioTransportImpl& transport = t.transport;
    std::vector<int16_t> out(480);
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
      t.sender.frames.clear();
      ASSERT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp), 0);
    }
    EXPECT_EQ(log.Count("[audio stats]send 10s: L0xfffffffe-H0x4003ffff(" + first_period + ")"), c.send_lines);
    EXPECT_EQ(log.Count("[audio stats]play 10s: L0xfffffffe-H0x1003ffff("), c.play_lines);
    EXPECT_EQ(events, c.events);
  }
  setGlobalEventReportCallback(nullptr);
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

TEST(AudioTransportImplTest, PlayoutIsTheMixAtTheDeviceFormat) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  ToneSource source(600.0);
  ASSERT_TRUE(mixer->AddSource(&source));
  AudioTransportImpl transport(mixer.get(), nullptr);
  for (int rate : {44100, 48000, 16000}) {
    SCOPED_TRACE(rate);
    const size_t per_channel = static_cast<size_t>(rate / 100);
    std::vector<int16_t> all;
    for (int i = 0; i < 30; ++i) {
      std::vector<int16_t> out(per_channel * 2, 0x5555);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      ASSERT_EQ(transport.NeedMorePlayData(per_channel, 4, 2, static_cast<uint32_t>(rate), out.data(), written,
                                           &elapsed, &ntp),
                0);
      EXPECT_EQ(written, per_channel * 2);
      all.insert(all.end(), out.begin(), out.end());
    }
    std::vector<int16_t> tail(all.begin() + all.size() / 3, all.end());
    EXPECT_NEAR(brisvel_test::Analyse(tail, 2, 1, rate).peak_hz, 600.0, 25.0);
  }
  // A request it cannot serve gets silence, never stale memory.
  std::vector<int16_t> out(1000, 0x5555);
  size_t written = 7;
  EXPECT_EQ(transport.NeedMorePlayData(333, 2, 1, 48000, out.data(), written, nullptr, nullptr), -1);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 333, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, nullptr, written, nullptr, nullptr), -1);
  // The render pull gives the same mix without processing.
  std::vector<int16_t> pulled(960);
  EXPECT_EQ(transport.PullRenderData(16, 48000, 2, 480, pulled.data(), nullptr, nullptr), 960);
  EXPECT_EQ(transport.PullRenderData(8, 48000, 2, 480, pulled.data(), nullptr, nullptr), 0);
  mixer->RemoveSource(&source);
}

TEST(AudioTransportImplTest, CaptureGoesThroughAudioProcessingUnlessDisabled) {
  rtc::scoped_refptr<AudioProcessing> apm = AudioProcessingBuilder().Create();
  ASSERT_NE(apm, nullptr);
  AudioProcessing::Config config;
  config.high_pass_filter.enabled = true;
  apm->ApplyConfig(config);
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), apm.get());
  RecordingSender sender;
  transport.UpdateAudioSenders({&sender}, 16000, 1);
  // A constant offset: all of it below the high-pass filter's corner.
  std::vector<int16_t> offset(160, 8000);
  auto energy = [](const AudioFrame& frame) {
    double sum = 0;
    for (size_t i = 0; i < frame.samples(); ++i) sum += double(frame.data()[i]) * frame.data()[i];
    return sum;
  };
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Record(&transport, offset.data(), 160, 2, 1, 16000), 0);
  EXPECT_LT(energy(*sender.frames.back()), 0.01 * 160 * 8000.0 * 8000.0) << "filtered away";

  transport.set_disable_audio_processing(true);
  ASSERT_EQ(Record(&transport, offset.data(), 160, 2, 1, 16000), 0);
  EXPECT_EQ(std::memcmp(sender.frames.back()->data(), offset.data(), 320), 0) << "passed through untouched";
}

}  // namespace
}  // namespace webrtc
