/*
 * Parses, builds, signs and checks STUN messages, with the extra attribute types ICE uses.
 * StunMessage::Read takes the header, asks GetAttributeValueType which kind of value each
 * attribute number carries, lets that attribute class decode its own bytes, and stores the result
 * through AddAttribute; Write runs the same path in reverse. The message keeps a running body
 * length next to its attribute list, and both must change together. Integrity and fingerprint are
 * computed over the serialized bytes, so they go in last, integrity before fingerprint. The two
 * Validate functions work on raw received bytes and need no parsed message.
 */
#include "p2p/base/stun.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "rtc_base/logging.h"

namespace cricket {

const char STUN_ERROR_REASON_TRY_ALTERNATE_SERVER[] = "Try Alternate Server";
const char STUN_ERROR_REASON_BAD_REQUEST[] = "Bad Request";
const char STUN_ERROR_REASON_UNAUTHORIZED[] = "Unauthorized";
const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[] = "Unknown Attribute";
const char STUN_ERROR_REASON_STALE_CREDENTIALS[] = "Stale Credentials";
const char STUN_ERROR_REASON_ROLE_CONFLICT[] = "Role Conflict";
const char STUN_ERROR_REASON_SERVER_ERROR[] = "Server Error";

namespace {

// Twelve id bytes plus the four that hold the magic cookie in newer messages, so both forms have a
// header of the same size.
constexpr size_t kLegacyTransactionIdLength = 16;

// Rounds up to the 4-byte boundary on which attributes start: 5 gives 8, 4 stays 4, 0 stays 0.
size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Walks the attributes of raw message bytes; false when the header or an attribute length is inconsistent.
template <typename F>
bool ForEachRawAttribute(const char* data, size_t size, F&& f) {
  // The callback gets the attribute's offset, type and unpadded length, and returns false to stop
  // the walk.
  if (data == nullptr || size < kStunHeaderSize || size % 4 != 0) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  // The length field leaves out the header, so a bare header carries 0. Being 16 bits wide, it
  // also rules out buffers with a body over 65535 bytes.
  if (Get16(p + 2) != size - kStunHeaderSize) return false;
  size_t pos = kStunHeaderSize;
  while (pos + kStunAttributeHeaderSize <= size) {
    uint16_t type = Get16(p + pos);
    uint16_t len = Get16(p + pos + 2);
    // Padding must be inside the buffer too: a value of 5 bytes needs 4 + 8 = 12 bytes from pos.
    // Checking before the callback lets it read the whole value.
    if (pos + kStunAttributeHeaderSize + Padded(len) > size) return false;
    // An early stop counts as success, and the attributes after that point have not been checked.
    if (!f(pos, type, len)) return true;
    pos += kStunAttributeHeaderSize + Padded(len);
  }
  return pos == size;
}

// The table is filled by the initializer of a function-local static, which C++ runs once even with
// concurrent callers. The array is static as well, so the returned pointer stays valid.
const uint32_t* CrcTable() {
  static const auto* table = [] {
    static uint32_t t[256];
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Bit-by-bit division by the reflected CRC-32 polynomial, lowest bit first, which is why the
      // lookup in ComputeStunCrc32 shifts right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// HMAC-SHA1 in one call; out must have room for 20 bytes and is meaningful only when the result is
// true.
bool Hmac(const char* key, size_t keylen, const uint8_t* data, size_t size, uint8_t out[20]) {
  unsigned int out_len = 0;
  const unsigned char* r = HMAC(EVP_sha1(), key, static_cast<int>(keylen), data, size, out, &out_len);
  return r != nullptr && out_len == kStunMessageIntegritySize;
}

}  // namespace

// Common CRC-32 with inverted start and end values: the text "123456789" gives 0xCBF43926 and
// empty input gives 0. The fingerprint XOR is left to the callers, so the result is not yet a
// FINGERPRINT value.
uint32_t ComputeStunCrc32(const char* data, size_t size) {
  const uint32_t* t = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---- attributes ----

std::unique_ptr<StunAttribute> StunAttribute::Create(StunAttributeValueType value_type, uint16_t type,
                                                     uint16_t length) {
  // The integer kinds ignore the given length and keep their fixed size; StunMessage::Read later
  // compares that size with the length received. An unknown kind gives null, which callers must
  // handle.
  switch (value_type) {
    case STUN_VALUE_ADDRESS:
      return std::make_unique<StunAddressAttribute>(type, length);
    case STUN_VALUE_XOR_ADDRESS:
      return std::make_unique<StunXorAddressAttribute>(type, length);
    case STUN_VALUE_UINT32:
      return std::make_unique<StunUInt32Attribute>(type);
    case STUN_VALUE_UINT64:
      return std::make_unique<StunUInt64Attribute>(type);
    case STUN_VALUE_BYTE_STRING:
      return std::make_unique<StunByteStringAttribute>(type, length);
    case STUN_VALUE_ERROR_CODE:
      return std::make_unique<StunErrorCodeAttribute>(type, length);
    case STUN_VALUE_UINT16_LIST:
      return std::make_unique<StunUInt16ListAttribute>(type, length);
    case STUN_VALUE_UNKNOWN:
      break;
  }
  return nullptr;
}

// Starts with length 0 and no address. SetAddress must run before the attribute joins a message,
// because Write fails without an IP family and the message counts the length when it is added.
std::unique_ptr<StunAddressAttribute> StunAttribute::CreateAddress(uint16_t type) {
  return std::make_unique<StunAddressAttribute>(type, 0);
}
std::unique_ptr<StunXorAddressAttribute> StunAttribute::CreateXorAddress(uint16_t type) {
  return std::make_unique<StunXorAddressAttribute>(type, 0);
}
std::unique_ptr<StunUInt32Attribute> StunAttribute::CreateUInt32(uint16_t type) {
  return std::make_unique<StunUInt32Attribute>(type);
}
std::unique_ptr<StunUInt64Attribute> StunAttribute::CreateUInt64(uint16_t type) {
  return std::make_unique<StunUInt64Attribute>(type);
}
std::unique_ptr<StunByteStringAttribute> StunAttribute::CreateByteString(uint16_t type) {
  return std::make_unique<StunByteStringAttribute>(type);
}
std::unique_ptr<StunUInt16ListAttribute> StunAttribute::CreateUInt16ListAttribute(uint16_t type) {
  return std::make_unique<StunUInt16ListAttribute>(type, 0);
}
std::unique_ptr<StunErrorCodeAttribute> StunAttribute::CreateErrorCode() {
  // The length starts at kMinSize, not 0, because the reserved bytes, class and number are written
  // even when the reason is empty.
  return std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, StunErrorCodeAttribute::kMinSize);
}
std::unique_ptr<StunUInt16ListAttribute> StunAttribute::CreateUnknownAttributes() {
  return std::make_unique<StunUInt16ListAttribute>(STUN_ATTR_UNKNOWN_ATTRIBUTES, 0);
}

StunAddressAttribute::StunAddressAttribute(uint16_t type, const rtc::SocketAddress& addr)
    : StunAttribute(type, 0) {
  SetAddress(addr);
}
StunAddressAttribute::StunAddressAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

// Derived from the stored address on each call, so it can't drift from it. An address that is
// neither IPv4 nor IPv6 gives STUN_ADDRESS_UNDEF, which makes Write fail.
StunAddressFamily StunAddressAttribute::family() const {
  switch (address_.ipaddr().family()) {
    case AF_INET:
      return STUN_ADDRESS_IPV4;
    case AF_INET6:
      return STUN_ADDRESS_IPV6;
  }
  return STUN_ADDRESS_UNDEF;
}

// Switching between IPv4 and IPv6 changes the encoded size, so the length is set again here: 4
// leading bytes plus 4 or 16 address bytes.
void StunAddressAttribute::SetAddress(const rtc::SocketAddress& addr) {
  address_ = addr;
  switch (family()) {
    case STUN_ADDRESS_IPV4:
      SetLength(kV4Size);
      break;
    case STUN_ADDRESS_IPV6:
      SetLength(kV6Size);
      break;
    default:
      SetLength(0);
  }
}

bool StunAddressAttribute::Read(rtc::ByteBufferReader* buf) {
  uint8_t reserved, family;
  uint16_t port;
  if (!buf->ReadUInt8(&reserved) || !buf->ReadUInt8(&family) || !buf->ReadUInt16(&port)) return false;
  if (family == STUN_ADDRESS_IPV4) {
    // The declared length must match the family byte; otherwise a value marked IPv4 but sized for
    // IPv6 would leave bytes unread.
    if (length() != kV4Size) return false;
    in_addr v4;
    // The address bytes are already in network order, as in_addr expects, so they are copied
    // without swapping. The port goes through ReadUInt16, which does convert.
    if (!buf->ReadBytes(reinterpret_cast<char*>(&v4), sizeof(v4))) return false;
    address_ = rtc::SocketAddress(rtc::IPAddress(v4), port);
  } else if (family == STUN_ADDRESS_IPV6) {
    if (length() != kV6Size) return false;
    in6_addr v6;
    if (!buf->ReadBytes(reinterpret_cast<char*>(&v6), sizeof(v6))) return false;
    address_ = rtc::SocketAddress(rtc::IPAddress(v6), port);
  } else {
    return false;
  }
  return true;
}

bool StunAddressAttribute::Write(rtc::ByteBufferWriter* buf) const {
  StunAddressFamily f = family();
  if (f == STUN_ADDRESS_UNDEF) return false;
  buf->WriteUInt8(0);
  buf->WriteUInt8(f);
  buf->WriteUInt16(address_.port());
  if (f == STUN_ADDRESS_IPV4) {
    in_addr v4 = address_.ipaddr().ipv4_address();
    buf->WriteBytes(reinterpret_cast<const char*>(&v4), sizeof(v4));
  } else {
    in6_addr v6 = address_.ipaddr().ipv6_address();
    buf->WriteBytes(reinterpret_cast<const char*>(&v6), sizeof(v6));
  }
  return true;
}

StunXorAddressAttribute::StunXorAddressAttribute(uint16_t type, const rtc::SocketAddress& addr)
    : StunAddressAttribute(type, addr) {}
StunXorAddressAttribute::StunXorAddressAttribute(uint16_t type, uint16_t length)
    : StunAddressAttribute(type, length) {}

// XOR undoes itself, so Read and Write share this function. IPv4 mixes in only the cookie; IPv6
// uses a 16-byte key of cookie followed by transaction id, so transaction_id_ has to be the
// message's id before either call.
rtc::IPAddress StunXorAddressAttribute::Xored(const rtc::IPAddress& ip) const {
  if (ip.family() == AF_INET) {
    in_addr v4 = ip.ipv4_address();
    // s_addr is held in network order, so the cookie is converted to match before the XOR.
    v4.s_addr ^= htonl(kStunMagicCookie);
    return rtc::IPAddress(v4);
  }
  if (ip.family() == AF_INET6) {
    in6_addr v6 = ip.ipv6_address();
    uint8_t key[16];
    uint32_t cookie = htonl(kStunMagicCookie);
    std::memcpy(key, &cookie, 4);
    // Without a 12-byte transaction id (legacy message) only the cookie part is mixed in.
    std::memset(key + 4, 0, 12);
    if (transaction_id_.size() == kStunTransactionIdLength) std::memcpy(key + 4, transaction_id_.data(), 12);
    for (int i = 0; i < 16; ++i) v6.s6_addr[i] ^= key[i];
    return rtc::IPAddress(v6);
  }
  return rtc::IPAddress();
}

bool StunXorAddressAttribute::Read(rtc::ByteBufferReader* buf) {
  // After the base class has read the value, address_ still holds the masked form; the next lines
  // replace it with the real address, which is what the rest of the code works with.
  if (!StunAddressAttribute::Read(buf)) return false;
  // The port is masked with the upper half of the cookie. With the standard cookie 0x2112A442,
  // port 3478 (0x0D96) travels as 0x2C84, and the same XOR brings it back.
  uint16_t port = address_.port() ^ static_cast<uint16_t>(kStunMagicCookie >> 16);
  address_ = rtc::SocketAddress(Xored(address_.ipaddr()), port);
  return true;
}

bool StunXorAddressAttribute::Write(rtc::ByteBufferWriter* buf) const {
  StunAddressFamily f = family();
  if (f == STUN_ADDRESS_UNDEF) return false;
  // Masks a copy, leaving address_ decoded, so the message can be written more than once;
  // computing an integrity value already writes it.
  rtc::IPAddress x = Xored(address_.ipaddr());
  buf->WriteUInt8(0);
  buf->WriteUInt8(f);
  buf->WriteUInt16(address_.port() ^ static_cast<uint16_t>(kStunMagicCookie >> 16));
  if (f == STUN_ADDRESS_IPV4) {
    in_addr v4 = x.ipv4_address();
    buf->WriteBytes(reinterpret_cast<const char*>(&v4), sizeof(v4));
  } else {
    in6_addr v6 = x.ipv6_address();
    buf->WriteBytes(reinterpret_cast<const char*>(&v6), sizeof(v6));
  }
  return true;
}

StunUInt32Attribute::StunUInt32Attribute(uint16_t type, uint32_t value) : StunAttribute(type, kSize), bits_(value) {}
StunUInt32Attribute::StunUInt32Attribute(uint16_t type) : StunAttribute(type, kSize), bits_(0) {}
// Index 0 is the lowest bit. The range test comes first because shifting a 32-bit value by 32 or
// more is undefined in C++.
bool StunUInt32Attribute::GetBit(size_t index) const { return index < 32 && ((bits_ >> index) & 1); }
void StunUInt32Attribute::SetBit(size_t index, bool value) {
  if (index >= 32) return;
  // Clears the bit first so that false works too: with bits_ 0b101, SetBit(2, false) leaves 0b001.
  bits_ &= ~(1u << index);
  bits_ |= (value ? 1u : 0u) << index;
}
bool StunUInt32Attribute::Read(rtc::ByteBufferReader* buf) {
  // Expects a reader that holds this value alone, as StunMessage::Read provides; a reader over the
  // remaining message would fail the size test.
  return buf->Length() == kSize && buf->ReadUInt32(&bits_);
}
bool StunUInt32Attribute::Write(rtc::ByteBufferWriter* buf) const {
  buf->WriteUInt32(bits_);
  return true;
}

StunUInt64Attribute::StunUInt64Attribute(uint16_t type, uint64_t value) : StunAttribute(type, kSize), bits_(value) {}
StunUInt64Attribute::StunUInt64Attribute(uint16_t type) : StunAttribute(type, kSize), bits_(0) {}
bool StunUInt64Attribute::Read(rtc::ByteBufferReader* buf) {
  return buf->Length() == kSize && buf->ReadUInt64(&bits_);
}
bool StunUInt64Attribute::Write(rtc::ByteBufferWriter* buf) const {
  buf->WriteUInt64(bits_);
  return true;
}

StunByteStringAttribute::StunByteStringAttribute(uint16_t type) : StunAttribute(type, 0) {}
StunByteStringAttribute::StunByteStringAttribute(uint16_t type, const std::string& str) : StunAttribute(type, 0) {
  CopyBytes(str.data(), str.size());
}
StunByteStringAttribute::StunByteStringAttribute(uint16_t type, const void* bytes, size_t length)
    : StunAttribute(type, 0) {
  CopyBytes(bytes, length);
}
StunByteStringAttribute::StunByteStringAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

// Needs a non-null, zero-terminated string and stops at the first zero byte; use the overload with
// a length for binary data such as a MAC.
void StunByteStringAttribute::CopyBytes(const char* bytes) { CopyBytes(bytes, std::strlen(bytes)); }
void StunByteStringAttribute::CopyBytes(const void* bytes, size_t length) {
  // A value longer than an attribute can carry is cut at the 16-bit limit of the length field.
  if (length > 0xFFFF) length = 0xFFFF;
  bytes_.assign(static_cast<const char*>(bytes), length);
  SetLength(static_cast<uint16_t>(length));
}
uint8_t StunByteStringAttribute::GetByte(size_t index) const {
  return index < bytes_.size() ? static_cast<uint8_t>(bytes_[index]) : 0;
}
// Changes existing bytes only; an index past the end is ignored rather than growing the value, so
// the length stays correct.
void StunByteStringAttribute::SetByte(size_t index, uint8_t value) {
  if (index < bytes_.size()) bytes_[index] = static_cast<char>(value);
}
bool StunByteStringAttribute::Read(rtc::ByteBufferReader* buf) {
  return buf->ReadString(&bytes_, length());
}
bool StunByteStringAttribute::Write(rtc::ByteBufferWriter* buf) const {
  buf->WriteString(bytes_);
  return true;
}

StunErrorCodeAttribute::StunErrorCodeAttribute(uint16_t type, int code, const std::string& reason)
    : StunAttribute(type, kMinSize) {
  SetCode(code);
  SetReason(reason);
}
StunErrorCodeAttribute::StunErrorCodeAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

// Splits the code into hundreds and remainder as the wire format has it: 487 becomes class 4 and
// number 87. The class has three bits, so hundreds above 7 do not fit.
void StunErrorCodeAttribute::SetCode(int code) {
  class_ = static_cast<uint8_t>((code / 100) & 0x7);
  number_ = static_cast<uint8_t>(code % 100);
}
void StunErrorCodeAttribute::SetReason(const std::string& reason) {
  // The reason is cut so that it and the fixed part together still fit the 16-bit length.
  reason_ = reason.substr(0, 0xFFFF - kMinSize);
  SetLength(static_cast<uint16_t>(kMinSize + reason_.size()));
}
bool StunErrorCodeAttribute::Read(rtc::ByteBufferReader* buf) {
  if (length() < kMinSize) return false;
  uint16_t reserved;
  if (!buf->ReadUInt16(&reserved) || !buf->ReadUInt8(&class_) || !buf->ReadUInt8(&number_)) return false;
  // The upper five bits of this byte are reserved, so whatever the sender put there is dropped.
  class_ &= 0x7;
  return buf->ReadString(&reason_, length() - kMinSize);
}
bool StunErrorCodeAttribute::Write(rtc::ByteBufferWriter* buf) const {
  buf->WriteUInt16(0);
  buf->WriteUInt8(class_);
  buf->WriteUInt8(number_);
  buf->WriteString(reason_);
  return true;
}

StunUInt16ListAttribute::StunUInt16ListAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}
void StunUInt16ListAttribute::AddType(uint16_t value) {
  // Stops at 32767 entries, whose 65534 bytes are the most 2-byte entries a 16-bit length can
  // describe; further types are dropped silently.
  if (attr_types_.size() >= 0xFFFF / 2) return;
  attr_types_.push_back(value);
  SetLength(static_cast<uint16_t>(attr_types_.size() * 2));
}
bool StunUInt16ListAttribute::Read(rtc::ByteBufferReader* buf) {
  // Each entry takes two bytes, so an odd length can't be a list.
  if (length() % 2 != 0) return false;
  attr_types_.clear();
  for (size_t i = 0; i < length() / 2; ++i) {
    uint16_t v;
    if (!buf->ReadUInt16(&v)) return false;
    attr_types_.push_back(v);
  }
  return true;
}
bool StunUInt16ListAttribute::Write(rtc::ByteBufferWriter* buf) const {
  for (uint16_t v : attr_types_) buf->WriteUInt16(v);
  return true;
}

// ---- message ----

StunMessage::StunMessage() : transaction_id_(kStunTransactionIdLength, '0') {}
StunMessage::~StunMessage() = default;

// The id size alone tells the two formats apart; Write uses this to decide whether a separate
// cookie goes out.
bool StunMessage::IsLegacy() const { return transaction_id_.size() == kLegacyTransactionIdLength; }

// A wrong size leaves the old id in place. Set the id before adding integrity or fingerprint: both
// cover the id bytes and are not recomputed here.
bool StunMessage::SetTransactionID(const std::string& id) {
  if (id.size() != kStunTransactionIdLength && id.size() != kLegacyTransactionIdLength) return false;
  transaction_id_ = id;
  // XOR addresses keep their own copy of the id as part of the IPv6 mask. Without this update, one
  // added earlier would be written with the old id and decode to a wrong address at the receiver.
  for (auto& a : attrs_) {
    if (a->value_type() == STUN_VALUE_XOR_ADDRESS) static_cast<StunXorAddressAttribute*>(a.get())->SetTransactionId(id);
  }
  return true;
}

// With several attributes of one type the first added is returned, whereas RemoveAttribute takes
// the last. The pointer still belongs to the message and dies with the attribute.
const StunAttribute* StunMessage::GetAttribute(int type) const {
  for (const auto& a : attrs_) {
    if (a->type() == type) return a.get();
  }
  return nullptr;
}

// Checks the value kind before the static_cast, so asking for a type through the wrong getter
// gives null instead of a misread object.
template <typename T>
static const T* As(const StunAttribute* a, StunAttributeValueType vt) {
  return (a && a->value_type() == vt) ? static_cast<const T*>(a) : nullptr;
}

const StunAddressAttribute* StunMessage::GetAddress(int type) const {
  const StunAttribute* a = GetAttribute(type);
  // Reading a XOR address as a plain one is fine: the value is kept decoded.
  if (a && (a->value_type() == STUN_VALUE_ADDRESS || a->value_type() == STUN_VALUE_XOR_ADDRESS))
    return static_cast<const StunAddressAttribute*>(a);
  return nullptr;
}
const StunXorAddressAttribute* StunMessage::GetXorAddress(int type) const {
  return As<StunXorAddressAttribute>(GetAttribute(type), STUN_VALUE_XOR_ADDRESS);
}
const StunUInt32Attribute* StunMessage::GetUInt32(int type) const {
  return As<StunUInt32Attribute>(GetAttribute(type), STUN_VALUE_UINT32);
}
const StunUInt64Attribute* StunMessage::GetUInt64(int type) const {
  return As<StunUInt64Attribute>(GetAttribute(type), STUN_VALUE_UINT64);
}
const StunByteStringAttribute* StunMessage::GetByteString(int type) const {
  return As<StunByteStringAttribute>(GetAttribute(type), STUN_VALUE_BYTE_STRING);
}
const StunUInt16ListAttribute* StunMessage::GetUInt16List(int type) const {
  return As<StunUInt16ListAttribute>(GetAttribute(type), STUN_VALUE_UINT16_LIST);
}
const StunErrorCodeAttribute* StunMessage::GetErrorCode() const {
  return As<StunErrorCodeAttribute>(GetAttribute(STUN_ATTR_ERROR_CODE), STUN_VALUE_ERROR_CODE);
}
int StunMessage::GetErrorCodeValue(int default_value) const {
  const StunErrorCodeAttribute* e = GetErrorCode();
  return e ? e->code() : default_value;
}
const StunUInt16ListAttribute* StunMessage::GetUnknownAttributes() const {
  return GetUInt16List(STUN_ATTR_UNKNOWN_ATTRIBUTES);
}

// Takes ownership; null is ignored. The value should be final by now, since its length is counted
// here and later changes to the attribute do not reach length_.
void StunMessage::AddAttribute(std::unique_ptr<StunAttribute> attr) {
  if (!attr) return;
  // The id is handed over here, so callers creating a XOR address need not know it.
  if (attr->value_type() == STUN_VALUE_XOR_ADDRESS)
    static_cast<StunXorAddressAttribute*>(attr.get())->SetTransactionId(transaction_id_);
  // Counts type, length and padded value: a 9-byte USERNAME adds 4 + 12 = 16.
  length_ += kStunAttributeHeaderSize + Padded(attr->length());
  attrs_.push_back(std::move(attr));
}

std::unique_ptr<StunAttribute> StunMessage::RemoveAttribute(int type) {
  // Searches from the back, so a failed AddIntegrityOrFingerprint removes exactly the attribute it
  // has just appended.
  for (auto it = attrs_.rbegin(); it != attrs_.rend(); ++it) {
    if ((*it)->type() == type) {
      std::unique_ptr<StunAttribute> out = std::move(*it);
      // A reverse iterator's base() points one element past the one it refers to, so it is
      // advanced first to erase the right slot.
      attrs_.erase(std::next(it).base());
      length_ -= kStunAttributeHeaderSize + Padded(out->length());
      return out;
    }
  }
  return nullptr;
}

void StunMessage::ClearAttributes() {
  attrs_.clear();
  length_ = 0;
}

bool StunMessage::AddMessageIntegrity(const std::string& password) {
  return AddMessageIntegrity(password.data(), password.size());
}

bool StunMessage::AddMessageIntegrity(const char* key, size_t keylen) {
  // The fingerprint has to be last and covers the integrity value, so integrity can't be added
  // once a fingerprint is present.
  if (GetAttribute(STUN_ATTR_MESSAGE_INTEGRITY) || GetAttribute(STUN_ATTR_FINGERPRINT)) return false;
  // The 20 zero bytes hold the place of the MAC, so the header length already counts the attribute
  // when the hash is taken.
  auto attr = std::make_unique<StunByteStringAttribute>(STUN_ATTR_MESSAGE_INTEGRITY, std::string(20, '\0'));
  return AddIntegrityOrFingerprint(std::move(attr), false, key, keylen);
}

bool StunMessage::AddFingerprint() {
  if (GetAttribute(STUN_ATTR_FINGERPRINT)) return false;
  return AddIntegrityOrFingerprint(std::make_unique<StunUInt32Attribute>(STUN_ATTR_FINGERPRINT, 0), true, nullptr,
                                   0);
}

bool StunMessage::AddIntegrityOrFingerprint(std::unique_ptr<StunAttribute> attr, bool fingerprint, const char* key,
                                            size_t keylen) {
  // Ownership moves into the list, but the object itself stays where it is, so raw remains usable
  // until RemoveAttribute drops it.
  StunAttribute* raw = attr.get();
  AddAttribute(std::move(attr));
  rtc::ByteBufferWriter buf;
  if (!Write(&buf)) {
    RemoveAttribute(raw->type());
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(buf.Data());
  // Hashes everything before the new attribute, while the header length already includes it. For a
  // message without attributes, integrity makes 44 bytes, of which 44 - 4 - 20 = 20 are covered
  // with a length field of 24. A fingerprint added next makes 52 bytes and covers 52 - 4 - 4 = 44.
  // Both sizes are multiples of 4, so no padding enters the sum.
  size_t covered = buf.Length() - kStunAttributeHeaderSize - raw->length();
  if (fingerprint) {
    uint32_t crc = ComputeStunCrc32(buf.Data(), covered) ^ kStunFingerprintXorValue;
    static_cast<StunUInt32Attribute*>(raw)->SetValue(crc);
    return true;
  }
  uint8_t mac[kStunMessageIntegritySize];
  if (!Hmac(key, keylen, data, covered, mac)) {
    RemoveAttribute(raw->type());
    return false;
  }
  // The MAC has the same size as the zeros it replaces, so the message's length_ remains right.
  static_cast<StunByteStringAttribute*>(raw)->CopyBytes(mac, sizeof(mac));
  return true;
}

// Looks at the first MESSAGE-INTEGRITY only and fails if there is none or its length is not that
// of a SHA-1 MAC. Attributes behind it are not covered by the result.
bool StunMessage::ValidateMessageIntegrity(const char* data, size_t size, const std::string& password) {
  size_t mi_pos = 0;
  bool found = false, bad_length = false;
  bool ok = ForEachRawAttribute(data, size, [&](size_t pos, uint16_t type, uint16_t len) {
    if (type != STUN_ATTR_MESSAGE_INTEGRITY) return true;
    found = true;
    bad_length = len != kStunMessageIntegritySize;
    mi_pos = pos;
    return false;
  });
  if (!ok || !found || bad_length) return false;
  // The HMAC covers the header, with a length that ends at MESSAGE-INTEGRITY, and the attributes before it.
  std::string copy(data, mi_pos);
  // A fingerprint added after signing has raised the length field, so the sender's value is
  // rebuilt in the copy. With integrity at offset 20 the length becomes 20 - 20 + 4 + 20 = 24,
  // even if the received header says 32.
  Put16(reinterpret_cast<uint8_t*>(&copy[2]),
        static_cast<uint16_t>(mi_pos - kStunHeaderSize + kStunAttributeHeaderSize + kStunMessageIntegritySize));
  uint8_t mac[kStunMessageIntegritySize];
  if (!Hmac(password.data(), password.size(), reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), mac))
    return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of the MAC matched.
  return CRYPTO_memcmp(mac, data + mi_pos + kStunAttributeHeaderSize, sizeof(mac)) == 0;
}

bool StunMessage::ValidateFingerprint(const char* data, size_t size) {
  constexpr size_t kFingerprintAttrSize = kStunAttributeHeaderSize + kStunFingerprintSize;
  if (!IsStunMessage(data, size) || size < kStunHeaderSize + kFingerprintAttrSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  // Messages in the older format have no cookie and therefore never pass this check.
  if (Get32(p + 4) != kStunMagicCookie) return false;
  const uint8_t* fp = p + size - kFingerprintAttrSize;
  if (Get16(fp) != STUN_ATTR_FINGERPRINT || Get16(fp + 2) != kStunFingerprintSize) return false;
  // The fingerprint must be the last attribute on a walk through all of them, not just bytes that look like one.
  size_t last_pos = 0;
  if (!ForEachRawAttribute(data, size, [&](size_t pos, uint16_t, uint16_t) {
        last_pos = pos;
        return true;
      }))
    return false;
  // Guards against a longer last value whose final 8 bytes happen to look like a fingerprint: the
  // walk then ends at an earlier offset.
  if (last_pos != size - kFingerprintAttrSize) return false;
  uint32_t crc = ComputeStunCrc32(data, size - kFingerprintAttrSize) ^ kStunFingerprintXorValue;
  return crc == Get32(fp + kStunAttributeHeaderSize);
}

// A cheap header test to tell STUN from other traffic; the attributes are not looked at.
bool StunMessage::IsStunMessage(const char* data, size_t size) {
  if (data == nullptr || size < kStunHeaderSize || size % 4 != 0) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  // STUN leaves the top two bits zero. An RTP packet, for example, starts with version 2, so its
  // first byte has 0x80 set and is refused.
  if ((p[0] & 0xC0) != 0) return false;
  return Get16(p + 2) == size - kStunHeaderSize;
}

// Decides how Read decodes an attribute. A number not listed here, or in IceMessage's switch for
// ICE messages, is treated as unknown, so a new attribute needs an entry before it can be read.
StunAttributeValueType StunMessage::GetAttributeValueType(int type) const {
  switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS:
    case STUN_ATTR_ALTERNATE_SERVER:
      return STUN_VALUE_ADDRESS;
    case STUN_ATTR_USERNAME:
    case STUN_ATTR_MESSAGE_INTEGRITY:
    case STUN_ATTR_REALM:
    case STUN_ATTR_NONCE:
    case STUN_ATTR_SOFTWARE:
    case STUN_ATTR_ORIGIN:
      return STUN_VALUE_BYTE_STRING;
    case STUN_ATTR_ERROR_CODE:
      return STUN_VALUE_ERROR_CODE;
    case STUN_ATTR_UNKNOWN_ATTRIBUTES:
      return STUN_VALUE_UINT16_LIST;
    case STUN_ATTR_XOR_MAPPED_ADDRESS:
      return STUN_VALUE_XOR_ADDRESS;
    case STUN_ATTR_FINGERPRINT:
    case STUN_ATTR_RETRANSMIT_COUNT:
      return STUN_VALUE_UINT32;
  }
  return STUN_VALUE_UNKNOWN;
}

std::unique_ptr<StunAttribute> StunMessage::CreateAttribute(int type, size_t length) {
  return StunAttribute::Create(GetAttributeValueType(type), static_cast<uint16_t>(type),
                               static_cast<uint16_t>(length));
}

bool StunMessage::Read(rtc::ByteBufferReader* buf) {
  // State from an earlier Read is dropped first, so a message object can be reused.
  attrs_.clear();
  unknown_required_.clear();
  skipped_attributes_ = 0;
  length_ = 0;
  uint16_t type, length;
  uint32_t cookie;
  if (!buf->ReadUInt16(&type) || !buf->ReadUInt16(&length) || !buf->ReadUInt32(&cookie)) return false;
  // The buffer must hold exactly one message: missing bytes and trailing bytes both fail. The
  // cookie has been consumed by now, leaving the 12 id bytes and the body.
  if ((type & 0xC000) != 0 || length % 4 != 0 || buf->Length() != length + kStunTransactionIdLength) return false;
  std::string id;
  if (!buf->ReadString(&id, kStunTransactionIdLength)) return false;
  if (cookie != kStunMagicCookie) {
    // RFC 3489 message: the cookie position is part of a 16-byte transaction id.
    char c[4] = {static_cast<char>(cookie >> 24), static_cast<char>(cookie >> 16), static_cast<char>(cookie >> 8),
                 static_cast<char>(cookie)};
    // Putting the four bytes back in front gives a 16-byte id, which makes IsLegacy true and lets
    // Write reproduce the same header.
    id.insert(0, c, 4);
  }
  type_ = type;
  transaction_id_ = id;
  while (buf->Length() > 0) {
    uint16_t attr_type, attr_len;
    if (!buf->ReadUInt16(&attr_type) || !buf->ReadUInt16(&attr_len)) return false;
    size_t padded = Padded(attr_len);
    if (buf->Length() < padded) return false;
    std::unique_ptr<StunAttribute> attr = CreateAttribute(attr_type, attr_len);
    if (attr && attr->value_type() == STUN_VALUE_UINT64 && attr_type == STUN_ATTR_TAGGED_UINT64 &&
        attr_len != StunUInt64Attribute::kSize) {
      // A standard peer's SOFTWARE text under the tagged values' number: not ours to read, but no fault.
      ++skipped_attributes_;
      buf->Consume(padded);
      continue;
    }
    if (!attr) {
      // An unknown attribute does not fail the read. Those the receiver is required to understand
      // are noted in order of arrival, so the caller can still refuse the message and name them.
      if (IsComprehensionRequired(attr_type)) unknown_required_.push_back(attr_type);
      buf->Consume(padded);
      continue;
    }
    // The value gets a reader of its own, limited to the unpadded length, so an attribute can't
    // run into its padding or the next attribute.
    rtc::ByteBufferReader value(buf->Data(), attr_len);
    // Must come before the attribute's Read, which needs the id to unmask an IPv6 address;
    // AddAttribute would set it too late.
    if (attr->value_type() == STUN_VALUE_XOR_ADDRESS)
      static_cast<StunXorAddressAttribute*>(attr.get())->SetTransactionId(transaction_id_);
    // The value must fill its length exactly: a fixed-size attribute of another length spoils the message.
    if (!attr->Read(&value) || value.Length() != 0 || attr->length() != attr_len) {
      RTC_LOG(LS_INFO) << "STUN attribute 0x" << std::hex << attr_type << std::dec << " of length " << attr_len
                       << " is malformed";
      attrs_.clear();
      length_ = 0;
      return false;
    }
    buf->Consume(padded);
    AddAttribute(std::move(attr));
  }
  // Skipped attributes are not kept, so the length is recounted from what was kept.
  return true;
}

// On failure the buffer may already hold part of the message, so its contents should be used only
// after a true result.
bool StunMessage::Write(rtc::ByteBufferWriter* buf) const {
  if (length_ > 0xFFFF) return false;
  buf->WriteUInt16(type_);
  buf->WriteUInt16(static_cast<uint16_t>(length_));
  // An older-format id already contains the four bytes at the cookie's position; writing the
  // cookie as well would shift everything after it.
  if (!IsLegacy()) buf->WriteUInt32(kStunMagicCookie);
  buf->WriteString(transaction_id_);
  for (const auto& a : attrs_) {
    buf->WriteUInt16(static_cast<uint16_t>(a->type()));
    buf->WriteUInt16(static_cast<uint16_t>(a->length()));
    size_t before = buf->Length();
    // The length went out before the value, so a value of another size would misplace every later
    // attribute. An address attribute that was never given an address also fails here.
    if (!a->Write(buf) || buf->Length() - before != a->length()) return false;
    static const char kZeros[4] = {0, 0, 0, 0};
    // Adds 0 to 3 zero bytes, which the attribute's own length field does not count: a 9-byte
    // value gets 3.
    buf->WriteBytes(kZeros, Padded(a->length()) - a->length());
  }
  return true;
}

// ---- ICE ----

StunAttributeValueType IceMessage::GetAttributeValueType(int type) const {
  switch (type) {
    case STUN_ATTR_PRIORITY:
    case STUN_ATTR_NETWORK_INFO:
    case STUN_ATTR_NOMINATION:
      return STUN_VALUE_UINT32;
    // This attribute is a flag with an empty value; the byte string kind accepts length 0, which
    // the fixed-size kinds would reject.
    case STUN_ATTR_USE_CANDIDATE:
      return STUN_VALUE_BYTE_STRING;
    case STUN_ATTR_ICE_CONTROLLED:
    case STUN_ATTR_ICE_CONTROLLING:
    case STUN_ATTR_TAGGED_UINT64:
      return STUN_VALUE_UINT64;
    case STUN_ATTR_LAST_ICE_CHECK_RECEIVED:
      return STUN_VALUE_BYTE_STRING;
  }
  return StunMessage::GetAttributeValueType(type);
}

// Several values can share this one attribute type, told apart by the upper 32 bits, so GetUInt64
// would find only the first of them. For tag 5, a value of 0x0000000500000007 matches and carries
// 7 in its lower half. The first match wins; null means the tag is absent.
const StunUInt64Attribute* IceMessage::GetTaggedUInt64(const StunMessage& msg, uint32_t tag) {
  for (const auto& a : msg.attributes()) {
    if (a->type() != STUN_ATTR_TAGGED_UINT64 || a->value_type() != STUN_VALUE_UINT64) continue;
    const auto* u = static_cast<const StunUInt64Attribute*>(a.get());
    if (static_cast<uint32_t>(u->value() >> 32) == tag) return u;
  }
  return nullptr;
}

// ---- message types ----

bool IsStunRequestType(int t) { return (t & 0x0110) == 0x0000; }
// Bits 0x0100 and 0x0010 hold the message class and the other bits the method. For method 1,
// 0x0001 is the request, 0x0011 the indication, 0x0101 the success response and 0x0111 the error
// response.
bool IsStunIndicationType(int t) { return (t & 0x0110) == 0x0010; }
bool IsStunSuccessResponseType(int t) { return (t & 0x0110) == 0x0100; }
bool IsStunErrorResponseType(int t) { return (t & 0x0110) == 0x0110; }
// Setting the class bits keeps the method, so 0x0001 becomes 0x0101. Only requests have responses;
// other types give -1, which callers must test before using the result as a type.
int GetStunSuccessResponseType(int t) { return IsStunRequestType(t) ? (t | 0x100) : -1; }
int GetStunErrorResponseType(int t) { return IsStunRequestType(t) ? (t | 0x110) : -1; }

}  // namespace cricket
