/*
 * Builds the one-line text form of an audio format, mixing the stored rate, channel and frame
 * counts with sizes taken from getters during the call, so the text reflects that moment.
 */
#include "modules/audio_device/include/audio_device_defines.h"

#include <sstream>

namespace webrtc {

std::string AudioParameters::ToString() const {
  std::ostringstream ss;
  ss << "AudioParameters: { sample_rate=" << sample_rate_ << ", channels=" << channels_
     << ", frames_per_buffer=" << frames_per_buffer_ << ", frames_per_10ms_buffer=" << frames_per_10ms_buffer_
     << ", bytes_per_frame=" << GetBytesPerFrame() << ", bytes_per_buffer=" << GetBytesPerBuffer()
     << ", bytes_per_10ms_buffer=" << GetBytesPer10msBuffer()
     << ", size_in_ms=" << GetBufferSizeInMilliseconds() << " }";
  return ss.str();
}

}  // namespace webrtc
