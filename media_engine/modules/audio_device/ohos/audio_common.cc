/*
 * Turns the platform's numeric stream values into log text and compares a granted stream format
 * with the requested one. The name functions accept any int and return string literals, so callers
 * never free the result. LogGrantedStreamFormat uses them to print what was granted, and
 * GrantedFormatMatches then decides whether a stream can be used.
 */
#include "modules/audio_device/ohos/audio_common.h"

#include "ohaudio/native_audiostream_base.h"
#include "rtc_base/logging.h"

namespace webrtc {

const char* OHAudioStateToString(int state) {
  switch (state) {
    case -1: return "INVALID";
    case 0: return "UNKNOWN";
    case 1: return "PREPARED";
    case 2: return "RUNNING";
    case 3: return "STOPPED";
    case 4: return "RELEASED";
    case 5: return "PAUSED";
    // An unlisted value such as 9 reads the same in the log as state 0.
    default: return "UNKNOWN";
  }
}

const char* OHAudioFormatToString(int format) {
  switch (format) {
    case 0: return "INVALu8ID";
    case 1: return "S16LE";
    case 2: return "S24LE";
    case 3: return "S32LE";
    default: return "UNKNOWN";
  }
}

const char* OHAudioLatencyModeToString(int mode) {
  switch (mode) {
    case 0: return "NORMAL";
    case 1: return "LOW_LATENCY";
    default: return "UNKNOWN";
  }
}

const char* OHAudioDirectionToString(int direction) {
  switch (direction) {
    case 1: return "OUTPUT";
    case 2: return "INPUT";
    default: return "UNKNOWN";
  }
}

void LogGrantedStreamFormat(const char* prefix, const GrantedStreamFormat& granted, int direction) {
  RTC_LOG(LS_INFO) << prefix << "Stream Configuration: "
                   << "sample rate=" << granted.sample_rate << ", channels=" << granted.channels
                   << ", format=" << OHAudioFormatToString(granted.format)
                   << ", performance mode=" << OHAudioLatencyModeToString(granted.latency_mode)
                   << ", direction=" << OHAudioDirectionToString(direction);
}

// The latency mode is not compared, so a stream granted a different mode still passes. A grant of
// 44100 for a requested 48000 returns false before channels or format are examined.
bool GrantedFormatMatches(const char* prefix, const GrantedStreamFormat& granted, int32_t sample_rate,
                          size_t channels) {
  if (granted.sample_rate != sample_rate) {
    RTC_LOG(LS_ERROR) << prefix << "Stream unable to use requested sample rate";
    return false;
  }
  if (granted.channels != static_cast<int32_t>(channels)) {
    RTC_LOG(LS_ERROR) << prefix << "Stream unable to use requested channel count";
    return false;
  }
  if (granted.format != AUDIOSTREAM_SAMPLE_S16LE) {
    RTC_LOG(LS_ERROR) << prefix << "Stream unable to use requested format";
    return false;
  }
  return true;
}

}  // namespace webrtc
