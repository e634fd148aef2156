// The layer bitrates remote senders report for the streams we receive, by ssrc. Rows of ssrcs no stream of
// ours is registered for are kept only up to a small number (the oldest goes first), so a remote sender
// cannot grow the table by naming ssrcs; a stream's row goes with the stream.
#ifndef VIDEO_MAS_SOURCE_BITRATES_H_
#define VIDEO_MAS_SOURCE_BITRATES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace webrtc {

class MasSourceBitrates {
 public:
  using LayerTable = std::vector<std::vector<uint32_t>>;  // spatial layer, then temporal layer, bit/s

  static constexpr size_t kMaxUnregisteredRows = 16;

  // Replaces the ssrc's row. `registered`: a stream of ours has this ssrc.
  void Store(uint32_t ssrc, LayerTable table, bool registered);
  // The stream went: its row goes too.
  void Erase(uint32_t ssrc);
  // The reported bitrate of one layer; none for an unknown ssrc or a layer the report did not have.
  std::optional<uint32_t> Get(uint32_t ssrc, int spatial, int temporal) const;

  size_t size() const { return rows_.size(); }

 private:
  std::unordered_map<uint32_t, LayerTable> rows_;
  std::deque<uint32_t> unregistered_;  // oldest first
};

}  // namespace webrtc

#endif  // VIDEO_MAS_SOURCE_BITRATES_H_
