// The jitter buffer behind NetEq::Create.
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/time_stretch.h"

namespace webrtc {

// Holds the decoded audio, the delay estimate and the counters behind one NetEq. Samples wait in
// sync_ between decoding or concealment and GetAudio, with sync_read_ marking how far they have
// been taken.
class NetEqImpl : public NetEq {
 public:
  NetEqImpl(const Config& config, Clock* clock, rtc::scoped_refptr<AudioDecoderFactory> decoder_factory);
  ~NetEqImpl() override;

  int InsertPacket(const RTPHeader& rtp_header, rtc::ArrayView<const uint8_t> payload) override;
  int GetAudio(AudioFrame* audio_frame, bool* muted) override;
  bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  void RemoveAllPayloadTypes() override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  int TargetDelayMs() const override;
  int FilteredCurrentDelayMs() const override;
  int NetworkStatistics(NetEqNetworkStatistics* stats) override;
  NetEqLifetimeStatistics GetLifetimeStatistics() const override;
  std::optional<uint32_t> GetPlayoutTimestamp() const override;
  int last_output_sample_rate_hz() const override;
  NetEqOperation last_operation() const override;
  std::optional<SdpAudioFormat> GetDecoderFormat(int payload_type) const override;
  void FlushBuffers() override;
  // Both NACK switches have empty bodies, so calling them changes no state here.
  void EnableNack(size_t) override {}
  void DisableNack() override {}
  double UpdateDynamicQuantile() override;

 private:
  // The unique_ptr makes an entry move-only and its sole owner, so erasing it from decoders_
  // destroys the decoder.
  struct DecoderEntry {
    SdpAudioFormat format;
    std::unique_ptr<AudioDecoder> decoder;
  };
  // Produces at least some output; false when it could not (the caller pads with silence).
  bool Step(int64_t now_ms);
  void Decode(DecisionLogic::Operation op, int64_t now_ms);
  void Conceal(DecisionLogic::Operation op);
  void EndConcealment();
  void SetActiveDecoder(uint8_t payload_type, AudioDecoder* decoder);
  // Unread samples per channel. With 1920 values in sync_, sync_read_ at 960 and two channels this
  // is (1920 - 960) / 2 = 480. The subtraction is unsigned, so sync_read_ must not pass
  // sync_.size(), and channels_ must not be zero.
  size_t SyncFrames() const { return (sync_.size() - sync_read_) / channels_; }
  size_t BufferLevelFrames() const;
  size_t TargetFrames() const;
  void TrackSequence(uint16_t sequence_number);

  // Declared first, so it is initialised before the members below and can be used in their
  // initialisers.
  const Config config_;
  Clock* const clock_;
  // The lifetime counters at the last dynamic-quantile update (under mutex_).
  uint64_t quantile_concealed_ = 0;
  uint64_t quantile_received_ = 0;
  rtc::scoped_refptr<AudioDecoderFactory> factory_;
  // Mutable so that const getters can lock it too.
  mutable std::mutex mutex_;

  std::map<int, DecoderEntry> decoders_;
  // A raw pointer that owns nothing. If its decoder belongs to an entry of decoders_, it must be
  // changed before that entry is erased, or it dangles.
  AudioDecoder* active_decoder_ = nullptr;
  // -1 lies outside the uint8_t range that SetActiveDecoder takes, so it cannot match a payload
  // type set there.
  int active_payload_type_ = -1;
  // Has no default value, unlike channels_, so the constructor has to set it.
  int fs_hz_;
  size_t channels_ = 1;

  PacketBuffer packet_buffer_;
  DelayManager delay_manager_;
  DecisionLogic decision_;
  std::unique_ptr<TimeStretch> time_stretch_;
  std::unique_ptr<Expand> expand_;

  std::vector<int16_t> sync_;
  // Counts interleaved values, not frames: SyncFrames subtracts it before dividing by channels_.
  size_t sync_read_ = 0;
  std::vector<int16_t> decoded_;
  std::vector<int16_t> stretched_;

  bool started_ = false;
  uint32_t playout_timestamp_ = 0;
  size_t last_packet_frames_ = 960;
  NetEqOperation last_operation_ = NetEqOperation::kUndefined;
  bool in_dtx_ = false;
  // Set by this GetAudio call's steps, so the frame carries the right speech type.
  bool frame_concealed_ = false;
  bool frame_cng_ = false;
  // Starts true, the opposite of the two flags above.
  bool frame_muted_ = true;

  // Concealment episode.
  bool concealing_ = false;
  size_t episode_frames_ = 0;
  size_t outage_frames_ = 0;
  size_t continuous_expand_frames_ = 0;

  NetEqLifetimeStatistics lifetime_;
  // Window since the last NetworkStatistics call (samples per channel unless named otherwise).
  struct Window {
    // The default values let a whole window be restarted by assigning Window{}, which also empties
    // waiting_times_ms.
    uint64_t output = 0;
    uint64_t expanded = 0;
    uint64_t speech_expanded = 0;
    uint64_t accelerated = 0;
    uint64_t preemptive = 0;
    uint64_t decoded = 0;
    uint64_t secondary_decoded = 0;
    uint64_t fec_received = 0;  // Frames.
    uint64_t fec_discarded = 0;
    uint64_t received_packets = 0;
    std::vector<int> waiting_times_ms;
  } window_;
  size_t added_zero_samples_ = 0;
  // Needed as a separate flag because 0 is a valid sequence number, so highest_sequence_ alone
  // cannot say that nothing has arrived.
  bool have_sequence_ = false;
  // Wider than the 16-bit number TrackSequence takes, so it has room for a count that continues at
  // 65536 after 65535.
  int64_t highest_sequence_ = 0;
  int64_t window_start_sequence_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
