/*
 * Tests the parts of the HTTP client that need no server: URL splitting, header and query
 * building, digests, gateway signing, content decoding, HTML listings and file helpers. Several
 * tests run a table of inputs against expected outputs, so a new edge case is one more row. Output
 * arguments are often seeded with a marker such as "untouched" or "before", which tells a refused
 * input from one that yields an empty result. The token, app id and signing key go in through free
 * setter functions, so each test that reads one sets it first. File tests work inside a TempDir,
 * and LogCapture lets a test inspect severities and text.
 */
#include "client/http/http_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/config/config_test_util.h"
#include "client/signal/sdk_settings.h"

namespace {

using zrtc::client::http::buildQuery;
using zrtc::client::http::decodeContent;
using zrtc::client::http::DecodeResult;
using zrtc::client::http::gzipCompress;
using zrtc::client::http::HttpManager;
using zrtc::client::http::HttpParams;
using zrtc::client::http::HttpVariant;
using zrtc::client::http::httpVariantFromSelector;
using zrtc::client::http::TokenUtils;
using zrtc::client::http::urlEncode;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;

// Each row is split twice: once into its parts and once into base plus path. Text without a scheme
// becomes https, http without a port gets 80, and another scheme such as ftp gets 443. A port too
// large for an int, like 99999999999, also ends as 443, while an explicit 0 is kept.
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
      {"https://[::1]:8443/v1?x=[y]", "https", "[::1]", 8443, "/v1?x=[y]", "https://[::1]:8443"},
      {"http://[fe80::1]/p", "http", "[fe80::1]", 80, "/p", "http://[fe80::1]:80"},
      {"[::1]", "https", "[::1]", 443, "", "https://[::1]:443"},
      {"host.invalid/gw/path?q=1&r=2", "https", "host.invalid", 443, "/gw/path?q=1&r=2", "https://host.invalid:443"},
      {"wss://h.invalid:0/", "wss", "h.invalid", 0, "/", "wss://h.invalid:0"},
      // Not a URL: nothing matches, the whole text is the host.
      {"://", "https", "://", 443, "", "https://://:443"},
      {"http://:80/x", "https", "http", 443, "://:80/x", "https://http:443"},
      {"https://h.invalid/p\nq", "https", "https://h.invalid/p\nq", 443, "", "https://https://h.invalid/p\nq:443"},
      {"https://[zz]:5/p", "https", "[zz]", 5, "/p", "https://[zz]:5"},
      {"h.invalid:12ab", "https", "h.invalid", 12, "ab", "https://h.invalid:12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme, host, path;
    // Seeded with 443, the value the table expects wherever the text gives no usable port and the
    // scheme is not http.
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
  // A very long text is split in linear time, without deep recursion.
  std::string base, path;
  HttpManager::parseUrl("https://h.invalid/" + std::string(1 << 16, 'a'), base, path);
  EXPECT_EQ(base, "https://h.invalid:443");
  // The path holds the slash plus 65536 letters, so 65537 characters.
  EXPECT_EQ(path.size(), (1u << 16) + 1);
  LogCapture log;
  HttpManager::parseUrl("https://h:12345678901234/x", base, path);
  // A port that does not fit leaves two log lines: a warning for the failed conversion and an
  // error that names the url.
  EXPECT_EQ(log.severityOf("exception: "), rtc::LS_WARNING);
  EXPECT_EQ(log.severityOf("parseUrl url:"), rtc::LS_ERROR);
}

// The name starts after the last separator of either kind, so "dir/sub\a.log" gives "a.log" and
// "dir/" gives an empty name. A sole separator at index 0 does not count: "/a.log" comes back
// whole.
TEST(HttpManager, ParsePathFile) {
  struct Case {
    const char *path, *name;
  } cases[] = {
      {"/data/logs/a.log", "a.log"}, {"C:\\logs\\a.log", "a.log"},
      {"dir/sub\\a.log", "a.log"},   {"a.log", "a.log"},
      {"/a.log", "/a.log"},          {"dir/", ""},
  };
  for (const auto& c : cases) {
    std::string name = "untouched";
    HttpManager::parsePathFile(c.path, name);
    EXPECT_EQ(name, c.name) << c.path;
  }
  std::string name = "untouched";
  // An empty path leaves the output alone instead of clearing it.
  HttpManager::parsePathFile("", name);
  EXPECT_EQ(name, "untouched");
}

TEST(HttpManager, CommonHeaders) {
  zrtc::client::signal::setToken("t1");
  zrtc::client::signal::setAppId("a1");
  zrtc::client::http::HttpHeaders h;
  HttpManager::buildCommonHeader(h);
  EXPECT_EQ(h.size(), 3u);
  // The lookups use a different letter case on purpose: HttpHeaders must find names regardless of
  // case.
  EXPECT_EQ(h.find("X-Brisvel-Token")->second, "t1");
  EXPECT_EQ(h.find("x-brisvel-app")->second, "a1");
  EXPECT_EQ(h.find("accept-encoding")->second, "gzip");
}

TEST(HttpManager, VariantSelector) {
  EXPECT_EQ(httpVariantFromSelector("v2"), HttpVariant::kV2);
  EXPECT_EQ(httpVariantFromSelector("v1"), HttpVariant::kV1);
  // The match is exact. Other case, trailing blanks and unknown versions all fall back to variant
  // 0.
  for (const char* other : {"", "V2", "v2 ", "v0", "v3"}) EXPECT_EQ(httpVariantFromSelector(other), HttpVariant::kV0);
}

TEST(HttpManager, UrlEncodeAndQuery) {
  EXPECT_EQ(urlEncode("d1-config"), "d1-config");
  EXPECT_EQ(urlEncode("a b&c=d/e?f#g"), "a%20b%26c%3Dd%2Fe%3Ff%23g");
  // Encoding works on bytes, not characters: the two UTF-8 bytes of one letter become two
  // upper-case escapes, while "~", "." and "_" pass through.
  EXPECT_EQ(urlEncode("\xc3\xa9~._"), "%C3%A9~._");
  // The explicit length 3 keeps the embedded zero byte; without it the string would end after "a".
  EXPECT_EQ(urlEncode(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(buildQuery({}), "");
  // Parameters come out in byte order of their names, so "B" precedes "a", and an empty value
  // still writes "B=".
  EXPECT_EQ(buildQuery({{"b", "2"}, {"a", "x y"}, {"B", ""}}), "?B=&a=x%20y&b=2");
}

TEST(HttpManager, Md5) {
  EXPECT_EQ(HttpManager::calcMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HttpManager::calcMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A null buffer gives an empty string whatever the length says, which differs from the digest of
  // empty data.
  EXPECT_EQ(HttpManager::calcBufferMD5(nullptr, 10), "");
  const unsigned char abc[] = {'a', 'b', 'c', 'd'};
  // The array has four bytes but the length is 3, so the result must equal the digest of "abc".
  EXPECT_EQ(HttpManager::calcBufferMD5(abc, 3), "900150983cd24fb0d6963f7d28e17f72");
  // Leading zero nibbles are kept: md5("jk8ssl") starts with 00.
  const std::string z = "jk8ssl";
  EXPECT_EQ(HttpManager::calcBufferMD5(reinterpret_cast<const unsigned char*>(z.data()), 6),
            "0000000018e6137ac2caab16074784a6");
  EXPECT_EQ(HttpManager::calcFileMD5("/nonexistent/file"), "");
}

TEST(TokenUtils, SignsValuesInNameOrder) {
  // RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
  std::map<std::string, std::string> p{{"only", "what do ya want for nothing?"}};
  EXPECT_EQ(TokenUtils::hmacSha256(p, "Jefe"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Values joined by "&" in name order; names are not signed; an empty value keeps its field.
  std::map<std::string, std::string> two{{"b", "what do ya want "}, {"a", ""}};
  std::map<std::string, std::string> same{{"x", ""}, {"y", "what do ya want "}};
  // Both maps sign the text "&what do ya want ", because the empty value sorts first in each; the
  // names differ and must not matter.
  EXPECT_EQ(TokenUtils::hmacSha256(two, "k"), TokenUtils::hmacSha256(same, "k"));
  // Without the empty field the leading "&" is gone, and so the signature changes.
  EXPECT_NE(TokenUtils::hmacSha256(two, "k"), TokenUtils::hmacSha256({{"y", "what do ya want "}}, "k"));
  // Upper case sorts first: "appId" before "appid".
  EXPECT_EQ(TokenUtils::hmacSha256({{"appid", "2"}, {"appId", "1"}}, "k"), TokenUtils::hmacSha256({{"a", "1&2"}}, "k"));
  // An empty map still signs, over empty text, and yields the full 64 hex digits.
  std::string s = TokenUtils::hmacSha256({}, "k");
  EXPECT_EQ(s.size(), 64u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(TokenUtils, SigningKeepsCallerValuesAndNeverLogsTheSignature) {
  zrtc::client::signal::setColorSecretKey("0123456789abcdef0123456789abcdef");
  LogCapture log;
  HttpParams p{{"t", "42"}, {"appid", "mine"}};
  zrtc::client::http::signGatewayParams(p, "zrtc_api.x");
  EXPECT_EQ(p["t"], "42");
  EXPECT_EQ(p["appid"], "mine");
  EXPECT_EQ(p["functionId"], "zrtc_api.x");
  // The signature covers the parameters as they stood before "sign" was added, so the copy drops
  // it before recomputing.
  HttpParams unsigned_copy = p;
  unsigned_copy.erase("sign");
  EXPECT_EQ(p["sign"], TokenUtils::hmacSha256(unsigned_copy, "0123456789abcdef0123456789abcdef"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(p["sign"]), std::string::npos) << line;
}

TEST(HttpManager, ContentDecoding) {
  std::string gz, out;
  ASSERT_TRUE(gzipCompress("hello hello hello", &gz));
  // The encoding name is matched without regard to case.
  EXPECT_EQ(decodeContent("GZIP", gz, 100, &out), DecodeResult::kOk);
  EXPECT_EQ(out, "hello hello hello");
  // Cutting the last four bytes removes only the length field of the gzip trailer. All the data is
  // still there, yet the stream must count as broken.
  EXPECT_EQ(decodeContent("gzip", gz.substr(0, gz.size() - 4), 100, &out), DecodeResult::kBroken);
  // The text decodes to 17 bytes, over the limit of 5.
  EXPECT_EQ(decodeContent("gzip", gz, 5, &out), DecodeResult::kTooLarge);
  EXPECT_EQ(decodeContent("gzip", "", 100, &out), DecodeResult::kBroken);
  EXPECT_EQ(decodeContent("br", "\xff\xff garbage", 100, &out), DecodeResult::kBroken);
  EXPECT_EQ(decodeContent("identity", "abc", 100, &out), DecodeResult::kOk);
  EXPECT_EQ(out, "abc");
  // Brotli of "abc" (quality 0 stream produced by the brotli tool).
  const std::string br("\x0b\x01\x80\x61\x62\x63\x03", 7);
  EXPECT_EQ(decodeContent("br", br, 100, &out), DecodeResult::kOk);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(decodeContent("br", br.substr(0, 5), 100, &out), DecodeResult::kBroken);
}

TEST(HttpManager, FileListing) {
  EXPECT_EQ(HttpManager::generate_html("").size(), 207u);
  EXPECT_EQ(HttpManager::generate_file_list("/nonexistent/dir"), "");
  TempDir root;
  root.write("x.txt", "x");
  ASSERT_EQ(mkdir(root.file("sub").c_str(), 0700), 0);
  root.write("sub/y.txt", "y");
  std::string items = HttpManager::generate_file_list(root.path());
  // Directory order is not fixed, so the test compares the total length and then looks for each
  // item separately. Together these prove that nothing else is listed.
  EXPECT_EQ(items.size(),
            std::string("<li><a href='x.txt'>x.txt</a></li><li><a href='sub/y.txt'>sub/y.txt</a></li>").size());
  EXPECT_NE(items.find("<li><a href='x.txt'>x.txt</a></li>"), std::string::npos);
  EXPECT_NE(items.find("<li><a href='sub/y.txt'>sub/y.txt</a></li>"), std::string::npos);
}

TEST(HttpManager, FileHelpersReportWriteErrors) {
  TempDir dir;
  EXPECT_TRUE(HttpManager::writeStringToFile("abc", dir.file("a.txt")));
  // The missing parent directory is not created; the write just fails.
  EXPECT_FALSE(HttpManager::writeStringToFile("abc", dir.file("missing/a.txt")));
  std::string out = "before";
  HttpManager::readStringToFile(out, dir.file("nope.txt"));
  EXPECT_EQ(out, "before");
  HttpManager::readStringToFile(out, dir.file("a.txt"));
  EXPECT_EQ(out, "abc");
  // Copy into a directory that does not exist: reported, and the source stays.
  EXPECT_FALSE(HttpManager::copyFileAndDelete(dir.file("a.txt"), dir.file("missing/b.txt")));
  EXPECT_TRUE(dir.exists("a.txt"));
  // With no source to read, the copy must not leave an empty destination behind.
  EXPECT_FALSE(HttpManager::copyFileAndDelete(dir.file("nope.txt"), dir.file("c.txt")));
  EXPECT_FALSE(dir.exists("c.txt"));
  dir.write("empty.txt", "");
  // An empty source is a valid copy, not a failed read: the destination appears and the source is
  // removed.
  EXPECT_TRUE(HttpManager::copyFileAndDelete(dir.file("empty.txt"), dir.file("d.txt")));
  EXPECT_FALSE(dir.exists("empty.txt"));
  EXPECT_EQ(dir.read("d.txt"), "");
}

TEST(HttpManager, ExitAnswersOne) {
  auto m = std::make_shared<HttpManager>();
  EXPECT_EQ(m->exit(), 1);
}

}  // namespace
