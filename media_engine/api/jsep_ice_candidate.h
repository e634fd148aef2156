// The engine's ICE candidate object and the per-m= section candidate list.
#ifndef API_JSEP_ICE_CANDIDATE_H_
#define API_JSEP_ICE_CANDIDATE_H_

#include <memory>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/jsep.h"

namespace webrtc {

class JsepIceCandidate : public IceCandidateInterface {
 public:
  JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index);
  JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index, const cricket::Candidate& candidate);
  ~JsepIceCandidate() override;

  // Parses the candidate text; false with `err` filled on bad input.
  bool Initialize(const std::string& sdp, SdpParseError* err);
  void SetCandidate(const cricket::Candidate& candidate) { candidate_ = candidate; }

  std::string sdp_mid() const override { return sdp_mid_; }
  int sdp_mline_index() const override { return sdp_mline_index_; }
  const cricket::Candidate& candidate() const override { return candidate_; }
  std::string server_url() const override { return candidate_.url(); }
  bool ToString(std::string* out) const override;

 private:
  std::string sdp_mid_;
  int sdp_mline_index_;
  cricket::Candidate candidate_;
};

class JsepCandidateCollection : public IceCandidateCollection {
 public:
  JsepCandidateCollection();
  JsepCandidateCollection(JsepCandidateCollection&& o);
  JsepCandidateCollection& operator=(JsepCandidateCollection&& o);
  ~JsepCandidateCollection() override;

  JsepCandidateCollection Clone() const;

  size_t count() const override { return candidates_.size(); }
  bool HasCandidate(const IceCandidateInterface* candidate) const override;
  const IceCandidateInterface* at(size_t index) const override;

  void add(std::unique_ptr<JsepIceCandidate> candidate) { candidates_.push_back(std::move(candidate)); }
  // Removes the candidates with the same component, protocol and address; how many were removed.
  size_t remove(const cricket::Candidate& candidate);

  // a=end-of-candidates was seen / is to be written.
  bool end_of_candidates() const { return end_of_candidates_; }
  void set_end_of_candidates(bool end) { end_of_candidates_ = end; }

 private:
  bool end_of_candidates_ = false;
  std::vector<std::unique_ptr<JsepIceCandidate>> candidates_;
};

}  // namespace webrtc

#endif  // API_JSEP_ICE_CANDIDATE_H_
