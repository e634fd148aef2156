/*
 * Converts DTLS setup roles to and from their text, checks ICE credentials, and gives
 * TransportDescription deep-copy semantics. The role converters share one set of string constants,
 * so what one writes the other reads back. The fingerprint is held by unique_ptr, so copying goes
 * through CopyFingerprint and two descriptions never share one. A field added to the struct must
 * also be added by hand to the copy constructor and operator=, or copies silently lose it.
 */
#include "p2p/base/transport_description.h"

#include <algorithm>

#include "rtc_base/string_utils.h"

namespace cricket {

const char ICE_OPTION_TRICKLE[] = "trickle";
const char ICE_OPTION_RENOMINATION[] = "renomination";

const char CONNECTIONROLE_ACTIVE_STR[] = "active";
const char CONNECTIONROLE_PASSIVE_STR[] = "passive";
const char CONNECTIONROLE_ACTPASS_STR[] = "actpass";
const char CONNECTIONROLE_HOLDCONN_STR[] = "holdconn";

// Only the input is lowercased, so the table's names must stay lowercase: "ActPass" becomes
// "actpass" and matches the third entry. Surrounding spaces are not trimmed, and `*role` is left
// untouched when nothing matches.
bool StringToConnectionRole(const std::string& role_str, ConnectionRole* role) {
  static const struct {
    const char* name;
    ConnectionRole role;
  } kRoles[] = {
      {CONNECTIONROLE_ACTIVE_STR, CONNECTIONROLE_ACTIVE},
      {CONNECTIONROLE_PASSIVE_STR, CONNECTIONROLE_PASSIVE},
      {CONNECTIONROLE_ACTPASS_STR, CONNECTIONROLE_ACTPASS},
      {CONNECTIONROLE_HOLDCONN_STR, CONNECTIONROLE_HOLDCONN},
  };
  const std::string lower = rtc::ToLower(role_str);
  for (const auto& entry : kRoles) {
    if (lower == entry.name) {
      *role = entry.role;
      return true;
    }
  }
  return false;
}

bool ConnectionRoleToString(const ConnectionRole& role, std::string* role_str) {
  switch (role) {
    case CONNECTIONROLE_ACTIVE: *role_str = CONNECTIONROLE_ACTIVE_STR; return true;
    case CONNECTIONROLE_PASSIVE: *role_str = CONNECTIONROLE_PASSIVE_STR; return true;
    case CONNECTIONROLE_ACTPASS: *role_str = CONNECTIONROLE_ACTPASS_STR; return true;
    case CONNECTIONROLE_HOLDCONN: *role_str = CONNECTIONROLE_HOLDCONN_STR; return true;
    // No default case, so a compiler can warn when a new role is not handled here. `*role_str`
    // keeps its old value for NONE.
    case CONNECTIONROLE_NONE: break;
  }
  return false;
}

namespace {
bool IsIceChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

bool IceCredentialsValid(const std::string& ufrag, const std::string& pwd, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  // Lengths are checked before characters, so the first failing rule decides the message: "ab=" is
  // reported as too short, "abc=" as having an invalid character. Both bounds are inclusive.
  if (ufrag.size() < ICE_UFRAG_MIN_LENGTH || ufrag.size() > ICE_UFRAG_MAX_LENGTH)
    return fail("ICE ufrag must be 4 to 256 characters long");
  if (pwd.size() < ICE_PWD_MIN_LENGTH || pwd.size() > ICE_PWD_MAX_LENGTH)
    return fail("ICE pwd must be 22 to 256 characters long");
  if (!std::all_of(ufrag.begin(), ufrag.end(), IsIceChar)) return fail("ICE ufrag has an invalid character");
  if (!std::all_of(pwd.begin(), pwd.end(), IsIceChar)) return fail("ICE pwd has an invalid character");
  return true;
}

TransportDescription::TransportDescription() = default;

// The caller keeps ownership of `identity_fingerprint`, which is cloned here and may be null.
TransportDescription::TransportDescription(const std::vector<std::string>& transport_options,
                                           const std::string& ice_ufrag, const std::string& ice_pwd,
                                           IceMode ice_mode, ConnectionRole role,
                                           const rtc::SSLFingerprint* identity_fingerprint)
    : transport_options(transport_options),
      ice_ufrag(ice_ufrag),
      ice_pwd(ice_pwd),
      ice_mode(ice_mode),
      connection_role(role),
      identity_fingerprint(CopyFingerprint(identity_fingerprint)) {}

// The rest keeps the header's defaults: full ICE, role NONE, no fingerprint, so secure() is false.
TransportDescription::TransportDescription(const std::string& ice_ufrag, const std::string& ice_pwd)
    : ice_ufrag(ice_ufrag), ice_pwd(ice_pwd) {}

TransportDescription::TransportDescription(const TransportDescription& from)
    : transport_options(from.transport_options),
      ice_ufrag(from.ice_ufrag),
      ice_pwd(from.ice_pwd),
      ice_mode(from.ice_mode),
      connection_role(from.connection_role),
      identity_fingerprint(CopyFingerprint(from.identity_fingerprint.get())),
      candidates(from.candidates) {}

TransportDescription::~TransportDescription() = default;

TransportDescription& TransportDescription::operator=(const TransportDescription& from) {
  if (this == &from) return *this;
  transport_options = from.transport_options;
  ice_ufrag = from.ice_ufrag;
  ice_pwd = from.ice_pwd;
  ice_mode = from.ice_mode;
  connection_role = from.connection_role;
  identity_fingerprint.reset(CopyFingerprint(from.identity_fingerprint.get()));
  candidates = from.candidates;
  return *this;
}

// The match is exact and case-sensitive, unlike the parsing of roles.
bool TransportDescription::HasOption(const std::string& option) const {
  return std::find(transport_options.begin(), transport_options.end(), option) != transport_options.end();
}

// The caller owns the returned object and must hand it to a unique_ptr at once, as the
// constructors and operator= do.
rtc::SSLFingerprint* TransportDescription::CopyFingerprint(const rtc::SSLFingerprint* fingerprint) {
  return fingerprint ? new rtc::SSLFingerprint(*fingerprint) : nullptr;
}

}  // namespace cricket
