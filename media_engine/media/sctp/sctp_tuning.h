// The process-wide usrsctp settings, applied once per library start-up (usage count 0 -> 1) with the
// optimize flag of the transport that opens the first socket. The linked usrsctp is the distribution's: its
// retransmission back-off doubles, so the factor keys are read and logged as unsupported.
#ifndef MEDIA_SCTP_SCTP_TUNING_H_
#define MEDIA_SCTP_SCTP_TUNING_H_

#include <cstdint>

namespace cricket {

struct SctpTuning {
  uint32_t rto_max = 0;
  uint32_t rto_min = 0;
  uint32_t rto_initial = 0;
  uint32_t init_rto_max = 0;
  uint32_t init_rtx_max = 0;
  uint32_t assoc_rtx_max = 0;
  uint32_t path_rtx_max = 0;
  uint32_t max_retran_chunk = 0;
  uint32_t heartbeat_interval = 0;
  uint32_t cookie_life = 0;
  uint32_t sack_immediately = 0;
  uint32_t abc_variable = 0;
  uint32_t recv_space = 0;
  uint32_t send_space = 0;
  uint32_t max_chunks_on_queue = 0;
  uint32_t ecn = 0;
  uint32_t outgoing_streams = 0;
  // The back-off factors in percent (every timer but INIT, and INIT) and the fast recovery switch.
  uint32_t rto_factor = 0;
  uint32_t t1_rto_factor = 0;
  uint32_t rto_fast_recover = 0;
};

// Right after usrsctp_init, under the library's usage lock.
void ApplySctpTuning(bool optimize);
// What the library holds now, through its getters.
SctpTuning CurrentSctpTuning();

}  // namespace cricket

#endif  // MEDIA_SCTP_SCTP_TUNING_H_
