/*
 * Keeps one session description as a JSON object and turns it into SDP text on demand. The
 * constructors lay down a template; Send, Receive and the two SCTP methods then build a media
 * section from the stored transport parameters and pass it to AddMediaSection or
 * ReplaceMediaSection. Sections live in mediaSections, and sdpObject["media"] holds a JSON copy of
 * each at the same index, so a changed section must be copied again before GetSdp can show it.
 * midToIndex finds a section by its mid, and the BUNDLE group is rebuilt when a section is added,
 * replaced or closed.
 */
#include "src/sdp/RemoteSdp.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "src/Logger.h"
#include "sdpcodec/sdpcodec.h"

namespace sfuclient {
namespace Sdp {

using nlohmann::json;

RemoteSdp::RemoteSdp() { BuildTemplate(); }

RemoteSdp::RemoteSdp(const json& iceParameters, const json& iceCandidates, const json& dtlsParameters,
                     const json& sctpParameters, const json& srtpParameters)
    : iceParameters(iceParameters),
      iceCandidates(iceCandidates),
      dtlsParameters(dtlsParameters),
      srtpParameters(srtpParameters),
      sctpParameters(sctpParameters) {
  // The template comes first because it replaces sdpObject whole and would wipe the entries the
  // next two calls write. A malformed DTLS or SRTP set does not stop construction: the returned
  // bool is dropped and only the log tells.
  BuildTemplate();
  SetIceLite();
  UpdateDTLSOrSrtpParameters();
}

// Called from the constructors only. It empties "media" but not mediaSections, so a later call
// would break the match between their indexes.
void RemoteSdp::BuildTemplate() {
  sdpObject = json::object();
  sdpObject["version"] = 0;
  sdpObject["origin"] = {{"address", "0.0.0.0"},  {"ipVer", 4},          {"netType", "IN"},
                         {"sessionId", 10000},    {"sessionVersion", 0}, {"username", "libsfuclient"}};
  sdpObject["name"] = "-";
  sdpObject["timing"] = {{"start", 0}, {"stop", 0}};
  sdpObject["media"] = json::array();
  sdpObject["msidSemantic"] = {{"semantic", "WMS"}, {"token", "*"}};
  // The group exists from the start, with no mids, because RegenerateBundleMids writes to
  // groups[0] without checking for it.
  sdpObject["groups"] = json::array({{{"type", "BUNDLE"}, {"mids", ""}}});
}

// The presence of the key decides, not its value: iceLite set to false writes the line too.
void RemoteSdp::SetIceLite() {
  if (iceParameters.is_object() && iceParameters.contains("iceLite")) sdpObject["icelite"] = "ice-lite";
}

// All five sets are stored before any is checked, so they feed the sections built later even when
// this returns false. Sections that already exist are not rebuilt.
bool RemoteSdp::UpdateRemoteSdp(const json& iceParameters, const json& iceCandidates, const json& dtlsParameters,
                                const json& sctpParameters, const json& srtpParameters) {
  this->iceParameters = iceParameters;
  this->iceCandidates = iceCandidates;
  this->dtlsParameters = dtlsParameters;
  this->sctpParameters = sctpParameters;
  this->srtpParameters = srtpParameters;
  return UpdateDTLSOrSrtpParameters();
}

namespace {

// Looks the key up with find, so a missing key gives false where at() would throw.
bool IsStringField(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string();
}

}  // namespace

// Copies the stored DTLS and SRTP sets into the session. The two are handled independently: a bad
// DTLS set makes the result false but does not keep good crypto lines from being written. An empty
// set is skipped and does not count as a failure.
bool RemoteSdp::UpdateDTLSOrSrtpParameters() {
  bool ok = true;
  if (!isEmptyValue(dtlsParameters)) {
    const json* last = nullptr;
    if (dtlsParameters.is_object()) {
      const auto it = dtlsParameters.find("fingerprints");
      // The last fingerprint of the list is the one written: from sha-256 followed by sha-512, the
      // session gets sha-512. The pointer refers into dtlsParameters, which must not change before
      // it is read below.
      if (it != dtlsParameters.end() && it->is_array() && !it->empty()) last = &it->back();
    }
    if (last && last->is_object() && IsStringField(*last, "algorithm") && IsStringField(*last, "value")) {
      sdpObject["fingerprint"] = {{"type", last->at("algorithm")}, {"hash", last->at("value")}};
    } else {
      SFU_LOG_WARN("Sdp::RemoteSdp", "UpdateDTLSOrSrtpParameters",
                   "DTLS parameters carry no usable fingerprint, none written");
      ok = false;
    }
  }
  if (!isEmptyValue(srtpParameters)) {
    // The stored set replaces the session's crypto lines: running this again after an update must not
    // leave the old keys beside the new ones. A malformed set changes nothing.
    json crypto = json::array();
    // The first bad entry ends the loop, and the partly filled list is then thrown away, so the
    // session never gets half a set.
    bool wellFormed = srtpParameters.is_array();
    for (std::size_t i = 0; wellFormed && i < srtpParameters.size(); ++i) {
      const json& entry = srtpParameters[i];
      wellFormed = entry.is_object() && entry.contains("id") && entry["id"].is_number_integer() &&
                   IsStringField(entry, "suite") && IsStringField(entry, "config");
      if (wellFormed) crypto.push_back({{"id", entry["id"]}, {"suite", entry["suite"]}, {"config", entry["config"]}});
    }
    if (wellFormed) {
      sdpObject["crypto"] = std::move(crypto);
    } else {
      // The entries hold keys: say where it failed, never what they contain.
      SFU_LOG_WARN("Sdp::RemoteSdp", "UpdateDTLSOrSrtpParameters",
                   "SRTP parameters are not a list of {id, suite, config}, crypto lines left as they were");
      ok = false;
    }
  }
  return ok;
}

// Checks first, then stores the set for later sections and pushes it into those that exist.
bool RemoteSdp::UpdateIceParameters(const json& iceParameters) {
  if (!iceParameters.is_object() || !IsStringField(iceParameters, "usernameFragment") ||
      !IsStringField(iceParameters, "password")) {
    SFU_LOG_WARN("Sdp::RemoteSdp", "UpdateIceParameters",
                 "ICE parameters lack usernameFragment or password, kept the old ones");
    return false;
  }
  this->iceParameters = iceParameters;
  SetIceLite();
  json& media = sdpObject["media"];
  for (std::size_t i = 0; i < mediaSections.size(); ++i) {
    mediaSections[i]->SetIceParameters(iceParameters);
    // The session holds a copy of the section's object, so the new credentials reach the text only
    // through this assignment. Both lists grow together in AddMediaSection, which keeps index i
    // valid in each.
    media[i] = mediaSections[i]->GetObject();
  }
  return true;
}

void RemoteSdp::UpdateDtlsRole(const std::string& role) {
  // Writing a string key into a JSON list or text would throw, so anything but an object is
  // replaced by an empty one. The role is kept there for sections built later, while the loop
  // below brings the existing ones up to date.
  if (!dtlsParameters.is_object()) dtlsParameters = json::object();
  dtlsParameters["role"] = role;
  SetIceLite();
  json& media = sdpObject["media"];
  for (std::size_t i = 0; i < mediaSections.size(); ++i) {
    mediaSections[i]->SetDtlsRole(role);
    media[i] = mediaSections[i]->GetObject();
  }
}

// Finds the lowest closed section so that its place can be taken again; its mid is what Send and
// Receive expect as reuseMid. With none closed, the index is one past the end and the empty mid
// makes those methods append.
RemoteSdp::MediaSectionIdx RemoteSdp::GetNextMediaSectionIdx() const {
  for (std::size_t i = 0; i < mediaSections.size(); ++i) {
    if (mediaSections[i]->IsClosed()) return {i, mediaSections[i]->GetMid()};
  }
  return {mediaSections.size(), ""};
}

// The section is built completely before the session is touched, so an exception from malformed
// parameters leaves the sections, the index and the group unchanged.
bool RemoteSdp::Send(const json& offerMediaObject, const std::string& reuseMid, json& offerRtpParameters,
                     json& answerRtpParameters, const json* codecOptions) {
  std::unique_ptr<MediaSection> section;
  try {
    section = std::make_unique<AnswerMediaSection>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                                   offerMediaObject, offerRtpParameters, answerRtpParameters,
                                                   codecOptions);
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "Send", "cannot build the answer section: %s", e.what());
    return false;
  }
  if (!reuseMid.empty()) return ReplaceMediaSection(std::move(section), reuseMid);
  AddMediaSection(std::move(section));
  return true;
}

bool RemoteSdp::Receive(const std::string& mid, const std::string& kind, const std::string& reuseMid,
                        const json& offerRtpParameters, const std::string& streamId, const std::string& trackId) {
  std::unique_ptr<MediaSection> section;
  try {
    section = std::make_unique<OfferMediaSection>(iceParameters, iceCandidates, dtlsParameters, json(), mid, kind,
                                                  offerRtpParameters, streamId, trackId);
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "Receive", "cannot build the offer section: %s", e.what());
    return false;
  }
  // This has to happen before the section is handed on, because adding or replacing copies its
  // object into the session.
  if (!isEmptyValue(srtpParameters)) section->GetObject()["protocol"] = "RTP/SAVPF";
  if (!reuseMid.empty()) return ReplaceMediaSection(std::move(section), reuseMid);
  AddMediaSection(std::move(section));
  return true;
}

bool RemoteSdp::SendSctpAssociation(const json& offerMediaObject) {
  // The constructor also takes two RTP parameter sets; a data section has none, so nulls are
  // passed.
  json noOffer;
  json noAnswer;
  try {
    AddMediaSection(std::make_unique<AnswerMediaSection>(iceParameters, iceCandidates, dtlsParameters,
                                                         sctpParameters, offerMediaObject, noOffer, noAnswer,
                                                         nullptr));
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "SendSctpAssociation", "cannot build the data section: %s", e.what());
    return false;
  }
  return true;
}

bool RemoteSdp::RecvSctpAssociation() {
  std::unique_ptr<MediaSection> section;
  try {
    // The mid is fixed here, as the caller gives none; it appears in the BUNDLE group as
    // "datachannel".
    section = std::make_unique<OfferMediaSection>(iceParameters, iceCandidates, dtlsParameters, sctpParameters,
                                                  "datachannel", "application", json(), "", "");
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "RecvSctpAssociation", "cannot build the data section: %s", e.what());
    return false;
  }
  if (!isEmptyValue(srtpParameters)) section->GetObject()["protocol"] = "SRTP/SCTP";
  AddMediaSection(std::move(section));
  return true;
}

void RemoteSdp::AddMediaSection(std::unique_ptr<MediaSection> section) {
  // The mid is copied out now because the pointer is empty once it has been moved into the list.
  const std::string mid = section->GetMid();
  if (firstMid.empty()) firstMid = mid;
  sdpObject["media"].push_back(section->GetObject());
  mediaSections.push_back(std::move(section));
  midToIndex[mid] = mediaSections.size() - 1;
  RegenerateBundleMids();
}

// A result of 0 or more is within mediaSections, so callers may subscript with it once they have
// ruled out -1.
long RemoteSdp::IndexOf(const std::string& mid) const {
  const auto it = midToIndex.find(mid);
  if (it == midToIndex.end() || it->second >= mediaSections.size()) return -1;
  return static_cast<long>(it->second);
}

// Puts the new section at the index of the old one, so the other sections keep their positions.
// Ownership passes in with the call: if reuseMid is unknown, the new section is destroyed on
// return.
bool RemoteSdp::ReplaceMediaSection(std::unique_ptr<MediaSection> section, const std::string& reuseMid) {
  const long found = IndexOf(reuseMid);
  if (found < 0) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "ReplaceMediaSection", "no section with mid %s", reuseMid.c_str());
    return false;
  }
  const auto idx = static_cast<std::size_t>(found);
  std::unique_ptr<MediaSection> old = std::move(mediaSections[idx]);
  // Erase before insert: when the new section bears the same mid as the old one, the other order
  // would delete the entry just made.
  midToIndex.erase(old->GetMid());
  midToIndex[section->GetMid()] = idx;
  sdpObject["media"][idx] = section->GetObject();
  mediaSections[idx] = std::move(section);
  RegenerateBundleMids();
  return true;
}

bool RemoteSdp::CloseMediaSection(const std::string& mid) {
  const long found = IndexOf(mid);
  if (found < 0) {
    SFU_LOG_WARN("Sdp::RemoteSdp", "CloseMediaSection", "no section with mid %s", mid.c_str());
    return false;
  }
  MediaSection& section = *mediaSections[static_cast<std::size_t>(found)];
  // Under BUNDLE the other sections share the first one's transport, so it is disabled instead of
  // closed and stays in the group.
  if (mid == firstMid) {
    section.Disable();
  } else {
    section.Close();
  }
  sdpObject["media"][static_cast<std::size_t>(found)] = section.GetObject();
  RegenerateBundleMids();
  return true;
}

bool RemoteSdp::DisableMediaSection(const std::string& mid) {
  const long found = IndexOf(mid);
  if (found < 0) {
    SFU_LOG_WARN("Sdp::RemoteSdp", "DisableMediaSection", "no section with mid %s", mid.c_str());
    return false;
  }
  mediaSections[static_cast<std::size_t>(found)]->Disable();
  return true;
}

void RemoteSdp::ReplaceMediaProtocol(MediaSection& section, bool isData) {
  section.GetObject()["protocol"] = isData ? "SRTP/SCTP" : "RTP/SAVPF";
}

// Rebuilds the list from scratch in section order, leaving out closed ones. With sections 0, 1 and
// 2, closing 1 gives "0 2"; if 3 then takes that place, the result is "0 3 2".
void RemoteSdp::RegenerateBundleMids() {
  std::string mids;
  for (const auto& section : mediaSections) {
    if (section->IsClosed()) continue;
    if (!mids.empty()) mids += ' ';
    mids += section->GetMid();
  }
  sdpObject["groups"][0]["mids"] = mids;
}

std::string RemoteSdp::GetSdp() {
  try {
    json& origin = sdpObject.at("origin");
    // The template starts at 0, so the first text carries version 1. The number is raised before
    // writing, which means a failed write uses one up as well. Unsigned 32-bit arithmetic wraps
    // from 4294967295 to 0.
    const uint32_t version = origin.at("sessionVersion").get<uint32_t>();
    origin["sessionVersion"] = static_cast<uint32_t>(version + 1u);
    return sdpcodec::write(sdpObject);
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("Sdp::RemoteSdp", "GetSdp", "cannot write the session: %s", e.what());
    return "";
  }
}

}  // namespace Sdp
}  // namespace sfuclient
