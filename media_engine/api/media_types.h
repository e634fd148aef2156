// The kinds of media a session carries.
#ifndef API_MEDIA_TYPES_H_
#define API_MEDIA_TYPES_H_

#include <string>

namespace cricket {

// UNSUPPORTED: an m= section of a kind this engine does not handle (answered with port 0).
enum MediaType { MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO, MEDIA_TYPE_DATA, MEDIA_TYPE_UNSUPPORTED };

// "audio", "video", "data", "unsupported".
std::string MediaTypeToString(MediaType type);

}  // namespace cricket

namespace webrtc {

// The "kind" of a track.
extern const char kMediaTypeAudio[];
extern const char kMediaTypeVideo[];
extern const char kMediaTypeData[];

}  // namespace webrtc

#endif  // API_MEDIA_TYPES_H_
