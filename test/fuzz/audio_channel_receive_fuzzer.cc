// Outside RTP and RTCP into an audio receive channel, interleaved with playout pulls at varying rates and
// statistics reads: nothing may crash, and every pull that succeeds is a whole 10 ms frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "audio/channel_receive.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"

namespace {

class NullTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using webrtc::AudioMixer;
  webrtc::SimulatedClock clock(webrtc::Timestamp::Millis(100000));
  NullTransport transport;
  webrtc::voe::ChannelReceive::Config config;
  config.clock = &clock;
  config.rtcp_send_transport = &transport;
  config.local_ssrc = 1;
  config.remote_ssrc = 0x01020304;
  config.decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
  // Gaps, repeats and wraps of the sequence numbers feed the NACK list too.
  config.nack_enabled = true;
  webrtc::voe::ChannelReceive channel(config);
  channel.SetReceiveCodecs({{111, webrtc::SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}})},
                            {0, webrtc::SdpAudioFormat("PCMU", 8000, 1)}});
  channel.StartPlayout();
  static const int kRates[] = {8000, 16000, 32000, 44100, 48000};
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t op = data[pos];
    const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    const uint8_t* chunk = data + pos + 2;
    pos += 2 + length;
    switch (op % 4) {
      case 0: {
        webrtc::RtpPacketReceived packet;
        if (!packet.Parse(chunk, length)) break;
        // Mostly aimed at the stream and its codec, so the jitter buffer and decoder see the bytes.
        if (op & 0x10) packet.SetSsrc(config.remote_ssrc);
        if (op & 0x20) packet.SetPayloadType(111);
        packet.set_arrival_time_ms(clock.TimeInMilliseconds());
        channel.OnRtpPacket(packet);
        break;
      }
      case 1:
        channel.ReceivedRTCPPacket(chunk, length);
        break;
      case 2: {
        webrtc::AudioFrame frame;
        const int rate = kRates[(op >> 2) % 5];
        if (channel.GetAudioFrameWithInfo(rate, &frame) == AudioMixer::Source::AudioFrameInfo::kNormal &&
            frame.samples_per_channel() != static_cast<size_t>(rate / 100)) {
          std::abort();
        }
        clock.AdvanceTimeMilliseconds(10);
        break;
      }
      case 3:
        channel.GetRTCPStatistics();
        channel.GetNetworkStatistics();
        channel.TakeRecoveryCounters();
        channel.GetNetworkJitterStats(2000);
        channel.SendNackList();
        clock.AdvanceTimeMilliseconds(op >> 2);
        break;
    }
  }
  return 0;
}
