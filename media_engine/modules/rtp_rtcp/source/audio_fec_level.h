// webrtc::AudioFecLevelControl: the redundancy rules of audio FEC. Round trip and fraction lost, the RTP
// sender's active-retransmission count (the gain) and the receiver's burst-loss reports become an FEC parameter
// in percent (FEC packets per 100 audio packets), which the level table turns into M (FEC packets per group of
// four) and `move` (audio packets consumed per group). The audio FEC sender runs these rules with a 30 s hold, the
// audio FEC controller with a 10 s hold and, in its mode 3, a cap at 500; both take the result through their
// listener. Called from RTCP handling and bitrate updates on any thread: one lock guards the level state, the gain
// is atomic; the listener runs under the lock.
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_LEVEL_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_LEVEL_H_

#include <stdint.h>

#include <atomic>
#include <deque>

#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// One row of the level table: the parameter it serves, M and `move`.
struct AudioFecLevel {
  int param;
  uint8_t m;
  uint8_t move;
};

// The first row whose parameter is at or above `value` (compared in single precision); null above 700.
const AudioFecLevel* LookupAudioFecLevel(float value);

// The burst-loss-length report of the receiving side, as one 64-bit word: bits 0-31 the media SSRC, 32-39 the
// longest burst before FEC, 40-47 after FEC, 48-63 the report id.
struct BurstLossReport {
  uint32_t ssrc = 0;
  uint8_t before = 0;
  uint8_t after = 0;
  uint16_t id = 0;

  static BurstLossReport FromWord(uint64_t word);
  uint64_t ToWord() const;
};

class AudioFecLevelControl {
 public:
  struct Settings {
    // How long a lower parameter waits before it is taken.
    int64_t hold_ms = 30000;
    // The effective parameter never exceeds it (700, or 500 in the controller's mode 3).
    int max_param = 700;
    // enable_audio_burst_loss_fec: the burst-loss delta raises the parameter.
    bool burst_loss_fec = false;
  };

  // What a recomputation gave: the network parameter P, the burst-loss delta D, the gain G, the effective
  // parameter and the table row it maps to.
  struct Result {
    int param;
    int delta;
    int gain;
    int value;
    const AudioFecLevel* level;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    // Called under the level lock each time the effective parameter is recomputed.
    virtual void OnFecParam(const Result& result) = 0;
  };

  AudioFecLevelControl(const Settings& settings, Listener* listener);
  AudioFecLevelControl(const AudioFecLevelControl&) = delete;
  AudioFecLevelControl& operator=(const AudioFecLevelControl&) = delete;

  // The network-quality step (round trip in ms, fraction lost 0..255), then the burst-loss evaluation.
  void OnNetworkQuality(int64_t rtt_ms, int fraction_lost);
  // Files one burst-loss report; reports whose before-FEC burst is shorter than the after-FEC one are dropped.
  void OnBurstLossReport(uint64_t word);
  // Stores the gain (0..3); with `apply` the effective parameter is recomputed at once, else at the next change.
  void SetGain(int count, bool apply);

  int param() const;
  int delta() const;
  int gain() const { return gain_.load(); }

  // The parameter the loss table and round trip ask for (400 from fraction lost 144 on).
  static int TargetParam(int64_t rtt_ms, int fraction_lost);
  // The delta that brings P + D to the nearest burst-loss ladder step, no further than 300.
  static int AdjustFecParamDelta(int param, int delta);

 private:
  // Both with the lock held.
  // Both run with the lock held.
  void SetFecParamLocked();
  void EvaluateBurstLossLocked(int64_t now_ms);

  const Settings settings_;
  Listener* const listener_;
  std::atomic<int> gain_{0};

  // Guards everything below.
  mutable Mutex mutex_;
  int param_ = 0;
  int64_t param_change_ms_ = 0;
  int delta_ = 0;
  std::deque<BurstLossReport> reports_;
  bool new_report_ = false;
  bool reset_ = false;
  int64_t last_report_ms_;
  int64_t last_delta_change_ms_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_LEVEL_H_
