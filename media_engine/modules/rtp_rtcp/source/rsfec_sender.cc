/*
 * Copies outgoing media packets into a queue, cuts groups from it and produces repair packets for
 * them. AddRtpPackets stores the protection parameters, queues the frame and then loops: a group
 * is chosen, its repair count worked out, and the engine's payloads are wrapped by stream_ into
 * output_, where they stay until GetFecPackets takes them. Mode 2 works on whole frames in
 * frames_, the other modes on single packets in queue_. Choosing a group may rewrite the stored
 * rates, so the repair count has to be worked out afterwards.
 */
#include "modules/rtp_rtcp/source/rsfec_sender.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

constexpr size_t kRsFecMaxHeaderOverhead = 38;
// Media and repair blocks of one group together.
constexpr int kMaxGroupBlocks = 255;

// Atomic, so that senders can be created and destroyed on different threads; it serves the log
// lines only.
std::atomic<int> g_live_senders{0};

// A group waits for min packets and stops at max. With frame_aligned set it may also stop in
// between, where the timestamp changes.
struct GroupLimits {
  size_t min;
  size_t max;
  bool frame_aligned;
};

// From level 2 on the minimum follows the burst length within 5 to 10: a burst of 7 gives 7, 2
// gives 5 and 12 gives 10.
GroupLimits LimitsFor(int level, int burst) {
  if (level == 1) return {5, 10, false};
  if (level >= 2) return {static_cast<size_t>(std::clamp(burst, 5, 10)), 100, true};
  return {36, 50, false};
}

}  // namespace

RSfecSender::RSfecSender(const FecRtpStream::Config& config)
    : stream_(config, "RSFecSend", /*with_fec_info=*/false),
      engine_(0, ZRtcGlobalConfig::Instance()->enable_smart_fec > 0 ? 1 : 0, config.protected_media_ssrc,
              config.ssrc),
      smart_fec_mode_(ZRtcGlobalConfig::Instance()->enable_smart_fec),
      fec_optimize_level_(ZRtcGlobalConfig::Instance()->enable_video_fec_optimize),
      redundancy_factor_(ZRtcGlobalConfig::Instance()->smart_fec_redundancy_factor),
      max_con_loss_threshold_(ZRtcGlobalConfig::Instance()->smart_fec_max_con_loss_threshold),
      con_max_change_red_threshold_(ZRtcGlobalConfig::Instance()->smart_fec_con_max_change_red_threshold),
      burst_tolerance_threshold_(static_cast<int>(ZRtcGlobalConfig::Instance()->brust_tolerance_threshold)),
      burst_redundancy_factor_(ZRtcGlobalConfig::Instance()->brust_redundancy_factor) {
  const int count = ++g_live_senders;
  RTC_LOG(LS_INFO) << "[RSfecSender] Create RSfecSender fecOptimize:" << fec_optimize_level_
                   << " rsfec Sender Size:" << count;
}

RSfecSender::~RSfecSender() {
  const int count = --g_live_senders;
  RTC_LOG(LS_INFO) << "[RSfecSender] Delete RSfecSender fecOptimize:" << fec_optimize_level_
                   << " rsfec Sender Size:" << count;
}

size_t RSfecSender::MaxPacketOverhead() const { return stream_.header_extensions_size() + kRsFecMaxHeaderOverhead; }

// Packets of another SSRC have no FEC header, hence 0.
size_t RSfecSender::FecHeaderSize(const RtpPacketToSend& packet) const {
  if (packet.Ssrc() != stream_.ssrc()) return 0;
  return engine_.FecHeaderLength(packet.payload().data(), packet.payload_size());
}

std::vector<std::unique_ptr<RtpPacketToSend>> RSfecSender::GetFecPackets() {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  // The swap empties output_, so a repair packet is handed out once.
  out.swap(output_);
  return out;
}

// Rounds up: 10 packets at rate 51 need 2, and 5 packets at rate 10 need 0.2 and get 1. A group of
// 250 at rate 255 is cut to the 5 rows left of 255, and one of 255 or more gets none.
int RSfecSender::RepairCount(size_t k, int rate) {
  if (rate <= 0 || k == 0) return 0;
  int m = static_cast<int>(std::ceil(static_cast<float>(k) * static_cast<float>(rate) / 255.0f));
  m = std::max(m, 1);
  // A group larger than the code takes gets the repair rows that still fit, not none.
  return std::clamp(m, 0, std::max(0, kMaxGroupBlocks - static_cast<int>(k)));
}

bool RSfecSender::AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets,
                                const FecProtectionParams& key, const FecProtectionParams& delta, bool is_key_frame) {
  // Overwrites whatever the group choosers did to the rates in the previous call.
  key_ = key;
  delta_ = delta;
  QueuePackets(packets, is_key_frame);
  // Ends because each group returned removes at least one packet or frame from its queue.
  while (true) {
    std::optional<Group> group = smart_fec_mode_ == 2 ? NextFrameGroup() : NextGroup();
    if (!group) break;
    const size_t k = group->packets.size();
    const int m = RepairCount(k, RateFor(group->has_key));
    if (m == 0) {
      if (RateFor(group->has_key) > 0) RTC_LOG(LS_WARNING) << "[RSFEC] group of " << k << " packets left without FEC";
      // The group has already left the queue, so skipping it still moves the loop forward.
      continue;
    }
    // The engine zeroes mutable extensions: it works on copies, the queued packets go out unchanged.
    std::vector<RtpPacketToSend> copies;
    copies.reserve(k);
    for (const auto& packet : group->packets) copies.push_back(*packet);
    std::vector<RtpPacket*> pointers;
    // Done in a second loop, when copies no longer grows and its elements stay where they are.
    for (RtpPacketToSend& copy : copies) pointers.push_back(&copy);
    // A repair count of at least 1 means k is at most 254, so both numbers fit into a byte.
    engine_.Encode(pointers, {static_cast<uint8_t>(k), static_cast<uint8_t>(m)});
    const size_t before = output_.size();
    BuildFecRtpPackets();
    const size_t built = output_.size() - before;
    if (built != static_cast<size_t>(m)) {
      RTC_LOG(LS_WARNING) << "[RSFEC] rsfec encode issue m:" << m << ", fecs:" << built;
    }
  }
  return true;
}

void RSfecSender::QueuePackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets, bool is_key_frame) {
  if (smart_fec_mode_ == 2) {
    Frame frame{{}, is_key_frame};
    for (const auto& packet : packets) frame.packets.push_back(std::make_shared<RtpPacketToSend>(*packet));
    // Has to stay equal to the sum over frames_, since NextFrameGroup decides by it.
    queued_frame_packets_ += frame.packets.size();
    frames_.push_back(std::move(frame));
    return;
  }
  for (const auto& packet : packets) queue_.push_back({std::make_shared<RtpPacketToSend>(*packet), is_key_frame});
}

std::optional<RSfecSender::Group> RSfecSender::NextGroup() {
  const int burst = std::max(key_.burst_loss_length, delta_.burst_loss_length);
  const GroupLimits limits = LimitsFor(fec_optimize_level_, burst);
  if (queue_.size() < limits.min) return std::nullopt;
  Group group;
  size_t taken = 0;
  while (taken < queue_.size() && taken < limits.max) {
    // Past the minimum, only packets with the timestamp of the last required one are added, which
    // completes its frame. With a minimum of 5 and frames of 3, 4 and 6 packets, the group takes
    // the first 7.
    if (limits.frame_aligned && taken >= limits.min &&
        queue_[taken].packet->Timestamp() != queue_[limits.min - 1].packet->Timestamp()) {
      break;
    }
    group.packets.push_back(queue_[taken].packet);
    group.has_key |= queue_[taken].key;
    ++taken;
  }
  if (smart_fec_mode_ == 1 && !BurstCovered(taken, group.has_key)) {
    // Not enough repair for the bursts seen: the group slides, its tail protected again by the next one.
    const uint16_t last = group.packets.back()->SequenceNumber();
    // No packet has arrived since the last sliding group, so another one would protect the same
    // tail again. Returning none also ends the loop in AddRtpPackets.
    if (overlap_set_ && last == overlap_last_seq_) return std::nullopt;
    const size_t n = SlideLength(taken, group.has_key);
    // Only the first n packets leave the queue, although the group holds all that were taken.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    overlap_set_ = true;
    overlap_last_seq_ = last;
    return group;
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
  overlap_set_ = false;
  return group;
}

// Without a reported burst there is nothing to cover. Otherwise the repair count must exceed burst
// plus tolerance: 10 packets at rate 51 give 2, which with tolerance 0 covers a burst of 1 but not
// of 2.
bool RSfecSender::BurstCovered(size_t k, bool has_key) const {
  if (delta_.burst_loss_length == 0) return true;
  const int m = static_cast<int>(std::ceil(static_cast<float>(k) * static_cast<float>(RateFor(has_key)) / 255.0f));
  return m > burst_tolerance_threshold_ + delta_.burst_loss_length;
}

// The more repair, the shorter the step: 10 packets at rate 102 with factor 1 give x = 0.4 and a
// step of 8, so two packets stay for the next group. The step is at least 1. k must not be 0, as
// the rate is divided by it.
size_t RSfecSender::SlideLength(size_t k, bool has_key) {
  if (delta_.fec_rate == 0) return k;
  const double x = RateFor(has_key) * static_cast<double>(burst_redundancy_factor_) / 255.0;
  size_t n = k;
  if (x > 0) n = std::max<size_t>(1, static_cast<size_t>(std::clamp(1.0 - 0.5 * x, 0.1, 1.0) * static_cast<double>(k)));
  n = std::min(n, k);
  // Overlapping packets are protected more than once, so the rate shrinks with the step: 102 * 8 /
  // 10 gives 81, and the key rate becomes 162.
  delta_.fec_rate = static_cast<int>(static_cast<size_t>(delta_.fec_rate) * n / k);
  key_.fec_rate = 2 * delta_.fec_rate;
  return n;
}

std::optional<RSfecSender::Group> RSfecSender::NextFrameGroup() {
  if (frames_.size() < 4 || queued_frame_packets_ <= 4) return std::nullopt;
  const int rate = delta_.fec_rate;
  // Without protection one old frame leaves per call, and as each call adds one frame, the queue
  // does not grow.
  if (rate == 0) {
    queued_frame_packets_ -= frames_.front().packets.size();
    frames_.pop_front();
    return std::nullopt;
  }
  size_t n = 4;
  if (queued_frame_packets_ > 100) {
    n = frames_.size();
    size_t sum = 0;
    for (size_t i = 0; i < frames_.size(); ++i) {
      // Keeps a group near 100 packets without splitting a frame: of four frames of 30, the fourth
      // would make 120, so three are used. A start of 5 packets or fewer takes the next frame
      // however large it is.
      if (i >= 1 && sum + frames_[i].packets.size() >= 101 && sum > 5) {
        n = i;
        break;
      }
      sum += frames_[i].packets.size();
    }
  }
  // How many of the n frames leave the queue; those that stay are coded again in a later group.
  // Loss above the threshold turns this overlap off.
  size_t j;
  if (delta_.loss_fraction > max_con_loss_threshold_) {
    j = n;
  } else {
    const float r = static_cast<float>(rate) / 255.0f;
    // The bounds below are the same float values widened to double, so a rate exactly on a bound
    // gives a difference of 0 and not a small negative number.
    const double rd = r;
    auto trunc_at_least = [](double v, size_t least) { return std::max(least, static_cast<size_t>(std::max(0.0, v))); };
    if (r >= 0.8f) {
      j = 3;
    } else if (r >= 0.6f) {
      j = trunc_at_least((rd - double{0.6f}) / double{0.2f} + 2, 2);
    } else if (r >= 0.3f) {
      // Rate 102 is 0.4 and gives 1.33, cut to 1: one frame leaves and the others are protected
      // again.
      j = trunc_at_least((rd - double{0.3f}) / double{0.3f} + 1, 1);
    } else if (r >= 0.05f) {
      j = n < 3 ? n
                : trunc_at_least((1 - 4 * (rd - double{0.05f})) * (static_cast<double>(std::min<size_t>(n, 4)) - 3) + 3, 3);
    } else {
      j = n;
    }
    // Large frames can leave n at 1 or 2, below the 3 chosen above.
    j = std::min(j, n);
  }
  Group group;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    for (const auto& packet : frames_[i].packets) group.packets.push_back(packet);
    group.has_key |= frames_[i].key;
  }
  k = group.packets.size();
  size_t removed = 0;
  for (size_t i = 0; i < j; ++i) removed += frames_[i].packets.size();
  // Counts repair only for the packets that leave, as the rest get more from later groups. Four
  // frames of 5 at rate 102 with one leaving and factor 1 give 5 * 102 / 255 = 2.
  auto repair = [&](size_t r) {
    return std::max(1, static_cast<int>(static_cast<double>(redundancy_factor_) * (static_cast<double>(r) * rate) / 255));
  };
  int t = repair(removed);
  // Turns the count back into a rate over the whole group: 2 * 255 / 20 is 25.5.
  float u = static_cast<float>(t) * 255.0f / static_cast<float>(k);
  while (u > con_max_change_red_threshold_ * static_cast<float>(rate) && j < frames_.size()) {
    removed += frames_[j].packets.size();
    ++j;
    t = repair(removed);
    u = static_cast<float>(t) * 255.0f / static_cast<float>(k);
  }
  frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(j));
  // Goes with the erase above, to keep the counter equal to what frames_ holds.
  queued_frame_packets_ -= removed;
  const int new_delta = static_cast<int>(u);
  delta_.fec_rate = new_delta;
  // In the example the delta rate becomes 25, and the key rate 37 from level 2 on or 50 below it.
  // RepairCount rounds up, so 20 packets at rate 25 give 2 again.
  key_.fec_rate = fec_optimize_level_ >= 2 ? static_cast<int>(1.5 * new_delta) : 2 * new_delta;
  RTC_LOG(LS_VERBOSE) << "[RSFEC] FECEncode K:" << k << " M:" << t << " RemovePacketSize:" << removed
                      << " RemoveFrameSize:" << j;
  return group;
}

void RSfecSender::BuildFecRtpPackets() {
  for (const std::vector<uint8_t>& payload : engine_.GetFecPackets()) output_.push_back(stream_.BuildPacket(payload));
}

}  // namespace webrtc
