// Masks the secrets of a transport before SDP or parameters reach a log or an event report: ICE passwords,
// DTLS fingerprints and SDES keys.
#ifndef SFUCLIENT_REDACT_H_
#define SFUCLIENT_REDACT_H_

#include <string>

#include <nlohmann/json.hpp>

namespace sfuclient {

// What a masked value reads as.
extern const char kRedacted[];

// The SDP text with the values of a=ice-pwd and a=fingerprint lines and the key of each a=crypto
// "inline:" parameter replaced by kRedacted; every other byte, line ends included, is kept.
std::string RedactSdp(const std::string& sdp);

// A copy of the JSON value in which, at any depth, the members "password" (ICE parameters) and "icePwd" (SDP
// session objects), the "value" of each "fingerprints" entry (DTLS parameters) and a "fingerprint" member (a
// text, or the "hash" of an object) are kRedacted, and every text has its SDP secrets (RedactSdp) and the key
// after each "inline:" (SDES "config" entries) masked.
nlohmann::json RedactJson(const nlohmann::json& value);

}  // namespace sfuclient

#endif  // SFUCLIENT_REDACT_H_
