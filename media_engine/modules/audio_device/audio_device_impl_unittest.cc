/*
 * Exercises the audio device module against a stub of the OHAudio platform. Tests build a module
 * through the factory, drive it through its public interface and then compare return codes,
 * captured log lines, histogram counts and the stub's counts of created and released objects. The
 * stub and the histograms are shared by the whole process, so the fixture resets them before each
 * test and the absolute counts hold. Platform errors are armed in the stub shortly before the call
 * that should meet them. The player and recorder tests reach through the module to its device and
 * feed the data callbacks directly.
 */
#include "modules/audio_device/audio_device_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/audio_device_metrics.h"
#include "modules/audio_device/fine_audio_buffer.h"
#include "modules/audio_device/ohos/audio_device_template.h"
#include "modules/audio_device/ohos/oh_audio_player.h"
#include "modules/audio_device/ohos/oh_audio_recorder.h"
#include "rtc_base/logging.h"
#include "testing/ohaudio_testing.h"

namespace webrtc {
namespace {

using ohos_stub::OHAudioCall;

// Keeps log messages in a list so that a test can check which path was taken when the return code
// alone does not tell. The mutex covers each access to the list, because a sink can be called from
// whichever thread logs.
class LogCapture : public rtc::LogSink {
 public:
  // Registration is in the constructor body, after mutex_ and lines_ are constructed, so a message
  // that arrives at once finds both ready.
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  // Unregisters before the members are destroyed; otherwise a later log message would reach a dead
  // sink.
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // A case-sensitive substring search over everything since the last Clear(). An old message
  // satisfies it too, so tests that care about a single call clear the list first.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos)
        return true;
    return false;
  }
  // Counts messages, not occurrences: a message that holds the text twice adds one.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos)
        ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Stands in for the engine on the far side of the device buffer. It counts the chunks passing in
// each direction and plays the constant 1000, which can't be confused with silence (0) or with the
// values the tests prefill their buffers with (5 and 77).
class LevelTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t n, size_t, size_t, uint32_t, uint32_t, int32_t, uint32_t,
                                  bool, uint32_t&) override {
    recorded_frames += n;
    ++recorded_chunks;
    return 0;
  }
  // Writes n * channels interleaved samples but reports n, the number of frames. For 480 stereo
  // frames that is 960 samples written and 480 reported.
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* out, size_t& n_out, int64_t*,
                           int64_t*) override {
    int16_t* o = static_cast<int16_t*>(out);
    for (size_t i = 0; i < n * channels; ++i) o[i] = 1000;
    n_out = n;
    ++play_chunks;
    return 0;
  }
  // Any value other than -1 would do, as -1 is what the module answers when no transport is
  // registered.
  int GetCaptureAudioLevel() override { return 42; }
  size_t recorded_frames = 0;
  int recorded_chunks = 0;
  int play_chunks = 0;
};

class AudioDeviceModuleTest : public ::testing::Test {
 protected:
  // Needed before each test, because checks such as "one renderer created" compare totals rather
  // than differences.
  void SetUp() override {
    ohos_stub::OHAudioReset();
    audio_device_metrics::Reset();
  }
  void TearDown() override { ohos_stub::OHAudioReset(); }

  rtc::scoped_refptr<AudioDeviceModule> Make() {
    return AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
  }
  // Declared in the base fixture, so it is destroyed after the members of a derived one and still
  // records what a module logs while it is being released.
  LogCapture log_;
};

// The table covers both outcomes of the factory: a null module with a logged reason, and a module
// with a line naming the audio API in use. The second half checks what a default module looks like
// straight after creation, before Init().
TEST_F(AudioDeviceModuleTest, CreateByLayer) {
  struct Case {
    AudioDeviceModule::AudioLayer layer;
    bool created;
    const char* log;
  } cases[] = {
      {AudioDeviceModule::kWindowsCoreAudio2, false,
       "Use the CreateWindowsCoreAudioAudioDeviceModule() factory method instead for this option."},
      {AudioDeviceModule::kAndroidJavaAudio, false, "Failed to create the platform specific ADM implementation."},
      {AudioDeviceModule::kPlatformDefaultAudio, true, "OHOS Audio APIs will be utilized."},
      {AudioDeviceModule::kDummyAudio, true, "Dummy Audio APIs will be utilized."},
  };
  for (const Case& c : cases) {
    // Without this, a line logged for an earlier layer could satisfy the check for the current
    // one.
    log_.Clear();
    auto adm = AudioDeviceModule::Create(c.layer, nullptr);
    EXPECT_EQ(c.created, adm != nullptr) << c.layer;
    EXPECT_TRUE(log_.Contains(c.log)) << c.log;
  }
  auto adm = Make();
  // Preset to a layer other than the expected one, so the check below fails if the call returns 0
  // without writing its result.
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kDummyAudio;
  EXPECT_EQ(0, adm->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kPlatformDefaultAudio, layer);
  // An unchecked downcast, which relies on the factory building this class for the default layer.
  auto* impl = static_cast<AudioDeviceModuleImpl*>(adm.get());
  EXPECT_EQ(AudioDeviceModuleImpl::kPlatformOhos, impl->platform_type());
  // Attaching the buffer gave it the platform's format.
  EXPECT_EQ(48000u, impl->GetAudioDeviceBuffer()->PlayoutSampleRate());
  // These values fix the arithmetic used further down: 48000 Hz gives 480 frames per 10 ms, and
  // two channels make that 960 samples.
  EXPECT_EQ(48000u, impl->GetAudioDeviceBuffer()->RecordingSampleRate());
  EXPECT_EQ(2u, impl->GetAudioDeviceBuffer()->PlayoutChannels());
  EXPECT_EQ(2u, impl->GetAudioDeviceBuffer()->RecordingChannels());
}

// One module call folded into a single int, with the value expected on a module that was never
// initialised and the one expected after Init().
struct OpCase {
  const char* name;
  std::function<int(AudioDeviceModule*)> op;
  int before;
  int after;
};

// Shows which calls Init() unlocks and which answer the same either way. Most calls that need a
// device give -1 before Init(), while plain state queries give 0 for false. After it, a -1 marks
// an operation this platform device does not offer or an argument it refuses.
TEST_F(AudioDeviceModuleTest, OperationsBeforeAndAfterInit) {
  char name[kAdmMaxDeviceNameSize];
  char guid[kAdmMaxGuidSize];
  bool flag = false;
  uint32_t u = 0;
  // The PlayoutDelay case sets this to 7 again before its call, so the 0 expected after Init()
  // proves that the delay was written.
  uint16_t delay = 7;
  // Calls with a bool result parameter are encoded as 1 for true, 2 for false, or the error code
  // itself. The flag is preset to the opposite of the expected answer, so a call that succeeds
  // without writing it shows up as a mismatch. In the MicrophoneVolumeIsAvailable case, -3 means
  // the call failed with -1 and left the preset true alone. The lambdas hold references to the
  // locals above, so the table must not outlive them.
  const OpCase cases[] = {
      {"PlayoutDevices", [](AudioDeviceModule* a) { return a->PlayoutDevices(); }, -1, 1},
      {"RecordingDevices", [](AudioDeviceModule* a) { return a->RecordingDevices(); }, -1, 1},
      {"PlayoutDeviceName", [&](AudioDeviceModule* a) { return a->PlayoutDeviceName(0, name, guid); }, -1, -1},
      {"PlayoutDeviceName(null)", [&](AudioDeviceModule* a) { return a->PlayoutDeviceName(0, nullptr, guid); }, -1,
       -1},
      {"SetPlayoutDevice(1)", [](AudioDeviceModule* a) { return a->SetPlayoutDevice(uint16_t{1}); }, -1, 0},
      {"SetPlayoutDevice(win)",
       [](AudioDeviceModule* a) { return a->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice); }, -1, -1},
      {"SetRecordingDevice(0)", [](AudioDeviceModule* a) { return a->SetRecordingDevice(uint16_t{0}); }, -1, 0},
      {"SetRecordingDevice(win)",
       [](AudioDeviceModule* a) { return a->SetRecordingDevice(AudioDeviceModule::kDefaultDevice); }, -1, -1},
      {"PlayoutIsAvailable", [&](AudioDeviceModule* a) { flag = false; int r = a->PlayoutIsAvailable(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 1},
      {"RecordingIsAvailable", [&](AudioDeviceModule* a) { flag = false; int r = a->RecordingIsAvailable(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 1},
      {"PlayoutIsInitialized", [](AudioDeviceModule* a) { return a->PlayoutIsInitialized() ? 1 : 0; }, 0, 0},
      {"Playing", [](AudioDeviceModule* a) { return a->Playing() ? 1 : 0; }, 0, 0},
      {"Recording", [](AudioDeviceModule* a) { return a->Recording() ? 1 : 0; }, 0, 0},
      {"StopPlayout", [](AudioDeviceModule* a) { return a->StopPlayout(); }, -1, 0},
      {"StopRecording", [](AudioDeviceModule* a) { return a->StopRecording(); }, -1, 0},
      {"InitSpeaker", [](AudioDeviceModule* a) { return a->InitSpeaker(); }, -1, 0},
      {"InitMicrophone", [](AudioDeviceModule* a) { return a->InitMicrophone(); }, -1, 0},
      {"SpeakerIsInitialized", [](AudioDeviceModule* a) { return a->SpeakerIsInitialized() ? 1 : 0; }, 0, 1},
      {"MicrophoneIsInitialized", [](AudioDeviceModule* a) { return a->MicrophoneIsInitialized() ? 1 : 0; }, 0, 1},
      {"SpeakerVolumeIsAvailable", [&](AudioDeviceModule* a) { flag = true; int r = a->SpeakerVolumeIsAvailable(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 2},
      {"SetSpeakerVolume", [](AudioDeviceModule* a) { return a->SetSpeakerVolume(3); }, -1, -1},
      {"SpeakerVolume", [&](AudioDeviceModule* a) { return a->SpeakerVolume(&u); }, -1, -1},
      {"MaxSpeakerVolume", [&](AudioDeviceModule* a) { return a->MaxSpeakerVolume(&u); }, -1, -1},
      {"MicrophoneVolumeIsAvailable", [&](AudioDeviceModule* a) { flag = true; int r = a->MicrophoneVolumeIsAvailable(&flag); return r == -1 && flag ? -3 : r; }, -3, -3},
      {"SetMicrophoneVolume", [](AudioDeviceModule* a) { return a->SetMicrophoneVolume(3); }, -1, -1},
      {"SpeakerMuteIsAvailable", [&](AudioDeviceModule* a) { return a->SpeakerMuteIsAvailable(&flag); }, -1, -1},
      {"SetMicrophoneMute", [](AudioDeviceModule* a) { return a->SetMicrophoneMute(true); }, -1, -1},
      {"MicrophoneMute", [&](AudioDeviceModule* a) { return a->MicrophoneMute(&flag); }, -1, -1},
      {"StereoPlayoutIsAvailable", [&](AudioDeviceModule* a) { flag = true; int r = a->StereoPlayoutIsAvailable(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 2},
      {"StereoRecordingIsAvailable", [&](AudioDeviceModule* a) { flag = true; int r = a->StereoRecordingIsAvailable(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 2},
      {"StereoPlayout", [&](AudioDeviceModule* a) { flag = true; int r = a->StereoPlayout(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 2},
      {"StereoRecording", [&](AudioDeviceModule* a) { flag = true; int r = a->StereoRecording(&flag); return r == 0 ? (flag ? 1 : 2) : r; }, -1, 2},
      {"PlayoutDelay", [&](AudioDeviceModule* a) { delay = 7; int r = a->PlayoutDelay(&delay); return r == 0 ? delay : r; }, -1, 0},
      {"BuiltInAECIsAvailable", [](AudioDeviceModule* a) { return a->BuiltInAECIsAvailable() ? 1 : 0; }, 0, 0},
      {"EnableBuiltInAEC", [](AudioDeviceModule* a) { return a->EnableBuiltInAEC(true); }, -1, -1},
      {"EnableBuiltInNS", [](AudioDeviceModule* a) { return a->EnableBuiltInNS(true); }, -1, -1},
      {"GetPlayoutUnderrunCount", [](AudioDeviceModule* a) { return a->GetPlayoutUnderrunCount(); }, -1, -1},
      {"GetCurPlayoutDevice", [](AudioDeviceModule* a) { return a->GetCurPlayoutDevice(); }, -1, 0},
      {"SetPlayoutSampleRate", [](AudioDeviceModule* a) { return a->SetPlayoutSampleRate(16000); }, -1, -1},
      {"SetRecordingSampleRate", [](AudioDeviceModule* a) { return a->SetRecordingSampleRate(16000); }, -1, -1},
      {"startPlayTestWaveFile", [](AudioDeviceModule* a) { return a->startPlayTestWaveFile("x.wav", nullptr); }, 0, 0},
      {"stopRecordTestWaveFile", [](AudioDeviceModule* a) { return a->stopRecordTestWaveFile(); }, 0, 0},
      {"setAudioDeviceChangeCallback", [](AudioDeviceModule* a) { return a->setAudioDeviceChangeCallback([] {}); }, 0, 0},
      {"GetLastErrorInfo", [](AudioDeviceModule* a) { return static_cast<int>(a->GetLastErrorInfo().size()); }, 0, 0},
      {"Initialized", [](AudioDeviceModule* a) { return a->Initialized() ? 1 : 0; }, 0, 1},
  };
  // Each phase on a fresh module so no case sees another's state.
  for (const OpCase& c : cases) {
    auto before = Make();
    EXPECT_EQ(c.before, c.op(before.get())) << "before Init: " << c.name;
    auto after = Make();
    // An ASSERT, since the "after" value means nothing on a module that failed to initialise.
    ASSERT_EQ(0, after->Init());
    EXPECT_EQ(c.after, c.op(after.get())) << "after Init: " << c.name;
  }
  // Nothing before Init touched the platform streams.
  EXPECT_EQ(0, ohos_stub::OHAudioGetStats().builders_created);
}

// Init() and Terminate() may be repeated, and a terminated module can be brought up again.
TEST_F(AudioDeviceModuleTest, InitTerminateCycleAndHistogram) {
  auto adm = Make();
  EXPECT_EQ(0, adm->Terminate());  // not initialised: nothing to do
  EXPECT_EQ(0, adm->Init());
  // A second Init() on a live module succeeds without doing the work again, which is why the
  // histogram below holds one entry and not two.
  EXPECT_EQ(0, adm->Init());
  // NumEvents counts the samples with the given value, here 0 for a successful initialisation;
  // NumSamples, used further down, counts samples of any value.
  EXPECT_EQ(1, audio_device_metrics::NumEvents("WebRTC.Audio.InitializationResult", 0));
  EXPECT_EQ(0, adm->Terminate());
  EXPECT_FALSE(adm->Initialized());
  // After Terminate() the module refuses work just as it did before its first Init().
  EXPECT_EQ(-1, adm->InitPlayout());
  EXPECT_EQ(0, adm->Init());
  EXPECT_TRUE(adm->Initialized());
}

// Follows one renderer through its life and checks that repeated calls neither create a second one
// nor add a histogram sample.
TEST_F(AudioDeviceModuleTest, InitPlayoutOnceAndStartWhilePlayingTouchesNothing) {
  auto adm = Make();
  EXPECT_EQ(-1, adm->InitPlayout());
  ASSERT_EQ(0, adm->Init());
  EXPECT_EQ(0, adm->InitPlayout());
  EXPECT_EQ(0, adm->InitPlayout());
  // Two successful InitPlayout() calls, one renderer: the second finds playout prepared and
  // returns early.
  EXPECT_EQ(1, ohos_stub::OHAudioGetStats().renderers_created);
  EXPECT_EQ(1, audio_device_metrics::NumSamples("WebRTC.Audio.InitPlayoutSuccess"));
  EXPECT_EQ(0, adm->StartPlayout());
  EXPECT_TRUE(adm->Playing());
  // The first start is allowed to log the buffer's start line. Clearing here makes the check below
  // speak of the second start alone.
  log_.Clear();
  EXPECT_EQ(0, adm->StartPlayout());
  EXPECT_FALSE(log_.Contains("AudioDeviceBuffer::StartPlayout"));
  EXPECT_EQ(1, audio_device_metrics::NumSamples("WebRTC.Audio.StartPlayoutSuccess"));
  EXPECT_EQ(0, adm->StopPlayout());
  EXPECT_FALSE(adm->Playing());
  EXPECT_EQ(1, ohos_stub::OHAudioGetStats().renderers_released);
  // Stopping released the renderer: a start without InitPlayout plays nothing.
  EXPECT_EQ(0, adm->StartPlayout());
  // The start above returned 0 all the same, so the return code does not prove that audio is
  // running; Playing() does.
  EXPECT_FALSE(adm->Playing());
  EXPECT_EQ(1, ohos_stub::OHAudioGetStats().renderers_created);
}

// Stereo can be switched on but not off, and neither once the direction is initialised. The first
// block covers single calls, the second the order in which the engine makes them.
TEST_F(AudioDeviceModuleTest, StereoSettingsTable) {
  {
    auto adm = Make();
    ASSERT_EQ(0, adm->Init());
    auto* adb = static_cast<AudioDeviceModuleImpl*>(adm.get())->GetAudioDeviceBuffer();
    // Forces mono first, so that the two channels seen below can only come from
    // SetStereoPlayout(true).
    adb->SetPlayoutChannels(1);
    EXPECT_EQ(0, adm->SetStereoPlayout(true));
    EXPECT_EQ(2u, adb->PlayoutChannels());
    adb->SetPlayoutChannels(2);
    // Mono is refused and the channel count stays at 2, so the buffer keeps matching the format of
    // the platform stream.
    EXPECT_EQ(-1, adm->SetStereoPlayout(false));
    EXPECT_TRUE(log_.Contains("stereo playout is not supported"));
    EXPECT_EQ(2u, adb->PlayoutChannels());
    EXPECT_EQ(0, adm->SetStereoRecording(true));
    EXPECT_EQ(-1, adm->SetStereoRecording(false));
    EXPECT_EQ(2u, adb->RecordingChannels());
    // From here on both directions are prepared. The buffer's channel count must not change under
    // an existing stream, so even the request for stereo, accepted a moment ago, is now turned
    // down.
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->InitRecording());
    log_.Clear();
    EXPECT_EQ(-1, adm->SetStereoPlayout(true));
    EXPECT_EQ(-1, adm->SetStereoPlayout(false));
    // One line for each of the two refused calls, whichever value was asked for.
    EXPECT_EQ(2, log_.Count("unable to set stereo mode while playing side is initialized"));
    EXPECT_EQ(-1, adm->SetStereoRecording(true));
    EXPECT_TRUE(log_.Contains("unable to set stereo mode after recording is initialized"));
  }
  {
    // The engine's start-up sequence leaves the buffer at the platform's two channels.
    auto adm = Make();
    ASSERT_EQ(0, adm->Init());
    // Starts as true, but the availability query sets it to false. The set call therefore asks for
    // mono and gets -1, which the sequence has to tolerate.
    bool available = true;
    adm->SetPlayoutDevice(uint16_t{0});
    adm->InitSpeaker();
    adm->StereoPlayoutIsAvailable(&available);
    EXPECT_EQ(-1, adm->SetStereoPlayout(available));
    adm->SetRecordingDevice(uint16_t{0});
    adm->InitMicrophone();
    adm->StereoRecordingIsAvailable(&available);
    EXPECT_EQ(-1, adm->SetStereoRecording(available));
    auto* adb = static_cast<AudioDeviceModuleImpl*>(adm.get())->GetAudioDeviceBuffer();
    EXPECT_EQ(2u, adb->PlayoutChannels());
    EXPECT_EQ(2u, adb->RecordingChannels());
    // Device 0 was selected above and reads back as 1000, as in OutputRouteSelection.
    EXPECT_EQ(1000, adm->GetCurPlayoutDevice());
  }
}

// The level is not measured by the device: the module asks the registered transport, and has only
// -1 to give while there is none.
TEST_F(AudioDeviceModuleTest, CaptureLevelComesFromTheRegisteredTransport) {
  auto adm = Make();
  EXPECT_EQ(-1, adm->GetCaptureAudioLevel());
  LevelTransport transport;
  EXPECT_EQ(0, adm->RegisterAudioCallback(&transport));
  EXPECT_EQ(42, adm->GetCaptureAudioLevel());
}

// Routes 1 and 2 read back as they were set; the other values tried, 0, 5 and 1000, read back as
// 1000. All of them are accepted with 0.
TEST_F(AudioDeviceModuleTest, OutputRouteSelection) {
  auto adm = Make();
  EXPECT_EQ(-1, adm->GetCurPlayoutDevice());
  ASSERT_EQ(0, adm->Init());
  // The order matters because one module serves all pairs. The last pair shows that a specific
  // route can be chosen again after the fallback to 1000.
  const std::pair<uint16_t, int> cases[] = {{0, 1000}, {2, 2}, {1, 1}, {5, 1000}, {1000, 1000}, {2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, adm->SetPlayoutDevice(c.first));
    EXPECT_EQ(c.second, adm->GetCurPlayoutDevice()) << c.first;
  }
}

// Device lists come from the platform's routing manager. The return value says whether the query
// worked, not how many devices it found: 1 for success, 0 for failure.
TEST_F(AudioDeviceModuleTest, PreferredDevices) {
  auto adm = Make();
  std::vector<AudioDeviceNameInfo> list;
  // The list is not touched either, so a caller sees the same list as before the call.
  EXPECT_EQ(0, adm->GetPlayoutDevices(&list));  // no routing manager before Init
  EXPECT_TRUE(list.empty());

  ohos_stub::OHAudioFakeDevice speaker;
  speaker.type = 2;
  speaker.name = "Speaker";
  speaker.id = 7;
  ohos_stub::OHAudioFakeDevice earpiece;
  earpiece.type = 1;
  earpiece.name = "Earpiece";
  earpiece.id = 12;
  ohos_stub::OHAudioSetPreferredDevices(AUDIOSTREAM_TYPE_RENDERER, {speaker, earpiece});
  ASSERT_EQ(0, adm->Init());
  // Two devices are reported and the result is still 1; the number of devices is in the list.
  EXPECT_EQ(1, adm->GetPlayoutDevices(&list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(2, list[0].device_type);
  EXPECT_EQ("Speaker", list[0].device_name);
  // The platform's numeric id is handed on as decimal text, so 7 becomes "7".
  EXPECT_EQ("7", list[0].device_id);
  EXPECT_EQ("Earpiece", list[1].device_name);
  EXPECT_EQ("12", list[1].device_id);
  EXPECT_EQ(1, adm->GetPlayoutDevices(&list));
  // Two entries from the first call and two from the second make four. A caller that wants a fresh
  // list has to clear it, as this test does before the recording query.
  EXPECT_EQ(4u, list.size());  // appended, not replaced

  // A descriptor whose name cannot be read is left out.
  ohos_stub::OHAudioFakeDevice broken = speaker;
  broken.name_fails = true;
  ohos_stub::OHAudioFakeDevice mic;
  mic.type = 15;
  mic.name = "Mic";
  mic.id = 3;
  ohos_stub::OHAudioSetPreferredDevices(AUDIOSTREAM_TYPE_CAPTURER, {broken, mic});
  list.clear();
  // One unreadable name does not fail the query: of the two descriptors the microphone is kept,
  // and the result is still 1.
  EXPECT_EQ(1, adm->GetRecordingDevices(&list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("Mic", list[0].device_name);
  EXPECT_TRUE(log_.Contains("OH_AudioDeviceDescriptor_GetDeviceName failed:"));

  // The query failing leaves the list alone; a failed release is only logged.
  ohos_stub::OHAudioFailNext(OHAudioCall::kGetPreferredOutputDevice);
  EXPECT_EQ(0, adm->GetPlayoutDevices(&list));
  // The remaining entry is the microphone from the recording query above.
  EXPECT_EQ(1u, list.size());
  EXPECT_TRUE(log_.Contains("OH_AudioRoutingManager_GetPreferredOutputDevice failed:"));
  ohos_stub::OHAudioFailNext(OHAudioCall::kReleaseDevices);
  // The devices were already copied into the list when the release failed, so the caller still
  // gets a success.
  EXPECT_EQ(1, adm->GetPlayoutDevices(&list));
  EXPECT_TRUE(log_.Contains("OH_AudioRoutingManager_ReleaseDevices failed:"));
}

// Without a routing manager only the device queries are lost; the module itself comes up.
TEST_F(AudioDeviceModuleTest, RoutingManagerMissingDoesNotFailInit) {
  // Armed before the module exists, so that it is in place when the manager is requested.
  ohos_stub::OHAudioFailNext(OHAudioCall::kGetRoutingManager);
  auto adm = Make();
  EXPECT_EQ(0, adm->Init());
  EXPECT_TRUE(log_.Contains("OH_AudioManager_GetAudioRoutingManager Init Failed:"));
  std::vector<AudioDeviceNameInfo> list;
  // The same answer as before Init(), when there is no manager either.
  EXPECT_EQ(0, adm->GetPlayoutDevices(&list));
}

// Breaks stream creation at each step in turn: the builder, the stream itself, and the check that
// the platform granted the requested format. Whatever the step, the caller must get -1, an
// uninitialised direction and no leftover platform object.
TEST_F(AudioDeviceModuleTest, StreamCreationFailures) {
  struct Case {
    const char* name;
    // Run after Init() and just before the stream is prepared, so that the fault hits
    // InitPlayout() or InitRecording() and not the module's own start-up.
    std::function<void()> arrange;
    bool playout;
    const char* log;
  } cases[] = {
      {"builder", [] { ohos_stub::OHAudioFailNext(OHAudioCall::kBuilderCreate); }, true,
       "OH_AudioStreamBuilder_Create(&builder_, streamType): NOK"},
      {"generate renderer", [] { ohos_stub::OHAudioFailNext(OHAudioCall::kGenerateRenderer); }, true,
       "OH_AudioStreamBuilder_GenerateRenderer(builder, &stream): NOK"},
      {"renderer rate", [] { ohos_stub::OHAudioSetGrantedFormat(AUDIOSTREAM_TYPE_RENDERER, 44100, 0); }, true,
       "[OHAudioPlayerWrapper]Stream unable to use requested sample rate"},
      {"renderer channels", [] { ohos_stub::OHAudioSetGrantedFormat(AUDIOSTREAM_TYPE_RENDERER, 0, 1); }, true,
       "[OHAudioPlayerWrapper]Stream unable to use requested channel count"},
      {"generate capturer", [] { ohos_stub::OHAudioFailNext(OHAudioCall::kGenerateCapturer); }, false,
       "OH_AudioStreamBuilder_GenerateCapturer(builder, &stream): NOK"},
      {"capturer rate", [] { ohos_stub::OHAudioSetGrantedFormat(AUDIOSTREAM_TYPE_CAPTURER, 16000, 0); }, false,
       "Stream unable to use requested sample rate"},
  };
  for (const Case& c : cases) {
    // The cases share one test body, so the fixture's reset does not run between them; an armed
    // fault or an old count would otherwise carry over.
    ohos_stub::OHAudioReset();
    audio_device_metrics::Reset();
    log_.Clear();
    auto adm = Make();
    ASSERT_EQ(0, adm->Init());
    c.arrange();
    if (c.playout) {
      EXPECT_EQ(-1, adm->InitPlayout()) << c.name;
      EXPECT_FALSE(adm->PlayoutIsInitialized()) << c.name;
      // In this histogram 0 stands for a failed attempt, so a single failure must leave exactly
      // one entry there.
      EXPECT_EQ(1, audio_device_metrics::NumEvents("WebRTC.Audio.InitPlayoutSuccess", 0)) << c.name;
    } else {
      EXPECT_EQ(-1, adm->InitRecording()) << c.name;
      EXPECT_FALSE(adm->RecordingIsInitialized()) << c.name;
      EXPECT_TRUE(log_.Contains("OHAUDIO INIT FAILED! errcode = ")) << c.name;
    }
    EXPECT_TRUE(log_.Contains(c.log)) << c.name;
    // Read while the module is still alive. Equal counts thus show that the failing call cleaned
    // up after itself, not that the module's destructor did it later.
    const auto stats = ohos_stub::OHAudioGetStats();
    // No stream or builder is left behind, whatever failed.
    EXPECT_EQ(stats.builders_created, stats.builders_destroyed) << c.name;
    EXPECT_EQ(stats.renderers_created, stats.renderers_released) << c.name;
    EXPECT_EQ(stats.capturers_created, stats.capturers_released) << c.name;
  }
}

// A start that fails on the platform must be undone far enough that the module does not look
// active.
TEST_F(AudioDeviceModuleTest, FailedStartLeavesTheTransportReplaceable) {
  auto adm = Make();
  ASSERT_EQ(0, adm->Init());
  ASSERT_EQ(0, adm->InitPlayout());
  ohos_stub::OHAudioFailNext(OHAudioCall::kRendererStart);
  EXPECT_EQ(-1, adm->StartPlayout());
  EXPECT_FALSE(adm->Playing());
  // Only the start is undone; the prepared stream stays.
  EXPECT_TRUE(adm->PlayoutIsInitialized());
  LevelTransport transport;
  // Accepting a transport here shows that the failed start left nothing marked as running that
  // would block the change.
  EXPECT_EQ(0, adm->RegisterAudioCallback(&transport));
  EXPECT_EQ(1, audio_device_metrics::NumEvents("WebRTC.Audio.StartPlayoutSuccess", 0));
}

// If the platform refuses to stop, the stream may still be calling back, so the module keeps
// reporting that it plays.
TEST_F(AudioDeviceModuleTest, FailedPlatformStopKeepsState) {
  auto adm = Make();
  ASSERT_EQ(0, adm->Init());
  ASSERT_EQ(0, adm->InitPlayout());
  ASSERT_EQ(0, adm->StartPlayout());
  ohos_stub::OHAudioFailNext(OHAudioCall::kRendererStop);
  EXPECT_EQ(-1, adm->StopPlayout());
  EXPECT_TRUE(log_.Contains("StopPlayout failed"));
  EXPECT_TRUE(adm->Playing());
  // The armed fault applies to one call, so the second attempt goes through and only then does
  // Playing() change.
  EXPECT_EQ(0, adm->StopPlayout());
  EXPECT_FALSE(adm->Playing());
}

// The module leaves its scope with both streams prepared but never started. Dropping the last
// reference has to release them, without a call to StopPlayout() or StopRecording().
TEST_F(AudioDeviceModuleTest, TerminateReleasesPreparedStreams) {
  {
    auto adm = Make();
    ASSERT_EQ(0, adm->Init());
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->InitRecording());
  }
  // Taken after the inner block, since the module has to be gone before its releases can be
  // counted.
  const auto stats = ohos_stub::OHAudioGetStats();
  EXPECT_EQ(1, stats.renderers_created);
  EXPECT_EQ(1, stats.renderers_released);
  EXPECT_EQ(1, stats.capturers_created);
  EXPECT_EQ(1, stats.capturers_released);
}

// The player's and recorder's platform callbacks, called directly with chosen arguments.
class PlayerRecorderTest : public AudioDeviceModuleTest {
 protected:
  void SetUp() override {
    // Must come first: a reset after Make() would wipe stub state the new module already uses.
    AudioDeviceModuleTest::SetUp();
    adm_ = Make();
    ASSERT_EQ(0, adm_->Init());
    // Both casts are unchecked. They hold because Make() asks for the default layer, whose device
    // is this template instantiation.
    device_ = static_cast<AudioDeviceTemplate<OHAudioRecorder, OHAudioPlayer>*>(
        static_cast<AudioDeviceModuleImpl*>(adm_.get())->audio_device());
  }
  rtc::scoped_refptr<AudioDeviceModule> adm_;
  // A borrowed pointer to the device behind adm_, so it is good only while adm_ holds the module.
  AudioDeviceTemplate<OHAudioRecorder, OHAudioPlayer>* device_ = nullptr;
};

// Checks what the player writes for bad requests, without a transport, and for sizes that don't
// match the 10 ms chunks. The steps build on each other, because samples left from one request are
// served by the next.
TEST_F(PlayerRecorderTest, PlayerDataRequests) {
  ASSERT_EQ(0, adm_->InitPlayout());
  OH_AudioRenderer* renderer = device_->output()->wrapper()->renderer();
  ASSERT_NE(nullptr, renderer);
  // 480 samples are 960 bytes, or 240 stereo frames: 5 ms at 48 kHz, half a chunk. The 77 makes an
  // untouched buffer recognisable.
  std::vector<int16_t> buf(480, 77);
  // Null buffer or user data: answered with 0, buffer untouched.
  EXPECT_EQ(0, ohos_stub::OHAudioInvokeRendererWrite(renderer, true, buf.data(), 960));
  EXPECT_EQ(77, buf[0]);
  EXPECT_EQ(0, ohos_stub::OHAudioInvokeRendererWrite(renderer, false, nullptr, 960));
  EXPECT_TRUE(log_.Contains("[OHAudioPlayerWrapper]DataCallback: "));
  // No transport yet: silence.
  EXPECT_EQ(0, ohos_stub::OHAudioInvokeRendererWrite(renderer, false, buf.data(), 960));
  for (int16_t s : buf) ASSERT_EQ(0, s);
  // With a transport its audio arrives; one byte hands over an empty view.
  LevelTransport transport;
  ASSERT_EQ(0, adm_->RegisterAudioCallback(&transport));
  std::fill(buf.begin(), buf.end(), 5);
  // One byte is less than a 16-bit sample, so the request covers zero samples and no chunk is
  // pulled.
  device_->output()->OnDataCallback(buf.data(), 1);
  EXPECT_EQ(0, transport.play_chunks);
  EXPECT_EQ(5, buf[0]);
  // Half of the silent chunk pulled above is still pending and comes first.
  buf.assign(960, 5);
  device_->output()->OnDataCallback(buf.data(), 1920);
  // 1920 bytes ask for 960 samples. The 480 pending zeros fill indices 0 to 479, then one new
  // chunk of 960 samples is pulled and its first half fills 480 to 959. The other half stays
  // pending, and the transport was asked once.
  EXPECT_EQ(0, buf[479]);
  EXPECT_EQ(1000, buf[480]);
  EXPECT_EQ(1000, buf[959]);
  EXPECT_EQ(1, transport.play_chunks);
}

// Two different events share the name: OnDeviceChange() runs the application's callback, whereas
// the platform's own report does not.
TEST_F(PlayerRecorderTest, DeviceChangeCallbackIsStoredInThePlayer) {
  int calls = 0;
  adm_->SetDeviceChangeCallback([&] { ++calls; });
  device_->output()->OnDeviceChange();
  EXPECT_EQ(1, calls);
  ASSERT_EQ(0, adm_->InitPlayout());
  // The platform's own device-change report is only logged.
  ohos_stub::OHAudioInvokeOutputDeviceChange(device_->output()->wrapper()->renderer(),
                                             REASON_NEW_DEVICE_AVAILABLE);
  EXPECT_TRUE(log_.Contains("[OHAudioPlayerWrapper]DeviceChange: 1"));
  // Still 1 from the direct call above, so the platform report did not reach the callback.
  EXPECT_EQ(1, calls);
  ohos_stub::OHAudioInvokeRendererError(device_->output()->wrapper()->renderer());
  EXPECT_TRUE(log_.Contains("[OHAudioPlayerWrapper]ErrorCallback: OUTPUT"));
}

// Covers the recorder's refusals first and then how deliveries of various sizes are cut into 10 ms
// chunks and when the capturer is flushed.
TEST_F(PlayerRecorderTest, RecorderStartStopAndFirstDelivery) {
  EXPECT_EQ(0, adm_->StopRecording());  // before start: no platform call
  // Called on the recorder itself, bypassing the module, so that the answer is the recorder's own.
  EXPECT_EQ(-1, device_->input()->StartRecording());  // no capturer prepared
  LevelTransport transport;
  // Registered before any data is delivered, as the chunks are counted in the transport.
  ASSERT_EQ(0, adm_->RegisterAudioCallback(&transport));
  ASSERT_EQ(0, adm_->InitRecording());
  OH_AudioCapturer* capturer = device_->input()->wrapper()->capturer();
  ASSERT_NE(nullptr, capturer);
  // Invalid deliveries are dropped.
  std::vector<int16_t> buf(4800 * 2, 3);
  EXPECT_EQ(0, ohos_stub::OHAudioInvokeCapturerRead(capturer, true, buf.data(), 100));
  EXPECT_TRUE(log_.Contains("DataCallback: Invalid input:"));
  // The first delivery after a start flushes once and is still delivered: 100 ms make ten chunks.
  device_->input()->OnDataCallback(buf.data(), static_cast<int32_t>(buf.size() * 2));
  // A single byte holds no whole sample, so it adds no chunk; it also shows that a second delivery
  // does not flush again.
  device_->input()->OnDataCallback(buf.data(), 1);
  // The buffer holds 4800 stereo frames, 9600 samples; divided by 960 samples per chunk that makes
  // ten with nothing left over.
  EXPECT_EQ(10, transport.recorded_chunks);
  EXPECT_EQ(1, ohos_stub::OHAudioGetStats().capturer_flushes);
  // 5 ms deliveries give a chunk on every second one; a remainder waits.
  for (int i = 0; i < 3; ++i) device_->input()->OnDataCallback(buf.data(), 240 * 4);
  // Each delivery is 240 frames of 4 bytes, 480 samples. The second one completes a chunk of 960,
  // the eleventh in all, and the third leaves 480 waiting.
  EXPECT_EQ(11, transport.recorded_chunks);
  EXPECT_EQ(240u * 2, device_->input()->fine_audio_buffer()->pending_record_samples());
  EXPECT_EQ(1, ohos_stub::OHAudioGetStats().capturer_flushes);
}

}  // namespace
}  // namespace webrtc
