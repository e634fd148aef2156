// Minimal Ogg Opus (RFC 7845 over RFC 3533) writer and reader, one packet per page, for exchanging Opus
// streams with ffmpeg in tests.
#ifndef TEST_AUDIO_OGG_OPUS_H_
#define TEST_AUDIO_OGG_OPUS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace brisvel_test {

// Most significant bit first, starting from zero and with no final inversion, as Ogg wants it; the
// common zlib CRC-32 gives other values. The table is built on the first call and kept.
inline uint32_t OggCrc(const uint8_t* data, size_t len) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      // For i = 1, seven shifts bring the bit to the top and the eighth drops it and applies the
      // polynomial, so table[1] is 0x04c11db7.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      table[i] = r;
    }
    ready = true;
  }
  uint32_t crc = 0;
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

class OggOpusWriter {
 public:
  // Writes both header pages at once, as sequence numbers 0 and 1, so audio pages start at 2 and a
  // reader finds audio from the third packet on.
  explicit OggOpusWriter(int channels) {
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels)};
    Put16(&head, 312);  // Pre-skip: libopus's usual look-ahead at 48 kHz.
    Put32(&head, 48000);
    Put16(&head, 0);
    head.push_back(0);  // Mapping family 0: mono or stereo.
    Page(head, 0x02, 0);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    // Length of the vendor string that follows; the zero after it says there are no user comments.
    Put32(&tags, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    Put32(&tags, 0);
    Page(tags, 0, 0);
  }
  // Takes the length in 48 kHz samples. The stored position is the packet's end: two packets of
  // 960 get 960 and 1920. Pages wait for Finish, because only then is the last one known.
  void AddPacket(const std::vector<uint8_t>& packet, int samples) {
    granule_ += samples;
    pending_.push_back({packet, granule_});
  }
  std::vector<uint8_t> Finish() {
    // Call once, after the last AddPacket: pages are appended to out_ and pending_ is kept. The
    // last page alone carries the end-of-stream flag 0x04.
    for (size_t i = 0; i < pending_.size(); ++i) {
      Page(pending_[i].first, i + 1 == pending_.size() ? 0x04 : 0, pending_[i].second);
    }
    return out_;
  }

 private:
  // Low byte first: 312 is 0x0138 and becomes 0x38, 0x01.
  static void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(x & 0xff);
    v->push_back(x >> 8);
  }
  static void Put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back((x >> (8 * i)) & 0xff);
  }
  // The packet has to fit one page. Its segment count is a single byte, so the limit is 255 lacing
  // values, or 65024 bytes.
  void Page(const std::vector<uint8_t>& packet, uint8_t type, int64_t granule) {
    std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, type};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>((static_cast<uint64_t>(granule) >> (8 * i)) & 0xff));
    Put32(&p, 0x4272);  // Serial.
    Put32(&p, seq_++);
    Put32(&p, 0);  // CRC, filled below.
    std::vector<uint8_t> lacing;
    size_t left = packet.size();
    // A value below 255 ends the packet, so an exact multiple needs a closing zero: 510 bytes give
    // 255, 255, 0.
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<uint8_t>(left));
    p.push_back(static_cast<uint8_t>(lacing.size()));
    p.insert(p.end(), lacing.begin(), lacing.end());
    p.insert(p.end(), packet.begin(), packet.end());
    // The checksum covers the whole page with its own field still zero, so it is computed before
    // bytes 22 to 25 are patched.
    const uint32_t crc = OggCrc(p.data(), p.size());
    for (int i = 0; i < 4; ++i) p[22 + i] = (crc >> (8 * i)) & 0xff;
    out_.insert(out_.end(), p.begin(), p.end());
  }

  std::vector<uint8_t> out_;
  uint32_t seq_ = 0;
  int64_t granule_ = 0;
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> pending_;
};

// All packets of the first logical stream, header packets included; empty on a malformed file.
inline std::vector<std::vector<uint8_t>> ReadOggPackets(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> packets;
  // Lives outside the page loop, so a packet continued on the next page is joined up.
  std::vector<uint8_t> current;
  size_t pos = 0;
  // Fewer than 27 bytes cannot hold a page header; such a tail ends the loop without an error.
  while (pos + 27 <= file.size()) {
    if (std::memcmp(&file[pos], "OggS", 4) != 0) return {};
    const size_t segments = file[pos + 26];
    // Checked before the lacing table is read, as each segment's length is checked before its
    // bytes are copied.
    if (pos + 27 + segments > file.size()) return {};
    size_t data = pos + 27 + segments;
    for (size_t s = 0; s < segments; ++s) {
      const size_t len = file[pos + 27 + s];
      if (data + len > file.size()) return {};
      current.insert(current.end(), file.begin() + static_cast<std::ptrdiff_t>(data),
                     file.begin() + static_cast<std::ptrdiff_t>(data + len));
      data += len;
      // 300 bytes arrive as 255 and 45: the first segment only extends the packet, the second
      // completes it.
      if (len < 255) {
        packets.push_back(std::move(current));
        current.clear();
      }
    }
    pos = data;
  }
  return packets;
}

}  // namespace brisvel_test

#endif  // TEST_AUDIO_OGG_OPUS_H_
