// The room's statistics reporter: the "perfStat" performance report, the per-stream "base" report and the
// "avsync" report from one transport's statistics (the engine's report or the transport's JSON document),
// and the statistics document the application asks for. Stateless: every call works on its arguments.
#ifndef CLIENT_ROOM_ROOM_CLENT_STATS_H_
#define CLIENT_ROOM_ROOM_CLENT_STATS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/scoped_refptr.h"
#include "client/config/zrtc_config_manager.h"
#include "client/report/user_info.h"
#include "client/room/stats_record.h"

namespace webrtc {
class RTCStatsReport;
}  // namespace webrtc

namespace zrtc {
namespace client {
namespace room {

// Filled by the room timer once per statistics report. Texts are empty when a value is not available.
struct StatsBaseInfo {
  UserInfo info;
  std::string cpuUtilization;
  std::string cpuCoreCount;
  std::string cpuSystem;
  std::string cpuFreqRatio;
  int64_t roomThreadDispatchMs = 0;
  int64_t workerThreadDispatchMs = 0;
  int64_t networkThreadDispatchMs = 0;
  std::string memMB;
  std::string usedSysMem;
  std::string osType;
  std::string appType;
  std::string cpuTemperature;
  std::string batteryTemperature;
  uint32_t netType = 0;
  std::string netName;
  std::string virtualBgEnabled;
  std::string beautyEffectEnabled;
  std::string disableGPU;
  std::string GMSSLEnabled;
  std::string useTmx264;
  std::string tmxaiAecVersion;
  std::string tmxaiAnsAecVersion;
  uint32_t videoSubMode = 0;
  std::string configVersion;
  std::string residualEchoVersion;
  std::string reserved;
};

// Video streams by direction and picture size (width x height).
struct StatsStreamCountInfo {
  int32_t sendBelow54400 = 0;
  int32_t sendBelow230400 = 0;
  int32_t sendBelow921600 = 0;
  int32_t sendFrom921600 = 0;
  int32_t sendType3 = 0;
  int32_t recvBelow54400 = 0;
  int32_t recvBelow230400 = 0;
  int32_t recvBelow921600 = 0;
  int32_t recvFrom921600 = 0;
  int32_t recvType3 = 0;
};

// Attenuation below full scale of a 16-bit sample level, 0 to 127 (127 for silence).
int32_t ComputeRms(float level);

// Items of the "perfStat" report (25).
std::vector<std::string> BuildPerfStatItems(const StatsBaseInfo& base, const StatsStreamCountInfo& counts);

// How member values become items: the engine report's value-to-text form, or the JSON document's readings.
enum class StatsNotation { kReport, kDocument };

// One report to send, in the order it is to be sent.
struct StatsEventItems {
  struct EncoderLoad {
    int streamType = 0;
    int width = 0;
    int height = 0;
    float encodeElapsedMs = 0;
  };
  std::string event;  // "base" or "avsync"
  std::vector<std::string> items;
  // Given for sent video streams with a type field; handed to the performance monitor before the report.
  std::optional<EncoderLoad> encoderLoad;
};

// The "avsync" and "base" reports of one transport, in sending order, and the stream counts. With counts
// given, the streams of the call's direction are added to its fields of that direction (so the counts of
// several receiving transports add up); the other direction's fields are left alone.
std::vector<StatsEventItems> BuildTransportReports(
    const StatsBaseInfo& base, const StatsRecordList& records, StatsNotation notation, int direction,
    const std::map<uint32_t, std::string>& streamIds,
    const std::unordered_map<std::string, std::string>& audioPublishers, StatsStreamCountInfo* counts,
    const std::vector<config_manager::ABOptimizationReason>& abEntries);

class RoomClentStats {
 public:
  // Where the reports go. The defaults are the process-wide event reporter, event monitor, configuration
  // manager and performance monitor.
  struct Outlets {
    std::function<void(const std::string& event, const UserInfo& info, std::vector<std::string>& items)> report;
    std::function<void(const std::vector<std::string>& items)> monitorStat;
    std::function<std::vector<config_manager::ABOptimizationReason>()> abTestInfo;
    std::function<void(int streamType, int width, int height, float encodeElapsedMs)> updateEEMs;
  };
  static Outlets DefaultOutlets();

  RoomClentStats();
  explicit RoomClentStats(Outlets outlets);
  virtual ~RoomClentStats();

  void reportRTCPerfStat(const StatsBaseInfo& base, const StatsStreamCountInfo& counts);
  void reportRTCTransportStatsEx(const StatsBaseInfo& base, rtc::scoped_refptr<const webrtc::RTCStatsReport>& report,
                                 int direction, std::map<uint32_t, std::string>& streamIds,
                                 std::unordered_map<std::string, std::string>& audioPublishers,
                                 StatsStreamCountInfo* counts);
  void reportRTCTransportStats(const StatsBaseInfo& base, const nlohmann::json& document, int direction,
                               std::map<uint32_t, std::string>& streamIds,
                               std::unordered_map<std::string, std::string>& audioPublishers,
                               StatsStreamCountInfo* counts);

  // The application's statistics document: "cpu", "mem", "network", "audio", "video" and "screen" written
  // into `out` (a value that is not an object becomes one; other members stay).
  void getSDKStats(const nlohmann::json& sendStats, const nlohmann::json& recvStats,
                   const nlohmann::json& allRecvStats, nlohmann::json& out);

 private:
  void Send(std::vector<StatsEventItems>& events, const UserInfo& info);

  Outlets outlets_;
};

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLENT_STATS_H_
