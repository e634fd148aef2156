// The RTP side of one video send stream: encoded images become RTP packets through the codec's packetizer
// (RTPSenderVideo) on the RTP/RTCP module of their simulcast stream (the image's spatial index), with the
// codec's payload header filled from the encoder's codec-specific information (VP8 picture ids, H.264
// packetization mode). Each stream keeps its own payload header state. With a frame transformer, every
// image goes through it (on its stream's SSRC) between the encoder and the packetizer.
// With several streams, each frame's packets tell the media server how its layer stands (video layer
// indication: the most important funded layer, whether it has been funded long enough to count as stable,
// and its share against its limits); once that layer is stable the send stream is asked for a key frame of
// it. The FEC redundancy the send stream allows also bounds the streams' retransmissions.
#ifndef CALL_RTP_VIDEO_SENDER_H_
#define CALL_RTP_VIDEO_SENDER_H_

#include <cstdint>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "api/fec_controller.h"
#include "api/frame_transformer_interface.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_profile_listener.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rqfec_sender.h"
#include "modules/rtp_rtcp/source/rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace rtc {
class TaskQueue;
}

namespace webrtc {

class BitrateAllocatorObserver;
class Clock;
class PeerNetworkFeedback;
class RateLimiter;
class RtpTransportControllerSendInterface;

class RtpVideoSender : public EncodedImageCallback,
                       public VideoProfileListener,
                       public ReliableRTCPMonitor,
                       public VCMProtectionCallback {
 public:
  // Told when the most important layer (the highest one funded) has become stable: it wants a key frame.
  class VideoSpatialLayerIndicatorCallback {
   public:
    virtual ~VideoSpatialLayerIndicatorCallback() = default;
    virtual void OnFastSPLayerSwitchingKeyFrameRequest(int layer, uint32_t ssrc) = 0;
  };

  struct Config {
    int payload_type = 96;
    VideoCodecType codec_type = kVideoCodecGeneric;
    // H.264: STAP-A and FU-A allowed (mode 1) or one NAL unit per packet.
    bool h264_single_nal_unit = false;
    // The media server's per-consumer reports (reliable type 2) go here, under the stream's allocator
    // identity, on `feedback_queue` (the transport controller's); none: not kept. `media_kind` (1 camera,
    // 2 screen) is only logged.
    PeerNetworkFeedback* peer_network_feedback = nullptr;
    rtc::TaskQueue* feedback_queue = nullptr;
    BitrateAllocatorObserver* bitrate_observer = nullptr;
    int media_kind = 1;
    // FEC streams: a payload type and one FEC SSRC per stream (none: no FEC of that kind). The FEC packets
    // carry the stream's negotiated extensions (those they support), its mid and rid.
    struct FecStreams {
      int payload_type = -1;
      std::vector<uint32_t> ssrcs;
    };
    FecStreams rsfec;
    FecStreams rqfec;
    std::vector<RtpExtension> extensions;
    std::string mid;
    std::vector<std::string> rids;
    // Decides the protection on every bitrate update (not owned; null: no FEC rates, none sent).
    FecController* fec_controller = nullptr;
    bool enable_video_rqfec = false;
    // Where the loss mask of transport feedback comes from (not owned; null: none).
    RtpTransportControllerSendInterface* transport = nullptr;
    // The streams' own budget of resends, which every stream's module asks after the shared one (not owned;
    // it must outlive the modules). UpdateRedundancyRate sets its maximum; null: resends are not bounded here.
    RateLimiter* retransmission_limiter = nullptr;
    // The FEC senders go on from the state kept for their SSRC (GetRtpStates of an earlier sender).
    std::map<uint32_t, RtpState> rtp_states;
  };
  struct StreamStats {
    uint64_t frames_sent = 0;
    uint64_t frames_failed = 0;
    uint32_t video_bitrate_bps = 0;
    // The stream's share of the last allocation (0: the stream is off).
    uint32_t allocated_bitrate_bps = 0;
    // Frames sent over the last second.
    uint32_t frames_per_second = 0;
  };
  struct Stats {
    uint64_t frames_sent = 0;
    uint64_t frames_failed = 0;
    uint32_t video_bitrate_bps = 0;
    // One entry per simulcast stream, in stream order.
    std::vector<StreamStats> streams;
  };

  // `rtp_rtcp` is the stream's sending module (not owned; ModuleRtpRtcpImpl with a sender).
  RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config);
  // One module per simulcast stream, in stream order (not owned).
  RtpVideoSender(Clock* clock, const std::vector<RtpRtcp*>& rtp_modules, const Config& config);
  ~RtpVideoSender() override;
  RtpVideoSender(const RtpVideoSender&) = delete;
  RtpVideoSender& operator=(const RtpVideoSender&) = delete;

  // Frames are sent only while active (and while the stream's module sends media).
  void SetActive(bool active);
  bool IsActive() const;

  // The encoder's allocation: the bitrate at spatial index i is stream i's. While active it also moves the
  // layer states: a layer given bitrate starts pushing (the highest such is the urgent layer), one given
  // none is neither pushing nor stable.
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation);
  // VideoProfileListener: the first non-empty list of streams the encoder applies is told to the media server
  // once (reliable RTCP), by the module of the first frame that leaves after it; later lists are ignored.
  void OnVideoProfileApplied(const std::vector<VideoStream>& streams) override;
  // The per-layer limits (kbit/s) the layer indication measures against; layer states follow its size.
  void SetSimulcastStreams(const std::vector<SimulcastStream>& streams);
  // Not owned; null: none. It is called outside the sender's lock.
  void SetVideoSpatialLayerIndicatorCallback(VideoSpatialLayerIndicatorCallback* callback);

  // Every later image goes through `transformer` first (null: none); one sink callback is registered per
  // stream SSRC and removed again when the transformer is replaced or the sender goes.
  void SetFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer);

  // EncodedImageCallback. ERROR_SEND_FAILED when the frame was not sent (also for a spatial index that
  // names no stream); with a transformer, OK means handed to it.
  Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;

  // A new share of the estimate with the link's loss (0..255) and round trip: the FEC controller sets the
  // protection and the encoder's part of the share is returned (all of it without a controller). The
  // target is kept for the retransmission limit.
  uint32_t OnBitrateUpdated(uint32_t target_bps, uint8_t fraction_lost, int64_t rtt_ms, int framerate);
  // The FEC redundancy allowed, in percent: handed to the FEC controller, and, once a target is known,
  // retransmissions are held to video_max_rtx_limit x redundancy x target / 100 (no limit from 100 on).
  void UpdateRedundancyRate(float redundancy_percent);
  // Media, FEC and retransmissions sent over the last second, summed over the streams (bps).
  void GetSentBitrateBps(uint32_t* total_bps) const;
  // VCMProtectionCallback: the controller's rates to every stream's FEC senders; what was sent.
  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override;

  // Every stream's next pacing report tells the media server its own SSRC and this queuing delay (the send
  // stream sets the pacer's delay with each RTCP packet).
  void SetPacingDelayMs(uint16_t delay_ms);
  // An RTCP packet for the stream: handed to every stream's module; then, with
  // enable_video_pacing_stats_feedback, each stream that sends video and last reported over a second ago
  // reports its pacing delay (not before SetPacingDelayMs named its SSRC).
  void DeliverRtcp(const uint8_t* packet, size_t length);

  // ReliableRTCPMonitor: copies the payload and posts it; nothing else is done under the RTCP lock. A posted
  // report that runs after the sender went is dropped.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) override;
  std::vector<rtcp::RTCPReliableType> ReliableRTCPTypes() const override;

  // Where each RTP stream stands, by SSRC: every stream's media and RTX stream (from its module) and its RS-FEC
  // and RQ-FEC senders.
  std::map<uint32_t, RtpState> GetRtpStates() const;

  size_t num_streams() const { return streams_.size(); }
  Stats GetStats() const;

 private:
  class TransformedFrameSink;
  class TransformableFrame;
  // Whether posted reliable-RTCP tasks may still run: cleared (waiting for one running) when the sender goes.
  struct Liveness {
    Mutex mutex;
    bool alive = true;
  };
  struct LayerState {
    bool stable = false;
    bool pushing = false;
    int64_t pushing_start_ms = 0;
  };
  // A key-frame request to make once the lock is released.
  struct LayerRequest {
    int layer = -1;
    uint32_t ssrc = 0;
  };
  struct Stream {
    RtpRtcp* rtp_rtcp = nullptr;
    // Before the video sender, which uses them.
    std::unique_ptr<RSfecSender> rsfec;
    std::unique_ptr<RqfecSender> rqfec;
    std::unique_ptr<RTPSenderVideo> sender_video;
    // VP8 payload descriptor state: 15-bit picture id, 8-bit TL0 index.
    uint16_t picture_id = 0;
    uint8_t tl0_pic_idx = 0;
    StreamStats stats;
    RateStatistics frame_rate{1000, 1000.0f};
    // The stream's part of the last allocation (its layers at spatial index 0).
    std::optional<VideoBitrateAllocation> layer_bitrate;
    // Pacing reports to the media server.
    int64_t pacing_feedback_interval_ms = 1000;
    int64_t last_pacing_feedback_ms = 0;
    uint32_t pacing_ssrc = 0;
    uint16_t pacing_delay_ms = 0;
    uint16_t pacing_feedback_id = 0;
  };

  Result Fail(Stream* stream);
  // The stream of `index` when it can send an image of `codec` now; null (counted as failed) otherwise.
  Stream* SendingStreamLocked(int index, VideoCodecType codec, const EncodedImage& image);
  // The payload header of the next frame of `stream`, with its VP8 picture id and TL0 index.
  RTPVideoHeader HeaderLocked(Stream* stream, const EncodedImage& image, VideoCodecType codec,
                              const CodecSpecificInfo* codec_specific_info);
  Result SendLocked(Stream* stream, const EncodedImage& image, const RTPVideoHeader& header,
                    LayerRequest* request);
  // The indication of the stream's next frame; marks its layer stable once it has been funded long enough.
  VideoLayerIndication LayerIndicationLocked(size_t index, uint32_t ssrc, LayerRequest* request);
  void RequestKeyFrame(const LayerRequest& request);
  void SendPacingFeedbackLocked(Stream* stream, int64_t now_ms);
  static void NextPictureId(Stream* stream, VideoCodecType codec);
  // A frame back from the transformer.
  void SendTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame);

  Clock* const clock_;
  const Config config_;
  std::vector<Stream> streams_;
  const std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
  // Tuning read once.
  const bool layer_indication_enabled_;
  const int64_t stable_reference_ms_;
  const float critical_indication_factor_;
  const float max_rtx_limit_;
  const bool pacing_feedback_enabled_;
  bool fec_controller_attached_ = false;

  mutable Mutex mutex_;
  bool active_ = false;
  // Images that named no stream.
  uint64_t frames_unrouted_ = 0;
  // The applied profile, and the stream whose module sent it (-1: not yet).
  std::vector<RtpRtcp::SimulcastStreamLayout> video_profile_;
  int profile_stream_index_ = -1;
  // How far the loss mask of transport feedback was read (bitrate updates come from one queue), and whose
  // packets it takes: the streams' media SSRCs, fixed at construction.
  uint64_t loss_mask_cursor_ = 0;
  std::vector<uint32_t> media_ssrcs_;
  rtc::scoped_refptr<FrameTransformerInterface> transformer_;
  const rtc::scoped_refptr<TransformedFrameSink> transformed_frame_sink_;
  std::vector<SimulcastStream> simulcast_config_;
  std::vector<LayerState> layer_states_;
  int urgent_layer_ = -1;
  int last_notified_urgent_layer_ = -1;
  VideoSpatialLayerIndicatorCallback* layer_callback_ = nullptr;
  // No target yet while the largest value.
  uint32_t last_target_bps_ = std::numeric_limits<uint32_t>::max();
};

}  // namespace webrtc

#endif  // CALL_RTP_VIDEO_SENDER_H_
