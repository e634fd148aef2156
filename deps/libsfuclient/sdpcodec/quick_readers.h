// Hand readers for the grammar's frequent rules. Each gives exactly what the rule's expression would capture,
// but only where that is certain; on anything unusual it answers "unsure" and the expression decides. The
// grammar's expressions stay the definition: a test pins every reader against its rule.
#ifndef SDPCODEC_QUICK_READERS_H_
#define SDPCODEC_QUICK_READERS_H_

#include <cstddef>
#include <regex>
#include <string_view>

#include "sdpcodec/grammar.h"

namespace sdpcodec {
namespace quick {

struct Capture {
  std::string_view text;
  bool matched = false;
};

// Group 0 (the whole match) and the rule's capture groups, `size` as std::smatch::size() gives it.
struct Captures {
  static constexpr std::size_t kMax = 14;
  Capture group[kMax];
  std::size_t size = 0;
};

enum class Result { kMatch, kNoMatch, kUnsure };

using Reader = Result (*)(const grammar::Rule& rule, std::string_view value, Captures& out);

// The reader of `rule` (a rule of line letter `letter`), or null where the rule has none.
Reader ReaderFor(char letter, const grammar::Rule& rule);

// Runs `reader` on `value`; values with bytes outside printable ASCII and the blank are always unsure, since
// the expressions' classes (\s, \w, '.') depend on the locale there.
Result Read(Reader reader, const grammar::Rule& rule, std::string_view value, Captures& out);

// The captures of an expression match in the same form.
void FromMatch(const std::smatch& match, Captures& out);

}  // namespace quick
}  // namespace sdpcodec

#endif  // SDPCODEC_QUICK_READERS_H_
