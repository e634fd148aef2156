/*
 * Reads JSON that comes from outside without trusting its shape, and turns values back into text
 * for requests and logs. The member readers check that they have an object, that the key exists
 * and that the type fits, and report a mismatch by a fallback, null or false instead of the
 * exception the library would throw. Callers can therefore chain them on any parsed value.
 */
#include "client/room/room_client_json.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "client/common/json_text.h"
#include "rtc_base/logging.h"
#include "client/signal/signal_client.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;

json parseOutside(const std::string& text) { return common::parseJsonText(text); }

// The replace handler swaps invalid UTF-8 for a replacement character; the default one would
// throw.
std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool hasMember(const json& object, const char* key) { return object.is_object() && object.contains(key); }

std::string textMember(const json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// The pointer refers into the object passed in, so that object must outlive it and must not be a
// temporary.
const json* objectMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

const json* arrayMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// On false the target keeps its value, so callers can preset a default. Floating-point numbers are
// refused, even 3.0, and so is 2147483648.
bool int32Member(const json& object, const char* key, int32_t* out) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  return false;
}

// Reads leading digits and ignores the rest: " -12ab" gives -12, while "abc" fails.
bool parseInt32Prefix(const std::string& text, int32_t* out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // One above the maximum is let through so that -2147483648 can be read; the range check below
    // refuses the positive value. Stopping here also keeps the sum from overflowing.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

std::string numberishText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_float()) {
    char buf[64];
    // 1.5 becomes "1.500000"; very large numbers are cut to the buffer.
    std::snprintf(buf, sizeof(buf), "%f", value.get<double>());
    return buf;
  }
  return std::string();
}

std::string redactedText(const std::string& text) { return signal::RedactForLog(text); }

std::string redactedJson(const json& value) { return signal::RedactForLog(dumpJson(value)); }

bool streamIdsOf(const std::string& text, const char* where, std::vector<std::string>* ids) {
  const json document = parseOutside(text);
  const json* list = arrayMember(document, "streamIds");
  if (!list) {
    RTC_LOG(LS_ERROR) << where << ": no \"streamIds\" array in " << text;
    return false;
  }
  // Bad entries are logged and skipped, and ids is appended to, not cleared. True means only that
  // the array was there, so ids may still be empty.
  for (const json& id : *list) {
    if (id.is_string() && !id.get<std::string>().empty()) {
      ids->push_back(id.get<std::string>());
    } else {
      RTC_LOG(LS_ERROR) << where << ": a stream id that is not a non-empty text: " << dumpJson(id);
    }
  }
  return true;
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
