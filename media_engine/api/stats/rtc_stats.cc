/*
 * Turns stats objects into text, either as JSON for machines or as a looser form for people, and
 * looks up and compares their members. The RTCStats methods walk the list from Members() and leave
 * the formatting of a value to the member itself. The ValueToString and ValueToJson overloads
 * supply the two formats for each supported value type; containers go through Join or JoinMap,
 * which take the element formatter as an argument. Undefined members are left out of both outputs
 * and cannot be found by name.
 */
#include "api/stats/rtc_stats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace webrtc {

namespace rtc_stats_internal {
namespace {

// The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the buffer
// cannot overflow. to_chars writes no terminator, which is why the string ends at result.ptr.
template <typename T>
std::string IntegerToString(T value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, result.ptr);
}

// Shortest text that reads back as the same double; JSON has no NaN or infinity.
std::string DoubleToJson(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, result.ptr);
}

// Puts commas between elements without spaces: 1, 2, 3 with square brackets gives [1,2,3], and an
// empty vector gives just the brackets.
template <typename T, typename F>
std::string Join(const std::vector<T>& values, const char* open, const char* close, F format) {
  std::string out = open;
  bool first = true;
  for (const auto& value : values) {
    if (!first) out += ',';
    first = false;
    out += format(value);
  }
  out += close;
  return out;
}

// The json flag affects only the keys, quoting and escaping them; values depend on the format
// function alone. std::map iterates in key order, so equal maps give identical text.
template <typename V, typename F>
std::string JoinMap(const std::map<std::string, V>& values, bool json, F format) {
  std::string out = "{";
  bool first = true;
  for (const auto& entry : values) {
    if (!first) out += ',';
    first = false;
    out += json ? JsonQuote(entry.first) : entry.first;
    out += ':';
    out += format(entry.second);
  }
  out += '}';
  return out;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 if it is not one (overlong forms,
// surrogates and code points beyond U+10FFFF count as invalid).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t min;
  uint32_t code;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points below
  // 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    min = 0x80;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    min = 0x800;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    min = 0x10000;
    code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; checking here keeps the loop below from
  // reading past the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, code goes from 0x2 to 0x82 to 0x20AC,
    // the euro sign.
    code = (code << 6) | (cc & 0x3F);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
  // minimum of 0x800, and ED A0 80 decodes to the surrogate 0xD800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Returns the text as a JSON string including its quotes. Valid UTF-8 is copied unescaped and
// invalid bytes are replaced, so the result is valid UTF-8 whatever the input. The reserve covers
// text that needs no escapes; longer output just grows the string.
std::string JsonQuote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Skips only the offending byte, so valid text right after it survives: E2 followed by the
        // letter A gives U+FFFD and then A.
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      // i has already moved past the sequence, so the increment at the end of the loop must be
      // skipped.
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string ValueToString(bool value) { return value ? "true" : "false"; }
std::string ValueToString(int32_t value) { return IntegerToString(value); }
std::string ValueToString(uint32_t value) { return IntegerToString(value); }
std::string ValueToString(int64_t value) { return IntegerToString(value); }
std::string ValueToString(uint64_t value) { return IntegerToString(value); }
// Rounds to six significant digits for reading, so 1234567.0 becomes 1.23457e+06. Unlike the JSON
// form it does not restore the same double, and it prints infinities and NaN as text.
std::string ValueToString(double value) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.6g", value);
  return buf;
}
std::string ValueToString(const std::string& value) { return value; }

std::string ValueToString(const std::vector<bool>& value) {
  return Join(value, "[", "]", [](bool v) { return ValueToString(v); });
}
std::string ValueToString(const std::vector<int32_t>& value) {
  return Join(value, "[", "]", [](int32_t v) { return ValueToString(v); });
}
std::string ValueToString(const std::vector<uint32_t>& value) {
  return Join(value, "[", "]", [](uint32_t v) { return ValueToString(v); });
}
std::string ValueToString(const std::vector<int64_t>& value) {
  return Join(value, "[", "]", [](int64_t v) { return ValueToString(v); });
}
std::string ValueToString(const std::vector<uint64_t>& value) {
  return Join(value, "[", "]", [](uint64_t v) { return ValueToString(v); });
}
std::string ValueToString(const std::vector<double>& value) {
  return Join(value, "[", "]", [](double v) { return ValueToString(v); });
}
// Elements are neither quoted nor escaped, so one string "a,b" prints the same as the two strings
// "a" and "b". Use the JSON form where the output has to be parsed.
std::string ValueToString(const std::vector<std::string>& value) {
  return Join(value, "[", "]", [](const std::string& v) { return v; });
}
std::string ValueToString(const std::map<std::string, uint64_t>& value) {
  return JoinMap(value, false, [](uint64_t v) { return ValueToString(v); });
}
std::string ValueToString(const std::map<std::string, double>& value) {
  return JoinMap(value, false, [](double v) { return ValueToString(v); });
}

std::string ValueToJson(bool value) { return ValueToString(value); }
std::string ValueToJson(int32_t value) { return IntegerToString(value); }
std::string ValueToJson(uint32_t value) { return IntegerToString(value); }
std::string ValueToJson(int64_t value) { return IntegerToString(value); }
// Integers are written as bare JSON numbers with all their digits, never in quotes or exponent
// form.
std::string ValueToJson(uint64_t value) { return IntegerToString(value); }
std::string ValueToJson(double value) { return DoubleToJson(value); }
std::string ValueToJson(const std::string& value) { return JsonQuote(value); }

std::string ValueToJson(const std::vector<bool>& value) {
  return Join(value, "[", "]", [](bool v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<int32_t>& value) {
  return Join(value, "[", "]", [](int32_t v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<uint32_t>& value) {
  return Join(value, "[", "]", [](uint32_t v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<int64_t>& value) {
  return Join(value, "[", "]", [](int64_t v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<uint64_t>& value) {
  return Join(value, "[", "]", [](uint64_t v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<double>& value) {
  return Join(value, "[", "]", [](double v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::vector<std::string>& value) {
  return Join(value, "[", "]", [](const std::string& v) { return JsonQuote(v); });
}
// Becomes a JSON object with quoted keys, for example {"a":1,"b":2}; an empty map gives {}.
std::string ValueToJson(const std::map<std::string, uint64_t>& value) {
  return JoinMap(value, true, [](uint64_t v) { return ValueToJson(v); });
}
std::string ValueToJson(const std::map<std::string, double>& value) {
  return JoinMap(value, true, [](double v) { return ValueToJson(v); });
}

}  // namespace rtc_stats_internal

std::vector<const RTCStatsMemberInterface*> RTCStats::Members() const {
  return MembersOfThisObjectAndAncestors(0);
}

// Adds no members at this level: it returns an empty list with room for additional_capacity
// pointers, so that many can be appended without reallocating.
std::vector<const RTCStatsMemberInterface*> RTCStats::MembersOfThisObjectAndAncestors(
    size_t additional_capacity) const {
  std::vector<const RTCStatsMemberInterface*> members;
  members.reserve(additional_capacity);
  return members;
}

// Null means either that no member has this name or that the member exists but is undefined;
// callers cannot tell the two apart. Each call builds the member list and searches it linearly.
const RTCStatsMemberInterface* RTCStats::GetMember(const std::string& name) const {
  for (const RTCStatsMemberInterface* member : Members()) {
    if (member->is_defined() && name == member->name()) return member;
  }
  return nullptr;
}

std::string RTCStats::ToJson() const {
  const std::vector<const RTCStatsMemberInterface*> members = Members();
  // A defined member named "timestamp" takes the place of the object's own timestamp; writing both
  // would put the same key into the object twice.
  bool member_timestamp = false;
  for (const RTCStatsMemberInterface* member : members) {
    if (member->is_defined() && std::string_view(member->name()) == "timestamp") member_timestamp = true;
  }
  std::string out = "{\"type\":";
  out += rtc_stats_internal::JsonQuote(type());
  out += ",\"id\":";
  out += rtc_stats_internal::JsonQuote(id_);
  if (!member_timestamp) {
    out += ",\"timestamp\":";
    out += rtc_stats_internal::ValueToJson(timestamp_us_);
  }
  for (const RTCStatsMemberInterface* member : members) {
    if (!member->is_defined()) continue;
    // The comma needs no first-element check because type and id have already been written.
    out += ',';
    out += rtc_stats_internal::JsonQuote(member->name());
    out += ':';
    out += member->ValueToJson();
  }
  out += '}';
  return out;
}

// Writes a header line and then one "name: value" line for each defined member.
std::string RTCStats::ToString() const {
  std::string out = std::string("type '") + type() + "' id '" + id_ + "' timestamp_us " +
                    rtc_stats_internal::ValueToString(timestamp_us_) + "\n";
  for (const RTCStatsMemberInterface* member : Members()) {
    if (!member->is_defined()) continue;
    out += member->name();
    out += ": ";
    out += member->ValueToString();
    out += '\n';
  }
  return out;
}

// Compares type and members only; id and timestamp are ignored, so two snapshots taken at
// different times can be equal.
bool RTCStats::operator==(const RTCStats& other) const {
  if (std::string_view(type()) != other.type()) return false;
  const auto mine = Members();
  const auto theirs = other.Members();
  // Members are compared by position, so the sizes must match before theirs is indexed with mine's
  // range.
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (*mine[i] != *theirs[i]) return false;
  }
  return true;
}

}  // namespace webrtc
