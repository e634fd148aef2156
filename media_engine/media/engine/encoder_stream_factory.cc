#include "media/engine/encoder_stream_factory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <strings.h>
#include <utility>

#include "api/video/video_bitrate_allocation.h"
#include "media/base/codec.h"
#include "media/base/video_adapter.h"
#include "media/engine/simulcast.h"
#include "rtc_base/logging.h"

namespace cricket {

namespace {

constexpr int kDefaultMinVideoBitrateBps = 30000;
// VP8, VP9 and AV1 quantizers run to 63, H.264 and H.265 to 51.
constexpr int kDefaultVideoMaxQpVpx = 56;
constexpr int kDefaultVideoMaxQpH26x = 51;
// The shorter side a scale factor may bring a frame down to; frames with a side below 17 are left alone.
constexpr int kMinLayerSize = 16;
// Screen content needs a higher floor than its pixel count suggests (text must stay legible).
constexpr int kMinScreenshareMaxBitrateKbps = 1200;

bool NameIs(const std::string& name, const char* other) { return strcasecmp(name.c_str(), other) == 0; }

// Our VP8 (libvpx) and H.264 (openh264) encoders both make the temporal layers they are asked for.
bool IsTemporalLayersSupported(const std::string& codec_name) {
  return NameIs(codec_name, kVp8CodecName) || NameIs(codec_name, kH264CodecName) ||
         NameIs(codec_name, kVp9CodecName) || NameIs(codec_name, kAv1CodecName);
}

int DefaultMaxQp(const std::string& codec_name) {
  return NameIs(codec_name, kH264CodecName) || NameIs(codec_name, kH265CodecName) ? kDefaultVideoMaxQpH26x
                                                                                   : kDefaultVideoMaxQpVpx;
}

int MaxDefaultVideoBitrateKbps(int width, int height, bool is_screenshare) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  int kbps;
  if (pixels <= 76800) {
    kbps = 600;
  } else if (pixels <= 307200) {
    kbps = 1200;
  } else if (pixels <= 518400) {
    kbps = 1500;
  } else if (pixels <= 921600) {
    kbps = 2500;
  } else if (pixels <= 2073600) {
    kbps = 4500;
  } else if (pixels <= 3686400) {
    kbps = 8000;
  } else {
    kbps = 14000;
  }
  if (is_screenshare) kbps = std::max(kbps, kMinScreenshareMaxBitrateKbps);
  return kbps;
}

// Divides both sides by `factor`, keeping the shorter side at 16 or more (the factor is lowered to get there,
// so the aspect ratio holds); frames with a side below 17 are not scaled at all.
webrtc::Resolution ScaleDownResolution(int width, int height, double factor) {
  if (width <= kMinLayerSize || height <= kMinLayerSize || !(factor > 1.0)) return {width, height};
  double s = factor;
  const double shorter = std::min(static_cast<double>(width) / s, static_cast<double>(height) / s);
  if (static_cast<int64_t>(shorter) < kMinLayerSize) {
    s = std::min(static_cast<double>(width) / kMinLayerSize, static_cast<double>(height) / kMinLayerSize);
  }
  // std::round takes halves away from zero.
  return {static_cast<int>(std::round(width / s)), static_cast<int>(std::round(height / s))};
}

bool IsPowerOfTwo(double factor) {
  const double exponent = std::log2(std::max(factor, 1.0));
  return exponent == std::round(exponent);
}

int AlignDown(size_t size, int alignment) {
  if (alignment <= 1 || size == 0) return static_cast<int>(size);
  const int aligned = static_cast<int>(size) - static_cast<int>(size) % alignment;
  // An encoder that needs whole blocks takes one block rather than nothing.
  return std::max(aligned, alignment);
}

}  // namespace

EncoderStreamFactory::EncoderStreamFactory(std::string codec_name, int max_qp, bool is_screenshare,
                                           bool conference_mode, int requested_resolution_alignment)
    : codec_name_(std::move(codec_name)),
      max_qp_(max_qp),
      is_screenshare_(is_screenshare),
      conference_mode_(conference_mode),
      requested_resolution_alignment_(std::max(1, requested_resolution_alignment)) {}

std::vector<webrtc::VideoStream> EncoderStreamFactory::CreateEncoderStreams(
    int frame_width, int frame_height, const webrtc::VideoEncoderConfig& encoder_config) {
  if (frame_width <= 0 || frame_height <= 0) {
    RTC_LOG(LS_ERROR) << "EncoderStreamFactory: no streams for a " << frame_width << "x" << frame_height
                      << " input";
    return {};
  }
  // A configuration with fewer layers than streams gets default layers for the rest.
  webrtc::VideoEncoderConfig config = encoder_config;
  if (config.number_of_streams == 0) {
    RTC_LOG(LS_WARNING) << "EncoderStreamFactory: number_of_streams 0, making one stream";
    config.number_of_streams = 1;
  }
  if (config.number_of_streams > webrtc::kMaxSimulcastStreams) {
    RTC_LOG(LS_WARNING) << "EncoderStreamFactory: " << config.number_of_streams << " streams asked, at most "
                        << webrtc::kMaxSimulcastStreams;
    config.number_of_streams = webrtc::kMaxSimulcastStreams;
  }
  if (config.simulcast_layers.size() < config.number_of_streams)
    config.simulcast_layers.resize(config.number_of_streams);

  // Conference-mode screen share takes the layered path only for the codecs it was made for; VP9 and AV1
  // would carry it in spatial layers.
  const bool conference_screenshare =
      is_screenshare_ && conference_mode_ && (NameIs(codec_name_, kVp8CodecName) || NameIs(codec_name_, kH264CodecName));
  std::vector<webrtc::VideoStream> streams =
      config.number_of_streams > 1 || conference_screenshare
          ? CreateSimulcastOrConferenceModeScreenshareStreams(frame_width, frame_height, config)
          : CreateDefaultVideoStreams(frame_width, frame_height, config);

  for (webrtc::VideoStream& stream : streams) {
    stream.width = static_cast<size_t>(AlignDown(stream.width, requested_resolution_alignment_));
    stream.height = static_cast<size_t>(AlignDown(stream.height, requested_resolution_alignment_));
  }
  return streams;
}

int EncoderStreamFactory::BaseMaxQp(const webrtc::VideoEncoderConfig& encoder_config) const {
  if (max_qp_ > 0) return max_qp_;
  if (encoder_config.max_qp > 0) return encoder_config.max_qp;
  return DefaultMaxQp(codec_name_);
}

webrtc::Resolution EncoderStreamFactory::GetLayerResolutionFromRequestedResolution(
    int frame_width, int frame_height, webrtc::Resolution requested_resolution) const {
  if (requested_resolution.width <= 0 || requested_resolution.height <= 0) {
    RTC_LOG(LS_ERROR) << "EncoderStreamFactory: requested resolution " << requested_resolution.width << "x"
                      << requested_resolution.height << " has no picture";
    return {0, 0};
  }
  VideoAdapter adapter(requested_resolution_alignment_);
  const int64_t pixels = static_cast<int64_t>(requested_resolution.width) * requested_resolution.height;
  adapter.OnOutputFormatRequest(std::make_pair(requested_resolution.width, requested_resolution.height),
                                static_cast<int>(std::min<int64_t>(pixels, INT32_MAX)), std::nullopt);
  int cropped_width = 0;
  int cropped_height = 0;
  int out_width = 0;
  int out_height = 0;
  if (!adapter.AdaptFrameResolution(frame_width, frame_height, 0, &cropped_width, &cropped_height, &out_width,
                                    &out_height)) {
    RTC_LOG(LS_ERROR) << "EncoderStreamFactory: no size for the requested " << requested_resolution.width << "x"
                      << requested_resolution.height << " from " << frame_width << "x" << frame_height;
    return {0, 0};
  }
  return {out_width, out_height};
}

std::vector<webrtc::VideoStream> EncoderStreamFactory::CreateDefaultVideoStreams(
    int width, int height, const webrtc::VideoEncoderConfig& encoder_config) const {
  const webrtc::VideoStream& first = encoder_config.simulcast_layers[0];

  // What the application (the first encoding) and the negotiation (b=AS) allow; the lower of the two.
  std::optional<int> api_max_bitrate_bps;
  if (first.max_bitrate_bps > 0) api_max_bitrate_bps = first.max_bitrate_bps;
  if (encoder_config.max_bitrate_bps > 0) {
    api_max_bitrate_bps = api_max_bitrate_bps ? std::min(*api_max_bitrate_bps, encoder_config.max_bitrate_bps)
                                              : encoder_config.max_bitrate_bps;
  }
  int max_bitrate_bps = api_max_bitrate_bps ? *api_max_bitrate_bps
                                            : MaxDefaultVideoBitrateKbps(width, height, is_screenshare_) * 1000;
  int min_bitrate_bps = kDefaultMinVideoBitrateBps;
  if (first.min_bitrate_bps > 0) {
    min_bitrate_bps = first.min_bitrate_bps;
    // Only a minimum: the default maximum must not undercut it.
    if (!api_max_bitrate_bps) max_bitrate_bps = std::max(min_bitrate_bps, max_bitrate_bps);
  }
  min_bitrate_bps = std::min(min_bitrate_bps, max_bitrate_bps);
  const int target_bitrate_bps = first.target_bitrate_bps > 0 && first.target_bitrate_bps < max_bitrate_bps
                                     ? first.target_bitrate_bps
                                     : max_bitrate_bps;

  webrtc::VideoStream layer;
  layer.width = static_cast<size_t>(width);
  layer.height = static_cast<size_t>(height);
  layer.max_framerate = first.max_framerate > 0 ? first.max_framerate : kDefaultVideoMaxFramerate;
  layer.requested_resolution = first.requested_resolution;
  // One stream sends while any configured encoding is on.
  layer.active = std::any_of(encoder_config.simulcast_layers.begin(), encoder_config.simulcast_layers.end(),
                             [](const webrtc::VideoStream& l) { return l.active; });
  if (first.requested_resolution) {
    const webrtc::Resolution size = GetLayerResolutionFromRequestedResolution(width, height, *first.requested_resolution);
    layer.width = static_cast<size_t>(size.width);
    layer.height = static_cast<size_t>(size.height);
  } else if (first.scale_resolution_down_by > 1.0) {
    const webrtc::Resolution size = ScaleDownResolution(width, height, first.scale_resolution_down_by);
    layer.width = static_cast<size_t>(size.width);
    layer.height = static_cast<size_t>(size.height);
  }
  layer.min_bitrate_bps = min_bitrate_bps;
  layer.target_bitrate_bps = target_bitrate_bps;
  layer.max_bitrate_bps = max_bitrate_bps;
  layer.max_qp = first.max_qp > 0 ? first.max_qp : BaseMaxQp(encoder_config);
  layer.bitrate_priority = encoder_config.bitrate_priority;
  if (first.num_temporal_layers && IsTemporalLayersSupported(codec_name_))
    layer.num_temporal_layers = first.num_temporal_layers;
  layer.scalability_mode = first.scalability_mode;
  return {layer};
}

std::vector<webrtc::VideoStream> EncoderStreamFactory::CreateSimulcastOrConferenceModeScreenshareStreams(
    int width, int height, const webrtc::VideoEncoderConfig& encoder_config) const {
  const bool temporal_layers_supported = IsTemporalLayersSupported(codec_name_);
  std::vector<webrtc::VideoStream> layers =
      GetSimulcastConfig(encoder_config.number_of_streams, width, height, encoder_config.bitrate_priority,
                         BaseMaxQp(encoder_config), is_screenshare_ && conference_mode_, temporal_layers_supported);
  if (layers.empty()) return layers;

  const size_t configured = std::min(encoder_config.number_of_streams, encoder_config.simulcast_layers.size());
  bool has_scale_resolution_down_by = false;
  bool power_of_two_factors = true;
  for (size_t i = 0; i < configured; ++i) {
    const double factor = encoder_config.simulcast_layers[i].scale_resolution_down_by;
    if (factor > 0) {
      has_scale_resolution_down_by = true;
      power_of_two_factors = power_of_two_factors && IsPowerOfTwo(factor);
    }
  }
  // Power-of-two factors (or none) scale from a size that halves cleanly, as the layer table does.
  const bool normalize = power_of_two_factors && width >= kMinLayerSize && height >= kMinLayerSize;
  const int normalized_width = normalize ? NormalizeSimulcastSize(width, encoder_config.number_of_streams) : width;
  const int normalized_height = normalize ? NormalizeSimulcastSize(height, encoder_config.number_of_streams) : height;

  bool highest_layer_max_bitrate_configured = false;
  for (size_t i = 0; i < layers.size(); ++i) {
    const webrtc::VideoStream& overrides = encoder_config.simulcast_layers[i];
    webrtc::VideoStream& layer = layers[i];
    layer.active = overrides.active;
    layer.scalability_mode = overrides.scalability_mode;
    layer.requested_resolution = overrides.requested_resolution;
    if (overrides.num_temporal_layers && temporal_layers_supported)
      layer.num_temporal_layers = overrides.num_temporal_layers;
    if (overrides.max_framerate > 0) layer.max_framerate = overrides.max_framerate;
    if (overrides.max_qp > 0) layer.max_qp = overrides.max_qp;
    if (overrides.requested_resolution) {
      const webrtc::Resolution size =
          GetLayerResolutionFromRequestedResolution(normalized_width, normalized_height, *overrides.requested_resolution);
      layer.width = static_cast<size_t>(size.width);
      layer.height = static_cast<size_t>(size.height);
    } else if (has_scale_resolution_down_by) {
      const webrtc::Resolution size =
          ScaleDownResolution(normalized_width, normalized_height, std::max(overrides.scale_resolution_down_by, 1.0));
      layer.width = static_cast<size_t>(size.width);
      layer.height = static_cast<size_t>(size.height);
    }

    if (overrides.min_bitrate_bps > 0) layer.min_bitrate_bps = overrides.min_bitrate_bps;
    if (overrides.max_bitrate_bps > 0) layer.max_bitrate_bps = overrides.max_bitrate_bps;
    if (overrides.target_bitrate_bps > 0) layer.target_bitrate_bps = overrides.target_bitrate_bps;
    if (overrides.min_bitrate_bps > 0 && overrides.max_bitrate_bps > 0) {
      // Both ends set: the target at 3/4 of the max unless set, and never below the min.
      if (overrides.target_bitrate_bps <= 0)
        layer.target_bitrate_bps = static_cast<int>(static_cast<int64_t>(layer.max_bitrate_bps) * 3 / 4);
      if (layer.target_bitrate_bps < layer.min_bitrate_bps) layer.target_bitrate_bps = layer.max_bitrate_bps;
    } else if (overrides.min_bitrate_bps > 0) {
      // Only the min: target and max move up to it.
      layer.target_bitrate_bps = std::max(layer.target_bitrate_bps, layer.min_bitrate_bps);
      layer.max_bitrate_bps = std::max(layer.max_bitrate_bps, layer.min_bitrate_bps);
    } else if (overrides.max_bitrate_bps > 0) {
      // Only the max: min and target move down under it; an unset target is at least 3/4 of the max.
      layer.min_bitrate_bps = std::min(layer.min_bitrate_bps, layer.max_bitrate_bps);
      if (overrides.target_bitrate_bps <= 0) {
        layer.target_bitrate_bps = std::max(layer.target_bitrate_bps,
                                            static_cast<int>(static_cast<int64_t>(layer.max_bitrate_bps) * 3 / 4));
      }
      layer.target_bitrate_bps =
          std::max(std::min(layer.target_bitrate_bps, layer.max_bitrate_bps), layer.min_bitrate_bps);
    }
    if (i + 1 == layers.size()) highest_layer_max_bitrate_configured = overrides.max_bitrate_bps > 0;
  }

  // Room left under the negotiated maximum goes to the top layer, unless the application capped it.
  if (!is_screenshare_ && !highest_layer_max_bitrate_configured && encoder_config.max_bitrate_bps > 0)
    BoostMaxSimulcastLayer(encoder_config.max_bitrate_bps, &layers);

  // With the cheapest layer off, the cheapest one still sending may go as low as it could have: a lone HD
  // layer with its own 600 kbps floor would be funded even on a congested link.
  std::vector<size_t> order(layers.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&layers](size_t a, size_t b) {
    return layers[a].max_bitrate_bps < layers[b].max_bitrate_bps;
  });
  if (!layers[order[0]].active) {
    const int lowest_min_bps = layers[order[0]].min_bitrate_bps;
    for (size_t index : order) {
      if (layers[index].active) {
        layers[index].min_bitrate_bps = lowest_min_bps;
        break;
      }
    }
  }
  return layers;
}

}  // namespace cricket
