// Entry points that make a peer-connection factory. Threads that are null are created (and owned) by the
// factory: a network thread with a socket server, a worker and a signaling thread.
#ifndef API_CREATE_PEERCONNECTION_FACTORY_H_
#define API_CREATE_PEERCONNECTION_FACTORY_H_

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

class AudioDeviceModule;
class AudioProcessing;

struct PeerConnectionFactoryDependencies {
  // Not owned; each must be running and outlive the factory and its peer connections.
  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
  // The codecs of the peer connections' video; null: the builtin VP8 and H.264 ones.
  std::unique_ptr<VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<VideoDecoderFactory> video_decoder_factory;
  // The audio of every peer connection of the factory: the device that records and plays it (null: the
  // platform's default device), the mixer of the received streams (null: the engine's mixer), the
  // processing of captured audio (null: none) and the codecs (null: the builtin Opus ones).
  rtc::scoped_refptr<AudioDeviceModule> adm;
  rtc::scoped_refptr<AudioMixer> audio_mixer;
  rtc::scoped_refptr<AudioProcessing> audio_processing;
  rtc::scoped_refptr<AudioEncoderFactory> audio_encoder_factory;
  rtc::scoped_refptr<AudioDecoderFactory> audio_decoder_factory;
  // Gather on loopback interfaces as well. Off by default, as in a browser: a host reaches nobody else over
  // loopback. A room on a service of the same host (127.0.0.1) needs it, since loopback candidates pair only
  // with loopback ones. SetOptions' ignore mask decides afterwards.
  bool allow_loopback_networks = false;
};

// Null when a thread cannot be started.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(rtc::Thread* network_thread,
                                                                               rtc::Thread* worker_thread,
                                                                               rtc::Thread* signaling_thread);

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies);

}  // namespace webrtc

#endif  // API_CREATE_PEERCONNECTION_FACTORY_H_
