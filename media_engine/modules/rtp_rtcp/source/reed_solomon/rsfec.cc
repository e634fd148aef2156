/*
 * Protects RTP packets with Reed-Solomon recovery packets and rebuilds lost ones on the receiving
 * side. Encode turns K packets into equal-sized blocks and queues M recovery packets, which
 * GetFecPackets hands out. ReceivePacket sorts arrivals by SSRC: media goes into `media_` and into
 * the groups that protect it, while recovery packets open or extend a group in `groups_`. As soon
 * as a group has K blocks of both kinds together, TakeJob moves its contents out and DecodeGroup
 * passes the checked packets to the listener. Purge and the sequence windows bound both stores.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/reed_solomon/cauchy_coder.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"

namespace RSFEC {
namespace {

// Bounds, in sequence numbers, for `window_`, which limits how far back `media_` reaches and how
// many groups Purge lets stand.
constexpr uint32_t kMinWindow = 1000;
constexpr uint32_t kMaxWindow = 5000;
constexpr int64_t kWindowIntervalMs = 5000;
constexpr int64_t kGroupLifetimeMs = 10000;
constexpr uint16_t kMaxKeyDistance = 1001;
constexpr size_t kMaxRecoveredLength = 1500;

// L (big-endian 16 bits), then the first L bytes of the packet: header and payload, no padding.
std::vector<uint8_t> SourceBlock(const webrtc::RtpPacket& packet) {
  // The length in front lets the receiver cut off the zero fill after decoding. A 12-byte header
  // with 100 bytes of payload gives a 114-byte block that starts with 0x00 0x70.
  const size_t length = packet.headers_size() + packet.payload_size();
  std::vector<uint8_t> block(2 + length);
  webrtc::ByteWriter<uint16_t>::WriteBigEndian(block.data(), static_cast<uint16_t>(length));
  memcpy(block.data() + 2, packet.data(), length);
  return block;
}

}  // namespace

bool IsNewerSequenceNumber(uint16_t value, uint16_t previous) {
  // The subtraction wraps, so 3 is newer than 65534 (distance 5). At exactly half the number space
  // the larger value wins; otherwise both of a pair would be older than the other.
  const uint16_t distance = static_cast<uint16_t>(value - previous);
  if (distance == 0x8000) return value > previous;
  return value != previous && distance < 0x8000;
}

namespace {
// A `value` farther than `limit` (either way) from the newest key of `store` belongs with nothing in it, and
// beside entries half the number space away the wrap-aware order is no order at all: the store starts over.
template <class Store>
void ForgetOnJump(Store* store, uint16_t value, uint32_t limit) {
  if (store->empty()) return;
  const uint16_t newest = store->rbegin()->first;
  // The smaller of the two wrapped distances counts: from 65530 to 4 it is 10, so the store is
  // kept, while from 100 to 30000 it is 29900 and the store is cleared. Callers do this before
  // they insert the value.
  const uint16_t ahead = static_cast<uint16_t>(value - newest);
  const uint16_t behind = static_cast<uint16_t>(newest - value);
  if (std::min(ahead, behind) <= limit) return;
  RTC_LOG(LS_INFO) << "[RSFEC] Sequence jump from " << newest << " to " << value << ": store cleared";
  store->clear();
}
}  // namespace

RSFec::RSFec(int /*role*/, int type, uint32_t protected_ssrc, uint32_t fec_ssrc)
    : type_(type), protected_ssrc_(protected_ssrc), fec_ssrc_(fec_ssrc) {
  CauchyCoderInit(2);
}

RSFec::~RSFec() = default;

size_t RSFec::FecHeaderLength(const uint8_t* payload, size_t size) const {
  const size_t fixed = type_ == 0 ? RSFecHeader::kFixedLength : RSFecHeaderEx::kFixedLength;
  if (!payload || size < fixed) return 0;
  // The last byte of the fixed header holds the length of the variable part. The sum is not
  // compared with `size` here, so it can be larger; 0 means the payload is too short to tell.
  return fixed + payload[fixed - 1];
}

std::vector<std::vector<uint8_t>> RSFec::GetFecPackets() {
  std::vector<std::vector<uint8_t>> out;
  // The swap leaves `output_` empty, so a packet is handed out once.
  out.swap(output_);
  return out;
}

void RSFec::Encode(const std::vector<webrtc::RtpPacket*>& packets, RSFecParam param) {
  std::unique_ptr<RSFecHeader> header = CreateRSFecHeader(type_);
  // Taken before the checks, so a refused call uses up a key as well.
  header->SetKeyIndex(key_index_++);
  if (packets.empty() || param.k != packets.size() || param.m == 0) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Encode: " << packets.size() << " packets for K:" << int{param.k}
                        << " M:" << int{param.m};
    return;
  }
  std::vector<uint16_t> seqs;
  for (const webrtc::RtpPacket* packet : packets) seqs.push_back(packet->SequenceNumber());
  if (!header->SetProtected(seqs)) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Encode: sequence numbers " << seqs.front() << ".." << seqs.back()
                        << " do not fit one group";
    return;
  }
  header->k = param.k;
  header->m = param.m;
  size_t largest = 0;
  for (webrtc::RtpPacket* packet : packets) {
    // Changes the caller's packets. ReceiveMediaPacket zeroes the same extensions in its copy;
    // both ends must code identical bytes, or a rebuilt packet comes out wrong.
    packet->ZeroMutableExtensions();
    largest = std::max(largest, packet->size());
  }
  const size_t block_size = 2 + largest;
  // Zero fill brings shorter packets up to the block size: with packets of 1200 and 800 bytes,
  // blocks are 1202 long and the second ends in 400 zeros. DecodeGroup zeroes its slots to match.
  std::vector<uint8_t> sources(block_size * param.k, 0);
  std::vector<CauchyBlock> blocks(param.k);
  for (size_t j = 0; j < packets.size(); ++j) {
    uint8_t* slot = sources.data() + j * block_size;
    const std::vector<uint8_t> block = SourceBlock(*packets[j]);
    memcpy(slot, block.data(), block.size());
    // The index is the position in `packets`, while the receiver derives it from the rank of the
    // sequence number, so the packets must come in ascending sequence order.
    blocks[j] = {slot, static_cast<uint8_t>(j)};
  }
  std::vector<uint8_t> recovery(block_size * param.m);
  const int result = CauchyEncode({param.k, param.m, static_cast<int>(block_size)}, blocks.data(), recovery.data());
  if (result != kCauchyOk) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Encode failed ret:" << result;
    return;
  }
  for (int r = 0; r < param.m; ++r) {
    // Recovery rows are numbered after the sources: K = 10 and M = 3 give 10, 11 and 12.
    header->index = static_cast<uint8_t>(param.k + r);
    output_.push_back(header->Serialize(recovery.data() + r * block_size, block_size));
  }
}

void RSFec::ReceivePacket(const webrtc::RtpPacketReceived& packet) {
  if (packet.Ssrc() == fec_ssrc_) {
    ReceiveFecPacket(packet);
  } else if (packet.Ssrc() == protected_ssrc_) {
    ReceiveMediaPacket(packet);
  }
}

// DecodeGroup takes the header, block offset and block size from the group's first recovery
// packet, so a further one must agree with it. A repeated row adds no information, yet would be
// counted towards K.
bool RSFec::FitsGroup(const RecvInfo& group, const ReceivedFecPacket& fec) const {
  if (group.fec_packets.empty()) return true;
  const ReceivedFecPacket& first = *group.fec_packets.front();
  if (!fec.header->SameGroupAs(*first.header)) {
    RTC_LOG(LS_WARNING) << "[RSFEC] FecPacket Header " << fec.header->ToString() << " Not Equal Group Header "
                        << first.header->ToString();
    return false;
  }
  for (const auto& earlier : group.fec_packets) {
    if (earlier->header->index == fec.header->index) {
      RTC_LOG(LS_WARNING) << "[RSFEC] FecPacket Index:" << int{fec.header->index} << " Repeats In Group:"
                          << group.key;
      return false;
    }
  }
  if (fec.bytes.size() != first.bytes.size()) {
    RTC_LOG(LS_WARNING) << "FecPacket Size" << first.bytes.size() << " Not Equal Packet Size" << fec.bytes.size();
    return false;
  }
  return true;
}

void RSFec::ReceiveFecPacket(const webrtc::RtpPacketReceived& packet) {
  auto fec = std::make_unique<ReceivedFecPacket>();
  fec->ssrc = packet.Ssrc();
  fec->sequence_number = packet.SequenceNumber();
  fec->bytes.assign(packet.data(), packet.data() + packet.headers_size() + packet.payload_size());
  fec->payload_offset = packet.headers_size();
  const uint8_t* payload = fec->bytes.data() + fec->payload_offset;
  const size_t payload_size = packet.payload_size();
  fec->header = ParseRSFecHeader(type_, payload, payload_size);
  if (!fec->header || payload_size <= fec->header->HeaderLength()) {
    RTC_LOG(LS_WARNING) << "[RSFEC] FecPacket Seq:" << fec->sequence_number << " payload of " << payload_size
                        << " bytes holds no recovery block, dropped";
    return;
  }
  const RSFecHeader& h = *fec->header;
  // A row outside the group's recovery rows, or a Mask that does not name K packets, can only decode garbage.
  const std::vector<uint16_t> seqs = h.ProtectedSequenceNumbers();
  if (h.index < h.k || h.index >= h.k + h.m || seqs.size() != h.k) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Invalid FecPacket Index:" << int{h.index} << " Header:" << h.ToString();
    return;
  }
  const uint16_t key = h.GetKeyIndex();
  const int64_t now = rtc::TimeMillis();
  auto it = groups_.find(key);
  if (it == groups_.end()) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] insert New recvInfo:" << key;
    ForgetOnJump(&groups_, key, kMaxKeyDistance);
    it = groups_.emplace(key, RecvInfo()).first;
    // A new key that stretches the store to 1001 or more pushes out the oldest group: adding 1006
    // to keys from 5 on removes 5. If the new group is itself the oldest, its packet came too late
    // and is dropped.
    if (static_cast<uint16_t>(groups_.rbegin()->first - groups_.begin()->first) >= kMaxKeyDistance) {
      const bool own = groups_.begin() == it;
      groups_.erase(groups_.begin());
      if (own) return;
    }
    RecvInfo& group = it->second;
    group.key = key;
    group.created_ms = now;
    group.protected_seqs.insert(seqs.begin(), seqs.end());
    group.fec_packets.push_back(std::move(fec));
    // Media often arrives before the first recovery packet, so the new group collects what is
    // already here. With type 0 a packet moves to this group for good; with other types it stays
    // in `media_` for further groups.
    for (auto media = media_.begin(); media != media_.end();) {
      if (!group.protected_seqs.count(media->first)) {
        ++media;
        continue;
      }
      RTC_LOG(LS_VERBOSE) << "[RSFEC] Move " << media->first << " to RecvInfo From MediaPacket";
      group.media.emplace(media->first, media->second);
      media = type_ == 0 ? media_.erase(media) : std::next(media);
      if (group.media.size() == group.protected_seqs.size()) {
        group.decoded = true;
        break;
      }
    }
  } else {
    RecvInfo& group = it->second;
    if (group.decoded) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] Block Index:" << key << " Has Decode Ignore It";
      return;
    }
    if (!FitsGroup(group, *fec)) return;
    group.fec_packets.push_back(std::move(fec));
  }

  RecvInfo& group = it->second;
  const size_t fec_count = group.fec_packets.size();
  const size_t media_count = group.media.size();
  if (fec_count > 0) {
    const size_t k = group.fec_packets.front()->header->k;
    // With K = 10, ten media packets leave nothing to rebuild, and eight with two recovery packets
    // are enough to decode. Repeats are not counted, so the sum grows by one at a time and cannot
    // step over K. After the erase, neither `it` nor `group` may be used.
    if (media_count == k) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] " << key << " Media Complete";
      groups_.erase(it);
    } else if (fec_count + media_count == k) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] " << key << " Complete StartDecodeFec";
      DecodeGroup(TakeJob(&group));
    }
  }
  Purge(now);
}

void RSFec::ReceiveMediaPacket(const webrtc::RtpPacketReceived& packet) {
  const uint16_t seq = packet.SequenceNumber();
  if (media_.count(seq)) return;  // before the copy: a repeated packet costs no work
  webrtc::RtpPacketReceived copy = packet;
  // Done on a copy, so the caller's packet keeps its extensions.
  copy.ZeroMutableExtensions();
  auto media = std::make_shared<ReceivedMediaPacket>();
  media->ssrc = copy.Ssrc();
  media->sequence_number = seq;
  media->block = SourceBlock(copy);

  const int64_t now = rtc::TimeMillis();
  // A start time of 0 means that no measuring interval has begun yet.
  if (interval_start_ms_ == 0) {
    interval_oldest_ = interval_newest_ = seq;
    interval_start_ms_ = now;
  } else {
    if (IsNewerSequenceNumber(interval_oldest_, seq)) interval_oldest_ = seq;
    if (IsNewerSequenceNumber(seq, interval_newest_)) interval_newest_ = seq;
    if (now > interval_start_ms_ + kWindowIntervalMs) {
      const uint32_t span = static_cast<uint16_t>(interval_newest_ - interval_oldest_);
      // A smoothed average with one fifth weight for the latest span: a window of 2000 and a span
      // of 4500 give (8000 + 4500) / 5 = 2500. The next interval starts from the newest number
      // seen.
      window_ = std::clamp<uint32_t>((4 * window_ + span) / 5, kMinWindow, kMaxWindow);
      interval_oldest_ = interval_newest_;
      interval_start_ms_ = now;
    }
  }
  ForgetOnJump(&media_, seq, window_);
  media_.emplace(seq, media);

  std::vector<DecodeJob> jobs;
  for (auto& entry : groups_) {
    RecvInfo& group = entry.second;
    if (!group.protected_seqs.count(seq)) continue;
    // A packet the group already holds leaves `added` false, so a repeat cannot complete a group.
    const bool added = group.media.emplace(seq, media).second;
    if (added && !group.fec_packets.empty()) {
      const size_t k = group.fec_packets.front()->header->k;
      if (group.media.size() == k) {
        RTC_LOG(LS_VERBOSE) << "[RSFEC] " << group.key << " MediaPacketComplete Drop It";
        group.decoded = true;
      } else if (!group.decoded && group.fec_packets.size() + group.media.size() == k) {
        RTC_LOG(LS_VERBOSE) << "[RSFEC] " << group.key << " Complete";
        jobs.push_back(TakeJob(&group));
      }
    }
    // Reached just for a group that protects this packet; with type 0 the search ends at the first
    // such group.
    if (type_ == 0) break;
  }
  // Decoding waits until the loop is over, because DecodeGroup calls the listener; if that fed a
  // packet back in, `groups_` could change under the iterator.
  for (DecodeJob& job : jobs) DecodeGroup(std::move(job));

  if (!media_.empty() && window_ < static_cast<uint16_t>(media_.rbegin()->first - media_.begin()->first)) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Remove Media Packet:" << media_.begin()->first
                        << " Too Old But Not Find RecoverInfo";
    media_.erase(media_.begin());
  }
  Purge(now);
}

// The emptied group stays in `groups_` marked as decoded. Later recovery packets with its key are
// then ignored, and with no protected numbers left it no longer attracts media.
RSFec::DecodeJob RSFec::TakeJob(RecvInfo* group) {
  DecodeJob job;
  job.fec_packets.swap(group->fec_packets);
  job.protected_seqs.swap(group->protected_seqs);
  job.media.swap(group->media);
  group->decoded = true;
  return job;
}

void RSFec::Purge(int64_t now_ms) {
  // Works from the oldest key and stops at the first group that is young enough while the count
  // fits the window, so an expired group behind a younger one waits its turn.
  while (!groups_.empty() &&
         (now_ms - groups_.begin()->second.created_ms > kGroupLifetimeMs || groups_.size() > window_)) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Remote Too Old recvInfo:" << groups_.begin()->first;
    groups_.erase(groups_.begin());
  }
}

void RSFec::DecodeGroup(DecodeJob job) {
  if (job.fec_packets.empty()) return;
  const ReceivedFecPacket& first = *job.fec_packets.front();
  const RSFecHeader& h = *first.header;
  const int k = h.k;
  if (k == 0) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Invalid parameter: h->k is 0";
    return;
  }
  const size_t block_offset = first.payload_offset + h.HeaderLength();
  const size_t block_size = first.bytes.size() - block_offset;
  // Rounded up to a multiple of 8, so 1202 becomes 1208 and each slot starts on an 8-byte step.
  // The coder is still given the unrounded block size.
  const size_t stride = (block_size + 7) & ~size_t{7};
  const size_t total = static_cast<size_t>(k) * stride;
  if (total == 0 || total / k != stride) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Invalid allocation size: " << k << "x" << stride;
    return;
  }
  // The parentheses zero the memory, which supplies the fill behind shorter media blocks. With
  // nothrow a failed allocation returns null and the job is dropped without an exception.
  std::unique_ptr<uint8_t[]> slots(new (std::nothrow) uint8_t[total]());
  if (!slots) {
    RTC_LOG(LS_ERROR) << "[RSFEC] Memory allocation failed for size: " << total;
    return;
  }
  std::vector<CauchyBlock> entries;
  // Both callers start a job when recovery and media packets add up to K, so this is the number of
  // recovery packets: for K = 10 with 8 media and 2 recovery packets, min(2, 10 - 8) = 2.
  const size_t recovery_count = std::min(job.fec_packets.size(), static_cast<size_t>(k) - job.media.size());
  for (size_t i = 0; i < std::max<size_t>(1, recovery_count) && i < job.fec_packets.size(); ++i) {
    const ReceivedFecPacket& fec = *job.fec_packets[i];
    uint8_t* slot = slots.get() + entries.size() * stride;
    memcpy(slot, fec.bytes.data() + block_offset, block_size);
    entries.push_back({slot, fec.header->index});
  }
  // Recovery entries come first, so after decoding the rebuilt sources are found in this many
  // leading slots.
  const size_t recovery_entries = entries.size();
  for (const auto& media : job.media) {
    if (entries.size() == static_cast<size_t>(k)) break;
    if (media.second->block.size() > block_size) {
      RTC_LOG(LS_WARNING) << "[RSFEC] DevelopMentWarnReport I:" << media.first << " block of "
                          << media.second->block.size() << " bytes above " << block_size;
      return;
    }
    // The rank among the protected numbers is the source index the sender used: with 100 to 109
    // protected, 103 is source 3.
    auto rank = job.protected_seqs.find(media.first);
    if (rank == job.protected_seqs.end()) {
      RTC_LOG(LS_WARNING) << "DevelopMentWarnReport Header:" << h.ToString() << " Seq:" << media.first;
      return;
    }
    uint8_t* slot = slots.get() + entries.size() * stride;
    memcpy(slot, media.second->block.data(), media.second->block.size());
    entries.push_back(
        {slot, static_cast<uint8_t>(std::distance(job.protected_seqs.begin(), rank))});
  }
  if (entries.size() < static_cast<size_t>(k)) {
    std::string received, seqs;
    for (const auto& media : job.media) received += std::to_string(media.first) + ",";
    for (uint16_t seq : job.protected_seqs) seqs += std::to_string(seq) + ",";
    RTC_LOG(LS_WARNING) << "Media Packet:" << received << " Seqs:" << seqs << " DevelopMentWarnReport I:"
                        << entries.size() << " K:" << k;
    return;
  }
  const int result = CauchyDecode({k, h.m, static_cast<int>(block_size)}, entries.data());
  if (result != kCauchyOk) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Decode failed ret:" << result;
    return;
  }
  for (size_t i = 0; i < recovery_entries; ++i) {
    const uint8_t* slot = entries[i].data;
    const size_t length = webrtc::ByteReader<uint16_t>::ReadBigEndian(slot);
    // Checked before parsing, so that the read stays inside the block. A bad length ends the whole
    // job, though packets already delivered stand.
    if (length > kMaxRecoveredLength || length + 2 > block_size) {
      std::vector<std::string> args{"1004", "PacketLen Too Big" + std::to_string(length) + " Header:" + h.ToString()};
      callGlobalEventReportCallback("rsFecErr", 0, args);
      RTC_LOG(LS_WARNING) << "[RSFEC] Decode Failed Len Too Big:" << length;
      return;
    }
    // What comes out must be the packet that is missing: a corrupt or forged group yields no packet.
    webrtc::RtpPacket restored;
    // Decoding replaced the row number in the entry with the index of the rebuilt source, which
    // leads back to the expected sequence number.
    const uint16_t want = entries[i].index < job.protected_seqs.size()
                              ? *std::next(job.protected_seqs.begin(), entries[i].index)
                              : 0;
    if (!restored.Parse(slot + 2, length) || restored.Ssrc() != protected_ssrc_ ||
        restored.SequenceNumber() != want || job.media.count(want)) {
      RTC_LOG(LS_WARNING) << "[RSFEC] Decode Result Not Protected Packet Len:" << length << " Header:" << h.ToString();
      continue;
    }
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Decode Success Loss:" << want << " Len:" << length;
    if (listener_) {
      // The pointer leads into `slots`, which is freed when this method returns, so the listener
      // must copy what it keeps. Extensions zeroed by the sender are still zero in these bytes.
      listener_->OnRecoveredPacket(slot + 2, length);
    } else {
      RTC_LOG(LS_WARNING) << "Recover MediaPacket But Not has receiver";
    }
  }
}

}  // namespace RSFEC
