/*
 * Builds a signed room token in one pass: the inputs become JSON, the JSON is authenticated with
 * the key, and the result is encoded as text.
 */
#include "src/main/cpp/token_utils.h"

#include <nlohmann/json.hpp>

#include "rtc_base/base64.h"
#include "rtc_base/message_digest.h"

std::string TokenUtils::generateToken(std::string appId, std::string appKey, std::string roomId, std::string userId,
                                      std::string key, int64_t timestamp) {
  // The JSON object sorts its keys, so the signed text runs appId, appKey, roomId, timestamp,
  // userId whatever the order here.
  nlohmann::json doc = {{"appId", std::move(appId)},
                        {"appKey", std::move(appKey)},
                        {"timestamp", timestamp},
                        {"roomId", std::move(roomId)},
                        {"userId", std::move(userId)}};
  // Bytes that are not UTF-8 are replaced rather than refused, so every input still gives a token.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string mac;
  if (!rtc::ComputeHmac("sha-256", key, text, &mac)) mac.assign(32, '\0');
  // Lengths are fixed: 32 bytes encode to 44 characters, and those 44 to 60 with one "=" at the
  // end.
  std::string token = rtc::Base64::Encode(rtc::Base64::Encode(mac));
  for (char& c : token) {
    if (c == '+')
      c = '*';
    else if (c == '=')
      c = '_';
    else if (c == '/')
      c = '-';
  }
  return token;
}
