/*
 * Drives the pacer with a simulated clock and fake packet senders, so pacing runs without real
 * waiting. The tests cover packets queued from several threads during processing, a sender that
 * queues a packet while the pacer is calling it, and the wait times reported when idle and when
 * paused. The sender is created before the pacer, which is given a raw pointer to it, and so
 * outlives it.
 */
#include "modules/pacing/paced_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Keeps SSRC and sequence number pairs in a set, so count() is the number of distinct packets. The
// lock is there because sends arrive on the thread that runs Process, while the test reads the
// count from its own.
class CountingSender : public PacingController::PacketSender {
 public:
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.insert(std::make_pair(packet->Ssrc(), packet->SequenceNumber()));
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize) override { return {}; }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<uint32_t, uint16_t>> seen_;
};

std::unique_ptr<RtpPacketToSend> VideoPacket(uint32_t ssrc, uint16_t seq) {
  auto packet = std::make_unique<RtpPacketToSend>(nullptr);
  // EnqueuePacket drops a packet that has no media type.
  packet->set_packet_type(RtpPacketMediaType::kVideo);
  packet->SetSsrc(ssrc);
  packet->SetSequenceNumber(seq);
  packet->SetPayloadSize(500);
  return packet;
}

// Producers on several threads while a process thread drives the pacer in fake time: every packet
// leaves exactly once.
TEST(PacedSenderTest, ConcurrentEnqueueAndProcess) {
  SimulatedClock clock(Timestamp::Seconds(100));
  CountingSender sender;
  PacedSender pacer(&clock, &sender);
  pacer.SetPacingRates(DataRate::KilobitsPerSec(8000), DataRate::Zero());
  constexpr int kThreads = 4;
  constexpr int kPacketsPerThread = 200;

  std::atomic<bool> producers_done{false};
  std::thread process_thread([&] {
    // Both conditions matter: before the flag is set, an empty queue may just mean that the
    // producers are behind; after it, packets may still wait for budget.
    while (!producers_done.load() || pacer.QueueSizeData() > DataSize::Zero()) {
      const int64_t wait_ms = pacer.TimeUntilNextProcess();
      // Time moves by at least 1 ms, as the budget is refilled only for elapsed time. At 8000 kbps
      // a 5 ms step gives 5000 bytes, enough for ten packets.
      clock.AdvanceTimeMilliseconds(std::max<int64_t>(wait_ms, 1));
      pacer.Process();
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&pacer, t] {
      for (int i = 0; i < kPacketsPerThread; ++i) {
        std::vector<std::unique_ptr<RtpPacketToSend>> packets;
        // One SSRC per thread keeps the pairs apart: 4 threads times 200 sequence numbers make
        // 800.
        packets.push_back(VideoPacket(1000 + t, static_cast<uint16_t>(i)));
        pacer.EnqueuePackets(std::move(packets));
      }
    });
  }
  for (auto& producer : producers)
    producer.join();
  // Set after the joins, so the process loop cannot end while a packet is still to be queued.
  producers_done.store(true);
  process_thread.join();
  EXPECT_EQ(sender.count(), static_cast<size_t>(kThreads * kPacketsPerThread));
  EXPECT_TRUE(pacer.FirstSentPacketTime().has_value());
  EXPECT_EQ(pacer.OldestPacketWaitTime(), TimeDelta::Zero());
}

// A packet sender that enqueues from inside Process (an RTX answer) must not dead-lock.
class ReentrantSender : public PacingController::PacketSender {
 public:
  PacedSender* pacer = nullptr;
  int sent = 0;
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo&) override {
    ++sent;
    // The answer carries SSRC 2 and is not answered itself, so the chain ends at two packets.
    if (packet->Ssrc() == 1) {
      std::vector<std::unique_ptr<RtpPacketToSend>> again;
      again.push_back(VideoPacket(2, packet->SequenceNumber()));
      pacer->EnqueuePackets(std::move(again));
    }
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize) override { return {}; }
};

TEST(PacedSenderTest, EnqueueFromInsideProcess) {
  SimulatedClock clock(Timestamp::Seconds(100));
  ReentrantSender sender;
  PacedSender pacer(&clock, &sender);
  sender.pacer = &pacer;
  pacer.SetPacingRates(DataRate::KilobitsPerSec(8000), DataRate::Zero());
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  packets.push_back(VideoPacket(1, 1));
  pacer.EnqueuePackets(std::move(packets));
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
  }
  EXPECT_EQ(sender.sent, 2);
}

TEST(PacedSenderTest, TimeUntilNextProcessFollowsPeriod) {
  SimulatedClock clock(Timestamp::Seconds(100));
  CountingSender sender;
  PacedSender pacer(&clock, &sender);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 5);
  clock.AdvanceTimeMilliseconds(3);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 2);
  clock.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(pacer.TimeUntilNextProcess(), 0);
  pacer.Pause();
  // 13 ms have passed since construction, less than the 500 ms keep-alive interval, so nothing is
  // sent and the next wait is 500 - 13 = 487 ms.
  pacer.Process();
  // Paused: woken only for keep-alives.
  EXPECT_GE(pacer.TimeUntilNextProcess(), 400);
}

}  // namespace
}  // namespace webrtc
