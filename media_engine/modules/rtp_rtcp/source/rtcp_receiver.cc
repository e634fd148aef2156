/*
 * Takes compound RTCP packets apart, keeps the reception state they update and passes the results
 * to the module and its observers. IncomingPacket first runs ParseCompoundPacket, which holds
 * rtcp_receiver_lock_ while one handler per block updates members and fills a PacketInformation on
 * the caller's stack. After the lock is released, TriggerCallbacksFromRtcpPacket delivers what was
 * collected; the simulcast-layer request is the exception and goes out during parsing. The
 * handlers therefore expect the lock to be held already, while the public getters take it
 * themselves. A block whose body fails to parse does not stop the blocks after it.
 */
#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <utility>

#include "modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/psfb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtpfb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/time_util.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr size_t kMaxNackRequestedRemembered = 10000;
// What the request-acknowledgement observer is told as the acknowledgement's own sequence.
constexpr uint16_t kUserRequestAckSequence = 111;

struct UserRequestAckInfo {
  uint16_t acked_sequence;
};
}  // namespace

// What one compound packet yielded, carried from the locked parsing to the callbacks. Lists grow
// over all its blocks, whereas a single value such as rtt_ms or transport_feedback is overwritten,
// so the last block that sets it wins. The words are optional because 0 is a possible word.
struct RTCPReceiver::PacketInformation {
  uint32_t packet_type_flags = 0;
  uint32_t remote_ssrc = 0;
  std::vector<uint16_t> nack_sequence_numbers;
  ReportBlockList report_blocks;
  std::vector<ReportBlockData> report_block_datas;
  int64_t rtt_ms = 0;
  uint32_t receiver_estimated_max_bitrate_bps = 0;
  std::unique_ptr<rtcp::TransportFeedback> transport_feedback;
  std::optional<uint64_t> burst_loss_word;
  std::optional<uint64_t> recent_quality_word;
  std::shared_ptr<const rtcp::SendSideBweFeedback::SendSideBwe> send_side_bwe;
  std::vector<rtcp::RTCPReliablePacket> reliable_packets;
  std::vector<rtcp::RTCPReliableAck> reliable_acks;
  std::vector<UserRequestAckInfo> user_request_acks;
};

// The observers may be null and are tested before use. The owner and the clock are used without a
// test, so they must be set.
RTCPReceiver::RTCPReceiver(const RtpRtcp::Configuration& config, ModuleRtpRtcp* owner)
    : clock_(config.clock),
      receiver_only_(config.receiver_only),
      rtp_rtcp_(owner),
      main_ssrc_(config.local_media_ssrc),
      rtcp_bandwidth_observer_(config.bandwidth_callback),
      rtcp_intra_frame_observer_(config.intra_frame_callback),
      transport_feedback_observer_(config.transport_feedback_callback),
      rtt_stats_(config.rtt_stats),
      packet_type_counter_observer_(config.rtcp_packet_type_counter_observer),
      report_block_data_observer_(config.report_block_data_observer),
      burst_loss_length_observer_(config.burst_loss_length_observer),
      recent_rtp_quality_observer_(config.recent_rtp_quality_observer),
      send_side_bwe_feedback_observer_(config.send_side_bwe_feedback_observer),
      multi_stream_source_br_observer_(config.multi_stream_source_br_observer),
      user_request_ack_observer_(config.user_request_ack_observer),
      css_request_observer_(config.css_request_observer),
      enable_audio_burst_loss_fec_(config.enable_audio_burst_loss_fec),
      xr_receiver_reference_time_(config.receiver_only && config.rtcp_xr_receiver_reference_time) {
  // Report blocks are accepted for these SSRCs only: the media stream and, if there is one, its
  // retransmission stream.
  registered_ssrcs_.insert(main_ssrc_);
  if (config.rtx_send_ssrc) registered_ssrcs_.insert(*config.rtx_send_ssrc);
}

RTCPReceiver::~RTCPReceiver() = default;

void RTCPReceiver::IncomingPacket(rtc::ArrayView<const uint8_t> packet) {
  if (packet.empty()) {
    RTC_LOG(LS_WARNING) << "Incoming empty RTCP packet";
    MutexLock lock(&rtcp_receiver_lock_);
    ++num_skipped_packets_;
    return;
  }
  // A local object and not a member, so the callbacks can read it without the lock.
  PacketInformation packet_information;
  if (!ParseCompoundPacket(packet, &packet_information)) return;
  TriggerCallbacksFromRtcpPacket(packet_information);
}

bool RTCPReceiver::IsRegisteredSsrc(uint32_t ssrc) const { return registered_ssrcs_.count(ssrc) > 0; }

// Returns false only if the very first block has no valid header; nothing has been collected then.
// If a later block is broken, it returns true and the results of the earlier ones are delivered.
bool RTCPReceiver::ParseCompoundPacket(rtc::ArrayView<const uint8_t> packet, PacketInformation* packet_information) {
  MutexLock lock(&rtcp_receiver_lock_);
  rtcp::CommonHeader rtcp_block;
  // Each header gives the position of the next block, and the loop ends when that position is the
  // end of the buffer.
  for (const uint8_t* next_block = packet.data(); next_block != packet.data() + packet.size();
       next_block = rtcp_block.NextPacket()) {
    const size_t remaining = packet.data() + packet.size() - next_block;
    if (!rtcp_block.Parse(next_block, remaining)) {
      ++num_skipped_packets_;
      if (next_block == packet.data()) {
        // Not RTCP at all: drop it whole.
        RTC_LOG(LS_WARNING) << "Incoming invalid RTCP packet";
        return false;
      }
      // The blocks before the broken one stand; the rest cannot be delimited.
      break;
    }
    // -1 means not set yet. The first block with a valid header sets the time, even if its type
    // turns out to be unhandled.
    if (packet_type_counter_.first_packet_time_ms == -1)
      packet_type_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();

    switch (rtcp_block.type()) {
      case rtcp::SenderReport::kPacketType:
        HandleSenderReport(rtcp_block, packet_information);
        break;
      case rtcp::ReceiverReport::kPacketType:
        HandleReceiverReport(rtcp_block, packet_information);
        break;
      case rtcp::Sdes::kPacketType:
        HandleSdes(rtcp_block, packet_information);
        break;
      case rtcp::Bye::kPacketType:
        HandleBye(rtcp_block);
        break;
      case rtcp::App::kPacketType:
        HandleApp(rtcp_block, packet_information);
        break;
      case rtcp::Rtpfb::kPacketType:
        // Transport-layer and payload-specific feedback are each one packet type for several
        // messages, so the format field selects the handler.
        switch (rtcp_block.fmt()) {
          case rtcp::Nack::kFeedbackMessageType:
            HandleNack(rtcp_block, packet_information);
            break;
          case rtcp::TransportFeedback::kFeedbackMessageType:
            HandleTransportFeedback(rtcp_block, packet_information);
            break;
          default:
            ++num_skipped_packets_;
            break;
        }
        break;
      case rtcp::Psfb::kPacketType:
        switch (rtcp_block.fmt()) {
          case rtcp::Pli::kFeedbackMessageType:
            HandlePli(rtcp_block, packet_information);
            break;
          case rtcp::Fir::kFeedbackMessageType:
            HandleFir(rtcp_block, packet_information);
            break;
          case rtcp::Psfb::kAfbMessageType:
            HandlePsfbApp(rtcp_block, packet_information);
            break;
          default:
            ++num_skipped_packets_;
            break;
        }
        break;
      case rtcp::UserRequest::kPacketType:
        HandleUserRequest(rtcp_block, packet_information);
        break;
      case rtcp::RemoteSimulcastControl::kPacketType:
        HandleRemoteSimulcastControl(rtcp_block, packet_information);
        break;
      case rtcp::ExtendedReports::kPacketType:
        HandleExtendedReports(rtcp_block, packet_information);
        break;
      default:
        ++num_skipped_packets_;
        break;
    }
  }
  return true;
}

void RTCPReceiver::HandleSenderReport(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::SenderReport sender_report;
  if (!sender_report.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  const uint32_t remote_ssrc = sender_report.sender_ssrc();
  packet_information->remote_ssrc = remote_ssrc;
  // Only the sender report of the stream we receive is kept; the blocks of every sender count.
  if (remote_ssrc_ == remote_ssrc) {
    // With kRtcpSr or kRtcpRr set, the report blocks later reach the bandwidth observer; a sender
    // report from another stream counts as a receiver report for that purpose.
    packet_information->packet_type_flags |= kRtcpSr;
    remote_sender_ntp_time_ = sender_report.ntp();
    remote_sender_rtp_time_ = sender_report.rtp_timestamp();
    // The local arrival time is kept with the remote clock values, as NTP() hands them out as a
    // pair.
    last_received_sr_ntp_ = clock_->CurrentNtpTime();
    // Opens NTP() and GetSenderReportStats(), which return nothing until the first report from the
    // current remote stream.
    has_received_sr_ = true;
    remote_sender_packet_count_ = sender_report.sender_packet_count();
    remote_sender_octet_count_ = sender_report.sender_octet_count();
    ++remote_sender_reports_;
  } else {
    packet_information->packet_type_flags |= kRtcpRr;
  }
  for (const rtcp::ReportBlock& block : sender_report.report_blocks())
    HandleReportBlock(block, packet_information, remote_ssrc);
}

void RTCPReceiver::HandleReceiverReport(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::ReceiverReport receiver_report;
  if (!receiver_report.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  const uint32_t remote_ssrc = receiver_report.sender_ssrc();
  packet_information->remote_ssrc = remote_ssrc;
  packet_information->packet_type_flags |= kRtcpRr;
  for (const rtcp::ReportBlock& block : receiver_report.report_blocks())
    HandleReportBlock(block, packet_information, remote_ssrc);
}

// Handles both directions of the extended-report round trip. A reference time from a remote
// receiver is stored until ConsumeReceivedXrReferenceTimeInfo collects it, and an answer to our
// own reference time is turned into a round trip at once.
void RTCPReceiver::HandleExtendedReports(const rtcp::CommonHeader& rtcp_block,
                                         PacketInformation* packet_information) {
  rtcp::ExtendedReports xr;
  if (!xr.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  const uint32_t now = CompactNtp(clock_->CurrentNtpTime());
  if (xr.rrtr()) {
    const uint32_t sender = xr.sender_ssrc();
    // Bounds the map against a growing number of senders: at the limit a known sender is still
    // updated, but a new one is not added.
    if (received_rrtrs_.count(sender) || received_rrtrs_.size() < kMaxXrSenders)
      received_rrtrs_[sender] = {CompactNtp(*xr.rrtr()), now};
  }
  if (!xr_receiver_reference_time_) return;
  for (const rtcp::ReceiveTimeInfo& item : xr.dlrr()) {
    // An answer to another receiver's reference time, or one that never had ours, measures nothing.
    if (!IsRegisteredSsrc(item.ssrc) || item.last_rr == 0) continue;
    // Compact NTP counts 1/65536 seconds in 32 bits, and the unsigned subtraction stays right when
    // the clock wraps. Now 0x00050000 (5 s), delay 0x00010000 (1 s) and reference 0x00038000 (3.5
    // s) leave 0x8000, which is half a second.
    const int64_t rtt_ms = CompactNtpRttToMs(now - item.delay_since_last_rr - item.last_rr);
    xr_rtt_ms_ = rtt_ms;
    packet_information->rtt_ms = rtt_ms;
  }
}

// Returns for each sender its reference time and how long it has waited here, in compact NTP
// units. Clearing the map means that each reference time is handed out once.
std::vector<rtcp::ReceiveTimeInfo> RTCPReceiver::ConsumeReceivedXrReferenceTimeInfo() {
  MutexLock lock(&rtcp_receiver_lock_);
  const uint32_t now = CompactNtp(clock_->CurrentNtpTime());
  std::vector<rtcp::ReceiveTimeInfo> infos;
  for (const auto& [ssrc, times] : received_rrtrs_) infos.push_back({ssrc, times.first, now - times.second});
  received_rrtrs_.clear();
  return infos;
}

// Empty until a usable answer has arrived; afterwards the latest value, however old it is.
std::optional<int64_t> RTCPReceiver::XrRttMs() const {
  MutexLock lock(&rtcp_receiver_lock_);
  return xr_rtt_ms_;
}

// Shared by sender and receiver reports. `remote_ssrc` is whoever reports, and the block's source
// SSRC is the stream of ours that is reported on.
void RTCPReceiver::HandleReportBlock(const rtcp::ReportBlock& block, PacketInformation* packet_information,
                                     uint32_t remote_ssrc) {
  // Blocks about other senders' streams (in a conference) are none of our business.
  if (!IsRegisteredSsrc(block.source_ssrc())) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Updated for every block about our streams, including one that gives no round trip.
  last_received_rb_ms_ = now_ms;

  // Keyed by our stream, then by the reporter, so several receivers of one stream keep separate
  // statistics. The entry is created by the first report.
  ReportBlockData& data = received_report_blocks_[block.source_ssrc()][remote_ssrc];
  RTCPReportBlock report(remote_ssrc, block.source_ssrc(), block.fraction_lost(), block.cumulative_lost_signed(),
                         block.extended_high_seq_num(), block.jitter(), block.last_sr(),
                         block.delay_since_last_sr());
  // NTP counts from 1900 and UTC here from 1970, so the offset is subtracted in milliseconds
  // before the result is scaled to microseconds.
  const int64_t utc_us = (clock_->CurrentNtpInMilliseconds() - int64_t{kNtpJan1970} * 1000) * 1000;
  data.SetReportBlock(report, utc_us);

  // Round trip: now - (time our SR left) - (time it waited at the remote end), in compact NTP.
  if (block.last_sr() != 0) {
    uint32_t receive_time_ntp = CompactNtp(clock_->CurrentNtpTime());
    // Wraps correctly like all unsigned arithmetic. Now 0x00100000 (16 s), delay 0x00020000 (2 s)
    // and last report 0x000DC000 (13.75 s) leave 0x4000, a quarter of a second.
    uint32_t rtt_ntp = receive_time_ntp - block.delay_since_last_sr() - block.last_sr();
    int64_t rtt_ms = CompactNtpRttToMs(rtt_ntp);
    data.AddRoundTripTimeSample(rtt_ms);
    packet_information->rtt_ms = rtt_ms;
  }
  packet_information->report_blocks.push_back(report);
  // Copied after the round-trip sample was added, so the observer sees statistics that include
  // this block.
  packet_information->report_block_datas.push_back(data);
}

void RTCPReceiver::HandleSdes(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::Sdes sdes;
  if (!sdes.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  // A later name for the same SSRC replaces the earlier one.
  for (const rtcp::Sdes::Chunk& chunk : sdes.chunks()) received_cnames_[chunk.ssrc] = chunk.cname;
  packet_information->packet_type_flags |= kRtcpSdes;
}

// Forgets what was stored about the sender that leaves: its reports on our streams, its last
// key-frame request and its name. Statistics from other reporters are kept.
void RTCPReceiver::HandleBye(const rtcp::CommonHeader& rtcp_block) {
  rtcp::Bye bye;
  if (!bye.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  const uint32_t sender = bye.sender_ssrc();
  for (auto& reported : received_report_blocks_) reported.second.erase(sender);
  last_fir_.erase(sender);
  received_cnames_.erase(sender);
  // If the leaving sender is the stream we receive, its last report must no longer be offered by
  // NTP() or GetSenderReportStats().
  if (sender == remote_ssrc_) has_received_sr_ = false;
}

// Tries the reports first and the reliable channel second. A report that fails to parse also goes
// on to HandleReliable, which counts it as skipped if its sender is one it accepts and otherwise
// only logs it.
void RTCPReceiver::HandleApp(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::App app;
  if (!app.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  packet_information->packet_type_flags |= kRtcpApp;
  if (HandleZrtcReport(app, packet_information)) return;
  HandleReliable(app, packet_information);
}

// Returns true if the packet was a report and has been stored in `packet_information`. False
// stands for both another sub-type and a malformed report.
bool RTCPReceiver::HandleZrtcReport(const rtcp::App& app, PacketInformation* packet_information) {
  // By sub-type alone: the media server does not always name them.
  switch (app.sub_type()) {
    case rtcp::kZrtcSendSideBwe: {
      rtcp::SendSideBweFeedback feedback;
      if (!feedback.Parse(app)) {
        RTC_LOG(LS_WARNING) << "[SSBWE_DEBUG] SendSideBweFeedback Parsing failed!";
        return false;
      }
      // Shares the decoded object, so the bitrate map is not copied and outlives the local packet.
      packet_information->send_side_bwe = feedback.content();
      return true;
    }
    case rtcp::kZrtcRecentRtpQuality: {
      rtcp::RemoteRecentRtpQualityStats quality;
      if (!quality.Parse(app)) return false;
      packet_information->recent_quality_word = quality.value();
      return true;
    }
    case rtcp::kZrtcBurstLossLength: {
      rtcp::RemoteBurstLossLengthEstimate burst;
      if (!burst.Parse(app)) return false;
      packet_information->burst_loss_word = burst.value();
      return true;
    }
    default:
      return false;
  }
}

// Takes payloads and acknowledgements only from the stream we receive or under our own media SSRC;
// packets of other senders are logged and dropped without being counted as skipped.
void RTCPReceiver::HandleReliable(const rtcp::App& app, PacketInformation* packet_information) {
  if (app.sender_ssrc() != remote_ssrc_ && app.sender_ssrc() != main_ssrc_) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << main_ssrc_ << " App from " << app.sender_ssrc()
                        << " sub-type " << int{app.sub_type()} << " Ignore It";
    return;
  }
  if (app.sub_type() == rtcp::kZrtcReliableAck) {
    rtcp::RTCPReliableAck ack;
    if (ack.Parse(app)) {
      packet_information->reliable_acks.push_back(std::move(ack));
    } else {
      RTC_LOG(LS_WARNING) << "[ReliableRTCP] ssrc:" << main_ssrc_ << " Parse RTCPReliableAck Failed";
    }
    return;
  }
  if (app.sub_type() == rtcp::kZrtcReliablePacket) {
    rtcp::RTCPReliablePacket packet;
    if (packet.Parse(app)) {
      packet_information->reliable_packets.push_back(std::move(packet));
    } else {
      RTC_LOG(LS_WARNING) << "[ReliableRTCP] ssrc:" << main_ssrc_ << " Parse RTCPReliablePacket Failed";
    }
    return;
  }
  // Reached by sub-types that neither handler consumes, for example 21, and by reports that failed
  // to parse.
  ++num_skipped_packets_;
}

void RTCPReceiver::HandleUserRequest(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  // The type is read directly from the first payload byte below, so the fixed part must be known
  // to be there.
  if (rtcp_block.payload_size_bytes() < rtcp::UserRequest::kFixedSize) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    ++num_skipped_packets_;
    return;
  }
  const uint8_t type = rtcp_block.payload()[0];
  // Only acknowledgements concern a client. Other requests are logged and ignored, and are not
  // counted as skipped since they are well-formed as far as has been checked.
  if (type != rtcp::UserRequest::kAck) {
    RTC_LOG(LS_INFO) << "User request " << rtcp::UserRequest::TypeName(type) << " (" << int{type}
                     << ") ignored";
    return;
  }
  rtcp::UserRequestAck ack;
  if (!ack.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  packet_information->user_request_acks.push_back({ack.acked_sequence()});
}

// Runs under the lock and calls the layer observer directly, one call per matching entry in packet
// order, instead of collecting the entries for later.
void RTCPReceiver::HandleRemoteSimulcastControl(const rtcp::CommonHeader& rtcp_block,
                                                PacketInformation* packet_information) {
  rtcp::RemoteSimulcastControl control;
  if (!control.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  for (const auto& entry : control.entries()) {
    // Shows flags and layer mask as one number: flags 0x80 with no layers is logged as 32768.
    RTC_LOG(LS_VERBOSE) << "CSS Layers " << (entry.flags * 256 + entry.layers) << " from Server.";
    if (entry.nobody_subscribes && entry.layers == 0) RTC_LOG(LS_VERBOSE) << "Nobody is subscribing this stream now";
    // A packet may list several streams; only the entry for our media SSRC is passed on.
    if (entry.media_ssrc == main_ssrc_ && css_request_observer_)
      css_request_observer_->OnRtcpCSSRequest(entry.media_ssrc, entry.layers, entry.nobody_subscribes);
  }
  packet_information->remote_ssrc = control.sender_ssrc();
  packet_information->packet_type_flags |= kRtcpRemoteSimulcastControl;
}

void RTCPReceiver::HandleNack(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::Nack nack;
  if (!nack.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  // A module that only receives has sent nothing that could be retransmitted.
  if (receiver_only_ || main_ssrc_ != nack.media_ssrc()) return;  // Not for us.
  const std::vector<uint16_t>& ids = nack.packet_ids();
  // Appends, since a compound packet may contain several NACK blocks and the module gets them in
  // one call.
  packet_information->nack_sequence_numbers.insert(packet_information->nack_sequence_numbers.end(), ids.begin(),
                                                   ids.end());
  // The check comes before the insertion, so the set can exceed the limit by the numbers of one
  // packet. After clearing, a number seen earlier counts as unique again.
  if (nack_requested_.size() > kMaxNackRequestedRemembered) nack_requested_.clear();
  for (uint16_t id : ids) {
    // insert reports whether the number was new, so repeated requests raise only nack_requests
    // below.
    if (nack_requested_.insert(id).second) ++packet_type_counter_.unique_nack_requests;
  }
  packet_type_counter_.nack_requests += static_cast<uint32_t>(ids.size());
  if (!ids.empty()) {
    packet_information->packet_type_flags |= kRtcpNack;
    ++packet_type_counter_.nack_packets;
  }
}

void RTCPReceiver::HandlePli(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::Pli pli;
  if (!pli.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  if (main_ssrc_ != pli.media_ssrc()) return;
  // The counter rises per message, while the flag makes several messages in one compound packet
  // cause a single key-frame request.
  ++packet_type_counter_.pli_packets;
  packet_information->packet_type_flags |= kRtcpPli;
}

void RTCPReceiver::HandleFir(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::Fir fir;
  if (!fir.Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  for (const rtcp::Fir::Request& request : fir.requests()) {
    if (request.ssrc != main_ssrc_) continue;
    // Counted before the duplicate test, so the statistics include repeated requests that trigger
    // nothing.
    ++packet_type_counter_.fir_packets;
    auto last = last_fir_.find(fir.sender_ssrc());
    // A repeated request (same sequence number) asks for the same key frame again: ignore it.
    if (last != last_fir_.end() && last->second.sequence_number == request.seq_nr) continue;
    // Remembered per requesting sender, because each one numbers its requests independently.
    last_fir_[fir.sender_ssrc()] = LastFirStatus{clock_->TimeInMilliseconds(), request.seq_nr};
    packet_information->packet_type_flags |= kRtcpFir;
  }
}

// Of the application-layer feedback messages only the bitrate estimate is understood; anything
// else is counted as skipped.
void RTCPReceiver::HandlePsfbApp(const rtcp::CommonHeader& rtcp_block, PacketInformation* packet_information) {
  rtcp::Remb remb;
  if (remb.Parse(rtcp_block)) {
    packet_information->packet_type_flags |= kRtcpRemb;
    packet_information->receiver_estimated_max_bitrate_bps =
        static_cast<uint32_t>(std::min<int64_t>(remb.bitrate_bps(), 0xFFFFFFFF));
    return;
  }
  ++num_skipped_packets_;
}

void RTCPReceiver::HandleTransportFeedback(const rtcp::CommonHeader& rtcp_block,
                                           PacketInformation* packet_information) {
  // Allocated on the heap so that ownership can move into `packet_information` and last until the
  // callback.
  auto transport_feedback = std::make_unique<rtcp::TransportFeedback>();
  if (!transport_feedback->Parse(rtcp_block)) {
    ++num_skipped_packets_;
    return;
  }
  packet_information->packet_type_flags |= kRtcpTransportFeedback;
  packet_information->transport_feedback = std::move(transport_feedback);
}

// Must run without rtcp_receiver_lock_: observers may call the getters, and GetPacketTypeCounter
// below takes the lock itself. What it delivers comes from the argument, the configuration and
// that getter.
void RTCPReceiver::TriggerCallbacksFromRtcpPacket(const PacketInformation& packet_information) {
  const uint32_t flags = packet_information.packet_type_flags;
  if (!receiver_only_ && (flags & kRtcpSrReq)) rtp_rtcp_->OnRequestSendReport();
  if (!receiver_only_ && (flags & kRtcpNack) && !packet_information.nack_sequence_numbers.empty()) {
    rtp_rtcp_->OnReceivedNack(packet_information.nack_sequence_numbers);
  }
  if (!packet_information.report_blocks.empty()) {
    rtp_rtcp_->OnReceivedRtcpReportBlocks(packet_information.report_blocks);
  }
  // Several PLI and FIR messages in one compound packet end in one request here.
  if (rtcp_intra_frame_observer_ && (flags & (kRtcpPli | kRtcpFir))) {
    rtcp_intra_frame_observer_->OnReceivedIntraFrameRequest(main_ssrc_);
  }
  if (rtcp_bandwidth_observer_) {
    if (flags & kRtcpRemb) {
      rtcp_bandwidth_observer_->OnReceivedEstimatedBitrate(packet_information.receiver_estimated_max_bitrate_bps);
    }
    // The flag alone is not enough, as a report may contain no block about our streams.
    if ((flags & (kRtcpSr | kRtcpRr)) && !packet_information.report_blocks.empty()) {
      rtcp_bandwidth_observer_->OnReceivedRtcpReceiverReport(packet_information.report_blocks,
                                                             packet_information.rtt_ms,
                                                             clock_->TimeInMilliseconds());
    }
  }
  if (transport_feedback_observer_ && packet_information.transport_feedback) {
    transport_feedback_observer_->OnTransportFeedback(*packet_information.transport_feedback);
  }
  // 0 is the initial value and means that this packet gave no round trip. The value may come from
  // a report block or from an extended report.
  if (rtt_stats_ && packet_information.rtt_ms > 0) rtt_stats_->OnRttUpdate(packet_information.rtt_ms);
  if (packet_information.burst_loss_word && burst_loss_length_observer_ && enable_audio_burst_loss_fec_)
    burst_loss_length_observer_->OnRemoteBurstLossLength(*packet_information.burst_loss_word);
  // One feedback packet serves two observers: the first gets the overall estimate, the second the
  // bitrates of each layer by SSRC.
  if (const auto& bwe = packet_information.send_side_bwe) {
    if (send_side_bwe_feedback_observer_)
      send_side_bwe_feedback_observer_->OnSendSideBweFeedback(bwe->sendside_bwe, bwe->tcc_rtt, bwe->fraction_loss,
                                                              bwe->sequence);
    if (multi_stream_source_br_observer_)
      multi_stream_source_br_observer_->OnMultiStreamSourceBrUpdate(
          bwe->fraction_loss, bwe->tcc_rtt, MultiStreamSourceBitrates(bwe->bitrates.begin(), bwe->bitrates.end()));
  }
  if (packet_information.recent_quality_word && recent_rtp_quality_observer_)
    recent_rtp_quality_observer_->OnRemoteRecentRtpQuality(*packet_information.recent_quality_word);
  if (user_request_ack_observer_) {
    for (const UserRequestAckInfo& ack : packet_information.user_request_acks)
      user_request_ack_observer_->OnRtcpUserRequestAck(0, ack.acked_sequence, kUserRequestAckSequence);
  }
  // Payloads and acknowledgements go out in one call, so either list may be empty.
  if (!packet_information.reliable_packets.empty() || !packet_information.reliable_acks.empty())
    rtp_rtcp_->OnReceivedReliableRTCP(packet_information.reliable_packets, packet_information.reliable_acks);
  if (report_block_data_observer_) {
    for (const ReportBlockData& data : packet_information.report_block_datas)
      report_block_data_observer_->OnReportBlockDataUpdated(data);
  }
  // Only these three messages cause a counter update, and the observer gets a snapshot taken now,
  // which can already include blocks parsed since on another thread.
  if (packet_type_counter_observer_ && (flags & (kRtcpNack | kRtcpPli | kRtcpFir))) {
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(main_ssrc_, GetPacketTypeCounter());
  }
}

int64_t RTCPReceiver::LastReceivedReportBlockMs() const {
  MutexLock lock(&rtcp_receiver_lock_);
  return last_received_rb_ms_;
}

// The comparison has to come before the assignment. Setting the same SSRC again keeps the stored
// sender report.
void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  MutexLock lock(&rtcp_receiver_lock_);
  // A new remote stream: the old one's sender report says nothing about it.
  if (ssrc != remote_ssrc_) has_received_sr_ = false;
  remote_ssrc_ = ssrc;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  MutexLock lock(&rtcp_receiver_lock_);
  return remote_ssrc_;
}

// Gives the remote clock of the last sender report and its local arrival time, all read under one
// lock so that they belong together. Each pointer may be null; on false none of the outputs is
// written.
bool RTCPReceiver::NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
                       uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const {
  MutexLock lock(&rtcp_receiver_lock_);
  if (!has_received_sr_) return false;
  if (received_ntp_secs) *received_ntp_secs = remote_sender_ntp_time_.seconds();
  if (received_ntp_frac) *received_ntp_frac = remote_sender_ntp_time_.fractions();
  if (rtcp_arrival_time_secs) *rtcp_arrival_time_secs = last_received_sr_ntp_.seconds();
  if (rtcp_arrival_time_frac) *rtcp_arrival_time_frac = last_received_sr_ntp_.fractions();
  if (rtcp_timestamp) *rtcp_timestamp = remote_sender_rtp_time_;
  return true;
}

// Looks only at reports about the main media stream, not the retransmission stream. Returns -1 and
// leaves the outputs alone if that receiver has not reported or no round trip could be measured.
int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
                          int64_t* max_rtt_ms) const {
  MutexLock lock(&rtcp_receiver_lock_);
  auto reported = received_report_blocks_.find(main_ssrc_);
  if (reported == received_report_blocks_.end()) return -1;
  auto it = reported->second.find(remote_ssrc);
  if (it == reported->second.end() || !it->second.has_rtt()) return -1;
  const ReportBlockData& data = it->second;
  if (last_rtt_ms) *last_rtt_ms = data.last_rtt_ms();
  // Adding 0.5 before the cut rounds to the nearest millisecond: 12.5 gives 13 and 12.4 gives 12.
  if (avg_rtt_ms) *avg_rtt_ms = static_cast<int64_t>(data.AvgRttMs() + 0.5);
  if (min_rtt_ms) *min_rtt_ms = data.min_rtt_ms();
  if (max_rtt_ms) *max_rtt_ms = data.max_rtt_ms();
  return 0;
}

// Appends the latest block for each pair of our stream and reporter; whatever the vector already
// holds stays. A null vector is the only error.
int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const {
  if (!receive_blocks) return -1;
  MutexLock lock(&rtcp_receiver_lock_);
  for (const auto& reported : received_report_blocks_) {
    for (const auto& by_sender : reported.second) receive_blocks->push_back(by_sender.second.report_block());
  }
  return 0;
}

// Like StatisticsReceived but with the round-trip statistics, returned as copies that do not
// change with later packets.
std::vector<ReportBlockData> RTCPReceiver::GetLatestReportBlockData() const {
  MutexLock lock(&rtcp_receiver_lock_);
  std::vector<ReportBlockData> result;
  for (const auto& reported : received_report_blocks_) {
    for (const auto& by_sender : reported.second) result.push_back(by_sender.second);
  }
  return result;
}

RtcpPacketTypeCounter RTCPReceiver::GetPacketTypeCounter() const {
  MutexLock lock(&rtcp_receiver_lock_);
  return packet_type_counter_;
}

// Empty under the same condition as NTP(): before the first sender report, after a BYE from that
// sender and after a change of the remote SSRC.
std::optional<RtcpSenderReportStats> RTCPReceiver::GetSenderReportStats() const {
  MutexLock lock(&rtcp_receiver_lock_);
  if (!has_received_sr_) return std::nullopt;
  RtcpSenderReportStats stats;
  stats.last_arrival_ntp = last_received_sr_ntp_;
  stats.last_remote_ntp = remote_sender_ntp_time_;
  stats.packets_sent = remote_sender_packet_count_;
  stats.bytes_sent = remote_sender_octet_count_;
  stats.reports_count = remote_sender_reports_;
  return stats;
}

// Mixes packets and blocks: an empty packet adds one, and so does a block with a broken header or
// an unhandled type.
int64_t RTCPReceiver::NumSkippedPackets() const {
  MutexLock lock(&rtcp_receiver_lock_);
  return num_skipped_packets_;
}

}  // namespace webrtc
