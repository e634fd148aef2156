// CPU time per second of 48 kHz stereo through the whole audio pipeline: capture transport, send channel
// (Opus, RTP), receive channel (RTP parse, jitter buffer, decode), mixer and playout transport. And the
// capture thread's CPU time per 10 ms block of the audio processing with the howling and residual echo
// detectors on, as a ratio to both off, in the same run. And the capture side per 10 ms of 48 kHz mono with
// echo cancellation, noise suppression, gain control and the high-pass filter on, through the engine's
// module against the system library driven with the same settings, in the same run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_transport_impl.h"
#include "audio/channel_receive.h"
#include "audio/channel_send.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "media/engine/webrtc_voice_engine.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/system_apm_bridge.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "anchor_ratio.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 77;
constexpr int kPayloadType = 111;

// The link: every RTP packet straight into the receive channel, RTCP dropped.
class LoopbackTransport : public Transport {
 public:
  explicit LoopbackTransport(Clock* clock) : clock_(clock) {}
  // Delivery is synchronous: the receive channel handles the packet inside the sender's call, so
  // its parsing and insertion are part of the capture step. Returns false while no receiver is set
  // or when the packet does not parse.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& /*options*/) override {
    RtpPacketReceived parsed;
    if (!receiver || !parsed.Parse(packet, length)) return false;
    // Stamped from the simulated clock that both channels share, so arrival times advance with the
    // 10 ms blocks and not with the speed of the machine.
    parsed.set_arrival_time_ms(clock_->TimeInMilliseconds());
    receiver->OnRtpPacket(parsed);
    return true;
  }
  // Reports success although nothing is delivered, so the channels see no transport failure.
  bool SendRtcp(const uint8_t* /*packet*/, size_t /*length*/) override { return true; }
  // Not owned. Set after construction because the receive channel's own configuration already
  // needs this transport.
  voe::ChannelReceive* receiver = nullptr;

 private:
  Clock* const clock_;
};

// Adapter between the capture transport, which hands frames to AudioSender objects, and the send
// channel. Frame ownership passes on to the channel, which is not owned and must outlive this
// object.
class ChannelSender : public AudioSender {
 public:
  explicit ChannelSender(voe::ChannelSend* channel) : channel_(channel) {}
  void SendAudioData(std::unique_ptr<AudioFrame> frame) override { channel_->ProcessAndEncodeAudio(std::move(frame)); }

 private:
  voe::ChannelSend* const channel_;
};

void BM_SendReceivePerSecondOfStereo(benchmark::State& state) {
  const std::vector<int16_t> pcm = brisvel_test::MakeVoiceLike(48000, 48000, 2);
  SimulatedClock clock(Timestamp::Millis(1000000));
  LoopbackTransport link(&clock);

  voe::ChannelSend::Config send_config;
  send_config.clock = &clock;
  send_config.rtp_transport = &link;
  send_config.ssrc = kSsrc;
  voe::ChannelSend send(send_config);
  const SdpAudioFormat format("opus", 48000, 2, {{"stereo", "1"}, {"useinbandfec", "1"}});
  send.SetEncoder(kPayloadType, "opus", CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(kPayloadType, format));
  send.StartSend();

  voe::ChannelReceive::Config receive_config;
  receive_config.clock = &clock;
  receive_config.rtcp_send_transport = &link;
  receive_config.local_ssrc = kSsrc + 1;
  // Must equal the send channel's ssrc (77), since that is the stream the link delivers. The local
  // one is 78 to keep the two ends distinct.
  receive_config.remote_ssrc = kSsrc;
  receive_config.decoder_factory = CreateBuiltinAudioDecoderFactory();
  voe::ChannelReceive receive(receive_config);
  receive.SetReceiveCodecs({{kPayloadType, format}});
  receive.StartPlayout();
  link.receiver = &receive;

  rtc::scoped_refptr<AudioMixerImpl> capture_mixer = AudioMixerImpl::Create();
  AudioTransportImpl capture(capture_mixer.get(), nullptr);
  ChannelSender sender(&send);
  capture.UpdateAudioSenders({&sender}, 48000, 2);
  rtc::scoped_refptr<AudioMixerImpl> playout_mixer = AudioMixerImpl::Create();
  playout_mixer->AddSource(&receive);
  AudioTransportImpl playout(playout_mixer.get(), nullptr);

  std::vector<int16_t> out(960);
  for (auto _ : state) {
    // One iteration is one second: 100 blocks of 480 stereo frames, 4 bytes each. Capture comes
    // before playout in a block, so a packet completed by this block is already in the jitter
    // buffer when playout pulls. The clock moves after both.
    for (size_t block = 0; block < 100; ++block) {
      uint32_t level = 0;
      capture.RecordedDataIsAvailable(pcm.data() + block * 960, 480, 4, 2, 48000, 0, 0, 0, false, level);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      playout.NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp);
      benchmark::DoNotOptimize(out.data());
      clock.AdvanceTimeMilliseconds(10);
    }
  }
  // An iteration carries one second of audio, so iterations per second is the multiple of real
  // time: 200 iterations in 4 measured seconds give 50.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Guard against measuring a pipeline that silently drops everything.
  if (receive.GetRTCPStatistics().packets_rcvd == 0 || receive.GetDecodingCallStatistics().decoded_normal == 0) {
    state.SkipWithError("no audio reached the receive side");
  }
  // The mixer was given a plain pointer to a local object, so the source is taken out before that
  // object goes away.
  playout_mixer->RemoveSource(&receive);
}
BENCHMARK(BM_SendReceivePerSecondOfStereo)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread, in microseconds: 2 s and 500000 ns give 2000500. Time spent
// preempted, or work done on other threads, does not show up in differences of it.
double ThreadCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// A processing module made while the configuration says `detectors`; its first frame (48 kHz mono)
// initialises it for that format with the same configuration.
rtc::scoped_refptr<AudioProcessing> MakeProcessing(bool detectors, const std::vector<int16_t>& pcm) {
  // The getter is process-wide and stays installed after this function returns; the caller has to
  // remove it. `detectors` is captured by value for that reason.
  setGlobalConfigValueGetter([detectors](const std::string& key) -> std::string {
    // This key is a negative one, so detectors on means "false" here and "true" for the next key.
    if (key == "disable_howling_detect") return detectors ? "false" : "true";
    if (key == "residual_echo_detector_v2") return detectors ? "true" : "false";
    return "";
  });
  // Goes after the new getter is installed and before the module is created, so that settings held
  // from an earlier call do not reach this module.
  ZRtcGlobalConfig::ResetInstanceForTesting();
  rtc::scoped_refptr<AudioProcessing> apm = AudioProcessingBuilder().Create();
  if (!apm) return nullptr;
  AudioProcessing::Config config;
  config.high_pass_filter.enabled = true;
  config.noise_suppression.enabled = true;
  config.residual_echo_detector.enabled = detectors;
  apm->ApplyConfig(config);
  apm->EnableHowlingDetect(detectors);
  AudioFrame frame;
  frame.UpdateFrame(0, pcm.data(), 480, 48000, 1);
  // These first frames have to run here, while the getter still answers for this module. Left to
  // the benchmark loop, initialisation would happen after the caller has removed the getter.
  apm->ProcessReverseStream(&frame);
  apm->ProcessStream(&frame);
  return apm;
}

void BM_CaptureProcessingDetectorsOnOverOff(benchmark::State& state) {
  const std::vector<int16_t> pcm = brisvel_test::MakeVoiceLike(48000, 48000, 1);
  rtc::scoped_refptr<AudioProcessing> on = MakeProcessing(true, pcm);
  rtc::scoped_refptr<AudioProcessing> off = MakeProcessing(false, pcm);
  // Both modules are initialised by now, so the getter can go. Doing it before the null check
  // keeps the early return from leaving the test configuration behind for later benchmarks.
  setGlobalConfigValueGetter(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();
  if (!on || !off) {
    state.SkipWithError("no audio processing library");
    return;
  }
  double on_us = 0, off_us = 0;
  int64_t blocks = 0;
  AudioFrame frame;
  for (auto _ : state) {
    for (size_t block = 0; block < 100; ++block, ++blocks) {
      const int16_t* samples = pcm.data() + block * 480;
      // The two modules take turns on the same block, so a slow spell of the machine weighs on
      // both sums rather than on one.
      for (AudioProcessing* apm : {on.get(), off.get()}) {
        // The far end (the echo detector's render side) outside the timing.
        frame.UpdateFrame(0, samples, 480, 48000, 1);
        apm->ProcessReverseStream(&frame);
        // Filled again because the frame is processed in place, and before the timer starts so
        // that the copy is not charged to the module.
        frame.UpdateFrame(0, samples, 480, 48000, 1);
        const double t0 = ThreadCpuUs();
        apm->ProcessStream(&frame);
        (apm == on.get() ? on_us : off_us) += ThreadCpuUs() - t0;
        benchmark::DoNotOptimize(frame.data());
      }
    }
  }
  // These counters are the result. The benchmark's own time covers both modules, the far end and
  // the copies together. `blocks` runs on across iterations: 3 iterations make 300.
  state.counters["on_us_per_block"] = on_us / static_cast<double>(blocks);
  state.counters["off_us_per_block"] = off_us / static_cast<double>(blocks);
  state.counters["on_over_off"] = off_us > 0 ? on_us / off_us : 0.0;
  // A missing likelihood means the detector produced nothing, and the ratio would then compare two
  // nearly equal setups. The error makes the run fail instead.
  if (!on->GetStatistics(true).residual_echo_likelihood) state.SkipWithError("the echo detector did not run");
}
BENCHMARK(BM_CaptureProcessingDetectorsOnOverOff)->Unit(benchmark::kMillisecond);

void BM_CaptureProcessingEngineOverLibrary(benchmark::State& state) {
  const std::vector<int16_t> pcm = brisvel_test::MakeVoiceLike(48000, 48000, 1);
  rtc::scoped_refptr<AudioProcessing> engine = AudioProcessingBuilder().Create();
  std::string error;
  brisvel_apm::Handle* library = brisvel_apm::Create(true, &error);
  if (!engine || !library) {
    // Either of the two may be the missing one, so Destroy has to accept a null handle here. The
    // handle is a raw pointer, and each way out of this function must release it.
    brisvel_apm::Destroy(library);
    state.SkipWithError("no audio processing library");
    return;
  }
  cricket::AudioOptions options;
  options.echo_cancellation = options.noise_suppression = options.auto_gain_control = options.highpass_filter =
      true;
  options.typing_detection = options.noise_suppression_ex = false;
  // The engine turns the options into its configuration first, and the library's levels, mode and
  // gains are then read from that result, so both sides run with the same values. The on/off
  // switches below are set by hand and must follow any change to the options.
  const AudioProcessing::Config config = cricket::VoiceEngineAudioOptions::ToConfig(options, engine->GetConfig());
  engine->ApplyConfig(config);
  brisvel_apm::Settings settings;
  settings.high_pass_filter = true;
  settings.echo_cancellation = true;
  // The enum goes over as a plain number, so its values must mean the same on both sides.
  settings.echo_suppression = static_cast<int>(config.echo_canceller.suppression_level);
  settings.noise_suppression = true;
  settings.noise_level = static_cast<int>(config.noise_suppression.level);
  settings.gain_control = true;
  settings.gain_mode = static_cast<int>(config.gain_controller1.mode);
  settings.target_level_dbfs = config.gain_controller1.target_level_dbfs;
  settings.compression_gain_db = config.gain_controller1.compression_gain_db;
  settings.limiter = config.gain_controller1.enable_limiter;
  brisvel_apm::Apply(library, settings);
  double engine_us = 0, library_us = 0;
  int64_t blocks = 0;
  AudioFrame frame;
  std::vector<float> plane(480);
  for (auto _ : state) {
    for (size_t block = 0; block < 100; ++block, ++blocks) {
      const int16_t* samples = pcm.data() + block * 480;
      // The far end outside the timing: the same block, as a full echo.
      frame.UpdateFrame(0, samples, 480, 48000, 1);
      engine->ProcessReverseStream(&frame);
      frame.UpdateFrame(0, samples, 480, 48000, 1);
      // The delay is given again before each capture call, with the same 20 on both sides, outside
      // the timed part.
      engine->set_stream_delay_ms(20);
      double t0 = ThreadCpuUs();
      engine->ProcessStream(&frame);
      engine_us += ThreadCpuUs() - t0;
      benchmark::DoNotOptimize(frame.data());

      // The library takes one float plane per channel, scaled to [-1, 1): 16384 becomes 0.5 and
      // -32768 becomes -1. This conversion is not timed, while any that the engine does inside
      // ProcessStream is part of its figure.
      for (size_t i = 0; i < 480; ++i) plane[i] = samples[i] / 32768.0f;
      float* channels[1] = {plane.data()};
      brisvel_apm::ProcessRender(library, channels, 480, 48000, 1);
      // Converted afresh because ProcessRender received a writable pointer to this plane; the
      // capture side must start from the original block.
      for (size_t i = 0; i < 480; ++i) plane[i] = samples[i] / 32768.0f;
      brisvel_apm::SetStreamDelayMs(library, 20);
      t0 = ThreadCpuUs();
      brisvel_apm::ProcessCapture(library, channels, 480, 48000, 1);
      library_us += ThreadCpuUs() - t0;
      benchmark::DoNotOptimize(plane.data());
    }
  }
  brisvel_apm::Destroy(library);
  state.counters["engine_us_per_block"] = engine_us / static_cast<double>(blocks);
  state.counters["library_us_per_block"] = library_us / static_cast<double>(blocks);
  // Above 1 the engine costs more than the library: 30 us against 25 us gives 1.2. Zero stands for
  // no library time measured.
  state.counters["engine_over_library"] = library_us > 0 ? engine_us / library_us : 0.0;
}
BENCHMARK(BM_CaptureProcessingEngineOverLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace webrtc

// No pairs are passed, since the ratios here are counters computed within one benchmark. The
// SkipWithError messages above lack the "not applicable" prefix, so any of them makes the process
// exit with 1.
BRISVEL_BENCHMARK_MAIN()
