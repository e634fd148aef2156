// The packets a sender has sent (or is about to), kept so NACKed ones can be sent again and old payload
// can serve as padding. Thread-safe: the pacer, the NACK path and statistics reach it from different
// threads.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "api/array_view.h"
#include "modules/include/module_common_types_public.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class RtpPacketToSend;

class RtpPacketHistory {
 public:
  enum class StorageMode {
    kDisabled,     // Nothing is stored.
    kStoreAndCull  // Stored until acknowledged, too old or over the size limit.
  };

  // A snapshot of one stored packet.
  struct PacketState {
    uint16_t rtp_sequence_number = 0;
    std::optional<int64_t> send_time_ms;
    int64_t capture_time_ms = 0;
    uint32_t ssrc = 0;
    size_t packet_size = 0;
    size_t times_retransmitted = 0;
    bool pending_transmission = false;
  };

  // Hard upper bound of stored packets, whatever the requested size.
  static constexpr size_t kMaxCapacity = 9600;
  // Payload padding picks from this many of the most recent large packets.
  static constexpr size_t kMaxPaddingHistory = 63;
  // A packet stays at least this long, and at least this many round trips.
  static constexpr int64_t kMinPacketDurationMs = 1000;
  static constexpr int kMinPacketDurationRtt = 3;
  // Beyond the size limit a packet still waits this many durations before it goes for good.
  static constexpr int kPacketCullingDelayFactor = 3;

  RtpPacketHistory(Clock* clock, bool enable_padding_prio);
  ~RtpPacketHistory();
  RtpPacketHistory(const RtpPacketHistory&) = delete;
  RtpPacketHistory& operator=(const RtpPacketHistory&) = delete;

  // Changing the mode or the size clears the history.
  void SetStorePacketsStatus(StorageMode mode, size_t number_to_store);
  StorageMode GetStorageMode() const;

  // Round-trip time, so that a packet is not resent twice within one round trip.
  void SetRtt(int64_t rtt_ms);

  // Stores a packet. `send_time_ms` is empty while it waits in the pacer.
  void PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet, std::optional<int64_t> send_time_ms);

  // A copy of the packet for sending again, marked as pending; nothing when it is unknown, already pending
  // or was resent less than a round trip ago. `encapsulate` may wrap it (RTX); a null result from it
  // leaves the packet unmarked.
  std::unique_ptr<RtpPacketToSend> GetPacketAndMarkAsPending(uint16_t sequence_number);
  std::unique_ptr<RtpPacketToSend> GetPacketAndMarkAsPending(
      uint16_t sequence_number,
      const std::function<std::unique_ptr<RtpPacketToSend>(const RtpPacketToSend&)>& encapsulate);

  // The pending copy left: records the send time and counts a retransmission when it had been sent before.
  void MarkPacketAsSent(uint16_t sequence_number);

  // A copy of the packet, with its send time set to now (for sending it at once).
  std::unique_ptr<RtpPacketToSend> GetPacketAndSetSendTime(uint16_t sequence_number);

  std::optional<PacketState> GetPacketState(uint16_t sequence_number) const;

  // A copy of a recent packet whose payload can serve as padding, preferring large, rarely resent ones.
  std::unique_ptr<RtpPacketToSend> GetPayloadPaddingPacket();
  std::unique_ptr<RtpPacketToSend> GetPayloadPaddingPacket(
      const std::function<std::unique_ptr<RtpPacketToSend>(const RtpPacketToSend&)>& encapsulate);

  // The receiver confirmed these: they need not be kept.
  void CullAcknowledgedPackets(rtc::ArrayView<const uint16_t> sequence_numbers);

  // Marks a stored packet as waiting in the pacer; false when it is unknown.
  bool SetPendingTransmission(uint16_t sequence_number);

  // Proactive retransmission: the sequence number of the packet sent `intervals` (1..3) intervals before the
  // newest stored one, for the new packet `newest_sequence_number`. The interval is 1.5 round trips (50..200
  // ms), measured until the first offset is found; offsets once found are kept as fixed distances in
  // sequence numbers until ResetActiveNackIntervals(). Packets count by the time they first left. Nothing when
  // no stored packet is old enough.
  std::optional<uint16_t> GetPacketSeqForActiveNack(int intervals, uint16_t newest_sequence_number);
  void ResetActiveNackIntervals();
  // The interval in ms (0 before the first query).
  int ActiveNackIntervalMs() const;

  void Clear();

  size_t size() const;

 private:
  struct StoredPacket {
    std::unique_ptr<RtpPacketToSend> packet;
    std::optional<int64_t> send_time_ms;
    // When it first left; resends move only `send_time_ms`.
    std::optional<int64_t> first_send_time_ms;
    int64_t insert_order = 0;
    size_t times_retransmitted = 0;
    bool pending_transmission = false;
  };
  struct PaddingKey {
    size_t size;
    size_t times_retransmitted;
    int64_t insert_order;
    int64_t unwrapped_seq;
    bool operator<(const PaddingKey& other) const;
  };

  void Reset();
  void CullOldPackets(int64_t now_ms);
  // The stored entry of a 16-bit sequence number, or nullptr.
  StoredPacket* Find(uint16_t sequence_number);
  const StoredPacket* Find(uint16_t sequence_number) const;
  std::optional<int64_t> UnwrappedKey(uint16_t sequence_number) const;
  bool VerifyRtt(const StoredPacket& packet, int64_t now_ms) const;
  PacketState StoredPacketToState(const StoredPacket& stored) const;
  PaddingKey PaddingKeyOf(int64_t unwrapped_seq, const StoredPacket& stored) const;
  void RemoveFromPadding(int64_t unwrapped_seq, const StoredPacket& stored);
  void AddToPadding(int64_t unwrapped_seq, const StoredPacket& stored);
  void Erase(std::map<int64_t, StoredPacket>::iterator it);

  Clock* const clock_;
  const bool enable_padding_prio_;
  mutable Mutex lock_;
  size_t number_to_store_ = 0;
  StorageMode mode_ = StorageMode::kDisabled;
  int64_t rtt_ms_ = -1;
  int64_t insert_counter_ = 0;
  SequenceNumberUnwrapper unwrapper_;
  // Unwrapped sequence number -> packet, oldest first.
  std::map<int64_t, StoredPacket> packets_;
  // Candidates for payload padding, best first.
  std::set<PaddingKey> padding_priority_;
  // [0] the proactive-retransmission interval (ms); [1..3] sequence-number offsets for 1..3 intervals
  // back, -1 until found.
  int32_t active_nack_cache_[4] = {0, -1, -1, -1};
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
