/*
 * Checks the masking with pairs of input and exact output, with a complete offer, and with nested
 * JSON. Besides the hidden secrets, the cases check what must survive: neighbouring fields, line
 * ends, empty values and the caller's own object.
 */
#include "Redact.h"

#include <gtest/gtest.h>

#include <string>

namespace sfuclient {
namespace {

// Whole strings are compared, so a lost line end or a changed neighbour fails as well as a visible
// secret. The input is printed on failure because the rows have no names.
TEST(RedactSdpTest, MasksSecretsAndKeepsEveryOtherByte) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a=ice-pwd:Secret123\r\n", "a=ice-pwd:***\r\n"},
      {"a=ice-ufrag:abcd\r\na=ice-pwd:Secret123\r\n", "a=ice-ufrag:abcd\r\na=ice-pwd:***\r\n"},
      // Line feed alone, and a last line without an end.
      {"a=ice-pwd:x\na=mid:0", "a=ice-pwd:***\na=mid:0"},
      {"a=fingerprint:sha-256 AB:CD:EF\r\n", "a=fingerprint:sha-256 ***\r\n"},
      {"a=fingerprint:AB:CD\r\n", "a=fingerprint:***\r\n"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEYSALT|2^31|1:1\r\n",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^31|1:1\r\n"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:K1 inline:K2\r\n",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:*** inline:***\r\n"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***\r\n"},
      // Empty values stay empty; lines that only look alike stay as they are.
      {"a=ice-pwd:\r\n", "a=ice-pwd:\r\n"},
      {"a=ice-pwdx\r\nb=AS:30\r\n", "a=ice-pwdx\r\nb=AS:30\r\n"},
      {"", ""},
      {"\r\n\r\n", "\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSdp(c.in), c.out) << c.in;
}

TEST(RedactSdpTest, AWholeOfferKeepsItsShape) {
  const std::string offer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:uf\r\na=ice-pwd:pw0123456789\r\n"
      "a=fingerprint:sha-256 11:22:33\r\na=setup:actpass\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";
  const std::string out = RedactSdp(offer);
  // Searches for the secrets themselves and not for the mark, so the check holds wherever in the
  // text they might turn up.
  EXPECT_EQ(out.find("pw0123456789"), std::string::npos);
  EXPECT_EQ(out.find("11:22:33"), std::string::npos);
  EXPECT_NE(out.find("a=ice-ufrag:uf\r\n"), std::string::npos);
  EXPECT_NE(out.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  // Equal numbers of line feeds show that no line was dropped, added or joined to another.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(offer.begin(), offer.end(), '\n'));
}

TEST(RedactJsonTest, MasksTransportSecretsAtAnyDepth) {
  // A braced list whose elements are all pairs starting with a text becomes a JSON object. The
  // additional pair of braces around "algorithm" and "value" therefore makes an array with one
  // object, the shape that fingerprints really have.
  const nlohmann::json params = {
      {"iceParameters", {{"usernameFragment", "uf"}, {"password", "pw"}, {"iceLite", true}}},
      {"dtlsParameters",
       {{"role", "auto"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AA:BB"}}}}}},
      {"srtpParameters", {{"crypto", {{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:KEY|2^31"}}}}}},
      {"sdp", "v=0\r\na=ice-pwd:pw2\r\n"},
      {"session", {{"media", {{{"icePwd", "pw3"}, {"fingerprint", {{"type", "sha-256"}, {"hash", "CC:DD"}}}}}}}},
      {"count", 3},
  };
  const nlohmann::json out = RedactJson(params);
  EXPECT_EQ(out["iceParameters"]["password"], kRedacted);
  EXPECT_EQ(out["iceParameters"]["usernameFragment"], "uf");
  EXPECT_EQ(out["iceParameters"]["iceLite"], true);
  EXPECT_EQ(out["dtlsParameters"]["fingerprints"][0]["value"], kRedacted);
  EXPECT_EQ(out["dtlsParameters"]["fingerprints"][0]["algorithm"], "sha-256");
  // Only the key between "inline:" and the bar is replaced; the lifetime behind it stays readable.
  EXPECT_EQ(out["srtpParameters"]["crypto"][0]["config"], std::string("inline:") + kRedacted + "|2^31");
  EXPECT_EQ(out["sdp"], std::string("v=0\r\na=ice-pwd:") + kRedacted + "\r\n");
  EXPECT_EQ(out["session"]["media"][0]["icePwd"], kRedacted);
  EXPECT_EQ(out["session"]["media"][0]["fingerprint"]["hash"], kRedacted);
  EXPECT_EQ(out["session"]["media"][0]["fingerprint"]["type"], "sha-256");
  // Values that are not text pass through with their type, as the number here and the boolean
  // above.
  EXPECT_EQ(out["count"], 3);
  // The input is untouched.
  EXPECT_EQ(params["iceParameters"]["password"], "pw");
  // Values without secrets come back equal.
  const nlohmann::json plain = {{"a", {1, 2, "x"}}, {"b", nullptr}};
  // Covers mixed arrays, a null member and, in the next line, a null document.
  EXPECT_EQ(RedactJson(plain), plain);
  EXPECT_EQ(RedactJson(nlohmann::json()), nlohmann::json());
}

}  // namespace
}  // namespace sfuclient
