// Statistics of a JSEP transport: per component, its ICE side (candidates, pairs, selected pair changes,
// bytes) and its DTLS side (state, role, negotiated suites, certificates).
#ifndef PC_TRANSPORT_STATS_H_
#define PC_TRANSPORT_STATS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "p2p/base/connection.h"
#include "p2p/base/dtls_transport_internal.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {

// RTP and RTCP components (RFC 5245); with rtcp-mux only the RTP one exists.
constexpr int ICE_CANDIDATE_COMPONENT_RTP = 1;
constexpr int ICE_CANDIDATE_COMPONENT_RTCP = 2;

// One local candidate as gathered, for the candidate entries of the stats.
struct CandidateStats {
  CandidateStats() = default;
  explicit CandidateStats(const Candidate& candidate) : candidate(candidate) {}
  Candidate candidate;
};

typedef std::vector<CandidateStats> CandidateStatsList;
typedef std::vector<ConnectionInfo> ConnectionInfos;

struct IceTransportStats {
  CandidateStatsList candidate_stats_list;
  ConnectionInfos connection_infos;
  // How often the selected pair changed since the transport was made.
  uint32_t selected_candidate_pair_changes = 0;
  // Over every pair of the transport.
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  IceRole ice_role = ICEROLE_UNKNOWN;
  std::string ice_local_username_fragment;
  IceTransportStateStd ice_state = IceTransportStateStd::kNew;
};

struct TransportChannelStats {
  TransportChannelStats();
  TransportChannelStats(const TransportChannelStats&);
  TransportChannelStats& operator=(const TransportChannelStats&);
  ~TransportChannelStats();

  int component = 0;
  IceTransportStats ice_transport_stats;
  // Negotiated SRTP profile and TLS cipher suite (IANA ids), 0 when none (yet).
  int srtp_crypto_suite = 0;
  int ssl_cipher_suite = 0;
  // As on the wire (0xFEFD for DTLS 1.2), 0 before the handshake.
  int tls_version = 0;
  std::optional<rtc::SSLRole> dtls_role;
  DtlsTransportState dtls_state = DTLS_TRANSPORT_NEW;
  // Shared: the local certificate's chain, and the peer's once the handshake verified it.
  std::shared_ptr<const rtc::SSLCertChain> local_certificate;
  std::shared_ptr<const rtc::SSLCertChain> remote_certificate;
};

typedef std::vector<TransportChannelStats> TransportChannelStatsList;

struct TransportStats {
  std::string transport_name;
  TransportChannelStatsList channel_stats;
};

}  // namespace cricket

#endif  // PC_TRANSPORT_STATS_H_
