#include "p2p/base/p2p_transport_channel.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace cricket {

namespace {

template <class T>
int Sign(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

bool IsRemoteCandidateUsable(const Candidate& c) {
  return c.address().IsComplete() && !c.address().IsAnyIP() && c.address().port() != 0;
}

}  // namespace

P2PTransportChannel::P2PTransportChannel(const std::string& transport_name, int component,
                                         PortAllocator* allocator)
    : network_thread_(rtc::Thread::Current()),
      transport_name_(transport_name),
      component_(component),
      allocator_(allocator) {
  RTC_DCHECK(network_thread_);
  RTC_DCHECK(allocator_);
}

P2PTransportChannel::~P2PTransportChannel() {
  // The sessions take the ports and connections with them; none of their signals may reach us on the way.
  disconnect_all();
  invoker_.Clear();
  network_thread_->Clear(this);
  selected_connection_ = nullptr;
  connections_.clear();
  SignalDestroyed(this);
  allocator_sessions_.clear();
}

// ---- configuration ----

void P2PTransportChannel::SetIceRole(IceRole role) {
  if (role == ice_role_) return;
  RTC_LOG(LS_INFO) << ToString() << ": ICE role " << ice_role_ << " -> " << role;
  ice_role_ = role;
  for (Port* port : ports_) port->SetIceRole(role);
  for (Port* port : pruned_ports_) port->SetIceRole(role);
  // Pair priorities depend on the role.
  RequestSortAndStateUpdate("ice role changed");
}

void P2PTransportChannel::SetIceTiebreaker(uint64_t tiebreaker) {
  if (!ports_.empty() || !pruned_ports_.empty()) {
    RTC_LOG(LS_ERROR) << ToString() << ": tie-breaker can only be set before gathering";
    return;
  }
  tiebreaker_ = tiebreaker;
}

void P2PTransportChannel::SetIceParameters(const IceParameters& ice_params) {
  ice_parameters_ = ice_params;
}

const IceParameters* P2PTransportChannel::FindRemoteIceFromUfrag(const std::string& ufrag,
                                                                 uint32_t* generation) const {
  for (size_t i = remote_ice_parameters_.size(); i-- > 0;) {
    if (remote_ice_parameters_[i].ufrag == ufrag) {
      *generation = static_cast<uint32_t>(i);
      return &remote_ice_parameters_[i];
    }
  }
  return nullptr;
}

void P2PTransportChannel::SetRemoteIceParameters(const IceParameters& ice_params) {
  RTC_LOG(LS_INFO) << ToString() << ": remote ICE ufrag " << ice_params.ufrag << ", password of "
                   << ice_params.pwd.size() << " characters";
  if (!remote_ice_parameters_.empty() && remote_ice_parameters_.back() == ice_params) return;
  if (!remote_ice_parameters_.empty() && remote_ice_parameters_.back().ufrag == ice_params.ufrag) {
    remote_ice_parameters_.back() = ice_params;
  } else {
    remote_ice_parameters_.push_back(ice_params);
  }
  uint32_t generation = static_cast<uint32_t>(remote_ice_parameters_.size() - 1);
  // Peer-reflexive candidates learnt before the parameters, and candidates signalled without them.
  for (Candidate& c : remote_candidates_) {
    if (c.username().empty()) c.set_username(ice_params.ufrag);
    if (c.username() == ice_params.ufrag && c.password().empty()) {
      c.set_password(ice_params.pwd);
      c.set_generation(generation);
    }
  }
  for (Connection* conn : connections_) conn->MaybeSetRemoteIceParameters(ice_params, generation);
  RequestSortAndStateUpdate("remote ice parameters set");
}

void P2PTransportChannel::SetRemoteIceMode(IceMode mode) {
  remote_ice_mode_ = mode;
  for (Connection* conn : connections_) conn->set_remote_ice_mode(mode);
}

void P2PTransportChannel::SetLocalIceMode(IceMode mode) {
  local_ice_mode_ = mode;
  for (Port* port : ports_) port->SetIceMode(mode);
}

void P2PTransportChannel::SetIceConfig(const IceConfig& config) {
  config_ = config;
  for (Connection* conn : connections_) {
    conn->set_receiving_timeout(config_.receiving_timeout);
    conn->set_unwritable_timeout(config_.ice_unwritable_timeout);
    conn->set_unwritable_min_checks(config_.ice_unwritable_min_checks);
    conn->set_inactive_timeout(config_.ice_inactive_timeout);
  }
}

std::optional<CandidatePair> P2PTransportChannel::GetSelectedCandidatePair() const {
  if (!selected_connection_) return std::nullopt;
  return CandidatePair(selected_connection_->local_candidate(), selected_connection_->remote_candidate());
}

std::optional<int> P2PTransportChannel::GetRttEstimate() const {
  if (!selected_connection_ || selected_connection_->rtt_samples() == 0) return std::nullopt;
  return selected_connection_->rtt();
}

int P2PTransportChannel::SetOption(rtc::Socket::Option opt, int value) {
  options_[opt] = value;
  int result = 0;
  for (Port* port : ports_) {
    if (port->SetOption(opt, value) < 0) {
      error_ = port->GetError();
      result = -1;
    }
  }
  return result;
}

bool P2PTransportChannel::GetOption(rtc::Socket::Option opt, int* value) {
  auto it = options_.find(opt);
  if (it == options_.end()) return false;
  *value = it->second;
  return true;
}

// ---- gathering ----

void P2PTransportChannel::MaybeStartGathering() {
  if (ice_parameters_.ufrag.empty() || ice_parameters_.pwd.empty()) {
    RTC_LOG(LS_ERROR) << ToString() << ": cannot gather without local ICE parameters";
    return;
  }
  PortAllocatorSession* current = allocator_session();
  if (current && current->ice_ufrag() == ice_parameters_.ufrag && current->ice_pwd() == ice_parameters_.pwd)
    return;  // already gathering with these credentials
  if (gathering_state_ != kIceGatheringGathering) {
    gathering_state_ = kIceGatheringGathering;
    SignalGatheringState(this);
  }
  std::unique_ptr<PortAllocatorSession> session =
      allocator_->CreateSession(transport_name_, component_, ice_parameters_.ufrag, ice_parameters_.pwd);
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalPortsPruned.connect(this, &P2PTransportChannel::OnPortsPruned);
  session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  session->SignalCandidatesRemoved.connect(this, &P2PTransportChannel::OnCandidatesRemoved);
  session->SignalCandidatesAllocationDone.connect(this, &P2PTransportChannel::OnCandidatesAllocationDone);
  // An older session stops gathering; its ports keep serving their connections.
  if (current) current->StopGettingPorts();
  allocator_sessions_.push_back(std::move(session));
  allocator_sessions_.back()->StartGettingPorts();
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession* /*session*/, Port* port) {
  port->SetIceRole(ice_role_);
  port->SetIceTiebreaker(tiebreaker_);
  port->SetIceMode(local_ice_mode_);
  for (const auto& kv : options_) port->SetOption(kv.first, kv.second);
  ports_.push_back(port);
  port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  port->SignalRoleConflict.connect(this, &P2PTransportChannel::OnRoleConflict);
  port->SignalSentPacket.connect(this, &P2PTransportChannel::OnSentPacket);
  // The port has no candidate until PrepareAddress ran; pairs are made when its candidates come.
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession* session,
                                            const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates) SignalCandidateGathered(this, c);
  // Pair the new local candidates (their ports now have an address) with every remote candidate.
  bool created = false;
  for (Port* port : session->ReadyPorts()) {
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end() || port->Candidates().empty()) continue;
    for (const Candidate& remote : remote_candidates_) created |= CreateConnection(port, remote, port);
  }
  if (created) SortConnectionsAndUpdateState("new candidate pairs created from a new local candidate");
}

void P2PTransportChannel::OnCandidatesRemoved(PortAllocatorSession* session,
                                              const std::vector<Candidate>& candidates) {
  if (session != allocator_session()) return;
  SignalCandidatesRemoved(this, candidates);
}

void P2PTransportChannel::OnCandidatesAllocationDone(PortAllocatorSession* session) {
  if (session != allocator_session()) return;
  gathering_state_ = kIceGatheringComplete;
  RTC_LOG(LS_INFO) << ToString() << ": gathering complete";
  SignalGatheringState(this);
}

void P2PTransportChannel::OnPortsPruned(PortAllocatorSession* /*session*/, const std::vector<Port*>& ports) {
  for (Port* port : ports) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it == ports_.end()) continue;
    ports_.erase(it);
    pruned_ports_.push_back(port);
    RTC_LOG(LS_INFO) << ToString() << ": removed port " << port->ToString() << ", " << ports_.size()
                     << " remaining";
  }
}

void P2PTransportChannel::OnPortDestroyed(Port* port) {
  ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
  pruned_ports_.erase(std::remove(pruned_ports_.begin(), pruned_ports_.end(), port), pruned_ports_.end());
}

void P2PTransportChannel::MaybeStopPortAllocatorSessions() {
  for (auto& session : allocator_sessions_) {
    // Gathering on the current session completes on its own; older ones stop once a pair works.
    if (session.get() != allocator_session() && session->IsGettingPorts()) session->StopGettingPorts();
  }
}

// ---- remote candidates ----

void P2PTransportChannel::AddRemoteCandidate(const Candidate& candidate) {
  if (candidate.component() != 0 && candidate.component() != component_) {
    RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate of component " << candidate.component();
    return;
  }
  if (candidate.address().IsUnresolvedIP()) {
    RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate with a host name (not resolved here)";
    return;
  }
  if (!IsRemoteCandidateUsable(candidate)) {
    RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate without a usable address: "
                        << candidate.ToSensitiveString();
    return;
  }
  Candidate c(candidate);
  c.set_component(component_);
  if (c.username().empty() && !remote_ice_parameters_.empty()) c.set_username(remote_ice_parameters_.back().ufrag);
  uint32_t generation = 0;
  if (const IceParameters* params = FindRemoteIceFromUfrag(c.username(), &generation)) {
    if (c.password().empty()) c.set_password(params->pwd);
    c.set_generation(generation);
  }
  bool learned_type = false;
  for (Candidate& existing : remote_candidates_) {
    if (existing.address() != c.address() || existing.protocol() != c.protocol() ||
        existing.username() != c.username())
      continue;
    if (existing.type() != PRFLX_PORT_TYPE || c.type() == PRFLX_PORT_TYPE) {
      RTC_LOG(LS_INFO) << ToString() << ": duplicate remote candidate " << c.ToSensitiveString();
      return;
    }
    // Checks from this address came before its signalling: the pairs take the signalled type and priority
    // (RFC 8445 section 7.3.1.3), which may well change which pair is best.
    existing = c;
    learned_type = true;
  }
  if (learned_type) {
    RTC_LOG(LS_INFO) << ToString() << ": peer-reflexive remote candidate signalled as " << c.ToSensitiveString();
    for (Connection* conn : connections_) conn->MaybeUpdatePeerReflexiveCandidate(c);
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": remote candidate " << c.ToSensitiveString();
    remote_candidates_.push_back(c);
  }
  const bool created = CreateConnections(c, nullptr);
  if (created || learned_type)
    SortConnectionsAndUpdateState(created ? "new candidate pairs created from a new remote candidate"
                                          : "a peer-reflexive remote candidate was signalled");
}

void P2PTransportChannel::RemoveRemoteCandidate(const Candidate& candidate) {
  auto matches = [&candidate](const Candidate& c) {
    return c.address() == candidate.address() && c.protocol() == candidate.protocol() &&
           (candidate.username().empty() || c.username() == candidate.username());
  };
  remote_candidates_.erase(std::remove_if(remote_candidates_.begin(), remote_candidates_.end(), matches),
                           remote_candidates_.end());
  std::vector<Connection*> doomed;
  for (Connection* conn : connections_) {
    if (matches(conn->remote_candidate())) doomed.push_back(conn);
  }
  for (Connection* conn : doomed) conn->Destroy();
}

bool P2PTransportChannel::CreateConnections(const Candidate& remote_candidate, Port* origin_port) {
  bool created = false;
  for (Port* port : ports_) {
    if (port->Candidates().empty()) continue;
    created |= CreateConnection(port, remote_candidate, origin_port);
  }
  return created;
}

bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote_candidate, Port* origin_port) {
  if (!port->SupportsProtocol(remote_candidate.protocol())) return false;
  if (Connection* existing = port->GetConnection(remote_candidate.address())) {
    (void)existing;
    return false;  // one pair per remote address and port
  }
  IceCandidatePairOrigin origin = origin_port == nullptr ? IceCandidatePairOrigin::ORIGIN_MESSAGE
                                  : origin_port == port  ? IceCandidatePairOrigin::ORIGIN_THIS_PORT
                                                         : IceCandidatePairOrigin::ORIGIN_OTHER_PORT;
  Connection* conn = port->CreateConnection(remote_candidate, origin, next_path_id_++);
  if (!conn) return false;
  AddConnection(conn);
  return true;
}

void P2PTransportChannel::AddConnection(Connection* connection) {
  connection->set_receiving_timeout(config_.receiving_timeout);
  connection->set_unwritable_timeout(config_.ice_unwritable_timeout);
  connection->set_unwritable_min_checks(config_.ice_unwritable_min_checks);
  connection->set_inactive_timeout(config_.ice_inactive_timeout);
  connection->set_remote_ice_mode(remote_ice_mode_);
  connection->SignalReadPacket.connect(this, &P2PTransportChannel::OnReadPacket);
  connection->SignalReadyToSend.connect(this, &P2PTransportChannel::OnReadyToSend);
  connection->SignalStateChange.connect(this, &P2PTransportChannel::OnConnectionStateChange);
  connection->SignalDestroyed.connect(this, &P2PTransportChannel::OnConnectionDestroyed);
  connection->SignalNominated.connect(this, &P2PTransportChannel::OnNominated);
  connections_.push_back(connection);
  unpinged_connections_.insert(connection);
  had_connection_ = true;
  RTC_LOG(LS_INFO) << ToString() << ": created " << connection->ToString();
}

void P2PTransportChannel::OnUnknownAddress(Port* port, const rtc::SocketAddress& address, ProtocolType proto,
                                           IceMessage* stun_msg, const std::string& remote_username,
                                           bool /*port_muxed*/) {
  // A signalled candidate with this address and ufrag, or a new peer-reflexive one (RFC 8445 section 7.3.1.3).
  const Candidate* known = nullptr;
  for (const Candidate& c : remote_candidates_) {
    if (c.address() == address && c.username() == remote_username && c.protocol() == ProtoToString(proto)) {
      known = &c;
      break;
    }
  }
  Candidate remote;
  if (known) {
    remote = *known;
  } else {
    const StunUInt32Attribute* priority = stun_msg->GetUInt32(STUN_ATTR_PRIORITY);
    if (!priority) {
      RTC_LOG(LS_WARNING) << ToString() << ": check without PRIORITY from " << address.ToSensitiveString();
      port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_BAD_REQUEST, STUN_ERROR_REASON_BAD_REQUEST);
      return;
    }
    uint32_t generation = 0;
    const IceParameters* params = FindRemoteIceFromUfrag(remote_username, &generation);
    // The check may come before the answer: the password is filled in when the parameters arrive.
    remote = Candidate(component_, ProtoToString(proto), address, priority->value(), remote_username,
                       params ? params->pwd : std::string(), PRFLX_PORT_TYPE, generation,
                       ComputeFoundation(PRFLX_PORT_TYPE, ProtoToString(proto), "", address));
    remote_candidates_.push_back(remote);
    RTC_LOG(LS_INFO) << ToString() << ": peer-reflexive remote candidate " << remote.ToSensitiveString();
  }
  Connection* conn = port->CreateConnection(remote, IceCandidatePairOrigin::ORIGIN_THIS_PORT, next_path_id_++);
  if (!conn) {
    port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_SERVER_ERROR, STUN_ERROR_REASON_SERVER_ERROR);
    return;
  }
  AddConnection(conn);
  conn->HandleStunBindingRequest(stun_msg);
  SortConnectionsAndUpdateState("a new candidate pair from an inbound check");
}

void P2PTransportChannel::OnRoleConflict(Port* /*port*/) { SignalRoleConflict(this); }

void P2PTransportChannel::OnSentPacket(const rtc::SentPacket& sent_packet) { SignalSentPacket(this, sent_packet); }

// ---- ordering and selection ----

bool P2PTransportChannel::ReadyToSend(const Connection* conn) const {
  return conn && (conn->writable() || conn->write_state() == Connection::STATE_WRITE_UNRELIABLE);
}

int P2PTransportChannel::CompareConnectionStates(const Connection* a, const Connection* b) const {
  // Lower write states are better (writable first).
  int w = Sign(static_cast<int>(b->write_state()), static_cast<int>(a->write_state()));
  if (w != 0) return w;
  if (a->receiving() != b->receiving()) return a->receiving() ? 1 : -1;
  if (a->connected() != b->connected()) return a->connected() ? 1 : -1;
  return 0;
}

int P2PTransportChannel::CompareConnectionCandidates(const Connection* a, const Connection* b) const {
  uint32_t cost_a = a->network_cost() + a->remote_candidate().network_cost();
  uint32_t cost_b = b->network_cost() + b->remote_candidate().network_cost();
  if (cost_a != cost_b) return cost_a < cost_b ? 1 : -1;
  int p = Sign(a->priority(), b->priority());
  if (p != 0) return p;
  // Newer local generation first (after an ICE restart).
  int g = Sign(a->local_candidate().generation(), b->local_candidate().generation());
  if (g != 0) return g;
  if (a->pruned() != b->pruned()) return a->pruned() ? -1 : 1;
  return 0;
}

int P2PTransportChannel::CompareConnections(const Connection* a, const Connection* b) const {
  int s = CompareConnectionStates(a, b);
  if (s != 0) return s;
  if (ice_role_ == ICEROLE_CONTROLLED) {
    // The controlled side follows the controlling side's nomination, then where data comes in.
    int n = Sign(a->remote_nomination(), b->remote_nomination());
    if (n != 0) return n;
    int d = Sign(a->last_data_received(), b->last_data_received());
    if (d != 0) return d;
  }
  return CompareConnectionCandidates(a, b);
}

bool P2PTransportChannel::ShouldSwitchSelectedConnection(Connection* new_connection) const {
  if (!new_connection || new_connection == selected_connection_) return false;
  if (!ReadyToSend(new_connection)) return false;
  if (!selected_connection_) return true;
  // A cheaper network wins only while the new pair actually receives.
  if (new_connection->network_cost() > selected_connection_->network_cost() && !new_connection->receiving())
    return false;
  int cmp = CompareConnections(selected_connection_, new_connection);
  if (cmp > 0) return false;
  if (cmp < 0) return true;
  return new_connection->rtt() <= selected_connection_->rtt() - kMinImprovement;
}

void P2PTransportChannel::MaybeSwitchSelectedConnection(Connection* new_connection, const std::string& reason) {
  if (ShouldSwitchSelectedConnection(new_connection)) SwitchSelectedConnection(new_connection, reason);
}

void P2PTransportChannel::SwitchSelectedConnection(Connection* conn, const std::string& reason) {
  Connection* old = selected_connection_;
  selected_connection_ = conn;
  if (old) {
    old->set_selected(false);
    RTC_LOG(LS_INFO) << ToString() << ": previous selected connection: " << old->ToString();
  }
  int64_t now = rtc::TimeMillis();
  if (conn) {
    conn->set_selected(true);
    RTC_LOG(LS_INFO) << ToString() << ": new selected connection: " << conn->ToString() << " (" << reason << ")";
    rtc::NetworkRoute route;
    route.connected = ReadyToSend(conn);
    route.local_network_id = conn->local_candidate().network_id();
    route.remote_network_id = conn->remote_candidate().network_id();
    route.last_sent_packet_id = last_sent_packet_id_;
    route.packet_overhead = (conn->local_candidate().address().family() == AF_INET6 ? 40 : 20) + 8;
    network_route_ = route;
    SignalNetworkRouteChanged(network_route_);
    CandidatePairChangeEvent event;
    event.selected_candidate_pair = CandidatePair(conn->local_candidate(), conn->remote_candidate());
    event.last_data_received_ms = conn->last_data_received();
    event.reason = reason;
    event.estimated_disconnected_time_ms = old || last_selected_lost_ms_ < 0 ? -1 : now - last_selected_lost_ms_;
    SignalCandidatePairChanged(event);
    if (ReadyToSend(conn)) SignalReadyToSend(this);
    // The controlling side nominates the selected pair with its next check; send it now.
    if (ice_role_ == ICEROLE_CONTROLLING && local_ice_mode_ == ICEMODE_FULL && !conn->nominated() &&
        IsPingable(conn, now)) {
      PingConnection(conn);
      MarkConnectionPinged(conn);
    }
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": no selected connection (" << reason << ")";
    last_selected_lost_ms_ = now;
    network_route_.reset();
    SignalNetworkRouteChanged(network_route_);
  }
  ++selected_candidate_pair_changes_;
}

void P2PTransportChannel::RequestSortAndStateUpdate(const std::string& reason) {
  if (sort_dirty_) return;
  sort_dirty_ = true;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_, [this, reason] { SortConnectionsAndUpdateState(reason); });
}

void P2PTransportChannel::UpdateConnectionStates() {
  int64_t now = rtc::TimeMillis();
  // A state update may destroy a connection (later, through a posted message), never during this walk.
  std::vector<Connection*> copy = connections_;
  for (Connection* conn : copy) conn->UpdateState(now);
}

void P2PTransportChannel::SortConnectionsAndUpdateState(const std::string& reason) {
  sort_dirty_ = false;
  UpdateConnectionStates();
  std::stable_sort(connections_.begin(), connections_.end(), [this](const Connection* a, const Connection* b) {
    int cmp = CompareConnections(a, b);
    if (cmp != 0) return cmp > 0;
    return a->rtt() < b->rtt();
  });
  RTC_LOG(LS_VERBOSE) << ToString() << ": sorting " << connections_.size() << " connections (" << reason << ")";
  for (const Connection* conn : connections_) RTC_LOG(LS_VERBOSE) << "  " << conn->ToString();

  Connection* top = connections_.empty() ? nullptr : connections_.front();
  // A controlled channel follows the nominated pair once there is one.
  if (top && !(ice_role_ == ICEROLE_CONTROLLED && selected_connection_ && selected_connection_->nominated() &&
               !top->nominated() && ReadyToSend(selected_connection_))) {
    MaybeSwitchSelectedConnection(top, reason);
  }

  if (ice_role_ == ICEROLE_CONTROLLING || (selected_connection_ && selected_connection_->nominated()))
    PruneConnections();

  // Nothing left that can work: give every pair up at once.
  bool all_timed_out = !connections_.empty() &&
                       std::all_of(connections_.begin(), connections_.end(), [](const Connection* c) {
                         return c->write_state() == Connection::STATE_WRITE_TIMEOUT;
                       });
  if (all_timed_out) {
    RTC_LOG(LS_INFO) << ToString() << ": every connection timed out; destroying them";
    std::vector<Connection*> copy = connections_;
    for (Connection* conn : copy) conn->Destroy();
  }

  UpdateState();
  MaybeStartPinging();
}

void P2PTransportChannel::PruneConnections() {
  // Per local network, the best pair (first in order) makes the worse ones on that network redundant once it
  // is strong; a pair with better candidates is kept, it may still become better.
  std::map<const rtc::Network*, Connection*> premier;
  for (Connection* conn : connections_) {
    if (!premier.count(conn->network())) premier[conn->network()] = conn;
  }
  for (Connection* conn : connections_) {
    Connection* best = premier[conn->network()];
    if (conn == best || conn == selected_connection_ || conn->pruned()) continue;
    if (best->weak()) continue;
    if (CompareConnectionCandidates(best, conn) >= 0) conn->Prune();
  }
}

void P2PTransportChannel::SetWritable(bool writable) {
  if (writable_ == writable) return;
  RTC_LOG(LS_INFO) << ToString() << ": writable " << writable;
  writable_ = writable;
  if (writable) {
    has_been_writable_ = true;
    SignalReadyToSend(this);
  }
  SignalWritableState(this);
}

void P2PTransportChannel::SetReceiving(bool receiving) {
  if (receiving_ == receiving) return;
  receiving_ = receiving;
  SignalReceivingState(this);
}

IceTransportState P2PTransportChannel::ComputeState() const {
  if (!had_connection_) return IceTransportState::STATE_INIT;
  std::map<const rtc::Network*, int> active_per_network;
  bool any_active = false;
  for (const Connection* conn : connections_) {
    if (!conn->active()) continue;
    any_active = true;
    if (++active_per_network[conn->network()] > 1) return IceTransportState::STATE_CONNECTING;
  }
  if (!any_active) return IceTransportState::STATE_FAILED;
  return IceTransportState::STATE_COMPLETED;
}

IceTransportStateStd P2PTransportChannel::ComputeIceTransportState() const {
  bool any_active = std::any_of(connections_.begin(), connections_.end(),
                                [](const Connection* c) { return c->active(); });
  if (!had_connection_) return IceTransportStateStd::kNew;
  if (!any_active) return IceTransportStateStd::kFailed;
  if (!writable_ && has_been_writable_) return IceTransportStateStd::kDisconnected;
  if (!writable_) return IceTransportStateStd::kChecking;
  return IceTransportStateStd::kConnected;
}

void P2PTransportChannel::UpdateState() {
  SetWritable(ReadyToSend(selected_connection_) && selected_connection_->writable());
  SetReceiving(std::any_of(connections_.begin(), connections_.end(),
                           [](const Connection* c) { return c->receiving(); }));
  IceTransportState state = ComputeState();
  if (state != state_) {
    RTC_LOG(LS_INFO) << ToString() << ": transport channel state changed from " << static_cast<int>(state_)
                     << " to " << static_cast<int>(state);
    state_ = state;
    SignalStateChanged(this);
  }
  IceTransportStateStd std_state = ComputeIceTransportState();
  if (std_state != standardized_state_) {
    standardized_state_ = std_state;
    SignalIceTransportStateChanged(this);
  }
}

bool P2PTransportChannel::weak() const { return !selected_connection_ || selected_connection_->weak(); }

// ---- pinging ----

int P2PTransportChannel::weak_ping_interval() const {
  return std::max(config_.ice_check_interval_weak_connectivity.value_or(WEAK_PING_INTERVAL),
                  config_.ice_check_min_interval.value_or(0));
}

int P2PTransportChannel::strong_ping_interval() const {
  return std::max(config_.ice_check_interval_strong_connectivity.value_or(STRONG_PING_INTERVAL),
                  config_.ice_check_min_interval.value_or(0));
}

int P2PTransportChannel::check_receiving_interval() const {
  return std::max(MIN_CHECK_RECEIVING_INTERVAL,
                  config_.receiving_timeout.value_or(WEAK_CONNECTION_RECEIVE_TIMEOUT) / 10);
}

int P2PTransportChannel::SelectedConnectionPingInterval(const Connection* conn, int64_t now) const {
  if (conn->stable(now) && !conn->weak())
    return config_.stable_writable_connection_ping_interval.value_or(STABLE_WRITABLE_CONNECTION_PING_INTERVAL);
  return WEAK_OR_STABILIZING_WRITABLE_CONNECTION_PING_INTERVAL;
}

void P2PTransportChannel::MaybeStartPinging() {
  if (started_pinging_ || local_ice_mode_ == ICEMODE_LITE) return;
  int64_t now = rtc::TimeMillis();
  if (std::any_of(connections_.begin(), connections_.end(),
                  [this, now](const Connection* c) { return IsPingable(c, now); })) {
    RTC_LOG(LS_INFO) << ToString() << ": have a pingable connection for the first time; starting to ping";
    started_pinging_ = true;
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_, [this] { CheckAndPing(); });
  }
}

bool P2PTransportChannel::IsPingable(const Connection* conn, int64_t now) const {
  const Candidate& remote = conn->remote_candidate();
  if (remote.username().empty() || remote.password().empty()) return false;  // no credentials yet
  if (!conn->connected() || conn->pruned() || !conn->active()) return false;
  if (weak()) return true;
  if (conn == selected_connection_) return true;
  // Writable backups are kept alive slowly; pairs still being checked go at the channel's pace.
  if (conn->writable()) return now >= conn->last_ping_sent() + BACKUP_CONNECTION_PING_INTERVAL;
  return true;
}

Connection* P2PTransportChannel::FindNextPingableConnection() {
  int64_t now = rtc::TimeMillis();
  // The selected pair first, when its check is due (or it still has to be nominated).
  if (selected_connection_ && IsPingable(selected_connection_, now) && selected_connection_->writable()) {
    bool nominate = ice_role_ == ICEROLE_CONTROLLING && !selected_connection_->nominated();
    if (nominate ||
        now >= selected_connection_->last_ping_sent() + SelectedConnectionPingInterval(selected_connection_, now))
      return selected_connection_;
  }
  // Triggered checks (RFC 8445 section 7.3.1.4): the peer checked a pair that does not work for us yet.
  for (Connection* conn : connections_) {
    if (conn != selected_connection_ && IsPingable(conn, now) && !conn->writable() &&
        conn->last_ping_received() > conn->last_ping_sent())
      return conn;
  }
  // Pairs never checked, best first.
  for (Connection* conn : connections_) {
    if (unpinged_connections_.count(conn) && IsPingable(conn, now)) return conn;
  }
  // Then the one checked longest ago.
  Connection* oldest = nullptr;
  for (Connection* conn : connections_) {
    if (!IsPingable(conn, now)) continue;
    if (conn == selected_connection_ && conn->writable()) continue;  // has its own schedule above
    if (!oldest || conn->last_ping_sent() < oldest->last_ping_sent()) oldest = conn;
  }
  return oldest;
}

void P2PTransportChannel::MarkConnectionPinged(Connection* conn) {
  unpinged_connections_.erase(conn);
  pinged_connections_.insert(conn);
}

void P2PTransportChannel::PingConnection(Connection* conn) {
  bool use_candidate = false;
  if (ice_role_ == ICEROLE_CONTROLLING) {
    // Regular nomination: the selected pair, once it works, is nominated by its checks.
    use_candidate = conn == selected_connection_ && ReadyToSend(conn);
  }
  conn->set_use_candidate_attr(use_candidate);
  last_ping_sent_ms_ = rtc::TimeMillis();
  conn->Ping(last_ping_sent_ms_);
}

void P2PTransportChannel::CheckAndPing() {
  UpdateConnectionStates();
  int64_t now = rtc::TimeMillis();
  bool need_weak = weak() || std::any_of(connections_.begin(), connections_.end(), [](const Connection* c) {
                     return c->active() && c->num_pings_sent() < MIN_PINGS_AT_WEAK_PING_INTERVAL;
                   });
  int ping_interval = need_weak ? weak_ping_interval() : strong_ping_interval();
  if (local_ice_mode_ == ICEMODE_FULL && now >= last_ping_sent_ms_ + ping_interval) {
    if (Connection* conn = FindNextPingableConnection()) {
      PingConnection(conn);
      MarkConnectionPinged(conn);
    }
  }
  int delay = std::min(ping_interval, check_receiving_interval());
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, network_thread_, [this] { CheckAndPing(); }, delay);
}

// ---- connection events ----

void P2PTransportChannel::OnConnectionStateChange(Connection* connection) {
  if (connection->writable() && connection->receiving()) MaybeStopPortAllocatorSessions();
  RequestSortAndStateUpdate("candidate pair state changed");
}

void P2PTransportChannel::OnNominated(Connection* connection) {
  if (ice_role_ != ICEROLE_CONTROLLED || connection == selected_connection_) return;
  if (ReadyToSend(connection)) {
    SwitchSelectedConnection(connection, "nomination on the controlled side");
    UpdateState();
  } else {
    RequestSortAndStateUpdate("nomination on the controlled side");
  }
}

void P2PTransportChannel::OnReadPacket(Connection* connection, const char* data, size_t len,
                                       int64_t packet_time_us) {
  (void)connection;
  SignalReadPacket(this, data, len, packet_time_us, 0);
}

void P2PTransportChannel::OnReadyToSend(Connection* connection) {
  if (connection == selected_connection_ && writable_) SignalReadyToSend(this);
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
  RTC_LOG(LS_INFO) << ToString() << ": removed " << connection->ToString();
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
  pinged_connections_.erase(connection);
  unpinged_connections_.erase(connection);
  if (selected_connection_ == connection) {
    SwitchSelectedConnection(nullptr, "selected candidate pair destroyed");
    RequestSortAndStateUpdate("selected candidate pair destroyed");
  } else {
    UpdateState();
  }
}

int P2PTransportChannel::SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags) {
  if (flags != 0) {
    error_ = EINVAL;
    return -1;
  }
  if (!ReadyToSend(selected_connection_)) {
    error_ = ENOTCONN;
    return -1;
  }
  last_sent_packet_id_ = options.packet_id;
  rtc::PacketOptions modified(options);
  modified.info_signaled_after_sent.packet_type = rtc::PacketType::kData;
  int sent = selected_connection_->Send(data, len, modified);
  if (sent <= 0) error_ = selected_connection_->GetError();
  return sent;
}

bool P2PTransportChannel::GetStats(std::vector<ConnectionInfo>* infos) {
  infos->clear();
  for (Connection* conn : connections_) infos->push_back(conn->stats());
  return true;
}

void P2PTransportChannel::OnMessage(rtc::Message* /*pmsg*/) {}

std::string P2PTransportChannel::ToString() const {
  std::ostringstream ss;
  ss << "Channel[" << transport_name_ << "|" << component_ << "|" << (receiving_ ? "R" : "_")
     << (writable_ ? "W" : "_") << "]";
  return ss.str();
}

}  // namespace cricket
