// The data channels' transport over the library's own protocol (TMXSctp::Handler) instead of SCTP: same
// interface and signals as SctpTransport, packets as DTLS application data. It ticks the handler every 20 ms
// on the network thread and reports the mean delivery delay of acknowledged messages as event 100009.
//
// The protocol has no stream reset: ResetStream completes the local close once everything sent on the
// stream is acknowledged, and the peer is never told (its side of the channel stays open).
#ifndef MEDIA_SCTP_TMXSCTP_TRANSPORT_H_
#define MEDIA_SCTP_TMXSCTP_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/sctp/sctp_transport_internal.h"
#include "media/sctp/tmxsctp/tmxsctp.h"
#include "rtc_base/message_handler.h"

namespace rtc {
class Thread;
}

namespace cricket {

constexpr int kTmxSctpMaxMessageSize = 0x40000;

class TmxSctpTransport : public SctpTransportInternal, public rtc::MessageHandler, public TMXSctp::HandlerListener {
 public:
  TmxSctpTransport(rtc::Thread* network_thread, rtc::PacketTransportInternal* transport);
  ~TmxSctpTransport() override;

  void SetDtlsTransport(rtc::PacketTransportInternal* transport) override;
  bool Start(int local_port, int remote_port, int max_message_size) override;
  bool OpenStream(int sid) override;
  bool ResetStream(int sid) override;
  bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                SendDataResult* result = nullptr) override;
  bool ReadyToSendData() const override { return ready_; }
  int max_message_size() const override { return kTmxSctpMaxMessageSize; }
  std::optional<int> max_outbound_streams() const override { return std::nullopt; }
  std::optional<int> max_inbound_streams() const override { return std::nullopt; }
  void set_debug_name_for_testing(const char* name) override { debug_name_ = name ? name : ""; }
  bool started() const override { return started_; }

  // TMXSctp::HandlerListener
  void SendPacket(const uint8_t* data, size_t length) override;
  void OnRecvData(uint32_t sid, const uint8_t* data, size_t length, const TMXSctp::RecvParams& params) override;
  void OnRemoteRecvSuccess(uint32_t sid, uint16_t first_seq, uint16_t last_seq, int64_t delay_ms) override;
  void OnConnected(TMXSctp::Handler* handler) override;
  TMXSctp::HandlerSettings GetSettings() override;

  void OnMessage(rtc::Message* msg) override;

  const TMXSctp::Handler* handler_for_testing() const { return handler_.get(); }

 private:
  void ConnectTransportSignals();
  void DisconnectTransportSignals();
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnPacketRead(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                    const int64_t& packet_time_us, int flags);
  void ReportDelivery(int64_t now);
  void CompleteResets();

  rtc::Thread* const network_thread_;
  rtc::PacketTransportInternal* transport_ = nullptr;
  std::unique_ptr<TMXSctp::Handler> handler_;
  bool ready_ = false;
  bool started_ = false;
  bool writable_seen_ = false;
  const bool weak_tick_;
  const bool signal_trace_;
  // A send was refused for a full cache: ready-to-send fires again once the stream has room.
  std::optional<int> blocked_sid_;
  std::set<int> closing_sids_;
  struct DeliveryWindow {
    int64_t count = 0;
    int64_t total = 0;
    int64_t largest = 0;
  } delivery_;
  int64_t last_report_ = 0;
  std::vector<uint8_t> send_buffer_;
  std::string debug_name_;
};

}  // namespace cricket

#endif  // MEDIA_SCTP_TMXSCTP_TRANSPORT_H_
