// The proactive-resend query of the packet history (the walk back to a packet whole intervals old, and the
// cached distance later packets use) beside the resend path's own history access, GetPacketAndMarkAsPending
// with the MarkPacketAsSent that ends it, over a history of 600 audio packets 20 ms apart.
#include <benchmark/benchmark.h>

#include <memory>

#include "anchor_ratio.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr int kPackets = 600;
constexpr uint16_t kFirst = 1000;
constexpr uint16_t kNewest = kFirst + kPackets - 1;

struct FilledHistory {
  FilledHistory() : clock(1000000), history(&clock, false) {
    history.SetStorePacketsStatus(webrtc::RtpPacketHistory::StorageMode::kStoreAndCull, kPackets);
    for (int i = 0; i < kPackets; ++i) {
      auto packet = std::make_unique<webrtc::RtpPacketToSend>(nullptr);
      packet->SetSequenceNumber(static_cast<uint16_t>(kFirst + i));
      packet->set_packet_type(webrtc::RtpPacketMediaType::kAudio);
      packet->set_allow_retransmission(true);
      packet->AllocatePayload(80);
      history.PutRtpPacket(std::move(packet), clock.TimeInMilliseconds());
      if (i + 1 < kPackets) clock.AdvanceTimeMilliseconds(20);
    }
    // 1.5 round trips: the widest interval, the longest walk.
    history.SetRtt(200);
  }
  webrtc::SimulatedClock clock;
  webrtc::RtpPacketHistory history;
};

// Every query walks: the distances are forgotten each time.
void BM_ActiveNackQuery_Walk(benchmark::State& state) {
  FilledHistory f;
  for (auto _ : state) {
    f.history.ResetActiveNackIntervals();
    for (int i = 1; i <= 3; ++i) benchmark::DoNotOptimize(f.history.GetPacketSeqForActiveNack(i, kNewest));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

// The distances found once serve every later packet.
void BM_ActiveNackQuery_Cached(benchmark::State& state) {
  FilledHistory f;
  for (int i = 1; i <= 3; ++i) f.history.GetPacketSeqForActiveNack(i, kNewest);
  for (auto _ : state) {
    for (int i = 1; i <= 3; ++i) benchmark::DoNotOptimize(f.history.GetPacketSeqForActiveNack(i, kNewest));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

void BM_GetPacketAndMarkAsPending(benchmark::State& state) {
  FilledHistory f;
  f.history.SetRtt(0);  // No round-trip guard between the repeats.
  for (auto _ : state) {
    for (int i = 1; i <= 3; ++i) {
      const uint16_t seq = static_cast<uint16_t>(kNewest - 10 * i);
      benchmark::DoNotOptimize(f.history.GetPacketAndMarkAsPending(seq));
      f.history.MarkPacketAsSent(seq);
    }
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

}  // namespace

BENCHMARK(BM_ActiveNackQuery_Walk);
BENCHMARK(BM_ActiveNackQuery_Cached);
BENCHMARK(BM_GetPacketAndMarkAsPending);

int main(int argc, char** argv) {
  return anchor_ratio::RunWithRatios(argc, argv,
                                     {{"BM_ActiveNackQuery_Walk", "BM_GetPacketAndMarkAsPending", "items_per_second"},
                                      {"BM_ActiveNackQuery_Cached", "BM_GetPacketAndMarkAsPending",
                                       "items_per_second"}});
}
