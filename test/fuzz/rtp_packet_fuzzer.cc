// RTP packets on arbitrary bytes: parse with every extension this engine reads (one-byte and mixed
// ids), read them, then exercise the in-place editors on what parsed and check it still parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

using namespace webrtc;

namespace {

RtpHeaderExtensionMap MakeMap(bool mixed) {
  RtpHeaderExtensionMap map(mixed);
  map.Register<TransmissionOffset>(1);
  map.Register<AudioLevel>(2);
  map.Register<AbsoluteSendTime>(3);
  map.Register<TransportSequenceNumber>(4);
  map.Register<VideoOrientation>(5);
  map.Register<RtpMid>(mixed ? 15 : 6);
  map.Register<RtpStreamId>(mixed ? 200 : 7);
  map.Register<RepairedRtpStreamId>(8);
  return map;
}

void ReadAll(const RtpPacketReceived& packet) {
  RTPHeader header;
  packet.GetHeader(&header);
  std::string s;
  packet.GetExtension<RtpMid>(&s);
  packet.GetExtension<RtpStreamId>(&s);
  if (packet.size() != packet.headers_size() + packet.payload_size() + packet.padding_size())
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc::ArrayView<const uint8_t> bytes(data, size);
  IsRtpPacket(bytes);
  IsRtcpPacket(bytes);
  ParseRtpSsrc(bytes);
  for (bool mixed : {false, true}) {
    RtpHeaderExtensionMap map = MakeMap(mixed);
    RtpPacketReceived packet(&map);
    if (!packet.Parse(data, size))
      continue;
    if (packet.size() != size)
      abort();
    ReadAll(packet);

    RtpPacketReceived edited = packet;
    edited.ZeroMutableExtensions();
    edited.RemoveExtension(kRtpExtensionAudioLevel);
    edited.SetExtension<AbsoluteSendTime>(0x123456);  // Only fills an existing one behind a payload.
    edited.SetSequenceNumber(edited.SequenceNumber() + 1);
    RtpPacketReceived again(&map);
    if (!again.Parse(edited.Buffer()))
      abort();
    if (again.payload_size() != packet.payload_size() || again.HasExtension<AudioLevel>())
      abort();
    ReadAll(again);
  }
  return 0;
}
