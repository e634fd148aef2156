/*
 * Builds the typed snapshot of the tuning keys by expanding the key table several times with
 * different macros: to read values, to number the rows and to fill the descriptor array. Each read
 * asks the installed getter for text and passes it to a strict parser, and rejected text leaves
 * the field as it was. The getter and the dead-lock switch therefore have to be installed before
 * the first Instance() call. Later re-reads cover just the audio debug keys, the join switches and
 * enable_neteq_ver2.
 */
#include "rtc_base/zrtc_global_config.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc_config_rules {

// The match is exact: "True", "1" and " true" are all rejected and keep the field's current value.
bool ParseBool(const std::string& text, bool* out) {
  if (text == "true") {
    *out = true;
    return true;
  }
  if (text == "false") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  const char first = text[0];
  // strtoll itself would skip leading white space and accept '+', so both are ruled out here. A
  // lone "-" gets past this test but is rejected below because no digit is consumed.
  if (!(first == '-' || (first >= '0' && first <= '9'))) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // Comparing the consumed length with the full size rejects trailing text such as "12ms", and
  // also text with an embedded NUL, where a check for the terminator would stop early.
  if (errno == ERANGE || end == begin || static_cast<size_t>(end - begin) != text.size()) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

bool ParseInt32(const std::string& text, int32_t* out) {
  int64_t value = 0;
  if (!ParseInt64(text, &value)) return false;
  // 2147483648 is a valid 64-bit number but is rejected here instead of wrapping to a negative
  // one.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Looser at the front than ParseInt64: whatever strtod takes is accepted, including leading white
// space, '+', exponents, "inf" and "nan". The whole text must still be consumed, and "1e999" fails
// with ERANGE.
bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (errno == ERANGE || end == begin || static_cast<size_t>(end - begin) != text.size()) return false;
  *out = value;
  return true;
}

bool ParseFloat(const std::string& text, float* out) {
  double value = 0;
  if (!ParseDouble(text, &value)) return false;
  // A finite value beyond single precision has no float form (converting it is undefined).
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
  *out = static_cast<float>(value);
  return true;
}

bool ParseText(const std::string& text, std::string* out) {
  if (text.empty()) return false;
  *out = text;
  return true;
}

bool IsValidPacingConfig(const std::string& text) {
  float factor = 0;
  long bitrate = 0;
  // sscanf stops after the second number, so "2.5,300abc" passes, while "2.5" or "2.5;300" fills
  // one field and fails.
  return std::sscanf(text.c_str(), "%f,%ld", &factor, &bitrate) == 2;
}

}  // namespace zrtc_config_rules

namespace {

using namespace zrtc_config_rules;

// Written under InstanceMutex but read without it on the fast path of Instance().
std::atomic<ZRtcGlobalConfig*> g_instance{nullptr};
std::atomic<DeadLockMonitorSwitch> g_dead_lock_switch{nullptr};

std::recursive_mutex& InstanceMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// atoi's reading (leading white space, optional sign, digits up to the first other character, 0 when none),
// saturating instead of overflowing.
int64_t LeadingInteger(const std::string& text) {
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(value);
}

std::string BoolText(bool v) { return v ? "true" : "false"; }
std::string NumberText(int64_t v) { return std::to_string(v); }
// 17 significant digits are enough to read a double back unchanged, at the price of 0.1 printing
// as 0.10000000000000001; 9 digits do the same for a float.
std::string NumberText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", v);
  return buf;
}
std::string NumberText(float v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v));
  return buf;
}

}  // namespace

// Reading one key of each kind. Used inside the member functions only.
#define ZRTC_CFG_READ_Bool(key, def) ReadBool(#key, &key);
// `def` goes unused in the read macros, since the field initialiser has already applied it. The
// key's name serves both as the lookup text and as the member to fill.
#define ZRTC_CFG_READ_AtomicBool(key, def) ReadAtomicBool(#key, &key, std::memory_order_seq_cst);
#define ZRTC_CFG_READ_RelaxedBool(key, def) ReadAtomicBool(#key, &key, std::memory_order_relaxed);
#define ZRTC_CFG_READ_Int32(key, def) ReadInt32(#key, &key);
#define ZRTC_CFG_READ_Int64(key, def) ReadInt64(#key, &key);
// The field is 64 bits wide, but text outside the 32-bit range is rejected and the field keeps its
// value.
#define ZRTC_CFG_READ_Int64In32(key, def) ReadInt64In32(#key, &key);
#define ZRTC_CFG_READ_Double(key, def) ReadDouble(#key, &key);
#define ZRTC_CFG_READ_Float(key, def) ReadFloat(#key, &key);
#define ZRTC_CFG_READ_Text(key, def) ReadText(#key, &key);
#define ZRTC_CFG_READ_PacingText(key, def) ReadText(#key, &key);
// The override kinds read the configured half alone; an override that was set still wins in the
// getter.
#define ZRTC_CFG_READ_OverrideBool(key, def) ReadBool(#key, &key);
#define ZRTC_CFG_READ_OverrideInt64(key, def) ReadInt64(#key, &key);
#define ZRTC_CFG_READ_OverrideDouble(key, def) ReadDouble(#key, &key);
#define ZRTC_CFG_READ_BoolAsInt32(key, def) ReadBoolAsInt32(#key, &key);
#define ZRTC_CFG_READ_Int64AsBool(key, def) ReadInt64AsBool(#key, &key);
// Writes to a local variable named udp_signal, so this kind can expand only where one is in scope,
// as in the constructor.
#define ZRTC_CFG_READ_UdpSignal(key, def) ReadInt64(#key, &udp_signal);
// Unlike the field kinds, this one has no value to keep: any text but "true", including an empty
// answer, switches the echo off.
#define ZRTC_CFG_READ_LogEcho(key, def) rtc::LogMessage::LogToSystemLog(getGlobalConfigValue(#key) == "true");
#define ZRTC_CFG_READ_Dscp(key, def) ApplyDscpConfig(getGlobalConfigValue(#key));
#define ZRTC_CFG_READ_KEY(key, kind, def) ZRTC_CFG_READ_##kind(key, def)

ZRtcGlobalConfig* ZRtcGlobalConfig::Instance() {
  ZRtcGlobalConfig* config = g_instance.load(std::memory_order_acquire);
  if (config) return config;
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  // Checked again under the lock, because another thread may have finished creating the object
  // while this one waited.
  config = g_instance.load(std::memory_order_acquire);
  if (!config) {
    config = new ZRtcGlobalConfig();
    // Published after the constructor has returned; release pairs with the acquire load above, so
    // a thread that sees the pointer also sees the filled fields.
    g_instance.store(config, std::memory_order_release);
  }
  return config;
}

void ZRtcGlobalConfig::ResetInstanceForTesting() {
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

// Stored for the constructor, which reads it once; setting it after the object exists does not
// switch anything until another one is constructed.
void ZRtcGlobalConfig::SetDeadLockMonitorSwitch(DeadLockMonitorSwitch on_construct) {
  g_dead_lock_switch.store(on_construct);
}

ZRtcGlobalConfig::ZRtcGlobalConfig() {
  // Every field already holds its built-in default.
  reloadAudioDebugKeys();

  // Starts at 1 so that a missing or rejected rtc_udp_signal leaves udp_signal_enabled true.
  int64_t udp_signal = 1;
  ZRTC_TUNING_KEYS(ZRTC_CFG_READ_KEY)

  audio_bitrate_range_enabled = audio_encode_min_bitrate != audio_encode_max_bitrate;
  udp_signal_enabled = udp_signal == 1;
  // Runs after the table read, as it judges the accepted text; a malformed value ends up empty.
  CheckPacingConfig(&video_pacing_config);
  CheckPacingConfig(&screen_pacing_config);

  ZRTC_DSCP_KEYS(ZRTC_CFG_READ_KEY)
  RTC_LOG(LS_INFO) << "DSCP " << (dscp_enabled ? "enabled" : "disabled")
                   << ", values:(default,control,audio,video,datachannel): (" << dscp_default << ","
                   << dscp_control << "," << dscp_audio << "," << dscp_video << "," << dscp_data_channel << ")";

  // Comes last so that enable_dead_lock_monitor holds its final value. Instance() has not
  // published the object yet at this point.
  if (DeadLockMonitorSwitch on_construct = g_dead_lock_switch.load()) on_construct(enable_dead_lock_monitor);
}

void ZRtcGlobalConfig::reloadAudioDebugKeys() { ZRTC_AUDIO_DEBUG_KEYS(ZRTC_CFG_READ_KEY) }

void ZRtcGlobalConfig::onJoinRoom() {
#define ZRTC_CFG_REREAD_JOIN(key) ReadAtomicBool(#key, &key, std::memory_order_seq_cst);
  // Text that is rejected on a join keeps the value from the previous read; it does not go back to
  // the built-in default.
  ZRTC_JOIN_AB_KEYS(ZRTC_CFG_REREAD_JOIN)
#undef ZRTC_CFG_REREAD_JOIN
}

void ZRtcGlobalConfig::onSDKConfigChanged() {
  RTC_LOG(LS_INFO) << "onSDKConfigChanged";
  // Must precede the signal, so that connected slots see the new audio debug values.
  reloadAudioDebugKeys();
  SignalConfigChanged();
}

void ZRtcGlobalConfig::setAudioRecvStreamGain(float gain) {
  RTC_LOG(LS_INFO) << "setAudioRecvStreamGain:" << gain;
  audio_recv_stream_gain_.store(gain);
}

// Unlike the plain accessors this does a lookup through the getter on each call, so its cost is
// the getter's. Other answers than "true" or "false" fall back to the last accepted value.
bool ZRtcGlobalConfig::enableNeteqVer2() {
  bool value = false;
  if (ParseBool(getGlobalConfigValue("enable_neteq_ver2"), &value)) {
    enable_neteq_ver2.store(value, std::memory_order_relaxed);
    return value;
  }
  return enable_neteq_ver2.load(std::memory_order_relaxed);
}

// The result can be ignored: a rejected text leaves the field untouched, which is how defaults
// survive.
void ZRtcGlobalConfig::ReadBool(const char* key, bool* field) { ParseBool(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadAtomicBool(const char* key, std::atomic<bool>* field, std::memory_order order) {
  // Parsed into a local first, so other threads see either the old or the new value and no store
  // happens on rejection.
  bool value = false;
  if (ParseBool(getGlobalConfigValue(key), &value)) field->store(value, order);
}

void ZRtcGlobalConfig::ReadInt32(const char* key, int32_t* field) { ParseInt32(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadInt64(const char* key, int64_t* field) { ParseInt64(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadInt64In32(const char* key, int64_t* field) {
  int32_t value = 0;
  if (ParseInt32(getGlobalConfigValue(key), &value)) *field = value;
}

void ZRtcGlobalConfig::ReadDouble(const char* key, double* field) { ParseDouble(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadFloat(const char* key, float* field) { ParseFloat(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadText(const char* key, std::string* field) { ParseText(getGlobalConfigValue(key), field); }

void ZRtcGlobalConfig::ReadBoolAsInt32(const char* key, int32_t* field) {
  bool value = false;
  if (ParseBool(getGlobalConfigValue(key), &value)) *field = value ? 1 : 0;
}

void ZRtcGlobalConfig::ReadInt64AsBool(const char* key, bool* field) {
  int64_t value = 0;
  // Expects a number, not "true": "0" gives false, "2" and "-1" give true, and "true" is rejected.
  if (ParseInt64(getGlobalConfigValue(key), &value)) *field = value != 0;
}

void ZRtcGlobalConfig::CheckPacingConfig(std::string* value) {
  // An empty value counts as not configured and is left alone without a log line.
  if (value->empty() || IsValidPacingConfig(*value)) return;
  RTC_LOG(LS_INFO) << "Pacing Config Check Failed: " << *value;
  value->clear();
}

// Empty text keeps the built-in marking. Items are positional, and an empty or absent one keeps
// its code point: "true,0,,46" sets default to 0 and audio to 46, while control stays 56, video 40
// and data channel 56.
void ZRtcGlobalConfig::ApplyDscpConfig(const std::string& text) {
  if (text.empty()) return;
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Pushed before the exit test, so the text after the last comma is included and `items` holds
    // at least one entry for the items[0] access below.
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Anything but the exact "true" disables marking, and the code points then keep their defaults.
  dscp_enabled = items[0] == "true";
  if (!dscp_enabled) return;
  int64_t* code_points[] = {&dscp_default, &dscp_control, &dscp_audio, &dscp_video, &dscp_data_channel};
  for (size_t i = 1; i <= 5; ++i) {
    // Lenient, unlike the key parsers: "46x" reads as 46 and "x" as 0, not as a rejection.
    if (i < items.size() && !items[i].empty()) *code_points[i - 1] = LeadingInteger(items[i]);
  }
}

int32_t getGlobalOpusDtxInterval() { return static_cast<int32_t>(ZRtcGlobalConfig::Instance()->opus_dtx_interval); }

// Asks the logger directly and does not create the configuration, so before the first construction
// it reports the logger's own setting.
bool isSystemLogEchoEnabled() { return rtc::LogMessage::IsLoggingToSystemLog(); }

// Descriptors.
#define ZRTC_CFG_TYPE_Bool "bool"
#define ZRTC_CFG_TYPE_AtomicBool "bool"
#define ZRTC_CFG_TYPE_RelaxedBool "bool"
#define ZRTC_CFG_TYPE_Int32 "int32"
#define ZRTC_CFG_TYPE_Int64 "int64"
// Names the type of the field, not the range accepted when reading it.
#define ZRTC_CFG_TYPE_Int64In32 "int64"
#define ZRTC_CFG_TYPE_Double "double"
#define ZRTC_CFG_TYPE_Float "float"
#define ZRTC_CFG_TYPE_Text "text"
#define ZRTC_CFG_TYPE_PacingText "text"
#define ZRTC_CFG_TYPE_OverrideBool "bool"
#define ZRTC_CFG_TYPE_OverrideInt64 "int64"
#define ZRTC_CFG_TYPE_OverrideDouble "double"
#define ZRTC_CFG_TYPE_BoolAsInt32 "int32"
#define ZRTC_CFG_TYPE_Int64AsBool "bool"
#define ZRTC_CFG_TYPE_UdpSignal "int64"
#define ZRTC_CFG_TYPE_LogEcho "bool"
#define ZRTC_CFG_TYPE_Dscp "text"

// The lambdas capture nothing, so they convert to the plain function pointer the descriptor holds.
#define ZRTC_CFG_VALUE_Bool(key) [](const ZRtcGlobalConfig& c) { return BoolText(c.key); }
#define ZRTC_CFG_VALUE_AtomicBool(key) [](const ZRtcGlobalConfig& c) { return BoolText(c.key.load()); }
#define ZRTC_CFG_VALUE_RelaxedBool(key) [](const ZRtcGlobalConfig& c) { return BoolText(c.key.load()); }
#define ZRTC_CFG_VALUE_Int32(key) [](const ZRtcGlobalConfig& c) { return NumberText(static_cast<int64_t>(c.key)); }
#define ZRTC_CFG_VALUE_Int64(key) [](const ZRtcGlobalConfig& c) { return NumberText(c.key); }
#define ZRTC_CFG_VALUE_Int64In32(key) ZRTC_CFG_VALUE_Int64(key)
#define ZRTC_CFG_VALUE_Double(key) [](const ZRtcGlobalConfig& c) { return NumberText(c.key); }
#define ZRTC_CFG_VALUE_Float(key) [](const ZRtcGlobalConfig& c) { return NumberText(c.key); }
#define ZRTC_CFG_VALUE_Text(key) [](const ZRtcGlobalConfig& c) { return c.key; }
#define ZRTC_CFG_VALUE_PacingText(key) ZRTC_CFG_VALUE_Text(key)
#define ZRTC_CFG_VALUE_OverrideBool(key) ZRTC_CFG_VALUE_Bool(key)
#define ZRTC_CFG_VALUE_OverrideInt64(key) ZRTC_CFG_VALUE_Int64(key)
#define ZRTC_CFG_VALUE_OverrideDouble(key) ZRTC_CFG_VALUE_Double(key)
#define ZRTC_CFG_VALUE_BoolAsInt32(key) ZRTC_CFG_VALUE_Int32(key)
#define ZRTC_CFG_VALUE_Int64AsBool(key) ZRTC_CFG_VALUE_Bool(key)
// These last three kinds declare no field, so there is no member to print.
#define ZRTC_CFG_VALUE_UdpSignal(key) nullptr
#define ZRTC_CFG_VALUE_LogEcho(key) nullptr
#define ZRTC_CFG_VALUE_Dscp(key) nullptr

namespace {
// Numbers the keys from 0 in table order, which leaves kKeyCount equal to their count. A key
// listed twice would define the same enumerator again and fail to compile.
enum : int {
#define ZRTC_CFG_COUNT_KEY(key, kind, def) kRowOf_##key,
  ZRTC_GLOBAL_CONFIG_KEYS(ZRTC_CFG_COUNT_KEY)
#undef ZRTC_CFG_COUNT_KEY
  kKeyCount
};
}  // namespace

// Generated from the same table as the fields, so a key added there appears here without further
// edits. `row` is the enumerator plus one: the first key has row 1 at index 0.
const ZRtcGlobalConfigKeyInfo kZRtcGlobalConfigKeys[] = {
#define ZRTC_CFG_KEY_INFO(key, kind, def) \
  {kRowOf_##key + 1, #key, #kind, ZRTC_CFG_TYPE_##kind, #def, ZRTC_CFG_VALUE_##kind(key)},
    ZRTC_GLOBAL_CONFIG_KEYS(ZRTC_CFG_KEY_INFO)
#undef ZRTC_CFG_KEY_INFO
};

const int kZRtcGlobalConfigKeyCount = kKeyCount;
