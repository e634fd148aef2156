/*
 * Writes the process-wide usrsctp defaults and reads them back. ApplySctpTuning takes timer,
 * retransmission and buffer values from the global configuration when optimizing and a smaller set
 * of fixed values otherwise, then applies the settings common to both modes. It ends by logging
 * what CurrentSctpTuning gets from the library, so the log shows the values in force and not
 * merely those asked for. The settings are defaults that an association picks up when it is
 * created, so they have to be in place before that.
 */
#include "media/sctp/sctp_tuning.h"

#include <usrsctp.h>

#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

// The header declares the debug flags' setter only for debugging builds; the library exports it.
extern "C" int usrsctp_sysctl_set_sctp_debug_on(uint32_t value);

namespace cricket {
namespace {

// Timer, output, input and incoming-data debugging.
constexpr uint32_t kSctpDebugFlags = 0x01001018;

// Brings a signed configuration value into the setters' unsigned range: -1 becomes 0 and not
// 4294967295.
uint32_t Key(int64_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

}  // namespace

void ApplySctpTuning(bool optimize) {
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  // Only a usrsctp built with debugging takes the flags; the setter fails quietly otherwise.
  if (config->enable_sctp_debug) usrsctp_sysctl_set_sctp_debug_on(kSctpDebugFlags);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  RTC_LOG(LS_INFO) << "SCTP Max Rtx Num : " << config->sctp_rtx_max_num;
  RTC_LOG(LS_INFO) << "sctp_rto_fast_recover config: " << optimize;
  if (optimize) {
    // The general RTO limits and the ceiling for INIT are separate settings, so the association
    // setup can back off further than data does.
    usrsctp_sysctl_set_sctp_rto_max_default(Key(config->sctp_rto_max));
    usrsctp_sysctl_set_sctp_rto_min_default(Key(config->sctp_rto_min));
    usrsctp_sysctl_set_sctp_rto_initial_default(Key(config->sctp_rto_initial));
    usrsctp_sysctl_set_sctp_init_rto_max_default(Key(config->sctp_rto_max_initchunk));
    usrsctp_sysctl_set_sctp_enable_sack_immediately(1);
    // In this mode the key sctp_rtx_max_num also limits the retransmissions of a single chunk; the
    // association and path limits further down take it in both modes.
    usrsctp_sysctl_set_sctp_max_retran_chunk(Key(config->sctp_rtx_max_num));
    usrsctp_sysctl_set_sctp_init_rtx_max_default(Key(config->sctp_init_rtx_max_num));
    usrsctp_sysctl_set_sctp_L2_abc_variable(Key(config->sctp_L2_abc_variable));
    usrsctp_sysctl_set_sctp_recvspace(Key(config->sctp_recv_window_size));
    usrsctp_sysctl_set_sctp_sendspace(Key(config->sctp_send_window_size));
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(Key(config->sctp_max_chunks_on_queue));
  } else {
    // This system's own start values, not the library's.
    usrsctp_sysctl_set_sctp_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_rto_min_default(20);
    usrsctp_sysctl_set_sctp_rto_initial_default(40);
    usrsctp_sysctl_set_sctp_init_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_init_rtx_max_default(8);
    usrsctp_sysctl_set_sctp_valid_cookie_life_default(60000);
  }
  // Written in both modes, so a call without optimize also switches off what an earlier call
  // switched on.
  usrsctp_sysctl_set_sctp_rto_fast_recover(optimize ? 1 : 0);
  // The library refuses a factor outside 120 to 200 and keeps the one it had.
  if (usrsctp_sysctl_set_sctp_t1_rto_factor(Key(config->sctp_t1_rto_backoff_factor)) != 0)
    RTC_LOG(LS_WARNING) << "sctp_t1_rto_factor " << config->sctp_t1_rto_backoff_factor << " refused";
  if (usrsctp_sysctl_set_sctp_rto_factor(Key(config->sctp_rto_backoff_factor)) != 0)
    RTC_LOG(LS_WARNING) << "sctp_rto_factor " << config->sctp_rto_backoff_factor << " refused";
  usrsctp_sysctl_set_sctp_heartbeat_interval_default(3000);
  // The association limit counts failures over all paths and the path limit those of one. Both get
  // the same key, so neither is set stricter than the other.
  usrsctp_sysctl_set_sctp_assoc_rtx_max_default(Key(config->sctp_rtx_max_num));
  usrsctp_sysctl_set_sctp_path_rtx_max_default(Key(config->sctp_rtx_max_num));
  usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(kMaxSctpStreams);

  // Read after the last setter: a refused factor shows up here with the value the library kept.
  const SctpTuning now = CurrentSctpTuning();
  RTC_LOG(LS_INFO) << "sctp_recvWindowSize: " << now.recv_space << " sctp_sendWindowSize: " << now.send_space
                   << " sctp_maxChunksOnQueue: " << now.max_chunks_on_queue
                   << " sctp_t1_rto_factor: " << now.t1_rto_factor << " sctp_rto_factor: " << now.rto_factor
                   << " sctp_rto_max default: " << now.rto_max << " sctp_rto_min default: " << now.rto_min
                   << " sctp_rto_initial default: " << now.rto_initial
                   << " sctp_init_rtx_max default: " << now.init_rtx_max
                   << " sctp_init_rto_max default: " << now.init_rto_max
                   << " sctp_rto_fast_recover default: " << now.rto_fast_recover
                   << " sctp_L2_abc_variable default: " << now.abc_variable
                   << " sctp_cmt_on_off default: " << usrsctp_sysctl_get_sctp_cmt_on_off()
                   << " DTLSv1_set_fast_rto default: " << config->enable_dtlsv1_fast_rto;
  // Tests the value read back, so it covers a configured size as well as one left alone in the
  // other mode. A mismatch is only logged; the start-up goes on.
  if (now.send_space != 262144) RTC_LOG(LS_ERROR) << "Got different send size than expected: " << now.send_space;
}

// Asks the library for each value and keeps no copy, so it also sees changes made directly through
// the usrsctp setters, as the tuning tests make them. A new setting needs its field in SctpTuning
// and its getter here to be visible.
SctpTuning CurrentSctpTuning() {
  SctpTuning t;
  t.rto_max = usrsctp_sysctl_get_sctp_rto_max_default();
  t.rto_min = usrsctp_sysctl_get_sctp_rto_min_default();
  t.rto_initial = usrsctp_sysctl_get_sctp_rto_initial_default();
  t.init_rto_max = usrsctp_sysctl_get_sctp_init_rto_max_default();
  t.init_rtx_max = usrsctp_sysctl_get_sctp_init_rtx_max_default();
  t.assoc_rtx_max = usrsctp_sysctl_get_sctp_assoc_rtx_max_default();
  t.path_rtx_max = usrsctp_sysctl_get_sctp_path_rtx_max_default();
  t.max_retran_chunk = usrsctp_sysctl_get_sctp_max_retran_chunk();
  t.heartbeat_interval = usrsctp_sysctl_get_sctp_heartbeat_interval_default();
  t.cookie_life = usrsctp_sysctl_get_sctp_valid_cookie_life_default();
  t.sack_immediately = usrsctp_sysctl_get_sctp_enable_sack_immediately();
  t.abc_variable = usrsctp_sysctl_get_sctp_L2_abc_variable();
  t.recv_space = usrsctp_sysctl_get_sctp_recvspace();
  t.send_space = usrsctp_sysctl_get_sctp_sendspace();
  t.max_chunks_on_queue = usrsctp_sysctl_get_sctp_max_chunks_on_queue();
  t.ecn = usrsctp_sysctl_get_sctp_ecn_enable();
  t.outgoing_streams = usrsctp_sysctl_get_sctp_nr_outgoing_streams_default();
  t.rto_factor = usrsctp_sysctl_get_sctp_rto_factor();
  t.t1_rto_factor = usrsctp_sysctl_get_sctp_t1_rto_factor();
  t.rto_fast_recover = usrsctp_sysctl_get_sctp_rto_fast_recover();
  return t;
}

}  // namespace cricket
