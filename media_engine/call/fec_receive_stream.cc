/*
 * Implements the receiving side of two forward error correction schemes as one template, whose two
 * instantiations differ in the Receiver type and in the log texts. The constructor creates
 * receiver_ only for a valid config with exactly one protected media stream, but sets up the
 * statistics and the RTP/RTCP module in any case. Packets enter through OnRtpPacket() and go to
 * receiver_, which was given the recovered packet receiver when it was built. Those with the
 * stream's own SSRC also feed the statistics that the bitrate getters read.
 */
#include "call/fec_receive_stream.h"

#include <sstream>

#include "call/rqfec_receive_stream_impl.h"
#include "call/rsfec_receive_stream_impl.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/traffic_statistics.h"

namespace webrtc {

std::string FecReceiveStreamConfig::ToString() const {
  std::ostringstream out;
  out << "{payload_type: " << payload_type << ", remote_ssrc: " << remote_ssrc << ", local_ssrc: " << local_ssrc
      << ", protected_media_ssrcs: [";
  // The separator goes before each element but the first: SSRCs 5 and 7 print as [5, 7], an empty
  // list as [].
  for (size_t i = 0; i < protected_media_ssrcs.size(); ++i) out << (i ? ", " : "") << protected_media_ssrcs[i];
  out << "], transport_cc: " << (transport_cc ? "on" : "off") << ", rtp_header_extensions: [";
  for (size_t i = 0; i < rtp_header_extensions.size(); ++i) out << (i ? ", " : "") << rtp_header_extensions[i].ToString();
  out << "]}";
  return out.str();
}

// A config that cannot work is logged, not reported to the caller: the object is still built, with
// receiver_ left null. The order of the steps matters. The statistics must exist before the module
// that gets a pointer to them, the module before it is registered with the thread, and the stream
// registers itself last because packets may arrive from then on.
template <typename Receiver, typename Interface>
FecReceiveStreamImpl<Receiver, Interface>::FecReceiveStreamImpl(
    Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller, const FecReceiveStreamConfig& config,
    RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats, ProcessThread* process_thread,
    const Texts& texts)
    : config_(config), texts_(texts), process_thread_(process_thread) {
  std::string useless;
  // The first problem found is the one logged: payload type -1 together with SSRC 0 reports just
  // the payload type. Payload type 0 passes this check.
  if (config_.payload_type < 0) {
    useless = std::string("Invalid ") + texts.kind + " payload type given. ";
  } else if (config_.remote_ssrc == 0) {
    useless = std::string("Invalid ") + texts.kind + " SSRC given. ";
  } else if (config_.protected_media_ssrcs.empty()) {
    useless = "No protected media SSRC supplied. ";
  }
  if (!useless.empty()) {
    RTC_LOG(LS_WARNING) << texts.tag << " " << useless << "This " << texts.class_name << " will therefore be useless.";
  } else if (config_.protected_media_ssrcs.size() > 1) {
    RTC_LOG(LS_WARNING) << texts.tag << " The supplied " << texts.config_name
                        << " contained multiple protected media streams, but our implementation currently only "
                           "supports protecting a single media stream. To avoid confusion, disabling "
                        << texts.disabling << " completely.";
  } else {
    RTC_LOG(LS_INFO) << texts.tag << " New " << texts.receiver_name << " RemoteSSrc:" << config_.remote_ssrc;
    // The receiver takes a single media SSRC, which is why a config with two or more does not get
    // this far.
    receiver_ = std::make_unique<Receiver>(config_.remote_ssrc, config_.protected_media_ssrcs[0],
                                           recovered_packet_receiver);
  }
  // Created even when receiver_ is null, so the bitrate getters can use it without a check.
  receive_statistics_ = ReceiveStatistics::Create(clock);
  RtpRtcp::Configuration rtp_config;
  rtp_config.audio = false;
  // The module sends no media of its own. It handles RTCP for this stream, which leaves through
  // rtcp_send_transport.
  rtp_config.receiver_only = true;
  rtp_config.clock = clock;
  rtp_config.receive_statistics = receive_statistics_.get();
  rtp_config.outgoing_transport = config_.rtcp_send_transport;
  rtp_config.rtt_stats = rtt_stats;
  rtp_config.local_media_ssrc = config_.local_ssrc;
  rtp_rtcp_ = RtpRtcp::Create(rtp_config);
  RTC_LOG(LS_INFO) << texts.tag << " " << texts.class_name << "Impl: " << config_.ToString();
  rtp_rtcp_->SetRTCPStatus(config_.rtcp_mode);
  // Both the thread and the controller may be null, and then that registration is skipped.
  if (process_thread_) process_thread_->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
  // Registers for the SSRC of the correction packets only. Packets of the protected media stream
  // have to reach OnRtpPacket() by another route.
  if (receiver_controller) registration_ = receiver_controller->CreateReceiver(config_.remote_ssrc, this);
}

// Takes things down against the direction of use. The thread lets go of the module before it is
// destroyed, the registration ends before the objects that OnRtpPacket() uses disappear, and the
// module goes before the statistics it points to.
template <typename Receiver, typename Interface>
FecReceiveStreamImpl<Receiver, Interface>::~FecReceiveStreamImpl() {
  RTC_LOG(LS_INFO) << "~" << texts_.class_name << "Impl: " << config_.ToString();
  if (process_thread_) process_thread_->DeRegisterModule(rtp_rtcp_.get());
  registration_.reset();
  rtp_rtcp_.reset();
  receive_statistics_.reset();
  receiver_.reset();
}

// Takes media packets as well as correction packets, since recovery needs both. With remote_ssrc 5
// and protected SSRC 7, a packet from 7 reaches receiver_ but is not counted here. Without a
// receiver_ nothing is counted at all, so the bitrates stay 0.
template <typename Receiver, typename Interface>
void FecReceiveStreamImpl<Receiver, Interface>::OnRtpPacket(const RtpPacketReceived& packet) {
  if (!receiver_) return;
  receiver_->OnRtpPacket(packet);
  if (packet.Ssrc() != config_.remote_ssrc) return;
  // Adds to the shared TrafficStatistics instance, apart from this stream's own
  // receive_statistics_.
  rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kVideoFec, packet.size());
  receive_statistics_->OnRtpPacket(packet);
}

template <typename Receiver, typename Interface>
int FecReceiveStreamImpl<Receiver, Interface>::GetReceivedBitrateBps() const {
  StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.remote_ssrc);
  // Without a statistician for this SSRC, as before its first counted packet, the rate is 0.
  return statistician ? static_cast<int>(statistician->BitrateReceived()) : 0;
}

// Both arguments are ignored, so a window of 100 ms and one of 1000 ms give the same value.
// GetRecentBitrate() is the one that honours a window.
template <typename Receiver, typename Interface>
uint32_t FecReceiveStreamImpl<Receiver, Interface>::GetBitrate(int64_t /*window_ms*/, bool /*include_overhead*/) const {
  return static_cast<uint32_t>(GetReceivedBitrateBps());
}

template <typename Receiver, typename Interface>
uint32_t FecReceiveStreamImpl<Receiver, Interface>::GetRecentBitrate(int window_ms, bool max) const {
  StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.remote_ssrc);
  return statistician ? statistician->GetRecentBitrate(window_ms, max) : 0;
}

namespace {
// The strings are matched to the fields of Texts by position, so their order must follow its
// declaration. Being constants at namespace scope, they still exist when a destructor logs the
// class name.
constexpr FecReceiveStreamImpl<RSfecReceiver, RSfecReceiveStream>::Texts kRsTexts = {
    "[RSFEC]", "FlexFEC", "FlexfecConfig", "FlexFEC", "RSfecReceiveStream", "RSFecReceiver"};
constexpr FecReceiveStreamImpl<RqFecReceiver, RQfecReceiveStream>::Texts kRqTexts = {
    "[rqfec]", "RqFEC", "RqfecConfig", "RqFEC", "RQfecReceiveStream", "RqFecReceiver"};
}  // namespace

// The member bodies are defined in this source file, so other files can link only against the
// instantiations made here. A further Receiver type needs its own line.
template class FecReceiveStreamImpl<RSfecReceiver, RSfecReceiveStream>;
template class FecReceiveStreamImpl<RqFecReceiver, RQfecReceiveStream>;

// Adds nothing to the shared constructor but the choice of texts, which has to fit the Receiver
// type of the base class.
RSfecReceiveStreamImpl::RSfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                                               const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                                               RtcpRttStats* rtt_stats, ProcessThread* process_thread)
    : FecReceiveStreamImpl(clock, receiver_controller, config, recovered_packet_receiver, rtt_stats, process_thread,
                           kRsTexts) {}

RQfecReceiveStreamImpl::RQfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                                               const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                                               RtcpRttStats* rtt_stats, ProcessThread* process_thread)
    : FecReceiveStreamImpl(clock, receiver_controller, config, recovered_packet_receiver, rtt_stats, process_thread,
                           kRqTexts) {}

}  // namespace webrtc
