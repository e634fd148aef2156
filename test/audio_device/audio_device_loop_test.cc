// Microphone to speaker through the platform audio device module and the platform stand-in, on virtual
// time: a tone read from a WAV file is recorded, handed to an AudioTransport that plays it straight back,
// and the speaker's output must carry the same tone. And the microphone through the engine's transport and
// audio processing, whose howling detector must hear feedback the stand-in plays into it, whose echo
// canceller must remove the far end's voice the stand-in's speaker plays back into its microphone, and whose
// noise suppression and gain control must act on what the microphone hears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <atomic>
#include <memory>

#include "audio/audio_transport_impl.h"
#include "media/engine/webrtc_voice_engine.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/audio/tone_analysis.h"
#include "testing/ohaudio_testing.h"

namespace webrtc {
namespace {

class LoopbackTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t n, size_t, size_t channels, uint32_t rate,
                                  uint32_t delay_ms, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* s = static_cast<const int16_t*>(samples);
    queue_.insert(queue_.end(), s, s + n * channels);
    ++recorded_chunks;
    last_rate = rate;
    last_delay_ms = delay_ms;
    return 0;
  }
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* out, size_t& n_out, int64_t*,
                           int64_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int16_t* o = static_cast<int16_t*>(out);
    for (size_t i = 0; i < n * channels; ++i) {
      if (queue_.empty()) {
        o[i] = 0;
        ++underruns;
      } else {
        o[i] = queue_.front();
        queue_.pop_front();
      }
    }
    n_out = n;
    ++played_chunks;
    return 0;
  }
  std::mutex mutex_;
  std::deque<int16_t> queue_;
  int recorded_chunks = 0;
  int played_chunks = 0;
  int underruns = 0;
  uint32_t last_rate = 0;
  uint32_t last_delay_ms = 0;
};

// Frequency with the largest power (Goertzel over a 1 Hz grid) in one channel of interleaved samples.
double PeakFrequency(const std::vector<int16_t>& x, int channels, int channel, int rate, double lo, double hi) {
  double best_f = 0, best_p = -1;
  const size_t frames = x.size() / channels;
  for (double f = lo; f <= hi; f += 1.0) {
    const double w = 2 * M_PI * f / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double s0 = x[i * channels + channel] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > best_p) {
      best_p = p;
      best_f = f;
    }
  }
  return best_f;
}

double Rms(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t s : x) sum += double(s) * s;
  return x.empty() ? 0 : std::sqrt(sum / x.size());
}

// The platform module, initialised and recording into `transport`; null (with a failure) when it does not.
rtc::scoped_refptr<AudioDeviceModule> RecordingModule(AudioTransport* transport) {
  auto adm = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
  const bool ok = adm && adm->Init() == 0 && adm->RegisterAudioCallback(transport) == 0 &&
                  adm->InitRecording() == 0 && adm->StartRecording() == 0;
  EXPECT_TRUE(ok) << "the platform module does not record";
  return ok ? adm : nullptr;
}

TEST(AudioDeviceLoop, ToneWavInSameToneOut) {
  ohos_stub::OHAudioReset();
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/adm_loop_in.wav";
  const std::string out_path = dir + "/adm_loop_out.wav";
  // 44.1 kHz mono in: the stand-in converts it to the capturer's 48 kHz stereo.
  std::vector<int16_t> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
  ASSERT_TRUE(ohos_stub::WriteWav16(in_path, 44100, 1, tone));
  ASSERT_TRUE(ohos_stub::OHAudioSetCaptureWav(in_path));
  ohos_stub::OHAudioSetRenderWav(out_path);

  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  LoopbackTransport transport;
  {
    auto adm = RecordingModule(&transport);
    ASSERT_TRUE(adm);
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->StartPlayout());
    ASSERT_EQ(2, ohos_stub::OHAudioGetStats().running_streams);
    for (int ms = 0; ms < 1500; ++ms) {
      ASSERT_TRUE(rtc::WaitForClockSleepers(2)) << "at " << ms << " ms";
      clock.AdvanceTimeMs(1);
    }
    ASSERT_TRUE(rtc::WaitForClockSleepers(2));
    EXPECT_EQ(0, adm->StopRecording());
    EXPECT_EQ(0, adm->StopPlayout());
    EXPECT_EQ(0, ohos_stub::OHAudioGetStats().running_streams);
  }
  // 1.5 s of virtual time: 150 chunks each way, every 5 ms platform buffer served.
  EXPECT_NEAR(150, transport.recorded_chunks, 1);
  EXPECT_NEAR(150, transport.played_chunks, 2);
  EXPECT_EQ(48000u, transport.last_rate);
  // Recording 5 ms, plus playout: two queued 5 ms buffers reported at the previous callback, 5 ms ago.
  EXPECT_EQ(5u + 5u, transport.last_delay_ms);

  int rate = 0, channels = 0;
  std::vector<int16_t> out;
  ASSERT_TRUE(ohos_stub::ReadWav16(out_path, &rate, &channels, &out));
  EXPECT_EQ(48000, rate);
  ASSERT_EQ(2, channels);
  EXPECT_EQ(ohos_stub::OHAudioRenderedSamples().size(), out.size());
  ASSERT_GT(out.size(), 48000u * 2);
  std::vector<int16_t> steady(out.begin() + 48000 / 5 * 2, out.begin() + (48000 / 5 + 48000) * 2);
  EXPECT_NEAR(1000.0, PeakFrequency(steady, 2, 0, 48000, 200, 4000), 2.0);
  EXPECT_NEAR(1000.0, PeakFrequency(steady, 2, 1, 48000, 200, 4000), 2.0);
  EXPECT_NEAR(12000 / std::sqrt(2.0), Rms(steady), 300);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  ohos_stub::OHAudioReset();
}

class DiscardingSender : public AudioSender {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame>) override { ++frames; }
  std::atomic<int> frames{0};
};

class CountingHowlingObserver : public AudioProcessObserver {
 public:
  void OnHowlingDetected(bool) override { ++reports; }
  std::atomic<int> reports{0};
};

// The stand-in microphone feeds 1 s of silence and then 2 s of `then` (a tone, a noise file or more
// silence) through the platform device module into the transport and its processing module: a full-scale
// tone after silence is one detection, noise and silence none; with the built-in configuration
// (disable_howling_detect) there is no detector at all.
TEST(AudioDeviceLoop, FeedbackInTheMicrophoneIsOneHowlingDetection) {
  const std::string noise_path = ::testing::TempDir() + "/adm_howling_noise.wav";
  std::vector<int16_t> noise(48000 * 3);
  uint32_t seed = 7;
  for (int16_t& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 3;
  }
  ASSERT_TRUE(ohos_stub::WriteWav16(noise_path, 48000, 1, noise));
  struct Case {
    const char* name;
    std::string disable_howling_detect;
    int then;  // 0 silence, 1 full-scale tone, 2 noise
    int reports;
  };
  const Case cases[] = {
      {"tone after silence", "false", 1, 1},
      {"noise after silence", "false", 2, 0},
      {"silence", "false", 0, 0},
      {"tone, built-in configuration", "true", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::OHAudioReset();
    setGlobalConfigValueGetter([&c](const std::string& key) {
      return key == "disable_howling_detect" ? c.disable_howling_detect : std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    rtc::ScopedFakeClock clock;
    clock.SetTimeMs(10000);
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    CountingHowlingObserver observer;
    apm->SetAudioProcessObserver(&observer);
    apm->EnableHowlingDetect(true);
    rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), apm.get());
    DiscardingSender sender;
    transport.UpdateAudioSenders({&sender}, 48000, 2);
    {
      auto adm = RecordingModule(&transport);
      ASSERT_TRUE(adm);
      for (int ms = 0; ms < 3000; ++ms) {
        if (ms == 1000) {
          if (c.then == 1) ohos_stub::OHAudioSetCaptureTone(1000.0, 1.0);
          if (c.then == 2) ASSERT_TRUE(ohos_stub::OHAudioSetCaptureWav(noise_path));
        }
        ASSERT_TRUE(rtc::WaitForClockSleepers(1)) << "at " << ms << " ms";
        clock.AdvanceTimeMs(1);
      }
      ASSERT_TRUE(rtc::WaitForClockSleepers(1));
      EXPECT_EQ(0, adm->StopRecording());
      EXPECT_EQ(0, adm->RegisterAudioCallback(nullptr));
    }
    EXPECT_NEAR(sender.frames.load(), 300, 2);
    EXPECT_EQ(observer.reports.load(), c.reports);
    apm->SetAudioProcessObserver(nullptr);
  }
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
  std::remove(noise_path.c_str());
  ohos_stub::OHAudioReset();
}

// Keeps the first channel of every frame the transport sends: what the far end would get.
class KeepingSender : public AudioSender {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame> frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < frame->samples_per_channel_; ++i) sent.push_back(frame->data()[i * frame->num_channels_]);
  }
  std::mutex mutex;
  std::vector<int16_t> sent;
};

// The far end's voice in the playout mix: `pcm` (48 kHz mono) once, then silence.
class FarEndSource : public AudioMixer::Source {
 public:
  explicit FarEndSource(std::vector<int16_t> pcm) : pcm_(std::move(pcm)) {}
  AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(rate / 100);
    std::vector<int16_t> block(n, 0);
    if (rate == 48000) {
      for (size_t i = 0; i < n && pos_ < pcm_.size(); ++i) block[i] = pcm_[pos_++];
    }
    frame->UpdateFrame(0, block.data(), n, rate, 1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }

 private:
  const std::vector<int16_t> pcm_;
  size_t pos_ = 0;
};

std::vector<int16_t> Scaled(std::vector<int16_t> x, double gain) {
  for (int16_t& v : x) v = static_cast<int16_t>(std::lround(std::clamp(v * gain, -32768.0, 32767.0)));
  return x;
}

double MeanSquare(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e / double(std::max<size_t>(1, to - from));
}

double Db(double ratio) { return 10 * std::log10(ratio); }

// `seconds` of the stand-in microphone playing `mic` (48 kHz mono WAV) with the far end's `far` in the
// speaker and its echo path, through the platform device module, the transport and a processing module
// that has the engine's defaults under `options`; returns what was sent, 48 kHz mono.
std::vector<int16_t> SentThroughTheDevice(const cricket::AudioOptions& options, const std::vector<int16_t>& mic,
                                          const std::vector<int16_t>& far, int echo_delay_ms, double echo_gain,
                                          int seconds) {
  const std::string path = ::testing::TempDir() + "/adm_processing_mic.wav";
  ohos_stub::OHAudioReset();
  EXPECT_TRUE(ohos_stub::WriteWav16(path, 48000, 1, mic));
  EXPECT_TRUE(ohos_stub::OHAudioSetCaptureWav(path));
  ohos_stub::OHAudioSetEchoPath(echo_delay_ms, echo_gain);
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  auto apm = AudioProcessingBuilder().Create();
  EXPECT_TRUE(apm);
  if (!apm) return {};
  cricket::VoiceEngineAudioOptions engine_options(apm);
  engine_options.SetTrackOptions(options);
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  FarEndSource far_end(far);
  mixer->AddSource(&far_end);
  AudioTransportImpl transport(mixer.get(), apm.get());
  KeepingSender sender;
  transport.UpdateAudioSenders({&sender}, 48000, 1);
  {
    auto adm = RecordingModule(&transport);
    EXPECT_TRUE(adm);
    if (!adm) return {};
    EXPECT_EQ(0, adm->InitPlayout());
    EXPECT_EQ(0, adm->StartPlayout());
    for (int ms = 0; ms < seconds * 1000; ++ms) {
      EXPECT_TRUE(rtc::WaitForClockSleepers(2)) << "at " << ms << " ms";
      clock.AdvanceTimeMs(1);
    }
    EXPECT_TRUE(rtc::WaitForClockSleepers(2));
    adm->StopRecording();
    adm->StopPlayout();
    adm->RegisterAudioCallback(nullptr);
  }
  mixer->RemoveSource(&far_end);
  std::remove(path.c_str());
  ohos_stub::OHAudioReset();
  std::lock_guard<std::mutex> lock(sender.mutex);
  return sender.sent;
}

cricket::AudioOptions ProcessingOff() {
  cricket::AudioOptions o;
  o.echo_cancellation = o.noise_suppression = o.auto_gain_control = o.highpass_filter = o.typing_detection =
      o.noise_suppression_ex = false;
  return o;
}

// The far end talks for 4 s; what its voice plays comes back 40 ms later at half level. Then the near end
// talks. With the engine's processing the far end gets its own voice back at least 20 dB weaker than
// without, and the near end's voice within 3 dB.
TEST(AudioDeviceLoop, TheEchoOfTheFarEndIsCancelledAndTheNearEndPasses) {
  constexpr size_t kRate = 48000;
  const std::vector<int16_t> far = brisvel_test::MakeVoiceLike(kRate, 4 * kRate, 1);
  std::vector<int16_t> mic(8 * kRate, 0);
  const std::vector<int16_t> talk = Scaled(brisvel_test::MakeVoiceLike(kRate, 3 * kRate, 1, 7 * kRate), 2.0);
  std::copy(talk.begin(), talk.end(), mic.begin() + 5 * kRate);
  const std::vector<int16_t> off = SentThroughTheDevice(ProcessingOff(), mic, far, 40, 0.5, 8);
  const std::vector<int16_t> on = SentThroughTheDevice(cricket::AudioOptions(), mic, far, 40, 0.5, 8);
  ASSERT_GE(off.size(), 79 * kRate / 10);
  ASSERT_GE(on.size(), 79 * kRate / 10);
  const double echo_off = MeanSquare(off, 3 * kRate, 4 * kRate);
  const double echo_on = MeanSquare(on, 3 * kRate, 4 * kRate);
  EXPECT_GT(Db(echo_off), 60.0) << "the echo reaches the microphone";
  EXPECT_GE(Db(echo_off / (echo_on + 1)), 20.0);
  const double talk_off = MeanSquare(off, 6 * kRate, 78 * kRate / 10);
  const double talk_on = MeanSquare(on, 6 * kRate, 78 * kRate / 10);
  EXPECT_NEAR(Db(talk_on / talk_off), 0.0, 3.0);
}

// Pink noise under tone bursts: noise suppression lowers the floor between the bursts by at least 10 dB.
// A quiet microphone (-40 dBFS bursts): gain control raises it.
TEST(AudioDeviceLoop, NoiseSuppressionLowersTheFloorAndGainControlRaisesAQuietMicrophone) {
  constexpr size_t kRate = 48000;
  constexpr size_t kHalf = kRate * 3 / 10;  // 300 ms bursts and gaps
  // Pink noise by the Voss-McCartney sum of eight held random rows.
  std::vector<int16_t> noisy(6 * kRate), quiet(6 * kRate);
  uint32_t seed = 99;
  double rows[8] = {0};
  for (size_t i = 0; i < noisy.size(); ++i) {
    for (int r = 0; r < 8; ++r) {
      if (i % (size_t{1} << r) == 0) {
        seed = seed * 1664525u + 1013904223u;
        rows[r] = double(int32_t(seed >> 8) - (1 << 23)) / double(1 << 23);
      }
    }
    double pink = 0;
    for (double v : rows) pink += v;
    const bool burst = (i / kHalf) % 2 == 0;
    const double tone = std::sin(2 * M_PI * 1000.0 * double(i) / kRate);
    noisy[i] = static_cast<int16_t>(std::lround((burst ? 6000 * tone : 0) + 150 * pink));
    quiet[i] = static_cast<int16_t>(std::lround(burst ? 328 * tone : 0));
  }
  auto gaps = [&](const std::vector<int16_t>& x) {
    double e = 0;
    int n = 0;
    for (size_t seg = 9; seg < x.size() / kHalf; seg += 2, ++n) e += MeanSquare(x, seg * kHalf + kHalf / 4, (seg + 1) * kHalf - kHalf / 4);
    return e / std::max(1, n);
  };
  // Gain control off in both: it would lift the floor between the bursts again.
  cricket::AudioOptions ns, no_ns;
  ns.auto_gain_control = no_ns.auto_gain_control = false;
  no_ns.noise_suppression = no_ns.noise_suppression_ex = false;
  const std::vector<int16_t> with_ns = SentThroughTheDevice(ns, noisy, {}, 0, 0, 6);
  const std::vector<int16_t> without_ns = SentThroughTheDevice(no_ns, noisy, {}, 0, 0, 6);
  EXPECT_GE(Db(gaps(without_ns) / (gaps(with_ns) + 1)), 10.0);

  cricket::AudioOptions no_agc;
  no_agc.auto_gain_control = false;
  const std::vector<int16_t> with_agc = SentThroughTheDevice(cricket::AudioOptions(), quiet, {}, 0, 0, 6);
  const std::vector<int16_t> without_agc = SentThroughTheDevice(no_agc, quiet, {}, 0, 0, 6);
  const double raised = Db(MeanSquare(with_agc, 3 * kRate, 6 * kRate) / MeanSquare(without_agc, 3 * kRate, 6 * kRate));
  EXPECT_GE(raised, 6.0);
}

// The key-pressed flag (the device buffer's typing status, which a platform with a keyboard sets) while the
// stand-in microphone carries a voice: typing is heard from the second press on and for a second after the
// last; presses over silence, or without the engine's typing detection, are no typing.
TEST(AudioDeviceLoop, KeyPressesWithVoiceAreTyping) {
  constexpr size_t kRate = 48000;
  const std::vector<int16_t> voice = Scaled(brisvel_test::MakeVoiceLike(kRate, 4 * kRate, 1), 2.0);
  const std::vector<int16_t> silence(4 * kRate, 0);
  cricket::AudioOptions no_typing;
  no_typing.typing_detection = false;
  struct Case {
    const char* name;
    const std::vector<int16_t>* mic;
    cricket::AudioOptions options;
    bool during, after;
  } cases[] = {
      {"voice", &voice, cricket::AudioOptions(), true, false},
      {"silence", &silence, cricket::AudioOptions(), false, false},
      {"typing detection off", &voice, no_typing, false, false},
  };
  const std::string path = ::testing::TempDir() + "/adm_typing_mic.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ohos_stub::OHAudioReset();
    ASSERT_TRUE(ohos_stub::WriteWav16(path, kRate, 1, *c.mic));
    ASSERT_TRUE(ohos_stub::OHAudioSetCaptureWav(path));
    rtc::ScopedFakeClock clock;
    clock.SetTimeMs(10000);
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    cricket::VoiceEngineAudioOptions engine_options(apm);
    engine_options.SetTrackOptions(c.options);
    rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), apm.get());
    DiscardingSender sender;
    transport.UpdateAudioSenders({&sender}, 48000, 1);
    auto adm = RecordingModule(&transport);
    ASSERT_TRUE(adm);
    AudioDeviceBuffer* buffer = static_cast<AudioDeviceModuleImpl*>(adm.get())->GetAudioDeviceBuffer();
    bool before = false, during = false, after = false;
    for (int ms = 0; ms < 4000; ++ms) {
      // From 1.5 s a key goes down for 30 ms every 250 ms, five times.
      const int t = ms - 1500;
      buffer->SetTypingStatus(t >= 0 && t < 1250 && t % 250 < 30);
      ASSERT_TRUE(rtc::WaitForClockSleepers(1)) << "at " << ms << " ms";
      clock.AdvanceTimeMs(1);
      const bool typing = transport.typing_noise_detected();
      if (ms < 1500) before = before || typing;
      if (ms >= 2000 && ms < 2700) during = during || typing;
      if (ms >= 3800) after = after || typing;
    }
    ASSERT_TRUE(rtc::WaitForClockSleepers(1));
    adm->StopRecording();
    adm->RegisterAudioCallback(nullptr);
    EXPECT_FALSE(before);
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(after, c.after);
  }
  std::remove(path.c_str());
  ohos_stub::OHAudioReset();
}


// The module's test wave file plays to the speaker in place of the received mix (a 440 Hz far end here) and,
// at its end, stops itself: the far end is heard again and the caller is told once.
TEST(AudioDeviceLoop, TheTestWaveFilePlaysInPlaceOfTheMixUntilItsEnd) {
  constexpr int kRate = 48000;
  const std::string path = ::testing::TempDir() + "/adm_test_wave.wav";
  ohos_stub::OHAudioReset();
  std::vector<int16_t> file(kRate / 2), far(kRate * 2);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1000.0 * i / kRate));
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440.0 * i / kRate));
  ASSERT_TRUE(ohos_stub::WriteWav16(path, kRate, 1, file));
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  rtc::scoped_refptr<AudioMixerImpl> mixer = AudioMixerImpl::Create();
  FarEndSource far_end(far);
  mixer->AddSource(&far_end);
  AudioTransportImpl transport(mixer.get(), nullptr);
  std::atomic<int> ends{0}, last_code{-1};
  {
    auto adm = RecordingModule(&transport);
    ASSERT_TRUE(adm);
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->startPlayTestWaveFile(path, [&](int code, int) {
      last_code = code;
      ++ends;
    }));
    ASSERT_EQ(0, adm->StartPlayout());
    for (int ms = 0; ms < 1200; ++ms) {
      ASSERT_TRUE(rtc::WaitForClockSleepers(2)) << "at " << ms << " ms";
      clock.AdvanceTimeMs(1);
    }
    ASSERT_TRUE(rtc::WaitForClockSleepers(2));
    adm->StopRecording();
    adm->StopPlayout();
    adm->RegisterAudioCallback(nullptr);
  }
  mixer->RemoveSource(&far_end);
  std::remove(path.c_str());
  const std::vector<int16_t> out = ohos_stub::OHAudioRenderedSamples();  // 48 kHz stereo
  ohos_stub::OHAudioReset();
  ASSERT_GT(out.size(), size_t{kRate} * 2);
  const std::vector<int16_t> during(out.begin() + kRate / 10 * 2, out.begin() + kRate * 2 * 2 / 5);
  const std::vector<int16_t> after(out.begin() + kRate * 2 * 7 / 10, out.begin() + kRate * 2);
  EXPECT_NEAR(1000.0, PeakFrequency(during, 2, 0, kRate, 200, 4000), 3.0);
  EXPECT_NEAR(440.0, PeakFrequency(after, 2, 0, kRate, 200, 4000), 3.0);
  EXPECT_EQ(1, ends.load());
  EXPECT_EQ(0, last_code.load());
}

}  // namespace
}  // namespace webrtc
