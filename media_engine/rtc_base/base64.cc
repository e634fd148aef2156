/*
 * Encodes bytes to padded base64 and decodes text under the parse, padding and termination choices
 * in the flags. The DecodeFromArray overloads share one template that differs only in the output
 * container. It makes a single pass that collects six bits per character, then applies the checks
 * on padding, group length and leftover bits. Decoded bytes are handed over only when those checks
 * pass, so a caller does not see partial output.
 */
#include "rtc_base/base64.h"

namespace rtc {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

int Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the parse choice skips `c` (a character that is neither alphabet nor padding).
bool Skipped(char c, int parse) {
  if (parse == Base64::DO_PARSE_ANY)
    return true;
  if (parse == Base64::DO_PARSE_WHITE)
    return IsWhite(c);
  return false;
}

template <typename Out>
bool DecodeImpl(const char* data, size_t len, Base64::DecodeFlags flags, Out* result, size_t* data_used) {
  if (!result)
    return false;
  // Cleared before anything can fail, so a failed decode leaves it empty.
  result->clear();
  int parse = flags & Base64::DO_PARSE_MASK;
  int pad = flags & Base64::DO_PAD_MASK;
  int term = flags & Base64::DO_TERM_MASK;
  // Unset choices fall back to the strict ones.
  if (parse == 0)
    parse = Base64::DO_PARSE_STRICT;
  if (pad == 0)
    pad = Base64::DO_PAD_YES;
  if (term == 0)
    term = Base64::DO_TERM_BUFFER;
  if (!data)
    len = 0;

  // Bytes are gathered here and swapped into `result` only on success.
  Out out;
  uint32_t acc = 0;  // bits not yet emitted
  int acc_bits = 0;
  int group = 0;  // alphabet characters in the current group of four
  int pads = 0;
  size_t i = 0;
  bool ok = true;
  for (; i < len; ++i) {
    const char c = data[i];
    const int v = Value(c);
    if (v >= 0 && pads == 0) {
      // "Zg" gives 25 and 32: acc is 25, then 25 * 64 + 32 = 1632 with 12 bits. The upper eight
      // make 102 ('f'), and four zero bits remain.
      acc = (acc << 6) | static_cast<uint32_t>(v);
      acc_bits += 6;
      if (acc_bits >= 8) {
        acc_bits -= 8;
        out.push_back(static_cast<typename Out::value_type>((acc >> acc_bits) & 0xff));
        // Dropping emitted bits keeps acc within 12 bits, so the shift cannot overflow.
        acc &= (1u << acc_bits) - 1;
      }
      group = (group + 1) % 4;
      continue;
    }
    // Two characters need two pads and three need one. Elsewhere '=' ends the scan below.
    if (c == kPad && pad != Base64::DO_PAD_NO && (group == 2 || group == 3) && pads < 4 - group) {
      // Padding completes a group of two or three characters.
      ++pads;
      if (pads == 4 - group) {
        ++i;
        break;  // the data ends with its padding
      }
      continue;
    }
    if (v < 0 && c != kPad && Skipped(c, parse))
      continue;  // also between padding characters
    // Not acceptable here.
    if (term == Base64::DO_TERM_BUFFER)
      ok = false;
    break;
  }
  const bool padded = pads > 0 && pads == 4 - group;
  // "Zg=" ends here: one pad of the two it needs, whatever the termination choice.
  if (ok && pads > 0 && !padded)
    ok = false;  // padding cut short
  // After the padding only skipped characters may follow under DO_TERM_BUFFER.
  if (ok && padded && term == Base64::DO_TERM_BUFFER) {
    for (size_t j = i; j < len; ++j) {
      if (!Skipped(data[j], parse) || data[j] == kPad || Value(data[j]) >= 0) {
        ok = false;
        break;
      }
    }
    if (ok)
      i = len;
  }
  if (ok && group == 1)
    ok = false;  // six bits cannot make a byte
  if (ok && group != 0 && !padded && pad == Base64::DO_PAD_YES)
    ok = false;
  // "Zh==" leaves the bits 0001 after its byte, since 'h' is 33, and is refused unless DO_TERM_ANY
  // is set.
  if (ok && acc_bits > 0 && acc != 0 && term != Base64::DO_TERM_ANY)
    ok = false;  // non-canonical trailing bits
  // Written on failure too, where it tells how far the scan got.
  if (data_used)
    *data_used = i;
  if (!ok)
    return false;
  result->swap(out);
  return true;
}

}  // namespace

bool Base64::IsBase64Char(char ch) { return Value(ch) >= 0; }

bool Base64::IsBase64Encoded(const std::string& str) {
  std::string ignored;
  return DecodeFromArray(str.data(), str.size(), DO_STRICT, &ignored, nullptr);
}

void Base64::EncodeFromArray(const void* data, size_t len, std::string* result) {
  if (!result)
    return;
  result->clear();
  if (!data)
    return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Rounds up to whole groups: 4 bytes give (6 / 3) * 4 = 8 characters.
  result->reserve(((len + 2) / 3) * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    result->push_back(kAlphabet[(v >> 18) & 63]);
    result->push_back(kAlphabet[(v >> 12) & 63]);
    result->push_back(kAlphabet[(v >> 6) & 63]);
    result->push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left, with missing bits taken as zero. The single byte 'f' (0x66) yields
  // 25 and 32, so "Zg" and two pads; two bytes yield three characters and one pad.
  if (i < len) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < len)
      v |= uint32_t{p[i + 1]} << 8;
    result->push_back(kAlphabet[(v >> 18) & 63]);
    result->push_back(kAlphabet[(v >> 12) & 63]);
    result->push_back(i + 1 < len ? kAlphabet[(v >> 6) & 63] : kPad);
    result->push_back(kPad);
  }
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags, std::string* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags, std::vector<char>* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags, std::vector<uint8_t>* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

}  // namespace rtc
