/*
 * Turns a snapshot of a peer connection into a report of stats objects that point at one another
 * by string id, and serves it whole or cut down to one sender or receiver. A request takes the
 * mutex, reuses the cached report while it is fresh, and otherwise asks the provider for a
 * snapshot and builds transport, RTP and audio/video sync objects from it. Ids are rebuilt
 * wherever a link is needed, so the id helpers must stay in step on both ends of a link. Building
 * also records which streams belong to which attachment, and byte counters for the next rate
 * calculation. Per-sender and per-receiver reports start from those recorded ids and follow the
 * links outward.
 */
#include "pc/rtc_stats_collector.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "api/stats/rtcstats_objects.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {

namespace {

// The double a float's shortest decimal form stands for: 0.29f gives 0.29, not 0.28999999165534973.
double FloatToDouble(float value) {
  char buf[32];
  // The last byte of the buffer is held back for the terminator, because to_chars does not write
  // one and strtod needs it. The shortest form of a float is far below 31 characters, so the
  // conversion does not run out of room.
  auto result = std::to_chars(buf, buf + sizeof(buf) - 1, value);
  *result.ptr = '\0';
  return std::strtod(buf, nullptr);
}

// Name and component are joined with no separator: "audio" and 1 give "Taudio1". RTP and codec ids
// embed this string, so changing its form changes those ids too.
std::string TransportId(const std::string& transport_name, int component) {
  return "T" + transport_name + std::to_string(component);
}

std::string CandidateId(const cricket::Candidate& candidate) { return "I" + candidate.id(); }

// Built from the two candidate ids without their "I" prefix. The transport's link to its selected
// pair calls this again on the same connection info, which is why the result must depend on
// nothing else.
std::string CandidatePairId(const cricket::ConnectionInfo& info) {
  return "CP" + info.local_candidate.id() + "_" + info.remote_candidate.id();
}

// The fingerprint itself is the key, so a certificate used by several transports ends up as one
// object in the report.
std::string CertificateId(const std::string& fingerprint) { return "CF" + fingerprint; }

char KindLetter(bool audio) { return audio ? 'A' : 'V'; }

// Prefix "O" with transport "Taudio1", audio and SSRC 1234 gives "OTaudio1A1234". The prefixes
// used are "O" and "I" for local streams and "RI" and "RO" for what the remote side reports about
// them.
std::string RtpStreamId(const char* prefix, const std::string& transport_id, bool audio, uint32_t ssrc) {
  return prefix + transport_id + KindLetter(audio) + std::to_string(ssrc);
}

// Outbound payload type 111 on "Taudio1" with the line "minptime=10" gives
// "COTaudio1_111_minptime=10". Direction and format parameters are part of the id, so one payload
// type number used with different parameters gives separate objects.
std::string CodecId(bool inbound, const std::string& transport_id, const cricket::RtpCodecStatsInfo& codec) {
  std::string id = std::string("C") + (inbound ? "I" : "O") + transport_id + "_" + std::to_string(codec.payload_type);
  if (!codec.sdp_fmtp_line.empty()) id += "_" + codec.sdp_fmtp_line;
  return id;
}

std::string SenderTrackId(int attachment_id) { return "RTCMediaStreamTrack_sender_" + std::to_string(attachment_id); }

// Sender and receiver ids differ in their prefix, so a sender and a receiver with the same
// attachment id do not collide.
std::string ReceiverTrackId(int attachment_id) {
  return "RTCMediaStreamTrack_receiver_" + std::to_string(attachment_id);
}

std::string MediaSourceId(bool audio, int attachment_id) {
  return std::string("S") + KindLetter(audio) + std::to_string(attachment_id);
}

std::string MediaStreamId(const std::string& stream_id) { return "RTCMediaStream_" + stream_id; }

// Returns null for a type outside these four; the caller then leaves the candidate type undefined.
const char* CandidateTypeToStats(const std::string& type) {
  if (type == cricket::LOCAL_PORT_TYPE) return RTCIceCandidateType::kHost;
  if (type == cricket::STUN_PORT_TYPE) return RTCIceCandidateType::kSrflx;
  if (type == cricket::PRFLX_PORT_TYPE) return RTCIceCandidateType::kPrflx;
  if (type == cricket::RELAY_PORT_TYPE) return RTCIceCandidateType::kRelay;
  return nullptr;
}

const char* NetworkTypeToStats(rtc::AdapterType type) {
  switch (type) {
    case rtc::ADAPTER_TYPE_ETHERNET:
      return RTCNetworkType::kEthernet;
    case rtc::ADAPTER_TYPE_WIFI:
      return RTCNetworkType::kWifi;
    case rtc::ADAPTER_TYPE_CELLULAR:
      return RTCNetworkType::kCellular;
    case rtc::ADAPTER_TYPE_VPN:
      return RTCNetworkType::kVpn;
    default:
      return RTCNetworkType::kUnknown;
  }
}

const char* DtlsStateToStats(cricket::DtlsTransportState state) {
  switch (state) {
    case cricket::DTLS_TRANSPORT_NEW:
      return RTCDtlsTransportState::kNew;
    case cricket::DTLS_TRANSPORT_CONNECTING:
      return RTCDtlsTransportState::kConnecting;
    case cricket::DTLS_TRANSPORT_CONNECTED:
      return RTCDtlsTransportState::kConnected;
    case cricket::DTLS_TRANSPORT_CLOSED:
      return RTCDtlsTransportState::kClosed;
    case cricket::DTLS_TRANSPORT_FAILED:
      return RTCDtlsTransportState::kFailed;
  }
  // Reached when the value is none of the enumerators above, so the result is never null.
  return RTCDtlsTransportState::kNew;
}

const char* DataStateToStats(DataChannelInterface::DataState state) {
  switch (state) {
    case DataChannelInterface::kConnecting:
      return RTCDataChannelState::kConnecting;
    case DataChannelInterface::kOpen:
      return RTCDataChannelState::kOpen;
    case DataChannelInterface::kClosing:
      return RTCDataChannelState::kClosing;
    case DataChannelInterface::kClosed:
      return RTCDataChannelState::kClosed;
  }
  return RTCDataChannelState::kConnecting;
}

// The connection keeps no pair state of its own; this is what its flags say.
const char* CandidatePairState(const cricket::ConnectionInfo& info) {
  // The order decides when several flags are set: a writable pair counts as succeeded even if it
  // is also marked timed out, and the ping count matters just for pairs that are neither. A pair
  // with no flag and no ping sent is still waiting.
  if (info.writable) return RTCStatsIceCandidatePairState::kSucceeded;
  if (info.timeout) return RTCStatsIceCandidatePairState::kFailed;
  if (info.sent_ping_requests_total > 0) return RTCStatsIceCandidatePairState::kInProgress;
  return RTCStatsIceCandidatePairState::kWaiting;
}

// Adds a certificate object per chain element (leaf first, each pointing at its issuer) and returns the
// leaf's id; empty when the chain is empty.
std::string ProduceCertificateStats(const rtc::SSLCertChain& chain, int64_t timestamp_us, RTCStatsReport* report) {
  std::string leaf_id;
  // Each certificate is held back for one round, because its issuer's id is not known until the
  // next element has been fingerprinted.
  std::unique_ptr<RTCCertificateStats> previous;
  for (size_t i = 0; i < chain.GetSize(); ++i) {
    const rtc::SSLCertificate& cert = chain.Get(i);
    std::string algorithm;
    // A certificate whose signature digest cannot be read is fingerprinted with SHA-256 instead.
    // The algorithm variable is updated with it, so the reported name matches the fingerprint.
    if (!cert.GetSignatureDigestAlgorithm(&algorithm)) algorithm = "sha-256";
    std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::Create(algorithm, cert);
    // Covers a digest name that was read but that no fingerprint could be made from; SHA-256 is
    // tried before giving up.
    if (!fp) {
      algorithm = "sha-256";
      fp = rtc::SSLFingerprint::Create(algorithm, cert);
    }
    // Stops at the first certificate that cannot be fingerprinted. Those before it are still
    // reported, the last of them without an issuer; if the leaf itself fails, the returned id is
    // empty.
    if (!fp) break;
    const std::string fingerprint = fp->GetRfc4572Fingerprint();
    auto stats = std::make_unique<RTCCertificateStats>(CertificateId(fingerprint), timestamp_us);
    stats->fingerprint = fingerprint;
    stats->fingerprint_algorithm = algorithm;
    stats->base64_certificate = rtc::Base64::Encode(cert.ToDERString());
    if (previous) {
      previous->issuer_certificate_id = stats->id();
      // An object with this id may already be there from another transport or the other end of the
      // connection. The new one is then dropped, and the ids already handed out still resolve to
      // the existing object.
      if (!report->Get(previous->id())) report->AddStats(std::move(previous));
    } else {
      leaf_id = stats->id();
    }
    previous = std::move(stats);
  }
  // The last certificate handled has no successor to trigger its adding, so it is added here with
  // its issuer left undefined.
  if (previous && !report->Get(previous->id())) report->AddStats(std::move(previous));
  return leaf_id;
}

void AddCandidateStats(const cricket::Candidate& candidate, bool is_remote, const std::string& transport_id,
                       int64_t timestamp_us, RTCStatsReport* report) {
  const std::string id = CandidateId(candidate);
  // The same candidate is met in the transport's candidate list and again in each pair that uses
  // it. The first object stays and later calls do nothing.
  if (report->Get(id)) return;
  std::unique_ptr<RTCIceCandidateStats> stats;
  if (is_remote) {
    stats = std::make_unique<RTCRemoteIceCandidateStats>(id, timestamp_us);
  } else {
    // The network type is filled in for local candidates; on remote ones it stays undefined.
    stats = std::make_unique<RTCLocalIceCandidateStats>(id, timestamp_us);
    stats->network_type = NetworkTypeToStats(candidate.network_type());
  }
  stats->transport_id = transport_id;
  stats->ip = candidate.address().ipaddr().ToString();
  stats->port = static_cast<int32_t>(candidate.address().port());
  stats->protocol = candidate.protocol();
  if (const char* type = CandidateTypeToStats(candidate.type())) stats->candidate_type = type;
  // The relay protocol is reported for relay candidates alone, even if another type carries a
  // value.
  if (candidate.type() == cricket::RELAY_PORT_TYPE && !candidate.relay_protocol().empty())
    stats->relay_protocol = candidate.relay_protocol();
  // ICE keeps priorities between 1 and 2^31 - 1, so a standard priority fits the signed 32-bit
  // member unchanged.
  stats->priority = static_cast<int32_t>(candidate.priority());
  if (!candidate.url().empty()) stats->url = candidate.url();
  report->AddStats(std::move(stats));
}

// Copies the optional fields that hold a value and leaves the others as they were, so a missing
// extra does not wipe a figure set earlier. One template serves inbound and outbound stats, which
// therefore both need a member for each listed name.
template <typename Info>
void CopyRtpStreamExtra(const cricket::RtpStreamExtraInfo& extra, Info* stats) {
// The field list macro expands this once per field. Both structs must use the same field name; the
// type argument is not used here. The macro is undefined afterwards so the next copy function can
// define its own for a different list.
#define COPY_FIELD(type, name) \
  if (extra.name) stats->name = *extra.name;
  CRICKET_RTP_STREAM_EXTRA_FIELDS(COPY_FIELD)
#undef COPY_FIELD
}

// Runs after the plain track figures are set, so an extra that holds a value replaces the figure
// of the same name.
void CopyTrackExtra(const cricket::TrackExtraInfo& extra, RTCMediaStreamTrackStats* stats) {
#define COPY_FIELD(type, name) \
  if (extra.name) stats->name = *extra.name;
  CRICKET_TRACK_EXTRA_FIELDS(COPY_FIELD)
#undef COPY_FIELD
}

// Adding a field to the list also needs a member of that name on the inbound stats, or the
// expansion will not compile.
void CopyInboundExtra(const cricket::InboundExtraInfo& extra, RTCInboundRTPStreamStats* stats) {
#define COPY_FIELD(type, name) \
  if (extra.name) stats->name = *extra.name;
  CRICKET_INBOUND_EXTRA_FIELDS(COPY_FIELD)
#undef COPY_FIELD
}

// Same scheme as the inbound copy. Assignments made after FillOutbound returns win over these
// values unless they check the extra first, as the video frame size does.
void CopyOutboundExtra(const cricket::OutboundExtraInfo& extra, RTCOutboundRTPStreamStats* stats) {
#define COPY_FIELD(type, name) \
  if (extra.name) stats->name = *extra.name;
  CRICKET_OUTBOUND_EXTRA_FIELDS(COPY_FIELD)
#undef COPY_FIELD
}

// Matches the sender's main SSRC or one of its further SSRCs, so several outbound streams can lead
// to the same sender. Zero means no SSRC and matches nothing. The pointer leads into the snapshot
// and is good for as long as that lives.
const RtpSenderStatsInfo* FindSender(const RtpTransceiverStatsInfo& transceiver, uint32_t ssrc) {
  if (ssrc == 0) return nullptr;
  for (const RtpSenderStatsInfo& sender : transceiver.senders) {
    if (sender.ssrc == ssrc || std::find(sender.ssrcs.begin(), sender.ssrcs.end(), ssrc) != sender.ssrcs.end())
      return &sender;
  }
  return nullptr;
}

// An exact SSRC match comes first. The parameter receiver_infos is the number of streams the
// channel reports: with two or more there is no telling which one an SSRC-less receiver plays, so
// the fallback asks for exactly one stream and one receiver.
const RtpReceiverStatsInfo* FindReceiver(const RtpTransceiverStatsInfo& transceiver, uint32_t ssrc,
                                         size_t receiver_infos) {
  for (const RtpReceiverStatsInfo& receiver : transceiver.receivers) {
    if (ssrc != 0 && receiver.ssrc == ssrc) return &receiver;
  }
  // Unsignalled: one receiver with no SSRC takes the one stream the channel reports.
  if (receiver_infos == 1 && transceiver.receivers.size() == 1 && transceiver.receivers[0].ssrc == 0)
    return &transceiver.receivers[0];
  return nullptr;
}

// Fills what senders of both kinds share.
void FillOutbound(const cricket::MediaSenderInfo& info, bool audio, const std::string& transport_id,
                  const std::map<int, cricket::RtpCodecStatsInfo>& codecs, RTCOutboundRTPStreamStats* stats) {
  stats->ssrc = info.ssrc();
  stats->kind = audio ? "audio" : "video";
  stats->media_type = *stats->kind;
  stats->transport_id = transport_id;
  // The codec link is set when the payload type is in the same map that AddCodecs reports from,
  // and the id is built with the same direction and transport, so the link leads to an object in
  // the report.
  if (info.codec_payload_type) {
    auto it = codecs.find(*info.codec_payload_type);
    if (it != codecs.end()) stats->codec_id = CodecId(false, transport_id, it->second);
  }
  stats->packets_sent = static_cast<uint32_t>(info.packets_sent);
  stats->retransmitted_packets_sent = info.retransmitted_packets_sent;
  stats->bytes_sent = static_cast<uint64_t>(info.payload_bytes_sent);
  stats->header_bytes_sent = static_cast<uint64_t>(info.header_and_padding_bytes_sent);
  stats->retransmitted_bytes_sent = info.retransmitted_bytes_sent;
  // A negative round-trip time means none was measured, and the member stays undefined. The figure
  // is passed on in milliseconds.
  if (info.rtt_ms >= 0) stats->round_trip_time = static_cast<double>(info.rtt_ms);
  // The extras come last so that a value they carry replaces the one set above.
  CopyRtpStreamExtra(info.extra, stats);
  CopyOutboundExtra(info.outbound_extra, stats);
}

void FillInbound(const cricket::MediaReceiverInfo& info, bool audio, const std::string& transport_id,
                 const std::map<int, cricket::RtpCodecStatsInfo>& codecs, RTCInboundRTPStreamStats* stats) {
  stats->ssrc = info.ssrc();
  stats->kind = audio ? "audio" : "video";
  stats->media_type = *stats->kind;
  stats->transport_id = transport_id;
  if (info.codec_payload_type) {
    auto it = codecs.find(*info.codec_payload_type);
    // The inbound direction goes into the codec id here, matching the call that adds the receive
    // codecs.
    if (it != codecs.end()) stats->codec_id = CodecId(true, transport_id, it->second);
  }
  stats->packets_received = static_cast<uint32_t>(info.packets_rcvd);
  stats->bytes_received = static_cast<uint64_t>(info.payload_bytes_rcvd);
  stats->header_bytes_received = static_cast<uint64_t>(info.header_and_padding_bytes_rcvd);
  stats->packets_lost = static_cast<int32_t>(info.packets_lost);
  // A plain widening cast would show the float's rounding noise in the report, such as
  // 0.28999999165534973 where 0.29 was meant.
  stats->fraction_lost = FloatToDouble(info.fraction_lost);
  stats->nack_count = info.nacks_sent;
  if (info.last_packet_received_timestamp_ms)
    stats->last_packet_received_timestamp = static_cast<double>(*info.last_packet_received_timestamp_ms);
  CopyRtpStreamExtra(info.extra, stats);
  CopyInboundExtra(info.inbound_extra, stats);
}

// Turns the remote side's report block about this stream into an object and links the two both
// ways. The outbound stats must already be filled, since kind and codec are read from them, and
// must not yet have been moved into the report, since their remote id is written here.
void AddRemoteInbound(const cricket::MediaSenderInfo& info, bool audio, const std::string& transport_id,
                      int64_t timestamp_us, RTCOutboundRTPStreamStats* outbound, RTCStatsReport* report) {
  for (const cricket::ReportBlockInfo& block : info.report_blocks) {
    // Report blocks may describe other SSRCs of the sender; the one that matches the stream's own
    // SSRC is used.
    if (block.source_ssrc != info.ssrc()) continue;
    auto stats = std::make_unique<RTCRemoteInboundRtpStreamStats>(
        RtpStreamId("RI", transport_id, audio, block.source_ssrc), timestamp_us);
    stats->ssrc = block.source_ssrc;
    stats->kind = *outbound->kind;
    stats->media_type = *outbound->kind;
    stats->transport_id = transport_id;
    if (outbound->codec_id.is_defined()) stats->codec_id = *outbound->codec_id;
    stats->packets_lost = block.packets_lost;
    stats->fraction_lost = block.fraction_lost;
    stats->jitter = block.jitter_seconds;
    stats->local_id = outbound->id();
    // Stays undefined until a round trip was measured, while the running total and the count are
    // reported regardless.
    if (block.round_trip_time_seconds) stats->round_trip_time = *block.round_trip_time_seconds;
    stats->total_round_trip_time = block.total_round_trip_time_seconds;
    stats->round_trip_time_measurements = block.round_trip_time_measurements;
    outbound->remote_id = stats->id();
    report->AddStats(std::move(stats));
    // One block is enough: the object's id is made from the SSRC, so a second match would produce
    // the same id again.
    break;
  }
}

// The receiving counterpart of AddRemoteInbound, built from the sender reports that arrived. It
// reads the kind, transport and codec that FillInbound set, so it has to run after that and before
// the stats are moved into the report.
void AddRemoteOutbound(const cricket::MediaReceiverInfo& info, int64_t timestamp_us,
                       RTCInboundRTPStreamStats* inbound, RTCStatsReport* report) {
  // Without a sender report there is nothing to tell about the remote side, so no object is made
  // and the inbound stream's remote id stays undefined.
  if (!info.last_sender_report_remote_timestamp_ms) return;
  const bool audio = *inbound->kind == "audio";
  auto stats = std::make_unique<RTCRemoteOutboundRtpStreamStats>(
      RtpStreamId("RO", *inbound->transport_id, audio, info.ssrc()), timestamp_us);
  stats->ssrc = info.ssrc();
  stats->kind = *inbound->kind;
  stats->media_type = *inbound->kind;
  stats->transport_id = *inbound->transport_id;
  if (inbound->codec_id.is_defined()) stats->codec_id = *inbound->codec_id;
  stats->local_id = inbound->id();
  stats->remote_timestamp = static_cast<double>(*info.last_sender_report_remote_timestamp_ms);
  stats->reports_sent = info.sender_reports_reports_count;
  stats->packets_sent = info.sender_reports_packets_sent;
  stats->bytes_sent = info.sender_reports_bytes_sent;
  inbound->remote_id = stats->id();
  report->AddStats(std::move(stats));
}

// Gives one object per payload type in the map. The inbound flag must match the one used when
// streams build their codec links, or those links lead nowhere.
void AddCodecs(const std::map<int, cricket::RtpCodecStatsInfo>& codecs, bool inbound,
               const std::string& transport_id, int64_t timestamp_us, RTCStatsReport* report) {
  for (const auto& entry : codecs) {
    const cricket::RtpCodecStatsInfo& codec = entry.second;
    const std::string id = CodecId(inbound, transport_id, codec);
    if (report->Get(id)) continue;  // the same codec on another section of the bundle
    auto stats = std::make_unique<RTCCodecStats>(id, timestamp_us);
    stats->transport_id = transport_id;
    stats->payload_type = static_cast<uint32_t>(codec.payload_type);
    stats->mime_type = codec.mime_type;
    // A clock rate of zero or less is treated as unknown and left undefined, as are a missing
    // channel count and an empty format line.
    if (codec.clock_rate > 0) stats->clock_rate = static_cast<uint32_t>(codec.clock_rate);
    if (codec.num_channels) stats->channels = static_cast<uint32_t>(*codec.num_channels);
    if (!codec.sdp_fmtp_line.empty()) stats->sdp_fmtp_line = codec.sdp_fmtp_line;
    report->AddStats(std::move(stats));
  }
}

// References from one object to others: string members named "...Id" and string lists named "...Ids".
void CollectReferences(const RTCStats& stats, std::vector<std::string>* ids) {
  for (const RTCStatsMemberInterface* member : stats.Members()) {
    if (!member->is_defined()) continue;
    const std::string name = member->name();
    // The length test runs first and keeps the start position of the comparison inside the string.
    if (member->type() == RTCStatsMemberInterface::kString && name.size() > 2 &&
        name.compare(name.size() - 2, 2, "Id") == 0) {
      ids->push_back(*member->cast_to<RTCStatsMember<std::string>>());
    } else if (member->type() == RTCStatsMemberInterface::kSequenceString && name.size() > 3 &&
               name.compare(name.size() - 3, 3, "Ids") == 0) {
      for (const std::string& id : *member->cast_to<RTCStatsMember<std::vector<std::string>>>())
        ids->push_back(id);
    }
  }
}

// A null callback is accepted and ignored, though the report was still built or refreshed by then.
void Deliver(const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback,
             const rtc::scoped_refptr<const RTCStatsReport>& report) {
  if (callback) callback->OnStatsDelivered(report);
}

}  // namespace

// Copies the channel's current values into a plain struct for the snapshot. The internal id comes
// from the caller and forms the stats object's id, because the channel's own id can still be
// negative when the report is made.
DataChannelStatsInfo DataChannelStatsInfo::FromChannel(const DataChannelInterface& channel, int internal_id) {
  DataChannelStatsInfo info;
  info.internal_id = internal_id;
  info.label = channel.label();
  info.protocol = channel.protocol();
  info.id = channel.id();
  info.state = channel.state();
  info.messages_sent = channel.messages_sent();
  info.bytes_sent = channel.bytes_sent();
  info.messages_received = channel.messages_received();
  info.bytes_received = channel.bytes_received();
  return info;
}

// The provider may be empty; reports are then built from a default snapshot.
RTCStatsCollector::RTCStatsCollector(SnapshotProvider provider) : provider_(std::move(provider)) {}

RTCStatsCollector::~RTCStatsCollector() = default;

rtc::scoped_refptr<const RTCStatsReport> RTCStatsCollector::GetStatsReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetCachedOrNewReport();
}

rtc::scoped_refptr<const RTCStatsReport> RTCStatsCollector::GetSenderStatsReport(int attachment_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Called for its effects: it makes sure cached_report_ is set and, on a rebuild, refills the
  // stream id maps. The lookup has to come after it, because a rebuild clears those maps and an
  // iterator taken earlier would dangle.
  GetCachedOrNewReport();
  auto it = sender_stream_ids_.find(attachment_id);
  // An attachment with no known stream gives an empty start set, and so an empty report rather
  // than null.
  return FilteredReport(it == sender_stream_ids_.end() ? std::set<std::string>() : it->second);
}

rtc::scoped_refptr<const RTCStatsReport> RTCStatsCollector::GetReceiverStatsReport(int attachment_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // As for senders, the refresh has to come before the lookup in the receiver map.
  GetCachedOrNewReport();
  auto it = receiver_stream_ids_.find(attachment_id);
  return FilteredReport(it == receiver_stream_ids_.end() ? std::set<std::string>() : it->second);
}

void RTCStatsCollector::GetStatsReport(const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback) {
  // The inner call has released the mutex by the time the callback runs, so the callback may ask
  // this collector for stats again without deadlocking.
  Deliver(callback, GetStatsReport());
}

void RTCStatsCollector::GetSenderStatsReport(int attachment_id,
                                             const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback) {
  Deliver(callback, GetSenderStatsReport(attachment_id));
}

void RTCStatsCollector::GetReceiverStatsReport(int attachment_id,
                                               const rtc::scoped_refptr<RTCStatsCollectorCallback>& callback) {
  Deliver(callback, GetReceiverStatsReport(attachment_id));
}

void RTCStatsCollector::ClearCachedStatsReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The next request builds a fresh report. The byte samples are kept, so rates can still be
  // worked out across the clearing, and callers holding the old report keep their own reference to
  // it.
  cached_report_ = nullptr;
}

// The caller must hold the mutex. The provider also runs under it, so the provider must not call
// back into this collector on the same thread: std::mutex is not recursive.
rtc::scoped_refptr<const RTCStatsReport> RTCStatsCollector::GetCachedOrNewReport() {
  const int64_t now_us = rtc::TimeMicros();
  // The second time test handles a clock that went back. With a cache time of 5,000,000 and a
  // current time of 4,000,000 the age is -1,000,000, which would pass the lifetime test and keep
  // the old report in use.
  if (cached_report_ && now_us - cache_timestamp_us_ < kCacheLifetimeUs && now_us >= cache_timestamp_us_)
    return cached_report_;
  RTCStatsSnapshot snapshot = provider_ ? provider_() : RTCStatsSnapshot();
  cached_report_ = ProduceReportLocked(snapshot, now_us);
  // The time taken before the snapshot is stored, so the time spent collecting counts towards the
  // report's age.
  cache_timestamp_us_ = now_us;
  return cached_report_;
}

// Collects the start objects and what they link to, directly or through others. Needs the mutex
// held and a cached report in place. Links are followed outward: a stream leads to its transport,
// from there to the selected pair and on to both candidates, but a media stream that lists a track
// is not found through that track.
rtc::scoped_refptr<const RTCStatsReport> RTCStatsCollector::FilteredReport(
    const std::set<std::string>& start_ids) const {
  // The filtered report carries the time of the cached one, since that is when the figures were
  // taken.
  rtc::scoped_refptr<RTCStatsReport> filtered = RTCStatsReport::Create(cached_report_->timestamp_us());
  std::vector<std::string> pending(start_ids.begin(), start_ids.end());
  std::set<std::string> visited;
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    // Links can form circles, as an outbound stream and its remote inbound counterpart name each
    // other. Without this check the walk would not end.
    if (!visited.insert(id).second) continue;
    const RTCStats* stats = cached_report_->Get(id);
    // An id with no object behind it is skipped, so a dangling link does no harm to the rest of
    // the walk.
    if (!stats) continue;
    CollectReferences(*stats, &pending);
    // The report takes ownership of what is added, so the object is copied and the cached report
    // stays whole for other callers.
    filtered->AddStats(stats->copy());
  }
  return filtered;
}

// Builds from a given snapshot without touching the cached report. It does replace the byte
// samples and the stream id maps, so the next report's rates are measured from this timestamp.
rtc::scoped_refptr<RTCStatsReport> RTCStatsCollector::ProduceReport(const RTCStatsSnapshot& snapshot,
                                                                    int64_t timestamp_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ProduceReportLocked(snapshot, timestamp_us);
}

rtc::scoped_refptr<RTCStatsReport> RTCStatsCollector::ProduceReportLocked(const RTCStatsSnapshot& snapshot,
                                                                          int64_t timestamp_us) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(timestamp_us);

  // There is one peer connection object per report, hence the fixed id.
  auto pc = std::make_unique<RTCPeerConnectionStats>("P", timestamp_us);
  pc->data_channels_opened = snapshot.data_channels_opened;
  pc->data_channels_closed = snapshot.data_channels_closed;
  report->AddStats(std::move(pc));

  for (const DataChannelStatsInfo& channel : snapshot.data_channels) {
    auto stats = std::make_unique<RTCDataChannelStats>("D" + std::to_string(channel.internal_id), timestamp_us);
    stats->label = channel.label;
    stats->protocol = channel.protocol;
    // A negative id means the channel has no identifier yet, and the member stays undefined.
    if (channel.id >= 0) stats->data_channel_identifier = static_cast<int32_t>(channel.id);
    stats->state = DataStateToStats(channel.state);
    stats->messages_sent = channel.messages_sent;
    stats->bytes_sent = channel.bytes_sent;
    stats->messages_received = channel.messages_received;
    stats->bytes_received = channel.bytes_received;
    report->AddStats(std::move(stats));
  }

  // RTP objects name their transport by rebuilding its id, not through a pointer, so nothing has
  // to be passed from this step to the next.
  ProduceTransportStats(snapshot, timestamp_us, report.get());
  ProduceRtpStats(snapshot, timestamp_us, report.get());

  ProduceAVSyncStats(snapshot, timestamp_us, report.get());
  return report;
}

void RTCStatsCollector::ProduceAVSyncStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us,
                                           RTCStatsReport* report) {
  // The thresholds are read each time a report is built, so a changed setting takes effect with
  // the next one.
  const ZRtcGlobalConfig& tuning = *ZRtcGlobalConfig::Instance();
  const int32_t min = static_cast<int32_t>(tuning.av_sync_report_event_threshold_min);
  const int32_t max = static_cast<int32_t>(tuning.av_sync_report_event_threshold_max);
  for (const AVSyncStatsInfo& sync : snapshot.av_syncs) {
    // Peer id 0 marks an entry without a peer; it gets no object, no event and no log line.
    if (sync.peer_id == 0) continue;
    auto stats = std::make_unique<RTCAVSyncStats>("RTCAVSyncStats_" + std::to_string(sync.peer_id), timestamp_us);
    stats->peer_id = sync.peer_id;
    stats->audio_ssrc = sync.audio_ssrc;
    stats->video_ssrc = sync.video_ssrc;
    stats->audio_timestamp = sync.audio_ntp_ms;
    stats->video_timestamp = sync.video_ntp_ms;
    stats->av_sync_difference = sync.av_sync_diff_ms;
    stats->av_extra_audio_delay_ms = sync.extra_audio_delay_ms;
    stats->av_extra_video_delay_ms = sync.extra_video_delay_ms;
    // Both bounds exclusive, on either side.
    const int64_t d = sync.av_sync_diff_ms;
    // With bounds 100 and 500, differences of 300 and -300 raise the event, while 100, 500 and 600
    // do not. The bounds are widened to 64 bits before the minus sign, so negating the smallest
    // 32-bit value cannot overflow.
    if ((min < d && d < max) || (-static_cast<int64_t>(max) < d && d < -static_cast<int64_t>(min))) {
      // The difference keeps its sign, so the receiver of the event can tell in which direction
      // the streams are apart.
      std::vector<std::string> args = {"110007", std::to_string(d), std::to_string(sync.peer_id), "1004"};
      // Runs while the collector's mutex is held, so a handler that asks this collector for stats
      // on the same thread would deadlock. It fires when a report is built, not when a cached one
      // is handed out.
      callGlobalEventReportCallback("rtcEvent", 0, args);
    }
    report->AddStats(std::move(stats));
    RTC_LOG(LS_INFO) << "[Stat] AVSync Peer:" << sync.peer_id << " Audio:" << sync.audio_ssrc
                     << " Ntp:" << sync.audio_ntp_ms << " Rtp:" << sync.audio_rtp_timestamp
                     << " Video:" << sync.video_ssrc << " Ntp:" << sync.video_ntp_ms
                     << " Rtp:" << sync.video_rtp_timestamp << " Diff:" << d
                     << " AudioExtra: " << sync.extra_audio_delay_ms << " VideoExtra: " << sync.extra_video_delay_ms
                     << " Size:" << snapshot.av_syncs.size();
  }
}

void RTCStatsCollector::ProduceTransportStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us,
                                              RTCStatsReport* report) {
  // The new samples are gathered apart from previous_samples_, which the loop still reads, and
  // replace it at the end.
  std::map<std::string, TransportSample> samples;
  for (const cricket::TransportStats& transport : snapshot.transports) {
    // The RTCP component's id, referenced from the RTP one's.
    std::string rtcp_transport_id;
    // A pass of its own, because the RTCP channel may be listed after the RTP channel that has to
    // refer to it.
    for (const cricket::TransportChannelStats& channel : transport.channel_stats) {
      if (channel.component == cricket::ICE_CANDIDATE_COMPONENT_RTCP)
        rtcp_transport_id = TransportId(transport.transport_name, channel.component);
    }
    // Bandwidth figures are kept per transport name, so both components of a transport share them.
    // The pointer stays null when there are none.
    const TransportBandwidthInfo* bandwidth = nullptr;
    auto bw = snapshot.transport_bandwidth.find(transport.transport_name);
    if (bw != snapshot.transport_bandwidth.end()) bandwidth = &bw->second;

    for (const cricket::TransportChannelStats& channel : transport.channel_stats) {
      const std::string transport_id = TransportId(transport.transport_name, channel.component);
      const cricket::IceTransportStats& ice = channel.ice_transport_stats;
      auto stats = std::make_unique<RTCTransportStats>(transport_id, timestamp_us);

      // Reports gathered local candidates even if they are not part of a pair. Those that are will
      // be met again below and skipped there as duplicates.
      for (const cricket::CandidateStats& candidate : ice.candidate_stats_list)
        AddCandidateStats(candidate.candidate, false, transport_id, timestamp_us, report);

      uint64_t discarded = 0;
      const cricket::ConnectionInfo* selected = nullptr;
      for (const cricket::ConnectionInfo& info : ice.connection_infos) {
        // The transport's discard figure is the sum over its pairs: pairs with 3 and 4 discarded
        // packets give 7.
        discarded += info.sent_discarded_packets;
        AddCandidateStats(info.local_candidate, false, transport_id, timestamp_us, report);
        AddCandidateStats(info.remote_candidate, true, transport_id, timestamp_us, report);
        auto pair = std::make_unique<RTCIceCandidatePairStats>(CandidatePairId(info), timestamp_us);
        pair->transport_id = transport_id;
        pair->local_candidate_id = CandidateId(info.local_candidate);
        pair->remote_candidate_id = CandidateId(info.remote_candidate);
        pair->state = CandidatePairState(info);
        pair->priority = info.priority;
        // The connection counts nominations; one or more makes the pair nominated.
        pair->nominated = info.nominations > 0;
        pair->writable = info.writable;
        pair->readable = info.receiving;
        pair->packets_sent = static_cast<uint64_t>(info.sent_total_packets);
        pair->packets_discarded_on_send = static_cast<uint64_t>(info.sent_discarded_packets);
        pair->bytes_sent = static_cast<uint64_t>(info.sent_total_bytes);
        pair->bytes_received = static_cast<uint64_t>(info.recv_total_bytes);
        // The round-trip time is a default guess until a check was answered.
        if (info.recv_ping_responses > 0) pair->current_round_trip_time = static_cast<double>(info.rtt) / 1000.0;
        pair->requests_received = static_cast<uint64_t>(info.recv_ping_requests);
        pair->requests_sent = static_cast<uint64_t>(info.sent_ping_requests_total);
        pair->responses_received = static_cast<uint64_t>(info.recv_ping_responses);
        pair->responses_sent = static_cast<uint64_t>(info.sent_ping_responses);
        // Bandwidth estimates are attached to the pair in use and stay undefined on the others. If
        // more than one pair were flagged, the last would become the selected one.
        if (info.best_connection) {
          selected = &info;
          // The available outgoing bitrate is preferred; the transport's own estimate fills in
          // when that is missing.
          if (bandwidth && bandwidth->available_outgoing_bitrate)
            pair->available_outgoing_bitrate = static_cast<double>(*bandwidth->available_outgoing_bitrate);
          else if (bandwidth && bandwidth->transport_estimate_bandwidth)
            pair->available_outgoing_bitrate = static_cast<double>(*bandwidth->transport_estimate_bandwidth);
          if (bandwidth && bandwidth->available_incoming_bitrate)
            pair->available_incoming_bitrate = static_cast<double>(*bandwidth->available_incoming_bitrate);
        }
        // The pair object moves into the report here. The selected pointer leads to the snapshot's
        // connection info instead, so it remains usable after the loop.
        report->AddStats(std::move(pair));
      }

      stats->bytes_sent = ice.bytes_sent;
      stats->bytes_received = ice.bytes_received;
      stats->packets_sent = ice.packets_sent;
      stats->discarded_packets_sent = discarded;
      // The link goes one way, from "Taudio1" to "Taudio2". When RTCP shares the RTP component
      // there is no second channel, and the member stays undefined.
      if (channel.component == cricket::ICE_CANDIDATE_COMPONENT_RTP && !rtcp_transport_id.empty())
        stats->rtcp_transport_stats_id = rtcp_transport_id;
      stats->dtls_state = DtlsStateToStats(channel.dtls_state);
      if (selected) {
        stats->selected_candidate_pair_id = CandidatePairId(*selected);
        // As with the pair, the time counts once a check was answered. Here it stays in
        // milliseconds, while the pair has seconds: 45 is reported as 45 on the transport and
        // 0.045 on the pair.
        if (selected->recv_ping_responses > 0) stats->round_trip_time = static_cast<double>(selected->rtt);
      }
      stats->selected_candidate_pair_changes = ice.selected_candidate_pair_changes;
      if (channel.local_certificate) {
        const std::string id = ProduceCertificateStats(*channel.local_certificate, timestamp_us, report);
        // The id is empty when no certificate could be fingerprinted, and the link is then left
        // undefined.
        if (!id.empty()) stats->local_certificate_id = id;
      }
      if (channel.remote_certificate) {
        const std::string id = ProduceCertificateStats(*channel.remote_certificate, timestamp_us, report);
        if (!id.empty()) stats->remote_certificate_id = id;
      }
      if (channel.tls_version > 0) {
        char version[8];
        // The masked value prints as exactly four hex digits, which with the terminator fits the
        // buffer. DTLS 1.2, 0xFEFD on the wire, becomes "FEFD".
        std::snprintf(version, sizeof(version), "%04X", channel.tls_version & 0xFFFF);
        stats->tls_version = version;
      }
      if (channel.ssl_cipher_suite > 0) {
        const std::string name = rtc::SSLStreamAdapter::SslCipherSuiteToName(channel.ssl_cipher_suite);
        // A suite number without a known name leaves the cipher undefined instead of reporting an
        // empty string. The SRTP suite below is handled alike.
        if (!name.empty()) stats->dtls_cipher = name;
      }
      if (channel.srtp_crypto_suite > 0) {
        const std::string name = rtc::SrtpCryptoSuiteToName(channel.srtp_crypto_suite);
        if (!name.empty()) stats->srtp_cipher = name;
      }

      // Byte rates since the previous report; a counter that went backwards (a new transport under the
      // same name) restarts the measurement.
      TransportSample sample{timestamp_us, ice.bytes_sent, ice.bytes_received};
      auto previous = previous_samples_.find(transport_id);
      // The timestamp must be strictly later, which keeps the divisor above zero when two reports
      // share a time. Requiring both counters not to have dropped keeps the differences from going
      // below zero.
      if (previous != previous_samples_.end() && timestamp_us > previous->second.timestamp_us &&
          ice.bytes_sent >= previous->second.bytes_sent && ice.bytes_received >= previous->second.bytes_received) {
        const int64_t elapsed_us = timestamp_us - previous->second.timestamp_us;
        // Multiplying before dividing keeps the precision of whole numbers: 125,000 more bytes in
        // 2,000,000 microseconds give 62,500 bytes per second. The result is not converted to
        // bits, and fractions are cut off.
        stats->transport_send_bps = (ice.bytes_sent - previous->second.bytes_sent) * 1000000 / elapsed_us;
        stats->transport_recv_bps = (ice.bytes_received - previous->second.bytes_received) * 1000000 / elapsed_us;
      }
      // Stored even when no rate could be given, so a first or restarted measurement has a base
      // for the next report.
      samples[transport_id] = sample;

      // Each figure is copied if present; those missing stay undefined, which keeps them apart
      // from a measured zero.
      if (bandwidth) {
        if (bandwidth->total_sent_bitrate) stats->total_sent_bitrate = *bandwidth->total_sent_bitrate;
        if (bandwidth->padding_bitrate) stats->padding_bitrate = *bandwidth->padding_bitrate;
        if (bandwidth->transport_estimate_bandwidth)
          stats->transport_estimate_bandwidth = *bandwidth->transport_estimate_bandwidth;
        if (bandwidth->transport_send_expected) stats->transport_send_expected = *bandwidth->transport_send_expected;
        if (bandwidth->transport_recv_expected) stats->transport_recv_expected = *bandwidth->transport_recv_expected;
        if (bandwidth->transport_send_loss) stats->transport_send_loss = *bandwidth->transport_send_loss;
        if (bandwidth->transport_recv_loss) stats->transport_recv_loss = *bandwidth->transport_recv_loss;
        if (bandwidth->transport_cc_loss) stats->transport_cc_loss = *bandwidth->transport_cc_loss;
        if (bandwidth->transport_cc_rtt) stats->transport_cc_rtt = *bandwidth->transport_cc_rtt;
        if (bandwidth->transport_delay_bandwidth)
          stats->transport_delay_bandwidth = *bandwidth->transport_delay_bandwidth;
        if (bandwidth->transport_loss_bandwidth) stats->transport_loss_bandwidth = *bandwidth->transport_loss_bandwidth;
      }
      report->AddStats(std::move(stats));
    }
  }
  // Replaced as a whole, so a transport that left the snapshot is forgotten. If it returns, its
  // first report has no rates.
  previous_samples_ = std::move(samples);
}

void RTCStatsCollector::ProduceRtpStats(const RTCStatsSnapshot& snapshot, int64_t timestamp_us,
                                        RTCStatsReport* report) {
  // Both maps describe the latest snapshot alone. Without clearing, streams of a removed sender or
  // receiver would still be used as starting points.
  sender_stream_ids_.clear();
  receiver_stream_ids_.clear();
  // Stream id -> its tracks' stats ids, in the order met.
  std::map<std::string, std::vector<std::string>> streams;

  for (const RtpTransceiverStatsInfo& transceiver : snapshot.transceivers) {
    // A kind other than "audio" is handled as video throughout.
    const bool audio = transceiver.kind == "audio";
    const std::string transport_id = TransportId(transceiver.transport_name, cricket::ICE_CANDIDATE_COMPONENT_RTP);
    const char* kind = audio ? RTCMediaStreamTrackKind::kAudio : RTCMediaStreamTrackKind::kVideo;

    // Tracks and sources exist whether or not media figures are there yet.
    std::map<int, RTCMediaStreamTrackStats*> sender_tracks;
    std::map<int, RTCMediaSourceStats*> sources;
    // Added to the report once the media figures are filled in.
    std::vector<std::unique_ptr<RTCStats>> owned;
    for (const RtpSenderStatsInfo& sender : transceiver.senders) {
      // A sender without a track gets neither a track nor a source object. Its outbound streams
      // are still reported, without links to them.
      if (sender.track_id.empty()) continue;
      auto track = std::make_unique<RTCMediaStreamTrackStats>(SenderTrackId(sender.attachment_id), timestamp_us, kind);
      track->track_identifier = sender.track_id;
      track->media_source_id = MediaSourceId(audio, sender.attachment_id);
      track->remote_source = false;
      track->ended = false;
      track->detached = false;
      sender_tracks[sender.attachment_id] = track.get();
      // The id has to be read before the track is moved into the owned list on the next line.
      for (const std::string& stream : sender.stream_ids) streams[stream].push_back(track->id());
      owned.push_back(std::move(track));

      std::unique_ptr<RTCMediaSourceStats> source;
      // The concrete source type follows the audio flag. The media sections below cast back to it,
      // so both choices must agree.
      if (audio)
        source = std::make_unique<RTCAudioSourceStats>(MediaSourceId(true, sender.attachment_id), timestamp_us);
      else
        source = std::make_unique<RTCVideoSourceStats>(MediaSourceId(false, sender.attachment_id), timestamp_us);
      source->track_identifier = sender.track_id;
      source->kind = kind;
      // Filled under the same key as sender_tracks in the same pass, so finding a track there
      // means its source is here too.
      sources[sender.attachment_id] = source.get();
      owned.push_back(std::move(source));
    }
    std::map<int, RTCMediaStreamTrackStats*> receiver_tracks;
    for (const RtpReceiverStatsInfo& receiver : transceiver.receivers) {
      // Unlike senders, a receiver gets a track object even without a track id. The lookups by
      // attachment id further down rely on that and do not test for null.
      auto track =
          std::make_unique<RTCMediaStreamTrackStats>(ReceiverTrackId(receiver.attachment_id), timestamp_us, kind);
      if (!receiver.track_id.empty()) track->track_identifier = receiver.track_id;
      track->remote_source = true;
      track->ended = false;
      track->detached = false;
      receiver_tracks[receiver.attachment_id] = track.get();
      for (const std::string& stream : receiver.stream_ids) streams[stream].push_back(track->id());
      owned.push_back(std::move(track));
    }

    // Media figures are used when they match the transceiver's kind. Without them the tracks and
    // sources are still reported, just without figures.
    if (audio && transceiver.voice_media_info) {
      const cricket::VoiceMediaInfo& media = *transceiver.voice_media_info;
      AddCodecs(media.send_codecs, false, transport_id, timestamp_us, report);
      AddCodecs(media.receive_codecs, true, transport_id, timestamp_us, report);
      for (const cricket::VoiceSenderInfo& info : media.senders) {
        // SSRC 0 means the stream has none yet. The stream's id is built from the SSRC, so such an
        // entry is passed over.
        if (info.ssrc() == 0) continue;
        auto stats = std::make_unique<RTCOutboundRTPStreamStats>(RtpStreamId("O", transport_id, true, info.ssrc()),
                                                                 timestamp_us);
        FillOutbound(info, true, transport_id, media.send_codecs, stats.get());
        if (const RtpSenderStatsInfo* sender = FindSender(transceiver, info.ssrc())) {
          // Recorded for the per-sender report. The value is a set, since one sender may send
          // several streams.
          sender_stream_ids_[sender->attachment_id].insert(stats->id());
          auto track = sender_tracks.find(sender->attachment_id);
          // The sender may be known and yet have no track, in which case the links and the track
          // and source figures are left out.
          if (track != sender_tracks.end()) {
            stats->track_id = track->second->id();
            stats->media_source_id = *track->second->media_source_id;
            RTCMediaStreamTrackStats* t = track->second;
            // Scales the 16-bit level to the range 0 to 1: 32767 gives 1.0 and 16384 about 0.5.
            t->audio_level = info.audio_level / 32767.0;
            t->total_audio_energy = info.total_input_energy;
            t->total_samples_duration = info.total_input_duration;
            if (info.echo_return_loss) t->echo_return_loss = *info.echo_return_loss;
            if (info.echo_return_loss_enhancement) t->echo_return_loss_enhancement = *info.echo_return_loss_enhancement;
            // Comes after the figures above so that the extras have the last word on the track.
            CopyTrackExtra(info.track_extra, t);
            auto* source = static_cast<RTCAudioSourceStats*>(sources[sender->attachment_id]);
            source->audio_level = info.audio_level / 32767.0;
            source->total_audio_energy = info.total_input_energy;
            source->total_samples_duration = info.total_input_duration;
          }
        }
        // Has to come before the move below, because it still writes the remote id into the
        // outbound stats.
        AddRemoteInbound(info, true, transport_id, timestamp_us, stats.get(), report);
        report->AddStats(std::move(stats));
      }
      for (const cricket::VoiceReceiverInfo& info : media.receivers) {
        if (info.ssrc() == 0) continue;
        auto stats = std::make_unique<RTCInboundRTPStreamStats>(RtpStreamId("I", transport_id, true, info.ssrc()),
                                                                timestamp_us);
        FillInbound(info, true, transport_id, media.receive_codecs, stats.get());
        stats->jitter = info.jitter_ms / 1000.0;
        stats->jitter_buffer_delay = info.jitter_buffer_delay_seconds;
        stats->jitter_buffer_emitted_count = info.jitter_buffer_emitted_count;
        stats->total_samples_received = info.total_samples_received;
        stats->concealed_samples = info.concealed_samples;
        stats->audio_level = info.audio_level / 32767.0;
        // FillInbound has already copied the extras, so this fallback applies when they carry no
        // delay. A negative delay becomes 0; cast as it is, -1 would turn into 4294967295.
        if (!info.inbound_extra.jitter_buffer_delay_ms)
          stats->jitter_buffer_delay_ms = static_cast<uint32_t>(info.jitter_buffer_ms > 0 ? info.jitter_buffer_ms : 0);
        // The total number of received streams is passed along so that a receiver without an SSRC
        // can be matched when there is just one.
        if (const RtpReceiverStatsInfo* receiver = FindReceiver(transceiver, info.ssrc(), media.receivers.size())) {
          receiver_stream_ids_[receiver->attachment_id].insert(stats->id());
          RTCMediaStreamTrackStats* t = receiver_tracks[receiver->attachment_id];
          stats->track_id = t->id();
          t->jitter_buffer_delay = info.jitter_buffer_delay_seconds;
          t->jitter_buffer_emitted_count = info.jitter_buffer_emitted_count;
          t->audio_level = info.audio_level / 32767.0;
          t->total_audio_energy = info.total_output_energy;
          t->total_samples_received = info.total_samples_received;
          t->total_samples_duration = info.total_output_duration;
          t->concealed_samples = info.concealed_samples;
          t->silent_concealed_samples = info.silent_concealed_samples;
          t->concealment_events = info.concealment_events;
          t->inserted_samples_for_deceleration = info.inserted_samples_for_deceleration;
          t->removed_samples_for_acceleration = info.removed_samples_for_acceleration;
          t->jitter_buffer_flushes = info.jitter_buffer_flushes;
          // Both buffer sizes are clamped at 0 before the cast to an unsigned type, for the same
          // reason as the delay above.
          t->current_buffer_size_ms = static_cast<uint32_t>(info.jitter_buffer_ms > 0 ? info.jitter_buffer_ms : 0);
          t->preferred_buffer_size_ms =
              static_cast<uint32_t>(info.jitter_buffer_preferred_ms > 0 ? info.jitter_buffer_preferred_ms : 0);
          CopyTrackExtra(info.track_extra, t);
        }
        // Reads the kind, transport and codec set by FillInbound and writes the remote id, so it
        // sits between that call and the move into the report.
        AddRemoteOutbound(info, timestamp_us, stats.get(), report);
        report->AddStats(std::move(stats));
      }
    } else if (!audio && transceiver.video_media_info) {
      const cricket::VideoMediaInfo& media = *transceiver.video_media_info;
      AddCodecs(media.send_codecs, false, transport_id, timestamp_us, report);
      AddCodecs(media.receive_codecs, true, transport_id, timestamp_us, report);
      for (const cricket::VideoSenderInfo& info : media.senders) {
        if (info.ssrc() == 0) continue;
        auto stats = std::make_unique<RTCOutboundRTPStreamStats>(RtpStreamId("O", transport_id, false, info.ssrc()),
                                                                 timestamp_us);
        FillOutbound(info, false, transport_id, media.send_codecs, stats.get());
        // For a sent stream these are the requests received from the other side; the inbound
        // section below counts the ones sent.
        stats->fir_count = static_cast<uint32_t>(info.firs_rcvd);
        stats->pli_count = static_cast<uint32_t>(info.plis_rcvd);
        stats->nack_count = static_cast<uint32_t>(info.nacks_rcvd);
        if (info.qp_sum) stats->qp_sum = *info.qp_sum;
        // Until a frame has gone out the width is 0, and both dimensions stay undefined rather
        // than showing 0 by 0.
        if (info.send_frame_width > 0) {
          stats->frame_width = static_cast<uint32_t>(info.send_frame_width);
          stats->frame_height = static_cast<uint32_t>(info.send_frame_height);
          // The extras were copied in FillOutbound and are preferred; the sent size fills in where
          // they have no value.
          if (!info.outbound_extra.video_frame_width) stats->video_frame_width = *stats->frame_width;
          if (!info.outbound_extra.video_frame_height) stats->video_frame_height = *stats->frame_height;
        }
        stats->frames_per_second = static_cast<double>(info.framerate_sent);
        stats->frames_encoded = info.frames_encoded;
        stats->key_frames_encoded = info.key_frames_encoded;
        // Durations arrive in milliseconds and are reported in seconds: 2500 becomes 2.5.
        stats->total_encode_time = info.total_encode_time_ms / 1000.0;
        stats->total_encoded_bytes_target = info.total_encoded_bytes_target;
        stats->frames_sent = info.frames_sent;
        stats->huge_frames_sent = info.huge_frames_sent;
        stats->total_packet_send_delay = info.total_packet_send_delay_ms / 1000.0;
        stats->quality_limitation_reason = info.quality_limitation_reason;
        if (info.nominal_bitrate > 0) stats->target_bitrate = static_cast<double>(info.nominal_bitrate);
        if (!info.encoder_implementation_name.empty())
          stats->encoder_implementation = info.encoder_implementation_name;
        // Names the layer when the sender uses restriction ids; otherwise it stays undefined.
        if (!info.rid.empty()) stats->rid = info.rid;
        if (const RtpSenderStatsInfo* sender = FindSender(transceiver, info.ssrc())) {
          sender_stream_ids_[sender->attachment_id].insert(stats->id());
          auto track = sender_tracks.find(sender->attachment_id);
          if (track != sender_tracks.end()) {
            stats->track_id = track->second->id();
            stats->media_source_id = *track->second->media_source_id;
            RTCMediaStreamTrackStats* t = track->second;
            // The track is shared by all streams of the sender. When several lead to it, a later
            // entry overwrites the figures of an earlier one.
            if (info.send_frame_width > 0) {
              t->frame_width = static_cast<uint32_t>(info.send_frame_width);
              t->frame_height = static_cast<uint32_t>(info.send_frame_height);
            }
            t->frames_per_second = static_cast<double>(info.framerate_sent);
            t->frames_sent = info.frames_sent;
            t->huge_frames_sent = info.huge_frames_sent;
            CopyTrackExtra(info.track_extra, t);
            // The source is what comes in, before any layer scales it.
            auto* source = static_cast<RTCVideoSourceStats*>(sources[sender->attachment_id]);
            // Both dimensions hang on the width test, so input and sent sizes are not mixed. An
            // input of 1280 by 720 sent as 640 by 360 reports 1280 by 720; with no input size
            // known it reports 640 by 360.
            const int width = info.input_width > 0 ? info.input_width : info.send_frame_width;
            const int height = info.input_width > 0 ? info.input_height : info.send_frame_height;
            if (width > 0) {
              source->width = static_cast<uint32_t>(width);
              source->height = static_cast<uint32_t>(height);
            }
            // A negative input rate becomes 0 before the cast to unsigned.
            source->frames_per_second = static_cast<uint32_t>(info.framerate_input > 0 ? info.framerate_input : 0);
          }
        }
        AddRemoteInbound(info, false, transport_id, timestamp_us, stats.get(), report);
        report->AddStats(std::move(stats));
      }
      for (const cricket::VideoReceiverInfo& info : media.receivers) {
        if (info.ssrc() == 0) continue;
        auto stats = std::make_unique<RTCInboundRTPStreamStats>(RtpStreamId("I", transport_id, false, info.ssrc()),
                                                                timestamp_us);
        FillInbound(info, false, transport_id, media.receive_codecs, stats.get());
        stats->jitter = info.jitter_ms / 1000.0;
        stats->fir_count = static_cast<uint32_t>(info.firs_sent);
        stats->pli_count = static_cast<uint32_t>(info.plis_sent);
        if (info.qp_sum) stats->qp_sum = *info.qp_sum;
        if (info.frame_width > 0) {
          stats->frame_width = static_cast<uint32_t>(info.frame_width);
          stats->frame_height = static_cast<uint32_t>(info.frame_height);
        }
        // The stream shows the decoding rate, while its track below shows the output rate, so the
        // two can differ.
        stats->frames_per_second = static_cast<double>(info.framerate_decoded);
        stats->frames_received = info.frames_received;
        stats->frames_decoded = info.frames_decoded;
        stats->key_frames_decoded = info.key_frames_decoded;
        stats->frames_dropped = info.frames_dropped;
        stats->total_decode_time = info.total_decode_time_ms / 1000.0;
        stats->jitter_buffer_delay = info.jitter_buffer_delay_seconds;
        stats->jitter_buffer_emitted_count = info.jitter_buffer_emitted_count;
        if (!info.decoder_implementation_name.empty())
          stats->decoder_implementation = info.decoder_implementation_name;
        if (const RtpReceiverStatsInfo* receiver = FindReceiver(transceiver, info.ssrc(), media.receivers.size())) {
          // Recorded for the per-receiver report, which starts its walk from this id.
          receiver_stream_ids_[receiver->attachment_id].insert(stats->id());
          RTCMediaStreamTrackStats* t = receiver_tracks[receiver->attachment_id];
          stats->track_id = t->id();
          if (info.frame_width > 0) {
            t->frame_width = static_cast<uint32_t>(info.frame_width);
            t->frame_height = static_cast<uint32_t>(info.frame_height);
          }
          t->frames_per_second = static_cast<double>(info.framerate_output);
          t->frames_received = info.frames_received;
          t->frames_decoded = info.frames_decoded;
          t->frames_dropped = info.frames_dropped;
          t->freeze_count = info.freeze_count;
          t->pause_count = info.pause_count;
          // Freeze, pause and frame durations are also turned from milliseconds into seconds.
          t->total_freezes_duration = info.total_freezes_duration_ms / 1000.0;
          t->total_pauses_duration = info.total_pauses_duration_ms / 1000.0;
          t->total_frames_duration = info.total_frames_duration_ms / 1000.0;
          t->jitter_buffer_delay = info.jitter_buffer_delay_seconds;
          t->jitter_buffer_emitted_count = info.jitter_buffer_emitted_count;
          t->framerate_rendered = static_cast<int32_t>(info.framerate_output);
          t->framerate_decoded = static_cast<int32_t>(info.framerate_decoded);
          CopyTrackExtra(info.track_extra, t);
        }
        AddRemoteOutbound(info, timestamp_us, stats.get(), report);
        report->AddStats(std::move(stats));
      }
    }
    // From here on the report owns the objects, so this has to come after the last write through
    // the track and source pointers. It also runs for a transceiver without media figures.
    for (auto& stats : owned) report->AddStats(std::move(stats));
  }

  // Done after all transceivers, when the track lists are complete. A stream with an audio and a
  // video track gives one object that lists both, in the order they were met, and the streams
  // themselves come out sorted by id.
  for (const auto& stream : streams) {
    auto stats = std::make_unique<RTCMediaStreamStats>(MediaStreamId(stream.first), timestamp_us);
    stats->stream_identifier = stream.first;
    stats->track_ids = stream.second;
    report->AddStats(std::move(stats));
  }
}

}  // namespace webrtc
