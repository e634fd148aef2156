// String encoding and splitting: hex, tokenising, and conversion of values to and from text.
#ifndef RTC_BASE_STRING_ENCODE_H_
#define RTC_BASE_STRING_ENCODE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_base/string_to_number.h"

namespace rtc {

// Lower-case hex, two digits per byte.
std::string hex_encode(const std::string& str);
std::string hex_encode(const char* source, size_t srclen);
// "0a:1b:..." with `delimiter` between the bytes.
std::string hex_encode_with_delimiter(const char* source, size_t srclen, char delimiter);

// Decodes hex (either case) into `buffer`. Returns the number of bytes written, or 0 on any error: odd
// number of digits, a non-hex character, a misplaced delimiter, or a buffer that is too small. (Empty
// input also gives 0.)
size_t hex_decode(char* buffer, size_t buflen, const std::string& source);
// Expects exactly one `delimiter` between byte pairs ("0a:1b"), none at either end.
size_t hex_decode_with_delimiter(char* buffer, size_t buflen, const std::string& source, char delimiter);

// Splits at every `delimiter`, keeping empty fields: "a,,b," -> {"a", "", "b", ""}. An empty source
// gives one empty field. Returns the field count; `fields` is replaced.
size_t split(const std::string& source, char delimiter, std::vector<std::string>* fields);

// Splits at runs of `delimiter`, dropping empty fields: " a  b " -> {"a", "b"}. `fields` is replaced.
size_t tokenize(const std::string& source, char delimiter, std::vector<std::string>* fields);
// As tokenize, but keeps empty fields (like split, except that an empty source gives none).
size_t tokenize_with_empty_tokens(const std::string& source, char delimiter,
                                  std::vector<std::string>* fields);
// As tokenize, appending to `fields`.
size_t tokenize_append(const std::string& source, char delimiter, std::vector<std::string>* fields);
// As tokenize, but text between `start_mark` and `end_mark` is one token even if it holds delimiters
// (the marks themselves are dropped): tokenize("a \"b c\" d", ' ', '"', '"') -> {"a", "b c", "d"}.
// An unterminated mark makes the rest of the source one token. `fields` is replaced.
size_t tokenize(const std::string& source, char delimiter, char start_mark, char end_mark,
                std::vector<std::string>* fields);

// Splits at the first `delimiter`: "a b c" -> "a", "b c". False (outputs untouched) when there is no
// delimiter or it is the first character.
bool tokenize_first(const std::string& source, char delimiter, std::string* token, std::string* rest);

std::string join(const std::vector<std::string>& source, char delimiter);

std::string ToString(bool b);  // "true" / "false"
std::string ToString(const char* s);
std::string ToString(std::string_view s);
std::string ToString(short s);
std::string ToString(unsigned short s);
std::string ToString(int s);
std::string ToString(unsigned int s);
std::string ToString(long int s);
std::string ToString(unsigned long int s);
std::string ToString(long long int s);
std::string ToString(unsigned long long int s);
std::string ToString(double t);  // shortest text that reads back to the same value
std::string ToString(long double t);
std::string ToString(const void* p);  // "0x..." address

// Strict parsing into `t` (see StringToNumber; bool takes "true"/"false"). False, with `t` unchanged,
// on anything else.
bool FromString(const std::string& s, bool* b);
template <typename T>
bool FromString(const std::string& s, T* t) {
  std::optional<T> v = StringToNumber<T>(s);
  if (!v || !t)
    return false;
  *t = *v;
  return true;
}

// The parsed value, or T() when `s` is not a valid T.
template <typename T>
T FromString(const std::string& s) {
  T t{};
  FromString(s, &t);
  return t;
}

}  // namespace rtc

#endif  // RTC_BASE_STRING_ENCODE_H_
