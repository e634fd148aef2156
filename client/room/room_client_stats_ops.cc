// The room timer (audio levels, frame monitors, the periodic statistics collection for the reporter) and the
// application's statistics queries. Ticks run on the report thread; everything that touches transports,
// producers, consumers or the registry runs on RoomClientThread, reached by a blocking call.
#include "client/room/room_client_stats_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include "client/report/event_report.h"
#include "client/room/room_clent_stats.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_perf_monitor.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;

namespace internal {

namespace {

// A numeric member converted to the field's type (integers truncate, out-of-range values saturate); absent
// or non-numeric members leave the field alone.
template <typename T>
bool readNumber(const json& element, const char* key, T* out) {
  // A lookup on something that is not an object finds nothing, so the caller's field is left alone
  // there too.
  auto it = element.find(key);
  if (it == element.end() || !it->is_number()) return false;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return false;
  if constexpr (std::is_integral<T>::value) {
    // Whole numbers skip the double, which is exact only up to 2^53, so large counters keep their
    // last digits. For an int32_t field, -5000000000 becomes INT32_MIN here, while a fraction such
    // as 29.7 takes the other branch and becomes 29.
    if (it->is_number_integer()) {
      // An unsigned value above INT64_MAX is capped before the cast; converted directly it would
      // turn negative and then clamp to the wrong end of the range.
      const int64_t whole = it->is_number_unsigned()
                                ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                : it->get<int64_t>();
      *out = static_cast<T>(std::clamp<int64_t>(whole, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      *out = static_cast<T>(std::clamp<double>(std::trunc(value), static_cast<double>(std::numeric_limits<T>::min()),
                                               static_cast<double>(std::numeric_limits<T>::max())));
    }
  } else {
    *out = static_cast<T>(value);
  }
  // True means the field was written. FillRemoteStreamStats relies on this to calculate an average
  // only when both of its inputs were present.
  return true;
}

bool hasKind(const json& element, const char* kind) { return textMember(element, "kind") == kind; }

// Reads the leading number of the text, so trailing characters are ignored: "35.5%" gives 35.5.
// The result passes through float, so a value without an exact float form shows its rounding once
// widened again: 35.1 comes out as about 35.0999985.
double baseNumber(const BaseInfoReader& baseInfo, const char* key) {
  const std::string text = baseInfo(key);
  if (text.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // When strtod consumes nothing, end stays at the start of the text, which tells "x1" apart from
  // a real 0. The finite check turns "nan" and "inf" into 0, as JSON has no form for them.
  if (end == text.c_str() || !std::isfinite(value)) return 0;
  return static_cast<float>(value);
}

// A failed parse gives 0 and does not saturate, unlike readNumber: "99999999999" does not fit 32
// bits and is reported as 0.
int32_t baseInteger(const BaseInfoReader& baseInfo, const char* key) {
  int32_t value = 0;
  return parseInt32Prefix(baseInfo(key), &value) ? value : 0;
}

}  // namespace

void AppendStatsElements(json& into, const json& document) {
  if (into.is_null()) into = json::array();
  if (!into.is_array()) return;
  // Iterating a JSON object visits its values in key order and drops the keys, so {"a": x, "b": 4}
  // adds x and then 4.
  if (document.is_array() || document.is_object()) {
    for (const json& element : document) into.push_back(element);
  } else {
    // A null document also lands here and is added as a null element, so whoever reads the merged
    // array must cope with elements that are not objects.
    into.push_back(document);
  }
}

std::string CpuFreqRatioText(const std::string& cur, const std::string& base) {
  if (cur.empty() || base.empty()) return std::string();
  const float current = static_cast<float>(std::atof(cur.c_str()));
  const float baseline = static_cast<float>(std::atof(base.c_str()));
  // The negated comparisons also reject NaN, for which every ordered comparison is false. Text
  // that is not a number reads as 0 through atof and is rejected here as well, so the division
  // below has a divisor above 0.
  if (!(current > 0) || !(baseline > 0) || !std::isfinite(current) || !std::isfinite(baseline)) return std::string();
  const float difference = current - baseline;
  // For 1800 against 2000 the difference is -200 and the text is "-0.100000". A negative ratio
  // means the CPU runs below its base frequency; runStatsCollection flips the sign for the
  // performance monitor.
  return std::to_string(static_cast<double>(difference) / baseline);
}

json SysStats(const BaseInfoReader& baseInfo) {
  // Since every inner list is a pair that starts with a string, the JSON library builds an object
  // from this, not an array. Its keys are sorted, so the dumped text starts with cpuCoreCount.
  return {{"cpuUtilization", baseNumber(baseInfo, "cpuUtilization")},
          {"memMB", baseNumber(baseInfo, "memMB")},
          {"cpuCoreCount", baseInteger(baseInfo, "cpuCoreCount")}};
}

// Walks the whole array once and lets later elements overwrite earlier ones, so of two candidate
// pairs with a round trip time the last one counts. Elements of other types, or with no type, are
// passed over.
bool FillRemoteStreamStats(const json& stats, ZRTCRemoteStreamStats* out) {
  if (!stats.is_array()) return false;
  for (const json& element : stats) {
    if (!element.is_object()) continue;
    const std::string type = textMember(element, "type");
    if (type == "candidate-pair") {
      readNumber(element, "currentRoundTripTime", &out->currentRoundTripTime);
    } else if (type == "inbound-rtp") {
      // The bitrate is taken for video alone, while the loss applies to both kinds. An audio
      // record therefore keeps the bitrate it came with.
      if (hasKind(element, "video")) readNumber(element, "mediaBitrate", &out->mediaBitrate);
      readNumber(element, "fractionLost", &out->fractionLost);
    } else if (type == "track") {
      // This tests presence, not type. With a width of "640" as text and a numeric height, the
      // branch is still entered, the width stays as it was and the height is set.
      if (hasKind(element, "video") && hasMember(element, "frameHeight") && hasMember(element, "frameWidth")) {
        readNumber(element, "frameHeight", &out->frameHeight);
        readNumber(element, "frameWidth", &out->frameWidth);
        readNumber(element, "framerateDecoded", &out->framerateDecoded);
      } else {
        // A track that is not video, or lacks one of the sizes, clears both, so a record does not
        // pair a fresh width with a stale height. The decoded frame rate is not touched here.
        out->frameWidth = 0;
        out->frameHeight = 0;
      }
      double delay = 0;
      int64_t emitted = 0;
      // No frame emitted yet: no average to give.
      if (readNumber(element, "jitterBufferDelay", &delay) && readNumber(element, "jitterBufferEmittedCount", &emitted) &&
          emitted > 0) {
        // The delay is a running total in seconds over all emitted frames, so dividing by their
        // number gives the average, here in milliseconds: 1.5 s over 30 frames is 1.5 * 1000 / 30
        // = 50.
        out->jitterBufferDelay = static_cast<float>(delay) * 1000.0f / static_cast<float>(emitted);
      }
    }
  }
  return true;
}

// Differs from the remote reader in how it treats an element it cannot classify: it stops there
// instead of skipping it. The order of the elements therefore decides how much of the record is
// filled.
bool FillLocalStreamStats(const json& stats, ZRTCLocalStreamStats* out) {
  if (!stats.is_array()) return false;
  for (const json& element : stats) {
    const std::string type = element.is_object() ? textMember(element, "type", "none") : "none";
    // Reached for a non-object, for an object without a type, and for one whose type is literally
    // "none". What was read before stays in the record, and the function still returns true.
    if (type == "none") break;
    if (type == "track") {
      if (hasKind(element, "video")) {
        readNumber(element, "frameHeight", &out->frameHeight);
        readNumber(element, "frameWidth", &out->frameWidth);
      }
    } else if (type == "outbound-rtp") {
      // No check of the kind here, unlike the inbound side of the remote reader: an audio
      // producer's record gets its bitrate too.
      readNumber(element, "mediaBitrate", &out->mediaBitrate);
      readNumber(element, "fractionLost", &out->fractionLost);
    } else if (type == "media-source") {
      if (hasKind(element, "video")) readNumber(element, "framesPerSecond", &out->framesPerSecond);
    } else if (type == "candidate-pair") {
      readNumber(element, "availableOutgoingBitrate", &out->availableOutgoingBitrate);
      readNumber(element, "currentRoundTripTime", &out->currentRoundTripTime);
    }
  }
  return true;
}

void FillNetStats(const json& sendStats, const json& recvStats, ZRTCNetStats* out) {
  // There is no break after a match, so the last usable entry wins. An entry whose ip is missing
  // or not text is passed over and does not erase the one found before it.
  auto lastIp = [](const json& stats, const char* type, std::string* field) {
    if (!stats.is_array()) return;
    for (const json& element : stats) {
      if (!element.is_object() || textMember(element, "type") != type) continue;
      auto ip = element.find("ip");
      if (ip != element.end() && ip->is_string()) *field = ip->get<std::string>();
    }
  };
  // The sides are not interchangeable: a remote candidate in the send document, or a local one in
  // the receive document, is ignored.
  lastIp(sendStats, "local-candidate", &out->localIp);
  lastIp(recvStats, "remote-candidate", &out->remoteIp);
}

}  // namespace internal

// ---- Thread helpers and test seams

template <typename R, typename F>
R RoomClient::onRoomClientThread(F&& f) {
  // Already on the room thread, the function runs in place. Otherwise Invoke blocks until it has
  // run there, which is why the callers in this file may pass lambdas that capture their locals by
  // reference.
  if (roomClientThread_->IsCurrent()) return f();
  return roomClientThread_->Invoke<R>(RTC_FROM_HERE, std::forward<F>(f));
}

bool RoomClient::statsReportEnabled() const {
  // An unset hook is an empty std::function and tests as false, so without test hooks the real
  // source answers. The two accessors below work the same way.
  if (statsHooks_.reportEnabled) return statsHooks_.reportEnabled();
  return report::EventReport::getInstance()->isEnable();
}

int64_t RoomClient::roomThreadDispatchMs() const {
  if (statsHooks_.roomThreadDispatchMs) return statsHooks_.roomThreadDispatchMs();
  return roomClientThread_->GetDispatchTimeMs();
}

int64_t RoomClient::statsWallSeconds() const {
  if (statsHooks_.wallSeconds) return statsHooks_.wallSeconds();
  // Whole seconds, the unit in which monitorCpuChangeInterval compares the age of the last action
  // with actionWindowSec_.
  return rtc::TimeUTCMillis() / 1000;
}

void RoomClient::setStatsReporterForTesting(std::unique_ptr<RoomClentStats> stats) {
  roomClentStats_ = std::move(stats);
}

void RoomClient::startTimerForTesting() {
  post("startTimerForTesting", [this] {
    // Pending ticks are dropped first. onTimerTick re-arms itself, so a chain that was already
    // waiting would otherwise run beside the new one and double the tick rate.
    timerInvoker_.Clear();
    onTimerTick();
  });
}

void RoomClient::statsJoinedForTesting() {
  post("statsJoinedForTesting", [this] { onStatsJoinSucceeded(); });
}

// The first collection of a room comes 5 ticks after its join.
void RoomClient::onStatsJoinSucceeded() {
  // With a period of 15 the count starts at 10, and the fifth tick brings it to 15. With a period
  // of 2 the difference is negative and is raised to 0, so the first collection comes after 2
  // ticks.
  statsTickCount_ = std::max<int64_t>(statsIntervalTicks_.load() - 5, 0);
}

// ---- The tick

void RoomClient::onTimerTick() {
  // The first call may come from another thread; it hands itself to the report thread and returns,
  // so the body below runs there and later ticks are already in place.
  if (!reportThread_->IsCurrent()) {
    timerInvoker_.AsyncInvoke<void>(RTC_FROM_HERE, reportThread_, [this] { onTimerTick(); });
    return;
  }
  // Re-armed first, so a slow tick or a failed collection never ends the chain.
  timerInvoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, reportThread_, [this] { onTimerTick(); }, 1000);

  // Read once, so the audio levels, the frame checks and the collection of one tick agree on
  // whether the room is online, even if the state changes meanwhile.
  const bool online = roomManager_->isOnline();
  if (online && getAudioVolumesOnLocal_) onRoomClientThread<void>([this] { ZRTCGetAudioLevel(); });
  if (online) {
    auto* monitor = ZRtcGlobalEventMonitor::Instance();
    monitor->audioCapture.checkFrame();
    monitor->audioPlayout.checkFrame();
    monitor->cameraCapture.checkFrame();
    monitor->desktopCapture.checkFrame();
  }
  // Leaving before the increment means that ticks do not count while reporting is off: the count
  // goes on from where it stood once reporting is back.
  if (!statsReportEnabled()) return;
  const int64_t ticks = ++statsTickCount_;
  // Offline ticks have been counted by now but do not reset the count. After a long offline
  // stretch the count is past the period, so the first online tick collects at once. The period is
  // loaded anew on each tick because a collection may change it.
  if (!online || ticks < statsIntervalTicks_.load()) return;
  statsTickCount_ = 0;
  runStatsCollection();
}

void RoomClient::ZRTCGetAudioLevel() {
  // volumeInfos starts as null and becomes an array with the first push_back. If nothing is added
  // it stays null, and the check at the end then sends no response.
  json document = {{"volumeInfos", nullptr}, {"roomId", userInfo_.roomId}};
  auto add = [&document](const json& level) {
    // An absent level, or an empty array or object, carries no volume and would otherwise make the
    // list look filled.
    if (level.is_null() || ((level.is_array() || level.is_object()) && level.empty())) return;
    document["volumeInfos"].push_back(level);
  };
  auto consumerLevel = [&add](stream::StreamConsumerInfo* info) {
    if (!info->hasConsumer() || !info->consumerWrapper_ || !info->consumerWrapper_->consumer) return;
    add(info->consumerWrapper_->consumer->GetAudioLevel());
  };
  // The two walks share one lambda, so levels from both land in the same list, ahead of the local
  // producers' levels.
  roomManager_->forEachMillionStream(consumerLevel);
  roomManager_->forEachConsumerByType(stream::StreamType::kAudio, consumerLevel);
  const std::string localPeerId = std::to_string(userInfo_.peerId);
  roomManager_->forEachProducerByType(stream::StreamType::kAudio, [&](stream::StreamProducerInfo* info) {
    if (!info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer) return;
    json level = info->producerWrapper_->producer->GetAudioLevel();
    // The local peer id is set only on a filled object. Indexing a null level would turn it into
    // an object with just a peerId, which would pass the filter in add and be reported without a
    // volume.
    if (level.is_object() && !level.empty()) level["peerId"] = localPeerId;
    add(level);
  });
  const std::string text = dumpJson(document);
  RTC_LOG(LS_VERBOSE) << "ZRTCGetAudioLevel New:" << text;
  if (document["volumeInfos"].is_array() && !document["volumeInfos"].empty()) roomResponse(1, 15, text);
}

// ---- A collection

void RoomClient::runStatsCollection() {
  // Anything thrown as a std::exception while reading or reporting ends this collection alone. The
  // tick has already re-armed the timer, and the next collection starts with fresh locals.
  try {
    const int64_t t0 = rtc::TimeMillis();
    StatsDocuments documents;
    rtc::scoped_refptr<const webrtc::RTCStatsReport> sendReport;
    std::vector<rtc::scoped_refptr<const webrtc::RTCStatsReport>> recvReports;
    int64_t workerDispatchMs = 0;
    // A copy: the room thread changes the table while the report is made.
    std::unordered_map<std::string, std::string> publishers;
    // One blocking call gathers the statistics together with the publisher table, so they belong
    // to the same moment on the room thread. Depending on getStatsWithJson_ it fills either the
    // JSON documents or the report objects, and the other set stays empty.
    onRoomClientThread<void>([&] {
      workerDispatchMs = factory_ ? factory_->GetWorkerThreadDispathcTime() : 0;
      publishers = audioPublishers_;
      if (getStatsWithJson_) {
        documents = collectStatsDocuments();
        return;
      }
      if (sendTransport_) sendReport = sendTransport_->GetStatsEx();
      if (recvTransport_) recvReports.push_back(recvTransport_->GetStatsEx());
      forEachConnectedStreamTransport(
          [&](sfuclient::StreamTransport* transport) { recvReports.push_back(transport->GetStatsEx()); });
    });
    const int64_t t1 = rtc::TimeMillis();
    const json& sendDocument = documents.send;
    const json& recvDocument = documents.recv2;
    // In JSON mode a collection with neither side an array is not reported. In the other mode the
    // report goes ahead even without a transport, so the system figures are still sent.
    if (!getStatsWithJson_ || sendDocument.is_array() || recvDocument.is_array()) {
      StatsBaseInfo base;
      UserInfo info;
      std::string netName;
      uint32_t netType = 0;
      uint32_t videoSubMode = 0;
      std::string virtualBg, beauty;
      // A second hop copies the room state, so the slower work below reads its own copies while
      // the room thread carries on.
      onRoomClientThread<void>([&] {
        info = userInfo_;
        netName = selectedAdapter_.ip;
        netType = static_cast<uint32_t>(selectedAdapter_.type);
        videoSubMode = static_cast<uint32_t>(roomManager_->videoSubMode());
        virtualBg = virtualBgEnabled_;
        beauty = beautyEffectEnabled_;
      });
      base.info = info;
      // Temperatures are read on every n-th collection, n being the temperature interval divided
      // by the current period. 60 / 15 makes it every fourth; 10 / 15 is 0 in integer division, so
      // every collection reads them. The division needs a period other than 0, which the minimum
      // of 2 ticks ensures.
      if (++temperatureTickCount_ >= temperatureInterval_ / statsIntervalTicks_.load()) {
        temperatureTickCount_ = 0;
        base.cpuTemperature = signal::getSDKBaseInfoByKey("cpuTemperature");
        base.batteryTemperature = signal::getSDKBaseInfoByKey("batteryTemperature");
      }
      base.cpuUtilization = signal::getSDKBaseInfoByKey("cpuUtilization");
      base.cpuCoreCount = signal::getSDKBaseInfoByKey("cpuCoreCount");
      base.cpuSystem = signal::getSDKBaseInfoByKey("cpuSystem");
      const std::string curFreq = signal::getSDKBaseInfoByKey("cpuCurFreq");
      const std::string baseFreq = signal::getSDKBaseInfoByKey("cpuBaseFreq");
      base.cpuFreqRatio = internal::CpuFreqRatioText(curFreq, baseFreq);
      base.roomThreadDispatchMs = roomThreadDispatchMs();
      base.workerThreadDispatchMs = workerDispatchMs;
      base.networkThreadDispatchMs =
          onRoomClientThread<int64_t>([this] { return factory_ ? factory_->GetNetworkThreadDispathcTime() : 0; });
      // The period chosen here spaces the next collection. The temperature division above still
      // used the previous one.
      monitorCpuChangeInterval(base.roomThreadDispatchMs);
      base.memMB = signal::getSDKBaseInfoByKey("memMB");
      base.usedSysMem = signal::getSDKBaseInfoByKey("usedSysMem");
      base.osType = signal::getSDKBaseInfoByKey("osType");
      base.appType = signal::getUserDeviceInfo("appType");
      base.netType = netType;
      base.netName = netName;
      base.virtualBgEnabled = virtualBg;
      base.beautyEffectEnabled = beauty;
      base.disableGPU = signal::getSDKBaseInfoByKey("disableGPU");
      base.GMSSLEnabled = signal::getSDKBaseInfoByKey("GMSSLEnabled");
      base.useTmx264 = ::ZRtcGlobalConfig::Instance()->rtc_use_tmx264 ? "1" : "0";
      base.tmxaiAecVersion = tmxaiAecVersion_;
      base.tmxaiAnsAecVersion = tmxaiAnsAecVersion_;
      base.videoSubMode = videoSubMode;
      base.configVersion = configVersion_;
      base.residualEchoVersion = ::ZRtcGlobalConfig::Instance()->residual_echo_detector_v2 ? "2" : "1";

      RTC_LOG(LS_INFO) << "onTimerTick cpuapp:" << base.cpuUtilization << " cpuCoreC:" << base.cpuCoreCount
                       << " memMB:" << base.memMB << " cpuSys:" << base.cpuSystem
                       << " tDispT:" << base.roomThreadDispatchMs << " ccfr:" << base.cpuFreqRatio << " ccf:" << curFreq
                       << " cbf:" << baseFreq;
      if (getStatsWithJson_) {
        RTC_LOG(LS_VERBOSE) << "onTimerTick statsSend:" << dumpJson(sendDocument);
        RTC_LOG(LS_VERBOSE) << "onTimerTick statsRecv:" << dumpJson(recvDocument);
      }

      // One map serves both directions: the send side's entries are still in it when the receive
      // side is reported.
      std::map<uint32_t, std::string> ssrcMap;
      StatsStreamCountInfo counts;
      // A null pointer tells the reporter calls below that no stream counts are wanted.
      StatsStreamCountInfo* countsOrNone = enablePerfStat_ ? &counts : nullptr;
      if (getStatsWithJson_) {
        reportRTCTransportStats(base, sendDocument, 0, ssrcMap, publishers, countsOrNone);
        reportRTCTransportStats(base, recvDocument, 1, ssrcMap, publishers, countsOrNone);
      } else {
        reportRTCTransportStatsEx(base, sendReport, 0, ssrcMap, publishers, countsOrNone);
        // The receive side may consist of several reports, one from the receive transport and one
        // for each connected stream transport. The SSRC map is refreshed before each, as consumers
        // may have been added since the last.
        for (auto& report : recvReports) {
          reportRTCReadSSRCStreamId(1, ssrcMap);
          roomClentStats_->reportRTCTransportStatsEx(base, report, 1, ssrcMap, publishers, countsOrNone);
        }
      }
      // Comes after the transport reports because they are all handed the same counts object.
      if (enablePerfStat_) roomClentStats_->reportRTCPerfStat(base, counts);

      auto* perf = rtc::ZRtcPerfMonitor::Instance();
      // An empty text means the figure was not available; passing it on would feed the monitor a 0
      // that nobody measured.
      if (!base.cpuSystem.empty()) perf->updateSysCpu(static_cast<float>(std::atof(base.cpuSystem.c_str())));
      // The sign is flipped so that a drop below the base frequency is positive: "-0.100000" goes
      // in as 0.1.
      if (!base.cpuFreqRatio.empty()) perf->updateCPUFDR(-static_cast<float>(std::atof(base.cpuFreqRatio.c_str())));
      perf->updateThreadDispatchTimeMs(static_cast<float>(base.networkThreadDispatchMs));
      perf->execute();
    }
    const int64_t t2 = rtc::TimeMillis();
    RTC_LOG(LS_INFO) << "onTimerTick GetStats Over read use:" << (t1 - t0) << " ms report use:" << (t2 - t1);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "[exception caught]:" << e.what();
  }
}

// Each transport is held while it is used: a consumer record may let go of its own.
void RoomClient::forEachConnectedStreamTransport(const std::function<void(sfuclient::StreamTransport*)>& action) {
  roomManager_->forEachConsumerByType(stream::StreamType::kStreamVideo, [&](stream::StreamConsumerInfo* info) {
    std::shared_ptr<sfuclient::StreamTransport> transport = info->transport;
    if (transport && transport->IsConnected()) action(transport.get());
  });
}

// Keeps two views of the receiving side: recv holds the receive transport alone, recv2 starts as a
// copy of it and also takes in the connected stream transports. It does no thread hop of its own,
// so call it on RoomClientThread.
RoomClient::StatsDocuments RoomClient::collectStatsDocuments() {
  StatsDocuments documents;
  if (sendTransport_) documents.send = sendTransport_->GetStats();
  if (recvTransport_) {
    documents.recv = recvTransport_->GetStats();
    documents.recv2 = documents.recv;
  }
  // AppendStatsElements would turn a null into an array, so this check keeps a receive side
  // without usable statistics from looking like one that has them.
  if (!documents.recv2.is_array()) return documents;
  forEachConnectedStreamTransport([&](sfuclient::StreamTransport* transport) {
    internal::AppendStatsElements(documents.recv2, transport->GetStats());
  });
  return documents;
}

// The short interval applies only while the room thread is slow right after a user action.
void RoomClient::monitorCpuChangeInterval(int64_t dispatchMs) {
  auto* monitor = ZRtcGlobalEventMonitor::Instance();
  // Both limits are strict: a dispatch time of 100 ms is not slow but 101 is, and with a window of
  // 60 seconds an action 59 seconds old counts while one 60 seconds old does not.
  if (dispatchMs > 100 && actionCount_.load() >= 1 && statsWallSeconds() - lastActionTime_.load() < actionWindowSec_) {
    statsIntervalTicks_ = statsIntervalSmall_;
    monitor->SetEventCaptureInterval(static_cast<int>(statsIntervalTicks_.load() * 1000));
  } else {
    // Forgets earlier actions, so a later slowdown shortens the period only if the user has acted
    // again since this collection.
    actionCount_ = 0;
    statsIntervalTicks_ = statsIntervalNormal_;
    // Two thirds of the period, in milliseconds: 15 ticks give 15 * 10000 / 15 = 10000. The short
    // period above uses its full length, so 5 ticks give 5000.
    monitor->SetEventCaptureInterval(static_cast<int>(statsIntervalTicks_.load() * 10000 / 15));
  }
  // The configured periods are kept at 2 ticks at least, as the constructor keeps the first one.
  if (statsIntervalTicks_.load() <= 1) statsIntervalTicks_ = 2;
  RTC_LOG(LS_INFO) << "ChangeInterval mCount:" << actionCount_.load() << " tint:" << statsIntervalTicks_.load()
                   << " tDispT:" << dispatchMs << " ECI:" << monitor->GetEventCaptureInterval();
}

void RoomClient::monitorActionOccur() {
  if (!roomClientThread_->IsCurrent()) {
    post("monitorActionOccur", [this] { monitorActionOccur(); });
    return;
  }
  // The time is stored before the count goes up. The report thread checks the count first, so when
  // it sees a new action it also finds that action's time and not an older one.
  lastActionTime_ = statsWallSeconds();
  ++actionCount_;
}

// Encodings without an SSRC (not negotiated yet) are skipped: they must not cost the whole cycle.
void RoomClient::reportRTCReadSSRCStreamId(int direction, std::map<uint32_t, std::string>& ssrcMap) {
  if (!roomClientThread_->IsCurrent()) {
    // Capturing the map by reference is sound because Invoke returns only after the nested call
    // has finished with it.
    roomClientThread_->Invoke<void>(RTC_FROM_HERE, [&] { reportRTCReadSSRCStreamId(direction, ssrcMap); });
    return;
  }
  auto addEncodings = [&ssrcMap](const std::vector<webrtc::RtpEncodingParameters>& encodings,
                                 const std::string& streamId) {
    for (const webrtc::RtpEncodingParameters& encoding : encodings)
      if (encoding.ssrc) ssrcMap[*encoding.ssrc] = streamId;
  };
  // Direction 0 reads the producers' senders and 1 the consumers' receivers; any other value
  // leaves the map as it is. Entries are added or overwritten, not removed.
  if (direction == 0) {
    roomManager_->forEachProducerUnType(stream::StreamType::kData, [&](stream::StreamProducerInfo* info) {
      if (!info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer) return;
      webrtc::RtpSenderInterface* sender = info->producerWrapper_->producer->GetRtpSender();
      if (sender) addEncodings(sender->GetParameters().encodings, info->streamId);
    });
  } else if (direction == 1) {
    roomManager_->forEachConsumerUnType(stream::StreamType::kData, [&](stream::StreamConsumerInfo* info) {
      if (!info->hasConsumer() || !info->consumerWrapper_ || !info->consumerWrapper_->consumer) return;
      webrtc::RtpReceiverInterface* receiver = info->consumerWrapper_->consumer->GetRtpReceiver();
      if (receiver) addEncodings(receiver->GetParameters().encodings, info->streamId);
    });
  }
}

void RoomClient::reportRTCTransportStats(const StatsBaseInfo& base, const json& stats, int direction,
                                         std::map<uint32_t, std::string>& ssrcMap,
                                         std::unordered_map<std::string, std::string>& publishers,
                                         StatsStreamCountInfo* counts) {
  // The map has to be filled before the reporter is called, since the reporter receives it as an
  // argument and gets the stream ids of this direction from it.
  reportRTCReadSSRCStreamId(direction, ssrcMap);
  roomClentStats_->reportRTCTransportStats(base, stats, direction, ssrcMap, publishers, counts);
}

void RoomClient::reportRTCTransportStatsEx(const StatsBaseInfo& base,
                                           rtc::scoped_refptr<const webrtc::RTCStatsReport>& report, int direction,
                                           std::map<uint32_t, std::string>& ssrcMap,
                                           std::unordered_map<std::string, std::string>& publishers,
                                           StatsStreamCountInfo* counts) {
  reportRTCReadSSRCStreamId(direction, ssrcMap);
  roomClentStats_->reportRTCTransportStatsEx(base, report, direction, ssrcMap, publishers, counts);
}

// ---- Queries

void RoomClient::getRTCSDKStats(StatsCallback callback) {
  // The callback is copied into the task, because the query returns before the task has run. It is
  // later called from that task, so a slow callback holds up whatever is queued behind it.
  post("getRTCSDKStats", [this, callback] {
    StatsDocuments documents = collectStatsDocuments();
    if (!callback) return;
    callback(dumpJson({{"send", documents.send}, {"recv", documents.recv}, {"recv2", documents.recv2}}));
  });
}

void RoomClient::getSDKStats(StatsCallback callback) {
  post("getSDKStats", [this, callback] {
    StatsDocuments documents = collectStatsDocuments();
    RTC_LOG(LS_VERBOSE) << "getSDKStats send_stats:" << dumpJson(documents.send);
    RTC_LOG(LS_VERBOSE) << "getSDKStats recv_stats:" << dumpJson(documents.recv);
    RTC_LOG(LS_VERBOSE) << "getSDKStats all_recv_stats:" << dumpJson(documents.recv2);
    json out;
    roomClentStats_->getSDKStats(documents.send, documents.recv, documents.recv2, out);
    const std::string text = dumpJson(out);
    RTC_LOG(LS_VERBOSE) << "getSDKStats sdk_stats:" << text;
    if (callback) callback(text);
  });
}

std::string RoomClient::getRTCSDKStatsSync() {
  return onRoomClientThread<std::string>([this] {
    // These start as null, so a side without a transport is dumped as null, while getRTCSDKStats
    // gives an empty array. A null recv becomes an array as soon as a connected stream transport
    // adds to it.
    json send, recv;
    if (sendTransport_) send = sendTransport_->GetStats();
    if (recvTransport_) recv = recvTransport_->GetStats();
    forEachConnectedStreamTransport(
        [&](sfuclient::StreamTransport* transport) { internal::AppendStatsElements(recv, transport->GetStats()); });
    json sys = internal::SysStats([](const std::string& key) { return signal::getSDKBaseInfoByKey(key); });
    return dumpJson({{"send", send}, {"recv", recv}, {"sys", sys}});
  });
}

// Makes no thread hop, so the caller must already be on RoomClientThread. The return value is 1 in
// every case, a null out included; whether there are streams shows in the vector, to which records
// are appended without clearing it.
int RoomClient::getRemoteStreamsStats(std::vector<ZRTCRemoteStreamStats>* out) {
  if (!out) return 1;
  roomManager_->forEachConsumerUnType(stream::StreamType::kData, [out](stream::StreamConsumerInfo* info) {
    if (!info->hasConsumer() || !info->consumerWrapper_ || !info->consumerWrapper_->consumer) return;
    sfuclient::Consumer* consumer = info->consumerWrapper_->consumer.get();
    ZRTCRemoteStreamStats record;
    record.peerId = info->peerId;
    record.streamId = info->streamId;
    record.kind = consumer->GetKind();
    const json stats = consumer->GetStats();
    // A consumer whose statistics are not an array gets no record at all, rather than one full of
    // defaults.
    if (!stats.is_array()) return;
    RTC_LOG(LS_VERBOSE) << "remoteStreamStats: " << dumpJson(stats);
    internal::FillRemoteStreamStats(stats, &record);
    out->push_back(std::move(record));
  });
  return 1;
}

int RoomClient::getLocalStreamsStats(std::vector<ZRTCLocalStreamStats>* out) {
  if (!out) return 1;
  roomManager_->forEachProducerUnType(stream::StreamType::kData, [out](stream::StreamProducerInfo* info) {
    if (!info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer) return;
    sfuclient::Producer* producer = info->producerWrapper_->producer.get();
    ZRTCLocalStreamStats record;
    record.streamId = info->streamId;
    record.kind = producer->GetKind();
    const json stats = producer->GetStats();
    if (!stats.is_array()) return;
    RTC_LOG(LS_INFO) << "LocalStreamsStats " << dumpJson(stats);
    internal::FillLocalStreamStats(stats, &record);
    out->push_back(std::move(record));
  });
  return 1;
}

// Asks the two main transports alone, not the stream transports. A missing transport gives a null
// document, which FillNetStats passes over, so that field keeps the caller's content. Like the two
// queries above, it relies on being called on RoomClientThread.
int RoomClient::getNetStats(ZRTCNetStats* out) {
  if (!out) return 1;
  const json send = sendTransport_ ? sendTransport_->GetStats() : json();
  const json recv = recvTransport_ ? recvTransport_->GetStats() : json();
  internal::FillNetStats(send, recv, out);
  return 1;
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
