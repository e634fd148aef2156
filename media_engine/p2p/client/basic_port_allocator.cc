/*
 * Gathers local ICE candidates by creating ports on each usable network and relaying what those
 * ports report. StartGettingPorts posts a message that leads to DoAllocate, and a change of
 * networks runs the same pass again; each pass prunes ports whose network is gone, then fills in
 * networks that have no live port. Ports answer through signals, which set flags on their PortData
 * entry, and MaybeSignalCandidatesAllocationDone turns those flags into one completion signal per
 * start. The session keeps no locks, so its calls and port signals belong on one thread.
 */
#include "p2p/client/basic_port_allocator.h"

#include <algorithm>

#include "p2p/base/stun_port.h"
#include "p2p/base/tcp_port.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace cricket {

BasicPortAllocator::BasicPortAllocator(rtc::NetworkManager* network_manager,
                                       rtc::PacketSocketFactory* socket_factory, const ServerAddresses& stun_servers)
    : network_manager_(network_manager), socket_factory_(socket_factory) {
  RTC_DCHECK(network_manager_);
  RTC_DCHECK(socket_factory_);
  set_stun_servers(stun_servers);
}

BasicPortAllocator::~BasicPortAllocator() = default;

PortAllocatorSession* BasicPortAllocator::CreateSessionInternal(const std::string& content_name, int component,
                                                                const std::string& ice_ufrag,
                                                                const std::string& ice_pwd) {
  return new BasicPortAllocatorSession(this, content_name, component, ice_ufrag, ice_pwd);
}

// The allocator's flags are read here and handed to the base class, so they have to be set before
// the session is created.
BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& content_name,
                                                     int component, const std::string& ice_ufrag,
                                                     const std::string& ice_pwd)
    : PortAllocatorSession(content_name, component, ice_ufrag, ice_pwd, allocator->flags()), allocator_(allocator) {}

BasicPortAllocatorSession::~BasicPortAllocatorSession() {
  // Balances the single StartUpdating call made by this session; a session that was not started
  // has nothing to undo.
  if (network_manager_started_) allocator_->network_manager()->StopUpdating();
  // Ports (and their connections) go with the session.
  ports_.clear();
}

void BasicPortAllocatorSession::StartGettingPorts() {
  if (state_ == State::kGathering) return;
  network_thread_ = rtc::Thread::Current();
  if (!network_thread_) {
    RTC_LOG(LS_ERROR) << "BasicPortAllocatorSession::StartGettingPorts needs an engine thread";
    return;
  }
  // The state and thread are set before StartUpdating, so a networks signal raised from inside
  // that call can already allocate.
  state_ = State::kGathering;
  allocation_done_ = false;
  // A restart after StopGettingPorts skips this block, which keeps the signal connected once and
  // StartUpdating matched by one StopUpdating.
  if (!network_manager_started_) {
    allocator_->network_manager()->SignalNetworksChanged.connect(this,
                                                                 &BasicPortAllocatorSession::OnNetworksChanged);
    network_manager_started_ = true;
    allocator_->network_manager()->StartUpdating();
  }
  // Networks already known are used at once; a later enumeration adds the rest.
  network_thread_->Post(RTC_FROM_HERE, this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::StopGettingPorts() {
  if (state_ != State::kGathering) return;
  // Stopping prevents further passes but keeps the ports: those already made can still deliver
  // candidates and complete.
  state_ = State::kStopped;
  network_thread_->Clear(this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::OnMessage(rtc::Message* msg) {
  if (msg->message_id == MSG_ALLOCATE) DoAllocate();
}

void BasicPortAllocatorSession::OnNetworksChanged() {
  // Set even when the reported list is empty, so a host without networks can finish gathering with
  // no ports.
  networks_seen_ = true;
  if (state_ == State::kGathering) DoAllocate();
  SignalNetWorkChanged(this);
}

bool BasicPortAllocatorSession::NetworkAllocated(const rtc::Network* network) const {
  // One live port of whatever kind marks the network as served, while pruned entries don't count,
  // so a network that returns gets new ports.
  return std::any_of(ports_.begin(), ports_.end(),
                     [network](const PortData& d) { return d.network == network && !d.pruned; });
}

bool BasicPortAllocatorSession::NetworkWanted(const rtc::Network* network) const {
  if (!network->active() || network->ignored()) return false;
  rtc::IPAddress ip = network->GetBestIP();
  if (ip.IsNil()) return false;
  // Whether a network is IPv6 is judged by its best address, so without the IPv6 flag such a
  // network gets no ports at all.
  if (ip.family() == AF_INET6 && !(flags() & PORTALLOCATOR_ENABLE_IPV6)) return false;
  if ((flags() & PORTALLOCATOR_DISABLE_LOOPBACK) && IPIsLoopback(ip)) return false;
  return true;
}

void BasicPortAllocatorSession::DoAllocate() {
  if (state_ != State::kGathering) return;
  rtc::NetworkManager::NetworkList networks;
  allocator_->network_manager()->GetNetworks(&networks);
  if (!networks.empty()) networks_seen_ = true;

  // Networks that went away take their ports with them.
  std::vector<Port*> pruned;
  std::vector<Candidate> removed;
  for (PortData& d : ports_) {
    if (d.pruned) continue;
    // Presence is a pointer comparison against the current list, and a network that is listed but
    // no longer wanted counts as gone. With ports on A and B and a new list holding just A, B's
    // port is pruned and A's stays.
    bool present = std::find(networks.begin(), networks.end(), d.network) != networks.end() &&
                   NetworkWanted(d.network);
    if (present) continue;
    // Marked before Prune() so that a candidate signalled from inside that call would already be
    // dropped by OnCandidateReady.
    d.pruned = true;
    d.port->Prune();
    pruned.push_back(d.port.get());
    removed.insert(removed.end(), d.port->Candidates().begin(), d.port->Candidates().end());
  }
  if (!pruned.empty()) {
    RTC_LOG(LS_INFO) << "Pruned " << pruned.size() << " ports of networks that went away";
    // Signalled after the loop, so handlers get the whole batch and don't run while ports_ is
    // being walked.
    SignalPortsPruned(this, pruned);
    if (!removed.empty()) SignalCandidatesRemoved(this, removed);
  }

  // Ports that finish at once must not end the allocation before the rest of this pass is made.
  allocating_ = true;
  for (const rtc::Network* network : networks) {
    if (!NetworkWanted(network) || NetworkAllocated(network)) continue;
    const bool shared = flags() & PORTALLOCATOR_ENABLE_SHARED_SOCKET;
    // STUN with a shared socket is done by the UDP port itself, which then receives the server
    // list. Without sharing, or with UDP disabled, a separate StunPort does it. With UDP and STUN
    // on, that makes one port when shared and two when not.
    const bool stun = !(flags() & PORTALLOCATOR_DISABLE_STUN) && !allocator_->stun_servers().empty();
    if (!(flags() & PORTALLOCATOR_DISABLE_UDP)) {
      std::unique_ptr<UDPPort> port =
          UDPPort::Create(network_thread_, allocator_->socket_factory(), network, allocator_->min_port(),
                          allocator_->max_port(), ice_ufrag(), ice_pwd(),
                          shared && stun ? allocator_->stun_servers() : ServerAddresses());
      if (port) {
        AddAllocatedPort(std::move(port), network);
      } else {
        RTC_LOG(LS_WARNING) << "No UDP port on " << network->ToString();
      }
    }
    if (stun && (!shared || (flags() & PORTALLOCATOR_DISABLE_UDP))) {
      std::unique_ptr<StunPort> port =
          StunPort::Create(network_thread_, allocator_->socket_factory(), network, allocator_->min_port(),
                           allocator_->max_port(), ice_ufrag(), ice_pwd(), allocator_->stun_servers());
      if (port) AddAllocatedPort(std::move(port), network);
    }
    if (!(flags() & PORTALLOCATOR_DISABLE_TCP)) {
      std::unique_ptr<TCPPort> port =
          TCPPort::Create(network_thread_, allocator_->socket_factory(), network, allocator_->min_port(),
                          allocator_->max_port(), ice_ufrag(), ice_pwd(),
                          !(flags() & PORTALLOCATOR_DISABLE_TCP_LISTEN));
      if (port) {
        AddAllocatedPort(std::move(port), network);
      } else {
        RTC_LOG(LS_WARNING) << "No TCP port on " << network->ToString();
      }
    }
  }
  allocating_ = false;
  // Checks made by ports that finished during the pass returned early, so the check is repeated
  // here; it also covers a pass that made no ports.
  MaybeSignalCandidatesAllocationDone();
}

void BasicPortAllocatorSession::AddAllocatedPort(std::unique_ptr<Port> port, const rtc::Network* network) {
  Port* p = port.get();
  p->set_content_name(content_name());
  p->set_component(component());
  p->set_generation(generation());
  p->SignalCandidateReady.connect(this, &BasicPortAllocatorSession::OnCandidateReady);
  p->SignalPortComplete.connect(this, &BasicPortAllocatorSession::OnPortComplete);
  p->SignalPortError.connect(this, &BasicPortAllocatorSession::OnPortError);
  PortData data;
  data.port = std::move(port);
  data.network = network;
  // The entry must be stored before PrepareAddress, because the handlers look the port up in
  // ports_ and would ignore a candidate from an unknown one. The raw pointer p stays good, as
  // moving the unique_ptr doesn't move the port.
  ports_.push_back(std::move(data));
  RTC_LOG(LS_INFO) << p->ToString() << ": port ready";
  SignalPortReady(this, p);
  p->PrepareAddress();
}

BasicPortAllocatorSession::PortData* BasicPortAllocatorSession::FindPort(Port* port) {
  for (PortData& d : ports_) {
    if (d.port.get() == port) return &d;
  }
  return nullptr;
}

void BasicPortAllocatorSession::OnCandidateReady(Port* port, const Candidate& candidate) {
  PortData* d = FindPort(port);
  if (!d || d->pruned) return;
  SignalCandidatesReady(this, std::vector<Candidate>{candidate});
}

void BasicPortAllocatorSession::OnPortComplete(Port* port) {
  if (PortData* d = FindPort(port)) d->complete = true;
  MaybeSignalCandidatesAllocationDone();
}

void BasicPortAllocatorSession::OnPortError(Port* port) {
  if (PortData* d = FindPort(port)) d->error = true;
  MaybeSignalCandidatesAllocationDone();
}

void BasicPortAllocatorSession::MaybeSignalCandidatesAllocationDone() {
  // Without networks_seen_, a first pass that runs before the networks are enumerated would find
  // no ports and report completion at once.
  if (allocation_done_ || allocating_ || !networks_seen_) return;
  for (const PortData& d : ports_) {
    // A failed port counts as finished, so one error can't hold up completion.
    if (!d.pruned && !d.complete && !d.error) return;
  }
  // Set before signalling so a handler that queries the session sees it done. Just
  // StartGettingPorts clears it, so ports added by later network changes bring candidates but no
  // second signal.
  allocation_done_ = true;
  RTC_LOG(LS_INFO) << "Candidate gathering done for " << content_name() << ":" << component();
  SignalCandidatesAllocationDone(this);
}

std::vector<Port*> BasicPortAllocatorSession::ReadyPorts() const {
  std::vector<Port*> ports;
  for (const PortData& d : ports_) {
    if (!d.pruned && !d.error) ports.push_back(d.port.get());
  }
  return ports;
}

std::vector<Candidate> BasicPortAllocatorSession::ReadyCandidates() const {
  std::vector<Candidate> candidates;
  for (Port* p : ReadyPorts()) candidates.insert(candidates.end(), p->Candidates().begin(), p->Candidates().end());
  return candidates;
}

void BasicPortAllocatorSession::UpdateNetworksOnce() {
  // With another kind of network manager the cast gives null and the request does nothing.
  if (auto* basic = dynamic_cast<rtc::BasicNetworkManager*>(allocator_->network_manager())) basic->UpdateOnce();
}

}  // namespace cricket
