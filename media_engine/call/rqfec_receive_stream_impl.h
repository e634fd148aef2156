// webrtc::RQfecReceiveStreamImpl: the call's stream of one RQ-FEC SSRC (see call/fec_receive_stream.h).
#ifndef CALL_RQFEC_RECEIVE_STREAM_IMPL_H_
#define CALL_RQFEC_RECEIVE_STREAM_IMPL_H_

#include "call/fec_receive_stream.h"
#include "modules/rtp_rtcp/source/rqfec_receiver.h"

namespace webrtc {

// Binds the shared FecReceiveStreamImpl template to RqFecReceiver and the RQfecReceiveStream
// interface; counting and registration come from the template, and the constructor here takes the
// template's arguments except its Texts.
class RQfecReceiveStreamImpl : public FecReceiveStreamImpl<RqFecReceiver, RQfecReceiveStream> {
 public:
  RQfecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                         const Config& config, RecoveredPacketReceiver* recovered_packet_receiver,
                         RtcpRttStats* rtt_stats, ProcessThread* process_thread);
};

}  // namespace webrtc

#endif  // CALL_RQFEC_RECEIVE_STREAM_IMPL_H_
