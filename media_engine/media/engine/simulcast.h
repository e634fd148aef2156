// The simulcast layer table: how many layers an input size carries, each layer's size (half of the next one
// up per side, lowest first) and its min / target / max bitrates; and the conference-mode screen-share layers.
#ifndef MEDIA_ENGINE_SIMULCAST_H_
#define MEDIA_ENGINE_SIMULCAST_H_

#include <cstddef>
#include <vector>

#include "api/video_codecs/video_encoder_config.h"

namespace cricket {

// Frames per second of a layer nothing else limits.
constexpr int kDefaultVideoMaxFramerate = 60;

// Layers for a width × height input, lowest first. At most `max_layers`; fewer when the input is too small for
// them (normal simulcast), at most two for screen share. Every layer gets `max_qp` and, when the codec can carry
// them, the usual temporal layer count; the bitrate priority sits on the first layer. Empty for a non-positive
// size or `max_layers` 0.
std::vector<webrtc::VideoStream> GetSimulcastConfig(size_t max_layers, int width, int height, double bitrate_priority,
                                                    int max_qp, bool is_screenshare, bool temporal_layers_supported);

// The most layers the table gives a width × height input.
size_t FindSimulcastMaxLayers(int width, int height);

// `size` rounded down so that halving it `layers - 1` times stays whole.
int NormalizeSimulcastSize(int size, size_t layers);

// What the layers can use at most: the targets of all but the top layer plus the top layer's max (bit/s).
int GetTotalMaxBitrate(const std::vector<webrtc::VideoStream>& layers);

// Gives the top layer what `max_bitrate_bps` leaves above GetTotalMaxBitrate.
void BoostMaxSimulcastLayer(int max_bitrate_bps, std::vector<webrtc::VideoStream>* layers);

}  // namespace cricket

#endif  // MEDIA_ENGINE_SIMULCAST_H_
