/*
 * Defines the constructors of the encoder's value types and the default encoder description. Their
 * defaults matter: they decide what an encoder reports when it fills in nothing itself.
 */
#include "api/video_codecs/video_encoder.h"

namespace webrtc {

// Leaves min_pixels_per_frame at its default of 320 * 180 = 57600 pixels.
VideoEncoder::ScalingSettings::ScalingSettings(int low, int high) : thresholds(QpThresholds(low, high)) {}
VideoEncoder::ScalingSettings::ScalingSettings(int low, int high, int min_pixels)
    : thresholds(QpThresholds(low, high)), min_pixels_per_frame(min_pixels) {}
VideoEncoder::ScalingSettings::ScalingSettings(const ScalingSettings&) = default;
// Leaves thresholds empty, which is how scaling "off" is represented.
VideoEncoder::ScalingSettings::ScalingSettings(KOff) {}
VideoEncoder::ScalingSettings::~ScalingSettings() = default;

VideoEncoder::EncoderInfo::EncoderInfo() : scaling_settings(VideoEncoder::ScalingSettings::kOff) {}
VideoEncoder::EncoderInfo::EncoderInfo(const EncoderInfo&) = default;
VideoEncoder::EncoderInfo::~EncoderInfo() = default;

VideoEncoder::RateControlParameters::RateControlParameters() = default;
// Without a separate estimate the bandwidth equals the summed targets, so there is no headroom:
// layers of 100000 and 200000 bit/s give 300000.
VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& bitrate,
                                                           double framerate_fps)
    : bitrate(bitrate), framerate_fps(framerate_fps), bandwidth_allocation(DataRate::BitsPerSec(bitrate.get_sum_bps())) {}
VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& bitrate,
                                                           double framerate_fps, DataRate bandwidth_allocation)
    : bitrate(bitrate), framerate_fps(framerate_fps), bandwidth_allocation(bandwidth_allocation) {}
VideoEncoder::RateControlParameters::~RateControlParameters() = default;

// An encoder that does not override this reports the name "unknown", no hardware acceleration and
// quality scaling off.
VideoEncoder::EncoderInfo VideoEncoder::GetEncoderInfo() const {
  return EncoderInfo();
}

}  // namespace webrtc
