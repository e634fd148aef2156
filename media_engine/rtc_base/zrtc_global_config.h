// The media engine's tuning configuration: one process-wide, typed snapshot of the tuning keys
// (zrtc_global_config_keys.h), taken through the configuration getter when the object is first used.
// Afterwards components read its fields directly (each named after its key) or through the accessors below.
// The thirteen A/B switches are read again on every join, four audio debug switches whenever a pushed SDK
// configuration arrives.
#ifndef RTC_BASE_ZRTC_GLOBAL_CONFIG_H_
#define RTC_BASE_ZRTC_GLOBAL_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "rtc_base/sigslot.h"
#include "rtc_base/zrtc_global_config_keys.h"

namespace zrtc_config_rules {

// The reading rules. Each returns false, leaving *out untouched, when the text is rejected.
bool ParseBool(const std::string& text, bool* out);
bool ParseInt64(const std::string& text, int64_t* out);
bool ParseInt32(const std::string& text, int32_t* out);
bool ParseDouble(const std::string& text, double* out);
bool ParseFloat(const std::string& text, float* out);
bool ParseText(const std::string& text, std::string* out);

// True when sscanf("%f,%ld") fills both fields.
bool IsValidPacingConfig(const std::string& text);

}  // namespace zrtc_config_rules

// An override beside a configured value: once set, the getter answers it instead; nothing clears it.
template <typename T>
struct ZRtcConfigOverride {
  std::atomic<bool> present{false};
  std::atomic<T> value{};

  T get(T configured) const {
    return present.load(std::memory_order_acquire) ? value.load(std::memory_order_relaxed) : configured;
  }
  void set(T v) {
    value.store(v, std::memory_order_relaxed);
    present.store(true, std::memory_order_release);
  }
};

#define ZRTC_CFG_FIELD_Bool(key, def) bool key = def;
#define ZRTC_CFG_FIELD_AtomicBool(key, def) std::atomic<bool> key{def};
#define ZRTC_CFG_FIELD_RelaxedBool(key, def) std::atomic<bool> key{def};
#define ZRTC_CFG_FIELD_Int32(key, def) int32_t key = def;
#define ZRTC_CFG_FIELD_Int64(key, def) int64_t key = def;
#define ZRTC_CFG_FIELD_Int64In32(key, def) int64_t key = def;
#define ZRTC_CFG_FIELD_Double(key, def) double key = def;
#define ZRTC_CFG_FIELD_Float(key, def) float key = def;
#define ZRTC_CFG_FIELD_Text(key, def) std::string key = def;
#define ZRTC_CFG_FIELD_PacingText(key, def) std::string key = def;
#define ZRTC_CFG_FIELD_OverrideBool(key, def) \
  bool key = def;                             \
  ZRtcConfigOverride<bool> key##_override;
#define ZRTC_CFG_FIELD_OverrideInt64(key, def) \
  int64_t key = def;                           \
  ZRtcConfigOverride<int64_t> key##_override;
#define ZRTC_CFG_FIELD_OverrideDouble(key, def) \
  double key = def;                             \
  ZRtcConfigOverride<double> key##_override;
#define ZRTC_CFG_FIELD_BoolAsInt32(key, def) int32_t key = def;
#define ZRTC_CFG_FIELD_Int64AsBool(key, def) bool key = def;
#define ZRTC_CFG_FIELD_UdpSignal(key, def)
#define ZRTC_CFG_FIELD_LogEcho(key, def)
#define ZRTC_CFG_FIELD_Dscp(key, def)

// Called at the end of construction with enable_dead_lock_monitor: the seam through which the dead-lock
// monitor is obtained (created if needed) and switched with its setEnabled. Null: nothing is switched.
using DeadLockMonitorSwitch = void (*)(bool enabled);

class ZRtcGlobalConfig {
 public:
  // The process-wide object, created on first use and never destroyed.
  static ZRtcGlobalConfig* Instance();

  // Takes the snapshot through getGlobalConfigValue. Instance() is the way in; tests may construct
  // their own. Constructing also sets the process-wide system-log echo flag and calls the dead-lock
  // monitor switch.
  ZRtcGlobalConfig();
  ZRtcGlobalConfig(const ZRtcGlobalConfig&) = delete;
  ZRtcGlobalConfig& operator=(const ZRtcGlobalConfig&) = delete;

  // Tests only: drops the process-wide object so the next Instance() takes a fresh snapshot. No other
  // thread may hold or use the old one.
  static void ResetInstanceForTesting();

  static void SetDeadLockMonitorSwitch(DeadLockMonitorSwitch on_construct);

  // Re-reads dump_audio_denoised, noise_suppression_ex_disable, tmxai_ans_aec_enable, tmxai_ans_aec_dump.
  void reloadAudioDebugKeys();
  // Re-reads the thirteen A/B switches (ZRTC_JOIN_AB_KEYS); called while a join is handled, right after
  // the SDK configuration has drawn the A/B values.
  void onJoinRoom();
  // Called after a pushed SDK configuration was taken: reloads the audio debug keys, then emits
  // SignalConfigChanged on the calling thread.
  void onSDKConfigChanged();
  void setAudioRecvStreamGain(float gain);

  // Emitted by onSDKConfigChanged. No lock: connect, disconnect and emit on one thread at a time.
  sigslot::signal0<sigslot::single_threaded> SignalConfigChanged;
  float audioRecvStreamGain() const { return audio_recv_stream_gain_.load(); }

  bool lossBasedBweEnable() const { return loss_based_bwe_enable.load(); }
  // Looks enable_neteq_ver2 up on every call; "true"/"false" also update the stored value.
  bool enableNeteqVer2();
  bool rtcNetEqV1Enable() const { return rtc_netEq_v1_enable.load(); }
  bool enableVideoJtrbufQuantileAdaption() const { return enable_video_jtrbuf_quantile_adaption; }
  bool enableMas() const { return enable_mas.load(); }
  bool enableLimitedAvsync() const { return enable_limited_avsync.load(); }
  bool enableSmartPerceptionRender() const { return enable_smart_perception_render.load(); }
  bool enableVideoNcbJitbuf() const { return enable_video_ncb_jitbuf.load(); }
  bool enableScreenNcbJitbuf() const { return enable_screen_ncb_jitbuf.load(); }
  bool enableVcmSmoothRenderTime() const { return enable_vcm_smooth_render_time.load(); }
  bool enableFrameDropperLimit() const { return enable_frame_dropper_limit; }
  bool enableVideoPacerEmergencyStop() const { return enable_video_pacer_emergency_stop; }
  bool enableVideoEncodeFrameDropper() const { return enable_video_encode_frame_dropper.load(); }
  bool supportAdvanceFrameControl() const { return support_advance_frame_control; }
  bool useTmxNetEq() const { return enable_tmxopus_all || enable_neteq_tmx; }
  bool useTmxOpusEncoder() const { return enable_tmxopus_all || enable_opus_encoder_tmx; }
  bool useTmxOpusDecoder() const { return enable_tmxopus_all || enable_opus_decoder_tmx; }

#define ZRTC_CFG_OVERRIDE_ACCESSORS(getter, setter, key, type) \
  type getter() const { return key##_override.get(key); }      \
  void setter(type value) { key##_override.set(value); }
  ZRTC_OVERRIDE_PAIRS(ZRTC_CFG_OVERRIDE_ACCESSORS)
#undef ZRTC_CFG_OVERRIDE_ACCESSORS

  // One field per kept key, named after it, holding its built-in default until a read accepts a value.
#define ZRTC_CFG_DECLARE_FIELD(key, kind, def) ZRTC_CFG_FIELD_##kind(key, def)
  ZRTC_GLOBAL_CONFIG_KEYS(ZRTC_CFG_DECLARE_FIELD)
#undef ZRTC_CFG_DECLARE_FIELD

  // Derived at the end of construction.
  bool udp_signal_enabled = false;           // rtc_udp_signal == 1
  bool audio_bitrate_range_enabled = false;  // audio_encode_min_bitrate != audio_encode_max_bitrate
  // DSCP marking of the engine's UDP sockets, from dscp_config_str "enabled,default,control,audio,video,dc".
  bool dscp_enabled = true;
  int64_t dscp_default = 0;
  int64_t dscp_control = 56;
  int64_t dscp_audio = 48;
  int64_t dscp_video = 40;
  int64_t dscp_data_channel = 56;

 private:
  void ReadBool(const char* key, bool* field);
  void ReadAtomicBool(const char* key, std::atomic<bool>* field, std::memory_order order);
  void ReadInt32(const char* key, int32_t* field);
  void ReadInt64(const char* key, int64_t* field);
  void ReadInt64In32(const char* key, int64_t* field);
  void ReadDouble(const char* key, double* field);
  void ReadFloat(const char* key, float* field);
  void ReadText(const char* key, std::string* field);
  void ReadBoolAsInt32(const char* key, int32_t* field);
  void ReadInt64AsBool(const char* key, bool* field);
  void CheckPacingConfig(std::string* value);
  void ApplyDscpConfig(const std::string& text);

  std::atomic<float> audio_recv_stream_gain_{1.0f};
};

// opus_dtx_interval narrowed to 32 bits; creates the configuration if needed.
int32_t getGlobalOpusDtxInterval();
// Whether engine log lines also go to the system log (enable_log_getStats).
bool isSystemLogEchoEnabled();

// One entry per tuning key, generated from the key table, for diagnostics and tests.
struct ZRtcGlobalConfigKeyInfo {
  int row;                 // 1-based reading position
  const char* key;
  const char* kind;        // the table's kind
  const char* type;        // bool, int32, int64, double, float or text
  const char* default_literal;  // the built-in default as written in the table
  // The field's current value as text (bool "true"/"false", numbers in full precision); null for the
  // keys without a field (rtc_udp_signal, enable_log_getStats, dscp_config_str).
  std::string (*value)(const ZRtcGlobalConfig& config);
};

extern const ZRtcGlobalConfigKeyInfo kZRtcGlobalConfigKeys[];
extern const int kZRtcGlobalConfigKeyCount;

#endif  // RTC_BASE_ZRTC_GLOBAL_CONFIG_H_
