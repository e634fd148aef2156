// The RTP side of one received video stream: depacketizes packets by payload type, keeps receive
// statistics, asks for missing packets (NACK) and key frames, assembles frames in the packet buffer, gives
// them picture ids and references, and hands complete frames to the stream's frame callback.
#ifndef VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
#define VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/video/video_codec_type.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"
#include "media/base/first_frame_callback.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/network_jitter_window.h"
#include "modules/video_coding/packet_buffer.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class ReceiveStatistics;
class RtpPacketReceived;
class RtpRtcp;
namespace rtcp {
class RtcpPacket;
}  // namespace rtcp

class RtpVideoStreamReceiver : public RtpPacketSinkInterface,
                               public video_coding::OnCompleteFrameCallback,
                               public KeyFrameRequestSender,
                               public RtcpUserRequestSender,
                               public TransportRecvLossObserver {
 public:
  struct Config {
    uint32_t remote_ssrc = 0;
    uint32_t local_ssrc = 0;
    // Payload type -> codec; packets of other payload types are dropped.
    std::map<uint8_t, VideoCodecType> payload_types;
    // Whether to ask for missing packets.
    bool nack_enabled = true;
    // H.264 frames count as key frames only with SPS, PPS and IDR.
    bool sps_pps_idr_is_h264_keyframe = false;
    // Our own reports about the stream to the media server leave through it (not owned); null: none leave.
    RtpRtcp* rtcp_module = nullptr;
    // The first-frame milestones of the packets and assembled frames: raised when on, and told to the
    // observer (not owned; may be null).
    bool first_frame_milestones = false;
    cricket::VideoFirstFrameReceivedCallback* first_frame_observer = nullptr;
  };

  // `nack_sender` and `keyframe_request_sender` carry the requests out (typically the stream's RTP/RTCP
  // module, see RtpRtcpFeedbackSender); `receive_statistics` may be null; `complete_frame_callback` gets
  // each frame once its references are known. None is owned.
  RtpVideoStreamReceiver(Clock* clock, const Config& config, ReceiveStatistics* receive_statistics,
                         NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender,
                         video_coding::OnCompleteFrameCallback* complete_frame_callback);
  ~RtpVideoStreamReceiver() override;
  RtpVideoStreamReceiver(const RtpVideoStreamReceiver&) = delete;
  RtpVideoStreamReceiver& operator=(const RtpVideoStreamReceiver&) = delete;

  // RtpPacketSinkInterface. Every packet of the stream (restored ones too) then goes to the secondary sinks.
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  // Sinks that see the stream's packets after the receiver (the FEC receive streams). Not owned; a sink is
  // removed before it goes.
  void AddSecondarySink(RtpPacketSinkInterface* sink);
  void RemoveSecondarySink(const RtpPacketSinkInterface* sink);
  // The payload of an RTP packet whose header was already parsed (also used for recovered packets).
  void OnReceivedPayloadData(rtc::ArrayView<const uint8_t> codec_payload, const RtpPacketReceived& rtp_packet,
                             const RTPVideoHeader& video);

  // RtcpUserRequestSender: each alone in an RTCP packet of its own, at once, naming the remote SSRC. The
  // recent-quality report is application sub-type 19, given as its 64-bit word.
  void SendLayerRequest(int32_t layer, uint16_t sequence) override;
  void SendPauseOrResumeRequest(bool pause, uint16_t sequence) override;
  void SendRecentRtpQualityStats(uint64_t word) override;

  // How the stream's packets came over the last `window_ms` against their media time (restored ones left
  // out): none until packets have been arriving for the whole window and at least 5 came in it.
  std::optional<NetworkJitterStats> GetRecentNetworkStats(int64_t window_ms) const;
  static constexpr uint16_t kMinNetworkStatsPackets = 5;
  // The largest jitter95 of the windows computed since the last call (0: none), and a new start.
  // TransportRecvLossObserver: the value goes to the media server in the stream's next RTCP (application 11).
  void OnTransportRecvLoss(uint32_t value) override;
  uint16_t TakeLargestJitter95();
  // The same, left in place.
  uint16_t LargestJitter95() const { return largest_jitter95_.load(); }

  // How losses were repaired since the history last started: packets expected (the sequence span), loss
  // before and after repair (percent of expected), the share of the lost packets retransmission and FEC
  // restored, and the share of the restored packets that arrived that were of use (not there already).
  // With `reset` a new history starts. Bitrates and redundancy ratios are the caller's to fill.
  FecRtxRecoverStats GetRtpRecoveryStats(bool reset);
  // Starts a new history (a consumer pause or resume: what was missed meanwhile is no loss).
  void ResetReceiveHistory();
  // The history keeps the outcome of at most this many sequence numbers, the newest.
  static constexpr size_t kMaxReceiveHistory = 8192;

  // KeyFrameRequestSender: asks the sender for a key frame (also called by the NACK module).
  void RequestKeyFrame() override;

  // The frame with this picture id was decoded: older packets and frames are forgotten.
  void FrameDecoded(int64_t picture_id);
  // The newest continuous frame changed (from the frame buffer).
  void FrameContinuous(int64_t picture_id);

  void UpdateRtt(int64_t max_rtt_ms);
  // The NACK module's periodic resend (every NackModule::kProcessIntervalMs), and a key-frame request when
  // packets keep arriving but no frame has completed for kStallKeyFrameRequestMs (a fragment that never
  // came, a corrupted packet).
  int64_t TimeUntilNextProcess();
  void Process();
  static constexpr int64_t kStallKeyFrameRequestMs = 1000;

  // Counters for statistics and tests.
  struct Counters {
    uint64_t packets_received = 0;
    uint64_t packets_dropped_unknown_payload = 0;
    uint64_t packets_dropped_parse_error = 0;
    uint64_t frames_assembled = 0;
    uint64_t keyframe_requests = 0;
    uint64_t buffer_clears = 0;
  };
  Counters GetCounters() const;

  // video_coding::OnCompleteFrameCallback (from the reference finder).
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override;

 private:
  void OnInsertedPackets(video_coding::PacketBuffer::InsertResult result);
  // The milestones of a parsed packet and of a completed frame (each once per receiver).
  void CheckFirstPackets(const RTPVideoHeader& video);
  void CheckFirstKeyFrame(const video_coding::EncodedFrame& frame);

  std::atomic<bool> first_packet_seen_{false};
  std::atomic<bool> first_key_packet_seen_{false};
  std::atomic<bool> first_key_frame_seen_{false};
  Clock* const clock_;
  const Config config_;
  ReceiveStatistics* const receive_statistics_;
  KeyFrameRequestSender* const keyframe_request_sender_;
  video_coding::OnCompleteFrameCallback* const complete_frame_callback_;

  mutable Mutex mutex_;
  std::map<uint8_t, std::unique_ptr<RtpDepacketizer>> depacketizers_;
  std::unique_ptr<NackModule> nack_module_;
  video_coding::PacketBuffer packet_buffer_;
  std::unique_ptr<video_coding::RtpFrameReferenceFinder> reference_finder_;
  // H.265 packets are checked for their parameter sets and rewritten into Annex B before frame assembly.
  video_coding::H265VpsSpsPpsTracker h265_tracker_;
  std::optional<VideoCodecType> current_codec_;
  std::optional<int64_t> last_completed_picture_id_;
  // Picture id -> last sequence number of that frame, for FrameDecoded.
  std::map<int64_t, uint16_t> last_seq_num_for_pic_id_;
  bool has_received_frame_ = false;
  Counters counters_;
  // Frames completed by the reference finder while the lock is held, delivered after it is released.
  std::vector<std::unique_ptr<video_coding::EncodedFrame>> pending_frames_;
  // Stall detection: packets keep coming but no frame completes.
  std::optional<int64_t> last_packet_ms_;
  std::optional<int64_t> last_completed_frame_ms_;
  // Start of the current stall: the first packet, the last completed frame or the last request for a stall.
  std::optional<int64_t> last_keyframe_request_ms_;
  bool keyframe_request_pending_ = false;
  std::atomic<uint64_t> keyframe_requests_{0};
  NetworkJitterWindow jitter_window_;
  // Receive history, under mutex_: by unwrapped sequence number, how each first arrived (0 network,
  // 1 retransmission, 2 FEC); the restored packets that arrived and those of use.
  void RecordReceivedLocked(const RtpPacketReceived& packet);
  std::map<int64_t, uint8_t> history_;
  SequenceNumberUnwrapper history_unwrapper_;
  uint64_t rtx_arrived_ = 0;
  uint64_t fec_arrived_ = 0;
  uint64_t rtx_useful_ = 0;
  uint64_t fec_useful_ = 0;
  mutable std::atomic<uint16_t> largest_jitter95_{0};
  SequenceNumberUnwrapper jitter_seq_unwrapper_;
  // The rtpdump of what arrives, while dump_video_rtp is on.
  std::unique_ptr<rtc::RtpDumpRecorder> rtp_dump_;

  void DeliverPendingFrames();
  // One RTCP packet of ours on its own, at once.
  void SendAlone(std::unique_ptr<rtcp::RtcpPacket> packet);
  void ReceivePacket(const RtpPacketReceived& packet);

  mutable Mutex sinks_mutex_;
  std::vector<RtpPacketSinkInterface*> secondary_sinks_;
};

// Carries NACKs and key-frame requests out through an RTP/RTCP module.
class RtpRtcpFeedbackSender : public NackSender, public KeyFrameRequestSender {
 public:
  explicit RtpRtcpFeedbackSender(RtpRtcp* rtp_rtcp) : rtp_rtcp_(rtp_rtcp) {}
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override;
  void RequestKeyFrame() override;

 private:
  RtpRtcp* const rtp_rtcp_;
};

}  // namespace webrtc

#endif  // VIDEO_RTP_VIDEO_STREAM_RECEIVER_H_
