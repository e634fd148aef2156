/*
 * Joins the sending and receiving sides of an RTP stream with its RTCP and forwards most calls to
 * the part that does the work. On the send side a generator builds packets, a history keeps them
 * for retransmission and an egress object sends them; this whole context is absent in a
 * receive-only module, where sending calls do nothing or return an empty result. Incoming RTCP
 * goes to the receiver, which is given this object for callbacks about NACKs and report blocks.
 * The round-trip time is the main shared state, refreshed by Process and by report blocks and read
 * for NACK timing. Process has to be called repeatedly, paced by TimeUntilNextProcess.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include "api/fec_controller.h"

#include <algorithm>
#include <utility>

#include "api/transport/network_types.h"
#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
// A NACK list is sent whole at most once per this many round trips plus a margin; in between only
// the new numbers go out.
constexpr int64_t kNackFullListMarginMs = 5;
// With a round trip of 100 ms the wait is 1.5 * 100 + 5 = 155 ms.
constexpr float kNackFullListRttFactor = 1.5f;
}  // namespace

// The clock is mandatory because the constructor already reads it; a null one stops the program
// here.
std::unique_ptr<RtpRtcp> RtpRtcp::Create(const Configuration& configuration) {
  RTC_CHECK(configuration.clock);
  return std::make_unique<ModuleRtpRtcpImpl>(configuration);
}

// The history's address goes to both other members, and the generator also gets the egress
// object's address. Members are initialised in declaration order and destroyed in reverse, so keep
// them declared as history, egress, generator: the generator then goes first, while what it points
// to still exists.
ModuleRtpRtcpImpl::RtpSenderContext::RtpSenderContext(const RtpRtcp::Configuration& config)
    : packet_history(config.clock, config.enable_rtx_padding_prioritization),
      packet_sender(config, &packet_history),
      packet_generator(std::make_unique<RTPSender>(config, &packet_history, config.paced_sender, &packet_sender)) {
  // This link points back from the egress object to the generator, so it can only be made once the
  // generator exists.
  if (config.audio) packet_sender.SetAudioMediaStoredObserver(packet_generator.get());
}

// The RTT observer and the FEC controller may be null; their uses below check for that. The clock
// may not.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration)
    : rtcp_sender_(configuration),
      rtcp_receiver_(configuration, this),
      clock_(configuration.clock),
      rtt_stats_(configuration.rtt_stats),
      fec_ssrc_(configuration.fec_send_ssrc),
      fec_controller_(configuration.fec_controller) {
  const int64_t now = clock_->TimeInMilliseconds();
  // Bitrate and round-trip updates first run after a full interval, while Process itself is due at
  // once.
  last_bitrate_process_time_ = now;
  last_rtt_process_time_ = now;
  next_process_time_ = now;
  // A receive-only module leaves rtp_sender_ null for its whole life, and this is why the methods
  // below test it.
  if (!configuration.receiver_only) {
    rtp_sender_ = std::make_unique<RtpSenderContext>(configuration);
    // The first SR should carry the sender's real RTP start point.
    rtcp_sender_.SetTimestampOffset(rtp_sender_->packet_generator->TimestampOffset());
  }
  // Has to follow the creation of the send context, or the packet generator would miss the default
  // limit.
  SetMaxRtpPacketSize(kDefaultMaxPacketSize);
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() = default;

// An overdue call gives zero, not a negative time.
int64_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  return std::max<int64_t>(0, next_process_time_ - clock_->TimeInMilliseconds());
}

// Does the timed work in order: send bitrates, round trip, RTCP report, reliable payloads. The
// round trip comes before the RTCP work so that this uses the newest value.
void ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  // Counted from now and not from the old deadline, so a late call is not followed by a burst of
  // calls to catch up.
  next_process_time_ = now + kRtpRtcpMaxIdleTimeProcessMs;

  if (rtp_sender_) {
    constexpr int64_t kUpdateBitrateIntervalMs = 1000;
    if (now >= last_bitrate_process_time_ + kUpdateBitrateIntervalMs) {
      rtp_sender_->packet_sender.ProcessBitrateAndNotifyObservers();
      last_bitrate_process_time_ = now;
    }
  }

  // Round trip: refresh the module's value, the history's and the observer's once a second.
  if (now >= last_rtt_process_time_ + kRtpRtcpRttProcessTimeMs) {
    last_rtt_process_time_ = now;
    // The slowest path decides: with reports giving 40 and 90 ms the module uses 90. Zero stands
    // for no measurement.
    int64_t max_rtt = 0;
    std::vector<RTCPReportBlock> blocks;
    rtcp_receiver_.StatisticsReceived(&blocks);
    for (const RTCPReportBlock& block : blocks) {
      int64_t rtt = 0;
      // A nonzero return means there is no round trip for that sender, and the block is passed
      // over. The null arguments are results not needed here.
      if (rtcp_receiver_.RTT(block.sender_ssrc, &rtt, nullptr, nullptr, nullptr) == 0) max_rtt = std::max(max_rtt, rtt);
    }
    // Without report blocks a receive-only module may have measured it itself, by reference times.
    if (max_rtt == 0) max_rtt = rtcp_receiver_.XrRttMs().value_or(0);
    // Only a positive value is stored. If no source has one, the previous round trip stays in
    // force.
    if (max_rtt > 0) {
      set_rtt_ms(max_rtt);
      if (rtt_stats_) rtt_stats_->OnRttUpdate(max_rtt);
    } else if (rtt_stats_ && rtt_stats_->LastProcessedRtt() > 0) {
      // A receive-only module learns the round trip from its sending sibling through the stats.
      set_rtt_ms(rtt_stats_->LastProcessedRtt());
    }
  }

  // The feedback state is gathered only when a report is due, because gathering it has a side
  // effect on the receiver.
  if (rtcp_sender_.TimeToSendRTCPReport()) rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
  // Reliable payloads and acknowledgements do not wait for the next report.
  if (const int64_t rtt = rtt_ms(); rtt > 0) rtcp_sender_.SetReliableRtt(static_cast<int>(rtt));
  // Runs on each Process call, whether or not a report went out.
  rtcp_sender_.SendReliableDue();
}

// Collects what the RTCP sender needs for a report. In a receive-only module the send counters
// keep their defaults, and the receive fields are still filled in.
RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  if (rtp_sender_) {
    StreamDataCounters rtp_stats;
    StreamDataCounters rtx_stats;
    rtp_sender_->packet_sender.GetDataCounters(&rtp_stats, &rtx_stats);
    // Media and RTX are added up, so the report covers retransmitted packets and bytes as well.
    state.packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
    state.media_bytes_sent = rtp_stats.transmitted.payload_bytes + rtx_stats.transmitted.payload_bytes;
    state.send_bitrate = rtp_sender_->packet_sender.SendBitrate();
  }
  state.module = this;
  // Takes the pending reference times out of the receiver, so they are answered once. Call this
  // method only for a packet that is about to be sent.
  state.last_xr_rtis = rtcp_receiver_.ConsumeReceivedXrReferenceTimeInfo();
  uint32_t received_ntp_secs = 0;
  uint32_t received_ntp_frac = 0;
  if (rtcp_receiver_.NTP(&received_ntp_secs, &received_ntp_frac, &state.last_rr_ntp_secs, &state.last_rr_ntp_frac,
                         nullptr)) {
    // Keeps the middle 32 bits of the 64-bit NTP time, the form in which a report block refers to
    // the last sender report. Seconds 0x11223344 and fraction 0xAABBCCDD give 0x3344AABB.
    state.remote_sr = ((received_ntp_secs & 0x0000ffff) << 16) + ((received_ntp_frac & 0xffff0000) >> 16);
  }
  return state;
}

void ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* incoming_packet, size_t incoming_packet_length) {
  // Only null together with a nonzero length is stopped here; an empty packet still goes to the
  // receiver.
  if (!incoming_packet && incoming_packet_length > 0) return;
  rtcp_receiver_.IncomingPacket(incoming_packet, incoming_packet_length);
}

// Both sides must know the same remote SSRC. The round-trip lookups below use the receiver's copy.
void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
}

void ModuleRtpRtcpImpl::SetMaxRtpPacketSize(size_t size) {
  // The RTCP limit has the packet overhead added, while the RTP generator gets the plain size.
  // With an overhead of 28, a size of 1200 would give 1228 and 1200.
  rtcp_sender_.SetMaxRtpPacketSize(size + packet_overhead_);
  if (rtp_sender_) rtp_sender_->packet_generator->SetMaxRtpPacketSize(size);
}

size_t ModuleRtpRtcpImpl::MaxRtpPacketSize() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->MaxRtpPacketSize() : kDefaultMaxPacketSize;
}

void ModuleRtpRtcpImpl::RegisterSendPayloadFrequency(int payload_type, int payload_frequency) {
  // RTP payload types are 7-bit values, so the narrowing keeps them intact.
  rtcp_sender_.SetRtpClockRate(static_cast<int8_t>(payload_type), payload_frequency);
}

// False means either that there is no send side or that the generator refused the extension.
bool ModuleRtpRtcpImpl::RegisterRtpHeaderExtension(const std::string& uri, int id) {
  return rtp_sender_ && rtp_sender_->packet_generator->RegisterRtpHeaderExtension(uri, id);
}

void ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(const std::string& uri) {
  if (rtp_sender_) rtp_sender_->packet_generator->DeregisterRtpHeaderExtension(uri);
}

bool ModuleRtpRtcpImpl::SupportsPadding() const {
  return rtp_sender_ && rtp_sender_->packet_generator->SupportsPadding();
}

bool ModuleRtpRtcpImpl::SupportsRtxPayloadPadding() const {
  return rtp_sender_ && rtp_sender_->packet_generator->SupportsRtxPayloadPadding();
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->TimestampOffset() : 0;
}

void ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  // RTCP sender and packet generator must share one offset. Otherwise the RTP times in sender
  // reports would not match those in the media packets, and a receiver could not synchronise
  // streams.
  rtcp_sender_.SetTimestampOffset(timestamp);
  if (rtp_sender_) rtp_sender_->packet_generator->SetTimestampOffset(timestamp);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->SequenceNumber() : 0;
}

void ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetSequenceNumber(seq);
}

// Restores a state saved by GetRtpState. It is spread over three owners: the generator, the egress
// object for the media flag, and the RTCP sender for the timestamp offset.
void ModuleRtpRtcpImpl::SetRtpState(const RtpState& rtp_state) {
  if (!rtp_sender_) return;
  rtp_sender_->packet_generator->SetRtpState(rtp_state);
  rtp_sender_->packet_sender.SetMediaHasBeenSent(rtp_state.media_has_been_sent);
  rtcp_sender_.SetTimestampOffset(rtp_state.start_timestamp);
}

void ModuleRtpRtcpImpl::SetRtxState(const RtpState& rtp_state) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetRtxRtpState(rtp_state);
}

RtpState ModuleRtpRtcpImpl::GetRtpState() const {
  if (!rtp_sender_) return RtpState();
  RtpState state = rtp_sender_->packet_generator->GetRtpState();
  // The generator's state is completed with the flag that the egress object holds, so that saving
  // and restoring are symmetrical.
  state.media_has_been_sent = rtp_sender_->packet_sender.MediaHasBeenSent();
  return state;
}

RtpState ModuleRtpRtcpImpl::GetRtxState() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->GetRtxRtpState() : RtpState();
}

// Asked from the RTCP sender, which exists in a receive-only module too.
uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtcp_sender_.SSRC(); }

void ModuleRtpRtcpImpl::SetRid(const std::string& rid) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetRid(rid);
}

void ModuleRtpRtcpImpl::SetMid(const std::string& mid) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetMid(mid);
}

void ModuleRtpRtcpImpl::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtcp_sender_.SetCsrcs(csrcs);
  if (rtp_sender_) rtp_sender_->packet_generator->SetCsrcs(csrcs);
}

void ModuleRtpRtcpImpl::SetRtxSendStatus(int modes) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetRtxStatus(modes);
}

int ModuleRtpRtcpImpl::RtxSendStatus() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->RtxStatus() : kRtxOff;
}

std::optional<uint32_t> ModuleRtpRtcpImpl::RtxSsrc() const {
  return rtp_sender_ ? rtp_sender_->packet_generator->RtxSsrc() : std::nullopt;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type, int associated_payload_type) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetRtxPayloadType(payload_type, associated_payload_type);
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  // Returning early on an unchanged status keeps a repeated stop from sending a second BYE.
  if (rtcp_sender_.Sending() == sending) return 0;
  // A BYE leaves when sending stops.
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    RTC_LOG(LS_WARNING) << "Failed to send RTCP BYE";
  }
  // A failed BYE is only logged; the status change is reported as a success either way.
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

// Separate from SetSendingStatus: this switch lets media packets through, the other one governs
// RTCP. TrySendPacket and OnSendingRtpFrame look at this one.
void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  if (rtp_sender_) rtp_sender_->packet_generator->SetSendingMediaStatus(sending);
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  return rtp_sender_ && rtp_sender_->packet_generator->SendingMedia();
}

bool ModuleRtpRtcpImpl::IsAudioConfigured() const {
  return rtp_sender_ && rtp_sender_->packet_generator->IsAudioConfigured();
}

// Each output may be null. Without a send side the others are set to zero, so callers never read a
// value that was not written.
void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  if (!rtp_sender_) {
    if (total_rate) *total_rate = 0;
    if (video_rate) *video_rate = 0;
    if (fec_rate) *fec_rate = 0;
    if (nack_rate) *nack_rate = 0;
    return;
  }
  const RtpSenderEgress& egress = rtp_sender_->packet_sender;
  if (total_rate) *total_rate = egress.SendBitrate();
  if (video_rate) *video_rate = egress.BitrateOf(RtpPacketMediaType::kVideo);
  if (fec_rate) *fec_rate = egress.BitrateOf(RtpPacketMediaType::kForwardErrorCorrection);
  if (nack_rate) *nack_rate = egress.NackOverheadRate();
}

bool ModuleRtpRtcpImpl::OnSendingRtpFrame(uint32_t timestamp, int64_t capture_time_ms, int payload_type,
                                          bool force_sender_report) {
  if (!SendingMedia()) return false;
  std::optional<int8_t> payload_type_optional;
  // A negative payload type means that none was given, which goes on as an empty optional.
  if (payload_type >= 0) payload_type_optional = static_cast<int8_t>(payload_type);
  rtcp_sender_.SetLastRtpTime(timestamp, capture_time_ms, payload_type_optional);
  // A sender report right away lets the receiver synchronise from the first frame.
  if (force_sender_report && rtcp_sender_.TimeToSendRTCPReport(true)) {
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpSr);
  }
  return true;
}

// The last gate before the egress object. False can mean no send side, no packet, media switched
// off, or a refusal by the egress object itself.
bool ModuleRtpRtcpImpl::TrySendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) {
  if (!rtp_sender_ || !packet) return false;
  if (!rtp_sender_->packet_generator->SendingMedia()) return false;
  return rtp_sender_->packet_sender.SendPacket(packet, pacing_info);
}

void ModuleRtpRtcpImpl::OnPacketsAcknowledged(rtc::ArrayView<const uint16_t> sequence_numbers) {
  // A packet that has arrived needs no retransmission, so its place in the history can be given
  // up.
  if (rtp_sender_) rtp_sender_->packet_history.CullAcknowledgedPackets(sequence_numbers);
}

std::vector<std::unique_ptr<RtpPacketToSend>> ModuleRtpRtcpImpl::GeneratePadding(size_t target_size_bytes) {
  if (!rtp_sender_) return {};
  // The generator is told whether media has been sent, which is state of the egress object.
  std::vector<std::unique_ptr<RtpPacketToSend>> padding = rtp_sender_->packet_generator->GeneratePadding(
      target_size_bytes, rtp_sender_->packet_sender.MediaHasBeenSent());
  // The FEC controller hears about padding only when some was actually made.
  if (!padding.empty() && fec_controller_) fec_controller_->OnGetPadding();
  return padding;
}

size_t ModuleRtpRtcpImpl::ExpectedPerPacketOverhead() const {
  if (!rtp_sender_) return 0;
  return rtp_sender_->packet_generator->RtpHeaderLength() + rtp_sender_->packet_generator->RtxPacketOverhead();
}

RtcpMode ModuleRtpRtcpImpl::RTCP() const { return rtcp_sender_.Status(); }

void ModuleRtpRtcpImpl::SetRTCPStatus(RtcpMode method) { rtcp_sender_.SetRTCPStatus(method); }

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cname) { return rtcp_sender_.SetCNAME(cname); }

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  return rtcp_receiver_.NTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs, rtcp_arrival_time_frac,
                            rtcp_timestamp)
             ? 0
             : -1;
}

// Tries three sources in turn: report blocks, the round trip measured by reference times, and the
// module's stored value. Output pointers may be null.
int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                               int64_t* max_rtt) const {
  int32_t ret = rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
  if (ret != 0) {
    // No report block from that sender: a round trip measured by reference times stands in.
    if (const std::optional<int64_t> xr = rtcp_receiver_.XrRttMs(); xr && *xr > 0) {
      // There is a single measurement and no history behind it, so latest, average, minimum and
      // maximum all get the same number.
      for (int64_t* out : {rtt, avg_rtt, min_rtt, max_rtt}) {
        if (out) *out = *xr;
      }
      return 0;
    }
  }
  // A receive-only module has no report blocks of its own; use what it was told.
  if (rtt && *rtt == 0) *rtt = rtt_ms();
  return ret;
}

// Prefers the stored round trip, then asks the receiver, then falls back to a fixed default, so
// the result is positive once any measurement exists.
int64_t ModuleRtpRtcpImpl::ExpectedRetransmissionTimeMs() const {
  int64_t expected = rtt_ms();
  if (expected > 0) return expected;
  // No RTT known yet: the highest one measured to any remote sender, if any.
  int64_t rtt = 0;
  // The lookup is for the current remote SSRC alone, and a result of zero counts as unknown.
  if (rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) == 0 && rtt > 0) return rtt;
  return kDefaultExpectedRetransmissionTimeMs;
}

int32_t ModuleRtpRtcpImpl::SendRTCP(RTCPPacketType packet_type) {
  return rtcp_sender_.SendRTCP(GetFeedbackState(), packet_type);
}

void ModuleRtpRtcpImpl::GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                                  StreamDataCounters* rtx_counters) const {
  if (rtp_sender_) {
    rtp_sender_->packet_sender.GetDataCounters(rtp_counters, rtx_counters);
    return;
  }
  // Without a send side the counters are reset, so old contents in the caller's structs can't pass
  // for real numbers.
  if (rtp_counters) *rtp_counters = StreamDataCounters();
  if (rtx_counters) *rtx_counters = StreamDataCounters();
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

std::vector<ReportBlockData> ModuleRtpRtcpImpl::GetLatestReportBlockData() const {
  return rtcp_receiver_.GetLatestReportBlockData();
}

void ModuleRtpRtcpImpl::SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) {
  rtcp_sender_.SetRemb(bitrate_bps, std::move(ssrcs));
}

void ModuleRtpRtcpImpl::UnsetRemb() { rtcp_sender_.UnsetRemb(); }

bool ModuleRtpRtcpImpl::TimeToSendFullNackList(int64_t now) const {
  // Wait for a round trip (and a margin) before the same numbers are asked for again in full.
  int64_t rtt = rtt_ms();
  // The result goes in the average slot and the return code is not looked at: if rtt is still zero
  // afterwards, the default wait applies.
  if (rtt == 0) rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &rtt, nullptr, nullptr);
  const int64_t wait_time = rtt > 0 ? static_cast<int64_t>(kNackFullListRttFactor * rtt) + kNackFullListMarginMs
                                    : kDefaultExpectedRetransmissionTimeMs;
  // The comparison is strict. With a round trip of 100 ms, 155 ms after the last full list is
  // still too early and 156 ms is enough.
  return now - nack_last_time_sent_full_ms_ > wait_time;
}

// Sends the whole list when enough time has passed, otherwise only the part behind the last number
// sent. The list must run from oldest to newest. After sending up to 12, the list 10, 12, 13, 14
// yields just 13 and 14. A null or empty list returns -1.
int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size) {
  if (!nack_list || size == 0) return -1;
  uint16_t nack_length = size;
  uint16_t start_id = 0;
  int64_t now_ms = clock_->TimeInMilliseconds();
  if (TimeToSendFullNackList(now_ms)) {
    // Updated for full lists only, so a stream of partial ones can't put off the next full one.
    nack_last_time_sent_full_ms_ = now_ms;
  } else {
    // Only what is newer than the last number asked for.
    for (int i = nack_length - 1; i >= 0; --i) {
      // Matching by equality makes the wrap from 65535 to 0 harmless. If the number is no longer
      // in the list, start_id stays 0 and everything is sent.
      if (nack_list[i] == nack_last_seq_number_sent_) {
        start_id = static_cast<uint16_t>(i + 1);
        break;
      }
    }
    nack_length = static_cast<uint16_t>(size - start_id);
  }
  // The last number sent is also the last in the list, so there is nothing new to ask for. This
  // counts as a success.
  if (nack_length == 0) return 0;
  // start_id + nack_length equals size in both branches, so this is the newest number in the list.
  nack_last_seq_number_sent_ = nack_list[start_id + nack_length - 1];
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, nack_length, &nack_list[start_id]);
}

// Unlike SendNACK this keeps no record and applies no waiting time: the caller decides what to
// repeat and when.
void ModuleRtpRtcpImpl::SendNack(const std::vector<uint16_t>& sequence_numbers) {
  if (sequence_numbers.empty()) return;
  rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, static_cast<int32_t>(sequence_numbers.size()),
                        sequence_numbers.data());
}

void ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  if (!rtp_sender_) return;
  // Storing is what makes retransmission possible; with it disabled OnReceivedNack ignores
  // requests.
  rtp_sender_->packet_history.SetStorePacketsStatus(
      enable ? RtpPacketHistory::StorageMode::kStoreAndCull : RtpPacketHistory::StorageMode::kDisabled,
      number_to_store);
}

bool ModuleRtpRtcpImpl::StorePackets() const {
  return rtp_sender_ &&
         rtp_sender_->packet_history.GetStorageMode() != RtpPacketHistory::StorageMode::kDisabled;
}

void ModuleRtpRtcpImpl::SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets) {
  // Ownership of the packets passes to the RTCP sender.
  rtcp_sender_.SendCombinedRtcpPacket(std::move(rtcp_packets));
}

void ModuleRtpRtcpImpl::RequestKeyFrame() { SendPictureLossIndication(); }

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                          uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int64_t ModuleRtpRtcpImpl::NumDroppedRtcpPacketsForStats() const { return rtcp_receiver_.NumSkippedPackets(); }

RtcpPacketTypeCounter ModuleRtpRtcpImpl::ReceivedRtcpPacketTypeCounter() const {
  return rtcp_receiver_.GetPacketTypeCounter();
}

RtcpPacketTypeCounter ModuleRtpRtcpImpl::SentRtcpPacketTypeCounter() const { return rtcp_sender_.GetPacketTypeCounter(); }

std::optional<RtcpSenderReportStats> ModuleRtpRtcpImpl::GetSenderReportStats() const {
  return rtcp_receiver_.GetSenderReportStats();
}

void ModuleRtpRtcpImpl::OnRequestSendReport() { SendRTCP(kRtcpSr); }

void ModuleRtpRtcpImpl::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) {
  if (!rtp_sender_) return;
  // Without stored packets there is nothing to send again, so the request is dropped.
  if (!StorePackets() || nack_sequence_numbers.empty()) return;
  // Use the average round trip, or a default while none is known.
  int64_t rtt = rtt_ms();
  // Falls back to the average known to the receiver. The value may still be zero when it is passed
  // on.
  if (rtt == 0) rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &rtt, nullptr, nullptr);
  rtp_sender_->packet_generator->OnReceivedNack(nack_sequence_numbers, rtt);
}

// Does two things with each block: takes its round trip into the maximum, and passes on loss if
// the block is about this module's own SSRC.
void ModuleRtpRtcpImpl::OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) {
  if (!rtp_sender_) return;
  // A fresh round trip straight away, so the history and NACK timing follow the network quickly.
  int64_t max_rtt = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    // Declared inside the loop, so a failed lookup can't carry over the value of the previous
    // block.
    int64_t rtt = 0;
    if (rtcp_receiver_.RTT(block.sender_ssrc, &rtt, nullptr, nullptr, nullptr) == 0) max_rtt = std::max(max_rtt, rtt);
    // The sender's observer hears each report about our media.
    if (block.source_ssrc != SSRC()) continue;
    rtp_sender_->packet_generator->OnReceivedReportBlock(rtt, block.fraction_lost);
    // Not every block yields a loss figure; without one the active NACK level stays as it is.
    if (const std::optional<uint8_t> loss = active_nack_loss_.OnReportBlock(block)) {
      rtp_sender_->packet_generator->UpdateActiveNackLevel(*loss, static_cast<int>(rtt));
    }
  }
  // Zero would mean unknown, so it must not replace an earlier measurement.
  if (max_rtt > 0) set_rtt_ms(max_rtt);
}

int64_t ModuleRtpRtcpImpl::rtt_ms() const {
  MutexLock lock(&mutex_rtt_);
  return rtt_ms_;
}

// Stores the value and hands it to the packet history and the reliable RTCP timing, so the three
// stay in step.
void ModuleRtpRtcpImpl::set_rtt_ms(int64_t rtt_ms) {
  {
    // The lock covers only the stored number and is released before the calls into other objects,
    // so the mutex is never held while their code runs.
    MutexLock lock(&mutex_rtt_);
    rtt_ms_ = rtt_ms;
  }
  if (rtp_sender_) rtp_sender_->packet_history.SetRtt(rtt_ms);
  if (rtt_ms > 0) rtcp_sender_.SetReliableRtt(static_cast<int>(rtt_ms));
}

void ModuleRtpRtcpImpl::OnReceivedReliableRTCP(const std::vector<rtcp::RTCPReliablePacket>& packets,
                                               const std::vector<rtcp::RTCPReliableAck>& acks) {
  // Both lists go to the RTCP sender, the same object that sends due reliable payloads from
  // Process.
  rtcp_sender_.OnReceivedReliableRTCP(packets, acks);
}

void ModuleRtpRtcpImpl::RegisterReliableRTCPMonitor(ReliableRTCPMonitor* monitor) {
  rtcp_sender_.RegisterReliableRTCPMonitor(monitor);
}

// Serialises the layouts by hand and queues them as a reliable payload. The stream count comes
// first in two bytes, then 14 bytes for each stream: two fixed bytes and six 16-bit fields. Two
// streams make 2 + 2 * 14 = 30 bytes.
void ModuleRtpRtcpImpl::SendSimulcastStreams(const std::vector<SimulcastStreamLayout>& streams) {
  std::vector<uint8_t> payload;
  payload.reserve(2 + streams.size() * 14);
  // Writes the high byte first: 1280 is 0x0500 and goes out as 05 00. Only the low 16 bits are
  // kept, so values have to stay below 65536.
  auto u16 = [&payload](int64_t v) {
    payload.push_back(static_cast<uint8_t>(v >> 8));
    payload.push_back(static_cast<uint8_t>(v));
  };
  u16(static_cast<int64_t>(streams.size()));
  for (const SimulcastStreamLayout& stream : streams) {
    payload.push_back(0x00);
    payload.push_back(0x0E);
    u16(stream.width);
    u16(stream.height);
    u16(stream.max_framerate);
    // Bitrates go out in kilobits per second to fit 16 bits: 2500000 becomes 2500, or 09 C4. The
    // division drops any remainder below 1000.
    u16(stream.min_bitrate_bps / 1000);
    u16(stream.max_bitrate_bps / 1000);
    u16(stream.target_bitrate_bps / 1000);
  }
  rtcp_sender_.AddReliablePayload(rtcp::RTCPReliableType::kSimulcastStreams, payload);
}

void ModuleRtpRtcpImpl::OnTransportRecvLoss(uint32_t value) { rtcp_sender_.OnTransportRecvLoss(value); }

// The sequence number is the caller's to manage; the module passes it on and keeps no count. The
// same goes for pause and resume below.
void ModuleRtpRtcpImpl::SendUserRequestLayer(uint32_t layer, uint16_t sequence) {
  rtcp_sender_.SendUserRequestLayer(layer, sequence);
}

void ModuleRtpRtcpImpl::SendUserPauseOrResume(bool pause, uint16_t sequence) {
  rtcp_sender_.SendUserPauseOrResume(pause, sequence);
}

}  // namespace webrtc
