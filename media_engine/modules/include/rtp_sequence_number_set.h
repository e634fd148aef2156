// The RTP sequence numbers of the packets that made up played media, and the share of the span between the
// oldest and the newest that never arrived. Numbers are unwrapped on the way in: a wrap-aware comparison of
// raw 16-bit values is no strict weak order, so an ordered set of them breaks once numbers spread over more
// than half the range.
#ifndef MODULES_INCLUDE_RTP_SEQUENCE_NUMBER_SET_H_
#define MODULES_INCLUDE_RTP_SEQUENCE_NUMBER_SET_H_

#include <cstdint>
#include <set>

#include "api/rtp_packet_info.h"
#include "modules/include/module_common_types_public.h"
#include "rtc_base/logging.h"

namespace webrtc {

class RtpSequenceNumberSet {
 public:
  void Add(uint16_t sequence_number) { numbers_.insert(unwrapper_.Unwrap(sequence_number)); }
  void AddPackets(const RtpPacketInfos& packets) {
    for (const RtpPacketInfo& packet : packets) {
      if (packet.sequence_number()) Add(*packet.sequence_number());
    }
  }
  size_t size() const { return numbers_.size(); }
  // Drops the oldest numbers beyond `count`.
  void KeepNewest(size_t count) {
    while (numbers_.size() > count) numbers_.erase(numbers_.begin());
  }

  // 1 - count / (newest - oldest + 1); 0 with fewer than 2 numbers. Empties the set.
  float TakeLossRatio() {
    if (numbers_.size() < 2) {
      numbers_.clear();
      return 0.0f;
    }
    const int64_t min = *numbers_.begin();
    const int64_t max = *numbers_.rbegin();
    const size_t count = numbers_.size();
    numbers_.clear();
    const int64_t span = max - min + 1;
    RTC_LOG(LS_SENSITIVE) << "Max: " << static_cast<uint16_t>(max) << " Min: " << static_cast<uint16_t>(min)
                          << " Diff:" << span << " Size:" << count;
    return 1.0f - static_cast<float>(count) / static_cast<float>(span);
  }

 private:
  SequenceNumberUnwrapper unwrapper_;
  std::set<int64_t> numbers_;
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_RTP_SEQUENCE_NUMBER_SET_H_
