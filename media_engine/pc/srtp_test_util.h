// Packets and keys for the SRTP tests.
#ifndef PC_SRTP_TEST_UTIL_H_
#define PC_SRTP_TEST_UTIL_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace cricket {
namespace test {

// Room for any SRTP/SRTCP trailer behind a test packet.
constexpr int kTestTrailerRoom = 64;

// A packet of `len` bytes in a buffer with room for a trailer.
struct TestPacket {
  std::vector<uint8_t> buf;
  int len = 0;
  uint8_t* data() { return buf.data(); }
  int room() const { return static_cast<int>(buf.size()); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buf.begin(), buf.begin() + len); }
};

// An RTP packet: version 2, `pt`, the given sequence number, timestamp and SSRC, `payload_len` bytes of a
// pattern.
inline TestPacket MakeRtpPacket(uint16_t seq, uint32_t timestamp = 0x01020304,
                                          uint32_t ssrc = 0x11223344, size_t payload_len = 160,
                                          uint8_t pt = 0) {
  std::vector<uint8_t> p(12 + payload_len);
  p[0] = 0x80;
  p[1] = pt & 0x7F;
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  for (size_t i = 0; i < payload_len; ++i) p[12 + i] = static_cast<uint8_t>(i * 7 + seq);
  TestPacket packet;
  packet.len = static_cast<int>(p.size());
  p.resize(p.size() + kTestTrailerRoom);
  packet.buf = std::move(p);
  return packet;
}

// An RTCP sender report (28 bytes) from `ssrc`.
inline TestPacket MakeRtcpSenderReport(uint32_t ssrc = 0x11223344, uint32_t rtp_ts = 1000) {
  std::vector<uint8_t> p(28, 0);
  p[0] = 0x80;
  p[1] = 200;
  p[3] = 6;  // length in words minus one
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    p[16 + i] = static_cast<uint8_t>(rtp_ts >> (24 - 8 * i));
  }
  TestPacket packet;
  packet.len = static_cast<int>(p.size());
  p.resize(p.size() + kTestTrailerRoom);
  packet.buf = std::move(p);
  return packet;
}

// Deterministic key material of `len` bytes; different `seed`s give different keys.
inline std::vector<uint8_t> TestKey(size_t len, uint8_t seed = 1) {
  std::vector<uint8_t> key(len);
  for (size_t i = 0; i < len; ++i) key[i] = static_cast<uint8_t>(seed * 31 + i * 13);
  return key;
}

}  // namespace test
}  // namespace cricket

#endif  // PC_SRTP_TEST_UTIL_H_
