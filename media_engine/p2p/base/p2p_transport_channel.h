// The ICE transport of one component: gathers local candidates through a port allocator, pairs them with the
// remote candidates, checks the pairs (RFC 8445), selects one and sends the transport's packets over it.
// Controlling or controlled, against a full or a lite remote agent; it can itself act as a lite agent.
// Everything runs on the network thread the channel was made on.
#ifndef P2P_BASE_P2P_TRANSPORT_CHANNEL_H_
#define P2P_BASE_P2P_TRANSPORT_CHANNEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/async_resolver.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network_adapter_info.h"
#include "rtc_base/run_at_most_every.h"
#include "rtc_base/thread.h"
#include "rtc_base/traffic_statistics.h"

namespace cricket {

// Check intervals (ms).
constexpr int STRONG_PING_INTERVAL = 960;
constexpr int WEAK_PING_INTERVAL = 48;
// Selected pair: stable, and still settling (or weak).
constexpr int STABLE_WRITABLE_CONNECTION_PING_INTERVAL = 2500;
constexpr int WEAK_OR_STABILIZING_WRITABLE_CONNECTION_PING_INTERVAL = 900;
// Writable pairs that are not selected (kept as backups).
constexpr int BACKUP_CONNECTION_PING_INTERVAL = 25 * 1000;
// A pair with fewer checks than this keeps the channel at the weak interval.
constexpr int MIN_PINGS_AT_WEAK_PING_INTERVAL = 100;
constexpr int MIN_CHECK_RECEIVING_INTERVAL = 50;

// Transport kinds: what the channel's peer connection carries.
enum TransportKind { kTransportPlain = 0, kTransportSignal = 1, kTransportPublish = 2, kTransportSubscribe = 3,
                     kTransportStream = 4 };

// Results of the ICMP probes of one port.
struct ProbeStats {
  float last_rtt = -1;
  float last_loss = -1;
  float smoothed_rtt = -1;
  int64_t updated = 0;
  rtc::IPAddress responder;
};

class P2PTransportChannel : public IceTransportInternal,
                            public ConnectionExitAddressObserver,
                            public rtc::MessageHandler,
                            public ConnectionObserver {
 public:
  // `allocator` must outlive the channel. `transport_kind` is one of TransportKind.
  P2PTransportChannel(const std::string& transport_name, int component, PortAllocator* allocator,
                      int transport_kind = kTransportPlain);
  // With `resolver_factory` (may be null; must outlive the channel) host names are resolved: the weak detect
  // destination and remote candidates that carry a host name instead of an address.
  P2PTransportChannel(const std::string& transport_name, int component, PortAllocator* allocator,
                      webrtc::AsyncResolverFactory* resolver_factory, int transport_kind);
  ~P2PTransportChannel() override;

  // The process's main channel (the one the others follow), or null.
  static P2PTransportChannel* MainChannel();
  int transport_kind() const { return transport_kind_; }
  bool is_main_channel() const { return main_channel_; }
  rtc::Thread* network_thread() const { return network_thread_; }
  const Connection* back_connection() const { return back_connection_; }
  uint32_t switch_id_counter() const { return switch_id_counter_; }
  uint32_t path_id_counter() const { return path_id_counter_; }
  const std::map<Port*, ProbeStats>& gateway_probe_stats() const { return gateway_probe_stats_; }
  const std::map<Port*, ProbeStats>& remote_probe_stats() const { return remote_probe_stats_; }
  // The address weak probing goes to (nil: none).
  void set_detect_destination(const rtc::IPAddress& address);
  const rtc::IPAddress& detect_destination() const { return detect_destination_; }
  // Remote host-name candidates still being resolved.
  size_t resolving_candidates() const { return resolving_.size(); }

  // ConnectionObserver and ConnectionExitAddressObserver.
  void OnConnectionSwitchSuccess(Connection* conn) override;
  uint64_t NextSecondSocketIds(Connection* conn) override;
  IceTransportInternal* GetTransportChannel() override { return this; }
  void OnConnectionNetworkInterrupt(Connection* conn) override;
  void OnConnectionExitAddressChange(Connection* conn) override;

  // Whether two connections (possibly of two channels) run over the same path.
  static bool IsSamePath(const Connection* a, const Connection* b, bool compare_remote);

  // The selected connection's adapter, on every change of the selection or of the exit address.
  sigslot::signal1<rtc::AdapterInfo> SignalSelectAdapterChange;
  // Every measured path.
  sigslot::signal1<std::vector<rtc::NetWorkInfo>> SignalAdapterInfo;

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return transport_name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  // Over the selected pair. -1 with ENOTCONN before a pair can send, EINVAL for flags other than 0.
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags = 0) override;
  int SetOption(rtc::Socket::Option opt, int value) override;
  bool GetOption(rtc::Socket::Option opt, int* value) override;
  int GetError() override { return error_; }
  std::optional<rtc::NetworkRoute> network_route() const override { return network_route_; }

  // IceTransportInternal.
  IceTransportState GetState() const override { return state_; }
  IceTransportStateStd GetIceTransportState() const override { return standardized_state_; }
  int component() const override { return component_; }
  IceRole GetIceRole() const override { return ice_role_; }
  void SetIceRole(IceRole role) override;
  void SetIceTiebreaker(uint64_t tiebreaker) override;
  void SetIceParameters(const IceParameters& ice_params) override;
  void SetRemoteIceParameters(const IceParameters& ice_params) override;
  void SetRemoteIceMode(IceMode mode) override;
  void MaybeStartGathering() override;
  IceGatheringState gathering_state() const override { return gathering_state_; }
  void AddRemoteCandidate(const Candidate& candidate) override;
  void RemoveRemoteCandidate(const Candidate& candidate) override;
  void SetIceConfig(const IceConfig& config) override;
  std::optional<CandidatePair> GetSelectedCandidatePair() const override;
  std::optional<int> GetRttEstimate() const override;

  // Our own mode. A lite channel sends no checks; it answers them and uses the pair the peer nominates.
  void SetLocalIceMode(IceMode mode);
  IceMode local_ice_mode() const { return local_ice_mode_; }
  IceMode remote_ice_mode() const { return remote_ice_mode_; }
  const IceConfig& config() const { return config_; }
  uint64_t tiebreaker() const { return tiebreaker_; }

  const Connection* selected_connection() const { return selected_connection_; }
  // In the channel's order, best first.
  const std::vector<Connection*>& connections() const { return connections_; }
  const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }
  const std::vector<Port*>& ports() const { return ports_; }
  const std::vector<Port*>& pruned_ports() const { return pruned_ports_; }
  PortAllocatorSession* allocator_session() const {
    return allocator_sessions_.empty() ? nullptr : allocator_sessions_.back().get();
  }
  // No selected pair, or the selected pair's network score above the weak threshold. Acts on changes.
  bool weak();
  bool weak_flag() const { return weak_; }
  bool GetStats(std::vector<ConnectionInfo>* infos);
  std::string ToString() const;

  void OnMessage(rtc::Message* pmsg) override;
  enum { MSG_PRUNE_UNUSED_PROTOCOL = 1000 };

  // Sending over the selected connection (and the back connection) per traffic type, last second.
  rtc::TrafficRateCounter& send_counter(int traffic_type);
  rtc::TrafficRateCounter& total_send_counter() { return total_sent_; }

  // Periodic reports (also run by the tick).
  void ReportAdapterInfo();
  void ConnectionTask(int64_t now);
  std::string ConnectionRateText(Connection* c, int64_t now);
  std::string SendRateLine();

 protected:
  // Switch check of the main channel and following of it by the others.
  void CheckSwitchAndPing(int64_t now);
  void FindBackConnection(int64_t now);
  void PassiveCheckSwitch(int64_t now);
  bool PruneUnuseProtocolConnection();
  void NotifySelectedAdapterChange();
  rtc::AdapterInfo SelectedAdapterInfo(bool exit_address_changed) const;
  // The first connection that is not selected and runs over `target`'s path.
  Connection* FindSamePath(const Connection* target, bool compare_remote) const;
  void LogFollowWait(const Connection* target, const char* what) const;
  bool IsUsable(const Connection* c) const;
  bool PortActive(const Port* port) const;
  void OnIcmpPingResult(Port* port, bool from_gateway, const rtc::SocketAddress& address, float rtt, float loss);
  void ConnectProbeResults(Port* port);
  void ReportFailure();
  // Sorts the pairs, maybe selects another one, prunes, and updates the transport's state.
  void SortConnectionsAndUpdateState(const std::string& reason);
  // The same, once, on the next turn of the network thread.
  void RequestSortAndStateUpdate(const std::string& reason);
  void MaybeSwitchSelectedConnection(Connection* new_connection, const std::string& reason);
  bool ShouldSwitchSelectedConnection(Connection* new_connection) const;
  void SwitchSelectedConnection(Connection* conn, const std::string& reason);
  void PruneConnections();
  void UpdateState();
  IceTransportState ComputeState() const;
  IceTransportStateStd ComputeIceTransportState() const;
  void UpdateConnectionStates();

  // The periodic tick: updates states and sends the next check.
  void CheckAndPing();
  void MaybeStartPinging();
  Connection* FindNextPingableConnection();
  bool IsPingable(const Connection* conn, int64_t now);
  void PingConnection(Connection* conn);
  void MarkConnectionPinged(Connection* conn);
  int SelectedConnectionPingInterval(const Connection* conn, int64_t now) const;
  int weak_ping_interval() const;
  int strong_ping_interval() const;
  int check_receiving_interval() const;

  // Positive when `a` is better.
  int CompareConnectionStates(const Connection* a, const Connection* b) const;
  int CompareConnectionCandidates(const Connection* a, const Connection* b) const;
  int CompareConnections(const Connection* a, const Connection* b) const;
  bool ReadyToSend(const Connection* conn) const;

  bool CreateConnections(const Candidate& remote_candidate, Port* origin_port);
  bool CreateConnection(Port* port, const Candidate& remote_candidate, Port* origin_port);
  void AddConnection(Connection* connection);
  void MaybeStopPortAllocatorSessions();
  // The remote parameters whose ufrag this is, and their generation.
  const IceParameters* FindRemoteIceFromUfrag(const std::string& ufrag, uint32_t* generation) const;

  // Allocator session and port handlers.
  void OnPortReady(PortAllocatorSession* session, Port* port);
  void OnCandidatesReady(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
  void OnCandidatesRemoved(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
  void OnCandidatesAllocationDone(PortAllocatorSession* session);
  void OnPortsPruned(PortAllocatorSession* session, const std::vector<Port*>& ports);
  void OnNetWorkChanged(PortAllocatorSession* session);
  void OnUnknownAddress(Port* port, const rtc::SocketAddress& address, ProtocolType proto, IceMessage* stun_msg,
                        const std::string& remote_username, bool port_muxed);
  void OnRoleConflict(Port* port);
  void OnPortDestroyed(Port* port);
  void OnSentPacket(const rtc::SentPacket& sent_packet);

  // Connection handlers.
  void OnConnectionStateChange(Connection* connection);
  void OnReadPacket(Connection* connection, const char* data, size_t len, int64_t packet_time_us);
  void OnReadyToSend(Connection* connection);
  void OnConnectionDestroyed(Connection* connection);
  void OnNominated(Connection* connection);

 private:
  void OnCandidateResolved(rtc::AsyncResolverInterface* resolver);
  // The steps of adding a remote candidate once it has an address.
  void FinishAddingRemoteCandidate(const Candidate& candidate, const std::string& host);
  // Deleted from the network thread's queue: its answer may still be on the stack.
  void DestroyResolverLater(rtc::AsyncResolverInterface* resolver);
  void SetWritable(bool writable);
  void SetReceiving(bool receiving);

  rtc::Thread* const network_thread_;
  const std::string transport_name_;
  const int component_;
  PortAllocator* const allocator_;
  rtc::AsyncInvoker invoker_;

  std::vector<std::unique_ptr<PortAllocatorSession>> allocator_sessions_;
  std::vector<Port*> ports_;
  std::vector<Port*> pruned_ports_;
  std::vector<Connection*> connections_;
  std::set<Connection*> pinged_connections_;
  std::set<Connection*> unpinged_connections_;
  Connection* selected_connection_ = nullptr;
  std::vector<Candidate> remote_candidates_;
  std::map<rtc::Socket::Option, int> options_;

  IceParameters ice_parameters_;
  std::vector<IceParameters> remote_ice_parameters_;
  IceRole ice_role_ = ICEROLE_UNKNOWN;
  uint64_t tiebreaker_ = 0;
  IceMode local_ice_mode_ = ICEMODE_FULL;
  IceMode remote_ice_mode_ = ICEMODE_FULL;
  IceConfig config_;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  IceTransportState state_ = IceTransportState::STATE_INIT;
  IceTransportStateStd standardized_state_ = IceTransportStateStd::kNew;

  bool writable_ = false;
  bool has_been_writable_ = false;
  bool receiving_ = false;
  bool had_connection_ = false;
  bool sort_dirty_ = false;
  bool started_pinging_ = false;
  int error_ = 0;
  int64_t last_ping_sent_ms_ = 0;
  const int transport_kind_;
  bool main_channel_ = false;
  bool back_path_on_ = true;
  bool multi_route_on_ = false;
  int64_t created_ms_ = 0;
  bool leave_completed_pending_ = true;
  int64_t empty_since_ = -1;
  bool had_non_datagram_ = false;
  std::optional<int> own_inactive_timeout_;
  int64_t log_connection_interval_ = 10000;
  // Next path id (one per connection, and one per second-socket path) and next switch id.
  uint32_t path_id_counter_ = 0;
  uint32_t switch_id_counter_ = 0;
  int64_t last_switch_check_ = 0;
  int64_t switch_interval_ = 1000;
  Connection* back_connection_ = nullptr;
  int64_t last_back_search_report_ = 0;
  int64_t last_global_back_report_ = 0;
  bool weak_ = false;
  int32_t weak_score_threshold_ = 1000;
  rtc::IPAddress detect_destination_;
  webrtc::AsyncResolverFactory* resolver_factory_ = nullptr;
  std::string detect_host_;
  rtc::AsyncResolverInterface* detect_resolver_ = nullptr;
  struct ResolvingCandidate {
    Candidate candidate;
    rtc::AsyncResolverInterface* resolver;
  };
  std::vector<ResolvingCandidate> resolving_;
  std::map<Port*, ProbeStats> gateway_probe_stats_;
  std::map<Port*, ProbeStats> remote_probe_stats_;
  std::set<Port*> probe_connected_ports_;
  rtc::CallSiteTimes call_sites_;
  std::map<int, rtc::TrafficRateCounter> send_counters_;
  rtc::TrafficRateCounter total_sent_;
  int last_sent_packet_id_ = -1;
  int64_t last_selected_lost_ms_ = -1;  // when the transport last lost its selected pair
  std::optional<rtc::NetworkRoute> network_route_;
  int selected_candidate_pair_changes_ = 0;
};

}  // namespace cricket

#endif  // P2P_BASE_P2P_TRANSPORT_CHANNEL_H_
