// What a crypto transport puts on the wire, for test/node/crypto_transport_werift.test.js: for each SDES
// suite, a fresh key in its a=crypto inline form, some data channel datagrams (SCTP packets between ports
// 5000, and edge sizes) as sent and as they went out, and an SRTP media packet protected beside them with
// the same key. One JSON line per suite on stdout.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pc/crypto_transport.h"
#include "pc/srtp_session.h"
#include "pc/test/recording_packet_transport.h"
#include "rtc_base/helpers.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string Base64(const Bytes& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

// An SCTP packet as the data channel transport hands it down: ports 5000 → 5000, then a pattern.
Bytes Sctp(size_t len, uint8_t seed) {
  Bytes bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
  if (len >= 4) bytes[0] = 0x13, bytes[1] = 0x88, bytes[2] = 0x13, bytes[3] = 0x88;
  return bytes;
}

bool Run(const char* name, int suite, size_t key_len) {
  Bytes key(key_len);
  for (uint8_t& b : key) b = static_cast<uint8_t>(rtc::CreateRandomId());
  cricket::test::RecordingPacketTransport wire;
  cricket::CryptoTransport crypto(&wire);
  if (!crypto.SetCryptoParamters(true, suite, key.data(), key.size()) ||
      !crypto.SetCryptoParamters(false, suite, key.data(), key.size()))
    return false;
  nlohmann::json line;
  line["suite"] = name;
  line["inline"] = Base64(key);
  const std::vector<Bytes> datagrams = {Sctp(1, 1), Sctp(28, 2), Sctp(1200, 3), Sctp(65000, 4)};
  for (const Bytes& datagram : datagrams) {
    if (crypto.SendPacket(reinterpret_cast<const char*>(datagram.data()), datagram.size(), rtc::PacketOptions()) < 0)
      return false;
    line["datagrams"].push_back({{"plain", Hex(datagram)}, {"wire", Hex(wire.sent.back())}});
  }
  // Media beside them: an RTP packet of another SSRC under the same key.
  cricket::SrtpSession media;
  if (!media.SetSend(suite, key.data(), key.size(), {})) return false;
  Bytes rtp(12 + 160 + 64, 0);
  rtp[0] = 0x80, rtp[1] = 111, rtp[3] = 1, rtp[8] = 0x11, rtp[9] = 0x22, rtp[10] = 0x33, rtp[11] = 0x44;
  for (size_t i = 12; i < 12 + 160; ++i) rtp[i] = static_cast<uint8_t>(i);
  const Bytes plain(rtp.begin(), rtp.begin() + 12 + 160);
  int out = 0;
  if (!media.ProtectRtp(rtp.data(), 12 + 160, static_cast<int>(rtp.size()), &out)) return false;
  rtp.resize(static_cast<size_t>(out));
  line["media"] = {{"plain", Hex(plain)}, {"wire", Hex(rtp)}};
  std::printf("%s\n", line.dump().c_str());
  return true;
}

}  // namespace

int main() {
  const bool ok = Run("AES_CM_128_HMAC_SHA1_80", rtc::kSrtpAes128CmSha1_80, 30) &&
                  Run("AEAD_AES_128_GCM", rtc::kSrtpAeadAes128Gcm, 28);
  return ok ? 0 : 1;
}
