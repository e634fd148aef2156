// Bytes the media engine sends and receives per packet type over a sliding one-second window, with rates
// and a one-line text for the logs. Counting sits on the path of every packet.
#ifndef RTC_BASE_TRAFFIC_STATISTICS_H_
#define RTC_BASE_TRAFFIC_STATISTICS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace rtc {

// One sliding window; no lock (its owner serialises access).
class TrafficRateCounter {
 public:
  explicit TrafficRateCounter(int64_t window_ms = 1000) : windowMs(window_ms) {}

  // Adds one sample and drops the expired ones (older than the window; exactly windowMs old stays).
  void update(int64_t bytes, int64_t nowMs);
  // Kilobytes (of 1024 bytes) per second over the window at `nowMs`, cut down to two decimals.
  double rate(int64_t nowMs);
  // Bytes per second over the window at `nowMs` (the byte sum for a one-second window).
  int64_t bytesPerSecond(int64_t nowMs);

  int64_t windowBytes() const { return bytes; }
  int32_t windowPackets() const { return packets; }

 private:
  void evict(int64_t nowMs);

  std::deque<std::pair<int64_t, int64_t>> samples;  // (time ms, bytes), oldest first.
  int64_t windowMs;
  int64_t bytes = 0;
  int32_t packets = 0;
};

struct TrafficRates {
  std::map<int, double> rates;  // By packet type; kilobytes per second.
  double total = 0;
};

class TrafficStatistics {
 public:
  enum PacketType {
    kAudioRtp = 0, kAudioRtx, kAudioFec, kVideoRtp, kVideoRtx, kVideoFec, kDataRtp,
    kRtcp, kStun, kDtls, kSctp, kPadding, kDetect, kIcmp,
  };

  static TrafficStatistics* Instance();
  // Instance() is the way in; tests construct their own.
  TrafficStatistics();

  void addRecvPacket(int type, size_t bytes);
  void addSendPacket(int type, size_t bytes);
  TrafficRates getRecvRates();
  TrafficRates getSendRates();

  // " AudioRTP:1000.00kbps AudioRTX:0.00kbps ... total:1000.00kbps".
  static std::string formatRates(const TrafficRates& rates);
  // The type's name; "Unknown" outside 0..13.
  static const char* packetTypeName(int type);

 private:
  struct Side {
    std::mutex mutex;
    std::map<int, TrafficRateCounter> counters;
    TrafficRateCounter total;
  };
  static void Add(Side& side, int type, size_t bytes);
  static TrafficRates Rates(Side& side);

  Side recv_;
  Side send_;
};

}  // namespace rtc

#endif  // RTC_BASE_TRAFFIC_STATISTICS_H_
