/*
 * Parses JSON text and prints values the way JavaScript does. The parsers first measure nesting
 * with a flat scan, so the recursive write() later meets only bounded depth in values that came
 * through them. toJsonText drives write(), which sends floating-point numbers to jsNumberText and
 * leaves the other scalars to nlohmann. dumpJsonLenient bypasses write(), so its number format is
 * nlohmann's own.
 */
#include "client/common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace zrtc {
namespace common {

namespace {

// Counts brackets in a loop, without recursion, so the scan itself uses constant stack however
// deep the text is. "[[1],{}]" gives 2. It does not check that brackets match; malformed text is
// left for the parser to refuse.
int maxNesting(const char* s, size_t n) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void appendIndent(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * level, ' ');
}

// level is the depth of v itself: members are indented one level deeper and the closing bracket
// returns to level. With indent 2 and level 1, members get 4 spaces and the bracket 2. A negative
// indent drops the line breaks and the space after the colon.
void write(std::string& out, const nlohmann::json& v, int indent, int level) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) appendIndent(out, indent, level + 1);
        // Wrapping the key in a JSON value gives it the same quoting and escaping as a string
        // value; strict makes invalid UTF-8 throw.
        out += nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        out.push_back(':');
        if (indent >= 0) out.push_back(' ');
        write(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) appendIndent(out, indent, level);
      out.push_back('}');
      return;
    }
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) appendIndent(out, indent, level + 1);
        write(out, e, indent, level + 1);
      }
      if (indent >= 0) appendIndent(out, indent, level);
      out.push_back(']');
      return;
    }
    // nlohmann would print 2.0 as "2.0", where JavaScript prints "2".
    case T::number_float:
      out += jsNumberText(v.get<double>());
      return;
    case T::discarded:
      out += "null";
      return;
    default:
      // Strings, integers, booleans and null print the same in both worlds.
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
      return;
  }
}

}  // namespace

nlohmann::json parseJsonText(const std::string& text) {
  const char* s = text.c_str();
  size_t n = std::strlen(s);
  if (maxNesting(s, n) > kMaxJsonDepth) return nullptr;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value,
  // which the next step turns into null.
  nlohmann::json v = nlohmann::json::parse(s, s + n, nullptr, false);
  if (v.is_discarded()) return nullptr;
  return v;
}

nlohmann::json parseOutsideJson(const std::string& text) {
  if (maxNesting(text.data(), text.size()) > kMaxJsonDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

bool parseFirstJsonValue(const std::string& text, nlohmann::json* out, std::string* error) {
  if (maxNesting(text.data(), text.size()) > kMaxJsonDepth) {
    if (error) *error = "nesting too deep";
    return false;
  }
  // Stream extraction stops after one value but throws on a syntax error. Parsing into a local
  // leaves *out untouched in that case.
  try {
    std::istringstream in(text);
    nlohmann::json v;
    in >> v;
    *out = std::move(v);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

std::string dumpJsonLenient(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string toJsonTextOrEmpty(const nlohmann::json& value) {
  try {
    return toJsonText(value);
  } catch (const std::exception&) {
    return std::string();
  }
}

// Works from the significant digits, their count k and the decimal point's position n. 123.456 has
// the digits "123456", k = 6 and n = 3, so the point goes after the third digit.
std::string jsNumberText(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";  // JSON.stringify writes null for them
  if (v == 0) return "0";                               // -0 prints 0 as well
  std::string out;
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  // Shortest round-trip digits and their decimal exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  // The exponent text carries a sign and leading zeros, such as "+02", which stoi reads as 2.
  int exp10 = std::stoi(sci.substr(e + 1));
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;  // position of the decimal point relative to the digits
  // Whole numbers are padded with zeros: 1e20 has k = 1 and n = 21, so 20 zeros follow the 1. 1e21
  // has n = 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, n);
    out.push_back('.');
    out += digits.substr(n);
  } else if (-6 < n && n <= 0) {
    // 1e-6 has n = -5, giving five zeros after the point: "0.000001". 1e-7 has n = -6 and takes
    // the exponent form.
    out += "0.";
    out.append(-n, '0');
    out += digits;
  } else {
    // The exponent counts from the first digit, so it is n - 1: for 1e-7 that is -7.
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string toJsonText(const nlohmann::json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

}  // namespace common
}  // namespace zrtc
