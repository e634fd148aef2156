// The table of tuning keys and their readers (testdata/tuning_key_readers.tsv): every key of the tuning
// configuration has one row, in reading order; a row that names a landed reader shows, through a probe here
// or the test it names, that the reader follows its key.
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_transport_impl.h"
#include "gtest/gtest.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "rtc_base/dead_lock_monitor.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"

namespace {

// One table line, split at tabs. "-" in reader or shown_by stands for none; owner is "landed" or
// starts with "["; shown_by is "probe" when Probes() holds the proof.
struct Row {
  std::string key, reader, owner, shown_by;
};

// Blank lines and lines starting with '#' are skipped. A table that cannot be opened gives no
// rows, which the final count in EachProbedReaderFollowsItsKey turns into a failure.
std::vector<Row> ReadTable() {
  std::ifstream in(std::string(ZRTC_TESTDATA_DIR) + "/tuning_key_readers.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row r;
    // A line with too few tabs leaves the remaining fields empty, and an empty owner then fails
    // the row checks.
    std::getline(fields, r.key, '\t');
    std::getline(fields, r.reader, '\t');
    std::getline(fields, r.owner, '\t');
    std::getline(fields, r.shown_by, '\t');
    rows.push_back(r);
  }
  return rows;
}

// A fresh tuning configuration that reads `key` as `value` and nothing else.
void Configure(const std::string& key, const std::string& value) {
  // The strings are captured by value, since the getter stays installed after this call returns.
  // It must be in place before the old instance is dropped, or the new configuration could be read
  // through the previous getter.
  setGlobalConfigValueGetter([key, value](const std::string& k) { return k == key ? value : std::string(); });
  ZRtcGlobalConfig::ResetInstanceForTesting();
  ZRtcGlobalConfig::Instance();
}

// Dump files written while an audio transport captures and plays out one block.
std::string AudioTransportDumps() {
  dump_test::InDumpDirectory dumps;
  // The same text comes back for both values of a key, so a missing directory makes the probe fail
  // instead of passing unnoticed.
  if (!dumps.ok()) return "no dump directory";
  // The microphone's dump also needs the local setting.
  rtc::SetLocalMediaDumpsAllowed(true);
  {
    // The inner block destroys the transport and the mixer before the files are counted.
    rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer = webrtc::AudioMixerImpl::Create();
    webrtc::AudioTransportImpl transport(mixer.get(), nullptr);
    struct Sink : webrtc::AudioSender {
      void SendAudioData(std::unique_ptr<webrtc::AudioFrame>) override {}
    } sink;
    transport.UpdateAudioSenders({&sink}, 16000, 1);
    // 160 samples at 16000 Hz are 10 ms of mono sound; the 480 samples played out at 48000 Hz
    // below are 10 ms too.
    std::vector<int16_t> block(160, 100);
    uint32_t level = 0;
    transport.RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
    std::vector<int16_t> out(480);
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp);
  }
  rtc::SetLocalMediaDumpsAllowed(false);
  // Both counts go into one text, so this one observer serves both dump keys: a change in either
  // count makes the texts differ.
  return std::to_string(dumps.Files("_audio_input").size()) + " input, " +
         std::to_string(dumps.Files("_mix").size()) + " mix";
}

struct Probe {
  std::string off, on;                  // two values of the key
  std::function<std::string()> observe;  // what the reader does with the configuration of the moment
};

const std::map<std::string, Probe>& Probes() {
  // Built on first use and never destroyed, so the references handed out stay valid until the
  // process ends.
  static const auto* probes = new std::map<std::string, Probe>{
      {"enable_dead_lock_monitor",
       {"false", "true", [] { return std::to_string(rtc::DeadLockMonitor::Instance()->enabled()); }}},
      {"enable_debug_qoe_trace",
       {"false", "true",
        [] {
          auto thread = rtc::Thread::Create();
          thread->Start();
          // Invoke blocks until the lambda has run, so the trace is made, asked and destroyed on
          // the thread it was given.
          return thread->Invoke<std::string>(RTC_FROM_HERE, [&] {
            rtc::QoETrace trace(rtc::QoETrace::kNetWork, [] { return std::string("t"); }, thread.get());
            return std::to_string(trace.running());
          });
        }}},
      {"enable_log_getStats", {"false", "true", [] { return std::to_string(isSystemLogEchoEnabled()); }}},
      {"opus_dtx_interval", {"", "400", [] { return std::to_string(getGlobalOpusDtxInterval()); }}},
      {"audio_send_transport_seq",
       {"false", "true",
        [] {
          // The trials are applied again at each observation, so that the group looked up next can
          // follow the key of the moment.
          webrtc::field_trial::ApplyFieldTrialString("");
          return webrtc::field_trial::FindFullName("WebRTC-Audio-SendSideBwe");
        }}},
      {"dump_audio_input_pcm", {"false", "true", AudioTransportDumps}},
      {"dump_audio_mixer_pcm", {"false", "true", AudioTransportDumps}},
  };
  return *probes;
}

class TuningKeyReadersTest : public ::testing::Test {
 protected:
  // The getter and the configuration are shared by the whole process; without this the next test
  // would start with the last probed key still set.
  void TearDown() override {
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
};

TEST_F(TuningKeyReadersTest, EveryKeyHasOneRowInReadingOrder) {
  const std::vector<Row> rows = ReadTable();
  // This has to stop the test, because the loop indexes rows by the number of keys and would run
  // past the end of a shorter table.
  ASSERT_EQ(static_cast<int>(rows.size()), kZRtcGlobalConfigKeyCount);
  for (int i = 0; i < kZRtcGlobalConfigKeyCount; ++i) {
    EXPECT_EQ(rows[i].key, kZRtcGlobalConfigKeys[i].key) << "row " << i + 1;
    const bool landed = rows[i].owner == "landed";
    EXPECT_EQ(landed, rows[i].reader != "-") << rows[i].key << ": a landed row names its reader, others none";
    // rfind with position 0 can match at the start of the text only, so this is a prefix test.
    EXPECT_TRUE(landed || rows[i].owner.rfind("[", 0) == 0) << rows[i].key << ": the issue that reads it";
    EXPECT_EQ(landed, rows[i].shown_by != "-") << rows[i].key << ": a landed row names what shows it";
  }
}

TEST_F(TuningKeyReadersTest, EachProbedReaderFollowsItsKey) {
  int probed = 0;
  for (const Row& row : ReadTable()) {
    // Rows that name a test of their own are shown there and not probed here.
    if (row.shown_by != "probe") continue;
    auto it = Probes().find(row.key);
    ASSERT_NE(it, Probes().end()) << row.key << " is marked probe but has none";
    Configure(row.key, it->second.off);
    const std::string off = it->second.observe();
    Configure(row.key, it->second.on);
    const std::string on = it->second.observe();
    // The two observations are compared with each other, not with expected texts: a probe shows
    // that the key has an effect, not which one.
    EXPECT_NE(off, on) << row.key << " read by " << row.reader << " changes nothing";
    ++probed;
  }
  // Catches a probe left behind when its row is no longer marked: with seven probes and six marked
  // rows the counts differ.
  EXPECT_EQ(probed, static_cast<int>(Probes().size())) << "every probe belongs to a row marked probe";
}

}  // namespace
