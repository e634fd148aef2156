// A receive-only webrtc::Call behind our JSEP transport (ICE, DTLS-SRTP, one BUNDLE transport) as a
// JSON-lines peer for test/node/call_chromium.test.js. It takes Chromium's video offer, answers its
// transport, and feeds the decrypted RTP and RTCP into the call; the call's RTP/RTCP module sends receiver
// reports and the call's transport-wide feedback back to Chromium. Loopback only.
//
// Input lines: {"cmd":"offer","ufrag":..,"pwd":..,"fingerprint":"sha-256 AB:..","setup":"actpass",
//               "candidates":[..],"mid":"0","ssrc":N,"twccId":N}
//              {"cmd":"congest","factor":1.5}  stretch arrival times from now on: the link looks slower
//              {"cmd":"stats"}  {"cmd":"quit"}
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/rtp_parameters.h"
#include "call/call.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "pc/rtp_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"
#include "test/support/jsep_answerer.h"

namespace {

using brisvel_test::Emit;
using brisvel_test::json;

// RTCP from the call's modules (any thread) to the SRTP transport (network thread).
class RtcpToNetwork : public webrtc::Transport {
 public:
  explicit RtcpToNetwork(rtc::Thread* network) : network_(network) {}
  // A posted task reads the pointer when it runs, not when SendRtcp is called. Passing null
  // therefore drops the packets still waiting in the queue.
  void set_transport(webrtc::RtpTransport* transport) { transport_ = transport; }

  // The call only receives, so no RTP is expected here and any that came would be refused.
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    // The caller's bytes are only good during this call, while the task below runs later, so the
    // packet needs its own copy.
    rtc::CopyOnWriteBuffer packet(data, length);
    CountFeedback(packet);
    // The lambda is mutable because SendRtcpPacket takes a pointer to a non-const buffer. It holds
    // a plain this, so the object has to outlive the tasks it posts.
    network_->PostTask([this, packet]() mutable {
      if (transport_) transport_->SendRtcpPacket(&packet, rtc::PacketOptions(), 0);
    });
    // True means the packet was queued. Whether the SRTP transport then sent it is not reported
    // back.
    return true;
  }

  int rtcp_packets() const { return rtcp_.load(); }
  int feedback_packets() const { return feedback_.load(); }
  int receiver_reports() const { return receiver_reports_.load(); }

 private:
  // Walks the blocks of a compound packet. rtcp_ counts whole packets and the other two count
  // blocks, so one packet holding a receiver report and a transport-wide feedback block adds one
  // to all three.
  void CountFeedback(const rtc::CopyOnWriteBuffer& packet) {
    ++rtcp_;
    const uint8_t* pos = packet.cdata();
    const uint8_t* end = pos + packet.size();
    while (pos < end) {
      webrtc::rtcp::CommonHeader header;
      // A block that does not parse ends the walk, since the start of the next one is unknown.
      // Blocks before it stay counted, and the packet is still sent.
      if (!header.Parse(pos, end - pos)) return;
      // Type 205 is transport-layer feedback and format 15 within it is the transport-wide kind.
      // Type 201 below is a receiver report.
      if (header.type() == 205 && header.fmt() == 15) ++feedback_;
      if (header.type() == 201) ++receiver_reports_;
      pos = header.NextPacket();
    }
  }

  rtc::Thread* const network_;
  webrtc::RtpTransport* transport_ = nullptr;
  // The counters are atomic because they grow on whichever thread sends the RTCP and are read from
  // EmitStats.
  std::atomic<int> rtcp_{0};
  std::atomic<int> feedback_{0};
  std::atomic<int> receiver_reports_{0};
};

// The receive stream: statistics for the receiver reports.
class StreamSink : public webrtc::RtpPacketSinkInterface {
 public:
  // The statistics are borrowed. StartCall gives the media and the RTX sink the same object, while
  // each sink keeps its own packet count.
  explicit StreamSink(webrtc::ReceiveStatistics* stats) : stats_(stats) {}
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override {
    stats_->OnRtpPacket(packet);
    ++packets_;
  }
  int packets() const { return packets_.load(); }

 private:
  webrtc::ReceiveStatistics* const stats_;
  std::atomic<int> packets_{0};
};

// Runs the receiving call from JSON commands. An offer sets up the transport, then the call, then
// the packet signals; from there OnRtp and OnRtcp feed the call, and RTCP it produces leaves
// through rtcp_out_.
class Peer : public brisvel_test::AnsweringPeer {
 public:
  // answerer_ is inherited, so it is already built when its thread is handed to rtcp_out_.
  Peer() : rtcp_out_(answerer_.thread()) {}

 private:
  bool HandleCommand(const std::string& cmd, const json& j) override {
    if (cmd == "offer") {
      ApplyOffer(j);
    } else if (cmd == "congest") {
      // Without a factor the value is 1.0, which switches the stretching off, since OnRtp
      // stretches only above 1.0.
      congest_factor_ = j.value("factor", 1.0);
      congest_start_us_ = rtc::TimeMicros();
      // Stretching starts from the last real arrival, so the first delayed packet follows on
      // without a jump. Before any packet has come, the current time serves instead.
      congest_origin_us_ = last_arrival_us_ > 0 ? last_arrival_us_ : congest_start_us_;
      Emit({{"event", "congest"}, {"factor", congest_factor_}});
    } else if (cmd == "stats") {
      EmitStats();
    } else {
      brisvel_test::EmitError("unknown command " + cmd);
    }
    return true;
  }

  void ApplyOffer(const json& j) {
    const std::string mid = j.value("mid", "0");
    if (!answerer_.Answer(j, {{brisvel_test::JsepAnswerer::Kind::kVideo, mid}})) return;
    // The call exists before the signals are connected below, so the first packet already finds
    // it. An absent rtxSsrc or twccId becomes 0, which StartCall takes as no RTX stream or no
    // transport-wide feedback.
    StartCall(j.value("ssrc", 0u), j.value("rtxSsrc", 0u), j.value("twccId", 0));
    if (webrtc::RtpTransport* rtp = answerer_.controller()->GetRtpTransport(mid)) {
      rtcp_out_.set_transport(rtp);
      rtp->SignalRtpPacketReceived.connect(this, &Peer::OnRtp);
      rtp->SignalRtcpPacketReceived.connect(this, &Peer::OnRtcp);
    }
  }

  // Builds from the bottom up, because the parts are joined by raw pointers: statistics first,
  // then the module that reports on them, then the sinks, then the streams.
  void StartCall(uint32_t remote_ssrc, uint32_t rtx_ssrc, int twcc_id) {
    clock_ = webrtc::Clock::GetRealTimeClock();
    call_.reset(webrtc::Call::Create(webrtc::Call::Config()));
    receive_statistics_ = webrtc::ReceiveStatistics::Create(clock_);
    webrtc::RtpRtcp::Configuration config;
    config.receiver_only = true;
    config.clock = clock_;
    config.receive_statistics = receive_statistics_.get();
    config.outgoing_transport = &rtcp_out_;
    config.local_media_ssrc = 0x2FACE01u;
    config.rtcp_report_interval_ms = 500;
    rtp_rtcp_ = webrtc::RtpRtcp::Create(config);
    rtp_rtcp_->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    rtp_rtcp_->SetRemoteSSRC(remote_ssrc);
    // The call's process thread drives the module's periodic work, the reports among it. StopCall
    // has to undo this before the call and its thread go away.
    call_->GetModuleProcessThread()->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
    sink_ = std::make_unique<StreamSink>(receive_statistics_.get());
    webrtc::Call::ReceiveStreamConfig stream;
    stream.media_type = webrtc::MediaType::VIDEO;
    stream.remote_ssrc = remote_ssrc;
    // The id maps the header extension that carries the transport-wide sequence number. With id 0
    // the extension is not registered and transport_cc stays off.
    if (twcc_id > 0) stream.extensions.emplace_back(webrtc::RtpExtension::kTransportSequenceNumberUri, twcc_id);
    stream.transport_cc = twcc_id > 0;
    stream.rtp_sink = sink_.get();
    stream.rtp_rtcp = rtp_rtcp_.get();
    receive_stream_ = call_->CreateReceiveStream(stream);
    if (!receive_stream_) Emit({{"event", "error"}, {"message", "receive stream refused"}});
    // Chromium probes with padding on its RTX stream; those packets count for the feedback too.
    if (rtx_ssrc != 0) {
      // A separate sink keeps the RTX count apart from the media count in the stats.
      rtx_sink_ = std::make_unique<StreamSink>(receive_statistics_.get());
      // The config is reused, so extensions and transport_cc carry over and RTX packets enter the
      // feedback. The module stays with the media stream alone.
      stream.remote_ssrc = rtx_ssrc;
      stream.rtp_sink = rtx_sink_.get();
      stream.rtp_rtcp = nullptr;
      rtx_stream_ = call_->CreateReceiveStream(stream);
    }
    call_->SignalChannelNetworkState(webrtc::MediaType::VIDEO, webrtc::kNetworkUp);
  }

  // Does nothing without a call, so it can be repeated. The sinks and their counts are kept, which
  // lets EmitStats report the delivered packets afterwards.
  void StopCall() override {
    if (!call_) return;
    call_->GetModuleProcessThread()->DeRegisterModule(rtp_rtcp_.get());
    call_->DestroyReceiveStream(receive_stream_);
    call_->DestroyReceiveStream(rtx_stream_);
    call_.reset();
    // RTCP tasks that run after this point find null and send nothing.
    rtcp_out_.set_transport(nullptr);
  }

  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtp_;
    // A negative time means the socket gave no timestamp, so the current time is used.
    int64_t arrival_us = packet_time_us >= 0 ? packet_time_us : rtc::TimeMicros();
    // Stored before stretching, because a later congest command takes it as its origin.
    last_arrival_us_ = arrival_us;
    if (congest_factor_ > 1.0) {
      // As if a bottleneck queued every packet: arrival spacing grows by the factor.
      arrival_us = congest_origin_us_ + static_cast<int64_t>((arrival_us - congest_origin_us_) * congest_factor_);
    }
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, arrival_us);
  }

  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtcp_in_;
    // RTCP keeps its real arrival time even while RTP times are stretched.
    if (call_) call_->Receiver()->DeliverPacket(webrtc::MediaType::VIDEO, *packet, packet_time_us);
  }

  // Before an offer the sinks are null and count as 0, and the malformed and unknownSsrc fields
  // are left out because there is no call to ask.
  void EmitStats() {
    json j = {{"event", "stats"}, {"rtp", rtp_}, {"rtcpIn", rtcp_in_}, {"rtcpOut", rtcp_out_.rtcp_packets()},
              {"feedback", rtcp_out_.feedback_packets()}, {"receiverReports", rtcp_out_.receiver_reports()},
              {"delivered", sink_ ? sink_->packets() : 0}, {"rtxDelivered", rtx_sink_ ? rtx_sink_->packets() : 0}};
    if (call_) {
      webrtc::Call::Stats stats = call_->GetStats();
      j["malformed"] = stats.malformed_packets;
      j["unknownSsrc"] = stats.unknown_ssrc_packets;
    }
    Emit(j);
  }


  webrtc::Clock* clock_ = nullptr;
  // Members are destroyed in reverse order, so call_ goes before the sinks, the module, the
  // statistics and this transport, which are used through raw pointers. Keep that order when
  // adding fields.
  RtcpToNetwork rtcp_out_;
  std::unique_ptr<webrtc::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<webrtc::RtpRtcp> rtp_rtcp_;
  std::unique_ptr<StreamSink> sink_;
  std::unique_ptr<StreamSink> rtx_sink_;
  std::unique_ptr<webrtc::Call> call_;
  webrtc::Call::ReceiveStream* receive_stream_ = nullptr;
  webrtc::Call::ReceiveStream* rtx_stream_ = nullptr;
  int rtp_ = 0;
  int rtcp_in_ = 0;
  double congest_factor_ = 1.0;
  int64_t congest_start_us_ = 0;
  int64_t congest_origin_us_ = 0;
  int64_t last_arrival_us_ = 0;
};

}  // namespace

int main(int argc, char** argv) { return brisvel_test::PeerMain<Peer>(argc, argv); }
