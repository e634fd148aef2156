/*
 * Names a media type, taking audio, video and data from the constants shared with track kinds.
 */
#include "api/media_types.h"

namespace cricket {

std::string MediaTypeToString(MediaType type) {
  switch (type) {
    case MEDIA_TYPE_AUDIO:
      return webrtc::kMediaTypeAudio;
    case MEDIA_TYPE_VIDEO:
      return webrtc::kMediaTypeVideo;
    case MEDIA_TYPE_DATA:
      return webrtc::kMediaTypeData;
    case MEDIA_TYPE_UNSUPPORTED:
      return "unsupported";
  }
  return std::string();
}

}  // namespace cricket

namespace webrtc {

// The header's extern declarations give these external linkage; a namespace-scope const would
// otherwise be local to this file.
const char kMediaTypeAudio[] = "audio";
const char kMediaTypeVideo[] = "video";
const char kMediaTypeData[] = "data";

}  // namespace webrtc
