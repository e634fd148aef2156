/*
 * Copies a parsed packet into the flat RTPHeader structure. GetHeader reads the fixed fields and
 * CSRCs first, then asks for each extension in turn and records whether it was present where the
 * structure has a flag for that. The special members are the compiler's own.
 */
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

#include <vector>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {

constexpr int RtpPacketReceived::kRecoveredByRtx;
constexpr int RtpPacketReceived::kRecoveredByFec;

RtpPacketReceived::RtpPacketReceived() = default;
RtpPacketReceived::RtpPacketReceived(const ExtensionManager* extensions) : RtpPacket(extensions) {}
RtpPacketReceived::RtpPacketReceived(const RtpPacketReceived& packet) = default;
RtpPacketReceived::RtpPacketReceived(RtpPacketReceived&& packet) = default;
RtpPacketReceived& RtpPacketReceived::operator=(const RtpPacketReceived& packet) = default;
RtpPacketReceived& RtpPacketReceived::operator=(RtpPacketReceived&& packet) = default;
RtpPacketReceived::~RtpPacketReceived() = default;

void RtpPacketReceived::GetHeader(RTPHeader* header) const {
  header->markerBit = Marker();
  header->payloadType = PayloadType();
  header->sequenceNumber = SequenceNumber();
  header->timestamp = Timestamp();
  header->ssrc = Ssrc();
  std::vector<uint32_t> csrcs = Csrcs();
  header->numCSRCs = static_cast<uint8_t>(csrcs.size());
  // The second bound limits the copy to kRtpCsrcSize entries, whatever count the packet carries.
  for (size_t i = 0; i < csrcs.size() && i < kRtpCsrcSize; ++i)
    header->arrOfCSRCs[i] = csrcs[i];
  header->paddingLength = padding_size();
  header->headerLength = headers_size();
  header->payload_type_frequency = payload_type_frequency();

  RTPHeaderExtension& ext = header->extension;
  // Clears what a reused header may still hold, so an extension missing from this packet does not
  // show an earlier packet's value.
  ext = RTPHeaderExtension();
  ext.hasTransmissionTimeOffset = GetExtension<TransmissionOffset>(&ext.transmissionTimeOffset);
  ext.hasAbsoluteSendTime = GetExtension<AbsoluteSendTime>(&ext.absoluteSendTime);
  ext.hasTransportSequenceNumber = GetExtension<TransportSequenceNumber>(&ext.transportSequenceNumber);
  ext.hasAudioLevel = GetExtension<AudioLevel>(&ext.voiceActivity, &ext.audioLevel);
  ext.hasVideoRotation = GetExtension<VideoOrientation>(&ext.videoRotation);
  // These three have no presence flag and the result is dropped; absence has to be told from the
  // value.
  GetExtension<RtpStreamId>(&ext.stream_id);
  GetExtension<RepairedRtpStreamId>(&ext.repaired_stream_id);
  GetExtension<RtpMid>(&ext.mid);
}

}  // namespace webrtc
