// The kinds of media a session carries.
#ifndef API_MEDIA_TYPES_H_
#define API_MEDIA_TYPES_H_

#include <string>

namespace cricket {

enum MediaType { MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO, MEDIA_TYPE_DATA };

// "audio", "video", "data".
std::string MediaTypeToString(MediaType type);

}  // namespace cricket

namespace webrtc {

// The "kind" of a track.
extern const char kMediaTypeAudio[];
extern const char kMediaTypeVideo[];
extern const char kMediaTypeData[];

}  // namespace webrtc

#endif  // API_MEDIA_TYPES_H_
