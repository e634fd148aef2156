// One video send stream on a call: frames from a source → VideoStreamEncoder → RtpVideoSender → the
// stream's RTP/RTCP module (paced by the call, NACK answered from its history over RTX, key-frame requests
// passed to the encoder).
#ifndef VIDEO_VIDEO_SEND_STREAM_H_
#define VIDEO_VIDEO_SEND_STREAM_H_

#include <atomic>
#include <cstdint>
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
#include "call/call.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RtpRtcp;
class RtpVideoSender;
class Transport;
class VideoEncoderFactory;
class VideoStreamEncoder;

class VideoSendStream : public RtcpIntraFrameObserver {
 public:
  struct Config {
    struct Rtp {
      uint32_t ssrc = 0;
      // 0: no retransmission stream.
      uint32_t rtx_ssrc = 0;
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
    } rtp;
    // Not owned. Required.
    Transport* send_transport = nullptr;
    VideoEncoderFactory* encoder_factory = nullptr;
    SdpVideoFormat format{"VP8"};
  };

  struct EncoderConfig {
    int width = 640;
    int height = 360;
    int max_framerate = 30;
    int min_bitrate_kbps = 50;
    int start_bitrate_kbps = 300;
    int max_bitrate_kbps = 2000;
  };

  struct Stats {
    int input_width = 0;
    int input_height = 0;
    int encode_width = 0;
    int encode_height = 0;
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
  };

  // Null (logged) when the configuration is unusable: no transport or factory, SSRC 0, a codec the factory
  // lacks, or the call refuses the stream. `call` and `clock` are not owned and must outlive the stream.
  static std::unique_ptr<VideoSendStream> Create(Call* call, Clock* clock, const Config& config,
                                                 const EncoderConfig& encoder_config);
  ~VideoSendStream() override;
  VideoSendStream(const VideoSendStream&) = delete;
  VideoSendStream& operator=(const VideoSendStream&) = delete;

  void Start();
  void Stop();
  bool IsSending() const;

  // Frames are taken from `source` (null: none).
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source);
  // The rate the congestion controller allows this stream, the loss fraction (0..255) and the round trip
  // (kept while stopped, applied at Start).
  void OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms);

  // RtcpIntraFrameObserver: a PLI or FIR from the receiver.
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;

  Stats GetStats() const;
  // For tests and the call's wiring.
  VideoStreamEncoder* encoder() { return encoder_.get(); }
  RtpRtcp* rtp_rtcp() { return rtp_rtcp_.get(); }

 private:
  VideoSendStream(Call* call, Clock* clock, const Config& config);
  bool Init(const EncoderConfig& encoder_config);

  Call* const call_;
  Clock* const clock_;
  const Config config_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  std::unique_ptr<RtpVideoSender> rtp_video_sender_;
  std::unique_ptr<VideoStreamEncoder> encoder_;
  Call::SendStream* call_stream_ = nullptr;
  bool registered_with_process_thread_ = false;
  bool sending_ = false;
  std::atomic<uint64_t> key_frame_requests_{0};
  // The last rate given; the encoder gets it only while sending (stopped, it encodes nothing).
  mutable Mutex rate_mutex_;
  DataRate target_ = DataRate::Zero();
  uint8_t fraction_lost_ = 0;
  int64_t rtt_ms_ = 0;
  // Until the first rate arrives.
  DataRate start_rate_ = DataRate::Zero();
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_SEND_STREAM_H_
