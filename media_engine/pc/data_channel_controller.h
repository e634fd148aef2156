// webrtc::DataChannelController: the data channels of one SCTP transport. It creates channels (ours, and
// those the peer opens with an open message), chooses their stream ids by DTLS role, and carries their data
// between the signaling thread, where channels live, and the network thread, where the transport lives.
#ifndef PC_DATA_CHANNEL_CONTROLLER_H_
#define PC_DATA_CHANNEL_CONTROLLER_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "media/sctp/sctp_transport_internal.h"
#include "pc/sctp_data_channel.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"

namespace webrtc {

class DataChannelController : public SctpDataChannelProviderInterface, public sigslot::has_slots<> {
 public:
  // Made and destroyed on `signaling_thread`; every method is called there.
  DataChannelController(rtc::Thread* signaling_thread, rtc::Thread* network_thread);
  DataChannelController(const DataChannelController&) = delete;
  DataChannelController& operator=(const DataChannelController&) = delete;
  // Closes every channel (their observers see closed) and lets go of the transport.
  ~DataChannelController() override;

  // The transport the channels run on (owned elsewhere, used on the network thread); null detaches.
  void SetSctpTransport(cricket::SctpTransportInternal* transport);
  // The DTLS role decides the parity of the ids we choose; channels waiting for an id get one now.
  void AllocateSctpSids(rtc::SSLRole role);

  // Null (with a log line) when the config is invalid or its id is taken.
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                             const DataChannelInit* config);
  std::vector<rtc::scoped_refptr<SctpDataChannel>> data_channels() const { return channels_; }

  // The peer opened a channel; fired on the signaling thread, already open.
  sigslot::signal1<rtc::scoped_refptr<DataChannelInterface>> SignalDataChannelCreated;

  // SctpDataChannelProviderInterface.
  bool SendData(const cricket::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                cricket::SendDataResult* result) override;
  void AddSctpDataStream(int sid) override;
  void RemoveSctpDataStream(int sid) override;
  bool ReadyToSendData() const override { return ready_to_send_; }
  size_t max_message_size() const override { return max_message_size_; }

 private:
  // Network thread.
  void OnTransportReadyToSend();
  void OnTransportDataReceived(const cricket::ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload);
  void OnTransportClosingStartedRemotely(int sid);
  void OnTransportClosingComplete(int sid);
  void OnTransportClosedAbruptly();
  void ConnectTransportSignals(cricket::SctpTransportInternal* transport);
  void DisconnectTransportSignals(cricket::SctpTransportInternal* transport);

  // Signaling thread.
  void HandleReadyToSend(size_t max_message_size);
  void HandleData(const cricket::ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload);
  void HandleOpenMessage(const cricket::ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload);
  void HandleClosingComplete(int sid);
  void HandleTransportClosed();
  void OnChannelClosed(SctpDataChannel* channel);
  SctpDataChannel* FindChannel(int sid) const;

  rtc::Thread* const signaling_thread_;
  rtc::Thread* const network_thread_;
  cricket::SctpTransportInternal* transport_ = nullptr;  // Touched on the network thread, set from the signaling one.
  std::optional<rtc::SSLRole> dtls_role_;
  SctpSidAllocator sid_allocator_;
  // Streams opened on the transport and not yet fully reset.
  std::set<int> streams_;
  std::vector<rtc::scoped_refptr<SctpDataChannel>> channels_;
  bool ready_to_send_ = false;
  size_t max_message_size_ = cricket::kSctpDefaultMaxMessageSize;
  // Last: destroyed first, so no hop to the signaling thread outlives the members it uses.
  rtc::AsyncInvoker invoker_;
};

}  // namespace webrtc

#endif  // PC_DATA_CHANNEL_CONTROLLER_H_
