/*
 * Equality builds on the looser match: name without case, clock rate and channels must agree, then
 * the parameters exactly.
 */
#include "api/audio_codecs/audio_format.h"

#include <strings.h>

namespace webrtc {

bool SdpAudioFormat::Matches(const SdpAudioFormat& o) const {
  return strcasecmp(name.c_str(), o.name.c_str()) == 0 && clockrate_hz == o.clockrate_hz &&
         num_channels == o.num_channels;
}

bool SdpAudioFormat::operator==(const SdpAudioFormat& o) const { return Matches(o) && parameters == o.parameters; }

}  // namespace webrtc
