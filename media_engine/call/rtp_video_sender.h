// The RTP side of one video send stream: encoded images become RTP packets through the codec's packetizer
// (RTPSenderVideo) on the RTP/RTCP module of their simulcast stream (the image's spatial index), with the
// codec's payload header filled from the encoder's codec-specific information (VP8 picture ids, H.264
// packetization mode). Each stream keeps its own payload header state. With a frame transformer, every
// image goes through it (on its stream's SSRC) between the encoder and the packetizer.
#ifndef CALL_RTP_VIDEO_SENDER_H_
#define CALL_RTP_VIDEO_SENDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/fec_controller.h"
#include "api/frame_transformer_interface.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder.h"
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
class RtpTransportControllerSendInterface;

class RtpVideoSender : public EncodedImageCallback, public ReliableRTCPMonitor, public VCMProtectionCallback {
 public:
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
    // Told to the media server once, after the first frame that leaves.
    std::vector<RtpRtcp::SimulcastStreamLayout> simulcast_streams;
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

  // The encoder's allocation: the bitrate at spatial index i is stream i's.
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation);

  // Every later image goes through `transformer` first (null: none); one sink callback is registered per
  // stream SSRC and removed again when the transformer is replaced or the sender goes.
  void SetFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer);

  // EncodedImageCallback. ERROR_SEND_FAILED when the frame was not sent (also for a spatial index that
  // names no stream); with a transformer, OK means handed to it.
  Result OnEncodedImage(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                        const RTPFragmentationHeader* fragmentation) override;

  // A new share of the estimate with the link's loss (0..255) and round trip: the FEC controller sets the
  // protection and the encoder's part of the share is returned (all of it without a controller).
  uint32_t OnBitrateUpdated(uint32_t target_bps, uint8_t fraction_lost, int64_t rtt_ms, int framerate);
  // VCMProtectionCallback: the controller's rates to every stream's FEC senders; what was sent.
  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override;

  // The layer state written into every packet of the stream's next frames (video-layer-indicator).
  void SetLayerIndication(size_t stream_index, const VideoLayerIndication& indication);

  // ReliableRTCPMonitor: copies the payload and posts it; nothing else is done under the RTCP lock.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) override;
  std::vector<rtcp::RTCPReliableType> ReliableRTCPTypes() const override;

  size_t num_streams() const { return streams_.size(); }
  Stats GetStats() const;

 private:
  class TransformedFrameSink;
  class TransformableFrame;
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
    std::optional<VideoLayerIndication> layer_indication;
  };

  Result Fail(Stream* stream);
  // The stream of `index` when it can send an image of `codec` now; null (counted as failed) otherwise.
  Stream* SendingStreamLocked(int index, VideoCodecType codec, const EncodedImage& image);
  // The payload header of the next frame of `stream`, with its VP8 picture id and TL0 index.
  RTPVideoHeader HeaderLocked(Stream* stream, const EncodedImage& image, VideoCodecType codec,
                              const CodecSpecificInfo* codec_specific_info);
  Result SendLocked(Stream* stream, const EncodedImage& image, const RTPVideoHeader& header);
  static void NextPictureId(Stream* stream, VideoCodecType codec);
  // A frame back from the transformer.
  void SendTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame);

  Clock* const clock_;
  const Config config_;
  std::vector<Stream> streams_;

  mutable Mutex mutex_;
  bool active_ = false;
  // Images that named no stream.
  uint64_t frames_unrouted_ = 0;
  bool simulcast_streams_sent_ = false;
  // How far the loss mask of transport feedback was read (bitrate updates come from one queue).
  uint64_t loss_mask_cursor_ = 0;
  rtc::scoped_refptr<FrameTransformerInterface> transformer_;
  const rtc::scoped_refptr<TransformedFrameSink> transformed_frame_sink_;
};

}  // namespace webrtc

#endif  // CALL_RTP_VIDEO_SENDER_H_
