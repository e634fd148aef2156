// The sending half of a transceiver: which track it sends, under which stream ids, with which encodings.
#ifndef API_RTP_SENDER_INTERFACE_H_
#define API_RTP_SENDER_INTERFACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/video_encoder.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class RtpSenderInterface : public rtc::RefCountInterface {
 public:
  // Replaces the track without renegotiation; null stops sending. False when the track's kind does not match
  // the sender's media type or the sender is stopped.
  virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;

  // The first SSRC of the first encoding once negotiated; 0 before.
  virtual uint32_t ssrc() const = 0;
  virtual cricket::MediaType media_type() const = 0;
  // The sender's id; the track id of the a=msid line.
  virtual std::string id() const = 0;
  // The streams of the a=msid lines.
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual void SetStreams(const std::vector<std::string>& stream_ids) = 0;

  // Every encoded frame of this sender passes through `frame_transformer` before packetization; the sender
  // registers one sink callback per SSRC of its streams. Null removes the transformer.
  virtual void SetEncoderToPacketizerFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> /* frame_transformer */) {}

  // The encodings the transceiver was created with (RtpTransceiverInit::send_encodings).
  virtual std::vector<RtpEncodingParameters> init_send_encodings() const = 0;

  // This engine's additions. The sender holds the observer (replacing a previous one); null removes it.
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) { (void)observer; }
  virtual void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) { (void)observer; }
  // The level of the sent audio; 0 (no level) for video or before any audio was measured.
  virtual ZRTCAudioLevel GetAudioLevel() const { return 0; }
  // Video: where images the application encoded itself enter the sender's stream, beside its encoder (they
  // pass the frame transformer, then the packetizer). Null while the sender has no media channel or SSRC.
  // The callback lives as long as the sender; images given after its channel went are refused.
  virtual EncodedImageCallback* GetRtpVideoSender() { return nullptr; }

  virtual RtpParameters GetParameters() const = 0;
  // Validates against the last GetParameters() result and the negotiation: INVALID_MODIFICATION for a changed
  // encoding count, rid, ssrc or stale transaction, INVALID_RANGE for values out of range, INVALID_STATE when
  // stopped.
  virtual RTCError SetParameters(const RtpParameters& parameters) = 0;

 protected:
  ~RtpSenderInterface() override = default;
};

}  // namespace webrtc

#endif  // API_RTP_SENDER_INTERFACE_H_
