/*
 * Keeps an RTP packet as one run of wire bytes in a copy-on-write buffer, with the common header
 * fields, section sizes and extension positions mirrored in members. Parsing checks the raw bytes
 * first and adopts them only on success; on failure the packet is reset to an empty version 2
 * header. Setters change the member and the wire bytes together, so the two views agree. The
 * sections lie back to back, so CSRCs come first, new extensions next, then payload, then padding.
 * Extension lookups go from type to id through the registered map, then from id to a recorded
 * offset in the buffer.
 */
#include "modules/rtp_rtcp/source/rtp_packet.h"

#include <algorithm>
#include <sstream>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr size_t kDefaultPacketSize = 1500;
constexpr uint16_t kOneByteExtensionProfileId = 0xBEDE;
constexpr uint16_t kTwoByteExtensionProfileId = 0x1000;
constexpr uint16_t kTwoByteExtensionProfileMask = 0xFFF0;  // Low four bits are "appbits".
// One byte holds both id and length: the id in the high four bits, the value size minus one in the
// low four.
constexpr size_t kOneByteExtensionHeaderLength = 1;
// One byte of id, then one byte of value size. The size is stored as it is, so a value of zero
// bytes can be expressed.
constexpr size_t kTwoByteExtensionHeaderLength = 2;
// The four length bits hold size minus one, so 0 to 15 stand for 1 to 16 bytes.
constexpr size_t kOneByteExtensionMaxValueSize = 16;
constexpr uint8_t kOneByteExtensionStopId = 15;
// The CC field has four bits.
constexpr size_t kMaxCsrcs = 15;

// Rounds up to a multiple of 4, since the extension block is counted in 32-bit words: 5 gives 8,
// while 8 stays 8 and 0 stays 0.
size_t RoundUp4(size_t n) {
  return (n + 3) & ~size_t{3};
}

}  // namespace

// These definitions give the constants storage for uses by reference, such as std::max; from C++17
// on the in-class declarations already do so.
constexpr size_t RtpPacket::kFixedHeaderSize;
constexpr size_t RtpPacket::kMaxExtensionValueSize;

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            contributing source (CSRC) identifiers             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  profile (0xBEDE or 0x100X)   |           length              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  header extension elements                    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           payload                             |
// |             +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |             |               padding          | padding count  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

RtpPacket::RtpPacket() : RtpPacket(nullptr, kDefaultPacketSize) {}

RtpPacket::RtpPacket(const ExtensionManager* extensions) : RtpPacket(extensions, kDefaultPacketSize) {}

// A capacity below 12 is raised to 12, so the fixed header fits. A null map becomes an empty one;
// otherwise the map is copied and the caller's may go away.
RtpPacket::RtpPacket(const ExtensionManager* extensions, size_t capacity)
    : capacity_(std::max(capacity, kFixedHeaderSize)),
      extensions_(extensions ? *extensions : ExtensionManager()),
      buffer_(0, std::max(capacity, kFixedHeaderSize)) {
  // Sets the header fields and sizes that the initializer list leaves unset, and writes the first
  // 12 bytes.
  Clear();
}

// Copies share the wire bytes through the copy-on-write buffer until one of them is written to
// through WriteAt().
RtpPacket::RtpPacket(const RtpPacket&) = default;
RtpPacket::RtpPacket(RtpPacket&&) = default;
RtpPacket& RtpPacket::operator=(const RtpPacket&) = default;
RtpPacket& RtpPacket::operator=(RtpPacket&&) = default;
RtpPacket::~RtpPacket() = default;

// Only the map is replaced. The recorded entries hold ids, not types, so values found by an
// earlier Parse() resolve through the new map at the next lookup.
void RtpPacket::IdentifyExtensions(const ExtensionManager& extensions) {
  extensions_ = extensions;
}

bool RtpPacket::Parse(const uint8_t* buffer, size_t size) {
  if (!ParseBuffer(buffer, size)) {
    Clear();
    return false;
  }
  buffer_.SetData(buffer, size);
  // A parsed packet has no spare room: after parsing 100 bytes the capacity is 100, and anything
  // that would grow the packet is refused until something else in it shrinks.
  capacity_ = size;
  return true;
}

bool RtpPacket::Parse(rtc::ArrayView<const uint8_t> packet) {
  return Parse(packet.data(), packet.size());
}

bool RtpPacket::Parse(rtc::CopyOnWriteBuffer buffer) {
  if (!ParseBuffer(buffer.cdata(), buffer.size())) {
    Clear();
    return false;
  }
  // The size has to be read before the buffer is moved from on the next line.
  capacity_ = buffer.size();
  buffer_ = std::move(buffer);
  return true;
}

// Reads the list from the wire bytes, as it has no member of its own. There is no bounds check
// here: ParseBuffer() and SetCsrcs() make sure the buffer holds as many entries as the CC field
// says.
std::vector<uint32_t> RtpPacket::Csrcs() const {
  size_t num_csrc = data()[0] & 0x0F;
  std::vector<uint32_t> csrcs(num_csrc);
  for (size_t i = 0; i < num_csrc; ++i)
    csrcs[i] = ByteReader<uint32_t>::ReadBigEndian(&data()[kFixedHeaderSize + i * 4]);
  return csrcs;
}

uint32_t RtpPacket::FirstCsrc() const {
  if (size() < kFixedHeaderSize + 4 || (data()[0] & 0x0F) == 0) return 0;
  return ByteReader<uint32_t>::ReadBigEndian(&data()[kFixedHeaderSize]);
}

// The extension entries can be taken over unchanged because their offsets count from the packet
// start and the header bytes are copied to the same positions.
void RtpPacket::CopyHeaderFrom(const RtpPacket& packet) {
  marker_ = packet.marker_;
  payload_type_ = packet.payload_type_;
  sequence_number_ = packet.sequence_number_;
  timestamp_ = packet.timestamp_;
  ssrc_ = packet.ssrc_;
  payload_offset_ = packet.payload_offset_;
  extensions_ = packet.extensions_;
  extension_entries_ = packet.extension_entries_;
  extensions_size_ = packet.extensions_size_;
  // The capacity grows only when the copied header needs it. A 1500-byte packet stays at 1500,
  // which leaves the rest for a new payload.
  capacity_ = std::max(capacity_, packet.headers_size());
  buffer_.SetData(packet.data(), packet.headers_size());
  buffer_.EnsureCapacity(capacity_);
  WriteAt(0)[0] &= ~0x20;  // The padding bit belongs to the copied packet's padding.
  payload_size_ = 0;
  padding_size_ = 0;
}

void RtpPacket::SetMarker(bool marker_bit) {
  marker_ = marker_bit;
  // The marker shares its byte with the payload type, so only the top bit is touched.
  if (marker_)
    WriteAt(1)[0] |= 0x80;
  else
    WriteAt(1)[0] &= 0x7F;
}

void RtpPacket::SetPayloadType(uint8_t payload_type) {
  RTC_DCHECK_LE(payload_type, 0x7Fu);
  // In builds where the debug check is off, a larger value would spill into the marker bit, so it
  // is dropped here.
  if (payload_type > 0x7F)
    return;
  payload_type_ = payload_type;
  WriteAt(1)[0] = (data()[1] & 0x80) | payload_type;
}

void RtpPacket::SetSequenceNumber(uint16_t seq_no) {
  sequence_number_ = seq_no;
  ByteWriter<uint16_t>::WriteBigEndian(WriteAt(2), seq_no);
}

void RtpPacket::SetTimestamp(uint32_t timestamp) {
  timestamp_ = timestamp;
  ByteWriter<uint32_t>::WriteBigEndian(WriteAt(4), timestamp);
}

void RtpPacket::SetSsrc(uint32_t ssrc) {
  ssrc_ = ssrc;
  ByteWriter<uint32_t>::WriteBigEndian(WriteAt(8), ssrc);
}

// The list sits directly after the fixed header, and nothing behind it is moved, hence the demand
// for a bare header. Calling it again replaces the list. Two CSRCs give a header of 12 + 8 = 20
// bytes.
void RtpPacket::SetCsrcs(rtc::ArrayView<const uint32_t> csrcs) {
  const bool header_only = ExtensionProfile() == 0 && payload_size_ == 0 && padding_size_ == 0;
  RTC_DCHECK(header_only) << "CSRCs must be set before extensions and payload";
  RTC_DCHECK_LE(csrcs.size(), kMaxCsrcs);
  if (!header_only || csrcs.size() > kMaxCsrcs)
    return;
  const size_t new_size = kFixedHeaderSize + 4 * csrcs.size();
  if (new_size > capacity_)
    return;
  payload_offset_ = new_size;
  buffer_.SetSize(new_size);
  uint8_t* p = WriteAt(0);
  // The high four bits (version, padding and extension flags) are kept; only the count is
  // replaced.
  p[0] = (p[0] & 0xF0) | static_cast<uint8_t>(csrcs.size());
  for (size_t i = 0; i < csrcs.size(); ++i)
    ByteWriter<uint32_t>::WriteBigEndian(p + kFixedHeaderSize + 4 * i, csrcs[i]);
}

uint16_t RtpPacket::ExtensionProfile() const {
  if ((data()[0] & 0x10) == 0)
    return 0;
  // The block starts after the CSRC list: with two CSRCs, at byte 20.
  size_t offset = kFixedHeaderSize + 4 * (data()[0] & 0x0F);
  return ByteReader<uint16_t>::ReadBigEndian(data() + offset);
}

bool RtpPacket::UsesTwoByteHeader() const {
  // The low four bits may vary, so 0x1005 counts as two-byte just as 0x1000 does.
  return (ExtensionProfile() & kTwoByteExtensionProfileMask) == kTwoByteExtensionProfileId;
}

const RtpPacket::ExtensionInfo* RtpPacket::FindExtensionInfo(int id) const {
  for (const ExtensionInfo& info : extension_entries_) {
    if (info.id == id)
      return &info;
  }
  return nullptr;
}

// Empty both for an unregistered type and for an id missing from the packet. A two-byte element of
// zero length also reads as absent here, although FindExtensionInfo() still finds it. The view
// points into the buffer and does not outlive a change to it.
rtc::ArrayView<const uint8_t> RtpPacket::FindExtension(ExtensionType type) const {
  uint8_t id = extensions_.GetId(type);
  if (id == ExtensionManager::kInvalidId)
    return nullptr;
  const ExtensionInfo* info = FindExtensionInfo(id);
  if (info == nullptr || info->length == 0)
    return nullptr;
  return rtc::ArrayView<const uint8_t>(data() + info->offset, info->length);
}

// Values are copied out because RebuildExtensions() overwrites the very bytes that the entries
// point to.
std::vector<RtpPacket::Element> RtpPacket::CurrentElements() const {
  std::vector<Element> elements;
  elements.reserve(extension_entries_.size());
  for (const ExtensionInfo& info : extension_entries_) {
    elements.push_back(
        Element{info.id, std::vector<uint8_t>(data() + info.offset, data() + info.offset + info.length)});
  }
  return elements;
}

// Lays the block out afresh, without gaps between elements. Values of 3 and 2 bytes in one-byte
// form use 4 + 3 = 7 bytes, rounded up to 8, so the block takes 12 with its header and the length
// field says 2. In two-byte form they use 5 + 4 = 9, rounded up to 12, and the block takes 16.
bool RtpPacket::RebuildExtensions(const std::vector<Element>& elements, bool two_byte) {
  const size_t header_length = two_byte ? kTwoByteExtensionHeaderLength : kOneByteExtensionHeaderLength;
  const size_t csrcs_end = kFixedHeaderSize + 4 * (data()[0] & 0x0F);
  size_t used = 0;
  for (const Element& element : elements)
    used += header_length + element.value.size();
  const size_t block = elements.empty() ? 0 : 4 + RoundUp4(used);
  const size_t tail_size = payload_size_ + padding_size_;
  // Checked before the first write, so that a refusal leaves the packet as it was.
  if (csrcs_end + block + tail_size > capacity_)
    return false;

  // Payload and padding are set aside, since the new block may overwrite their old place and
  // resizing may move the buffer.
  std::vector<uint8_t> tail(data() + payload_offset_, data() + payload_offset_ + tail_size);
  buffer_.SetSize(csrcs_end + block + tail_size);
  uint8_t* p = WriteAt(0);
  extension_entries_.clear();
  if (elements.empty()) {
    p[0] &= ~0x10;
  } else {
    p[0] |= 0x10;
    ByteWriter<uint16_t>::WriteBigEndian(p + csrcs_end,
                                         two_byte ? kTwoByteExtensionProfileId : kOneByteExtensionProfileId);
    ByteWriter<uint16_t>::WriteBigEndian(p + csrcs_end + 2, static_cast<uint16_t>(RoundUp4(used) / 4));
    size_t pos = csrcs_end + 4;
    for (const Element& element : elements) {
      if (two_byte) {
        p[pos] = element.id;
        p[pos + 1] = static_cast<uint8_t>(element.value.size());
      } else {
        // Id 3 with a 3-byte value gives 0x32. The value must hold 1 to 16 bytes in this form.
        p[pos] = static_cast<uint8_t>((element.id << 4) | (element.value.size() - 1));
      }
      pos += header_length;
      if (!element.value.empty())
        memcpy(p + pos, element.value.data(), element.value.size());
      extension_entries_.push_back(
          ExtensionInfo{element.id, static_cast<uint8_t>(element.value.size()), static_cast<uint16_t>(pos)});
      pos += element.value.size();
    }
    // Fills up to the word boundary with zeros, which ParseBuffer() skips as padding.
    memset(p + pos, 0, csrcs_end + block - pos);
  }
  extensions_size_ = used;
  payload_offset_ = csrcs_end + block;
  if (tail_size > 0)
    memcpy(p + payload_offset_, tail.data(), tail_size);
  return true;
}

// Appends an element after the last one. In a bare packet, id 3 with 3 bytes puts 0x32 at byte 16
// and the value at 17, and the headers end at 20. Adding id 4 with 2 bytes then uses the next
// word: 0x41 at byte 20, the value at 21, one zero byte at 23, and the headers end at 24.
rtc::ArrayView<uint8_t> RtpPacket::AllocateExtension(ExtensionType type, size_t size) {
  const uint8_t id = extensions_.GetId(type);
  if (id == ExtensionManager::kInvalidId)
    return nullptr;  // Not negotiated.
  if (size == 0 || size > kMaxExtensionValueSize)
    return nullptr;
  if (const ExtensionInfo* info = FindExtensionInfo(id)) {
    // An element of the same size is reused in place, with its bytes kept. Nothing moves, so this
    // also works once a payload is present.
    if (info->length == size)
      return rtc::ArrayView<uint8_t>(WriteAt(info->offset), size);
    if (!RemoveExtension(type))
      return nullptr;
  }
  if (payload_size_ > 0 || padding_size_ > 0) {
    RTC_LOG(LS_ERROR) << "Can't add an RTP header extension after the payload, type " << static_cast<int>(type);
    return nullptr;
  }
  const uint16_t profile = ExtensionProfile();
  // The elements of a foreign profile are not understood, so nothing can be added among them.
  if (profile != 0 && profile != kOneByteExtensionProfileId && !UsesTwoByteHeader()) {
    RTC_LOG(LS_WARNING) << "Can't add an RTP header extension to a block of profile " << profile;
    return nullptr;
  }
  // The one-byte form has only four bits each for id and length, so either a high id or a value
  // above 16 bytes forces the larger header.
  const bool needs_two_byte = id > ExtensionManager::kOneByteHeaderMaxId || size > kOneByteExtensionMaxValueSize;
  bool two_byte = UsesTwoByteHeader();
  if (needs_two_byte && !two_byte) {
    if (!extensions_.ExtmapAllowMixed()) {
      RTC_LOG(LS_WARNING) << "RTP header extension id " << static_cast<int>(id) << " of size " << size
                          << " needs the two-byte header, which was not negotiated";
      return nullptr;
    }
    // One block has a single header form, so existing elements are converted before the new one is
    // added. Each grows by one byte. Without elements there is nothing to convert, and the profile
    // is written further down.
    if (!extension_entries_.empty() && !RebuildExtensions(CurrentElements(), /*two_byte=*/true))
      return nullptr;
    two_byte = true;
  }

  if (extension_entries_.empty())
    extensions_size_ = 0;
  const size_t header_length = two_byte ? kTwoByteExtensionHeaderLength : kOneByteExtensionHeaderLength;
  const size_t csrcs_end = kFixedHeaderSize + 4 * (data()[0] & 0x0F);
  const size_t new_used = extensions_size_ + header_length + size;
  const size_t new_headers_size = csrcs_end + 4 + RoundUp4(new_used);
  // Besides the capacity, the 16-bit offset in ExtensionInfo limits how far the headers may reach.
  if (new_headers_size > capacity_ || new_headers_size > 0xFFFF) {
    RTC_LOG(LS_ERROR) << "No room for RTP header extension type " << static_cast<int>(type);
    return nullptr;
  }
  buffer_.SetSize(new_headers_size);
  uint8_t* p = WriteAt(0);
  if (extension_entries_.empty()) {  // New block, or one holding nothing readable: (re)write its profile.
    p[0] |= 0x10;
    ByteWriter<uint16_t>::WriteBigEndian(p + csrcs_end,
                                         two_byte ? kTwoByteExtensionProfileId : kOneByteExtensionProfileId);
  }
  // The length counts 32-bit words and leaves out the 4-byte block header.
  ByteWriter<uint16_t>::WriteBigEndian(p + csrcs_end + 2, static_cast<uint16_t>(RoundUp4(new_used) / 4));
  size_t pos = csrcs_end + 4 + extensions_size_;
  if (two_byte) {
    p[pos] = id;
    p[pos + 1] = static_cast<uint8_t>(size);
  } else {
    p[pos] = static_cast<uint8_t>((id << 4) | (size - 1));
  }
  pos += header_length;
  // Clears the value and the filler after it, as both may hold leftover bytes.
  memset(p + pos, 0, new_headers_size - pos);
  extension_entries_.push_back(ExtensionInfo{id, static_cast<uint8_t>(size), static_cast<uint16_t>(pos)});
  extensions_size_ = new_used;
  payload_offset_ = new_headers_size;
  return rtc::ArrayView<uint8_t>(p + pos, size);
}

// Entries exist only for the one-byte and two-byte profiles, so a block of another profile is
// never rebuilt from here. The header form stays as it was, even if the remaining elements would
// fit the smaller one. Removing the last element drops the whole block and its flag bit.
bool RtpPacket::RemoveExtension(ExtensionType type) {
  const uint8_t id = extensions_.GetId(type);
  if (id == ExtensionManager::kInvalidId || FindExtensionInfo(id) == nullptr)
    return false;
  std::vector<Element> elements = CurrentElements();
  elements.erase(std::remove_if(elements.begin(), elements.end(), [id](const Element& e) { return e.id == id; }),
                 elements.end());
  return RebuildExtensions(elements, UsesTwoByteHeader());
}

void RtpPacket::ZeroMutableExtensions() {
  for (const ExtensionInfo& info : extension_entries_) {
    // The type comes from the current map, so the result depends on the extensions registered for
    // this packet. Values are blanked in place, and no size or offset changes.
    switch (extensions_.GetType(info.id)) {
      case kRtpExtensionTransmissionTimeOffset:
      case kRtpExtensionAbsoluteSendTime:
      case kRtpExtensionTransportSequenceNumber:
      case kRtpExtensionTransportSequenceNumber02:
      case kRtpExtensionPtpTimeStamp:  // filled per send; a FEC copy carries none
        memset(WriteAt(info.offset), 0, info.length);
        break;
      case kRtpExtensionVideoTiming: {
        // Flags and encoder times stay; the pacer and network timestamps (bytes 7..12) change in flight.
        constexpr size_t kFirstMutable = 7;
        constexpr size_t kMutableEnd = 13;
        // A shorter value does not hold all of these timestamps and is left alone.
        if (info.length >= kMutableEnd)
          memset(WriteAt(info.offset + kFirstMutable), 0, kMutableEnd - kFirstMutable);
        break;
      }
      default:
        break;
    }
  }
}

// Bytes beyond the previous payload are not initialized, so the caller has to fill them. The
// returned pointer leads into the buffer and is good only until the buffer is next resized or
// reallocated.
uint8_t* RtpPacket::SetPayloadSize(size_t size_bytes) {
  if (payload_offset_ + size_bytes > capacity_) {
    RTC_LOG(LS_WARNING) << "RTP payload of " << size_bytes << " bytes does not fit the packet";
    return nullptr;
  }
  padding_size_ = 0;
  payload_size_ = size_bytes;
  buffer_.SetSize(payload_offset_ + payload_size_);
  uint8_t* p = WriteAt(0);
  // The padding has just been dropped; with the flag still set, a receiver would take the last
  // payload byte for a padding count.
  p[0] &= ~0x20;
  return p + payload_offset_;
}

// A size of 0 gives a non-null pointer with nothing to write to, so null still means refusal.
uint8_t* RtpPacket::AllocatePayload(size_t size_bytes) {
  uint8_t* payload = SetPayloadSize(size_bytes);
  if (payload != nullptr && size_bytes > 0)
    memset(payload, 0, size_bytes);
  return payload;
}

// Replaces any earlier padding, and 0 removes it. The count must fit in one byte, hence the limit
// of 255. Padding of 4 is written as 0, 0, 0, 4: the count includes its own byte.
bool RtpPacket::SetPadding(size_t padding_size) {
  if (padding_size > 255 || payload_offset_ + payload_size_ + padding_size > capacity_) {
    RTC_LOG(LS_WARNING) << "Can't add " << padding_size << " bytes of RTP padding";
    return false;
  }
  padding_size_ = static_cast<uint8_t>(padding_size);
  // size() already includes the new padding, because padding_size_ was set just before.
  buffer_.SetSize(size());
  uint8_t* p = WriteAt(0);
  if (padding_size_ > 0) {
    size_t padding_offset = payload_offset_ + payload_size_;
    memset(p + padding_offset, 0, padding_size_ - 1);
    p[padding_offset + padding_size_ - 1] = padding_size_;
    p[0] |= 0x20;
  } else {
    p[0] &= ~0x20;
  }
  return true;
}

// Resets content only. The extension map and the capacity stay, so the packet can be built again
// under the same limits.
void RtpPacket::Clear() {
  marker_ = false;
  payload_type_ = 0;
  sequence_number_ = 0;
  timestamp_ = 0;
  ssrc_ = 0;
  payload_offset_ = kFixedHeaderSize;
  payload_size_ = 0;
  padding_size_ = 0;
  extension_entries_.clear();
  extensions_size_ = 0;
  capacity_ = std::max(capacity_, kFixedHeaderSize);
  static constexpr uint8_t kEmptyHeader[kFixedHeaderSize] = {0x80};  // Version 2, all else zero.
  buffer_.SetData(kEmptyHeader, kFixedHeaderSize);
  // Reserves the full capacity up front, so that later growth within it need not reallocate.
  buffer_.EnsureCapacity(capacity_);
}

// Checks each section against the bytes that are left before reading it, and gathers results in
// locals. Members are assigned only after the last check. The bytes are not stored here; the
// Parse() overloads do that.
bool RtpPacket::ParseBuffer(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size < kFixedHeaderSize)
    return false;
  const uint8_t version = buffer[0] >> 6;
  if (version != 2)
    return false;
  const bool has_padding = (buffer[0] & 0x20) != 0;
  const bool has_extension = (buffer[0] & 0x10) != 0;
  const size_t number_of_csrcs = buffer[0] & 0x0F;
  size_t payload_offset = kFixedHeaderSize + number_of_csrcs * 4;
  if (size < payload_offset)
    return false;

  std::vector<ExtensionInfo> entries;
  size_t extensions_size = 0;
  if (has_extension) {
    // RFC 3550 section 5.3.1: a 4-byte header, then `length` 32-bit words.
    if (payload_offset + 4 > size)
      return false;
    const uint16_t profile = ByteReader<uint16_t>::ReadBigEndian(&buffer[payload_offset]);
    // The length is in words and may be 0: a value of 2 means 8 bytes after the block header.
    const size_t block_length = 4 * ByteReader<uint16_t>::ReadBigEndian(&buffer[payload_offset + 2]);
    const size_t block_offset = payload_offset + 4;
    if (block_offset + block_length > size)
      return false;
    const bool one_byte = profile == kOneByteExtensionProfileId;
    const bool two_byte = (profile & kTwoByteExtensionProfileMask) == kTwoByteExtensionProfileId;
    // For other profiles the block is stepped over as a whole and no entries are recorded.
    if (one_byte || two_byte) {
      const size_t header_length = one_byte ? kOneByteExtensionHeaderLength : kTwoByteExtensionHeaderLength;
      size_t pos = 0;
      while (pos < block_length) {
        const uint8_t first = buffer[block_offset + pos];
        if (first == 0) {  // Padding between elements.
          ++pos;
          continue;
        }
        uint8_t id;
        size_t length;
        if (one_byte) {
          id = first >> 4;
          // The stored value is one less than the size, so 0x32 is id 3 with 3 bytes.
          length = (first & 0x0F) + 1;
          if (id == kOneByteExtensionStopId)  // Reserved: the rest of the block is not to be read.
            break;
        } else {
          // The length byte must lie inside the block as well, or the read below would take a byte
          // from behind it.
          if (pos + header_length > block_length)
            return false;
          id = first;
          length = buffer[block_offset + pos + 1];
        }
        const size_t value_offset = block_offset + pos + header_length;
        // The second condition keeps the offset within the 16 bits that ExtensionInfo has for it.
        if (pos + header_length + length > block_length || value_offset > 0xFFFF) {
          RTC_LOG(LS_WARNING) << "RTP header extension id " << static_cast<int>(id)
                              << " runs past the extension block";
          return false;
        }
        bool duplicate = false;
        for (const ExtensionInfo& info : entries)
          duplicate |= info.id == id;
        if (!duplicate) {  // The first occurrence counts.
          entries.push_back(
              ExtensionInfo{id, static_cast<uint8_t>(length), static_cast<uint16_t>(value_offset)});
        }
        pos += header_length + length;
        // Marks the end of the last element, not of the block, so trailing zeros are left out and
        // AllocateExtension() can use that space. Elements at bytes 0 to 2 and 4 to 5 of an 8-byte
        // block give 6. Repeated ids count too, as their bytes are still there.
        extensions_size = pos;
      }
    }
    payload_offset = block_offset + block_length;
  }

  size_t payload_size = size - payload_offset;
  size_t padding_size = 0;
  if (has_padding) {
    // With nothing after the headers, the last byte would be a header byte, not a padding count.
    if (payload_size == 0)
      return false;
    padding_size = buffer[size - 1];
    // Padding may fill everything after the headers, which leaves an empty payload. In a 100-byte
    // packet with 12 bytes of headers and a count of 4, the payload is 88 - 4 = 84 bytes.
    if (padding_size == 0 || padding_size > payload_size)
      return false;
    payload_size -= padding_size;
  }

  marker_ = (buffer[1] & 0x80) != 0;
  payload_type_ = buffer[1] & 0x7F;
  sequence_number_ = ByteReader<uint16_t>::ReadBigEndian(&buffer[2]);
  timestamp_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[4]);
  ssrc_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[8]);
  payload_offset_ = payload_offset;
  payload_size_ = payload_size;
  padding_size_ = static_cast<uint8_t>(padding_size);
  extension_entries_ = std::move(entries);
  extensions_size_ = extensions_size;
  return true;
}

std::string RtpPacket::ToString() const {
  std::ostringstream ss;
  // The uint8_t fields are cast to int because a stream would print them as characters.
  ss << "{payload_type=" << static_cast<int>(payload_type_) << ", marker=" << marker_
     << ", sequence_number=" << sequence_number_ << ", padding_size=" << static_cast<int>(padding_size_)
     << ", timestamp=" << timestamp_ << ", ssrc=" << ssrc_ << ", payload_offset=" << payload_offset_
     << ", payload_size=" << payload_size_ << ", total_size=" << size() << "}";
  return ss.str();
}

}  // namespace webrtc
