/*
 * Gathers outgoing media packets into numbered groups and writes each tagged packet's place in its
 * group into its header. AddRtpPackets drives the rest: small frames share a group of five that
 * stays open in group_ across calls, while a frame of more than four packets arriving on an empty
 * queue gets a group of its own. OpenGroup has to come first, since Tag, Stage and EncodeGroup
 * work with the id, counts and largest length it sets in group_. Packets are tagged before they
 * are copied to the queue or to an encoder slot.
 */
#include "modules/rtp_rtcp/source/rqfec_sender.h"

#include <string.h>

#include <algorithm>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {
constexpr size_t kSmallFrame = 4;
constexpr int kSmallGroupMedia = 5;
}  // namespace

RqfecSender::RqfecSender(const FecRtpStream::Config& config) : stream_(config, "RQFecSend", /*with_fec_info=*/true) {
  RTC_LOG(LS_INFO) << "[rqfec] RqfecSender fecOptimize:" << ZRtcGlobalConfig::Instance()->enable_video_fec_optimize;
}

RqfecSender::~RqfecSender() = default;

std::vector<std::unique_ptr<RtpPacketToSend>> RqfecSender::GetFecPackets() { return {}; }

// Fails before touching group_ or the counter, so a refused group spends no id. Five media packets
// at rate 51 need one repair packet, which gives total 6 and redundancy 1.
bool RqfecSender::OpenGroup(int media, int rate) {
  const int f = encoder_.CalculateFecPackets(media, rate);
  if (f < 0) {
    RTC_LOG(LS_WARNING) << "[rqfec] CalculateFecPackets failed, fec_rate=" << rate << ", media=" << media;
    return false;
  }
  group_.type_version = static_cast<uint8_t>(RtpFecInfo::kRq | (encoder_.version() << 3));
  // The counter has 16 bits, so the ids start again at 0 after 65535.
  group_.id = group_counter_++;
  group_.total = static_cast<uint16_t>(media + f);
  group_.redundancy = static_cast<uint16_t>(f);
  group_.next_index = 0;
  group_.largest = 0;
  group_.open = true;
  return true;
}

// The total counts media and repair packets together: with total 16 and redundancy 4, media
// packets take indexes 0 to 11. The index has to match the slot the packet is staged in.
bool RqfecSender::Tag(RtpPacketToSend* packet, uint16_t index) {
  RtpFecInfo info;
  info.type = RtpFecInfo::kRq;
  info.version = encoder_.version();
  info.group_id = group_.id;
  info.total_packets = group_.total;
  info.redundancy_packets = group_.redundancy;
  info.packet_index = index;
  if (!packet->SetExtension<RtpFecExtension>(info)) {
    RTC_LOG(LS_WARNING) << "[rqfec] SetExtension<RtpFecExtension> failed";
    return false;
  }
  return true;
}

bool RqfecSender::Stage(const RtpPacketToSend& packet, int slot) {
  uint8_t* buffer = encoder_.GetBuffer(slot);
  if (!buffer) {
    RTC_LOG(LS_WARNING) << "[rqfec] failed to get buffer.";
    return false;
  }
  // Zeroing is done on a copy because the packet itself still has to go out with its extensions
  // intact.
  RtpPacketToSend copy = packet;
  copy.ZeroMutableExtensions();
  const size_t size = copy.size();
  if (size + 2 > RqfecSlots::kSlotSize) {
    RTC_LOG(LS_WARNING) << "[rqfec] Buffer size insufficient:" << size + 2;
    return false;
  }
  // Low byte first: a packet of 1000 bytes (0x03E8) is stored behind E8 03.
  buffer[0] = static_cast<uint8_t>(size & 0xFF);
  buffer[1] = static_cast<uint8_t>(size >> 8);
  memcpy(buffer + 2, copy.data(), size);
  // Includes the two length bytes, because Encode is given this as the size of the staged data.
  group_.largest = std::max(group_.largest, size + 2);
  return true;
}

// Closes the group whatever Encode returns. The result only reaches the log, so AddRtpPackets
// reports false for a group that gets this far.
bool RqfecSender::EncodeGroup() {
  const int media = group_.total - group_.redundancy;
  const int ret = encoder_.Encode(media, group_.redundancy, group_.largest, 0);
  group_.open = false;
  RTC_LOG(LS_WARNING) << "[rqfec] Encode faild ret=" << ret << ", total_pkg_num=" << group_.total
                      << ", media=" << media << ", fec=" << group_.redundancy << ", ssrc=" << stream_.ssrc()
                      << ", protected_media_ssrc=" << stream_.protected_media_ssrc() << ", methodType=" << -2;
  return false;
}

bool RqfecSender::AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                                const FecProtectionParams& key, const FecProtectionParams& delta,
                                bool is_key_frame) {
  const int rate = is_key_frame ? key.fec_rate : delta.fec_rate;
  const size_t n = packets.size();
  const size_t q = queue_.size();
  // The rate matters here only while the queue is empty and a group is opened. Later small frames
  // join with the counts already tagged, even if their own rate differs.
  if (n + q <= kSmallFrame) {
    if (q == 0) {
      if (rate == 0) {
        group_.open = false;
        return true;
      }
      if (!OpenGroup(kSmallGroupMedia, rate)) return false;
    } else if (!group_.open) {
      if (key.fec_rate > 0 && delta.fec_rate > 0) {
        RTC_LOG(LS_WARNING) << "[rqfec] not expected, no fec encode process. fecRate k/d=" << key.fec_rate << "/"
                            << delta.fec_rate << ", media=" << n + q;
      }
      return true;
    }
    for (const auto& packet : packets) {
      Tag(packet.get(), group_.next_index++);
      group_.largest = std::max(group_.largest, packet->size() + 2);
      // The caller owns the frame, so the queue keeps copies; they are made after tagging and hold
      // the extension as it is sent.
      queue_.push_back(std::make_shared<RtpPacketToSend>(*packet));
    }
    return true;
  }
  if (q > 0) {
    std::vector<std::shared_ptr<RtpPacketToSend>> queued;
    // Emptying the queue up front means a failure below leaves nothing behind, and the next small
    // frame opens a new group.
    queued.swap(queue_);
    int slot = 0;
    for (const auto& packet : queued) {
      if (!Stage(*packet, slot++)) {
        group_.open = false;
        return false;
      }
    }
    // Up to five staged packets; a full queue of four takes none of the new ones.
    for (size_t i = 0; q < kSmallFrame && slot < kSmallGroupMedia && i < n; ++i, ++slot) {
      // With three queued and three new packets, the first two new ones take slots 3 and 4 and the
      // third stays untagged.
      Tag(packets[i].get(), static_cast<uint16_t>(slot));
      if (!Stage(*packets[i], slot)) {
        group_.open = false;
        return false;
      }
    }
    return EncodeGroup();
  }
  if (rate == 0) {
    group_.open = false;
    return true;
  }
  // The frame is a group of its own (its repair count reserves the slots).
  if (!OpenGroup(static_cast<int>(n), rate)) return false;
  for (size_t i = 0; i < n; ++i) {
    Tag(packets[i].get(), static_cast<uint16_t>(i));
    if (!Stage(*packets[i], static_cast<int>(i))) {
      group_.open = false;
      return false;
    }
  }
  return EncodeGroup();
}

}  // namespace webrtc
