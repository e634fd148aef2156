// webrtc::RtpSender: the sending half of a transceiver. It keeps the RTP parameters the application sees and
// checks every change against what the negotiation fixed (encoding count, rids, SSRCs).
#ifndef PC_RTP_SENDER_H_
#define PC_RTP_SENDER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/rtp_sender_interface.h"
#include "call/media_stream_observers.h"
#include "media/base/first_frame_callback.h"
#include "pc/handled_value.h"

namespace webrtc {

class RtpSender : public RtpSenderInterface,
                  public SendStreamObserver,
                  public cricket::VideoFirstFrameSentCallback,
                  public cricket::AudioFirstFrameSentCallback {
 public:
  // `init_send_encodings` empty: one encoding. Null track: the sender sends nothing until SetTrack.
  static rtc::scoped_refptr<RtpSender> Create(cricket::MediaType media_type, const std::string& id,
                                              rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                              const std::vector<std::string>& stream_ids,
                                              const std::vector<RtpEncodingParameters>& init_send_encodings);

  // The range and consistency checks of SetParameters, without the transaction or negotiation checks.
  static RTCError ValidateEncodings(const std::vector<RtpEncodingParameters>& encodings);

  bool SetTrack(MediaStreamTrackInterface* track) override;
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  uint32_t ssrc() const override;
  cricket::MediaType media_type() const override { return media_type_; }
  std::string id() const override { return id_; }
  std::vector<std::string> stream_ids() const override;
  void SetStreams(const std::vector<std::string>& stream_ids) override;
  std::vector<RtpEncodingParameters> init_send_encodings() const override { return init_send_encodings_; }
  RtpParameters GetParameters() const override;
  RTCError SetParameters(const RtpParameters& parameters) override;
  void SetEncoderToPacketizerFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) override;
  rtc::scoped_refptr<FrameTransformerInterface> encoder_to_packetizer_frame_transformer() const;
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) override;
  ZRTCAudioLevel GetAudioLevel() const override;
  EncodedImageCallback* GetRtpVideoSender() override;

  // SendStreamObserver: what the send stream reports, on the engine's threads.
  void OnKeyFrameRequested() override { NotifyKeyFrameRequested(); }
  void OnTargetBitrateUpdated(uint32_t bitrate_bps) override { NotifyTargetBitrateUpdated(bitrate_bps); }
  void OnAudioLevel(ZRTCAudioLevel level) override { SetAudioLevel(level); }

  // The sent media's first-frame milestones from the transceiver (signaling thread): logged, a second time
  // when the milestone's SSRC is this sender's.
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;

  // Encoder side: tell the installed observers (none installed: nothing happens). Once a Set*Observer call
  // has returned, the observer it replaced is never called again.
  void NotifyKeyFrameRequested();
  void NotifyTargetBitrateUpdated(unsigned int bitrate);
  void NotifySceneChanged(int value, bool flag);
  void SetAudioLevel(ZRTCAudioLevel level);

  // Peer-connection side, signaling thread.
  // The local description fixed the encodings: their SSRCs (one per encoding, in order; may be fewer when
  // the layers are told apart by rid), their RTX SSRCs (one per encoding, 0: none; may be empty) and the mid.
  // From now on the encoding count cannot change.
  void SetNegotiated(const std::string& mid, const std::vector<uint32_t>& ssrcs, const std::string& cname,
                     const std::vector<uint32_t>& rtx_ssrcs = {});
  bool negotiated() const;
  // The track is no longer sent; further changes fail.
  void Stop();
  // Hears the track at once, after every SetTrack (null: none) and whenever the track changes (its enabled
  // flag); the media channel's send source. Once this returns, the handler it replaced is never called
  // again. Null removes it.
  void SetTrackHandler(std::function<void(MediaStreamTrackInterface*)> handler);
  // The audio send stream's level query, bound by the media channel (null unbinds: the level the stream
  // last reported). Once this returns, the query it replaced is never called again.
  void SetAudioLevelQuery(std::function<ZRTCAudioLevel()> query);
  // Where images given to GetRtpVideoSender() go: the send stream of this sender. Null: none. Once this
  // returns, the handler it replaced is never called again.
  using EncodedImageHandler = std::function<EncodedImageCallback::Result(
      const EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*)>;
  void SetEncodedImageHandler(EncodedImageHandler handler);
  // Hears the frame transformer at once and after every change: the send stream applies it. Null removes
  // it; once this returns, the handler it replaced is never called again.
  using FrameTransformerHandler = HandledValue<rtc::scoped_refptr<FrameTransformerInterface>>::Handler;
  void SetFrameTransformerHandler(FrameTransformerHandler handler);
  // Hears the parameters at once and after every SetParameters that succeeded (encodings, degradation
  // preference); the media channel applies them. Once this returns, the handler it replaced is never called
  // again. Null removes it.
  void SetParametersHandler(std::function<void(const RtpParameters&)> handler);
  // The parameters as they stand, without starting a transaction.
  RtpParameters CurrentParameters() const;
  bool stopped() const;

 protected:
  RtpSender(cricket::MediaType media_type, const std::string& id,
            rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids,
            const std::vector<RtpEncodingParameters>& init_send_encodings);
  ~RtpSender() override;

 private:
  // What GetRtpVideoSender() hands out: lives with the sender, forwards to the current handler.
  class EncodedImageInput : public EncodedImageCallback {
   public:
    explicit EncodedImageInput(RtpSender* sender) : sender_(sender) {}
    Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                          const RTPFragmentationHeader* fragmentation) override;

   private:
    RtpSender* const sender_;
  };
  // Registered on the current track: a change (enabled flag) reaches the track handler again.
  class TrackObserver : public ObserverInterface {
   public:
    explicit TrackObserver(RtpSender* sender) : sender_(sender) {}
    void OnChanged() override { sender_->OnTrackChanged(); }

   private:
    RtpSender* const sender_;
  };
  void OnTrackChanged();
  // SetParameters' checks and the change itself, under `mutex_`.
  RTCError StoreParameters(const RtpParameters& parameters);

  const cricket::MediaType media_type_;
  const std::string id_;
  const std::vector<RtpEncodingParameters> init_send_encodings_;

  mutable std::mutex mutex_;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_;
  std::vector<std::string> stream_ids_;
  // Replaced by emplace: RtpParameters has no copy assignment.
  std::optional<RtpParameters> parameters_;
  // The transaction of the last GetParameters(); SetParameters must bring it back, once.
  mutable std::optional<std::string> last_transaction_id_;
  bool negotiated_ = false;
  bool stopped_ = false;
  HandledValue<rtc::scoped_refptr<FrameTransformerInterface>> frame_transformer_;
  ZRTCAudioLevel audio_level_ = 0;
  // Held while an observer is replaced or called, so a replaced observer is never called afterwards.
  // Recursive: an observer may replace itself from its callback.
  mutable std::recursive_mutex observer_mutex_;
  rtc::scoped_refptr<EncoderStatsFeedback> encoder_stats_observer_;
  rtc::scoped_refptr<SceneChangeFeedback> scene_change_observer_;
  std::mutex track_handler_mutex_;
  mutable std::mutex audio_level_query_mutex_;
  std::function<ZRTCAudioLevel()> audio_level_query_;
  std::function<void(MediaStreamTrackInterface*)> track_handler_;
  // Held while the handler is replaced or called, so changes reach the channel in the order they were made.
  std::mutex parameters_handler_mutex_;
  std::function<void(const RtpParameters&)> parameters_handler_;
  TrackObserver track_observer_{this};
  // Held while the handler is replaced or called.
  std::mutex encoded_image_mutex_;
  EncodedImageHandler encoded_image_handler_;
  EncodedImageInput encoded_image_input_{this};
};

}  // namespace webrtc

#endif  // PC_RTP_SENDER_H_
