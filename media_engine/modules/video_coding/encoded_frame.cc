/*
 * Defines the defaulted constructor and destructor of the frame out of line.
 */
#include "modules/video_coding/encoded_frame.h"

namespace webrtc {
namespace video_coding {

EncodedFrame::EncodedFrame() = default;
EncodedFrame::~EncodedFrame() = default;

}  // namespace video_coding
}  // namespace webrtc
