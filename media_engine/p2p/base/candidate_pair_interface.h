// A pair of local and remote candidates, as the transport reports its selected path.
#ifndef P2P_BASE_CANDIDATE_PAIR_INTERFACE_H_
#define P2P_BASE_CANDIDATE_PAIR_INTERFACE_H_

#include <cstdint>
#include <string>

#include "api/candidate.h"

namespace cricket {

class CandidatePairInterface {
 public:
  virtual ~CandidatePairInterface() = default;
  virtual const Candidate& local_candidate() const = 0;
  virtual const Candidate& remote_candidate() const = 0;
};

// A copy of a pair, safe to keep after the connection it came from is gone.
class CandidatePair final : public CandidatePairInterface {
 public:
  CandidatePair() = default;
  CandidatePair(const Candidate& local, const Candidate& remote) : local_(local), remote_(remote) {}
  const Candidate& local_candidate() const override { return local_; }
  const Candidate& remote_candidate() const override { return remote_; }
  const Candidate& local() const { return local_; }
  const Candidate& remote() const { return remote_; }

 private:
  Candidate local_;
  Candidate remote_;
};

// Sent when the transport's selected pair changes.
struct CandidatePairChangeEvent {
  CandidatePair selected_candidate_pair;
  // Engine-clock time of the last data received on the new pair (0: none yet).
  int64_t last_data_received_ms = 0;
  std::string reason;
  // How long the transport had no selected pair before this one (-1: it had one).
  int64_t estimated_disconnected_time_ms = -1;
};

}  // namespace cricket

#endif  // P2P_BASE_CANDIDATE_PAIR_INTERFACE_H_
