// Tests: stand-ins for what the adaptive subscription manager reads, each answering what the test sets: a
// received video stream, a received audio stream and a receive-side congestion controller.
#ifndef API_TEST_FAKE_MAS_STREAMS_H_
#define API_TEST_FAKE_MAS_STREAMS_H_

#include <cstdint>
#include <optional>

#include "api/multi_stream_adaptive_sub.h"
#include "modules/congestion_controller/receive_side_congestion_controller.h"

namespace webrtc {
namespace test {

class FakeMasVideoStream : public MasVideoReceiveStream {
 public:
  // bps seeds both the maximum and the average; a test that needs them to differ writes the fields
  // afterwards.
  explicit FakeMasVideoStream(uint32_t ssrc, uint32_t bps = 0) : ssrc_(ssrc), max_bps(bps), avg_bps(bps) {}
  uint32_t remote_ssrc() const override { return ssrc_; }
  // The window length is ignored, so the answer changes only when the test changes a field.
  // red_ratio may be null when the caller does not want it.
  uint32_t GetRecentReceivedBitrate(int, float* red_ratio, bool max) const override {
    if (red_ratio) *red_ratio = red;
    return max ? max_bps : avg_bps;
  }
  // Empty until the test sets it, which lets a test cover a stream with no ratio yet; the audio
  // fake returns a plain float that starts at 0.
  std::optional<float> GetRecentBlockRatio(bool) override { return block_ratio; }
  int64_t GetRtt() const override { return rtt_ms; }
  void MakeScreen() { MarkScreen(); }
  void SetBitrate(uint32_t bps) { max_bps = avg_bps = bps; }

  const uint32_t ssrc_;
  uint32_t max_bps;
  uint32_t avg_bps;
  float red = 0;
  std::optional<float> block_ratio;
  int64_t rtt_ms = 0;
};

class FakeMasAudioStream : public MasAudioReceiveStream {
 public:
  explicit FakeMasAudioStream(uint32_t ssrc) : ssrc_(ssrc) {}
  uint32_t remote_ssrc() const override { return ssrc_; }
  bool IsReceiving() const override { return receiving; }
  // Both arguments are ignored: there is no history, so maximum and average are the same number,
  // 40000 unless the test changes it.
  uint32_t GetRecentReceivedBitrate(int, bool) const override { return bps; }
  float GetRecentBlockRatio(bool) override { return block_ratio; }
  RttSamples GetRttSamples() override { return rtt; }
  DecoderRates GetDecoderRates() override { return rates; }
  // Concealment well over the damage threshold, or none.
  void Damage(bool damaged) { rates.expand_rate = damaged ? 0.2f : 0.0f; }

  const uint32_t ssrc_;
  bool receiving = true;
  uint32_t bps = 40000;
  float block_ratio = 0;
  RttSamples rtt;
  DecoderRates rates;
};

class FakeReceiveSideCongestionController : public ReceiveSideCongestionController {
 public:
  // A restart is only counted, and loss keeps its value, so a test can check how often the caller
  // began a new measuring period without having to set the loss again.
  float GetTransportWideLossRate(bool restart) override {
    if (restart) ++restarts;
    return loss;
  }
  uint32_t GetSendSideBwe() const override { return send_side; }
  uint32_t GetReceiveSideBwe() const override { return receive_side; }

  float loss = 0;
  uint32_t send_side = 0;
  uint32_t receive_side = 0;
  int restarts = 0;
};

}  // namespace test
}  // namespace webrtc

#endif  // API_TEST_FAKE_MAS_STREAMS_H_
