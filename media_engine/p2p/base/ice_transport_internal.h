// The ICE side of a transport: roles, credentials, candidates and states on top of a packet transport.
#ifndef P2P_BASE_ICE_TRANSPORT_INTERNAL_H_
#define P2P_BASE_ICE_TRANSPORT_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "p2p/base/candidate_pair_interface.h"
#include "p2p/base/packet_transport_internal.h"

namespace cricket {

enum IceRole { ICEROLE_CONTROLLING = 0, ICEROLE_CONTROLLED, ICEROLE_UNKNOWN };

// ICE-lite peers answer checks but never send them (RFC 8445 section 2.5).
enum IceMode { ICEMODE_FULL, ICEMODE_LITE };

enum IceGatheringState { kIceGatheringNew = 0, kIceGatheringGathering, kIceGatheringComplete };

// The older, internal view of a transport's state.
enum class IceTransportState {
  STATE_INIT,
  STATE_CONNECTING,  // Has pairs that may become writable.
  STATE_COMPLETED,   // Has a writable pair and nothing left to try.
  STATE_FAILED,      // No pair can become writable.
};

// The standard view (RTCIceTransportState).
enum class IceTransportStateStd { kNew, kChecking, kConnected, kCompleted, kFailed, kDisconnected, kClosed };

struct IceParameters {
  IceParameters() = default;
  IceParameters(const std::string& ufrag, const std::string& pwd, bool renomination)
      : ufrag(ufrag), pwd(pwd), renomination(renomination) {}
  bool operator==(const IceParameters& o) const {
    return ufrag == o.ufrag && pwd == o.pwd && renomination == o.renomination;
  }
  bool operator!=(const IceParameters& o) const { return !(*this == o); }

  std::string ufrag;
  std::string pwd;
  bool renomination = false;
};

// Timing of the connectivity checks; unset fields keep the channel's defaults.
struct IceConfig {
  // Receiving stops after this long without a packet.
  std::optional<int> receiving_timeout;
  // Check interval while the transport has a strong (writable, receiving) selected pair, and while it is weak.
  std::optional<int> ice_check_interval_strong_connectivity;
  std::optional<int> ice_check_interval_weak_connectivity;
  // No two checks of the transport leave closer together than this.
  std::optional<int> ice_check_min_interval;
  // A writable pair becomes unreliable after this many unanswered checks over this long.
  std::optional<int> ice_unwritable_timeout;
  std::optional<int> ice_unwritable_min_checks;
  // An unreliable or new pair gives up after this long without a response.
  std::optional<int> ice_inactive_timeout;
  // Check interval of a stable selected pair.
  std::optional<int> stable_writable_connection_ping_interval;
};

class IceTransportInternal : public rtc::PacketTransportInternal {
 public:
  ~IceTransportInternal() override = default;

  virtual IceTransportState GetState() const = 0;
  virtual IceTransportStateStd GetIceTransportState() const = 0;
  virtual int component() const = 0;

  virtual IceRole GetIceRole() const = 0;
  virtual void SetIceRole(IceRole role) = 0;
  virtual void SetIceTiebreaker(uint64_t tiebreaker) = 0;

  virtual void SetIceParameters(const IceParameters& ice_params) = 0;
  virtual void SetRemoteIceParameters(const IceParameters& ice_params) = 0;
  virtual void SetRemoteIceMode(IceMode mode) = 0;

  virtual void MaybeStartGathering() = 0;
  virtual IceGatheringState gathering_state() const = 0;
  virtual void AddRemoteCandidate(const Candidate& candidate) = 0;
  virtual void RemoveRemoteCandidate(const Candidate& candidate) = 0;

  virtual void SetIceConfig(const IceConfig& /*config*/) {}
  // The pair packets leave through now, if any.
  virtual std::optional<CandidatePair> GetSelectedCandidatePair() const { return std::nullopt; }
  // The round-trip time (ms) measured on that pair, once a check of it was answered.
  virtual std::optional<int> GetRttEstimate() const { return std::nullopt; }

  sigslot::signal1<IceTransportInternal*> SignalGatheringState;
  sigslot::signal2<IceTransportInternal*, const Candidate&> SignalCandidateGathered;
  sigslot::signal2<IceTransportInternal*, const std::vector<Candidate>&> SignalCandidatesRemoved;
  // The peer uses the same role; the owner picks a side and calls SetIceRole.
  sigslot::signal1<IceTransportInternal*> SignalRoleConflict;
  sigslot::signal1<IceTransportInternal*> SignalStateChanged;
  sigslot::signal1<IceTransportInternal*> SignalIceTransportStateChanged;
  sigslot::signal1<IceTransportInternal*> SignalDestroyed;
  // The selected pair changed (not sent when it goes away).
  sigslot::signal1<const CandidatePairChangeEvent&> SignalCandidatePairChanged;

 protected:
  IceTransportInternal() = default;
};

}  // namespace cricket

#endif  // P2P_BASE_ICE_TRANSPORT_INTERNAL_H_
