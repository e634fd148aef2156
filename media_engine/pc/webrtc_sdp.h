// The SDP text form of a session description and of ICE candidates, both ways.
#ifndef PC_WEBRTC_SDP_H_
#define PC_WEBRTC_SDP_H_

#include <string>

namespace cricket {
class Candidate;
}

namespace webrtc {

class IceCandidateInterface;
class JsepIceCandidate;
class JsepSessionDescription;
struct SdpParseError;

// The SDP text of `jdesc`, lines ended by CRLF.
std::string SdpSerialize(const JsepSessionDescription& jdesc);

// "candidate:..." text of one candidate, without "a=" and line end.
std::string SdpSerializeCandidate(const IceCandidateInterface& candidate);
std::string SdpSerializeCandidate(const cricket::Candidate& candidate);

// Parses SDP text into `jdesc` (whose type stays as it is). False with `error` (may be null) naming the line
// and what is wrong; `jdesc` is then left unchanged.
bool SdpDeserialize(const std::string& message, JsepSessionDescription* jdesc, SdpParseError* error);

// Parses one candidate ("candidate:..." or "a=candidate:...", an optional line end) into `candidate`.
bool SdpDeserializeCandidate(const std::string& message, JsepIceCandidate* candidate, SdpParseError* error);
// The same, filling only the candidate; `transport_name` becomes its transport name.
bool SdpDeserializeCandidate(const std::string& transport_name, const std::string& message,
                             cricket::Candidate* candidate, SdpParseError* error);

// Parses the value of a candidate attribute (after "candidate:") into `candidate`; `is_raw` when the text
// carries no "a=" / "candidate:" prefix check.
bool ParseCandidate(const std::string& message, cricket::Candidate* candidate, SdpParseError* error, bool is_raw);

}  // namespace webrtc

#endif  // PC_WEBRTC_SDP_H_
