// Routes received RTP packets to sinks by MID (with RID), RID, SSRC or payload type. A packet resolved by
// MID, RID or payload type binds its SSRC to that sink, so later packets of the stream resolve by SSRC.
#ifndef CALL_RTP_DEMUXER_H_
#define CALL_RTP_DEMUXER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace webrtc {

class RtpPacketReceived;
class RtpPacketSinkInterface;

struct RtpDemuxerCriteria {
  RtpDemuxerCriteria();
  ~RtpDemuxerCriteria();

  // Empty: not used.
  std::string mid;
  // With `mid`, the RID within that MID; alone, a RID across MIDs.
  std::string rsid;
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;

  std::string ToString() const;
};

class RtpDemuxer {
 public:
  // SSRCs learnt from MID, RID or payload type are capped, so a flood of new SSRCs cannot grow the table.
  static constexpr size_t kMaxSsrcBindings = 1000;

  RtpDemuxer();
  RtpDemuxer(const RtpDemuxer&) = delete;
  RtpDemuxer& operator=(const RtpDemuxer&) = delete;
  ~RtpDemuxer();

  // False (and nothing added) when the criteria are empty or any part is taken by another sink: the same
  // MID (or MID and RID), RID or SSRC. A payload type may be shared; it then no longer resolves.
  bool AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink);
  bool AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink);
  bool AddSink(const std::string& rsid, RtpPacketSinkInterface* sink);
  // Removes every criterion and binding of `sink`; false when it had none.
  bool RemoveSink(const RtpPacketSinkInterface* sink);

  // Hands the packet to its sink; false when none matches.
  bool OnRtpPacket(const RtpPacketReceived& packet);

  // For tests and statistics.
  size_t ssrc_binding_count() const { return sink_by_ssrc_.size(); }

 private:
  RtpPacketSinkInterface* ResolveSink(const RtpPacketReceived& packet);
  // Binds `ssrc` to `sink` when there is room, replacing an earlier binding.
  void AddSsrcBinding(uint32_t ssrc, RtpPacketSinkInterface* sink);
  bool CriteriaConflict(const RtpDemuxerCriteria& criteria) const;
  // Payload types registered by exactly one sink.
  RtpPacketSinkInterface* SinkForPayloadType(uint8_t payload_type) const;

  std::map<std::string, RtpPacketSinkInterface*> sink_by_mid_;
  std::map<std::pair<std::string, std::string>, RtpPacketSinkInterface*> sink_by_mid_and_rsid_;
  std::map<std::string, RtpPacketSinkInterface*> sink_by_rsid_;
  std::map<uint32_t, RtpPacketSinkInterface*> sink_by_ssrc_;
  std::multimap<uint8_t, RtpPacketSinkInterface*> sinks_by_payload_type_;
  // Bindings registered by the application (never evicted by the cap).
  std::set<uint32_t> configured_ssrcs_;
};

}  // namespace webrtc

#endif  // CALL_RTP_DEMUXER_H_
