// Tests only: a type-2 reliable feedback report as the media server writes it, one entry per consumer.
#ifndef TEST_PEER_FEEDBACK_REPORT_H_
#define TEST_PEER_FEEDBACK_REPORT_H_

#include <stdint.h>

#include <vector>

namespace webrtc {
namespace test {

using Bytes = std::vector<uint8_t>;

struct Consumer {
  uint32_t peer_id;
  uint16_t rtt = 50;
  uint8_t priority = 1;
  uint8_t loss_255 = 0;
  uint32_t bitrate = 800000;
  uint8_t length = 23;
};

inline void Put16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes* out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v);
}

// A type-2 report as the media server writes it, padded like a reliable payload.
inline Bytes Report(const std::vector<Consumer>& consumers) {
  Bytes out = {0, 0};
  for (const Consumer& c : consumers) {
    out.push_back(1);
    out.push_back(c.length);
    Put32(&out, c.peer_id);
    Put32(&out, c.bitrate);
    Put16(&out, c.rtt);
    Put16(&out, 7);   // jitter
    Put16(&out, 25);  // fec_expect_ratio
    out.push_back(c.priority);
    out.push_back(c.loss_255);
    out.push_back(0);  // loss_type
    Put16(&out, 1);
    Put16(&out, 2);
    Put16(&out, 3);
    out.resize(out.size() + (c.length - 23), 0xEE);
  }
  const size_t total = out.size();
  out[0] = static_cast<uint8_t>(total >> 8);
  out[1] = static_cast<uint8_t>(total);
  while ((out.size() + 5) % 4 != 0) out.push_back(0);
  return out;
}

}  // namespace test
}  // namespace webrtc

#endif  // TEST_PEER_FEEDBACK_REPORT_H_
