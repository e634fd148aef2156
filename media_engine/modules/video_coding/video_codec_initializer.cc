/*
 * Translates a list of encoder streams into one VideoCodec. SetupCodec checks all its input first,
 * then fills a local copy with one simulcast entry per stream while gathering the codec-wide
 * limits, and assigns the copy to the caller's codec as its last step. A refused call therefore
 * leaves the caller's codec untouched. Bitrates come in as bits per second and go out as kbit/s.
 */
#include "modules/video_coding/include/video_codec_initializer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Rounds down, so 1999 becomes 1 and anything under 1000 becomes 0. Negative rates also give 0
// instead of wrapping to a huge unsigned value.
unsigned int Kbps(int bps) { return bps > 0 ? static_cast<unsigned int>(bps / 1000) : 0u; }

// A stream without a count has one temporal layer. Clamping comes before the narrowing cast, so a
// large count cannot wrap.
unsigned char TemporalLayers(const VideoStream& stream) {
  const size_t layers = stream.num_temporal_layers.value_or(1);
  return static_cast<unsigned char>(std::clamp<size_t>(layers, 1, kMaxTemporalStreams));
}

}  // namespace

bool VideoCodecInitializer::SetupCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams,
                                       VideoCodec* codec) {
  if (!codec) {
    RTC_LOG(LS_ERROR) << "VideoCodecInitializer: no codec to fill";
    return false;
  }
  if (streams.empty()) {
    RTC_LOG(LS_ERROR) << "VideoCodecInitializer: no encoder streams";
    return false;
  }
  if (streams.size() > kMaxSimulcastStreams) {
    RTC_LOG(LS_ERROR) << "VideoCodecInitializer: " << streams.size() << " encoder streams, at most "
                      << kMaxSimulcastStreams;
    return false;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const VideoStream& stream = streams[i];
    // The codec stores sizes as unsigned short, where 65536 would wrap to 0. This check is what
    // makes the casts further down lossless.
    if (stream.width == 0 || stream.height == 0 || stream.width > std::numeric_limits<unsigned short>::max() ||
        stream.height > std::numeric_limits<unsigned short>::max()) {
      RTC_LOG(LS_ERROR) << "VideoCodecInitializer: stream " << i << " has an unusable size " << stream.width << "x"
                        << stream.height;
      return false;
    }
  }

  // Starting from the caller's codec keeps the fields that are not set below, such as plType.
  VideoCodec result = *codec;
  result.codecType = config.codec_type;
  result.mode = config.content_type == VideoEncoderConfig::ContentType::kScreen ? VideoCodecMode::kScreensharing
                                                                                 : VideoCodecMode::kRealtimeVideo;
  result.numberOfSimulcastStreams = static_cast<unsigned char>(streams.size());
  // Clears every entry, so a set-up with fewer streams than the last one leaves no stale layers
  // behind.
  for (SimulcastStream& entry : result.simulcastStream) entry = SimulcastStream();

  result.width = 0;
  result.height = 0;
  // Starts at the largest value so that the first stream's minimum replaces it; the list is known
  // not to be empty here.
  unsigned int min_kbps = std::numeric_limits<unsigned int>::max();
  uint64_t active_max_kbps = 0;
  uint64_t all_max_kbps = 0;
  int max_framerate = 0;
  int max_qp = 0;
  bool any_active = false;
  for (size_t i = 0; i < streams.size(); ++i) {
    const VideoStream& stream = streams[i];
    SimulcastStream& entry = result.simulcastStream[i];
    entry.width = static_cast<unsigned short>(stream.width);
    entry.height = static_cast<unsigned short>(stream.height);
    entry.maxFramerate = static_cast<float>(std::max(stream.max_framerate, 0));
    entry.numberOfTemporalLayers = TemporalLayers(stream);
    entry.maxBitrate = Kbps(stream.max_bitrate_bps);
    entry.targetBitrate = Kbps(stream.target_bitrate_bps);
    entry.minBitrate = Kbps(stream.min_bitrate_bps);
    entry.qpMax = static_cast<unsigned int>(std::max(stream.max_qp, 0));
    entry.active = stream.active;

    result.width = std::max(result.width, entry.width);
    result.height = std::max(result.height, entry.height);
    // Inactive streams count towards the minimum, the size, the frame rate and the QP; only the
    // maximum bitrate tells them apart.
    min_kbps = std::min(min_kbps, entry.minBitrate);
    all_max_kbps += entry.maxBitrate;
    if (stream.active) {
      active_max_kbps += entry.maxBitrate;
      any_active = true;
    }
    max_framerate = std::max(max_framerate, stream.max_framerate);
    max_qp = std::max(max_qp, stream.max_qp);
  }
  // With every stream off the limits of all of them stay, ready for the streams to come back.
  const uint64_t max_kbps = any_active ? active_max_kbps : all_max_kbps;
  result.minBitrate = min_kbps;
  result.maxBitrate = static_cast<unsigned int>(std::min<uint64_t>(max_kbps, std::numeric_limits<unsigned int>::max()));
  // The maximum is applied last, so it wins if the minimum is higher. With limits of 100 and 1500,
  // a start of 0 becomes 100 and 90000 becomes 1500.
  result.startBitrate = std::min(std::max(codec->startBitrate, result.minBitrate), result.maxBitrate);
  result.maxFramerate = static_cast<uint32_t>(std::max(max_framerate, 0));
  result.qpMax = static_cast<unsigned int>(std::max(max_qp, 0));
  result.active = any_active;

  // The codec-wide count follows the first stream; the other streams' counts live only in their
  // simulcast entries.
  const unsigned char temporal_layers = TemporalLayers(streams[0]);
  // Each encoder holds its rate by skipping frames when it overshoots (every simulcast layer on its own).
  const bool frame_dropping = result.mode == VideoCodecMode::kRealtimeVideo;
  if (result.codecType == kVideoCodecVP8) {
    result.VP8()->numberOfTemporalLayers = temporal_layers;
    result.VP8()->frameDroppingOn = frame_dropping;
  } else if (result.codecType == kVideoCodecH264) {
    result.H264()->numberOfTemporalLayers = temporal_layers;
    result.H264()->frameDroppingOn = frame_dropping;
  }
  *codec = result;
  return true;
}

}  // namespace webrtc
