// webrtc::RSfecReceiveStreamImpl: the call's stream of one RS-FEC SSRC (see call/fec_receive_stream.h).
#ifndef CALL_RSFEC_RECEIVE_STREAM_IMPL_H_
#define CALL_RSFEC_RECEIVE_STREAM_IMPL_H_

#include "call/fec_receive_stream.h"
#include "modules/rtp_rtcp/source/rsfec_receiver.h"

namespace webrtc {

// Binds the shared FecReceiveStreamImpl template to RSfecReceiver and the RSfecReceiveStream
// interface; counting and registration come from the template, and the constructor here takes the
// template's arguments except its Texts.
class RSfecReceiveStreamImpl : public FecReceiveStreamImpl<RSfecReceiver, RSfecReceiveStream> {
 public:
  RSfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                         const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                         RtcpRttStats* rtt_stats, ProcessThread* process_thread);
};

}  // namespace webrtc

#endif  // CALL_RSFEC_RECEIVE_STREAM_IMPL_H_
