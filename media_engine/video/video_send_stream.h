// One video send stream on a call: frames from a source → VideoStreamEncoder → RtpVideoSender → the
// stream's RTP/RTCP module (paced by the call, NACK answered from its history over RTX, key-frame requests
// passed to the encoder). With simulcast, every layer has its own SSRC, RTX SSRC and module; a key-frame
// request for a layer's SSRC asks a key frame of that layer.
#ifndef VIDEO_VIDEO_SEND_STREAM_H_
#define VIDEO_VIDEO_SEND_STREAM_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/units/data_rate.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"
#include "video/encoder_rtcp_feedback.h"
#include "api/frame_transformer_interface.h"
#include "call/bitrate_allocator.h"
#include "call/call.h"
#include "call/rtp_video_sender.h"
#include "call/media_stream_observers.h"
#include "media/base/first_frame_callback.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/synchronization/mutex.h"
#include "video/video_stream_encoder.h"

namespace webrtc {

class Clock;
class FecController;
class RateLimiter;
class RtpRtcp;
class Transport;
class VideoEncoderFactory;

class VideoSendStream : public RtcpIntraFrameObserver,
                        public VideoBitrateAllocationObserver,
                        public BitrateAllocatorObserver,
                        public RtpVideoSender::VideoSpatialLayerIndicatorCallback,
                        public RtcpPacketSinkInterface,
                        public RoomUserCountObserver {
 public:

  struct Config {
    struct Rtp {
      // One layer: its SSRC and RTX SSRC (0: no retransmission stream). Used when `ssrcs` is empty.
      uint32_t ssrc = 0;
      uint32_t rtx_ssrc = 0;
      // Simulcast: one SSRC per layer, lowest first; `rtx_ssrcs` is empty (no retransmission) or one per layer.
      std::vector<uint32_t> ssrcs;
      std::vector<uint32_t> rtx_ssrcs;
      // The rid of each layer, in layer order (empty, or shorter: those layers carry none); written in the
      // rid header extension of media and the repaired-rid one of RTX, when negotiated.
      std::vector<std::string> rids;
      // The section's mid, in the mid header extension of every packet when negotiated.
      std::string mid;
      int payload_type = 96;
      int rtx_payload_type = -1;
      // The receiver's SSRC (its reports and requests come from it).
      uint32_t remote_ssrc = 0;
      size_t max_packet_size = 1200;
      bool nack_enabled = true;
      // Packets kept for retransmission.
      uint16_t history_size = 600;
      std::vector<RtpExtension> extensions;
      std::string cname = "video";
      // FEC streams: a payload type and one FEC SSRC per protected media SSRC (-1 or no SSRC: none).
      struct Fec {
        int payload_type = -1;
        std::vector<uint32_t> ssrcs;
        std::vector<uint32_t> protected_media_ssrcs;
        bool IsEnabled() const {
          return payload_type != -1 && !ssrcs.empty() && ssrcs.size() == protected_media_ssrcs.size();
        }
        // The FEC SSRC protecting `media_ssrc`, or 0.
        uint32_t SsrcFor(uint32_t media_ssrc) const;
      };
      Fec rsfec;
      Fec rqfec;
      // Where the streams of these SSRCs (media, RTX, FEC) go on from, as an earlier send stream left them
      // (GetRtpStates): a rebuilt stream keeps its sequence numbers and timestamps running. Others start anew.
      std::map<uint32_t, RtpState> rtp_states;
    } rtp;
    // Not owned. Required.
    Transport* send_transport = nullptr;
    VideoEncoderFactory* encoder_factory = nullptr;
    SdpVideoFormat format{"VP8"};
    // Told the receiver's key-frame requests and the stream's target rate (not owned; may be null).
    SendStreamObserver* observer = nullptr;
    // Told the encoder's first captured, pre-encoded and encoded frame (not owned; may be null).
    cricket::VideoFirstFrameSentCallback* first_frame_sent_callback = nullptr;
  };

  struct EncoderConfig {
    int width = 640;
    int height = 360;
    int max_framerate = 30;
    int min_bitrate_kbps = 50;
    int start_bitrate_kbps = 300;
    int max_bitrate_kbps = 2000;
  };

  // One layer's SSRC.
  struct SubstreamStats {
    int width = 0;
    int height = 0;
    uint64_t frames_encoded = 0;
    uint64_t key_frames_encoded = 0;
    uint64_t frames_sent = 0;
    uint64_t encoded_bytes = 0;
    // Its share of the rate (0: the layer is off).
    uint32_t target_bitrate_bps = 0;
    uint32_t media_bitrate_bps = 0;
    uint64_t packets_sent = 0;
    uint64_t retransmitted_packets = 0;
    uint64_t key_frame_requests = 0;
    uint32_t rtx_ssrc = 0;
    // The layer's rid (empty: none).
    std::string rid;
    // Frames sent over the last second.
    uint32_t frames_per_second = 0;
    // Media and retransmission streams together: payload bytes, header and padding bytes, the payload
    // bytes of retransmissions.
    uint64_t payload_bytes_sent = 0;
    uint64_t header_and_padding_bytes_sent = 0;
    uint64_t retransmitted_bytes_sent = 0;
    // The receiver's feedback about the layer.
    uint32_t nacks_received = 0;
    uint32_t plis_received = 0;
    uint32_t firs_received = 0;
    // The quantizers of its encoded frames, summed (unset when the encoder tells none).
    std::optional<uint64_t> qp_sum;
    // The latest receiver report block about the layer.
    std::optional<ReportBlockData> report_block;
  };

  struct Stats {
    int input_width = 0;
    int input_height = 0;
    int encode_width = 0;
    int encode_height = 0;
    // Frames per second coming from the source.
    double input_framerate = 0;
    uint64_t frames_encoded = 0;
    uint64_t key_frames_encoded = 0;
    uint64_t frames_dropped = 0;
    uint64_t encoded_bytes = 0;
    uint32_t target_media_bitrate_bps = 0;
    uint32_t media_bitrate_bps = 0;
    uint64_t packets_sent = 0;
    uint64_t retransmitted_packets = 0;
    uint64_t key_frame_requests = 0;
    int64_t rtt_ms = -1;
    // By media SSRC.
    std::map<uint32_t, SubstreamStats> substreams;
  };

  // Null (logged) when the configuration is unusable: no transport or factory, SSRC 0, a codec the factory
  // lacks, or the call refuses the stream. `call` and `clock` are not owned and must outlive the stream.
  static std::unique_ptr<VideoSendStream> Create(Call* call, Clock* clock, const Config& config,
                                                 const EncoderConfig& encoder_config);
  // From an encoder configuration, with one layer per SSRC: `number_of_streams` must match them; its
  // codec type must be the format's.
  static std::unique_ptr<VideoSendStream> Create(Call* call, Clock* clock, const Config& config,
                                                 VideoEncoderConfig encoder_config);
  ~VideoSendStream() override;
  VideoSendStream(const VideoSendStream&) = delete;
  VideoSendStream& operator=(const VideoSendStream&) = delete;

  // While started the stream takes part in the call's bitrate allocation: it asks for what its layers can
  // use, pads up to what switching its upper layers on needs, and encodes at the share it is given.
  void Start();
  void Stop();
  bool IsSending() const;

  // Frames are taken from `source` (null: none).
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source);
  // BitrateAllocatorObserver: the stream's share of the estimate, with the link's loss and round trip.
  uint32_t OnBitrateUpdated(BitrateAllocationUpdate update) override;
  // Media, FEC and retransmissions of all the stream's SSRCs over the last second.
  void GetSendBitrate(uint32_t* send_bitrate_bps) override;
  // Started with every layer switched off: the application paused it while it stays in the allocation.
  bool IsStreamPaused() override;

  // Encoded images the application made itself (H.264 from its own encoder, say), sent like the encoder's:
  // through the frame transformer, if any, to the packetizer. Refused while not sending or for another codec.
  EncodedImageCallback::Result SendEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                                                const RTPFragmentationHeader* fragmentation);
  // Every encoded image goes through `transformer` before packetization (null: none).
  void SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer);

  // A new encoder configuration (same number of layers); e.g. layers switched on or off. A layer switched
  // off sends nothing on its SSRCs from then on.
  bool ReconfigureEncoder(VideoEncoderConfig encoder_config);
  // What a lone layer gives up when the rate is short (VideoStreamEncoder::SetDegradationPreference).
  void SetDegradationPreference(DegradationPreference preference);

  // RtcpIntraFrameObserver: a PLI or FIR from the receiver.
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
  // The layer the media server now depends on most has become stable: a key frame of it lets the server
  // switch to it at once (registered only with enable_video_layer_indicator_extension).
  void OnFastSPLayerSwitchingKeyFrameRequest(int layer, uint32_t ssrc) override;
  // Every RTCP packet the call hands the stream: with the pacer's queuing delay to the RTP video sender,
  // which gives it to each layer's module and reports the delay to the media server.
  void OnRtcpPacket(rtc::ArrayView<const uint8_t> packet) override;
  // RoomUserCountObserver: from the call, for the encoder (and its quality controller).
  void OnRoomUserCountChanged(uint64_t user_count) override;
  // VideoBitrateAllocationObserver: the encoder's split over the layers.
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override;
  // Tells the call's allocator what the layers need at least, can take in all and how far to pad: with the
  // upper layers off, padding up to what they need lets the estimate grow until it can carry them.
  void OnEncoderConfigurationChanged(const VideoCodec& send_codec) override;

  Stats GetStats() const;
  // Where each of its RTP streams stands, by SSRC: every layer's media and RTX stream and FEC senders.
  std::map<uint32_t, RtpState> GetRtpStates() const;
  // What the stream registers with the call's allocator.
  MediaStreamAllocationConfig allocation_config() const {
    MutexLock lock(&allocation_mutex_);
    return allocation_config_;
  }
  // For tests and the call's wiring.
  VideoStreamEncoder* encoder() { return encoder_.get(); }
  // The first layer's module.
  RtpRtcp* rtp_rtcp() { return rtp_modules_.front().get(); }
  RtpRtcp* rtp_rtcp(size_t layer) { return layer < rtp_modules_.size() ? rtp_modules_[layer].get() : nullptr; }
  size_t num_layers() const { return ssrcs_.size(); }

 private:
  VideoSendStream(Call* call, Clock* clock, const Config& config, std::vector<uint32_t> ssrcs,
                  std::vector<uint32_t> rtx_ssrcs);
  // The layers' SSRCs from the configuration; false when they are unusable.
  static bool LayerSsrcs(const Config& config, std::vector<uint32_t>* ssrcs, std::vector<uint32_t>* rtx_ssrcs);
  static bool UsableConfig(const Config& config);
  bool InitModules();
  bool Init(const EncoderConfig& encoder_config);
  bool Init(VideoEncoderConfig encoder_config);
  bool RegisterWithCall();
  size_t MaxPayloadSize() const;
  // Adds (or updates) the stream in the call's allocation with `allocation_config_`, while it is started.
  void UpdateAllocationLocked();

  Call* const call_;
  Clock* const clock_;
  const Config config_;
  const std::vector<uint32_t> ssrcs_;
  const std::vector<uint32_t> rtx_ssrcs_;
  // Outlives the modules, which tell it the media server's subscription control.
  std::unique_ptr<EncoderRtcpFeedback> encoder_rtcp_feedback_;
  // The layers' own budget of resends (the RTP video sender sets it from the FEC redundancy); outlives the
  // modules, which ask it.
  std::unique_ptr<RateLimiter> retransmission_limiter_;
  std::vector<std::unique_ptr<RtpRtcp>> rtp_modules_;
  // With RS-FEC or RQ-FEC: decides the protection; the modules and the RTP video sender use it.
  std::unique_ptr<FecController> fec_controller_;
  std::unique_ptr<RtpVideoSender> rtp_video_sender_;
  std::unique_ptr<VideoStreamEncoder> encoder_;
  std::vector<Call::SendStream*> call_streams_;
  bool registered_with_process_thread_ = false;
  bool sending_ = false;
  // The encoder activity check, every 2000 ms on the allocation's queue while started. The token ends the
  // checks of a stopped run; Stop waits for the queue, so none runs after it.
  void ScheduleActivityCheck(std::shared_ptr<std::atomic<bool>> token);
  void CheckEncoderActivity();
  void OnEncoderTimedOut();
  void OnEncoderActive();
  void RequestStreamProbe(int64_t bitrate_bps, int64_t interval_ms);
  std::shared_ptr<std::atomic<bool>> activity_token_;
  // On the queue only.
  uint64_t last_frames_encoded_ = 0;
  bool encoder_timed_out_ = false;
  // Between Start and Stop (allocation_mutex_).
  bool started_ = false;
  std::atomic<uint64_t> key_frame_requests_{0};
  std::unique_ptr<std::atomic<uint64_t>[]> layer_key_frame_requests_;
  // Whether the encoder runs (it encodes nothing while stopped).
  mutable Mutex rate_mutex_;
  // The rate the observer heard last.
  uint32_t reported_target_bps_ = 0;
  // With enable_limit_redundancy: the FEC redundancy allowed (percent), and when it last stepped down.
  const bool limit_redundancy_;
  int redundancy_percent_ = 100;
  int64_t last_redundancy_step_down_ms_ = -1;
  // What the stream asks of the call's allocation, and whether it is part of it (while started). A leaf
  // lock: taken under the encoder's (configuration changes) and `rate_mutex_`.
  mutable Mutex allocation_mutex_;
  MediaStreamAllocationConfig allocation_config_;
  bool allocated_ = false;
  // The layers the encoder configuration has on (empty: all); the others' modules send no media, nor does
  // any while the stream is stopped. A leaf lock: taken under the encoder's and under `rate_mutex_`.
  Mutex layers_mutex_;
  std::vector<bool> layers_on_;
  bool media_on_ = false;
  // While its stream-probe request stands, a paused stream's lowest layer pads the probes: nothing else of
  // the stream is on the wire to carry them.
  bool probe_padding_ = false;
  void ApplyLayerStatesLocked();
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_SEND_STREAM_H_
