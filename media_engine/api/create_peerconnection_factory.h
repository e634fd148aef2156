// Entry points that make a peer-connection factory. Threads that are null are created (and owned) by the
// factory: a network thread with a socket server, a worker and a signaling thread.
#ifndef API_CREATE_PEERCONNECTION_FACTORY_H_
#define API_CREATE_PEERCONNECTION_FACTORY_H_

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

struct PeerConnectionFactoryDependencies {
  // Not owned; each must be running and outlive the factory and its peer connections.
  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
};

// Null when a thread cannot be started.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(rtc::Thread* network_thread,
                                                                               rtc::Thread* worker_thread,
                                                                               rtc::Thread* signaling_thread);

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies);

}  // namespace webrtc

#endif  // API_CREATE_PEERCONNECTION_FACTORY_H_
