/*
 * Decides when queued RTP packets leave. EnqueuePacket ranks a packet by type and stores it;
 * ProcessPackets measures the time since its last run, refills a media and a padding budget, and
 * pops packets until the budget, the congestion window, a probe's size or an empty queue stops it,
 * with padding as a filler. Except for audio by default, what is sent is charged to both budgets
 * and to the outstanding data, which shapes the next decision. NextSendTime derives the time of
 * the next round from the process and send times that ProcessPackets records.
 */
#include "modules/pacing/pacing_controller.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {
// A longer gap between two process calls (a stalled thread) is not credited in full.
constexpr TimeDelta kMaxElapsedTime = TimeDelta::Seconds(2);

// The value 0 has a second use: GetPendingPacket takes priority 0 to mean audio, which may skip
// the media budget. Forward error correction shares the video level, so neither outranks the
// other.
int GetPriorityForType(RtpPacketMediaType type) {
  // Lower goes first: audio is tiny and latency critical; retransmissions repair what already waits.
  switch (type) {
    case RtpPacketMediaType::kAudio:
      return 0;
    case RtpPacketMediaType::kRetransmission:
      return 1;
    case RtpPacketMediaType::kVideo:
    case RtpPacketMediaType::kForwardErrorCorrection:
      return 2;
    case RtpPacketMediaType::kPadding:
      return 3;
  }
  return 3;
}
}  // namespace

const TimeDelta PacingController::kMaxExpectedQueueLength = TimeDelta::Millis(2000);
const float PacingController::kDefaultPaceMultiplier = 2.5f;
const TimeDelta PacingController::kPausedProcessInterval = TimeDelta::Millis(500);
const TimeDelta PacingController::kMinPacketLimit = TimeDelta::Millis(5);
const TimeDelta PacingController::kMaxProcessingInterval = TimeDelta::Millis(30);

PacingController::PacingController(Clock* clock, PacketSender* packet_sender)
    : PacingController(clock, packet_sender, BitrateProberConfig()) {}

// last_send_time_ and packet_queue_ are initialised from last_process_time_, so it must stay
// declared before them in the class. The budgets start at rate 0 and do not carry unused credit
// over.
PacingController::PacingController(Clock* clock, PacketSender* packet_sender,
                                   const BitrateProberConfig& prober_config)
    : clock_(clock),
      packet_sender_(packet_sender),
      media_budget_(0),
      padding_budget_(0),
      prober_(prober_config),
      last_process_time_(clock->CurrentTime()),
      last_send_time_(last_process_time_),
      packet_queue_(last_process_time_) {}

PacingController::~PacingController() = default;

Timestamp PacingController::CurrentTime() const {
  Timestamp time = clock_->CurrentTime();
  // The clock must not go back; if it does, stay at the last time seen.
  return std::max(time, last_process_time_);
}

void PacingController::EnqueuePacket(std::unique_ptr<RtpPacketToSend> packet) {
  if (!packet)
    return;
  if (!packet->packet_type()) {
    RTC_LOG(LS_ERROR) << "Packet without a media type dropped by the pacer, ssrc " << packet->Ssrc();
    return;
  }
  const int priority = GetPriorityForType(*packet->packet_type());
  prober_.OnIncomingPacket(DataSize::Bytes(packet->payload_size()));
  const Timestamp now = CurrentTime();
  // The counter numbers packets in order of arrival and never goes down; a nonzero value also
  // tells PaddingToAdd that media has been queued. Rejected packets return earlier and do not
  // advance it.
  packet_queue_.Push(priority, now, packet_counter_++, std::move(packet));
}

void PacingController::CreateProbeCluster(DataRate bitrate, int cluster_id) {
  ProbeClusterConfig config;
  config.at_time = CurrentTime();
  config.target_data_rate = bitrate;
  config.target_duration = TimeDelta::Millis(15);
  config.target_probe_count = 5;
  config.id = cluster_id;
  prober_.CreateProbeCluster(config);
}

void PacingController::CreateProbeCluster(const ProbeClusterConfig& config) { prober_.CreateProbeCluster(config); }

void PacingController::Pause() {
  if (!paused_)
    RTC_LOG(LS_INFO) << "PacedSender paused.";
  paused_ = true;
  packet_queue_.SetPauseState(true, CurrentTime());
}

void PacingController::Resume() {
  if (paused_)
    RTC_LOG(LS_INFO) << "PacedSender resumed.";
  paused_ = false;
  packet_queue_.SetPauseState(false, CurrentTime());
}

void PacingController::SetCongestionWindow(DataSize congestion_window_size) {
  congestion_window_size_ = congestion_window_size;
}

void PacingController::UpdateOutstandingData(DataSize outstanding_data) { outstanding_data_ = outstanding_data; }

// Reaching the window counts as full: with a 10000-byte window, 10000 outstanding bytes are
// congested and 9999 are not.
bool PacingController::Congested() const {
  if (congestion_window_size_.IsFinite())
    return outstanding_data_ >= congestion_window_size_;
  return false;
}

void PacingController::SetPacingRates(DataRate pacing_rate, DataRate padding_rate) {
  // Checked before the assignments, so one negative rate leaves both old rates in place.
  if (pacing_rate < DataRate::Zero() || padding_rate < DataRate::Zero()) {
    RTC_LOG(LS_WARNING) << "Negative pacing rates ignored";
    return;
  }
  pacing_bitrate_ = pacing_rate;
  padding_rate_ = padding_rate;
  media_budget_.set_target_rate_kbps(static_cast<int>(std::min<int64_t>(pacing_rate.kbps(), INT32_MAX)));
  padding_budget_.set_target_rate_kbps(static_cast<int>(std::min<int64_t>(padding_rate.kbps(), INT32_MAX)));
  RTC_LOG(LS_VERBOSE) << "bwe:pacer_updated pacing_kbps=" << pacing_bitrate_.kbps()
                      << " padding_budget_kbps=" << padding_rate.kbps();
}

void PacingController::SetAccountForAudioPackets(bool account_for_audio) { account_for_audio_ = account_for_audio; }

void PacingController::SetIncludeOverhead() {
  include_overhead_ = true;
  // The queue gets the setting as well, so that its total size and the sizes charged to the
  // budgets follow the same rule.
  packet_queue_.SetIncludeOverhead();
}

void PacingController::SetTransportOverhead(DataSize overhead_per_packet) {
  transport_overhead_per_packet_ = overhead_per_packet;
  packet_queue_.SetTransportOverhead(overhead_per_packet);
}

TimeDelta PacingController::ExpectedQueueTime() const {
  if (packet_queue_.Empty())
    return TimeDelta::Zero();
  // A zero rate never drains the queue and cannot be a divisor. Otherwise 100000 bytes at 800 kbps
  // give 1 s.
  if (pacing_bitrate_.IsZero())
    return TimeDelta::PlusInfinity();
  return QueueSizeData() / pacing_bitrate_;
}

size_t PacingController::QueueSizePackets() const { return packet_queue_.SizeInPackets(); }

DataSize PacingController::QueueSizeData() const { return packet_queue_.Size(); }

// Turns the ratio back into bytes: at 8000 kbps the window is 500000 bytes, so a debt of 1000 is a
// ratio of -0.002 and comes back as 1000. The 500 below must match kWindowMs in IntervalBudget.
DataSize PacingController::CurrentBufferLevel() const {
  const double ratio = media_budget_.budget_ratio();
  if (ratio >= 0)
    return DataSize::Zero();
  // The budget window is half a second at the media rate.
  return DataSize::Bytes(-ratio * media_budget_.target_rate_kbps() * 500 / 8);
}

Timestamp PacingController::OldestPacketEnqueueTime() const { return packet_queue_.OldestEnqueueTime(); }

DataSize PacingController::PacketSize(const RtpPacketToSend& packet) const {
  DataSize size = DataSize::Bytes(packet.payload_size() + packet.padding_size());
  if (include_overhead_)
    size += DataSize::Bytes(packet.headers_size()) + transport_overhead_per_packet_;
  return size;
}

TimeDelta PacingController::UpdateTimeAndGetElapsed(Timestamp now) {
  TimeDelta elapsed_time = now - last_process_time_;
  // Moved to now before the cap is applied, so time beyond the cap is lost rather than carried
  // into the next round. CurrentTime never falls behind this value, so the elapsed time is not
  // negative.
  last_process_time_ = now;
  if (elapsed_time > kMaxElapsedTime) {
    RTC_LOG(LS_WARNING) << "Elapsed time (" << elapsed_time.ms() << " ms) longer than expected, limiting to "
                        << kMaxElapsedTime.ms();
    elapsed_time = kMaxElapsedTime;
  }
  return elapsed_time;
}

bool PacingController::ShouldSendKeepalive(Timestamp now) const {
  // While nothing may be sent, a tiny packet now and then keeps the feedback (and the estimate) alive.
  if (paused_ || Congested())
    return now - last_send_time_ >= kPausedProcessInterval;
  return false;
}

Timestamp PacingController::NextSendTime() const {
  if (paused_ || Congested())
    return last_send_time_ + kPausedProcessInterval;
  // After a probe found nothing to send, wait for the next period rather than spin on the probe time.
  if (prober_.IsProbing() && !probing_send_failure_) {
    // A finite time in the past is raised to the last process time. Plus infinity matches neither
    // test below and falls through to the normal 5 ms period.
    const Timestamp probe_time = prober_.NextProbeTime(last_process_time_);
    if (probe_time.IsFinite())
      return std::max(probe_time, last_process_time_);
    if (probe_time.IsMinusInfinity())
      return last_process_time_;
  }
  return last_process_time_ + kMinPacketLimit;
}

void PacingController::ProcessPackets() {
  const Timestamp now = CurrentTime();
  // Done before the pause check, so the process time moves on in paused rounds too and the pause
  // is not measured as one long gap after Resume.
  const TimeDelta elapsed_time = UpdateTimeAndGetElapsed(now);

  if (ShouldSendKeepalive(now)) {
    DataSize keepalive_data_sent = DataSize::Zero();
    for (auto& packet : packet_sender_->GeneratePadding(DataSize::Bytes(1))) {
      keepalive_data_sent += PacketSize(*packet);
      packet_sender_->SendRtpPacket(std::move(packet), PacedPacketInfo());
    }
    // Stamped even if no padding came back; otherwise NextSendTime would stay in the past and the
    // caller would run round after round without waiting.
    last_send_time_ = now;
    if (keepalive_data_sent > DataSize::Zero())
      UpdateBudgetWithSentData(keepalive_data_sent);
  }
  if (paused_)
    return;

  if (elapsed_time > TimeDelta::Zero()) {
    DataRate target_rate = pacing_bitrate_;
    const DataSize queue_size_data = packet_queue_.Size();
    if (queue_size_data > DataSize::Zero()) {
      packet_queue_.UpdateQueueTime(now);
      // Drain a long queue within the expected queue length, even above the pacing rate.
      const TimeDelta avg_time_left =
          std::max(TimeDelta::Millis(1), kMaxExpectedQueueLength - packet_queue_.AverageQueueTime());
      // With 200000 bytes queued and an average wait of 1500 ms, 500 ms are left, which needs 3200
      // kbps. Once the average passes the limit, the 1 ms floor keeps the divisor positive.
      const DataRate min_rate_needed = queue_size_data / avg_time_left;
      if (min_rate_needed > target_rate)
        target_rate = min_rate_needed;
    }
    // Set before the refill, which uses this rate. pacing_bitrate_ keeps the configured value, so
    // a raised rate falls away when the queue shortens.
    media_budget_.set_target_rate_kbps(static_cast<int>(std::min<int64_t>(target_rate.kbps(), INT32_MAX)));
    UpdateBudgetWithElapsedTime(elapsed_time);
  }

  bool is_probing = prober_.IsProbing();
  PacedPacketInfo pacing_info;
  std::optional<DataSize> recommended_probe_size;
  if (is_probing) {
    const std::optional<PacedPacketInfo> cluster = prober_.CurrentCluster(now);
    if (cluster) {
      pacing_info = *cluster;
      recommended_probe_size = prober_.RecommendedMinProbeSize();
    } else {
      // Without a current cluster the round is an ordinary one: no size goal and no report to the
      // prober.
      is_probing = false;
    }
  }

  DataSize data_sent = DataSize::Zero();
  // Media goes first; padding is considered when no packet may leave. An ordinary round asks for
  // padding at most once, while a probe keeps asking until its size is reached: for a 2000-byte
  // probe, a 1200-byte packet leaves 800 to ask for, and if 500 come back the next pass asks for
  // 300.
  while (true) {
    std::unique_ptr<RtpPacketToSend> rtp_packet = GetPendingPacket(pacing_info);
    if (!rtp_packet) {
      // Nothing (more) to send: fill with padding if probing or padding asks for it.
      const DataSize padding_to_add = PaddingToAdd(recommended_probe_size, data_sent);
      if (padding_to_add <= DataSize::Zero())
        break;
      std::vector<std::unique_ptr<RtpPacketToSend>> padding = packet_sender_->GeneratePadding(padding_to_add);
      if (padding.empty())
        break;
      DataSize padding_sent = DataSize::Zero();
      for (auto& packet : padding) {
        const DataSize size = PacketSize(*packet);
        packet_sender_->SendRtpPacket(std::move(packet), pacing_info);
        padding_sent += size;
      }
      data_sent += padding_sent;
      OnPaddingSent(padding_sent);
      if (!recommended_probe_size || data_sent >= *recommended_probe_size)
        break;
      continue;
    }
    // Size and type are read first because the send takes the packet. The sender may queue more
    // packets from inside that call, and a later pass of this loop can pick them up.
    const DataSize packet_size = PacketSize(*rtp_packet);
    const bool audio = rtp_packet->packet_type() == RtpPacketMediaType::kAudio;
    packet_sender_->SendRtpPacket(std::move(rtp_packet), pacing_info);
    data_sent += packet_size;
    OnPacketSent(audio, packet_size, now);
    if (recommended_probe_size && data_sent >= *recommended_probe_size)
      break;
  }

  if (is_probing) {
    // A probe that sent nothing is not reported to the prober. The flag makes NextSendTime use the
    // normal period until a later probing round does send.
    probing_send_failure_ = data_sent == DataSize::Zero();
    if (!probing_send_failure_)
      prober_.ProbeSent(now, data_sent);
  }
}

std::unique_ptr<RtpPacketToSend> PacingController::GetPendingPacket(const PacedPacketInfo& pacing_info) {
  if (packet_queue_.Empty())
    return nullptr;
  // Probes go out regardless of the budget: they are meant to exceed it.
  const bool is_probe = pacing_info.probe_cluster_id != PacedPacketInfo::kNotAProbe;
  // Audio may skip the budget but not the congestion window. The budget needs just something left,
  // not room for the whole packet: with 100 bytes left a 1200-byte packet still goes, leaving
  // -1100. At 1000 kbps a 5 ms refill adds 625 bytes, so sending resumes after two refills, at
  // 150.
  if (!is_probe) {
    if (Congested())
      return nullptr;
    const bool next_is_audio = packet_queue_.NextPriority() == 0;
    const bool bypasses_budget = next_is_audio && !account_for_audio_;
    if (!bypasses_budget && media_budget_.bytes_remaining() == 0)
      return nullptr;
  }
  return packet_queue_.Pop();
}

DataSize PacingController::PaddingToAdd(std::optional<DataSize> recommended_probe_size, DataSize data_sent) const {
  // Media held back by the budget keeps its claim to the next refill, so padding gives way to it.
  // The window check below applies during a probe as well, unlike the one for queued packets.
  if (!packet_queue_.Empty())
    return DataSize::Zero();
  if (Congested())
    return DataSize::Zero();
  // No padding before the first media: the receiver could not use it yet.
  if (packet_counter_ == 0)
    return DataSize::Zero();
  if (recommended_probe_size) {
    if (*recommended_probe_size > data_sent)
      return *recommended_probe_size - data_sent;
    return DataSize::Zero();
  }
  return DataSize::Bytes(padding_budget_.bytes_remaining());
}

void PacingController::OnPacketSent(bool audio, DataSize packet_size, Timestamp send_time) {
  // Set once, by the first queued packet to leave; padding and keep-alives do not set it.
  if (!first_sent_packet_time_)
    first_sent_packet_time_ = send_time;
  if (!audio || account_for_audio_)
    UpdateBudgetWithSentData(packet_size);
  last_send_time_ = send_time;
}

void PacingController::OnPaddingSent(DataSize padding_sent) {
  if (padding_sent > DataSize::Zero())
    UpdateBudgetWithSentData(padding_sent);
  last_send_time_ = last_process_time_;
}

void PacingController::UpdateBudgetWithElapsedTime(TimeDelta delta) {
  // A 200 ms gap is credited as 30 ms: at 8000 kbps that is 30000 bytes instead of 200000, which
  // limits the burst after a stall.
  delta = std::min(kMaxProcessingInterval, delta);
  media_budget_.IncreaseBudget(delta.ms());
  padding_budget_.IncreaseBudget(delta.ms());
}

// Media uses up the padding budget too, so padding just fills the gap up to the padding rate: at
// 800 kbps a 5 ms refill gives 500 bytes, and 300 bytes of media leave 200 for padding. The
// outstanding data grows here until UpdateOutstandingData replaces it, so the window can close in
// the middle of a round.
void PacingController::UpdateBudgetWithSentData(DataSize size) {
  outstanding_data_ += size;
  media_budget_.UseBudget(static_cast<size_t>(size.bytes()));
  padding_budget_.UseBudget(static_cast<size_t>(size.bytes()));
}

void PacingController::SetProbingEnabled(bool enabled) { prober_.SetEnabled(enabled); }

}  // namespace webrtc
