/*
 * Builds the RTP packets of an FEC stream and keeps its numbering. The constructor registers the
 * header extensions the stream may carry and works out their size once, which BuildPacket then
 * uses to size each packet's buffer. Sequence number and timestamp offset come from a saved state
 * when there is one. GetRtpState returns both in the form the constructor takes, so a stream built
 * from that state carries the numbering on.
 */
#include "modules/rtp_rtcp/source/fec_rtp_stream.h"

#include <string.h>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kDefaultTimestampOffset = 1000;

// Bytes the registered extensions of `sizes` add to a packet: the extension block's 4-byte header, each
// element's own header and value, rounded up to 32 bits.
size_t ExtensionsSize(const RtpHeaderExtensionMap& map, const std::vector<RtpExtensionSize>& sizes) {
  size_t values = 0;
  size_t count = 0;
  bool two_byte = false;
  for (const RtpExtensionSize& size : sizes) {
    const int id = map.GetId(size.type);
    // A size whose extension the constructor turned down has no ID in the map and adds nothing.
    if (id == RtpHeaderExtensionMap::kInvalidId) continue;
    // One-byte element headers hold values of at most 16 bytes; a single longer value or higher ID
    // switches the whole block to two-byte headers.
    two_byte |= id > RtpHeaderExtensionMap::kOneByteHeaderMaxId || size.value_size > 16;
    values += size.value_size;
    ++count;
  }
  if (count == 0) return 0;
  // Values of 3 and 2 bytes with one-byte headers use 5 + 2 = 7 bytes, rounded up to 8, so the
  // block takes 12.
  const size_t used = values + count * (two_byte ? 2 : 1);
  return 4 + ((used + 3) & ~size_t{3});
}

}  // namespace

FecRtpStream::FecRtpStream(const Config& config, const char* log_name, bool with_fec_info)
    : config_(config),
      extension_map_(config.extmap_allow_mixed),
      timestamp_offset_(config.rtp_state ? config.rtp_state->start_timestamp : kDefaultTimestampOffset),
      next_sequence_number_(config.rtp_state ? config.rtp_state->sequence_number : 0) {
  for (const RtpExtension& extension : config.extensions) {
    const bool supported = extension.uri == TransmissionOffset::kUri || extension.uri == AbsoluteSendTime::kUri ||
                           extension.uri == TransportSequenceNumber::kUri || extension.uri == RtpMid::kUri ||
                           extension.uri == RepairedRtpStreamId::kUri ||
                           (with_fec_info && extension.uri == RtpFecExtension::kUri);
    if (supported) {
      RTC_LOG(LS_INFO) << log_name << " Register :" << extension.ToString();
      extension_map_.RegisterByUri(extension.id, extension.uri);
    } else {
      RTC_LOG(LS_INFO) << log_name << " only supports RTP header extensions for "
                       << "BWE and MID, so the extension " << extension.ToString() << " will not be used.";
    }
  }
  // Has to follow the loop, because the sizes are looked up in the map filled there.
  header_extensions_size_ = ExtensionsSize(extension_map_, config.extension_sizes);
}

std::unique_ptr<RtpPacketToSend> FecRtpStream::BuildPacket(rtc::ArrayView<const uint8_t> payload) {
  const int64_t now_ms = config_.clock->TimeInMilliseconds();
  auto packet = std::make_unique<RtpPacketToSend>(&extension_map_, RtpPacketToSend::kFixedHeaderSize +
                                                                       header_extensions_size_ + 64 + payload.size());
  packet->set_packet_type(RtpPacketMediaType::kForwardErrorCorrection);
  packet->SetMarker(false);
  packet->SetPayloadType(static_cast<uint8_t>(config_.payload_type));
  packet->SetSequenceNumber(next_sequence_number_++);
  // 90 ticks a millisecond, wrapping at 32 bits as RTP timestamps do. At 1000 ms with the default
  // offset this gives 91000.
  packet->SetTimestamp(timestamp_offset_ + static_cast<uint32_t>(90 * now_ms));
  packet->set_capture_time_ms(now_ms);
  packet->SetSsrc(config_.ssrc);
  if (extension_map_.IsRegistered(TransportSequenceNumber::kId)) {
    packet->ReserveExtension<TransportSequenceNumber>();
  } else {
    RTC_LOG(LS_VERBOSE) << "Error unset transport cc seq Type Video FEC " << packet->SequenceNumber();
  }
  if (extension_map_.IsRegistered(TransmissionOffset::kId)) packet->ReserveExtension<TransmissionOffset>();
  if (extension_map_.IsRegistered(AbsoluteSendTime::kId)) packet->ReserveExtension<AbsoluteSendTime>();
  if (!config_.mid.empty()) packet->SetExtension<RtpMid>(config_.mid);
  if (!config_.rid.empty()) packet->SetExtension<RepairedRtpStreamId>(config_.rid);
  uint8_t* dst = packet->AllocatePayload(payload.size());
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (dst && !payload.empty()) memcpy(dst, payload.data(), payload.size());
  return packet;
}

RtpState FecRtpStream::GetRtpState() const {
  RtpState state;
  // The next number, not the last one used, so a stream resumed from this state neither repeats
  // nor skips one.
  state.sequence_number = next_sequence_number_;
  state.start_timestamp = timestamp_offset_;
  state.timestamp = 0;
  state.capture_time_ms = -1;
  state.last_timestamp_time_ms = -1;
  state.media_has_been_sent = false;
  return state;
}

}  // namespace webrtc
