#include "sdpcodec/quick_readers.h"

#include <cstring>
#include <string>

namespace sdpcodec {
namespace quick {
namespace {

// On plain ASCII: \d, \w, \S and '.' as the expressions read them.
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Word(char c) { return Digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool Blank(char c) { return c == ' '; }
bool NonBlank(char c) { return c != ' '; }
bool Any(char) { return true; }
bool WordDashDot(char c) { return Word(c) || c == '-' || c == '.'; }
bool WordDash(char c) { return Word(c) || c == '-'; }
bool WordSlash(char c) { return Word(c) || c == '/'; }
// [!#$%&'*+-.\w]: "+-." is the range '+' to '.'.
bool GroupSemantics(char c) {
  return Word(c) || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' ||
         (c >= '+' && c <= '.');
}
// The connection rule's [^\\S/]: anything but a backslash, 'S' and '/'.
bool ConnectionAddress(char c) { return c != '\\' && c != 'S' && c != '/'; }

// Walks a value the way the expression's first choice at each step does; a reader answers "match" only when
// that walk succeeds, which makes it the expression's own result.
class Cursor {
 public:
  Cursor(std::string_view value, Captures& out, std::size_t groups) : begin_(value.data()), p_(begin_),
      end_(begin_ + value.size()), out_(out) {
    out_.size = groups + 1;
    for (std::size_t i = 0; i <= groups; ++i) out_.group[i] = Capture();
  }

  bool Literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }
  bool Peek(char c) const { return p_ < end_ && *p_ == c; }

  // A greedy run of `pred` into group `index`; true when it is at least `least` long.
  template <typename Pred>
  bool Run(std::size_t index, Pred pred, std::size_t least = 0) {
    const char* start = p_;
    while (p_ < end_ && pred(*p_)) ++p_;
    out_.group[index] = {std::string_view(start, static_cast<std::size_t>(p_ - start)), true};
    return static_cast<std::size_t>(p_ - start) >= least;
  }
  // Exactly one character of `pred`.
  template <typename Pred>
  bool One(std::size_t index, Pred pred) {
    if (p_ == end_ || !pred(*p_)) return false;
    out_.group[index] = {std::string_view(p_, 1), true};
    ++p_;
    return true;
  }
  void Rest(std::size_t index) { Run(index, Any); }
  template <typename Pred>
  void Skip(Pred pred) {
    while (p_ < end_ && pred(*p_)) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }

  // An optional group that failed: its position and groups go back.
  const char* Mark() const { return p_; }
  void Undo(const char* mark, std::size_t first, std::size_t last) {
    p_ = mark;
    for (std::size_t i = first; i <= last; ++i) out_.group[i] = Capture();
  }

  Result Done() {
    out_.group[0] = {std::string_view(begin_, static_cast<std::size_t>(p_ - begin_)), true};
    return Result::kMatch;
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  Captures& out_;
};

// The attribute's name and ':' (the pattern's fixed start); without the ':' the rule cannot match.
bool NameAndColon(Cursor& c, const grammar::Rule& rule) { return c.Literal(rule.prefix) && c.Literal(":"); }

// ^name:(class*)
template <bool (*Class)(char)>
Result AfterColon(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 1);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  c.Run(1, Class);
  return c.Done();
}

// ^(name): the flag attributes, whose pattern is the name itself (the direction rules' alternation can only
// take the alternative that is their name).
Result Flag(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 1);
  const char* start = c.Mark();
  if (!c.Literal(rule.prefix)) return Result::kNoMatch;
  out.group[1] = {std::string_view(start, rule.prefix.size()), true};
  return c.Done();
}

// ^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?
Result Rtpmap(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 4);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  c.Run(1, Digit);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, WordDashDot);
  const char* rate = c.Mark();
  c.Skip(Blank);
  if (!c.Literal("/")) {
    c.Undo(rate, 3, 4);
    return c.Done();
  }
  c.Run(3, Digit);
  const char* encoding = c.Mark();
  c.Skip(Blank);
  if (!c.Literal("/")) {
    c.Undo(encoding, 4, 4);
    return c.Done();
  }
  c.Run(4, NonBlank);
  return c.Done();
}

// ^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?
Result RtcpFb(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 3);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  if (!c.One(1, [](char ch) { return ch == '*'; })) c.Run(1, Digit);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, WordDash);
  if (c.Literal(" ")) c.Run(3, WordDash);
  return c.Done();
}

// ^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?
Result Extmap(const grammar::Rule& rule, std::string_view value, Captures& out) {
  static constexpr std::string_view kEncrypt = " urn:ietf:params:rtp-hdrext:encrypt";
  Cursor c(value, out, 5);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  if (!c.Run(1, Digit, 1)) return Result::kUnsure;
  const char* direction = c.Mark();
  if (c.Literal("/") && !c.Run(2, Word, 1)) c.Undo(direction, 2, 2);
  // The encryption group is kept only where the blank and the URI the pattern needs after it follow.
  const char* encrypt = c.Mark();
  if (c.Literal(kEncrypt) && c.Peek(' ')) {
    out.group[3] = {std::string_view(encrypt + 1, kEncrypt.size() - 1), true};
  } else {
    c.Undo(encrypt, 3, 3);
  }
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(4, NonBlank);
  if (c.Literal(" ")) c.Run(5, NonBlank);
  return c.Done();
}

// ^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S*) rport (\d*))?(?: tcptype (\S*))?
// (?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?
Result Candidate(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 13);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  for (std::size_t i = 1; i <= 6; ++i) {
    c.Run(i, i % 2 ? NonBlank : Digit);
    if (!c.Literal(" ")) return Result::kUnsure;
  }
  if (!c.Literal("typ ")) return Result::kUnsure;
  c.Run(7, NonBlank);
  const char* related = c.Mark();
  if (c.Literal(" raddr ")) {
    c.Run(8, NonBlank);
    if (c.Literal(" rport ")) {
      c.Run(9, Digit);
    } else {
      c.Undo(related, 8, 9);
    }
  }
  if (c.Literal(" tcptype ")) c.Run(10, NonBlank);
  if (c.Literal(" generation ")) c.Run(11, Digit);
  if (c.Literal(" network-id ")) c.Run(12, Digit);
  if (c.Literal(" network-cost ")) c.Run(13, Digit);
  return c.Done();
}

// ^ssrc:(\d*) ([\w_-]*)(?::(.*))?
Result Ssrc(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 3);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  c.Run(1, Digit);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, WordDash);
  if (c.Literal(":")) c.Rest(3);
  return c.Done();
}

// ^name:(first*) (second*): fmtp, ssrc-group and group (the rest of the value), fingerprint (a token).
// ^msid-semantic:\s?(\w*) (\S*) takes an optional blank first; without a blank after the word that pattern
// backtracks over the optional one, which is left to the expression.
template <bool (*First)(char), bool (*Second)(char), bool kOptionalBlank = false>
Result TwoTokens(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 2);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  if (kOptionalBlank) c.Literal(" ");
  c.Run(1, First);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, Second);
  return c.Done();
}

// ^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?
Result Rtcp(const grammar::Rule& rule, std::string_view value, Captures& out) {
  Cursor c(value, out, 4);
  if (!NameAndColon(c, rule)) return Result::kNoMatch;
  c.Run(1, Digit);
  const char* address = c.Mark();
  if (c.Literal(" ")) {
    c.Run(2, NonBlank);
    if (c.Literal(" IP") && c.One(3, Digit) && c.Literal(" ")) {
      c.Run(4, NonBlank);
    } else {
      c.Undo(address, 2, 4);
    }
  }
  return c.Done();
}

// v: ^(\d*)$
Result Version(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 1);
  c.Run(1, Digit);
  if (!c.AtEnd()) return Result::kUnsure;
  return c.Done();
}

// s, i, u, e, p, z, r: (.*), searched; on plain text it takes the whole value at the start.
Result Text(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 1);
  c.Rest(1);
  return c.Done();
}

// o: ^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*)
Result Origin(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 6);
  for (std::size_t i = 1; i <= 4; ++i) {
    c.Run(i, i == 1 || i == 4 ? NonBlank : Digit);
    if (!c.Literal(" ")) return Result::kUnsure;
  }
  if (!c.Literal("IP") || !c.One(5, Digit) || !c.Literal(" ")) return Result::kUnsure;
  c.Run(6, NonBlank);
  return c.Done();
}

// t: ^(\d*) (\d*)
Result Timing(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 2);
  c.Run(1, Digit);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, Digit);
  return c.Done();
}

// c: ^IN IP(\d) ([^\\S/]*)(?:/(\d*))?
Result Connection(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 3);
  if (!c.Literal("IN IP") || !c.One(1, Digit) || !c.Literal(" ")) return Result::kUnsure;
  c.Run(2, ConnectionAddress);
  if (c.Literal("/")) c.Run(3, Digit);
  return c.Done();
}

// m: ^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?
Result Media(const grammar::Rule&, std::string_view value, Captures& out) {
  Cursor c(value, out, 5);
  c.Run(1, Word);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(2, Digit);
  if (c.Literal("/")) c.Run(3, Digit);
  if (!c.Literal(" ")) return Result::kUnsure;
  c.Run(4, WordSlash);
  if (c.Literal(" ")) c.Rest(5);
  return c.Done();
}

struct Named {
  const char* prefix;
  Reader reader;
};

const Named kAttributeReaders[] = {
    {"rtpmap", Rtpmap},
    {"fmtp", TwoTokens<Digit, Any>},
    {"rtcp-fb", RtcpFb},
    {"extmap", Extmap},
    {"candidate", Candidate},
    {"ssrc", Ssrc},
    {"ssrc-group", TwoTokens<GroupSemantics, Any>},
    {"group", TwoTokens<Word, Any>},
    {"fingerprint", TwoTokens<NonBlank, NonBlank>},
    {"msid-semantic", TwoTokens<Word, NonBlank, true>},
    {"rtcp", Rtcp},
    {"mid", AfterColon<NonBlank>},
    {"ice-ufrag", AfterColon<NonBlank>},
    {"ice-pwd", AfterColon<NonBlank>},
    {"ice-options", AfterColon<NonBlank>},
    {"setup", AfterColon<Word>},
    {"msid", AfterColon<Any>},
    {"ptime", AfterColon<Digit>},
    {"maxptime", AfterColon<Digit>},
    {"rtcp-mux", Flag},
    {"rtcp-rsize", Flag},
    {"extmap-allow-mixed", Flag},
    {"end-of-candidates", Flag},
    {"ice-lite", Flag},
    {"sendrecv", Flag},
    {"recvonly", Flag},
    {"sendonly", Flag},
    {"inactive", Flag},
};

}  // namespace

Reader ReaderFor(char letter, const grammar::Rule& rule) {
  switch (letter) {
    case 'a':
      for (const Named& named : kAttributeReaders) {
        if (rule.prefix == named.prefix) return named.reader;
      }
      return nullptr;
    case 'v':
      return Version;
    case 'o':
      return Origin;
    case 't':
      return Timing;
    case 'c':
      return Connection;
    case 'm':
      return Media;
    case 's':
    case 'i':
    case 'u':
    case 'e':
    case 'p':
    case 'z':
    case 'r':
      return Text;
    default:
      return nullptr;
  }
}

Result Read(Reader reader, const grammar::Rule& rule, std::string_view value, Captures& out) {
  for (char ch : value) {
    if (ch < ' ' || ch > '~') return Result::kUnsure;
  }
  return reader(rule, value, out);
}

void FromMatch(const std::smatch& match, Captures& out) {
  out.size = match.size() < Captures::kMax ? match.size() : Captures::kMax;
  for (std::size_t i = 0; i < out.size; ++i) {
    const auto& m = match[i];
    out.group[i].matched = m.matched;
    // Only the text is compared and used; an empty group may sit at the value's end.
    out.group[i].text = m.matched && m.length() > 0
                            ? std::string_view(&*m.first, static_cast<std::size_t>(m.length()))
                            : std::string_view();
  }
}

}  // namespace quick
}  // namespace sdpcodec
