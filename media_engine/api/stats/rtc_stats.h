// A statistics object: an id, a type text, a timestamp and a fixed list of named members, each of which may
// or may not hold a value. Objects are plain values (copyable through copy()); a report owns many of them.
// Concrete types declare their members as fields and list them with the two macros at the bottom.
#ifndef API_STATS_RTC_STATS_H_
#define API_STATS_RTC_STATS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc_base/checks.h"

namespace webrtc {

class RTCStatsMemberInterface;

class RTCStats {
 public:
  RTCStats(const std::string& id, int64_t timestamp_us) : id_(id), timestamp_us_(timestamp_us) {}
  RTCStats(std::string&& id, int64_t timestamp_us) : id_(std::move(id)), timestamp_us_(timestamp_us) {}
  virtual ~RTCStats() = default;

  virtual std::unique_ptr<RTCStats> copy() const = 0;

  const std::string& id() const { return id_; }
  // Microseconds on the engine clock (rtc::TimeMicros) when the object was made.
  int64_t timestamp_us() const { return timestamp_us_; }
  // The type text, e.g. "transport" or "inbound-rtp"; the kType of the concrete class.
  virtual const char* type() const = 0;

  // Every member, defined or not, in declaration order (base class members first).
  std::vector<const RTCStatsMemberInterface*> Members() const;
  // The member of that name if it holds a value; null when the object has no such member or it is undefined.
  const RTCStatsMemberInterface* GetMember(const std::string& name) const;
  // Copies the value of the defined member `name` into `*value` when its type is exactly T. False (and
  // `*value` untouched) when the member is missing, undefined or of another type.
  template <typename T>
  bool GetMemberValue(const std::string& name, T* value) const;

  // {"type":"…","id":"…","timestamp":<us>, then each defined member as "name":value}. Undefined members
  // are left out. A defined member that is itself called "timestamp" replaces the object timestamp.
  std::string ToJson() const;
  // "type 'x' id 'y' timestamp_us N", then one "name: value" per defined member, one line each.
  std::string ToString() const;

  // Same concrete type and every member equal (id and timestamp not compared).
  bool operator==(const RTCStats& other) const;
  bool operator!=(const RTCStats& other) const { return !(*this == other); }

  // Downcast; the object must be a T (the type text alone does not tell audio from video sources).
  template <typename T>
  const T& cast_to() const {
    RTC_DCHECK(dynamic_cast<const T*>(this) != nullptr);
    return static_cast<const T&>(*this);
  }

 protected:
  RTCStats(const RTCStats&) = default;
  RTCStats& operator=(const RTCStats&) = default;

  // Appends this level's members to what the parent class returns; `additional_capacity` lets the most
  // derived class reserve once.
  virtual std::vector<const RTCStatsMemberInterface*> MembersOfThisObjectAndAncestors(
      size_t additional_capacity) const;

  std::string id_;
  int64_t timestamp_us_;
};

class RTCStatsMemberInterface {
 public:
  enum Type {
    kBool,    // bool
    kInt32,   // int32_t
    kUint32,  // uint32_t
    kInt64,   // int64_t
    kUint64,  // uint64_t
    kDouble,  // double
    kString,  // std::string

    kSequenceBool,    // std::vector<bool>
    kSequenceInt32,   // std::vector<int32_t>
    kSequenceUint32,  // std::vector<uint32_t>
    kSequenceInt64,   // std::vector<int64_t>
    kSequenceUint64,  // std::vector<uint64_t>
    kSequenceDouble,  // std::vector<double>
    kSequenceString,  // std::vector<std::string>

    kMapStringUint64,  // std::map<std::string, uint64_t>
    kMapStringDouble,  // std::map<std::string, double>
  };

  virtual ~RTCStatsMemberInterface() = default;

  const char* name() const { return name_; }
  virtual Type type() const = 0;
  virtual bool is_sequence() const = 0;
  virtual bool is_string() const = 0;
  bool is_defined() const { return is_defined_; }
  // false for members this engine adds beyond the standard set.
  virtual bool is_standardized() const { return true; }

  // Integers in decimal, doubles as "%.6g", booleans "true"/"false", texts as they are; sequences as
  // "[a,b]" and maps as "{k:v,…}". "undefined" when the member holds no value.
  virtual std::string ValueToString() const = 0;
  // The value as JSON: numbers (integers exact, doubles shortest round-trip; NaN and infinities null),
  // escaped texts, arrays and objects. "null" when the member holds no value.
  virtual std::string ValueToJson() const = 0;

  // Same name, type, definedness and value.
  virtual bool operator==(const RTCStatsMemberInterface& other) const = 0;
  bool operator!=(const RTCStatsMemberInterface& other) const { return !(*this == other); }

  // Downcast; T is RTCStatsMember<X> with X matching type().
  template <typename T>
  const T& cast_to() const {
    RTC_DCHECK_EQ(static_cast<int>(type()), static_cast<int>(T::kType));
    return static_cast<const T&>(*this);
  }

 protected:
  RTCStatsMemberInterface(const char* name, bool is_defined) : name_(name), is_defined_(is_defined) {}
  RTCStatsMemberInterface(const RTCStatsMemberInterface&) = default;
  RTCStatsMemberInterface& operator=(const RTCStatsMemberInterface&) = default;

  const char* name_;
  bool is_defined_;
};

namespace rtc_stats_internal {

template <typename T>
struct MemberTraits;  // only the types listed in RTCStatsMemberInterface::Type exist

#define RTC_STATS_MEMBER_TRAITS(cpp_type, enum_value, sequence, string)                 \
  template <>                                                                            \
  struct MemberTraits<cpp_type> {                                                        \
    static constexpr RTCStatsMemberInterface::Type kType = RTCStatsMemberInterface::enum_value; \
    static constexpr bool kIsSequence = sequence;                                        \
    static constexpr bool kIsString = string;                                            \
  }
RTC_STATS_MEMBER_TRAITS(bool, kBool, false, false);
RTC_STATS_MEMBER_TRAITS(int32_t, kInt32, false, false);
RTC_STATS_MEMBER_TRAITS(uint32_t, kUint32, false, false);
RTC_STATS_MEMBER_TRAITS(int64_t, kInt64, false, false);
RTC_STATS_MEMBER_TRAITS(uint64_t, kUint64, false, false);
RTC_STATS_MEMBER_TRAITS(double, kDouble, false, false);
RTC_STATS_MEMBER_TRAITS(std::string, kString, false, true);
RTC_STATS_MEMBER_TRAITS(std::vector<bool>, kSequenceBool, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<int32_t>, kSequenceInt32, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<uint32_t>, kSequenceUint32, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<int64_t>, kSequenceInt64, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<uint64_t>, kSequenceUint64, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<double>, kSequenceDouble, true, false);
RTC_STATS_MEMBER_TRAITS(std::vector<std::string>, kSequenceString, true, false);
#define RTC_STATS_COMMA ,
RTC_STATS_MEMBER_TRAITS(std::map<std::string RTC_STATS_COMMA uint64_t>, kMapStringUint64, false, false);
RTC_STATS_MEMBER_TRAITS(std::map<std::string RTC_STATS_COMMA double>, kMapStringDouble, false, false);
#undef RTC_STATS_COMMA
#undef RTC_STATS_MEMBER_TRAITS

// Value forms, one overload per member type (defined in rtc_stats.cc).
std::string ValueToString(bool value);
std::string ValueToString(int32_t value);
std::string ValueToString(uint32_t value);
std::string ValueToString(int64_t value);
std::string ValueToString(uint64_t value);
std::string ValueToString(double value);
std::string ValueToString(const std::string& value);
std::string ValueToString(const std::vector<bool>& value);
std::string ValueToString(const std::vector<int32_t>& value);
std::string ValueToString(const std::vector<uint32_t>& value);
std::string ValueToString(const std::vector<int64_t>& value);
std::string ValueToString(const std::vector<uint64_t>& value);
std::string ValueToString(const std::vector<double>& value);
std::string ValueToString(const std::vector<std::string>& value);
std::string ValueToString(const std::map<std::string, uint64_t>& value);
std::string ValueToString(const std::map<std::string, double>& value);

std::string ValueToJson(bool value);
std::string ValueToJson(int32_t value);
std::string ValueToJson(uint32_t value);
std::string ValueToJson(int64_t value);
std::string ValueToJson(uint64_t value);
std::string ValueToJson(double value);
std::string ValueToJson(const std::string& value);
std::string ValueToJson(const std::vector<bool>& value);
std::string ValueToJson(const std::vector<int32_t>& value);
std::string ValueToJson(const std::vector<uint32_t>& value);
std::string ValueToJson(const std::vector<int64_t>& value);
std::string ValueToJson(const std::vector<uint64_t>& value);
std::string ValueToJson(const std::vector<double>& value);
std::string ValueToJson(const std::vector<std::string>& value);
std::string ValueToJson(const std::map<std::string, uint64_t>& value);
std::string ValueToJson(const std::map<std::string, double>& value);

// `text` as a quoted JSON string: quotes, backslashes and control characters escaped, bytes that are not
// valid UTF-8 replaced by U+FFFD so the result always parses.
std::string JsonQuote(const std::string& text);

}  // namespace rtc_stats_internal

template <typename T>
class RTCStatsMember : public RTCStatsMemberInterface {
 public:
  static constexpr Type kType = rtc_stats_internal::MemberTraits<T>::kType;

  explicit RTCStatsMember(const char* name) : RTCStatsMemberInterface(name, false), value_() {}
  RTCStatsMember(const char* name, const T& value) : RTCStatsMemberInterface(name, true), value_(value) {}
  RTCStatsMember(const char* name, T&& value) : RTCStatsMemberInterface(name, true), value_(std::move(value)) {}
  RTCStatsMember(const RTCStatsMember<T>& other) = default;
  RTCStatsMember(RTCStatsMember<T>&& other) = default;

  Type type() const override { return kType; }
  bool is_sequence() const override { return rtc_stats_internal::MemberTraits<T>::kIsSequence; }
  bool is_string() const override { return rtc_stats_internal::MemberTraits<T>::kIsString; }
  std::string ValueToString() const override {
    return is_defined_ ? rtc_stats_internal::ValueToString(value_) : std::string("undefined");
  }
  std::string ValueToJson() const override {
    return is_defined_ ? rtc_stats_internal::ValueToJson(value_) : std::string("null");
  }
  bool operator==(const RTCStatsMemberInterface& other) const override {
    if (type() != other.type() || is_standardized() != other.is_standardized() ||
        std::string(name_) != other.name())
      return false;
    const auto& o = static_cast<const RTCStatsMember<T>&>(other);
    if (is_defined_ != o.is_defined_) return false;
    return !is_defined_ || value_ == o.value_;
  }

  // Assigning gives the member a value; the name stays.
  RTCStatsMember<T>& operator=(const T& value) {
    value_ = value;
    is_defined_ = true;
    return *this;
  }
  RTCStatsMember<T>& operator=(T&& value) {
    value_ = std::move(value);
    is_defined_ = true;
    return *this;
  }
  // Copies value and definedness, never the name (members of one object keep theirs).
  RTCStatsMember<T>& operator=(const RTCStatsMember<T>& other) {
    value_ = other.value_;
    is_defined_ = other.is_defined_;
    return *this;
  }
  RTCStatsMember<T>& operator=(RTCStatsMember<T>&& other) {
    value_ = std::move(other.value_);
    is_defined_ = other.is_defined_;
    return *this;
  }
  void reset() {
    value_ = T();
    is_defined_ = false;
  }

  // Access to the value; the member must be defined.
  const T& operator*() const {
    RTC_DCHECK(is_defined_);
    return value_;
  }
  T& operator*() {
    RTC_DCHECK(is_defined_);
    return value_;
  }
  const T* operator->() const {
    RTC_DCHECK(is_defined_);
    return &value_;
  }
  T* operator->() {
    RTC_DCHECK(is_defined_);
    return &value_;
  }
  // The value, or `fallback` when undefined.
  T ValueOrDefault(const T& fallback) const { return is_defined_ ? value_ : fallback; }

 private:
  T value_;
};

// A member beyond the standard set (this engine's own figures). Same behaviour, is_standardized() false.
template <typename T>
class RTCNonStandardStatsMember : public RTCStatsMember<T> {
 public:
  explicit RTCNonStandardStatsMember(const char* name) : RTCStatsMember<T>(name) {}
  RTCNonStandardStatsMember(const char* name, const T& value) : RTCStatsMember<T>(name, value) {}
  RTCNonStandardStatsMember(const RTCNonStandardStatsMember<T>& other) = default;
  RTCNonStandardStatsMember(RTCNonStandardStatsMember<T>&& other) = default;

  bool is_standardized() const override { return false; }

  using RTCStatsMember<T>::operator=;
  RTCNonStandardStatsMember<T>& operator=(const RTCNonStandardStatsMember<T>& other) {
    RTCStatsMember<T>::operator=(other);
    return *this;
  }
};

template <typename T>
bool RTCStats::GetMemberValue(const std::string& name, T* value) const {
  const RTCStatsMemberInterface* member = GetMember(name);
  if (!member || member->type() != RTCStatsMember<T>::kType) return false;
  *value = *member->cast_to<RTCStatsMember<T>>();
  return true;
}

}  // namespace webrtc

// In the class body of a concrete statistics type.
#define WEBRTC_RTCSTATS_DECL()                                                           \
 protected:                                                                              \
  std::vector<const webrtc::RTCStatsMemberInterface*> MembersOfThisObjectAndAncestors(   \
      size_t additional_capacity) const override;                                        \
                                                                                         \
 public:                                                                                 \
  static const char kType[];                                                             \
  std::unique_ptr<webrtc::RTCStats> copy() const override;                               \
  const char* type() const override

// In the .cc file: the type text and this class's own members, in order (e.g. &bytes_sent, &bytes_received).
#define WEBRTC_RTCSTATS_IMPL(this_class, parent_class, type_str, ...)                                 \
  const char this_class::kType[] = type_str;                                                          \
  std::unique_ptr<webrtc::RTCStats> this_class::copy() const {                                        \
    return std::unique_ptr<webrtc::RTCStats>(new this_class(*this));                                 \
  }                                                                                                   \
  const char* this_class::type() const { return this_class::kType; }                                  \
  std::vector<const webrtc::RTCStatsMemberInterface*> this_class::MembersOfThisObjectAndAncestors(    \
      size_t additional_capacity) const {                                                             \
    const webrtc::RTCStatsMemberInterface* local[] = {nullptr, __VA_ARGS__};                          \
    const size_t local_count = sizeof(local) / sizeof(local[0]) - 1;                                  \
    std::vector<const webrtc::RTCStatsMemberInterface*> members =                                     \
        parent_class::MembersOfThisObjectAndAncestors(local_count + additional_capacity);            \
    members.insert(members.end(), local + 1, local + 1 + local_count);                                \
    return members;                                                                                   \
  }

#endif  // API_STATS_RTC_STATS_H_
