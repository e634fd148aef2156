// For benchmarks of the software codecs: the stand-in device loses its hardware H.264 codecs, so H.264
// creation and the engine's factories pick openh264 and libavcodec. (The hardware codecs have their own
// benchmark, with the platform set up for them.)
#ifndef TEST_BENCH_SOFTWARE_H264_H_
#define TEST_BENCH_SOFTWARE_H264_H_

#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "testing/avcodec_testing.h"

namespace software_h264 {

inline void UseSoftwareH264() {
  ohos_stub::AVCodecDevice device;
  device.hardware_encoder = device.hardware_decoder = false;
  ohos_stub::AVCodecSetDevice(device);
  webrtc::ResetOhosHardwareEncoderProbeForTesting();
  webrtc::ResetOhosHardwareDecoderProbeForTesting();
}

}  // namespace software_h264

#endif  // TEST_BENCH_SOFTWARE_H264_H_
