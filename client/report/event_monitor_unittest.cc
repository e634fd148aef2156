/*
 * Tests for the alarm rules at two levels. The EventMonitorTest cases build full statistics
 * samples by key name, pass them to monitorStat() on a monitor loaded with chosen settings, and
 * compare the recorded actions with the expected ones; the ScriptParserTest cases drive the parser
 * and its conditions directly with tiny key tables. The fixture replaces the process clock and the
 * report settings and puts both back afterwards. Within a test one monitor handles several
 * samples, so its state carries from one row of a table to the next.
 */
#include "client/report/event_monitor.h"

#include <map>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/report/report_test_settings.h"
#include "rtc_base/fake_clock.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using testing_util::LogCapture;
using Fired = std::vector<std::string>;  // func, param0, param1, param2

// Builds a sample of full length in which every position not named stays an empty string. The
// search runs to the end of the key table, so a name listed twice would land on its last position.
// A name that is not in the table fails the test, which catches a misspelt key that would
// otherwise look like a rule that did not fire.
std::vector<std::string> sampleOf(const std::map<std::string, std::string>& values) {
  std::vector<std::string> sample(kMonitorDataSize);
  for (const auto& kv : values) {
    int pos = -1;
    for (int i = 0; i < kMonitorDataSize; ++i) {
      if (kv.first == MONITOR_DATA_STRING_ARRAY[i]) pos = i;
    }
    EXPECT_GE(pos, 0) << kv.first;
    if (pos >= 0) sample[static_cast<size_t>(pos)] = kv.second;
  }
  return sample;
}

class EventMonitorTest : public ::testing::Test {
 protected:
  // The fake clock is installed process-wide, so TearDown() has to remove it before clock_ is
  // destroyed; a later test would otherwise read a dead object.
  void SetUp() override { rtc::SetClockForTesting(&clock_); }
  void TearDown() override {
    rtc::SetClockForTesting(nullptr);
    testing_util::setReportSettings({});
  }
  // Settings go in before load() so that the monitor starts with them. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value. The callback writes to the fixture's
  // fired_, which outlives a monitor held in a test body.
  std::unique_ptr<EventMonitor> loaded(const std::map<std::string, std::string>& settings) {
    EXPECT_TRUE(testing_util::setReportSettings(settings));
    auto m = std::make_unique<EventMonitor>();
    m->setActionCallback([this](const std::string& f, const std::string& a, const std::string& b,
                                const std::string& c) { fired_.push_back({f, a, b, c}); });
    m->load();
    return m;
  }
  rtc::FakeClock clock_;
  std::vector<Fired> fired_;
};

TEST_F(EventMonitorTest, KeyTableAndBuiltInScriptCompile) {
  EXPECT_STREQ(MONITOR_DATA_STRING_ARRAY[0], "streamId");
  EXPECT_STREQ(MONITOR_DATA_STRING_ARRAY[58], "frameHeigth");
  EXPECT_STREQ(MONITOR_DATA_STRING_ARRAY[111], "cpuSystem");
  EXPECT_STREQ(MONITOR_DATA_STRING_ARRAY[132], "cpuCurFreqRate");
  EXPECT_STREQ(MONITOR_DATA_STRING_ARRAY[198], "fec_type");
  auto m = loaded({});
  // The two ASSERT checks here stop the test before blocks[0] and blocks[7] are indexed in a list
  // that may be too short.
  ASSERT_TRUE(m->scriptLoadedForTesting());
  const ScriptParser& p = m->parserForTesting();
  ASSERT_EQ(p.blocks.size(), 8u);
  EXPECT_EQ(p.blocks[0].conditions.size(), 4u);
  // The 128 is the position of lastPacketReceToNow in the key table, so inserting a key before it
  // changes this text.
  EXPECT_EQ(p.blocks[0].conditions[3].toString(),
            "varName:lastPacketReceToNow variable:128 comparison:> value:3000 valid:1");
  EXPECT_EQ(p.blocks[0].conditions[1].value, "inbound-rtp");
  EXPECT_EQ(p.blocks[7].action.param1, "v_in_fps_l_1");
  const std::string text = p.toString();
  EXPECT_EQ(text.rfind(std::string(50, '-') + "\n[line]: if ($mediaType==audio)", 0), 0u);
  // The compiled action still holds $remotePeerId; the value from the sample replaces it during
  // evaluation.
  EXPECT_NE(text.find("[action]:  func:rtcEvent param0:110008 param1:Audio_IN_NOT_Packet param2:$remotePeerId\n"),
            std::string::npos);
}

TEST_F(EventMonitorTest, BuiltInRulesFireOnTheirSamples) {
  // A sample that fires nothing. The figures are "0" rather than empty because a numeric
  // comparison with an empty text is an error that ends the evaluation, as the last case shows.
  const std::map<std::string, std::string> audioIn = {
      {"mediaType", "audio"}, {"rtpType", "inbound-rtp"}, {"remotePeerId", "peer-9"}, {"streamId", "s-1"},
      {"isAudioAvailable", "0"}, {"lastPacketReceToNow", "0"}, {"blockRatio", "0"}, {"speechExpandRate", "0"},
      {"accelerateRate", "0"}, {"echoLikelihoodMax", "0"}, {"reserve1", "0"}, {"framesPerSecond", "30"}};
  auto with = [&](std::map<std::string, std::string> base, const std::map<std::string, std::string>& change) {
    for (const auto& kv : change) base[kv.first] = kv.second;
    return base;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> sample;
    std::vector<Fired> fired;
    bool evaluate_error;
  };
  // Each case changes a few values of the quiet sample. The packet rule needs isAudioAvailable to
  // be the text 1, so 1.0 does not match, and a gap above 3000: 3500 fires, 3000 does not. In the
  // last case blockRatio 9 would be enough for Audio_IN_Block, but the empty lastPacketReceToNow
  // stops the evaluation before that rule.
  const std::vector<Case> cases = {
      {"quiet audio", audioIn, {}, false},
      {"no packets", with(audioIn, {{"isAudioAvailable", "1"}, {"lastPacketReceToNow", "3500"}}),
       {{"rtcEvent", "110008", "Audio_IN_NOT_Packet", "peer-9"}}, false},
      {"no packets, 1.0 is not the text 1", with(audioIn, {{"isAudioAvailable", "1.0"}, {"lastPacketReceToNow", "3500"}}),
       {}, false},
      {"no packets at 3000", with(audioIn, {{"isAudioAvailable", "1"}, {"lastPacketReceToNow", "3000"}}), {}, false},
      {"video block, reserve1 3",
       with(audioIn, {{"mediaType", "video"}, {"reserve1", "3"}, {"blockRatio", "6"}}),
       {{"rtcEvent", "110001", "Video_IN_Block", "s-1"}}, false},
      {"video block, reserve1 1",
       with(audioIn, {{"mediaType", "video"}, {"reserve1", "1"}, {"blockRatio", "6"}}),
       {{"rtcEvent", "110001", "Video_IN_Block", "s-1"}}, false},
      {"video block, reserve1 1 under 5", with(audioIn, {{"mediaType", "video"}, {"reserve1", "1"}, {"blockRatio", "4"}}),
       {}, false},
      {"several audio rules in script order",
       with(audioIn, {{"blockRatio", "5.5"}, {"speechExpandRate", "0.6"}, {"accelerateRate", "0.3"},
                      {"echoLikelihoodMax", "0.7"}}),
       {{"rtcEvent", "110002", "Audio_IN_Block", "peer-9"},
        {"rtcEvent", "110003", "Audio_IN_NetEq_SpeechExpand", "peer-9"},
        {"rtcEvent", "110004", "Audio_IN_NetEq_Accelerate", "peer-9"},
        {"rtcEvent", "110006", "Audio_IN_EchoLike_Over", "peer-9"}},
       false},
      {"outbound video below 1 fps",
       with(audioIn, {{"mediaType", "video"}, {"rtpType", "outbound-rtp"}, {"framesPerSecond", "0.5"}}),
       {{"rtcEvent", "100039", "v_in_fps_l_1", "s-1"}}, false},
      {"empty number stops the sample", with(audioIn, {{"isAudioAvailable", "1"}, {"lastPacketReceToNow", ""},
                                                        {"blockRatio", "9"}}),
       {}, true},
  };
  auto m = loaded({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fired_.clear();
    LogCapture log;
    m->monitorStat(sampleOf(c.sample));
    EXPECT_EQ(fired_, c.fired);
    EXPECT_EQ(log.contains("[error] script evaluate error line:"), c.evaluate_error);
    EXPECT_EQ(log.contains("EventMonitor evaluate fail base:"), c.evaluate_error);
  }
}

TEST_F(EventMonitorTest, CpuFrequencyCheck) {
  struct Step {
    int64_t advance_ms;
    std::string rtpType, mediaType, cpu, freq;
    std::vector<Fired> fired;
  };
  // The rows form one timeline and depend on their order. With the default limits, CPU 0.9 is
  // above 0.8 and -0.5 is below -0.3, so the first row fires down. The next three advances add up
  // to 30000 ms, which is not yet more than 30 s; one more millisecond allows the up action, but
  // it waits for a local audio sample with a readable CPU value. The last row shows that a new
  // down may follow an up, and that 0.81abc is read as 0.81.
  const std::vector<Step> steps = {
      {0, "outbound-rtp", "audio", "0.9", "-0.5", {{"rtcEvent", "110015", "cpufreq_down", "0.9,-0.5"}}},
      {1000, "outbound-rtp", "audio", "0.95", "-0.6", {}},  // already down: once per episode
      {1000, "outbound-rtp", "audio", "0.5", "0", {}},      // too soon to go up
      {28000, "outbound-rtp", "audio", "0.5", "0", {}},     // exactly 30 s is not more than 30 s
      {1, "inbound-rtp", "audio", "0.5", "0", {}},          // not the local audio stream
      {0, "outbound-rtp", "video", "0.5", "0", {}},
      {0, "outbound-rtp", "audio", "", "0", {}},
      {0, "outbound-rtp", "audio", "0.5", "0", {{"rtcEvent", "110016", "cpufreq_up", "0.5|0"}}},
      {0, "outbound-rtp", "audio", "0.5", "0", {}},  // already up
      {0, "outbound-rtp", "audio", "0.9", "-0.3", {}},  // -0.3 is not below -0.3
      {0, "outbound-rtp", "audio", "0.8", "-0.5", {}},  // 0.8 is not above 0.8
      {0, "outbound-rtp", "audio", "0.81abc", "-0.31", {{"rtcEvent", "110015", "cpufreq_down", "0.81abc,-0.31"}}},
  };
  clock_.SetTimeMs(1000000);
  // With the script switched off, an action recorded here can come only from the CPU check, which
  // also shows that the check does not need the script.
  auto m = loaded({{"tmxainoise_cpu_strategy", "true"}, {"event_monitor_script_enable", "false"}});
  EXPECT_FALSE(m->scriptLoadedForTesting());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    clock_.AdvanceTimeMs(s.advance_ms);
    fired_.clear();
    m->monitorStat(sampleOf({{"rtpType", s.rtpType}, {"mediaType", s.mediaType}, {"cpuSystem", s.cpu},
                             {"cpuCurFreqRate", s.freq}}));
    EXPECT_EQ(fired_, s.fired);
  }
}

TEST_F(EventMonitorTest, CpuThresholdsComeFromSettings) {
  clock_.SetTimeMs(1000000);
  // Both values lie between the configured and the default limits: 0.55 exceeds 0.5 but not 0.8,
  // and -0.15 is below -0.1 but not below -0.3. The up action after 2001 ms likewise needs the 2 s
  // setting in place of 30 s.
  auto m = loaded({{"tmxainoise_cpu_strategy", "true"}, {"tmxainoise_syscpu_high", "0.5"},
                   {"tmxainoise_cpufreq_high", "0.1"}, {"tmxainoise_stop_time_sec", "2"}});
  m->monitorStat(sampleOf({{"rtpType", "outbound-rtp"}, {"mediaType", "audio"}, {"cpuSystem", "0.55"},
                           {"cpuCurFreqRate", "-0.15"}}));
  clock_.AdvanceTimeMs(2001);
  m->monitorStat(sampleOf({{"rtpType", "outbound-rtp"}, {"mediaType", "audio"}, {"cpuSystem", "0.1"},
                           {"cpuCurFreqRate", "0"}}));
  ASSERT_EQ(fired_.size(), 2u);
  EXPECT_EQ(fired_[0][2], "cpufreq_down");
  EXPECT_EQ(fired_[1][2], "cpufreq_up");
}

TEST_F(EventMonitorTest, UnloadedOrWrongSizedSamplesDoNothing) {
  EXPECT_TRUE(testing_util::setReportSettings({{"tmxainoise_cpu_strategy", "true"}}));
  // The sample below fires cpufreq_down on a loaded monitor, so silence here shows that load() is
  // what turns the check on.
  EventMonitor never_loaded;
  never_loaded.setActionCallback([this](const std::string& f, const std::string&, const std::string&,
                                        const std::string&) { fired_.push_back({f}); });
  never_loaded.monitorStat(sampleOf({{"rtpType", "outbound-rtp"}, {"mediaType", "audio"}, {"cpuSystem", "0.9"},
                                     {"cpuCurFreqRate", "-0.5"}}));
  EXPECT_TRUE(fired_.empty());

  auto m = loaded({{"tmxainoise_cpu_strategy", "true"}});
  LogCapture log;
  std::vector<std::string> short_sample = sampleOf({{"rtpType", "outbound-rtp"}, {"mediaType", "audio"},
                                                    {"cpuSystem", "0.9"}, {"cpuCurFreqRate", "-0.5"}});
  // The removed entry is the last one, which the CPU check does not use, so it is the length test
  // alone that refuses this sample.
  short_sample.pop_back();
  m->monitorStat(short_sample);
  EXPECT_TRUE(fired_.empty());
  EXPECT_TRUE(log.contains("monitorStat error - EventMonitor DCHECK eventInfo size:198, which should be: 199"));
}

TEST(ScriptParserTest, CompilesOnlyWellFormedScripts) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    size_t blocks;
  };
  // Parsing is strict about the action: three quoted parameters with no space after a comma. One
  // bad line discards the blocks compiled before it, so a script is taken whole or not at all. A
  // name missing from the key table is accepted here and matters only at evaluation.
  const std::vector<Case> cases = {
      {"one rule", "if ($a > 1) else f(\"x\",\"y\",\"z\")", true, 1},
      {"indented with blank lines", "\n   \t if ($a > 1) && ($b==t) else f(\"x\",\"y\",\"z\")  \n\n", true, 1},
      {"space after a comma", "if ($a > 1) else f(\"x\", \"y\",\"z\")", false, 0},
      {"two parameters", "if ($a > 1) else f(\"x\",\"y\")", false, 0},
      {"no comparison", "if (a) else f(\"x\",\"y\",\"z\")", false, 0},
      {"second line bad clears the first", "if ($a > 1) else f(\"x\",\"y\",\"z\")\nbad line", false, 0},
      {"empty script", "  \n ", false, 0},
      {"unknown variable compiles", "if ($nope >= 1) else f(\"x\",\"y\",\"z\")", true, 1},
      {"last else wins", "if ($a == x else y) else f(\"x\",\"y\",\"z\")", true, 1},
  };
  const char* keys[] = {"a", "b"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptParser p;
    p.loadDataKey(keys, 2);
    std::string script = c.script;
    EXPECT_EQ(p.parse(script), c.ok);
    EXPECT_EQ(p.blocks.size(), c.blocks);
  }
}

TEST(ScriptParserTest, ConditionEvaluation) {
  struct Case {
    std::string op, value, actual;
    int rc;
    bool result;
  };
  // A leading space and trailing text are tolerated when a number is read, so " 2.9xyz" counts as
  // 2.9. The single = compares numbers with a small tolerance: 0.100001 equals 0.1, 0.1001 does
  // not. The double == compares text, so 1 differs from 1.0. Code -4 marks a text that is no
  // number or is out of range, and -3 an operator that is not supported.
  const std::vector<Case> cases = {
      {">", "1.5", "2", 0, true},       {">", "1.5", "1.5", 0, false},  {">=", "1.5", "1.5", 0, true},
      {"<", "3", " 2.9xyz", 0, true},   {"<=", "3", "3.1", 0, false},   {"=", "0.1", "0.100001", 0, true},
      {"=", "0.1", "0.1001", 0, false}, {"==", "1", "1.0", 0, false},   {"==", "abc", "abc", 0, true},
      {">", "1", "", -4, false},        {">", "1", "x1", -4, false},    {">", "1", "1e999", -4, false},
      {"!=", "1", "2", -3, false},
  };
  for (const auto& c : cases) {
    Condition cond;
    cond.valid = true;
    cond.variable = 0;
    cond.comparison = c.op;
    cond.value = c.value;
    // Starting from the opposite value makes the check fail if evaluate() reports success without
    // setting the result.
    bool result = !c.result;
    EXPECT_EQ(cond.evaluate({c.actual}, result), c.rc) << c.op << " " << c.value << " " << c.actual;
    if (c.rc == 0) {
      EXPECT_EQ(result, c.result) << c.op << " " << c.value << " " << c.actual;
    }
  }
  Condition outside;
  outside.valid = true;
  outside.variable = 3;
  outside.comparison = "==";
  bool r;
  EXPECT_EQ(outside.evaluate({"a"}, r), -1);
  // A condition left at its defaults gives false with code 0, so it is not treated as an error; r
  // starts as true to prove that it is written.
  Condition unknown;
  r = true;
  EXPECT_EQ(unknown.evaluate({"a"}, r), 0);
  EXPECT_FALSE(r);
}

TEST(ScriptParserTest, ParametersNamingValuesAreSubstituted) {
  const char* keys[] = {"a", "b"};
  ScriptParser p;
  p.loadDataKey(keys, 2);
  std::vector<Action> actions;
  p.actionFunc = [&](const Action a) { actions.push_back(a); };
  // Substitution applies when the whole parameter is a $ name: "$b" becomes B, while "x$b" stays
  // as written. The unknown $nope does no harm with a = 2, because the second rule needs more than
  // 5; with a = 6 that rule holds and the evaluation fails.
  std::string script = "if ($a > 1) else f(\"$b\",\"x$b\",\"plain\")\nif ($a > 5) else g(\"$nope\",\"y\",\"z\")";
  ASSERT_TRUE(p.parse(script));
  EXPECT_TRUE(p.evaluate({"2", "B"}));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].func, "f");
  EXPECT_EQ(actions[0].param0, "B");
  EXPECT_EQ(actions[0].param1, "x$b");
  EXPECT_EQ(actions[0].param2, "plain");
  LogCapture log;
  EXPECT_FALSE(p.evaluate({"6", "B"})) << "an unknown parameter name stops the evaluation";
  EXPECT_TRUE(log.contains("[error] script replaceParam failed param0 :$nope"));
  // A parser without any blocks reports failure rather than an evaluation with nothing to do.
  ScriptParser empty;
  EXPECT_FALSE(empty.evaluate({"1"}));
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
