// webrtc::AudioFecController: in allocate mode, splits each bitrate grant of an audio send stream between the
// encoder and its FEC. It smooths the round trip and loss it hears, runs the audio FEC level rules (10 s hold; in
// mode 3 a cap at 500) and picks the largest encoder bitrate for which media, packet overhead and FEC fit the grant,
// lowering the FEC level when even the minimum bitrate does not fit. RTCP handling feeds the network figures (under
// the network lock) and the gain; the grant, the constraints and the split run on the worker queue.
#ifndef AUDIO_AUDIO_FEC_CONTROLLER_H_
#define AUDIO_AUDIO_FEC_CONTROLLER_H_

#include <stdint.h>

#include <atomic>
#include <optional>

#include "api/fec_controller.h"
#include "modules/rtp_rtcp/source/audio_fec_level.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// What an allocate-mode stream registers with the allocator.
struct AudioFecAllocationLimits {
  uint32_t min_bitrate_bps = 0;
  uint32_t max_bitrate_bps = 0;
  int64_t priority_bitrate_bps = 0;
};

class IAudioFecControllerInterface {
 public:
  virtual ~IAudioFecControllerInterface() = default;
  // The stream's configured limits; a max below the min is refused (logged), the old limits stay.
  virtual void SetBitrateConstraints(int32_t min_bitrate_bps, int32_t max_bitrate_bps) = 0;
  // A grant with the link figures it came with (round trip in ms, fraction lost 0..255).
  virtual void OnNetworkUpdate(int32_t target_bitrate_bps, int64_t rtt_ms, uint8_t fraction_lost) = 0;
  // Splits the last grant, given what goes to retransmissions and what the encoder's packets take now.
  virtual void UpdateAllocation(uint32_t retransmission_bitrate_bps, uint32_t media_bitrate_bps) = 0;
  virtual int32_t GetAllocatedBitrate() const = 0;
  virtual int32_t GetFecLevel() const = 0;
  virtual int32_t GetFecParam() const = 0;
  virtual bool GetFecRetransmission() const = 0;
  // What media of `media_bitrate_bps` needs on the wire with FEC parameter `fec_param`.
  virtual uint32_t GetTotalBitrate(uint32_t media_bitrate_bps, int32_t fec_param) = 0;
  // The largest media bitrate that fits `available_bitrate_bps` with FEC parameter `fec_param`.
  virtual uint32_t GetMediaBitrate(uint32_t available_bitrate_bps, int32_t fec_param) = 0;
  virtual void SetGain(int count) = 0;
  virtual void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) = 0;
};

class AudioFecController : public IAudioFecControllerInterface,
                           public RtpSenderObserver,
                           private AudioFecLevelControl::Listener {
 public:
  // Room each FEC packet takes beyond its share of the media, bps.
  static constexpr int32_t kFecPacketAllowanceBps = 7600;
  static constexpr int32_t kDefaultOverheadBps = 20000;

  // `mode`: enable_audio_fec_optimize. Without an FEC sender on the stream (`fec_sender` false) the level
  // rules still run, but no share of the grant or of the limits is kept for FEC: the parameter reads 0.
  explicit AudioFecController(int32_t mode, bool fec_sender = true);
  ~AudioFecController() override;
  AudioFecController(const AudioFecController&) = delete;
  AudioFecController& operator=(const AudioFecController&) = delete;

  void SetBitrateConstraints(int32_t min_bitrate_bps, int32_t max_bitrate_bps) override;
  void OnNetworkUpdate(int32_t target_bitrate_bps, int64_t rtt_ms, uint8_t fraction_lost) override;
  void UpdateAllocation(uint32_t retransmission_bitrate_bps, uint32_t media_bitrate_bps) override;
  int32_t GetAllocatedBitrate() const override { return allocated_bitrate_bps_; }
  int32_t GetFecLevel() const override { return fec_level_; }
  int32_t GetFecParam() const override;
  bool GetFecRetransmission() const override { return fec_retransmission_; }
  uint32_t GetTotalBitrate(uint32_t media_bitrate_bps, int32_t fec_param) override;
  uint32_t GetMediaBitrate(uint32_t available_bitrate_bps, int32_t fec_param) override;
  // RtpSenderObserver (and the interface's last two).
  void SetGain(int count) override;
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override;

  // The receiver's burst-loss-length report.
  void OnBurstLossLength(uint64_t report);

  // The configured limits widened by the FEC share (and, from mode 1, the retransmissions `retransmission_bps`),
  // the max no higher than `allow_max_bps` when that is set and never below the min. `usual_priority_bps` is
  // the priority bitrate of mode 0; from mode 1 on the priority is the max.
  AudioFecAllocationLimits WidenedLimits(int32_t configured_min_bps, int32_t configured_max_bps,
                                         uint32_t retransmission_bps, uint32_t allow_max_bps,
                                         int64_t usual_priority_bps);

  int32_t mode() const { return mode_; }
  int32_t min_bitrate_bps() const { return min_bitrate_bps_; }
  int32_t max_bitrate_bps() const { return max_bitrate_bps_; }

 private:
  // AudioFecLevelControl::Listener: keeps the effective parameter.
  void OnFecParam(const AudioFecLevelControl::Result& result) override;
  // The packet overhead, measured from mode 3 on (each call folds in one more sample).
  int32_t Overhead();
  void UpdateNetwork(std::optional<int32_t> target_bitrate_bps, int64_t rtt_ms, uint8_t fraction_lost);

  const int32_t mode_;

  Mutex network_mutex_;
  int32_t target_bitrate_bps_ = 0;
  uint8_t last_fraction_lost_ = 0;
  float smoothed_loss_ = 0;
  int32_t last_rtt_ms_ = 0;
  float smoothed_rtt_ms_ = 0;

  // Worker queue.
  int32_t min_bitrate_bps_ = 0;
  int32_t max_bitrate_bps_ = 0;
  int32_t allocated_bitrate_bps_ = 0;
  int32_t previous_allocated_bitrate_bps_ = 0;
  int32_t media_bitrate_bps_ = 0;
  int32_t smoothed_overhead_bps_ = 0;
  int32_t fec_level_ = 0;
  bool fec_retransmission_ = false;

  // Written by the level rules under their lock.
  std::atomic<int32_t> fec_param_{0};
  const bool fec_sender_;
  AudioFecLevelControl level_;
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_FEC_CONTROLLER_H_
