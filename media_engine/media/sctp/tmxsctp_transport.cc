/*
 * Carries data channel messages over a TMXSctp::Handler, whose packets travel through a DTLS
 * packet transport. SendData gives messages to the handler and its packets leave through
 * SendPacket; incoming packets enter at OnPacketRead and return as messages through OnRecvData.
 * The handler exists from Start on and connects once the transport has also been seen writable,
 * whichever happens first. A repeating timer message drives the handler, then settles what waits
 * on acknowledgements: the delay report, pending closes and a blocked sender. There are no locks,
 * so sending, resetting, swapping the transport and destruction must happen on the network thread.
 */
#include "media/sctp/tmxsctp_transport.h"

#include <string>

#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_message.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace cricket {
namespace {
constexpr uint32_t kTickMessage = 1;
// Finished closes and freed cache space are noticed on a tick, so their signals can trail the
// acknowledgement by about this long.
constexpr int kTickMs = 20;
// The data channel protocol's open message (its first byte); its second is the channel type.
constexpr uint8_t kDataChannelOpenMessage = 0x03;
}  // namespace

// Signals are connected before Start so that early writability is remembered in writable_seen_.
// The two config flags are read once here and stay fixed for the transport's life.
TmxSctpTransport::TmxSctpTransport(rtc::Thread* network_thread, rtc::PacketTransportInternal* transport)
    : network_thread_(network_thread),
      transport_(transport),
      weak_tick_(ZRtcGlobalConfig::Instance()->tmxsctp_ticket_weak),
      signal_trace_(ZRtcGlobalConfig::Instance()->tmxsctp_log_signal_trace) {
  RTC_DCHECK(network_thread_);
  ConnectTransportSignals();
}

TmxSctpTransport::~TmxSctpTransport() {
  RTC_DCHECK(network_thread_->IsCurrent());
  // A tick still queued would be delivered to a destroyed object; before Start none has been
  // posted.
  if (started_) network_thread_->Clear(this);
  DisconnectTransportSignals();
  if (handler_) handler_->Detach();
  handler_.reset();
}

void TmxSctpTransport::ConnectTransportSignals() {
  if (!transport_) return;
  transport_->SignalWritableState.connect(this, &TmxSctpTransport::OnWritableState);
  transport_->SignalReadPacket.connect(this, &TmxSctpTransport::OnPacketRead);
}

void TmxSctpTransport::DisconnectTransportSignals() {
  if (!transport_) return;
  transport_->SignalWritableState.disconnect(this);
  transport_->SignalReadPacket.disconnect(this);
}

void TmxSctpTransport::SetDtlsTransport(rtc::PacketTransportInternal* transport) {
  RTC_DCHECK(network_thread_->IsCurrent());
  // Must come before the assignment, because it disconnects from whatever transport_ points at.
  DisconnectTransportSignals();
  transport_ = transport;
  ConnectTransportSignals();
  // The new transport may already be writable and have no change left to signal, so its state is
  // read directly.
  if (transport_) OnWritableState(transport_);
}

bool TmxSctpTransport::Start(int, int, int) {
  // A repeated call must not replace the handler or start a second chain of ticks.
  if (started_) return true;
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    handler_ = std::make_unique<TMXSctp::Handler>(this);
    if (writable_seen_) handler_->ConnectRemote();
    started_ = true;
  });
  // Covers a transport that was writable before the constructor connected to it, whose signal was
  // therefore missed.
  if (!writable_seen_ && transport_) {
    network_thread_->Invoke<void>(RTC_FROM_HERE, [this] { OnWritableState(transport_); });
  }
  // Starts the tick chain; from here on OnMessage posts the next tick itself.
  network_thread_->PostDelayed(RTC_FROM_HERE, weak_tick_ ? 100 : kTickMs, this, kTickMessage);
  return true;
}

// Nothing to prepare: SendData settles a stream's order and reliability when the sid has no
// session yet.
bool TmxSctpTransport::OpenStream(int) { return true; }

bool TmxSctpTransport::ResetStream(int sid) {
  RTC_DCHECK(network_thread_->IsCurrent());
  // The close is finished by CompleteResets on a later tick. Being a set, it reports a sid reset
  // twice before then just once.
  closing_sids_.insert(sid);
  return true;
}

bool TmxSctpTransport::SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                                SendDataResult* result) {
  RTC_DCHECK(network_thread_->IsCurrent());
  SendDataResult ignored;
  if (!result) result = &ignored;
  if (!handler_) {
    *result = SDR_ERROR;
    return false;
  }
  bool ordered = params.ordered;
  // A negative limit means no limit, so a max_rtx_count of 0 already makes the message unreliable.
  bool reliable = params.max_rtx_count < 0 && params.max_rtx_ms < 0;
  // A stream has one configuration, the data channel's. The channel sends its opening messages (and what
  // precedes the peer's acknowledgement) ordered and reliable whatever it is: the open message's channel
  // type configures a new stream, and every message goes with its stream's configuration. The stream's
  // opening handshake already keeps what follows the open message behind it.
  const TMXSctp::Session* stream = params.sid >= 0 ? handler_->session(static_cast<uint32_t>(params.sid)) : nullptr;
  if (stream) {
    ordered = stream->ordered();
    reliable = stream->reliable();
  } else if (params.type == DMT_CONTROL && payload.size() >= 2 && payload.cdata()[0] == kDataChannelOpenMessage) {
    const uint8_t channel_type = payload.cdata()[1];
    // The top bit means unordered and the remaining bits a partial reliability kind: 0x81 gives
    // ordered false and reliable false, 0x80 gives ordered false and reliable true.
    ordered = (channel_type & 0x80) == 0;
    reliable = (channel_type & 0x7F) == 0;
  }
  uint16_t first = 0;
  if (params.sid < 0 ||
      !handler_->Send(static_cast<uint32_t>(params.sid), params.type, ordered, reliable, payload.cdata(),
                      payload.size(), &first)) {
    // Remembered only when the stream cannot queue, so that the tick which finds room for it again
    // signals ready-to-send.
    if (params.sid >= 0 && !handler_->CanQueue(static_cast<uint32_t>(params.sid))) blocked_sid_ = params.sid;
    *result = SDR_BLOCK;
    return false;
  }
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[TmxSCTP] " << debug_name_ << " Send Sid:" << params.sid << " Size:" << payload.size()
                     << " Success Seq:" << first;
  }
  *result = SDR_SUCCESS;
  return true;
}

void TmxSctpTransport::SendPacket(const uint8_t* data, size_t length) {
  send_buffer_.assign(data, data + length);
  // The packet is dropped without telling the handler; nothing in this class keeps it for another
  // try.
  if (!transport_ || !transport_->writable()) return;
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kSctp;
  transport_->SendPacket(reinterpret_cast<const char*>(send_buffer_.data()), send_buffer_.size(), options, 0);
}

void TmxSctpTransport::OnRecvData(uint32_t sid, const uint8_t* data, size_t length,
                                  const TMXSctp::RecvParams& params) {
  ReceiveDataParams receive;
  receive.sid = static_cast<int>(sid);
  receive.type = static_cast<DataMessageType>(params.type);
  receive.seq_num = params.seq;
  receive.timestamp = params.ts;
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[TmxSCTP] " << debug_name_ << " Recv Sid:" << sid << " Size:" << length
                     << " Success Seq:" << params.seq;
  }
  // The buffer takes its own copy, so receivers may keep the message after the handler reuses its
  // memory.
  SignalDataReceived(receive, rtc::CopyOnWriteBuffer(data, length));
}

void TmxSctpTransport::OnRemoteRecvSuccess(uint32_t sid, uint16_t first_seq, uint16_t last_seq, int64_t delay_ms) {
  // The first delay of a window replaces largest outright. Delays of 30 and 50 ms leave count 2,
  // total 80 and largest 50.
  if (delivery_.count == 0 || delay_ms > delivery_.largest) delivery_.largest = delay_ms;
  ++delivery_.count;
  delivery_.total += delay_ms;
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[TmxSCTP] " << debug_name_ << " Send Remote Recv Success Sid:" << sid << " Seq:" << first_seq
                     << "-" << last_seq << " Delay:" << delay_ms;
  }
}

void TmxSctpTransport::OnConnected(TMXSctp::Handler*) {
  if (ready_) return;
  // Set before the signals fire, so a slot that asks ReadyToSendData gets true. It is never
  // cleared, which keeps both signals to one firing per transport.
  ready_ = true;
  SignalReadyToSendData();
  SignalAssociationChangeCommunicationUp();
}

TMXSctp::HandlerSettings TmxSctpTransport::GetSettings() {
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  TMXSctp::HandlerSettings settings;
  settings.cc_kind = 0;
  // 10 MiB, or 40 messages of the largest size, 262144 bytes.
  settings.send_cache_limit = 0xA00000;
  settings.debug_log = config->tmxsctp_open_debug_log;
  settings.weak_tick = weak_tick_;
  settings.timeout_retrans = config->tmxsctp_enable_time_out_retrans;
  settings.extra_resend = static_cast<uint32_t>(config->tmxsctp_retrans_resend_time);
  return settings;
}

// Acts on the first writable state only. Without a handler it just records the fact and Start
// calls ConnectRemote, so the handler is told once in either order.
void TmxSctpTransport::OnWritableState(rtc::PacketTransportInternal* transport) {
  if (writable_seen_ || !transport || !transport->writable()) return;
  writable_seen_ = true;
  if (handler_) handler_->ConnectRemote();
}

void TmxSctpTransport::OnPacketRead(rtc::PacketTransportInternal*, const char* data, size_t len, const int64_t&,
                                    int flags) {
  // Packets flagged as SRTP bypass are not DTLS application data and must not reach the handler's
  // parser.
  if (flags & rtc::PF_SRTP_BYPASS) return;
  if (handler_) handler_->OnPacket(reinterpret_cast<const uint8_t*>(data), len);
}

void TmxSctpTransport::ReportDelivery(int64_t now) {
  // The window closes on the first tick more than 5000 ms (15000 with weak_tick_) after the last
  // one. last_report_ starts at 0, so the first window normally closes on the first tick.
  if (last_report_ + (weak_tick_ ? 15000 : 5000) >= now) return;
  if (delivery_.count > 0) {
    const int64_t mean = delivery_.total / delivery_.count;
    RTC_LOG(LS_INFO) << "[TmxSCTP] " << debug_name_ << " Signal AvgDelay:" << mean << " Size:" << delivery_.count
                     << " TotalDelay:" << delivery_.total;
    // With delays of 30 and 50 ms the second argument is 40 and the third is 40-50|2: mean,
    // largest, count.
    std::vector<std::string> args = {"100009", std::to_string(mean),
                                     std::to_string(mean) + "-" + std::to_string(delivery_.largest) + "|" +
                                         std::to_string(delivery_.count),
                                     "1004"};
    callGlobalEventReportCallback("rtcEvent", 0, args);
  }
  // An empty window is closed as well, so a later report does not cover the idle time before it.
  last_report_ = now;
  delivery_ = {};
}

void TmxSctpTransport::CompleteResets() {
  for (auto it = closing_sids_.begin(); it != closing_sids_.end();) {
    const int sid = *it;
    if (!handler_->SendIdle(static_cast<uint32_t>(sid))) {
      ++it;
      continue;
    }
    // Erased before the signal, so a slot that resets the same sid again adds a fresh entry
    // instead of losing it.
    it = closing_sids_.erase(it);
    SignalClosingProcedureComplete(sid);
  }
}

void TmxSctpTransport::OnMessage(rtc::Message* msg) {
  if (msg->message_id != kTickMessage || !handler_) return;
  const int64_t now = rtc::TimeMillis();
  // Runs first, so the checks below see the handler's state after its timer work.
  handler_->OnTimer();
  ReportDelivery(now);
  CompleteResets();
  if (blocked_sid_ && handler_->CanQueue(static_cast<uint32_t>(*blocked_sid_))) {
    // Cleared before signalling: a slot may send at once, be refused again and set blocked_sid_
    // anew, which a later reset would wipe out.
    blocked_sid_.reset();
    SignalReadyToSendData();
  }
  if (started_) network_thread_->PostDelayed(RTC_FROM_HERE, kTickMs, this, kTickMessage);
}

}  // namespace cricket
