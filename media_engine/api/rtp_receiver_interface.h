// The receiving half of a transceiver: the remote track and the streams the remote description put it in.
#ifndef API_RTP_RECEIVER_INTERFACE_H_
#define API_RTP_RECEIVER_INTERFACE_H_

#include <optional>
#include <string>
#include <vector>

#include "api/e2e_delay_info.h"
#include "api/frame_transformer_interface.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtp_media_feedback.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class RtpReceiverObserverInterface {
 public:
  // The first RTP packet of this receiver arrived; called once, on the engine's network thread (or at once
  // on the thread of a SetObserver that came later).
  virtual void OnFirstPacketReceived(cricket::MediaType media_type) = 0;

 protected:
  virtual ~RtpReceiverObserverInterface() = default;
};

class RtpReceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const = 0;
  virtual cricket::MediaType media_type() const = 0;
  // The receiver's id (its track's id).
  virtual std::string id() const = 0;

  // This engine's additions. The receiver holds the observer (replacing a previous one); null removes it.
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) { (void)observer; }
  // The subscription's stream id.
  virtual void SetStreamId(const std::string& stream_id) { (void)stream_id; }
  virtual std::string stream_id() const { return std::string(); }
  // True: the consumer is paused; the receive side stops handing media on until resumed.
  virtual void ConsumerPauseOrResume(bool pause) { (void)pause; }
  virtual bool consumer_paused() const { return false; }
  // Asks the remote sender for a key frame.
  virtual void RequestKeyFrame() {}
  // The level of the received audio; 0 (no level) for video or before any audio was measured.
  virtual ZRTCAudioLevel GetAudioLevel() const { return 0; }
  // The received audio's average end-to-end delay over the shared clock; none without fresh samples.
  virtual std::optional<E2EDelayInfo> GetE2EDelay() const { return std::nullopt; }
  // Marks the receiver as carrying a screen share.
  virtual void SetConsumerIsScreen() {}
  virtual bool consumer_is_screen() const { return false; }
  // Every received frame passes through `frame_transformer` before decoding. Null removes it.
  virtual void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> /* frame_transformer */) {}

  // What the remote description negotiated for this receiver.
  virtual RtpParameters GetParameters() const = 0;
  // Receive parameters cannot be changed; false.
  virtual bool SetParameters(const RtpParameters& parameters) = 0;

  // Null unregisters; once this returns, the observer it replaced is never called again. An observer set
  // after the first packet is told at once.
  virtual void SetObserver(RtpReceiverObserverInterface* observer) = 0;

 protected:
  ~RtpReceiverInterface() override = default;
};

}  // namespace webrtc

#endif  // API_RTP_RECEIVER_INTERFACE_H_
