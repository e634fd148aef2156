// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
//
// Decoding is controlled by three independent choices, combined with |:
//   parse:  DO_PARSE_STRICT  only alphabet characters and padding are allowed;
//           DO_PARSE_WHITE   white space (space, tab, CR, LF) is skipped as well;
//           DO_PARSE_ANY     every character outside the alphabet and '=' is skipped.
//   pad:    DO_PAD_YES       the input must come in padded groups of four;
//           DO_PAD_ANY       padding may be present or left out (if present it must be right);
//           DO_PAD_NO        '=' is not allowed.
//   end:    DO_TERM_BUFFER   everything up to the end of the input must decode;
//           DO_TERM_CHAR     decoding stops, successfully, at the first character the parse choice
//                            does not accept, or after the padding; `data_used` says where;
//           DO_TERM_ANY      as DO_TERM_CHAR, and unused low bits of the last character may be non-zero.
// Except under DO_TERM_ANY the unused low bits of the last character must be zero (canonical
// encoding, RFC 4648 section 3.5). A single dangling character never decodes. DO_STRICT is the safe
// choice for protocol fields; DO_LAX reads anything base64-like.
#ifndef RTC_BASE_BASE64_H_
#define RTC_BASE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc {

class Base64 {
 public:
  enum DecodeOption {
    DO_PARSE_STRICT = 1,
    DO_PARSE_WHITE = 2,
    DO_PARSE_ANY = 3,
    DO_PARSE_MASK = 3,

    DO_PAD_YES = 4,
    DO_PAD_ANY = 8,
    DO_PAD_NO = 12,
    DO_PAD_MASK = 12,

    DO_TERM_BUFFER = 16,
    DO_TERM_CHAR = 32,
    DO_TERM_ANY = 48,
    DO_TERM_MASK = 48,

    DO_STRICT = DO_PARSE_STRICT | DO_PAD_YES | DO_TERM_BUFFER,
    DO_LAX = DO_PARSE_ANY | DO_PAD_ANY | DO_TERM_CHAR,
  };
  typedef int DecodeFlags;

  // A character of the alphabet [A-Za-z0-9+/] ('=' is not).
  static bool IsBase64Char(char ch);
  // True when `str` decodes under DO_STRICT (the empty string does).
  static bool IsBase64Encoded(const std::string& str);

  static void EncodeFromArray(const void* data, size_t len, std::string* result);

  // On failure `result` is emptied and false returned. `data_used`, when given, receives how many input
  // characters were consumed.
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags, std::string* result,
                              size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags, std::vector<char>* result,
                              size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<uint8_t>* result, size_t* data_used);

  static std::string Encode(const std::string& data) {
    std::string result;
    EncodeFromArray(data.data(), data.size(), &result);
    return result;
  }
  // The decoded bytes, or an empty string on failure.
  static std::string Decode(const std::string& data, DecodeFlags flags) {
    std::string result;
    DecodeFromArray(data.data(), data.size(), flags, &result, nullptr);
    return result;
  }
  static bool Decode(const std::string& data, DecodeFlags flags, std::string* result, size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
  static bool Decode(const std::string& data, DecodeFlags flags, std::vector<char>* result,
                     size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
};

}  // namespace rtc

#endif  // RTC_BASE_BASE64_H_
