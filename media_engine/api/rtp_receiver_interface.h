// The receiving half of a transceiver: the remote track and the streams the remote description put it in.
#ifndef API_RTP_RECEIVER_INTERFACE_H_
#define API_RTP_RECEIVER_INTERFACE_H_

#include <string>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class RtpReceiverObserverInterface {
 public:
  // The first RTP packet of this receiver arrived; called once, on the signaling thread.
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

  // Every received frame passes through `frame_transformer` before decoding. Null removes it.
  virtual void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> /* frame_transformer */) {}

  // What the remote description negotiated for this receiver.
  virtual RtpParameters GetParameters() const = 0;
  // Receive parameters cannot be changed; false.
  virtual bool SetParameters(const RtpParameters& parameters) = 0;

  // Null unregisters. An observer set after the first packet is told at once.
  virtual void SetObserver(RtpReceiverObserverInterface* observer) = 0;

 protected:
  ~RtpReceiverInterface() override = default;
};

}  // namespace webrtc

#endif  // API_RTP_RECEIVER_INTERFACE_H_
