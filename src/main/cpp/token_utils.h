// Room tokens made locally by an application that holds its own signing key: HMAC-SHA-256 over a fixed-form
// JSON text of the inputs, Base64 twice, with "+", "=" and "/" replaced. No clock, randomness or stored secret
// enters it: the same inputs always give the same 60-character token.
#ifndef SRC_MAIN_CPP_TOKEN_UTILS_H_
#define SRC_MAIN_CPP_TOKEN_UTILS_H_

#include <cstdint>
#include <string>

class TokenUtils {
 public:
  static std::string generateToken(std::string appId, std::string appKey, std::string roomId, std::string userId,
                                   std::string key, int64_t timestamp);
};

#endif  // SRC_MAIN_CPP_TOKEN_UTILS_H_
