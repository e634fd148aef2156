// Session descriptions and ICE candidates as the offer/answer exchange hands them between the application and
// the peer connection, with the text form they travel in.
#ifndef API_JSEP_H_
#define API_JSEP_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc_base/ref_count.h"

namespace cricket {
class Candidate;
class SessionDescription;
}  // namespace cricket

namespace webrtc {

class RTCError;

// The line that failed to parse and why.
struct SdpParseError {
  // The offending line ("a=rtpmap:x opus/48000"), or empty for something that is missing.
  std::string line;
  // What is wrong, with the line number when there is a line ("Line 12: ...").
  std::string description;
};

enum class SdpType {
  kOffer,
  kPrAnswer,
  kAnswer,
  kRollback,
};

// "offer", "pranswer", "answer", "rollback".
const char* SdpTypeToString(SdpType type);
// Nothing for any other text.
std::optional<SdpType> SdpTypeFromString(const std::string& type_str);

class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() {}
  // The mid of the m= section the candidate belongs to; may be empty when only the index is known.
  virtual std::string sdp_mid() const = 0;
  virtual int sdp_mline_index() const = 0;
  virtual const cricket::Candidate& candidate() const = 0;
  virtual std::string server_url() const { return std::string(); }
  // The "candidate:..." attribute text, without "a=" and line end.
  virtual bool ToString(std::string* out) const = 0;
};

// Parses the "candidate:..." text (with or without "a="). Null with `error` filled on bad input.
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index, const std::string& sdp,
                                          SdpParseError* error);
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                                          const cricket::Candidate& candidate);

// The candidates of one m= section.
class IceCandidateCollection {
 public:
  virtual ~IceCandidateCollection() {}
  virtual size_t count() const = 0;
  virtual bool HasCandidate(const IceCandidateInterface* candidate) const = 0;
  virtual const IceCandidateInterface* at(size_t index) const = 0;
};

class SessionDescriptionInterface {
 public:
  static const char kOffer[];
  static const char kPrAnswer[];
  static const char kAnswer[];
  static const char kRollback[];

  virtual ~SessionDescriptionInterface() {}

  virtual std::unique_ptr<SessionDescriptionInterface> Clone() const = 0;

  virtual cricket::SessionDescription* description() = 0;
  virtual const cricket::SessionDescription* description() const = 0;
  // The o= line's session id and version.
  virtual std::string session_id() const = 0;
  virtual std::string session_version() const = 0;

  virtual SdpType GetType() const = 0;
  virtual std::string type() const = 0;

  // Adds the candidate to the m= section it names (by mid, else by index); false when there is no such
  // section. A candidate already there is not added twice.
  virtual bool AddCandidate(const IceCandidateInterface* candidate) = 0;
  // Removes the candidates equal to these (matched per transport name = mid); how many were removed.
  virtual size_t RemoveCandidates(const std::vector<cricket::Candidate>& candidates) = 0;

  virtual size_t number_of_mediasections() const = 0;
  virtual const IceCandidateCollection* candidates(size_t mediasection_index) const = 0;

  // The SDP text.
  virtual bool ToString(std::string* out) const = 0;
  // This engine's addition: whether the remote streams of this description take part in audio/video
  // synchronisation; set by the application before a remote description is applied. True by default.
  virtual void SetSyncFlag(bool sync) { (void)sync; }
  virtual bool sync_flag() const { return true; }
};

// Parses `sdp` as a description of the type named by `type` ("offer", "pranswer", "answer"; "rollback" gives
// an empty description). Null with `error` filled when the type is unknown or the text does not parse.
SessionDescriptionInterface* CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                      SdpParseError* error);
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& sdp,
                                                                      SdpParseError* error_out = nullptr);
// Wraps an already built description.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    SdpType type, const std::string& session_id, const std::string& session_version,
    std::unique_ptr<cricket::SessionDescription> description);

// Told the result of CreateOffer / CreateAnswer; the callee owns the description it receives.
class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

// Told the result of SetLocalDescription / SetRemoteDescription.
class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

}  // namespace webrtc

#endif  // API_JSEP_H_
