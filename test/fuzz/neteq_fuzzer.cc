// Arbitrary bytes as a stream of RTP audio payloads: each goes through the Opus decoder's own checks and
// parsing, then into a jitter buffer on a simulated clock that is pulled between packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "system_wrappers/include/clock.h"

using namespace webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimulatedClock clock(Timestamp::Millis(1000));
  NetEq::Config config;
  config.max_packets_in_buffer = 50;
  auto neteq = NetEq::Create(config, &clock, CreateBuiltinAudioDecoderFactory());
  neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  neteq->RegisterPayloadType(112, SdpAudioFormat("opus", 48000, 2));
  AudioDecoderOpusImpl direct(2);
  std::vector<int16_t> pcm(5760 * 2);

  uint16_t seq = 0;
  uint32_t ts = 0;
  size_t pos = 0;
  // Each record: length, control byte (payload type, timestamp step, pulls), payload.
  while (pos + 2 <= size) {
    const size_t len = data[pos];
    const uint8_t control = data[pos + 1];
    pos += 2;
    const size_t n = len < size - pos ? len : size - pos;
    const uint8_t* payload = data + pos;
    pos += n;

    direct.PacketDuration(payload, n);
    direct.PacketHasFec(payload, n);
    AudioDecoder::SpeechType type;
    direct.Decode(payload, n, 48000, pcm.size() * sizeof(int16_t), pcm.data(), &type);
    direct.DecodeRedundant(payload, n, 48000, pcm.size() * sizeof(int16_t), pcm.data(), &type);

    RTPHeader header;
    header.payloadType = (control & 1) ? 112 : 111;
    header.sequenceNumber = seq++;
    // Mostly in order, sometimes reordered, repeated or far ahead.
    static const int32_t kSteps[] = {960, 960, 480, 0, -960, 2880, 48000 * 5, -48000};
    ts += static_cast<uint32_t>(kSteps[(control >> 1) & 7]);
    header.timestamp = ts;
    neteq->InsertPacket(header, rtc::ArrayView<const uint8_t>(payload, n));
    for (int i = 0; i < ((control >> 4) & 3); ++i) {
      AudioFrame frame;
      bool muted;
      neteq->GetAudio(&frame, &muted);
      clock.AdvanceTimeMilliseconds(10);
    }
    if (control & 0x40) {
      NetEqNetworkStatistics stats;
      neteq->NetworkStatistics(&stats);
    }
    if (control == 0xFF) neteq->RemovePayloadType(111);
  }
  AudioFrame frame;
  neteq->GetAudio(&frame, nullptr);
  return 0;
}
