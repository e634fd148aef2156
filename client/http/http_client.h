// The one HTTP client under every operation of HttpManager and HttpManagerV2. The three client variants are
// one cpp-httplib configured three ways (time-outs, TLS options); a call builds a fresh client, runs on the
// calling thread and returns what came back. Redirects are not followed, connections are not kept alive,
// gzip and Brotli replies are decompressed, https verifies the chain and the host name.
#ifndef CLIENT_HTTP_HTTP_CLIENT_H_
#define CLIENT_HTTP_HTTP_CLIENT_H_

#include <openssl/ssl.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zrtc {
namespace client {
namespace http {

enum class HttpVariant { kV0 = 0, kV1 = 1, kV2 = 2 };

// "v2" and "v1" exactly; every other text is variant 0.
HttpVariant httpVariantFromSelector(const std::string& selector);

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Query parameters and signing input: byte-wise ascending by name.
using HttpParams = std::map<std::string, std::string>;

// The library's name of an error code ("Success", "Connection", ..., "Invalid" for unknown codes).
std::string httpErrorName(int code);

// Lets another thread stop a call: a wait for the connection's handshake or reply ends at once and the call
// fails ("Canceled" when it had not started yet). One handle serves one call.
class HttpCallCancel {
 public:
  void cancel();

 private:
  friend struct HttpCallCancelScope;
  std::mutex mutex_;
  int socket_ = -1;  // a duplicate of the call's socket
  bool cancelled_ = false;
};

struct HttpCall {
  std::string method = "GET";  // GET, POST or DELETE
  std::string base;            // scheme://host:port
  std::string path;            // path with its query
  HttpHeaders headers;
  std::string body;
  std::string content_type;
  HttpVariant variant = HttpVariant::kV0;
  int connect_timeout_s = 0;   // 0: the variant's value
  int read_timeout_s = 0;      // 0: the variant's value
  int write_timeout_s = 0;     // 0: the variant's value
  bool gzip_body = false;      // sends the body gzip-compressed with "Content-Encoding: gzip"
  size_t max_reply_bytes = 0;  // 0: the API limit of the settings
  std::shared_ptr<HttpCallCancel> cancel;  // optional
};

// Outcome of one call: status -1 when no response came back, and `error` names the failure; with a
// response `error` is "Success".
struct HttpResult {
  int status = -1;
  std::string body;
  std::string error;
  HttpHeaders headers;
  bool hasResponse() const { return status >= 0; }
};

HttpResult performHttpCall(const HttpCall& call);

// Percent-encodes everything but the unreserved characters, for names and values put into a URL.
std::string urlEncode(const std::string& value);
// "?" then name=value pairs joined by "&" in key order, both percent-encoded; empty for no parameters.
std::string buildQuery(const HttpParams& params);

enum class DecodeResult { kOk, kBroken, kTooLarge };
// Undoes a reply's Content-Encoding ("gzip", "deflate", "br"; letter case ignored; anything else is passed
// through). The whole stream must be present and the output stays within `limit` bytes.
DecodeResult decodeContent(const std::string& encoding, const std::string& body, size_t limit, std::string* out);

// gzip member of `data`; false when zlib fails.
bool gzipCompress(const std::string& data, std::string* out);

// The TLS library's information callback of variants 1 and 2 (installed with enable_httplib_debug).
void onSslInfoCallback(const SSL* ssl, int where, int ret);

}  // namespace http
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_HTTP_HTTP_CLIENT_H_
