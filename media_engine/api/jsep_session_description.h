// The engine's session description: a cricket::SessionDescription with the o= line's session id and version,
// the SDP type and the ICE candidates per m= section.
#ifndef API_JSEP_SESSION_DESCRIPTION_H_
#define API_JSEP_SESSION_DESCRIPTION_H_

#include <memory>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/jsep.h"
#include "api/jsep_ice_candidate.h"

namespace cricket {
class SessionDescription;
}

namespace webrtc {

class JsepSessionDescription : public SessionDescriptionInterface {
 public:
  explicit JsepSessionDescription(SdpType type);
  // "offer", "pranswer", "answer" or "rollback"; any other text behaves as an offer.
  explicit JsepSessionDescription(const std::string& type);
  JsepSessionDescription(SdpType type, std::unique_ptr<cricket::SessionDescription> description,
                         const std::string& session_id, const std::string& session_version);
  ~JsepSessionDescription() override;

  JsepSessionDescription(const JsepSessionDescription&) = delete;
  JsepSessionDescription& operator=(const JsepSessionDescription&) = delete;

  // Takes the description; one empty candidate list per content.
  bool Initialize(std::unique_ptr<cricket::SessionDescription> description, const std::string& session_id,
                  const std::string& session_version);

  std::unique_ptr<SessionDescriptionInterface> Clone() const override;

  cricket::SessionDescription* description() override { return description_.get(); }
  const cricket::SessionDescription* description() const override { return description_.get(); }
  std::string session_id() const override { return session_id_; }
  std::string session_version() const override { return session_version_; }
  SdpType GetType() const override { return type_; }
  std::string type() const override { return SdpTypeToString(type_); }

  bool AddCandidate(const IceCandidateInterface* candidate) override;
  size_t RemoveCandidates(const std::vector<cricket::Candidate>& candidates) override;
  size_t number_of_mediasections() const override;
  const IceCandidateCollection* candidates(size_t mediasection_index) const override;
  bool ToString(std::string* out) const override;
  void SetSyncFlag(bool sync) override { sync_flag_ = sync; }
  bool sync_flag() const override { return sync_flag_; }

  // The mline index is authoritative when valid; else the mid is looked up. -1 when neither names a section.
  int GetMediasectionIndex(const IceCandidateInterface* candidate) const;
  // Null for an index out of range.
  JsepCandidateCollection* mutable_candidates(size_t mediasection_index);


 private:
  std::unique_ptr<cricket::SessionDescription> description_;
  std::string session_id_;
  std::string session_version_;
  SdpType type_;
  std::vector<JsepCandidateCollection> candidate_collection_;
  bool sync_flag_ = true;
};

}  // namespace webrtc

#endif  // API_JSEP_SESSION_DESCRIPTION_H_
