// Entry points that make a peer-connection factory. Threads that are null are created (and owned) by the
// factory: a network thread with a socket server, a worker and a signaling thread.
#ifndef API_CREATE_PEERCONNECTION_FACTORY_H_
#define API_CREATE_PEERCONNECTION_FACTORY_H_

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

struct PeerConnectionFactoryDependencies {
  // Not owned; each must be running and outlive the factory and its peer connections.
  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
  // The codecs of the peer connections' video; null: the builtin VP8 and H.264 ones.
  std::unique_ptr<VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<VideoDecoderFactory> video_decoder_factory;
};

// Null when a thread cannot be started.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(rtc::Thread* network_thread,
                                                                               rtc::Thread* worker_thread,
                                                                               rtc::Thread* signaling_thread);

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies);

}  // namespace webrtc

#endif  // API_CREATE_PEERCONNECTION_FACTORY_H_
