/*
 * Combines delay, loss and receiver reports into one target rate and derives pacing and probes
 * from it. Handlers feed the estimators they concern and return a NetworkControlUpdate. Packet
 * feedback is the main path: the acknowledged rate comes first, then probe results, loss and the
 * delay-based estimate. A new target leaves through MaybeTriggerOnNetworkChanged, and the last_
 * fields it stores are what pacing, GetNetworkState and a route change read. The constructor has
 * no clock, so the start configuration waits for the first OnProcessInterval.
 */
#include "modules/congestion_controller/goog_cc/goog_cc_network_control.h"

#include <algorithm>
#include <numeric>

#include "api/transport/goog_cc_factory.h"
#include "modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.h"
#include "modules/congestion_controller/goog_cc/alr_detector.h"
#include "modules/congestion_controller/goog_cc/delay_based_bwe.h"
#include "modules/congestion_controller/goog_cc/loss_based_bwe.h"
#include "modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"
#include "modules/congestion_controller/goog_cc/probe_controller.h"
#include "modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
// Feedback round trips kept for the mean the delay-based estimate uses.
constexpr size_t kFeedbackRttWindow = 32;
// Loss is reported to the loss-based estimate once per this period.
constexpr TimeDelta kLossUpdateInterval = TimeDelta::Millis(1000);
// Floor for the min rate whatever the constraints ask for, so a requested min of zero becomes 5
// kbps.
constexpr DataRate kCongestionControllerMinBitrate = DataRate::BitsPerSec(5000);
constexpr DataRate kDefaultStartBitrate = DataRate::BitsPerSec(300000);
// Used when the stream configuration gives no pacing factor: a target of 1 Mbps is then paced at
// 2.5 Mbps.
constexpr float kDefaultPaceMultiplier = 2.5f;

// An infinite rate has no value in bps, and its receivers mark "no limit" differently, so the
// caller supplies the mark.
int64_t BpsOr(DataRate rate, int64_t fallback) { return rate.IsFinite() ? rate.bps() : fallback; }
}  // namespace

GoogCcNetworkController::GoogCcNetworkController(NetworkControllerConfig config)
    : probe_controller_(std::make_unique<ProbeController>()),
      bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>()),
      alr_detector_(std::make_unique<AlrDetector>()),
      probe_bitrate_estimator_(std::make_unique<ProbeBitrateEstimator>()),
      delay_based_bwe_(std::make_unique<DelayBasedBwe>()),
      acknowledged_bitrate_estimator_(std::make_unique<AcknowledgedBitrateEstimator>()),
      initial_config_(config),
      min_target_rate_(DataRate::Zero()),
      min_data_rate_(DataRate::Zero()),
      max_data_rate_(DataRate::PlusInfinity()),
      last_loss_based_target_rate_(DataRate::Zero()),
      last_pushback_target_rate_(DataRate::Zero()),
      last_stable_target_rate_(DataRate::Zero()),
      pacing_factor_(config.stream_based_config.pacing_factor.value_or(kDefaultPaceMultiplier)),
      min_total_allocated_bitrate_(
          config.stream_based_config.min_total_allocated_bitrate.value_or(DataRate::Zero())),
      max_padding_rate_(config.stream_based_config.max_padding_rate.value_or(DataRate::Zero())),
      max_total_allocated_bitrate_(DataRate::Zero()),
      positive_probe_(ZRtcGlobalConfig::Instance()->positive_probe) {
  // Without this setting the pointer stays null for the controller's lifetime, which is why its
  // uses are guarded.
  if (ZRtcGlobalConfig::Instance()->lossBasedBweEnable()) {
    loss_based_bwe_ = std::make_unique<LossBasedBwe>();
    loss_based_bwe_->SetMinBitrate(kCongestionControllerMinBitrate.bps());
  }
  if (!config.constraints.starting_rate)
    initial_config_->constraints.starting_rate = kDefaultStartBitrate;
  // Seeds the estimators with the start rate now. The probe clusters returned are dropped here;
  // the first process tick applies the same constraints again with a real time and hands its
  // clusters out.
  ResetConstraints(initial_config_->constraints);
  // The initial probes go out with the first process tick, when the time is known.
  probe_controller_->Reset(0);
}

GoogCcNetworkController::~GoogCcNetworkController() = default;

NetworkControlUpdate GoogCcNetworkController::OnNetworkAvailability(NetworkAvailability msg) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = probe_controller_->OnNetworkAvailability(msg);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg) {
  // A new path: everything measured on the old one is void.
  if (msg.constraints.starting_rate && *msg.constraints.starting_rate <= DataRate::Zero())
    msg.constraints.starting_rate.reset();
  // The last published target is the best guess for the new path; the default start rate serves if
  // nothing was published yet. A start rate of zero or less in the message counts as absent.
  if (!msg.constraints.starting_rate)
    msg.constraints.starting_rate = last_loss_based_target_rate_.IsZero() ? kDefaultStartBitrate
                                                                          : last_loss_based_target_rate_;
  acknowledged_bitrate_estimator_ = std::make_unique<AcknowledgedBitrateEstimator>();
  probe_bitrate_estimator_ = std::make_unique<ProbeBitrateEstimator>();
  // The new object has lost its bitrate limits, so the floor is set at once and ResetConstraints
  // below supplies the actual min and start rate.
  delay_based_bwe_ = std::make_unique<DelayBasedBwe>();
  delay_based_bwe_->SetMinBitrate(kCongestionControllerMinBitrate);
  bandwidth_estimation_->OnRouteChange();
  if (loss_based_bwe_)
    loss_based_bwe_->Reset(msg.at_time.IsFinite() ? msg.at_time.ms() : 1);
  probe_controller_->Reset(msg.at_time.ms());
  // Round trips and loss counts of the old path would otherwise flow into the first mean and the
  // first loss update of the new one.
  feedback_max_rtts_.clear();
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  NetworkControlUpdate update;
  // Has to follow the replacements above: it passes the start rate and limits to the objects that
  // exist at this moment.
  update.probe_cluster_configs = ResetConstraints(msg.constraints);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnProcessInterval(ProcessInterval msg) {
  NetworkControlUpdate update;
  // initial_config_ doubles as the "not started" mark; the reset at the end of this block makes it
  // run once.
  if (initial_config_) {
    // The first tick hands out the start rate, the pacing rates and the initial probes.
    initial_config_->constraints.at_time = msg.at_time;
    update.probe_cluster_configs = ResetConstraints(initial_config_->constraints);
    // If no target has been published yet, this rests on the streams' minimum allocation alone.
    // When MaybeTriggerOnNetworkChanged publishes at the end of this tick, it replaces this config
    // with one based on the target.
    update.pacer_config = GetPacingRates(msg.at_time);
    if (initial_config_->stream_based_config.requests_alr_probing)
      probe_controller_->EnablePeriodicAlrProbing(*initial_config_->stream_based_config.requests_alr_probing);
    if (initial_config_->stream_based_config.max_total_allocated_bitrate) {
      const DataRate total = *initial_config_->stream_based_config.max_total_allocated_bitrate;
      max_total_allocated_bitrate_ = total;
      // Appended, not assigned, so that the clusters from ResetConstraints above survive.
      for (const auto& probe : probe_controller_->OnMaxTotalAllocatedBitrate(total.bps(), msg.at_time.ms()))
        update.probe_cluster_configs.push_back(probe);
    }
    initial_config_.reset();
  }
  // Lets the estimate move with time alone, even when no feedback arrives.
  bandwidth_estimation_->UpdateEstimate(msg.at_time);
  // The probe controller gets the current ALR state before Process, so that its decision on
  // periodic probes does not rest on the state of an earlier tick.
  const std::optional<int64_t> start_time_ms = alr_detector_->GetApplicationLimitedRegionStartTime();
  probe_controller_->SetAlrStartTimeMs(start_time_ms);
  for (const auto& probe : probe_controller_->Process(msg.at_time.ms()))
    update.probe_cluster_configs.push_back(probe);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

// The receiver's figure goes into bandwidth_estimation_ and is not published as such; a new target
// goes out only if the combined result changed.
NetworkControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport msg) {
  bandwidth_estimation_->UpdateReceiverEstimate(msg.receive_time, msg.bandwidth);
  NetworkControlUpdate update;
  MaybeTriggerOnNetworkChanged(&update, msg.receive_time);
  return update;
}

// A smoothed value goes to the delay-based estimate, a raw one to the send-side estimate. The
// returned update is empty: a changed round trip is published with the next event that runs
// MaybeTriggerOnNetworkChanged.
NetworkControlUpdate GoogCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) {
  if (msg.smoothed)
    delay_based_bwe_->OnRttUpdate(msg.round_trip_time);
  else
    bandwidth_estimation_->UpdateRtt(msg.round_trip_time, msg.receive_time);
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnSentPacket(SentPacket sent_packet) {
  // The detector has to count the packet first, so that the flag passed on in the next statement
  // reflects this packet as well.
  alr_detector_->OnBytesSent(static_cast<size_t>(sent_packet.size.bytes()), sent_packet.send_time.ms());
  acknowledged_bitrate_estimator_->SetAlr(alr_detector_->GetApplicationLimitedRegionStartTime().has_value());
  if (!first_packet_sent_)
    first_packet_sent_ = true;
  bandwidth_estimation_->OnSentPacket(sent_packet);
  if (loss_based_bwe_)
    loss_based_bwe_->OnSentPacket(sent_packet);
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnReceivedPacket(ReceivedPacket received_packet) {
  last_packet_received_time_ = received_packet.receive_time;
  return NetworkControlUpdate();
}

// An absent field means "leave as is", and a value equal to the stored one causes neither a probe
// nor a new pacer config.
NetworkControlUpdate GoogCcNetworkController::OnStreamsConfig(StreamsConfig msg) {
  NetworkControlUpdate update;
  if (msg.requests_alr_probing)
    probe_controller_->EnablePeriodicAlrProbing(*msg.requests_alr_probing);
  if (msg.max_total_allocated_bitrate && *msg.max_total_allocated_bitrate != max_total_allocated_bitrate_) {
    update.probe_cluster_configs =
        probe_controller_->OnMaxTotalAllocatedBitrate(msg.max_total_allocated_bitrate->bps(), msg.at_time.ms());
    max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
  }
  // Collects the changes, so that three changed values yield one pacer config, computed after the
  // last of them is stored.
  bool pacing_changed = false;
  if (msg.pacing_factor && *msg.pacing_factor != pacing_factor_) {
    pacing_factor_ = *msg.pacing_factor;
    pacing_changed = true;
  }
  if (msg.min_total_allocated_bitrate && *msg.min_total_allocated_bitrate != min_total_allocated_bitrate_) {
    min_total_allocated_bitrate_ = *msg.min_total_allocated_bitrate;
    pacing_changed = true;
  }
  if (msg.max_padding_rate && *msg.max_padding_rate != max_padding_rate_) {
    max_padding_rate_ = *msg.max_padding_rate;
    pacing_changed = true;
  }
  if (pacing_changed)
    update.pacer_config = GetPacingRates(msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnTargetRateConstraints(TargetRateConstraints constraints) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = ResetConstraints(constraints);
  MaybeTriggerOnNetworkChanged(&update, constraints.at_time);
  return update;
}

// Works on the members, so it must run before they are handed to the estimators. With a min of 0,
// a max of 3 kbps and a start of 1 kbps, the min becomes 5 kbps and both others are raised to it.
void GoogCcNetworkController::ClampConstraints() {
  // The min may not exceed the max; the pacer's and the estimates' lower bounds stay positive.
  min_data_rate_ = std::max(min_target_rate_, kCongestionControllerMinBitrate);
  if (max_data_rate_ < min_data_rate_) {
    RTC_LOG(LS_WARNING) << "max bitrate below min bitrate: the max is raised to the min";
    max_data_rate_ = min_data_rate_;
  }
  if (starting_rate_ && *starting_rate_ < min_data_rate_) {
    RTC_LOG(LS_WARNING) << "start bitrate below min bitrate: the start is raised to the min";
    starting_rate_ = min_data_rate_;
  }
}

// Replaces the constraints as a whole: a missing min falls back to the floor and a missing max
// means unlimited, whatever was set before. The probe clusters this causes are returned, and the
// caller must put them into its update.
std::vector<ProbeClusterConfig> GoogCcNetworkController::ResetConstraints(TargetRateConstraints new_constraints) {
  min_target_rate_ = new_constraints.min_data_rate.value_or(DataRate::Zero());
  max_data_rate_ = new_constraints.max_data_rate.value_or(DataRate::PlusInfinity());
  starting_rate_ = new_constraints.starting_rate;
  ClampConstraints();

  // A missing start rate leaves the delay-based estimate where it is, so new limits alone do not
  // restart it.
  bandwidth_estimation_->SetBitrates(starting_rate_, min_data_rate_, max_data_rate_, new_constraints.at_time);
  if (starting_rate_)
    delay_based_bwe_->SetStartBitrate(*starting_rate_);
  delay_based_bwe_->SetMinBitrate(min_data_rate_);
  if (loss_based_bwe_) {
    loss_based_bwe_->SetMinBitrate(min_data_rate_.bps());
    loss_based_bwe_->SetMaxBitrate(BpsOr(max_data_rate_, LossBasedBwe::kInfinite));
  }
  // The constructor may get here before any time is known; 0 then stands in for the clock.
  const int64_t at_ms = new_constraints.at_time.IsFinite() ? new_constraints.at_time.ms() : 0;
  return probe_controller_->SetBitrates(min_data_rate_.bps(), starting_rate_ ? starting_rate_->bps() : -1,
                                        BpsOr(max_data_rate_, -1), at_ms);
}

NetworkControlUpdate GoogCcNetworkController::OnTransportLossReport(TransportLossReport msg) {
  // The loss share is taken over all packets the report covers: 95 received and 5 lost make 100,
  // not 95.
  const int64_t total_packets_delta = msg.packets_received_delta + msg.packets_lost_delta;
  bandwidth_estimation_->UpdatePacketsLost(msg.packets_lost_delta, total_packets_delta, msg.receive_time);
  NetworkControlUpdate update;
  MaybeTriggerOnNetworkChanged(&update, msg.receive_time);
  return update;
}

// The order of the steps matters. The ALR end must be known before the acknowledged rate is
// computed, that rate and the probe result feed both estimators, and publishing comes after they
// have all been updated. An empty report changes nothing.
NetworkControlUpdate GoogCcNetworkController::OnTransportPacketsFeedback(TransportPacketsFeedback report) {
  if (report.packet_feedbacks.empty())
    return NetworkControlUpdate();

  // Round trip of the feedback: the longest of its packets (the last one waited least at the receiver).
  TimeDelta max_feedback_rtt = TimeDelta::MinusInfinity();
  // For packets sent at 100 and 120 ms and feedback at 200 ms the round trips are 100 and 80 ms,
  // and 100 ms is kept.
  for (const PacketResult& feedback : report.ReceivedWithSendInfo()) {
    const TimeDelta rtt = report.feedback_time - feedback.sent_packet.send_time;
    max_feedback_rtt = std::max(max_feedback_rtt, rtt);
  }
  // Still infinite if the report has no received packet; such a report leaves the window and the
  // mean alone.
  if (max_feedback_rtt.IsFinite()) {
    feedback_max_rtts_.push_back(max_feedback_rtt);
    if (feedback_max_rtts_.size() > kFeedbackRttWindow)
      feedback_max_rtts_.pop_front();
    TimeDelta sum_rtt = TimeDelta::Zero();
    for (TimeDelta rtt : feedback_max_rtts_)
      sum_rtt += rtt;
    // Mean over at most 32 reports, so a single late feedback shifts it by a small share. The list
    // cannot be empty here, as a value was just added.
    delay_based_bwe_->OnRttUpdate(sum_rtt / static_cast<int64_t>(feedback_max_rtts_.size()));
  }

  // Read once, so that the end-of-ALR check, the delay-based update and the probe request below
  // work with the same state.
  const std::optional<int64_t> alr_start_time = alr_detector_->GetApplicationLimitedRegionStartTime();
  // True for one feedback per region, since previously_in_alr_ is overwritten right after. The
  // acknowledged rate estimator then waits for a packet sent after this feedback time before it
  // raises its uncertainty.
  if (previously_in_alr_ && !alr_start_time) {
    const int64_t now_ms = report.feedback_time.ms();
    acknowledged_bitrate_estimator_->SetAlrEndedTime(report.feedback_time);
    probe_controller_->SetAlrEndedTimeMs(now_ms);
  }
  previously_in_alr_ = alr_start_time.has_value();

  // The acknowledged rate is counted over windows of receive time and starts over if time runs
  // backwards, hence the sorting.
  const std::vector<PacketResult> received = report.SortedByReceiveTime();
  acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(received);
  const std::optional<DataRate> acknowledged_bitrate = acknowledged_bitrate_estimator_->bitrate();
  bandwidth_estimation_->SetAcknowledgedRate(acknowledged_bitrate, report.feedback_time);
  bool stream_probe_result = false;
  // Packets of several clusters may share a feedback. The flag follows the last one that yielded
  // an estimate, so it describes the result fetched below.
  for (const PacketResult& feedback : received) {
    const int cluster_id = feedback.sent_packet.pacing_info.probe_cluster_id;
    if (cluster_id != PacedPacketInfo::kNotAProbe && probe_bitrate_estimator_->HandleProbeAndEstimateBitrate(feedback))
      stream_probe_result = cluster_id == kStreamProbeClusterId;
  }
  // Fetching also clears the result, so one probe cannot set the estimate again with the next
  // feedback.
  std::optional<DataRate> probe_bitrate = probe_bitrate_estimator_->FetchAndResetLastEstimatedBitrate();
  // A stream probe goes at 80 % of the estimate (or at 50 kbit/s): it cannot measure more than it sends, so a
  // result below the estimate tells nothing of the path, and taking it would pull the estimate of a paused
  // stream down with every probe. A link it overloads shows in the delay as any traffic does.
  if (probe_bitrate && stream_probe_result && *probe_bitrate < bandwidth_estimation_->target_rate())
    probe_bitrate.reset();

  NetworkControlUpdate update;
  // The estimator only adds a limit: in its classic mode a steady loss below 70 % counts as stable, and
  // behind a full drop-tail queue the delay-based estimate sees no trend, so the send-side estimate's own
  // loss rule has to keep running for heavy loss to lower the target.
  const bool loss_based_changed =
      loss_based_bwe_ != nullptr && UpdateLossBasedEstimate(report, acknowledged_bitrate, probe_bitrate);
  // Loss of the packets this feedback covers, passed on once per interval.
  lost_packets_since_last_loss_update_ += static_cast<int>(report.LostWithSendInfo().size());
  // Both counters grow with each feedback and are cleared only when passed on, so loss between two
  // updates is delayed but not forgotten.
  expected_packets_since_last_loss_update_ += static_cast<int>(report.PacketsWithFeedback().size());
  // After an update at 1000 ms the next is due past 2000 ms: feedback at 2000 ms still waits,
  // feedback at 2050 ms passes everything gathered since.
  if (report.feedback_time > next_loss_update_) {
    next_loss_update_ = report.feedback_time + kLossUpdateInterval;
    bandwidth_estimation_->UpdatePacketsLost(lost_packets_since_last_loss_update_,
                                             expected_packets_since_last_loss_update_, report.feedback_time);
    expected_packets_since_last_loss_update_ = 0;
    lost_packets_since_last_loss_update_ = 0;
  }

  // Receives the probe result after the stream probe filter above, so a discarded one leaves the
  // regular increase or decrease in charge.
  const DelayBasedBwe::Result result = delay_based_bwe_->IncomingPacketFeedbackVector(
      report, acknowledged_bitrate, probe_bitrate, alr_start_time.has_value());
  if (result.updated) {
    // A probe result first moves the send-side estimate itself; raising the cap alone would leave
    // it to climb there step by step.
    if (result.probe)
      bandwidth_estimation_->SetSendBitrate(result.target_bitrate, report.feedback_time);
    // The delay-based estimate caps the loss-based one.
    bandwidth_estimation_->UpdateDelayBasedEstimate(report.feedback_time, result.target_bitrate);
  }
  // A change from the loss counters alone is not published here; the next process tick picks it
  // up.
  if (result.updated || loss_based_changed)
    MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
  // At most one of the three ways to probe is taken per feedback. Recovery comes first, and there
  // the probe controller needs the current ALR start before it is asked.
  if (result.recovered_from_overuse) {
    probe_controller_->SetAlrStartTimeMs(alr_start_time);
    for (const auto& probe : probe_controller_->RequestProbe(report.feedback_time.ms()))
      update.probe_cluster_configs.push_back(probe);
  } else if (result.backoff_in_alr) {
    for (const auto& probe : probe_controller_->RequestProbe(report.feedback_time.ms()))
      update.probe_cluster_configs.push_back(probe);
  } else {
    MaybePositiveProbe(report, &update);
  }
  return update;
}

// Runs its check only when this feedback published a new target, so the histories in
// positive_probe_check_ hold one sample per such change, not one per feedback.
void GoogCcNetworkController::MaybePositiveProbe(const TransportPacketsFeedback& report,
                                                 NetworkControlUpdate* update) {
  if (positive_probe_ < 1 || !update->target_rate)
    return;
  const TargetTransferRate& rate = *update->target_rate;
  if (!rate.target_rate.IsFinite() || !rate.network_estimate.round_trip_time.IsFinite())
    return;
  const int64_t target_bps = rate.target_rate.bps();
  const int64_t rtt_ms = rate.network_estimate.round_trip_time.ms();
  if (target_bps < 1 || rtt_ms < 1)
    return;
  // The rate and round trip are capped before narrowing, as a larger 64-bit value would not fit
  // the 32-bit parameters of Check.
  const int32_t target = static_cast<int32_t>(std::min<int64_t>(target_bps, INT32_MAX));
  const int32_t rtt = static_cast<int32_t>(std::min<int64_t>(rtt_ms, INT32_MAX));
  const float loss = rate.network_estimate.loss_rate_ratio;
  const int64_t now_ms = report.feedback_time.ms();
  // An unlimited max is passed as 0, which fails the headroom test in Check: without a finite max
  // no positive probe is sent.
  const int64_t max_bps = max_data_rate_.IsFinite() ? max_data_rate_.bps() : 0;
  const auto trigger = positive_probe_check_.Check(rtt, loss, target, adapter_type_, max_bps, now_ms);
  if (!trigger)
    return;
  RTC_LOG(LS_INFO) << "[gcc] trigger positive probe, target:" << trigger->probe_bps
                   << ", scenario:" << trigger->scenario << ", interval:" << trigger->interval_ms
                   << ", loss:" << loss << ", rtt:" << rtt << ", bwe:" << target << ", networkType:" << adapter_type_;
  if (trigger->probe_bps <= 0)
    return;
  for (const auto& probe : probe_controller_->RequestProbe(now_ms, static_cast<uint32_t>(trigger->probe_bps)))
    update->probe_cluster_configs.push_back(probe);
}

// Returns whether the estimator's result changed. Call it only when loss_based_bwe_ exists, as the
// caller does.
bool GoogCcNetworkController::UpdateLossBasedEstimate(const TransportPacketsFeedback& report,
                                                      std::optional<DataRate> acknowledged_bitrate,
                                                      std::optional<DataRate> probe_bitrate) {
  // Propagation round trip: each packet's round trip less the time its feedback waited at the receiver.
  Timestamp latest_receive = Timestamp::MinusInfinity();
  // A separate pass, because the waiting time of each packet is measured from the latest arrival
  // in the whole report.
  for (const PacketResult& packet : report.packet_feedbacks) {
    if (packet.IsReceived())
      latest_receive = std::max(latest_receive, packet.receive_time);
  }
  TimeDelta min_rtt = TimeDelta::PlusInfinity();
  for (const PacketResult& packet : report.packet_feedbacks) {
    if (!packet.IsReceived() || !packet.sent_packet.send_time.IsFinite())
      continue;
    // Take packets sent at 0 and 20 ms, received at 50 and 90 ms, with feedback at 150 ms. The
    // first gives 150 - 0 - 40 = 110 ms, the second 150 - 20 - 0 = 130 ms, and the min is 110 ms.
    // Send and receive clocks may differ, as receive times are only subtracted from each other.
    min_rtt = std::min(min_rtt,
                       report.feedback_time - packet.sent_packet.send_time - (latest_receive - packet.receive_time));
  }
  // 0 stands for "no usable round trip": nothing received, or a result that is not positive.
  const int64_t min_rtt_us = min_rtt.IsFinite() && min_rtt > TimeDelta::Zero() ? min_rtt.us() : 0;
  const LossBasedBwe::Result result =
      loss_based_bwe_->Update(report, min_rtt_us, acknowledged_bitrate, probe_bitrate);
  if (!result.changed)
    return false;
  // The estimator marks "no limit" with its own constant, which must become an infinite rate here,
  // not a huge finite one.
  const DataRate limit = result.target_bps == LossBasedBwe::kInfinite ? DataRate::PlusInfinity()
                                                                       : DataRate::BitsPerSec(result.target_bps);
  bandwidth_estimation_->UpdateLossBasedEstimate(report.feedback_time, limit);
  // Published along with the next new target; a changed trend does not trigger an update by
  // itself.
  loss_trend_state_ = result.trend_state;
  return true;
}

NetworkControlUpdate GoogCcNetworkController::OnAdapterType(rtc::AdapterType type) {
  adapter_type_ = type;
  return NetworkControlUpdate();
}

// A request without a finite time yields an empty update, since the probe controller needs a time
// in milliseconds.
NetworkControlUpdate GoogCcNetworkController::AddStreamProbe(StreamProbeRequest request) {
  NetworkControlUpdate update;
  if (request.at_time.IsFinite())
    update.probe_cluster_configs = probe_controller_->AddStreamProbe(request, request.at_time.ms());
  return update;
}

// Decides whether to probe above the target although nothing asked for it. The histories are
// updated before any of the tests, so calls that end without a trigger still shape later ones.
// There are two sets of rules: one for a cellular link with moderate loss and a swinging round
// trip, and one for a quiet link.
std::optional<PositiveProbeCheck::Trigger> PositiveProbeCheck::Check(int32_t rtt_ms, float loss, int32_t target_bps,
                                                                     int32_t adapter_type, int64_t max_bps,
                                                                     int64_t now_ms) {
  constexpr size_t kRttHistory = 10;
  constexpr size_t kTargetHistory = 20;
  constexpr float kHeadroom = 0.7f;
  rtt_history_.push_back(rtt_ms);
  if (rtt_history_.size() > kRttHistory)
    rtt_history_.pop_front();
  latest_rtt_ms_ = rtt_ms;
  latest_loss_ = loss;
  // Half the weight goes to the newest value: from 0.1, a loss of 0.2 gives 0.15.
  smoothed_loss_ = 0.5f * loss + 0.5f * smoothed_loss_;
  target_history_.push_back(target_bps);
  if (target_history_.size() > kTargetHistory)
    target_history_.pop_front();
  // Summed in 64 bits, as twenty 32-bit rates can exceed 32 bits. The count is at least 1, because
  // a target was just added.
  int64_t sum = 0;
  for (int32_t target : target_history_) sum += target;
  const int64_t n = static_cast<int64_t>(target_history_.size());
  target_mean_ = static_cast<int32_t>(sum / n);
  float squares = 0;
  for (int32_t target : target_history_) {
    const float diff = static_cast<float>(target - target_mean_);
    squares += diff * diff;
  }
  target_variance_ = squares / static_cast<float>(n);

  int peaks = 0;
  // A peak is a sample strictly above both neighbours, so the first and last cannot be one and a
  // plateau does not count. In 50, 80, 50, 50, 90, 50, 50, 50 there are two, which is enough; with
  // fewer than 8 samples none are counted.
  if (rtt_history_.size() >= 8) {
    for (size_t i = 1; i + 1 < rtt_history_.size(); ++i) {
      if (rtt_history_[i] > rtt_history_[i - 1] && rtt_history_[i] > rtt_history_[i + 1])
        ++peaks;
    }
  }
  const bool fluctuating = peaks >= 2;
  const bool scenario = smoothed_loss_ > 0.05f && smoothed_loss_ < 0.4f && fluctuating &&
                        target_variance_ > 0.25f * static_cast<float>(target_mean_) &&
                        adapter_type == rtc::ADAPTER_TYPE_CELLULAR;
  // Leaves room for the probe: with a max of 2 Mbps the target must be below 1.4 Mbps. A max of 0
  // ends the check here.
  if (!(static_cast<float>(target_bps) < kHeadroom * static_cast<float>(max_bps)))
    return std::nullopt;
  Trigger trigger;
  trigger.scenario = scenario;
  if (scenario) {
    if (now_ms - last_probe_time_ms_ < 1000)
      return std::nullopt;
    // Asks for a latest loss clearly above its average. With 0.1 before and 0.3 now the average is
    // 0.2, which is below 0.8 * 0.3 = 0.24, so the probe may go.
    if (!(smoothed_loss_ < 0.8f * latest_loss_ || (smoothed_loss_ < 0.15f && latest_loss_ > 0.2f)))
      return std::nullopt;
    // The max can still bind: a target of 1.38 Mbps asks for 2.07 Mbps and gets 2 Mbps if that is
    // the max.
    trigger.probe_bps = static_cast<int32_t>(std::min<int64_t>(max_bps, static_cast<int64_t>(1.5 * target_bps)));
    trigger.interval_ms = 1000;
  } else {
    if (now_ms - last_probe_time_ms_ < 2000)
      return std::nullopt;
    // The quiet link allows a larger step, 1.8 times the target, but needs low average loss, a
    // round trip under 100 ms and twice the spacing.
    if (!(smoothed_loss_ < 0.1f && rtt_ms < 100))
      return std::nullopt;
    trigger.probe_bps = static_cast<int32_t>(std::min<int64_t>(max_bps, static_cast<int64_t>(1.8 * target_bps)));
    trigger.interval_ms = 2000;
  }
  // Both rule sets share this time, and only a trigger moves it, so a refused check does not
  // postpone the next probe.
  last_probe_time_ms_ = now_ms;
  return trigger;
}

// Reports the last published values without recomputing the target or marking anything as sent.
// Before the first publication the loss is reported as 0 and the rates are still zero.
NetworkControlUpdate GoogCcNetworkController::GetNetworkState(Timestamp at_time) const {
  NetworkControlUpdate update;
  update.target_rate = TargetTransferRate();
  update.target_rate->network_estimate.at_time = at_time;
  update.target_rate->network_estimate.loss_rate_ratio = last_estimated_fraction_loss_.value_or(0) / 255.0f;
  update.target_rate->network_estimate.round_trip_time = last_estimated_round_trip_time_;
  update.target_rate->network_estimate.bwe_period = delay_based_bwe_->GetExpectedBwePeriod();
  update.target_rate->network_estimate.bandwidth = last_loss_based_target_rate_;
  update.target_rate->network_estimate.loss_trend_state = loss_trend_state_;
  update.target_rate->at_time = at_time;
  update.target_rate->target_rate = last_pushback_target_rate_;
  update.target_rate->stable_target_rate = last_stable_target_rate_;
  update.pacer_config = GetPacingRates(at_time);
  update.congestion_window = current_data_window_;
  return update;
}

// Compares the estimates with the last published values and fills the update only if one differs,
// so handlers may call it freely. The update may already hold probe clusters from the caller, and
// they are kept.
void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp at_time) {
  const uint8_t fraction_loss = bandwidth_estimation_->fraction_loss();
  const TimeDelta round_trip_time = bandwidth_estimation_->round_trip_time();
  const DataRate loss_based_target_rate = bandwidth_estimation_->target_rate();
  const DataRate pushback_target_rate = loss_based_target_rate;
  // The stable rate ignores the short-term swings of the loss-based estimate.
  const DataRate stable_target_rate = std::min(delay_based_bwe_->last_estimate().IsZero()
                                                   ? pushback_target_rate
                                                   : delay_based_bwe_->last_estimate(),
                                               pushback_target_rate);

  // A zero target means there is no estimate yet; publishing it would stop the pacer.
  if (loss_based_target_rate.IsZero())
    return;
  if (loss_based_target_rate != last_loss_based_target_rate_ || fraction_loss != last_estimated_fraction_loss_ ||
      round_trip_time != last_estimated_round_trip_time_ || pushback_target_rate != last_pushback_target_rate_ ||
      stable_target_rate != last_stable_target_rate_) {
    // Stored before GetPacingRates is called below, because that method reads these fields and
    // would otherwise pace at the previous target.
    last_loss_based_target_rate_ = loss_based_target_rate;
    last_pushback_target_rate_ = pushback_target_rate;
    last_estimated_fraction_loss_ = fraction_loss;
    last_estimated_round_trip_time_ = round_trip_time;
    last_stable_target_rate_ = stable_target_rate;

    // The ALR budget has to follow the target, or it would compare what is sent with an outdated
    // rate.
    alr_detector_->SetEstimatedBitrate(static_cast<int>(std::min<int64_t>(loss_based_target_rate.bps(), INT32_MAX)));

    TargetTransferRate target_rate_msg;
    target_rate_msg.at_time = at_time;
    target_rate_msg.network_estimate.at_time = at_time;
    target_rate_msg.network_estimate.round_trip_time = round_trip_time;
    // The loss is a fraction of 255: a value of 51 becomes 0.2.
    target_rate_msg.network_estimate.loss_rate_ratio = fraction_loss / 255.0f;
    target_rate_msg.network_estimate.bwe_period = delay_based_bwe_->GetExpectedBwePeriod();
    target_rate_msg.network_estimate.bandwidth = loss_based_target_rate;
    target_rate_msg.network_estimate.loss_trend_state = loss_trend_state_;
    target_rate_msg.target_rate = pushback_target_rate;
    target_rate_msg.stable_target_rate = stable_target_rate;
    update->target_rate = target_rate_msg;

    // A new estimate can itself call for further probes, which join those already in the update.
    for (const auto& probe : probe_controller_->SetEstimatedBitrate(loss_based_target_rate.bps(), at_time.ms()))
      update->probe_cluster_configs.push_back(probe);
    update->pacer_config = GetPacingRates(at_time);
    RTC_LOG(LS_VERBOSE) << "bwe " << at_time.ms() << " pushback_target_bps=" << last_pushback_target_rate_.bps()
                        << " estimate_bps=" << loss_based_target_rate.bps();
  }
}

// With a minimum allocation of 600 kbps, a target of 400 kbps and a factor of 2.5, the pacing rate
// is 1500 kbps. Padding stays within the target, so filling up cannot exceed the estimate by
// itself.
PacerConfig GoogCcNetworkController::GetPacingRates(Timestamp at_time) const {
  // Pace above the target so a frame leaves quickly, but never below what the streams need at least.
  const DataRate pacing_rate = std::max(min_total_allocated_bitrate_, last_loss_based_target_rate_) * pacing_factor_;
  const DataRate padding_rate = std::min(max_padding_rate_, last_pushback_target_rate_);
  PacerConfig msg;
  msg.at_time = at_time;
  msg.time_window = TimeDelta::Seconds(1);
  // The windows are amounts of data per time_window, not rates: 1500 kbps over one second is
  // 187,500 bytes.
  msg.data_window = pacing_rate * msg.time_window;
  msg.pad_window = padding_rate * msg.time_window;
  return msg;
}

std::unique_ptr<NetworkControllerInterface> GoogCcNetworkControllerFactory::Create(NetworkControllerConfig config) {
  return std::make_unique<GoogCcNetworkController>(config);
}

// At this period OnProcessInterval runs 40 times a second, which bounds how long time-driven
// changes and periodic probes wait.
TimeDelta GoogCcNetworkControllerFactory::GetProcessInterval() const { return TimeDelta::Millis(25); }

}  // namespace webrtc
