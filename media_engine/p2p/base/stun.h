// STUN messages and attributes (RFC 5389), with the ICE attributes of RFC 8445 on top.
#ifndef P2P_BASE_STUN_H_
#define P2P_BASE_STUN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc_base/byte_buffer.h"
#include "rtc_base/socket_address.h"

namespace cricket {

enum StunMessageType {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_INDICATION = 0x0011,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
};

enum StunAttributeType {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000a,
  STUN_ATTR_REALM = 0x0014,
  STUN_ATTR_NONCE = 0x0015,
  STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
  STUN_ATTR_SOFTWARE = 0x8022,
  STUN_ATTR_ALTERNATE_SERVER = 0x8023,
  STUN_ATTR_FINGERPRINT = 0x8028,
  STUN_ATTR_ORIGIN = 0x802F,
  STUN_ATTR_RETRANSMIT_COUNT = 0xFF00,
};

// ICE attributes (RFC 8445) and the engine's own.
enum IceAttributeType {
  STUN_ATTR_PRIORITY = 0x0024,
  STUN_ATTR_USE_CANDIDATE = 0x0025,
  STUN_ATTR_ICE_CONTROLLED = 0x8029,
  STUN_ATTR_ICE_CONTROLLING = 0x802A,
  STUN_ATTR_NOMINATION = 0xC001,
  STUN_ATTR_NETWORK_INFO = 0xC057,
  STUN_ATTR_LAST_ICE_CHECK_RECEIVED = 0xC058,
  // 64-bit tagged values (tag in the upper 32 bits). Shares its number with SOFTWARE, whose meaning is unused.
  STUN_ATTR_TAGGED_UINT64 = 0x8022,
};

// Tags of STUN_ATTR_TAGGED_UINT64 values. We write the even ones and read the odd ones.
enum StunTag : uint32_t {
  STUN_TAG_SWITCH_REQUEST = 0,       // switch id we ask the media server to move to
  STUN_TAG_SWITCH_ACK = 1,           // switch id the server has moved to
  STUN_TAG_PATH_ID = 2,              // path id of the connection that sends the check
  STUN_TAG_EXIT_ADDRESS_CHANGE = 3,  // path id whose exit address the server changed
  STUN_TAG_INACTIVE_TIMEOUT = 4,     // the connection's inactive time-out, ms
  STUN_TAG_PTP_SYNC = 5,             // server's send time, lower 32 bits of its ms wall clock
  STUN_TAG_PTP_DELAY_REQUEST = 6,    // our wall-clock ms when we answered tag 5
  STUN_TAG_PTP_DELAY_RESPONSE = 7,   // server's receive time of tag 6
  STUN_TAG_PTP_END = 8,              // answers tag 7, value 0
};

// The 64-bit form of a tagged value: tag in the upper half.
inline uint64_t MakeTaggedUInt64(uint32_t tag, uint32_t value) { return (uint64_t{tag} << 32) | value; }

enum StunAttributeValueType {
  STUN_VALUE_UNKNOWN = 0,
  STUN_VALUE_ADDRESS = 1,
  STUN_VALUE_XOR_ADDRESS = 2,
  STUN_VALUE_UINT32 = 3,
  STUN_VALUE_UINT64 = 4,
  STUN_VALUE_BYTE_STRING = 5,
  STUN_VALUE_ERROR_CODE = 6,
  STUN_VALUE_UINT16_LIST = 7,
};

enum StunAddressFamily {
  STUN_ADDRESS_UNDEF = 0,
  STUN_ADDRESS_IPV4 = 1,
  STUN_ADDRESS_IPV6 = 2,
};

enum StunErrorCode {
  STUN_ERROR_TRY_ALTERNATE = 300,
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_STALE_CREDENTIALS = 430,
  STUN_ERROR_ROLE_CONFLICT = 487,
  STUN_ERROR_SERVER_ERROR = 500,
  STUN_ERROR_GLOBAL_FAILURE = 600,
};

extern const char STUN_ERROR_REASON_TRY_ALTERNATE_SERVER[];
extern const char STUN_ERROR_REASON_BAD_REQUEST[];
extern const char STUN_ERROR_REASON_UNAUTHORIZED[];
extern const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[];
extern const char STUN_ERROR_REASON_STALE_CREDENTIALS[];
extern const char STUN_ERROR_REASON_ROLE_CONFLICT[];
extern const char STUN_ERROR_REASON_SERVER_ERROR[];

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunMagicCookieLength = 4;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunTransactionIdLength = 12;
constexpr size_t kStunAttributeHeaderSize = 4;
constexpr size_t kStunMessageIntegritySize = 20;
constexpr size_t kStunFingerprintSize = 4;
constexpr uint32_t kStunFingerprintXorValue = 0x5354554E;

// True for attribute types a receiver must understand (RFC 5389 section 15: 0x0000-0x7FFF).
inline bool IsComprehensionRequired(uint16_t attr_type) { return attr_type < 0x8000; }

class StunAttribute {
 public:
  virtual ~StunAttribute() = default;
  StunAttribute(const StunAttribute&) = delete;
  StunAttribute& operator=(const StunAttribute&) = delete;

  int type() const { return type_; }
  size_t length() const { return length_; }
  virtual StunAttributeValueType value_type() const = 0;

  // Reads or writes the value only (length() bytes); the message handles the attribute header and padding.
  // Read gets exactly length() bytes and returns false for a malformed value.
  virtual bool Read(rtc::ByteBufferReader* buf) = 0;
  virtual bool Write(rtc::ByteBufferWriter* buf) const = 0;

  // An attribute of the given kind, or null for STUN_VALUE_UNKNOWN.
  static std::unique_ptr<StunAttribute> Create(StunAttributeValueType value_type, uint16_t type, uint16_t length);

  static std::unique_ptr<class StunAddressAttribute> CreateAddress(uint16_t type);
  static std::unique_ptr<class StunXorAddressAttribute> CreateXorAddress(uint16_t type);
  static std::unique_ptr<class StunUInt32Attribute> CreateUInt32(uint16_t type);
  static std::unique_ptr<class StunUInt64Attribute> CreateUInt64(uint16_t type);
  static std::unique_ptr<class StunByteStringAttribute> CreateByteString(uint16_t type);
  static std::unique_ptr<class StunUInt16ListAttribute> CreateUInt16ListAttribute(uint16_t type);
  static std::unique_ptr<class StunErrorCodeAttribute> CreateErrorCode();
  static std::unique_ptr<class StunUInt16ListAttribute> CreateUnknownAttributes();

 protected:
  StunAttribute(uint16_t type, uint16_t length) : type_(type), length_(length) {}
  void SetLength(uint16_t length) { length_ = length; }

 private:
  uint16_t type_;
  uint16_t length_;
};

class StunAddressAttribute : public StunAttribute {
 public:
  static constexpr uint16_t kV4Size = 8;
  static constexpr uint16_t kV6Size = 20;
  StunAddressAttribute(uint16_t type, const rtc::SocketAddress& addr);
  StunAddressAttribute(uint16_t type, uint16_t length);

  StunAttributeValueType value_type() const override { return STUN_VALUE_ADDRESS; }
  StunAddressFamily family() const;
  const rtc::SocketAddress& GetAddress() const { return address_; }
  const rtc::IPAddress& ipaddr() const { return address_.ipaddr(); }
  uint16_t port() const { return address_.port(); }
  void SetAddress(const rtc::SocketAddress& addr);

  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 protected:
  rtc::SocketAddress address_;
};

// The address XORed with the magic cookie (and, for IPv6, the transaction id of the owning message).
class StunXorAddressAttribute : public StunAddressAttribute {
 public:
  StunXorAddressAttribute(uint16_t type, const rtc::SocketAddress& addr);
  StunXorAddressAttribute(uint16_t type, uint16_t length);
  StunAttributeValueType value_type() const override { return STUN_VALUE_XOR_ADDRESS; }
  // The transaction id used for IPv6; set by the owning message when added or read.
  void SetTransactionId(const std::string& id) { transaction_id_ = id; }

  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  rtc::IPAddress Xored(const rtc::IPAddress& ip) const;
  std::string transaction_id_;
};

class StunUInt32Attribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 4;
  StunUInt32Attribute(uint16_t type, uint32_t value);
  explicit StunUInt32Attribute(uint16_t type);
  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT32; }
  uint32_t value() const { return bits_; }
  void SetValue(uint32_t bits) { bits_ = bits; }
  bool GetBit(size_t index) const;
  void SetBit(size_t index, bool value);
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  uint32_t bits_;
};

class StunUInt64Attribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 8;
  StunUInt64Attribute(uint16_t type, uint64_t value);
  explicit StunUInt64Attribute(uint16_t type);
  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT64; }
  uint64_t value() const { return bits_; }
  void SetValue(uint64_t bits) { bits_ = bits; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  uint64_t bits_;
};

class StunByteStringAttribute : public StunAttribute {
 public:
  explicit StunByteStringAttribute(uint16_t type);
  StunByteStringAttribute(uint16_t type, const std::string& str);
  StunByteStringAttribute(uint16_t type, const void* bytes, size_t length);
  StunByteStringAttribute(uint16_t type, uint16_t length);
  StunAttributeValueType value_type() const override { return STUN_VALUE_BYTE_STRING; }
  const char* bytes() const { return bytes_.data(); }
  std::string GetString() const { return bytes_; }
  void CopyBytes(const char* bytes);  // NUL-terminated
  void CopyBytes(const void* bytes, size_t length);
  uint8_t GetByte(size_t index) const;
  void SetByte(size_t index, uint8_t value);
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  std::string bytes_;
};

class StunErrorCodeAttribute : public StunAttribute {
 public:
  static constexpr uint16_t kMinSize = 4;
  StunErrorCodeAttribute(uint16_t type, int code, const std::string& reason);
  StunErrorCodeAttribute(uint16_t type, uint16_t length);
  StunAttributeValueType value_type() const override { return STUN_VALUE_ERROR_CODE; }
  // Class (hundreds) times 100 plus number.
  int code() const { return class_ * 100 + number_; }
  void SetCode(int code);
  int eclass() const { return class_; }
  int number() const { return number_; }
  const std::string& reason() const { return reason_; }
  void SetReason(const std::string& reason);
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  uint8_t class_ = 0;
  uint8_t number_ = 0;
  std::string reason_;
};

class StunUInt16ListAttribute : public StunAttribute {
 public:
  StunUInt16ListAttribute(uint16_t type, uint16_t length);
  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT16_LIST; }
  size_t Size() const { return attr_types_.size(); }
  uint16_t GetType(size_t index) const { return attr_types_.at(index); }
  void SetType(size_t index, uint16_t value) { attr_types_.at(index) = value; }
  void AddType(uint16_t value);
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  std::vector<uint16_t> attr_types_;
};

// A STUN message: header plus attributes in order. Attributes are owned by the message.
class StunMessage {
 public:
  StunMessage();
  virtual ~StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;

  int type() const { return type_; }
  // Bytes of attributes (as in the header).
  size_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  // Received on the second socket of a port.
  bool received_on_second_socket() const { return received_on_second_socket_; }
  void set_received_on_second_socket(bool value) { received_on_second_socket_ = value; }

  bool IsLegacy() const;  // RFC 3489 form: no magic cookie

  void SetType(int type) { type_ = static_cast<uint16_t>(type); }
  // A 12-byte id (or 16 bytes for the legacy form). False for any other size.
  bool SetTransactionID(const std::string& id);

  const StunAddressAttribute* GetAddress(int type) const;
  const StunXorAddressAttribute* GetXorAddress(int type) const;
  const StunUInt32Attribute* GetUInt32(int type) const;
  const StunUInt64Attribute* GetUInt64(int type) const;
  const StunByteStringAttribute* GetByteString(int type) const;
  const StunUInt16ListAttribute* GetUInt16List(int type) const;
  const StunErrorCodeAttribute* GetErrorCode() const;
  // The error code, or default_value when there is no ERROR-CODE.
  int GetErrorCodeValue(int default_value = 0) const;
  const StunUInt16ListAttribute* GetUnknownAttributes() const;
  const std::vector<std::unique_ptr<StunAttribute>>& attributes() const { return attrs_; }

  // Comprehension-required attribute types seen by Read that this message cannot interpret. A receiver answers
  // a request carrying any with 420 and drops such a response or indication (RFC 5389 section 7.3).
  const std::vector<uint16_t>& unknown_comprehension_required() const { return unknown_required_; }
  // Attributes Read left out because their length does not fit what this message reads them as (a tagged
  // value that is not 8 bytes long).
  size_t skipped_attributes() const { return skipped_attributes_; }

  void AddAttribute(std::unique_ptr<StunAttribute> attr);
  std::unique_ptr<StunAttribute> RemoveAttribute(int type);
  void ClearAttributes();

  // Appends MESSAGE-INTEGRITY keyed with the password (short-term credentials). Must come before FINGERPRINT.
  bool AddMessageIntegrity(const std::string& password);
  bool AddMessageIntegrity(const char* key, size_t keylen);
  // Appends FINGERPRINT; it must be the last attribute.
  bool AddFingerprint();

  // Checks MESSAGE-INTEGRITY of a received message as raw bytes.
  static bool ValidateMessageIntegrity(const char* data, size_t size, const std::string& password);
  // Checks that the last attribute is a correct FINGERPRINT.
  static bool ValidateFingerprint(const char* data, size_t size);
  // Whether the bytes look like a STUN message (header form and length); does not parse attributes.
  static bool IsStunMessage(const char* data, size_t size);

  // Parses a whole message. False (leaving the message unusable) for any malformed header or attribute.
  bool Read(rtc::ByteBufferReader* buf);
  bool Write(rtc::ByteBufferWriter* buf) const;

  // A new message of the same kind (IceMessage yields IceMessage).
  virtual StunMessage* CreateNew() const { return new StunMessage(); }

 protected:
  virtual StunAttributeValueType GetAttributeValueType(int type) const;

 private:
  const StunAttribute* GetAttribute(int type) const;
  std::unique_ptr<StunAttribute> CreateAttribute(int type, size_t length);
  bool AddIntegrityOrFingerprint(std::unique_ptr<StunAttribute> attr, bool fingerprint, const char* key,
                                 size_t keylen);

  uint16_t type_ = 0;
  size_t length_ = 0;
  std::string transaction_id_;
  bool received_on_second_socket_ = false;
  std::vector<std::unique_ptr<StunAttribute>> attrs_;
  std::vector<uint16_t> unknown_required_;
  size_t skipped_attributes_ = 0;
};

// A message that also knows the ICE attributes.
class IceMessage : public StunMessage {
 public:
  StunMessage* CreateNew() const override { return new IceMessage(); }
  // The first STUN_ATTR_TAGGED_UINT64 attribute whose upper 32 bits equal tag, or null.
  static const StunUInt64Attribute* GetTaggedUInt64(const StunMessage& msg, uint32_t tag);

 protected:
  StunAttributeValueType GetAttributeValueType(int type) const override;
};

// Helpers.
int GetStunSuccessResponseType(int request_type);  // -1 when not a request
int GetStunErrorResponseType(int request_type);    // -1 when not a request
bool IsStunRequestType(int msg_type);
bool IsStunIndicationType(int msg_type);
bool IsStunSuccessResponseType(int msg_type);
bool IsStunErrorResponseType(int msg_type);
// Standard CRC-32 (as zlib), used for FINGERPRINT.
uint32_t ComputeStunCrc32(const char* data, size_t size);

}  // namespace cricket

#endif  // P2P_BASE_STUN_H_
