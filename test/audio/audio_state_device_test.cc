// The audio state drives its device module: playout runs while a receive stream does, recording while a
// send stream does, both only while allowed; the state's transport is the module's callback for its life.
#include <memory>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// A device module that only records what it is asked to do (no device threads).
class RecordingDeviceModule : public ios_adm::CustomAudioDeviceModule {
 public:
  // Null registrations are kept too, so the size of the list gives the number of calls and its
  // order shows which came last.
  int32_t RegisterAudioCallback(AudioTransport* callback) override {
    callbacks.push_back(callback);
    return 0;
  }
  int32_t InitPlayout() override { return fail_starts ? -1 : 0; }
  int32_t StartPlayout() override {
    // An attempt is counted before the failure check, so the counter also includes starts that
    // return -1, while playing changes only on success.
    ++playout_starts;
    if (fail_starts) return -1;
    playing = true;
    return 0;
  }
  int32_t StopPlayout() override {
    // A stop succeeds even when nothing plays, so the flag ends up false whatever came before.
    ++playout_stops;
    playing = false;
    return 0;
  }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override { return fail_starts ? -1 : 0; }
  int32_t StartRecording() override {
    ++recording_starts;
    if (fail_starts) return -1;
    recording = true;
    return 0;
  }
  int32_t StopRecording() override {
    ++recording_stops;
    recording = false;
    return 0;
  }
  bool Recording() const override { return recording; }

  // Bare pointers that are compared and never called through; a null entry is a deregistration.
  std::vector<AudioTransport*> callbacks;
  // Makes both the init and the start calls return -1; a test can flip it while streams exist, as
  // each call reads it afresh.
  bool fail_starts = false;
  bool playing = false;
  bool recording = false;
  int playout_starts = 0, playout_stops = 0, recording_starts = 0, recording_stops = 0;
};

// Drops every packet but reports success, so a stream never sees a send error.
class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

class AudioStateDeviceTest : public ::testing::Test {
 protected:
  AudioStateDeviceTest() : device_(new rtc::RefCountedObject<RecordingDeviceModule>()) {
    fake_clock_.AdvanceTimeMs(100000);
    call_.reset(Call::Create(Call::Config()));
  }

  // Each call makes a fresh mixer but shares device_, so what the state did to the device can
  // still be read after the state is gone.
  rtc::scoped_refptr<AudioState> MakeState() {
    AudioState::Config config;
    config.audio_mixer = AudioMixerImpl::Create();
    config.audio_device_module = device_;
    return AudioState::Create(config);
  }

  // The stream is given bare pointers to transport_ and call_. Both are fixture members, so they
  // outlive the streams that a test body holds as locals.
  std::unique_ptr<AudioReceiveStream> MakeReceive(const rtc::scoped_refptr<AudioState>& state, uint32_t ssrc) {
    AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = ssrc;
    config.rtp.local_ssrc = 1;
    config.rtcp_send_transport = &transport_;
    config.decoder_map = {{111, SdpAudioFormat("opus", 48000, 2)}};
    config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    return AudioReceiveStream::Create(config, state, call_.get(), clock_);
  }

  std::unique_ptr<AudioSendStream> MakeSend(const rtc::scoped_refptr<AudioState>& state, uint32_t ssrc) {
    AudioSendStream::Config config(&transport_);
    config.rtp.ssrc = ssrc;
    config.send_codec = AudioSendStream::Config::SendCodecConfig(111, SdpAudioFormat("opus", 48000, 2));
    config.encoder_factory = CreateBuiltinAudioEncoderFactory();
    return AudioSendStream::Create(config, state, call_.get(), clock_);
  }

  // Members are destroyed in reverse order, so the fake clock, declared first, stays in place
  // until the call, the device and the transport are gone.
  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  NullTransport transport_;
  rtc::scoped_refptr<RecordingDeviceModule> device_;
  std::unique_ptr<Call> call_;
};

// Creation must be refused before the device is touched: the empty callback list shows that no
// transport was registered for a state that never came to be.
TEST_F(AudioStateDeviceTest, NoMixerNoState) {
  AudioState::Config config;
  config.audio_device_module = device_;
  EXPECT_EQ(AudioState::Create(config), nullptr);
  EXPECT_TRUE(device_->callbacks.empty());
}

TEST_F(AudioStateDeviceTest, TheTransportIsTheCallbackForTheStatesLife) {
  {
    // The enclosing block bounds the state's life. Its locals go in reverse order, the receive
    // stream first and then this last reference, which leaves the device to be checked afterwards.
    rtc::scoped_refptr<AudioState> state = MakeState();
    ASSERT_EQ(device_->callbacks.size(), 1u);
    EXPECT_EQ(device_->callbacks[0], state->audio_transport());
    auto receive = MakeReceive(state, 10);
    ASSERT_NE(receive, nullptr);
    receive->Start();
    EXPECT_TRUE(device_->playing);
    receive->Stop();
  }
  // An assertion rather than an expectation, because the next line indexes the second entry. That
  // entry is the null registration made when the state ends.
  ASSERT_EQ(device_->callbacks.size(), 2u);
  EXPECT_EQ(device_->callbacks[1], nullptr);
  EXPECT_FALSE(device_->playing);
}

TEST_F(AudioStateDeviceTest, PlayoutAndRecordingFollowTheRunningStreams) {
  rtc::scoped_refptr<AudioState> state = MakeState();
  auto receive_a = MakeReceive(state, 10);
  auto receive_b = MakeReceive(state, 11);
  auto send = MakeSend(state, 20);
  ASSERT_TRUE(receive_a && receive_b && send);
  EXPECT_FALSE(device_->playing) << "created streams do not run the device";

  receive_a->Start();
  receive_b->Start();
  EXPECT_TRUE(device_->playing);
  // Two running streams share one device start; the second must not start it again.
  EXPECT_EQ(device_->playout_starts, 1);
  EXPECT_FALSE(device_->recording);
  receive_a->Stop();
  EXPECT_TRUE(device_->playing) << "one stream still plays";
  receive_b->Stop();
  EXPECT_FALSE(device_->playing);

  send->Start();
  EXPECT_TRUE(device_->recording);
  // Not allowed: stopped at once, and back when allowed again.
  state->SetRecording(false);
  EXPECT_FALSE(device_->recording);
  // Restarting the stream while recording is not allowed must leave the device idle; the stream is
  // then running, which is what lets SetRecording(true) below bring recording back without another
  // Start.
  send->Stop();
  send->Start();
  EXPECT_FALSE(device_->recording);
  state->SetRecording(true);
  EXPECT_TRUE(device_->recording);
  // One start came from the first send->Start() and one from SetRecording(true). The restart while
  // not allowed added none, or this would be 3.
  EXPECT_EQ(device_->recording_starts, 2);

  receive_a->Start();
  state->SetPlayout(false);
  EXPECT_FALSE(device_->playing);
  state->SetPlayout(true);
  EXPECT_TRUE(device_->playing);
  // Streams going away stop what they ran.
  receive_a.reset();
  // Neither stream was stopped first, so destruction alone has to release the device. receive_b
  // was stopped earlier and does not hold playout.
  send.reset();
  EXPECT_FALSE(device_->playing);
  EXPECT_FALSE(device_->recording);
}

TEST_F(AudioStateDeviceTest, AFailingDeviceIsRetriedByTheNextStream) {
  rtc::scoped_refptr<AudioState> state = MakeState();
  // Set after the state exists and before any stream starts, so the first attempt to run playout
  // is the one that fails.
  device_->fail_starts = true;
  auto receive_a = MakeReceive(state, 10);
  ASSERT_NE(receive_a, nullptr);
  receive_a->Start();
  EXPECT_FALSE(device_->playing);
  EXPECT_TRUE(receive_a->IsRunning()) << "the stream still decodes; the device may come later";
  device_->fail_starts = false;
  auto receive_b = MakeReceive(state, 11);
  // Clearing the flag starts nothing by itself; it is this second stream's start that makes the
  // state try the device again, with receive_a still running.
  receive_b->Start();
  EXPECT_TRUE(device_->playing);
}

}  // namespace
}  // namespace webrtc
