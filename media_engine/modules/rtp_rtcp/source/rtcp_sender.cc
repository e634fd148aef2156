/*
 * Turns stored stream state and pending feedback requests into RTCP packets and hands them to the
 * transport. Requests live as flags in report_flags_, set either by the Set and Send methods or by
 * the types passed to SendCompoundRTCP. ComputeCompoundRTCPPacket decides whether a report goes
 * along, calls the Build methods in a fixed order and fills a PacketContainer. All of that runs
 * under mutex_, while the sending itself happens after the lock is released. SendFeedbackPacket,
 * SendCombinedRtcpPacket and SendReliableDue bypass the flags. Nothing is sent until SetRTCPStatus
 * has moved method_ away from kOff.
 */
#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <algorithm>
#include <utility>

#include "api/call/transport.h"
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/compound_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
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
// The length of an SDES item is an 8-bit field, so a longer name could not be written to the
// packet.
constexpr size_t kMaxCnameLength = 255;
// Distinct NACKed numbers remembered for the unique-request count.
constexpr size_t kMaxNackedRecently = 10000;
// Used for the sender report's RTP time when no clock rate is known for the current video payload
// type.
constexpr int kVideoRtpRateKhz = 90;
}  // namespace

RTCPSender::FeedbackState::FeedbackState() = default;
RTCPSender::FeedbackState::FeedbackState(const FeedbackState&) = default;
RTCPSender::FeedbackState& RTCPSender::FeedbackState::operator=(const FeedbackState&) = default;
RTCPSender::FeedbackState::~FeedbackState() = default;

// Collects the packets of one report and sends them as one datagram, or several when they do not fit.
class RTCPSender::PacketContainer : public rtcp::CompoundPacket {
 public:
  // The transport is borrowed, not owned. It may be null, in which case nothing counts as sent.
  explicit PacketContainer(Transport* transport) : transport_(transport) {}

  // Returns the bytes the transport accepted, not the bytes built. A refused datagram adds
  // nothing, so 0 means that none got out.
  size_t SendPackets(size_t max_payload_length) {
    size_t bytes_sent = 0;
    // Build calls the lambda once for each finished datagram, so one refusal does not stop the
    // later ones.
    Build(max_payload_length, [&](rtc::ArrayView<const uint8_t> packet) {
      if (transport_ && transport_->SendRtcp(packet.data(), packet.size())) bytes_sent += packet.size();
    });
    return bytes_sent;
  }

 private:
  Transport* const transport_;
};

// A configured interval of 0 or less selects the default: 5000 ms for audio, 1000 ms for video.
// The random generator is seeded from the SSRC, so senders with different SSRCs draw different
// report times. The reliable channel starts under our own SSRC until SetRemoteSSRC gives it
// another.
RTCPSender::RTCPSender(const RtpRtcp::Configuration& config)
    : audio_(config.audio),
      ssrc_(config.local_media_ssrc),
      clock_(config.clock),
      transport_(config.outgoing_transport),
      receive_statistics_(config.receive_statistics),
      packet_type_counter_observer_(config.rtcp_packet_type_counter_observer),
      report_interval_ms_(config.rtcp_report_interval_ms > 0
                              ? config.rtcp_report_interval_ms
                              : (config.audio ? kDefaultAudioReportIntervalMs : kDefaultVideoReportIntervalMs)),
      xr_send_rrtr_(config.receiver_only && config.rtcp_xr_receiver_reference_time),
      random_(config.local_media_ssrc ? config.local_media_ssrc : 1),
      max_packet_size_(IP_PACKET_SIZE - 28),  // IPv4 and UDP headers.
      reliable_(config.local_media_ssrc),
      jitter_buffer_size_source_(config.jitter_buffer_size_source) {}

RTCPSender::~RTCPSender() = default;

RtcpMode RTCPSender::Status() const {
  MutexLock lock(&mutex_);
  return method_;
}

// Only the step from off to on schedules a report: with a 1000 ms interval it falls due 500 ms
// from now. Switching between compound and reduced-size mode keeps the schedule already running.
void RTCPSender::SetRTCPStatus(RtcpMode new_method) {
  MutexLock lock(&mutex_);
  if (method_ == RtcpMode::kOff && new_method != RtcpMode::kOff) {
    // First report after half an interval.
    next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + report_interval_ms_ / 2;
  }
  method_ = new_method;
}

bool RTCPSender::Sending() const {
  MutexLock lock(&mutex_);
  return sending_;
}

// Returns 0 when no BYE is needed, otherwise the result of SendRTCP. A repeated stop sends no
// second BYE, because sending_ is already false by then.
int32_t RTCPSender::SetSendingStatus(const FeedbackState& feedback_state, bool sending) {
  bool send_bye = false;
  {
    MutexLock lock(&mutex_);
    if (method_ != RtcpMode::kOff && sending_ && !sending) send_bye = true;
    sending_ = sending;
  }
  // SendRTCP takes mutex_ itself, so the block above must have released it. As sending_ is already
  // false, a report generated along with the BYE is a receiver report.
  if (send_bye) return SendRTCP(feedback_state, kRtcpBye);
  return 0;
}

void RTCPSender::SetTimestampOffset(uint32_t timestamp_offset) {
  MutexLock lock(&mutex_);
  timestamp_offset_ = timestamp_offset;
}

// BuildSR extrapolates from the pair stored here, so both values must describe the same frame.
// Without a payload type the previous one, and with it the clock rate used, stays in force.
void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms,
                                std::optional<int8_t> payload_type) {
  MutexLock lock(&mutex_);
  if (payload_type) last_payload_type_ = *payload_type;
  last_rtp_timestamp_ = rtp_timestamp;
  // Without a capture time the frame is taken as captured now.
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
}

// Rates are kept in kHz so that BuildSR can multiply them by milliseconds: 90000 Hz is stored as
// 90.
void RTCPSender::SetRtpClockRate(int8_t payload_type, int rtp_clock_rate_hz) {
  MutexLock lock(&mutex_);
  rtp_clock_rates_khz_[payload_type] = rtp_clock_rate_hz / 1000;
}

// The new SSRC also becomes the media SSRC of later PLI, FIR and NACK packets and the target of
// user requests.
void RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  MutexLock lock(&mutex_);
  remote_ssrc_ = ssrc;
  // The reliable channel speaks for the stream we receive once there is one.
  reliable_.SetSsrc(ssrc);
}

uint32_t RTCPSender::RemoteSSRC() const {
  MutexLock lock(&mutex_);
  return remote_ssrc_;
}

// A null name or one longer than 255 bytes returns -1 and leaves the earlier name in place. An
// empty name is accepted, and receiver reports then go out without an SDES.
int32_t RTCPSender::SetCNAME(const char* c_name) {
  if (!c_name) return -1;
  std::string cname(c_name);
  if (cname.size() > kMaxCnameLength) {
    RTC_LOG(LS_WARNING) << "CNAME of " << cname.size() << " bytes is too long.";
    return -1;
  }
  MutexLock lock(&mutex_);
  cname_ = cname;
  return 0;
}

void RTCPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  MutexLock lock(&mutex_);
  csrcs_ = csrcs;
}

// Sizes below 100 or above IP_PACKET_SIZE are ignored and the earlier limit stays. The limit is
// the one given to the packet builders as the largest datagram.
void RTCPSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  if (max_packet_size < 100 || max_packet_size > IP_PACKET_SIZE) return;
  MutexLock lock(&mutex_);
  max_packet_size_ = max_packet_size;
}

// Only answers the question; the caller has to send the report. The schedule moves on when
// ComputeCompoundRTCPPacket generates a report.
bool RTCPSender::TimeToSendRTCPReport(bool send_keyframe_before_rtp) const {
  MutexLock lock(&mutex_);
  if (method_ == RtcpMode::kOff) return false;
  int64_t now = clock_->TimeInMilliseconds();
  // A key frame request should go out ahead of the regular schedule.
  if (!audio_ && send_keyframe_before_rtp) now += report_interval_ms_;
  return now >= next_time_to_send_rtcp_;
}

int64_t RTCPSender::NextReportTimeMsForTesting() const {
  MutexLock lock(&mutex_);
  return next_time_to_send_rtcp_;
}

// The caller must hold mutex_, since both random_ and the schedule change. An interval of 5000 ms
// gives a delay between 2500 and 7500 ms.
void RTCPSender::SetNextReportTime(int64_t now_ms) {
  // Randomised in [0.5, 1.5] of the interval (RFC 3550 6.3.5), so reports of many senders do not line up.
  std::uniform_int_distribution<int> dist(report_interval_ms_ / 2, report_interval_ms_ * 3 / 2);
  next_time_to_send_rtcp_ = now_ms + dist(random_);
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type, int32_t nack_size,
                             const uint16_t* nack_list) {
  return SendCompoundRTCP(feedback_state, std::set<RTCPPacketType>{packet_type}, nack_size, nack_list);
}

// Returns 0 when at least one datagram was accepted or there was nothing to send, and -1 when RTCP
// is off or no datagram was accepted. The packet is built under the lock but sent outside it, so
// the size limit and the counters are copied out first.
int32_t RTCPSender::SendCompoundRTCP(const FeedbackState& feedback_state, const std::set<RTCPPacketType>& packet_types,
                                     int32_t nack_size, const uint16_t* nack_list) {
  PacketContainer container(transport_);
  size_t max_packet_size;
  RtcpPacketTypeCounter counter_after;
  bool counters_changed = false;
  {
    MutexLock lock(&mutex_);
    // The Build methods raise the counters as they run, so a copy from before is needed to tell
    // whether this call changed them.
    RtcpPacketTypeCounter before = packet_type_counter_;
    std::optional<int32_t> error =
        ComputeCompoundRTCPPacket(feedback_state, packet_types, nack_size, nack_list, &container);
    if (error) return *error;
    max_packet_size = max_packet_size_;
    counter_after = packet_type_counter_;
    // Comparing packet counts is enough for NACK, because BuildNACK raises nack_packets whenever
    // it raises the request counts.
    counters_changed = before.nack_packets != counter_after.nack_packets ||
                       before.pli_packets != counter_after.pli_packets ||
                       before.fir_packets != counter_after.fir_packets;
  }
  size_t bytes_sent = container.SendPackets(max_packet_size);
  // The observer is called without mutex_ held, so it can call back into methods that take the
  // lock, such as GetPacketTypeCounter. It receives the copy taken under the lock.
  if (counters_changed && packet_type_counter_observer_) {
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(ssrc_, counter_after);
  }
  return bytes_sent == 0 ? -1 : 0;
}

// The caller must hold mutex_. An empty optional means that out_packet has content to send; a
// value means there is nothing to send and is what the caller should return.
std::optional<int32_t> RTCPSender::ComputeCompoundRTCPPacket(const FeedbackState& feedback_state,
                                                             const std::set<RTCPPacketType>& packet_types,
                                                             int32_t nack_size, const uint16_t* nack_list,
                                                             PacketContainer* out_packet) {
  // Checked before any flag is set, so types requested while RTCP is off are not remembered for
  // later.
  if (method_ == RtcpMode::kOff) {
    RTC_LOG(LS_WARNING) << "Can't send RTCP while it is off.";
    return -1;
  }
  // Requested types are marked one-shot. A lasting REMB flag is not weakened by this, because
  // SetFlag keeps it lasting.
  SetFlags(packet_types, true);
  // Must run before the loop below, as it may fill the application slot and raise kRtcpApp for
  // this very packet.
  PrepareOwnApplicationReportsLocked();

  // In compound mode every packet carries a report; in reduced-size mode only when asked for.
  bool generate_report;
  if (IsFlagPresent(kRtcpSr) || IsFlagPresent(kRtcpRr)) {
    generate_report = true;
  } else {
    // In reduced-size mode a lone PLI request yields just feedback, while adding kRtcpReport also
    // brings an SR or RR. In compound mode the PLI always gets a report in front of it.
    generate_report = (ConsumeFlag(kRtcpReport) && method_ == RtcpMode::kReducedSize) ||
                      method_ == RtcpMode::kCompound;
    if (generate_report) SetFlag(sending_ ? kRtcpSr : kRtcpRr, true);
  }
  // Still needed when an SR or RR was requested explicitly, because that branch does not consume
  // the generic report flag.
  ConsumeFlag(kRtcpReport);
  // A sender report always brings an SDES, a receiver report only when a CNAME has been set.
  if (IsFlagPresent(kRtcpSr) || (IsFlagPresent(kRtcpRr) && !cname_.empty())) SetFlag(kRtcpSdes, true);
  // Feedback sent without a report leaves the schedule alone, so frequent NACKs in reduced-size
  // mode cannot push the regular report back.
  if (generate_report) SetNextReportTime(clock_->TimeInMilliseconds());
  // Extended reports serve two purposes: a receive-only side offers its own reference time, and
  // either side answers the reference times it received. One of the two reasons is enough.
  if (generate_report && ((xr_send_rrtr_ && !sending_) || !feedback_state.last_xr_rtis.empty()))
    SetFlag(kRtcpXrReceiverReferenceTime, true);

  // Report first (RFC 3550 6.1), BYE last.
  static constexpr uint32_t kOrder[] = {kRtcpSr,   kRtcpRr,          kRtcpSdes, kRtcpXrReceiverReferenceTime,
                                        kRtcpPli,  kRtcpFir,         kRtcpNack,
                                        kRtcpRemb, kRtcpApp,         kRtcpUserRequest,
                                        kRtcpRemoteSimulcastControl, kRtcpBye};
  // The array, not the order of the flag set, fixes the layout of the packet.
  for (uint32_t type : kOrder) {
    if (!IsFlagPresent(type)) continue;
    std::unique_ptr<rtcp::RtcpPacket> packet;
    switch (type) {
      case kRtcpSr: packet = BuildSR(feedback_state); break;
      case kRtcpRr: packet = BuildRR(feedback_state); break;
      case kRtcpSdes: packet = BuildSDES(feedback_state); break;
      case kRtcpPli: packet = BuildPLI(feedback_state); break;
      case kRtcpFir: packet = BuildFIR(feedback_state); break;
      case kRtcpNack: packet = BuildNACK(feedback_state, nack_size, nack_list); break;
      case kRtcpRemb: packet = BuildREMB(feedback_state); break;
      case kRtcpApp: packet = BuildAPP(feedback_state); break;
      case kRtcpBye: packet = BuildBYE(feedback_state); break;
      case kRtcpUserRequest: packet = BuildUserRequest(feedback_state); break;
      case kRtcpRemoteSimulcastControl: packet = BuildRemoteSimulcastControl(feedback_state); break;
      case kRtcpXrReceiverReferenceTime: packet = BuildExtendedReports(feedback_state); break;
    }
    // A builder may return null, for instance for a NACK without numbers. Nothing is appended
    // then, but a one-shot flag is still used up.
    if (packet) out_packet->Append(std::move(packet));
    // Volatile flags are sent once; REMB stays until unset.
    ConsumeFlag(type, false);
  }
  // Requests of kinds this sender does not build are dropped, not kept for later reports.
  for (auto it = report_flags_.begin(); it != report_flags_.end();) {
    it = it->is_volatile ? report_flags_.erase(it) : std::next(it);
  }
  // Reliable payloads that are due share this packet. They are appended after the loop, so they
  // can make a packet non-empty even when no builder produced anything.
  for (auto& reliable : reliable_.CollectDue(clock_->TimeInMilliseconds())) out_packet->Append(std::move(reliable));
  // Having nothing to send is not an error, so the caller gets 0 and not -1.
  if (out_packet->empty()) return 0;
  return std::nullopt;
}

// Returns no blocks without a statistics provider. The request is capped at the number of blocks
// one report can hold. While no sender report has arrived, both NTP fields are 0 and the last-SR
// and delay fields are not filled in here.
std::vector<rtcp::ReportBlock> RTCPSender::CreateReportBlocks(const FeedbackState& feedback_state) {
  std::vector<rtcp::ReportBlock> result;
  if (!receive_statistics_) return result;
  result = receive_statistics_->RtcpReportBlocks(rtcp::ReceiverReport::kMaxNumberOfReportBlocks);
  if (!result.empty() && (feedback_state.last_rr_ntp_secs != 0 || feedback_state.last_rr_ntp_frac != 0)) {
    // Delay since the remote sender report arrived, for its round-trip measurement.
    uint32_t now = CompactNtp(clock_->CurrentNtpTime());
    uint32_t receive_time = CompactNtp(NtpTime(feedback_state.last_rr_ntp_secs, feedback_state.last_rr_ntp_frac));
    // Compact NTP counts in units of 1/65536 second, so a report that arrived 2.5 s ago gives
    // 163840. Unsigned subtraction keeps the result right when the compact clock wraps between the
    // two times.
    uint32_t delay_since_last_sr = now - receive_time;
    for (rtcp::ReportBlock& block : result) {
      block.SetLastSr(feedback_state.remote_sr);
      block.SetDelayLastSr(delay_since_last_sr);
    }
  }
  return result;
}

// The NTP time and the RTP time in the report must describe the same moment, since receivers use
// the pair to map RTP time to wall-clock time and to synchronise streams.
std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildSR(const FeedbackState& feedback_state) {
  int rtp_rate_khz = audio_ ? kBogusRtpRateForAudioRtcp / 1000 : kVideoRtpRateKhz;
  auto rate = rtp_clock_rates_khz_.find(last_payload_type_);
  // A missing or zero rate, such as one set below 1000 Hz, leaves the audio or video fallback in
  // use.
  if (rate != rtp_clock_rates_khz_.end() && rate->second > 0) rtp_rate_khz = rate->second;
  int64_t now_ms = clock_->TimeInMilliseconds();
  // Before the first frame the capture time is -1 and no time is added. With a frame captured 20
  // ms ago at 90 kHz, the RTP time moves on by 1800. The sum is unsigned and wraps as RTP
  // timestamps do.
  int64_t since_frame_ms = last_frame_capture_time_ms_ < 0 ? 0 : now_ms - last_frame_capture_time_ms_;
  // RTP time of this very moment, extrapolated from the newest frame.
  uint32_t rtp_timestamp =
      timestamp_offset_ + last_rtp_timestamp_ + static_cast<uint32_t>(since_frame_ms * rtp_rate_khz);

  auto report = std::make_unique<rtcp::SenderReport>();
  report->SetSenderSsrc(ssrc_);
  report->SetNtp(clock_->CurrentNtpTime());
  report->SetRtpTimestamp(rtp_timestamp);
  report->SetPacketCount(feedback_state.packets_sent);
  report->SetOctetCount(static_cast<uint32_t>(feedback_state.media_bytes_sent));
  report->SetReportBlocks(CreateReportBlocks(feedback_state));
  return report;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildRR(const FeedbackState& feedback_state) {
  auto report = std::make_unique<rtcp::ReceiverReport>();
  report->SetSenderSsrc(ssrc_);
  report->SetReportBlocks(CreateReportBlocks(feedback_state));
  return report;
}

// A side that is sending leaves out the reference time, so its packet carries only the answers to
// times it received.
std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildExtendedReports(const FeedbackState& feedback_state) {
  auto xr = std::make_unique<rtcp::ExtendedReports>();
  xr->SetSenderSsrc(ssrc_);
  if (xr_send_rrtr_ && !sending_) xr->SetRrtr(clock_->CurrentNtpTime());
  for (const rtcp::ReceiveTimeInfo& info : feedback_state.last_xr_rtis) {
    // Adding stops at the first refused item; those already added still go out.
    if (!xr->AddDlrrItem(info)) break;
  }
  return xr;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildSDES(const FeedbackState&) {
  auto sdes = std::make_unique<rtcp::Sdes>();
  sdes->AddCName(ssrc_, cname_);
  return sdes;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildPLI(const FeedbackState&) {
  auto pli = std::make_unique<rtcp::Pli>();
  pli->SetSenderSsrc(ssrc_);
  pli->SetMediaSsrc(remote_ssrc_);
  ++packet_type_counter_.pli_packets;
  // A value of -1 means that no feedback has been counted yet. PLI, FIR and NACK share this field,
  // so it holds the time of whichever was built first.
  if (packet_type_counter_.first_packet_time_ms == -1)
    packet_type_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();
  return pli;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildFIR(const FeedbackState&) {
  // Each new request has a new sequence number (RFC 5104 4.3.1.1).
  ++sequence_number_fir_;
  auto fir = std::make_unique<rtcp::Fir>();
  fir->SetSenderSsrc(ssrc_);
  fir->AddRequestTo(remote_ssrc_, sequence_number_fir_);
  ++packet_type_counter_.fir_packets;
  if (packet_type_counter_.first_packet_time_ms == -1)
    packet_type_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();
  return fir;
}

// The bitrate and SSRCs are read at build time, so while the REMB flag lasts each packet carries
// the newest estimate.
std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildREMB(const FeedbackState&) {
  auto remb = std::make_unique<rtcp::Remb>();
  remb->SetSenderSsrc(ssrc_);
  remb->SetBitrateBps(remb_bitrate_);
  remb->SetSsrcs(remb_ssrcs_);
  return remb;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildAPP(const FeedbackState&) {
  // kRtcpApp can be requested directly without any data in the slot; no packet is built then.
  if (!app_ready_) return nullptr;
  auto app = std::make_unique<rtcp::App>();
  app->SetSenderSsrc(ssrc_);
  app->SetSubType(app_sub_type_);
  app->SetName(app_name_);
  app->SetData(app_data_.data(), app_data_.size());
  // Frees the slot, so the same data is not sent a second time.
  app_ready_ = false;
  return app;
}

// An empty or null list yields no packet and changes no counter.
std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildNACK(const FeedbackState&, int32_t nack_size,
                                                        const uint16_t* nack_list) {
  if (nack_size <= 0 || !nack_list) return nullptr;
  auto nack = std::make_unique<rtcp::Nack>();
  nack->SetSenderSsrc(ssrc_);
  nack->SetMediaSsrc(remote_ssrc_);
  nack->SetPacketIds(nack_list, static_cast<size_t>(nack_size));
  ++packet_type_counter_.nack_packets;
  packet_type_counter_.nack_requests += static_cast<uint32_t>(nack_size);
  // The check comes before the insertion, so the set can exceed the limit by up to one list. After
  // clearing, a number NACKed earlier counts as unique again.
  if (nacked_recently_.size() > kMaxNackedRecently) nacked_recently_.clear();
  for (int32_t i = 0; i < nack_size; ++i) {
    // insert reports false for a number already in the set. Asking for 5, 6 and then 6, 7 gives
    // four requests but three unique ones.
    if (nacked_recently_.insert(nack_list[i]).second) ++packet_type_counter_.unique_nack_requests;
  }
  if (packet_type_counter_.first_packet_time_ms == -1)
    packet_type_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();
  return nack;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildBYE(const FeedbackState&) {
  auto bye = std::make_unique<rtcp::Bye>();
  bye->SetSenderSsrc(ssrc_);
  bye->SetCsrcs(csrcs_);
  return bye;
}

// Builds the packet from the newest stored request. If no layer, pause or resume request matches
// the stored type, nothing is sent.
std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildUserRequest(const FeedbackState&) {
  if (user_request_type_ == rtcp::UserRequest::kSetLayer) {
    auto request = std::make_unique<rtcp::UserRequestLayer>(user_request_sequence_);
    request->AddEntry(remote_ssrc_, user_request_layer_);
    return request;
  }
  if (user_request_type_ == rtcp::UserRequest::kPause || user_request_type_ == rtcp::UserRequest::kResume) {
    auto request = std::make_unique<rtcp::UserPauseOrResume>(user_request_pause_, user_request_sequence_);
    request->AddEntry(remote_ssrc_);
    return request;
  }
  return nullptr;
}

std::unique_ptr<rtcp::RtcpPacket> RTCPSender::BuildRemoteSimulcastControl(const FeedbackState&) {
  auto control = std::make_unique<rtcp::RemoteSimulcastControl>();
  control->SetSenderSsrc(ssrc_);
  return control;
}

// Replaces a request still waiting to go out, even one of another kind, since all share the same
// fields.
void RTCPSender::SendUserRequestLayer(uint32_t layer, uint16_t sequence) {
  MutexLock lock(&mutex_);
  user_request_type_ = rtcp::UserRequest::kSetLayer;
  user_request_layer_ = static_cast<uint16_t>(layer);
  user_request_sequence_ = sequence;
  SetFlag(kRtcpUserRequest, true);
  // Makes TimeToSendRTCPReport return true from now on; nothing is sent from here.
  next_time_to_send_rtcp_ = clock_->TimeInMilliseconds();
}

// Unlike a layer request, this leaves the schedule unchanged, so the request waits for the next
// compound packet, whether a regular report or other feedback.
void RTCPSender::SendUserPauseOrResume(bool pause, uint16_t sequence) {
  MutexLock lock(&mutex_);
  user_request_type_ = pause ? rtcp::UserRequest::kPause : rtcp::UserRequest::kResume;
  user_request_pause_ = pause;
  user_request_sequence_ = sequence;
  SetFlag(kRtcpUserRequest, true);
}

namespace {
// Writes the lowest byte first whatever the byte order of the host: 0x12345678 becomes 78 56 34
// 12.
std::vector<uint8_t> LittleEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}
}  // namespace

// The caller must hold mutex_. Both reports use the single application slot, so one packet carries
// at most one of them.
void RTCPSender::PrepareOwnApplicationReportsLocked() {
  constexpr uint32_t kLoggedJitterBufferSize = 1000;
  constexpr int64_t kJitterBufferLogIntervalMs = 1000;
  // A waiting loss value suppresses the jitter-buffer report for this packet. Without that the
  // size, refilled on every call while not sending, would keep the slot occupied and the loss
  // value would never get its turn.
  if (!sending_ && jitter_buffer_size_source_ && !recv_loss_pending_) {
    const RTCPJBSizeInterface::JitterBufferSize jb = jitter_buffer_size_source_->GetJitterBufferSize();
    const int64_t now = clock_->TimeInMilliseconds();
    // Limits the log to sizes above 1000 and to one line in just over a second. The report itself
    // goes out for any size.
    if (jb.size > kLoggedJitterBufferSize &&
        (last_jitter_buffer_log_ms_ < 0 || now - last_jitter_buffer_log_ms_ > kJitterBufferLogIntervalMs)) {
      last_jitter_buffer_log_ms_ = now;
      RTC_LOG(LS_INFO) << "[JitterBuffer] " << jitter_buffer_size_source_->JitterBufferKind() << " Ssrc:" << jb.ssrc
                       << " JBSize:" << jb.size << " PeerId:" << jb.peer_id;
    }
    // The media server reads this data little-endian; the name field carries the SSRC.
    app_sub_type_ = rtcp::kZrtcJitterBufferSize;
    app_name_ = jb.ssrc;
    app_data_ = LittleEndian32(jb.size);
    app_ready_ = true;
    SetFlag(kRtcpApp, true);
  }
  // If other application data already holds the slot, the loss value stays pending and is tried
  // again with the next compound packet.
  if (!IsFlagPresent(kRtcpApp) && recv_loss_pending_) {
    app_sub_type_ = rtcp::kZrtcTransportRecvLoss;
    app_name_ = 0;
    app_data_ = LittleEndian32(recv_loss_value_);
    app_ready_ = true;
    SetFlag(kRtcpApp, true);
    recv_loss_pending_ = false;
  }
}

// Only stores the value. A newer one overwrites a value that has not been sent yet, so the latest
// is the one reported.
void RTCPSender::OnTransportRecvLoss(uint32_t value) {
  MutexLock lock(&mutex_);
  recv_loss_present_ = true;
  recv_loss_value_ = value;
  recv_loss_pending_ = true;
}

void RTCPSender::RegisterReliableRTCPMonitor(ReliableRTCPMonitor* monitor) {
  MutexLock lock(&mutex_);
  reliable_.RegisterMonitor(monitor);
}

void RTCPSender::AddReliablePayload(rtcp::RTCPReliableType type, rtc::ArrayView<const uint8_t> payload) {
  MutexLock lock(&mutex_);
  reliable_.AddPayload(type, payload);
}

void RTCPSender::SetReliableRtt(int rtt_ms) {
  MutexLock lock(&mutex_);
  reliable_.SetRtt(rtt_ms);
}

// The choice of SSRC matches the one the reliable channel was given: our own at construction, the
// remote one after SetRemoteSSRC.
void RTCPSender::OnReceivedReliableRTCP(const std::vector<rtcp::RTCPReliablePacket>& packets,
                                        const std::vector<rtcp::RTCPReliableAck>& acks) {
  MutexLock lock(&mutex_);
  reliable_.OnReceived(remote_ssrc_ != 0 ? remote_ssrc_ : ssrc_, packets, acks);
}

// The return value tells whether something was due, not whether the transport accepted it. As no
// report is generated, the regular schedule stays as it is.
bool RTCPSender::SendReliableDue() {
  PacketContainer container(transport_);
  size_t max_packet_size;
  RtcpPacketTypeCounter counter;
  {
    MutexLock lock(&mutex_);
    if (method_ == RtcpMode::kOff) return false;
    for (auto& packet : reliable_.CollectDue(clock_->TimeInMilliseconds())) container.Append(std::move(packet));
    if (container.empty()) return false;
    max_packet_size = max_packet_size_;
    counter = packet_type_counter_;
  }
  container.SendPackets(max_packet_size);
  if (packet_type_counter_observer_) packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(ssrc_, counter);
  return true;
}

void RTCPSender::SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) {
  MutexLock lock(&mutex_);
  remb_bitrate_ = bitrate_bps;
  remb_ssrcs_ = std::move(ssrcs);
  // Lasting flag: the estimate is repeated in every compound packet until UnsetRemb.
  SetFlag(kRtcpRemb, false);
  // A new estimate should not wait for the regular report.
  next_time_to_send_rtcp_ = clock_->TimeInMilliseconds();
}

void RTCPSender::UnsetRemb() {
  MutexLock lock(&mutex_);
  // Must be forced, because an ordinary consume leaves a lasting flag in place.
  ConsumeFlag(kRtcpRemb, true);
}

// Only fills the slot; the data leaves with the next compound packet. Invalid input returns -1 and
// leaves the slot untouched. The sub-type is a 5-bit field, hence the limit of 31, and RTCP
// packets are counted in 32-bit words, hence the multiple of 4. A length of 0 may come with a null
// pointer.
int32_t RTCPSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                               uint16_t length) {
  if (sub_type > 31 || length % 4 != 0 || (length > 0 && !data)) {
    RTC_LOG(LS_WARNING) << "Invalid application data: sub-type " << static_cast<int>(sub_type) << ", " << length
                        << " bytes (must be a multiple of 4).";
    return -1;
  }
  MutexLock lock(&mutex_);
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_data_.assign(data, data + length);
  app_ready_ = true;
  SetFlag(kRtcpApp, true);
  return 0;
}

// Goes past the flags, the report schedule and the packet counters. Returns true once the
// transport has accepted at least one datagram, even if others were refused.
bool RTCPSender::SendFeedbackPacket(const rtcp::TransportFeedback& packet) {
  size_t max_packet_size;
  {
    MutexLock lock(&mutex_);
    if (method_ == RtcpMode::kOff) return false;
    max_packet_size = max_packet_size_;
  }
  bool sent = false;
  packet.Build(max_packet_size, [&](rtc::ArrayView<const uint8_t> data) {
    if (transport_ && transport_->SendRtcp(data.data(), data.size())) sent = true;
  });
  return sent;
}

// Takes ownership of the packets, skips null entries and sets our SSRC as sender on the rest. They
// go out in the order given, with no report added and no counter raised.
void RTCPSender::SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> rtcp_packets) {
  size_t max_packet_size;
  {
    MutexLock lock(&mutex_);
    if (method_ == RtcpMode::kOff) {
      RTC_LOG(LS_WARNING) << "Can't send RTCP while it is off.";
      return;
    }
    max_packet_size = max_packet_size_;
  }
  PacketContainer container(transport_);
  for (auto& packet : rtcp_packets) {
    if (!packet) continue;
    packet->SetSenderSsrc(ssrc_);
    container.Append(std::move(packet));
  }
  if (!container.empty()) container.SendPackets(max_packet_size);
}

RtcpPacketTypeCounter RTCPSender::GetPacketTypeCounter() const {
  MutexLock lock(&mutex_);
  return packet_type_counter_;
}

// Flags compare by type alone, so the lookup finds an entry whether it is lasting or not and a
// type is held only once. Elements of a set are constant, so changing the kind means erasing and
// inserting again.
void RTCPSender::SetFlag(uint32_t type, bool is_volatile) {
  auto it = report_flags_.find(ReportFlag(type, false));
  if (it != report_flags_.end()) {
    // A lasting flag stays lasting; a one-shot one becomes lasting when asked so.
    if (is_volatile || !it->is_volatile) return;
    report_flags_.erase(it);
  }
  report_flags_.insert(ReportFlag(type, is_volatile));
}

void RTCPSender::SetFlags(const std::set<RTCPPacketType>& types, bool is_volatile) {
  for (RTCPPacketType type : types) SetFlag(type, is_volatile);
}

bool RTCPSender::IsFlagPresent(uint32_t type) const {
  return report_flags_.find(ReportFlag(type, false)) != report_flags_.end();
}

// Returns whether the flag was present, not whether it was removed: a lasting flag gives true and
// stays unless forced.
bool RTCPSender::ConsumeFlag(uint32_t type, bool forced) {
  auto it = report_flags_.find(ReportFlag(type, false));
  if (it == report_flags_.end()) return false;
  if (it->is_volatile || forced) report_flags_.erase(it);
  return true;
}

bool RTCPSender::AllVolatileFlagsConsumed() const {
  for (const ReportFlag& flag : report_flags_) {
    if (flag.is_volatile) return false;
  }
  return true;
}

}  // namespace webrtc
