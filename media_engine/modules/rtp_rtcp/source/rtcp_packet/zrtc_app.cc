/*
 * Converts the "zrtc" application packets between typed values and the data bytes of the App base
 * class. Constructors and setters serialize at once into the base's data, so a packet is ready to
 * build as soon as it has its content and sender SSRC. The Parse methods take an already parsed
 * App, check sub-type and size first, and then copy the sender SSRC and data along with the
 * decoded fields. Sub-type 18 has nested variable-length records and goes through a small cursor,
 * while the other packets are read at fixed offsets.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

constexpr size_t kWordReportSize = 8;
constexpr size_t kReliableHeaderSize = 5;  // sequence and type
constexpr size_t kReliableAckSize = 8;

void InitZrtc(App* app, uint8_t sub_type) {
  app->SetSubType(sub_type);
  app->SetName(kZrtcAppName);
}

// Reads forward through the data; every read is checked against what is left.
class Reader {
 public:
  // Keeps a view and not a copy, so the bytes must outlive the reader.
  explicit Reader(rtc::ArrayView<const uint8_t> data) : data_(data) {}
  // The U8, U16 and U32 reads do no check of their own, so the caller asks here first. As long as
  // it does, pos_ cannot pass the end and the unsigned subtraction cannot wrap.
  bool Has(size_t n) const { return data_.size() - pos_ >= n; }
  uint8_t U8() { return data_[pos_++]; }
  uint16_t U16() {
    uint16_t v = ByteReader<uint16_t>::ReadBigEndian(&data_[pos_]);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = ByteReader<uint32_t>::ReadBigEndian(&data_[pos_]);
    pos_ += 4;
    return v;
  }

 private:
  rtc::ArrayView<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

ZrtcWordReport::ZrtcWordReport(uint8_t sub_type, bool swap_upper, const char* name_for_log)
    : swap_upper_(swap_upper), name_for_log_(name_for_log) {
  // The sub-type must be set before SetValue, which looks at it to choose the byte layout. Writing
  // a zero word gives the packet its 8 data bytes even if no value is ever set.
  InitZrtc(this, sub_type);
  SetValue(0);
}

// Keeps the word and rewrites the 8 data bytes from it, SSRC first. For pacing 7 and id 2 on SSRC
// 1, `low` is 7 and `high` is 2; with swap_upper_ the data becomes 0 0 0 1, 0 2, 0 7.
void ZrtcWordReport::SetValue(uint64_t word) {
  value_ = word;
  uint8_t data[kWordReportSize];
  const uint16_t low = static_cast<uint16_t>(word >> 32);
  const uint16_t high = static_cast<uint16_t>(word >> 48);
  ByteWriter<uint32_t>::WriteBigEndian(&data[0], static_cast<uint32_t>(word));
  if (swap_upper_) {
    ByteWriter<uint16_t>::WriteBigEndian(&data[4], high);
    // The burst-loss word holds two single bytes there, `before` (bits 32..39) first.
    if (sub_type() == kZrtcBurstLossLength) {
      // Before 3 and after 1 make `low` 0x0103, so the low byte 3 goes out first and then 1. A
      // big-endian 16-bit write would reverse them.
      data[6] = static_cast<uint8_t>(low);
      data[7] = static_cast<uint8_t>(low >> 8);
    } else {
      ByteWriter<uint16_t>::WriteBigEndian(&data[6], low);
    }
  } else {
    ByteWriter<uint16_t>::WriteBigEndian(&data[4], low);
    ByteWriter<uint16_t>::WriteBigEndian(&data[6], high);
  }
  SetData(data, sizeof(data));
}

// Both checks come before any member changes, so a refused packet leaves the previous value in
// place. The application name is not checked.
bool ZrtcWordReport::Parse(const App& app) {
  if (app.sub_type() != sub_type()) return false;
  if (app.data_size() != kWordReportSize) {
    RTC_LOG(LS_WARNING) << name_for_log_ << " data_size is not 8";
    return false;
  }
  const uint8_t* d = app.data();
  uint64_t low;
  uint64_t high;
  uint64_t ssrc = ByteReader<uint32_t>::ReadBigEndian(&d[0]);
  if (swap_upper_) {
    high = ByteReader<uint16_t>::ReadBigEndian(&d[4]);
    // Mirrors the byte order of SetValue: the bytes 3, 1 give 1 << 8 | 3 = 0x0103.
    low = sub_type() == kZrtcBurstLossLength ? (uint64_t{d[7]} << 8 | d[6])
                                              : ByteReader<uint16_t>::ReadBigEndian(&d[6]);
  } else {
    low = ByteReader<uint16_t>::ReadBigEndian(&d[4]);
    high = ByteReader<uint16_t>::ReadBigEndian(&d[6]);
  }
  SetSenderSsrc(app.sender_ssrc());
  // Going through SetValue refreshes the packet's own data too, so a parsed report can be built
  // again.
  SetValue(high << 48 | low << 32 | ssrc);
  return true;
}

SendSideBweFeedback::SendSideBweFeedback() { InitZrtc(this, kZrtcSendSideBwe); }

// Writes the 9-byte fixed part, then for each SSRC a spatial count, for each non-empty spatial
// layer its index and temporal count, and for each temporal layer its index and rate. Parse reads
// the fields in the same order, so the two must change together.
void SendSideBweFeedback::SetContent(const SendSideBwe& content) {
  std::vector<uint8_t> out;
  auto u8 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&](uint32_t v) {
    u8(v >> 8);
    u8(v);
  };
  u8(content.version);
  u16(content.sequence);
  // 1000000 bit/s becomes 1000, written 0x03 0xE8. Only 16 bits survive, so 65536000 bit/s would
  // be written as 0.
  u16(content.sendside_bwe / 1000);
  u16(content.tcc_rtt);
  u8(content.fraction_loss);
  u8(static_cast<uint32_t>(content.bitrates.size()));
  for (const auto& [ssrc, spatial] : content.bitrates) {
    u16(ssrc >> 16);
    u16(ssrc);
    size_t named = 0;
    // Counts only the layers that the loop below really writes, because the reader takes exactly
    // this number of records. Two empty layers followed by a filled one give a count of 1 and a
    // record with index 2.
    for (const auto& temporal : spatial) named += temporal.empty() ? 0 : 1;
    u8(static_cast<uint32_t>(named));
    for (size_t s = 0; s < spatial.size(); ++s) {
      if (spatial[s].empty()) continue;
      u8(static_cast<uint32_t>(s));
      u8(static_cast<uint32_t>(spatial[s].size()));
      for (size_t t = 0; t < spatial[s].size(); ++t) {
        u8(static_cast<uint32_t>(t));
        u16(spatial[s][t] / 1000);
      }
    }
  }
  // Rounds up to whole 32-bit words with zero bytes: 22 bytes become (22 + 3) / 4 * 4 = 24.
  out.resize((out.size() + 3) / 4 * 4, 0);
  SetData(out.data(), out.size());
  // Keeps a copy of the content as given, so content() still shows the rates before their
  // truncation to kbit/s.
  content_ = std::make_shared<SendSideBwe>(content);
}

// Decodes into a fresh object that replaces content_ only after the last record has been accepted;
// any earlier return leaves the packet as it was. Bytes after the last record are not examined,
// which lets the padding through.
bool SendSideBweFeedback::Parse(const App& app) {
  if (app.sub_type() != kZrtcSendSideBwe) return false;
  Reader r(rtc::ArrayView<const uint8_t>(app.data(), app.data_size()));
  if (!r.Has(kFixedSize)) return false;
  auto content = std::make_shared<SendSideBwe>();
  content->version = r.U8();
  content->sequence = r.U16();
  content->sendside_bwe = uint32_t{r.U16()} * 1000;
  content->tcc_rtt = r.U16();
  content->fraction_loss = r.U8();
  const uint8_t ssrc_count = r.U8();
  for (uint8_t n = 0; n < ssrc_count; ++n) {
    // Four bytes of SSRC and one of spatial count.
    if (!r.Has(5)) return false;
    const uint32_t ssrc = r.U32();
    const uint8_t spatial_count = r.U8();
    // An SSRC that appears twice continues in the same map entry, and one with a spatial count of
    // 0 still leaves an empty list behind.
    auto& spatial = content->bitrates[ssrc];
    spatial.reserve(4);
    for (uint8_t s = 0; s < spatial_count; ++s) {
      if (!r.Has(2)) return false;
      const uint8_t spatial_index = r.U8();
      const uint8_t temporal_count = r.U8();
      // Each temporal entry takes 3 bytes, index and 16-bit rate. Checking them together here
      // covers the unchecked reads in the inner loop.
      if (!r.Has(size_t{temporal_count} * 3)) return false;
      // Layers skipped on the wire become empty lists: index 2 as the first record gives size 3
      // with 0 and 1 empty. The index is one byte, so the list never exceeds 256. The reference
      // below is taken after the resize, which may move the elements.
      if (spatial.size() <= spatial_index) spatial.resize(spatial_index + 1);
      auto& temporal = spatial[spatial_index];
      for (uint8_t t = 0; t < temporal_count; ++t) {
        const uint8_t temporal_index = r.U8();
        const uint32_t bitrate = uint32_t{r.U16()} * 1000;
        // The index must equal its position in the record, so a list has no gaps and cannot be
        // reordered.
        if (temporal_index != t) {
          RTC_LOG(LS_WARNING) << "[SSBWE_ERROR] tp_idx: " << int{t}
                              << ", enc_tmproal_index: " << int{temporal_index};
          return false;
        }
        // Grows only when needed: a repeated spatial index overwrites the first rates and keeps
        // any further ones from the earlier record.
        if (temporal.size() <= t) temporal.resize(t + 1);
        temporal[t] = bitrate;
      }
    }
  }
  SetSenderSsrc(app.sender_ssrc());
  // The name is copied because packets with another name are accepted too; building this object
  // again then keeps the received name.
  SetName(app.name());
  SetData(app.data(), app.data_size());
  content_ = std::move(content);
  return true;
}

RTCPReliablePacket::RTCPReliablePacket() { InitZrtc(this, kZrtcReliablePacket); }

RTCPReliablePacket::RTCPReliablePacket(uint32_t sequence, RTCPReliableType type,
                                       rtc::ArrayView<const uint8_t> payload)
    : sequence_(sequence), type_(type), payload_(payload.begin(), payload.end()) {
  InitZrtc(this, kZrtcReliablePacket);
  // Rounds header and payload up to a multiple of 4: with 30 payload bytes, (5 + 30 + 3) / 4 * 4 =
  // 36. An empty payload gives 8 bytes, the smallest size that Parse accepts.
  std::vector<uint8_t> data((kReliableHeaderSize + payload.size() + 3) / 4 * 4, 0);
  ByteWriter<uint32_t>::WriteBigEndian(&data[0], sequence);
  data[4] = static_cast<uint8_t>(type);
  // An empty view may hold a null pointer, which memcpy must not be given even for a length of 0.
  if (!payload.empty()) memcpy(&data[kReliableHeaderSize], payload.data(), payload.size());
  SetData(data.data(), data.size());
}

// The wire has no payload length, so the padding cannot be told from the payload: 30 bytes sent
// arrive as 31. The consumer of the payload has to tolerate up to three extra zero bytes.
bool RTCPReliablePacket::Parse(const App& app) {
  if (app.sub_type() != kZrtcReliablePacket || app.data_size() < 8) return false;
  sequence_ = ByteReader<uint32_t>::ReadBigEndian(app.data());
  // The byte is cast without a range check, so type() can return a value that no enumerator names.
  type_ = static_cast<RTCPReliableType>(app.data()[4]);
  payload_.assign(app.data() + kReliableHeaderSize, app.data() + app.data_size());
  SetSenderSsrc(app.sender_ssrc());
  SetData(app.data(), app.data_size());
  return true;
}

RTCPReliableAck::RTCPReliableAck() { InitZrtc(this, kZrtcReliableAck); }

RTCPReliableAck::RTCPReliableAck(uint32_t sequence, RTCPReliableType type) : sequence_(sequence), type_(type) {
  InitZrtc(this, kZrtcReliableAck);
  // The zero initialization supplies the three bytes after the type.
  uint8_t data[kReliableAckSize] = {};
  ByteWriter<uint32_t>::WriteBigEndian(&data[0], sequence);
  data[4] = static_cast<uint8_t>(type);
  SetData(data, sizeof(data));
}

// Unlike the reliable packet, the size must match exactly, since an acknowledgement has no
// variable part.
bool RTCPReliableAck::Parse(const App& app) {
  if (app.sub_type() != kZrtcReliableAck || app.data_size() != kReliableAckSize) return false;
  sequence_ = ByteReader<uint32_t>::ReadBigEndian(app.data());
  type_ = static_cast<RTCPReliableType>(app.data()[4]);
  SetSenderSsrc(app.sender_ssrc());
  SetData(app.data(), app.data_size());
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
