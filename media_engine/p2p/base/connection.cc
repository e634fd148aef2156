/*
 * Keeps one ICE candidate pair alive and judges its quality. Ping sends a STUN check and records
 * it; the answer comes in through OnReadPacket, is matched by the request manager and returns to
 * OnConnectionRequestResponse, which updates RTT, loss and write state. UpdateState turns missing
 * answers into unreliable, pruned and finally destroyed pairs. The measurements feed
 * EvaluateSwitch, which tells whether this pair should replace the selected one. A second socket
 * can be tried when the first stops answering. Delayed pruning and deletion run as messages on the
 * port's thread.
 */
#include "p2p/base/connection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"

namespace cricket {

namespace {

// Connections made by one process are numbered for logs.
uint32_t NextConnectionId() {
  // Atomic, so connections made on different threads still get different numbers.
  static std::atomic<uint32_t> next{1};
  return next++;
}

// The letters are the write-state flag in ToString: a pair that is connected, receiving, writable
// and not pruned reads "CRW-".
const char* WriteStateName(Connection::WriteState s) {
  switch (s) {
    case Connection::STATE_WRITABLE:
      return "W";
    case Connection::STATE_WRITE_UNRELIABLE:
      return "w";
    case Connection::STATE_WRITE_INIT:
      return "-";
    case Connection::STATE_WRITE_TIMEOUT:
      return "x";
  }
  return "?";
}

// Answered checks before a connection's pings may be spread out.
constexpr int kMinRttSamplesForStable = 3;
// Check type preferences of PRIORITY: a local TCP candidate's, any other's.
constexpr uint32_t kTcpCheckTypePreference = 80;
constexpr uint32_t kCheckTypePreference = 110;
// Every 20th switch request is logged.
constexpr uint32_t kSwitchRequestLogEvery = 20;
// A send interruption longer than this tells the observer and counts in EffectiveRtt.
constexpr int64_t kInterruptReportMs = 100;
// Applies once sending works again, when OnDataSendResult logs how long the interruption lasted.
constexpr int64_t kInterruptLogMs = 500;

// Several values share one attribute type, so a message may carry it more than once; the tag
// packed in with the value is what the reader looks it up by.
void AddTagged(StunMessage* msg, uint32_t tag, uint32_t value) {
  msg->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, MakeTaggedUInt64(tag, value)));
}

// A configured threshold, or the built-in one when the configuration leaves it at 0 or below.
int PositiveOr(int64_t configured, int builtin) {
  // The cap comes before the cast, which would otherwise cut off high bits: 0 and -5 give the
  // built-in value, 5000000000 gives 2147483647.
  return configured > 0 ? static_cast<int>(std::min<int64_t>(configured, std::numeric_limits<int>::max())) : builtin;
}

// The built-in values are the struct's own initialisers, passed in as the fallback of each
// PositiveOr. The constructor calls this once per connection, so a later configuration change does
// not reach the thresholds of existing ones.
ConnectionSwitchThresholds ReadSwitchThresholds() {
  const ZRtcGlobalConfig* c = ZRtcGlobalConfig::Instance();
  ConnectionSwitchThresholds t;
  t.select_interrupt = PositiveOr(c->scc_select_interrupt_threshold, t.select_interrupt);
  t.current_rtt_best = PositiveOr(c->scc_current_rtt_best_threshold, t.current_rtt_best);
  t.current_loss_best = PositiveOr(c->scc_current_loss_best_threshold, t.current_loss_best);
  t.select_lr_rtt_bad = PositiveOr(c->scc_select_lr_rtt_bad_threshold, t.select_lr_rtt_bad);
  t.select_lr_loss_bad = PositiveOr(c->scc_select_lr_loss_bad_threshold, t.select_lr_loss_bad);
  t.select_rtt_bad = PositiveOr(c->scc_select_rtt_bad_threshold, t.select_rtt_bad);
  t.select_loss_bad = PositiveOr(c->scc_select_loss_bad_threshold, t.select_loss_bad);
  t.select_rtt_large = PositiveOr(c->scc_select_rtt_large_threshold, t.select_rtt_large);
  t.select_rtt_large_mult = PositiveOr(c->scc_select_rtt_large_mult, t.select_rtt_large_mult);
  t.current_rtt = PositiveOr(c->scc_current_rtt_threshold, t.current_rtt);
  // These four are copied as they stand, so a 0 here is taken literally and does not fall back to
  // a built-in value.
  t.optimize_connect_select_logic = c->optimize_connect_select_logic;
  t.optimize_connect_select_score_threshold = c->optimize_connect_select_score_threshold;
  t.optimize_connect_select_score_threshold_min = c->optimize_connect_select_score_threshold_min;
  t.select_score_change_threshold = c->select_score_change_threshold;
  return t;
}

}  // namespace

// ---- ConnectionRequest ----

ConnectionRequest::ConnectionRequest(Connection* connection, const rtc::PtpReply& reply)
    : StunRequest(new IceMessage()), connection_(connection), ptp_reply_(reply) {
  // The transaction id ties an answer to its check: Ping stores it in both of its records, and the
  // response handler searches them for it.
  mutable_msg()->SetTransactionID(rtc::CreateRandomString(kStunTransactionIdLength));
}

void ConnectionRequest::AddHead(StunMessage* request) {
  Port* port = connection_->port();
  request->SetType(STUN_BINDING_REQUEST);
  // RFC 8445 section 7.2.2: "<remote ufrag>:<local ufrag>".
  request->AddAttribute(std::make_unique<StunByteStringAttribute>(
      STUN_ATTR_USERNAME, connection_->remote_candidate().username() + ":" + port->username_fragment()));
  if (port->send_retransmit_count_attribute()) {
    // The check itself is already among the unanswered ones.
    const size_t unanswered = connection_->pings_since_last_response().size();
    // With three records, the newest being this check, the attribute is 2. The test for zero keeps
    // the unsigned subtraction from wrapping when no ping is outstanding, which can happen for a
    // check sent by OnSecondSocketReady.
    request->AddAttribute(std::make_unique<StunUInt32Attribute>(
        STUN_ATTR_RETRANSMIT_COUNT, static_cast<uint32_t>(unanswered > 0 ? unanswered - 1 : 0)));
  }
}

// The order is fixed: AddTail signs the message, so the path id and the clock reply have to be in
// before it.
void ConnectionRequest::Prepare(StunMessage* request) {
  AddHead(request);
  AddTagged(request, STUN_TAG_PATH_ID, connection_->path_id());
  if (ptp_reply_.present) {
    AddTagged(request, ptp_reply_.type == rtc::PtpTimer::kEndMarker ? STUN_TAG_PTP_END : STUN_TAG_PTP_DELAY_REQUEST,
              static_cast<uint32_t>(ptp_reply_.value));
  }
  AddTail(request);
}

void ConnectionRequest::AddTail(StunMessage* request) {
  Port* port = connection_->port();
  // The network id goes in the upper 16 bits and the cost in the lower: id 3 with cost 10 gives
  // 0x0003000A.
  uint32_t network_info = (static_cast<uint32_t>(connection_->local_candidate().network_id()) << 16) |
                          connection_->local_candidate().network_cost();
  request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NETWORK_INFO, network_info));
  if (connection_->last_ping_id_received() &&
      webrtc::field_trial::IsEnabled("WebRTC-PiggybackIceCheckAcknowledgement")) {
    request->AddAttribute(
        std::make_unique<StunByteStringAttribute>(STUN_ATTR_LAST_ICE_CHECK_RECEIVED, *connection_->last_ping_id_received()));
  }
  // Kept with the request so that a 487 answer can be compared with the role at the time it
  // arrives; see OnConnectionRequestErrorResponse.
  sent_role_ = port->GetIceRole();
  if (sent_role_ == ICEROLE_CONTROLLING) {
    request->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, port->IceTiebreaker()));
    if (connection_->use_candidate_attr())
      request->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE, 0));
    // The nomination is repeated in each check until an answer acknowledges this very value, so a
    // lost check does not lose it.
    if (connection_->nomination() != 0 && connection_->nomination() != connection_->acked_nomination())
      request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NOMINATION, connection_->nomination()));
  } else if (sent_role_ == ICEROLE_CONTROLLED) {
    request->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLED, port->IceTiebreaker()));
  }
  // The priority a peer-reflexive candidate learnt from this check would get (RFC 8445 section 7.1.1).
  const uint32_t type_preference =
      connection_->local_candidate().protocol() == TCP_PROTOCOL_NAME ? kTcpCheckTypePreference : kCheckTypePreference;
  // The type preference replaces the top byte and the rest is kept: a UDP candidate of priority
  // 0x7E7F1EFF is announced as 0x6E7F1EFF, since 110 is 0x6E.
  const uint32_t prflx_priority = (type_preference << 24) | (connection_->local_candidate().priority() & 0x00FFFFFF);
  request->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, prflx_priority));
  // The hook for subclasses sits before the integrity attribute so that what they add is signed
  // too. FINGERPRINT has to be last because it covers the whole message before it. The key is the
  // remote password, which the peer checks against its own.
  AddExtraAttributes(request);
  request->AddMessageIntegrity(connection_->remote_candidate().password());
  request->AddFingerprint();
}

SwitchConnectionRequest::SwitchConnectionRequest(Connection* connection, const rtc::PtpReply& reply,
                                                 uint32_t switch_id, std::optional<int> inactive_timeout)
    : ConnectionRequest(connection, reply), switch_id_(switch_id), inactive_timeout_(inactive_timeout) {}

// The switch id travels in the check itself and is acknowledged by a tagged value in the answer.
// The inactive timeout is left out when none was given.
void SwitchConnectionRequest::AddExtraAttributes(StunMessage* request) {
  AddTagged(request, STUN_TAG_SWITCH_REQUEST, switch_id_);
  if (inactive_timeout_) AddTagged(request, STUN_TAG_INACTIVE_TIMEOUT, static_cast<uint32_t>(*inactive_timeout_));
}

SecondSocketRequest::SecondSocketRequest(Connection* connection) : ConnectionRequest(connection) {}

void SecondSocketRequest::Prepare(StunMessage* request) {
  AddHead(request);
  const std::optional<uint64_t>& ids = connection()->second_socket_ids();
  if (!ids) {
    // Nothing names the path: the request manager times it out at its first turn instead of sending it.
    set_timed_out();
    return;
  }
  // The low half of the ids is the path id announced for the second socket, in place of the
  // connection's own; the high half is the switch id used later. 0x0000000500000009 means path 9,
  // switch 5.
  AddTagged(request, STUN_TAG_PATH_ID, static_cast<uint32_t>(*ids));
  AddTail(request);
  RTC_LOG(LS_INFO) << connection()->ToString() << " SecondSocket Send SecondSocketRequest:"
                   << static_cast<uint32_t>(*ids >> 32) << ":" << static_cast<uint32_t>(*ids);
}

void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(this, response);
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnConnectionRequestErrorResponse(this, response);
}

void ConnectionRequest::OnTimeout() { connection_->OnConnectionRequestTimeout(this); }

void ConnectionRequest::OnSent() {
  connection_->OnConnectionRequestSent(this);
  // Each check is sent once: a lost one is replaced by the next ping, not retransmitted.
  count_ += 1;
  set_timed_out();
}

// As a check goes out once, this is how long its answer is awaited, not a gap between
// retransmissions.
int ConnectionRequest::resend_delay() { return CONNECTION_RESPONSE_TIMEOUT; }

// ---- Connection ----

Connection::Connection(Port* port, size_t index, uint32_t path_id, const Candidate& remote_candidate)
    : port_(port),
      local_candidate_index_(index),
      remote_candidate_(remote_candidate),
      requests_(port->thread()),
      id_(NextConnectionId()),
      path_id_(path_id),
      thresholds_(ReadSwitchThresholds()),
      time_created_ms_(rtc::TimeMillis()) {
  // These settings are copied at creation, so a connection keeps the values it was born with.
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  light_load_period_ = config->light_load_period;
  light_load_threshold_ = config->light_load_network_score_threshold;
  light_load_detect_ = config->enable_light_load_detect;
  open_second_socket_ = config->open_second_socket;
  requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
  port_->SignalSecondSocketReady.connect(this, &Connection::OnSecondSocketReady);
  // The callback captures this; the trace is a member, so it is destroyed together with the
  // connection.
  quality_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kNetWork,
      [this] {
        std::ostringstream ss;
        ss << "Connection: " << ToString(true) << " rtt:" << rtt() << "-" << EffectiveRtt()
           << " Loss:" << loss_percentage() << " " << LossInfoString();
        return ss.str();
      },
      port_->thread());
  RTC_LOG(LS_INFO) << ToString() << ": connection created";
}

Connection::~Connection() = default;

// The candidate is looked up by index because the port's list can grow and
// MaybeUpdateLocalCandidate may point the pair at another entry. The index has to be valid from
// construction on, since even ToString uses it.
const Candidate& Connection::local_candidate() const {
  RTC_DCHECK(local_candidate_index_ < port_->Candidates().size());
  return port_->Candidates()[local_candidate_index_];
}

uint64_t Connection::priority() const {
  // RFC 8445 section 6.1.2.3, G the controlling agent's candidate priority, D the controlled's.
  IceRole role = port_->GetIceRole();
  uint64_t g = 0;
  uint64_t d = 0;
  // A role other than controlled puts the local candidate in G's place.
  if (role == ICEROLE_CONTROLLED) {
    g = remote_candidate_.priority();
    d = local_candidate().priority();
  } else {
    g = local_candidate().priority();
    d = remote_candidate_.priority();
  }
  // Both ends have to compute the same order. With G = 100 and D = 200 the result is 100 * 2^32 +
  // 400 = 429496730000; with the two swapped it is one more, which breaks the tie. The 64-bit
  // operands are needed for the shift.
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// Two clocks decide. A pair that has received something dies when it has been silent for the
// receive timeout; one that has not is spared while active and is then measured from its creation.
bool Connection::dead(int64_t now) const {
  if (last_received() > 0) {
    if (last_received() + DEAD_CONNECTION_RECEIVE_TIMEOUT < now) {
      RTC_LOG(LS_INFO) << "[NetWork] >> connection dead for timeout " << ToString();
      return true;
    }
    return false;
  }
  if (active()) return false;
  // Never heard from: kept a while after it timed out, in case the remote side's checks still arrive.
  return now > time_created_ms_ + MIN_CONNECTION_LIFETIME;
}

// Needs enough answered checks and no check waiting unusually long. With an RTT of 100 ms the
// oldest unanswered one may be 200 ms old, or MINIMUM_RTT if that is longer.
bool Connection::stable(int64_t now) const {
  if (rtt_samples_ < kMinRttSamplesForStable) return false;
  if (pings_since_last_response_.empty()) return true;
  return now - pings_since_last_response_.front().sent_time <= std::max(2 * rtt_, MINIMUM_RTT);
}

// The newest of data, checks and answers; callers take 0 to mean that nothing has arrived yet.
int64_t Connection::last_received() const {
  return std::max(last_data_received_, std::max(last_ping_received_, last_ping_response_received_));
}

// Fills gaps and overwrites nothing. The password is taken when the ufrag matches and none is
// known; until there is one, HandleStunMessage drops the answers to our checks.
void Connection::MaybeSetRemoteIceParameters(const IceParameters& params, uint32_t generation) {
  if (remote_candidate_.username().empty()) remote_candidate_.set_username(params.ufrag);
  if (remote_candidate_.username() == params.ufrag && remote_candidate_.password().empty()) {
    remote_candidate_.set_password(params.pwd);
    remote_candidate_.set_generation(generation);
  }
}

bool Connection::MaybeUpdatePeerReflexiveCandidate(const Candidate& signalled) {
  if (remote_candidate_.type() != PRFLX_PORT_TYPE || signalled.type() == PRFLX_PORT_TYPE ||
      remote_candidate_.address() != signalled.address() || remote_candidate_.protocol() != signalled.protocol() ||
      remote_candidate_.username() != signalled.username())
    return false;
  // The signalled candidate may come without a password. Losing the one already known would make
  // later responses fail the integrity check.
  const std::string password = remote_candidate_.password();
  remote_candidate_ = signalled;
  if (remote_candidate_.password().empty()) remote_candidate_.set_password(password);
  return true;
}

void Connection::Ping(int64_t now, const rtc::PtpReply& reply) {
  last_ping_sent_ = now;
  ConnectionRequest* req = nullptr;
  // While a switch is pending, pings carry the request again, so a lost one is made up for by the
  // next; the acknowledgement in HandleTaggedValues ends it.
  if (switch_pending_) {
    req = new SwitchConnectionRequest(this, reply, switch_id_, inactive_timeout_);
    if (switch_request_count_++ % kSwitchRequestLogEvery == 0) {
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Send Switch Request " << switch_id_
                       << " cnt:" << switch_request_count_;
    }
  } else {
    req = new ConnectionRequest(this, reply);
  }
  // Recorded before Construct, because AddHead counts this list, and with the nomination of this
  // moment, so that the answer acknowledges what was sent and not what is current by then.
  pings_since_last_response_.emplace_back(req->id(), now, nomination_);
  RecordPing(req->id(), now);
  req->Construct();
  RTC_LOG(LS_VERBOSE) << ToString() << ": sending STUN ping, id=" << rtc::hex_encode(req->id())
                      << (use_candidate_attr_ ? " with USE-CANDIDATE" : "");
  requests_.Send(req);
  // The companion check on the second socket is not recorded, so its loss affects neither the loss
  // rate nor the write state.
  if (second_socket_ids_) {
    auto* second = new SecondSocketRequest(this);
    second->Construct();
    requests_.Send(second);
  }
  set_state(IceCandidatePairState::IN_PROGRESS);
  ++num_pings_sent_;
  ++stats_.sent_ping_requests_total;
}

// The id is set before the ping, so the first check already carries the request.
void Connection::StartRequestSwitch(uint32_t switch_id) {
  switch_request_count_ = 0;
  switch_id_ = switch_id;
  switch_pending_ = true;
  Ping(rtc::TimeMillis());
}

// Called by the request manager with the finished bytes. A failed send is just logged: the ping
// stays in the records and counts as unanswered like a lost one.
void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest* req) {
  rtc::PacketOptions options = port_->StunDscpOptions();
  options.info_signaled_after_sent.packet_type = rtc::PacketType::kIceConnectivityCheck;
  // Only a check that left counts as sent traffic.
  if (req->IsSecondSocketRequest()) {
    if (port_->SendToSecondSocket(data, size, remote_candidate_.address(), options) < 0) {
      RTC_LOG(LS_WARNING) << ToString() << ": SecondSocket Failed to send STUN ping  err=" << port_->GetError()
                          << " id=" << rtc::hex_encode(req->id());
    } else {
      rtc::TrafficStatistics::Instance()->addSendPacket(rtc::TrafficStatistics::kStun, size);
      RTC_LOG(LS_VERBOSE) << ToString() << ": SecondSocket Success to send STUN ping id=" << rtc::hex_encode(req->id());
    }
    return;
  }
  // The last argument is false for checks; ProxyConnection::Send passes true for application data.
  if (port_->SendTo(data, size, remote_candidate_.address(), options, false) < 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": failed to send a STUN ping, error " << port_->GetError();
  } else {
    rtc::TrafficStatistics::Instance()->addSendPacket(rtc::TrafficStatistics::kStun, size);
  }
}

void Connection::OnSecondSocketReady(Port* /*port*/) {
  // A second readiness signal must not replace ids that are already in use by checks under way.
  if (second_socket_ids_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket already on second_connection: "
                     << static_cast<uint32_t>(*second_socket_ids_) << ":"
                     << static_cast<uint32_t>(*second_socket_ids_ >> 32);
    return;
  }
  if (!connection_observer_) return;
  // Stored before Construct, since SecondSocketRequest::Prepare takes its path id from here and
  // gives up without it.
  second_socket_ids_ = connection_observer_->NextSecondSocketIds(this);
  auto* req = new SecondSocketRequest(this);
  req->Construct();
  requests_.Send(req);
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket Start Send Request on second_connection: "
                   << static_cast<uint32_t>(*second_socket_ids_) << ":"
                   << static_cast<uint32_t>(*second_socket_ids_ >> 32);
}

void Connection::ReceivedPing(const std::optional<std::string>& request_id) {
  last_ping_received_ = rtc::TimeMillis();
  // Echoed in our next checks when the acknowledgement trial is on. An indication comes without an
  // id and leaves the last one in place.
  if (request_id) last_ping_id_received_ = request_id;
  UpdateReceiving(last_ping_received_);
}

// The measurements are updated before the setters at the end, because those emit SignalStateChange
// and a listener may read the new RTT at once.
void Connection::ReceivedPingResponse(int rtt, const std::string& /*request_id*/,
                                      const std::optional<uint32_t>& nomination) {
  RTC_DCHECK_GE(rtt, 0);
  // Any answer proves the pair works now; older unanswered checks no longer count against it.
  pings_since_last_response_.clear();
  last_ping_response_received_ = rtc::TimeMillis();
  // Acknowledgements may arrive out of order, so the value just rises.
  if (nomination && *nomination > acked_nomination_) acked_nomination_ = *nomination;
  if (rtt_samples_ == 0) {
    rtt_ = rtt;
    RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString() << " Recevie First Stun Response " << rtt << " ms";
    std::vector<std::string> args = {"120001", ToString(), std::to_string(rtt), "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, args);
  } else {
    // A smoothed mean that gives a new sample a quarter of the weight: 100 ms followed by a sample
    // of 200 ms gives (300 + 200) / 4 = 125.
    rtt_ = (3 * rtt_ + rtt) / 4;
  }
  ++rtt_samples_;
  // The window holds the smoothed values, and the sum is kept beside it so that EffectiveRtt can
  // average without a pass over the list.
  rtt_window_.emplace_back(last_ping_response_received_, rtt_);
  rtt_window_sum_ += rtt_;
  DropOldRttSamples(last_ping_response_received_);
  ++stats_.recv_ping_responses;
  UpdateReceiving(last_ping_response_received_);
  set_state(IceCandidatePairState::SUCCEEDED);
  set_write_state(STATE_WRITABLE);
}

void Connection::OnReadPacket(const char* data, size_t size, int64_t packet_time_us) {
  std::unique_ptr<IceMessage> msg;
  std::string remote_ufrag;
  const rtc::SocketAddress& addr = remote_candidate_.address();
  // False means the packet is not STUN and belongs to the application. True with an empty message
  // means the port has dealt with it, which the check further down handles.
  if (!port_->GetStunMessage(data, size, addr, &msg, &remote_ufrag)) {
    // Application data.
    last_data_received_ = rtc::TimeMillis();
    stats_.recv_total_bytes += size;
    received_data_.update(static_cast<int64_t>(size), last_data_received_);
    UpdateReceiving(last_data_received_);
    // Signalled last, once the counters and the receiving state include this packet.
    SignalReadPacket(this, data, size, packet_time_us);
    return;
  }
  rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kStun, size);
  if (!msg) return;  // rejected by the port (and answered when the RFC asks for it)
  if (second_socket_ids_) {
    // The first socket works again: the second one is not needed.
    second_socket_ids_.reset();
    port_->ClearSecondSocket();
    RTC_LOG(LS_INFO) << ToString()
                     << " SecondSocket: UDPPort First socket Recv StunPacket Stop Dispatch On Second Socket";
  }
  HandleStunMessage(msg.get(), remote_ufrag, data, size);
}

void Connection::OnSecondSocketReadPacket(const char* data, size_t size, int64_t /*packet_time_us*/) {
  // Once the first socket has answered or the switch is done, the ids are gone and packets still
  // arriving here are dropped.
  if (!second_socket_ids_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket Second Socket is Failure ignore it";
    return;
  }
  std::unique_ptr<IceMessage> msg;
  std::string remote_ufrag;
  if (!port_->GetStunMessage(data, size, remote_candidate_.address(), &msg, &remote_ufrag)) {
    RTC_LOG(LS_VERBOSE) << ToString() << " Second Socket Should Not Recv Rtp Packet";
    return;
  }
  rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kStun, size);
  if (!msg) return;
  // The mark sends the answer to OnSecondSocketResponse and keeps it out of the first socket's
  // statistics.
  msg->set_received_on_second_socket(true);
  HandleStunMessage(msg.get(), remote_ufrag, data, size);
}

void Connection::HandleStunMessage(IceMessage* msg, const std::string& remote_ufrag, const char* data,
                                   size_t size) {
  const rtc::SocketAddress& addr = remote_candidate_.address();
  switch (msg->type()) {
    case STUN_BINDING_REQUEST:
      // The port has parsed the message, but the sender's ufrag must also be that of this pair's
      // remote candidate, or the check would count for the wrong peer.
      if (remote_ufrag == remote_candidate_.username()) {
        HandleStunBindingRequest(msg);
      } else {
        RTC_LOG(LS_WARNING) << ToString() << ": check with a remote ufrag that is not the candidate's; 401";
        port_->SendBindingErrorResponse(msg, addr, STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED);
      }
      break;
    case STUN_BINDING_RESPONSE:
    case STUN_BINDING_ERROR_RESPONSE:
      // RFC 5389 section 10.1.3: a response without the right MESSAGE-INTEGRITY is discarded.
      if (remote_candidate_.password().empty() ||
          !StunMessage::ValidateMessageIntegrity(data, size, remote_candidate_.password())) {
        RTC_LOG(LS_WARNING) << ToString() << ": dropped a STUN response with a bad MESSAGE-INTEGRITY";
        return;
      }
      // Matched by transaction id; the request found calls back into OnConnectionRequestResponse
      // or its error counterpart.
      requests_.CheckResponse(msg);
      break;
    // An indication wants no answer but still shows that the peer is reachable.
    case STUN_BINDING_INDICATION:
      ReceivedPing();
      break;
    default:
      break;
  }
}

void Connection::HandleStunBindingRequest(IceMessage* msg) {
  const rtc::SocketAddress& addr = remote_candidate_.address();
  // False means the conflict was handled by the port, so the check must neither be answered again
  // nor count as received.
  if (!port_->MaybeIceRoleConflict(addr, msg, remote_candidate_.username())) return;
  ++stats_.recv_ping_requests;
  port_->SendBindingResponse(msg, addr);
  ++stats_.sent_ping_responses;
  ReceivedPing(msg->transaction_id());

  if (port_->GetIceMode() == ICEMODE_LITE) {
    // A lite agent sends no checks: an authenticated check is all it learns of the pair.
    set_state(IceCandidatePairState::SUCCEEDED);
    set_write_state(STATE_WRITABLE);
  }

  if (port_->GetIceRole() == ICEROLE_CONTROLLED) {
    bool nominated = false;
    if (const StunUInt32Attribute* n = msg->GetUInt32(STUN_ATTR_NOMINATION)) {
      // A higher value alone is a new nomination: after 3, a repeated 3 or a late 2 signals
      // nothing. USE-CANDIDATE without a value counts as 1, and just once.
      if (n->value() > remote_nomination_) {
        remote_nomination_ = n->value();
        nominated = true;
      }
    } else if (msg->GetByteString(STUN_ATTR_USE_CANDIDATE) && remote_nomination_ == 0) {
      remote_nomination_ = 1;
      nominated = true;
    }
    if (nominated) {
      RTC_LOG(LS_INFO) << ToString() << ": nominated by the remote side (" << remote_nomination_ << ")";
      SignalNominated(this);
    }
  }
}

void Connection::OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response) {
  int rtt = request->Elapsed();
  // An answer on either socket proves a path, so the delayed prune is cancelled before the two
  // cases part.
  if (will_prune_) {
    will_prune_ = false;
    port_->thread()->Clear(this, MSG_WILL_PRUNE);
    RTC_LOG(LS_INFO) << ToString() << ": Received STUN ping response exit Will Prune";
  }
  // Such an answer leaves here because its check has no entry in the ping records searched below.
  if (response->received_on_second_socket()) {
    OnSecondSocketResponse(request, rtt);
    return;
  }
  for (PingRecord& r : ping_history_) {
    if (r.id == request->id()) {
      r.answered = true;
      break;
    }
  }
  UpdateLossRate();
  std::optional<uint32_t> nomination;
  // Has to run before ReceivedPingResponse, which clears this list.
  for (const SentPing& p : pings_since_last_response_) {
    if (p.id == request->id()) {
      if (p.nomination > 0) nomination = p.nomination;
      break;
    }
  }
  if (!nomination && request->msg()->GetByteString(STUN_ATTR_USE_CANDIDATE)) nomination = 1;
  RTC_LOG(LS_VERBOSE) << ToString() << ": received STUN ping response, id=" << rtc::hex_encode(request->id())
                      << ", rtt=" << rtt;
  MaybeUpdateLocalCandidate(request, response);
  ReceivedPingResponse(rtt, request->id(), nomination);
  // Comes last because a clock reply may send a new ping; before ReceivedPingResponse that ping's
  // record would be cleared with the old ones.
  HandleTaggedValues(response);
}

void Connection::HandleTaggedValues(StunMessage* response) {
  if (const StunUInt64Attribute* ack = IceMessage::GetTaggedUInt64(*response, STUN_TAG_SWITCH_ACK)) {
    const uint32_t value = static_cast<uint32_t>(ack->value());
    // Acknowledgements of earlier requests are ignored: with request 7 pending, a 6 changes
    // nothing, while a 7 or higher ends the request and tells the observer.
    if (value >= switch_id_) {
      RTC_LOG(LS_INFO) << ToString() << "Recv Switch Response :" << value << " Request :" << switch_id_
                       << " Swicth To";
      switch_pending_ = false;
      if (connection_observer_) connection_observer_->OnConnectionSwitchSuccess(this);
    }
  }
  if (const StunUInt64Attribute* exit = IceMessage::GetTaggedUInt64(*response, STUN_TAG_EXIT_ADDRESS_CHANGE)) {
    // The value names a path, and the notice is acted on when it names this one.
    if (static_cast<uint32_t>(exit->value()) == path_id_) {
      RTC_LOG(LS_INFO) << ToString() << " Exit Address Change";
      if (exit_address_observer_) exit_address_observer_->OnConnectionExitAddressChange(this);
    }
  }
  // Clock stamps are answered at once, in a check of their own.
  const std::pair<uint32_t, int32_t> clock_tags[] = {{STUN_TAG_PTP_SYNC, rtc::PtpTimer::kSyncAndFollowUp},
                                                     {STUN_TAG_PTP_DELAY_RESPONSE, rtc::PtpTimer::kDelayResponse}};
  for (const auto& [tag, type] : clock_tags) {
    const StunUInt64Attribute* stamp = IceMessage::GetTaggedUInt64(*response, tag);
    if (!stamp) continue;
    // The timer decides whether the stamp needs a reply; if so, it rides on an extra ping outside
    // the normal schedule.
    rtc::PtpReply reply = rtc::PtpTimer::Instance()->OnMessage(type, static_cast<uint32_t>(stamp->value()));
    if (reply.present) Ping(rtc::TimeMillis(), reply);
  }
}

void Connection::OnSecondSocketResponse(ConnectionRequest* request, int rtt) {
  const int64_t old = rtt_;
  // The larger of the two limits applies: an old RTT of 50 ms allows 350, one of 200 ms allows
  // 600. They meet at 150 ms, where both give 450.
  const bool fast_enough = rtt <= old + 300 || rtt <= 3 * old;
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket Recv Stun Response Rtt:" << rtt << "ms, Old Socket Rtt:" << old
                   << (fast_enough ? "ms Change To Second" : "ms Rtt Too much ignore it");
  if (!fast_enough) return;
  const bool switched = port_->SwitchToSecondSocket();
  if (!switched || !second_socket_ids_) {
    RTC_LOG(LS_INFO) << ToString() << " Failed To Check Switch " << (second_socket_ids_ ? "has Info " : "not Info ")
                     << (switched ? "Port Switch Success" : "Port Switch Failed");
    return;
  }
  // The selected pair has to tell the peer about its new path: the switch request goes out with
  // the following pings. Recording the answer here clears the unanswered checks and makes the pair
  // writable again.
  if (selected_) {
    switch_request_count_ = 0;
    switch_pending_ = true;
    switch_id_ = static_cast<uint32_t>(*second_socket_ids_ >> 32);
    ReceivedPingResponse(rtt, request->id(), std::nullopt);
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Start Request Switch Connection :" << switch_id_;
  }
  // Cleared after the switch id was read from it. From now on the former second path is the main
  // one, and a new attempt can start later.
  second_socket_ids_.reset();
  std::vector<std::string> args = {"100007", ToString(),
                                   std::to_string(rtt) + " " + std::to_string(rtt_) + " " + LossInfoString(), "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
}

void Connection::OnConnectionRequestErrorResponse(ConnectionRequest* request, StunMessage* response) {
  int code = response->GetErrorCodeValue();
  switch (code) {
    case STUN_ERROR_UNAUTHORIZED:
    case STUN_ERROR_UNKNOWN_ATTRIBUTE:
    case STUN_ERROR_STALE_CREDENTIALS:
    case STUN_ERROR_SERVER_ERROR:
      // Transient or fixable by the next check: keep pinging.
      RTC_LOG(LS_INFO) << ToString() << ": check answered " << code << "; pinging on";
      break;
    case STUN_ERROR_ROLE_CONFLICT:
      // RFC 8445 section 7.2.5.1. A 487 to a check sent in a role we have since left is stale.
      if (request->sent_role() == port_->GetIceRole()) {
        RTC_LOG(LS_INFO) << ToString() << ": check answered 487; switching role";
        // The handler is expected to change the role at the port; this code only reports the
        // conflict, and the next check reads the role anew.
        port_->SignalRoleConflict(port_);
      }
      break;
    default:
      RTC_LOG(LS_WARNING) << ToString() << ": check answered " << code << "; giving the pair up";
      FailAndDestroy();
      break;
  }
}

void Connection::OnConnectionRequestTimeout(ConnectionRequest* request) {
  // The ping stays in the unanswered list, which is what UpdateState judges by, so a timeout needs
  // no further action.
  RTC_LOG(LS_VERBOSE) << ToString() << ": check " << rtc::hex_encode(request->id()) << " timed out";
}

void Connection::OnConnectionRequestSent(ConnectionRequest* /*request*/) {}

bool Connection::TooManyUnansweredPings(int min_checks, int64_t timeout, int64_t now) const {
  // Raising the minimum to 1 also makes sure that the list is not empty when its front is read
  // below.
  if (pings_since_last_response_.size() < static_cast<size_t>(std::max(min_checks, 1))) return false;
  // Both limits must be passed: with 5 checks and 5000 ms, a burst of five lost pings is not
  // enough until the oldest is more than 5 s old.
  return now > pings_since_last_response_.front().sent_time + timeout;
}

bool Connection::TooLongWithoutResponse(int64_t timeout, int64_t now) const {
  if (pings_since_last_response_.empty()) return false;
  return now > pings_since_last_response_.front().sent_time + timeout;
}

// The steps run from writable to destroyed, and one call may take several: a pair made unreliable
// here can time out in the next step. Destroy just posts a message, so the object remains valid to
// the end.
void Connection::UpdateState(int64_t now) {
  if (write_state_ == STATE_WRITABLE && TooManyUnansweredPings(unwritable_min_checks(), unwritable_timeout(), now)) {
    RTC_LOG(LS_INFO) << ToString() << ": Unwritable after " << unwritable_min_checks() << " pings and "
                     << (now - pings_since_last_response_.front().sent_time) << " ms";
    set_write_state(STATE_WRITE_UNRELIABLE);
    // Samples of 10, 10 and 40 sum to 60; 40 is at least 31 and above 30, so the socket is opened.
    // A steady 35, 35, 35 is not above 105 / 2 = 52 and does not open it.
    if (open_second_socket_) {
      // Only a loss that is high now and rising opens the second socket.
      if (!loss_samples_.empty() && loss_samples_.back() >= 31 && loss_samples_.back() > loss_samples_sum_ / 2) {
        StartSecondSocket();
      } else {
        std::ostringstream ss;
        for (int v : loss_samples_) ss << " " << v;
        RTC_LOG(LS_INFO) << ToString() << "SecondSocket Don`t Start Avg Loss: Info:" << ss.str();
      }
    }
  }
  if ((write_state_ == STATE_WRITE_UNRELIABLE || write_state_ == STATE_WRITE_INIT) &&
      TooLongWithoutResponse(inactive_timeout(), now)) {
    RTC_LOG(LS_INFO) << ToString() << ": Timed out after " << (now - pings_since_last_response_.front().sent_time)
                     << " ms without a response";
    // A pair that was writable before gets the delay; one still in its initial state has no
    // working path to rescue and is pruned at once.
    if (write_state_ == STATE_WRITE_UNRELIABLE && open_second_socket_) {
      // The second socket gets its chance before the connection goes.
      StartSecondSocket();
      WillPrune();
    } else {
      Prune();
    }
  }
  UpdateReceiving(now);
  if (dead(now)) {
    RTC_LOG(LS_INFO) << ToString() << ": dead; destroying";
    Destroy();
  }
}

void Connection::UpdateReceiving(int64_t now) {
  bool receiving = last_received() > 0 && now <= last_received() + receiving_timeout();
  if (receiving == receiving_) {
    // The light-load mark, which keeps the pair from being chosen again, expires after its period,
    // provided the pair is receiving.
    if (receiving && light_load_ && light_load_time_ + light_load_period_ < now) {
      light_load_ = false;
      RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString() << " UnMark Light Load Connection:"
                       << EffectiveRtt() << ":" << loss_percentage_;
    }
    return;
  }
  set_receiving(receiving);
}

void Connection::StartSecondSocket() {
  // Success here is just the start: the port reports through SignalSecondSocketReady when the
  // socket can be used, and OnSecondSocketReady sends the first check.
  if (!port_->CreateSecondSocket()) return;
  std::vector<std::string> args = {"100006", ToString(), std::to_string(rtt_) + " " + LossInfoString(), "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
}

void Connection::WillPrune() {
  // One timer is enough: a repeated call from UpdateState must not post another while the first is
  // running.
  if (pruned_ || will_prune_) return;
  will_prune_ = true;
  port_->thread()->PostDelayed(RTC_FROM_HERE, WILL_PRUNE_DELAY, this, MSG_WILL_PRUNE);
  RTC_LOG(LS_INFO) << ToString() << ": Enter Will Prune";
}

void Connection::set_selected(bool selected) {
  selected_ = selected;
  const int64_t now = rtc::TimeMillis();
  if (selected) {
    // The quality at selection is remembered so that it can be compared with the quality under
    // load when the pair is given up.
    selected_time_ = now;
    recently_selected_ = true;
    rtt_at_selection_ = EffectiveRtt();
    loss_at_selection_ = loss_percentage_;
    return;
  }
  port_->StopDetectRemoteOnWeak();
  // A pair that was good when idle but got much worse within 5 s of carrying media is marked. With
  // a factor of 3, say, going from 50 ms without loss (score 50) to 60 ms with 10 percent loss
  // (about 240) exceeds 150.
  if (recently_selected_ && now < selected_time_ + 5000 && rtt_at_selection_ != -1 && loss_at_selection_ != -1) {
    const int64_t rtt_now = EffectiveRtt();
    const double then = PathScore(static_cast<double>(rtt_at_selection_), static_cast<int>(loss_at_selection_));
    const double later = PathScore(static_cast<double>(rtt_now), loss_percentage_);
    if (light_load_detect_ && then * static_cast<double>(light_load_threshold_) < later) {
      light_load_ = true;
      light_load_time_ = now;
      RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString() << " Mark Light Load Connection:" << rtt_at_selection_
                       << ":" << loss_at_selection_ << " score:" << then << " -> " << rtt_now << ":"
                       << loss_percentage_ << " score:" << later;
    }
  }
  recently_selected_ = false;
  switch_request_count_ = 0;
  switch_pending_ = true;
  rtt_at_selection_ = -1;
  loss_at_selection_ = -1;
}

void Connection::set_write_state(WriteState value) {
  // Listeners hear of real changes only, and the new value is stored before the signal so that
  // they read it.
  if (value == write_state_) return;
  RTC_LOG(LS_VERBOSE) << ToString() << ": write state " << WriteStateName(write_state_) << " -> "
                      << WriteStateName(value);
  write_state_ = value;
  SignalStateChange(this);
}

void Connection::set_receiving(bool value) {
  if (value == receiving_) return;
  receiving_ = value;
  receiving_unchanged_since_ = rtc::TimeMillis();
  SignalStateChange(this);
}

void Connection::set_state(IceCandidatePairState state) { state_ = state; }

void Connection::set_connected(bool value) {
  if (value == connected_) return;
  connected_ = value;
  SignalStateChange(this);
}

void Connection::MaybeUpdateLocalCandidate(ConnectionRequest* /*request*/, StunMessage* response) {
  // The address the peer saw us under. Behind a NAT it differs from the local candidate's, and the
  // pair then moves to a peer-reflexive candidate for that address.
  const StunXorAddressAttribute* mapped = response->GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  if (!mapped) return;
  const rtc::SocketAddress& addr = mapped->GetAddress();
  if (addr.IsNil() || addr == local_candidate().address()) return;
  if (addr.family() != local_candidate().address().family()) return;
  size_t index = port_->AddPrflxCandidate(addr);
  // The port may return the entry already in use, in which case nothing changed and no signal is
  // due.
  if (index == local_candidate_index_) return;
  local_candidate_index_ = index;
  RTC_LOG(LS_INFO) << ToString() << ": local candidate is now " << local_candidate().ToSensitiveString();
  SignalStateChange(this);
}

void Connection::Prune() {
  // A pruned pair that has become active again can be pruned once more; otherwise a repeat does
  // nothing.
  if (pruned_ && !active()) return;
  RTC_LOG(LS_INFO) << ToString() << ": Connection pruned a_r[" << EffectiveRtt() << "-" << rtt_
                   << "] l:" << loss_percentage_ << LossInfoString();
  will_prune_ = false;
  port_->thread()->Clear(this, MSG_WILL_PRUNE);
  pruned_ = true;
  // Outstanding requests are forgotten, so a late answer finds no match and cannot make the pair
  // writable again.
  requests_.Clear();
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::Destroy() {
  RTC_LOG(LS_VERBOSE) << ToString() << ": destroying";
  // Deletion is posted because callers such as UpdateState and the error handler still run on this
  // object.
  port_->thread()->Post(RTC_FROM_HERE, this, MSG_DELETE);
}

void Connection::FailAndDestroy() {
  set_state(IceCandidatePairState::FAILED);
  Destroy();
}

void Connection::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id == MSG_WILL_PRUNE) {
    Prune();
    return;
  }
  if (pmsg->message_id != MSG_DELETE) return;
  RTC_LOG(LS_INFO) << ToString() << ": Connection deleted with number of pings sent: " << num_pings_sent_;
  // Later delete messages (Destroy called twice) must not reach a freed object.
  port_->thread()->Clear(this);
  // Owners have to drop their pointer during this signal; the object is still whole then and is
  // gone right after. It must therefore have been created with new.
  SignalDestroyed(this);
  delete this;
}

// The counters build up as packets pass; the fields set here are snapshots taken at the call.
ConnectionInfo Connection::stats() {
  stats_.writable = writable();
  stats_.receiving = receiving();
  stats_.timeout = write_state_ == STATE_WRITE_TIMEOUT;
  stats_.rtt = static_cast<size_t>(rtt_);
  stats_.best_connection = selected_;
  stats_.local_candidate = local_candidate();
  stats_.remote_candidate = remote_candidate_;
  stats_.priority = priority();
  stats_.nominations = acked_nomination_;
  return stats_;
}

std::string Connection::ToString() const { return ToString(false); }

std::string Connection::ToString(bool detailed) const {
  std::ostringstream ss;
  const Candidate& local = local_candidate();
  if (detailed) {
    const rtc::Network* net = port_->Network();
    ss << " Conn[" << id_ << ":" << path_id_ << ":" << (net ? net->name() : std::string("-")) << ":"
       << (net ? static_cast<int>(net->type()) : 0) << ":" << local.protocol() << ":"
       << local.address().ToSensitiveString() << "->" << remote_candidate_.type() << ":"
       << remote_candidate_.protocol() << ":" << remote_candidate_.address().ToSensitiveString() << "|"
       << (connected_ ? "C" : "-") << (receiving_ ? "R" : "-") << WriteStateName(write_state_)
       << (pruned_ ? "P" : "-") << "|" << rtt_ << "]";
    return ss.str();
  }
  ss << "Port->" << static_cast<const void*>(port_) << "Conn[" << id_ << ":" << path_id_ << ":" << port_->content_name() << ":" << local.id() << ":" << local.component() << ":"
     << local.generation() << ":" << local.type() << ":" << local.protocol() << ":"
     << local.address().ToSensitiveString() << "->" << remote_candidate_.id() << ":" << remote_candidate_.type()
     << ":" << remote_candidate_.protocol() << ":" << remote_candidate_.address().ToSensitiveString() << "|"
     << (connected_ ? "C" : "-") << (receiving_ ? "R" : "-") << WriteStateName(write_state_)
     << (pruned_ ? "P" : "-") << "|" << remote_nomination_ << "|" << nomination_ << "|" << rtt_ << "]";
  return ss.str();
}

std::string Connection::ToSensitiveString() const { return ToString(); }

// ---- quality measures ----

void Connection::RecordPing(const std::string& id, int64_t now) {
  ping_history_.push_back({id, now, nomination_, false});
  // The ping being recorded is not yet in num_pings_sent_, which Ping raises afterwards. Once
  // started, the statistics stay on.
  if (num_pings_sent_ > kLossStatMinPings && !loss_stat_started_) {
    loss_stat_started_ = true;
    RTC_LOG(LS_INFO) << ToString() << " Start Stat Loss for duration min number:" << kLossStatMinPings;
  }
  while (!ping_history_.empty() && ping_history_.front().sent + kPingHistoryMs < now) ping_history_.pop_front();
  UpdateLossRate();
}

void Connection::UpdateLossRate() {
  if (!loss_stat_started_ || ping_history_.empty()) return;
  const int64_t now = rtc::TimeMillis();
  // A check counts as lost once it waited one and a half RTTs (at least 30 ms).
  const int64_t wait = static_cast<int64_t>((rtt_ <= 20 ? 20 : rtt_) * 1.5);
  size_t lost = 0;
  for (const PingRecord& r : ping_history_) {
    // Records are in sending order, so the first one too young to judge ends the search.
    if (r.sent + wait >= now) break;
    if (!r.answered) ++lost;
  }
  // The share is taken of the whole history, checks still waiting included: 3 lost out of 20
  // records give 15.
  loss_percentage_ = static_cast<int>(lost * 100 / ping_history_.size());
  // These samples are spaced in time and limited in number; UpdateState compares the newest with
  // half their sum, so the sum has to follow each addition and removal.
  if (now > last_loss_sample_time_ + kLossSampleIntervalMs) {
    loss_samples_.push_back(loss_percentage_);
    loss_samples_sum_ += loss_percentage_;
    if (loss_samples_.size() > kMaxLossSamples) {
      loss_samples_sum_ -= loss_samples_.front();
      loss_samples_.pop_front();
    }
    last_loss_sample_time_ = now;
  }
}

void Connection::DropOldRttSamples(int64_t now) {
  while (!rtt_window_.empty() && rtt_window_.front().first + kRttWindowMs < now) {
    rtt_window_sum_ -= rtt_window_.front().second;
    rtt_window_.pop_front();
  }
}

int64_t Connection::SilenceTime(int64_t now, int64_t window) const {
  if (last_ping_sent_ + window < now) return 0;  // not pinging: silence says nothing
  // Silence counts from the end of the window: last heard at 5000, last ping at 7000, window 1000
  // and now 7200 gives 7200 - 6000 = 1200.
  const int64_t t = last_received() + window;
  return t < now ? now - t : 0;
}

uint32_t Connection::EffectiveRtt() {
  if (effective_rtt_for_testing_) return *effective_rtt_for_testing_;
  const int64_t now = rtc::TimeMillis();
  // Old samples leave first, so a pair that stopped getting answers ends up without any and
  // reports the fixed no-sample value.
  DropOldRttSamples(now);
  if (rtt_window_.empty()) return kNoRttSampleMs;
  int64_t rtt = rtt_window_sum_ / static_cast<int64_t>(rtt_window_.size());
  // Outages are added as delay: a mean of 80 ms with a 150 ms send interruption gives 230, to
  // which the silence since the last packet is added.
  if (interrupt_duration_ > kInterruptReportMs) rtt += interrupt_duration_;
  rtt += SilenceTime(now, kSilenceWindowMs);
  return static_cast<uint32_t>(std::min<int64_t>(rtt, std::numeric_limits<uint32_t>::max()));
}

int32_t Connection::NetworkScore() {
  if (network_score_for_testing_) return *network_score_for_testing_;
  const double r = EffectiveRtt();
  // Until enough checks were sent, half of them are assumed lost, so an unmeasured pair scores
  // about 13.3 times its RTT and a measured one without loss wins easily. Lower is better.
  const float f = loss_stat_started_ ? static_cast<float>(loss_percentage_) / 100.0f : 0.5f;
  // The formula would give 0 for no loss, whatever the RTT, so the RTT itself is the score.
  if (f == 0.0f) return static_cast<int32_t>(std::min<double>(r, std::numeric_limits<int32_t>::max()));
  // log10(1) is 0: a path that loses everything is the worst there is.
  if (f >= 1.0f) return std::numeric_limits<int32_t>::max();
  const double score = (-1.0 / std::log10(static_cast<double>(f))) * 4.0 * r;
  // Written as a negated comparison so that a NaN is caught as well as a value too large for the
  // cast.
  if (!(score < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(score);
}

std::string Connection::LossInfoString() const {
  const int64_t now = rtc::TimeMillis();
  size_t old_unanswered = 0;
  for (const PingRecord& r : ping_history_) {
    // For logs only, with a shorter wait than UpdateLossRate uses: one RTT without its factor and
    // floor.
    if (!r.answered && r.sent + rtt_ < now) ++old_unanswered;
  }
  return "[" + std::to_string(ping_history_.size()) + "-" + std::to_string(old_unanswered) + "]";
}

void Connection::OnDataSendResult(int sent) {
  const int64_t now = rtc::TimeMillis();
  if (sent <= 0) {
    // The first failure just starts the clock. Failures at 1000, 1080 and 1150 give durations of
    // 0, 80 and 150, and the observer is told at the third, once per interruption.
    if (interrupt_start_ == 0) {
      interrupt_start_ = now;
      interrupt_reported_ = false;
      return;
    }
    interrupt_duration_ = now - interrupt_start_;
    if (interrupt_duration_ > kInterruptReportMs && !interrupt_reported_) {
      interrupt_reported_ = true;
      if (connection_observer_) connection_observer_->OnConnectionNetworkInterrupt(this);
    }
    return;
  }
  if (interrupt_duration_ > kInterruptLogMs) {
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " NetWork Interrupt :" << interrupt_duration_ << " ms";
  }
  // A successful send ends the interruption, which also takes it out of EffectiveRtt.
  interrupt_start_ = 0;
  interrupt_duration_ = 0;
}

// ---- switch evaluation ----

double PathScore(double rtt, int loss) {
  // Loss multiplies the RTT: none leaves it as it is, 1 percent doubles it, 10 percent makes it
  // four times as large, and 50 percent about 13 times.
  const float f = static_cast<float>(loss) / 100.0f;
  if (f == 0.0f) return rtt;
  // Infinity loses against a finite score, and two such paths do not count as better than each
  // other.
  if (loss >= 100) return std::numeric_limits<double>::infinity();
  return (-1.0 / std::log10(static_cast<double>(f))) * 4.0 * rtt;
}

int EvaluateSwitchReason(const SwitchPath& s, const SwitchPath& c, const ConnectionSwitchThresholds& t,
                         const SwitchSettings& settings, bool multi_route) {
  // The parameter s is the path in use and c the one that might replace it. This preference comes
  // first and looks at no quality at all.
  if (settings.udp_priority && s.protocol == TCP_PROTOCOL_NAME && c.protocol == UDP_PROTOCOL_NAME)
    return kSwitchToUdp;
  const int32_t rtt_s = static_cast<int32_t>(s.effective_rtt);
  const int32_t rtt_c = static_cast<int32_t>(c.effective_rtt);
  const int32_t loss_s = s.loss;
  const int32_t loss_c = c.loss;
  // TCP carries its own retransmission delay: a TCP path counts half again as bad.
  const double ws_s = PathScore(rtt_s, loss_s) * (s.protocol == UDP_PROTOCOL_NAME ? 1.0 : 1.5);
  const double ws_c = PathScore(rtt_c, loss_c) * (c.protocol == UDP_PROTOCOL_NAME ? 1.0 : 1.5);
  const bool good_c = rtt_c < Connection::kGoodRtt && loss_c < Connection::kGoodLoss;
  // Going back to Wi-Fi is settled here either way; the later rules are not tried. The limit on
  // returns stops flapping, and the clamp at 0 keeps a negative setting from turning into a huge
  // unsigned one.
  if (s.adapter_type != rtc::ADAPTER_TYPE_WIFI && c.adapter_type == rtc::ADAPTER_TYPE_WIFI) {
    const bool returns = c.loss_stat_started && c.wifi_return_count < static_cast<uint64_t>(std::max<int64_t>(
                                                                          settings.wifi_no_bad_switch_count, 0)) &&
                         good_c;
    return returns ? kSwitchBackToWifi : kSwitchNone;
  }
  if (c.loss_stat_started) {
    if (s.interruption > t.select_interrupt && c.interruption == 0) return kSwitchInterrupted;
    if (t.optimize_connect_select_logic == 1) {
      // The gain must reach a fixed minimum or a share of the new score, whichever is larger: with
      // a share of 0.3 and a minimum of 20, a candidate scoring 100 needs the old path at 130 or
      // more.
      const double margin = std::max<double>(t.optimize_connect_select_score_threshold_min,
                                             std::trunc(t.optimize_connect_select_score_threshold * ws_c));
      if (ws_c < ws_s && ws_s > t.select_score_change_threshold && ws_s - ws_c >= margin) return kSwitchBetter;
    } else {
      // The candidate has to be better in both RTT and loss, and in at least one of them by the
      // configured margin.
      if (rtt_c < rtt_s && loss_c < loss_s &&
          (rtt_c + t.current_rtt_best < rtt_s || loss_c + t.current_loss_best < loss_s))
        return kSwitchBetter;
      const bool bad_s = (loss_s > t.select_lr_loss_bad && rtt_s > t.select_lr_rtt_bad) ||
                         loss_s > t.select_loss_bad || rtt_s > t.select_rtt_bad;
      // Even without that margin, a path that is good in itself replaces one that is plainly bad.
      if (good_c && bad_s) return kSwitchBetter;
    }
  }
  // Applies even before loss is measured. With 900 ms in use, a divisor of 3 and a limit of 400,
  // the candidate must be below min(400, 300) = 300. The lower bound of 1 prevents a division by
  // zero.
  if (rtt_s > t.select_rtt_large && rtt_c < std::min(t.current_rtt, rtt_s / std::max(t.select_rtt_large_mult, 1)))
    return kSwitchRttLarge;
  // Between routes from the same local address with nearly equal scores, the remote side's
  // priority decides.
  if (multi_route && c.local_address == s.local_address && c.remote_priority > s.remote_priority &&
      std::fabs(ws_s - ws_c) < static_cast<double>(settings.mrc_change_score_by_priority))
    return kSwitchMultiRoute;
  return kSwitchNone;
}

int64_t Connection::Interruption(int64_t now) const {
  return SilenceTime(now, kSilenceWindowMs) + (interrupt_duration_ > kInterruptReportMs ? interrupt_duration_ : 0);
}

// Not const, because EffectiveRtt drops expired samples on the way.
SwitchPath Connection::SwitchPathNow() {
  SwitchPath p;
  p.effective_rtt = EffectiveRtt();
  p.loss = loss_percentage_;
  p.loss_stat_started = loss_stat_started_;
  p.interruption = Interruption(rtc::TimeMillis());
  p.adapter_type = network() ? static_cast<int>(network()->type()) : 0;
  p.protocol = remote_candidate_.protocol();
  p.local_address = local_candidate().address().ipaddr().ToString();
  p.remote_priority = remote_candidate_.priority();
  p.wifi_return_count = wifi_return_count_;
  return p;
}

int Connection::EvaluateSwitch(Connection* s, bool multi_route) {
  // The comparison relies on the enum's order: states declared after unreliable are refused. A
  // null s passes the first test without being read and is caught by the last.
  if (s == this || light_load_ || write_state_ > STATE_WRITE_UNRELIABLE || !s) return kSwitchNone;
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  SwitchSettings settings;
  settings.udp_priority = config->enable_ice_udp_priority;
  settings.wifi_no_bad_switch_count = config->wifi_no_bad_switch_count;
  settings.mrc_change_score_by_priority = config->mrc_change_score_by_priority;
  // This connection is the candidate and s the one in use. The thresholds date from construction,
  // while the settings above are read anew at each call.
  return EvaluateSwitchReason(s->SwitchPathNow(), SwitchPathNow(), thresholds_, settings, multi_route);
}

// ---- ProxyConnection ----

ProxyConnection::ProxyConnection(Port* port, size_t index, uint32_t path_id, const Candidate& remote_candidate)
    : Connection(port, index, path_id, remote_candidate) {}

int ProxyConnection::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  // Counted before sending, so the total includes the packets discarded below.
  ++stats_.sent_total_packets;
  int sent = port_->SendTo(data, size, remote_candidate_.address(), options, true);
  if (sent <= 0) {
    error_ = port_->GetError();
    ++stats_.sent_discarded_packets;
  } else {
    stats_.sent_total_bytes += static_cast<size_t>(sent);
    sent_data_.update(sent, rtc::TimeMillis());
  }
  // Called for successes too, since a success is what ends an interruption.
  OnDataSendResult(sent);
  return sent;
}

}  // namespace cricket
