// One of our peer connections for the loopback suites: its own factory on loopback networks only, with the
// application-fed audio device (mono, 48 kHz both ways) that the tone microphone feeds.
#ifndef TEST_PC_LOOPBACK_SIDE_H_
#define TEST_PC_LOOPBACK_SIDE_H_

#include <memory>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "pc/test/peer_connection_test_util.h"

namespace webrtc {
namespace test {

struct LoopbackSide {
  static constexpr int kRate = 48000;
  // `plain_rtp`: no encryption, so a forwarder between two sides can rewrite the RTP.
  explicit LoopbackSide(bool plain_rtp = false) {
    adm = ios_adm::CustomAudioDeviceModule::Create(kRate, 1, kRate, 1, nullptr);
    factory = CreateLoopbackFactory(adm);
    if (plain_rtp) {
      PeerConnectionFactoryInterface::Options options;
      options.network_ignore_mask = rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI |
                                    rtc::ADAPTER_TYPE_CELLULAR | rtc::ADAPTER_TYPE_VPN;
      options.disable_encryption = true;
      factory->SetOptions(options);
    }
    peer = std::make_unique<TestPeer>(factory.get(), PeerConnectionInterface::RTCConfiguration());
  }
  ~LoopbackSide() { peer.reset(); }
  LoopbackSide(const LoopbackSide&) = delete;
  LoopbackSide& operator=(const LoopbackSide&) = delete;

  rtc::scoped_refptr<ios_adm::CustomAudioDeviceModule> adm;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory;
  std::unique_ptr<TestPeer> peer;
};

}  // namespace test
}  // namespace webrtc

#endif  // TEST_PC_LOOPBACK_SIDE_H_
