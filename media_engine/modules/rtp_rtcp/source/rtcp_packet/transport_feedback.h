// Transport-wide congestion-control feedback, RTPFB format 15
// (draft-holmer-rmcat-transport-wide-cc-extensions-01): for a run of transport sequence numbers, which
// arrived and the arrival time of each, as deltas of 250 us from a reference time in units of 64 ms.

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/rtpfb.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

class TransportFeedback : public Rtpfb {
 public:
  class ReceivedPacket {
   public:
    ReceivedPacket(uint16_t sequence_number, int16_t delta_ticks)
        : sequence_number_(sequence_number), delta_ticks_(delta_ticks) {}
    ReceivedPacket(const ReceivedPacket&) = default;
    ReceivedPacket& operator=(const ReceivedPacket&) = default;

    uint16_t sequence_number() const { return sequence_number_; }
    // Arrival time after the previous received packet (after the reference time for the first one).
    int16_t delta_ticks() const { return delta_ticks_; }
    int32_t delta_us() const { return delta_ticks_ * kDeltaScaleFactor; }

   private:
    uint16_t sequence_number_;
    int16_t delta_ticks_;
  };

  static constexpr uint8_t kFeedbackMessageType = 15;
  // Microseconds per delta tick.
  static constexpr int kDeltaScaleFactor = 250;
  // Microseconds per reference-time unit.
  static constexpr int64_t kBaseScaleFactor = kDeltaScaleFactor * (1 << 8);
  // The 24-bit reference time wraps after this.
  static constexpr int64_t kTimeWrapPeriodUs = (int64_t{1} << 24) * kBaseScaleFactor;
  // Packets (received or not) one feedback can describe.
  static constexpr size_t kMaxReportedPackets = 0xffff;

  TransportFeedback();
  TransportFeedback(const TransportFeedback&);
  TransportFeedback(TransportFeedback&&);
  TransportFeedback& operator=(const TransportFeedback&);
  TransportFeedback& operator=(TransportFeedback&&);
  ~TransportFeedback() override;

  // Starts a feedback at `base_sequence`; the reference time is `ref_timestamp_us` rounded down to 64 ms.
  // Must precede AddReceivedPacket().
  void SetBase(uint16_t base_sequence, int64_t ref_timestamp_us);
  void SetFeedbackSequenceNumber(uint8_t feedback_sequence) { feedback_seq_ = feedback_sequence; }

  // Adds an arrival; the sequence numbers between the previous one and this count as lost. False (nothing
  // changed) when `sequence_number` is not after the previous one, the delta does not fit 16 bits of
  // 250 us, or the feedback would describe more than kMaxReportedPackets packets.
  bool AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us);

  const std::vector<ReceivedPacket>& GetReceivedPackets() const { return received_packets_; }
  uint16_t GetBaseSequence() const { return base_seq_no_; }
  // Packets described, received or not, from the base sequence number on.
  size_t GetPacketStatusCount() const { return num_seq_no_; }
  uint8_t GetFeedbackSequenceNumber() const { return feedback_seq_; }
  // Reference time, in us.
  int64_t GetBaseTimeUs() const;
  // Reference time minus `prev_timestamp_us`, taking the 24-bit wrap into account.
  int64_t GetBaseDeltaUs(int64_t prev_timestamp_us) const;

  // False for a payload too short for its fixed part, status chunks or deltas running past the end, or a
  // packet count of 0. A failed parse leaves the feedback empty.
  bool Parse(const CommonHeader& packet);
  static std::unique_ptr<TransportFeedback> ParseFrom(const uint8_t* buffer, size_t length);

  // For tests: the encoded chunks agree with the received list.
  bool IsConsistent() const;

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  // Status symbols: not received, received with an 8-bit delta, received with a 16-bit delta.
  enum DeltaSize : uint8_t { kNotReceived = 0, kSmall = 1, kLarge = 2 };
  static constexpr size_t kChunkSizeBytes = 2;
  static constexpr size_t kTransportFeedbackHeaderSizeBytes = 4 + 8 + 8;

  void Clear();
  bool AddDeltaSize(DeltaSize delta_size);
  // Encodes `last_chunk_` and appends it to `encoded_chunks_`.
  void FlushLastChunk();
  size_t PaddingLength() const;

  // Status symbols not yet encoded (at most 14), with the encoder's view of them.
  struct LastChunk {
    std::vector<DeltaSize> sizes;
    bool all_same = true;
    bool has_large = false;
    bool CanAdd(DeltaSize size) const;
    void Add(DeltaSize size);
    // The chunk for the whole buffer if it can be emitted as one, else for its first symbols;
    // `*consumed` tells how many.
    uint16_t Emit(size_t* consumed);
    uint16_t EncodeLast() const;
    void Clear();
  };

  uint16_t base_seq_no_;
  uint16_t num_seq_no_;
  int32_t base_time_ticks_;
  uint8_t feedback_seq_;
  int64_t last_timestamp_us_;
  std::vector<ReceivedPacket> received_packets_;
  std::vector<uint16_t> encoded_chunks_;
  LastChunk last_chunk_;
  size_t size_bytes_;  // Header, chunks and deltas, without padding.
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
