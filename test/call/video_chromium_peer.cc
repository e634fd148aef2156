// A video call of ours behind our JSEP transport (ICE, DTLS-SRTP, one BUNDLE transport) as a JSON-lines
// peer for test/node/video_chromium.test.js. It answers Chromium's video offer, sends a generated moving
// 640x360 pattern at 30 fps through a video send stream (RTX on its own SSRC), and decodes Chromium's
// stream (and its RTX) through a receive stream into a counting sink. Loopback only.
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass",
//               "candidates":[..],"mid":"0","ssrc":N,"rtxSsrc":N,"codec":"VP8"|"H264","pt":N,"rtxPt":N}
//              {"cmd":"stats"}  {"cmd":"quit"}
// Events: "local" (our transport for the answer, with "ssrc" and "rtxSsrc"), "connection", "stats" with
// the frames sent and decoded, the received size, key frames, NACK and PLI counts and decode errors.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/call/transport.h"
#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/rtp_transport.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "test/support/jsep_answerer.h"
#include "test/support/streams_to_network.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"
#include "video/video_stream_encoder.h"

namespace {

using brisvel_test::Emit;
using brisvel_test::json;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kSendKbps = 1200;
constexpr uint32_t kLocalSsrc = 0x71DE01u;
constexpr uint32_t kLocalRtxSsrc = 0x71DE02u;

// Counts what the receive stream renders and keeps the last size.
class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++frames_;
    width_ = frame.width();
    height_ = frame.height();
  }
  json ToJson() {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"frames", frames_}, {"width", width_}, {"height", height_}};
  }

 private:
  std::mutex mu_;
  int frames_ = 0;
  int width_ = 0;
  int height_ = 0;
};

class Peer : public sigslot::has_slots<> {
 public:
  Peer() : to_network_(answerer_.thread()) {}

  bool Start() {
    if (!answerer_.Start()) return false;
    answerer_.controller()->SignalConnectionState.connect(this, &Peer::OnConnectionState);
    answerer_.controller()->SignalDtlsHandshakeError.connect(this, &Peer::OnDtlsError);
    answerer_.set_on_gathered([](json local) {
      local["ssrc"] = kLocalSsrc;
      local["rtxSsrc"] = kLocalRtxSsrc;
      Emit(local);
    });
    return true;
  }

  void Run() {
    brisvel_test::RunJsonLines(answerer_.thread(),
                               [this](const std::string& cmd, const json& line) { return HandleCommand(cmd, line); });
    StopCall();
    answerer_.Stop();
  }

 private:
  bool HandleCommand(const std::string& cmd, const json& j) {
    if (cmd == "quit") return false;
    if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      brisvel_test::EmitError("unknown command " + cmd);
    }
    return true;
  }

  void ApplyOffer(const json& j) {
    if (call_) {
      brisvel_test::EmitError("offer already applied");
      return;
    }
    const std::string mid = j.value("mid", "0");
    const std::string codec = j.value("codec", "VP8");
    const int pt = j.value("pt", -1);
    const int rtx_pt = j.value("rtxPt", -1);
    const uint32_t remote_ssrc = j.value("ssrc", 0u);
    const uint32_t remote_rtx_ssrc = j.value("rtxSsrc", 0u);
    if ((codec != "VP8" && codec != "H264") || pt < 0 || pt > 127 || rtx_pt > 127 || remote_ssrc == 0) {
      brisvel_test::EmitError("offer needs VP8 or H264, its payload type and the remote SSRC");
      return;
    }
    const webrtc::SdpVideoFormat format =
        codec == "VP8" ? webrtc::SdpVideoFormat("VP8") : webrtc::CreateH264Format("42e01f", "1");
    if (!answerer_.Answer(j, {{brisvel_test::JsepAnswerer::Kind::kVideo, mid}})) return;
    webrtc::RtpTransport* rtp = answerer_.controller()->GetRtpTransport(mid);
    if (!rtp) {
      brisvel_test::EmitError("no RTP transport for mid " + mid);
      return;
    }
    if (!StartCall(format, pt, rtx_pt, remote_ssrc, remote_rtx_ssrc)) return;
    to_network_.set_transport(rtp);
    rtp->SignalRtpPacketReceived.connect(this, &Peer::OnRtp);
    rtp->SignalRtcpPacketReceived.connect(this, &Peer::OnRtcp);
  }

  bool StartCall(const webrtc::SdpVideoFormat& format, int pt, int rtx_pt, uint32_t remote_ssrc,
                 uint32_t remote_rtx_ssrc) {
    clock_ = webrtc::Clock::GetRealTimeClock();
    // The call's pacer runs at a multiple of its start rate until an estimate exists, and none comes here:
    // left at the default start rate it drains slower than the encoder fills it and the delay keeps growing.
    webrtc::Call::Config call_config;
    call_config.bitrate_config.min_bitrate_bps = kSendKbps * 1000;
    call_config.bitrate_config.start_bitrate_bps = kSendKbps * 1000;
    call_config.bitrate_config.max_bitrate_bps = kSendKbps * 1000;
    call_.reset(webrtc::Call::Create(call_config));

    webrtc::VideoSendStream::Config send_config;
    send_config.rtp.ssrc = kLocalSsrc;
    send_config.rtp.payload_type = pt;
    if (rtx_pt >= 0) {
      send_config.rtp.rtx_ssrc = kLocalRtxSsrc;
      send_config.rtp.rtx_payload_type = rtx_pt;
    }
    send_config.rtp.remote_ssrc = remote_ssrc;
    send_config.rtp.cname = "brisvel";
    send_config.send_transport = &to_network_;
    send_config.encoder_factory = encoder_factory_.get();
    send_config.format = format;
    webrtc::VideoSendStream::EncoderConfig encoder_config;
    encoder_config.width = kWidth;
    encoder_config.height = kHeight;
    encoder_config.max_framerate = kFps;
    encoder_config.start_bitrate_kbps = kSendKbps;
    encoder_config.max_bitrate_kbps = kSendKbps;
    send_ = webrtc::VideoSendStream::Create(call_.get(), clock_, send_config, encoder_config);

    webrtc::VideoReceiveStream::Config receive_config;
    receive_config.rtp.remote_ssrc = remote_ssrc;
    receive_config.rtp.local_ssrc = kLocalSsrc;
    if (rtx_pt >= 0 && remote_rtx_ssrc != 0) {
      receive_config.rtp.rtx_ssrc = remote_rtx_ssrc;
      receive_config.rtp.rtx_payload_types[rtx_pt] = pt;
    }
    receive_config.decoders.push_back({pt, format});
    receive_config.rtcp_send_transport = &to_network_;
    receive_config.decoder_factory = decoder_factory_.get();
    receive_config.renderer = &sink_;
    receive_ = webrtc::VideoReceiveStream::Create(call_.get(), clock_, receive_config);
    if (!send_ || !receive_) {
      brisvel_test::EmitError("stream creation refused");
      receive_.reset();
      send_.reset();
      call_.reset();
      return false;
    }
    call_->SignalChannelNetworkState(webrtc::MediaType::VIDEO, webrtc::kNetworkUp);
    // No bandwidth estimate is negotiated: a fixed rate, well within loopback.
    send_->OnBitrateUpdated(webrtc::DataRate::KilobitsPerSec(kSendKbps), 0, 1);
    receive_->Start();
    send_->Start();
    running_ = true;
    camera_ = std::thread([this] { CameraLoop(); });
    return true;
  }

  // What a camera would do: one pattern frame every 1/30 s on an absolute schedule.
  void CameraLoop() {
    auto next = std::chrono::steady_clock::now();
    int index = 0;
    while (running_.load()) {
      webrtc::VideoFrame frame = webrtc::test::PatternFrame(kWidth, kHeight, index++, kFps);
      frame.set_timestamp_us(clock_->TimeInMicroseconds());
      send_->encoder()->OnFrame(frame);
      ++frames_captured_;
      next += std::chrono::microseconds(1000000 / kFps);
      std::this_thread::sleep_until(next);
    }
  }

  void StopCall() {
    if (!call_) return;
    running_ = false;
    if (camera_.joinable()) camera_.join();
    to_network_.set_transport(nullptr);
    send_->Stop();
    receive_->Stop();
    receive_.reset();
    send_.reset();
    call_.reset();
  }

  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtp_in_;
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, packet_time_us);
  }

  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtcp_in_;
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, packet_time_us);
  }

  void OnConnectionState(webrtc::PeerConnectionState state) {
    Emit({{"event", "connection"}, {"state", webrtc::PeerConnectionStateToString(state)}});
  }

  void OnDtlsError(const std::string& name) { Emit({{"event", "dtls-error"}, {"transport", name}}); }

  void EmitStats() {
    json j = {{"event", "stats"}, {"rtpIn", rtp_in_}, {"rtcpIn", rtcp_in_}, {"rtpOut", to_network_.rtp()},
              {"rtcpOut", to_network_.rtcp()}, {"captured", frames_captured_.load()}, {"rendered", sink_.ToJson()}};
    if (call_) {
      const webrtc::VideoReceiveStream::Stats r = receive_->GetStats();
      j["receive"] = {{"width", r.width},
                      {"height", r.height},
                      {"framesAssembled", r.frames_assembled},
                      {"framesDecoded", r.frames_decoded},
                      {"keyFramesDecoded", r.key_frames_decoded},
                      {"framesRendered", r.frames_rendered},
                      {"framesDropped", r.frames_dropped},
                      {"decodeErrors", r.decode_errors},
                      {"packets", r.packets_received},
                      {"lost", r.packets_lost},
                      {"rtxPackets", r.rtx_packets_received},
                      {"nacksSent", r.nack_requests_sent},
                      {"pliSent", r.key_frame_requests_sent},
                      {"delayMs", r.current_delay_ms}};
      const webrtc::VideoSendStream::Stats s = send_->GetStats();
      j["send"] = {{"framesEncoded", s.frames_encoded},
                   {"keyFramesEncoded", s.key_frames_encoded},
                   {"framesDropped", s.frames_dropped},
                   {"encodeWidth", s.encode_width},
                   {"encodeHeight", s.encode_height},
                   {"packets", s.packets_sent},
                   {"retransmitted", s.retransmitted_packets},
                   {"pliReceived", s.key_frame_requests},
                   {"mediaBps", s.media_bitrate_bps},
                   {"rttMs", s.rtt_ms}};
      const webrtc::Call::Stats c = call_->GetStats();
      j["pacerDelayMs"] = c.pacer_delay_ms;
      j["malformed"] = c.malformed_packets;
      j["unknownSsrc"] = c.unknown_ssrc_packets;
    }
    Emit(j);
  }

  brisvel_test::JsepAnswerer answerer_;
  brisvel_test::StreamsToNetwork to_network_;
  webrtc::Clock* clock_ = nullptr;
  std::unique_ptr<webrtc::VideoEncoderFactory> encoder_factory_ = webrtc::CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> decoder_factory_ = webrtc::CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<webrtc::Call> call_;
  CountingSink sink_;
  std::unique_ptr<webrtc::VideoSendStream> send_;
  std::unique_ptr<webrtc::VideoReceiveStream> receive_;

  std::thread camera_;
  std::atomic<bool> running_{false};
  std::atomic<int> frames_captured_{0};
  int rtp_in_ = 0;
  int rtcp_in_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--verbose") rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  }
  Peer peer;
  if (!peer.Start()) return 1;
  peer.Run();
  return 0;
}
