// The audio receive stream's periodic work and the figures of its playout pulls: the once-a-second samples
// behind the reported averages, the NACK list again 40 ms after the latest packet, the recent block ratio
// to the sender, the "netStats" event, the end-to-end records of PTP-stamped packets, and the report fields
// a reporting statistics call takes from them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_receive_stream.h"
#include "audio/channel_receive.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Runs the recurring work of a receive stream as delayed messages on one thread and keeps the
// figures that playout pulls and samples leave behind. Sampling, quantile, quality and network
// work post themselves again from OnMessage, while the NACK timer is armed by arriving packets and
// guarded by post_lock_. OnPulledFrame and Sample add to sums under stats_lock_, and
// FillReportFieldsLocked turns them into report fields and starts a new window. The quality report
// looks at the block and pull figures without taking them, so the reporting call still finds them.
constexpr int kSampleIntervalMs = 1000;
constexpr int kTimeOutNackMs = 40;
constexpr int kDynamicQuantileIntervalMs = 500;
constexpr int kQualityReportIntervalMs = 1000;
constexpr int kNetworkStatsIntervalMs = 2000;
constexpr int64_t kNetworkWindowMs = 2000;
// A stream whose latest packet is older is not receiving.
constexpr int64_t kReceivingMs = 5000;
// The pull interval above which the block ratio grows.
constexpr int64_t kBlockRatioPullThresholdMs = 11;

}  // namespace

// A first CSRC of 0 names no peer, so the peer named earlier stays. Exchanging the stored id tells
// a change from a repeat: for 1002, 1002, 1003 the call is told twice.
void AudioReceiveStream::OnRecvRtpCsrcs(uint32_t first_csrc) {
  if (first_csrc != 0) {
    last_csrc_time_ms_.store(clock_->TimeInMilliseconds());
    if (sync_peer_id_.exchange(first_csrc) != first_csrc) {
      RTC_LOG(LS_WARNING) << "[AVSync] " << config_.rtp.remote_ssrc << " Recv Audio From Peer " << first_csrc;
      call_->OnRecvRtpPacketFromPeer(static_cast<AVSyncAudioStream*>(this), first_csrc);
    }
  }
  // The channel keeps the packet's time and peer. What remains is the time-out NACK: it waits 40 ms after
  // this packet.
  if (!time_out_nack_) return;
  // post_lock_ ties the due time to the armed flag. Without it, a packet could see the timer still
  // armed just as NackTimeOutExpired disarms it, and its time-out would be lost.
  std::lock_guard<std::mutex> lock(post_lock_);
  rtc::Thread* thread = thread_.load();
  if (!thread) return;
  nack_due_ms_ = rtc::TimeMillis() + kTimeOutNackMs;
  // A message is already on its way, so moving the due time is enough. With packets at 0 and 30
  // ms, the message fires at 40, finds 30 ms left and is posted again for 70. A burst of packets
  // therefore costs one post.
  if (nack_armed_) return;
  nack_armed_ = true;
  thread->PostDelayed(RTC_FROM_HERE, kTimeOutNackMs, this, kMsgTimeOutNack);
}

// Returns true when the NACK list is due now. If a later packet moved the due time, it posts the
// message again for the remainder and stays armed. Without a thread it disarms and returns false,
// so nothing is sent.
bool AudioReceiveStream::NackTimeOutExpired() {
  std::lock_guard<std::mutex> lock(post_lock_);
  rtc::Thread* thread = thread_.load();
  const int64_t left_ms = nack_due_ms_ - rtc::TimeMillis();
  if (thread && left_ms > 0) {
    thread->PostDelayed(RTC_FROM_HERE, static_cast<int>(left_ms), this, kMsgTimeOutNack);
    return false;
  }
  // Disarming lets the next packet post a fresh message; if the flag stayed set, OnRecvRtpCsrcs
  // would never post again.
  nack_armed_ = false;
  return thread != nullptr;
}

// Takes in the figures of one playout pull. Delay sums and end-to-end records are kept for
// unplayed frames too, but the block statistics count played ones alone.
void AudioReceiveStream::OnPulledFrame(const voe::PulledFrame& frame) {
  // The shared clock is read before stats_lock_ is taken, and just when a packet carries a stamp.
  // Records made in this pull share the last reading.
  std::pair<bool, int64_t> ptp_now{false, 0};
  for (const voe::PulledPacket& p : frame.packets) {
    if (p.ptp) ptp_now = ptp_timer_->GetPtpTimeMs();
  }
  std::lock_guard<std::mutex> lock(stats_lock_);
  // A negative value marks a window without pulls. The window opens at the start of its first
  // pull, so idle time before that does not lengthen the mean interval.
  if (first_pull_ms_ < 0) first_pull_ms_ = frame.start_ms;
  ++pull_count_;
  pull_time_ms_ += frame.end_ms - frame.start_ms;
  RtpPacketInfos infos;
  for (const voe::PulledPacket& p : frame.packets) {
    // Measured to the end of the pull, so decoding time is included. A packet listed in two pulls
    // counts twice here, unlike in the end-to-end records below.
    receive_to_pull_sum_ms_ += frame.end_ms - p.arrival_ms;
    ++receive_to_pull_count_;
    infos.push_back(RtpPacketInfo(config_.rtp.remote_ssrc, {}, 0, p.arrival_ms));
    infos.back().set_sequence_number(p.sequence_number);
    // One record per packet, at its first pull.
    if (!p.ptp || last_e2e_sequence_number_ == p.sequence_number) continue;
    last_e2e_sequence_number_ = p.sequence_number;
    e2e_samples_.Add(E2EDelaySamples::MakeRecord(*p.ptp, frame.start_ms - p.arrival_ms, frame.end_ms - frame.start_ms,
                                                 ptp_now),
                     frame.end_ms);
  }
  if (frame.played) {
    block_stat_.OnAudioFrame(frame.blocked, infos);
    mas_block_stat_.OnAudioFrame(frame.blocked, infos);
  }
}

// Leaves the records in place; the reporting call is what clears them.
std::optional<E2EDelayInfo> AudioReceiveStream::GetE2EDelay() const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  return e2e_samples_.Average(clock_->TimeInMilliseconds());
}

void AudioReceiveStream::SetStreamId(const std::string& stream_id) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  stream_id_ = stream_id;
}

std::string AudioReceiveStream::stream_id() const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  return stream_id_;
}

// False when no packet has arrived yet. The bound is strict: with ms at 5000, a packet 4999 ms old
// counts and one 5000 ms old does not.
bool AudioReceiveStream::ReceivedWithin(int64_t ms, int64_t now_ms) const {
  const std::optional<int64_t> last = channel_receive_->GetRTCPStatistics().last_packet_received_timestamp_ms;
  return last && now_ms - *last < ms;
}

// The channel gives the level as a positive distance below full scale, so 11 becomes -11. Hiding a
// stream zeroes the peer id but leaves the level in the packed result.
ZRTCAudioLevel AudioReceiveStream::GetAudioLevel() const {
  const int level = -channel_receive_->GetOutputLevelDb();
  const bool receiving = ReceivedWithin(kReceivingMs, clock_->TimeInMilliseconds());
  const bool low = channel_receive_->IsOutputLevelLow();
  const uint32_t peer = channel_receive_->GetRTCPStatistics().remote_peer_id;
  if (receiving && peer != 0) {
    RTC_LOG(LS_INFO) << "[AudioLevel] Peer:" << peer << " DBLevel:" << level
                     << (low ? "LowLevelActive" : "NormalLevelActive");
  }
  const bool hidden = !receiving || (low_level_detect_ && low);
  return MakeZRTCAudioLevel(hidden ? 0 : peer, level);
}

// The caller holds stats_lock_. Time since the first pull is divided by the number of pulls: 100
// pulls that began 3000 ms ago give 30. If pulls stop, the result keeps growing with now_ms.
int64_t AudioReceiveStream::MeanPullIntervalLocked(int64_t now_ms) const {
  return pull_count_ > 0 ? (now_ms - first_pull_ms_) / pull_count_ : 0;
}

// The caller holds stats_lock_ and has already filled codec_name, render_duration_ms and
// block_duration_ms, which are read here. Although const, the method empties the window's sums, so
// a second call in a row finds almost nothing.
void AudioReceiveStream::FillReportFieldsLocked(Stats* stats, const voe::RecoveryCounters& recovery, int64_t now_ms,
                                                const std::string& network_text) const {
  // Repair by retransmission and, with an FEC SSRC, by audio FEC (audio has no RTX stream of its own).
  FecRtxRecoverStats& r = stats->recover;
  r.expected = recovery.expected;
  if (recovery.expected > 0) {
    const double expected = recovery.expected;
    // Packets that came without repair. With 43 expected, 42 received and 1 recovered by
    // retransmission, 41 are original: 2 were lost before repair (4.65 %), 1 after it (2.33 %),
    // and the retransmission ratio is 1 / 2. The 64-bit difference may go below zero, which the
    // clamp turns into 0.
    const double original =
        std::max<int64_t>(0, int64_t{recovery.received} - recovery.recovered - recovery.fec_recovered);
    const double lost_before = std::max(0.0, expected - original);
    const double lost_after = std::max(0.0, expected - recovery.received);
    r.rtp_loss_before_recover = static_cast<float>(lost_before * 100.0 / expected);
    r.rtp_loss_after_recover = static_cast<float>(lost_after * 100.0 / expected);
    if (lost_before > 0) {
      r.rtx_recover_ratio = static_cast<float>(recovery.recovered / lost_before);
      r.fec_recover_ratio = static_cast<float>(recovery.fec_recovered / lost_before);
    }
  }
  if (recovery.requested > 0)
    r.rtx_effective_ratio = static_cast<float>(static_cast<double>(recovery.recovered) / recovery.requested);
  const uint32_t fec_ssrc = config_.rtp.remote_fec_ssrc;
  // Bitrates over the time since the last window call.
  const int64_t window_ms = last_recover_window_ms_ < 0 ? 0 : now_ms - last_recover_window_ms_;
  last_recover_window_ms_ = now_ms;
  ReceiveStatistics* const statistics = channel_receive_->receive_statistics();
  const StreamStatistician* media = statistics ? statistics->GetStatistician(config_.rtp.remote_ssrc) : nullptr;
  if (fec_ssrc != 0 && media) {
    const int window = static_cast<int>(std::min<int64_t>(window_ms, INT32_MAX));
    r.media_bitrate_bps = media->GetRecentBitrate(window, false);
    // Guards the division below: without media bitrate there is no redundancy ratio. FEC at 10000
    // bps beside media at 40000 bps gives 0.25.
    if (r.media_bitrate_bps != 0) {
      if (const StreamStatistician* fec = statistics->GetStatistician(fec_ssrc)) {
        r.fec_bitrate_bps = fec->GetRecentBitrate(window, false);
        r.fec_redundancy_ratio = static_cast<float>(r.fec_bitrate_bps) / static_cast<float>(r.media_bitrate_bps);
      }
    }
    r.total_bitrate_bps = r.media_bitrate_bps + r.rtx_bitrate_bps + r.fec_bitrate_bps;
  }
  stats->total_drop_packet_with_out_order = recovery.dropped_out_of_order;

  stats->receive_to_pull_avg_ms =
      receive_to_pull_count_ ? static_cast<int>(receive_to_pull_sum_ms_ / receive_to_pull_count_) : 0;
  receive_to_pull_sum_ms_ = 0;
  receive_to_pull_count_ = 0;

  stats->e2e_delay = e2e_samples_.Average(now_ms);
  // Records are cleared only once they have been reported. Stale ones give no average and stay, to
  // be counted when a fresh record arrives.
  if (stats->e2e_delay) {
    e2e_samples_.Clear();
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] Audio Recv E2E:" << stats->e2e_delay->e2e
                     << " Enc:" << stats->e2e_delay->encode_elapsed << " Pac:" << stats->e2e_delay->pacing_elapsed
                     << " Jb:" << stats->e2e_delay->jitter_buffer_elapsed
                     << " Dec:" << stats->e2e_delay->decode_elapsed;
  }

  // Pulls that came late stretch the blocked share: a device that asks every 30 ms plays a third short.
  if (pull_count_ > 0) {
    stats->avg_audio_sample_interval_ms = MeanPullIntervalLocked(now_ms);
    stats->avg_get_audio_use_ms = pull_time_ms_ / pull_count_;
    const int64_t interval = stats->avg_audio_sample_interval_ms;
    // With a threshold of 20, an interval of 30, 1500 ms rendered and 200 ms blocked, the result
    // is 200 + 10 * 1500 / 30 = 700 ms. The cap keeps the blocked time within the rendered time,
    // and the check against 0 protects the division if the threshold is negative.
    if (interval > sample_block_threshold_ms_ && interval > 0) {
      const int64_t render = stats->render_duration_ms;
      const int64_t grown = stats->block_duration_ms + (interval - sample_block_threshold_ms_) * render / interval;
      stats->block_duration_ms = static_cast<uint32_t>(std::min(render, grown));
    }
  }
  first_pull_ms_ = -1;
  pull_count_ = 0;
  pull_time_ms_ = 0;

  // Without a codec name the averages are not taken, so their samples carry over to a later
  // reporting call.
  if (!stats->codec_name.empty()) {
    stats->jitter_buffer_avg_ms = static_cast<int>(jitter_buffer_avg_.Take());
    stats->audio_level_avg_db = static_cast<int>(audio_level_avg_.Take());
    stats->loss_avg = static_cast<float>(loss_avg_.Take());
    stats->rtt_avg_ms = static_cast<int>(rtt_avg_.Take());
    stats->jitter_avg_ms = static_cast<int>(jitter_avg_.Take());
  }
  last_network_text_ = network_text;
}

// Takes one sample of the channel's state for the reported averages. The channel is queried before
// stats_lock_ is taken, which keeps the lock short for the playout pulls.
void AudioReceiveStream::Sample() {
  const voe::ChannelReceiveStatistics channel = channel_receive_->GetRTCPStatistics();
  const int64_t rtt = channel_receive_->GetRTT();
  if (rtt > 0) channel_receive_->UpdateNackRtt(rtt);
  const int delay = channel_receive_->GetDelayEstimate();
  const int level_db = channel_receive_->GetOutputLevelDb();
  int clock_khz = 48;
  // Jitter is in RTP clock ticks, so dividing by the clock in kHz gives milliseconds: 960 ticks at
  // 48 kHz are 20 ms. The floor of 1 prevents a division by zero for clock rates under 1000 Hz.
  if (auto codec = channel_receive_->GetReceiveCodec()) clock_khz = std::max(1, codec->second.clockrate_hz / 1000);
  const int64_t jitter_ms = channel.jitter / static_cast<uint32_t>(clock_khz);
  std::lock_guard<std::mutex> lock(stats_lock_);
  jitter_buffer_avg_.Add(std::max(0, delay));
  audio_level_avg_.Add(std::abs(level_db));
  if (channel.fraction_lost_percent > -1) loss_avg_.Add(channel.fraction_lost_percent);
  if (rtt > 0) {
    // Two separate averages, because the reporting call empties one and ReportNetworkStats the
    // other.
    rtt_avg_.Add(static_cast<double>(rtt));
    network_rtt_.Add(static_cast<double>(rtt));
  }
  if (jitter_ms >= 1) jitter_avg_.Add(static_cast<double>(jitter_ms));
}

// Sends the blocked share of playout in percent, unless no packet came within 5 s. Late pulls
// raise it: with 1000 ms rendered, 100 ms blocked and an interval of 22 ms, 100 + 1000 * 11 / 22 =
// 600 ms, which is 60.
void AudioReceiveStream::SendQualityReport(int64_t now_ms) {
  if (!ReceivedWithin(kReceivingMs, now_ms)) return;
  uint32_t render = 0, blocked = 0;
  int64_t interval = 0;
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    // A look only: the delay and the played loss stay for the reporting call.
    block_stat_.PeekBlockStats(&render, &blocked);
    interval = MeanPullIntervalLocked(now_ms);
  }
  double blocked_ms = blocked;
  if (interval > kBlockRatioPullThresholdMs)
    blocked_ms = std::min<double>(render, blocked + static_cast<double>(render) *
                                                         (interval - kBlockRatioPullThresholdMs) / interval);
  const uint64_t ratio = render > 0 ? static_cast<uint64_t>(blocked_ms * 100.0 / render) : 0;
  // The percentage sits from bit 48 upwards and the SSRC in the low 32 bits; the shift binds
  // tighter than the OR.
  channel_receive_->SendRecentRtpQualityStats(ratio << 48 | config_.rtp.remote_ssrc);
}

// Each pass looks at the latest 2 s and keeps the worst window until an event goes out, so a bad
// spell between two events is still reported.
void AudioReceiveStream::ReportNetworkStats(int64_t now_ms) {
  const uint32_t peer = channel_receive_->GetRTCPStatistics().remote_peer_id;
  if (peer == 0 || !ReceivedWithin(kReceivingMs, now_ms)) return;
  const NetworkJitterStats window = channel_receive_->GetNetworkJitterStats(kNetworkWindowMs);
  std::string stream_id;
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    max_half_rtt_ms_ = std::max(max_half_rtt_ms_, static_cast<int32_t>(network_rtt_.Take() / 2));
    stream_id = stream_id_;
  }
  const bool valid = window.jitter100 != NetworkJitterStats::kInvalid;
  if (valid && (worst_jitter_.jitter100 == NetworkJitterStats::kInvalid || window.jitter100 > worst_jitter_.jitter100))
    worst_jitter_ = window;
  // A time of 0 means no event has been sent, so the first is due at once. Passes come every 2 s,
  // so an interval of 5000 ms takes effect as 6 s: events at 2 s and 8 s.
  if (last_network_report_ms_ != 0 && now_ms - last_network_report_ms_ < network_stats_interval_ms_) return;
  std::vector<std::string> args = {std::to_string(peer), "audio"};
  for (std::string& figure : NetworkStatsEventFigures(worst_jitter_, max_half_rtt_ms_))
    args.push_back(std::move(figure));
  // stats_lock_ is released by now, so the callback may call methods that take it, such as
  // stream_id().
  callGlobalEventReportCallback("netStats", 0, args);
  worst_jitter_ = NetworkJitterStats();
  max_half_rtt_ms_ = 0;
  last_network_report_ms_ = now_ms;
}

// Recurring messages are posted again after their work is done. Once thread_ is null, a message
// still does its work but is not posted again, which ends its chain.
void AudioReceiveStream::OnMessage(rtc::Message* msg) {
  rtc::Thread* thread = thread_.load();
  const int64_t now_ms = clock_->TimeInMilliseconds();
  switch (msg->message_id) {
    case kMsgSample:
      Sample();
      if (thread) thread->PostDelayed(RTC_FROM_HERE, kSampleIntervalMs, this, kMsgSample);
      break;
    case kMsgTimeOutNack:
      // There is no new post here: NackTimeOutExpired has either posted the remainder itself or
      // left arming to the next packet. The list is sent after post_lock_ is released.
      if (NackTimeOutExpired()) channel_receive_->SendNackList();
      break;
    case kMsgDynamicQuantile:
      channel_receive_->UpdateDynamicQuantile();
      if (thread) thread->PostDelayed(RTC_FROM_HERE, kDynamicQuantileIntervalMs, this, kMsgDynamicQuantile);
      break;
    case kMsgQualityReport:
      if (quality_feedback_) SendQualityReport(now_ms);
      if (thread) thread->PostDelayed(RTC_FROM_HERE, kQualityReportIntervalMs, this, kMsgQualityReport);
      break;
    case kMsgNetworkStats:
      ReportNetworkStats(now_ms);
      if (thread) thread->PostDelayed(RTC_FROM_HERE, kNetworkStatsIntervalMs, this, kMsgNetworkStats);
      break;
    default:
      RTC_LOG(LS_WARNING) << "OnMessage: " << config_.rtp.remote_ssrc << " Error Unknow id:" << msg->message_id;
      break;
  }
}

// Reads the current pull window without resetting it. Called after FillReportFieldsLocked, it
// shows 0 for both pull figures until the next pull, while the network text is the one that call
// stored.
std::string AudioReceiveStream::QoEText() const {
  const voe::AudioDecodingCallStats decoding = channel_receive_->GetDecodingCallStatistics();
  const uint32_t peer = channel_receive_->GetRTCPStatistics().remote_peer_id;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  std::lock_guard<std::mutex> lock(stats_lock_);
  const int64_t use = pull_count_ ? pull_time_ms_ / pull_count_ : 0;
  return "AudioReceive: SSRC:" + std::to_string(config_.rtp.remote_ssrc) + " PeerId:" + std::to_string(peer) +
         " NetStat:" + last_network_text_ + " DecodeStat:" + voe::AudioDecodingCallStatsToString(decoding) +
         " AvgRenderSample:" + std::to_string(MeanPullIntervalLocked(now_ms)) +
         "ms AvgGetAudioUse:" + std::to_string(use) + "ms";
}

}  // namespace webrtc
