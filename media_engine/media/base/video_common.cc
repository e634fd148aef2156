/*
 * Prints a format as width, height and whole fps, such as 640x360x30.
 */
#include "media/base/video_common.h"

#include <sstream>

namespace cricket {

std::string VideoFormat::ToString() const {
  std::ostringstream out;
  out << width << "x" << height << "x" << IntervalToFps(interval);
  return out.str();
}

}  // namespace cricket
