/*
 * Takes one remote SSRC's RTP packets and turns them into complete encoded frames. A packet passes
 * from OnRtpPacket through ReceivePacket, which depacketizes it, to OnReceivedPayloadData, which
 * puts it in the packet buffer; OnInsertedPackets joins finished packet runs into frames for the
 * reference finder, which returns them through OnCompleteFrame. All that happens under mutex_, so
 * completed frames and key-frame requests caused by a cleared buffer are only queued there, and
 * DeliverPendingFrames passes them on once the lock is free. The NACK module is likewise called
 * with mutex_ released. FrameDecoded and FrameContinuous carry progress back so that old packets
 * are forgotten, and Process looks for stalls.
 */
#include "video/rtp_video_stream_receiver.h"

#include <algorithm>
#include <utility>

#include "api/video/encoded_image.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/frame_object.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr size_t kPacketBufferStartSize = 512;
constexpr size_t kPacketBufferMaxSize = 2048;
// Bounds last_seq_num_for_pic_id_ when frames complete but FrameDecoded does not come to prune it.
constexpr size_t kMaxPictureIdMapSize = 1000;

}  // namespace

RtpVideoStreamReceiver::RtpVideoStreamReceiver(Clock* clock, const Config& config,
                                               ReceiveStatistics* receive_statistics, NackSender* nack_sender,
                                               KeyFrameRequestSender* keyframe_request_sender,
                                               video_coding::OnCompleteFrameCallback* complete_frame_callback)
    : clock_(clock),
      config_(config),
      receive_statistics_(receive_statistics),
      keyframe_request_sender_(keyframe_request_sender),
      complete_frame_callback_(complete_frame_callback),
      packet_buffer_(kPacketBufferStartSize, kPacketBufferMaxSize),
      reference_finder_(video_coding::CreateRtpFrameReferenceFinder(this, 0)) {
  // The module gets this receiver as its key-frame sender, so its requests pass through
  // RequestKeyFrame and are counted with the rest. With NACK off the pointer stays null, which is
  // why each use tests it.
  if (config_.nack_enabled) nack_module_ = std::make_unique<NackModule>(clock_, nack_sender, this);
  if (config_.sps_pps_idr_is_h264_keyframe) packet_buffer_.ForceSpsPpsIdrIsH264Keyframe();
  // Read once, here: switching the setting on later starts no dump for a receiver that already
  // exists.
  if (ZRtcGlobalConfig::Instance()->dump_video_rtp) {
    rtp_dump_ = std::make_unique<rtc::RtpDumpRecorder>(GetDumpFilePathBySsrc(config_.remote_ssrc) + "-video.rtp");
  }
}

RtpVideoStreamReceiver::~RtpVideoStreamReceiver() = default;

void RtpVideoStreamReceiver::AddSecondarySink(RtpPacketSinkInterface* sink) {
  MutexLock lock(&sinks_mutex_);
  // Adding a sink twice has no effect, so it gets each packet once.
  if (std::find(secondary_sinks_.begin(), secondary_sinks_.end(), sink) == secondary_sinks_.end())
    secondary_sinks_.push_back(sink);
}

void RtpVideoStreamReceiver::RemoveSecondarySink(const RtpPacketSinkInterface* sink) {
  MutexLock lock(&sinks_mutex_);
  secondary_sinks_.erase(std::remove(secondary_sinks_.begin(), secondary_sinks_.end(), sink), secondary_sinks_.end());
}

void RtpVideoStreamReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  if (packet.Ssrc() != config_.remote_ssrc) return;
  ReceivePacket(packet);
  // Outside the receiver's lock: a sink may hand a restored packet straight back into this receiver.
  std::vector<RtpPacketSinkInterface*> sinks;
  {
    // The list is copied so that sinks_mutex_ is free while the sinks run. A sink that re-enters
    // OnRtpPacket takes this mutex again and would deadlock if the loop held it.
    MutexLock lock(&sinks_mutex_);
    sinks = secondary_sinks_;
  }
  for (RtpPacketSinkInterface* sink : sinks) sink->OnRtpPacket(packet);
}

// Takes mutex_ in short stretches rather than once for the whole call, because
// OnReceivedPayloadData and DeliverPendingFrames lock it themselves and must be entered without
// it.
void RtpVideoStreamReceiver::ReceivePacket(const RtpPacketReceived& packet) {
  // It records another participant: only while the local setting the server cannot push allows dumps.
  if (rtp_dump_ && rtc::LocalMediaDumpsAllowed())
    rtp_dump_->Record(packet.data(), packet.size(), clock_->TimeInMilliseconds());
  // Comes before the payload type check, so the statistics also cover packets that are dropped
  // further down.
  if (receive_statistics_) receive_statistics_->OnRtpPacket(packet);
  {
    MutexLock lock(&mutex_);
    ++counters_.packets_received;
    RecordReceivedLocked(packet);
    last_packet_ms_ = clock_->TimeInMilliseconds();
    // Starts the stall clock at the first packet; no request is sent here. Without it Process
    // could not notice a stream whose very first frame never completes.
    if (!last_keyframe_request_ms_) last_keyframe_request_ms_ = last_packet_ms_;
    // A restored packet's arrival says nothing of the network's delay.
    if (!packet.recovered()) {
      // An arrival time of zero or less counts as not set, and the current time stands in for it.
      const int64_t arrival_ms = packet.arrival_time_ms() > 0 ? packet.arrival_time_ms() : *last_packet_ms_;
      // Unwrapping keeps the order across the 16-bit wrap: 65535 followed by 0 becomes 65535
      // followed by 65536. This unwrapper is separate from history_unwrapper_, which also sees
      // restored packets.
      jitter_window_.OnPacket(arrival_ms, jitter_seq_unwrapper_.Unwrap(packet.SequenceNumber()), packet.Timestamp(),
                              kVideoPayloadTypeFrequency);
    }
  }
  auto codec = config_.payload_types.find(packet.PayloadType());
  // The return ends only this receiver's own handling: OnRtpPacket still passes the packet to the
  // secondary sinks.
  if (codec == config_.payload_types.end()) {
    MutexLock lock(&mutex_);
    ++counters_.packets_dropped_unknown_payload;
    return;
  }
  if (packet.payload_size() == 0) {
    // Padding only: it fills its place in the sequence.
    if (nack_module_) nack_module_->OnReceivedPacket(packet.SequenceNumber(), false, packet.recovered());
    {
      MutexLock lock(&mutex_);
      // Filling a gap can make frames complete that were waiting behind it, in the packet buffer
      // or in the reference finder. They collect in pending_frames_, hence the delivery after the
      // lock is released.
      OnInsertedPackets(packet_buffer_.InsertPadding(packet.SequenceNumber()));
      reference_finder_->PaddingReceived(packet.SequenceNumber());
    }
    DeliverPendingFrames();
    return;
  }

  RtpDepacketizer::ParsedPayload parsed;
  bool parsed_ok = false;
  std::vector<uint8_t> data;
  {
    MutexLock lock(&mutex_);
    // One depacketizer per payload type, made on its first packet. If Create returns null the slot
    // stays empty, this packet counts as a parse error, and the next one tries again.
    auto& depacketizer = depacketizers_[packet.PayloadType()];
    if (!depacketizer) depacketizer = RtpDepacketizer::Create(codec->second);
    if (depacketizer) parsed_ok = depacketizer->Parse(&parsed, packet.payload().data(), packet.payload_size());
    // Copied while the lock is held: parsed.payload is a bare pointer, and the shared depacketizer
    // may be parsing another packet as soon as the lock is gone.
    if (parsed_ok) data.assign(parsed.payload, parsed.payload + parsed.payload_length);
  }
  if (!parsed_ok) {
    RTC_LOG(LS_WARNING) << "RtpVideoStreamReceiver: payload of packet " << packet.SequenceNumber()
                        << " could not be parsed, dropped";
    {
      MutexLock lock(&mutex_);
      ++counters_.packets_dropped_parse_error;
    }
    // Asking for it again would bring the same bytes: note it as received and start over at a key frame.
    if (nack_module_) nack_module_->OnReceivedPacket(packet.SequenceNumber(), false, packet.recovered());
    RequestKeyFrame();
    return;
  }
  OnReceivedPayloadData(data, packet, parsed.video);
}

// Call without mutex_ held. The order matters: the H.265 parameter set check comes first because
// its outcome decides whether the NACK module may hear of the packet at all, and insertion comes
// last because it gives the packet away.
void RtpVideoStreamReceiver::OnReceivedPayloadData(rtc::ArrayView<const uint8_t> codec_payload,
                                                   const RtpPacketReceived& rtp_packet, const RTPVideoHeader& video) {
  auto packet = std::make_unique<video_coding::PacketBuffer::Packet>(rtp_packet.SequenceNumber(),
                                                                     rtp_packet.Timestamp(), rtp_packet.Marker(),
                                                                     video);
  packet->video_header.is_last_packet_in_frame = rtp_packet.Marker();
  packet->receive_time_ms = rtp_packet.arrival_time_ms() > 0 ? rtp_packet.arrival_time_ms()
                                                              : clock_->TimeInMilliseconds();
  packet->video_payload.SetData(codec_payload.data(), codec_payload.size());
  packet->ptp_time_stamp = rtp_packet.ptp_time_stamp();
  // Kept as a lambda because the paths below differ in whether they register the packet. It writes
  // times_nacked into the packet, so it has to run before the packet is moved into the buffer.
  auto register_with_nack = [&] {
    if (!nack_module_) return;
    // Only the first packet of a key frame is reported as a key packet; the later ones of the same
    // frame are not.
    const bool key_packet = video.frame_type == VideoFrameType::kVideoFrameKey && video.is_first_packet_in_frame;
    packet->times_nacked = nack_module_->OnReceivedPacket(rtp_packet.SequenceNumber(), key_packet,
                                                          rtp_packet.recovered());
  };
  if (video.codec == kVideoCodecH265 && !codec_payload.empty()) {
    video_coding::H265VpsSpsPpsTracker::PacketAction action;
    {
      MutexLock lock(&mutex_);
      // The tracker keeps state from packet to packet, so it runs under the lock. It works on the
      // packet's own copy of the payload, not on codec_payload.
      action = h265_tracker_.CopyAndFixBitstream(packet.get());
    }
    if (action == video_coding::H265VpsSpsPpsTracker::kRequestKeyframe) {
      // The picture's parameter sets have not come (lost, or still on their way back from a NACK). The packet
      // stays missing for the NACK module, so it is asked for again and accepted once they are in; a sender
      // that can make a key frame makes one meanwhile.
      RequestKeyFrame();
      return;
    }
    if (action == video_coding::H265VpsSpsPpsTracker::kDrop) {
      // Asking for it again would bring the same bytes.
      register_with_nack();
      return;
    }
  }
  register_with_nack();
  // Reached only by packets that passed the parameter set check, so a refused H.265 packet does
  // not count as the first packet or the first key packet.
  CheckFirstPackets(video);
  {
    MutexLock lock(&mutex_);
    // False for the very first packet, when no codec is known yet. On a real change, with 1200 as
    // the last completed id, the new finder is given 66735 (1200 + 65535). Whatever the old finder
    // still held goes with it, and the buffer is emptied of the old codec's packets.
    if (current_codec_ && *current_codec_ != video.codec) {
      // A new codec starts a new picture-id space; keep the ids growing past the old one.
      reference_finder_ =
          video_coding::CreateRtpFrameReferenceFinder(this, last_completed_picture_id_.value_or(0) + 65535);
      packet_buffer_.Clear();
    }
    current_codec_ = video.codec;
    OnInsertedPackets(packet_buffer_.InsertPacket(std::move(packet)));
  }
  DeliverPendingFrames();
}

// Call with mutex_ held. Cuts the packets into frames at each one marked last in its frame: with
// five packets and the mark on positions 1 and 4, the frames are 0 to 1 and 2 to 4, and index goes
// 0, 2, 5. An empty result does nothing beyond the check for a cleared buffer.
void RtpVideoStreamReceiver::OnInsertedPackets(video_coding::PacketBuffer::InsertResult result) {
  // Only noted here, because mutex_ is held; DeliverPendingFrames sends the request after
  // releasing it.
  if (result.buffer_cleared) {
    ++counters_.buffer_clears;
    keyframe_request_pending_ = true;
  }
  size_t index = 0;
  while (index < result.packets.size()) {
    size_t end = index;
    while (end < result.packets.size() && !result.packets[end]->is_last_packet_in_frame()) ++end;
    if (end == result.packets.size()) break;  // The buffer hands out whole frames only.
    const auto& first = *result.packets[index];
    const auto& last = *result.packets[end];
    size_t size = 0;
    // The frame takes the highest NACK count among its packets, and the earliest and latest
    // receive times. These need a scan because sequence order is not arrival order: times 100,
    // 140, 120 give 100 and 140.
    int times_nacked = -1;
    int64_t first_received = first.receive_time_ms, last_received = first.receive_time_ms;
    RtpPacketInfos packet_infos;
    packet_infos.reserve(end - index + 1);
    std::optional<PtpTimeStampValue> ptp_time_stamp;
    for (size_t i = index; i <= end; ++i) {
      const auto& packet = *result.packets[i];
      packet_infos.emplace_back(config_.remote_ssrc, std::vector<uint32_t>(), packet.timestamp, packet.receive_time_ms);
      packet_infos.back().set_sequence_number(packet.seq_num);
      // The first packet that carries a PTP time stamp sets the frame's; without one it stays
      // empty.
      if (!ptp_time_stamp) ptp_time_stamp = packet.ptp_time_stamp;
      size += result.packets[i]->video_payload.size();
      times_nacked = std::max(times_nacked, result.packets[i]->times_nacked);
      first_received = std::min(first_received, result.packets[i]->receive_time_ms);
      last_received = std::max(last_received, result.packets[i]->receive_time_ms);
    }
    // The first pass summed the payload sizes, so one allocation holds the whole frame and the
    // second pass copies the payloads end to end in sequence order.
    auto buffer = EncodedImageBuffer::Create(size);
    size_t offset = 0;
    for (size_t i = index; i <= end; ++i) {
      const auto& payload = result.packets[i]->video_payload;
      // An empty payload may have a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (payload.size() > 0) memcpy(buffer->data() + offset, payload.cdata(), payload.size());
      offset += payload.size();
    }
    auto frame = std::make_unique<video_coding::RtpFrameObject>(first.seq_num, last.seq_num, last.marker_bit,
                                                                 times_nacked, first_received, last_received,
                                                                 first.timestamp, first.ntp_time_ms,
                                                                 first.video_header);
    frame->SetEncodedData(buffer);
    frame->packet_infos = std::move(packet_infos);
    frame->ptp_time_stamp = ptp_time_stamp;
    ++counters_.frames_assembled;
    has_received_frame_ = true;
    // The finder can call OnCompleteFrame on this object before ManageFrame returns, for this
    // frame or for ones it held back. That is why OnCompleteFrame does not lock mutex_ itself.
    reference_finder_->ManageFrame(std::move(frame));
    index = end + 1;
  }
}

void RtpVideoStreamReceiver::OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  // Called by the reference finder, under the lock.
  if (auto* rtp_frame = dynamic_cast<video_coding::RtpFrameObject*>(frame.get())) {
    last_seq_num_for_pic_id_[frame->id] = rtp_frame->last_seq_num();
    // std::map is ordered by id, so the lowest picture ids are dropped first.
    while (last_seq_num_for_pic_id_.size() > kMaxPictureIdMapSize) {
      last_seq_num_for_pic_id_.erase(last_seq_num_for_pic_id_.begin());
    }
  }
  // Keeps the highest id rather than the latest, as frames may complete out of id order. A codec
  // change builds the next id range on it.
  if (!last_completed_picture_id_ || *last_completed_picture_id_ < frame->id) last_completed_picture_id_ = frame->id;
  last_completed_frame_ms_ = clock_->TimeInMilliseconds();
  // The stall clock starts over with every completed frame.
  last_keyframe_request_ms_ = last_completed_frame_ms_;
  // Queued instead of passed on, so that the frame callback does not run under mutex_.
  pending_frames_.push_back(std::move(frame));
}

// Call without mutex_ held. Swapping the queue out under the lock hands each frame to exactly one
// caller, and clearing the flag with it means one request however many buffer clears came before.
void RtpVideoStreamReceiver::DeliverPendingFrames() {
  std::vector<std::unique_ptr<video_coding::EncodedFrame>> frames;
  bool request_key_frame = false;
  {
    MutexLock lock(&mutex_);
    frames.swap(pending_frames_);
    request_key_frame = keyframe_request_pending_;
    keyframe_request_pending_ = false;
  }
  if (request_key_frame) RequestKeyFrame();
  for (auto& frame : frames) {
    // Has to look at the frame before the next line moves it away.
    CheckFirstKeyFrame(*frame);
    if (complete_frame_callback_) complete_frame_callback_->OnCompleteFrame(std::move(frame));
  }
}

void RtpVideoStreamReceiver::CheckFirstPackets(const RTPVideoHeader& video) {
  if (!config_.first_frame_milestones) return;
  cricket::VideoFirstFrameReceivedCallback* const observer = config_.first_frame_observer;
  // exchange returns the old value, so only one thread ever sees false and the milestone is raised
  // once without a lock.
  if (!first_packet_seen_.exchange(true) && observer)
    observer->OnVideoFirstPacketReceived(this, config_.remote_ssrc, rtc::TimeMillis());
  // The frame type is tested first so that a delta packet does not use up the flag. Any packet of
  // a key frame counts, not just its first.
  if (video.frame_type != VideoFrameType::kVideoFrameKey || first_key_packet_seen_.exchange(true)) return;
  FirstFrameEventReporter::Instance()->OnVideoFirstKeyPacketReceived(config_.remote_ssrc);
  if (observer) observer->OnVideoFirstKeyPacketReceived(this, config_.remote_ssrc, rtc::TimeMillis());
}

void RtpVideoStreamReceiver::CheckFirstKeyFrame(const video_coding::EncodedFrame& frame) {
  // The exchange stands last for the same reason: a delta frame, or milestones being off, must
  // leave the flag untouched.
  if (!config_.first_frame_milestones || !frame.is_keyframe() || first_key_frame_seen_.exchange(true)) return;
  FirstFrameEventReporter::Instance()->OnVideoFirstKeyFrameComplete();
  if (config_.first_frame_observer && !frame.packet_infos.empty()) {
    // The SSRC is the remote one, which OnInsertedPackets put in each packet info.
    config_.first_frame_observer->OnVideoFirstKeyFrameComplete(this, frame.packet_infos.front().ssrc(),
                                                               rtc::TimeMillis());
  }
}

void RtpVideoStreamReceiver::SendRecentRtpQualityStats(uint64_t word) {
  if (!config_.rtcp_module) return;
  config_.rtcp_module->SendCombinedRtcpPacket(rtcp::LoneWordReport<rtcp::RemoteRecentRtpQualityStats>(word));
}

std::optional<NetworkJitterStats> RtpVideoStreamReceiver::GetRecentNetworkStats(int64_t window_ms) const {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  MutexLock lock(&mutex_);
  NetworkJitterStats stats = jitter_window_.Compute(now_ms, window_ms);
  // Runs before the checks that may return nothing, so a window too short or too thin to report
  // still counts towards the largest value.
  if (stats.jitter95 != NetworkJitterStats::kInvalid) {
    uint16_t largest = largest_jitter95_.load();
    // mutex_ keeps other computations out, but TakeLargestJitter95 resets the value without it.
    // With 40 stored and 55 computed, a reset in between makes the exchange fail and reload 0; 55
    // is still larger, so the next try stores it.
    while (stats.jitter95 > largest && !largest_jitter95_.compare_exchange_weak(largest, stats.jitter95)) {
    }
  }
  RTC_LOG(LS_VERBOSE) << "[VJitter][NS] remote_ssrc: " << config_.remote_ssrc << ", local_ssrc: " << config_.local_ssrc
                      << ", jitter100: " << static_cast<int16_t>(stats.jitter100)
                      << ", jitter95: " << static_cast<int16_t>(stats.jitter95)
                      << ", jitter90: " << static_cast<int16_t>(stats.jitter90);
  if (stats.packet_count < kMinNetworkStatsPackets || !jitter_window_.CoversWindow(now_ms, window_ms))
    return std::nullopt;
  return stats;
}

void RtpVideoStreamReceiver::OnTransportRecvLoss(uint32_t value) { config_.rtcp_module->OnTransportRecvLoss(value); }

// Reading and resetting are one atomic step, so a maximum stored at the same moment is either
// returned now or kept for the next call.
uint16_t RtpVideoStreamReceiver::TakeLargestJitter95() { return largest_jitter95_.exchange(0); }

// Call with mutex_ held. A restored packet not marked as coming from FEC is counted as a
// retransmission.
void RtpVideoStreamReceiver::RecordReceivedLocked(const RtpPacketReceived& packet) {
  const int64_t seq = history_unwrapper_.Unwrap(packet.SequenceNumber());
  uint8_t how = 0;
  if (packet.recovered()) {
    const bool fec = packet.recovery_type() == RtpPacketReceived::kRecoveredByFec;
    how = fec ? 2 : 1;
    ++(fec ? fec_arrived_ : rtx_arrived_);
  }
  // The first arrival decides the entry. If number 10 came over the network and its retransmission
  // follows, rtx_arrived_ grows but rtx_useful_ does not, which lowers the effective ratio.
  if (!history_.emplace(seq, how).second) return;  // A duplicate, or restored after all.
  if (how == 1) ++rtx_useful_;
  if (how == 2) ++fec_useful_;
  // Bounded however far apart the numbers a sender jumps to: only the newest stay.
  while (history_.size() > kMaxReceiveHistory) history_.erase(history_.begin());
}

// Example: the history runs from 100 to 109 with 7 packets from the network, 1 retransmitted, 1
// from FEC and 1 missing. Expected is 10, loss before repair 30 percent, after repair 10 percent,
// and each recover ratio 1/3.
FecRtxRecoverStats RtpVideoStreamReceiver::GetRtpRecoveryStats(bool reset) {
  MutexLock lock(&mutex_);
  FecRtxRecoverStats stats;
  if (!history_.empty()) {
    uint64_t original = 0, rtx = 0, fec = 0;
    for (const auto& [seq, how] : history_) ++(how == 0 ? original : how == 1 ? rtx : fec);
    // Both ends count, hence the 1 added. The span is therefore at least 1 and the divisions below
    // cannot meet a zero. Losses before the first or after the last recorded number are not seen.
    const uint64_t span = static_cast<uint64_t>(history_.rbegin()->first - history_.begin()->first + 1);
    stats.expected = static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX));
    const double expected = static_cast<double>(span);
    const double lost_before = expected - static_cast<double>(original);
    const double lost_after = expected - static_cast<double>(original + rtx + fec);
    stats.rtp_loss_before_recover = static_cast<float>(lost_before * 100.0 / expected);
    stats.rtp_loss_after_recover = static_cast<float>(lost_after * 100.0 / expected);
    // With nothing lost there is nothing to divide by, and the recover ratios keep their initial
    // values.
    if (lost_before > 0) {
      stats.rtx_recover_ratio = static_cast<float>(rtx / lost_before);
      stats.fec_recover_ratio = static_cast<float>(fec / lost_before);
    }
  }
  if (rtx_arrived_ > 0) stats.rtx_effective_ratio = static_cast<float>(static_cast<double>(rtx_useful_) / rtx_arrived_);
  if (fec_arrived_ > 0) stats.fec_effective_ratio = static_cast<float>(static_cast<double>(fec_useful_) / fec_arrived_);
  // Done under the same lock as the reading, so no packet falls between the two histories. The
  // unwrapper keeps its state; the new span simply starts from the lowest number recorded
  // afterwards.
  if (reset) {
    history_.clear();
    rtx_arrived_ = fec_arrived_ = rtx_useful_ = fec_useful_ = 0;
  }
  return stats;
}

void RtpVideoStreamReceiver::ResetReceiveHistory() { GetRtpRecoveryStats(/*reset=*/true); }

void RtpVideoStreamReceiver::SendLayerRequest(int32_t layer, uint16_t sequence) {
  auto request = std::make_unique<rtcp::UserRequestLayer>(sequence);
  request->AddEntry(config_.remote_ssrc, static_cast<uint16_t>(layer));
  SendAlone(std::move(request));
}

void RtpVideoStreamReceiver::SendPauseOrResumeRequest(bool pause, uint16_t sequence) {
  auto request = std::make_unique<rtcp::UserPauseOrResume>(pause, sequence);
  request->AddEntry(config_.remote_ssrc);
  SendAlone(std::move(request));
}

// Takes ownership of the packet; without an RTCP module it is destroyed unsent.
void RtpVideoStreamReceiver::SendAlone(std::unique_ptr<rtcp::RtcpPacket> packet) {
  if (!config_.rtcp_module) return;
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(packet));
  config_.rtcp_module->SendCombinedRtcpPacket(std::move(packets));
}

void RtpVideoStreamReceiver::RequestKeyFrame() {
  // Also called by the NACK module from inside OnRtpPacket: takes no lock of ours.
  ++keyframe_requests_;
  // The stall clock is left alone here, since last_keyframe_request_ms_ is guarded by mutex_.
  // Despite its name it does not move with every request.
  if (keyframe_request_sender_) keyframe_request_sender_->RequestKeyFrame();
}

void RtpVideoStreamReceiver::FrameDecoded(int64_t picture_id) {
  std::optional<uint16_t> seq_num;
  {
    MutexLock lock(&mutex_);
    // Finds the newest entry at or below the decoded id, as that exact id may be absent. With ids
    // 10, 12 and 15 stored and 13 decoded, upper_bound gives 15 and the step back gives 12. If no
    // entry is that old there is nothing to clear.
    auto it = last_seq_num_for_pic_id_.upper_bound(picture_id);
    if (it == last_seq_num_for_pic_id_.begin()) return;
    --it;
    seq_num = it->second;
    // std::next takes the found entry into the erased range too, so a second call with the same id
    // returns early.
    last_seq_num_for_pic_id_.erase(last_seq_num_for_pic_id_.begin(), std::next(it));
    packet_buffer_.ClearTo(*seq_num);
    reference_finder_->ClearTo(*seq_num);
  }
  if (nack_module_) nack_module_->ClearUpTo(*seq_num);
}

void RtpVideoStreamReceiver::FrameContinuous(int64_t picture_id) {
  // Everything before a continuous frame that it does not need is not worth retransmitting.
  std::optional<uint16_t> seq_num;
  {
    MutexLock lock(&mutex_);
    // Needs the exact id, unlike FrameDecoded, and leaves the entry in place because FrameDecoded
    // still has to find it.
    auto it = last_seq_num_for_pic_id_.find(picture_id);
    if (it == last_seq_num_for_pic_id_.end()) return;
    seq_num = it->second;
  }
  if (nack_module_) nack_module_->ClearUpTo(*seq_num);
}

void RtpVideoStreamReceiver::UpdateRtt(int64_t max_rtt_ms) {
  if (nack_module_) nack_module_->UpdateRtt(max_rtt_ms);
}

int64_t RtpVideoStreamReceiver::TimeUntilNextProcess() {
  // Without NACK the same interval is returned, because Process must still run for the stall
  // check.
  return nack_module_ ? nack_module_->TimeUntilNextProcess() : NackModule::kProcessIntervalMs;
}

void RtpVideoStreamReceiver::Process() {
  if (nack_module_) nack_module_->Process();
  bool stalled = false;
  {
    MutexLock lock(&mutex_);
    const int64_t now = clock_->TimeInMilliseconds();
    // Example: the last frame completed at 5000 and the last packet came at 5900. At 6000 the full
    // 1000 ms have passed and a packet is newer than the clock's start, so a request is due and
    // the clock restarts at 6000. If no further packet comes, no further request follows: a silent
    // sender is not a stall.
    if (last_packet_ms_ && last_keyframe_request_ms_ && now - *last_keyframe_request_ms_ >= kStallKeyFrameRequestMs &&
        *last_packet_ms_ > *last_keyframe_request_ms_) {
      stalled = true;
      last_keyframe_request_ms_ = now;
    }
  }
  // Sent after the lock is released, as the request goes out to another object.
  if (stalled) {
    RTC_LOG(LS_WARNING) << "RtpVideoStreamReceiver: no complete frame for " << kStallKeyFrameRequestMs
                        << " ms, requesting a key frame";
    RequestKeyFrame();
  }
}

RtpVideoStreamReceiver::Counters RtpVideoStreamReceiver::GetCounters() const {
  MutexLock lock(&mutex_);
  Counters counters = counters_;
  // The requests are counted in an atomic outside counters_, because RequestKeyFrame takes no
  // lock, and are filled into the copy here.
  counters.keyframe_requests = keyframe_requests_.load();
  return counters;
}

// An empty list sends nothing. The buffering hint is ignored: each list goes to the module at
// once.
void RtpRtcpFeedbackSender::SendNack(const std::vector<uint16_t>& sequence_numbers, bool /*buffering_allowed*/) {
  if (rtp_rtcp_ && !sequence_numbers.empty()) rtp_rtcp_->SendNack(sequence_numbers);
}

void RtpRtcpFeedbackSender::RequestKeyFrame() {
  if (rtp_rtcp_) rtp_rtcp_->RequestKeyFrame();
}

}  // namespace webrtc
