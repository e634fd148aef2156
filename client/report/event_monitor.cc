/*
 * Watches samples of call statistics and raises events through the action callback. load() reads
 * the settings, hands the sample names and the rule script to the parser, and reads the thresholds
 * of a separate CPU check; monitorStat() then runs one sample at a time through whichever of the
 * two is active. A sample is a list of texts whose positions match the name table, so table and
 * samples have to change together. The CPU check remembers its last state, so it reports a change
 * and not each sample that confirms it.
 */
#include "client/report/event_monitor.h"

#include <cstdlib>
#include <exception>

#include "client/config/zrtc_config_manager.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace report {

// A name's position is its index in the sample. monitorStat reads four by number: 13 is rtpType,
// 14 mediaType, 111 cpuSystem and 132 cpuCurFreqRate, so inserting or moving a name before them
// breaks the CPU check. Names used by the script, such as blockRatio, must keep their spelling.
const char* MONITOR_DATA_STRING_ARRAY[kMonitorDataSize] = {
    "streamId", "cpuUtilization", "memMB", "joinRoomTime", "networkType", "reserve1", "reserve2", "reserve3",
    "tansportbytesReceived", "tansportbytesSent", "tansportccByte", "tansportccExpected", "tansportccLoss", "rtpType",
    "mediaType", "ssrc", "timestamp", "jitter", "jitterBufferDelayMs", "blockRatio", "blockRenderDurationMs",
    "bytesReceived", "fecRecoverRatio", "firCount", "fractionLost", "framesDecoded", "headerBytesReceived",
    "keyFramesDecoded", "lastPacketReceivedTimestamp", "mediaBitrate", "nackCount", "packetsLost", "packetsReceived",
    "pliCount", "qpSum", "renderDurationMs", "rtpExpected", "rtpLossAfterRecover", "rtpLossBeforeRecover",
    "rtxEffectiveRatio", "rtxRecoverRatio", "totalDecodeTime", "bytesSent", "fecRedundancyRatio", "headerBytesSent",
    "packetsSent", "retransmittedBytesSent", "retransmittedPacketsSent", "rtxRedundancyRatio", "sourceBitrateBps",
    "framesEncoded", "keyFramesEncoded", "targetMediaBitrate", "totalEncodeTime", "totalEncodedBytesTarget",
    "totalPacketSendDelay", "eventVersion", "frameWidth", "frameHeigth", "osType", "rtt", "trackAudioLevelDB",
    "mediaSourceAudioLevelDB", "framesPerSecond", "cpuTemperature", "batteryTemperature", "echoDelayMs",
    "echoLikelihood", "echoLikelihoodMax", "VitrualBGEnabled", "AINoiseExEnabled", "GMSSLEnabled",
    "X264EncodeEnabled", "AINoiseExAvgTimeMs", "AINoiseExMaxTimeMs", "AecProcessMode", "AecProcessVersion",
    "AnsAecProcessVersion", "audio_fec", "video_rsfec", "loss_based_bwe_enable", "ab_test1", "ab_test2", "ab_test3",
    "ab_test4", "ab_test5", "ab_test6", "ab_test7", "transportCcLoss", "transportCcRtt", "transportDelayBandwidth",
    "transportLossBandwidth", "remotePeerId", "apm_process_ms", "residual_echo_detector_ver", "dlnoise_model_ver",
    "neteqVersion", "currentBufferSizeMs", "preferredBufferSizeMs", "jitterPeaksFound", "packetLossRate",
    "expandRate", "speechExpandRate", "preemptiveRate", "accelerateRate", "e2eDelay", "encodeElapsed",
    "pacingElapsed", "serverTransformElapsed", "jitterbufferElapsed", "decodeElapsed", "cpuSystem",
    "threadDispatchTime", "downloadbps", "uploadbps", "encodeUsagePercent", "jitterBufferAvgMs", "jitterAvgMs",
    "rttAvgMs", "lossAvg", "netWorkAvgFps", "decodeAvgFps", "renderAvgFps", "encodeAvgFps", "audioLevelAvgDb",
    "mediaAvgBitrateBps", "configCurVer", "dlnoise_overpro_rate", "lastPacketReceToNow", "isAudioAvailable",
    "cpuCoreCount", "disableGPU", "cpuCurFreqRate", "block_ex_ratio", "block_duration_ex_ms", "render_duration_ex_ms",
    "block_ex_threshold", "inBandFecReceivedNb", "inBandFecDiscardedNb", "dredReceivedNb", "dredDiscardedNb",
    "inBandFecDecodeRate", "inBandFecDiscardRate", "dredDecodeRate", "dredDiscardRate",
    "audioRenderAvgSampleInterval", "neteqAvgUseMs", "anaEncodeSpeed", "ana_encode_speed", "blockInfo",
    "isRegisterProduce", "captureAudioLevel", "fpsDropByEncoderQue", "fpsDropByRateLimiter",
    "maxPacketReceivedIntervalMs", "blockRevisedMs", "renderRtpLoss", "tmx264EncVer", "appType",
    "videoPreProcessingCostMs", "smoothRenderFps", "smoothRenderCostMs", "smoothRenderDropFrames",
    "transportPacketsSent", "transportDiscardedPacketsSent", "totalSentBitrate", "paddingBitrate",
    "mediaSetEncoderBitrateBps", "mediaSentBitrateBps", "mediaFecBitrateBps", "mediaArqBitrateBps",
    "mediaTotalSentBitrateBps", "qpAvg", "upLinkCostMs", "downLinkCostMs", "videoPostProcessingCostMs",
    "jbDecodableFrames", "rejectedFrames", "jbDroppedFrames", "decodeDroppedFrames", "decodeFailedFrames",
    "threadDispatchTime2", "ab_test8", "ab_test9", "ab_test10", "ab_test11", "ab_test12", "ab_test13", "ab_test14",
    "ab_test15", "ab_test16", "ab_test17", "feedbackMinBitrate", "feedbackMaxBitrate", "sendPktCostMsAvg",
    "sendPktCostMsMax", "masManagedStatus", "totalBitrate", "fec_type",
};

// Each line is one rule, and its $names refer to entries of the table above. The two
// Video_IN_Block rules share code 110001 and differ in reserve1: with 3 the blockRatio threshold
// is 1.0, with 1 it is 5.0.
const char kEventMonitorDefaultScript[] =
    "\n"
    "                        if ($mediaType==audio) && ($rtpType == inbound-rtp) && ($isAudioAvailable == 1) && ($lastPacketReceToNow > 3000) else rtcEvent(\"110008\",\"Audio_IN_NOT_Packet\",\"$remotePeerId\")\n"
    "                        if ($mediaType==video) && ($rtpType == inbound-rtp) && ($reserve1 == 3) && ($blockRatio > 1.0) else rtcEvent(\"110001\",\"Video_IN_Block\",\"$streamId\")\n"
    "                        if ($mediaType==video) && ($rtpType == inbound-rtp) && ($reserve1 == 1) && ($blockRatio > 5.0) else rtcEvent(\"110001\",\"Video_IN_Block\",\"$streamId\")\n"
    "                        if ($mediaType == audio) && ($rtpType == inbound-rtp) && ($blockRatio > 5.0) else rtcEvent(\"110002\",\"Audio_IN_Block\",\"$remotePeerId\")\n"
    "                        if ($mediaType == audio) && ($rtpType == inbound-rtp) && ($speechExpandRate > 0.5) else rtcEvent(\"110003\",\"Audio_IN_NetEq_SpeechExpand\",\"$remotePeerId\")\n"
    "                        if ($mediaType == audio) && ($rtpType == inbound-rtp) && ($accelerateRate > 0.2) else rtcEvent(\"110004\",\"Audio_IN_NetEq_Accelerate\",\"$remotePeerId\")\n"
    "                        if ($mediaType == audio) && ($rtpType == inbound-rtp) && ($echoLikelihoodMax > 0.6) else rtcEvent(\"110006\",\"Audio_IN_EchoLike_Over\",\"$remotePeerId\")\n"
    "                        if ($mediaType==video) && ($rtpType == outbound-rtp) && ($framesPerSecond < 1.0) else rtcEvent(\"100039\",\"v_in_fps_l_1\",\"$streamId\")\n"
    "                        ";

namespace {

using config_manager::SDKConfigManager;

// The comparison is exact, so "TRUE" or "1" counts as off.
bool settingIsTrue(const char* key) { return SDKConfigManager::getInstance()->getConfigString(key) == "true"; }

std::string quotedValues(const std::vector<std::string>& sample) {
  std::string out;
  for (const auto& v : sample) out += "\"" + v + "\",";
  return out;
}

}  // namespace

// The logging switch is read once here, while the other switches are read in load().
EventMonitor::EventMonitor() { logStatsEnabled = settingIsTrue("enable_log_getStats"); }

EventMonitor::~EventMonitor() = default;

void EventMonitor::setActionCallback(ActionCallback callback) { actionCallback = std::move(callback); }

void EventMonitor::load() {
  try {
    const int64_t t0 = rtc::TimeMicros();
    scriptEnabled = settingIsTrue("event_monitor_script_enable");
    if (scriptEnabled) {
      RTC_LOG(LS_INFO) << "EventMonitor load default script";
      std::string script = kEventMonitorDefaultScript;
      // The callback is looked up when an action fires, so it may be set after load(). The stored
      // function captures this, so the monitor must stay at the same address while the parser can
      // call it.
      parser.actionFunc = [this](const Action action) {
        if (actionCallback) actionCallback(action.func, action.param0, action.param1, action.param2);
      };
      RTC_LOG(LS_INFO) << "EventMonitor arraySize:" << kMonitorDataSize;
      parser.loadDataKey(MONITOR_DATA_STRING_ARRAY, kMonitorDataSize);
      RTC_LOG(LS_INFO) << "EventMonitor script--->" << script;
      const bool ok = parser.parse(script);
      // Set only after the parse, so monitorStat leaves the parser alone until a script has been
      // accepted; a failed parse stores false.
      scriptLoaded.store(ok);
      if (ok) {
        RTC_LOG(LS_INFO) << "EventMonitor parse time: " << (rtc::TimeMicros() - t0) / 1000.0 << " MS";
        RTC_LOG(LS_INFO) << parser.toString();
      } else {
        RTC_LOG(LS_ERROR) << "EventMonitorParseError";
        std::vector<std::string> args = {"31001004", "EventMonitorParseError", "", "1004"};
        // A parse failure is reported but does not end load(): the CPU settings below are still
        // read.
        callGlobalEventReportCallback("rtcError", 0, args);
      }
    }
    cpuStrategyEnabled = settingIsTrue("tmxainoise_cpu_strategy");
    if (cpuStrategyEnabled) {
      auto* config = SDKConfigManager::getInstance();
      // The gap between the high and low values keeps a reading that hovers near one threshold
      // from flipping the state back and forth. With the defaults, a CPU value of 0.7 satisfies
      // neither side.
      sysCpuHigh = config->getConfigFloat("tmxainoise_syscpu_high", 0.8f);
      sysCpuLow = config->getConfigFloat("tmxainoise_syscpu_low", 0.6f);
      cpuFreqHigh = config->getConfigFloat("tmxainoise_cpufreq_high", 0.3f);
      cpuFreqLow = config->getConfigFloat("tmxainoise_cpufreq_low", 0.2f);
      stopTimeSec = static_cast<int>(config->getConfigLong("tmxainoise_stop_time_sec", 30));
    }
  } catch (const std::exception& e) {
    // A std::exception is logged and goes no further; settings not yet read keep the values they
    // had.
    RTC_LOG(LS_INFO) << "EventMonitor load exception:" << e.what();
  }
}

void EventMonitor::monitorStat(const std::vector<std::string>& sample) {
  const bool loaded = scriptLoaded.load();
  if (!loaded && !cpuStrategyEnabled) return;
  // The fixed indexes below go up to 132, so a sample of another size must be turned away before
  // they are used.
  if (sample.size() != static_cast<size_t>(kMonitorDataSize)) {
    RTC_LOG(LS_ERROR) << "monitorStat error - EventMonitor DCHECK eventInfo size:" << sample.size()
                      << ", which should be: " << kMonitorDataSize;
    return;
  }
  if (loaded) {
    if (logStatsEnabled) RTC_LOG(LS_INFO) << " monitorStat: " << quotedValues(sample);
    // A failed evaluation is only logged, and the CPU check can still run on this sample.
    if (!parser.evaluate(sample)) {
      RTC_LOG(LS_ERROR) << "EventMonitor evaluate fail base:" << quotedValues(sample);
    }
  }
  if (!cpuStrategyEnabled) return;
  const std::string& cpuText = sample[111];
  const std::string& freqText = sample[132];
  // Only outbound audio samples carry on. Empty texts are dropped here because atof would turn
  // them into 0, which looks like a real reading.
  if (sample[13] != "outbound-rtp" || sample[14] != "audio" || cpuText.empty() || freqText.empty()) return;
  const double cpu = atof(cpuText.c_str());
  const double freq = atof(freqText.c_str());
  // A drop in frequency is a negative value: with the defaults, 0.85 and -0.35 pass both tests,
  // while 0.85 and -0.25 do not.
  if (cpu > static_cast<double>(sysCpuHigh) && freq < -static_cast<double>(cpuFreqHigh)) {
    // State and time are set only on the change, so further high samples raise no second event and
    // do not restart the waiting time.
    if (cpuFreqState != 1) {
      cpuFreqState = 1;
      cpuFreqDownTime = rtc::TimeMicros();
      if (actionCallback) actionCallback("rtcEvent", "110015", "cpufreq_down", cpuText + "," + freqText);
    }
  } else if (cpu < static_cast<double>(sysCpuLow) && freq > -static_cast<double>(cpuFreqLow) && cpuFreqState != 0 &&
             rtc::TimeMicros() - cpuFreqDownTime > static_cast<int64_t>(stopTimeSec) * 1000000) {
    // Reached only when more than stopTimeSec seconds have passed since the drop was first seen.
    // With the defaults, 0.5 and -0.1 end the state after 31 seconds but not after 20. The seconds
    // are widened to 64 bits before the multiplication, since 2148 seconds in microseconds no
    // longer fit a 32-bit int. The two values are joined with "|" here but with "," in the event
    // above.
    cpuFreqState = 0;
    if (actionCallback) actionCallback("rtcEvent", "110016", "cpufreq_up", cpuText + "|" + freqText);
  }
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
