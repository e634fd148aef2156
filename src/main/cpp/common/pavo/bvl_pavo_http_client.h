// One exchange with the monitoring service: the JSON text is gzip-compressed, AES-128-CBC encrypted under a
// 16-byte key handed in as Base64, sent Base64-encoded in an HTTPS POST, and a successful answer that is Base64
// of whole cipher blocks is decrypted with the same key. Stateless; every call builds its own client and cipher
// context, so calls may run on any thread at once.
#ifndef SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_HTTP_CLIENT_H_
#define SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_HTTP_CLIENT_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BVLPAVO {

struct HttpResponse {
  int32_t statusCode = 0;  // 0: no HTTP answer, or the request failed before sending
  std::string body;
  bool success = false;    // 200 <= statusCode <= 299
};

class BVLPavoHttpClient {
 public:
  using Bytes = std::vector<uint8_t>;
  using Headers = std::map<std::string, std::string>;

  static HttpResponse executeEncryptedRequest(const std::string& baseUrl, const std::string& path,
                                              const Headers& headers, const std::string& body,
                                              const std::string& secret);
  // (status, body); status 0 and an empty body when no answer came back.
  static std::pair<int32_t, std::string> httpPost(const std::string& baseUrl, const std::string& path,
                                                  const Headers& headers, const std::string& body);

  static std::string base64Encode(const Bytes& data);
  // Empty on any fault: empty text, a length that is not a multiple of 4, a character outside the alphabet,
  // or "=" anywhere but the last two positions.
  static Bytes base64Decode(const std::string& text);
  static Bytes gzipCompress(const Bytes& data);
  static Bytes gzipDecompress(const Bytes& data);
  // The service derives the IV from the key this way; it is never sent, so both ends must agree on it.
  static Bytes getCBCIvSpec(const Bytes& key);
  static Bytes aesEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv);
  static Bytes aesDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv);
};

}  // namespace BVLPAVO

#endif  // SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_HTTP_CLIENT_H_
