// A candidate pair: our candidate on a port and one remote candidate. It sends the connectivity checks of
// the pair (RFC 8445 section 7.2), answers the remote side's checks, tracks writability, receiving and RTT,
// and carries application data once the channel selects it. Network thread only.
#ifndef P2P_BASE_CONNECTION_H_
#define P2P_BASE_CONNECTION_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/candidate.h"
#include <deque>
#include <utility>

#include "p2p/base/candidate_pair_interface.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_request.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/traffic_statistics.h"

namespace rtc {
class QoETrace;
}  // namespace rtc

namespace cricket {

// Pings of a writable connection that may stay unanswered before it is unreliable, and for how long.
constexpr int CONNECTION_WRITE_CONNECT_FAILURES = 5;
constexpr int CONNECTION_WRITE_CONNECT_TIMEOUT = 5 * 1000;
// With no response for this long an unreliable or new connection times out.
constexpr int CONNECTION_WRITE_TIMEOUT = 15 * 1000;
// A connection that once received is dead after this long without receiving anything.
constexpr int DEAD_CONNECTION_RECEIVE_TIMEOUT = 600 * 1000;
// A connection that never received stays this long after it timed out, to be pinged by the peer.
constexpr int MIN_CONNECTION_LIFETIME = 30 * 1000;
// A connection that will be pruned waits this long for a response.
constexpr int WILL_PRUNE_DELAY = 10 * 1000;
// How long a check waits for its response.
constexpr int CONNECTION_RESPONSE_TIMEOUT = 60 * 1000;
// Receiving stops after this long without any packet.
constexpr int WEAK_CONNECTION_RECEIVE_TIMEOUT = 2500;
// Minimum RTT improvement that makes the channel switch between otherwise equal pairs.
constexpr int kMinImprovement = 10;
// RTT before the first sample.
constexpr int DEFAULT_RTT = 3000;
constexpr int MINIMUM_RTT = 100;
constexpr int MAXIMUM_RTT = 60000;

// Check state of a pair (RFC 8445 section 6.1.2.6).
enum class IceCandidatePairState { WAITING = 0, IN_PROGRESS, SUCCEEDED, FAILED };

class Connection;

// The transport channel as the connections see it.
class ConnectionObserver {
 public:
  virtual ~ConnectionObserver() = default;
  // The media server acknowledged the connection's switch request.
  virtual void OnConnectionSwitchSuccess(Connection* conn) = 0;
  // Ids for the connection's second-socket path: upper half its switch id, lower half its path id.
  virtual uint64_t NextSecondSocketIds(Connection* conn) = 0;
  virtual IceTransportInternal* GetTransportChannel() = 0;
  // Sends have been failing for more than 100 ms.
  virtual void OnConnectionNetworkInterrupt(Connection* conn) = 0;
};

class ConnectionExitAddressObserver {
 public:
  virtual ~ConnectionExitAddressObserver() = default;
  // The media server changed the exit address of this connection's path.
  virtual void OnConnectionExitAddressChange(Connection* conn) = 0;
};

// One connectivity check of a connection; it may carry our answer to a clock stamp of the media server.
class ConnectionRequest : public StunRequest {
 public:
  explicit ConnectionRequest(Connection* connection, const rtc::PtpReply& reply = rtc::PtpReply());
  Connection* connection() const { return connection_; }
  // The role the check was sent with: a 487 answers that role, not whatever the channel has now.
  IceRole sent_role() const { return sent_role_; }

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnTimeout() override;
  void OnSent() override;
  int resend_delay() override;
  // Attributes a subclass adds after PRIORITY, before MESSAGE-INTEGRITY and FINGERPRINT.
  virtual void AddExtraAttributes(StunMessage* /*request*/) {}

  // The binding request type, USERNAME and, when the port sends it, RETRANSMIT-COUNT.
  void AddHead(StunMessage* request);
  // NETWORK-INFO, the role attributes, PRIORITY, the extra attributes, MESSAGE-INTEGRITY, FINGERPRINT.
  void AddTail(StunMessage* request);

 private:
  Connection* const connection_;
  const rtc::PtpReply ptp_reply_;
  IceRole sent_role_ = ICEROLE_UNKNOWN;
};

// A check that also asks the media server to move the media to this connection's path.
class SwitchConnectionRequest : public ConnectionRequest {
 public:
  SwitchConnectionRequest(Connection* connection, const rtc::PtpReply& reply, uint32_t switch_id,
                          std::optional<int> inactive_timeout);

 protected:
  void AddExtraAttributes(StunMessage* request) override;

 private:
  const uint32_t switch_id_;
  const std::optional<int> inactive_timeout_;
};

// A check through the port's second socket, naming the second-socket path. Made without second-socket ids it
// is never sent and times out at its first turn.
class SecondSocketRequest : public ConnectionRequest {
 public:
  explicit SecondSocketRequest(Connection* connection);
  bool IsSecondSocketRequest() const override { return true; }

 protected:
  void Prepare(StunMessage* request) override;
};

// Thresholds of the channel's switch evaluation, read from the tuning configuration with each connection.
struct ConnectionSwitchThresholds {
  int select_interrupt = 500;
  int current_rtt_best = 100;
  int current_loss_best = 10;
  int select_lr_rtt_bad = 200;
  int select_lr_loss_bad = 15;
  int select_rtt_bad = 500;
  int select_loss_bad = 30;
  int select_rtt_large = 500;
  int select_rtt_large_mult = 3;
  int current_rtt = 200;
  int optimize_connect_select_logic = 0;
  float optimize_connect_select_score_threshold = 0.2f;
  int optimize_connect_select_score_threshold_min = 50;
  int select_score_change_threshold = 150;
};

// What the switch evaluation knows of one path.
struct SwitchPath {
  uint32_t effective_rtt = 0;
  int loss = 0;
  bool loss_stat_started = false;
  // Silence plus a send interruption longer than 100 ms.
  int64_t interruption = 0;
  int adapter_type = 0;
  std::string protocol;  // of the remote candidate
  std::string local_address;
  uint32_t remote_priority = 0;
  uint64_t wifi_return_count = 0;
};

// The channel-wide settings of the switch evaluation.
struct SwitchSettings {
  bool udp_priority = false;          // enable_ice_udp_priority
  int64_t wifi_no_bad_switch_count = 1;
  int64_t mrc_change_score_by_priority = 50;
};

// Reason codes of the switch evaluation (0: stay).
enum SwitchReason {
  kSwitchNone = 0,
  kSwitchToUdp = 1,
  kSwitchInterrupted = 2,
  kSwitchBetter = 3,
  kSwitchBackToWifi = 4,
  kSwitchRttLarge = 5,
  kSwitchPortPruned = 6,
  kSwitchMultiRoute = 7,
};

// RTT scaled up by loss in percent; infinite at 100 %.
double PathScore(double rtt, int loss);
// Whether the channel should move from `s` to candidate `c`, and why. The candidate is already known to be
// another connection, without a light-load mark and at least unreliably writable.
int EvaluateSwitchReason(const SwitchPath& s, const SwitchPath& c, const ConnectionSwitchThresholds& t,
                         const SwitchSettings& settings, bool multi_route);

struct ConnectionInfo {
  bool best_connection = false;
  bool writable = false;
  bool receiving = false;
  bool timeout = false;
  size_t rtt = 0;
  size_t sent_total_bytes = 0;
  size_t recv_total_bytes = 0;
  size_t sent_total_packets = 0;
  size_t sent_discarded_packets = 0;
  size_t recv_ping_requests = 0;
  size_t sent_ping_requests_total = 0;
  size_t recv_ping_responses = 0;
  size_t sent_ping_responses = 0;
  uint32_t nominations = 0;
  Candidate local_candidate;
  Candidate remote_candidate;
  uint64_t priority = 0;
};

class Connection : public CandidatePairInterface, public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  struct SentPing {
    SentPing(const std::string& id, int64_t sent_time, uint32_t nomination)
        : id(id), sent_time(sent_time), nomination(nomination) {}
    std::string id;
    int64_t sent_time;
    uint32_t nomination;
  };

  // Writability, best first (the order the channel sorts by).
  enum WriteState {
    STATE_WRITABLE = 0,          // a recent check was answered
    STATE_WRITE_UNRELIABLE = 1,  // was writable, recent checks went unanswered
    STATE_WRITE_INIT = 2,        // no check answered yet
    STATE_WRITE_TIMEOUT = 3,     // given up
  };

  // Checks sent before the loss percentage is computed, and how long checks stay in the history.
  static constexpr int kLossStatMinPings = 100;
  static constexpr int64_t kPingHistoryMs = 60000;
  static constexpr size_t kMaxLossSamples = 5;
  static constexpr int64_t kLossSampleIntervalMs = 3000;
  static constexpr int64_t kRttWindowMs = 10000;
  // EffectiveRtt without any RTT sample in the window.
  static constexpr uint32_t kNoRttSampleMs = 60000;
  static constexpr int64_t kSilenceWindowMs = 2880;
  // Fixed values the channel's evaluation compares with.
  static constexpr int kGoodRtt = 150;
  static constexpr int kGoodLoss = 10;

  ~Connection() override;

  uint32_t id() const { return id_; }
  // The path id this connection's checks carry (tag 2); given by the channel, never changes.
  uint32_t path_id() const { return path_id_; }
  const Candidate& local_candidate() const override;
  const Candidate& remote_candidate() const override { return remote_candidate_; }
  Port* port() { return port_; }
  const Port* port() const { return port_; }
  // Network of the local candidate.
  const rtc::Network* network() const { return port_->Network(); }
  uint16_t network_cost() const { return port_->network_cost(); }

  // Pair priority (RFC 8445 section 6.1.2.3) for the current role.
  uint64_t priority() const;

  WriteState write_state() const { return write_state_; }
  bool writable() const { return write_state_ == STATE_WRITABLE; }
  bool receiving() const { return receiving_; }
  // False once the remote side can no longer be reached through the port (socket gone).
  bool connected() const { return connected_; }
  bool weak() const { return !(writable() && receiving() && connected()); }
  bool active() const { return write_state_ != STATE_WRITE_TIMEOUT; }
  // Whether the channel should destroy the connection.
  bool dead(int64_t now) const;
  // Smoothed RTT in ms (DEFAULT_RTT before the first response).
  int rtt() const { return rtt_; }
  int rtt_samples() const { return rtt_samples_; }
  // Answered checks and no unanswered check older than the RTT: pings can be spread out.
  bool stable(int64_t now) const;

  // Sends application data; bytes sent or a negative value with GetError().
  virtual int Send(const void* data, size_t size, const rtc::PacketOptions& options) = 0;
  virtual int GetError() = 0;

  // Receiving is judged over this window (WEAK_CONNECTION_RECEIVE_TIMEOUT by default).
  void set_receiving_timeout(std::optional<int> timeout_ms) { receiving_timeout_ = timeout_ms; }
  void set_unwritable_timeout(std::optional<int> ms) { unwritable_timeout_ = ms; }
  void set_unwritable_min_checks(std::optional<int> n) { unwritable_min_checks_ = n; }
  void set_inactive_timeout(std::optional<int> ms) { inactive_timeout_ = ms; }
  int unwritable_timeout() const { return unwritable_timeout_.value_or(CONNECTION_WRITE_CONNECT_TIMEOUT); }
  int unwritable_min_checks() const { return unwritable_min_checks_.value_or(CONNECTION_WRITE_CONNECT_FAILURES); }
  int inactive_timeout() const { return inactive_timeout_.value_or(CONNECTION_WRITE_TIMEOUT); }
  const std::optional<int>& inactive_timeout_setting() const { return inactive_timeout_; }
  int receiving_timeout() const { return receiving_timeout_.value_or(WEAK_CONNECTION_RECEIVE_TIMEOUT); }

  // Controlling side: whether checks carry USE-CANDIDATE, and the NOMINATION value (renomination).
  bool use_candidate_attr() const { return use_candidate_attr_; }
  void set_use_candidate_attr(bool enable) { use_candidate_attr_ = enable; }
  uint32_t nomination() const { return nomination_; }
  void set_nomination(uint32_t value) { nomination_ = value; }
  uint32_t acked_nomination() const { return acked_nomination_; }
  // Controlled side: the remote side nominated this pair (USE-CANDIDATE, or NOMINATION's value).
  uint32_t remote_nomination() const { return remote_nomination_; }
  bool nominated() const { return acked_nomination_ > 0 || remote_nomination_ > 0; }
  void set_remote_ice_mode(IceMode mode) { remote_ice_mode_ = mode; }
  // Fills the remote candidate's credentials when they arrive after the candidate (peer-reflexive ones).
  void MaybeSetRemoteIceParameters(const IceParameters& params, uint32_t generation);
  // A peer-reflexive remote candidate that is then signalled takes the signalled one's type and priority.
  bool MaybeUpdatePeerReflexiveCandidate(const Candidate& signalled);

  // Sends one connectivity check now; `reply` answers a clock stamp of the media server.
  void Ping(int64_t now, const rtc::PtpReply& reply = rtc::PtpReply());
  // Every following check asks the media server to move the media here, until it acknowledges `switch_id`.
  void StartRequestSwitch(uint32_t switch_id);
  bool switch_pending() const { return switch_pending_; }
  uint32_t switch_id() const { return switch_id_; }
  uint32_t switch_request_count() const { return switch_request_count_; }

  void set_connection_observer(ConnectionObserver* observer) { connection_observer_ = observer; }
  void set_exit_address_observer(ConnectionExitAddressObserver* observer) { exit_address_observer_ = observer; }

  // Second socket of the port: ids of the second-socket path while it is being tried.
  const std::optional<uint64_t>& second_socket_ids() const { return second_socket_ids_; }
  // The port made its second socket: ask the observer for ids and start checks through it.
  void OnSecondSocketReady(Port* port);
  // A datagram from the remote candidate on the port's second socket.
  void OnSecondSocketReadPacket(const char* data, size_t size, int64_t packet_time_us);

  // Quality measures.
  void UpdateLossRate();
  int loss_percentage() const { return loss_percentage_; }
  bool loss_stat_started() const { return loss_stat_started_; }
  const std::deque<int>& loss_samples() const { return loss_samples_; }
  int loss_samples_sum() const { return loss_samples_sum_; }
  // Mean RTT of the last 10 s plus penalties for a send interruption and for silence.
  uint32_t EffectiveRtt();
  // RTT scaled up by loss; lower is better.
  int32_t NetworkScore();
  // Fixed values in place of the measured ones, for the channel's tests.
  void SetEffectiveRttForTesting(std::optional<uint32_t> rtt) { effective_rtt_for_testing_ = rtt; }
  void SetNetworkScoreForTesting(std::optional<int32_t> score) { network_score_for_testing_ = score; }
  // How long the connection has been silent beyond `window` while it kept pinging.
  int64_t SilenceTime(int64_t now, int64_t window) const;
  int64_t LastStunReceived() const { return std::max(last_ping_received_, last_ping_response_received_); }
  bool HasRttSample() const { return rtt_samples_ > 0; }
  // "[<checks in the history>-<unanswered ones older than the RTT>]".
  std::string LossInfoString() const;
  const ConnectionSwitchThresholds& switch_thresholds() const { return thresholds_; }
  int good_rtt() const { return kGoodRtt; }
  int good_loss() const { return kGoodLoss; }
  // How long the current run of failed sends has lasted (0: sends succeed).
  int64_t interrupt_duration() const { return interrupt_duration_; }
  // A check was answered after `rtt` ms; `nomination` is what it carried.
  void ReceivedPingResponse(int rtt, const std::string& request_id,
                            const std::optional<uint32_t>& nomination = std::nullopt);
  void ReceivedPing(const std::optional<std::string>& request_id = std::nullopt);

  int64_t last_ping_sent() const { return last_ping_sent_; }
  int64_t last_ping_received() const { return last_ping_received_; }
  int64_t last_ping_response_received() const { return last_ping_response_received_; }
  int64_t last_data_received() const { return last_data_received_; }
  // Transaction id of the last check the remote side sent us.
  const std::optional<std::string>& last_ping_id_received() const { return last_ping_id_received_; }
  // Latest time anything (check, response or data) arrived; 0 when nothing has.
  int64_t last_received() const;
  int num_pings_sent() const { return num_pings_sent_; }
  const std::vector<SentPing>& pings_since_last_response() const { return pings_since_last_response_; }
  IceCandidatePairState state() const { return state_; }

  // Inbound datagram from the remote candidate (STUN or data) on the port's socket.
  void OnReadPacket(const char* data, size_t size, int64_t packet_time_us);
  // An authenticated binding request from the remote candidate.
  void HandleStunBindingRequest(IceMessage* msg);

  // Handlers of this connection's checks.
  virtual void OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response);
  void OnConnectionRequestErrorResponse(ConnectionRequest* request, StunMessage* response);
  void OnConnectionRequestTimeout(ConnectionRequest* request);
  void OnConnectionRequestSent(ConnectionRequest* request);

  // Re-evaluates writability and receiving at `now`.
  void UpdateState(int64_t now);
  void UpdateReceiving(int64_t now);

  // Stops pinging and gives the pair up (write state time-out); the channel keeps it until it is dead.
  void Prune();
  bool pruned() const { return pruned_; }
  // Deletes the connection later on the network thread; SignalDestroyed comes first.
  void Destroy();
  // Times out and destroys.
  void FailAndDestroy();

  bool selected() const { return selected_; }
  // Selection and deselection; a deselection soon after a selection that finds the path much worse than it
  // was then marks it light-load (it looked good only while it carried nothing).
  void set_selected(bool selected);
  bool light_load() const { return light_load_; }
  // Prunes in 10 s unless a response comes first.
  void WillPrune();
  bool will_prune() const { return will_prune_; }
  // The port's socket protocol carries datagrams (UDP).
  bool IsDatagramConnection() const { return port_->GetProtocol() == PROTO_UDP; }

  // Switch evaluation of this connection as a candidate against the selected connection `s`.
  int EvaluateSwitch(Connection* s, bool multi_route);
  SwitchPath SwitchPathNow();
  uint64_t wifi_return_count() const { return wifi_return_count_; }
  void increment_wifi_return_count() { ++wifi_return_count_; }
  // Silence plus the interruption when it is longer than 100 ms.
  int64_t Interruption(int64_t now) const;

  // Data bytes over the last second.
  rtc::TrafficRateCounter& sent_data_counter() { return sent_data_; }
  rtc::TrafficRateCounter& received_data_counter() { return received_data_; }

  ConnectionInfo stats();
  // The plain form, for logs and event texts: "Port->" and the port, then the pair with its path id.
  std::string ToString() const;
  // The detailed form, for the quality trace and the channel's reports: the pair with the local network
  // and the remote candidate spelled out.
  std::string ToString(bool detailed) const;
  std::string ToSensitiveString() const;

  // Message ids posted to the connection itself.
  enum { MSG_DELETE = 0, MSG_WILL_PRUNE = 1 };
  void OnMessage(rtc::Message* pmsg) override;

  sigslot::signal1<Connection*> SignalStateChange;
  // Fired before the connection is deleted.
  sigslot::signal1<Connection*> SignalDestroyed;
  // (connection, data, size, arrival time in µs).
  sigslot::signal4<Connection*, const char*, size_t, int64_t> SignalReadPacket;
  sigslot::signal1<Connection*> SignalReadyToSend;
  // The remote side nominated this pair (controlled role).
  sigslot::signal1<Connection*> SignalNominated;

 protected:
  Connection(Port* port, size_t index, uint32_t path_id, const Candidate& remote_candidate);

  void OnSendStunPacket(const void* data, size_t size, StunRequest* req);
  // A failed (sent <= 0) or successful send of application data, for the interruption measure.
  void OnDataSendResult(int sent);
  void set_write_state(WriteState value);
  void set_receiving(bool value);
  void set_state(IceCandidatePairState state);
  void set_connected(bool value);
  // Replaces our candidate with a peer-reflexive one when the response maps us to another address.
  void MaybeUpdateLocalCandidate(ConnectionRequest* request, StunMessage* response);

  Port* const port_;
  size_t local_candidate_index_;
  Candidate remote_candidate_;
  StunRequestManager requests_;
  ConnectionInfo stats_;
  int error_ = 0;
  rtc::TrafficRateCounter sent_data_;
  rtc::TrafficRateCounter received_data_;

 private:
  struct PingRecord {
    std::string id;
    int64_t sent;
    uint32_t nomination;
    bool answered;
  };
  void HandleStunMessage(IceMessage* msg, const std::string& remote_ufrag, const char* data, size_t size);
  void OnSecondSocketResponse(ConnectionRequest* request, int rtt);
  void HandleTaggedValues(StunMessage* response);
  void RecordPing(const std::string& id, int64_t now);
  void DropOldRttSamples(int64_t now);
  bool TooManyUnansweredPings(int min_checks, int64_t timeout, int64_t now) const;
  bool TooLongWithoutResponse(int64_t timeout, int64_t now) const;
  uint32_t ComputeNetworkInfo() const;

  const uint32_t id_;
  const uint32_t path_id_;
  // Last, after every member its description reads.
  std::unique_ptr<rtc::QoETrace> quality_trace_;
  ConnectionObserver* connection_observer_ = nullptr;
  ConnectionExitAddressObserver* exit_address_observer_ = nullptr;
  std::optional<uint64_t> second_socket_ids_;
  bool switch_pending_ = false;
  uint32_t switch_id_ = 0;
  uint32_t switch_request_count_ = 0;
  int64_t interrupt_start_ = 0;
  int64_t interrupt_duration_ = 0;
  bool interrupt_reported_ = false;
  std::deque<PingRecord> ping_history_;
  bool loss_stat_started_ = false;
  int loss_percentage_ = 0;
  std::deque<int> loss_samples_;
  int loss_samples_sum_ = 0;
  int64_t last_loss_sample_time_ = 0;
  std::deque<std::pair<int64_t, int>> rtt_window_;  // (time ms, smoothed RTT)
  int64_t rtt_window_sum_ = 0;
  std::optional<uint32_t> effective_rtt_for_testing_;
  std::optional<int32_t> network_score_for_testing_;
  ConnectionSwitchThresholds thresholds_;
  WriteState write_state_ = STATE_WRITE_INIT;
  bool receiving_ = false;
  bool connected_ = true;
  bool pruned_ = false;
  bool selected_ = false;
  bool will_prune_ = false;
  bool light_load_ = false;
  int64_t light_load_time_ = 0;
  bool recently_selected_ = false;
  int64_t selected_time_ = 0;
  int64_t rtt_at_selection_ = -1;
  int64_t loss_at_selection_ = -1;
  uint64_t wifi_return_count_ = 0;
  int64_t light_load_period_ = 60000;
  int64_t light_load_threshold_ = 10;
  bool light_load_detect_ = true;
  bool open_second_socket_ = false;
  void StartSecondSocket();
  bool use_candidate_attr_ = false;
  uint32_t nomination_ = 0;
  uint32_t acked_nomination_ = 0;
  uint32_t remote_nomination_ = 0;
  IceMode remote_ice_mode_ = ICEMODE_FULL;
  IceCandidatePairState state_ = IceCandidatePairState::WAITING;
  int rtt_ = DEFAULT_RTT;
  int rtt_samples_ = 0;
  std::optional<int> receiving_timeout_;
  std::optional<int> unwritable_timeout_;
  std::optional<int> unwritable_min_checks_;
  std::optional<int> inactive_timeout_;
  int64_t last_ping_sent_ = 0;
  int64_t last_ping_received_ = 0;
  int64_t last_ping_response_received_ = 0;
  int64_t last_data_received_ = 0;
  std::optional<std::string> last_ping_id_received_;
  int64_t receiving_unchanged_since_ = 0;
  int64_t time_created_ms_;
  int num_pings_sent_ = 0;
  std::vector<SentPing> pings_since_last_response_;
};

// A connection that sends straight through its port's socket.
class ProxyConnection : public Connection {
 public:
  ProxyConnection(Port* port, size_t index, uint32_t path_id, const Candidate& remote_candidate);
  int Send(const void* data, size_t size, const rtc::PacketOptions& options) override;
  int GetError() override { return error_; }
};

}  // namespace cricket

#endif  // P2P_BASE_CONNECTION_H_
