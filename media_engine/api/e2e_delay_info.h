// The averaged end-to-end delay of a receive stream, split by where it went: encoding and pacing at the
// sender, each forwarding server, the receiver's jitter buffer and decoding.
#ifndef API_E2E_DELAY_INFO_H_
#define API_E2E_DELAY_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

struct E2EDelayInfo {
  int64_t e2e = 0;
  int64_t encode_elapsed = 0;
  int64_t pacing_elapsed = 0;
  std::vector<int64_t> server;  // one entry per forwarding server
  int64_t jitter_buffer_elapsed = 0;
  int64_t decode_elapsed = 0;
};

// "e2e:<e2e>ms encode_elapsed:...ms ... decode_elapsed:...ms " then "server:<value>ms " per server.
std::string E2EDelayInfoToString(const E2EDelayInfo& info);

}  // namespace webrtc

#endif  // API_E2E_DELAY_INFO_H_
