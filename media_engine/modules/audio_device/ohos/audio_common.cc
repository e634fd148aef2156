#include "modules/audio_device/ohos/audio_common.h"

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

}  // namespace webrtc
