/*
 * Defines the constructors, which pass the extension map and optional capacity to RtpPacket, and
 * the defaulted copy and move operations.
 */
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {

RtpPacketToSend::RtpPacketToSend(const ExtensionManager* extensions) : RtpPacket(extensions) {}
RtpPacketToSend::RtpPacketToSend(const ExtensionManager* extensions, size_t capacity)
    : RtpPacket(extensions, capacity) {}
// RtpPacketHistory relies on this copy to hand out a packet while keeping its own.
RtpPacketToSend::RtpPacketToSend(const RtpPacketToSend& packet) = default;
RtpPacketToSend::RtpPacketToSend(RtpPacketToSend&& packet) = default;
RtpPacketToSend& RtpPacketToSend::operator=(const RtpPacketToSend& packet) = default;
RtpPacketToSend& RtpPacketToSend::operator=(RtpPacketToSend&& packet) = default;
RtpPacketToSend::~RtpPacketToSend() = default;

}  // namespace webrtc
