/*
 * Converts bytes to and from hex text, cuts delimited strings into fields and joins them, and
 * turns simple values into text. The plain hex calls run through the delimiter versions with a
 * delimiter of 0, which means none. The splitting functions differ mainly in how they treat empty
 * fields: split keeps them, while tokenize_append drops them. Apart from tokenize_append, they
 * clear the output vector first.
 */
#include "rtc_base/string_encode.h"

#include <charconv>
#include <cstdio>

namespace rtc {

namespace {

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Valid digits give 0 to 15, so a negative value marks a bad character unambiguously.
  return -1;
}

template <typename T>
std::string IntegerToString(T value) {
  // Ample for a 64-bit integer, which needs at most 20 characters with its sign. to_chars writes
  // no terminator, so the string is built from the end pointer.
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, result.ptr);
}

}  // namespace

std::string hex_encode(const std::string& str) { return hex_encode(str.data(), str.size()); }

std::string hex_encode(const char* source, size_t srclen) {
  return hex_encode_with_delimiter(source, srclen, 0);
}

std::string hex_encode_with_delimiter(const char* source, size_t srclen, char delimiter) {
  std::string out;
  if (!source)
    return out;
  // An upper bound with a delimiter: 3 bytes reserve 9 characters but produce 8, as none follows
  // the last byte.
  out.reserve(srclen * (delimiter ? 3 : 2));
  for (size_t i = 0; i < srclen; ++i) {
    if (delimiter && i > 0)
      out.push_back(delimiter);
    // Plain char may be signed; without the cast, bytes from 0x80 up would give a negative table
    // index.
    const uint8_t b = static_cast<uint8_t>(source[i]);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xf]);
  }
  return out;
}

size_t hex_decode(char* buffer, size_t buflen, const std::string& source) {
  return hex_decode_with_delimiter(buffer, buflen, source, 0);
}

size_t hex_decode_with_delimiter(char* buffer, size_t buflen, const std::string& source, char delimiter) {
  const size_t len = source.size();
  // Without a delimiter: 2 per byte. With one: 3 per byte minus the last delimiter.
  size_t needed;
  if (delimiter) {
    // "ab:cd" has length 5, and (5 + 1) / 3 gives 2 bytes. An empty source fails here, since 1 is
    // not a multiple of 3.
    if ((len + 1) % 3 != 0)
      return 0;
    needed = (len + 1) / 3;
  } else {
    if (len % 2 != 0)
      return 0;
    needed = len / 2;
  }
  // Checked before the loop, so a buffer that is too small is never partly filled.
  if (!buffer || needed > buflen)
    return 0;
  size_t pos = 0;
  for (size_t i = 0; i < needed; ++i) {
    if (delimiter && i > 0) {
      if (source[pos] != delimiter)
        return 0;
      ++pos;
    }
    const int hi = HexValue(source[pos]);
    const int lo = HexValue(source[pos + 1]);
    // Bytes decoded before the bad digit stay in the buffer, so its contents count only when the
    // result is non-zero.
    if (hi < 0 || lo < 0)
      return 0;
    buffer[i] = static_cast<char>((hi << 4) | lo);
    pos += 2;
  }
  return needed;
}

size_t split(const std::string& source, char delimiter, std::vector<std::string>* fields) {
  if (!fields)
    return 0;
  fields->clear();
  size_t start = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == delimiter) {
      fields->push_back(source.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last field has no delimiter after it. "a,b," therefore ends with an empty field, and an
  // empty source gives one empty field.
  fields->push_back(source.substr(start));
  return fields->size();
}

size_t tokenize_append(const std::string& source, char delimiter, std::vector<std::string>* fields) {
  if (!fields)
    return 0;
  size_t added = 0;
  size_t start = 0;
  for (size_t i = 0; i <= source.size(); ++i) {
    // Index size() acts as a closing delimiter, so the last token needs no separate step after the
    // loop.
    if (i == source.size() || source[i] == delimiter) {
      // Skips empty runs: "a,,b" adds only "a" and "b".
      if (i > start) {
        fields->push_back(source.substr(start, i - start));
        ++added;
      }
      start = i + 1;
    }
  }
  return added;
}

size_t tokenize(const std::string& source, char delimiter, std::vector<std::string>* fields) {
  if (!fields)
    return 0;
  fields->clear();
  return tokenize_append(source, delimiter, fields);
}

size_t tokenize_with_empty_tokens(const std::string& source, char delimiter,
                                  std::vector<std::string>* fields) {
  if (!fields)
    return 0;
  fields->clear();
  // Without this, split would return one empty field for an empty source.
  if (source.empty())
    return 0;
  return split(source, delimiter, fields);
}

size_t tokenize(const std::string& source, char delimiter, char start_mark, char end_mark,
                std::vector<std::string>* fields) {
  if (!fields)
    return 0;
  fields->clear();
  std::string current;
  bool in_token = false;  // a token has started (possibly an empty quoted one)
  size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    // Tested before the delimiter, so delimiters between the marks are kept as text. Quoted and
    // plain parts join: with a space delimiter and quote marks, a"b c"d becomes the single token
    // ab cd.
    if (c == start_mark) {
      const size_t close = source.find(end_mark, i + 1);
      // An unclosed start mark takes the whole remainder as its text.
      if (close == std::string::npos) {
        current.append(source, i + 1, std::string::npos);
        in_token = true;
        break;
      }
      current.append(source, i + 1, close - i - 1);
      in_token = true;
      i = close + 1;
      continue;
    }
    if (c == delimiter) {
      // in_token lets an empty quoted token through, while repeated delimiters add nothing.
      if (in_token || !current.empty())
        fields->push_back(current);
      current.clear();
      in_token = false;
    } else {
      current.push_back(c);
    }
    ++i;
  }
  if (in_token || !current.empty())
    fields->push_back(current);
  return fields->size();
}

bool tokenize_first(const std::string& source, char delimiter, std::string* token, std::string* rest) {
  const size_t pos = source.find(delimiter);
  // A leading delimiter fails as well, so a returned token is never empty. Both outputs are left
  // untouched on failure.
  if (pos == std::string::npos || pos == 0 || !token || !rest)
    return false;
  *token = source.substr(0, pos);
  *rest = source.substr(pos + 1);
  return true;
}

// Reverses split for the same delimiter, since empty fields are kept: "a", "" and "b" give "a,,b".
std::string join(const std::vector<std::string>& source, char delimiter) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (i > 0)
      out.push_back(delimiter);
    out += source[i];
  }
  return out;
}

std::string ToString(bool b) { return b ? "true" : "false"; }
std::string ToString(const char* s) { return s ? std::string(s) : std::string(); }
std::string ToString(std::string_view s) { return std::string(s); }
std::string ToString(short s) { return IntegerToString(s); }
std::string ToString(unsigned short s) { return IntegerToString(s); }
std::string ToString(int s) { return IntegerToString(s); }
std::string ToString(unsigned int s) { return IntegerToString(s); }
std::string ToString(long int s) { return IntegerToString(s); }
std::string ToString(unsigned long int s) { return IntegerToString(s); }
std::string ToString(long long int s) { return IntegerToString(s); }
std::string ToString(unsigned long long int s) { return IntegerToString(s); }

std::string ToString(double d) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), d);
  return std::string(buf, result.ptr);
}

// Unlike the double overload, this keeps six significant digits: 3.14159265 becomes "3.14159".
std::string ToString(long double d) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%Lg", d);
  return buf;
}

std::string ToString(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

// Accepts just the two spellings ToString(bool) produces. "True" or "1" returns false and leaves
// *b unchanged, so the return value must be checked before *b is used.
bool FromString(const std::string& s, bool* b) {
  if (!b)
    return false;
  if (s == "true") {
    *b = true;
    return true;
  }
  if (s == "false") {
    *b = false;
    return true;
  }
  return false;
}

}  // namespace rtc
