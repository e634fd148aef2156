/*
 * Routes each RTP packet to at most one sink. ResolveSink tries a registered SSRC first, then MID
 * with RSID, MID alone, RSID alone, an SSRC binding learnt from earlier packets, and last a
 * payload type that a single sink claims. Registered and learnt SSRCs share sink_by_ssrc_, and
 * configured_ssrcs_ tells them apart. Sinks are kept as raw pointers, so a sink must be removed
 * before it is destroyed. Nothing here locks, so callers must not use one demuxer concurrently.
 */
#include "call/rtp_demuxer.h"

#include <sstream>

#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Erases every entry that points to the sink, as one sink may be registered under several keys.
template <typename Map>
bool RemoveFromMap(Map* map, const RtpPacketSinkInterface* sink) {
  bool removed = false;
  for (auto it = map->begin(); it != map->end();) {
    if (it->second == sink) {
      it = map->erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace

RtpDemuxerCriteria::RtpDemuxerCriteria() = default;
RtpDemuxerCriteria::~RtpDemuxerCriteria() = default;

std::string RtpDemuxerCriteria::ToString() const {
  std::ostringstream out;
  out << "{mid: " << (mid.empty() ? "<empty>" : mid) << ", rsid: " << (rsid.empty() ? "<empty>" : rsid)
      << ", ssrcs: [";
  const char* sep = "";
  for (uint32_t ssrc : ssrcs) {
    out << sep << ssrc;
    sep = ", ";
  }
  out << "], payload_types = [";
  sep = "";
  for (uint8_t pt : payload_types) {
    out << sep << static_cast<int>(pt);
    sep = ", ";
  }
  out << "]}";
  return out.str();
}

RtpDemuxer::RtpDemuxer() = default;
RtpDemuxer::~RtpDemuxer() = default;

// Payload types are not compared: several sinks may claim the same one, and SinkForPayloadType
// deals with that.
bool RtpDemuxer::CriteriaConflict(const RtpDemuxerCriteria& criteria) const {
  if (!criteria.mid.empty()) {
    if (criteria.rsid.empty()) {
      if (sink_by_mid_.count(criteria.mid)) return true;
      // A MID alone and the same MID with RIDs would both claim its packets.
      for (const auto& entry : sink_by_mid_and_rsid_) {
        if (entry.first.first == criteria.mid) return true;
      }
    } else {
      // The reverse of the case above: a sink holding the whole MID rules out adding a RID under
      // it.
      if (sink_by_mid_.count(criteria.mid)) return true;
      if (sink_by_mid_and_rsid_.count({criteria.mid, criteria.rsid})) return true;
    }
  } else if (!criteria.rsid.empty() && sink_by_rsid_.count(criteria.rsid)) {
    return true;
  }
  // Only registered SSRCs conflict; a learnt binding gives way to a registration.
  for (uint32_t ssrc : criteria.ssrcs) {
    if (configured_ssrcs_.count(ssrc)) return true;
  }
  return false;
}

bool RtpDemuxer::AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink) {
  if (!sink || (criteria.mid.empty() && criteria.rsid.empty() && criteria.ssrcs.empty() &&
                criteria.payload_types.empty())) {
    return false;
  }
  // All checks come before the first insertion, so a refused call leaves the maps as they were.
  if (CriteriaConflict(criteria)) {
    RTC_LOG(LS_WARNING) << "Unable to add sink: criteria " << criteria.ToString() << " conflict with a sink";
    return false;
  }
  if (!criteria.mid.empty()) {
    if (criteria.rsid.empty()) {
      sink_by_mid_[criteria.mid] = sink;
    } else {
      sink_by_mid_and_rsid_[{criteria.mid, criteria.rsid}] = sink;
    }
  } else if (!criteria.rsid.empty()) {
    sink_by_rsid_[criteria.rsid] = sink;
  }
  for (uint32_t ssrc : criteria.ssrcs) {
    // Overwrites a binding learnt for this SSRC, if there is one.
    sink_by_ssrc_[ssrc] = sink;
    configured_ssrcs_.insert(ssrc);
  }
  for (uint8_t pt : criteria.payload_types) sinks_by_payload_type_.emplace(pt, sink);
  // Bindings learnt for the criteria now registered may point elsewhere; let packets re-resolve them.
  if (!criteria.mid.empty() || !criteria.rsid.empty() || !criteria.payload_types.empty()) {
    for (auto it = sink_by_ssrc_.begin(); it != sink_by_ssrc_.end();) {
      if (!configured_ssrcs_.count(it->first)) {
        it = sink_by_ssrc_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return true;
}

bool RtpDemuxer::AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  RtpDemuxerCriteria criteria;
  criteria.ssrcs.insert(ssrc);
  return AddSink(criteria, sink);
}

bool RtpDemuxer::AddSink(const std::string& rsid, RtpPacketSinkInterface* sink) {
  RtpDemuxerCriteria criteria;
  criteria.rsid = rsid;
  return AddSink(criteria, sink);
}

bool RtpDemuxer::RemoveSink(const RtpPacketSinkInterface* sink) {
  bool removed = RemoveFromMap(&sink_by_mid_, sink);
  // The |= always evaluates its right side, so the remaining maps are cleaned even after a match.
  removed |= RemoveFromMap(&sink_by_mid_and_rsid_, sink);
  removed |= RemoveFromMap(&sink_by_rsid_, sink);
  for (auto it = sink_by_ssrc_.begin(); it != sink_by_ssrc_.end();) {
    if (it->second == sink) {
      // Both containers must lose the SSRC together: ResolveSink looks up a configured SSRC
      // without checking that it has a sink, and would create a null entry.
      configured_ssrcs_.erase(it->first);
      it = sink_by_ssrc_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  removed |= RemoveFromMap(&sinks_by_payload_type_, sink);
  return removed;
}

bool RtpDemuxer::OnRtpPacket(const RtpPacketReceived& packet) {
  RtpPacketSinkInterface* sink = ResolveSink(packet);
  if (!sink) return false;
  sink->OnRtpPacket(packet);
  return true;
}

void RtpDemuxer::AddSsrcBinding(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  auto it = sink_by_ssrc_.find(ssrc);
  if (it != sink_by_ssrc_.end()) {
    if (it->second != sink) {
      RTC_LOG(LS_INFO) << "SSRC " << ssrc << " moves to another sink";
      it->second = sink;
    }
    return;
  }
  // Each configured SSRC also has an entry in sink_by_ssrc_, so the difference is the number of
  // learnt bindings. At the limit the packet is still delivered, but its SSRC is not remembered.
  if (sink_by_ssrc_.size() - configured_ssrcs_.size() >= kMaxSsrcBindings) {
    RTC_LOG(LS_WARNING) << "Too many SSRC bindings; SSRC " << ssrc << " is not bound";
    return;
  }
  sink_by_ssrc_.emplace(ssrc, sink);
}

// Gives a sink only when exactly one claims the type; with two sinks on type 96, a packet of type
// 96 gets null here.
RtpPacketSinkInterface* RtpDemuxer::SinkForPayloadType(uint8_t payload_type) const {
  auto range = sinks_by_payload_type_.equal_range(payload_type);
  if (range.first == range.second) return nullptr;
  auto next = range.first;
  if (++next != range.second) return nullptr;  // Shared: ambiguous.
  return range.first->second;
}

RtpPacketSinkInterface* RtpDemuxer::ResolveSink(const RtpPacketReceived& packet) {
  const uint32_t ssrc = packet.Ssrc();
  // An SSRC the application registered is final; header extensions cannot move it.
  if (configured_ssrcs_.count(ssrc)) return sink_by_ssrc_[ssrc];

  std::string mid;
  std::string rsid;
  // Extensions are read only if some sink was registered by them; otherwise the strings stay empty
  // and the steps below are skipped.
  if (!sink_by_mid_.empty() || !sink_by_mid_and_rsid_.empty()) packet.GetExtension<RtpMid>(&mid);
  if (!sink_by_rsid_.empty() || !sink_by_mid_and_rsid_.empty()) {
    // A repair stream may carry the repaired stream's id instead, which leads it to the same RSID
    // lookup.
    if (!packet.GetExtension<RtpStreamId>(&rsid)) packet.GetExtension<RepairedRtpStreamId>(&rsid);
  }

  if (!mid.empty()) {
    RtpPacketSinkInterface* sink = nullptr;
    if (!rsid.empty()) {
      auto it = sink_by_mid_and_rsid_.find({mid, rsid});
      if (it != sink_by_mid_and_rsid_.end()) sink = it->second;
    }
    // An RSID unknown under this MID falls back to the sink that took the MID alone.
    if (!sink) {
      auto it = sink_by_mid_.find(mid);
      if (it != sink_by_mid_.end()) sink = it->second;
    }
    if (sink) {
      AddSsrcBinding(ssrc, sink);
      return sink;
    }
  }
  if (!rsid.empty()) {
    auto it = sink_by_rsid_.find(rsid);
    if (it != sink_by_rsid_.end()) {
      AddSsrcBinding(ssrc, it->second);
      return it->second;
    }
  }
  // Serves later packets that no longer carry the extensions. It comes after them so that a packet
  // with a new MID or RSID can move its SSRC.
  auto bound = sink_by_ssrc_.find(ssrc);
  if (bound != sink_by_ssrc_.end()) return bound->second;
  if (RtpPacketSinkInterface* sink = SinkForPayloadType(packet.PayloadType())) {
    // Once bound, the SSRC keeps this sink even when a later packet has another payload type.
    AddSsrcBinding(ssrc, sink);
    return sink;
  }
  return nullptr;
}

}  // namespace webrtc
