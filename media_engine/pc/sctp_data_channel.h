// webrtc::SctpDataChannel: a data channel on one SCTP stream. It runs on the signaling thread; its public
// methods may be called from any thread and hop there. It reaches the SCTP transport only through its
// provider (the DataChannelController), which hops on to the network thread.
//
// Life: connecting until the transport is up and, for a channel we open, the open message is out (then
// open; sending stays ordered until the peer acknowledges), or for a channel the peer opened, our
// acknowledgement is out. Close() (or the peer resetting the stream) moves it to closing; once what is
// buffered has gone and both directions of the stream are reset it is closed.
#ifndef PC_SCTP_DATA_CHANNEL_H_
#define PC_SCTP_DATA_CHANNEL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"

namespace webrtc {

class SctpDataChannel;

// What a channel needs of the transport underneath. Called on the signaling thread.
class SctpDataChannelProviderInterface {
 public:
  virtual bool SendData(const cricket::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                        cricket::SendDataResult* result) = 0;
  // The stream `sid` starts or ends carrying this channel; removing it resets the stream.
  virtual void AddSctpDataStream(int sid) = 0;
  virtual void RemoveSctpDataStream(int sid) = 0;
  virtual bool ReadyToSendData() const = 0;
  // Largest message the transport takes.
  virtual size_t max_message_size() const = 0;

 protected:
  virtual ~SctpDataChannelProviderInterface() = default;
};

// The init with who does the open handshake.
struct InternalDataChannelInit : public DataChannelInit {
  enum OpenHandshakeRole { kOpener, kAcker, kNone };
  InternalDataChannelInit() = default;
  explicit InternalDataChannelInit(const DataChannelInit& base);
  // kNone for negotiated channels; kAcker for channels the peer opened.
  OpenHandshakeRole open_handshake_role = kOpener;
};

// Hands out stream ids by DTLS role: the DTLS client takes even ids, the server odd ones, so both ends can
// open channels at once without picking the same stream.
class SctpSidAllocator {
 public:
  // The lowest free id of the role's parity; false when none is left.
  bool AllocateSid(rtc::SSLRole role, int* sid);
  // Takes a given id (negotiated channels, channels the peer opened). False when it is taken or invalid.
  bool ReserveSid(int sid);
  void ReleaseSid(int sid);
  bool IsSidAvailable(int sid) const;

 private:
  std::set<int> used_sids_;
};

class SctpDataChannel : public DataChannelInterface, public sigslot::has_slots<> {
 public:
  // Null when `config` is invalid (both limits set, a negative limit, an id out of range).
  static rtc::scoped_refptr<SctpDataChannel> Create(SctpDataChannelProviderInterface* provider,
                                                    const std::string& label,
                                                    const InternalDataChannelInit& config,
                                                    rtc::Thread* signaling_thread);
  static bool IsValidConfig(const DataChannelInit& config);

  // Largest total of buffered bytes Send() accepts.
  static constexpr uint64_t kMaxQueuedSendDataBytes = 16 * 1024 * 1024;
  // Largest total of received bytes kept for a channel that has no observer yet.
  static constexpr uint64_t kMaxQueuedReceivedDataBytes = 16 * 1024 * 1024;

  // DataChannelInterface.
  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool ordered() const override { return config_.ordered; }
  std::optional<int> maxRetransmitTime() const override { return config_.maxRetransmitTime; }
  std::optional<int> maxRetransmits() const override { return config_.maxRetransmits; }
  std::string protocol() const override { return config_.protocol; }
  bool negotiated() const override { return config_.negotiated; }
  int id() const override;
  DataState state() const override;
  uint32_t messages_sent() const override;
  uint64_t bytes_sent() const override;
  uint32_t messages_received() const override;
  uint64_t bytes_received() const override;
  uint64_t buffered_amount() const override;
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

  // From the controller, on the signaling thread.
  void SetSctpSid(int sid);
  // The transport can (again) take data.
  void OnTransportReady(bool writable);
  void OnDataReceived(const cricket::ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload);
  // The peer reset its side of our stream: we close too.
  void OnClosingProcedureStartedRemotely(int sid);
  void OnClosingProcedureComplete(int sid);
  // The association went away: closed at once, buffered data lost.
  void OnTransportChannelClosed();
  // The controller is going away; the channel closes and never calls it again.
  void DetachFromProvider();

  // Fires on the signaling thread when the channel reaches closed, so the owner can forget it.
  sigslot::signal1<SctpDataChannel*> SignalClosed;

 protected:
  SctpDataChannel(SctpDataChannelProviderInterface* provider, const std::string& label,
                  const InternalDataChannelInit& config, rtc::Thread* signaling_thread);
  ~SctpDataChannel() override;

 private:
  enum HandshakeState {
    kHandshakeInit,
    kHandshakeShouldSendOpen,
    kHandshakeShouldSendAck,
    kHandshakeWaitingForAck,
    kHandshakeReady,
  };

  template <class F>
  auto OnSignalingThread(F&& f) const {
    if (signaling_thread_->IsCurrent())
      return f();
    return signaling_thread_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  void UpdateState();
  void SetState(DataState state);
  void CloseAbruptly();
  void DeliverQueuedReceivedData();
  void SendQueuedDataMessages();
  // false and `*blocked` when the transport is full; false otherwise when it refused the message.
  bool SendDataMessage(const DataBuffer& buffer, bool* blocked);
  // Sends the open or the ack the handshake is due; false when the transport cannot take it now.
  bool SendOpenOrAck();

  rtc::Thread* const signaling_thread_;
  SctpDataChannelProviderInterface* provider_;
  const std::string label_;
  InternalDataChannelInit config_;
  DataChannelObserver* observer_ = nullptr;
  DataState state_ = kConnecting;
  HandshakeState handshake_state_ = kHandshakeInit;
  bool writable_ = false;
  bool stream_added_ = false;
  bool started_closing_procedure_ = false;
  uint32_t messages_sent_ = 0;
  uint64_t bytes_sent_ = 0;
  uint32_t messages_received_ = 0;
  uint64_t bytes_received_ = 0;
  std::deque<DataBuffer> queued_send_data_;
  uint64_t queued_send_bytes_ = 0;
  std::deque<DataBuffer> queued_received_data_;
  uint64_t queued_received_bytes_ = 0;
};

}  // namespace webrtc

#endif  // PC_SCTP_DATA_CHANNEL_H_
