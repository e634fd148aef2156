// Tests only: media and RS-FEC packets of one protected stream, as a receiver sees them.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_TEST_PACKETS_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_TEST_PACKETS_H_

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

namespace RSFEC {
namespace test {

using webrtc::RtpPacket;
using webrtc::RtpPacketReceived;

constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFecSsrc = 0x5678;
constexpr int kTransportSeqId = 3;

inline webrtc::RtpHeaderExtensionMap Extensions() {
  webrtc::RtpHeaderExtensionMap map;
  map.Register<webrtc::TransportSequenceNumber>(kTransportSeqId);
  return map;
}

// A media packet whose payload depends on its sequence number, with a transport sequence number (a mutable
// extension the FEC copy carries zeroed).
inline RtpPacketReceived Media(uint16_t seq, size_t payload_size = 100, size_t padding = 0) {
  const webrtc::RtpHeaderExtensionMap map = Extensions();
  RtpPacketReceived packet(&map);
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(seq);
  packet.SetTimestamp(9000u * seq);
  packet.SetSsrc(kMediaSsrc);
  packet.SetExtension<webrtc::TransportSequenceNumber>(static_cast<uint16_t>(seq * 7 + 1));
  uint8_t* payload = packet.AllocatePayload(payload_size);
  for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(seq + i * 3);
  if (padding) packet.SetPadding(padding);
  return packet;
}

// What a restored packet is: the sent one with its mutable extensions zeroed and no padding.
inline std::vector<uint8_t> Restored(const RtpPacketReceived& sent) {
  RtpPacketReceived copy = sent;
  copy.ZeroMutableExtensions();
  return std::vector<uint8_t>(copy.data(), copy.data() + copy.headers_size() + copy.payload_size());
}

inline RtpPacketReceived FecPacket(const std::vector<uint8_t>& payload, uint16_t seq) {
  std::vector<uint8_t> bytes = {0x80, 110, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1,
                                kFecSsrc >> 24, (kFecSsrc >> 16) & 0xFF, (kFecSsrc >> 8) & 0xFF, kFecSsrc & 0xFF};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  RtpPacketReceived packet;
  EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
  return packet;
}

// Encodes `seqs` with a sender engine of `type` and returns the FEC packets as received.
inline std::vector<RtpPacketReceived> Encode(int type, const std::vector<uint16_t>& seqs, int m, RSFec* sender = nullptr) {
  RSFec own(0, type, kMediaSsrc, kFecSsrc);
  RSFec* engine = sender ? sender : &own;
  std::vector<RtpPacketReceived> copies;
  for (uint16_t seq : seqs) copies.push_back(Media(seq));
  std::vector<RtpPacket*> group;
  for (auto& copy : copies) group.push_back(&copy);
  engine->Encode(group, {static_cast<uint8_t>(seqs.size()), static_cast<uint8_t>(m)});
  std::vector<RtpPacketReceived> out;
  uint16_t fec_seq = 0;
  for (const auto& payload : engine->GetFecPackets()) out.push_back(FecPacket(payload, fec_seq++));
  return out;
}

}  // namespace test
}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_TEST_PACKETS_H_
