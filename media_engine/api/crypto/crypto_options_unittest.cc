/*
 * Pins down the default switches, the exact suite lists, copying and comparison, and the wording
 * of the log lines. The expected lists hold literal profile numbers instead of the rtc constants,
 * so a changed constant fails the test just as a changed order does. The log test reads the output
 * through a sink of its own.
 */
#include "api/crypto/crypto_options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

TEST(CryptoOptionsTest, SuiteListsInPreferenceOrder) {
  CryptoOptions defaults;
  EXPECT_TRUE(defaults.srtp.enable_gcm_crypto_suites);
  EXPECT_FALSE(defaults.srtp.enable_aes128_sha1_32_crypto_cipher);
  EXPECT_FALSE(defaults.srtp.enable_encrypted_rtp_header_extensions);
  EXPECT_TRUE(defaults.srtp.enable_gm_security);
  EXPECT_FALSE(defaults.sframe.require_frame_encryption);

  // Leaves only the two AES-CM suites, which shows that the short-tag one (2) comes ahead of the
  // 80-bit one (1).
  CryptoOptions short_tag_only;
  short_tag_only.srtp.enable_gcm_crypto_suites = false;
  short_tag_only.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  short_tag_only.srtp.enable_gm_security = false;
  CryptoOptions everything;
  everything.srtp.enable_aes128_sha1_32_crypto_cipher = true;

  struct {
    CryptoOptions options;
    std::vector<int> suites;
  } cases[] = {
      {defaults, {8, 7, 1, 9}},
      {CryptoOptions::NoGcm(), {1, 9}},
      {short_tag_only, {2, 1}},
      {everything, {8, 7, 2, 1, 9}},
  };
  // Comparing whole vectors checks order and length as well as content. In {8, 7, 2, 1, 9} the GCM
  // pair leads, the AES-CM pair follows and the SM4 suite closes the list.
  for (const auto& c : cases) EXPECT_EQ(c.suites, c.options.GetSupportedDtlsSrtpCryptoSuites());
}

TEST(CryptoOptionsTest, CopiesAndComparesEveryField) {
  CryptoOptions a;
  a.srtp.enable_encrypted_rtp_header_extensions = true;
  a.sframe.require_frame_encryption = true;
  a.srtp.enable_gm_security = false;
  CryptoOptions b = a;
  EXPECT_EQ(a, b);
  b.sframe.require_frame_encryption = false;
  EXPECT_NE(a, b);
  EXPECT_NE(CryptoOptions(), CryptoOptions::NoGcm());
  EXPECT_TRUE(CryptoOptions::NoGcm().srtp.enable_gm_security);
}

// Joins all messages into one string, so a test can search for a line without knowing its position
// or prefix.
class CapturingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { text += message; }
  std::string text;
};

TEST(CryptoOptionsTest, LogsTheChoices) {
  CapturingSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // This one statement logs four lines: the constructor's, NoGcm's, then the switches and the
  // result of the suite list.
  CryptoOptions::NoGcm().GetSupportedDtlsSrtpCryptoSuites();
  // The sink lives on the stack, so it must be unregistered before the test returns; later log
  // calls would otherwise reach a destroyed object.
  rtc::LogMessage::RemoveLogToStream(&sink);
  EXPECT_NE(std::string::npos, sink.text.find("[GM_DEBUG] CryptoOptions::CryptoOptions() enable_gcm_crypto_suites=1 "
                                              "enable_aes128_sha1_32=0 enable_encrypted_rtp_header=0 "
                                              "enable_gm_security=1"));
  EXPECT_NE(std::string::npos,
            sink.text.find("[GM_DEBUG] CryptoOptions::NoGcm() enable_gcm_crypto_suites=0 enable_gm_security=1"));
  EXPECT_NE(std::string::npos, sink.text.find("[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() enable_gcm=0 "
                                              "enable_aes128_sha1_32=0 enable_gm_security=1"));
  EXPECT_NE(std::string::npos, sink.text.find("[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() result: [1,9]"));
}

}  // namespace
}  // namespace webrtc
