/*
 * Measures each block's level, counts the active ones and folds them into one bit per 20 blocks.
 * AddBlock drives everything: it calls BlockLevel, closes a window on every twentieth block, and
 * at the end of a period adds the direction's marker, starts a new mask and hands the old one out.
 */
#include "common_audio/audio_activity_stat.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {
namespace {

constexpr int64_t kBlocksPerWindow = 20;
constexpr int64_t kActiveBlocksPerWindow = 9;  // more than this many make a window active
constexpr int kLoudestActiveLevel = 40;      // quieter than -40 dBFS is no sound

// The markers use bits 60 to 62, clear of window bits 0 to 49.
uint64_t MarkerOf(AudioActivityStat::Direction direction) {
  switch (direction) {
    case AudioActivityStat::Direction::kSend:
      return uint64_t{1} << 62;
    case AudioActivityStat::Direction::kPlay:
      return uint64_t{1} << 60;
    case AudioActivityStat::Direction::kReceive:
      return uint64_t{1} << 61;
    case AudioActivityStat::Direction::kDevice:
      return 0;
  }
  return 0;
}

}  // namespace

AudioActivityStat::AudioActivityStat(Direction direction) : direction_(direction) {}

int AudioActivityStat::BlockLevel(const int16_t* audio, size_t samples_per_channel, size_t num_channels) {
  const size_t n = std::min(samples_per_channel, kMaxSamplesPerChannel);
  if (!audio || n == 0) return 0;
  int level = 0;
  for (size_t ch = 0; ch < num_channels; ++ch) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const double s = audio[i * num_channels + ch];
      sum += s * s;
    }
    const double power = sum / static_cast<double>(n) / (32768.0 * 32768.0);
    // A power of 1e-6 is -60 dB; skipping below it also keeps zero away from the logarithm.
    if (std::fabs(power) < 1e-6) continue;
    // The cast truncates toward zero, so -19.99 dB becomes level 19.
    const int db = static_cast<int>(10.0 * std::log10(power));
    if (db < 0) level = std::max(level, -db);
  }
  return level;
}

std::string AudioActivityStat::MaskText(uint64_t mask) {
  return std::to_string(static_cast<uint32_t>(mask)) + ";" + std::to_string(static_cast<uint32_t>(mask >> 32));
}

std::optional<uint64_t> AudioActivityStat::AddBlock(const int16_t* audio, size_t samples_per_channel,
                                                    size_t num_channels, bool report_event) {
  const int64_t k = block_counter_++;
  // Blocks that are too long are not measured, but still advance the period.
  if (samples_per_channel <= kMaxSamplesPerChannel) {
    const int level = BlockLevel(audio, samples_per_channel, num_channels);
    if (level > 0 && level < kLoudestActiveLevel) ++active_count_;
    // The check runs at k = 0, 20, ... 980, so bit n covers blocks 20n-19 to 20n. Bit 0 has only
    // block 0 in the first period; later it also gets the previous period's last 19 blocks,
    // because `active_count_` is not cleared at the period's end.
    if (k % kBlocksPerWindow == 0) {
      if (active_count_ > kActiveBlocksPerWindow) mask_ |= uint64_t{1} << (k / kBlocksPerWindow);
      active_count_ = 0;
    }
  }
  if (block_counter_ < kBlocksPerPeriod) return std::nullopt;

  const uint64_t mask = mask_ | MarkerOf(direction_);
  block_counter_ = 0;
  mask_ = 0;
  if (direction_ == Direction::kSend || direction_ == Direction::kPlay) {
    const std::string text = MaskText(mask);
    char line[1024];
    std::snprintf(line, sizeof(line), "[audio stats]%s 10s: L0x%08" PRIx32 "-H0x%08" PRIx32 "(%s)",
                  direction_ == Direction::kSend ? "send" : "play", static_cast<uint32_t>(mask),
                  static_cast<uint32_t>(mask >> 32), text.c_str());
    RTC_LOG(LS_INFO) << line;
    if (report_event) {
      std::vector<std::string> args = {"1004", "200001", text, "0"};
      callGlobalEventReportCallback("rtcAudioEvent", 0, args);
    }
  }
  return mask;
}

}  // namespace webrtc
