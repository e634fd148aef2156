/*
 * Exercises the configuration manager through its public methods, with configuration documents
 * written as JSON text. A shared fixture freezes the clock, scripts the A/B draw, records event
 * reports and gives each test a fresh manager and a temporary directory. A document passes through
 * two steps: loading checks and stores it, and evaluation then rebuilds the value maps that reads
 * answer from. Tests that need the choice of source or the rollout bucket go through init, while
 * the others load and evaluate text directly. The settings texts, the engine's A/B list and the
 * hooks are global to the process, so the fixture resets them around every test.
 */
#include "client/config/zrtc_config_manager.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/config/city_hash.h"
#include "client/config/config_test_util.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/zrtc_ab_test.h"
#include "rtc_base/zrtc_global_callback.h"

namespace {

using zrtc::client::config_manager::ABOptimizationReason;
using zrtc::client::config_manager::CityHash64;
using zrtc::client::config_manager::SDKConfigManager;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;
namespace signal = zrtc::client::signal;

// The frozen present in whole seconds. Expiry times in the tests are written relative to it, so no
// result depends on the real date.
constexpr int64_t kNowSec = 1800000000;

// Encodes push payloads. Three bytes become four symbols of six bits each, and a shorter tail is
// padded with '=': the five bytes of [1,2] give one full group and a two-byte tail, eight symbols
// in all with one '=' at the end.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap to a huge number for
  // an empty or one-byte input and the loop would read past the end.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed. A byte such as 0xC3, which the push test
    // sends, would otherwise be sign-extended and overwrite the bits of its neighbours with ones.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(t[(v >> s) & 63]);
  }
  // One byte left over: its 8 bits fill two symbols, the missing low bits being zero. The byte
  // 0x41 gives the indexes 16 and 16, hence "QQ==".
  if (in.size() - i == 1) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += {t[(v >> 18) & 63], t[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    // Two bytes left over: 16 bits need three symbols, the last carrying two zero bits, and a
    // single '='.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {t[(v >> 18) & 63], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Holds the per-test state that the global hooks write to or read from. Tests wanting an untouched
// second manager create it locally instead of reusing m_.
class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook answers in microseconds and sits half a second past kNowSec. An expireTime equal to
    // kNowSec is therefore still good only if the comparison is made in whole seconds, which the
    // expiry test relies on.
    zrtc::common::setWallClockForTesting([] { return kNowSec * 1000000LL + 500000; });
    // Empty settings keep a text or path from counting as a source until a test sets one.
    signal::setSDKConfigString("");
    signal::setSDKConfigPath("");
    // The lambda reads draw_ at the moment of each draw, so a test can change the number between
    // two evaluations without installing the hook again.
    zrtc::client::config_manager::setABTestDrawForTesting([this] { return draw_; });
    // A stale value the next publication must replace.
    ABTestManager::load({{"ab_test17", true}});
    // Flattens one report into a row: index 0 is the tag, index 1 the code as text, and the
    // report's own texts start at index 2. The tests address columns by these positions.
    setGlobalEventReportCallback([this](const std::string& tag, int32_t code, std::vector<std::string>& texts) {
      events_.push_back({tag, std::to_string(code)});
      events_.back().insert(events_.back().end(), texts.begin(), texts.end());
    });
    m_.reset(new SDKConfigManager());
  }
  // The manager goes first, while the hooks it may call still exist. The draw and event hooks
  // capture this fixture, so they must be removed here, or a later call would reach a destroyed
  // object.
  void TearDown() override {
    m_.reset();
    setGlobalEventReportCallback(nullptr);
    ABTestManager::clear();
    zrtc::client::config_manager::setABTestDrawForTesting(nullptr);
    zrtc::common::setWallClockForTesting(nullptr);
    signal::setSDKConfigString("");
    signal::setSDKConfigPath("");
  }
  // Takes a document as the application's text and evaluates it.
  void evaluate(const std::string& doc) {
    // A failed ASSERT leaves only this helper, not the calling test: the document is then not
    // evaluated, and the test continues with the maps as they were.
    ASSERT_TRUE(m_->loadConfigString(doc)) << doc;
    // Reads change only at this step; loading by itself just replaces the stored document.
    m_->loadConfigJson();
  }

  TempDir dir_;
  std::unique_ptr<SDKConfigManager> m_;
  // The raw draw, 0 to 99. The manager's recorded random is one higher, so 0 here stands for a
  // random of 1.
  int draw_ = 0;
  // What the media engine's A/B list answers now, name by name.
  static std::map<std::string, bool> published() {
    std::map<std::string, bool> out;
    for (const auto& name : ABTestManager::ABTestName) {
      // Names for which the list has no value are left out, so a missing name can be told apart
      // from a published false.
      if (auto v = ABTestManager::getValue(name)) out[name] = *v;
    }
    return out;
  }
  // One row for each report, in the order they arrived.
  std::vector<std::vector<std::string>> events_;
};

// ---- Start-up and sources ------------------------------------------------------------------------------

TEST_F(ConfigManagerTest, FirstStartWithoutAnySource) {
  LogCapture log;
  m_->init(dir_.path());
  std::string postback = dir_.file("sdk_config_postback.json");
  // A missing postback file is logged as an error even on a first start, when there is nothing
  // wrong with the installation.
  EXPECT_EQ(log.severityOf(" open file fail:" + postback), rtc::LS_ERROR);
  EXPECT_EQ(m_->configSource(), 0);
  EXPECT_TRUE(m_->jsonConfig().is_null());
  // With no document, the answer comes from the built-in registry.
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "15");
  // Init also writes the share file, whose values are all texts, the boolean included.
  EXPECT_EQ(dir_.read("share_config.json"), "{\"beauty_effect_params\":\"" +
                                                g_rtc_config_vmap.at("beauty_effect_params").defaultValue +
                                                "\",\"enable_zaimanager\":\"true\"}");
  // There is one reason for each testable name even though no document described a test.
  EXPECT_EQ(m_->GetABTestInfo().size(), ABTestManager::ABTestName.size());
  EXPECT_EQ(m_->randomValue(), 0u);
  EXPECT_TRUE(log.contains("::init configDir:" + dir_.path()));
}

// The postback file is used only with an integer expireTime that is not in the past. Equal to the
// present second is still accepted and one second less is not. A fraction, a quoted number or a
// missing member counts as 0 and is refused with its own message, while -5 is a real integer and
// is refused as expired.
TEST_F(ConfigManagerTest, PostbackExpiryIsCheckedToTheSecond) {
  struct Case {
    std::string expire;
    bool taken;
    const char* log;
  } cases[] = {
      {std::to_string(kNowSec), true, nullptr},
      {std::to_string(kNowSec + 100), true, nullptr},
      {std::to_string(kNowSec - 1), false, " currentTime > expireTime"},
      {"-5", false, " currentTime > expireTime"},
      {"0", false, " expireTime == 0"},
      {"1.5e9", false, " expireTime == 0"},
      {"\"1900000000\"", false, " expireTime == 0"},
      {"", false, " expireTime == 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expire);
    TempDir dir;
    // An empty expire text leaves the member out altogether, which is the last case.
    std::string member = c.expire.empty() ? "" : ",\"expireTime\":" + c.expire;
    dir.write("sdk_config_postback.json", "{\"default\":{\"interval_getStats\":\"7\"}" + member + "}");
    // The application text gives a different value, so a refused postback file shows as source 2
    // with "8" and an accepted one as source 1 with "7".
    signal::setSDKConfigString("{\"default\":{\"interval_getStats\":\"8\"}}");
    SDKConfigManager m;
    LogCapture log;
    m.init(dir.path());
    EXPECT_EQ(m.configSource(), c.taken ? 1 : 2);
    EXPECT_EQ(m.getConfigString("interval_getStats"), c.taken ? "7" : "8");
    if (c.log) {
      EXPECT_EQ(log.severityOf(c.log), rtc::LS_ERROR);
    }
  }
}

TEST_F(ConfigManagerTest, SourceChoice) {
  // An application text that is not JSON still ends the choice: source 3 is not tried.
  dir_.write("app.json", "{\"default\":{\"interval_getStats\":\"9\"}}");
  // Any non-empty text claims source 2, even one that cannot be parsed; the valid file at the path
  // set below must then stay unread.
  signal::setSDKConfigString("not json");
  signal::setSDKConfigPath(dir_.file("app.json"));
  LogCapture log;
  m_->init(dir_.path());
  EXPECT_EQ(m_->configSource(), 2);
  EXPECT_TRUE(m_->jsonConfig().is_null());
  EXPECT_FALSE(log.contains("::loadLocalConfig path:" + dir_.file("app.json")));
  // No document was stored, so the read falls through to the registry.
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "15");

  // Sources other than the postback file ignore a past expireTime.
  signal::setSDKConfigString("");
  dir_.write("app.json", "{\"expireTime\":5,\"default\":{\"interval_getStats\":\"9\"}}");
  // A fresh manager, since m_ has already made its choice.
  SDKConfigManager m3;
  m3.init(dir_.path());
  EXPECT_EQ(m3.configSource(), 3);
  EXPECT_EQ(m3.getConfigString("interval_getStats"), "9");
  dir_.write("sdk_config.json", "{\"expireTime\":5,\"default\":{\"interval_getStats\":\"4\"}}");
  // Source 0 is sdk_config.json, and its past expireTime does not matter either.
  EXPECT_TRUE(m3.loadConfigFromSouce(0));
  EXPECT_EQ(m3.configSource(), 0);
  dir_.write("sdk_config.json", "[]");
  EXPECT_FALSE(m3.loadConfigFromSouce(7));  // any other number reads sdk_config.json too
  // The failed load did not record 7 as the source; the number changes only with a document that
  // was accepted.
  EXPECT_EQ(m3.configSource(), 0);
  EXPECT_EQ(m3.getConfigString("interval_getStats"), "9");  // loading alone changes no read
}

// Text and file must agree on what is valid. The default section has to be an object. Text after a
// NUL is ignored: the length 23 covers 14 characters of JSON, the NUL, "garbage" and the literal's
// own terminator. Bytes that are not UTF-8, nesting 5000 levels deep and a number too large for a
// double are refused.
TEST_F(ConfigManagerTest, DocumentValidityAndVersion) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"default\":[]}", false},
      {"[]", false},
      {"{\"default\":{}}", true},
      {"", false},
      {"{\"default\":{}", false},
      {std::string("{\"default\":{}}\0garbage", 23), true},
      {"{\"default\":{\"a\":\"\xff\"}}", false},
      {std::string(5000, '[') + std::string(5000, ']'), false},
      {"{\"default\":{\"interval_getStats\":1e999}}", false},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 10000 brackets of the nesting case do not flood a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 40));
    // A new manager per case, so that a document accepted earlier cannot affect the next result.
    SDKConfigManager m;
    EXPECT_EQ(m.loadConfigString(c.text), c.valid) << "text";
    dir_.write("doc.json", c.text);
    EXPECT_EQ(m.loadLocalConfig(dir_.file("doc.json"), false), c.valid);
  }
  // A configVer that is not a text does not make the document invalid, but it leaves the recorded
  // version as it was: empty here, and still "3" after the array below.
  EXPECT_TRUE(m_->loadConfigString("{\"configVer\":3,\"default\":{}}"));
  EXPECT_EQ(m_->configCurVer(), "");
  EXPECT_TRUE(m_->loadConfigString("{\"configVer\":\"3\",\"default\":{}}"));
  EXPECT_EQ(m_->configCurVer(), "3");
  EXPECT_TRUE(m_->loadConfigString("{\"configVer\":[1],\"default\":{}}"));
  EXPECT_EQ(m_->configCurVer(), "3");
  m_->loadConfigJson();
  EXPECT_TRUE(m_->defaultMap().empty());
}

TEST_F(ConfigManagerTest, DocumentsNeverReachTheLog) {
  dir_.write("sdk_config_postback.json",
             "{\"expireTime\":" + std::to_string(kNowSec + 9) + ",\"default\":{\"rtc_signal_server_host\":\"s3cr3t\"}}");
  LogCapture log;
  m_->init(dir_.path());
  // Confirms that the document with the marker was really loaded; otherwise the loop below would
  // pass with nothing to find.
  EXPECT_EQ(m_->configSource(), 1);
  for (const auto& l : log.lines()) {
    if (l.find("getConfigString key:") == 0) continue;  // the read itself logs the value
    EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
  }
}

TEST_F(ConfigManagerTest, RolloutBucket) {
  m_->setBaseInfo("deviceid", "d1");
  m_->setBaseInfo("sdkver", "2.0");
  m_->init(dir_.path());
  // The bucket is the hash of the device id followed directly by the SDK version, modulo 101, so
  // it runs from 0 to 100. For "d1" and "2.0" the hashed text is the five bytes "d12.0". Both must
  // be recorded before init.
  EXPECT_EQ(m_->randomValue(), CityHash64("d12.0", 5) % 101);
  SDKConfigManager none;
  none.setBaseInfo("sdkver", "2.0");
  none.init(dir_.path());
  // The version alone does not make a bucket: without a device id it stays 0.
  EXPECT_EQ(none.randomValue(), 0u);
}

TEST_F(ConfigManagerTest, BaseInformation) {
  // The name is given with a capital T here, but init records it under the lower-case key that
  // reads and filters use.
  signal::setUserDeviceInfo("deviceType", "tablet");
  m_->setBaseInfo("", "x");
  m_->setBaseInfo("deviceid", "");
  m_->init(dir_.path());
  EXPECT_EQ(m_->getBaseInfo("devicetype"), "tablet");
  EXPECT_EQ(m_->getBaseInfo("apptype"), "");
  EXPECT_EQ(m_->getBaseInfo(""), "");
  EXPECT_EQ(m_->getBaseInfo("deviceid"), "");
  EXPECT_EQ(m_->getBaseInfo("never"), "");
  // This setting also outlives the test and TearDown does not reset it, so it is emptied here.
  signal::setUserDeviceInfo("deviceType", "");
}

TEST_F(ConfigManagerTest, TextFiles) {
  LogCapture log;
  m_->deleteTextFile(dir_.file("missing"));
  // Deleting a file that does not exist is silent; only a real deletion is logged.
  EXPECT_TRUE(log.lines().empty());
  dir_.write("f", "x");
  m_->deleteTextFile(dir_.file("f"));
  EXPECT_TRUE(log.contains("File " + dir_.file("f") + " has been deleted."));
  EXPECT_FALSE(dir_.exists("f"));
  dir_.write("empty", "");
  // Reading an empty file leaves the caller's text untouched, so a caller that reuses a variable
  // can keep old content and must initialise it first.
  std::string text = "keep";
  m_->readTextFile(dir_.file("empty"), text);
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(m_->writeTextFile(dir_.file("w"), "abc"));
  m_->readTextFile(dir_.file("w"), text);
  EXPECT_EQ(text, "abc");
  // Writing does not create missing directories; it reports false.
  EXPECT_FALSE(m_->writeTextFile(dir_.file("no/such/dir/w"), "abc"));
  EXPECT_TRUE(m_->isTextFileExists(dir_.file("w")));
}

// ---- Reads -------------------------------------------------------------------------------------------

TEST_F(ConfigManagerTest, LookupChainAndItsLogLine) {
  m_->setBaseInfo("devicemodel", "A1");
  // The document gives overlapping values so that each stage of the lookup can win once. An empty
  // filter value does not end the search: beauty_effect_params goes on to the default section. For
  // enable_mas the A/B value beats the default section's "true", since 60 percent applies to every
  // draw.
  evaluate(
      "{\"default\":{\"interval_getStats\":30,\"beauty_effect_params\":\"fromDefault\",\"enable_mas\":\"true\"},"
      "\"filters\":[{\"filter_white\":[{}],\"config\":{\"interval_getStats\":50,\"beauty_effect_params\":\"\"}}],"
      "\"abTest\":[{\"percent\":60,\"config\":{\"enable_mas\":0}}]}");
  struct Case {
    const char* key;
    const char* value;
    // The stage that answered, as logged: 0 filter, 1 A/B test, 2 default section, 3 registry.
    // Unknown keys also report 3, with an empty value.
    int from;
  } cases[] = {
      {"interval_getStats", "50", 0},       {"beauty_effect_params", "fromDefault", 2},
      {"enable_mas", "false", 1},           {"event_report_enable", "1", 3},
      {"no_such_key", "", 3},               {"video_max_down_layer", "", 3},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(m_->getConfigString(c.key), c.value) << c.key;
    std::vector<std::string> lines = log.lines();
    // One read writes exactly one line, whichever stage answers.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("getConfigString key:") + c.key + " value:" + c.value +
                            " cfrom:" + std::to_string(c.from));
  }
  // The single-stage readers do not fall through: each looks in its own map and answers empty when
  // the key is not there.
  EXPECT_EQ(m_->readByFilter("interval_getStats"), "50");
  EXPECT_EQ(m_->readByDefault("interval_getStats"), "30");
  EXPECT_EQ(m_->readByAbTest("enable_mas"), "false");
  EXPECT_EQ(m_->readByAbTest("interval_getStats"), "");
  EXPECT_EQ(m_->readByConfigMap("interval_getStats"), "15");
  EXPECT_EQ(m_->readByConfigMap("no_such_key"), "");
  // Looking up an unknown key must not insert it, as operator[] on the map would.
  EXPECT_EQ(m_->filterMap().count("no_such_key"), 0u);
}

TEST_F(ConfigManagerTest, TypedGetters) {
  // The two getters parse differently. A long takes the leading decimal digits and stops, so "1e3"
  // gives 1 and "0x10" gives 0, while a float reads 1000 and 16. Text without a number, or one
  // past the 64-bit range such as 2^63, gives the long's default and an error line. The float
  // gives 0 for such text, not its default.
  struct Case {
    const char* text;
    long asLong;
    bool longErr;
    float asFloat;
  } cases[] = {
      {" 42", 42, false, 42.0f},  {"+7", 7, false, 7.0f},       {"-3", -3, false, -3.0f},
      {"12abc", 12, false, 12.0f}, {"1.9", 1, false, 1.9f},      {"0x10", 0, false, 16.0f},
      {"abc", -99, true, 0.0f},   {"true", -99, true, 0.0f},    {" ", -99, true, 0.0f},
      {"9223372036854775808", -99, true, 9223372036854775808.0f},
      {"0.25", 0, false, 0.25f},  {"1e3", 1, false, 1000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SDKConfigManager m;
    ASSERT_TRUE(m.loadConfigString(std::string("{\"default\":{\"tmxai_aec_ver\":\"") + c.text + "\"}}"));
    m.loadConfigJson();
    LogCapture log;
    EXPECT_EQ(m.getConfigLong("tmxai_aec_ver", -99), c.asLong);
    EXPECT_EQ(log.contains("get config err:"), c.longErr);
    EXPECT_FLOAT_EQ(m.getConfigFloat("tmxai_aec_ver", -5.0f), c.asFloat);
  }
  LogCapture log;
  // An empty value is not an error: both getters return the caller's default and nothing is
  // logged.
  EXPECT_EQ(m_->getConfigLong("tmxai_aec_ver", 11), 11);
  EXPECT_FALSE(log.contains("get config err:"));
  EXPECT_EQ(m_->getConfigFloat("tmxai_aec_ver", 2.5f), 2.5f);
  EXPECT_EQ(m_->getConfigLong("interval_getStats", 0), 15);
  ASSERT_TRUE(m_->loadConfigString("{\"default\":{\"tmxai_aec_ver\":\"1e999\"}}"));
  m_->loadConfigJson();
  // As a quoted text 1e999 passes the document check that refuses it as a bare number, and the
  // float getter then returns infinity.
  EXPECT_TRUE(std::isinf(m_->getConfigFloat("tmxai_aec_ver", 0)));
}

// ---- Default section and filters ---------------------------------------------------------------------

TEST_F(ConfigManagerTest, DefaultSectionValues) {
  // A boolean item takes only the texts "true" and "false", so "yes" and a bare true are refused
  // and recorded. Unknown names, including one that differs only in case, are dropped with no
  // record. Fractions are written with six decimals, 0.1 becoming "0.100000", while integers stay
  // plain. The largest unsigned 64-bit number comes out as "-1", since it is read as signed.
  evaluate(
      "{\"default\":{\"audio_fec\":\"false\",\"enable_mas\":\"yes\",\"video_rsfec\":true,"
      "\"Interval_getStats\":\"3\",\"unknown_key\":1,\"mas_reupgrade_growth_factor\":0.1,"
      "\"mas_audio_expand_threshold\":2,\"interval_getStats\":-4,\"event_report_enable\":\"true\","
      "\"beauty_effect_params\":null,\"network_signal_score\":[1],\"interval_getStats_ex\":18446744073709551615}}");
  // These are copies, so indexing a missing key below inserts only into the copy.
  auto d = m_->defaultMap();
  auto e = m_->errorMap();
  EXPECT_EQ(d["audio_fec"], "false");
  EXPECT_EQ(d.count("enable_mas"), 0u);
  // The record's key is the section in brackets plus the item name, and the value is JSON, so a
  // text keeps its quotes.
  EXPECT_EQ(e["[default]-enable_mas"], "\"yes\"");
  EXPECT_EQ(e["[default]-video_rsfec"], "true");
  // A refused value leaves the item as if the document had not named it.
  EXPECT_EQ(m_->getConfigString("video_rsfec"), g_rtc_config_vmap.at("video_rsfec").defaultValue);
  EXPECT_EQ(d.count("Interval_getStats"), 0u);
  EXPECT_EQ(e.count("[default]-Interval_getStats"), 0u);
  EXPECT_EQ(d.count("unknown_key"), 0u);
  EXPECT_EQ(d["mas_reupgrade_growth_factor"], "0.100000");
  EXPECT_EQ(d["mas_audio_expand_threshold"], "2");
  EXPECT_EQ(d["interval_getStats"], "-4");
  EXPECT_EQ(e["[default]-event_report_enable"], "\"true\"");
  EXPECT_EQ(d["beauty_effect_params"], "");  // a string item takes the empty text
  EXPECT_EQ(d["network_signal_score"], "");
  EXPECT_EQ(d["interval_getStats_ex"], "-1");
  // An error record stays after a later document corrects the value.
  evaluate("{\"default\":{\"enable_mas\":\"true\"}}");
  EXPECT_EQ(m_->errorMap()["[default]-enable_mas"], "\"yes\"");
  EXPECT_EQ(m_->getConfigString("enable_mas"), "true");
}

// A matching white list applies the entry even when the black list matches too. Failing that, a
// matching black list blocks it. An entry with only a black list applies when that list does not
// match, and one with neither list, or with an empty white list, does not apply.
TEST_F(ConfigManagerTest, FilterEntriesAgainstBaseInformation) {
  // One matching set is enough for a list, but inside a set every condition must hold. An empty
  // set has no condition to fail: in the white list it admits everyone and in the black list it
  // excludes everyone. Elements that are not objects are passed over, and a condition must be an
  // array of texts, not a single text.
  struct Case {
    const char* name;
    // Recorded before evaluation, and compared with regard to case. A key that was never recorded
    // matches nothing, not even a condition listing the empty text.
    std::map<std::string, std::string> base;
    // Versions compare by number, ignoring a leading v or a -SNAPSHOT suffix, and < and > are
    // strict. A percent condition on an id takes the last two digits: 1234 gives 34, which is
    // below 35 but not below 34. The remainder keeps its sign, so -7 is below 0. An id too long
    // for 64 bits never matches, even at 100.
    std::string filters;
    const char* value;  // of audio_fec after evaluation; "" means the entry did not apply
  } cases[] = {
      {"no lists", {}, "[{\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"white empty set", {}, "[{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"black empty set", {}, "[{\"filter_black\":[{}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"black other", {{"osver", "11"}}, "[{\"filter_black\":[{\"osver\":[\"12\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"white readmits", {{"devicemodel", "A1"}, {"osver", "12"}},
       "[{\"filter_white\":[{\"devicemodel\":[\"A1\"]}],\"filter_black\":[{\"osver\":[\"12\"]}],\"config\":{\"audio_fec\":\"false\"}}]",
       "false"},
      {"black excludes", {{"devicemodel", "B2"}, {"osver", "12"}},
       "[{\"filter_white\":[{\"devicemodel\":[\"A1\"]}],\"filter_black\":[{\"osver\":[\"12\"]}],\"config\":{\"audio_fec\":\"false\"}}]",
       ""},
      {"string not array", {{"devicemodel", "A1"}}, "[{\"filter_white\":[{\"devicemodel\":\"A1\"}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"empty list", {}, "[{\"filter_white\":[],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"not an array", {}, "{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"false\"}}", ""},
      {"later entry wins", {},
       "[{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"false\"}},{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"true\"}}]",
       "true"},
      {"sets: any", {{"devicemodel", "A1"}}, "[{\"filter_white\":[3,{\"devicemodel\":[\"X\"]},{\"devicemodel\":[\"A1\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"set: all", {{"devicemodel", "A1"}}, "[{\"filter_white\":[{\"devicemodel\":[\"A1\"],\"osver\":[\"1\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"absent base", {}, "[{\"filter_white\":[{\"appid\":[\"\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"case sensitive", {{"devicemodel", "a1"}}, "[{\"filter_white\":[{\"devicemodel\":[\"A1\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"sdkver snapshot ge", {{"sdkver", "2.5.1-SNAPSHOT"}}, "[{\"filter_white\":[{\"sdkver\":[\"2.5.1\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"sdkver v gt", {{"sdkver", "v2.5.1"}}, "[{\"filter_white\":[{\"sdkver\":[\">2.5.0\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"sdkver lt", {{"sdkver", "2.5.1"}}, "[{\"filter_white\":[{\"sdkver\":[\"<2.6\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"sdkver not lt", {{"sdkver", "2.5.1"}}, "[{\"filter_white\":[{\"sdkver\":[\"<2.5.1\",\">2.5.1\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"dscore gt", {{"dscore", "75"}}, "[{\"filter_white\":[{\"dscore\":[\">70\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"dscore not lt", {{"dscore", "75"}}, "[{\"filter_white\":[{\"dscore\":[\"<70\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"dscore vs abc", {{"dscore", "75"}}, "[{\"filter_white\":[{\"dscore\":[\">abc\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"userroomid pct", {{"userroomid", "1234"}}, "[{\"filter_white\":[{\"userroomid_percent\":[\"35\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"userroomid pct edge", {{"userroomid", "1234"}}, "[{\"filter_white\":[{\"userroomid_percent\":[\"34\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"negative roomid", {{"roomid", "-7"}}, "[{\"filter_white\":[{\"roomid_percent\":[\"0\"]}],\"config\":{\"audio_fec\":\"false\"}}]", "false"},
      {"roomid absent", {}, "[{\"filter_white\":[{\"roomid_percent\":[\"100\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"roomid huge", {{"roomid", "99999999999999999999"}}, "[{\"filter_white\":[{\"roomid_percent\":[\"100\"]}],\"config\":{\"audio_fec\":\"false\"}}]", ""},
      {"bad value", {}, "[{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"nope\"}}]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SDKConfigManager m;
    for (const auto& kv : c.base) m.setBaseInfo(kv.first, kv.second);
    ASSERT_TRUE(m.loadConfigString("{\"default\":{},\"filters\":" + c.filters + "}"));
    m.loadConfigJson();
    auto f = m.filterMap();
    // An absent key and an empty value look the same here; the table uses "" for both.
    EXPECT_EQ(f.count("audio_fec") ? f["audio_fec"] : "", c.value);
  }
  // The bad value once more, now to show that the entry did apply and its value was refused, which
  // the empty result in the table cannot tell.
  SDKConfigManager m;
  ASSERT_TRUE(m.loadConfigString("{\"default\":{},\"filters\":[{\"filter_white\":[{}],\"config\":{\"audio_fec\":\"nope\"}}]}"));
  m.loadConfigJson();
  EXPECT_EQ(m.errorMap()["[filters]-audio_fec"], "\"nope\"");
}

TEST_F(ConfigManagerTest, PercentConditionUsesTheBucket) {
  // Find a device id whose bucket is above 0.
  std::string device;
  uint32_t bucket = 0;
  // Stops at the first non-zero bucket. Zero would spoil the table below, because it means no
  // device id, and bucket - 1 would wrap around in unsigned arithmetic.
  for (int i = 0; bucket == 0; ++i) {
    device = "dev" + std::to_string(i);
    std::string bytes = device + "1.0";
    bucket = CityHash64(bytes.data(), bytes.size()) % 101;
  }
  // The comparison is inclusive: the device's own bucket holds and one less does not. The percent
  // must be a text of digits, so a bare 30 is refused.
  struct Case {
    std::string percent;
    bool holds;
  } cases[] = {{"\"" + std::to_string(bucket) + "\"", true}, {"\"" + std::to_string(bucket - 1) + "\"", false},
               {"\"100\"", true}, {"\"0\"", false}, {"30", false}, {"\"abc\"", false}, {"\"\"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    TempDir dir;
    SDKConfigManager m;
    m.setBaseInfo("deviceid", device);
    m.setBaseInfo("sdkver", "1.0");
    // Passed as the application's text so that init itself loads it: init is what computes the
    // bucket, which evaluating a document directly would leave at 0.
    signal::setSDKConfigString("{\"default\":{},\"filters\":[{\"filter_white\":[{\"percent\":[" + c.percent +
                               "]}],\"config\":{\"audio_fec\":\"false\"}}]}");
    m.init(dir.path());
    EXPECT_EQ(m.randomValue(), bucket);
    EXPECT_EQ(m.filterMap().count("audio_fec"), c.holds ? 1u : 0u);
  }
  // Without a device id the bucket is 0 and no percent holds.
  TempDir dir;
  SDKConfigManager m;
  signal::setSDKConfigString(
      "{\"default\":{},\"filters\":[{\"filter_white\":[{\"percent\":[\"100\"]}],\"config\":{\"audio_fec\":\"false\"}}]}");
  m.init(dir.path());
  EXPECT_TRUE(m.filterMap().empty());
}

// ---- A/B tests -----------------------------------------------------------------------------------------

TEST_F(ConfigManagerTest, DrawsGiveGroupsByPercent) {
  // Up to 50 percent, the first share of draws gets the configured value and an equally large
  // second share is the control group, a member with the opposite value. With 10 percent, 1 to 10
  // is true, 11 to 20 is false but counted, and 21 on is outside. Above 50 there is no room for a
  // control group, so everyone gets the value and no one is a member. Zero or less gives it to no
  // one.
  struct Case {
    int percent;
    int random;  // 1..100
    bool value;
    bool member;
  } cases[] = {{10, 1, true, true},    {10, 10, true, true},   {10, 11, false, true}, {10, 20, false, true},
               {10, 21, false, false}, {10, 100, false, false}, {60, 99, true, false}, {51, 1, true, false},
               {0, 1, false, false},   {-3, 1, false, false},   {50, 100, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + "/" + std::to_string(c.random));
    // The manager adds one to the draw, so the table's 1 to 100 is shifted back.
    draw_ = c.random - 1;
    // The same manager is used for all cases, since each evaluation draws again and replaces the
    // previous term.
    evaluate("{\"default\":{},\"abTest\":[{\"percent\":" + std::to_string(c.percent) +
             ",\"config\":{\"enable_mas\":1}}]}");
    std::vector<ABOptimizationReason> r = m_->GetABTestInfo();
    ASSERT_EQ(r.size(), ABTestManager::ABTestName.size());
    // Reasons follow the order of ABTestName; position 4 belongs to enable_mas.
    EXPECT_EQ(r[4].inABTest, c.member);
    EXPECT_EQ(r[4].value, c.value);
    EXPECT_EQ(m_->getConfigString("enable_mas"), c.value ? "true" : "false");
    // The whole list is replaced at publication, so the stale ab_test17 from SetUp must be gone.
    EXPECT_EQ(published(), (std::map<std::string, bool>{{"enable_mas", c.value}}));
    // The term is kept even when the percent gives no one the value, as with 0 and -3.
    EXPECT_EQ(m_->abTestMap()["enable_mas"].random, c.random);
  }
}

// An entry whose percent is -1, absent or written as 10.0 leaves no term. This device counts as
// android, so a device_type list must name android; an empty list admits no one. Values have to be
// integers, any non-zero one meaning true, and a bare true is refused.
TEST_F(ConfigManagerTest, AbEntriesRefusedOrKept) {
  m_->setBaseInfo("sdkver", "2.5.1");
  LogCapture log;
  draw_ = 0;
  evaluate(
      "{\"default\":{},\"filters\":[{\"filter_white\":[{}],\"config\":{\"video_rsfec\":\"true\"}}],\"abTest\":["
      "{\"percent\":-1,\"config\":{\"ab_test15\":1}},"
      "{\"config\":{\"ab_test15\":1}},"
      "{\"percent\":10.0,\"config\":{\"ab_test15\":1}},"
      "{\"percent\":60,\"config\":{\"audio_fec\":0,\"enable_tmxopus_all\":true,\"ab_test16\":5}},"
      "{\"percent\":60,\"config\":{\"audio_fec\":1}},"
      "{\"percent\":60,\"filter\":{\"device_type\":[]},\"config\":{\"ab_test17\":1}},"
      "{\"percent\":60,\"filter\":{\"device_type\":[\"ios\"]},\"config\":{\"ab_test17\":1}},"
      "{\"percent\":60,\"filter\":{\"device_type\":[\"ios\",\"android\"]},\"config\":{\"enable_mas\":1}},"
      "{\"percent\":60,\"filter\":{\"sdkver\":\">9.0\"},\"config\":{\"loss_based_bwe_enable\":1}},"
      "{\"percent\":60,\"filter\":{\"sdkver\":\">2.0\",\"appid\":\"app\"},\"config\":{\"enable_limited_avsync\":1}},"
      "{\"percent\":60,\"config\":{\"video_rsfec\":1,\"event_report_enable\":1}},"
      "7]}");
  EXPECT_EQ(log.count(" loadABFilter Error:"), 3);
  EXPECT_EQ(log.count(" Match Error:"), 2);
  EXPECT_TRUE(log.contains(" loadABFilter Failed: UnMatch AbFilter:{\"sdkver\":\">9.0\"}"));
  auto terms = m_->abTestMap();
  EXPECT_EQ(terms.count("ab_test15"), 0u);
  EXPECT_EQ(terms.count("ab_test17"), 0u);
  EXPECT_EQ(terms.count("loss_based_bwe_enable"), 0u);
  EXPECT_FALSE(terms["audio_fec"].configValue);  // the earlier entry wins
  EXPECT_TRUE(terms["ab_test16"].configValue);
  // The appid of a filter does not decide whether the entry is taken. None is recorded here, yet
  // the term exists and carries the appid along.
  EXPECT_EQ(terms["enable_limited_avsync"].filterAppid, "app");
  EXPECT_EQ(m_->errorMap()["[abTest]-enable_tmxopus_all"], "true");
  // A term is made for any registry item, but only testable names get a published value.
  EXPECT_TRUE(log.contains(" ABFilter:event_report_enable OutABTest Percent:60 Value1"));
  auto values = m_->abTestValueMap();
  EXPECT_EQ(values.count("event_report_enable"), 0u);  // not a testable name
  EXPECT_EQ(values["enable_mas"], true);
  // A filter value takes the name out of the test; lookups answer the filter's text.
  EXPECT_EQ(values["video_rsfec"], false);
  EXPECT_EQ(m_->GetABTestInfo()[1].inABTest, false);
  EXPECT_EQ(m_->GetABTestInfo()[1].value, false);
  EXPECT_EQ(m_->getConfigString("video_rsfec"), "true");
  EXPECT_TRUE(log.contains(" Key:video_rsfec Percent:60 Random:1 Match Filter Value:00"));
  EXPECT_TRUE(log.contains(" Key:ab_test17 AbTest Not Config Value:00"));
}

TEST_F(ConfigManagerTest, AbPublicationLifecycle) {
  EXPECT_TRUE(m_->GetABTestInfo().empty());
  evaluate("{\"default\":{}}");
  auto r = m_->GetABTestInfo();
  ASSERT_EQ(r.size(), ABTestManager::ABTestName.size());
  for (const auto& x : r) EXPECT_FALSE(x.inABTest || x.value);
  EXPECT_TRUE(published().empty());  // the stale value is gone: an empty list was loaded
  // A value is planted again so that the clearing on leave can be observed.
  ABTestManager::load({{"ab_test17", true}});
  m_->onLeaveRoomCleanABTest();
  EXPECT_EQ(ABTestManager::getValue("ab_test17"), std::nullopt);  // the list was cleared
  EXPECT_TRUE(m_->GetABTestInfo().empty());
  // A device_type element that is not a string aborts the section but keeps what came before.
  LogCapture log;
  evaluate("{\"default\":{},\"abTest\":[{\"percent\":60,\"config\":{\"ab_test15\":1}},"
           "{\"percent\":60,\"filter\":{\"device_type\":[1]},\"config\":{\"ab_test16\":1}},"
           "{\"percent\":60,\"config\":{\"ab_test17\":1}}]}");
  EXPECT_TRUE(log.contains(" loadConfigByABTest exception:"));
  // Only the first entry made a term; the exception also cost the valid third entry, which was
  // never reached.
  EXPECT_EQ(m_->abTestMap().size(), 1u);
}

TEST_F(ConfigManagerTest, JoinRedrawsAndReports) {
  m_->setBaseInfo("appid", "a1");
  m_->init(dir_.path());
  // Set after init, so the document reaches the manager only through the explicit load below.
  signal::setSDKConfigString(
      "{\"default\":{\"beauty_effect_params\":\"x,y\",\"interval_getStats\":\"3\"},"
      "\"filters\":[{\"filter_white\":[{\"userroomid\":[\"u1\"]}],\"config\":{\"audio_fec\":\"false\"}}]}");
  ASSERT_TRUE(m_->loadConfigFromSouce(2));
  m_->setBaseInfo("userroomid", "u1");
  events_.clear();
  // Joining evaluates the stored document. The filter on userroomid could not match any earlier,
  // because the id has only just been recorded.
  m_->onJoinRoomAndReRandomABTest();
  EXPECT_EQ(m_->getConfigString("audio_fec"), "false");  // base information recorded before the join counts
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0][0], "profileEvent");
  EXPECT_EQ(events_[0][1], "0");
  EXPECT_EQ(events_[0][2], "1004");
  EXPECT_EQ(events_[0][3], "sdkConfig");
  // The source number as text; 2 is the application's text.
  EXPECT_EQ(events_[0][4], "2");
  // Every comma of the document becomes a semicolon, those inside values included, so "x,y" is
  // reported as "x;y". The keys come out sorted, which puts config before filter_white.
  EXPECT_EQ(events_[0][5],
            "{\"default\":{\"beauty_effect_params\":\"x;y\";\"interval_getStats\":\"3\"};\"filters\":[{\"config\":{"
            "\"audio_fec\":\"false\"};\"filter_white\":[{\"userroomid\":[\"u1\"]}]}]}");
  EXPECT_GE(m_->loadTimeMs(), 0.0);
}

// The weak-device downgrade reads its switch through the value chain: a document can set it now that the
// registry has its row (a key the registry lacks is skipped by the loaders).
TEST_F(ConfigManagerTest, DowngradeSwitchIsReadFromTheDocument) {
  signal::setSDKConfigString("{\"default\":{}}");
  m_->init(dir_.path());
  EXPECT_EQ(m_->getConfigString("low_machine_downgrade_enable"), "false");
  signal::setSDKConfigString("{\"default\":{\"low_machine_downgrade_enable\":\"true\"}}");
  // Both managers go through the same init; only the document differs, so the changed answer must
  // come from it.
  SDKConfigManager on;
  on.init(dir_.path());
  EXPECT_EQ(on.getConfigString("low_machine_downgrade_enable"), "true");
}

TEST_F(ConfigManagerTest, DeviceProfileReportedOnceWhenEnabled) {
  signal::setSDKConfigString("{\"default\":{\"machine_per_identy_config_enable\":\"true\"}}");
  m_->init(dir_.path());
  // The score is recorded as base information, which lets filters test it with dscore conditions.
  EXPECT_EQ(m_->getBaseInfo("dscore"), "70");
  EXPECT_EQ(m_->getDeviceScore(), 70);
  EXPECT_FALSE(m_->lowMachineDowngraded());
  EXPECT_EQ(m_->getConfigString("max_desktop_frame_fps"), "6");
  m_->onJoinRoomAndReRandomABTest();
  m_->onJoinRoomAndReRandomABTest();
  // Two joins give three rows: the device score goes out once, with the first join, and the
  // configuration with each.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], (std::vector<std::string>{"profileEvent", "0", "1004", "deviceScore", "70.000000", "|||||0"}));
  EXPECT_EQ(events_[1][3], "sdkConfig");
  EXPECT_EQ(events_[2][3], "sdkConfig");
  signal::setSDKConfigString("{\"default\":{}}");
  SDKConfigManager plain;
  plain.init(dir_.path());
  // Without the switch the score is not recorded for filters, though getDeviceScore still answers.
  EXPECT_EQ(plain.getBaseInfo("dscore"), "");
  EXPECT_EQ(plain.getDeviceScore(), 70);
  events_.clear();
  // Printing the summary sends the configuration report by itself, with no join needed.
  plain.printConfigInfo();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0][4], "2");
}

// ---- Device capability -------------------------------------------------------------------------------

TEST_F(ConfigManagerTest, CapabilityFile) {
  m_->init(dir_.path());
  LogCapture log;
  // Text after the closing brace is tolerated here.
  dir_.write("dev_cap.json", "{\"encoderH265Supported\":true} trailing");
  m_->loadDeviceCapability();
  // Lookups use short names of their own; the member names of the file are not accepted as keys.
  EXPECT_TRUE(m_->getDeviceCapabilityByKey("encoder_h265"));
  EXPECT_FALSE(m_->getDeviceCapabilityByKey("encoderH265Supported"));
  EXPECT_FALSE(m_->getDeviceCapabilityByKey("decoder_h265"));
  // The members are applied one after another, so the wrong type of hardwareAecSupported stops the
  // reading midway. The two before it take effect, and superResolutionSupported keeps its old
  // false although the file says true.
  dir_.write("dev_cap.json", "{\"encoderH265Supported\":false,\"decoderH265Supported\":true,\"hardwareAecSupported\":\"yes\",\"superResolutionSupported\":true}");
  m_->loadDeviceCapability();
  EXPECT_TRUE(log.contains("loadDeviceCapability exception: "));
  EXPECT_FALSE(m_->getDeviceCapabilityByKey("encoder_h265"));
  EXPECT_TRUE(m_->getDeviceCapabilityByKey("decoder_h265"));
  EXPECT_FALSE(m_->getDeviceCapabilityByKey("super_resolution"));
  // Text that cannot be parsed changes nothing, so the decoder flag from the previous file
  // survives each round.
  for (const std::string& bad : {std::string(), std::string("{"), std::string("not json"), std::string(1000, '[')}) {
    dir_.write("dev_cap.json", bad);
    m_->loadDeviceCapability();
    EXPECT_TRUE(m_->getDeviceCapabilityByKey("decoder_h265"));
  }
  // Saving writes all four flags from memory, including those that were never read successfully.
  ASSERT_TRUE(m_->saveDeviceCapability());
  EXPECT_EQ(dir_.read("dev_cap.json"),
            "{\n    \"decoderH265Supported\": true,\n    \"encoderH265Supported\": false,\n"
            "    \"hardwareAecSupported\": false,\n    \"superResolutionSupported\": false\n}");
}

// ---- Push --------------------------------------------------------------------------------------------

TEST_F(ConfigManagerTest, PushStoresAndReloads) {
  m_->init(dir_.path());
  // The accented letter checks that bytes beyond ASCII survive decoding and storing unescaped.
  std::string doc = "{\"expireTime\":" + std::to_string(kNowSec + 60) +
                    ",\"default\":{\"interval_getStats\":\"9\",\"b\":\"\xc3\xa9\"}}";
  EXPECT_TRUE(m_->onSDKConfigChanged(base64(doc)));
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "9");
  EXPECT_EQ(m_->configSource(), 1);
  // The file holds the document written out anew, with sorted keys and no spaces, not the pushed
  // bytes.
  EXPECT_EQ(dir_.read("sdk_config_postback.json"),
            "{\"default\":{\"b\":\"\xc3\xa9\",\"interval_getStats\":\"9\"},\"expireTime\":" +
                std::to_string(kNowSec + 60) + "}");
  // Stored but refused on reload: reported as a failure, the previous document stays in force.
  EXPECT_FALSE(m_->onSDKConfigChanged(base64("{\"default\":{\"interval_getStats\":\"5\"}}")));
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "9");
  // The file was already replaced before the reload refused it for its missing expireTime, so file
  // and memory now differ.
  EXPECT_EQ(dir_.read("sdk_config_postback.json"), "{\"default\":{\"interval_getStats\":\"5\"}}");
  std::string before = dir_.read("sdk_config_postback.json");
  for (const std::string& bad : {std::string(), base64("[1,2]"), base64("\"text\""), std::string("!!!!"),
                                 base64("{\"a\":1}").substr(0, 4) + "\n" + base64("{\"a\":1}").substr(4)}) {
    LogCapture log;
    EXPECT_FALSE(m_->onSDKConfigChanged(bad));
    EXPECT_TRUE(log.contains("updateSDKConfigFile isValidConfigJson false"));
    EXPECT_TRUE(log.contains("saveSDKConfigFileByBase64 failed"));
  }
  // The document is checked before anything is written, so none of the bad payloads touched the
  // file.
  EXPECT_EQ(dir_.read("sdk_config_postback.json"), before);
}

TEST_F(ConfigManagerTest, StoreThatCannotWriteReportsFailure) {
  m_->init(dir_.path() + "/missing-dir");
  // The document itself is valid, so the failure comes from the directory that does not exist.
  EXPECT_FALSE(m_->saveSDKConfigFileByBase64(base64("{\"default\":{}}")));
  EXPECT_FALSE(m_->onSDKConfigChanged(base64("{\"default\":{}}")));
}

}  // namespace

namespace {

// Readers on several threads see whole maps while evaluations, pushes and joins rebuild them.
TEST_F(ConfigManagerTest, ReadsDuringEvaluationSeeWholeValues) {
  m_->init(dir_.path());
  std::atomic<bool> stop{false};
  // The threads count wrong values here, and the test thread checks the total once they have
  // ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::string v = m_->getConfigString("interval_getStats");
        // The registry's "15" is allowed beside the two document values; an empty or mixed text
        // would mean a read in the middle of a rebuild.
        if (v != "15" && v != "21" && v != "22") ++bad;
        m_->GetABTestInfo();
        m_->getConfigLong("audio_fec", 0);
        m_->getBaseInfo("roomid");
      }
    });
  for (int i = 0; i < 30; ++i) {
    // The value alternates between "21" and "22" so that each round really changes the map under
    // the readers.
    ASSERT_TRUE(m_->loadConfigString("{\"default\":{\"interval_getStats\":\"" + std::to_string(21 + i % 2) +
                                     "\"},\"abTest\":[{\"percent\":10,\"config\":{\"audio_fec\":1}}]}"));
    m_->setBaseInfo("roomid", std::to_string(i));
    // The join is what evaluates the text just loaded, and it also draws and publishes the A/B
    // values again.
    m_->onJoinRoomAndReRandomABTest();
  }
  m_->onSDKConfigChanged(base64("{\"expireTime\":" + std::to_string(kNowSec + 5) +
                                ",\"default\":{\"interval_getStats\":\"22\"}}"));
  // Must be set before the joins, as the readers loop until they see it. They hold references to
  // the locals and use m_, so they have to end before the test does.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "22");
}

}  // namespace
