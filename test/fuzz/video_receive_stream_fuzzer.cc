// Arbitrary packet sequences into a video receive stream with the real decoders: media and RTX packets
// (the RTX ones carry whatever "original sequence number" the input gives), RTCP, frame assembly, the frame
// buffer and decoding, on simulated time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/call/transport.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/call.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "system_wrappers/include/clock.h"
#include "video/video_receive_stream.h"

namespace {

// Drives one receive stream per input with records that become either an RTCP packet or an RTP
// packet on the media or RTX SSRC. RTP packets are built, parsed back and stamped with simulated
// time before delivery. After each complete record the clock moves and the stream is processed, so
// timed work runs between packets.
constexpr uint32_t kMediaSsrc = 1;
constexpr uint32_t kRtxSsrc = 2;

class NullTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The call, factory and transport are static and outlive each input, while the clock and stream
  // are made anew.
  static webrtc::Call* call = webrtc::Call::Create(webrtc::Call::Config());
  static std::unique_ptr<webrtc::VideoDecoderFactory> factory = webrtc::CreateBuiltinVideoDecoderFactory();
  static NullTransport transport;
  webrtc::SimulatedClock clock(1000000);
  webrtc::VideoReceiveStream::Config config;
  config.rtp.remote_ssrc = kMediaSsrc;
  config.rtp.local_ssrc = 3;
  config.rtp.rtx_ssrc = kRtxSsrc;
  // Maps each RTX payload type to its media type: 97 carries 96 and 103 carries 102.
  config.rtp.rtx_payload_types = {{97, 96}, {103, 102}};
  config.decoders.push_back({96, webrtc::SdpVideoFormat("VP8")});
  config.decoders.push_back({102, webrtc::CreateH264Format("42e01f", "1")});
  config.rtcp_send_transport = &transport;
  config.decoder_factory = factory.get();
  config.use_call_process_thread = false;
  // Declared after the clock and config, so it is destroyed before the clock it points to.
  std::unique_ptr<webrtc::VideoReceiveStream> stream = webrtc::VideoReceiveStream::Create(call, &clock, config);
  if (!stream) return 0;
  stream->Start();
  // Each record: flags (codec, marker, RTX, RTCP), sequence delta, timestamp delta, payload length, payload.
  size_t offset = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  while (offset + 4 <= size) {
    const uint8_t flags = data[offset];
    // RTCP records move this counter and the timestamp too, leaving a gap in the RTP sequence when
    // the delta is not zero.
    seq = static_cast<uint16_t>(seq + static_cast<int8_t>(data[offset + 1]));
    ts += data[offset + 2] * 300u;
    const size_t length = data[offset + 3];
    offset += 4;
    if (length > size - offset) break;
    if (flags & 8) {
      stream->OnRtcpPacket(rtc::ArrayView<const uint8_t>(data + offset, length));
    } else {
      const bool rtx = (flags & 4) != 0;
      webrtc::RtpPacketToSend packet(nullptr);
      packet.SetSsrc(rtx ? kRtxSsrc : kMediaSsrc);
      // Adding one to the media type gives its RTX type, so this must agree with
      // rtx_payload_types: 102 becomes 103.
      packet.SetPayloadType(static_cast<uint8_t>(((flags & 1) ? 96 : 102) + (rtx ? 1 : 0)));
      packet.SetMarker((flags & 2) != 0);
      packet.SetSequenceNumber(seq);
      packet.SetTimestamp(ts);
      uint8_t* payload = packet.AllocatePayload(length);
      // Copied unchanged, so the first two bytes of an RTX payload serve as the original sequence
      // number.
      for (size_t i = 0; i < length; ++i) payload[i] = data[offset + i];
      webrtc::RtpPacketReceived received;
      if (received.Parse(packet.data(), packet.size())) {
        received.set_arrival_time_ms(clock.TimeInMilliseconds());
        stream->OnRtpPacket(received);
      }
    }
    offset += length;
    // Moves 1 to 16 ms, so time advances even when the high bits are zero.
    clock.AdvanceTimeMilliseconds(1 + (flags >> 4));
    stream->Process();
  }
  stream->GetStats();
  return 0;
}
