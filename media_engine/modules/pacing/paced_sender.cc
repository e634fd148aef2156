/*
 * Serialises access to one pacing controller. Producers queue packets through EnqueuePackets,
 * while a driving thread asks TimeUntilNextProcess how long to sleep and then calls Process, which
 * hands due packets to the packet sender. The methods share one mutex, so a rate or window change
 * lands between two process rounds, unless the packet sender makes it from inside a round. The
 * getters lock too, because they read state that Process changes.
 */
#include "modules/pacing/paced_sender.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

PacedSender::PacedSender(Clock* clock, PacingController::PacketSender* packet_sender)
    : clock_(clock), pacing_controller_(clock, packet_sender) {}

PacedSender::~PacedSender() = default;

// The lock covers the whole batch, so its packets are queued without a process round of another
// thread between them. Ownership moves to the controller.
void PacedSender::EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& packet : packets)
    pacing_controller_.EnqueuePacket(std::move(packet));
}

void PacedSender::CreateProbeCluster(DataRate bitrate, int cluster_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.CreateProbeCluster(bitrate, cluster_id);
}

void PacedSender::CreateProbeCluster(const ProbeClusterConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.CreateProbeCluster(config);
}

void PacedSender::Pause() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.Pause();
}

void PacedSender::Resume() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.Resume();
}

void PacedSender::SetCongestionWindow(DataSize congestion_window_size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.SetCongestionWindow(congestion_window_size);
}

void PacedSender::UpdateOutstandingData(DataSize outstanding_data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.UpdateOutstandingData(outstanding_data);
}

void PacedSender::SetPacingRates(DataRate pacing_rate, DataRate padding_rate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.SetPacingRates(pacing_rate, padding_rate);
}

void PacedSender::SetAccountForAudioPackets(bool account_for_audio) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.SetAccountForAudioPackets(account_for_audio);
}

void PacedSender::SetIncludeOverhead() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.SetIncludeOverhead();
}

void PacedSender::SetTransportOverhead(DataSize overhead_per_packet) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.SetTransportOverhead(overhead_per_packet);
}

TimeDelta PacedSender::ExpectedQueueTime() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pacing_controller_.ExpectedQueueTime();
}

DataSize PacedSender::QueueSizeData() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pacing_controller_.QueueSizeData();
}

std::optional<Timestamp> PacedSender::FirstSentPacketTime() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pacing_controller_.FirstSentPacketTime();
}

TimeDelta PacedSender::OldestPacketWaitTime() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Timestamp oldest = pacing_controller_.OldestPacketEnqueueTime();
  // An empty queue reports plus infinity as its oldest time, which cannot be turned into a wait,
  // so it becomes zero.
  if (oldest.IsPlusInfinity())
    return TimeDelta::Zero();
  // The controller's time holds still if the clock steps back, so an enqueue time can lie ahead of
  // the clock; the clamp keeps the wait from going negative.
  return std::max(TimeDelta::Zero(), clock_->CurrentTime() - oldest);
}

int64_t PacedSender::TimeUntilNextProcess() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Timestamp next = pacing_controller_.NextSendTime();
  const TimeDelta wait = next - clock_->CurrentTime();
  // An overdue round gives 0. Otherwise 4200 us becomes (4200 + 999) / 1000 = 5 ms, and exactly
  // 5000 us stays 5 ms.
  if (wait <= TimeDelta::Zero())
    return 0;
  // Round up: waking early would find nothing due and spin.
  return (wait.us() + 999) / 1000;
}

// The mutex stays held while the controller calls the packet sender, so a slow sender blocks the
// producers.
void PacedSender::Process() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pacing_controller_.ProcessPackets();
}

}  // namespace webrtc
