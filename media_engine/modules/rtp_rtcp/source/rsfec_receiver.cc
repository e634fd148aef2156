/*
 * Feeds received packets to the RS engine and passes what it restores to the recovered-packet
 * receiver. Packets that were themselves restored by FEC take a path of their own: dropped, fed up
 * to a limit in a row, or posted to the current thread and fed when the message runs. The global
 * settings are read once, at construction.
 */
#include "modules/rtp_rtcp/source/rsfec_receiver.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_config.h"

namespace RSFEC {

// Clear hands the messages over instead of freeing their data, so it is deleted here. Messages
// left in the thread's queue would reach a handler that no longer exists.
ReDecodeQueue::~ReDecodeQueue() {
  if (!thread_) return;
  rtc::MessageList removed;
  thread_->Clear(handler_, rtc::MQID_ANY, &removed);
  for (rtc::Message& message : removed) delete message.pdata;
}

bool ReDecodeQueue::Post(const webrtc::RtpPacketReceived& packet) {
  if (!thread_) thread_ = rtc::Thread::Current();
  if (!thread_) return false;
  thread_->Post(RTC_FROM_HERE, handler_, 0, new FECReDecodeMessage(packet));
  return true;
}

std::unique_ptr<FECReDecodeMessage> ReDecodeQueue::Take(rtc::Message* message) const {
  RTC_DCHECK(thread_) << "worker_thread";
  std::unique_ptr<FECReDecodeMessage> data(static_cast<FECReDecodeMessage*>(message->pdata));
  // Ownership moves to the caller, so the packet is freed once and the message keeps no dangling
  // pointer.
  message->pdata = nullptr;
  return data;
}

}  // namespace RSFEC

namespace webrtc {

RSfecReceiver::RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                             RecoveredPacketReceiver* recovered_receiver)
    : smart_(ZRtcGlobalConfig::Instance()->enable_smart_fec > 0),
      repost_(ZRtcGlobalConfig::Instance()->audio_fec_decode_repost_it_ex),
      limit_(static_cast<int>(ZRtcGlobalConfig::Instance()->audio_fec_decode_fec_recover_count)),
      engine_(1, smart_ ? 1 : 0, protected_media_ssrc, fec_ssrc),
      recovered_receiver_(recovered_receiver) {
  engine_.SetListener(this);
}

RSfecReceiver::~RSfecReceiver() = default;

void RSfecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  if (!smart_ && packet.recovery_type() == RtpPacketReceived::kRecoveredByFec) return;
  OnRtpPacketInternal(packet, /*redecode=*/false);
}

void RSfecReceiver::OnRtpPacketInternal(const RtpPacketReceived& packet, bool redecode) {
  if (packet.recovery_type() == RtpPacketReceived::kRecoveredByFec) {
    if (!repost_) {
      // With a limit of 5 the counter reads 0 to 4 for the first five packets in a row, and the
      // sixth finds 5 and is dropped. Any packet not restored by FEC sets it back to 0.
      if (consecutive_++ >= limit_) {
        RTC_LOG(LS_VERBOSE) << "[RSFEC] Continue Decode More Than " << limit_ << " Time For Packet Ssrc:"
                            << packet.Ssrc() << " Ignore It";
        return;
      }
    } else if (!redecode) {
      // The second pass arrives with redecode set, which keeps it from being posted again.
      redecode_.Post(packet);
      return;
    }
  } else if (consecutive_ > 0) {
    consecutive_ = 0;
  }
  engine_.ReceivePacket(packet);
}

void RSfecReceiver::OnMessage(rtc::Message* message) {
  if (std::unique_ptr<RSFEC::FECReDecodeMessage> data = redecode_.Take(message))
    OnRtpPacketInternal(data->packet, /*redecode=*/true);
}

void RSfecReceiver::OnRecoveredPacket(const uint8_t* data, size_t length) {
  if (recovered_receiver_) recovered_receiver_->OnRecoveredVideoPacket(data, length);
}

}  // namespace webrtc
