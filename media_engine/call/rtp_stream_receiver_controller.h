// The call's receive-side demultiplexer: streams register their SSRC, the call feeds packets in. Thread-safe.
#ifndef CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
#define CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_

#include <cstdint>
#include <memory>

#include "call/rtp_demuxer.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class RtpPacketReceived;

class RtpStreamReceiverController : public RtpStreamReceiverControllerInterface {
 public:
  RtpStreamReceiverController();
  ~RtpStreamReceiverController() override;

  std::unique_ptr<RtpStreamReceiverInterface> CreateReceiver(uint32_t ssrc, RtpPacketSinkInterface* sink) override;

  // False when no stream takes the packet. Sinks run under the controller's lock: they must not create or
  // destroy receivers from OnRtpPacket.
  bool OnRtpPacket(const RtpPacketReceived& packet);
  // A packet rebuilt from FEC or RTX, routed the same way.
  void OnRecoveredPacket(const RtpPacketReceived& packet);

 private:
  class Receiver : public RtpStreamReceiverInterface {
   public:
    Receiver(RtpStreamReceiverController* controller, uint32_t ssrc, RtpPacketSinkInterface* sink);
    ~Receiver() override;

   private:
    RtpStreamReceiverController* const controller_;
    RtpPacketSinkInterface* const sink_;
    bool registered_;
  };

  bool AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink);
  bool RemoveSink(const RtpPacketSinkInterface* sink);

  Mutex lock_;
  RtpDemuxer demuxer_;
};

}  // namespace webrtc

#endif  // CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
