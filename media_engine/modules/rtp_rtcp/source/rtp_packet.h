// An RTP packet (RFC 3550) with header extensions in the one-byte or two-byte form (RFC 8285), kept as its
// wire bytes. Parse() validates outside input; the setters build a packet in place, in the order: fixed
// header, CSRCs, extensions, then payload and padding.

#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace webrtc {

class RtpPacket {
 public:
  using ExtensionType = RTPExtensionType;
  using ExtensionManager = RtpHeaderExtensionMap;

  // No extensions are known to a packet built without a map: HasExtension/GetExtension see nothing and
  // SetExtension fails until IdentifyExtensions() is called.
  RtpPacket();
  explicit RtpPacket(const ExtensionManager* extensions);
  RtpPacket(const ExtensionManager* extensions, size_t capacity);
  RtpPacket(const RtpPacket&);
  RtpPacket(RtpPacket&&);
  RtpPacket& operator=(const RtpPacket&);
  RtpPacket& operator=(RtpPacket&&);
  ~RtpPacket();

  // False, with the packet left empty, for anything that is not a well-formed RTP packet: shorter than the
  // fixed header, version other than 2, CSRCs, extension block or padding running past the end, an
  // extension element running past its block, a zero padding count. Extensions of unknown profiles are
  // skipped.
  bool Parse(const uint8_t* buffer, size_t size);
  bool Parse(rtc::ArrayView<const uint8_t> packet);
  // Shares the buffer instead of copying it.
  bool Parse(rtc::CopyOnWriteBuffer packet);

  // Maps extension ids of this packet to types; may be called after Parse().
  void IdentifyExtensions(const ExtensionManager& extensions);

  // Header.
  bool Marker() const { return marker_; }
  uint8_t PayloadType() const { return payload_type_; }
  uint16_t SequenceNumber() const { return sequence_number_; }
  uint32_t Timestamp() const { return timestamp_; }
  uint32_t Ssrc() const { return ssrc_; }
  std::vector<uint32_t> Csrcs() const;
  // 0 without CSRCs. A room's media server names the publishing peer in the first one.
  uint32_t FirstCsrc() const;

  size_t headers_size() const { return payload_offset_; }
  size_t payload_size() const { return payload_size_; }
  bool has_padding() const { return (data()[0] & 0x20) != 0; }
  size_t padding_size() const { return padding_size_; }
  rtc::ArrayView<const uint8_t> payload() const {
    return rtc::ArrayView<const uint8_t>(data() + payload_offset_, payload_size_);
  }
  rtc::CopyOnWriteBuffer PayloadBuffer() const { return buffer_.Slice(payload_offset_, payload_size_); }

  // The whole packet.
  rtc::CopyOnWriteBuffer Buffer() const { return buffer_; }
  size_t capacity() const { return capacity_; }
  size_t size() const { return payload_offset_ + payload_size_ + padding_size_; }
  const uint8_t* data() const { return buffer_.cdata(); }
  size_t FreeCapacity() const { return capacity() - size(); }
  size_t MaxPayloadSize() const { return capacity() - headers_size(); }

  // Fixed header, CSRCs and extensions of `packet` (and its extension map); payload and padding cleared.
  void CopyHeaderFrom(const RtpPacket& packet);

  void SetMarker(bool marker_bit);
  // Values above 127 are refused (debug check; ignored otherwise).
  void SetPayloadType(uint8_t payload_type);
  void SetSequenceNumber(uint16_t seq_no);
  void SetTimestamp(uint32_t timestamp);
  void SetSsrc(uint32_t ssrc);
  // At most 15; only before extensions or payload are added (debug check; ignored otherwise).
  void SetCsrcs(rtc::ArrayView<const uint32_t> csrcs);

  // Zeroes the values that change between the original send and any copy of it (send times, transport
  // sequence numbers, the network part of video timing), so copies protected by FEC compare equal.
  void ZeroMutableExtensions();

  // Removes the extension and rewrites the rest of the packet around it. False when it is not present.
  bool RemoveExtension(ExtensionType type);

  // Extensions.
  template <typename Extension>
  bool HasExtension() const {
    return HasExtension(Extension::kId);
  }
  bool HasExtension(ExtensionType type) const { return !FindExtension(type).empty(); }

  template <typename Extension, typename FirstValue, typename... Values>
  bool GetExtension(FirstValue first, Values... values) const {
    rtc::ArrayView<const uint8_t> raw = FindExtension(Extension::kId);
    if (raw.empty())
      return false;
    return Extension::Parse(raw, first, values...);
  }

  template <typename Extension>
  std::optional<typename Extension::value_type> GetExtension() const {
    typename Extension::value_type value{};
    if (!GetExtension<Extension>(&value))
      return std::nullopt;
    return value;
  }

  // Raw bytes of the extension, empty when absent.
  template <typename Extension>
  rtc::ArrayView<const uint8_t> GetRawExtension() const {
    return FindExtension(Extension::kId);
  }

  // Writes the extension. Refused (false, packet unchanged) when the type is not registered, the value
  // does not pass the extension's checks, an existing one has another size, or there is no room.
  template <typename Extension, typename... Values>
  bool SetExtension(const Values&... values) {
    const size_t value_size = Extension::ValueSize(values...);
    if (value_size == 0 || value_size > kMaxExtensionValueSize)
      return false;
    uint8_t scratch[kMaxExtensionValueSize];
    if (!Extension::Write(rtc::ArrayView<uint8_t>(scratch, value_size), values...))
      return false;
    rtc::ArrayView<uint8_t> buffer = AllocateExtension(Extension::kId, value_size);
    if (buffer.empty())
      return false;
    memcpy(buffer.data(), scratch, value_size);
    return true;
  }

  // Makes room for the extension, zero-filled, to be written at send time.
  template <typename Extension>
  bool ReserveExtension() {
    rtc::ArrayView<uint8_t> buffer = AllocateExtension(Extension::kId, Extension::kValueSizeBytes);
    if (buffer.empty())
      return false;
    memset(buffer.data(), 0, Extension::kValueSizeBytes);
    return true;
  }

  // Room for `size` bytes of the extension `type` (existing bytes when already present with that size).
  // Empty when refused. Extensions can be added only before the payload.
  rtc::ArrayView<uint8_t> AllocateExtension(ExtensionType type, size_t size);
  // The value bytes of `type`, empty when absent.
  rtc::ArrayView<const uint8_t> FindExtension(ExtensionType type) const;

  // Payload. Both drop padding and return nullptr (packet unchanged) when the capacity is too small.
  // SetPayloadSize keeps the bytes of the existing payload; AllocatePayload zero-fills.
  uint8_t* SetPayloadSize(size_t size_bytes);
  uint8_t* AllocatePayload(size_t size_bytes);

  // Padding of 0..255 bytes after the payload (the last byte holds the count). False when it does not fit.
  bool SetPadding(size_t padding_size);

  std::string ToString() const;

  static constexpr size_t kFixedHeaderSize = 12;
  static constexpr size_t kMaxExtensionValueSize = 255;

 private:
  struct ExtensionInfo {
    uint8_t id;
    uint8_t length;
    uint16_t offset;  // Of the value, from the start of the packet.
  };

  void Clear();
  bool ParseBuffer(const uint8_t* buffer, size_t size);
  const ExtensionInfo* FindExtensionInfo(int id) const;
  uint8_t* WriteAt(size_t offset) { return buffer_.MutableData() + offset; }
  struct Element {
    uint8_t id;
    std::vector<uint8_t> value;
  };
  // Rewrites the extension block from `elements` (none: no block), moving payload and padding behind it.
  // False, packet unchanged, when the result exceeds the capacity.
  bool RebuildExtensions(const std::vector<Element>& elements, bool two_byte);
  std::vector<Element> CurrentElements() const;
  // 0 without an extension block.
  uint16_t ExtensionProfile() const;
  bool UsesTwoByteHeader() const;

  bool marker_;
  uint8_t payload_type_;
  uint8_t padding_size_;
  uint16_t sequence_number_;
  uint32_t timestamp_;
  uint32_t ssrc_;
  size_t payload_offset_;  // Equals the header size, extensions included.
  size_t payload_size_;
  size_t capacity_;

  ExtensionManager extensions_;
  std::vector<ExtensionInfo> extension_entries_;
  size_t extensions_size_ = 0;  // Used bytes of the extension block, before its zero padding.
  rtc::CopyOnWriteBuffer buffer_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
