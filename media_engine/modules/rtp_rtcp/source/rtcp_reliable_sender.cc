/*
 * Keeps one outgoing and one incoming record per payload type. AddPayload() numbers a payload and
 * stores it as pending; CollectDue(), polled with the current time, turns pending payloads and
 * owed acknowledgements into packets. OnReceived() passes arrivals to OnPacket(), which notes the
 * acknowledgement and calls the monitors, or to OnAck(), which clears the pending payload. Nothing
 * is transmitted here: the caller has to send what CollectDue() returns.
 */
#include "modules/rtp_rtcp/source/rtcp_reliable_sender.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace webrtc {

constexpr int RtcpReliableSender::kInitialRttMs;

namespace {
int TypeNumber(rtcp::RTCPReliableType type) { return static_cast<int>(type); }
}  // namespace

// Equal low halves count as newer because OnPacket() has already handled identical numbers, so
// 65541 after 5 passes. Otherwise the 16-bit distance decides: 6 after 5 gives 65535, which is
// newer, and 3 after 5 gives 2, which is old.
bool RtcpReliableSender::IsNewer(uint32_t seq, uint32_t last) {
  const uint16_t s = static_cast<uint16_t>(seq);
  const uint16_t l = static_cast<uint16_t>(last);
  return s == l || static_cast<uint16_t>(l - s) > 0x8000;
}

void RtcpReliableSender::RegisterMonitor(ReliableRTCPMonitor* monitor) {
  if (!monitor || monitors_.count(monitor)) return;
  monitors_[monitor] = monitor->ReliableRTCPTypes();
}

void RtcpReliableSender::AddPayload(rtcp::RTCPReliableType type, rtc::ArrayView<const uint8_t> payload) {
  // Creates the record on first use, so each type starts at sequence 0. last_sent_ms is kept when
  // a payload is replaced, so the new one waits for the rest of the current interval.
  Outgoing& entry = outgoing_[type];
  const uint32_t seq = entry.next_sequence++;
  entry.pending = std::make_unique<rtcp::RTCPReliablePacket>(seq, type, payload);
  entry.pending->SetSenderSsrc(ssrc_);
  RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Add Type:" << TypeNumber(type) << " Seq:" << seq;
}

std::vector<std::unique_ptr<rtcp::RtcpPacket>> RtcpReliableSender::CollectDue(int64_t now_ms) {
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> due;
  const double repeat_ms = 1.2 * rtt_ms_;
  for (auto& [type, entry] : outgoing_) {
    // The comparison is strict: at a round trip of 100 ms, a payload sent at 1000 is not due at
    // 1120 but is at 1121.
    if (!entry.pending || !(now_ms > entry.last_sent_ms + repeat_ms)) continue;
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << (entry.sent_once ? " ReSend Type:" : " Send Type:")
                        << TypeNumber(type) << " Seq:" << entry.pending->sequence();
    // The packet stays pending: the copy goes out.
    auto copy = std::make_unique<rtcp::RTCPReliablePacket>(*entry.pending);
    // The SSRC may have changed through SetSsrc() since the payload was queued, so the copy gets
    // the current one.
    copy->SetSenderSsrc(ssrc_);
    due.push_back(std::move(copy));
    entry.last_sent_ms = now_ms;
    entry.sent_once = true;
  }
  for (auto& [type, entry] : incoming_) {
    if (!entry.ack_pending || !entry.ack) continue;
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Send ACK Type:" << TypeNumber(type)
                        << " Seq:" << entry.ack->sequence();
    due.push_back(std::make_unique<rtcp::RTCPReliableAck>(*entry.ack));
    // Only the flag is cleared. The acknowledgement itself is kept so that a repeat of the same
    // packet can have it sent again.
    entry.ack_pending = false;
  }
  return due;
}

void RtcpReliableSender::OnReceived(uint32_t key, const std::vector<rtcp::RTCPReliablePacket>& packets,
                                    const std::vector<rtcp::RTCPReliableAck>& acks) {
  for (const auto& packet : packets) {
    if (packet.sender_ssrc() == key) OnPacket(packet);
  }
  for (const auto& ack : acks) {
    if (ack.sender_ssrc() == key) OnAck(ack);
  }
}

void RtcpReliableSender::OnPacket(const rtcp::RTCPReliablePacket& packet) {
  const rtcp::RTCPReliableType type = packet.type();
  const uint32_t seq = packet.sequence();
  Incoming& entry = incoming_[type];
  // A repeat suggests that our acknowledgement was lost, so it is owed again, but the monitors are
  // not called twice.
  if (entry.has_last && seq == entry.last) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Repeat Seq:" << seq << " Send Ack";
    entry.ack_pending = true;
    return;
  }
  if (entry.has_last && !IsNewer(seq, entry.last)) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Old Seq:" << seq
                        << " Need:" << entry.last + 1 << " Ignore It";
    return;
  }
  entry.ack_pending = true;
  entry.ack = std::make_unique<rtcp::RTCPReliableAck>(seq, type);
  entry.ack->SetSenderSsrc(ssrc_);
  entry.has_last = true;
  entry.last = seq;
  const rtc::CopyOnWriteBuffer payload(packet.payload().data(), packet.payload().size());
  for (const auto& [monitor, types] : monitors_) {
    if (std::find(types.begin(), types.end(), type) != types.end()) monitor->OnReliableRTCP(type, payload);
  }
}

void RtcpReliableSender::OnAck(const rtcp::RTCPReliableAck& ack) {
  auto it = outgoing_.find(ack.type());
  if (it == outgoing_.end()) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Recv Unknow Type:" << TypeNumber(ack.type());
    return;
  }
  Outgoing& entry = it->second;
  if (!entry.pending) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Error Ack Seq:" << ack.sequence() << " No Packet";
    return;
  }
  // Only an exact match clears the payload. A late acknowledgement of 0 must not stop the repeats
  // of 1, which has replaced it.
  if (entry.pending->sequence() != ack.sequence()) {
    RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Error Ack Seq:" << ack.sequence()
                        << " LastSeq:" << entry.pending->sequence();
    return;
  }
  RTC_LOG(LS_VERBOSE) << "[ReliableRTCP] ssrc:" << ssrc_ << " Ack Seq:" << ack.sequence();
  entry.pending.reset();
}

}  // namespace webrtc
