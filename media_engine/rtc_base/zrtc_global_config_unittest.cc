/*
 * Tests a configuration object that asks an installable getter for a text per key, parses each
 * text by the rule of its kind, and keeps the built-in default when the text is rejected. The
 * parsing rules are tested first on their own, then the key table is compared with a tab-separated
 * fixture, and the remaining tests build config objects against a fake getter. That fake records
 * each lookup, so tests can check which keys are read, in which order and when. Getter, log sink,
 * dead-lock hook and singleton are process-wide state, which the fixture sets up before and clears
 * after each test. Within a test, answers must be set before the config is built or re-read, since
 * most values are a snapshot.
 */
#include "rtc_base/zrtc_global_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc_global_config_unittest {
namespace {

// A configuration getter answering from a map (or one text for every key) and recording every lookup.
class FakeConfig {
 public:
  // The installed getter holds a raw pointer to this object, so it has to be removed before the
  // object dies; the fixture's TearDown does that first.
  void Install() {
    setGlobalConfigValueGetter([this](const std::string& key) { return Get(key); });
  }
  void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }
  void AnswerEverything(const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    everything_ = value;
    answer_everything_ = true;
  }
  // Moves the log out and leaves it empty, so a test can call this once to drop the constructor's
  // lookups and again to see just what a later step asked for.
  std::vector<std::string> TakeLookups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lookups_);
  }

 private:
  // Records the key before searching, so lookups of keys without an answer are counted too. A key
  // that was never set gets an empty text, which the parsers reject, so its field keeps the
  // default. The lock is needed because some tests look keys up from several threads.
  std::string Get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    lookups_.push_back(key);
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    return answer_everything_ ? everything_ : std::string();
  }

  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> lookups_;
  std::string everything_;
  bool answer_everything_ = false;
};

// Collects log messages so tests can check what was logged. It is registered by pointer and must
// be unregistered before it is destroyed.
class CapturingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(message);
  }
  // Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
  int Count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  // Public because the pacing test locks it from outside while emptying the lines between cases.
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The dead-lock hook is given a plain function with no pointer to the fixture, so its calls land
// in a global. It outlives each test, which is why SetUp clears it.
std::vector<bool> g_dead_lock_switch_calls;
void RecordDeadLockSwitch(bool on) { g_dead_lock_switch_calls.push_back(on); }

class ZRtcGlobalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the next line changes the level, or TearDown would restore the wrong
    // one.
    saved_severity_ = rtc::LogMessage::GetLogToDebug();
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    rtc::LogMessage::LogToSystemLog(false);
    rtc::LogMessage::AddLogToStream(&sink_);
    g_dead_lock_switch_calls.clear();
    // Installed before a test builds a config, because the constructor itself reports the switch
    // state through this hook.
    ZRtcGlobalConfig::SetDeadLockMonitorSwitch(&RecordDeadLockSwitch);
  }
  // Undoes SetUp and whatever the test installed. The getter and the sink both point into this
  // fixture, so they are detached here, while its members still exist. Resetting the singleton
  // makes the next test that asks for it build a fresh one rather than inherit this test's
  // answers.
  void TearDown() override {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    ZRtcGlobalConfig::SetDeadLockMonitorSwitch(nullptr);
    rtc::LogMessage::RemoveLogToStream(&sink_);
    rtc::LogMessage::LogToSystemLog(true);
    rtc::LogMessage::LogToDebug(saved_severity_);
  }

  // Linear search of the key table by name. An unknown key records a test failure and returns the
  // first row, so the caller still gets a valid reference and the test runs on to report the
  // failure.
  const ZRtcGlobalConfigKeyInfo& Info(const std::string& key) {
    for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) {
      if (kZRtcGlobalConfigKeys[i].key == key) return kZRtcGlobalConfigKeys[i];
    }
    ADD_FAILURE() << "no key " << key;
    return kZRtcGlobalConfigKeys[0];
  }
  // Reads a field as text through the reader in its table row. Some rows have a null reader, so
  // this may be called only for keys that are kept in a field.
  std::string Value(const ZRtcGlobalConfig& config, const std::string& key) { return Info(key).value(config); }

  FakeConfig fake_;
  CapturingSink sink_;
  rtc::LoggingSeverity saved_severity_ = rtc::LS_INFO;
};

// Groups the kinds that share the boolean reading rule and a boolean field. BoolAsInt32 is left
// out because it reads a boolean but stores an integer; callers treat it separately.
bool IsBoolKind(const std::string& kind) {
  return kind == "Bool" || kind == "AtomicBool" || kind == "RelaxedBool" || kind == "OverrideBool";
}
// Int64AsBool is left out for the same reason: its text follows the integer rule, but its field
// prints as true or false.
bool IsIntKind(const std::string& kind) {
  return kind == "Int32" || kind == "Int64" || kind == "Int64In32" || kind == "OverrideInt64";
}
bool IsDoubleKind(const std::string& kind) { return kind == "Double" || kind == "OverrideDouble"; }

// ---- the reading rules ----

TEST(ZRtcConfigRulesTest, Bool) {
  struct Case {
    const char* text;
    bool accepted;
    bool value;
  } cases[] = {
      {"true", true, true}, {"false", true, false}, {"True", false, false}, {"FALSE", false, false},
      {"1", false, false},  {"0", false, false},    {"", false, false},     {" true", false, false},
      {"true ", false, false}, {"yes", false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the listed value. For \"true\" it starts false, so a parser that
    // reports success without writing is caught; for a rejected text it starts true and must still
    // be true afterwards.
    bool out = !c.value;
    EXPECT_EQ(zrtc_config_rules::ParseBool(c.text, &out), c.accepted) << c.text;
    EXPECT_EQ(out, c.accepted ? c.value : !c.value) << c.text;
  }
}

TEST(ZRtcConfigRulesTest, Integers) {
  // The same texts go through both integer parsers. 2147483648 shows the difference: it fits 64
  // bits and is accepted there, but is one above the 32-bit maximum and must be rejected by
  // ParseInt32.
  struct Case {
    const char* text;
    bool int64_ok;
    int64_t int64_value;
    bool int32_ok;
  } cases[] = {
      {"0", true, 0, true},
      {"5", true, 5, true},
      {"007", true, 7, true},
      {"-1", true, -1, true},
      {"-0", true, 0, true},
      {"2147483647", true, 2147483647LL, true},
      {"2147483648", true, 2147483648LL, false},
      {"-2147483648", true, -2147483648LL, true},
      {"-2147483649", true, -2147483649LL, false},
      {"9223372036854775807", true, INT64_MAX, false},
      {"-9223372036854775808", true, INT64_MIN, false},
      {"9223372036854775808", false, 0, false},
      {"-9223372036854775809", false, 0, false},
      {"+5", false, 0, false},
      {" 5", false, 0, false},
      {"5 ", false, 0, false},
      {"5.0", false, 0, false},
      {"5e2", false, 0, false},
      {"0x10", false, 0, false},
      {"-", false, 0, false},
      {"--5", false, 0, false},
      {"- 5", false, 0, false},
      {"", false, 0, false},
      {"abc", false, 0, false},
      {"12ms", false, 0, false},
      {"true", false, 0, false},
  };
  for (const Case& c : cases) {
    // 4242 is in no row of the table, so finding it afterwards proves that a rejected text left
    // the output untouched.
    int64_t v64 = 4242;
    EXPECT_EQ(zrtc_config_rules::ParseInt64(c.text, &v64), c.int64_ok) << c.text;
    EXPECT_EQ(v64, c.int64_ok ? c.int64_value : 4242) << c.text;
    int32_t v32 = 4242;
    EXPECT_EQ(zrtc_config_rules::ParseInt32(c.text, &v32), c.int32_ok) << c.text;
    EXPECT_EQ(v32, c.int32_ok ? static_cast<int32_t>(c.int64_value) : 4242) << c.text;
  }
  // A text with an embedded NUL is not a whole number.
  int64_t v = 1;
  // The literal is split because \\01 would be read as one octal escape. The explicit length 3
  // keeps the bytes after the NUL; without it the string would end at \"5\", which is a valid
  // number.
  EXPECT_FALSE(zrtc_config_rules::ParseInt64(std::string("5\0" "1", 3), &v));
}

TEST(ZRtcConfigRulesTest, Floating) {
  // This rule is looser than the integer one: leading white space, a plus sign, hexadecimal and
  // exponents are accepted. Trailing characters, even a space, are still rejected, as are values
  // too large or too small for a double, such as 1e999 and 1e-400. 1e39 fits a double but exceeds
  // the largest float, about 3.4e38, so only ParseFloat refuses it.
  struct Case {
    const char* text;
    bool double_ok;
    double value;
    bool float_ok;
  } cases[] = {
      {"1.5", true, 1.5, true},
      {"1e3", true, 1000.0, true},
      {"0x10", true, 16.0, true},
      {"-0.25", true, -0.25, true},
      {"+2", true, 2.0, true},
      {" 5", true, 5.0, true},
      {"\t7", true, 7.0, true},
      {"5", true, 5.0, true},
      {".5", true, 0.5, true},
      {"1e39", true, 1e39, false},
      {"-1e39", true, -1e39, false},
      {"1e999", false, 0, false},
      {"-1e999", false, 0, false},
      {"1e-400", false, 0, false},
      {"5 ", false, 0, false},
      {"1.5x", false, 0, false},
      {"abc", false, 0, false},
      {"", false, 0, false},
      {"   ", false, 0, false},
      {"1,5", false, 0, false},
  };
  for (const Case& c : cases) {
    // 42 marks an untouched output, as no row has that value; a rejected text must leave it there.
    double d = 42;
    EXPECT_EQ(zrtc_config_rules::ParseDouble(c.text, &d), c.double_ok) << c.text;
    EXPECT_EQ(d, c.double_ok ? c.value : 42) << c.text;
    float f = 42;
    EXPECT_EQ(zrtc_config_rules::ParseFloat(c.text, &f), c.float_ok) << c.text;
    EXPECT_EQ(f, c.float_ok ? static_cast<float>(c.value) : 42.0f) << c.text;
  }
  float f = 0;
  ASSERT_TRUE(zrtc_config_rules::ParseFloat("0.1", &f));
  EXPECT_EQ(f, 0.1f);  // nearest single-precision value
}

TEST(ZRtcConfigRulesTest, TextAndPacing) {
  std::string out = "keep";
  // For text the empty string is the one rejected input here, so an empty answer cannot blank out
  // a default. Other text is taken as it is, with its spaces kept.
  EXPECT_FALSE(zrtc_config_rules::ParseText("", &out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(zrtc_config_rules::ParseText(" a b ", &out));
  EXPECT_EQ(out, " a b ");

  // A pacing text needs a number on each side of a comma. Leading spaces and characters after the
  // second number are tolerated, so \"1.5,300x\" passes, while \"1.5,\" and \",300\" fail for lack
  // of one number.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1.5,300", true}, {"2,1000", true}, {" 1.5, 300", true}, {"1.5,300x", true},
               {"1.5", false},    {"abc", false},   {"1.5,", false},      {",300", false},
               {"1.5;300", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(zrtc_config_rules::IsValidPacingConfig(c.text), c.valid) << c.text;
}

// ---- the key table against the committed list of keys ----

struct FixtureRow {
  // Position in the list counted from 1, so entry i of the loaded rows must carry i + 1.
  int row;
  // A default of \"-\" means the list leaves the value open; the expected one then comes from
  // kChosenDefaults.
  std::string key, type, default_value;
  std::set<std::string> flags;
};

// Parses the tab-separated list into rows, skipping blank lines and lines starting with #. A line
// without exactly five columns is reported and dropped, which also makes the row count checked by
// the caller come up short.
std::vector<FixtureRow> LoadFixture() {
  std::ifstream in(std::string(ZRTC_TESTDATA_DIR) + "/zrtc_global_config_keys.tsv");
  EXPECT_TRUE(in.good());
  std::vector<FixtureRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    size_t start = 0;
    // Split by hand so that empty columns survive, including a last one, which std::getline with a
    // delimiter would drop. A row with an empty default therefore still yields five columns.
    while (true) {
      size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    EXPECT_EQ(cols.size(), 5u) << line;
    // The expectation above only reports the problem; without this skip, the accesses up to
    // cols[4] could run past the end.
    if (cols.size() != 5) continue;
    FixtureRow r{std::atoi(cols[0].c_str()), cols[1], cols[2], cols[3], {}};
    std::stringstream flags(cols[4]);
    std::string flag;
    // The last column is a comma-separated list: \"override,join\" gives two flags, and a lone
    // \"-\" gives an empty set.
    while (std::getline(flags, flag, ',')) {
      if (flag != "-") r.flags.insert(flag);
    }
    rows.push_back(r);
  }
  return rows;
}

// Rows whose built-in value the implementation chooses: the SDK registry's defaults of the same keys, and
// a placeholder endpoint.
const std::map<std::string, std::string> kChosenDefaults = {
    {"dump_audio_denoised", "false"},
    {"noise_suppression_ex_disable", "false"},
    {"av_sync_report_event_threshold_min", "2000"},
    {"av_sync_report_event_threshold_max", "99999999"},
    {"zrtc_access_sdp_url", "https://internal-api.brisvel.invalid"},
    {"enable_video_encode_frame_dropper", "false"},
    {"loss_based_bwe_enable", "true"},
    {"enable_limited_avsync", "true"},
    {"enable_mas", "false"},
    {"rtc_netEq_v1_enable", "false"},
    {"enable_smart_perception_render", "true"},
    {"get_stat_interval_test_ab", "false"},
    {"enable_worker_clear_pacer_que", "false"},
    {"enable_worker_mute_video", "false"},
    {"enable_worker_mute_screen", "false"},
    {"enable_video_ncb_jitbuf", "false"},
    {"enable_screen_ncb_jitbuf", "false"},
    {"enable_vcm_smooth_render_time", "false"},
};

TEST_F(ZRtcGlobalConfigTest, EveryKeyIsPresentWithItsTypeDefaultAndRule) {
  const std::vector<FixtureRow> fixture = LoadFixture();
  // Both sizes are asserted, not just expected, because the loop below indexes the key table by
  // fixture position and would run past its end if the table were shorter.
  ASSERT_EQ(fixture.size(), 388u);
  ASSERT_EQ(kZRtcGlobalConfigKeyCount, 388);

  std::set<std::string> join_keys;
// The key list macro applies its argument to each key, and # turns the name into text. Since a set
// drops duplicates, a key listed twice would make the size check below fail.
#define ADD_JOIN_KEY(key) join_keys.insert(#key);
  ZRTC_JOIN_AB_KEYS(ADD_JOIN_KEY)
#undef ADD_JOIN_KEY
  EXPECT_EQ(join_keys.size(), 13u);
  std::set<std::string> override_keys;
#define ADD_OVERRIDE_KEY(getter, setter, key, type) override_keys.insert(#key);
  ZRTC_OVERRIDE_PAIRS(ADD_OVERRIDE_KEY)
#undef ADD_OVERRIDE_KEY
  EXPECT_EQ(override_keys.size(), 17u);

  ZRtcGlobalConfig config;  // no getter: built-in defaults
  for (size_t i = 0; i < fixture.size(); ++i) {
    const FixtureRow& want = fixture[i];
    const ZRtcGlobalConfigKeyInfo& have = kZRtcGlobalConfigKeys[i];
    // Adds the key name to failures reported inside this iteration, which otherwise would not say
    // which of the 388 rows was wrong.
    SCOPED_TRACE(want.key);
    EXPECT_EQ(want.row, static_cast<int>(i + 1));
    EXPECT_EQ(have.row, want.row);
    EXPECT_EQ(have.key, want.key);
    EXPECT_EQ(have.type, want.type);
    const std::string kind = have.kind;
    // Comparing two conditions checks both directions: a flagged row with another kind fails, and
    // so does this kind on a row without the flag. The checks below work the same way.
    EXPECT_EQ(want.flags.count("atomic") == 1, kind == "AtomicBool");
    // rfind with position 0 can match only at the start, so this is a prefix test that covers
    // OverrideBool, OverrideInt64 and OverrideDouble.
    EXPECT_EQ(want.flags.count("override") == 1, kind.rfind("Override", 0) == 0);
    EXPECT_EQ(want.flags.count("override") == 1, override_keys.count(want.key) == 1);
    EXPECT_EQ(want.flags.count("int32range") == 1, kind == "Int64In32");
    EXPECT_EQ(want.flags.count("pacing") == 1, kind == "PacingText");
    EXPECT_EQ(want.flags.count("notkept") == 1, kind == "UdpSignal" || kind == "Dscp");
    EXPECT_EQ(want.flags.count("join") == 1, join_keys.count(want.key) == 1);
    // The change flag must be on rows 1 to 4 and on no other row.
    EXPECT_EQ(want.flags.count("change") == 1, want.row <= 4);

    std::string expected = want.default_value;
    if (expected == "-") {
      // Asserted first because at() on the next line throws for a key that is not in the map.
      ASSERT_EQ(kChosenDefaults.count(want.key), 1u);
      expected = kChosenDefaults.at(want.key);
    } else {
      // A default given in the list must not also appear in kChosenDefaults, so each expected
      // value has one source.
      EXPECT_EQ(kChosenDefaults.count(want.key), 0u);
    }
    if (!have.value) {
      // Keys without a field: their table default stands for the local or flag they feed.
      std::string literal = have.default_literal;
      // Text defaults are stored as source literals with their quotes, so the first and last
      // characters are cut off: a five-character \"abc\" with quotes becomes abc.
      if (want.type == "text") literal = literal.substr(1, literal.size() - 2);
      EXPECT_EQ(literal, expected);
      continue;
    }
    const std::string actual = have.value(config);
    if (want.type == "double") {
      // Compared as numbers, because the same value can be written differently, for example 10 and
      // 10.0.
      EXPECT_EQ(std::strtod(actual.c_str(), nullptr), std::strtod(expected.c_str(), nullptr));
    } else if (want.type == "float") {
      // Parsed in single precision on both sides, so a decimal such as 0.1 is compared after the
      // same rounding to float.
      EXPECT_EQ(std::strtof(actual.c_str(), nullptr), std::strtof(expected.c_str(), nullptr));
    } else {
      EXPECT_EQ(actual, expected);
    }
  }
}

// Comparing whole vectors catches a missing key, a repeated lookup and a changed order alike. Keys
// that have no field of their own are expected as well.
TEST_F(ZRtcGlobalConfigTest, ConstructorLooksUpEveryKeyOnceInTableOrder) {
  fake_.Install();
  ZRtcGlobalConfig config;
  std::vector<std::string> expected;
  for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) expected.push_back(kZRtcGlobalConfigKeys[i].key);
  EXPECT_EQ(fake_.TakeLookups(), expected);
}

// Per kind: an accepted text and the value text it must leave in the field.
std::pair<std::string, std::string> GoodAnswer(const ZRtcGlobalConfigKeyInfo& info, const ZRtcGlobalConfig& defaults) {
  const std::string kind = info.kind;
  const std::string row = std::to_string(info.row);
  if (IsBoolKind(kind)) {
    // Uses the opposite of the default, so a field that ignored its answer cannot pass.
    std::string flipped = info.value(defaults) == "true" ? "false" : "true";
    return {flipped, flipped};
  }
  // The number depends on the row, so a field fed from another integer key's answer shows up. Row
  // 17, for instance, gets -1017.
  if (IsIntKind(kind)) return {std::to_string(-1000 - info.row), std::to_string(-1000 - info.row)};
  // A quarter has an exact binary form, so values such as 17.25 compare equal in both float and
  // double.
  if (IsDoubleKind(kind) || kind == "Float") return {row + ".25", row + ".25"};
  if (kind == "Text") return {"t" + row, "t" + row};
  if (kind == "PacingText") return {"1.5," + row, "1.5," + row};
  if (kind == "BoolAsInt32") return {"true", "1"};
  if (kind == "Int64AsBool") return {"0", "false"};
  // A new kind that is kept in a field but not handled above fails here, so it cannot slip through
  // untested.
  ADD_FAILURE() << "unexpected kind " << kind;
  return {};
}

TEST_F(ZRtcGlobalConfigTest, EveryFieldTakesAnAcceptedValueFromItsOwnKey) {
  // Built before the getter is installed, so it holds the built-in values that GoodAnswer flips.
  ZRtcGlobalConfig defaults;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) {
    const ZRtcGlobalConfigKeyInfo& info = kZRtcGlobalConfigKeys[i];
    if (!info.value) continue;
    auto answer = GoodAnswer(info, defaults);
    fake_.Set(info.key, answer.first);
    expected[info.key] = answer.second;
  }
  // Installed after the loop has set its answers, so that one constructor run reads them together
  // and mixed-up keys become visible.
  fake_.Install();
  ZRtcGlobalConfig config;
  for (const auto& e : expected) {
    const ZRtcGlobalConfigKeyInfo& info = Info(e.first);
    const std::string actual = info.value(config);
    if (std::string(info.type) == "double" || std::string(info.type) == "float") {
      EXPECT_EQ(std::strtod(actual.c_str(), nullptr), std::strtod(e.second.c_str(), nullptr)) << e.first;
    } else {
      EXPECT_EQ(actual, e.second) << e.first;
    }
  }
}

TEST_F(ZRtcGlobalConfigTest, RejectedAnswersLeaveEveryDefault) {
  // Per reading rule, texts it must reject; round i answers every key with entry i of its rule's list.
  const std::map<std::string, std::vector<std::string>> bad_by_rule = {
      {"bool", {"", "True", "1", " true", "false "}},
      {"int", {"", "+5", " 5", "5 ", "5.0", "0x10", "9223372036854775808", "abc"}},
      {"double", {"", "1e999", "-1e999", "1e-400", "5 ", "1.5x", "abc"}},
      {"pacing", {"1.5", "abc", ";"}},
      {"text", {""}},
  };
  // Maps each kind to the rule that reads its text, not to the type of its field: BoolAsInt32 is
  // bad-tested with booleans and Int64AsBool with integers. Kinds not named here fall under text,
  // whose only rejected answer is the empty one.
  auto rule_of = [](const std::string& kind) -> std::string {
    if (IsBoolKind(kind) || kind == "BoolAsInt32") return "bool";
    if (IsIntKind(kind) || kind == "Int64AsBool") return "int";
    if (IsDoubleKind(kind) || kind == "Float") return "double";
    if (kind == "PacingText") return "pacing";
    return "text";
  };
  // Has to be built before Install, so that it holds the untouched defaults used for comparison.
  ZRtcGlobalConfig defaults;
  fake_.Install();
  // Eight rounds cover the longest list, the integer one. Shorter lists wrap around through the
  // modulo: the five boolean texts start again at round 5.
  for (size_t round = 0; round < 8; ++round) {
    for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) {
      const auto& bad = bad_by_rule.at(rule_of(kZRtcGlobalConfigKeys[i].kind));
      fake_.Set(kZRtcGlobalConfigKeys[i].key, bad[round % bad.size()]);
    }
    ZRtcGlobalConfig config;
    for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) {
      const ZRtcGlobalConfigKeyInfo& info = kZRtcGlobalConfigKeys[i];
      if (!info.value) continue;
      EXPECT_EQ(info.value(config), info.value(defaults)) << info.key << " round " << round;
    }
  }
}

TEST_F(ZRtcGlobalConfigTest, RangeAndSpecialRulesPerKey) {
  // Each row gives one key, its answer and the value text the field must then show; a rejected
  // answer shows the default. For example, ping_remote_timeout refuses 2147483648 because it is
  // above the int32 range and stays at 5, while video_goog_max_bitrate takes the same text as its
  // value.
  struct Case {
    const char* key;
    const char* answer;
    const char* expected;
  } cases[] = {
      // int32 fields
      {"peer_priority", "2147483648", "3"},
      {"peer_priority", "-2147483648", "-2147483648"},
      {"peer_priority", "2147483647", "2147483647"},
      // int64 fields accepted only within the int32 range
      {"ping_remote_timeout", "2147483648", "5"},
      {"ping_remote_timeout", "-2147483648", "-2147483648"},
      {"max_wait_for_frame_ms", "2147483647", "2147483647"},
      // plain int64
      {"video_goog_max_bitrate", "2147483648", "2147483648"},
      {"video_goog_max_bitrate", "+5", "4000"},
      {"video_goog_max_bitrate", "5.0", "4000"},
      {"video_goog_max_bitrate", "007", "7"},
      // double
      {"overload_time_threshold", "1e3", "1000"},
      {"overload_time_threshold", "0x10", "16"},
      {"overload_time_threshold", "1e999", "10"},
      // float beyond single precision keeps its default
      {"smart_fec_redundancy_factor", "1e39", "1"},
      // bool keys
      {"enable_tmxopus_all", "True", "true"},
      {"enable_tmxopus_all", "1", "true"},
      {"enable_tmxopus_all", "false", "false"},
      // enable_smooth_loss: boolean rule into an int32
      {"enable_smooth_loss", "true", "1"},
      {"enable_smooth_loss", "1", "0"},
      // enable_collect_burst_loss_len: int64 rule into a bool
      {"enable_collect_burst_loss_len", "0", "false"},
      {"enable_collect_burst_loss_len", "-3", "true"},
      {"enable_collect_burst_loss_len", "false", "true"},
      // texts
      {"httplib_version", "", "v0"},
      {"httplib_version", "v2", "v2"},
  };
  fake_.Install();
  for (const Case& c : cases) {
    fake_.Set(c.key, c.answer);
    // A new object per case, because the fields are read in the constructor and later answers
    // would not reach an existing one.
    ZRtcGlobalConfig config;
    const std::string actual = Value(config, c.key);
    if (std::string(Info(c.key).type) == "double" || std::string(Info(c.key).type) == "float") {
      EXPECT_EQ(std::strtod(actual.c_str(), nullptr), std::strtod(c.expected, nullptr)) << c.key << "=" << c.answer;
    } else {
      EXPECT_EQ(actual, c.expected) << c.key << "=" << c.answer;
    }
    // Puts the key back to an empty answer, so the next case starts from the defaults again.
    fake_.Set(c.key, "");
  }
}

// ---- derived settings ----

TEST_F(ZRtcGlobalConfigTest, WithoutGetterDerivedSettingsHoldTheirDefaults) {
  ZRtcGlobalConfig config;
  EXPECT_TRUE(config.udp_signal_enabled);
  EXPECT_TRUE(config.audio_bitrate_range_enabled);
  EXPECT_TRUE(config.dscp_enabled);
  EXPECT_EQ(config.dscp_default, 0);
  EXPECT_EQ(config.dscp_control, 56);
  EXPECT_EQ(config.dscp_audio, 48);
  EXPECT_EQ(config.dscp_video, 40);
  EXPECT_EQ(config.dscp_data_channel, 56);
  EXPECT_FLOAT_EQ(config.audioRecvStreamGain(), 1.0f);
  EXPECT_FALSE(isSystemLogEchoEnabled());
  // Expects exactly one call, with false: the constructor reports the switch even when it is off.
  EXPECT_EQ(g_dead_lock_switch_calls, std::vector<bool>{false});
  EXPECT_EQ(sink_.Count("DSCP enabled, values:(default,control,audio,video,datachannel): (0,56,48,40,56)"), 1);
}

TEST_F(ZRtcGlobalConfigTest, UdpSignalBitrateRangeLogEchoAndDeadLockSwitch) {
  struct Case {
    // Each row sets four unrelated keys at once. For the UDP key, 1 enables and 0 or 2 disables,
    // while the unreadable \"abc\" leaves it enabled. A minimum bitrate of 64000 turns the range
    // off, but \"+64000\" is no valid integer, so the range stays on.
    const char* udp;
    bool udp_enabled;
    const char* min_bitrate;
    bool range;
    const char* echo;
    bool echo_on;
    const char* dead_lock;
    bool dead_lock_on;
  } cases[] = {
      {"1", true, "16000", true, "true", true, "true", true},
      {"0", false, "64000", false, "True", false, "false", false},
      {"abc", true, "", true, "", false, "1", false},
      {"2", false, "+64000", true, "false", false, "true", true},
  };
  fake_.Install();
  for (const Case& c : cases) {
    fake_.Set("rtc_udp_signal", c.udp);
    fake_.Set("audio_encode_min_bitrate", c.min_bitrate);
    fake_.Set("enable_log_getStats", c.echo);
    fake_.Set("enable_dead_lock_monitor", c.dead_lock);
    // Each constructor adds a call, so earlier ones are dropped to let the check below see this
    // case's single call.
    g_dead_lock_switch_calls.clear();
    ZRtcGlobalConfig config;
    EXPECT_EQ(config.udp_signal_enabled, c.udp_enabled) << c.udp;
    EXPECT_EQ(config.audio_bitrate_range_enabled, c.range) << c.min_bitrate;
    // The first case turns the echo on and the second, with the rejected text \"True\", must find
    // it off, so each constructor has to set this process-wide flag anew instead of leaving the
    // old state.
    EXPECT_EQ(isSystemLogEchoEnabled(), c.echo_on) << c.echo;
    EXPECT_EQ(g_dead_lock_switch_calls, std::vector<bool>{c.dead_lock_on}) << c.dead_lock;
  }
}

TEST_F(ZRtcGlobalConfigTest, PacingConfigurationsAreCheckedAfterReading) {
  struct Case {
    const char* answer;
    const char* kept;
    // Counted per key. Both pacing keys get the same answer, so the check below expects twice this
    // number. An empty answer is not an error and logs nothing.
    int failure_lines;
  } cases[] = {{"1.5,300", "1.5,300", 0}, {"1.5", "", 1}, {"abc", "", 1}, {"", "", 0}};
  fake_.Install();
  for (const Case& c : cases) {
    fake_.Set("video_pacing_config", c.answer);
    fake_.Set("screen_pacing_config", c.answer);
    {
      std::lock_guard<std::mutex> lock(sink_.mutex);
      // Drops lines from earlier cases, so the count below belongs to this configuration alone.
      sink_.lines.clear();
    }
    ZRtcGlobalConfig config;
    EXPECT_EQ(config.video_pacing_config, c.kept) << c.answer;
    EXPECT_EQ(config.screen_pacing_config, c.kept) << c.answer;
    EXPECT_EQ(sink_.Count(std::string("Pacing Config Check Failed: ") + c.answer), 2 * c.failure_lines) << c.answer;
  }
}

TEST_F(ZRtcGlobalConfigTest, DscpConfiguration) {
  struct Case {
    // The text is an on/off word followed by up to five values, in the order default, control,
    // audio, video, data channel. Only an exact \"true\" or an empty text enables it; when
    // disabled, given values are ignored. Numbers are read leniently: in \"true,
    // 12x,abc,-4,+7,9,99\" they become 12, 0, -4, 7 and 9, and the sixth is dropped. An empty
    // value keeps its default, so \"true,,8\" changes control alone, and an overlong number stops
    // at INT64_MAX.
    const char* text;
    bool enabled;
    int64_t points[5];
  } cases[] = {
      {"", true, {0, 56, 48, 40, 56}},
      {"true,0,46,46,34,0", true, {0, 46, 46, 34, 0}},
      {"false", false, {0, 56, 48, 40, 56}},
      {"false,1,2,3,4,5", false, {0, 56, 48, 40, 56}},
      {"true", true, {0, 56, 48, 40, 56}},
      {"true,,8", true, {0, 8, 48, 40, 56}},
      {"TRUE,1,1,1,1,1", false, {0, 56, 48, 40, 56}},
      {" true,1", false, {0, 56, 48, 40, 56}},
      {"true, 12x,abc,-4,+7,9,99", true, {12, 0, -4, 7, 9}},
      {"true,1,2,3,4,5,", true, {1, 2, 3, 4, 5}},
      {"true,99999999999999999999", true, {INT64_MAX, 56, 48, 40, 56}},
  };
  fake_.Install();
  for (const Case& c : cases) {
    fake_.Set("dscp_config_str", c.text);
    ZRtcGlobalConfig config;
    EXPECT_EQ(config.dscp_enabled, c.enabled) << c.text;
    const int64_t got[5] = {config.dscp_default, config.dscp_control, config.dscp_audio, config.dscp_video,
                            config.dscp_data_channel};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.points[i]) << c.text << " point " << i;
  }
  // The sink is not emptied between cases, so these counts span the whole loop. Four rows are
  // disabled, and they all log the defaults because their own values were ignored.
  EXPECT_EQ(sink_.Count("DSCP disabled, values:(default,control,audio,video,datachannel): (0,56,48,40,56)"), 4);
  EXPECT_EQ(sink_.Count("DSCP enabled, values:(default,control,audio,video,datachannel): (0,46,46,34,0)"), 1);
}

// ---- re-reads ----

TEST_F(ZRtcGlobalConfigTest, OnJoinRoomRereadsTheThirteenSwitchesInOrder) {
  fake_.Install();
  ZRtcGlobalConfig config;
  // Drops the constructor's lookups, so the later check sees just those made by onJoinRoom.
  fake_.TakeLookups();

  std::vector<std::string> join_keys;
// A vector this time, because the order of the lookups is checked as well.
#define ADD_JOIN_KEY(key) join_keys.push_back(#key);
  ZRTC_JOIN_AB_KEYS(ADD_JOIN_KEY)
#undef ADD_JOIN_KEY
  ZRtcGlobalConfig defaults;
  // The defaults object was built with the getter installed and made its own lookups, which must
  // not count. It still holds default values, since no answer had been set by then.
  fake_.TakeLookups();
  // Gives each join key the opposite of its default, so a switch that was not re-read would still
  // equal the default and fail below.
  for (const auto& key : join_keys) fake_.Set(key, Value(defaults, key) == "true" ? "false" : "true");
  // Keys outside the join set keep their snapshot even when their answer changes.
  fake_.Set("enable_video_encode_frame_dropper", "true");
  fake_.Set("dump_audio_denoised", "true");
  fake_.Set("enable_tmxopus_all", "false");

  config.onJoinRoom();
  EXPECT_EQ(fake_.TakeLookups(), join_keys);
  for (const auto& key : join_keys) EXPECT_NE(Value(config, key), Value(defaults, key)) << key;
  // These three were given new answers too, but are not re-read on a join, so they must keep the
  // values from construction.
  EXPECT_FALSE(config.enableVideoEncodeFrameDropper());
  EXPECT_FALSE(config.dump_audio_denoised.load());
  EXPECT_TRUE(config.enable_tmxopus_all);

  // A rejected answer on the next join keeps the current values.
  for (const auto& key : join_keys) fake_.Set(key, "TRUE");
  // The first join turned enable_mas from its default false to true. A rejected answer must
  // therefore leave true; falling back to the default would be noticed.
  const bool mas = config.enableMas();
  config.onJoinRoom();
  EXPECT_EQ(config.enableMas(), mas);
}

TEST_F(ZRtcGlobalConfigTest, OnJoinRoomSwitchesWhileMediaThreadsRead) {
  fake_.Set("enable_mas", "true");
  fake_.Install();
  ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  // Asserted before the reader starts, because leaving the test early with a running std::thread
  // would end the process.
  ASSERT_TRUE(config->enableMas());
  std::atomic<bool> stop{false};
  std::atomic<bool> seen_off{false};
  std::thread reader([&] {
    while (!stop.load()) {
      // Requires both switches to read as off, so the flag is set only after both changed values
      // have reached this thread.
      if (!config->enableMas() && !config->lossBasedBweEnable()) seen_off.store(true);
    }
  });
  fake_.Set("enable_mas", "false");
  fake_.Set("loss_based_bwe_enable", "false");
  // Switches the values while the reader is polling them. The loop below then waits until the
  // reader has seen both as off, so the test completes only if the change becomes visible across
  // threads.
  config->onJoinRoom();
  while (!seen_off.load()) std::this_thread::yield();
  // Must come before join, since the reader loops until it sees this flag.
  stop.store(true);
  reader.join();
  EXPECT_FALSE(config->enableMas());
}

TEST_F(ZRtcGlobalConfigTest, ConfigChangeReloadsTheFourAudioDebugSwitches) {
  fake_.Install();
  ZRtcGlobalConfig config;
  // Forgets the constructor's lookups, so that the check after the change sees only the four
  // re-read keys.
  fake_.TakeLookups();
  fake_.Set("dump_audio_denoised", "true");
  fake_.Set("noise_suppression_ex_disable", "true");
  fake_.Set("tmxai_ans_aec_enable", "true");
  fake_.Set("tmxai_ans_aec_dump", "true");
  fake_.Set("dump_audio_neteq", "true");  // not an audio debug switch
  config.onSDKConfigChanged();
  // Checks order as well as content, and the absence of dump_audio_neteq shows that a change does
  // not reload the whole table.
  EXPECT_EQ(fake_.TakeLookups(), (std::vector<std::string>{"dump_audio_denoised", "noise_suppression_ex_disable",
                                                           "tmxai_ans_aec_enable", "tmxai_ans_aec_dump"}));
  EXPECT_TRUE(config.dump_audio_denoised.load());
  EXPECT_TRUE(config.noise_suppression_ex_disable.load());
  EXPECT_TRUE(config.tmxai_ans_aec_enable.load());
  EXPECT_TRUE(config.tmxai_ans_aec_dump.load());
  EXPECT_FALSE(config.dump_audio_neteq);
  EXPECT_EQ(sink_.Count("onSDKConfigChanged"), 1);

  // Rejected text: the switch must keep the true it got from the previous reload and not return to
  // its default false.
  fake_.Set("dump_audio_denoised", "nope");
  fake_.Set("tmxai_ans_aec_dump", "false");
  config.reloadAudioDebugKeys();
  EXPECT_TRUE(config.dump_audio_denoised.load());
  EXPECT_FALSE(config.tmxai_ans_aec_dump.load());
}

// Records that it was notified and whether the reload had already happened by then. Deriving from
// has_slots ends its connections when it is destroyed.
class ChangeListener : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  ChangeListener(std::vector<std::string>* order, std::string name, ZRtcGlobalConfig* config)
      : order_(order), name_(std::move(name)), config_(config) {}
  void OnConfigChanged() {
    // The audio debug switches are already reloaded when listeners hear of the change.
    order_->push_back(name_ + (config_->dump_audio_denoised.load() ? ":reloaded" : ":stale"));
    // Disconnects from inside its own callback, while the signal is still going through its
    // listeners, to check that the ones after it are still called.
    if (disconnect_self) config_->SignalConfigChanged.disconnect(this);
  }
  bool disconnect_self = false;

 private:
  std::vector<std::string>* order_;
  std::string name_;
  ZRtcGlobalConfig* config_;
};

TEST_F(ZRtcGlobalConfigTest, ConfigChangeSignalsListenersInConnectionOrder) {
  fake_.Install();
  ZRtcGlobalConfig config;
  // The list and the config are declared before the listeners, so they are destroyed after them
  // and the pointers the listeners hold stay valid.
  std::vector<std::string> order;
  ChangeListener first(&order, "first", &config);
  ChangeListener second(&order, "second", &config);
  first.disconnect_self = true;
  config.SignalConfigChanged.connect(&first, &ChangeListener::OnConfigChanged);
  config.SignalConfigChanged.connect(&second, &ChangeListener::OnConfigChanged);
  fake_.Set("dump_audio_denoised", "true");
  config.onSDKConfigChanged();
  EXPECT_EQ(order, (std::vector<std::string>{"first:reloaded", "second:reloaded"}));
  order.clear();
  {
    // Connected and then destroyed at the end of this block. The next signal must not reach it, as
    // its has_slots destructor removes the connection.
    ChangeListener gone(&order, "gone", &config);
    config.SignalConfigChanged.connect(&gone, &ChangeListener::OnConfigChanged);
  }
  config.onSDKConfigChanged();
  // Only the second listener is left: the first disconnected itself during the first signal and
  // the third no longer exists.
  EXPECT_EQ(order, (std::vector<std::string>{"second:reloaded"}));
}

// Unlike the snapshot fields, this accessor reads its key on each call and stores an accepted
// answer in the field. Answers set after construction therefore take effect at once, and a
// rejected one gives back the last stored value, not the built-in default.
TEST_F(ZRtcGlobalConfigTest, EnableNeteqVer2LooksTheKeyUpOnEveryCall) {
  fake_.Install();
  ZRtcGlobalConfig config;
  EXPECT_TRUE(config.enableNeteqVer2());  // built-in default
  fake_.Set("enable_neteq_ver2", "false");
  EXPECT_FALSE(config.enableNeteqVer2());
  fake_.Set("enable_neteq_ver2", "garbage");
  EXPECT_FALSE(config.enableNeteqVer2());  // keeps what it last stored
  EXPECT_FALSE(config.enable_neteq_ver2.load());
  fake_.Set("enable_neteq_ver2", "true");
  EXPECT_TRUE(config.enableNeteqVer2());
}

// ---- accessors ----

TEST_F(ZRtcGlobalConfigTest, OverrideSettersChangeTheGetterNotTheConfiguredField) {
  ZRtcGlobalConfig config;
// Expanded once for each getter, setter, key and type; the braces let each expansion reuse the
// same local names. The new value is 0 when the configured one is non-zero and 3 otherwise, which
// becomes true for a bool, so it always differs from the configured one. The getter must follow
// the setter while the configured field stays as it was.
#define CHECK_OVERRIDE(getter, setter, key, type)                          \
  {                                                                        \
    const type configured = config.key;                                    \
    EXPECT_EQ(config.getter(), configured) << #getter;                     \
    const type other = static_cast<type>(!configured ? 3 : 0);             \
    config.setter(other);                                                  \
    EXPECT_EQ(config.getter(), other) << #getter;                          \
    EXPECT_EQ(config.key, configured) << #key;                             \
    config.setter(configured);                                             \
    EXPECT_EQ(config.getter(), configured) << #getter;                     \
  }
  ZRTC_OVERRIDE_PAIRS(CHECK_OVERRIDE)
#undef CHECK_OVERRIDE
  config.setNeteqV2Quantile(0.5);
  // The macro tries just 0 and 3, so this adds a fractional value, which would be lost if the
  // override were stored as an integer.
  EXPECT_EQ(config.neteqV2Quantile(), 0.5);
  EXPECT_EQ(config.neteq_v2_quantile, 0.9);
}

TEST_F(ZRtcGlobalConfigTest, TmxSwitchesTakeEitherKey) {
  // The shared key and the own key are combined with a logical or: either one being true turns the
  // switch on.
  struct Case {
    const char* all;
    const char* own;
    bool expected;
  } cases[] = {{"false", "false", false}, {"true", "false", true}, {"false", "true", true}, {"true", "true", true}};
  fake_.Install();
  for (const Case& c : cases) {
    fake_.Set("enable_tmxopus_all", c.all);
    fake_.Set("enable_neteq_tmx", c.own);
    fake_.Set("enable_opus_encoder_tmx", c.own);
    fake_.Set("enable_opus_decoder_tmx", c.own);
    ZRtcGlobalConfig config;
    EXPECT_EQ(config.useTmxNetEq(), c.expected);
    EXPECT_EQ(config.useTmxOpusEncoder(), c.expected);
    EXPECT_EQ(config.useTmxOpusDecoder(), c.expected);
  }
  // With the shared key off, the own keys get different answers, which shows that the NetEq and
  // encoder accessors each read their own key.
  fake_.Set("enable_tmxopus_all", "false");
  fake_.Set("enable_neteq_tmx", "true");
  fake_.Set("enable_opus_encoder_tmx", "false");
  ZRtcGlobalConfig config;
  EXPECT_TRUE(config.useTmxNetEq());
  EXPECT_FALSE(config.useTmxOpusEncoder());
}

TEST_F(ZRtcGlobalConfigTest, GainIsStoredAndLogged) {
  ZRtcGlobalConfig config;
  config.setAudioRecvStreamGain(0.5f);
  // 0.5 is exact in binary, so plain equality is enough here.
  EXPECT_EQ(config.audioRecvStreamGain(), 0.5f);
  EXPECT_EQ(sink_.Count("setAudioRecvStreamGain:0.5"), 1);
}

// ---- the process-wide object ----

TEST_F(ZRtcGlobalConfigTest, InstanceIsCreatedOnceAcrossThreads) {
  fake_.Set("opus_dtx_interval", "7");
  fake_.Install();
  // One slot per thread: each thread writes only its own element, so no lock is needed, and the
  // slots are read after all threads have joined.
  std::vector<ZRtcGlobalConfig*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = ZRtcGlobalConfig::Instance(); });
  for (auto& t : threads) t.join();
  for (ZRtcGlobalConfig* p : seen) EXPECT_EQ(p, seen[0]);
  int opus_lookups = 0;
  // The constructor looks each key up once, so the number of lookups of one key equals the number
  // of objects built. Eight threads must still give 1.
  for (const auto& key : fake_.TakeLookups()) opus_lookups += key == "opus_dtx_interval";
  EXPECT_EQ(opus_lookups, 1);
  EXPECT_EQ(getGlobalOpusDtxInterval(), 7);
  // Later answers do not reach the snapshot.
  fake_.Set("opus_dtx_interval", "9");
  EXPECT_EQ(getGlobalOpusDtxInterval(), 7);
}

TEST_F(ZRtcGlobalConfigTest, InstanceBeforeTheGetterKeepsDefaultsUntilReset) {
  // The first use creates the shared object before a getter exists, so it holds the built-in 2.
  // This relies on the previous test's TearDown having dropped its instance.
  EXPECT_EQ(getGlobalOpusDtxInterval(), 2);
  fake_.Set("opus_dtx_interval", "0");
  fake_.Install();
  EXPECT_EQ(getGlobalOpusDtxInterval(), 2);
  // Installing a getter does not refresh an existing object. After the reset, the next call builds
  // a new one, which reads the answer 0 and shows that zero counts as a real value.
  ZRtcGlobalConfig::ResetInstanceForTesting();
  EXPECT_EQ(getGlobalOpusDtxInterval(), 0);
}

}  // namespace
}  // namespace zrtc_global_config_unittest
