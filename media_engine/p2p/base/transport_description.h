// What one side of an offer/answer says about a transport: ICE credentials and mode, the transport options
// (ICE options such as "trickle"), the DTLS setup role and the certificate fingerprint, and candidates.
#ifndef P2P_BASE_TRANSPORT_DESCRIPTION_H_
#define P2P_BASE_TRANSPORT_DESCRIPTION_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/ssl_fingerprint.h"

namespace cricket {

// ICE credential lengths (RFC 8839 section 5.4): at least 4 ufrag and 22 password characters, at most 256.
constexpr int ICE_UFRAG_LENGTH = 4;
constexpr int ICE_PWD_LENGTH = 24;
constexpr size_t ICE_UFRAG_MIN_LENGTH = 4;
constexpr size_t ICE_PWD_MIN_LENGTH = 22;
constexpr size_t ICE_UFRAG_MAX_LENGTH = 256;
constexpr size_t ICE_PWD_MAX_LENGTH = 256;

// The ICE option the transport announces for trickle ICE and for renomination.
extern const char ICE_OPTION_TRICKLE[];
extern const char ICE_OPTION_RENOMINATION[];

// The setup attribute (RFC 4145, RFC 5763): who opens the DTLS association.
enum ConnectionRole {
  CONNECTIONROLE_NONE = 0,
  CONNECTIONROLE_ACTIVE,
  CONNECTIONROLE_PASSIVE,
  CONNECTIONROLE_ACTPASS,
  CONNECTIONROLE_HOLDCONN,
};

extern const char CONNECTIONROLE_ACTIVE_STR[];
extern const char CONNECTIONROLE_PASSIVE_STR[];
extern const char CONNECTIONROLE_ACTPASS_STR[];
extern const char CONNECTIONROLE_HOLDCONN_STR[];

// "active", "passive", "actpass", "holdconn" (case-insensitive); false for anything else.
bool StringToConnectionRole(const std::string& role_str, ConnectionRole* role);
// False for CONNECTIONROLE_NONE.
bool ConnectionRoleToString(const ConnectionRole& role, std::string* role_str);

// ICE characters are ALPHA / DIGIT / "+" / "/" (RFC 8839 ice-char). Ok when the credentials have valid
// characters and lengths; otherwise false with the reason in `error`.
bool IceCredentialsValid(const std::string& ufrag, const std::string& pwd, std::string* error = nullptr);

struct TransportDescription {
  TransportDescription();
  TransportDescription(const std::vector<std::string>& transport_options, const std::string& ice_ufrag,
                       const std::string& ice_pwd, IceMode ice_mode, ConnectionRole role,
                       const rtc::SSLFingerprint* identity_fingerprint);
  TransportDescription(const std::string& ice_ufrag, const std::string& ice_pwd);
  TransportDescription(const TransportDescription& from);
  ~TransportDescription();

  TransportDescription& operator=(const TransportDescription& from);

  bool HasOption(const std::string& option) const;
  void AddOption(const std::string& option) { transport_options.push_back(option); }
  bool secure() const { return identity_fingerprint != nullptr; }

  IceParameters GetIceParameters() const {
    return IceParameters(ice_ufrag, ice_pwd, HasOption(ICE_OPTION_RENOMINATION));
  }

  // Copies `fingerprint` (null clears it).
  static rtc::SSLFingerprint* CopyFingerprint(const rtc::SSLFingerprint* fingerprint);

  std::vector<std::string> transport_options;
  std::string ice_ufrag;
  std::string ice_pwd;
  IceMode ice_mode = ICEMODE_FULL;
  ConnectionRole connection_role = CONNECTIONROLE_NONE;
  std::unique_ptr<rtc::SSLFingerprint> identity_fingerprint;
  std::vector<Candidate> candidates;
};

}  // namespace cricket

#endif  // P2P_BASE_TRANSPORT_DESCRIPTION_H_
