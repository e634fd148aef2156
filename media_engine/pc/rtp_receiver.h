// webrtc::RtpReceiver: the receiving half of a transceiver, with the remote track it feeds and the streams
// the remote description puts that track in.
#ifndef PC_RTP_RECEIVER_H_
#define PC_RTP_RECEIVER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/call/audio_sink.h"
#include "api/rtp_receiver_interface.h"
#include "media/base/first_frame_callback.h"
#include "call/media_stream_observers.h"
#include "pc/handled_value.h"
#include "pc/audio_track.h"
#include "pc/media_stream.h"
#include "pc/video_track.h"

namespace webrtc {

class RtpReceiver : public RtpReceiverInterface,
                    public ReceiveStreamObserver,
                    public cricket::VideoFirstFrameReceivedCallback,
                    public cricket::AudioFirstFrameReceivedCallback {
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
  void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) override;
  rtc::scoped_refptr<FrameTransformerInterface> depacketizer_to_decoder_frame_transformer() const;
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) override;
  void SetStreamId(const std::string& stream_id) override;
  std::string stream_id() const override;
  void ConsumerPauseOrResume(bool pause) override;
  bool consumer_paused() const override;
  void RequestKeyFrame() override;
  // With the media channel's queries bound: what the receive stream answers. Otherwise the level the
  // stream last reported and no delay. The queries run synchronously on the calling thread.
  ZRTCAudioLevel GetAudioLevel() const override;
  std::optional<E2EDelayInfo> GetE2EDelay() const override;
  void SetConsumerIsScreen() override;
  bool consumer_is_screen() const override;
  // Video: asks the media server for `layer` of the stream (repeated until it acknowledges); nothing for audio
  // or before the media channel is bound.
  void ChangeLayer(int layer);

  // Receive side. The decoder reports its first frame (once: an observer installed later is told at once) and
  // each SEI message read from the stream; the observer hears them on the calling thread. Once
  // SetFrameDecodedObserver has returned, the observer it replaced is never called again.
  void NotifyFirstFrameDecoded();
  void NotifySeiMessage(const std::string& message);
  void SetAudioLevel(ZRTCAudioLevel level);
  // The audio receive stream's own answers, bound by the media channel (empty ones unbind). Once this
  // returns, the queries it replaced are never called again; the stream id set so far is handed on.
  struct MediaQueries {
    std::function<ZRTCAudioLevel()> audio_level;
    std::function<std::optional<E2EDelayInfo>()> e2e_delay;
    std::function<void(const std::string&)> stream_id;
    // Video: the consumer's pause or resume, its screen mark and its layer requests reach the receive stream.
    // The pause state and the screen mark set so far are handed on at binding.
    std::function<void(bool)> consumer_pause;
    std::function<void()> consumer_is_screen;
    std::function<void(int)> change_layer;
  };
  void SetMediaQueries(MediaQueries queries);
  // Called for every key-frame request (the RTCP side of the receive stream); null removes it. Once this
  // returns, the handler it replaced is never called again.
  void SetKeyFrameRequestHandler(std::function<void()> handler);
  // Hears the frame transformer at once and after every change: the receive stream applies it. Null removes
  // it; once this returns, the handler it replaced is never called again.
  using FrameTransformerHandler = HandledValue<rtc::scoped_refptr<FrameTransformerInterface>>::Handler;
  void SetFrameTransformerHandler(FrameTransformerHandler handler);

  // The first-frame milestones the transceiver hands on (signaling thread): logged, with a second line when
  // they are of the receiver's own SSRC.
  void SetSsrc(uint32_t ssrc) { ssrc_.store(ssrc); }
  void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;

  // ReceiveStreamObserver: what the receive stream reports, on the engine's threads.
  void OnFirstPacketReceived() override { NotifyFirstPacketReceived(); }
  void OnFirstFrameDecoded() override { NotifyFirstFrameDecoded(); }
  void OnSeiMessage(const std::string& message) override { NotifySeiMessage(message); }
  void OnAudioLevel(ZRTCAudioLevel level) override { SetAudioLevel(level); }

  // Where a video receive stream renders into the remote track; null for audio.
  rtc::VideoSinkInterface<VideoFrame>* video_sink() const { return video_source_ ? video_source_->sink() : nullptr; }
  // Where an audio receive stream hands its decoded audio (the remote track's source); null for video.
  AudioSinkInterface* audio_sink() const { return audio_source_.get(); }
  // Audio: hears the gain the stream is to play at (the source's volume, 0 while the track is disabled) at
  // once and after every change. Once this returns, the handler it replaced is never called again. Null
  // removes it.
  void SetVolumeHandler(std::function<void(double)> handler);

  // Peer-connection side, signaling thread.
  // The streams of the remote a=msid lines; the track moves out of old streams and into new ones.
  void SetStreams(const std::vector<std::string>& stream_ids);
  // What the remote description says about this receiver (mid, SSRCs, cname).
  void SetRemoteParameters(const RtpParameters& parameters);
  // The first packet arrived; the observer hears it once (any thread). Once SetObserver has returned, the
  // observer it replaced is never called again.
  void NotifyFirstPacketReceived();
  // The remote side stopped sending for good: the track ends.
  void Stop();

 protected:
  RtpReceiver(cricket::MediaType media_type, const std::string& receiver_id);
  ~RtpReceiver() override;

 private:
  std::atomic<uint32_t> ssrc_{0};
  // Hears the audio track (enabled flag) and its source (volume).
  class VolumeObserver : public ObserverInterface {
   public:
    explicit VolumeObserver(RtpReceiver* receiver) : receiver_(receiver) {}
    void OnChanged() override { receiver_->UpdateVolume(); }

   private:
    RtpReceiver* const receiver_;
  };
  void UpdateVolume();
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
  // Guarded by observer_mutex_.
  RtpReceiverObserverInterface* observer_ = nullptr;
  HandledValue<rtc::scoped_refptr<FrameTransformerInterface>> frame_transformer_;
  bool received_first_packet_ = false;
  bool stopped_ = false;
  std::string stream_id_;
  bool consumer_paused_ = false;
  bool consumer_is_screen_ = false;
  ZRTCAudioLevel audio_level_ = 0;
  std::mutex key_frame_request_mutex_;
  std::function<void()> key_frame_request_handler_;
  // Held while the queries are replaced or called.
  mutable std::mutex queries_mutex_;
  MediaQueries queries_;
  // Held while an observer is replaced or called; recursive so it may replace itself.
  mutable std::recursive_mutex observer_mutex_;
  rtc::scoped_refptr<DecoderStatsFeedback> frame_decoded_observer_;
  bool first_frame_decoded_ = false;
  // Held while the volume handler is replaced or called.
  std::mutex volume_mutex_;
  std::function<void(double)> volume_handler_;
  std::optional<double> last_volume_;
  VolumeObserver volume_observer_{this};
};

}  // namespace webrtc

#endif  // PC_RTP_RECEIVER_H_
