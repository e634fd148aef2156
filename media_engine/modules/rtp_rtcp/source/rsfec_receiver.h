// webrtc::RSfecReceiver: the receiving end of RS-FEC for one video stream. Its receive stream gives it the
// FEC SSRC's packets and, through the video receive stream's secondary sinks, the protected SSRC's (restored
// ones included); restored packets go to the call. A packet restored by FEC that comes back is dropped, fed
// again up to a limit, or fed again later through the worker thread's queue. Worker thread only; no lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RSFEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RSFEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread_message.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace RSFEC {

// A received packet waiting for its second pass through the engine.
class FECReDecodeMessage : public rtc::MessageData {
 public:
  explicit FECReDecodeMessage(const webrtc::RtpPacketReceived& packet) : packet(packet) {}
  webrtc::RtpPacketReceived packet;
};

// Restored packets of one FEC receiver waiting for their second pass on its worker thread: the thread current
// when the first one was posted, whose queue runs them through the receiver (the handler). What is still queued
// goes with the queue. Worker thread only.
class ReDecodeQueue {
 public:
  explicit ReDecodeQueue(rtc::MessageHandler* handler) : handler_(handler) {}
  ~ReDecodeQueue();
  ReDecodeQueue(const ReDecodeQueue&) = delete;
  ReDecodeQueue& operator=(const ReDecodeQueue&) = delete;

  // False (the packet dropped) when no thread is current.
  bool Post(const webrtc::RtpPacketReceived& packet);
  // The packet a message of this queue carries (it leaves the message); null for none.
  std::unique_ptr<FECReDecodeMessage> Take(rtc::Message* message) const;

 private:
  rtc::MessageHandler* const handler_;
  rtc::Thread* thread_ = nullptr;
};

}  // namespace RSFEC

namespace webrtc {

class RSfecReceiver : public RSFEC::RSFec::Listener, public rtc::MessageHandler {
 public:
  RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc, RecoveredPacketReceiver* recovered_receiver);
  ~RSfecReceiver() override;

  void OnRtpPacket(const RtpPacketReceived& packet);
  // RSFEC::RSFec::Listener.
  void OnRecoveredPacket(const uint8_t* data, size_t length) override;
  // rtc::MessageHandler: a posted second pass.
  void OnMessage(rtc::Message* message) override;

 private:
  void OnRtpPacketInternal(const RtpPacketReceived& packet, bool redecode);

  const bool smart_;
  const bool repost_;
  const int limit_;
  int consecutive_ = 0;
  RSFEC::RSFec engine_;
  RecoveredPacketReceiver* const recovered_receiver_;
  // Last: its queued packets go first.
  RSFEC::ReDecodeQueue redecode_{this};
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RSFEC_RECEIVER_H_
