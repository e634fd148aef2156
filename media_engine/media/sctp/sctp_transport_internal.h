// What the data channels hold of the transport under them: the standard SCTP association (SctpTransport) or
// the library's own data transport (TmxSctpTransport). Every method and signal runs on the network thread.
#ifndef MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_
#define MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class PacketTransportInternal;
}

namespace cricket {

// The port both ends use on the SCTP association (the SDP's sctp-port default).
constexpr int kSctpDefaultPort = 5000;
// Largest message we send or accept unless the SDP says less.
constexpr int kSctpDefaultMaxMessageSize = 256 * 1024;
// Streams we ask for in INIT, in each direction; ids run 0..1023.
constexpr int kMaxSctpStreams = 1024;
constexpr int kMaxSctpSid = kMaxSctpStreams - 1;
constexpr int kMinSctpSid = 0;
// A sid that has not been chosen yet.
constexpr int kSctpInvalidSid = -1;

// Payload protocol identifiers on the data channel streams.
enum class SctpPpid : uint32_t {
  kNone = 0,
  kDcep = 50,
  kText = 51,
  kBinaryPartial = 52,  // Deprecated fragment of a binary message: read as a binary message.
  kBinary = 53,
  kTextPartial = 54,  // Deprecated fragment of a text message: read as a text message.
  kTextEmpty = 56,
  kBinaryEmpty = 57,
};

enum DataMessageType {
  DMT_NONE = 0,
  DMT_CONTROL = 1,
  DMT_BINARY = 2,
  DMT_TEXT = 3,
};

struct SendDataParams {
  int sid = kSctpInvalidSid;
  DataMessageType type = DMT_TEXT;
  bool ordered = true;
  // At most one of the two limits applies; -1 means reliable in that respect.
  int max_rtx_count = -1;
  int max_rtx_ms = -1;
};

struct ReceiveDataParams {
  int sid = kSctpInvalidSid;
  DataMessageType type = DMT_TEXT;
  // The transport sequence number of the (last fragment of the) message.
  uint32_t seq_num = 0;
  // The sender's millisecond stamp of the message, where the transport carries one (0 otherwise).
  uint32_t timestamp = 0;
};

enum SendDataResult { SDR_SUCCESS, SDR_ERROR, SDR_BLOCK };

class SctpTransportInternal : public sigslot::has_slots<> {
 public:
  ~SctpTransportInternal() override = default;

  virtual void SetDtlsTransport(rtc::PacketTransportInternal* transport) = 0;
  virtual bool Start(int local_port, int remote_port, int max_message_size) = 0;
  virtual bool OpenStream(int sid) = 0;
  // Starts closing `sid`; SignalClosingProcedureComplete(sid) follows.
  virtual bool ResetStream(int sid) = 0;
  virtual bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                        SendDataResult* result = nullptr) = 0;
  virtual bool ReadyToSendData() const = 0;
  virtual int max_message_size() const = 0;
  virtual std::optional<int> max_outbound_streams() const = 0;
  virtual std::optional<int> max_inbound_streams() const = 0;
  virtual void set_debug_name_for_testing(const char* name) { (void)name; }
  // Largest message received whole; larger ones are dropped.
  virtual void set_max_inbound_message_size(size_t size) { (void)size; }
  // Whether Start has run: a transport that started is never replaced by another kind.
  virtual bool started() const = 0;

  sigslot::signal0<> SignalReadyToSendData;
  sigslot::signal0<> SignalAssociationChangeCommunicationUp;
  sigslot::signal2<const ReceiveDataParams&, const rtc::CopyOnWriteBuffer&> SignalDataReceived;
  // The peer reset its outgoing stream `sid` before we asked to close it.
  sigslot::signal1<int> SignalClosingProcedureStartedRemotely;
  // Both directions of `sid` are reset; the sid can be used again.
  sigslot::signal1<int> SignalClosingProcedureComplete;
  // The association went away (abort, lost, or shutdown by the peer).
  sigslot::signal0<> SignalClosedAbruptly;
};

}  // namespace cricket

#endif  // MEDIA_SCTP_SCTP_TRANSPORT_INTERNAL_H_
