/*
 * Turns H.265 payloads into NAL units behind start codes and decides whether a packet may go on.
 * CopyAndFixBitstream first walks the packet's NAL unit list, filling three id-keyed maps and
 * following a picture's references from PPS to SPS to VPS, and only then builds the new payload.
 * InsertVpsSpsPpsNalus fills the same maps but also stores the bytes, and those stored bytes are
 * what later goes in front of a picture. Sets have to be known before the picture that refers to
 * them, from earlier packets or from earlier in the same one.
 */
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

#include <cstring>

#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/h265/h265_vps_parser.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace video_coding {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr size_t kApHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;

void AppendStartCodeAnd(std::vector<uint8_t>* out, const uint8_t* data, size_t size) {
  out->insert(out->end(), std::begin(kStartCode), std::end(kStartCode));
  out->insert(out->end(), data, data + size);
}

}  // namespace

H265VpsSpsPpsTracker::H265VpsSpsPpsTracker() = default;
H265VpsSpsPpsTracker::~H265VpsSpsPpsTracker() = default;

// The payload is replaced only just before kInsert, so a packet that is refused or dropped keeps
// its received bytes, though ids already read from it stay in the maps.
H265VpsSpsPpsTracker::PacketAction H265VpsSpsPpsTracker::CopyAndFixBitstream(PacketBuffer::Packet* packet) {
  RTPVideoHeader& video = packet->video_header;
  auto* h265 = std::get_if<RTPVideoHeaderH265>(&video.video_type_header);
  if (!h265) return kDrop;
  const uint8_t* payload = packet->video_payload.cdata();
  const size_t payload_size = packet->video_payload.size();

  // Parameter sets known out of band, to go in front of the picture.
  struct {
    const VpsInfo* vps = nullptr;
    const SpsInfo* sps = nullptr;
    const PpsInfo* pps = nullptr;
    int pps_id = -1;
  } prepend;
  for (size_t i = 0; i < h265->nalus_length; ++i) {
    const H265NaluInfo& nalu = h265->nalus[i];
    switch (nalu.type) {
      case H265::kVps:
        // Indexing creates an entry without data if the id is new, which is enough to mark the VPS
        // as seen; data stored out of band under that id is kept.
        vps_data_[static_cast<uint32_t>(nalu.vps_id)];
        break;
      case H265::kSps: {
        SpsInfo& sps = sps_data_[static_cast<uint32_t>(nalu.sps_id)];
        sps.vps_id = nalu.vps_id;
        sps.width = video.width;
        sps.height = video.height;
        break;
      }
      case H265::kPps:
        pps_data_[static_cast<uint32_t>(nalu.pps_id)].sps_id = nalu.sps_id;
        break;
      case H265::kIdrWRadl:
      case H265::kIdrNLp:
      case H265::kCra: {
        // Pictures a decoder can start at must come with what they refer to; BLA pictures are spliced
        // streams and are left to the decoder.
        if (!video.is_first_packet_in_frame) break;
        if (nalu.pps_id == -1) {
          RTC_LOG(LS_WARNING) << "No PPS id in IDR nalu.";
          return kRequestKeyframe;
        }
        auto pps = pps_data_.find(static_cast<uint32_t>(nalu.pps_id));
        if (pps == pps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No PPS with id << " << nalu.pps_id << " received";
          return kRequestKeyframe;
        }
        auto sps = sps_data_.find(static_cast<uint32_t>(pps->second.sps_id));
        if (sps == sps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No SPS with id << " << pps->second.sps_id << " received";
          return kRequestKeyframe;
        }
        auto vps = vps_data_.find(static_cast<uint32_t>(sps->second.vps_id));
        if (vps == vps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No VPS with id " << sps->second.vps_id << " received";
          return kRequestKeyframe;
        }
        video.width = static_cast<uint16_t>(sps->second.width);
        video.height = static_cast<uint16_t>(sps->second.height);
        // Sets seen only in band have no data here, as they already travel in the stream; if one
        // of the three is empty, nothing is prepended. The pointers stay valid while the loop adds
        // entries, because std::map does not move its nodes.
        if (!vps->second.data.empty() && !sps->second.data.empty() && !pps->second.data.empty()) {
          prepend.vps = &vps->second;
          prepend.sps = &sps->second;
          prepend.pps = &pps->second;
          prepend.pps_id = nalu.pps_id;
        }
        break;
      }
      default:
        break;
    }
  }

  std::vector<uint8_t> fixed;
  size_t required = 0;
  if (prepend.vps) {
    required += prepend.vps->data.size() + prepend.sps->data.size() + prepend.pps->data.size() + 3 * sizeof(kStartCode);
  }
  if (h265->packetization_type == kH265AP) {
    // Only sizes the reservation: a length beyond the end moves offset past payload_size and stops
    // the loop, and the copy loop below rejects the packet.
    for (size_t offset = kApHeaderSize; offset + kLengthFieldSize <= payload_size;) {
      const size_t size = ByteReader<uint16_t>::ReadBigEndian(payload + offset);
      required += size + sizeof(kStartCode);
      offset += kLengthFieldSize + size;
    }
  } else {
    // A listed NAL unit means the payload begins one, whole or as its first fragment, and so needs
    // a start code.
    required += payload_size + (h265->nalus_length > 0 ? sizeof(kStartCode) : 0);
  }
  fixed.reserve(required);

  if (prepend.vps) {
    AppendStartCodeAnd(&fixed, prepend.vps->data.data(), prepend.vps->data.size());
    AppendStartCodeAnd(&fixed, prepend.sps->data.data(), prepend.sps->data.size());
    AppendStartCodeAnd(&fixed, prepend.pps->data.data(), prepend.pps->data.size());
    // The new entries go behind the picture's own although their bytes are in front, so list order
    // is not byte order: a lone slice becomes slice, VPS, SPS, PPS. When they do not fit, the
    // bytes are still prepended and just the list lacks them.
    if (h265->nalus_length + 3 <= kMaxNalusPerPacket) {
      const int vps_id = prepend.sps->vps_id;
      const int sps_id = prepend.pps->sps_id;
      h265->nalus[h265->nalus_length++] = H265NaluInfo{H265::kVps, vps_id, -1, -1};
      h265->nalus[h265->nalus_length++] = H265NaluInfo{H265::kSps, vps_id, sps_id, -1};
      h265->nalus[h265->nalus_length++] = H265NaluInfo{H265::kPps, vps_id, sps_id, prepend.pps_id};
    } else {
      RTC_LOG(LS_WARNING) << "Not enough space in H.265 codec header to insert VPS/SPS/PPS.";
    }
  }

  if (h265->packetization_type == kH265AP) {
    for (size_t offset = kApHeaderSize; offset < payload_size;) {
      // offset is below payload_size here, so the subtraction cannot wrap; once the size field is
      // stepped over, offset is at most payload_size, so the next check cannot wrap either. A
      // single byte left over is a cut-off size field.
      if (payload_size - offset < kLengthFieldSize) return kDrop;
      const size_t size = ByteReader<uint16_t>::ReadBigEndian(payload + offset);
      offset += kLengthFieldSize;
      if (size > payload_size - offset) return kDrop;
      AppendStartCodeAnd(&fixed, payload + offset, size);
      offset += size;
    }
  } else if (h265->nalus_length > 0) {
    AppendStartCodeAnd(&fixed, payload, payload_size);
  } else {
    // A fragment behind the first of its unit: no start code.
    fixed.insert(fixed.end(), payload, payload + payload_size);
  }
  // `payload` points into the buffer being replaced, so it must not be read after this.
  packet->video_payload.SetData(fixed.data(), fixed.size());
  return kInsert;
}

void H265VpsSpsPpsTracker::InsertVpsSpsPpsNalus(const std::vector<uint8_t>& vps, const std::vector<uint8_t>& sps,
                                                 const std::vector<uint8_t>& pps) {
  const struct {
    const char* name;
    const std::vector<uint8_t>& nalu;
    uint8_t type;
  } sets[] = {{"VPS", vps, H265::kVps}, {"SPS", sps, H265::kSps}, {"PPS", pps, H265::kPps}};
  // All three sets are checked and parsed before anything is stored, so one bad set leaves the
  // maps as they were.
  for (const auto& set : sets) {
    if (set.nalu.size() < H265::kNaluHeaderSize) {
      RTC_LOG(LS_WARNING) << set.name << " size  " << set.nalu.size() << " is smaller than " << H265::kNaluHeaderSize;
      return;
    }
    if (H265::ParseNaluType(set.nalu[0]) != set.type) {
      RTC_LOG(LS_WARNING) << "SPS Nalu header missing";
      return;
    }
  }
  // The parsers get the bytes behind the NAL header; the size check above keeps the subtraction
  // from wrapping.
  auto body = [](const std::vector<uint8_t>& nalu) { return nalu.data() + H265::kNaluHeaderSize; };
  auto body_size = [](const std::vector<uint8_t>& nalu) { return nalu.size() - H265::kNaluHeaderSize; };
  const std::optional<uint32_t> parsed_vps = H265VpsParser::ParseVps(body(vps), body_size(vps));
  const std::optional<H265SpsParser::SpsState> parsed_sps = H265SpsParser::ParseSps(body(sps), body_size(sps));
  const std::optional<H265PpsParser::PpsState> parsed_pps = H265PpsParser::ParsePps(body(pps), body_size(pps));
  if (!parsed_vps) RTC_LOG(LS_WARNING) << "Failed to parse VPS.";
  if (!parsed_sps) RTC_LOG(LS_WARNING) << "Failed to parse SPS.";
  if (!parsed_pps) RTC_LOG(LS_WARNING) << "Failed to parse PPS.";
  if (!parsed_vps || !parsed_sps || !parsed_pps) return;

  // Whole units are stored, header included, since they are later copied out right behind a start
  // code. An earlier set with the same id is overwritten.
  vps_data_[*parsed_vps].data = vps;
  SpsInfo& sps_info = sps_data_[parsed_sps->id];
  sps_info.vps_id = static_cast<int>(parsed_sps->vps_id);
  sps_info.width = static_cast<int>(parsed_sps->width);
  sps_info.height = static_cast<int>(parsed_sps->height);
  sps_info.data = sps;
  PpsInfo& pps_info = pps_data_[parsed_pps->id];
  pps_info.sps_id = static_cast<int>(parsed_pps->sps_id);
  pps_info.data = pps;
  RTC_LOG(LS_INFO) << "Inserted SPS id " << parsed_sps->id << " and PPS id " << parsed_pps->id
                   << " (referencing SPS " << parsed_pps->sps_id << ")";
}

}  // namespace video_coding
}  // namespace webrtc
