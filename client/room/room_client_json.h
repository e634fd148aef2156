// Checked readers of the JSON the room client receives from outside (notifications, answers, the join
// document): a missing member, or one of another type, gives the fallback; nothing here throws.
#ifndef CLIENT_ROOM_ROOM_CLIENT_JSON_H_
#define CLIENT_ROOM_ROOM_CLIENT_JSON_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zrtc {
namespace client {
namespace room {

// Depth-limited; null for text that does not parse.
nlohmann::json parseOutside(const std::string& text);
// Compact text; invalid UTF-8 is replaced, never thrown on.
std::string dumpJson(const nlohmann::json& value);

bool hasMember(const nlohmann::json& object, const char* key);
// The member when it is a text, else `fallback`.
std::string textMember(const nlohmann::json& object, const char* key, const std::string& fallback = std::string());
// The member when it is an object (an array), else null.
const nlohmann::json* objectMember(const nlohmann::json& object, const char* key);
const nlohmann::json* arrayMember(const nlohmann::json& object, const char* key);
// The member when it is an integer (not a floating-point number) that fits in 32 bits.
bool int32Member(const nlohmann::json& object, const char* key, int32_t* out);

// Leading white space, an optional sign and decimal digits, as a standard text-to-integer conversion reads
// them; false when there are no digits or the value does not fit in 32 bits.
bool parseInt32Prefix(const std::string& text, int32_t* out);
// A value as text for a later number reading: a text unchanged, an integer in decimal, a floating-point
// number in fixed six-decimal form; any other type gives the empty text.
std::string numberishText(const nlohmann::json& value);

// A JSON text for logs: the token and every ICE, DTLS and SRTP secret masked.
std::string redactedText(const std::string& text);
std::string redactedJson(const nlohmann::json& value);

// The non-empty texts of a document's "streamIds"; false (with a log line) when it holds no such array.
bool streamIdsOf(const std::string& text, const char* where, std::vector<std::string>* ids);

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_JSON_H_
