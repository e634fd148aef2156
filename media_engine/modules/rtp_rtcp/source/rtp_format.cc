/*
 * Chooses the codec class that packetizes or depacketizes a frame, and provides the arithmetic for
 * splitting a byte count over several packets. Both factories return null for a codec without a
 * case here, and the H.264 and H.265 branches share the same NAL unit splitter. SplitAboutEqually
 * first tries an even split, then falls back to filling packets in order, and checks both results
 * with ValidSplit. An empty vector is its only sign of failure, so callers have to test for it.
 */
#include "modules/rtp_rtcp/source/rtp_format.h"

#include <algorithm>

#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

namespace webrtc {

// Null means only that no codec was given or that it has no packetizer. A frame that does not fit
// the limits still yields an H.264 object, but one whose NumPackets is 0.
std::unique_ptr<RtpPacketizer> RtpPacketizer::Create(std::optional<VideoCodecType> type,
                                                     rtc::ArrayView<const uint8_t> payload, PayloadSizeLimits limits,
                                                     const RTPVideoHeader& rtp_video_header,
                                                     const RTPFragmentationHeader* fragmentation) {
  if (!type) return nullptr;
  switch (*type) {
    case kVideoCodecH264: {
      H264PacketizationMode mode = H264PacketizationMode::NonInterleaved;
      // When the variant holds another codec's header, the mode stays NonInterleaved, which
      // permits aggregation and fragmentation.
      if (const auto* h264 = std::get_if<RTPVideoHeaderH264>(&rtp_video_header.video_type_header)) {
        mode = h264->packetization_mode;
      }
      return std::make_unique<RtpPacketizerH264>(RtpPacketizerH264::SplitNalus(payload, fragmentation), limits,
                                                 mode);
    }
    case kVideoCodecH265: {
      H265PacketizationMode mode = H265PacketizationMode::NonInterleaved;
      if (const auto* h265 = std::get_if<RTPVideoHeaderH265>(&rtp_video_header.video_type_header)) {
        mode = h265->packetization_mode;
      }
      // H.265 frames its NAL units in Annex B as H.264 does.
      return std::make_unique<RtpPacketizerH265>(RtpPacketizerH264::SplitNalus(payload, fragmentation), limits,
                                                 mode);
    }
    case kVideoCodecVP8: {
      RTPVideoHeaderVP8 vp8;
      // Without a VP8 header in the variant, the packetizer gets a default-constructed one.
      if (const auto* hdr = std::get_if<RTPVideoHeaderVP8>(&rtp_video_header.video_type_header)) vp8 = *hdr;
      return std::make_unique<RtpPacketizerVp8>(payload, limits, vp8);
    }
    default:
      return nullptr;
  }
}

namespace {

// Sizes are valid when each part holds at least one byte and fits its packet.
bool ValidSplit(const std::vector<int>& sizes, int payload_len, const RtpPacketizer::PayloadSizeLimits& limits) {
  if (sizes.empty()) return false;
  // Summed in a wider type so that adding many int sizes cannot overflow.
  long long sum = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    int cap = limits.max_payload_len;
    // A lone part is charged the single-packet reduction only, never the first and last ones as
    // well.
    if (sizes.size() == 1) {
      cap -= limits.single_packet_reduction_len;
    } else if (i == 0) {
      cap -= limits.first_packet_reduction_len;
    } else if (i + 1 == sizes.size()) {
      cap -= limits.last_packet_reduction_len;
    }
    if (sizes[i] < 1 || sizes[i] > cap) return false;
    sum += sizes[i];
  }
  return sum == payload_len;
}

}  // namespace

std::vector<int> RtpPacketizer::SplitAboutEqually(int payload_len, const PayloadSizeLimits& limits) {
  std::vector<int> result;
  if (payload_len <= 0 || limits.max_payload_len <= 0) return result;
  // A negative reduction would raise a packet's cap above max_payload_len, so it is refused. With
  // all values non-negative the int subtraction below cannot overflow either.
  if (limits.first_packet_reduction_len < 0 || limits.last_packet_reduction_len < 0 ||
      limits.single_packet_reduction_len < 0) {
    return result;
  }
  if (payload_len <= limits.max_payload_len - limits.single_packet_reduction_len) {
    result.push_back(payload_len);
    return result;
  }
  // From here on the arithmetic is 64-bit, since the payload plus two reductions may exceed the
  // int range.
  const long long max_len = limits.max_payload_len;
  const long long first_cap = max_len - limits.first_packet_reduction_len;
  const long long last_cap = max_len - limits.last_packet_reduction_len;
  if (first_cap < 1 || last_cap < 1) return result;

  // Count the reductions as payload so that the packets, not the payload parts, come out equal.
  const long long total = static_cast<long long>(payload_len) + limits.first_packet_reduction_len +
                          limits.last_packet_reduction_len;
  // Rounds up, with a floor of two because the one-packet case was ruled out above. With a maximum
  // of 1200, a single reduction of 20 and no others, 1190 bytes miss the 1180-byte cap and become
  // 595 + 595.
  long long num_packets = std::max<long long>(2, (total + max_len - 1) / max_len);
  // Fewer than two bytes per packet cannot happen for a sane payload, but a huge reduction could ask for it.
  if (num_packets > payload_len) return result;

  // For 2500 bytes, a maximum of 1200 and reductions of 100 first and 50 last, the total is 2650
  // over 3 packets: base 883, one extra byte. The parts come out as 783, 883 and 834, which add up
  // to 2500.
  const long long base = total / num_packets;
  const long long with_extra = total % num_packets;  // The last `with_extra` packets get one more.
  result.resize(static_cast<size_t>(num_packets));
  for (long long i = 0; i < num_packets; ++i) {
    long long size = base + (i >= num_packets - with_extra ? 1 : 0);
    if (i == 0) size -= limits.first_packet_reduction_len;
    if (i == num_packets - 1) size -= limits.last_packet_reduction_len;
    result[static_cast<size_t>(i)] = static_cast<int>(size);
  }
  // Rounding up the packet count keeps each part under its cap, so what can fail here is a first
  // or last part that its reduction pushed below one byte.
  if (ValidSplit(result, payload_len, limits)) return result;

  // A reduction too large to share evenly: fill the packets in order, leaving each later packet a byte.
  result.clear();
  // Bytes that the first and last packets cannot hold between them; they need full-size packets in
  // the middle.
  const long long middle = std::max<long long>(0, payload_len - first_cap - last_cap);
  num_packets = 2 + (middle + max_len - 1) / max_len;
  long long remaining = payload_len;
  for (long long i = 0; i < num_packets; ++i) {
    const bool last = i == num_packets - 1;
    long long cap = i == 0 ? first_cap : (last ? last_cap : max_len);
    // Holding back one byte per later packet keeps the last one from being empty. For 300 bytes, a
    // maximum of 1200 and a last reduction of 1199, the first packet takes 299 rather than all
    // 300, and the last takes 1.
    long long size = last ? remaining : std::min(cap, remaining - (num_packets - 1 - i));
    result.push_back(static_cast<int>(size));
    remaining -= size;
  }
  if (!ValidSplit(result, payload_len, limits)) result.clear();
  return result;
}

// Callers must check for null, which is the answer for a codec without a case below.
std::unique_ptr<RtpDepacketizer> RtpDepacketizer::Create(VideoCodecType type) {
  switch (type) {
    case kVideoCodecH264:
      return std::make_unique<RtpDepacketizerH264>();
    case kVideoCodecH265:
      return std::make_unique<RtpDepacketizerH265>();
    case kVideoCodecVP8:
      return std::make_unique<RtpDepacketizerVp8>();
    default:
      return nullptr;
  }
}

}  // namespace webrtc
