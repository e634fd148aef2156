/*
 * Turns four load readings into a level from 1 upward and tells the registered processors when it
 * moves. The update methods keep the latest reading in atomics, or the largest for encode time;
 * execute() scores them, notifies, reports an event and wipes them, so the next period starts
 * empty. Configuration is read once, in the constructor. The mutex covers the processor list and
 * the level change with its notifications, so a processor added during execute() hears either the
 * old level and then the change, or just the new level.
 */
#include "rtc_base/zrtc_perf_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace rtc {
namespace {

// The match is exact: "TRUE" or "1" leaves a flag off.
bool ReadFlag(const char* key) { return getGlobalConfigValue(key) == "true"; }

// Comma-separated numbers; the list ends at the first piece that is not a whole decimal number.
std::vector<double> ReadNumbers(const char* key) {
  std::vector<std::string> pieces;
  splitByDelimiter(getGlobalConfigValue(key), ",", pieces);
  std::vector<double> numbers;
  for (const std::string& piece : pieces) {
    // strtod sets errno on a range error but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(piece.c_str(), &end);
    // Stops on no digits, on trailing characters or on overflow. "4,x,0.2" gives one number and
    // "0.6;0.9;0.4" gives none, which callers notice by the count. Leading blanks pass, because
    // strtod skips them.
    if (end == piece.c_str() || *end != '\0' || errno == ERANGE) break;
    numbers.push_back(v);
  }
  return numbers;
}

// The dispatch delay in whole milliseconds, fraction cut off; a value no integer can hold stays as it is
// (NaN and infinities included) rather than overflow the conversion.
double WholeMs(float ms) {
  // Written as a negation so that NaN, which fails every comparison, also returns here. The bound
  // lies well inside the int64_t range.
  if (!(std::fabs(ms) < 9.0e15f)) return ms;
  // Cuts toward zero: 44.9 becomes 44. The marker -999 is already whole and still reads as
  // unmeasured afterwards.
  return static_cast<double>(static_cast<int64_t>(ms));
}

// NaN fails this comparison too, so it counts as unmeasured.
bool IsMeasured(double x) { return std::fabs(x - (-999.0)) > 0.0001; }

// Lock-free maximum. A failed exchange reloads current, so the loop ends once v is stored or
// another thread has stored something at least as large.
void RaiseMax(std::atomic<float>& slot, float v) {
  float current = slot.load();
  while (v > current && !slot.compare_exchange_weak(current, v)) {
  }
}

}  // namespace

ZRtcPerfMonitor* ZRtcPerfMonitor::Instance() {
  // Neither the mutex nor the monitor is ever deleted, so calls made during static destruction
  // still find both alive.
  static std::mutex* const mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  static ZRtcPerfMonitor* instance = nullptr;
  if (!instance) instance = new ZRtcPerfMonitor();
  return instance;
}

ZRtcPerfMonitor::ZRtcPerfMonitor() {
  enabled_ = ReadFlag("perf_mon_enable");
  notify_vqc_ = ReadFlag("perf_process_vqc");
  notify_sdk_ = ReadFlag("perf_process_sdk");
  report_debug_ = ReadFlag("perf_mon_report_debug");
  if (!enabled_) return;

  struct TripleKey {
    const char* key;
    Thresholds* target;
    const char* error;
  };
  const TripleKey triples[] = {
      {"perf_mon_cpu", &cpu_, "Invalid CPU config format"},
      {"perf_mon_enc_time", &enc_time_, "Invalid encode config format"},
      {"perf_mon_freq", &freq_, "Invalid frequency config format"},
  };
  for (const TripleKey& t : triples) {
    std::vector<double> v = ReadNumbers(t.key);
    // A bad triple ends construction with enabled_ still true. The level list is then never read,
    // and with no thresholds computeLevel() can only return 1.
    if (v.size() != 3) {
      RTC_LOG(LS_ERROR) << t.error;
      return;
    }
    *t.target = Thresholds{v[0], v[1], v[2]};
  }
  std::vector<double> dispatch = ReadNumbers("perf_mon_thread_dispatch");
  if (dispatch.size() != 3) {
    RTC_LOG(LS_ERROR) << "Invalid thread dispatch config format";
    // Unlike the triples above, a bad dispatch entry gets default values and construction goes on
    // to the level list.
    thread_dispatch_ = Thresholds{10, 100, 0.2};
  } else {
    thread_dispatch_ = Thresholds{dispatch[0], dispatch[1], dispatch[2]};
  }
  std::vector<double> levels = ReadNumbers("perf_mon_level");
  if (levels.size() != 8) {
    RTC_LOG(LS_ERROR) << "Invalid level thresholds format";
    return;
  }
  // computeLevel() stops at the first threshold the score does not exceed, so the list must ascend
  // whatever order it was configured in.
  std::sort(levels.begin(), levels.end());
  level_thresholds_ = levels;
  double sum = cpu_.weight + enc_time_.weight + freq_.weight + thread_dispatch_.weight;
  // Only a warning, because computeLevel() divides each weight by the total of the measured ones.
  if (std::fabs(sum - 1.0) > 0.001) RTC_LOG(LS_WARNING) << "Weights sum is not 1.0: " << sum;
}

void ZRtcPerfMonitor::clearInputs() {
  sys_cpu_.store(kUnmeasured);
  max_eems_.store(kUnmeasured);
  cpu_fdr_.store(kUnmeasured);
  cur_tdt_ms_.store(kUnmeasured);
}

void ZRtcPerfMonitor::reset() {
  RTC_LOG(LS_INFO) << "[ZPM] reset";
  // Runs even when monitoring is off, and notifies no processor.
  clearInputs();
  level_.store(1);
}

void ZRtcPerfMonitor::updateSysCpu(float usage) {
  if (!Active()) return;
  RTC_LOG(LS_INFO) << "[ZPM] updateSysCpu:" << usage;
  sys_cpu_.store(usage);
}

void ZRtcPerfMonitor::updateEEMs(int streamType, int width, int height, float encodeMs) {
  if (!Active()) return;
  RTC_LOG(LS_INFO) << "[ZPM] updateEEMs:" << encodeMs << " w:" << width << " h:" << height << " st:" << streamType;
  // Type 3 streams and empty pictures leave the maximum as it was.
  if (streamType == 3 || width < 1 || height < 1) return;
  // The sum is taken in double, so large sizes cannot overflow int. 1280x720 gives 2000 / 500 = 4,
  // so 24 ms is stored as 6.
  float f = static_cast<float>((static_cast<double>(width) + height) / 500);
  RaiseMax(max_eems_, encodeMs / f);
}

void ZRtcPerfMonitor::updateCPUFDR(float ratio) {
  if (!Active()) return;
  RTC_LOG(LS_INFO) << "[ZPM] updateCPUFDR:" << ratio;
  cpu_fdr_.store(ratio);
}

void ZRtcPerfMonitor::updateThreadDispatchTimeMs(float ms) {
  if (!Active()) return;
  RTC_LOG(LS_INFO) << "[ZPM] updateThreadDispatchTimeMs:" << ms;
  cur_tdt_ms_.store(ms);
}

// Each measured input is scaled to 0..1 between its low and high, then averaged by weight. With
// CPU at its low (weight 0.4) and encode time at its high (weight 0.2), the score is 1/3.
int ZRtcPerfMonitor::computeLevel() const {
  struct Input {
    double x;
    const Thresholds* t;
  };
  const Input inputs[] = {
      {sys_cpu_.load(), &cpu_},
      {max_eems_.load(), &enc_time_},
      {cpu_fdr_.load(), &freq_},
      {WholeMs(cur_tdt_ms_.load()), &thread_dispatch_},
  };
  double total_weight = 0;
  for (const Input& in : inputs) {
    if (IsMeasured(in.x)) total_weight += in.t->weight;
  }
  // Nothing measured means the lightest level, and returning here also avoids dividing by zero
  // below.
  if (total_weight <= 0) return 1;
  double score = 0;
  for (const Input& in : inputs) {
    if (!IsMeasured(in.x)) continue;
    double s = 0;
    // Without a positive range the input scores 0, which avoids a division by zero, but its weight
    // still counts in the total.
    if (in.t->high > in.t->low) s = (std::min(std::max(in.x, in.t->low), in.t->high) - in.t->low) / (in.t->high - in.t->low);
    score += s * (in.t->weight / total_weight);
  }
  score = std::min(std::max(score, 0.0), 1.0);
  int level = 1;
  for (double threshold : level_thresholds_) {
    // The score must be strictly above a threshold: exactly 0.3 passes 0.1 and 0.2 and gives level
    // 3.
    if (!(score > threshold)) break;
    ++level;
  }
  return level;
}

void ZRtcPerfMonitor::execute() {
  if (!enabled_) return;
  const int old_level = level_.load();
  const int new_level = computeLevel();
  const float sys_cpu = sys_cpu_.load(), max_eems = max_eems_.load(), cpu_fdr = cpu_fdr_.load();
  const double tdt = WholeMs(cur_tdt_ms_.load());
  RTC_LOG(LS_INFO) << "[ZPM] execute sysCpu:" << sys_cpu << " maxEEMs:" << max_eems << " cpuFDR:" << cpu_fdr
                   << " curTDTMs:" << tdt << " level:" << old_level << " > " << new_level;
  const bool changed = new_level != old_level;
  if (changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_.store(new_level);
    for (ZRtcPerfProcessor* p : processors_) notifySDKProcess(p, new_level);
  }
  if (changed || report_debug_) {
    char inputs[512];
    snprintf(inputs, sizeof(inputs), "%.6f|%.6f|%.6f|%.0f", static_cast<double>(sys_cpu),
             static_cast<double>(max_eems), static_cast<double>(cpu_fdr), tdt);
    std::vector<std::string> args = {"320018", std::to_string(new_level), inputs, "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, args);
  }
  // Must come last: a reading left behind would count as measured next period, and the encode
  // maximum could never fall.
  clearInputs();
}

// Callers hold mutex_. A processor of any type other than the three known ones is never called.
void ZRtcPerfMonitor::notifySDKProcess(ZRtcPerfProcessor* p, int level) {
  if (!p) return;
  const int type = p->getProcessorType();
  if (notify_vqc_ && type == ZRtcPerfProcessor::kVQC) {
    RTC_LOG(LS_INFO) << "[ZPM][VQC] notifykVQCProcess:" << p << " level:" << level;
    p->onPerfLevelChanged(static_cast<ZRtcPerfProcessor::Level>(level));
  } else if (notify_sdk_) {
    if (type == ZRtcPerfProcessor::kSDK) {
      RTC_LOG(LS_INFO) << "[ZPM] notifySDKProcess:" << p << " level:" << level;
      p->onPerfLevelChanged(static_cast<ZRtcPerfProcessor::Level>(level));
    } else if (type == ZRtcPerfProcessor::kMAS) {
      RTC_LOG(LS_INFO) << "[ZPM][MAS] notifySDKProcess:" << p << " level:" << level;
      p->onPerfLevelChanged(static_cast<ZRtcPerfProcessor::Level>(level));
    }
  }
}

void ZRtcPerfMonitor::addProcessor(ZRtcPerfProcessor* processor) {
  if (!enabled_) return;
  if (!processor) {
    RTC_LOG(LS_INFO) << "addProcessor processor == null";
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(processors_.begin(), processors_.end(), processor) != processors_.end()) {
    RTC_LOG(LS_INFO) << "addProcessor has find processor:" << processor;
    return;
  }
  RTC_LOG(LS_INFO) << "addProcessor:" << processor;
  processors_.push_back(processor);
  // Still under the lock, so a newcomer learns the current level before any later change made by
  // execute().
  notifySDKProcess(processor, level_.load());
}

void ZRtcPerfMonitor::removeProcessor(ZRtcPerfProcessor* processor) {
  if (!enabled_) return;
  if (!processor) {
    RTC_LOG(LS_INFO) << "removeProcessor processor == null";
    return;
  }
  // Notifications run under this mutex, so once removal returns no callback to this processor is
  // running or will start. The list holds raw pointers and deletes none, so owners remove a
  // processor before destroying it.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(processors_.begin(), processors_.end(), processor);
  if (it == processors_.end()) {
    RTC_LOG(LS_INFO) << "removeProcessor not find processor:" << processor;
    return;
  }
  RTC_LOG(LS_INFO) << "removeProcessor:" << processor;
  processors_.erase(it);
}

void ZRtcPerfMonitor::removeAllProcessor() {
  if (!enabled_) return;
  RTC_LOG(LS_INFO) << "removeAllProcessor";
  std::lock_guard<std::mutex> lock(mutex_);
  processors_.clear();
}

void ZRtcPerfMonitor::setEnableMocData(bool on) {
  RTC_LOG(LS_INFO) << "setEnableMocData" << (on ? 1 : 0);
  // While this is on, Active() is false and the ordinary update methods drop their readings.
  moc_data_.store(on);
}

void ZRtcPerfMonitor::updateMocData(float sysCpu, float eems, float cpuFDR, float tdtMs) {
  if (!moc_data_.load()) return;
  sys_cpu_.store(sysCpu);
  // Takes an encode time that is already normalised, unlike updateEEMs(). Passing -999 for any
  // argument leaves that input unmeasured.
  RaiseMax(max_eems_, eems);
  cpu_fdr_.store(cpuFDR);
  cur_tdt_ms_.store(tdtMs);
  execute();
}

}  // namespace rtc
