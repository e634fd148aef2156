/*
 * Drives AudioTransportImpl from both ends with generated tones and constant blocks, then checks
 * what reaches the fake senders, the processing module and the playout buffer. Capture tests call
 * RecordedDataIsAvailable, mostly through Record, and look at the frames a RecordingSender kept;
 * playout tests pull blocks with NeedMorePlayData while a ToneSource feeds the mixer. Senders have
 * to be registered with UpdateAudioSenders before a capture call, because without them nothing is
 * sent. Config values, event callbacks and the local dump setting are process-wide, so the tests
 * that change them put them back at the end. The external audio ring is also tested on its own.
 */
#include "audio/audio_transport_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/audio/tone_analysis.h"
#include "test/log_capture.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace {

// Keeps the frames it is given in order of arrival, so a test can check their number, format and
// samples afterwards. It owns them through unique_ptr, so a data pointer taken from one frame
// stays valid while later frames are appended.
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
    // The last argument is the index of the first sample, which moves on by one block a call, so
    // consecutive frames join without a phase jump. At 48000 Hz n is 480 and the third call starts
    // at sample 960.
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

// Feeds one capture block with no delay and no key pressed, and returns the transport's result.
// The level starts at 77 and must still be 77 afterwards, which is checked for refused blocks too.
// The bytes argument may be the size of one sample or of one frame over all channels.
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
  // Sized at twice the largest frame, so the cases below point at enough real samples and are
  // refused for their format, not for a short buffer.
  std::vector<int16_t> buffer(AudioFrame::kMaxDataSizeSamples * 2, 100);
  struct Case {
    const char* name;
    const int16_t* data;
    size_t per_channel, bytes, channels;
    uint32_t rate;
  };
  // In the 24-bit case 6 bytes over 2 channels are 3 bytes a sample, which fits neither way of
  // giving the size. At 22050 Hz 10 ms would be 220.5 samples, so 220 is refused although integer
  // division by 100 gives exactly that.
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
  // Each refused call counts once, so the nine cases give nine. The two good blocks below come
  // after this check.
  EXPECT_EQ(transport.rejected_capture_blocks(), static_cast<int64_t>(std::size(cases)));
  // Both ways of giving the sample size are accepted.
  EXPECT_EQ(Record(&transport, buffer.data(), 480, 2, 2, 48000), 0);
  // Here 4 is 2 channels times 2 bytes, while the call above gave 2 for a single sample. Both
  // describe the same stereo block of 480 samples per channel.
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
  // The expected channel count is the smaller of the device's and the senders'. The expected rate
  // is the smaller of the two rates, taken up to a native one: 32000 against 48000 stays 32000,
  // while 44100 against 48000 becomes 48000. The last row has 960 samples for each of 8 channels,
  // 7680 in one block.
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
    // Twenty blocks make 200 ms. The start index passed to MakeTone grows with the block, so the
    // resampler sees one unbroken tone and not twenty restarts.
    for (int block = 0; block < 20; ++block) {
      std::vector<int16_t> tone =
          brisvel_test::MakeTone(700.0, c.device_rate, per_channel, c.device_channels, 9000.0, per_channel * block);
      ASSERT_EQ(Record(&transport, tone.data(), per_channel, 2 * c.device_channels, c.device_channels,
                       static_cast<uint32_t>(c.device_rate)),
                0);
    }
    // One captured block gives one frame at once, whatever the conversion; the resampler may not
    // hold a block back.
    ASSERT_EQ(sender.frames.size(), 20u);
    for (const auto& frame : sender.frames) {
      EXPECT_EQ(frame->sample_rate_hz(), c.frame_rate);
      EXPECT_EQ(frame->num_channels(), c.frame_channels);
      EXPECT_EQ(frame->samples_per_channel(), static_cast<size_t>(c.frame_rate / 100));
      all.insert(all.end(), frame->data(), frame->data() + frame->samples());
    }
    // After the resampler's start-up the tone keeps its frequency.
    std::vector<int16_t> tail(all.begin() + all.size() / 4, all.end());
    // The first quarter, five of the twenty frames, has been dropped. Because whole frames go, the
    // interleaved data still starts at channel 0. The 25 Hz margin leaves room for the resolution
    // of the remaining 150 ms.
    EXPECT_NEAR(brisvel_test::Analyse(tail, c.frame_channels, 0, c.frame_rate).peak_hz, 700.0, 25.0);
  }
}

TEST(AudioTransportImplTest, EverySenderGetsItsOwnCopyAndMuteSilences) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender a, b;
  // The senders ask for 16 kHz mono, the same as the block recorded below. No conversion is
  // needed, which is what allows the byte-for-byte comparisons.
  transport.UpdateAudioSenders({&a, &b}, 16000, 1);
  EXPECT_EQ(transport.GetAudioSenders().size(), 2u);
  std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 5000.0);
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  ASSERT_EQ(a.frames.size(), 1u);
  ASSERT_EQ(b.frames.size(), 1u);
  // Two distinct objects with equal content: a sender that changes its frame must not alter what
  // the other one gets.
  EXPECT_NE(a.frames[0].get(), b.frames[0].get());
  // The 320 bytes are 160 samples of 2 bytes.
  EXPECT_EQ(std::memcmp(a.frames[0]->data(), tone.data(), 320), 0);
  EXPECT_EQ(std::memcmp(b.frames[0]->data(), tone.data(), 320), 0);

  transport.MuteRecordedData(true);
  // Mute does not stop the flow. The call still succeeds and a frame is still sent, the second one
  // for each sender, but its samples are zero.
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  const int16_t* muted = a.frames[1]->data();
  EXPECT_TRUE(std::all_of(muted, muted + 160, [](int16_t s) { return s == 0; }));

  // Without senders nothing is sent.
  transport.UpdateAudioSenders({}, 16000, 1);
  // An empty sender list is not an error: the block is accepted with 0 and simply goes nowhere, so
  // the count stays at the two frames from before.
  ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
  EXPECT_EQ(a.frames.size(), 2u);
}

// A transport sending to one sender at 16 kHz mono and playing a 440 Hz tone from its mixer.
struct TransportWithTone {
  // The members are complete before this body runs, so the source joins a finished mixer and the
  // sender a finished transport.
  TransportWithTone() {
    EXPECT_TRUE(mixer->AddSource(&source));
    transport.UpdateAudioSenders({&sender}, 16000, 1);
  }
  // The body of a destructor runs before the members are destroyed, so the mixer lets go of the
  // source's address while the source still exists.
  ~TransportWithTone() { mixer->RemoveSource(&source); }
  // Members are built in the order they are declared. The mixer has to stay above the transport,
  // whose initialiser takes the mixer's pointer.
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  ToneSource source{440.0};
  AudioTransportImpl transport{mixer.get(), nullptr};
  RecordingSender sender;
};

// dump_audio_input_pcm and dump_audio_mixer_pcm keep the captured and the mixed audio as enciphered PCM, which
// openssl deciphers and sox reads back to the very samples; with the keys off nothing is written. The
// microphone's dump also needs the local setting: its key alone, pushed by the service, records nothing.
TEST(AudioTransportImplTest, PcmDumpsOfCaptureAndMixFollowTheirKeys) {
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  const dump_test::ScratchDir& dir = dumps.scratch();
  const std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, 5000.0);
  struct Case {
    bool keys, local;
    size_t input_dumps, mix_dumps;  // files after this case
  };
  // The directory is shared by the three cases, so the counts add up. With the keys on but the
  // local setting off just the mix is written (0 and 1); with both on each kind gains one file (1
  // and 2).
  const Case cases[] = {{false, true, 0, 0}, {true, false, 0, 1}, {true, true, 1, 2}};
  std::vector<int16_t> played;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys " << c.keys << ", local " << c.local);
    setGlobalConfigValueGetter([&c](const std::string& key) {
      const bool dump = key == "dump_audio_input_pcm" || key == "dump_audio_mixer_pcm";
      return dump ? std::string(c.keys ? "true" : "false") : std::string();
    });
    // The reset follows the new getter and comes before the transport is built, so the transport
    // works with this case's keys and not with values held from the case before.
    ZRtcGlobalConfig::ResetInstanceForTesting();
    rtc::SetLocalMediaDumpsAllowed(c.local);
    {
      // Lives in an inner scope so that the transport, and the dumps it writes, are finished
      // before the files are counted below.
      TransportWithTone t;
      AudioTransportImpl& transport = t.transport;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
      std::vector<int16_t> out(480);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      // Cleared for each case, so after the loop it holds what the last case played: 3 blocks of
      // 480 samples, 1440 in all.
      played.clear();
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp), 0);
        played.insert(played.end(), out.begin(), out.end());
      }
    }
    EXPECT_EQ(dumps.Files("_audio_input16000_1.pcms").size(), c.input_dumps);
    EXPECT_EQ(dumps.Files("_mix48000_1.pcms").size(), c.mix_dumps);
  }
  // Restores the process-wide settings before the checks that can leave the test early. The getter
  // also refers to the loop's case, which no longer exists here.
  rtc::SetLocalMediaDumpsAllowed(false);
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
  const std::vector<std::string> input = dumps.Files("_audio_input16000_1.pcms");
  ASSERT_EQ(input.size(), 1u);
  std::vector<int16_t> captured;
  // The same block was recorded five times, so the expected dump is five copies, 800 samples. At
  // 16 kHz a 500 Hz period is 32 samples and 160 holds five whole periods, so the copies also join
  // smoothly.
  for (int i = 0; i < 5; ++i) captured.insert(captured.end(), tone.begin(), tone.end());
  EXPECT_EQ(dump_test::Pcm16(captured), dump_test::Decipher(dump_test::ReadFile(input[0])));
  // The microphone's dump has been checked in-process by now. What follows needs the external
  // tools, and without them the rest of the test is skipped.
  if (!dump_test::HaveBinary("openssl") || !dump_test::HaveBinary("sox"))
    SKIP_WITHOUT_PEER("openssl or sox is not installed; the tool check cannot run");
  // The newest mix dump is the last case's.
  std::vector<std::string> mix = dumps.Files("_mix48000_1.pcms");
  std::sort(mix.begin(), mix.end());
  const std::string raw = dir.File("mix.raw");
  bool matched = false;
  // Both mix dumps are deciphered and must have the right length, while one match with the played
  // samples is enough. The result therefore does not depend on the order in which the file names
  // sort.
  for (const std::string& file : mix) {
    ASSERT_TRUE(dump_test::OpensslDecipher(file, raw));
    const std::vector<int> read = dump_test::SoxSamples(raw, dir.File("mix.dat"));
    ASSERT_EQ(read.size(), played.size());
    matched = matched || std::equal(read.begin(), read.end(), played.begin());
  }
  EXPECT_TRUE(matched) << "sox reads the played samples back from a mix dump";
}

// Processing that counts its calls and, on a fake clock, takes 2 ms per capture frame.
class CountingProcessing : public AudioProcessing {
 public:
  int Initialize() override { return 0; }
  void ApplyConfig(const Config&) override {}
  Config GetConfig() const override { return {}; }
  // Moving the clock inside the call makes the processing appear to take 2 ms. With no clock set,
  // as in the WAV test, it just counts.
  int ProcessStream(AudioFrame*) override {
    ++captures;
    if (clock) clock->AdvanceTimeMs(2);
    return 0;
  }
  int ProcessReverseStream(AudioFrame*) override {
    ++reverse_frames;
    return 0;
  }
  int set_stream_delay_ms(int delay) override {
    delay_ms = delay;
    return 0;
  }
  int stream_delay_ms() const override { return delay_ms; }
  // Counts the calls that report a pressed key; a call with false leaves the number as it is.
  void set_stream_key_pressed(bool pressed) override { keys_pressed += pressed ? 1 : 0; }
  bool stream_has_echo() const override { return false; }
  bool stream_has_voice() const override { return false; }

  // Not owned and may be null. A test that sets it keeps the clock alive for as long as captures
  // run.
  rtc::FakeClock* clock = nullptr;
  std::atomic<int> captures{0}, reverse_frames{0}, keys_pressed{0};
  int delay_ms = 0;
};

// Every 500 capture intervals while processing is on: the microphone's average level (taken before
// processing and mute) and one timing line; while processing is off neither moves.
TEST(AudioTransportImplTest, CaptureTimingAndLevelEveryFiveHundredIntervals) {
  struct Case {
    const char* name;
    double amplitude;
    bool mute, processing_off;
    int level;
    std::string line;
  };
  // A sine of amplitude 10000 has an RMS of about 7071, and 20 log10(7071 / 32768) is about -13.3,
  // hence 13. Silence reads 127, the bottom of the scale, and -1 means that no level has been
  // measured. An empty line stands for no log output expected.
  const Case cases[] = {
      {"tone at -13 dBFS", 10000.0, false, false, 13,
       "AudioFrame Sample Info: Avg Sample:10 ms APM Process use:2 ms Enable APM [AudioLevel] Capture AvgDB:13"},
      {"muted: the microphone's level all the same", 10000.0, true, false, 13, "Capture AvgDB:13"},
      {"silence", 0.0, false, false, 127, "Capture AvgDB:127"},
      {"processing off", 10000.0, false, true, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedFakeClock clock;
    clock.SetTimeMs(100000);
    rtc::scoped_refptr<CountingProcessing> apm(new rtc::RefCountedObject<CountingProcessing>());
    apm->clock = &clock;
    rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), apm.get());
    RecordingSender sender;
    transport.UpdateAudioSenders({&sender}, 16000, 1);
    transport.MuteRecordedData(c.mute);
    transport.set_disable_audio_processing(c.processing_off);
    test::LogCapture log(rtc::LS_INFO);
    const std::vector<int16_t> tone = brisvel_test::MakeTone(500.0, 16000, 160, 1, c.amplitude);
    // An ASSERT in a lambda returns from the lambda alone, so after a failure the loop around it
    // carries on and the failure is still recorded.
    auto capture = [&] {
      uint32_t level = 0;
      ASSERT_EQ(transport.RecordedDataIsAvailable(tone.data(), 160, 2, 1, 16000, 30, 0, 0, true, level), 0);
      // With processing off the 2 ms are missing and the step is 8 ms, which does not matter there
      // because that case expects no timing line.
      clock.AdvanceTimeMs(8);  // 10 ms a capture with the 2 ms processing
    };
    // An interval lies between two captures, so 500 calls span 499 of them and nothing may be
    // reported yet. The next call completes the 500th.
    for (int i = 0; i < 500; ++i) capture();
    EXPECT_EQ(transport.GetCaptureAudioLevel(), -1) << "499 intervals so far";
    capture();
    EXPECT_EQ(transport.GetCaptureAudioLevel(), c.level);
    // Counting the common prefix shows that exactly one line was written; the next check then
    // looks at its numbers. In the first case both the 10 ms interval and the 2 ms of processing
    // must appear.
    EXPECT_EQ(log.Count("AudioFrame Sample Info: Avg Sample:"), c.line.empty() ? 0u : 1u);
    if (!c.line.empty()) EXPECT_EQ(log.Count(c.line), 1u);
    EXPECT_EQ(apm->captures.load(), c.processing_off ? 0 : 501);
    if (!c.processing_off) {
      // The delay of 30 and the pressed key given to the capture call have to reach the processing
      // module, the key once for each of the 501 captures.
      EXPECT_EQ(apm->delay_ms, 30);
      EXPECT_EQ(apm->keys_pressed.load(), 501);
    }
    // Neither mute nor disabled processing holds frames back: one goes out for each capture in all
    // four cases.
    EXPECT_EQ(sender.frames.size(), 501u);
  }
}

// Mute silences the microphone, yet audio the application pushes still reaches the sender, converted from
// the ring's 16 kHz mono to the capture frame's rate and channels.
TEST(AudioTransportImplTest, MutedCaptureCarriesPushedAudioInTheFramesFormat) {
  struct Case {
    int push_rate;
    size_t push_channels;
    int device_rate;
    int send_rate;
    size_t send_channels;
  };
  // The rows bring the pushed audio down to 16 kHz mono, up from 8 kHz mono to 48 kHz stereo, and
  // from 44.1 kHz into a frame whose rate is held at 32 kHz by the device.
  const Case cases[] = {
      {48000, 2, 48000, 16000, 1},
      {8000, 1, 48000, 48000, 2},
      {44100, 1, 32000, 48000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "push " << c.push_rate << "/" << c.push_channels << ", send " << c.send_rate
                                    << "/" << c.send_channels);
    rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), nullptr);
    RecordingSender sender;
    transport.UpdateAudioSenders({&sender}, c.send_rate, c.send_channels);
    transport.MuteRecordedData(true);
    const size_t device_frames = static_cast<size_t>(c.device_rate / 100);
    const size_t push_frames = static_cast<size_t>(c.push_rate / 100);
    std::vector<int16_t> sent;
    for (int block = 0; block < 60; ++block) {
      const std::vector<int16_t> pushed =
          brisvel_test::MakeTone(1200.0, c.push_rate, push_frames, c.push_channels, 6000.0, push_frames * block);
      // Success is 1 here, not 0 as for a capture block. Each push comes before the capture of the
      // same 10 ms, so the ring is being filled at the pace at which it is drained.
      ASSERT_EQ(transport.PushExternalAudioData(pushed.data(), push_frames, 2, c.push_channels, c.push_rate), 1);
      const std::vector<int16_t> mic =
          brisvel_test::MakeTone(500.0, c.device_rate, device_frames, 2, 9000.0, device_frames * block);
      ASSERT_EQ(Record(&transport, mic.data(), device_frames, 4, 2, static_cast<uint32_t>(c.device_rate)), 0);
    }
    ASSERT_EQ(sender.frames.size(), 60u);
    const AudioFrame& last = *sender.frames.back();
    // The smaller rate alone is enough because the results, 16000, 48000 and 32000, need no
    // rounding up to a native rate.
    const int frame_rate = std::min(c.device_rate, c.send_rate);
    EXPECT_EQ(last.sample_rate_hz(), frame_rate);
    EXPECT_EQ(last.num_channels(), c.send_channels);
    for (const auto& frame : sender.frames) sent.insert(sent.end(), frame->data(), frame->data() + frame->samples());
    // Drops the first 20 of 60 frames, where buffering and resampling start up. Whole frames are
    // dropped, so the channels stay aligned.
    std::vector<int16_t> tail(sent.begin() + sent.size() / 3, sent.end());
    for (size_t ch = 0; ch < c.send_channels; ++ch) {
      const brisvel_test::Spectrum spectrum = brisvel_test::Analyse(tail, c.send_channels, ch, frame_rate);
      EXPECT_NEAR(spectrum.peak_hz, 1200.0, 25.0) << "the pushed tone, not the muted microphone's";
      // A sine of amplitude 6000 has an RMS of about 4243. Checking this for each channel shows
      // that mono audio from the ring arrives at full level on both sides of a stereo frame.
      EXPECT_NEAR(spectrum.rms, 6000.0 / std::sqrt(2.0), 600.0);
    }
  }
}

TEST(AudioTransportImplTest, PushedAudioIsKeptUntilAWholeFrameOfItIsThere) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender sender;
  transport.UpdateAudioSenders({&sender}, 16000, 1);
  const std::vector<int16_t> silence(160, 0);
  const std::vector<int16_t> half(80, 1000);
  // Eighty samples at 16 kHz are 5 ms, half of what a capture frame needs. Unlike a capture block,
  // a push need not be 10 ms long.
  ASSERT_EQ(transport.PushExternalAudioData(half.data(), 80, 2, 1, 16000), 1);
  ASSERT_EQ(Record(&transport, silence.data(), 160, 2, 1, 16000), 0);
  const int16_t* first = sender.frames.back()->data();
  EXPECT_TRUE(std::all_of(first, first + 160, [](int16_t s) { return s == 0; })) << "5 ms buffered: nothing added";
  ASSERT_EQ(transport.PushExternalAudioData(half.data(), 80, 2, 1, 16000), 1);
  ASSERT_EQ(Record(&transport, silence.data(), 160, 2, 1, 16000), 0);
  const int16_t* second = sender.frames.back()->data();
  // The rate and channels already match the ring and the microphone is silent, so the 1000s must
  // come through unchanged. A count of 160 also shows that the first half was not used up by the
  // earlier, unsuccessful read.
  EXPECT_EQ(std::count(second, second + 160, 1000), 160) << "the kept 5 ms and the new 5 ms";
  // Blocks it cannot take.
  EXPECT_EQ(transport.PushExternalAudioData(nullptr, 160, 2, 1, 16000), -1);
  EXPECT_EQ(transport.PushExternalAudioData(half.data(), 80, 2, 0, 16000), -1);
  EXPECT_EQ(transport.PushExternalAudioData(half.data(), 80, 2, 1, 4000), -1);
  // One stereo pair more than a frame can hold, given as half the samples per channel and 4 bytes
  // a frame. The block is refused as a whole and not cut short.
  std::vector<int16_t> huge(AudioFrame::kMaxDataSizeSamples + 2);
  EXPECT_EQ(transport.PushExternalAudioData(huge.data(), huge.size() / 2, 4, 2, 48000), -1);
}

TEST(ExternalAudioRingTest, KeepsOrderDropsTheExcessAndReadsOnlyWholeBlocks) {
  ExternalAudioRing ring;
  std::vector<uint8_t> in(ExternalAudioRing::kCapacity + 500);
  // Neighbouring bytes differ by 31 modulo 256 (7, 38, 69 and so on), so data shifted by a few
  // bytes does not compare equal.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 31 + 7);
  EXPECT_EQ(ring.Write(in.data(), in.size()), ExternalAudioRing::kCapacity) << "only the free space";
  std::vector<uint8_t> out(320);
  ASSERT_TRUE(ring.Read(out.data(), 320));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
  // Across the wrap: what was written after the first read follows the rest in order.
  EXPECT_EQ(ring.Write(in.data() + 1000, 400), 320u);
  std::vector<uint8_t> all;
  while (ring.Read(out.data(), 320)) all.insert(all.end(), out.begin(), out.end());
  // The loop ends at the first read that fails. Getting the full capacity out in steps of 320
  // shows that the capacity is a multiple of that block, with no remainder stuck at the end.
  ASSERT_EQ(all.size(), ExternalAudioRing::kCapacity);
  // The older bytes come first, from offset 320 of the input up to the capacity; the last 320 are
  // those written after the wrap, from offset 1000.
  EXPECT_TRUE(std::equal(all.begin(), all.end() - 320, in.begin() + 320));
  EXPECT_TRUE(std::equal(all.end() - 320, all.end(), in.begin() + 1000));
  // Short of a block: zeros, and what is there stays.
  EXPECT_EQ(ring.Write(in.data(), 100), 100u);
  // Filled with a value other than zero, so the zeros found afterwards must have been written by
  // the failed read.
  std::fill(out.begin(), out.end(), 0xAB);
  EXPECT_FALSE(ring.Read(out.data(), 320));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ring.buffered(), 100u);
}

// 16-bit PCM WAV bytes.
bool WriteWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
  // Returns false if the file cannot be opened or closed. The samples are interleaved, and their
  // number counts every channel.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Writes the lowest byte first by shifting, so the file is little-endian on any host. The rate
  // 16000, 0x3E80, becomes 80 3E 00 00.
  auto u32 = [f](uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f); };
  auto u16 = [f](uint32_t v) { for (int i = 0; i < 2; ++i) std::fputc((v >> (8 * i)) & 0xFF, f); };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::fputs("RIFF", f);
  // The RIFF size leaves out its own 8 leading bytes: a 44-byte header less 8 is 36, plus the
  // samples.
  u32(36 + data);
  std::fputs("WAVEfmt ", f);
  // The format chunk is 16 bytes long, and the 1 that follows marks plain PCM.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  // Bytes per second, then bytes per frame. For 16 kHz stereo these are 64000 and 4.
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  std::fputs("data", f);
  u32(data);
  // The cast keeps the two's complement bits of a negative sample: -2 is 0xFFFE and is written as
  // FE FF.
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return std::fclose(f) == 0;
}

// While a WAV file plays it replaces the received mix and nothing reaches the echo canceller as the far
// end; a mono device gets exactly the samples it asked for; the end comes back once, and stopping brings
// the mix back.
TEST(AudioTransportImplTest, AWavFileReplacesTheMixUntilStopped) {
  dump_test::ScratchDir dir;
  const std::string path = dir.File("tone.wav");
  // At 16 kHz, 8000 samples per channel are half a second, which is exactly 50 playout blocks of
  // 10 ms.
  ASSERT_TRUE(WriteWav(path, 16000, 2, brisvel_test::MakeTone(1000.0, 16000, 16000 / 2, 2, 8000.0)));
  rtc::scoped_refptr<CountingProcessing> apm(new rtc::RefCountedObject<CountingProcessing>());
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  ToneSource source(440.0);
  ASSERT_TRUE(mixer->AddSource(&source));
  AudioTransportImpl transport(mixer.get(), apm.get());
  std::vector<int> ends;
  auto play = [&](int blocks) {
    std::vector<int16_t> all;
    for (int i = 0; i < blocks; ++i) {
      // Eight extra samples hold a marker behind the 480 requested. The file is stereo and the
      // device mono, so writing both channels would overrun the block and change the marker.
      std::vector<int16_t> out(480 + 8, 0x5555);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      EXPECT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp), 0);
      EXPECT_EQ(written, 480u);
      EXPECT_TRUE(std::all_of(out.begin() + 480, out.end(), [](int16_t s) { return s == 0x5555; }))
          << "nothing beyond the block asked for";
      all.insert(all.end(), out.begin(), out.begin() + 480);
    }
    return all;
  };
  play(10);
  EXPECT_EQ(apm->reverse_frames.load(), 10);
  transport.startPlayWavFile(path, [&ends](int code) { ends.push_back(code); });
  // These 50 blocks use up the file exactly. The end is not announced with the last samples, so
  // the callback list is still empty below and is filled by the pulls after that.
  const std::vector<int16_t> wav = play(50);
  EXPECT_EQ(apm->reverse_frames.load(), 10) << "the file is no far end";
  // Skips the first 4800 samples, 100 ms at 48 kHz, to leave out the change from the mix to the
  // file.
  EXPECT_NEAR(brisvel_test::Analyse(std::vector<int16_t>(wav.begin() + 4800, wav.end()), 1, 0, 48000).peak_hz,
              1000.0, 25.0);
  EXPECT_TRUE(ends.empty());
  const std::vector<int16_t> after = play(10);
  // Ten pulls past the end give a single callback, with code 0.
  EXPECT_EQ(ends, std::vector<int>{0});
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }))
      << "silence after the end until stopped";
  transport.stopPlayWavFile();
  const std::vector<int16_t> mix = play(30);
  // Ten blocks before the file and thirty after it was stopped. The sixty pulled in between,
  // including the silent ones after its end, added nothing.
  EXPECT_EQ(apm->reverse_frames.load(), 40);
  EXPECT_NEAR(brisvel_test::Analyse(std::vector<int16_t>(mix.begin() + 4800, mix.end()), 1, 0, 48000).peak_hz,
              440.0, 25.0);
  EXPECT_EQ(ends.size(), 1u);
  // The source is declared after the mixer and so is destroyed before it; it has to be taken out
  // first.
  mixer->RemoveSource(&source);
}

TEST(AudioTransportImplTest, WithoutAMixerNoWavPlays) {
  test::LogCapture log(rtc::LS_ERROR);
  AudioTransportImpl transport(nullptr, nullptr);
  int calls = 0;
  transport.startPlayWavFile("/nonexistent.wav", [&calls](int) { ++calls; });
  transport.stopPlayWavFile();
  // One line comes from the start and one from the stop. Neither call touches the missing mixer,
  // and the end callback is not used to report the failure.
  EXPECT_EQ(log.Count("mixer_ is null"), 2u);
  EXPECT_EQ(calls, 0);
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
  // In hexadecimal the first pair of words is 0xfffffffe and 0x4003ffff, the same as in the send
  // line checked below; the lowest bit is clear for the silent first window. The report switches
  // do nothing while checking is off, and with checking on both log lines appear whichever
  // direction is reported.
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
    // Has to come between installing the getter and building the transport, so that this case's
    // switches are the ones in force.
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
    // A thousand blocks of 10 ms are one full period in each direction. No clock is moved: the
    // period is measured in audio handled, so the test need not wait ten seconds.
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(Record(&transport, tone.data(), 160, 2, 1, 16000), 0);
      // The frames are not looked at here; dropping them keeps a thousand from piling up.
      t.sender.frames.clear();
      ASSERT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp), 0);
    }
    EXPECT_EQ(log.Count("[audio stats]send 10s: L0xfffffffe-H0x4003ffff(" + first_period + ")"), c.send_lines);
    EXPECT_EQ(log.Count("[audio stats]play 10s: L0xfffffffe-H0x1003ffff("), c.play_lines);
    EXPECT_EQ(events, c.events);
  }
  // The callback refers to a list inside the loop and the getter to the loop's case, so both are
  // removed before anything else can call them.
  setGlobalEventReportCallback(nullptr);
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

TEST(AudioTransportImplTest, PlayoutIsTheMixAtTheDeviceFormat) {
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  ToneSource source(600.0);
  ASSERT_TRUE(mixer->AddSource(&source));
  AudioTransportImpl transport(mixer.get(), nullptr);
  // The same transport serves all three rates in turn, so it must also cope with a device format
  // that changes between calls.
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
      // The count covers both channels: at 44100 Hz it is 441 times 2, or 882.
      EXPECT_EQ(written, per_channel * 2);
      all.insert(all.end(), out.begin(), out.end());
    }
    std::vector<int16_t> tail(all.begin() + all.size() / 3, all.end());
    // Looks at the second channel, since the source is mono and has to be spread over the stereo
    // output.
    EXPECT_NEAR(brisvel_test::Analyse(tail, 2, 1, rate).peak_hz, 600.0, 25.0);
  }
  // A request it cannot serve gets silence, never stale memory.
  std::vector<int16_t> out(1000, 0x5555);
  // Starts at 7 so that the zero expected after the failed call is known to have been set by it.
  size_t written = 7;
  // At 48 kHz 10 ms are 480 samples, so 333 is refused, but the 333 that were asked for are still
  // silenced. The time pointers may be null.
  EXPECT_EQ(transport.NeedMorePlayData(333, 2, 1, 48000, out.data(), written, nullptr, nullptr), -1);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 333, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(transport.NeedMorePlayData(480, 2, 1, 48000, nullptr, written, nullptr, nullptr), -1);
  // The render pull gives the same mix without processing.
  std::vector<int16_t> pulled(960);
  // The result is the number of samples over both channels, 480 times 2. A sample size other than
  // 16 bits gives 0 here, not the -1 of the other call.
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
  // Sums in double: one block of 160 samples at 8000 already gives about 1.02e10, more than 32
  // bits hold.
  auto energy = [](const AudioFrame& frame) {
    double sum = 0;
    for (size_t i = 0; i < frame.samples(); ++i) sum += double(frame.data()[i]) * frame.data()[i];
    return sum;
  };
  // One second of input lets the filter settle; the first frames still carry its step response, so
  // just the last one is judged.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Record(&transport, offset.data(), 160, 2, 1, 16000), 0);
  // The limit is one percent of the input's energy, which for a steady signal means a level below
  // 800 instead of 8000.
  EXPECT_LT(energy(*sender.frames.back()), 0.01 * 160 * 8000.0 * 8000.0) << "filtered away";

  transport.set_disable_audio_processing(true);
  ASSERT_EQ(Record(&transport, offset.data(), 160, 2, 1, 16000), 0);
  EXPECT_EQ(std::memcmp(sender.frames.back()->data(), offset.data(), 320), 0) << "passed through untouched";
}

}  // namespace
}  // namespace webrtc
