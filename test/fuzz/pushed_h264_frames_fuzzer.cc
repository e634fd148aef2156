// Application-encoded frames as any bytes: each input is cut into frames for two streams with capture
// times taken from it. Whatever the bytes, every fragment handed to the sender lies inside the frame's
// buffer, behind a start code, and a frame goes out only with a capture time later than its stream's last.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "client/room/room_client_sei.h"
#include "rtc_base/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrtc::client::room::internal::PushedFrameStreams streams;
  std::map<std::string, int64_t> last;
  int64_t nowNs = 1000000000;
  while (size >= 3) {
    // A header of three bytes: the stream, the step of the capture time, the frame's length.
    const std::string stream = (data[0] & 1) ? "a" : "b";
    const int64_t stepMs = static_cast<int8_t>(data[1]);
    const size_t length = data[2] < size - 3 ? data[2] : size - 3;
    data += 3;
    size -= 3;
    nowNs += 33000000;
    const int64_t stampNs = (data[-3] & 2) ? 0 : nowNs + stepMs * 1000000;
    zrtc::client::room::internal::PreparedH264Frame frame;
    int64_t lastMs = -1;
    const auto outcome = streams.Prepare(stream, data, length, stampNs, nowNs, &frame, &lastMs);
    if (outcome == zrtc::client::room::internal::PushedFrameStreams::Outcome::kDeliver) {
      RTC_CHECK(frame.buffer);
      const uint8_t* bytes = frame.buffer->data();
      for (const auto& fragment : frame.fragments) {
        RTC_CHECK_GE(fragment.first, 3u);
        RTC_CHECK_LE(fragment.first + fragment.second, frame.buffer->size());
        RTC_CHECK_EQ(bytes[fragment.first - 1], 1);
      }
      auto it = last.find(stream);
      if (it != last.end()) RTC_CHECK_GT(frame.captureTimeMs, it->second);
      last[stream] = frame.captureTimeMs;
      RTC_CHECK_EQ(frame.rtpTimestamp, static_cast<uint32_t>(static_cast<uint64_t>(frame.captureTimeMs) * 90));
    }
    data += length;
    size -= length;
    if (streams.streamCount() > 2) return 0;
  }
  return 0;
}
