// cricket::SctpTransport: one SCTP association (usrsctp) whose packets travel over an
// rtc::PacketTransportInternal — in production the DTLS transport. usrsctp runs in AF_CONN mode, so it never
// touches a real socket: outgoing packets come back to us through its output callback and incoming ones are
// fed in with usrsctp_conninput.
//
// Threads: every method and every signal runs on the network thread given at construction. usrsctp calls us
// from its own timer thread and from inside conninput; those callbacks only post to the network thread.
//
// Messages larger than the socket's send buffer are sent in fragments (explicit end-of-record): SendData accepts
// the whole message, keeps what did not fit and returns SDR_BLOCK for later messages until the rest is out;
// SignalReadyToSendData tells the caller when sending may go on.
#ifndef MEDIA_SCTP_SCTP_TRANSPORT_H_
#define MEDIA_SCTP_SCTP_TRANSPORT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/thread.h"

struct socket;
struct sctp_assoc_change;
struct sctp_stream_reset_event;

namespace rtc {
class PacketTransportInternal;
}

namespace cricket {

class SctpTransport : public SctpTransportInternal {
 public:
  // `transport` may be null and set later; it is not owned and must outlive this object or be replaced.
  // `optimize` selects the retransmission tuning the library is started with (sctp_tuning.h); the first
  // transport to open a socket in the process decides it for all until the last one closes.
  SctpTransport(rtc::Thread* network_thread, rtc::PacketTransportInternal* transport, bool optimize = false);
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;
  ~SctpTransport() override;

  void SetDtlsTransport(rtc::PacketTransportInternal* transport) override;

  // Opens the socket and, once the packet transport is writable, connects. Both ends call it; the
  // association forms from the simultaneous INITs. A second call with other ports fails (ports cannot
  // change on a live association); `max_message_size` may change and bounds SendData from then on.
  bool Start(int local_port, int remote_port, int max_message_size) override;

  // Makes `sid` usable for sending. False when it is out of range or already open.
  bool OpenStream(int sid) override;
  // Starts closing `sid`: resets our outgoing stream once what we hold for it is out.
  // SignalClosingProcedureComplete(sid) follows once both directions are reset.
  bool ResetStream(int sid) override;

  bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                SendDataResult* result = nullptr) override;
  // Whether SendData would be tried now (association up, nothing waiting).
  bool ReadyToSendData() const override;

  int max_message_size() const override { return max_message_size_; }
  bool started() const override { return started_; }
  // Streams the peer granted; known once the association is up.
  std::optional<int> max_outbound_streams() const override { return max_outbound_streams_; }
  std::optional<int> max_inbound_streams() const override { return max_inbound_streams_; }

  // Largest message received whole; larger ones are dropped (the reassembly would grow without bound).
  void set_max_inbound_message_size(size_t size) override { max_inbound_message_size_ = size; }

  // Testing: the registry id usrsctp knows this transport by.
  uintptr_t id_for_testing() const { return id_; }

 private:
  class UsrSctpWrapper;
  struct StreamStatus {
    // We asked to close it (ResetStream); otherwise the peer did.
    bool closure_initiated = false;
    bool outgoing_reset_requested = false;
    bool outgoing_reset_complete = false;
    bool incoming_reset_complete = false;
    bool need_outgoing_reset() const { return closure_initiated && !outgoing_reset_requested; }
    bool reset_complete() const { return outgoing_reset_complete && incoming_reset_complete; }
  };
  struct OutgoingMessage {
    SendDataParams params;
    uint32_t ppid = 0;
    rtc::CopyOnWriteBuffer payload;
    size_t offset = 0;
  };

  bool OpenSctpSocket();
  bool ConfigureSctpSocket();
  void CloseSctpSocket();
  bool Connect();
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnPacketRead(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                    const int64_t& packet_time_us, int flags);
  void OnClosed(rtc::PacketTransportInternal* transport);
  void ConnectTransportSignals();
  void DisconnectTransportSignals();

  // From usrsctp's callbacks, run on the network thread.
  void OnPacketFromSctpToNetwork(const rtc::CopyOnWriteBuffer& packet);
  void OnSocketEvents();
  void ReadFromSocket();
  void OnNotification(const uint8_t* data, size_t len);
  // One piece of a message as usrsctp hands it up; pieces are joined until the end of the record.
  void OnInboundData(const uint8_t* data, size_t n, int sid, uint32_t ppid, uint32_t tsn, bool end_of_record);
  void OnAssociationChange(const ::sctp_assoc_change& change);
  void OnStreamReset(const ::sctp_stream_reset_event& event, size_t len);
  void DeliverInbound(int sid, uint32_t ppid, uint32_t tsn, rtc::CopyOnWriteBuffer payload);

  // Sends what of the held fragment fits; true when the whole message is out.
  bool SendMessageInternal(OutgoingMessage* message, int* error);
  bool SendQueuedStreamResets();
  void MaybeSignalReadyToSend();
  bool IsSidOpen(int sid) const;

  rtc::Thread* const network_thread_;
  rtc::PacketTransportInternal* transport_ = nullptr;
  const uintptr_t id_;
  struct socket* sock_ = nullptr;
  const bool optimize_;
  bool started_ = false;
  // Inside usrsctp_close on the network thread; read by the output callback under the registry lock.
  std::atomic<bool> closing_{false};
  bool connect_called_ = false;
  bool ready_to_send_data_ = false;
  bool association_up_ = false;
  std::atomic<bool> socket_event_pending_{false};  // Set by usrsctp's upcall from any thread.
  int local_port_ = kSctpDefaultPort;
  int remote_port_ = kSctpDefaultPort;
  int max_message_size_ = kSctpDefaultMaxMessageSize;
  size_t max_inbound_message_size_ = kSctpDefaultMaxMessageSize;
  std::optional<int> max_outbound_streams_;
  std::optional<int> max_inbound_streams_;

  std::map<int, StreamStatus> stream_status_by_sid_;
  std::optional<OutgoingMessage> partial_outgoing_message_;

  std::vector<uint8_t> read_buffer_;
  // Reassembly of a message that usrsctp hands over in fragments.
  rtc::CopyOnWriteBuffer partial_incoming_message_;
  int partial_incoming_sid_ = kSctpInvalidSid;
  uint32_t partial_incoming_ppid_ = 0;
  bool partial_incoming_overflow_ = false;

  friend class SctpTransportTestPeer;
};

}  // namespace cricket

#endif  // MEDIA_SCTP_SCTP_TRANSPORT_H_
