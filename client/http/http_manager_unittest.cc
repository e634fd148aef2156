#include "client/http/http_manager.h"

#include <gtest/gtest.h>

namespace {

using zrtc::client::http::HttpManager;
using zrtc::client::http::TokenUtils;
using zrtc::client::http::urlEncode;

TEST(HttpManager, ParseUrl) {
  struct Case {
    const char* url;
    const char *scheme, *host;
    int port;
    const char *path, *base;
  } cases[] = {
      {"http://example.invalid/v1/x", "http", "example.invalid", 80, "/v1/x", "http://example.invalid:80"},
      {"example.invalid:8443/a?b=c", "https", "example.invalid", 8443, "/a?b=c", "https://example.invalid:8443"},
      {"ftp://example.invalid/f", "ftp", "example.invalid", 443, "/f", "ftp://example.invalid:443"},
      {"https://127.0.0.1:99999999999/p", "https", "127.0.0.1", 443, "/p", "https://127.0.0.1:443"},
      {"", "https", "", 443, "", "https://:443"},
      {"https://127.0.0.1:8443", "https", "127.0.0.1", 8443, "", "https://127.0.0.1:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme, host, path;
    int port = 443;
    HttpManager::parseUrl(c.url, scheme, host, port, path);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    std::string base, rest;
    HttpManager::parseUrl(c.url, base, rest);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(rest, c.path);
  }
}

TEST(HttpManager, UrlEncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(urlEncode("d1-config"), "d1-config");
  EXPECT_EQ(urlEncode("a b&c=d/e?f#g"), "a%20b%26c%3Dd%2Fe%3Ff%23g");
  EXPECT_EQ(urlEncode("\xc3\xa9~._"), "%C3%A9~._");
  EXPECT_EQ(urlEncode(std::string("a\0b", 3)), "a%00b");
}

TEST(HttpManager, Md5) {
  EXPECT_EQ(HttpManager::calcMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HttpManager::calcMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HttpManager::calcFileMD5("/nonexistent/file"), "");
}

TEST(TokenUtils, SignsValuesInNameOrder) {
  // RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
  std::map<std::string, std::string> p{{"only", "what do ya want for nothing?"}};
  EXPECT_EQ(TokenUtils::hmacSha256(p, "Jefe"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Values joined by "&" in name order; names are not signed.
  std::map<std::string, std::string> two{{"b", "what do ya want "}, {"a", ""}};
  std::map<std::string, std::string> same{{"x", ""}, {"y", "what do ya want "}};
  EXPECT_EQ(TokenUtils::hmacSha256(two, "k"), TokenUtils::hmacSha256(same, "k"));
  std::string s = TokenUtils::hmacSha256({}, "k");
  EXPECT_EQ(s.size(), 64u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HttpManager, RefusesUnknownSchemesWithoutRequest) {
  auto r = HttpManager::request("GET", "ftp://127.0.0.1:21", "/x");
  EXPECT_EQ(r.status, -1);
  EXPECT_FALSE(r.error.empty());
  EXPECT_FALSE(HttpManager::downloadBinFile("http://127.0.0.1:1/x", "/tmp/never-written", "00"));
}

}  // namespace
