/*
 * Holds a session description together with the ICE candidates of each of its media sections. The
 * factories build it from SDP text or from a ready description; Initialize takes ownership and
 * makes one candidate collection per section, so that index i means the same section in both
 * lists. AddCandidate and RemoveCandidates then edit those collections, and ToString writes the
 * whole back as SDP. Without a description, as in a rollback, there are no sections and candidate
 * edits do nothing.
 */
#include "api/jsep_session_description.h"

#include "pc/session_description.h"
#include "pc/webrtc_sdp.h"

namespace webrtc {

SessionDescriptionInterface* CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                      SdpParseError* error) {
  std::optional<SdpType> maybe_type = SdpTypeFromString(type);
  if (!maybe_type) {
    if (error) {
      // The type is at fault, not a line of the SDP, so line is emptied to keep an old value from
      // being reported.
      error->line.clear();
      error->description = "Unknown SDP type: " + type;
    }
    return nullptr;
  }
  return CreateSessionDescription(*maybe_type, sdp, error).release();
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& sdp,
                                                                      SdpParseError* error_out) {
  auto jsep_desc = std::make_unique<JsepSessionDescription>(type);
  // A rollback carries no description.
  if (type == SdpType::kRollback) return jsep_desc;
  if (!SdpDeserialize(sdp, jsep_desc.get(), error_out)) return nullptr;
  return jsep_desc;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    SdpType type, const std::string& session_id, const std::string& session_version,
    std::unique_ptr<cricket::SessionDescription> description) {
  auto jsep_description = std::make_unique<JsepSessionDescription>(type);
  if (!jsep_description->Initialize(std::move(description), session_id, session_version)) return nullptr;
  return jsep_description;
}

JsepSessionDescription::JsepSessionDescription(SdpType type) : type_(type) {}

JsepSessionDescription::JsepSessionDescription(const std::string& type)
    : type_(SdpTypeFromString(type).value_or(SdpType::kOffer)) {}

JsepSessionDescription::JsepSessionDescription(SdpType type,
                                               std::unique_ptr<cricket::SessionDescription> description,
                                               const std::string& session_id, const std::string& session_version)
    : type_(type) {
  // The result is dropped: with a null description the object simply stays without sections.
  Initialize(std::move(description), session_id, session_version);
}

JsepSessionDescription::~JsepSessionDescription() = default;

bool JsepSessionDescription::Initialize(std::unique_ptr<cricket::SessionDescription> description,
                                        const std::string& session_id, const std::string& session_version) {
  if (!description) return false;
  session_id_ = session_id;
  session_version_ = session_version;
  description_ = std::move(description);
  candidate_collection_.clear();
  // Must follow the move above, since the section count is read from description_. Three sections
  // give three empty collections; candidates of an earlier description are gone.
  candidate_collection_.resize(number_of_mediasections());
  return true;
}

std::unique_ptr<SessionDescriptionInterface> JsepSessionDescription::Clone() const {
  auto new_description = std::make_unique<JsepSessionDescription>(type_);
  new_description->session_id_ = session_id_;
  new_description->session_version_ = session_version_;
  new_description->sync_flag_ = sync_flag_;
  if (description_) new_description->description_ = description_->Clone();
  // The constructor leaves this list empty, so appending in order keeps each collection at its
  // section's index.
  for (const auto& collection : candidate_collection_) {
    new_description->candidate_collection_.push_back(collection.Clone());
  }
  return new_description;
}

// An index in range wins and the mid is not looked at; the mid is the fallback. With sections
// "audio" and "video", index 1 gives 1, while index -1 or 5 with mid "video" is found by name and
// also gives 1. A result of -1 means no section.
int JsepSessionDescription::GetMediasectionIndex(const IceCandidateInterface* candidate) const {
  if (!candidate || !description_) return -1;
  int index = candidate->sdp_mline_index();
  if (index >= 0 && static_cast<size_t>(index) < number_of_mediasections()) return index;
  if (candidate->sdp_mid().empty()) return -1;
  const auto& contents = description_->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    if (contents[i].name == candidate->sdp_mid()) return static_cast<int>(i);
  }
  return -1;
}

bool JsepSessionDescription::AddCandidate(const IceCandidateInterface* candidate) {
  int index = GetMediasectionIndex(candidate);
  if (index < 0) return false;
  const cricket::ContentInfo& content = description_->contents()[index];
  // The mid given must agree with the section the index names.
  if (!candidate->sdp_mid().empty() && candidate->sdp_mid() != content.name) return false;
  const cricket::TransportInfo* transport_info = description_->GetTransportInfoByName(content.name);
  if (!transport_info) return false;

  cricket::Candidate updated = candidate->candidate();
  // A candidate may come without credentials; the section's own are filled in before the duplicate
  // check, so that it compares like with like against stored entries.
  if (updated.username().empty()) updated.set_username(transport_info->description.ice_ufrag);
  if (updated.password().empty()) updated.set_password(transport_info->description.ice_pwd);
  updated.set_transport_name(content.name);

  auto updated_candidate = std::make_unique<JsepIceCandidate>(content.name, index, updated);
  // A duplicate is not stored again but still counts as success.
  if (!candidate_collection_[index].HasCandidate(updated_candidate.get()))
    candidate_collection_[index].add(std::move(updated_candidate));
  return true;
}

size_t JsepSessionDescription::RemoveCandidates(const std::vector<cricket::Candidate>& candidates) {
  size_t num_removed = 0;
  if (!description_) return 0;
  const auto& contents = description_->contents();
  for (const auto& candidate : candidates) {
    for (size_t i = 0; i < contents.size() && i < candidate_collection_.size(); ++i) {
      // Matches on the transport name, which AddCandidate sets to the section name. A candidate
      // whose transport name fits no section removes nothing.
      if (contents[i].name == candidate.transport_name()) num_removed += candidate_collection_[i].remove(candidate);
    }
  }
  return num_removed;
}

size_t JsepSessionDescription::number_of_mediasections() const {
  return description_ ? description_->contents().size() : 0;
}

const IceCandidateCollection* JsepSessionDescription::candidates(size_t mediasection_index) const {
  // Null past the end. The pointer returned otherwise leads into the vector, so a later Initialize
  // invalidates it.
  if (mediasection_index >= candidate_collection_.size()) return nullptr;
  return &candidate_collection_[mediasection_index];
}

JsepCandidateCollection* JsepSessionDescription::mutable_candidates(size_t mediasection_index) {
  if (mediasection_index >= candidate_collection_.size()) return nullptr;
  return &candidate_collection_[mediasection_index];
}

bool JsepSessionDescription::ToString(std::string* out) const {
  if (!description_ || !out) return false;
  *out = SdpSerialize(*this);
  return !out->empty();
}

}  // namespace webrtc
