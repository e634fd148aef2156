/*
 * Defaults the copy, construction and destruction of the per-component statistics here, which
 * keeps the header to plain declarations.
 */
#include "pc/transport_stats.h"

namespace cricket {

TransportChannelStats::TransportChannelStats() = default;
TransportChannelStats::TransportChannelStats(const TransportChannelStats&) = default;
TransportChannelStats& TransportChannelStats::operator=(const TransportChannelStats&) = default;
TransportChannelStats::~TransportChannelStats() = default;

}  // namespace cricket
