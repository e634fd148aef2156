/*
 * Turns SDP text into a JSON object, line by line. parse strips each line's ending, takes its
 * letter and value and hands them to the expression path or the fast path, whichever an atomic
 * switch names at that moment. The expression path takes candidate rules from an index, lets a
 * quick reader or the rule's regex fill the captures, and ApplyRule stores them with their types.
 * Members go to the session until the first "m=" line and to the newest media section after it.
 * Further functions break down compact strings such as format parameters, payload lists and
 * simulcast lists.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "rtc_base/logging.h"
#include "sdpcodec/fast_parser.h"
#include "sdpcodec/quick_readers.h"
#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {

using nlohmann::json;

std::atomic<bool> useRegexParseSDP{true};

// The switch is process-wide and parse loads it for each line, so a call here also affects parses
// already running, from their next line on.
void parseUseRegex(bool useRegex) { useRegexParseSDP.store(useRegex); }

namespace {

// A name without blanks or '=', then an optional value without blanks. "a = 1" gives "a" and "1";
// "a=1 2" does not match, nor does text with a trailing blank, so callers trim first.
const std::regex& ParamExpression() {
  static const std::regex re(R"(^\s*([^= ]+)(?:\s*=\s*([^ ]+))?$)");
  return re;
}

// These types win over what the value looks like: "profile-id=0" stays the string "0" instead of
// becoming a number.
const std::map<std::string, char>& WellKnownParams() {
  static const std::map<std::string, char> table = {
      {"profile-level-id", 's'}, {"packetization-mode", 'd'}, {"profile-id", 's'}};
  return table;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Empty parts are kept and the tail is pushed even when empty, so the result has at least one
// element: "96  97" split at ' ' gives "96", "" and "97".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto end = text.find(sep, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A line "x=..." with a lower-case letter x.
bool IsSdpLine(const char* line, std::size_t length) {
  // Passing this test also keeps letter - 'a' within 0..25, which the tables of 26 entries below
  // rely on.
  return length >= 2 && line[0] >= 'a' && line[0] <= 'z' && line[1] == '=';
}

void ApplyRule(const grammar::Rule& rule, json& location, const quick::Captures& captures);
void AttachCaptures(const quick::Captures& captures, json& target, const std::vector<std::string>& fields,
                    const std::string& key, const std::vector<char>& fieldTypes);

// A media section starts with its two lists, each with room for a section's usual count.
json& AddMediaSection(json& media) {
  json section = json::object();
  auto& members = section.get_ref<json::object_t&>();
  // The underlying containers are reached through get_ref because json itself offers no reserve.
  for (const char* key : {"rtp", "fmtp"}) members.emplace(key, json::array()).first->second.get_ref<json::array_t&>().reserve(8);
  media.push_back(std::move(section));
  // The reference holds only until the next push_back on `media`, which may move the sections;
  // parse replaces its pointer on each new section.
  return media.back();
}

// A rule and its quick reader, if it has one.
struct IndexedRule {
  // Points into grammar::rulesMap, so the map must stay unchanged while the index is in use.
  const grammar::Rule* rule;
  quick::Reader reader;
};

// The rules of each letter in their order; the attribute rules (each with a name) also by the name's first
// character, so a line is compared only with the names it can start with.
struct RuleIndex {
  std::vector<IndexedRule> byLetter[26];
  std::vector<IndexedRule> attributes[256];
  RuleIndex() {
    for (const auto& [letter, rules] : grammar::rulesMap) {
      if (letter < 'a' || letter > 'z') continue;
      // The loop must bind by reference: the address of `rule` is stored, and a copy would be gone
      // after the iteration.
      for (const grammar::Rule& rule : rules) {
        const IndexedRule entry{&rule, quick::ReaderFor(letter, rule)};
        if (letter != 'a') {
          byLetter[letter - 'a'].push_back(entry);
        } else if (!rule.prefix.empty()) {
          // Plain char may be signed, so without the cast a byte above 127 would give a negative
          // index.
          attributes[static_cast<unsigned char>(rule.prefix[0])].push_back(entry);
        }
      }
    }
  }
};

// `match` and `captures` are the parse's own, reused from line to line so their room is kept. A rule's quick
// reader answers where it is certain; the rule's expression decides everything else.
void ParseLineRegex(char letter, const std::string& value, json& location, std::smatch& match,
                    quick::Captures& captures) {
  // Built on the first call; C++ makes that initialization happen once even when several threads
  // arrive together.
  static const RuleIndex index;
  if (letter == 'a' && value.empty()) return;
  const auto& rules =
      letter == 'a' ? index.attributes[static_cast<unsigned char>(value[0])] : index.byLetter[letter - 'a'];
  // The first rule that matches takes the line, so the order within the grammar decides between
  // overlapping rules.
  for (const IndexedRule& entry : rules) {
    const grammar::Rule& rule = *entry.rule;
    // A shared start is not yet a match: "rtcp-fb:* nack" also starts with "rtcp", and the reader
    // for that name then rejects it because '-' stands where ':' must be.
    if (letter == 'a' && !StartsWith(value, rule.prefix)) continue;
    if (entry.reader) {
      const quick::Result result = quick::Read(entry.reader, rule, value, captures);
      if (result == quick::Result::kNoMatch) continue;
      if (result == quick::Result::kMatch) {
        ApplyRule(rule, location, captures);
        return;
      }
    }
    // An anchored rule may match only at the first character; the flag stops the engine from
    // retrying at every later position.
    const auto flags = rule.anchored ? std::regex_constants::match_continuous : std::regex_constants::match_default;
    if (!std::regex_search(value, match, rule.pattern, flags)) continue;
    // The captures are views into `value`, so they must be applied before the next line overwrites
    // that buffer.
    quick::FromMatch(match, captures);
    ApplyRule(rule, location, captures);
    return;
  }
}

// The letter parsers by letter, taken from their map once.
struct LetterTable {
  SdpIterParser* parser[26] = {};
  LetterTable() {
    for (const auto& [letter, p] : sdp_parse_map) {
      if (letter >= 'a' && letter <= 'z') parser[letter - 'a'] = p;
    }
  }
};

// Exceptions end here, so a failing line costs only itself and parse needs no handler around this
// call.
void ParseLineFast(char letter, const std::string& value, json& location) {
  static const LetterTable table;
  SdpIterParser* parser = table.parser[letter - 'a'];
  if (!parser) return;
  try {
    if (letter == 'a') {
      // The attribute lines report their most frequent failure without an exception.
      std::string error;
      if (!ParseAttributeReporting(value, location, &error)) {
        RTC_LOG(LS_ERROR) << "SdpCodec Error: " << error;
      }
    } else {
      parser->Parse(value, location);
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "SdpCodec Error: " << e.what();
  } catch (...) {
    RTC_LOG(LS_ERROR) << "SdpCodec Error: unknown failure";
  }
}

}  // namespace

// The result has a "media" array even for empty input. Lines that fit no rule or parser are
// skipped, not reported to the caller.
json parse(const std::string& sdp) {
  json session = json::object();
  json media = json::array();
  json* location = &session;

  // One buffer serves every line's value.
  std::string value;
  std::smatch match;
  quick::Captures captures;
  const ListMemberScope lists;
  std::string::size_type start = 0;
  while (start < sdp.size()) {
    auto end = sdp.find('\n', start);
    if (end == std::string::npos) end = sdp.size();
    const char* line = sdp.data() + start;
    std::size_t length = end - start;
    // For a last line without '\n', end equals the size, so start passes it and the loop stops.
    start = end + 1;
    if (length > 0 && line[length - 1] == '\r') --length;

    // Loaded once per line, so the length check and the choice of parser agree even if the switch
    // flips between them.
    const bool regex = useRegexParseSDP.load(std::memory_order_relaxed);
    if (regex) {
      // The 2 covers the letter and '=', which are not part of the value.
      if (length > kMaxRegexValueLength + 2) {
        // The rules' expressions would walk the whole line (and recurse once per character).
        RTC_LOG(LS_WARNING) << "sdpcodec::parse [SDP] dropped a line of " << length
                            << " characters (longest accepted value " << kMaxRegexValueLength << ")";
        // The section is opened although its line is dropped; otherwise the attributes that follow
        // would land in the previous section or the session.
        if (line[0] == 'm' && line[1] == '=') {
          location = &AddMediaSection(media);
        }
        continue;
      }
    }
    if (!IsSdpLine(line, length)) continue;

    const char letter = line[0];
    value.assign(line + 2, length - 2);
    // Opened before the line is parsed, so a malformed "m=" line still starts a section of its
    // own.
    if (letter == 'm') {
      location = &AddMediaSection(media);
    }

    if (regex) {
      try {
        ParseLineRegex(letter, value, *location, match, captures);
      } catch (const std::exception& e) {
        // The expression engine or a JSON type clash: this line is lost, the others are not.
        RTC_LOG(LS_WARNING) << "sdpcodec::parse [SDP] dropped an '" << letter << "' line: " << e.what();
      }
    } else {
      ParseLineFast(letter, value, *location);
    }
  }
  // Sections are collected apart and moved in last; `location` may point into `media` and must not
  // be used after this.
  session["media"] = std::move(media);
  return session;
}

// Applies one given rule without the index, the prefix test or a quick reader. `content` must
// outlive the call, since the captures view it.
void parseReg(const grammar::Rule& rule, json& location, const std::string& content) {
  std::smatch match;
  std::regex_search(content, match, rule.pattern);
  quick::Captures captures;
  quick::FromMatch(match, captures);
  ApplyRule(rule, location, captures);
}

namespace {

// Digits only and short enough not to overflow: what strtoll gives, without it.
bool ReadPlainInt(std::string_view text, long long* out) {
  // Eighteen digits give at most 999999999999999999, below the 64-bit limit of about 9.22e18, so
  // the loop cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Signs, empty text and longer numbers fall through to toType: "-5" or a 19-digit number is read
// there by strtoll.
json ToType(std::string_view text, char type) {
  long long v = 0;
  if (type == 's') return json(std::string(text));
  if (type == 'd' && ReadPlainInt(text, &v)) return json(static_cast<int64_t>(v));
  return toType(std::string(text), type);
}

// A rule with an array key appends a new object per line. One with both key and fields updates a
// single nested object, and the others write straight into `location`. A member that already has
// an unsuitable JSON type makes json throw, which parse catches for that line.
void ApplyRule(const grammar::Rule& rule, json& location, const quick::Captures& captures) {
  const bool needsBlank = !rule.key.empty() && !rule.fields.empty();
  // One look-up each: a member made here is null until set, and an existing one is kept as it is.
  if (!rule.arrayKey.empty()) {
    json& list = location[rule.arrayKey];
    if (list.is_null()) list = json::array();
    json target(json::value_t::object);
    AttachCaptures(captures, target, rule.fields, rule.key, rule.fieldTypes);
    list.push_back(std::move(target));
  } else if (needsBlank) {
    json& object = location[rule.key];
    if (object.is_null()) object = json::object();
    AttachCaptures(captures, object, rule.fields, rule.key, rule.fieldTypes);
  } else {
    AttachCaptures(captures, location, rule.fields, rule.key, rule.fieldTypes);
  }
}

void AttachCaptures(const quick::Captures& captures, json& target, const std::vector<std::string>& fields,
                    const std::string& key, const std::vector<char>& fieldTypes) {
  // With a key and no fields the first group is stored even when empty: "a=mid:" gives "", and
  // "a=ptime:abc" gives 0 because its digit group is empty.
  if (!key.empty() && fields.empty()) {
    const std::string_view text = captures.size > 1 && captures.group[1].matched ? captures.group[1].text
                                                                                  : std::string_view();
    target[key] = ToType(text, fieldTypes.empty() ? 's' : fieldTypes[0]);
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Group 0 is the whole match, so field i takes group i + 1.
    if (i + 1 >= captures.size) continue;
    const quick::Capture& group = captures.group[i + 1];
    // A group that took no part leaves the member alone, so "a=rtcp:10" changes the port and keeps
    // an address set by an earlier line.
    if (!group.matched || group.text.empty()) continue;
    target[fields[i]] = ToType(group.text, i < fieldTypes.size() ? fieldTypes[i] : 's');
  }
}

}  // namespace

// The string that was matched must still be alive, because the captures refer to its characters.
void attachProperties(const std::smatch& match, json& target, const std::vector<std::string>& fields,
                      const std::string& key, const std::vector<char>& fieldTypes) {
  quick::Captures captures;
  quick::FromMatch(match, captures);
  AttachCaptures(captures, target, fields, key, fieldTypes);
}

namespace {

// Succeeds only if the whole text is one number in range. strtoll would skip leading white space,
// so that is refused first; errno is cleared because strtoll sets it on overflow but does not
// reset it.
bool ReadInt64(const std::string& text, long long* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

bool ReadDouble(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

}  // namespace

// Does not report failure: unreadable numbers become zero of the requested kind, and an unknown
// type gives null. Callers that must tell "0" from "abc" use isInt or isFloat first.
json toType(const std::string& text, char type) {
  switch (type) {
    case 'd': {
      long long v = 0;
      return ReadInt64(text, &v) ? json(static_cast<int64_t>(v)) : json(static_cast<int64_t>(0));
    }
    case 'f': {
      double v = 0;
      return ReadDouble(text, &v) ? json(v) : json(0.0);
    }
    case 's':
      return json(text);
    default:
      return json();
  }
}

bool isInt(const std::string& text) {
  long long v = 0;
  return ReadInt64(text, &v);
}

// Checks the range of float, not double: "1e39" overflows here, so insertParam keeps it as a
// string although a double could hold it.
bool isFloat(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  std::strtof(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size();
}

std::string& trim(std::string& text) {
  static const char* kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    text.clear();
    return text;
  }
  text.erase(0, first);
  // A non-space character exists at this point, so the search succeeds; when it is the last one,
  // nothing is erased.
  text.erase(text.find_last_not_of(kSpace) + 1);
  return text;
}

// A repeated name keeps its last value, and empty items such as those in "a=1;;b=2" are skipped.
json parseParams(const std::string& text) {
  json params = json::object();
  for (std::string item : Split(text, ';')) {
    trim(item);
    if (item.empty()) continue;
    insertParam(params, item);
  }
  return params;
}

// Leaves the object unchanged when the text is too long or does not match.
void insertParam(json& object, const std::string& text) {
  // Same recursion concern as whole lines.
  if (text.size() > kMaxRegexValueLength) return;
  std::smatch match;
  if (!std::regex_match(text, match, ParamExpression())) return;
  const std::string name = match[1].str();
  const std::string value = match[2].matched ? match[2].str() : std::string();
  // The integer test comes before the float test because "10" passes both. A bare name such as
  // "usedtx" has an empty value, fails both and is stored as "".
  char type;
  auto known = WellKnownParams().find(name);
  if (known != WellKnownParams().end()) {
    type = known->second;
  } else if (isInt(value)) {
    type = 'd';
  } else if (isFloat(value)) {
    type = 'f';
  } else {
    type = 's';
  }
  object[name] = toType(value, type);
}

// Throws where the others substitute a value: an empty item, as from a double blank, gives
// std::invalid_argument and a number beyond int gives std::out_of_range.
std::vector<int32_t> parsePayloads(const std::string& text) {
  std::vector<int32_t> payloads;
  for (const std::string& item : Split(text, ' ')) payloads.push_back(std::stoi(item));
  return payloads;
}

json parseImageAttributes(const std::string& text) {
  json result = json::array();
  for (std::string item : Split(text, ' ')) {
    trim(item);
    // A "*" anywhere replaces the whole result, including sets already collected, so callers must
    // expect a string as well as an array.
    if (item == "*") return json("*");
    // The shortest full set is like "[x=1]", five characters. The check also keeps size() - 2
    // below from wrapping around.
    if (item.size() < 5) continue;
    json attrs = json::object();
    // Drops the first and last character without looking at them: "[x=1280,y=720]" becomes
    // "x=1280" and "y=720".
    for (std::string part : Split(item.substr(1, item.size() - 2), ',')) {
      trim(part);
      if (!part.empty()) insertParam(attrs, part);
    }
    result.push_back(std::move(attrs));
  }
  return result;
}

// ';' separates streams and ',' the alternatives of one stream; '~' marks an alternative as
// paused. "1,~2;3" gives two lists, the first with "1" active and "2" paused.
json parseSimulcastStreamList(const std::string& text) {
  json result = json::array();
  for (const std::string& item : Split(text, ';')) {
    if (item.empty()) continue;
    json alternatives = json::array();
    for (const std::string& part : Split(item, ',')) {
      if (part.empty()) continue;
      if (part[0] == '~') {
        alternatives.push_back(json{{"scid", part.substr(1)}, {"paused", true}});
      } else {
        alternatives.push_back(json{{"scid", part}, {"paused", false}});
      }
    }
    result.push_back(std::move(alternatives));
  }
  return result;
}

}  // namespace sdpcodec
