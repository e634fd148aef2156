// A video call of ours behind our JSEP transport (ICE, DTLS-SRTP, one BUNDLE transport) as a JSON-lines
// peer for test/node/video_chromium.test.js. It answers Chromium's video offer, sends a generated moving
// 640x360 pattern at 30 fps through a video send stream (RTX on its own SSRC), and decodes Chromium's
// stream (and its RTX) through a receive stream into a counting sink. Loopback only.
//
// Each sent picture carries its index in the top 16 rows: 32 blocks of 16x16 luma, black for 0 and white
// for 1, the 16 index bits (most significant first) and then their complement. Blocks that size on the
// macroblock grid survive lossy coding, so the far side can tell which picture it decoded and hand it back
// for a PSNR against exactly what was pushed.
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass",
//               "candidates":[..],"mid":"0","ssrc":N,"rtxSsrc":N,"codec":"VP8"|"H264","pt":N,"rtxPt":N}
//              {"cmd":"psnr","index":N,"width":640,"height":360,"i420":"<base64 of the tight I420 planes>"}
//              {"cmd":"own-rtcp","rounds":N}  {"cmd":"stats"}  {"cmd":"quit"}
// Events: "local" (our transport for the answer, with "ssrc" and "rtxSsrc"), "connection", "stats" with
// the frames sent and decoded, the received size, key frames, NACK and PLI counts and decode errors, and a
// tally of the RTCP blocks each way; "psnr" with "index", "y" (luma) and "all" (the three planes) in dB;
// "own-rtcp" once its rounds are done.
//
// "own-rtcp": every 100 ms for N rounds our receive stream's module sends a report at once with our own
// blocks beside its receiver report: a layer request or a resume request (221), a simulcast control block
// (220), a receive-loss value (application sub-type 11) and the reliable channel's payload (a simulcast
// layout, "zrtc" sub-type 15, repeated while unacknowledged).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/call/transport.h"
#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "api/video/i420_buffer.h"
#include "call/call.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/rtp_transport.h"
#include "rtc_base/base64.h"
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
constexpr int kCodeBits = 16;
constexpr int kCodeBlock = 16;
constexpr uint8_t kCodeBlack = 16;
constexpr uint8_t kCodeWhite = 235;

void FillBlock(webrtc::I420Buffer* buffer, int x0, uint8_t value) {
  for (int y = 0; y < kCodeBlock; ++y)
    for (int x = x0; x < x0 + kCodeBlock; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = value;
}

// The moving pattern with the index code stamped in; grey chroma under the code keeps it plain black/white.
rtc::scoped_refptr<webrtc::I420Buffer> SourcePicture(int index) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::test::MovingPattern(kWidth, kHeight, index);
  const unsigned code = static_cast<unsigned>(index) & 0xFFFFu;
  for (int i = 0; i < 2 * kCodeBits; ++i) {
    const int bit = i < kCodeBits ? kCodeBits - 1 - i : 2 * kCodeBits - 1 - i;
    const bool one = ((code >> bit) & 1u) != (i >= kCodeBits);
    FillBlock(buffer.get(), i * kCodeBlock, one ? kCodeWhite : kCodeBlack);
  }
  // Chroma is half size: 2 * kCodeBits blocks of kCodeBlock / 2.
  for (int y = 0; y < kCodeBlock / 2; ++y) {
    for (int x = 0; x < kCodeBits * kCodeBlock; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = 128;
      buffer->MutableDataV()[y * buffer->StrideV() + x] = 128;
    }
  }
  return buffer;
}

double LumaPsnr(const webrtc::I420BufferInterface& a, const webrtc::I420BufferInterface& b) {
  double sse = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const int d = a.DataY()[y * a.StrideY() + x] - b.DataY()[y * b.StrideY() + x];
      sse += d * d;
    }
  }
  if (sse == 0) return 99;
  return std::min(99.0, 10 * std::log10(255.0 * 255.0 * a.width() * a.height() / sse));
}

// The blocks of RTCP compounds, walked from their common headers alone (not through our RTCP parser, whose
// counts the tally checks): kinds by packet type ("201", "205/15", "204/11 zrtc"), compounds that carry a
// report block about `report_about` beside our own blocks (220, 221, APP), and blocks of kinds our receiver
// does not take.
class RtcpTally {
 public:
  void set_report_about(uint32_t ssrc) { report_about_.store(ssrc); }

  void Count(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    ++compounds_;
    bool report = false;
    bool own = false;
    for (size_t pos = 0; pos + 4 <= size;) {
      const uint8_t* block = data + pos;
      const size_t length = 4 * (size_t{block[2]} << 8 | block[3]) + 4;
      if ((block[0] >> 6) != 2 || pos + length > size) {
        ++kinds_["broken"];
        break;
      }
      const int type = block[1];
      const int count = block[0] & 0x1F;
      std::string kind = std::to_string(type);
      if (type == 205 || type == 206) kind += "/" + std::to_string(count);
      if (type == 204) {
        kind += "/" + std::to_string(count);
        if (length >= 12 && std::string(reinterpret_cast<const char*>(block + 8), 4) == "zrtc") kind += " zrtc";
        own = true;
      }
      if (type == 220 || type == 221) own = true;
      // SR: 28 bytes before its report blocks; RR: 8. Each block: source SSRC first, 24 bytes.
      if (type == 200 || type == 201) {
        for (size_t at = type == 200 ? 28 : 8; at + 24 <= length; at += 24) {
          const uint32_t source = uint32_t{block[at]} << 24 | uint32_t{block[at + 1]} << 16 |
                                  uint32_t{block[at + 2]} << 8 | block[at + 3];
          if (source == report_about_.load()) report = true;
        }
      }
      const bool taken = (type >= 200 && type <= 204) || type == 220 || type == 221 ||
                         (type == 205 && (count == 1 || count == 15)) ||
                         (type == 206 && (count == 1 || count == 4 || count == 15));
      if (!taken) ++unhandled_;
      ++kinds_[kind];
      pos += length;
    }
    if (report) ++report_compounds_;
    if (report && own) ++mixed_compounds_;
  }

  json ToJson() {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"compounds", compounds_}, {"reportCompounds", report_compounds_}, {"mixedCompounds", mixed_compounds_},
            {"unhandled", unhandled_}, {"kinds", kinds_}};
  }

 private:
  std::atomic<uint32_t> report_about_{0};
  std::mutex mu_;
  int compounds_ = 0;
  int report_compounds_ = 0;
  int mixed_compounds_ = 0;
  int unhandled_ = 0;
  std::map<std::string, int> kinds_;
};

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

class Peer : public brisvel_test::AnsweringPeer {
 public:
  Peer() : to_network_(answerer_.thread()) {
    to_network_.set_rtcp_tap([this](const uint8_t* data, size_t size) { sent_rtcp_.Count(data, size); });
    from_network_.set_rtcp_tap([this](const uint8_t* data, size_t size) { received_rtcp_.Count(data, size); });
  }

 private:
  void AddToLocal(json* local) override {
    (*local)["ssrc"] = kLocalSsrc;
    (*local)["rtxSsrc"] = kLocalRtxSsrc;
  }

  bool HandleCommand(const std::string& cmd, const json& j) override {
    // A field of the wrong type is the driver's mistake: say so and keep serving.
    try {
      Dispatch(cmd, j);
    } catch (const json::exception& e) {
      brisvel_test::EmitError(cmd + ": " + e.what());
    }
    return true;
  }

  void Dispatch(const std::string& cmd, const json& j) {
    if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "psnr") {
      ComparePicture(j);
    } else if (cmd == "own-rtcp") {
      StartOwnRtcp(j.value("rounds", 30));
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      brisvel_test::EmitError("unknown command " + cmd);
    }
  }

  // Compares a picture the far side decoded with the source picture of the index it read from the code.
  void ComparePicture(const json& j) {
    for (const char* name : {"index", "width", "height"}) {
      if (!j.contains(name) || !j[name].is_number_integer()) {
        brisvel_test::EmitError(std::string("psnr: \"") + name + "\" must be an integer");
        return;
      }
    }
    if (!j.contains("i420") || !j["i420"].is_string()) {
      brisvel_test::EmitError("psnr: \"i420\" must be a base64 string");
      return;
    }
    const auto index = j["index"].get<int64_t>();
    const auto width_in = j["width"].get<int64_t>();
    const auto height_in = j["height"].get<int64_t>();
    const std::string& text = j["i420"].get_ref<const std::string&>();
    if (width_in != kWidth || height_in != kHeight) {
      brisvel_test::EmitError("psnr: the picture is " + std::to_string(width_in) + "x" + std::to_string(height_in) +
                              ", we send " + std::to_string(kWidth) + "x" + std::to_string(kHeight));
      return;
    }
    constexpr int kChromaWidth = (kWidth + 1) / 2;
    constexpr int kChroma = kChromaWidth * ((kHeight + 1) / 2);
    constexpr size_t kBytes = kWidth * kHeight + 2 * kChroma;
    std::vector<uint8_t> bytes;
    if (!rtc::Base64::DecodeFromArray(text.data(), text.size(), rtc::Base64::DO_STRICT, &bytes, nullptr) ||
        bytes.size() != kBytes) {
      brisvel_test::EmitError("psnr: i420 is not base64 of " + std::to_string(kBytes) + " bytes");
      return;
    }
    if (index < 0 || index >= frames_captured_.load()) {
      brisvel_test::EmitError("psnr: index " + std::to_string(index) + " was never sent");
      return;
    }
    const uint8_t* y = bytes.data();
    rtc::scoped_refptr<webrtc::I420Buffer> got = webrtc::I420Buffer::Copy(
        kWidth, kHeight, y, kWidth, y + kWidth * kHeight, kChromaWidth, y + kWidth * kHeight + kChroma, kChromaWidth);
    rtc::scoped_refptr<webrtc::I420Buffer> sent = SourcePicture(static_cast<int>(index));
    Emit({{"event", "psnr"},
          {"index", index},
          {"y", LumaPsnr(*sent, *got)},
          {"all", webrtc::test::Psnr(*sent, *got)}});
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
    sent_rtcp_.set_report_about(remote_ssrc);
    received_rtcp_.set_report_about(kLocalSsrc);
    if (!StartCall(format, pt, rtx_pt, remote_ssrc, remote_rtx_ssrc)) return;
    to_network_.set_transport(rtp);
    from_network_.Attach(rtp, call_.get(), webrtc::MediaType::VIDEO);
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
    // No bandwidth estimate is negotiated: the call's bounds hold it at a fixed rate, well within loopback.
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
      webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(SourcePicture(index))
                                     .set_timestamp_rtp(static_cast<uint32_t>(90000LL * index / kFps))
                                     .build();
      ++index;
      frame.set_timestamp_us(clock_->TimeInMicroseconds());
      send_->encoder()->OnFrame(frame);
      ++frames_captured_;
      next += std::chrono::microseconds(1000000 / kFps);
      std::this_thread::sleep_until(next);
    }
  }

  void StartOwnRtcp(int rounds) {
    if (!call_ || own_rtcp_.joinable() || rounds < 1 || rounds > 1000) {
      brisvel_test::EmitError(call_ ? "own-rtcp: already ran, or rounds not in 1..1000" : "own-rtcp: no call");
      return;
    }
    own_rtcp_ = std::thread([this, rounds] {
      webrtc::RtpRtcp* module = receive_->rtp_rtcp();
      module->SendSimulcastStreams({{kWidth, kHeight, kFps, 100000, kSendKbps * 1000, kSendKbps * 1000}});
      for (int round = 0; round < rounds && running_.load(); ++round) {
        const auto sequence = static_cast<uint16_t>(round);
        if (round % 2 == 0) {
          module->SendUserRequestLayer(1, sequence);
        } else {
          module->SendUserPauseOrResume(false, sequence);
        }
        module->OnTransportRecvLoss(static_cast<uint32_t>(round));
        module->SendRTCP(webrtc::kRtcpRemoteSimulcastControl);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      Emit({{"event", "own-rtcp"}, {"rounds", rounds}});
    });
  }

  void StopCall() override {
    if (!call_) return;
    running_ = false;
    if (own_rtcp_.joinable()) own_rtcp_.join();
    if (camera_.joinable()) camera_.join();
    to_network_.set_transport(nullptr);
    from_network_.Detach();
    send_->Stop();
    receive_->Stop();
    receive_.reset();
    send_.reset();
    call_.reset();
  }

  void EmitStats() {
    json j = {{"event", "stats"},
              {"rtpIn", from_network_.rtp()},
              {"rtcpIn", from_network_.rtcp()},
              {"rtpOut", to_network_.rtp()},
              {"rtcpOut", to_network_.rtcp()},
              {"captured", frames_captured_.load()},
              {"rendered", sink_.ToJson()},
              {"rtcpSent", sent_rtcp_.ToJson()},
              {"rtcpReceived", received_rtcp_.ToJson()}};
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
      // What each of our modules counted as malformed or of a kind it does not take, and the feedback about
      // our stream our send module heard.
      j["rtcpDropped"] = {{"send", send_->rtp_rtcp()->NumDroppedRtcpPacketsForStats()},
                          {"receive", receive_->rtp_rtcp()->NumDroppedRtcpPacketsForStats()}};
      const webrtc::RtcpPacketTypeCounter heard = send_->rtp_rtcp()->ReceivedRtcpPacketTypeCounter();
      j["feedbackHeard"] = {{"nack", heard.nack_packets}, {"pli", heard.pli_packets}, {"fir", heard.fir_packets}};
    }
    Emit(j);
  }

  // Before the transports whose taps feed them, so they outlive every packet.
  RtcpTally sent_rtcp_;
  RtcpTally received_rtcp_;
  brisvel_test::StreamsToNetwork to_network_;
  brisvel_test::NetworkToCall from_network_;
  webrtc::Clock* clock_ = nullptr;
  std::unique_ptr<webrtc::VideoEncoderFactory> encoder_factory_ = webrtc::CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> decoder_factory_ = webrtc::CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<webrtc::Call> call_;
  CountingSink sink_;
  std::unique_ptr<webrtc::VideoSendStream> send_;
  std::unique_ptr<webrtc::VideoReceiveStream> receive_;

  std::thread camera_;
  std::thread own_rtcp_;
  std::atomic<bool> running_{false};
  std::atomic<int> frames_captured_{0};
};

}  // namespace

int main(int argc, char** argv) { return brisvel_test::PeerMain<Peer>(argc, argv); }
