/*
 * Simulates a link in two stages: a first-in, first-out queue drained at link capacity, then a
 * list sorted by arrival time. EnqueuePacket only appends to the queue. Serialization, loss and
 * jitter are worked out later, when DequeueDeliverablePackets passes in the current time. Methods
 * ending in Locked rely on the caller holding mutex_, which is not recursive.
 */
#include "call/simulated_network.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

SimulatedNetwork::SimulatedNetwork(Config config, uint64_t random_seed) : random_(random_seed) {
  SetConfig(config);
}

SimulatedNetwork::~SimulatedNetwork() = default;

// Packets still in capacity_link_ take on the new settings, while those in delay_link_ keep their
// computed arrival times.
void SimulatedNetwork::SetConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = config;
  config_.loss_percent = std::clamp(config_.loss_percent, 0, 100);
  config_.queue_delay_ms = std::max(config_.queue_delay_ms, 0);
  config_.delay_standard_deviation_ms = std::max(config_.delay_standard_deviation_ms, 0);
  config_.link_capacity_kbps = std::max(config_.link_capacity_kbps, 0);
  const double loss = config_.loss_percent / 100.0;
  // For 10% loss and bursts of 4, staying is 0.75 and starting is 0.1 / 0.9 / 4, about 0.028. Loss
  // of 100% is excluded because it would divide by zero.
  if (config_.avg_burst_loss_length >= 1 && loss > 0 && loss < 1) {
    // In the chain the loss state lasts avg_burst_loss_length packets on average and covers `loss` of them.
    prob_stay_bursting_ = 1.0 - 1.0 / config_.avg_burst_loss_length;
    prob_start_bursting_ = std::min(1.0, loss / (1.0 - loss) / config_.avg_burst_loss_length);
  } else {
    if (config_.avg_burst_loss_length != -1 && config_.avg_burst_loss_length < 1) {
      RTC_LOG(LS_WARNING) << "Burst loss length " << config_.avg_burst_loss_length
                          << " is below one packet; losses are independent";
    }
    // DrawLossLocked tests the sign, as a real staying probability is at least 0.
    prob_stay_bursting_ = -1;  // Independent losses.
    prob_start_bursting_ = loss;
  }
}

void SimulatedNetwork::PauseTransmissionUntil(int64_t until_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Delays only packets that have not yet left capacity_link_.
  pause_until_us_ = until_us;
}

bool SimulatedNetwork::EnqueuePacket(PacketInFlightInfo packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A limit of 0 means unbounded. The count drops only when DequeueDeliverablePackets runs.
  if (config_.queue_length_packets > 0 && capacity_link_.size() >= config_.queue_length_packets) return false;
  capacity_link_.push_back(packet);
  return true;
}

// Needs a non-empty capacity_link_. Sending starts once the packet is sent, the previous one has
// left and any pause is over.
int64_t SimulatedNetwork::HeadExitTimeLocked() const {
  const PacketInFlightInfo& head = capacity_link_.front();
  int64_t start = std::max({head.send_time_us, last_capacity_exit_us_, pause_until_us_});
  if (config_.link_capacity_kbps <= 0) return start;
  // 1200 bytes without overhead at 700 kbps are 9600 bits, taking 13715 us.
  int64_t bits = static_cast<int64_t>(head.size + std::max(config_.packet_overhead, 0)) * 8;
  // kbps = bits per ms: bits * 1000 / kbps microseconds, rounded up.
  return start + (bits * 1000 + config_.link_capacity_kbps - 1) / config_.link_capacity_kbps;
}

// Keeps 53 bits, a double's precision, and scales by 2^-53, so the result stays below 1.
double SimulatedNetwork::UniformLocked() { return (random_() >> 11) * (1.0 / 9007199254740992.0); }

double SimulatedNetwork::GaussianLocked() {
  // Box-Muller; 1 - u keeps the logarithm finite.
  double u1 = 1.0 - UniformLocked();
  double u2 = UniformLocked();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Call once per packet in link order, since bursting_ carries over to the next packet.
bool SimulatedNetwork::DrawLossLocked() {
  if (prob_stay_bursting_ < 0) return config_.loss_percent > 0 && UniformLocked() < prob_start_bursting_;
  bursting_ = UniformLocked() < (bursting_ ? prob_stay_bursting_ : prob_start_bursting_);
  return bursting_;
}

void SimulatedNetwork::UpdateCapacityQueueLocked(int64_t time_us) {
  while (!capacity_link_.empty()) {
    int64_t exit_us = HeadExitTimeLocked();
    if (exit_us > time_us) break;
    PacketInFlightInfo packet = capacity_link_.front();
    capacity_link_.pop_front();
    // Must be set before the next pass, whose HeadExitTimeLocked call starts from it.
    last_capacity_exit_us_ = exit_us;
    // A lost packet is reported when it would have arrived without jitter.
    DelayedPacket delayed{packet, exit_us + int64_t{config_.queue_delay_ms} * 1000, DrawLossLocked()};
    if (!delayed.lost) {
      if (config_.delay_standard_deviation_ms > 0) {
        delayed.arrival_time_us +=
            static_cast<int64_t>(GaussianLocked() * config_.delay_standard_deviation_ms * 1000);
        // Negative jitter cannot make a packet arrive before it has left the link.
        delayed.arrival_time_us = std::max(delayed.arrival_time_us, exit_us);
      }
      if (!config_.allow_reordering) {
        // If the previous arrival was 50000 us, a computed 48000 becomes 50000. Lost packets do
        // not hold back later ones.
        delayed.arrival_time_us = std::max(delayed.arrival_time_us, last_arrival_us_);
        last_arrival_us_ = delayed.arrival_time_us;
      }
    }
    // Equal times insert after existing entries, preserving send order for the ties made above.
    auto pos = std::upper_bound(
        delay_link_.begin(), delay_link_.end(), delayed.arrival_time_us,
        [](int64_t arrival, const DelayedPacket& other) { return arrival < other.arrival_time_us; });
    delay_link_.insert(pos, delayed);
  }
}

std::vector<PacketDeliveryInfo> SimulatedNetwork::DequeueDeliverablePackets(int64_t receive_time_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateCapacityQueueLocked(receive_time_us);
  std::vector<PacketDeliveryInfo> out;
  while (!delay_link_.empty() && delay_link_.front().arrival_time_us <= receive_time_us) {
    const DelayedPacket& front = delay_link_.front();
    // Lost packets are returned too, marked kNotReceived.
    out.emplace_back(front.packet, front.lost ? PacketDeliveryInfo::kNotReceived : front.arrival_time_us);
    delay_link_.pop_front();
  }
  return out;
}

std::optional<int64_t> SimulatedNetwork::NextDeliveryTimeUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<int64_t> next;
  if (!delay_link_.empty()) next = delay_link_.front().arrival_time_us;
  if (!capacity_link_.empty()) {
    // Jitter may bring it a little earlier; it is then handed out with its true arrival time.
    int64_t exit_us = HeadExitTimeLocked() + int64_t{config_.queue_delay_ms} * 1000;
    // Either stage can be due first; with both empty the result is nullopt.
    next = next ? std::min(*next, exit_us) : exit_us;
  }
  return next;
}

}  // namespace webrtc
