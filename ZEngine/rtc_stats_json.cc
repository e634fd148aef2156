// The room client's statistics document condensed into the application's RtcStats: connection figures, one
// record per local stream from "send", one per remote user from "recv" and "recv2", and the CPU figures.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZEngine/rtc_stats_json.h"
#include "rtc_base/logging.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;

// A double as an unsigned 32-bit field: truncated toward zero, negative as 0, too large as the largest value.
uint32_t ClampToU32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

const json* Member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integer members, read with the library's conversion (a floating-point member is truncated).
uint32_t U32(const json& object, const char* key) {
  const json* m = Member(object, key);
  return m ? m->get<uint32_t>() : 0;
}

double Double(const json& object, const char* key) {
  const json* m = Member(object, key);
  return m ? m->get<double>() : 0.0;
}

bool IsType(const json& element, const char* type) {
  const json* t = Member(element, "type");
  return t && t->is_string() && t->get<std::string>() == type;
}

bool IsKind(const json& element, const char* kind) {
  const json* k = Member(element, "kind");
  return k && k->is_string() && k->get<std::string>() == kind;
}

const json* NonEmptyArray(const json& doc, const char* key) {
  const json* m = Member(doc, key);
  return m && m->is_array() && !m->empty() ? m : nullptr;
}

// bit/s to kbit/s, or bytes to kbit/s when only the byte count is there.
uint32_t Kbps(const json& element) {
  if (Member(element, "mediaBitrate")) return U32(element, "mediaBitrate") / 1000;
  if (Member(element, "bytesReceived"))
    return static_cast<uint32_t>(Member(element, "bytesReceived")->get<uint64_t>() * 8 / 1000);
  return 0;
}

RtcLocalStats NewLocalRecord() {
  RtcLocalStats r;
  r.audioSampleRate = 48000;
  r.audioBitrate = 64;
  r.audioChannels = 1;
  return r;
}

void ReadLocalStats(const json& send, std::vector<RtcLocalStats>* records) {
  for (const json& e : send) {
    if (!e.is_object() || !Member(e, "type")) continue;
    if (IsType(e, "outbound-rtp") && IsKind(e, "video")) {
      RtcLocalStats r = NewLocalRecord();
      r.width = U32(e, "videoFrameWidth");
      r.height = U32(e, "videoFrameHeight");
      r.frameRate = U32(e, "framesPerSecond");
      if (Member(e, "mediaAvgBitrateBps"))
        r.videoBitrate = U32(e, "mediaAvgBitrateBps") / 1000;
      else if (Member(e, "mediaBitrate"))
        r.videoBitrate = U32(e, "mediaBitrate") / 1000;
      records->push_back(r);
    } else if (IsType(e, "outbound-rtp") && IsKind(e, "audio")) {
      RtcLocalStats r = NewLocalRecord();
      if (Member(e, "mediaBitrate"))
        r.audioBitrate = U32(e, "mediaBitrate") / 1000;
      else if (Member(e, "targetMediaBitrate"))
        r.audioBitrate = U32(e, "targetMediaBitrate") / 1000;
      else
        r.audioBitrate = 0;
      records->push_back(r);
    } else if (IsType(e, "media-source") && IsKind(e, "video")) {
      RtcLocalStats* target = nullptr;
      for (RtcLocalStats& r : *records) {
        if (r.width == 0 && r.height == 0) {
          target = &r;
          break;
        }
      }
      if (!target) {
        records->push_back(NewLocalRecord());
        target = &records->back();
      }
      target->width = U32(e, "width");
      target->height = U32(e, "height");
      target->frameRate = U32(e, "framesPerSecond");
    }
  }
}

struct RemoteRecord {
  std::string userId;
  RtcRemoteStats stats;
};

// The remote peer an "inbound-rtp" element belongs to; false when it names none (or -1). A text that is not a
// number throws, as the library's conversions do.
bool RemotePeerOf(const json& element, int* id) {
  const json* peer = Member(element, "remotePeerId");
  if (!peer) return false;
  if (peer->is_number())
    *id = peer->get<int>();
  else if (peer->is_string())
    *id = std::stoi(peer->get<std::string>(), nullptr, 10);
  else
    return false;
  return *id != -1;
}

void ReadRemoteStats(const json& recv, std::map<int, RemoteRecord>* users) {
  std::map<int, const json*> avsync;
  for (const json& e : recv) {
    if (!e.is_object() || !Member(e, "type") || !IsType(e, "avsync") || !Member(e, "peerId")) continue;
    avsync[Member(e, "peerId")->get<int>()] = &e;
  }
  // Which user's stream each track element describes, from the streams that name their track.
  std::map<std::string, int> trackOwners;
  for (const json& e : recv) {
    if (!e.is_object() || !Member(e, "type") || !IsType(e, "inbound-rtp")) continue;
    int id;
    if (!RemotePeerOf(e, &id)) continue;
    if (const json* track = Member(e, "trackId"); track && track->is_string()) trackOwners[track->get<std::string>()] = id;
    RemoteRecord& user = (*users)[id];
    if (user.userId.empty()) {
      user.userId = std::to_string(id);
      user.stats.present = 1;
    }
    RtcRemoteStats& r = user.stats;
    if (Member(e, "kind")) {
      if (IsKind(e, "audio")) {
        r.audioLossRate = ClampToU32(Double(e, "fractionLost") * 100);
        r.audioJitterBufferDelayMs = U32(e, "jitterBufferDelayMs");
        r.audioBitrate = Kbps(e);
        r.audioBlockDurationMs = U32(e, "blockRenderDurationMs");
        r.audioBlockRatio = ClampToU32(Double(e, "blockRatio"));
        r.roundTripTime = U32(e, "roundTripTime");
        r.lossAvg = U32(e, "lossAvg");
        r.audioSampleRate = 48000;
      } else if (IsKind(e, "video")) {
        r.videoLossRate = ClampToU32(Double(e, "fractionLost") * 100);
        r.width = U32(e, "frameWidth");
        r.height = U32(e, "frameHeight");
        if (Member(e, "renderAvgFps"))
          r.frameRate = U32(e, "renderAvgFps");
        else if (Member(e, "decodeAvgFps"))
          r.frameRate = U32(e, "decodeAvgFps");
        else
          r.frameRate = U32(e, "netWorkAvgFps");
        r.videoBitrate = Kbps(e);
        r.videoBlockDurationMs = U32(e, "blockRenderDurationMs");
        r.videoBlockRatio = ClampToU32(Double(e, "blockRatio"));
      } else {
        r.videoLossRate = r.width = r.height = r.frameRate = r.videoBitrate = 0;
        r.videoBlockDurationMs = r.videoBlockRatio = 0;
      }
    }
    auto sync = avsync.find(id);
    if (sync != avsync.end() && Member(*sync->second, "avSyncDifference"))
      r.avSyncDifference = U32(*sync->second, "avSyncDifference");
  }
  // A track element fills the figures its own user's stream left empty, and no other user's.
  for (const json& e : recv) {
    if (!e.is_object() || !Member(e, "type") || !IsType(e, "track") || !IsKind(e, "video")) continue;
    const json* trackId = Member(e, "id");
    if (!trackId || !trackId->is_string()) continue;
    auto owner = trackOwners.find(trackId->get<std::string>());
    if (owner == trackOwners.end()) continue;
    RtcRemoteStats& r = (*users)[owner->second].stats;
    if (r.width == 0 && Member(e, "frameWidth")) r.width = U32(e, "frameWidth");
    if (r.height == 0 && Member(e, "frameHeight")) r.height = U32(e, "frameHeight");
    if (r.frameRate == 0 && Member(e, "framerateRendered")) r.frameRate = U32(e, "framerateRendered");
    if (r.videoBlockDurationMs == 0 && Member(e, "totalFreezesDuration"))
      r.videoBlockDurationMs = ClampToU32(Double(e, "totalFreezesDuration") * 1000);
  }
}

char* DuplicateText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void FreeRtcStats(RtcStats* stats) {
  if (!stats) return;
  std::free(stats->localStats);
  stats->localStats = nullptr;
  stats->localStatsCount = 0;
  for (int32_t i = 0; stats->remoteStats && i < stats->remoteStatsCount; ++i) std::free(stats->remoteStats[i].userId);
  std::free(stats->remoteStats);
  stats->remoteStats = nullptr;
  stats->remoteStatsCount = 0;
}

RtcStats ParseRtcStatsJson(const std::string& text, IDeviceInfo* info) {
  RtcStats stats;
  try {
    const json doc = json::parse(text);
    if (doc.is_object()) {
      const json* transport = nullptr;
      for (const char* group : {"send", "recv", "recv2"}) {
        const json* list = NonEmptyArray(doc, group);
        for (size_t i = 0; list && !transport && i < list->size(); ++i)
          if (IsType((*list)[i], "transport")) transport = &(*list)[i];
        if (transport) break;
      }
      if (transport) {
        stats.transportSendLoss = U32(*transport, "transportSendLoss");
        stats.transportRecvLoss = U32(*transport, "transportRecvLoss");
        stats.roundTripTime = U32(*transport, "roundTripTime");
        if (const json* m = Member(*transport, "bytesSent")) stats.bytesSent = m->get<int64_t>();
        if (const json* m = Member(*transport, "bytesReceived")) stats.bytesReceived = m->get<int64_t>();
      }
      if (const json* send = Member(doc, "send"); send && send->is_array()) {
        std::vector<RtcLocalStats> records;
        ReadLocalStats(*send, &records);
        if (!records.empty()) {
          stats.localStats = static_cast<RtcLocalStats*>(std::malloc(records.size() * sizeof(RtcLocalStats)));
          if (stats.localStats) {
            std::memcpy(stats.localStats, records.data(), records.size() * sizeof(RtcLocalStats));
            stats.localStatsCount = static_cast<int32_t>(records.size());
          }
        }
      }
      std::map<int, RemoteRecord> users;
      for (const char* group : {"recv", "recv2"}) {
        if (const json* recv = Member(doc, group); recv && recv->is_array()) ReadRemoteStats(*recv, &users);
      }
      if (!users.empty()) {
        stats.remoteStats = static_cast<RtcRemoteStats*>(std::malloc(users.size() * sizeof(RtcRemoteStats)));
        if (stats.remoteStats) {
          int32_t i = 0;
          for (auto& [id, user] : users) {
            stats.remoteStats[i] = user.stats;
            stats.remoteStats[i].userId = DuplicateText(user.userId);
            ++i;
          }
          stats.remoteStatsCount = i;
        }
      }
    }
    if (info) {
      stats.appCpuUsage = static_cast<uint32_t>(info->getAppCpuUsage());
      stats.systemCpuUsage = static_cast<uint32_t>(info->getSystemCpuUsage());
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::parseStatsFromJSON [NETWORK] exception: " << e.what();
  }
  return stats;
}

}  // namespace ZRtcEngine
