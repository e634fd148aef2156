/*
 * Turns the status of a failed reply into an SDK error code and prepares message bodies for the
 * log. For a log line the body is parsed, values under secret names are masked through the tree,
 * and session descriptions get a second pass before the result becomes text again.
 */
#include "client/signal/signal_client.h"

#include <nlohmann/json.hpp>

#include "Redact.h"
#include "client/common/json_text.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

const int kStatusCodes[23] = {-1401, -1500, -1500, -1501, -1502, -1503, -1504, -1505, -1506, -1507, -1500, -1500,
                              -1500, -1500, -1500, -1500, -1500, -1500, -1500, -1500, -1500, -1520, -1521};

bool IsSecretKey(const std::string& key) {
  if (key == "token" || key == "zrtcToken") return true;
  // SRTP keying material ("keyParams", "srtpKey", "masterKey", "inline" crypto lines, ...).
  std::string lower;
  for (char c : key) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower.find("srtp") != std::string::npos || lower.find("keyparams") != std::string::npos ||
         lower.find("masterkey") != std::string::npos || lower == "crypto" || lower == "key";
}

void Redact(nlohmann::json& j, int depth) {
  if (depth > 64) return;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecretKey(it.key())) {
        // Replaces the whole value, so an object under a secret name is not walked.
        it.value() = "***";
      } else {
        Redact(it.value(), depth + 1);
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) Redact(e, depth + 1);
  }
}

}  // namespace

int SignalStatusToCode(int status) {
  // Checked before the addition, which keeps status + 1 within the 23 entries and from
  // overflowing. Status 5 reads index 6, giving -1504.
  if (status < -1 || status > 21) return -1500;
  return kStatusCodes[status + 1];
}

std::string RedactForLog(const std::string& body) {
  nlohmann::json j = zrtc::common::parseOutsideJson(body);
  if (j.is_discarded()) return "<" + std::to_string(body.size()) + " bytes, not JSON>";
  Redact(j, 0);
  // Session descriptions inside bodies (the data-channel answer) carry ICE passwords and keys too.
  j = sfuclient::RedactJson(j);
  // Broken UTF-8 would make a strict dump throw; replace substitutes it instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
