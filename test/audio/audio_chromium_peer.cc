// An audio call of ours behind our JSEP transport (ICE, DTLS-SRTP, one BUNDLE transport) as a JSON-lines
// peer for test/node/audio_chromium.test.js. It answers Chromium's audio offer, sends a generated tone over
// Opus through an audio send stream, and plays Chromium's stream through a receive stream and the mixer, as a
// device would: a 10 ms clock records the tone and pulls 48 kHz playout. Loopback only.
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass",
//               "candidates":[..],"mid":"0","ssrc":N,"opus":111,"toneHz":440}
//              {"cmd":"stats"}  {"cmd":"quit"}
// Events: "local" (our transport for the answer, with "ssrc"), "connection", "stats" with the packets, the
// dominant frequency of the last second played, and the receive stream's figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/call/transport.h"
#include "audio/audio_receive_stream.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "pc/rtp_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/support/jsep_answerer.h"
#include "test/support/streams_to_network.h"

namespace {

using brisvel_test::Emit;
using brisvel_test::json;

// Joins one audio call to a negotiated transport and keeps it running on a device thread while
// commands come in. ApplyOffer checks the offer, has the transport answered, starts the streams
// and then connects them to the network in both directions. DeviceLoop feeds and drains the audio
// state every 10 ms, and EmitStats reads the results from the command side. The two sides share
// atomics and the played samples under played_mu_. StopCall undoes it all, and must end the thread
// before it releases what the thread uses.
constexpr int kRate = 48000;
constexpr size_t kChannels = 2;
// 480 frames per channel, so one stereo block is 960 samples or 1920 bytes.
constexpr size_t kBlock = kRate / 100;
// Used for the send stream, as the receive stream's local SSRC and in the local description, and
// all three have to agree for the remote end to match our media and reports.
constexpr uint32_t kLocalSsrc = 0x1A0D10u;

class Peer : public brisvel_test::AnsweringPeer {
 public:
  // answerer_ belongs to the base class and is therefore already built when its thread is taken
  // here.
  Peer() : to_network_(answerer_.thread()) {}

 private:
  void AddToLocal(json* local) override {
    (*local)["ssrc"] = kLocalSsrc;
  }

  // Returns true for an unknown command too, after emitting an error event.
  bool HandleCommand(const std::string& cmd, const json& j) override {
    if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      brisvel_test::EmitError("unknown command " + cmd);
    }
    return true;
  }

  // Takes one offer per call: a second is refused while call_ is set. The fields are checked
  // before the transport is touched, so a bad offer leaves no call and can be followed by a
  // corrected one.
  void ApplyOffer(const json& j) {
    if (call_) {
      brisvel_test::EmitError("offer already applied");
      return;
    }
    const std::string mid = j.value("mid", "0");
    const int payload_type = j.value("opus", 111);
    const uint32_t remote_ssrc = j.value("ssrc", 0u);
    tone_hz_ = j.value("toneHz", 440.0);
    // RTP payload types have seven bits, hence 127. A missing SSRC reads as 0 and is refused here,
    // and the tone must stay below half the sample rate, 48000 / 2 = 24000 Hz.
    if (payload_type < 0 || payload_type > 127 || remote_ssrc == 0 || tone_hz_ <= 0 || tone_hz_ >= kRate / 2) {
      brisvel_test::EmitError("offer needs an Opus payload type, the remote SSRC and a tone below 24 kHz");
      return;
    }
    if (!answerer_.Answer(j, {{brisvel_test::JsepAnswerer::Kind::kAudio, mid}})) return;
    webrtc::RtpTransport* rtp = answerer_.controller()->GetRtpTransport(mid);
    if (!rtp) {
      brisvel_test::EmitError("no RTP transport for mid " + mid);
      return;
    }
    // Comes before the two connections below because Attach needs the finished call; on failure
    // call_ is empty again and nothing is attached.
    if (!StartCall(payload_type, remote_ssrc)) return;
    to_network_.set_transport(rtp);
    from_network_.Attach(rtp, call_.get(), webrtc::MediaType::AUDIO);
  }

  // Builds the call and both streams and starts the device thread last, when everything it touches
  // exists. On false, call_ and both streams are empty.
  bool StartCall(int payload_type, uint32_t remote_ssrc) {
    clock_ = webrtc::Clock::GetRealTimeClock();
    call_.reset(webrtc::Call::Create(webrtc::Call::Config()));
    webrtc::AudioState::Config state_config;
    state_config.audio_mixer = webrtc::AudioMixerImpl::Create();
    state_ = webrtc::AudioState::Create(state_config);

    // The streams keep this pointer as their transport; to_network_ is declared before them and so
    // outlives them.
    webrtc::AudioSendStream::Config send_config(&to_network_);
    send_config.rtp.ssrc = kLocalSsrc;
    send_config.rtp.c_name = "brisvel";
    send_config.send_codec = webrtc::AudioSendStream::Config::SendCodecConfig(
        payload_type, webrtc::SdpAudioFormat("opus", 48000, 2, {{"useinbandfec", "1"}}));
    send_config.encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
    send_config.rtcp_report_interval_ms = 500;
    send_ = webrtc::AudioSendStream::Create(send_config, state_, call_.get(), clock_);

    webrtc::AudioReceiveStream::Config receive_config;
    receive_config.rtp.remote_ssrc = remote_ssrc;
    receive_config.rtp.local_ssrc = kLocalSsrc;
    receive_config.rtcp_send_transport = &to_network_;
    receive_config.decoder_map = {{payload_type, webrtc::SdpAudioFormat("opus", 48000, 2, {{"useinbandfec", "1"}})}};
    receive_config.decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
    receive_config.rtcp_report_interval_ms = 500;
    receive_ = webrtc::AudioReceiveStream::Create(receive_config, state_, call_.get(), clock_);
    if (!send_ || !receive_) {
      brisvel_test::EmitError("stream creation refused");
      receive_.reset();
      send_.reset();
      call_.reset();
      return false;
    }
    // Gives the receive stream access to the round trip measured by the send stream, which the
    // stats report for both.
    receive_->AssociateSendStream(send_.get());
    call_->SignalChannelNetworkState(webrtc::MediaType::AUDIO, webrtc::kNetworkUp);
    send_->Start();
    receive_->Start();
    // Has to be set before the thread starts, or DeviceLoop could see false on its first check and
    // end at once.
    running_ = true;
    device_ = std::thread([this] { DeviceLoop(); });
    return true;
  }

  // What a sound card would do: every 10 ms one block of the tone in, one block of playout out, on an
  // absolute schedule so the rate holds whatever a block costs.
  void DeviceLoop() {
    // Each deadline is the previous one plus 10 ms, not the current time plus 10 ms. After a block
    // that took 14 ms the sleep returns at once, the next block starts 4 ms late, and a quick one
    // brings the loop back on time.
    auto next = std::chrono::steady_clock::now();
    size_t frame = 0;
    std::vector<int16_t> out(kBlock * kChannels);
    while (running_.load()) {
      // The running frame number lets each block continue the tone where the last one ended;
      // restarting at 0 would put a jump at block edges whenever 10 ms is not a whole number of
      // periods.
      std::vector<int16_t> block = brisvel_test::MakeTone(tone_hz_, kRate, kBlock, kChannels, 8000.0, frame);
      frame += kBlock;
      uint32_t level = 0;
      state_->audio_transport()->RecordedDataIsAvailable(block.data(), kBlock, 2 * kChannels, kChannels, kRate, 0, 0,
                                                         0, false, level);
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      // Counts an error code or a short block. The block is still appended below, so the peak
      // frequency should be read together with failedPulls.
      if (state_->audio_transport()->NeedMorePlayData(kBlock, 2 * kChannels, kChannels, kRate, out.data(), written,
                                                      &elapsed, &ntp) != 0 ||
          written != kBlock * kChannels) {
        ++failed_pulls_;
      }
      {
        std::lock_guard<std::mutex> lock(played_mu_);
        played_.insert(played_.end(), out.begin(), out.end());
        const size_t keep = size_t{kRate} * kChannels;
        // Keeps the last second, 96000 samples. The 101st block makes 96960 and the oldest 960 are
        // dropped; removing whole blocks keeps the left channel at even positions for Analyse.
        if (played_.size() > keep) played_.erase(played_.begin(), played_.end() - static_cast<std::ptrdiff_t>(keep));
      }
      // Counts every pass, failed pulls included, so it is the total against which failedPulls is
      // measured.
      ++blocks_;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  // Does nothing without a call, so repeated calls are harmless. The counters and played samples
  // are kept, so stats asked for afterwards still show what was played.
  void StopCall() override {
    if (!call_) return;
    running_ = false;
    // Joined before anything is released, because DeviceLoop uses the audio state without a lock;
    // the wait is about one block.
    if (device_.joinable()) device_.join();
    to_network_.set_transport(nullptr);
    // Detached while the call still exists, since from_network_ was given a plain pointer to it
    // and must not deliver into it afterwards.
    from_network_.Detach();
    send_->Stop();
    receive_->Stop();
    receive_.reset();
    send_.reset();
    call_.reset();
  }

  // The set of fields varies: the tone figures need half a second of playout, and the receive,
  // send and call figures need a running call. A reader has to allow for their absence.
  void EmitStats() {
    json j = {{"event", "stats"},
              {"rtpIn", from_network_.rtp()},
              {"rtcpIn", from_network_.rtcp()},
              {"rtpOut", to_network_.rtp()},
              {"rtcpOut", to_network_.rtcp()},
              {"blocks", blocks_.load()},
              {"failedPulls", failed_pulls_.load()}};
    {
      std::lock_guard<std::mutex> lock(played_mu_);
      // 24000 * 2 = 48000 samples, or 50 blocks. The analysis runs with the lock held, so
      // DeviceLoop may wait at its append; its absolute schedule then makes up the time.
      if (played_.size() >= size_t{kRate / 2} * kChannels) {
        const std::vector<int16_t> last(played_.begin(), played_.end());
        const brisvel_test::Spectrum s = brisvel_test::Analyse(last, kChannels, 0, kRate);
        j["peakHz"] = s.peak_hz;
        j["purityDb"] = s.purity_db;
        j["rms"] = s.rms;
      }
    }
    if (call_) {
      // Passing true starts a new window, so the expand, accelerate and preemptive rates cover the
      // time since the previous stats command, while counts such as totalSamples run on.
      const webrtc::AudioReceiveStream::Stats r = receive_->GetStats(true);
      j["receive"] = {{"packets", r.packets_rcvd},
                      {"lost", r.packets_lost},
                      {"codec", r.codec_name},
                      {"jitterMs", r.jitter_ms},
                      {"jitterBufferMs", r.jitter_buffer_ms},
                      {"audioLevel", r.audio_level},
                      {"totalSamples", r.total_samples_received},
                      {"concealedSamples", r.concealed_samples},
                      {"concealmentEvents", r.concealment_events},
                      {"expandRate", r.expand_rate},
                      {"accelerateRate", r.accelerate_rate},
                      {"preemptiveExpandRate", r.preemptive_expand_rate},
                      {"mutedOutput", r.decoding_muted_output},
                      {"senderReport", r.sender_report_received},
                      {"rttMs", r.rtt_ms}};
      const webrtc::AudioSendStream::Stats s = send_->GetStats();
      j["send"] = {{"packets", s.packets_sent}, {"codec", s.codec_name}, {"lost", s.packets_lost},
                   {"rttMs", s.rtt_ms}, {"reportBlocks", s.report_block_datas.size()}};
      const webrtc::Call::Stats c = call_->GetStats();
      j["malformed"] = c.malformed_packets;
      j["unknownSsrc"] = c.unknown_ssrc_packets;
    }
    Emit(j);
  }

  brisvel_test::StreamsToNetwork to_network_;
  brisvel_test::NetworkToCall from_network_;
  webrtc::Clock* clock_ = nullptr;
  std::unique_ptr<webrtc::Call> call_;
  rtc::scoped_refptr<webrtc::AudioState> state_;
  std::unique_ptr<webrtc::AudioSendStream> send_;
  std::unique_ptr<webrtc::AudioReceiveStream> receive_;
  // Needs no lock: it is written only while no call exists, before the device thread starts, and
  // that thread only reads it.
  double tone_hz_ = 440.0;

  // Must have been joined by StopCall before the Peer is destroyed, because destroying a joinable
  // std::thread ends the process.
  std::thread device_;
  std::atomic<bool> running_{false};
  std::atomic<int> blocks_{0};
  std::atomic<int> failed_pulls_{0};
  // Guards played_, which the device thread appends to and trims while EmitStats copies it.
  std::mutex played_mu_;
  std::vector<int16_t> played_;
};

}  // namespace

int main(int argc, char** argv) { return brisvel_test::PeerMain<Peer>(argc, argv); }
