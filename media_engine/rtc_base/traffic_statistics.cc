/*
 * Measures traffic per packet type over a sliding time window, separately for receiving and
 * sending. Each added packet updates its type's counter and the side's total under that side's
 * mutex; reading the rates first evicts old samples, so a rate falls to zero once traffic stops.
 * formatRates turns such a snapshot into text without touching the counters.
 */
#include "rtc_base/traffic_statistics.h"

#include <cstdio>

#include "rtc_base/time_utils.h"

namespace rtc {

void TrafficRateCounter::update(int64_t sample_bytes, int64_t nowMs) {
  ++packets;
  bytes += sample_bytes;
  samples.emplace_back(nowMs, sample_bytes);
  evict(nowMs);
}

void TrafficRateCounter::evict(int64_t nowMs) {
  // A sample exactly one window old still counts: with a 1000 ms window, one taken at 0 stays at
  // 1000 and goes at 1001.
  while (!samples.empty() && samples.front().first + windowMs < nowMs) {
    --packets;
    bytes -= samples.front().second;
    samples.pop_front();
  }
}

double TrafficRateCounter::rate(int64_t nowMs) {
  evict(nowMs);
  if (windowMs <= 0) return 0;
  // Integer hundredths of 1024-byte units per second, so further decimals are cut, not rounded:
  // 128000 bytes in 1000 ms give 12500, returned as 125.0.
  int64_t hundredths = bytes * 100000 / (windowMs * 1024);
  return static_cast<double>(static_cast<float>(hundredths) / 100);
}

int64_t TrafficRateCounter::bytesPerSecond(int64_t nowMs) {
  evict(nowMs);
  if (windowMs <= 0) return 0;
  return (bytes * 100000 / windowMs) / 100;
}

TrafficStatistics* TrafficStatistics::Instance() {
  static TrafficStatistics* const instance = new TrafficStatistics();
  return instance;
}

TrafficStatistics::TrafficStatistics() {
  for (int type = kAudioRtp; type <= kIcmp; ++type) {
    // Left to be created by Add on its first packet, so this type is missing from the rates until
    // then, while the others report 0 from the start.
    if (type == kSctp) continue;
    recv_.counters.emplace(type, TrafficRateCounter(1000));
    send_.counters.emplace(type, TrafficRateCounter(1000));
  }
}

void TrafficStatistics::Add(Side& side, int type, size_t bytes) {
  const int64_t now = TimeMillis();
  std::lock_guard<std::mutex> lock(side.mutex);
  auto it = side.counters.find(type);
  if (it == side.counters.end()) it = side.counters.emplace(type, TrafficRateCounter(1000)).first;
  it->second.update(static_cast<int64_t>(bytes), now);
  side.total.update(static_cast<int64_t>(bytes), now);
}

TrafficRates TrafficStatistics::Rates(Side& side) {
  TrafficRates result;
  std::lock_guard<std::mutex> lock(side.mutex);
  const int64_t now = TimeMillis();
  for (auto& entry : side.counters) result.rates.emplace(entry.first, entry.second.rate(now));
  result.total = side.total.rate(now);
  return result;
}

void TrafficStatistics::addRecvPacket(int type, size_t bytes) { Add(recv_, type, bytes); }
void TrafficStatistics::addSendPacket(int type, size_t bytes) { Add(send_, type, bytes); }
TrafficRates TrafficStatistics::getRecvRates() { return Rates(recv_); }
TrafficRates TrafficStatistics::getSendRates() { return Rates(send_); }

std::string TrafficStatistics::formatRates(const TrafficRates& rates) {
  std::string text;
  char number[64];
  for (const auto& entry : rates.rates) {
    // Bytes to bits: a rate of 125.0 prints as 1000.00, in units of 1024 bits.
    snprintf(number, sizeof(number), "%.2f", entry.second * 8);
    text += ' ';
    text += packetTypeName(entry.first);
    text += ':';
    text += number;
    text += "kbps";
  }
  snprintf(number, sizeof(number), "%.2f", rates.total * 8);
  text += " total:";
  text += number;
  text += "kbps";
  return text;
}

const char* TrafficStatistics::packetTypeName(int type) {
  // Indexed by the type's value, so the order must match the enum.
  static const char* const kNames[] = {"AudioRTP", "AudioRTX", "AudioFEC", "VideoRTP", "VideoRTX",
                                       "VideoFEC", "DataRtp",  "Rtcp",     "Stun",     "Dtls",
                                       "Sctp",     "Padding",  "Detect",   "Icmp"};
  if (type < 0 || type > kIcmp) return "Unknown";
  return kNames[type];
}

}  // namespace rtc
