// The pure parts of the room client's statistics: reading the per-stream records out of a statistics
// document, the system figures and the CPU frequency ratio. No thread, no transport: each works on its
// arguments, so the rules are tested on their own.
#ifndef CLIENT_ROOM_ROOM_CLIENT_STATS_OPS_H_
#define CLIENT_ROOM_ROOM_CLIENT_STATS_OPS_H_

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/room/room_client.h"

namespace zrtc {
namespace client {
namespace room {
namespace internal {

using BaseInfoReader = std::function<std::string(const std::string& key)>;

// Appends a stream transport's statistics to `into`: an array gives its elements, an object its values, any
// other value itself. A null `into` becomes an array; any other non-array is left alone.
void AppendStatsElements(nlohmann::json& into, const nlohmann::json& document);

// (cur - base) / base in six-decimal form, when both texts read as numbers above 0; empty otherwise.
std::string CpuFreqRatioText(const std::string& cur, const std::string& base);

// {"cpuCoreCount": integer, "cpuUtilization": number, "memMB": number}; a text that is empty or not a
// number gives 0.
nlohmann::json SysStats(const BaseInfoReader& baseInfo);

// Fill a record from a consumer's (producer's) statistics document; false, and the record untouched, when
// the document is not an array. Members that are missing or not numbers leave their field as it is.
bool FillRemoteStreamStats(const nlohmann::json& stats, ZRTCRemoteStreamStats* out);
bool FillLocalStreamStats(const nlohmann::json& stats, ZRTCLocalStreamStats* out);
// The last "local-candidate" ip of the send document and the last "remote-candidate" ip of the receive one;
// a field without a match keeps its content.
void FillNetStats(const nlohmann::json& sendStats, const nlohmann::json& recvStats, ZRTCNetStats* out);

}  // namespace internal
}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_STATS_OPS_H_
