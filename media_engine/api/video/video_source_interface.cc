/*
 * Defaulted special members of VideoSinkWants: copies are memberwise, and a new object takes the
 * header's initial values.
 */
#include "api/video/video_source_interface.h"

namespace rtc {

VideoSinkWants::VideoSinkWants() = default;
VideoSinkWants::VideoSinkWants(const VideoSinkWants&) = default;
VideoSinkWants& VideoSinkWants::operator=(const VideoSinkWants&) = default;
VideoSinkWants::~VideoSinkWants() = default;

}  // namespace rtc
