// JSON text helpers shared by every file writer and document reader of the client.
#ifndef CLIENT_COMMON_JSON_TEXT_H_
#define CLIENT_COMMON_JSON_TEXT_H_

#include <string>

#include <nlohmann/json.hpp>

namespace zrtc {
namespace common {

// Deepest nesting accepted from outside; deeper texts are treated as unparsable so that no recursive walk
// (serialisation, comparison) can exhaust the stack.
constexpr int kMaxJsonDepth = 200;

// Parses `text` up to its first NUL byte. Text that does not parse, or nests deeper than kMaxJsonDepth,
// gives the JSON null. Never throws.
nlohmann::json parseJsonText(const std::string& text);

// Parses JSON from outside (server replies, data-channel frames, stored files) in full: the discarded value
// (is_discarded()) when the text does not parse or nests deeper than kMaxJsonDepth. Never throws. Every
// reader of outside JSON goes through here or parseJsonText, so no later copy or print can recurse deep.
nlohmann::json parseOutsideJson(const std::string& text);

// Reads the first complete JSON value of `text`, ignoring what follows it. False (with the parser's text in
// `error`) when there is none or it nests too deep. Never throws.
bool parseFirstJsonValue(const std::string& text, nlohmann::json* out, std::string* error);

// Serialises like JavaScript's JSON.stringify(value, null, indent): object members in the map's (ascending
// byte) order, numbers in ECMAScript form (1.0 prints 1, 1e21 prints 1e+21), UTF-8 output. indent < 0 is
// compact. Throws nlohmann::json::exception on a string that is not valid UTF-8.
std::string toJsonText(const nlohmann::json& value, int indent = -1);

// nlohmann's compact dump, with invalid UTF-8 from outside replaced (U+FFFD) rather than raised.
std::string dumpJsonLenient(const nlohmann::json& value);

// toJsonText compact, or the empty text where that throws (a string that is not valid UTF-8).
std::string toJsonTextOrEmpty(const nlohmann::json& value);

// Formats a double the way ECMAScript's Number::toString does (shortest round-trip digits).
std::string jsNumberText(double v);

}  // namespace common
}  // namespace zrtc

#endif  // CLIENT_COMMON_JSON_TEXT_H_
