/*
 * Runs send-side congestion control: feedback, network state, bitrate limits and a periodic tick
 * become calls on a network controller, whose answers set the pacer and reach the observer as
 * target rates. The controller and its configuration are used on one task queue, so events from
 * other threads are posted there. The controller is created once an observer is registered and the
 * network is up; settings made earlier are kept and applied at that point. One lock guards the
 * feedback adapter and the loss log, another the values that getters read from other threads.
 */
#include "call/rtp_transport_controller_send.h"

#include <algorithm>
#include <utility>

#include "api/task_queue/task_queue_factory.h"
#include "api/transport/goog_cc_factory.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/network/sent_packet.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Pacing runs ahead of the target so queues drain.
constexpr double kPacingFactor = 2.5;

// Zero and negative values both mean "not set", so a start bitrate of -1 gives no starting rate
// instead of a rate of zero.
std::optional<DataRate> RateOrNone(int bps) {
  if (bps <= 0) return std::nullopt;
  return DataRate::BitsPerSec(bps);
}

}  // namespace

// A factory passed in is used but not owned; the GoogCC one is built only when none is given. The
// body may touch state that otherwise belongs to the task queue, because nothing has been posted
// yet.
RtpTransportControllerSend::RtpTransportControllerSend(Clock* clock, PacingController::PacketSender* packet_sender,
                                                       NetworkControllerFactoryInterface* controller_factory,
                                                       const BitrateConstraints& bitrate_config,
                                                       ProcessThread* process_thread,
                                                       TaskQueueFactory* task_queue_factory)
    : clock_(clock),
      peer_network_feedback_(clock),
      controller_factory_(controller_factory),
      default_factory_(controller_factory ? nullptr : std::make_unique<GoogCcNetworkControllerFactory>()),
      process_thread_(process_thread),
      pacer_(clock, packet_sender),
      transport_feedback_adapter_(std::make_unique<TransportFeedbackAdapter>()),
      bitrate_config_(bitrate_config),
      task_queue_(task_queue_factory->CreateTaskQueue("rtp_send_controller", TaskQueueFactory::Priority::NORMAL)) {
  initial_config_.constraints = EffectiveConstraints();
  initial_config_.stream_based_config = streams_config_;
  // Until an estimate exists the pacer sends at a multiple of the start rate.
  if (initial_config_.constraints.starting_rate) {
    // With a start rate of 300000 bps the pacer begins at 750000 bps, without padding.
    pacer_.SetPacingRates(*initial_config_.constraints.starting_rate * kPacingFactor, DataRate::Zero());
  }
  // Comes after the initial rates are set, so the process thread does not run the pacer before it
  // has them.
  process_thread_->RegisterModule(&pacer_, RTC_FROM_HERE);
}

// The process thread holds a plain pointer to the pacer, so it has to let go before the member is
// destroyed.
RtpTransportControllerSend::~RtpTransportControllerSend() { process_thread_->DeRegisterModule(&pacer_); }

NetworkControllerFactoryInterface* RtpTransportControllerSend::factory() const {
  return controller_factory_ ? controller_factory_ : default_factory_.get();
}

// Merges the configured limits with the client's: the larger minimum, the smaller maximum, and the
// client's start rate when it has one. For example, a configured 30000/300000/2000000
// (min/start/max) with a client minimum of 500000 and maximum of 1000000 gives
// 500000/500000/1000000, the start being raised to the new minimum.
TargetRateConstraints RtpTransportControllerSend::EffectiveConstraints() const {
  int min_bps = bitrate_config_.min_bitrate_bps;
  int max_bps = bitrate_config_.max_bitrate_bps;
  int start_bps = bitrate_config_.start_bitrate_bps;
  if (client_preferences_.min_bitrate_bps) min_bps = std::max(min_bps, *client_preferences_.min_bitrate_bps);
  // A maximum of zero or less means unlimited on either side, so it must not take part in
  // std::min, where it would win over a real limit.
  if (client_preferences_.max_bitrate_bps && *client_preferences_.max_bitrate_bps > 0) {
    max_bps = max_bps > 0 ? std::min(max_bps, *client_preferences_.max_bitrate_bps)
                          : *client_preferences_.max_bitrate_bps;
  }
  if (client_preferences_.start_bitrate_bps) start_bps = *client_preferences_.start_bitrate_bps;
  // The maximum wins over the minimum: 500000 with a maximum of 200000 becomes 200000. This has to
  // precede the start rate's clamping, which relies on min not exceeding max.
  if (max_bps > 0) min_bps = std::min(min_bps, max_bps);
  if (start_bps > 0) {
    start_bps = std::max(start_bps, min_bps);
    if (max_bps > 0) start_bps = std::min(start_bps, max_bps);
  }
  TargetRateConstraints constraints;
  constraints.at_time = clock_->CurrentTime();
  constraints.min_data_rate = DataRate::BitsPerSec(std::max(min_bps, 0));
  constraints.max_data_rate = max_bps > 0 ? DataRate::BitsPerSec(max_bps) : DataRate::PlusInfinity();
  constraints.starting_rate = RateOrNone(start_bps);
  return constraints;
}

void RtpTransportControllerSend::OnAdapterType(int type) {
  RTC_LOG(LS_INFO) << "RtpTransportControllerSend OnAdapterType type:" << type;
  // The type is stored even without a controller; MaybeCreateControllerOnQueue passes it on later.
  task_queue_.PostTask([this, type] {
    adapter_type_ = type;
    if (controller_) PostUpdates(controller_->OnAdapterType(static_cast<rtc::AdapterType>(type)));
  });
}

void RtpTransportControllerSend::RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) {
  task_queue_.PostTask([this, observer] {
    RTC_DCHECK(!observer_);
    observer_ = observer;
    // The observer hears the start rate before the controller is created, since creation may
    // deliver a first target rate to it at once.
    if (observer_ && initial_config_.constraints.starting_rate) {
      observer_->OnStartRateUpdate(*initial_config_.constraints.starting_rate);
    }
    MaybeCreateControllerOnQueue();
  });
}

void RtpTransportControllerSend::SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                                               int max_total_bitrate_bps) {
  {
    // The padding limit is kept twice: here for max_padding_bitrate_bps(), which sees it at once,
    // and in streams_config_ for the controller, which sees it when the task runs.
    MutexLock lock(&target_lock_);
    max_padding_bitrate_bps_ = std::max(max_padding_bitrate_bps, 0);
  }
  task_queue_.PostTask([this, min_send_bitrate_bps, max_padding_bitrate_bps, max_total_bitrate_bps] {
    streams_config_.min_total_allocated_bitrate = DataRate::BitsPerSec(std::max(min_send_bitrate_bps, 0));
    streams_config_.max_padding_rate = DataRate::BitsPerSec(std::max(max_padding_bitrate_bps, 0));
    streams_config_.max_total_allocated_bitrate = DataRate::BitsPerSec(std::max(max_total_bitrate_bps, 0));
    UpdateStreamsConfig();
  });
}

// Without a controller the new limits just stay in streams_config_, from which the initial
// configuration is filled at creation.
void RtpTransportControllerSend::UpdateStreamsConfig() {
  streams_config_.at_time = clock_->CurrentTime();
  if (controller_) PostUpdates(controller_->OnStreamsConfig(streams_config_));
}

void RtpTransportControllerSend::OnNetworkAvailability(bool network_available) {
  RTC_LOG(LS_VERBOSE) << "SignalNetworkState " << (network_available ? "Up" : "Down");
  // The pacer stops or resumes right away on the calling thread; the controller learns of the
  // change only when the task runs.
  if (network_available) {
    pacer_.Resume();
  } else {
    pacer_.Pause();
  }
  // Zeroes the pacer's count of data in flight, so that packets sent before the change do not hold
  // it at the congestion window. The next sent packet or feedback sets the count from the adapter
  // again.
  pacer_.UpdateOutstandingData(DataSize::Zero());
  task_queue_.PostTask([this, network_available] {
    network_available_ = network_available;
    // A controller is only created while the network is up, so a new one needs no separate message
    // about it.
    if (!controller_) {
      MaybeCreateControllerOnQueue();
      return;
    }
    NetworkAvailability msg;
    msg.at_time = clock_->CurrentTime();
    msg.network_available = network_available;
    PostUpdates(controller_->OnNetworkAvailability(msg));
  });
}

void RtpTransportControllerSend::AddStreamProbe(const StreamProbeRequest& request) {
  task_queue_.PostTask([this, request] {
    if (!controller_) return;
    // The captured request is const inside the lambda, hence the copy. Its time is when the
    // controller gets it, not when the caller asked.
    StreamProbeRequest timed = request;
    timed.at_time = clock_->CurrentTime();
    PostUpdates(controller_->AddStreamProbe(timed));
  });
}

// Called when the observer registers and when network availability changes; whichever condition is
// met last creates the controller. Once it exists, further calls do nothing.
void RtpTransportControllerSend::MaybeCreateControllerOnQueue() {
  if (controller_ || !network_available_ || !observer_) return;
  // Rebuilt here so that the controller starts from the current limits with a fresh timestamp, not
  // from those of construction time.
  initial_config_.constraints = EffectiveConstraints();
  initial_config_.stream_based_config = streams_config_;
  controller_ = factory()->Create(initial_config_);
  RTC_LOG(LS_INFO) << "Network controller created";
  // A path selected before the controller existed still counts.
  if (adapter_type_ != rtc::ADAPTER_TYPE_UNKNOWN)
    PostUpdates(controller_->OnAdapterType(static_cast<rtc::AdapterType>(adapter_type_)));
  // The first tick runs at once, so the controller can answer without waiting a whole interval.
  UpdateControllerWithTimeInterval();
  StartProcessPeriodicTasks();
}

void RtpTransportControllerSend::StartProcessPeriodicTasks() {
  if (process_task_running_) return;
  process_task_running_ = true;
  // At least 1 ms, because an interval that comes out as 0 ms would make the task re-post itself
  // without a pause.
  const uint32_t interval_ms = static_cast<uint32_t>(std::max<int64_t>(1, factory()->GetProcessInterval().ms()));
  // Re-posts itself; dropped with the queue.
  struct Repeating {
    RtpTransportControllerSend* self;
    uint32_t interval_ms;
    void operator()() const {
      self->UpdateControllerWithTimeInterval();
      // Posted after the work is done, so only one tick is pending at a time and slow ticks do not
      // pile up.
      self->task_queue_.PostDelayedTask(Repeating{self, interval_ms}, interval_ms);
    }
  };
  task_queue_.PostDelayedTask(Repeating{this, interval_ms}, interval_ms);
}

void RtpTransportControllerSend::UpdateControllerWithTimeInterval() {
  if (!controller_) return;
  ProcessInterval msg;
  msg.at_time = clock_->CurrentTime();
  msg.pacer_queue = pacer_.QueueSizeData();
  PostUpdates(controller_->OnProcessInterval(msg));
}

// Applies the controller's answer to an event, on the task queue. A field that is absent leaves
// the current setting unchanged. Pacing rates are set before the probes are created and before the
// observer is told.
void RtpTransportControllerSend::PostUpdates(NetworkControlUpdate update) {
  if (update.congestion_window) pacer_.SetCongestionWindow(*update.congestion_window);
  if (update.pacer_config) pacer_.SetPacingRates(update.pacer_config->data_rate(), update.pacer_config->pad_rate());
  for (const ProbeClusterConfig& probe : update.probe_cluster_configs) pacer_.CreateProbeCluster(probe);
  if (update.target_rate) {
    {
      // The lock is released before the observer is called, so the observer can call target_rate()
      // without deadlocking.
      MutexLock lock(&target_lock_);
      last_target_rate_ = update.target_rate->target_rate;
    }
    if (observer_) observer_->OnTargetTransferRate(*update.target_rate);
  }
}

// The adapter has to know a packet before it can match the sent notification or the feedback for
// it. The overhead in force at this moment is recorded with the packet.
void RtpTransportControllerSend::OnAddPacket(const RtpPacketSendInfo& packet_info) {
  MutexLock lock(&feedback_lock_);
  transport_feedback_adapter_->AddPacket(packet_info, transport_overhead_bytes_per_packet_, clock_->CurrentTime());
}

// Matches feedback to sent packets on the calling thread under the lock, then posts the result to
// the controller. The loss log is extended in the same locked section, so a reader never sees half
// of a feedback message.
void RtpTransportControllerSend::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  std::optional<TransportPacketsFeedback> result;
  DataSize outstanding = DataSize::Zero();
  {
    MutexLock lock(&feedback_lock_);
    result = transport_feedback_adapter_->ProcessTransportFeedback(feedback, clock_->CurrentTime());
    outstanding = transport_feedback_adapter_->GetOutstandingData();
    if (result) {
      for (const PacketResult& packet : result->packet_feedbacks) {
        // Only what left (and so has a send time) and names its stream says anything of a sender's losses.
        if (!packet.sent_packet.send_time.IsFinite() || !packet.sent_packet.ssrc) continue;
        loss_mask_.push_back({*packet.sent_packet.ssrc, !packet.IsReceived()});
      }
      constexpr size_t kMaxLossMask = 10000;
      // Drops the oldest entries and moves the start by as many, so an entry keeps its absolute
      // position. With 10050 entries and a start of 0, 50 go and the start becomes 50.
      while (loss_mask_.size() > kMaxLossMask) {
        loss_mask_.pop_front();
        ++loss_mask_start_;
      }
    }
  }
  // The pacer gets the new count even when there is no result to pass to the controller.
  pacer_.UpdateOutstandingData(outstanding);
  if (!result) return;
  task_queue_.PostTask([this, feedback = std::move(*result)] {
    if (controller_) PostUpdates(controller_->OnTransportPacketsFeedback(feedback));
  });
}

// Returns one flag, true for lost, for each logged packet of the given streams since the cursor,
// and moves the cursor to the end. Cursors are absolute positions, so several readers can advance
// independently. A reader that lags behind misses what was dropped: with a start of 50, 10000
// entries and a cursor of 20, reading begins at 50 and the cursor becomes 10050.
std::vector<bool> RtpTransportControllerSend::LossMaskSince(uint64_t* cursor, const std::vector<uint32_t>& media_ssrcs) {
  MutexLock lock(&feedback_lock_);
  const uint64_t from = std::max(*cursor, loss_mask_start_);
  const uint64_t end = loss_mask_start_ + loss_mask_.size();
  *cursor = end;
  std::vector<bool> mask;
  // Nothing new since the last call; this also keeps the iterator below from being moved past the
  // end.
  if (from >= end) return mask;
  for (auto it = loss_mask_.begin() + static_cast<std::ptrdiff_t>(from - loss_mask_start_); it != loss_mask_.end(); ++it) {
    if (std::find(media_ssrcs.begin(), media_ssrcs.end(), it->ssrc) != media_ssrcs.end()) mask.push_back(it->lost);
  }
  return mask;
}

void RtpTransportControllerSend::OnSentPacket(const rtc::SentPacket& sent_packet) {
  std::optional<SentPacket> packet;
  DataSize outstanding = DataSize::Zero();
  {
    MutexLock lock(&feedback_lock_);
    packet = transport_feedback_adapter_->ProcessSentPacket(sent_packet);
    outstanding = transport_feedback_adapter_->GetOutstandingData();
  }
  // Without a matched packet, neither the pacer's count nor the controller is updated.
  if (!packet) return;
  pacer_.UpdateOutstandingData(outstanding);
  task_queue_.PostTask([this, packet = *packet] {
    if (controller_) PostUpdates(controller_->OnSentPacket(packet));
  });
}

void RtpTransportControllerSend::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  RemoteBitrateReport msg;
  // Taken before posting, so a delay in the queue does not shift the time of receipt.
  msg.receive_time = clock_->CurrentTime();
  msg.bandwidth = DataRate::BitsPerSec(bitrate);
  task_queue_.PostTask([this, msg] {
    if (controller_) PostUpdates(controller_->OnRemoteBitrateReport(msg));
  });
}

void RtpTransportControllerSend::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                                              int64_t now_ms) {
  // A negative RTT means there was no measurement and keeps the previous value. Zero is stored
  // here but not passed to the controller below.
  if (rtt_ms >= 0) {
    MutexLock lock(&target_lock_);
    last_rtt_ms_ = rtt_ms;
  }
  task_queue_.PostTask([this, report_blocks, rtt_ms, now_ms] {
    // Loss since the previous report of each stream, from the cumulative counters.
    int64_t lost_delta = 0;
    // Example: a stream goes from highest sequence number 1000 with 10 lost to 1100 with 15 lost.
    // That adds 100 expected packets and 5 lost, so 95 are reported as received. The first report
    // of a stream only sets its baseline.
    int64_t packets_delta = 0;
    for (const RTCPReportBlock& block : report_blocks) {
      auto it = last_report_blocks_.find(block.source_ssrc);
      if (it != last_report_blocks_.end()) {
        int64_t seq_delta =
            static_cast<int64_t>(block.extended_highest_sequence_number) - it->second.extended_highest_sequence_number;
        // A repeated or older report does not advance the sequence number, so it adds neither
        // packets nor losses.
        if (seq_delta > 0) {
          packets_delta += seq_delta;
          lost_delta += static_cast<int64_t>(block.packets_lost) - it->second.packets_lost;
        }
      }
      last_report_blocks_[block.source_ssrc] = {block.packets_lost, block.extended_highest_sequence_number};
    }
    if (controller_ && packets_delta > 0) {
      // The cumulative loss counter can fall, as duplicates count as received. Clamping keeps both
      // deltas from going negative before they are cast to unsigned.
      lost_delta = std::clamp<int64_t>(lost_delta, 0, packets_delta);
      TransportLossReport msg;
      msg.receive_time = Timestamp::Millis(now_ms);
      msg.start_time = Timestamp::Millis(last_report_block_time_ms_);
      msg.end_time = Timestamp::Millis(now_ms);
      msg.packets_lost_delta = static_cast<uint64_t>(lost_delta);
      msg.packets_received_delta = static_cast<uint64_t>(packets_delta - lost_delta);
      PostUpdates(controller_->OnTransportLossReport(msg));
    }
    // Updated even when nothing was reported to the controller, so the next loss report starts
    // from this one's time.
    last_report_block_time_ms_ = now_ms;
    if (controller_ && rtt_ms > 0) {
      RoundTripTimeUpdate msg;
      msg.receive_time = Timestamp::Millis(now_ms);
      msg.round_trip_time = TimeDelta::Millis(rtt_ms);
      msg.smoothed = false;
      PostUpdates(controller_->OnRoundTripTimeUpdate(msg));
    }
  });
}

int64_t RtpTransportControllerSend::GetPacerQueuingDelayMs() const { return pacer_.OldestPacketWaitTime().ms(); }

std::optional<Timestamp> RtpTransportControllerSend::GetFirstPacketTime() const {
  return pacer_.FirstSentPacketTime();
}

void RtpTransportControllerSend::SetSdpBitrateParameters(const BitrateConstraints& constraints) {
  task_queue_.PostTask([this, constraints] {
    bitrate_config_ = constraints;
    UpdateBitrateConstraints();
  });
}

void RtpTransportControllerSend::SetClientBitratePreferences(const BitrateSettings& preferences) {
  task_queue_.PostTask([this, preferences] {
    client_preferences_ = preferences;
    UpdateBitrateConstraints();
  });
}

// Both setters replace their own input and then merge the two again, so neither undoes the other,
// whichever is called first. The result also goes into the initial configuration, which supplies
// the start rate told to an observer registered later.
void RtpTransportControllerSend::UpdateBitrateConstraints() {
  TargetRateConstraints constraints = EffectiveConstraints();
  initial_config_.constraints = constraints;
  if (controller_) PostUpdates(controller_->OnTargetRateConstraints(constraints));
}

void RtpTransportControllerSend::OnTransportOverheadChanged(size_t transport_overhead_per_packet) {
  // Beyond any sane IP/UDP/TURN/SRTP overhead: ignore rather than starve the pacer.
  if (transport_overhead_per_packet >= 1500) {
    RTC_LOG(LS_ERROR) << "Transport overhead " << transport_overhead_per_packet << " bytes is too large; ignored";
    return;
  }
  {
    MutexLock lock(&feedback_lock_);
    transport_overhead_bytes_per_packet_ = transport_overhead_per_packet;
  }
  pacer_.SetTransportOverhead(DataSize::Bytes(transport_overhead_per_packet));
}

void RtpTransportControllerSend::AccountForAudioPacketsInPacedSender(bool account_for_audio) {
  pacer_.SetAccountForAudioPackets(account_for_audio);
}

void RtpTransportControllerSend::IncludeOverheadInPacedSender() { pacer_.SetIncludeOverhead(); }

// Gives the latest rate from the controller, which another thread may replace right after the lock
// is released.
DataRate RtpTransportControllerSend::target_rate() const {
  MutexLock lock(&target_lock_);
  return last_target_rate_;
}

int RtpTransportControllerSend::max_padding_bitrate_bps() const {
  MutexLock lock(&target_lock_);
  return max_padding_bitrate_bps_;
}

// Holds the last RTT that was not negative; reports without a measurement do not reset it.
int64_t RtpTransportControllerSend::last_rtt_ms() const {
  MutexLock lock(&target_lock_);
  return last_rtt_ms_;
}

}  // namespace webrtc
