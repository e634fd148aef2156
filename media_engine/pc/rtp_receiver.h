// webrtc::RtpReceiver: the receiving half of a transceiver, with the remote track it feeds and the streams
// the remote description puts that track in.
#ifndef PC_RTP_RECEIVER_H_
#define PC_RTP_RECEIVER_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/rtp_receiver_interface.h"
#include "pc/audio_track.h"
#include "pc/media_stream.h"
#include "pc/video_track.h"

namespace webrtc {

class RtpReceiver : public RtpReceiverInterface {
 public:
  // Makes the remote track (id `receiver_id`) with a remote source.
  static rtc::scoped_refptr<RtpReceiver> Create(cricket::MediaType media_type, const std::string& receiver_id);

  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override { return track_; }
  std::vector<std::string> stream_ids() const override;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const override;
  cricket::MediaType media_type() const override { return media_type_; }
  std::string id() const override { return id_; }
  RtpParameters GetParameters() const override;
  bool SetParameters(const RtpParameters& parameters) override;
  void SetObserver(RtpReceiverObserverInterface* observer) override;
  // Stored for the video receive stream, which hands its assembled frames through it (no decoder calls it yet).
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) override;
  rtc::scoped_refptr<FrameTransformerInterface> depacketizer_to_decoder_frame_transformer() const;
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) override;
  void SetStreamId(const std::string& stream_id) override;
  std::string stream_id() const override;
  void ConsumerPauseOrResume(bool pause) override;
  bool consumer_paused() const override;
  void RequestKeyFrame() override;
  ZRTCAudioLevel GetAudioLevel() const override;
  void SetConsumerIsScreen() override;
  bool consumer_is_screen() const override;

  // Receive side. The decoder reports its first frame and each SEI message read from the stream; the
  // observer hears them on the calling thread. Once SetFrameDecodedObserver has returned, the observer it
  // replaced is never called again.
  void NotifyFirstFrameDecoded();
  void NotifySeiMessage(const std::string& message);
  void SetAudioLevel(ZRTCAudioLevel level);
  // Called for every key-frame request (the RTCP side of the receive stream); null removes it.
  void SetKeyFrameRequestHandler(std::function<void()> handler);

  // Where a video receive stream renders into the remote track; null for audio.
  rtc::VideoSinkInterface<VideoFrame>* video_sink() const { return video_source_ ? video_source_->sink() : nullptr; }

  // Peer-connection side, signaling thread.
  // The streams of the remote a=msid lines; the track moves out of old streams and into new ones.
  void SetStreams(const std::vector<std::string>& stream_ids);
  // What the remote description says about this receiver (mid, SSRCs, cname).
  void SetRemoteParameters(const RtpParameters& parameters);
  // The first packet arrived; the observer hears it once.
  void NotifyFirstPacketReceived();
  // The remote side stopped sending for good: the track ends.
  void Stop();

 protected:
  RtpReceiver(cricket::MediaType media_type, const std::string& receiver_id);
  ~RtpReceiver() override;

 private:
  void AddTrackTo(MediaStreamInterface* stream);
  void RemoveTrackFrom(MediaStreamInterface* stream);

  const cricket::MediaType media_type_;
  const std::string id_;
  rtc::scoped_refptr<RemoteAudioSource> audio_source_;
  rtc::scoped_refptr<VideoTrackSource> video_source_;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_;

  mutable std::mutex mutex_;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_;
  // Replaced by emplace: RtpParameters has no copy assignment.
  std::optional<RtpParameters> parameters_;
  RtpReceiverObserverInterface* observer_ = nullptr;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer_;
  bool received_first_packet_ = false;
  bool stopped_ = false;
  std::string stream_id_;
  bool consumer_paused_ = false;
  bool consumer_is_screen_ = false;
  ZRTCAudioLevel audio_level_ = 0;
  std::function<void()> key_frame_request_handler_;
  // Held while the decode observer is replaced or called; recursive so it may replace itself.
  mutable std::recursive_mutex observer_mutex_;
  rtc::scoped_refptr<DecoderStatsFeedback> frame_decoded_observer_;
};

}  // namespace webrtc

#endif  // PC_RTP_RECEIVER_H_
