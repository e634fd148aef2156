// The data channels of one peer connection over its SCTP transport. Keeps the SCTP headers out of the peer
// connection, which works with session descriptions. Used on the signaling thread.
#ifndef PC_PEER_CONNECTION_DATA_CHANNELS_H_
#define PC_PEER_CONNECTION_DATA_CHANNELS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {
class SctpTransportInternal;
}  // namespace cricket

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

class DataChannelController;

class PeerConnectionDataChannels {
 public:
  PeerConnectionDataChannels(rtc::Thread* signaling_thread, rtc::Thread* network_thread,
                             std::function<void(rtc::scoped_refptr<DataChannelInterface>)> on_remote_channel);
  ~PeerConnectionDataChannels();

  rtc::scoped_refptr<DataChannelInterface> Create(const std::string& label, const DataChannelInit* config);
  std::vector<rtc::scoped_refptr<DataChannelInterface>> channels() const;
  bool empty() const;

  // Starts the association on `transport` (network thread) and runs the channels on it. False when the
  // transport refuses the ports.
  bool Start(cricket::SctpTransportInternal* transport, int local_port, int remote_port, int max_message_size);
  void AllocateSids(rtc::SSLRole role);
  // Lets go of the transport; the channels close.
  void Detach();
  // Closes every channel; new ones can still be made (the connection decides whether to allow it).
  void CloseAll();

 private:
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const network_thread_;
  std::function<void(rtc::scoped_refptr<DataChannelInterface>)> on_remote_channel_;
  std::unique_ptr<DataChannelController> controller_;
  cricket::SctpTransportInternal* transport_ = nullptr;
  struct Relay;
  std::unique_ptr<Relay> relay_;
};

}  // namespace webrtc

#endif  // PC_PEER_CONNECTION_DATA_CHANNELS_H_
