/*
 * Runs ICE for one transport component: it gathers ports through allocator sessions, pairs them
 * with remote candidates, checks the pairs and sends packets over the selected one. Local
 * candidates, remote candidates and checks from unknown addresses all lead to AddConnection;
 * SortConnectionsAndUpdateState then selects, prunes and derives the states. CheckAndPing is a
 * timer that re-posts itself; with a back path or multiple routes on, CheckSwitchAndPing takes
 * over, where the main channel picks paths and others on its thread follow. The process-wide
 * records have locks; a channel's own state has none and belongs to the thread that built it.
 * Local ICE parameters must precede gathering.
 */
#include "p2p/base/p2p_transport_channel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <sstream>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace cricket {

namespace {

// Three-way comparison without a subtraction, so unsigned and 64-bit values cannot wrap: Sign(3,
// 5) is -1, Sign(5, 5) is 0 and Sign(5, 3) is 1.
template <class T>
int Sign(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

// Last gate before a remote candidate is stored. A wildcard address or port 0 names no
// destination, so a pair built from it could never be checked. Host names have been resolved
// before this is asked.
bool IsRemoteCandidateUsable(const Candidate& c) {
  return c.address().IsComplete() && !c.address().IsAnyIP() && c.address().port() != 0;
}

// The process's main channel with its network thread, under one lock. Other channels compare the thread only:
// a main channel on their own thread cannot go while they run, one on another thread may at any time.
struct MainChannelRecord {
  std::mutex lock;
  P2PTransportChannel* channel = nullptr;
  rtc::Thread* thread = nullptr;
};

// The record is allocated once and never deleted, so a channel destroyed late in the process's
// life still finds it and its lock. C++ initialises the function-local static a single time even
// when threads race for the first call.
MainChannelRecord& MainRecord() {
  static MainChannelRecord* record = new MainChannelRecord();
  return *record;
}

// The main channel if it runs on `thread`.
P2PTransportChannel* MainChannelOn(rtc::Thread* thread) {
  MainChannelRecord& record = MainRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  // With no main channel the recorded thread is null, which matches no running thread, so the
  // answer is null as well.
  return record.thread == thread ? record.channel : nullptr;
}
// Tells whether the protocol takes part in comparing paths. Each channel constructor writes it
// from the configuration, and the static IsSamePath reads it without a channel at hand; channels
// may live on different threads, hence the atomic.
std::atomic<bool> g_check_connection_type{true};

// Every channel of the process, by network thread: a failing channel looks for a sibling that still hears the
// media server.
struct ChannelRegistry {
  // ReportFailure calls ToString with this lock held, and ToString takes the main record's lock.
  // The order is therefore registry first, main record second; taking them the other way round
  // could deadlock two network threads.
  std::recursive_mutex lock;
  // The destructor removes a thread's entry together with its last channel, so each key present
  // has at least one channel.
  std::map<rtc::Thread*, std::set<P2PTransportChannel*>> channels;
};

ChannelRegistry& Registry() {
  static ChannelRegistry* registry = new ChannelRegistry();
  return *registry;
}

// Any kind outside 0 to 4 gives "?" instead of reading beyond the table.
const char* KindLetter(int kind) {
  static const char* const kLetters[] = {"T", "S", "Pub", "Pul", "pul"};
  return kind >= 0 && kind <= 4 ? kLetters[kind] : "?";
}

// Gives 0 both for a null connection and for one without a network. PassiveCheckSwitch relies on
// that: it does not follow a path whose adapter type is 0.
int AdapterTypeOf(const Connection* c) { return c && c->network() ? static_cast<int>(c->network()->type()) : 0; }

// Address without the port, because connections of different channels are compared by it and each
// channel has ports of its own. A null connection gives an empty text.
std::string LocalAddressOf(const Connection* c) {
  return c ? c->local_candidate().address().ipaddr().ToString() : std::string();
}

// Unlike the two helpers above, this one needs a connection that is not null. The host name is
// used only while the address is unresolved; an IPv6 address goes into brackets, as in "[::1]".
std::string RemoteHostOf(const Connection* c) {
  const rtc::SocketAddress& a = c->remote_candidate().address();
  if (!a.hostname().empty() && a.IsUnresolvedIP()) return a.hostname();
  const std::string ip = a.ipaddr().ToString();
  return a.ipaddr().family() == AF_INET6 ? "[" + ip + "]" : ip;
}

// A probe target taken from the configuration: a plain unicast address only.
bool IsProbeableUnicast(const rtc::IPAddress& ip) {
  if (ip.IsNil() || rtc::IPIsAny(ip) || rtc::IPIsUnspec(ip)) return false;
  if (ip.family() == AF_INET) {
    const uint32_t v = ip.v4AddressAsHostOrderInteger();
    if ((v >> 28) == 0xE) return false;  // multicast 224/4
    if (v == 0xFFFFFFFFu) return false;  // limited broadcast
    if ((v >> 28) == 0xF) return false;  // reserved 240/4
    return true;
  }
  return ip.ipv6_address().s6_addr[0] != 0xFF;  // ff00::/8 multicast
}

// Host-name candidates resolving at once, at most.
constexpr size_t kMaxResolvingCandidates = 16;

// A plain DNS name (letters, digits, hyphens, dots): a configured text that is none goes to no resolver.
bool IsHostName(const std::string& text) {
  // 253 characters is the longest name DNS allows in text form.
  if (text.empty() || text.size() > 253) return false;
  // The ranges are spelled out, so the result does not depend on the locale and bytes above 127
  // fail. A colon fails too, which refuses "host:80". An IPv4 address would pass, so callers try
  // to parse an address first.
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.';
  });
}

// Multicast DNS names (".local") are not resolved: they would ask the local link, not a name server.
bool IsMdnsName(const std::string& name) {
  static const std::string kSuffix = ".local";
  // Trailing dots go first, because "printer.local." is the same name written in absolute form.
  // "PRINTER.LOCAL." is cut and lowered to "printer.local" and then matches.
  std::string lower(name);
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // The suffix includes its dot, so "mylocal" does not match. The length test keeps the position
  // for compare from wrapping on names shorter than the suffix.
  return lower.size() >= kSuffix.size() && lower.compare(lower.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string Describe(const Connection* c) { return c ? c->ToString() : std::string("empty connection"); }

}  // namespace

// The lock covers the read and no more: the returned pointer does not keep the channel alive, so
// use it on that channel's own network thread.
P2PTransportChannel* P2PTransportChannel::MainChannel() {
  MainChannelRecord& record = MainRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  return record.channel;
}

// Without a resolver factory, remote candidates with host names are ignored, and so is a detect
// destination given as a host name.
P2PTransportChannel::P2PTransportChannel(const std::string& transport_name, int component,
                                         PortAllocator* allocator, int transport_kind)
    : P2PTransportChannel(transport_name, component, allocator, nullptr, transport_kind) {}

// Must run on the network thread: the current thread becomes the one that all later tasks are
// posted to, and the key under which the channel is registered. Settings copied into members here
// count for this channel from its construction, while others are read from the global
// configuration at each use.
P2PTransportChannel::P2PTransportChannel(const std::string& transport_name, int component,
                                         PortAllocator* allocator, webrtc::AsyncResolverFactory* resolver_factory,
                                         int transport_kind)
    : network_thread_(rtc::Thread::Current()),
      transport_name_(transport_name),
      component_(component),
      allocator_(allocator),
      transport_kind_(transport_kind),
      resolver_factory_(resolver_factory) {
  RTC_DCHECK(network_thread_);
  RTC_DCHECK(allocator_);
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  back_path_on_ = config->enable_main_back_path;
  multi_route_on_ = config->enable_ice_mrc;
  // One switch decides which kind may be the main channel: kTransportSignal with
  // udp_signal_enabled, kTransportSubscribe without it.
  main_channel_ = config->udp_signal_enabled ? transport_kind_ == kTransportSignal
                                             : transport_kind_ == kTransportSubscribe;
  if (!config->ice_inactive_timeout.empty()) {
    const long value = std::strtol(config->ice_inactive_timeout.c_str(), nullptr, 10);
    // Accepts 5000 and up. "4999" and "abc", which strtol turns into 0, leave the default in
    // place; "8000ms" counts as 8000 because strtol stops at the first character that is no digit.
    if (value > 4999 && value <= std::numeric_limits<int>::max()) {
      // Kept apart from config_, so that SetIceConfig can put it back over whatever its caller
      // passes.
      own_inactive_timeout_ = static_cast<int>(value);
      config_.ice_inactive_timeout = own_inactive_timeout_;
      RTC_LOG(LS_INFO) << "P2PTransportChannel ice_inactive_timeout :" << value;
    }
  }
  if (main_channel_) {
    {
      MainChannelRecord& record = MainRecord();
      std::lock_guard<std::mutex> guard(record.lock);
      // A newer main channel overwrites an older one that may still be alive, which is why the
      // destructor compares before it clears the record.
      record.channel = this;
      record.thread = network_thread_;
    }
    const std::string& destination = config->weak_detect_destination;
    if (!destination.empty()) {
      rtc::IPAddress ip;
      if (rtc::IPFromString(destination, &ip)) {
        set_detect_destination(ip);
      } else if (!IsHostName(destination) || IsMdnsName(destination)) {
        RTC_LOG(LS_WARNING) << "Detect destination is neither an address nor a host name; no weak probing";
      } else if (!resolver_factory_) {
        RTC_LOG(LS_INFO) << "Dropping Detect Remote Url with hostname address:" << destination
                         << " (no AsyncResolverFactory)";
      } else {
        detect_host_ = destination;
        detect_resolver_ = resolver_factory_->Create();
        // The same handler serves this lookup and those of the remote candidates; it tells them
        // apart by the resolver's pointer.
        detect_resolver_->SignalDone.connect(this, &P2PTransportChannel::OnCandidateResolved);
        // Port 0 is a filler, since only the IP address of the result is used.
        detect_resolver_->Start(rtc::SocketAddress(destination, 0));
      }
    }
  }
  // Clamped before the cast. A larger setting would otherwise wrap to a small or negative
  // threshold, and weak() would then report a weak network for paths that are not.
  weak_score_threshold_ = config->network_weak_score_threshold > std::numeric_limits<int32_t>::max()
                              ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>(config->network_weak_score_threshold);
  log_connection_interval_ = config->channel_log_connection_interval;
  g_check_connection_type.store(config->check_connection_type);
  created_ms_ = rtc::TimeMillis();
  {
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    registry.channels[network_thread_].insert(this);
  }
  const int64_t prune_delay = config->ice_prune_unuse_protocol_connection_delay_ms;
  // Zero or less turns this clean-up off. The cap of 1 << 30 ms, a little over 12 days, lets a
  // 64-bit setting fit the int delay. OnMessage arms the message again until the clean-up is done.
  if (prune_delay > 0)
    network_thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(std::min<int64_t>(prune_delay, 1 << 30)), this,
                                 MSG_PRUNE_UNUSED_PROTOCOL);
}

// A refused address also clears the previous one, so weak() starts no probe. A new address is used
// from the next time weak() changes to true; a probe already running is not touched here.
void P2PTransportChannel::set_detect_destination(const rtc::IPAddress& address) {
  if (!IsProbeableUnicast(address)) {
    RTC_LOG(LS_WARNING) << ToString() << ": detect destination " << address.ToSensitiveString()
                        << " is not a unicast address; no weak probing";
    detect_destination_ = rtc::IPAddress();
    return;
  }
  RTC_LOG(LS_INFO) << "Detect Remote Resolved hostname "
                   << (detect_host_.empty() ? address.ToSensitiveString() : detect_host_) << " to "
                   << address.ToSensitiveString();
  detect_destination_ = address;
}

// The resolver is still in the middle of its own SignalDone when this is called, so it must not be
// destroyed before the handler returns. The task captures the resolver alone and therefore also
// works when the channel is gone by then.
void P2PTransportChannel::DestroyResolverLater(rtc::AsyncResolverInterface* resolver) {
  network_thread_->PostTask([resolver] { resolver->Destroy(false); });
}

void P2PTransportChannel::OnCandidateResolved(rtc::AsyncResolverInterface* resolver) {
  if (resolver == detect_resolver_) {
    // IPv4 is asked for first; an IPv6 address is used only when there is no IPv4 one.
    rtc::SocketAddress resolved;
    // No address: the resolver stays and nothing is probed.
    if (!resolver->GetResolvedAddress(AF_INET, &resolved) && !resolver->GetResolvedAddress(AF_INET6, &resolved)) {
      RTC_LOG(LS_WARNING) << ToString() << ": detect destination " << detect_host_ << " did not resolve ("
                          << resolver->GetError() << ")";
      return;
    }
    // Cleared here so that the destructor does not destroy the same resolver a second time.
    detect_resolver_ = nullptr;
    DestroyResolverLater(resolver);
    set_detect_destination(resolved.ipaddr());
    return;
  }
  auto it = std::find_if(resolving_.begin(), resolving_.end(),
                         [resolver](const ResolvingCandidate& r) { return r.resolver == resolver; });
  if (it == resolving_.end()) return;
  // Copied out because the erase below destroys the list entry.
  Candidate candidate = it->candidate;
  resolving_.erase(it);
  DestroyResolverLater(resolver);
  // Read before set_address overwrites the candidate's address: the failure event and the report
  // of the candidate's host both need the name. The resolver may still be asked below, since its
  // destruction was only posted.
  const std::string host = candidate.address().hostname();
  rtc::SocketAddress resolved;
  if (!resolver->GetResolvedAddress(AF_INET, &resolved) && !resolver->GetResolvedAddress(AF_INET6, &resolved)) {
    RTC_LOG(LS_WARNING) << ToString() << ": failed to resolve the remote candidate's host name "
                        << candidate.ToSensitiveString() << " (" << resolver->GetError() << ")";
    std::vector<std::string> args = {"34000004", host, std::to_string(resolver->GetError()) + "|" + ToString()};
    callGlobalEventReportCallback("rtcError", 0, args);
    return;
  }
  candidate.set_address(resolved);
  FinishAddingRemoteCandidate(candidate, host);
}

// Order matters here. Pending lookups go first, then the process-wide entries, so that no sibling
// finds a channel half torn down. After that the incoming signals are cut, the lists emptied, and
// the sessions released last. It has to run on the network thread, as siblings there read this
// channel without a lock.
P2PTransportChannel::~P2PTransportChannel() {
  network_thread_->Clear(this);
  if (detect_resolver_) detect_resolver_->Destroy(false);
  for (ResolvingCandidate& r : resolving_) r.resolver->Destroy(false);
  resolving_.clear();
  if (main_channel_) {
    // Only while this is still the main channel: a newer one may have taken its place.
    MainChannelRecord& record = MainRecord();
    std::lock_guard<std::mutex> guard(record.lock);
    if (record.channel == this) {
      record.channel = nullptr;
      record.thread = nullptr;
    }
  }
  {
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    auto it = registry.channels.find(network_thread_);
    if (it != registry.channels.end()) {
      it->second.erase(this);
      if (it->second.empty()) registry.channels.erase(it);
    }
  }
  back_connection_ = nullptr;
  // The sessions take the ports and connections with them; none of their signals may reach us on the way.
  disconnect_all();
  // Drops the queued sorts and pings, whose lambdas hold a raw pointer to this channel.
  invoker_.Clear();
  network_thread_->Clear(this);
  selected_connection_ = nullptr;
  connections_.clear();
  // disconnect_all cut the signals coming in, not this one going out. Handlers run while the
  // sessions still exist, but the channel has no connections and no selected pair any more.
  SignalDestroyed(this);
  allocator_sessions_.clear();
}

// ---- configuration ----

void P2PTransportChannel::SetIceRole(IceRole role) {
  if (role == ice_role_) return;
  RTC_LOG(LS_INFO) << ToString() << ": ICE role " << ice_role_ << " -> " << role;
  ice_role_ = role;
  for (Port* port : ports_) port->SetIceRole(role);
  // Pruned ports still own live connections, so they have to hear of the new role too.
  for (Port* port : pruned_ports_) port->SetIceRole(role);
  // Pair priorities depend on the role.
  RequestSortAndStateUpdate("ice role changed");
}

void P2PTransportChannel::SetIceTiebreaker(uint64_t tiebreaker) {
  // Each port gets the tie-breaker in OnPortReady. A change after that would leave ports of one
  // channel settling role conflicts with different values.
  if (!ports_.empty() || !pruned_ports_.empty()) {
    RTC_LOG(LS_ERROR) << ToString() << ": tie-breaker can only be set before gathering";
    return;
  }
  tiebreaker_ = tiebreaker;
}

// Only stored here. MaybeStartGathering compares them with the current session's credentials, and
// a difference there starts a new session, which is an ICE restart.
void P2PTransportChannel::SetIceParameters(const IceParameters& ice_params) {
  ice_parameters_ = ice_params;
}

// The index in remote_ice_parameters_ is the generation: with ufrags A, B, C stored, "B" gives
// generation 1. On no match `*generation` is left as it was, so callers preset it to 0. The
// returned pointer goes stale once the vector grows.
const IceParameters* P2PTransportChannel::FindRemoteIceFromUfrag(const std::string& ufrag,
                                                                 uint32_t* generation) const {
  // The test comes before the decrement, so the body sees size - 1 down to 0 and does not run for
  // an empty list.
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
  // The same ufrag with another password or renomination flag updates the entry and keeps its
  // generation. A new ufrag is appended and so opens the next generation.
  if (!remote_ice_parameters_.empty() && remote_ice_parameters_.back().ufrag == ice_params.ufrag) {
    remote_ice_parameters_.back() = ice_params;
  } else {
    remote_ice_parameters_.push_back(ice_params);
  }
  uint32_t generation = static_cast<uint32_t>(remote_ice_parameters_.size() - 1);
  // Peer-reflexive candidates learnt before the parameters, and candidates signalled without them.
  for (Candidate& c : remote_candidates_) {
    // The order of these two tests counts: a candidate without a ufrag takes the new one first,
    // and the second test then gives it the password and generation as well.
    if (c.username().empty()) c.set_username(ice_params.ufrag);
    if (c.username() == ice_params.ufrag && c.password().empty()) {
      c.set_password(ice_params.pwd);
      c.set_generation(generation);
    }
  }
  for (Connection* conn : connections_) conn->MaybeSetRemoteIceParameters(ice_params, generation);
  // Pairs without a remote password are not pingable. The sort ends in MaybeStartPinging, which is
  // how the first checks get going once the credentials are here.
  RequestSortAndStateUpdate("remote ice parameters set");
}

void P2PTransportChannel::SetRemoteIceMode(IceMode mode) {
  remote_ice_mode_ = mode;
  for (Connection* conn : connections_) conn->set_remote_ice_mode(mode);
}

// Ports that become ready later get the mode in OnPortReady. In lite mode MaybeStartPinging never
// starts the timer, so the channel sends no checks of its own.
void P2PTransportChannel::SetLocalIceMode(IceMode mode) {
  local_ice_mode_ = mode;
  for (Port* port : ports_) port->SetIceMode(mode);
}

void P2PTransportChannel::SetIceConfig(const IceConfig& config) {
  config_ = config;
  // The inactive timeout from the global configuration wins over the caller's. Pairs created later
  // take these values in AddConnection.
  if (own_inactive_timeout_) config_.ice_inactive_timeout = own_inactive_timeout_;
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

// The option is remembered for ports still to come, which get it in OnPortReady. A failing port
// does not stop the loop: -1 means that at least one port refused, and error_ then holds the error
// of the last one that did.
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

// Returns the value last asked for, even if some port refused it; false means the option was never
// set on this channel.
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
  // A repeated call with unchanged credentials does nothing. Changed ones start another session
  // beside the old one, whose ports go on serving their connections.
  PortAllocatorSession* current = allocator_session();
  if (current && current->ice_ufrag() == ice_parameters_.ufrag && current->ice_pwd() == ice_parameters_.pwd)
    return;  // already gathering with these credentials
  if (gathering_state_ != kIceGatheringGathering) {
    gathering_state_ = kIceGatheringGathering;
    SignalGatheringState(this);
  }
  std::unique_ptr<PortAllocatorSession> session =
      allocator_->CreateSession(transport_name_, component_, ice_parameters_.ufrag, ice_parameters_.pwd);
  // Counted before the session is added, so the first one has generation 0 and the one after an
  // ICE restart generation 1. CompareConnectionCandidates prefers the higher generation.
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalPortsPruned.connect(this, &P2PTransportChannel::OnPortsPruned);
  session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  session->SignalCandidatesRemoved.connect(this, &P2PTransportChannel::OnCandidatesRemoved);
  session->SignalCandidatesAllocationDone.connect(this, &P2PTransportChannel::OnCandidatesAllocationDone);
  session->SignalNetWorkChanged.connect(this, &P2PTransportChannel::OnNetWorkChanged);
  // An older session stops gathering; its ports keep serving their connections.
  if (current) current->StopGettingPorts();
  // Added before it starts, so that allocator_session() already returns it when its signals
  // arrive; several handlers ignore sessions that are not the current one.
  allocator_sessions_.push_back(std::move(session));
  allocator_sessions_.back()->StartGettingPorts();
}

void P2PTransportChannel::ConnectProbeResults(Port* port) {
  // Once per port: each connection delivers every result once more.
  if (!probe_connected_ports_.insert(port).second) return;
  port->SignalIcmpPingResult.connect(this, &P2PTransportChannel::OnIcmpPingResult);
}

void P2PTransportChannel::OnIcmpPingResult(Port* port, bool from_gateway, const rtc::SocketAddress& address,
                                           float rtt, float loss) {
  // This creates a gateway entry even when the result came from the remote probe. Readers
  // therefore have to treat an entry whose responder is nil as holding no result.
  ProbeStats& gateway = gateway_probe_stats_[port];
  ProbeStats& stats = from_gateway ? gateway : remote_probe_stats_[port];
  stats.responder = address.ipaddr();
  stats.updated = rtc::TimeMillis();
  stats.last_rtt = rtt;
  stats.last_loss = loss;
  // -1 marks no value yet, so the first result is taken as it is. After that the old value weighs
  // three parts and the new one a single part: 40 followed by 80 gives (3 * 40 + 80) / 4 = 50.
  stats.smoothed_rtt = stats.smoothed_rtt == -1 ? rtt : std::fma(3.0f, stats.smoothed_rtt, rtt) / 4.0f;
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession* /*session*/, Port* port) {
  const int adapter = port->Network() ? static_cast<int>(port->Network()->type()) : 0;
  if (ZRtcGlobalConfig::Instance()->enable_detect_gate_way && transport_kind_ == kTransportSignal &&
      (adapter == rtc::ADAPTER_TYPE_ETHERNET || adapter == rtc::ADAPTER_TYPE_WIFI)) {
    // Connected before the ping goes out, so the result has a receiver.
    ConnectProbeResults(port);
    port->PingGateWay();
  }
  // Role, tie-breaker, mode and options must be in place before the port is paired, because its
  // checks depend on them. What was set on the channel earlier reaches a new port only through
  // these lines.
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
    // Skips ports the channel has pruned and ports that have no candidate yet, which have no
    // address to pair with.
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end() || port->Candidates().empty()) continue;
    // Passing the port as its own origin marks these pairs ORIGIN_THIS_PORT. Earlier ports are
    // walked again on each call, which adds nothing because CreateConnection refuses a pair that
    // exists. |= rather than || makes sure one success does not skip the remaining calls.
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
  // An older session that finishes must not mark the current gathering as complete.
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
    // Kept in a second list so that role changes still reach the port and OnPortDestroyed can
    // forget it.
    pruned_ports_.push_back(port);
    // The port's connections leave the channel; the port still owns them.
    std::vector<Connection*> leaving;
    for (Connection* c : connections_) {
      if (c->port() == port) leaving.push_back(c);
    }
    for (Connection* c : leaving) {
      RTC_LOG(LS_INFO) << ToString() << ": removed connection of a pruned port " << c->ToString();
      connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
      pinged_connections_.erase(c);
      unpinged_connections_.erase(c);
      // The connection lives on inside its port, so each signal is cut by hand. Otherwise its
      // later events would reach a channel that no longer lists it.
      c->SignalDestroyed.disconnect(this);
      c->SignalStateChange.disconnect(this);
      c->SignalReadPacket.disconnect(this);
      c->SignalReadyToSend.disconnect(this);
      c->SignalNominated.disconnect(this);
      c->set_connection_observer(nullptr);
      c->set_exit_address_observer(nullptr);
      if (c == back_connection_) back_connection_ = nullptr;
      if (c == selected_connection_) {
        selected_connection_ = nullptr;
        c->set_selected(false);  // ends the probing of a weak path on that port
        if (main_channel_ && back_connection_) {
          Connection* back = back_connection_;
          // The back path moves up to be the selected one, so its place is emptied first;
          // FindBackConnection fills it again on a later turn.
          back_connection_ = nullptr;
          SwitchSelectedConnection(back, "Select Connection Pruned,Change Back");
        }
      }
    }
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Removed port: " << port->ToString() << " " << ports_.size()
                     << " remaining";
  }
  ReportAdapterInfo();
}

void P2PTransportChannel::OnNetWorkChanged(PortAllocatorSession* session) {
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " OnNetWorkChanged " << session;
  // A new network may carry a better path: the next switch check is not held back.
  last_switch_check_ = 0;
  // Only the newest session gathers again; an older one would offer candidates of an old generation.
  if (session == allocator_session()) session->StartGettingPorts();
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
  // Component 0 means that the candidate names none. It is accepted, and
  // FinishAddingRemoteCandidate writes this channel's component into it.
  if (candidate.component() != 0 && candidate.component() != component_) {
    RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate of component " << candidate.component();
    return;
  }
  if (candidate.address().IsUnresolvedIP()) {
    if (!resolver_factory_) {
      RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate with a host name (no resolver)";
      return;
    }
    if (IsMdnsName(candidate.address().hostname())) {
      RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate with an mDNS name (not resolved here)";
      return;
    }
    for (const ResolvingCandidate& r : resolving_) {
      if (r.candidate.address() == candidate.address() && r.candidate.protocol() == candidate.protocol() &&
          r.candidate.username() == candidate.username())
        return;  // already on its way
    }
    // Each lookup holds a thread until its name service answers: a peer's flood of names gets no more.
    if (resolving_.size() >= kMaxResolvingCandidates) {
      RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate with a host name ("
                          << kMaxResolvingCandidates << " already resolving)";
      return;
    }
    rtc::AsyncResolverInterface* resolver = resolver_factory_->Create();
    // Listed and connected before Start, so that a result finds its entry however soon it comes.
    // The three fields compared above keep a repeated candidate from taking up a second lookup.
    resolving_.push_back({candidate, resolver});
    resolver->SignalDone.connect(this, &P2PTransportChannel::OnCandidateResolved);
    resolver->Start(candidate.address());
    RTC_LOG(LS_INFO) << ToString() << ": resolving the host name of " << candidate.ToSensitiveString();
    return;
  }
  FinishAddingRemoteCandidate(candidate, candidate.address().ipaddr().ToString());
}

// Second half of AddRemoteCandidate, shared by literal addresses and finished lookups. It stores
// the candidate, upgrades a peer-reflexive entry or drops a duplicate, and then pairs it with the
// ports. `host` is used for the report alone.
void P2PTransportChannel::FinishAddingRemoteCandidate(const Candidate& candidate, const std::string& host) {
  if (!IsRemoteCandidateUsable(candidate)) {
    RTC_LOG(LS_WARNING) << ToString() << ": ignored a remote candidate without a usable address: "
                        << candidate.ToSensitiveString();
    return;
  }
  ZRtcGlobalEventMonitor::Instance()->reportRemoteCandidateHost(host, candidate.address().ipaddr().ToString());
  Candidate c(candidate);
  c.set_component(component_);
  // A candidate without a ufrag is taken to belong to the newest remote parameters. If there are
  // none yet it stays empty, and SetRemoteIceParameters fills it in later.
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
    // Only a peer-reflexive entry can be replaced, and only by another type. "host" over "prflx"
    // is an upgrade, while "host" over "host" or "prflx" over "host" is dropped as a repeat.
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
  // Needed for an upgraded candidate as well: the check that revealed it made a pair only on the
  // port it came in on, and the other ports still lack theirs.
  const bool created = CreateConnections(c, nullptr);
  if (created || learned_type)
    SortConnectionsAndUpdateState(created ? "new candidate pairs created from a new remote candidate"
                                          : "a peer-reflexive remote candidate was signalled");
}

void P2PTransportChannel::RemoveRemoteCandidate(const Candidate& candidate) {
  // An empty username in the request matches candidates of each ufrag; otherwise the ufrag has to
  // be equal too.
  auto matches = [&candidate](const Candidate& c) {
    return c.address() == candidate.address() && c.protocol() == candidate.protocol() &&
           (candidate.username().empty() || c.username() == candidate.username());
  };
  // Lookups under way are dropped as well, or a name that resolves later would bring the withdrawn
  // candidate back.
  for (auto it = resolving_.begin(); it != resolving_.end();) {
    if (matches(it->candidate)) {
      it->resolver->Destroy(false);
      it = resolving_.erase(it);
    } else {
      ++it;
    }
  }
  remote_candidates_.erase(std::remove_if(remote_candidates_.begin(), remote_candidates_.end(), matches),
                           remote_candidates_.end());
  // Collected first because a destroyed connection is taken out of connections_ by
  // OnConnectionDestroyed, which must not happen under the loop that walks it.
  std::vector<Connection*> doomed;
  for (Connection* conn : connections_) {
    if (matches(conn->remote_candidate())) doomed.push_back(conn);
  }
  for (Connection* conn : doomed) conn->Destroy();
}

bool P2PTransportChannel::CreateConnections(const Candidate& remote_candidate, Port* origin_port) {
  bool created = false;
  for (Port* port : ports_) {
    // A port without candidates is not lost: OnCandidatesReady pairs it with all stored remote
    // candidates once it has some.
    if (port->Candidates().empty()) continue;
    created |= CreateConnection(port, remote_candidate, origin_port);
  }
  return created;
}

// Returns true only when a new pair was made and added. An unsupported protocol, an existing pair
// or a refusal by the port all give false, so callers sort only when something changed.
bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote_candidate, Port* origin_port) {
  if (!port->SupportsProtocol(remote_candidate.protocol())) return false;
  if (Connection* existing = port->GetConnection(remote_candidate.address())) {
    (void)existing;
    return false;  // one pair per remote address and port
  }
  IceCandidatePairOrigin origin = origin_port == nullptr ? IceCandidatePairOrigin::ORIGIN_MESSAGE
                                  : origin_port == port  ? IceCandidatePairOrigin::ORIGIN_THIS_PORT
                                                         : IceCandidatePairOrigin::ORIGIN_OTHER_PORT;
  // Path ids come from one counter that NextSecondSocketIds uses too, so the two sources do not
  // hand out the same id. A pair the port refuses leaves a gap in the numbers.
  Connection* conn = port->CreateConnection(remote_candidate, origin, path_id_counter_++);
  if (!conn) return false;
  AddConnection(conn);
  return true;
}

// The one way a pair enters the channel. Its settings have to be complete here, since SetIceConfig
// and SetRemoteIceMode reach only connections that are already listed.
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
  connection->set_connection_observer(this);
  if (main_channel_) connection->set_exit_address_observer(this);
  // Stays set after the connection is gone: UpdateState gives an empty channel its waiting time
  // only if no such connection was ever added.
  if (!connection->IsDatagramConnection()) had_non_datagram_ = true;
  connections_.push_back(connection);
  // A listed pair is in either the pinged or the unpinged set, so their sizes add up to that of
  // connections_. Code that removes a connection has to erase it from all three.
  unpinged_connections_.insert(connection);
  // Tells an empty channel that never had a pair (still new) from one that lost them all (failed).
  had_connection_ = true;
  RTC_LOG(LS_INFO) << ToString() << ": created " << connection->ToString();
}

// A check arrived from an address the port has no connection for. The pair is made on that port
// alone, with the signalled candidate if one matches or else a new peer-reflexive one, and the
// check is then handled by the new pair.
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
    // Without PRIORITY there is no priority to give the new candidate, so the peer gets an error
    // response and nothing is stored.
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
  Connection* conn = port->CreateConnection(remote, IceCandidatePairOrigin::ORIGIN_THIS_PORT, path_id_counter_++);
  if (!conn) {
    port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_SERVER_ERROR, STUN_ERROR_REASON_SERVER_ERROR);
    return;
  }
  AddConnection(conn);
  // The request that created the pair is answered by it at once, so the peer need not send it
  // again. This must follow AddConnection, or the channel would miss a nomination or state change
  // that the request causes.
  conn->HandleStunBindingRequest(stun_msg);
  SortConnectionsAndUpdateState("a new candidate pair from an inbound check");
}

void P2PTransportChannel::OnRoleConflict(Port* /*port*/) { SignalRoleConflict(this); }

void P2PTransportChannel::OnSentPacket(const rtc::SentPacket& sent_packet) { SignalSentPacket(this, sent_packet); }

// ---- ordering and selection ----

bool P2PTransportChannel::ReadyToSend(const Connection* conn) const {
  // An unreliable pair, with some checks unanswered but not yet timed out, may still send;
  // refusing it would stop the packets at each short loss. Null gives false, so callers need no
  // test of their own.
  return conn && (conn->writable() || conn->write_state() == Connection::STATE_WRITE_UNRELIABLE);
}

// In this and the other two Compare methods a positive result means that `a` is the better pair, a
// negative one that `b` is, and 0 that they are equal.
int P2PTransportChannel::CompareConnectionStates(const Connection* a, const Connection* b) const {
  // Lower write states are better (writable first).
  int w = Sign(static_cast<int>(b->write_state()), static_cast<int>(a->write_state()));
  if (w != 0) return w;
  if (a->receiving() != b->receiving()) return a->receiving() ? 1 : -1;
  if (a->connected() != b->connected()) return a->connected() ? 1 : -1;
  return 0;
}

int P2PTransportChannel::CompareConnectionCandidates(const Connection* a, const Connection* b) const {
  // The costs of both ends are added and the lower sum wins before priority is looked at. Costs of
  // 10 + 0 beat 0 + 50, whatever the two priorities are.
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

// State outranks everything else, so a writable pair beats one that is not, however good the
// latter's candidates are.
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

// Conditions run from hard to soft: a pair that cannot send never wins, an empty selection takes
// any pair that passed the first tests, and only then do the two pairs get compared. Null is
// accepted and gives false.
bool P2PTransportChannel::ShouldSwitchSelectedConnection(Connection* new_connection) const {
  if (new_connection == selected_connection_) return false;
  const bool ready = ReadyToSend(new_connection);
  if (!ready || new_connection->light_load()) {
    RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed " << (ready ? "Ready" : "Not Ready") << " "
                     << (new_connection && new_connection->light_load() ? 1 : 0) << " Light Load";
    return false;
  }
  if (!selected_connection_) return true;
  // A cheaper network wins only while the new pair actually receives.
  if (new_connection->network_cost() > selected_connection_->network_cost() && !new_connection->receiving()) {
    RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed Old Is Better";
    return false;
  }
  // The selected pair is the first argument, so a positive result means it is the better one and
  // stays.
  int cmp = CompareConnections(selected_connection_, new_connection);
  if (cmp > 0) {
    RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed Compare Failed";
    return false;
  }
  if (cmp < 0) return true;
  // The pairs are equal in state and candidates, so only a round trip shorter by at least
  // kMinImprovement is worth a change. Without that margin two similar paths could take turns.
  return new_connection->rtt() <= selected_connection_->rtt() - kMinImprovement;
}

void P2PTransportChannel::MaybeSwitchSelectedConnection(Connection* new_connection, const std::string& reason) {
  if (ShouldSwitchSelectedConnection(new_connection)) SwitchSelectedConnection(new_connection, reason);
}

// Moves the selection to `conn`, or to none when it is null, and tells the listeners. It does not
// judge the pair: callers either asked ShouldSwitchSelectedConnection or have a reason to skip it,
// such as a nomination or a lost port.
void P2PTransportChannel::SwitchSelectedConnection(Connection* conn, const std::string& reason) {
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " " << (conn ? conn->ToString() : std::string("Null Connection"))
                   << " SwitchSelectedConnection " << reason;
  Connection* old = selected_connection_;
  if (old) {
    std::vector<std::string> args = {"100005", conn ? conn->ToString() : std::string("null connection"), reason,
                                     "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, args);
  }
  // Set before the signals below, because handlers and NotifySelectedAdapterChange read the new
  // pair from this member.
  selected_connection_ = conn;
  if (old) {
    old->set_selected(false);
    RTC_LOG(LS_INFO) << ToString() << ": Previous selected connection: " << old->ToString();
  }
  int64_t now = rtc::TimeMillis();
  if (conn) {
    conn->set_selected(true);
    RTC_LOG(LS_INFO) << ToString() << ": New selected connection: " << conn->ToString() << " (" << reason << ")";
    rtc::NetworkRoute route;
    route.connected = ReadyToSend(conn);
    route.local_network_id = conn->local_candidate().network_id();
    route.remote_network_id = conn->remote_candidate().network_id();
    route.last_sent_packet_id = last_sent_packet_id_;
    // IP header plus an 8-byte UDP header: 40 + 8 = 48 bytes for IPv6, 20 + 8 = 28 for IPv4.
    route.packet_overhead = (conn->local_candidate().address().family() == AF_INET6 ? 40 : 20) + 8;
    network_route_ = route;
    NotifySelectedAdapterChange();
    SignalNetworkRouteChanged(network_route_);
    CandidatePairChangeEvent event;
    event.selected_candidate_pair = CandidatePair(conn->local_candidate(), conn->remote_candidate());
    event.last_data_received_ms = conn->last_data_received();
    event.reason = reason;
    // A gap is reported only when the channel was without a selected pair after losing one: lost
    // at 1000 and selected at 1350 gives 350. A direct change from one pair to another, or the
    // very first selection, gives -1.
    event.estimated_disconnected_time_ms = old || last_selected_lost_ms_ < 0 ? -1 : now - last_selected_lost_ms_;
    SignalCandidatePairChanged(event);
    if (ReadyToSend(conn)) SignalReadyToSend(this);
    if (local_ice_mode_ == ICEMODE_FULL) {
      // The switch request goes with the next check at once; the controlling side nominates with it.
      if (ice_role_ == ICEROLE_CONTROLLING) conn->set_use_candidate_attr(ReadyToSend(conn));
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " Send Switch Request:" << switch_id_counter_;
      // The request counts as a check: the ping timer waits a full interval from here, and the
      // pair moves to the pinged set.
      last_ping_sent_ms_ = now;
      conn->StartRequestSwitch(switch_id_counter_++);
      MarkConnectionPinged(conn);
    }
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": No selected connection (" << reason << ")";
    // Start of the gap that the next selection reports as its disconnected time.
    last_selected_lost_ms_ = now;
    network_route_.reset();
    SignalNetworkRouteChanged(network_route_);
  }
  ++selected_candidate_pair_changes_;
}

// Merges requests: while one is posted, further ones are dropped, and the log shows the first
// reason. Posting also keeps the sort out of the signal handler that asked for it, where a
// connection may be in the middle of its own change.
void P2PTransportChannel::RequestSortAndStateUpdate(const std::string& reason) {
  if (sort_dirty_) return;
  sort_dirty_ = true;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_, [this, reason] { SortConnectionsAndUpdateState(reason); });
}

void P2PTransportChannel::UpdateConnectionStates() {
  int64_t now = rtc::TimeMillis();
  // With no connection left there is none to signal a change, so the state is brought up to date
  // here. The timer's calls through this line are what let the waiting time of an empty channel
  // run out.
  if (connections_.empty()) UpdateState();
  // A state update may destroy a connection (later, through a posted message), never during this walk.
  std::vector<Connection*> copy = connections_;
  for (Connection* conn : copy) conn->UpdateState(now);
  if (connections_.empty()) UpdateState();
}

void P2PTransportChannel::SortConnectionsAndUpdateState(const std::string& reason) {
  // Cleared first, so that a request made while this runs is posted again instead of being
  // dropped.
  sort_dirty_ = false;
  UpdateConnectionStates();
  // Scores are read once up front, because the sort needs values that do not change between two
  // comparisons.
  std::map<const Connection*, int64_t> scores;
  for (Connection* c : connections_) scores[c] = c->NetworkScore();
  std::stable_sort(connections_.begin(), connections_.end(),
                   [this, &scores](const Connection* a, const Connection* b) {
                     // Far apart in score: the better path first, whatever the candidates say.
                     const int64_t sa = scores[a];
                     const int64_t sb = scores[b];
                     // A lower score is better. Scores of 100 and 350 lie 250 apart, so 100 comes
                     // first; 100 and 250 lie only 150 apart, so states and candidates decide, and
                     // then the round trip.
                     if (std::llabs(sa - sb) > 200) return sa < sb;
                     int cmp = CompareConnections(a, b);
                     if (cmp != 0) return cmp > 0;
                     return a->rtt() < b->rtt();
                   });
  RTC_LOG(LS_VERBOSE) << "Sorting " << connections_.size() << " available connections " << reason;
  for (const Connection* conn : connections_)
    RTC_LOG(LS_VERBOSE) << "  " << conn->ToString() << " Score:" << scores[conn];

  Connection* top = connections_.empty() ? nullptr : connections_.front();
  // A controlled channel follows the nominated pair once there is one.
  if (top && !(ice_role_ == ICEROLE_CONTROLLED && selected_connection_ && selected_connection_->nominated() &&
               !top->nominated() && ReadyToSend(selected_connection_))) {
    MaybeSwitchSelectedConnection(top, reason);
  }

  // A controlled channel prunes only after its selected pair was nominated, because until then the
  // peer may still nominate one of the others. Pruning relies on the order produced by the sort
  // above.
  if (!multi_route_on_ && !ZRtcGlobalConfig::Instance()->enable_force_gather_tcp_candidate &&
      (ice_role_ == ICEROLE_CONTROLLING || (selected_connection_ && selected_connection_->nominated())))
    PruneConnections();

  // Nothing left that can work: give every pair up at once.
  bool all_timed_out = !connections_.empty() &&
                       std::all_of(connections_.begin(), connections_.end(), [](const Connection* c) {
                         return c->write_state() == Connection::STATE_WRITE_TIMEOUT;
                       });
  // The test for an empty list is needed since all_of is true for one. The loop runs over a copy
  // because destroyed connections are removed from connections_ by OnConnectionDestroyed.
  if (all_timed_out) {
    RTC_LOG(LS_INFO) << ToString() << ": every connection timed out; destroying them";
    std::vector<Connection*> copy = connections_;
    for (Connection* conn : copy) conn->Destroy();
  }

  // Comes after selecting and pruning, so the published state reflects their outcome.
  UpdateState();
  MaybeStartPinging();
}

void P2PTransportChannel::PruneConnections() {
  // Per local network, the best pair (first in order) makes the worse ones on that network redundant once it
  // is strong; a pair with better candidates is kept, it may still become better.
  std::map<const rtc::Network*, Connection*> premier;
  for (Connection* conn : connections_) {
    // Only the first pair of each network is entered, so connections_ must be sorted best first
    // when this runs.
    if (!premier.count(conn->network())) premier[conn->network()] = conn;
  }
  for (Connection* conn : connections_) {
    Connection* best = premier[conn->network()];
    // The selected and the back path are exempt, even if a better pair exists on their network.
    if (conn == best || conn == selected_connection_ || conn == back_connection_ || conn->pruned()) continue;
    if (best->weak()) continue;
    // Zero counts too: of two pairs with equal candidates, the one sorted lower is pruned.
    if (CompareConnectionCandidates(best, conn) >= 0) conn->Prune();
  }
}

// Signals on a change only, so it may be called with the present value as often as needed.
void P2PTransportChannel::SetWritable(bool writable) {
  if (writable_ == writable) return;
  RTC_LOG(LS_INFO) << ToString() << ": writable " << writable;
  writable_ = writable;
  if (writable) {
    // Lets ComputeIceTransportState tell a channel that lost its connection from one still
    // checking for the first time.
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

// Depends on the list of pairs and had_connection_ alone. An empty list after the first pair
// counts as failed, as there is no active pair; UpdateState delays that answer for a datagram
// channel.
IceTransportState P2PTransportChannel::ComputeState() const {
  if (!had_connection_) return IceTransportState::STATE_INIT;
  bool any_active = false;
  bool any_writable = false;
  for (const Connection* conn : connections_) {
    if (!conn->active()) continue;
    any_active = true;
    if (conn->writable() || conn->write_state() == Connection::STATE_WRITE_UNRELIABLE) any_writable = true;
  }
  if (!any_active) return IceTransportState::STATE_FAILED;
  if (any_writable) return IceTransportState::STATE_COMPLETED;
  // No pair is writable here. Two active pairs on one network mean there is still something to try
  // there, so the channel is connecting. One on Wi-Fi and one on cellular leave at most one per
  // network, and the answer is completed although nothing is writable.
  std::map<const rtc::Network*, int> active_per_network;
  for (const Connection* conn : connections_) {
    if (conn->active() && ++active_per_network[conn->network()] > 1) return IceTransportState::STATE_CONNECTING;
  }
  return IceTransportState::STATE_COMPLETED;
}

// The order of the tests decides. A channel that was writable before is disconnected while some
// pair is active, but failed once none is. A writable channel gives kConnected; kCompleted and
// kClosed are not produced here.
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
  // A writable back path keeps the channel writable while the selected pair is down.
  SetWritable((selected_connection_ && selected_connection_->writable()) ||
              (back_connection_ && back_connection_->writable()));
  SetReceiving(std::any_of(connections_.begin(), connections_.end(),
                           [](const Connection* c) { return c->receiving(); }));
  const int64_t now = rtc::TimeMillis();
  // Writable and receiving were updated above; from here on only the two state values and their
  // signals are held back while an empty datagram channel waits.
  if (connections_.empty() && !had_non_datagram_ && had_connection_) {
    // An empty UDP channel waits: the network may come back before the media server gives up on us.
    if (empty_since_ == -1) {
      RTC_LOG(LS_INFO) << ToString() << " UpdateState Connection Empty But We Will Wait 20Second";
      empty_since_ = now;
      return;
    }
    // With the default and a channel empty since 1000, calls up to 21000 return here; one at 21001
    // goes on, and the state can become failed. The configured inactive timeout replaces the 20
    // seconds when there is one.
    const int64_t wait = own_inactive_timeout_ ? *own_inactive_timeout_ : 20000;
    if (now <= empty_since_ + wait) return;
    // Starts the period again, so a channel that stays empty passes this point once per period and
    // not on each call.
    empty_since_ = now;
    RTC_LOG(LS_INFO) << ToString() << " UpdateState Connection Empty More Than 20Second";
  } else if (empty_since_ != -1) {
    RTC_LOG(LS_INFO) << ToString() << " UpdateState Connection Last is Empty But Not Empty in 20Second";
    empty_since_ = -1;
  }
  IceTransportState state = ComputeState();
  if (state != state_) {
    RTC_LOG(LS_INFO) << ToString() << ": Transport channel state changed from " << static_cast<int>(state_)
                     << " to " << static_cast<int>(state);
    if (state_ == IceTransportState::STATE_COMPLETED && leave_completed_pending_) {
      // Cleared with the report, so later departures from the completed state stay quiet as long
      // as the flag is not set again.
      leave_completed_pending_ = false;
      std::vector<std::string> args = {"120002", ToString(), std::to_string(now - created_ms_), "1004"};
      callGlobalEventReportCallback("rtcEvent", 0, args);
    }
    // Stored before the report and the signal, so a handler that leads back into UpdateState finds
    // no change and does not signal again.
    state_ = state;
    if (state == IceTransportState::STATE_FAILED) ReportFailure();
    SignalStateChanged(this);
  }
  IceTransportStateStd std_state = ComputeIceTransportState();
  if (std_state != standardized_state_) {
    standardized_state_ = std_state;
    SignalIceTransportStateChanged(this);
  }
}

// Sends the failure event with the name of a channel on the same network thread that heard STUN
// lately. The name is empty if there is none, which points to the network rather than to this
// transport alone.
void P2PTransportChannel::ReportFailure() {
  std::string found;
  {
    // The lock protects the map, which channels on other threads change too. The channels under
    // this key live on this very thread, so their connections can be read without one.
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    const int64_t now = rtc::TimeMillis();
    for (P2PTransportChannel* c : registry.channels[network_thread_]) {
      Connection* sel = c->selected_connection_;
      if (!sel || !c->config_.ice_inactive_timeout) continue;
      // With an inactive timeout of 20000 a sibling counts if its selected pair heard STUN less
      // than 10000 ms ago.
      if (now - sel->LastStunReceived() < *c->config_.ice_inactive_timeout / 2) {
        found = c->ToString();
        break;
      }
    }
  }
  std::string self = ToString();
  if (!remote_ice_parameters_.empty()) self += " ufrag:" + remote_ice_parameters_.back().ufrag;
  std::vector<std::string> args = {"34000003", self, found, "1004"};
  callGlobalEventReportCallback("rtcError", 0, args);
}

// Not a plain getter: when the answer changes it starts or stops the remote probe on the selected
// pair's port. A missing selected pair counts as weak, and so does a score above the threshold,
// since higher scores are worse.
bool P2PTransportChannel::weak() {
  const bool weak = !selected_connection_ || selected_connection_->NetworkScore() > weak_score_threshold_;
  if (weak == weak_) return weak_;
  RTC_LOG(LS_INFO) << ToString() << ": Weak network changed from " << weak_ << " to " << weak;
  weak_ = weak;
  if (!detect_destination_.IsNil() && selected_connection_) {
    Port* p = selected_connection_->port();
    ProbeStats& stats = remote_probe_stats_[p];
    // Old results are wiped at each change. With -1 in place, OnIcmpPingResult takes the next
    // result as a fresh start instead of mixing it with those of an earlier weak phase.
    stats.last_rtt = stats.last_loss = stats.smoothed_rtt = -1;
    if (weak_) {
      ConnectProbeResults(p);
      p->StartDetectRemoteOnWeak(detect_destination_);
    } else {
      p->StopDetectRemoteOnWeak();
    }
  }
  return weak_;
}

// ---- pinging ----

int P2PTransportChannel::weak_ping_interval() const {
  // The configured minimum is a floor: an interval of 50 with a minimum of 80 gives 80.
  return std::max(config_.ice_check_interval_weak_connectivity.value_or(WEAK_PING_INTERVAL),
                  config_.ice_check_min_interval.value_or(0));
}

int P2PTransportChannel::strong_ping_interval() const {
  return std::max(config_.ice_check_interval_strong_connectivity.value_or(STRONG_PING_INTERVAL),
                  config_.ice_check_min_interval.value_or(0));
}

int P2PTransportChannel::check_receiving_interval() const {
  // A tenth of the receiving timeout, so that a silent channel is noticed soon after the timeout
  // ends: 5000 gives 500, unless MIN_CHECK_RECEIVING_INTERVAL is larger.
  return std::max(MIN_CHECK_RECEIVING_INTERVAL,
                  config_.receiving_timeout.value_or(WEAK_CONNECTION_RECEIVE_TIMEOUT) / 10);
}

int P2PTransportChannel::SelectedConnectionPingInterval(const Connection* conn, int64_t now) const {
  if (conn->stable(now) && !conn->weak())
    return config_.stable_writable_connection_ping_interval.value_or(STABLE_WRITABLE_CONNECTION_PING_INTERVAL);
  return WEAK_OR_STABILIZING_WRITABLE_CONNECTION_PING_INTERVAL;
}

// Starts the timer once per channel. CheckAndPing posts itself again from then on, so a second
// start would leave two timers running side by side.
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

// Cannot be const, because weak() may change its flag and start or stop a probe.
bool P2PTransportChannel::IsPingable(const Connection* conn, int64_t now) {
  const Candidate& remote = conn->remote_candidate();
  if (remote.username().empty() || remote.password().empty()) return false;  // no credentials yet
  if (!conn->connected() || conn->pruned() || !conn->active()) return false;
  // While the network is weak the slow schedule for backups below is lifted, since a replacement
  // may be needed soon.
  if (weak()) return true;
  if (conn == selected_connection_) return true;
  // Writable backups are kept alive slowly; pairs still being checked go at the channel's pace.
  if (conn->writable()) return now >= conn->last_ping_sent() + BACKUP_CONNECTION_PING_INTERVAL;
  return true;
}

// Picks the pair for the next single check in four steps: the selected one if due, a pair the peer
// has just checked, one never checked, and last the one checked longest ago. Returns null if no
// pair may be checked now.
Connection* P2PTransportChannel::FindNextPingableConnection() {
  int64_t now = rtc::TimeMillis();
  // A mismatch is only logged; the choice below goes on with the lists as they are.
  if (pinged_connections_.size() + unpinged_connections_.size() != connections_.size()) {
    RTC_LOG(LS_WARNING) << "Size not Match " << pinged_connections_.size() << " " << unpinged_connections_.size()
                        << " " << connections_.size();
    for (const Connection* c : pinged_connections_) RTC_LOG(LS_WARNING) << "  pinged " << c->ToString();
    for (const Connection* c : unpinged_connections_) RTC_LOG(LS_WARNING) << "  unpinged " << c->ToString();
    for (const Connection* c : connections_) RTC_LOG(LS_WARNING) << "  " << c->ToString();
  }
  // The selected pair first, when its check is due (or it still has to be nominated).
  if (selected_connection_ && IsPingable(selected_connection_, now) && selected_connection_->writable()) {
    // Until the selected pair is nominated it skips its own interval and goes first on each turn,
    // so that the nomination gets through quickly.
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
    // The strict comparison leaves the better-sorted pair in front when two were checked at the
    // same time.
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
  // Written before each check, also with false, so a pair that is no longer selected stops
  // nominating.
  conn->set_use_candidate_attr(use_candidate);
  last_ping_sent_ms_ = rtc::TimeMillis();
  conn->Ping(last_ping_sent_ms_);
}

// One turn of the timer: refresh the states, run the periodic reports, send checks if due, and
// post the next turn. The refresh comes first because it can time out pairs, which changes the
// choice and the interval below.
void P2PTransportChannel::CheckAndPing() {
  UpdateConnectionStates();
  int64_t now = rtc::TimeMillis();
  if (main_channel_ || transport_kind_ == kTransportPublish)
    rtc::RunAtMostEvery(call_sites_, 5000, [this] { ReportAdapterInfo(); }, __FILE__, __LINE__, now);
  int64_t task_interval =
      std::min<int64_t>(ZRtcGlobalEventMonitor::Instance()->GetEventCaptureInterval(), log_connection_interval_);
  // Until the channel is completed the connection report comes at least every 3 seconds: a
  // configured 10000 becomes 3000.
  if (state_ != IceTransportState::STATE_COMPLETED) task_interval = std::min<int64_t>(task_interval, 3000);
  rtc::RunAtMostEvery(call_sites_, task_interval, [this, now] { ConnectionTask(now); }, __FILE__, __LINE__, now);

  bool young = std::any_of(connections_.begin(), connections_.end(), [](const Connection* c) {
    return c->active() && c->num_pings_sent() < MIN_PINGS_AT_WEAK_PING_INTERVAL;
  });
  int ping_interval;
  if (young) {
    // Called for its effect on the flag and the probe; while a pair has had few checks the quicker
    // interval applies whatever the answer is.
    weak();
    ping_interval = weak_ping_interval();
  } else {
    ping_interval = weak() ? weak_ping_interval() : strong_ping_interval();
  }
  if (local_ice_mode_ == ICEMODE_FULL) {
    if (back_path_on_ || multi_route_on_) {
      CheckSwitchAndPing(now);
    } else if (now >= last_ping_sent_ms_ + ping_interval) {
      if (Connection* conn = FindNextPingableConnection()) {
        PingConnection(conn);
        MarkConnectionPinged(conn);
      }
    }
  }
  // The timer may turn more often than checks are due, so that lost reception is noticed in time.
  // With a ping interval of 480 and a receiving interval of 250 it turns every 250 ms, and the
  // time test above lets a check out on every second turn.
  int delay = std::min(ping_interval, check_receiving_interval());
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, network_thread_, [this] { CheckAndPing(); }, delay);
}

// ---- switching and following ----

bool P2PTransportChannel::PortActive(const Port* port) const {
  // Pruned ports have left ports_, so their connections do not count as usable even while they can
  // still send.
  return std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

bool P2PTransportChannel::IsUsable(const Connection* c) const {
  return c && ReadyToSend(c) && c->HasRttSample() && PortActive(c->port());
}

// Replaces the one-check-per-turn schedule when a back path or multiple routes are on. Each pair
// that is due gets its check in the same turn, which keeps the measurements of all paths fresh;
// then the main channel looks for a better path and the others follow its choice.
void P2PTransportChannel::CheckSwitchAndPing(int64_t now) {
  const bool strong = selected_connection_ && selected_connection_->writable() &&
                      selected_connection_->receiving() && selected_connection_->connected();
  // `strong` concerns the selected pair but sets the pace for all pairs: once it is up and
  // receiving, the others slow down too.
  const int base = strong ? (ZRtcGlobalConfig::Instance()->enable_debug_qoe_trace ? STRONG_PING_INTERVAL / 4
                                                                                   : STRONG_PING_INTERVAL)
                          : WEAK_PING_INTERVAL;
  std::vector<Connection*> copy = connections_;
  for (Connection* c : copy) {
    if (c->pruned()) continue;
    const Candidate& remote = c->remote_candidate();
    if (remote.username().empty() || remote.password().empty()) continue;
    // Pairs with few checks so far are checked at the weak interval even under a strong selected
    // pair, so new paths get their first measurements early.
    if (c->last_ping_sent() + base < now ||
        (c->num_pings_sent() < MIN_PINGS_AT_WEAK_PING_INTERVAL && c->last_ping_sent() + WEAK_PING_INTERVAL < now)) {
      PingConnection(c);
      MarkConnectionPinged(c);
    }
  }
  if (!main_channel_) {
    PassiveCheckSwitch(now);
    return;
  }
  // Holds back the next look after a switch. A missing selected pair lifts this, and
  // OnNetWorkChanged does so by setting the last check to 0.
  if (selected_connection_ && now < last_switch_check_ + switch_interval_) return;
  rtc::RunAtMostEvery(
      call_sites_, 5000,
      [this] {
        RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " selected:" << Describe(selected_connection_)
                         << " back:" << Describe(back_connection_);
      },
      __FILE__, __LINE__, now);
  FindBackConnection(now);
  if (!selected_connection_) return;
  Connection* candidate = nullptr;
  int code = kSwitchNone;
  // Goes in sorted order and stops at the first pair that EvaluateSwitch accepts. Connections on
  // ports that are no longer active are left out.
  for (Connection* c : connections_) {
    if (c->selected() || !PortActive(c->port())) continue;
    code = c->EvaluateSwitch(selected_connection_, multi_route_on_);
    if (code != kSwitchNone) {
      candidate = c;
      break;
    }
  }
  if (!candidate) {
    // Nothing better was found, but the selected pair's port is gone from the active ones. The
    // back path then takes over without an evaluation, provided it is still listed.
    if (!PortActive(selected_connection_->port()) && back_connection_ &&
        std::find(connections_.begin(), connections_.end(), back_connection_) != connections_.end()) {
      candidate = back_connection_;
      code = kSwitchPortPruned;
    } else {
      return;
    }
  }
  Connection* old = selected_connection_;
  RTC_LOG(LS_INFO) << "[NetWork]>>Connection Switch Info:" << code;
  RTC_LOG(LS_INFO) << "[NetWork]>>Old Connection : " << old->ToString() << " avgrtt :" << old->EffectiveRtt()
                   << " rtt :" << old->rtt() << " loss :" << old->loss_percentage();
  RTC_LOG(LS_INFO) << "[NetWork]>>New Connection :" << candidate->ToString() << " avgrtt :"
                   << candidate->EffectiveRtt() << " rtt :" << candidate->rtt() << " loss :"
                   << candidate->loss_percentage();
  last_switch_check_ = now;
  switch_interval_ = ZRtcGlobalConfig::Instance()->network_switch_interval;
  // A setting of 0 switches at once and then keeps the next look away for 1000 ms.
  if (switch_interval_ == 0) {
    const std::string reason = AdapterTypeOf(old) == rtc::ADAPTER_TYPE_WIFI ? "Wifi is weak switch to other"
                                                                             : "Wifi is strong switch to Wifi";
    SwitchSelectedConnection(candidate, reason);
    switch_interval_ = 1000;
  }
  if (code == kSwitchBackToWifi) candidate->increment_wifi_return_count();
  if (candidate == selected_connection_) {
    RTC_LOG(LS_INFO) << "[NetWork]>>Switch success for send";
    if (back_connection_ == selected_connection_) {
      // The former back path is now the selected one, so the two change places. The old pair
      // becomes the back path only if it can send, has a measured round trip and sits on an active
      // port; otherwise the place stays empty for FindBackConnection.
      back_connection_ = (ReadyToSend(old) && old->HasRttSample() && PortActive(old->port())) ? old : nullptr;
      RTC_LOG(LS_INFO) << "Back Connection be:" << (back_connection_ ? back_connection_->ToString() : "");
    }
    UpdateState();
  }
}

// A back path that can send and sits on an active port is kept, even if a better one has come up
// since.
void P2PTransportChannel::FindBackConnection(int64_t now) {
  if (back_connection_ && ReadyToSend(back_connection_) && PortActive(back_connection_->port())) return;
  if (connections_.size() < 2) return;
  Connection* first = nullptr;
  Connection* other_address = nullptr;
  for (Connection* c : connections_) {
    // The test for a selected pair guards the lines below, which read its protocol and address.
    if (c->selected() || !IsUsable(c) || !selected_connection_) continue;
    if (c->remote_candidate().protocol() != selected_connection_->remote_candidate().protocol()) continue;
    if (!first) first = c;
    if (!other_address && LocalAddressOf(c) != LocalAddressOf(selected_connection_)) other_address = c;
  }
  // With multiple routes a path from another local address is preferred, because it can outlive
  // the loss of the selected one's network. Failing that, the first usable pair in sorted order is
  // taken.
  Connection* found = multi_route_on_ && other_address ? other_address : first;
  if (found) {
    back_connection_ = found;
    RTC_LOG(LS_INFO) << "[NetWork] Find Back Connection:" << found->ToString();
    // A new back path can make the channel writable, so the states are worked out again.
    UpdateState();
    return;
  }
  if (now > last_back_search_report_ + 5000) {
    last_back_search_report_ = now;
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " no back connection among " << connections_.size();
    for (Connection* c : connections_) {
      RTC_LOG(LS_INFO) << "  " << c->ToString() << " rtt:" << c->rtt() << " loss:" << c->loss_percentage()
                       << " ready:" << ReadyToSend(c) << " sample:" << c->HasRttSample()
                       << " port:" << PortActive(c->port());
    }
  }
}

// Compares adapter type, local address and, if asked, the remote host; the protocol counts only if
// the global switch is on. Ports are left out on purpose: the two connections may belong to
// different channels, each with sockets of its own.
bool P2PTransportChannel::IsSamePath(const Connection* a, const Connection* b, bool compare_remote) {
  if (AdapterTypeOf(a) != AdapterTypeOf(b)) return false;
  if (LocalAddressOf(a) != LocalAddressOf(b)) return false;
  if (compare_remote && RemoteHostOf(a) != RemoteHostOf(b)) return false;
  if (g_check_connection_type.load()) return a->remote_candidate().protocol() == b->remote_candidate().protocol();
  return true;
}

// Skips the selected pair, so a match is a real change for the selection and can never make the
// back path equal to the selected one. The first match in sorted order wins.
Connection* P2PTransportChannel::FindSamePath(const Connection* target, bool compare_remote) const {
  for (Connection* c : connections_) {
    if (!c->selected() && IsSamePath(c, target, compare_remote)) return c;
  }
  return nullptr;
}

void P2PTransportChannel::LogFollowWait(const Connection* target, const char* what) const {
  for (Connection* c : connections_) {
    RTC_LOG(LS_INFO) << ToString() << " " << AdapterTypeOf(c) << " " << LocalAddressOf(c) << " "
                     << c->remote_candidate().protocol() << " " << RemoteHostOf(c) << " " << c->selected();
  }
  RTC_LOG(LS_INFO) << ToString() << " main " << what << " " << AdapterTypeOf(target) << " " << LocalAddressOf(target)
                   << " Wait Next Time";
}

// Moves this channel onto the main channel's selected and back paths, so that the transports
// change networks together. If no pair of this channel matches, it keeps what it has and tries
// again on the next turn.
void P2PTransportChannel::PassiveCheckSwitch(int64_t now) {
  // The main channel's connections are read without a lock: only a main channel of this network thread.
  P2PTransportChannel* main = MainChannelOn(network_thread_);
  if (!main || main == this) return;
  const bool mr = multi_route_on_;
  const Connection* msel = main->selected_connection_;
  Connection* old_selected = selected_connection_;
  // A main path without an adapter type or local address cannot be matched and is not followed.
  // With multiple routes the remote host has to agree as well.
  if (msel && AdapterTypeOf(msel) != 0 && !LocalAddressOf(msel).empty() &&
      (!selected_connection_ || !IsSamePath(selected_connection_, msel, mr))) {
    if (Connection* same = FindSamePath(msel, mr)) {
      SwitchSelectedConnection(same, "Global adapter change");
    } else {
      rtc::RunAtMostEvery(call_sites_, 1000, [this, msel] { LogFollowWait(msel, "selected"); }, __FILE__, __LINE__,
                          now);
      // With nothing selected, a pair that shares only the local side with the main path is better
      // than none. Without multiple routes the search above already ignored the remote host, so
      // repeating it would find nothing new.
      if (!old_selected && mr) {
        if (Connection* local_match = FindSamePath(msel, false))
          SwitchSelectedConnection(local_match, "Can`t Find Same Remote Candidate");
      }
    }
  }
  if (selected_connection_ != old_selected) {
    RTC_LOG(LS_INFO) << "[NetWork]" << ToString() << " PassiveCheckSwitch Select Connection Success"
                     << Describe(old_selected) << " -> " << Describe(selected_connection_);
    UpdateState();
  }
  const Connection* mback = main->back_connection_;
  Connection* old_back = back_connection_;
  if (mback && AdapterTypeOf(mback) != 0 && !LocalAddressOf(mback).empty() &&
      (!back_connection_ || !IsSamePath(back_connection_, mback, mr))) {
    if (Connection* same = FindSamePath(mback, mr)) {
      // Reset so that the next time no match is found it is logged at once and not after the 5
      // second pause.
      last_global_back_report_ = 0;
      back_connection_ = same;
    } else if (now > last_global_back_report_ + 5000) {
      LogFollowWait(mback, "back");
      last_global_back_report_ = now;
    }
  }
  if (back_connection_ != old_back) {
    RTC_LOG(LS_INFO) << "[NetWork]" << ToString() << " PassiveCheckSwitch Back Connection Success"
                     << Describe(old_back) << " -> " << Describe(back_connection_);
  }
}

// Needs a selected pair, as the protocol is read from it without a test; both callers check first.
rtc::AdapterInfo P2PTransportChannel::SelectedAdapterInfo(bool exit_address_changed) const {
  rtc::AdapterInfo info;
  info.type = static_cast<rtc::AdapterType>(AdapterTypeOf(selected_connection_));
  info.ip = LocalAddressOf(selected_connection_);
  if (g_check_connection_type.load()) info.protocol = selected_connection_->remote_candidate().protocol();
  info.exit_address_changed = exit_address_changed;
  return info;
}

void P2PTransportChannel::NotifySelectedAdapterChange() {
  if (selected_connection_) SignalSelectAdapterChange(SelectedAdapterInfo(false));
}

void P2PTransportChannel::OnConnectionExitAddressChange(Connection* /*conn*/) {
  if (!main_channel_ && transport_kind_ != kTransportPublish) return;
  if (!selected_connection_) {
    RTC_LOG(LS_INFO) << ToString() << " OnConnectionExitAddressChange But selected_connection_ is null";
    return;
  }
  SignalSelectAdapterChange(SelectedAdapterInfo(true));
}

// Lists the pairs with a measured round trip for the main and the publish channels. If there are
// none, no signal is sent, so listeners never see an empty list.
void P2PTransportChannel::ReportAdapterInfo() {
  if (!main_channel_ && transport_kind_ != kTransportPublish) return;
  const int64_t now = rtc::TimeMillis();
  std::vector<rtc::NetWorkInfo> list;
  for (Connection* c : connections_) {
    if (!c->HasRttSample()) continue;
    rtc::NetWorkInfo info;
    info.type = static_cast<rtc::AdapterType>(AdapterTypeOf(c));
    info.ip = LocalAddressOf(c);
    const int64_t interruption = c->Interruption(now);
    // The first 500 ms of silence are forgiven and the rest is added to the round trip: 60 with a
    // silence of 1200 gives 60 + 700 = 760, while a silence of 499 leaves 60.
    const int64_t rtt = interruption >= 500 ? c->rtt() + interruption - 500 : c->rtt();
    info.avgRtt = static_cast<uint32_t>(std::max<int64_t>(rtt, 0));
    info.gatewayRtt = -1;
    auto it = gateway_probe_stats_.find(c->port());
    if (it != gateway_probe_stats_.end() && !it->second.responder.IsNil()) {
      // A gateway result 10 seconds old or older no longer counts, and the pair's own value stands
      // in for it.
      if (now - it->second.updated > 9999) {
        info.gatewayRtt = static_cast<int32_t>(rtt);
      } else {
        // The gateway is never shown as slower than the whole path: 90 against 60 gives 60. A
        // value of -1 wraps to 4294967295 here and so loses to the pair's value too.
        const uint32_t g = static_cast<uint32_t>(static_cast<int64_t>(it->second.smoothed_rtt));
        info.gatewayRtt = static_cast<int32_t>(std::min<uint32_t>(g, static_cast<uint32_t>(rtt)));
      }
    }
    info.lossRate = static_cast<float>(c->loss_percentage());
    info.isSelect = c->selected();
    info.active = true;
    list.push_back(info);
  }
  if (!list.empty()) SignalAdapterInfo(list);
}

// ---- rate monitor ----

namespace {

std::string Decimal6(double v) { return std::to_string(v); }

// %g drops trailing zeros and keeps up to six significant digits, so 12.50 prints as 12.5; 32
// bytes are ample for that.
std::string ShortG(double v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%g", v);
  return buf;
}

// Probe statistics as the connection event carries them: four texts, empty when there are none.
void AppendProbeTexts(const std::map<Port*, ProbeStats>& stats, Port* port, bool main, int64_t now,
                      std::vector<std::string>* out) {
  auto it = stats.find(port);
  if (!main || it == stats.end() || it->second.responder.IsNil()) {
    // Four empty texts rather than none, so that the values after them keep their positions in the
    // argument list.
    out->insert(out->end(), 4, std::string());
    return;
  }
  const ProbeStats& p = it->second;
  out->push_back(p.responder.ToString());
  out->push_back(Decimal6(p.smoothed_rtt));
  // The latest round trip is left empty once it is 10 seconds old; the smoothed value and the loss
  // are still given.
  out->push_back(now - p.updated >= 10000 ? std::string() : Decimal6(p.last_rtt));
  out->push_back(Decimal6(p.last_loss));
}

int64_t ReportedScore(uint32_t rtt, int loss) {
  const float f = static_cast<float>(loss) / 100.0f;
  // No loss has to be handled apart: log10(0) is minus infinity, which would turn the score into 0
  // and hide the round trip.
  if (f == 0.0f) return rtt;
  // At 100 percent log10 is 0 and the division below would not give a finite number, so the worst
  // possible score is returned.
  if (f == 1.0f) return std::numeric_limits<int64_t>::max();
  // With a round trip of 50, 10 percent loss gives about 1 * 4 * 50 = 200, and 50 percent about
  // 3.32 * 4 * 50 = 664. Truncation to an integer can take one off.
  const float score = (-1.0f / std::log10(f)) * 4.0f * static_cast<float>(rtt);
  return static_cast<int64_t>(score);
}

}  // namespace

std::string P2PTransportChannel::ConnectionRateText(Connection* c, int64_t now) {
  std::ostringstream ss;
  ss << c->ToString(true) << " u:" << ShortG(c->sent_data_counter().rate(now))
     << " d:" << ShortG(c->received_data_counter().rate(now)) << " KB/s";
  // Interruptions of up to 100 ms are shown as 0; one of 101 is shown in full.
  const int64_t i = c->interrupt_duration() > 100 ? c->interrupt_duration() : 0;
  const int64_t d = c->SilenceTime(now, Connection::kSilenceWindowMs);
  if (i + d > 0) ss << " u_i:" << i << " d_i:" << d;
  return ss.str();
}

std::string P2PTransportChannel::SendRateLine() {
  const int64_t now = rtc::TimeMillis();
  // rate() counts in KB/s, as ConnectionRateText prints it, so times 8 gives kbit/s: 2.5 becomes
  // 20. The second helper starts from bytes and gives bit/s.
  auto kbps = [this, now](int type) { return ShortG(send_counters_[type].rate(now) * 8); };
  auto bps = [this, now](int type) { return std::to_string(send_counters_[type].bytesPerSecond(now) * 8); };
  std::ostringstream ss;
  ss << "[SendRate] audio:" << kbps(0) << " kbps audio_retrans:" << kbps(1) << " kbps audio_fec:" << kbps(2)
     << " kbps video:" << kbps(3) << " kbps video_retrans:" << kbps(4) << " kbps video_fec:" << kbps(5)
     << " kbps padding:" << kbps(11) << " kbps sctp:" << bps(10) << " bps rtcp:" << bps(7)
     << " bps totalSent:" << ShortG(total_sent_.rate(now) * 8) << " kbps";
  return ss.str();
}

// Periodic report, called through CheckAndPing: one log line and one event per connection, then
// the process-wide rates on the main channel, then this channel's own send rates. Signal strength
// and network names keep their defaults unless this is the main channel and the setting is on.
void P2PTransportChannel::ConnectionTask(int64_t now) {
  rtc::NetworkSignalInfo signal_info;
  if (main_channel_ && ZRtcGlobalConfig::Instance()->enable_report_network_signal) {
    rtc::NetworkManager* networks = allocator_->network_manager();
    if (networks && networks->network_monitor()) signal_info = networks->network_monitor()->GetNetworkSignalInfo();
  }
  const int cellular_signal = signal_info.cellular_signal;
  const int wifi_signal = signal_info.wifi_signal;
  const std::string& cellular_name = signal_info.cellular_name;
  const std::string& wifi_name = signal_info.wifi_name;
  for (Connection* c : connections_) {
    const int adapter = AdapterTypeOf(c);
    std::string name = "unknow";
    int signal = -1;
    if (adapter == rtc::ADAPTER_TYPE_WIFI) {
      name = wifi_name;
      signal = wifi_signal;
    } else if (adapter == rtc::ADAPTER_TYPE_CELLULAR) {
      name = cellular_name;
      signal = cellular_signal;
    }
    const uint32_t effective = c->EffectiveRtt();
    // Marks the log line: + for the selected pair, - for the back path, * for the others.
    const char* marker = c == selected_connection_ ? " +" : (c == back_connection_ ? " -" : " *");
    RTC_LOG(LS_INFO) << "[Connection]" << ToString() << ConnectionRateText(c, now) << " a_r[" << effective << "-"
                     << c->rtt() << "] l:" << c->loss_percentage() << c->LossInfoString() << " " << name << " "
                     << signal << marker;
    // The event carries plain texts told apart by position alone, so a new value in the middle
    // would shift all that follow.
    std::vector<std::string> args = {"1004",
                                     ToString(),
                                     c->ToString(true),
                                     std::to_string(c->sent_data_counter().bytesPerSecond(now)),
                                     std::to_string(c->received_data_counter().bytesPerSecond(now)),
                                     std::to_string(effective),
                                     std::to_string(c->rtt()),
                                     std::to_string(c->loss_percentage()),
                                     c->LossInfoString(),
                                     c->selected() ? "1" : "0",
                                     std::to_string(transport_kind_),
                                     std::to_string(adapter),
                                     std::to_string(ReportedScore(effective, c->loss_percentage())),
                                     c->remote_candidate().protocol() == TCP_PROTOCOL_NAME ? "2" : "1",
                                     std::to_string(c->remote_candidate().address().port())};
    AppendProbeTexts(gateway_probe_stats_, c->port(), main_channel_, now, &args);
    AppendProbeTexts(remote_probe_stats_, c->port(), main_channel_, now, &args);
    if (main_channel_) {
      if (adapter == rtc::ADAPTER_TYPE_WIFI) {
        args.push_back(std::to_string(wifi_signal));
        args.push_back(wifi_name);
      } else if (adapter == rtc::ADAPTER_TYPE_CELLULAR) {
        args.push_back(std::to_string(cellular_signal));
        args.push_back(cellular_name);
      }
    } else {
      args.insert(args.end(), 2, std::string());
    }
    args.push_back(LocalAddressOf(c));
    args.push_back(c->remote_candidate().address().ipaddr().ToString());
    callGlobalEventReportCallback("rtcCon", 0, args);
  }
  if (main_channel_) {
    rtc::TrafficRates sent = rtc::TrafficStatistics::Instance()->getSendRates();
    rtc::TrafficRates received = rtc::TrafficStatistics::Instance()->getRecvRates();
    RTC_LOG(LS_INFO) << "[SendRate] " << rtc::TrafficStatistics::formatRates(sent);
    RTC_LOG(LS_INFO) << "[RecvRate] " << rtc::TrafficStatistics::formatRates(received);
    for (const rtc::TrafficRates* rates : {&sent, &received}) {
      std::vector<std::string> args = {rates == &sent ? "outbound-rtp" : "inbound-rtp", Decimal6(rates->total)};
      for (const auto& entry : rates->rates) args.push_back(Decimal6(entry.second));
      callGlobalEventReportCallback("network_rate", 0, args);
    }
  }
  // These four counters are the ones SendRateLine labels audio, video, sctp and rtcp. If none of
  // them moved, the channel counts as idle and its rate line is left out, even if another type was
  // sent.
  if (send_counters_[0].bytesPerSecond(now) == 0 && send_counters_[3].bytesPerSecond(now) == 0 &&
      send_counters_[10].bytesPerSecond(now) == 0 && send_counters_[7].bytesPerSecond(now) == 0)
    return;
  RTC_LOG(LS_INFO) << ToString() << SendRateLine();
}

// ---- observers ----

void P2PTransportChannel::OnConnectionSwitchSuccess(Connection* conn) {
  RTC_LOG(LS_INFO) << ToString() << " OnConnectionSwitchSuccess to:" << conn->ToString();
}

uint64_t P2PTransportChannel::NextSecondSocketIds(Connection* /*conn*/) {
  // Packs two fresh ids into one number, the switch id in the upper 32 bits and the path id in the
  // lower: 3 and 7 give 0x0000000300000007. Both counters move on, so later pairs and switch
  // requests get other ids.
  const uint64_t ids = (static_cast<uint64_t>(switch_id_counter_++) << 32) | path_id_counter_++;
  return ids;
}

void P2PTransportChannel::OnConnectionNetworkInterrupt(Connection* /*conn*/) {
  if (PortAllocatorSession* session = allocator_session()) session->UpdateNetworksOnce();
}

// ---- connection events ----

void P2PTransportChannel::OnConnectionStateChange(Connection* connection) {
  RTC_LOG(LS_VERBOSE) << "[NetWork] " << ToString() << " " << connection->ToString() << " from:state";
  // Once a pair works in both directions the older sessions have no reason to gather on; forced
  // TCP gathering lets them finish.
  if (connection->writable() && connection->receiving() && connection->connected() &&
      !ZRtcGlobalConfig::Instance()->enable_force_gather_tcp_candidate) {
    MaybeStopPortAllocatorSessions();
  }
  // The switch check moves the media between working paths; only a pair of a newer generation (after an ICE
  // restart, which the old pairs must give way to) still re-sorts.
  if (back_path_on_ && selected_connection_ && connection != selected_connection_ &&
      connection->local_candidate().generation() <= selected_connection_->local_candidate().generation())
    return;
  RequestSortAndStateUpdate("candidate pair state changed");
  ReportAdapterInfo();
}

void P2PTransportChannel::OnNominated(Connection* connection) {
  if (ice_role_ != ICEROLE_CONTROLLED || connection == selected_connection_) return;
  // The peer has decided, so a pair that can send is taken without comparing it to the current
  // one. One that cannot send yet goes through the sort, where its state still ranks before its
  // nomination.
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
  // Packets are passed up from whichever pair they arrive on: the peer may send over another path
  // than the one selected here.
  SignalReadPacket(this, data, len, packet_time_us, 0);
}

void P2PTransportChannel::OnReadyToSend(Connection* connection) {
  if (connection == selected_connection_ && writable_) SignalReadyToSend(this);
}

// Also covers a connection that had already left connections_; the sets and the two path pointers
// are cleaned in either case, so none of them keeps a dangling pointer.
void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) {
    RTC_LOG(LS_INFO) << ToString() << ": (" << connection->ToString() << " ) Already removed";
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": removed " << connection->ToString();
    connections_.erase(it);
  }
  pinged_connections_.erase(connection);
  unpinged_connections_.erase(connection);
  if (back_connection_ == connection) back_connection_ = nullptr;
  if (selected_connection_ == connection) {
    // The selection is dropped first, while the old connection can still be read. A replacement is
    // then sought by a posted sort and not here, as this runs inside the connection's own
    // destruction.
    SwitchSelectedConnection(nullptr, "selected candidate pair destroyed");
    RequestSortAndStateUpdate("selected candidate pair destroyed");
  } else {
    UpdateState();
  }
  ReportAdapterInfo();
}

rtc::TrafficRateCounter& P2PTransportChannel::send_counter(int traffic_type) {
  return send_counters_[traffic_type];
}

// The result reflects the selected path alone: the bytes it sent, or its failure with error_ set.
// A copy on the back path neither helps nor harms the result.
int P2PTransportChannel::SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags) {
  if (flags != 0) {
    error_ = EINVAL;
    return -1;
  }
  // Recorded before the attempt, so it also moves on when the send fails; SwitchSelectedConnection
  // puts it into the network route.
  last_sent_packet_id_ = options.packet_id;
  rtc::PacketOptions modified(options);
  modified.info_signaled_after_sent.packet_type = rtc::PacketType::kData;
  const int type = options.traffic_type;
  int sent = -1;
  const bool selected_ready = ReadyToSend(selected_connection_);
  if (selected_ready) {
    sent = selected_connection_->Send(data, len, modified);
    if (sent > 0) {
      const int64_t now = rtc::TimeMillis();
      // Packets without a type are counted by their sender.
      if (type >= 0) rtc::TrafficStatistics::Instance()->addSendPacket(type, static_cast<size_t>(sent));
      // The listed types are the ones with a counter in use, so an untyped packet with a negative
      // value never indexes the array. Such packets still count in the channel's total.
      switch (type) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 10: case 11:
          send_counters_[type].update(sent, now);
          break;
        default:
          break;
      }
      total_sent_.update(sent, now);
    } else {
      error_ = selected_connection_->GetError();
    }
  }
  // Sends a second copy over the back path, even if the selected path failed. Unless the setting
  // asks for everything, only types 0, 1, 4 and 10 are doubled, which SendRateLine labels audio,
  // audio_retrans, video_retrans and sctp.
  if (back_path_on_ && back_connection_ && back_connection_ != selected_connection_ &&
      back_connection_->HasRttSample() &&
      (ZRtcGlobalConfig::Instance()->enable_main_back_send_all_bitrate || type == 0 || type == 1 || type == 4 ||
       type == 10)) {
    back_connection_->Send(data, len, modified);
  }
  if (!selected_ready) {
    // Nothing could carry the packet for us: a failure, even when the back path got a copy.
    error_ = ENOTCONN;
    return -1;
  }
  return sent;
}

bool P2PTransportChannel::GetStats(std::vector<ConnectionInfo>* infos) {
  infos->clear();
  for (Connection* conn : connections_) infos->push_back(conn->stats());
  return true;
}

// Posts itself again until the clean-up reports that it is done. The delay is read anew each time,
// so a setting changed to 0 ends the retries.
void P2PTransportChannel::OnMessage(rtc::Message* pmsg) {
  if (pmsg->message_id != MSG_PRUNE_UNUSED_PROTOCOL) return;
  if (!PruneUnuseProtocolConnection()) {
    const int64_t delay = ZRtcGlobalConfig::Instance()->ice_prune_unuse_protocol_connection_delay_ms;
    if (delay > 0)
      network_thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(std::min<int64_t>(delay, 1 << 30)), this,
                                   MSG_PRUNE_UNUSED_PROTOCOL);
  }
}

// True means the work is done and ends the retries; false asks for another round. Pairs of other
// protocols go only while a UDP pair is selected and works in both directions, because until then
// they are the fallback.
bool P2PTransportChannel::PruneUnuseProtocolConnection() {
  if (!selected_connection_) return false;
  const ProtocolType proto = selected_connection_->port()->GetProtocol();
  if (std::all_of(connections_.begin(), connections_.end(),
                  [proto](const Connection* c) { return c->port()->GetProtocol() == proto; }))
    return true;
  if (selected_connection_->local_candidate().protocol() != UDP_PROTOCOL_NAME) {
    RTC_LOG(LS_INFO) << ToString() << " PruneUnuseProtocolConnection selected connection is not UDP, keep all connections";
    return false;
  }
  if (selected_connection_->writable() && selected_connection_->receiving() && selected_connection_->connected()) {
    // Gathered first, since destroying a connection takes it out of connections_.
    std::vector<Connection*> doomed;
    for (Connection* c : connections_) {
      if (c->port()->GetProtocol() != proto) doomed.push_back(c);
    }
    for (Connection* c : doomed) {
      RTC_LOG(LS_INFO) << ToString() << " PruneUnuseProtocolConnection prune different protocol connection: "
                       << c->ToString() << " selected is UDP and network is good";
      c->Prune();
      c->Destroy();
    }
    return true;
  }
  RTC_LOG(LS_INFO) << ToString() << " PruneUnuseProtocolConnection selected connection is weak, wait for next round";
  return false;
}

// Takes the main record's lock through MainChannelOn, and that mutex is not recursive, so this
// must not be called while the lock is held. The adapter number is that of the main channel's
// selected pair, or 0 if the main channel is on another thread.
std::string P2PTransportChannel::ToString() const {
  int main_adapter = 0;
  if (P2PTransportChannel* main = MainChannelOn(network_thread_))
    main_adapter = AdapterTypeOf(main->selected_connection_);
  char address[16];
  // The low 32 bits of the pointer make at most 8 hex digits, which fit the buffer and tell
  // channels apart in a log, as in "Channel[1a2b3c4d|audio|1|RW|2|M|S]".
  std::snprintf(address, sizeof(address), "%x",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
  std::ostringstream ss;
  ss << "Channel[" << address << "|" << transport_name_ << "|" << component_ << "|" << (receiving_ ? "R" : "_")
     << (writable_ ? "W" : "_") << "|" << main_adapter << "|" << (main_channel_ ? "M" : "B") << "|"
     << KindLetter(transport_kind_) << "]";
  return ss.str();
}

}  // namespace cricket
