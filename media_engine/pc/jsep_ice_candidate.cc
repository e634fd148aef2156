/*
 * Builds ICE candidates from SDP text or from a ready cricket::Candidate, and keeps them in
 * collections that can be cloned, searched and pruned. Text goes through Initialize into the SDP
 * parser, which gets the object to fill, and ToString takes the way back. A collection owns its
 * candidates, so a pointer it hands out is valid only while that entry stays in it.
 */
#include "api/jsep_ice_candidate.h"

#include "pc/webrtc_sdp.h"

namespace webrtc {

// The caller owns the raw pointer returned. If the text does not parse, the half-built candidate
// is destroyed here and null is returned.
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index, const std::string& sdp,
                                          SdpParseError* error) {
  auto jsep_ice = std::make_unique<JsepIceCandidate>(sdp_mid, sdp_mline_index);
  if (!jsep_ice->Initialize(sdp, error)) return nullptr;
  return jsep_ice.release();
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                                          const cricket::Candidate& candidate) {
  return std::make_unique<JsepIceCandidate>(sdp_mid, sdp_mline_index, candidate);
}

JsepIceCandidate::JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index)
    : sdp_mid_(sdp_mid), sdp_mline_index_(sdp_mline_index) {}

JsepIceCandidate::JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                   const cricket::Candidate& candidate)
    : sdp_mid_(sdp_mid), sdp_mline_index_(sdp_mline_index), candidate_(candidate) {}

JsepIceCandidate::~JsepIceCandidate() = default;

bool JsepIceCandidate::Initialize(const std::string& sdp, SdpParseError* err) {
  return SdpDeserializeCandidate(sdp, this, err);
}

bool JsepIceCandidate::ToString(std::string* out) const {
  if (!out) return false;
  *out = SdpSerializeCandidate(*this);
  return !out->empty();
}

JsepCandidateCollection::JsepCandidateCollection() = default;
JsepCandidateCollection::JsepCandidateCollection(JsepCandidateCollection&& o) = default;
JsepCandidateCollection& JsepCandidateCollection::operator=(JsepCandidateCollection&& o) = default;
JsepCandidateCollection::~JsepCandidateCollection() = default;

// Copying is explicit because the entries are held by unique_ptr: each is rebuilt from its mid,
// index and candidate, so the two collections share no entries.
JsepCandidateCollection JsepCandidateCollection::Clone() const {
  JsepCandidateCollection copy;
  copy.end_of_candidates_ = end_of_candidates_;
  for (const auto& c : candidates_) {
    copy.candidates_.push_back(
        std::make_unique<JsepIceCandidate>(c->sdp_mid(), c->sdp_mline_index(), c->candidate()));
  }
  return copy;
}

// The same address in another media section is not a match: mid and index must agree too.
// candidate must not be null.
bool JsepCandidateCollection::HasCandidate(const IceCandidateInterface* candidate) const {
  for (const auto& c : candidates_) {
    if (c->sdp_mid() == candidate->sdp_mid() && c->sdp_mline_index() == candidate->sdp_mline_index() &&
        c->candidate().IsEquivalent(candidate->candidate()))
      return true;
  }
  return false;
}

const IceCandidateInterface* JsepCandidateCollection::at(size_t index) const {
  return index < candidates_.size() ? candidates_[index].get() : nullptr;
}

size_t JsepCandidateCollection::remove(const cricket::Candidate& candidate) {
  size_t removed = 0;
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    const cricket::Candidate& c = (*it)->candidate();
    // Removal names a candidate by what identifies its socket; credentials may not be filled in.
    if (c.component() == candidate.component() && c.protocol() == candidate.protocol() &&
        c.address() == candidate.address()) {
      // erase already yields the next entry, so only the other branch advances. The scan goes on
      // after a hit, so the count can exceed one.
      it = candidates_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace webrtc
