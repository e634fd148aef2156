/*
 * Turns single SDP lines into members of a JSON object. A line type's function is reached through
 * sdp_parse_map and SdpParseFunc; for attribute lines that function is ParseAttribute, which picks
 * a parser by name prefix from kChain. The frequent lines are read by QuickScan first, and where
 * it gives up an sscanf-style scan of the same line produces the result or the exception. The
 * constructor of kFastParserInit fills all these tables, so it has to run before the first parse.
 * While a ListMemberScope is alive, the thread also remembers where the current section's lists
 * are.
 */
#include "sdpcodec/fast_parser.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace sdpcodec {

using nlohmann::json;

// Has to be defined above kFastParserInit: objects of one translation unit are constructed in
// order of definition, and that constructor writes into this map. The pointers lead to static
// instances, so the map owns nothing.
std::map<SdpIterType, SdpIterParser*> sdp_parse_map;

namespace {

// Every text field is scanned with a width one above the field limit into a buffer one larger still, so a
// field that reaches the width was longer than the limit and fails its line instead of being cut.
// Only the first byte is cleared: a scan either leaves the buffer alone or writes a terminated field.
struct TextBuf {
  // With the limit at 2047, a scan of width 2048 stores up to 2048 characters and a terminator,
  // 2049 bytes, which is exactly this array.
  char data[kMaxScanField + 2];
  TextBuf() { data[0] = '\0'; }
  std::string str() const { return std::string(data); }
};
struct PairBuf {
  // The same arithmetic for candidate pairs: limit 199, scan width 200, 201 bytes with the
  // terminator.
  char data[kMaxCandidatePairField + 2];
  PairBuf() { data[0] = '\0'; }
};
// A string literal, so that it joins the neighbouring pieces of a format at compile time.
#define SDP_W "2048"  // kMaxScanField + 1
#define SDP_PW "200"  // kMaxCandidatePairField + 1
// Ties the literal widths to the limits. Several formats below spell 2048 or 200 out instead of
// using the macros, so a changed limit means changing those too, or a scan could write past its
// buffer.
static_assert(kMaxScanField + 1 == 2048 && kMaxCandidatePairField + 1 == 200, "scan widths follow the limits");

// The format as the failure message shows it: field widths and length modifiers left out.
std::string ShownFormat(const char* format) {
  // "%2048s %lld" is shown as "%s %d", and "%2048[^\n]" as "%[^\n]".
  std::string out;
  for (const char* p = format; *p; ++p) {
    out += *p;
    if (*p != '%') continue;
    // A doubled percent sign is copied as a pair, so that its second half is not taken for the
    // start of a conversion.
    if (p[1] == '%') {
      out += *++p;
      continue;
    }
    while (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == 'l' || p[1] == 'h') ++p;
  }
  return out;
}

// The message carries the whole input text; a caller whose line holds secrets has to replace it,
// as ParseCrypto does.
[[noreturn]] void ThrowParsingError(const std::string& input, const std::string& shownFormat) {
  throw std::runtime_error("parsing error:" + input + " format:" + shownFormat);
}

// A field of exactly `limit` characters passes and one character more throws. The scan itself
// cannot tell the two apart by its result, so this check has to follow each scan with a width.
void CheckLength(const char* field, std::size_t limit, const std::string& input, const char* format) {
  if (std::strlen(field) > limit) {
    throw std::runtime_error("parsing error:" + input + " format:" + ShownFormat(format) + " (field longer than " +
                             std::to_string(limit) + " characters)");
  }
}

// Applies the general field limit only. Candidate pair fields have a smaller one and call
// CheckLength directly.
template <typename... Bufs>
void CheckLengths(const std::string& input, const char* format, const Bufs&... bufs) {
  (CheckLength(bufs.data, kMaxScanField, input, format), ...);
}

// isspace of the "C" locale the scans run in, without a call per character.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtoll of a text that starts with a digit; up to 18 digits cannot overflow, so those skip the call.
long long LeadingDigits(const char* text) {
  // Text without a leading digit gives 0, and reading stops at the first other character:
  // "48000/2" gives 48000.
  long long v = 0;
  int n = 0;
  for (; IsDigit(text[n]) && n < 18; ++n) v = v * 10 + (text[n] - '0');
  // A digit left after 18 means a longer number, which strtoll reads again from the start and
  // clamps if it overflows.
  return IsDigit(text[n]) ? std::strtoll(text, nullptr, 10) : v;
}

// A field of the value being read: where it starts and how long it is.
struct Span {
  // Borrowed text, pointing into the line being parsed or into a TextBuf that has to outlive the
  // span. It is not terminated at `size`, so string functions would read on into the rest of the
  // line.
  const char* data = nullptr;
  std::size_t size = 0;
  Span() = default;
  Span(const char* text, std::size_t length) : data(text), size(length) {}
  explicit Span(const char* text) : data(text), size(std::strlen(text)) {}
  const char* end() const { return data + size; }
};

// Text before and after the first space; `after` is left empty (and `found` false) without a space.
bool CutAtSpace(const std::string& text, std::string* before, std::string* after) {
  // Only the first space cuts: "a b c" gives "a" and "b c". A trailing space still counts as
  // found, with `after` empty.
  auto sp = text.find(' ');
  if (sp == std::string::npos) {
    *before = text;
    after->clear();
    return false;
  }
  *before = text.substr(0, sp);
  *after = text.substr(sp + 1);
  return true;
}

// Reads a line as sscanf reads it for the directives the frequent lines use: a literal (a blank matches any
// run of blanks), "%2048s", "%2048[^\n]" and "%d". Each step is false where the scan would stop short or a
// field would pass the limit; the caller then runs the scan itself, for its result and its exact report.
class QuickScan {
 public:
  // Keeps a pointer into `text`, which must outlive the scan unchanged. The loops rely on its
  // terminator to stop.
  explicit QuickScan(const std::string& text) : p_(text.c_str()) {}
  // A blank in the literal also matches no blank at all, so " IP" accepts both "IP4" and "   IP4".
  // Other characters have to match exactly.
  bool Literal(const char* literal) {
    for (; *literal; ++literal) {
      if (IsBlank(*literal)) {
        SkipBlanks();
      } else if (*p_ == *literal) {
        ++p_;
      } else {
        return false;
      }
    }
    return true;
  }
  // Leaves the blank that ended the token unread, as "%s" does, so the next step has to deal with
  // it.
  bool Token(Span* out) {
    SkipBlanks();
    const char* begin = p_;
    while (*p_ && !IsBlank(*p_)) ++p_;
    return Take(begin, out);
  }
  // Does not skip leading blanks, since a scan set does not either; callers put Literal(" ") in
  // front where blanks may stand.
  bool ToLineEnd(Span* out) {
    const char* begin = p_;
    // strchrnul returns the terminator's position when there is no newline, so no null check is
    // needed.
    p_ = strchrnul(p_, '\n');
    return Take(begin, out);
  }
  bool Token(std::string* out) { return Text(&QuickScan::Token, out); }
  bool ToLineEnd(std::string* out) { return Text(&QuickScan::ToLineEnd, out); }
  // There is no range check: a number that does not fit an int is narrowed and the step still
  // succeeds.
  bool Int(int* out) {
    long v = 0;
    if (!Number(&v, std::strtol)) return false;
    *out = static_cast<int>(v);  // As the scan stores it.
    return true;
  }
  bool Int64(long long* out) { return Number(out, std::strtoll); }
  // A minus sign is accepted as "%u" accepts it: "-1" becomes 4294967295.
  bool UInt(unsigned int* out) {
    unsigned long v = 0;
    if (!Number(&v, std::strtoul)) return false;
    *out = static_cast<unsigned int>(v);
    return true;
  }
  // "%2048[^<stop>]": one or more characters up to `stop` or the end.
  bool Until(char stop, Span* out) {
    // The stop character stays unread; the caller consumes it with Literal. Newlines do not end
    // the field unless `stop` is one.
    const char* begin = p_;
    p_ = strchrnul(p_, stop);
    return Take(begin, out);
  }
  bool Until(char stop, std::string* out) {
    Span field;
    if (!Until(stop, &field)) return false;
    out->assign(field.data, field.size);
    return true;
  }
  // Shows the next character without skipping blanks, which is how callers detect an optional
  // "/..." directly after a number. At the end of the text it is the terminator.
  char Peek() const { return *p_; }
  const char* Position() const { return p_; }

 private:
  void SkipBlanks() {
    while (IsBlank(*p_)) ++p_;
  }
  // `out` is assigned only when the read succeeded.
  bool Text(bool (QuickScan::*read)(Span*), std::string* out) {
    Span field;
    if (!(this->*read)(&field)) return false;
    out->assign(field.data, field.size);
    return true;
  }
  template <typename T>
  bool Number(T* out, T (*convert)(const char*, char**, int)) {
    SkipBlanks();
    const bool sign = *p_ == '+' || *p_ == '-';
    const char* digits = p_ + (sign ? 1 : 0);
    // At least one digit has to follow the optional sign. Without this test the conversion would
    // return 0 for text that holds no number, and the step would pass.
    if (!IsDigit(*digits)) return false;
    if (!sign) {
      // Up to 18 digits cannot overflow any of the three types: the conversion's result without the call.
      const char* end = digits;
      unsigned long long v = 0;
      while (IsDigit(*end) && end - digits < 18) v = v * 10 + static_cast<unsigned>(*end++ - '0');
      // If a digit is still waiting, the value so far is only a prefix of the number and is
      // dropped in favour of the library conversion.
      if (!IsDigit(*end)) {
        *out = static_cast<T>(v);
        p_ = end;
        return true;
      }
    }
    // Reached by signed numbers and by those longer than 18 digits. Base 10 is fixed, so "010" is
    // ten and not octal.
    char* end = nullptr;
    *out = convert(p_, &end, 10);
    p_ = end;
    return true;
  }
  bool Take(const char* begin, Span* out) {
    const std::size_t n = static_cast<std::size_t>(p_ - begin);
    // Empty fields fail because "%s" and "%[" need at least one character. Overlong ones fail here
    // so that the caller's fallback scan runs and reports the length: 2047 characters pass, 2048
    // do not.
    if (n == 0 || n > kMaxScanField) return false;
    *out = Span(begin, n);
    return true;
  }
  // The next unread character. A failed step does not put it back, so a scan is abandoned after
  // its first failure.
  const char* p_;
};

}  // namespace

// Compares the number of assigned fields with `expected`; "%n" does not count as one. Empty input
// makes vsscanf return EOF, which differs from any expected count used here and so throws too.
// Text after the last conversion is not examined.
int checked_sscanf(int expected, const std::string& input, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int assigned = std::vsscanf(input.c_str(), format, args);
  va_end(args);
  // Comes after va_end, because the throw leaves the function.
  if (assigned != expected) ThrowParsingError(input, ShownFormat(format));
  return assigned;
}

// For lines that are recognised but have no representation in the JSON. They fail the parse,
// whereas an attribute name absent from kChain is skipped without an error.
void UndisposedAttribute(const std::string& name, const std::string& value) {
  throw std::runtime_error("Undisposed Attribute:" + name + " content:" + value);
}

// An existing list is kept, so repeated lines of one kind append to it.
void JsonAddArray(json& object, const std::string& key) {
  if (!object.contains(key)) object[key] = json::array();
}

namespace {

// While a parse runs on this thread, the list members its current section has found, by key literal: a line
// finds its list without a search. A parse never removes a member, so their addresses hold until it ends.
struct ListCache {
  // True only inside a ListMemberScope. Outside one, ArrayMember looks the list up on every call.
  bool active = false;
  // Identifies the section the slots belong to. It is only compared, never dereferenced.
  const json::object_t* owner = nullptr;
  int count = 0;
  struct Slot {
    // Compared by address, not by text. Equal literals at different addresses would merely miss
    // the cache and cost a look-up.
    const char* key;
    json* list;
  } slots[8];
};
// One cache per thread, so parses running on different threads need no lock for it.
thread_local ListCache t_lists;

json& LookUpList(json& object, const char* key) {
  // operator[] creates an absent member as null, which is how a new list is told from one that
  // already has entries.
  json& member = object[key];
  if (member.is_null()) {
    member = json::array();
    // Room for a media section's usual count, so the lists seldom move while they grow.
    member.get_ref<json::array_t&>().reserve(8);
  }
  return member;
}

// JsonAddArray in one look-up, handing back the member.
json& ArrayMember(json& object, const char* key) {
  ListCache& cache = t_lists;
  if (!cache.active || !object.is_object()) return LookUpList(object, key);
  // The address of the map inside the JSON value, not of the value itself. It stays the same when
  // the value is moved, for example while a vector of sections grows.
  const json::object_t* owner = object.get_ptr<const json::object_t*>();
  // A different object means a new section. The slots still point into the previous one and have
  // to be dropped before the search below, or a line would land in the wrong section.
  if (owner != cache.owner) {
    cache.owner = owner;
    cache.count = 0;
  }
  for (int i = 0; i < cache.count; ++i) {
    if (cache.slots[i].key == key) return *cache.slots[i].list;
  }
  json& member = LookUpList(object, key);
  // A ninth list is simply not remembered; it is found by look-up each time.
  if (cache.count < 8) cache.slots[cache.count++] = {key, &member};
  return member;
}

}  // namespace

// Starts from an empty cache, so nothing from an earlier parse on this thread can match. Scopes do
// not nest usefully: the end of an inner one switches the cache off for the outer one, which then
// works by look-up.
ListMemberScope::ListMemberScope() { t_lists = ListCache{true}; }
// Also runs when a parse throws, so no slot is left pointing into a JSON object that is about to
// be destroyed.
ListMemberScope::~ListMemberScope() { t_lists = ListCache{}; }

namespace {

// A member of an object that cannot hold `key` yet, the value moved in. Callers add a new object's members in
// ascending key order, so each goes in at the end after one compare.
template <typename V>
void Add(json& object, const char* key, V&& value) {
  // The hint affects speed only; keys added out of order still end up sorted. A key that is
  // already present, however, keeps its old value, because emplacing does not overwrite.
  auto& members = object.get_ref<json::object_t&>();
  members.emplace_hint(members.end(), key, std::forward<V>(value));
}

// Objects of a fixed shape are made as copies of a model, an object whose members hold values of the types to
// be set: the copy takes the model's nodes as they stand, without a key compare or a rebalancing. The writer
// then sets every member in key order.
class MemberWriter {
 public:
  // Starts at the first member, and each write moves on by one. The calls therefore have to follow
  // the alphabetical order of the model's keys, not the order of the fields in the line.
  explicit MemberWriter(json& object) : member_(object.get_ref<json::object_t&>().begin()) {}
  // No key is named here, so swapping two calls of the same kind would exchange their values
  // without an error. get_ref throws if the model's member is not a string.
  void Text(const char* data, std::size_t size) { (member_++)->second.get_ref<json::string_t&>().assign(data, size); }
  void Text(Span field) { Text(field.data, field.size); }
  void Integer(int64_t v) { (member_++)->second.get_ref<json::number_integer_t&>() = v; }
  // Needs a model member made from an unsigned value such as 0u; for a signed 0, get_ref throws.
  void Unsigned(uint64_t v) { (member_++)->second.get_ref<json::number_unsigned_t&>() = v; }

 private:
  // Never checked against the end, so there must be no more writes than the model has members.
  json::object_t::iterator member_;
};

// A copy of `model` appended to `list` (an array).
json& NewEntry(json& list, const json& model) { return list.get_ref<json::array_t&>().emplace_back(model); }

// "<name>%2048s %2048[^\n]" read the quick way; false where the scan itself must run.
bool ScanTokenAndRest(const std::string& value, const char* name, std::string* token, std::string* rest) {
  // "fingerprint:sha-256 AB:CD" gives "sha-256" and "AB:CD". `token` may already be set when the
  // result is false, so callers use the outputs only on success.
  QuickScan scan(value);
  return scan.Literal(name) && scan.Token(token) && scan.Literal(" ") && scan.ToLineEnd(rest);
}

}  // namespace

// Reads what scanning "<name>:%2048[^\n]" reads (the name and ':' as they stand, then one or more characters
// up to a newline), without building the format for every line.
void ParseOneStr(const std::string& value, json& location, const std::string& name, const char* key) {
  const char* text = value.c_str();
  const std::size_t n = name.size();
  // The ':' has to follow the name at once. Comparing the sizes first ensures that text[n] is a
  // character of the line.
  if (value.size() > n && value.compare(0, n, name) == 0 && text[n] == ':') {
    const char* field = text + n + 1;
    const std::size_t length = std::strcspn(field, "\n");
    if (length > 0 && length <= kMaxScanField) {
      // A null `key` stores the value under the attribute's own name; otherwise "ice-ufrag:abcd"
      // with key "iceUfrag" becomes iceUfrag = "abcd".
      location[key ? std::string(key) : name] = std::string(field, length);
      return;
    }
  }
  // The scan reports the failure in its own words.
  const std::string format = name + ":%" SDP_W "[^\n]";
  // Nothing is stored from here on. A missing ':' or an empty field makes the scan throw, and a
  // field over the limit passes the scan and throws in CheckLengths.
  TextBuf unused;
  checked_sscanf(1, value, format.c_str(), unused.data);
  CheckLengths(value, format.c_str(), unused);
}

void ParseOneInt(const std::string& value, json& location, const std::string& name) {
  // "maxptime:60" stores 60 as a number. Text after the digits is ignored.
  const std::string format = name + ":%d";
  int v = 0;
  checked_sscanf(1, value, format.c_str(), &v);
  location[name] = v;
}

// Reads what scanning "%2048s" reads: blanks skipped, then one or more characters up to the next blank.
void ParseOwnStr(const std::string& value, json& location, const std::string& key) {
  // The line itself is the value: "sendrecv" parsed with key "direction" becomes direction =
  // "sendrecv". A later line with the same key replaces the earlier value.
  const char* begin = value.c_str();
  while (IsBlank(*begin)) ++begin;
  const char* end = begin;
  while (*end && !IsBlank(*end)) ++end;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // An empty or overlong word falls through to the scan, which exists here only to throw with the
  // usual message.
  if (length > 0 && length <= kMaxScanField) {
    location[key] = std::string(begin, length);
    return;
  }
  TextBuf unused;
  checked_sscanf(1, value, "%" SDP_W "s", unused.data);
  CheckLengths(value, "%" SDP_W "s", unused);
}

void ParseOwnInt(const std::string& value, json& location, const std::string& key) {
  int v = 0;
  QuickScan scan(value);
  // The scan repeats the read so that a value without a number throws the common parsing error.
  if (!scan.Int(&v)) checked_sscanf(1, value, "%d", &v);
  location[key] = v;
}

void func_SdpParseFunc_OType(const std::string& value, json& location) {
  // Used only for the length report, where ShownFormat strips the widths again. For "- 42 2 IN IP4
  // host" the username is "-", the session id 42, the version 2, the net type "IN", ipVer 4 and
  // the address "host".
  static const char* kFormat = "%" SDP_W "s %lld %lld %" SDP_W "s IP%d %" SDP_W "s";
  long long sessionId = 0, sessionVersion = 0;
  int ipVer = 0;
  {
    QuickScan scan(value);
    std::string usernameText, netTypeText, addressText;
    if (scan.Token(&usernameText) && scan.Int64(&sessionId) && scan.Int64(&sessionVersion) &&
        scan.Token(&netTypeText) && scan.Literal(" IP") && scan.Int(&ipVer) && scan.Token(&addressText)) {
      // The members go in by key, address first and username last, because Add expects ascending
      // keys.
      json origin = json::object();
      Add(origin, "address", std::move(addressText));
      Add(origin, "ipVer", ipVer);
      Add(origin, "netType", std::move(netTypeText));
      Add(origin, "sessionId", static_cast<int64_t>(sessionId));
      Add(origin, "sessionVersion", static_cast<int64_t>(sessionVersion));
      Add(origin, "username", std::move(usernameText));
      location["origin"] = std::move(origin);
      return;
    }
  }
  // The numbers may hold values from the abandoned quick read; the scan writes all of them again
  // or throws.
  TextBuf username, netType, address;
  checked_sscanf(6, value, "%2048s %lld %lld %2048s IP%d %2048s", username.data, &sessionId, &sessionVersion,
                 netType.data, &ipVer, address.data);
  CheckLengths(value, kFormat, username, netType, address);
  location["origin"] = json{{"username", username.str()},   {"sessionId", static_cast<int64_t>(sessionId)},
                            {"sessionVersion", static_cast<int64_t>(sessionVersion)},
                            {"netType", netType.str()},     {"ipVer", ipVer},
                            {"address", address.str()}};
}

void func_SdpParseFunc_CType(const std::string& value, json& location) {
  static const char* kFormat = "IN IP%d %" SDP_W "[^\n]";
  {
    // Without a '/' the scan's result is the whole connection.
    QuickScan scan(value);
    int version = 0;
    std::string ip;
    // The '/' test comes last, when the whole address is known. An address with a '/' is left to
    // the code below, which splits off the ttl.
    if (scan.Literal("IN IP") && scan.Int(&version) && scan.Literal(" ") && scan.ToLineEnd(&ip) &&
        ip.find('/') == std::string::npos) {
      json connection = json::object();
      Add(connection, "ip", std::move(ip));
      Add(connection, "version", version);
      location["connection"] = std::move(connection);
      return;
    }
  }
  int version = 0;
  TextBuf rest;
  checked_sscanf(2, value, "IN IP%d %2048[^\n]", &version, rest.data);
  CheckLengths(value, kFormat, rest);
  const std::string text = rest.str();
  json connection = {{"version", version}};
  // "IN IP4 group/127" is stored as ip "group", version 4 and ttl 127.
  auto slash = text.find('/');
  if (slash != std::string::npos) {
    int ttl = 0;
    // Only the part after the '/' is scanned, so a failure message shows that part and not the
    // whole line.
    checked_sscanf(1, text.substr(slash + 1), "%d", &ttl);
    connection["ip"] = text.substr(0, slash);
    connection["ttl"] = ttl;
  } else {
    connection["ip"] = text;
  }
  location["connection"] = std::move(connection);
}

void func_SdpParseFunc_BType(const std::string& value, json& location) {
  JsonAddArray(location, "bandwidth");
  TextBuf type;
  int limit = 0;
  // "AS:2000" gives type "AS" and limit 2000. The scan set stops before the ':', which the format
  // then matches itself.
  checked_sscanf(2, value, "%2048[^:]:%d", type.data, &limit);
  CheckLengths(value, "%" SDP_W "[^:]:%d", type);
  location["bandwidth"].push_back(json{{"type", type.str()}, {"limit", limit}});
}

void func_SdpParseFunc_TType(const std::string& value, json& location) {
  long long start = 0, stop = 0;
  QuickScan scan(value);
  if (!(scan.Int64(&start) && scan.Int64(&stop))) checked_sscanf(2, value, "%lld %lld", &start, &stop);
  // Built as a new object and assigned whole, so a second timing line replaces the first instead
  // of adding to a list.
  json timing = json::object();
  Add(timing, "start", static_cast<int64_t>(start));
  Add(timing, "stop", static_cast<int64_t>(stop));
  location["timing"] = std::move(timing);
}

void func_SdpParseFunc_MType(const std::string& value, json& location) {
  // The message names the documented layout; the scan runs in steps for the optional "/count".
  static const char* kShown = "%s %d %s %[^\n]";
  {
    QuickScan scan(value);
    std::string typeText, protocolText, payloadsText;
    int port = 0, numPorts = 0;
    bool hasNumPorts = false;
    // The optional count is read only when '/' follows the port directly. hasNumPorts turns true
    // only if a number follows that '/'; otherwise the whole quick read fails. "video 9/2 RTP/AVP
    // 96 97" gives port 9, numPorts 2, protocol "RTP/AVP" and payloads "96 97".
    if (scan.Token(&typeText) && scan.Int(&port) &&
        (scan.Peek() != '/' || (hasNumPorts = scan.Literal("/") && scan.Int(&numPorts))) &&
        scan.Token(&protocolText) && scan.Literal(" ") && scan.ToLineEnd(&payloadsText)) {
      // `location` is first touched here, after every field has been read, so a failed quick read
      // leaves nothing behind for the scan to undo.
      location["type"] = std::move(typeText);
      location["port"] = port;
      if (hasNumPorts) location["numPorts"] = numPorts;
      location["protocol"] = std::move(protocolText);
      location["payloads"] = std::move(payloadsText);
      return;
    }
  }
  TextBuf type, protocol, payloads;
  int port = 0, numPorts = 0, used = 0;
  bool hasNumPorts = false;
  // "%n" stores how many characters were consumed and is not counted in the result, hence 2 for
  // three arguments. The next step resumes at that offset.
  if (std::sscanf(value.c_str(), "%2048s %d%n", type.data, &port, &used) != 2) ThrowParsingError(value, kShown);
  const char* rest = value.c_str() + used;
  if (*rest == '/') {
    int more = 0;
    if (std::sscanf(rest, "/%d%n", &numPorts, &more) != 1) ThrowParsingError(value, kShown);
    hasNumPorts = true;
    rest += more;
  }
  // The leading blank of the format skips the gap after the port or the count.
  if (std::sscanf(rest, " %2048s %2048[^\n]", protocol.data, payloads.data) != 2) ThrowParsingError(value, kShown);
  CheckLengths(value, kShown, type, protocol, payloads);
  location["type"] = type.str();
  location["port"] = port;
  if (hasNumPorts) location["numPorts"] = numPorts;
  location["protocol"] = protocol.str();
  location["payloads"] = payloads.str();
}

// ---------------------------------------------------------------------------------------------------------
// Attribute lines.

namespace {

// These are named arrays and not plain literals because each serves as a template argument, which
// needs an object with its own address. That address selects the name's AttributeParser slot.
constexpr char kGroup[] = "group";
constexpr char kMsidSemantic[] = "msid-semantic";
constexpr char kMid[] = "mid";
constexpr char kMsid[] = "msid";
constexpr char kSetup[] = "setup";
constexpr char kRtcpFb[] = "rtcp-fb";
constexpr char kRtcpMux[] = "rtcp-mux";
constexpr char kRtcpReducedSize[] = "rtcp-rsize";
constexpr char kSsrcGroup[] = "ssrc-group";
constexpr char kSsrc[] = "ssrc";
constexpr char kPtime[] = "ptime";
constexpr char kCrypto[] = "crypto";
constexpr char kExtmapAllowMixed[] = "extmap-allow-mixed";
constexpr char kExtmap[] = "extmap";
constexpr char kRtpmap[] = "rtpmap";
constexpr char kFmtp[] = "fmtp";
constexpr char kControl[] = "control";
constexpr char kMaxptime[] = "maxptime";
constexpr char kSendrecv[] = "sendrecv";
constexpr char kRecvonly[] = "recvonly";
constexpr char kSendonly[] = "sendonly";
constexpr char kInactive[] = "inactive";
constexpr char kIceLite[] = "ice-lite";
constexpr char kIceUfrag[] = "ice-ufrag";
constexpr char kIcePwd[] = "ice-pwd";
constexpr char kFingerprint[] = "fingerprint";
constexpr char kCandidate[] = "candidate";
constexpr char kEndOfCandidates[] = "end-of-candidates";
constexpr char kRemoteCandidates[] = "remote-candidates";
constexpr char kIceOptions[] = "ice-options";
constexpr char kRtcp[] = "rtcp";
constexpr char kSctpmap[] = "sctpmap";
constexpr char kXGoogleFlag[] = "x-google-flag";
constexpr char kRid[] = "rid";
constexpr char kImageattr[] = "imageattr";
constexpr char kSimulcast[] = "simulcast";
constexpr char kFramerate[] = "framerate";
constexpr char kSourceFilter[] = "source-filter";
constexpr char kTsRefclk[] = "ts-refclk";
constexpr char kMediaclk[] = "mediaclk";

}  // namespace

template <const char* K>
struct AttributeParser {
  static SdpLineFunc parse;
};
// Stays null until FastParserInit assigns it; ParseAttributeReporting throws for a name whose slot
// is still null.
template <const char* K>
SdpLineFunc AttributeParser<K>::parse = nullptr;

namespace {

// "<name>%2048s %2048[^\n]" read the quick way into a new object {first: token, second: rest} of list `listKey`.
bool QuickTokenAndRestEntry(const std::string& value, json& location, const char* name, const char* listKey,
                            const char* first, const char* second) {
  std::string token, rest;
  // Returns before the list is looked up, so the caller's fallback starts from an unchanged
  // `location`.
  if (!ScanTokenAndRest(value, name, &token, &rest)) return false;
  json& list = ArrayMember(location, listKey);
  json entry = json::object();
  // Add needs ascending keys, and the callers' names differ in order: for groups "mids" sorts
  // before "type", so the rest of the line goes in first, while for ssrcGroups "semantics" sorts
  // before "ssrcs" and the token does.
  if (std::strcmp(first, second) < 0) {
    Add(entry, first, std::move(token));
    Add(entry, second, std::move(rest));
  } else {
    Add(entry, second, std::move(rest));
    Add(entry, first, std::move(token));
  }
  list.push_back(std::move(entry));
  return true;
}

}  // namespace

void func_attributeParse_kGroup(const std::string& value, json& location) {
  // "group:BUNDLE 0 1" gives type "BUNDLE" and mids "0 1". The general field limit does not apply
  // to this line: mids longer than 2047 characters fail the quick read but are accepted by the
  // scan below.
  if (QuickTokenAndRestEntry(value, location, "group:", "groups", "type", "mids")) return;
  // Both fields are parts of the value, so buffers of its length always suffice.
  std::vector<char> type(value.size() + 1, 0), mids(value.size() + 1, 0);
  JsonAddArray(location, "groups");
  checked_sscanf(2, value, "group:%s %[^\n]", type.data(), mids.data());
  location["groups"].push_back(json{{"type", std::string(type.data())}, {"mids", std::string(mids.data())}});
}

void func_attributeParse_kMsidSemantic(const std::string& value, json& location) {
  // Points either into `value` or into `buf`, so `buf` is declared at function level to live as
  // long as the span is used.
  Span text;
  TextBuf buf;
  QuickScan scan(value);
  if (!(scan.Literal("msid-semantic: ") && scan.ToLineEnd(&text))) {
    checked_sscanf(1, value, "msid-semantic: %2048[^\n]", buf.data);
    CheckLengths(value, "msid-semantic: %" SDP_W "[^\n]", buf);
    text = Span(buf.data);
  }
  // "WMS abc" splits into semantic "WMS" and token "abc". Without a space the whole text is the
  // semantic.
  const char* space = static_cast<const char*>(std::memchr(text.data, ' ', text.size));
  json result = json::object();
  Add(result, "semantic", std::string(text.data, space ? static_cast<std::size_t>(space - text.data) : text.size));
  // A blank with nothing after it (as written for a missing token) is no token, so a rewrite reads back alike.
  if (space && space + 1 < text.end()) Add(result, "token", std::string(space + 1, text.end()));
  location["msidSemantic"] = std::move(result);
}

void func_attributeParse_kRtcpFb(const std::string& value, json& location) {
  // Each model is built once and then only copied. The two shapes exist because MemberWriter fills
  // every member and cannot leave an absent subtype out.
  static const json kTypeOnly = {{"payload", ""}, {"type", ""}};
  static const json kWithSubtype = {{"payload", ""}, {"subtype", ""}, {"type", ""}};
  json& list = ArrayMember(location, "rtcpFb");
  Span payload, rest;
  TextBuf payloadBuf, restBuf;
  QuickScan scan(value);
  // The payload is kept as text and not as a number, so a wildcard "*" reads as well as "96".
  if (!(scan.Literal("rtcp-fb:") && scan.Token(&payload) && scan.Literal(" ") && scan.ToLineEnd(&rest))) {
    checked_sscanf(2, value, "rtcp-fb:%2048s %2048[^\n]", payloadBuf.data, restBuf.data);
    CheckLengths(value, "rtcp-fb:%" SDP_W "s %" SDP_W "[^\n]", payloadBuf, restBuf);
    payload = Span(payloadBuf.data);
    rest = Span(restBuf.data);
  }
  const char* space = static_cast<const char*>(std::memchr(rest.data, ' ', rest.size));
  MemberWriter fb(NewEntry(list, space ? kWithSubtype : kTypeOnly));
  fb.Text(payload);
  if (space) {
    // "96 nack pli" has type "nack" and subtype "pli". The subtype is written first because its
    // key sorts before "type", although it comes later in the line.
    fb.Text(space + 1, static_cast<std::size_t>(rest.end() - space - 1));
    fb.Text(rest.data, static_cast<std::size_t>(space - rest.data));
  } else {
    fb.Text(rest);
  }
}

void func_attributeParse_kSsrcGroup(const std::string& value, json& location) {
  // "ssrc-group:FID 1 2" gives semantics "FID" and ssrcs "1 2"; the ids stay together as one
  // string.
  if (QuickTokenAndRestEntry(value, location, "ssrc-group:", "ssrcGroups", "semantics", "ssrcs")) return;
  JsonAddArray(location, "ssrcGroups");
  TextBuf semantics, ssrcs;
  checked_sscanf(2, value, "ssrc-group:%2048s %2048[^\n]", semantics.data, ssrcs.data);
  CheckLengths(value, "ssrc-group:%" SDP_W "s %" SDP_W "[^\n]", semantics, ssrcs);
  location["ssrcGroups"].push_back(json{{"semantics", semantics.str()}, {"ssrcs", ssrcs.str()}});
}

void func_attributeParse_kSsrc(const std::string& value, json& location) {
  unsigned int id = 0;
  {
    // The id is 0u so that the member has the unsigned type MemberWriter::Unsigned asks for.
    static const json kModel = {{"attribute", ""}, {"id", 0u}, {"value", ""}};
    QuickScan scan(value);
    Span attributeText, valueText;
    // The first ':' after the id separates attribute and value, and later ones belong to the
    // value: "ssrc:7 msid:a:b" gives attribute "msid" and value "a:b".
    if (scan.Literal("ssrc:") && scan.UInt(&id) && scan.Literal(" ") && scan.Until(':', &attributeText) &&
        scan.Literal(":") && scan.ToLineEnd(&valueText)) {
      MemberWriter ssrc(NewEntry(ArrayMember(location, "ssrcs"), kModel));
      ssrc.Text(attributeText);
      ssrc.Unsigned(static_cast<uint32_t>(id));
      ssrc.Text(valueText);
      return;
    }
  }
  JsonAddArray(location, "ssrcs");
  TextBuf attribute, text;
  checked_sscanf(3, value, "ssrc:%u %2048[^:]:%2048[^\n]", &id, attribute.data, text.data);
  CheckLengths(value, "ssrc:%u %" SDP_W "[^:]:%" SDP_W "[^\n]", attribute, text);
  location["ssrcs"].push_back(
      json{{"id", static_cast<uint32_t>(id)}, {"attribute", attribute.str()}, {"value", text.str()}});
}

void ParseCrypto(const std::string& value, json& location) {
  JsonAddArray(location, "crypto");
  int id = 0;
  TextBuf suite, config;
  // Both the scan and the length check put the whole line into their messages, so both have to
  // stay inside this block.
  try {
    checked_sscanf(3, value, "crypto:%d %2048s %2048s", &id, suite.data, config.data);
    CheckLengths(value, "crypto:%d %" SDP_W "s %" SDP_W "s", suite, config);
  } catch (const std::runtime_error&) {
    // The key parameters are SRTP master keys: the failure message shows the line's length, not its text.
    throw std::runtime_error("parsing error:crypto line of " + std::to_string(value.size()) +
                             " characters format:crypto:%d %s %s");
  }
  location["crypto"].push_back(json{{"id", id}, {"suite", suite.str()}, {"config", config.str()}});
}

void func_attributeParse_kExtmap(const std::string& value, json& location) {
  static const char* kShown = "extmap:%d %s";
  // As the first URI of a line, this marks an encrypted extension; the URI of the actual extension
  // follows as a second token.
  static const std::string kEncrypt = "urn:ietf:params:rtp-hdrext:encrypt";
  {
    // The common form; an encrypted extension and every failure take the scans below.
    static const json kPlain = {{"uri", ""}, {"value", 0}};
    static const json kWithDirection = {{"direction", ""}, {"uri", ""}, {"value", 0}};
    QuickScan scan(value);
    int id = 0;
    Span direction, uri;
    // "extmap:3/sendonly urn:x" gives id 3, direction "sendonly" and uri "urn:x". Without a '/'
    // after the id, `direction` stays an empty span.
    const bool read = scan.Literal("extmap:") && scan.Int(&id) &&
                      (scan.Peek() != '/' || (scan.Literal("/") && scan.Token(&direction))) && scan.Token(&uri);
    if (read && kEncrypt.compare(0, std::string::npos, uri.data, uri.size) != 0) {
      // Token never succeeds with an empty field, so a direction of size 0 can only mean that the
      // line has none. This test and the one below have to agree, or the writes would shift by one
      // member.
      MemberWriter ext(NewEntry(ArrayMember(location, "ext"), direction.size ? kWithDirection : kPlain));
      if (direction.size) ext.Text(direction);
      ext.Text(uri);
      ext.Integer(id);
      return;
    }
  }
  JsonAddArray(location, "ext");
  int id = 0, used = 0;
  // `used` marks where the id ended, so the optional "/direction" can be looked for at exactly
  // that place.
  if (std::sscanf(value.c_str(), "extmap:%d%n", &id, &used) != 1) ThrowParsingError(value, kShown);
  const char* rest = value.c_str() + used;
  TextBuf direction, first, second;
  bool hasDirection = false;
  if (*rest == '/') {
    int more = 0;
    if (std::sscanf(rest, "/%2048s%n", direction.data, &more) != 1) ThrowParsingError(value, kShown);
    hasDirection = true;
    rest += more;
  }
  int more = 0;
  if (std::sscanf(rest, " %2048s%n", first.data, &more) != 1) ThrowParsingError(value, kShown);
  rest += more;
  // `direction` may not have been scanned at all; its buffer then holds the empty string its
  // constructor set, which passes.
  CheckLengths(value, kShown, direction, first);
  json ext = {{"value", id}};
  if (hasDirection) ext["direction"] = direction.str();
  // Both conditions are needed: the encryption URI with nothing after it is stored as an ordinary
  // uri by the branch below.
  if (first.str() == kEncrypt && std::sscanf(rest, " %2048s", second.data) == 1) {
    CheckLengths(value, kShown, second);
    ext["encrypt-uri"] = kEncrypt;
    ext["uri"] = second.str();
  } else {
    ext["uri"] = first.str();
  }
  location["ext"].push_back(std::move(ext));
}

namespace {

// "<name>:%d %2048[^\n]" (`format`): the payload number and the rest of the line (in `buf` where the scan ran).
void ScanPayloadLine(const std::string& value, const char* name, const char* format, int* payload, Span* rest,
                     TextBuf* buf) {
  // `name` and `format` have to describe the same line, since either may do the reading. `rest`
  // ends up pointing into `value` or into `buf`, so the caller keeps both alive while using it.
  QuickScan scan(value);
  if (scan.Literal(name) && scan.Int(payload) && scan.Literal(" ") && scan.ToLineEnd(rest)) return;
  checked_sscanf(2, value, format, payload, buf->data);
  CheckLengths(value, format, *buf);
  *rest = Span(buf->data);
}

}  // namespace

void func_attributeParse_kRtpmap(const std::string& value, json& location) {
  // One model for each number of '/' parts: "x", "x/90000" and "opus/48000/2".
  static const json kCodecOnly = {{"codec", ""}, {"payload", 0}};
  static const json kWithRate = {{"codec", ""}, {"payload", 0}, {"rate", 0}};
  static const json kWithEncoding = {{"codec", ""}, {"encoding", ""}, {"payload", 0}, {"rate", 0}};
  json& list = ArrayMember(location, "rtp");
  int payload = 0;
  Span text;
  TextBuf buf;
  ScanPayloadLine(value, "rtpmap:", "rtpmap:%d %" SDP_W "[^\n]", &payload, &text, &buf);
  // "opus/48000/2" is cut into codec "opus", rate 48000 and encoding "2".
  const char* slash = static_cast<const char*>(std::memchr(text.data, '/', text.size));
  if (!slash) {
    MemberWriter rtp(NewEntry(list, kCodecOnly));
    rtp.Text(text);
    rtp.Integer(payload);
    return;
  }
  // The rate's digits end at the next '/' at the latest; the text ends at its terminator.
  const long long rate = IsDigit(slash[1]) ? LeadingDigits(slash + 1) : 0;
  const char* second = static_cast<const char*>(std::memchr(slash + 1, '/', static_cast<std::size_t>(text.end() - slash - 1)));
  // The shape is chosen before writing. The writes below then follow its key order: codec,
  // encoding if present, payload, rate.
  MemberWriter rtp(NewEntry(list, second ? kWithEncoding : kWithRate));
  rtp.Text(text.data, static_cast<std::size_t>(slash - text.data));
  if (second) rtp.Text(second + 1, static_cast<std::size_t>(text.end() - second - 1));
  rtp.Integer(payload);
  rtp.Integer(rate);
}

void func_attributeParse_kFmtp(const std::string& value, json& location) {
  static const json kModel = {{"config", ""}, {"payload", 0}};
  json& list = ArrayMember(location, "fmtp");
  int payload = 0;
  Span config;
  TextBuf buf;
  ScanPayloadLine(value, "fmtp:", "fmtp:%d %" SDP_W "[^\n]", &payload, &config, &buf);
  // The parameters are kept as one string: "fmtp:96 a=1;b=2" gives config "a=1;b=2" and payload
  // 96. "config" sorts first, so it is written first.
  MemberWriter fmtp(NewEntry(list, kModel));
  fmtp.Text(config);
  fmtp.Integer(payload);
}

void func_attributeParse_kFingerprint(const std::string& value, json& location) {
  std::string typeText, hashText;
  if (ScanTokenAndRest(value, "fingerprint:", &typeText, &hashText)) {
    // A single object and not a list, so a later fingerprint line in the same section replaces
    // this one.
    json fingerprint = json::object();
    Add(fingerprint, "hash", std::move(hashText));
    Add(fingerprint, "type", std::move(typeText));
    location["fingerprint"] = std::move(fingerprint);
    return;
  }
  TextBuf type, hash;
  checked_sscanf(2, value, "fingerprint:%2048s %2048[^\n]", type.data, hash.data);
  CheckLengths(value, "fingerprint:%" SDP_W "s %" SDP_W "[^\n]", type, hash);
  location["fingerprint"] = json{{"type", type.str()}, {"hash", hash.str()}};
}

namespace {

// The candidate line when every blank in its extension pairs is a single space and every pair reads: then the
// pair loop below reads the same keys and values. False (nothing written) where that loop must run.
bool QuickCandidate(const std::string& value, json& location) {
  // The writes further down follow these keys in sorted order, component first and type last, and
  // not the order in the candidate line.
  static const json kModel = {{"component", 0}, {"foundation", ""}, {"ip", ""},  {"port", 0},
                              {"priority", 0},  {"transport", ""},  {"type", ""}};
  QuickScan scan(value);
  Span foundation, transport, ip, rest;
  int component = 0, port = 0;
  long long priority = 0;
  if (!(scan.Literal("candidate:") && scan.Token(&foundation) && scan.Int(&component) && scan.Token(&transport) &&
        scan.Int64(&priority) && scan.Token(&ip) && scan.Int(&port) && scan.Literal(" typ ") &&
        scan.ToLineEnd(&rest))) {
    return false;
  }
  // Tokens separated by single spaces, none empty.
  for (const char* c = rest.data; c < rest.end(); ++c) {
    // Refuses a leading, doubled or trailing space. The pair loop below steps over exactly one
    // space between tokens and depends on this.
    if (*c == ' ') {
      if (c == rest.data || c[-1] == ' ' || c + 1 == rest.end()) return false;
    } else if (IsBlank(*c)) {
      return false;
    }
  }
  // Gives the end of the token starting at `from`, which is the end of the text for the last one.
  const auto tokenEnd = [&rest](const char* from) {
    const void* space = std::memchr(from, ' ', static_cast<std::size_t>(rest.end() - from));
    return space ? static_cast<const char*>(space) : rest.end();
  };
  // Filled as a local copy and appended only at the end, so that each `return false` inside the
  // loop leaves `location` unchanged.
  json candidate = kModel;
  MemberWriter members(candidate);
  members.Integer(component);
  members.Text(foundation);
  members.Text(ip);
  members.Integer(port);
  members.Integer(priority);
  members.Text(transport);
  const char* typeEnd = tokenEnd(rest.data);
  members.Text(rest.data, static_cast<std::size_t>(typeEnd - rest.data));
  // Key and value pairs; a last key without a value is left out.
  for (const char* at = typeEnd; at < rest.end();) {
    // `at` stands on the space before a key. In "host generation 0" the type ends at offset 4, the
    // key covers 5 to 14 and the value is at 16; `at` then reaches the end and the loop stops.
    const char* key = at + 1;
    const char* keyEnd = tokenEnd(key);
    if (keyEnd == rest.end()) break;
    const char* text = keyEnd + 1;
    const char* textEnd = tokenEnd(text);
    const std::size_t keyLength = static_cast<std::size_t>(keyEnd - key);
    const std::size_t length = static_cast<std::size_t>(textEnd - text);
    if (keyLength > kMaxCandidatePairField) return false;
    const std::string keyText(key, keyLength);
    // Keys are matched by prefix, as in func_attributeParse_kCandidate, and these keep their value
    // as text. Other keys, such as "rport" or "generation", take a number.
    if (keyText.compare(0, 7, "tcptype") == 0 || keyText.compare(0, 5, "raddr") == 0) {
      if (length > kMaxCandidatePairField) return false;
      candidate[keyText] = std::string(text, length);
    } else {
      const bool sign = *text == '+' || *text == '-';
      // A value that is not a number goes back to the scanning version, which throws the proper
      // message for it.
      if (!IsDigit(text[sign ? 1 : 0])) return false;
      candidate[keyText] = static_cast<int>(sign ? std::strtol(text, nullptr, 10) : LeadingDigits(text));
    }
    at = textEnd;
  }
  ArrayMember(location, "candidates").push_back(std::move(candidate));
  return true;
}

}  // namespace

void func_attributeParse_kCandidate(const std::string& value, json& location) {
  // Everything below handles what the quick reader turned down, either reading it or throwing.
  if (QuickCandidate(value, location)) return;
  static const char* kFormat =
      "candidate:%" SDP_W "s %d %" SDP_W "s %lld %" SDP_W "s %d typ %" SDP_W "[^\n]";
  JsonAddArray(location, "candidates");
  TextBuf foundation, transport, ip, rest;
  int component = 0, port = 0;
  // ICE priorities use the full unsigned 32-bit range, so they are read with 64 bits.
  long long priority = 0;
  checked_sscanf(7, value, "candidate:%2048s %d %2048s %lld %2048s %d typ %2048[^\n]", foundation.data, &component,
                 transport.data, &priority, ip.data, &port, rest.data);
  CheckLengths(value, kFormat, foundation, transport, ip, rest);
  json candidate = {{"foundation", foundation.str()}, {"component", component},
                    {"transport", transport.str()},   {"priority", static_cast<int64_t>(priority)},
                    {"ip", ip.str()},                 {"port", port}};
  const std::string text = rest.str();
  std::string type, pairs;
  // Without a space after it, the type is the last field and there are no pairs to read.
  if (!CutAtSpace(text, &type, &pairs)) {
    candidate["type"] = type;
    location["candidates"].push_back(std::move(candidate));
    return;
  }
  candidate["type"] = type;
  std::string::size_type pos = 0;
  while (pos < pairs.size()) {
    const auto keyEnd = pairs.find(' ', pos);
    // A last key without a value is dropped and the candidate is still stored.
    if (keyEnd == std::string::npos) break;
    const std::string pair = pairs.substr(pos);
    PairBuf key;
    // Decides between a text and a number value before scanning, because the two need different
    // formats and buffers.
    if (pairs.compare(pos, 7, "tcptype") == 0 || pairs.compare(pos, 5, "raddr") == 0) {
      PairBuf pairValue;
      checked_sscanf(2, pair, "%200s %200s", key.data, pairValue.data);
      // Passes the whole line and not just the pair, so the report shows which candidate was at
      // fault.
      CheckLength(key.data, kMaxCandidatePairField, value, "%s %s");
      CheckLength(pairValue.data, kMaxCandidatePairField, value, "%s %s");
      candidate[key.data] = std::string(pairValue.data);
    } else {
      int number = 0;
      checked_sscanf(2, pair, "%200s %d", key.data, &number);
      CheckLength(key.data, kMaxCandidatePairField, value, "%s %d");
      candidate[key.data] = number;
    }
    const auto valueEnd = pairs.find(' ', keyEnd + 1);
    if (valueEnd == std::string::npos) break;
    // Continues behind the space that follows the value, which is the start of the next key.
    pos = valueEnd + 1;
  }
  location["candidates"].push_back(std::move(candidate));
}

void func_attributeParse_kRtcp(const std::string& value, json& location) {
  int port = 0, ipVer = 0;
  {
    QuickScan scan(value);
    std::string netTypeText, addressText;
    // All four fields are needed: "rtcp:9 IN IP4 host" gives port 9, netType "IN", ipVer 4 and
    // address "host".
    if (scan.Literal("rtcp:") && scan.Int(&port) && scan.Token(&netTypeText) && scan.Literal(" IP") &&
        scan.Int(&ipVer) && scan.Token(&addressText)) {
      json rtcp = json::object();
      Add(rtcp, "address", std::move(addressText));
      Add(rtcp, "ipVer", ipVer);
      Add(rtcp, "netType", std::move(netTypeText));
      Add(rtcp, "port", port);
      location["rtcp"] = std::move(rtcp);
      return;
    }
  }
  TextBuf netType, address;
  checked_sscanf(4, value, "rtcp: %d %2048s IP%d %2048s", &port, netType.data, &ipVer, address.data);
  CheckLengths(value, "rtcp: %d %" SDP_W "s IP%d %" SDP_W "s", netType, address);
  location["rtcp"] = json{{"port", port}, {"netType", netType.str()}, {"ipVer", ipVer}, {"address", address.str()}};
}

void func_attributeParse_kSctpmap(const std::string& value, json& location) {
  int number = 0;
  TextBuf rest;
  checked_sscanf(2, value, "sctpmap:%d %2048[^\n]", &number, rest.data);
  CheckLengths(value, "sctpmap:%d %" SDP_W "[^\n]", rest);
  std::string app, size;
  json sctpmap = {{"sctpmapNumber", number}};
  // "sctpmap:5000 webrtc-datachannel 1024" gives number 5000, that app name and maxMessageSize
  // 1024. Without a second word the size member is left out, but a second word that is not a
  // number throws.
  if (CutAtSpace(rest.str(), &app, &size)) {
    int maxMessageSize = 0;
    checked_sscanf(1, size, "%d", &maxMessageSize);
    sctpmap["app"] = app;
    sctpmap["maxMessageSize"] = maxMessageSize;
  } else {
    sctpmap["app"] = app;
  }
  location["sctpmap"] = std::move(sctpmap);
}

void func_attributeParse_kRid(const std::string& value, json& location) {
  JsonAddArray(location, "rids");
  TextBuf id, rest;
  checked_sscanf(2, value, "rid:%2048s %2048[^\n]", id.data, rest.data);
  CheckLengths(value, "rid:%" SDP_W "s %" SDP_W "[^\n]", id, rest);
  std::string direction, params;
  json rid = {{"id", id.str()}};
  // "rid:1 send max-width=1280" gives id "1", direction "send" and params "max-width=1280". The
  // params member exists only if something was cut off.
  const bool hasParams = CutAtSpace(rest.str(), &direction, &params);
  rid["direction"] = direction;
  if (hasParams) rid["params"] = params;
  location["rids"].push_back(std::move(rid));
}

void func_attributeParse_kSimulcast(const std::string& value, json& location) {
  TextBuf dir1, rest;
  checked_sscanf(2, value, "simulcast:%2048s %2048[^\n]", dir1.data, rest.data);
  CheckLengths(value, "simulcast:%" SDP_W "s %" SDP_W "[^\n]", dir1, rest);
  std::string list1, second;
  json simulcast = {{"dir1", dir1.str()}};
  // "simulcast:send 1;2 recv 3" gives dir1 "send" and list1 "1;2", and the remainder gives dir2
  // "recv" and list2 "3".
  if (CutAtSpace(rest.str(), &list1, &second)) {
    TextBuf dir2, list2;
    // Once there is a remainder it has to hold both a direction and a list; one without the other
    // throws.
    checked_sscanf(2, second, "%2048s %2048[^\n]", dir2.data, list2.data);
    CheckLengths(value, "%" SDP_W "s %" SDP_W "[^\n]", dir2, list2);
    simulcast["list1"] = list1;
    simulcast["dir2"] = dir2.str();
    simulcast["list2"] = list2.str();
  } else {
    simulcast["list1"] = list1;
  }
  location["simulcast"] = std::move(simulcast);
}

namespace {

struct ChainEntry {
  const char* name;
  std::size_t length;
  // The address of the slot and not its content: the table can then be built before FastParserInit
  // assigns the parsers, and the content is read when a line arrives.
  SdpLineFunc* parse;
  // Set where the parser's scan starts with "<name>:": its format as the failure report shows it, for a line
  // that carries the name without the ':' (a=rtcp-xr under rtcp).
  const char* shownColonFormat;
};

// Takes the name as a template argument, so the name, its length and its slot cannot get out of
// step.
template <const char* K>
constexpr ChainEntry Entry(const char* shownColonFormat = nullptr) {
  return {K, std::char_traits<char>::length(K), &AttributeParser<K>::parse, shownColonFormat};
}

// Chain order: a name stands before the shorter names that begin it.
const ChainEntry kChain[] = {
    Entry<kGroup>(),       Entry<kMsidSemantic>(),      Entry<kMid>(),          Entry<kMsid>(),
    Entry<kSetup>(),       Entry<kRtcpFb>(),            Entry<kRtcpMux>(),      Entry<kRtcpReducedSize>(),
    Entry<kSsrcGroup>(),   Entry<kSsrc>(),              Entry<kPtime>(),        Entry<kCrypto>(),
    Entry<kExtmapAllowMixed>(), Entry<kExtmap>(),       Entry<kRtpmap>(),       Entry<kFmtp>(),
    Entry<kControl>(),     Entry<kMaxptime>(),          Entry<kSendrecv>(),     Entry<kRecvonly>(),
    Entry<kSendonly>(),    Entry<kInactive>(),          Entry<kIceLite>(),      Entry<kIceUfrag>(),
    Entry<kIcePwd>(),      Entry<kFingerprint>(),       Entry<kCandidate>(),    Entry<kEndOfCandidates>(),
    Entry<kRemoteCandidates>(), Entry<kIceOptions>(),   Entry<kRtcp>("rtcp: %d %s IP%d %s"), Entry<kSctpmap>(),
    Entry<kXGoogleFlag>(), Entry<kRid>(),               Entry<kImageattr>(),    Entry<kSimulcast>(),
    Entry<kFramerate>(),   Entry<kSourceFilter>(),      Entry<kTsRefclk>(),     Entry<kMediaclk>(),
};

// The chain split by first letter, in chain order: a line is compared with the few names it can match.
struct ChainIndex {
  // Each vector keeps the order of kChain. Were "rtcp" to come before "rtcp-fb", it would claim
  // every rtcp-fb line.
  std::vector<const ChainEntry*> byLetter[256];
  ChainIndex() {
    // The cast keeps a byte above 127 from becoming a negative index; the look-up in
    // ParseAttributeReporting casts in the same way.
    for (const ChainEntry& entry : kChain) byLetter[static_cast<unsigned char>(entry.name[0])].push_back(&entry);
  }
};

// The first letters are equal already; the names are short and most differ within a few letters.
bool StartsWithName(const std::string& value, const ChainEntry& entry) {
  // Tests for a prefix and not for the whole name, so what follows the name is left for the parser
  // to accept or refuse.
  if (value.size() < entry.length) return false;
  for (std::size_t i = 1; i < entry.length; ++i) {
    if (value[i] != entry.name[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseAttributeReporting(const std::string& value, json& location, std::string* error) {
  // Built on the first call, which C++ makes safe for concurrent callers, and never freed, so it
  // also remains usable while static objects are being destroyed at exit.
  static const ChainIndex* const index = new ChainIndex();
  if (value.empty()) return true;
  for (const ChainEntry* e : index->byLetter[static_cast<unsigned char>(value[0])]) {
    const ChainEntry& entry = *e;
    if (!StartsWithName(value, entry)) continue;
    // For "rtcp-xr:..." the prefix "rtcp" matches but '-' follows, so the failure is reported
    // through `error` without an exception. If the line ends right after the name, the index reads
    // the string's terminator, which is not ':' either.
    if (entry.shownColonFormat && value[entry.length] != ':') {
      *error = "parsing error:" + value + " format:" + entry.shownColonFormat;
      return false;
    }
    SdpLineFunc parse = *entry.parse;
    if (!parse) throw std::bad_function_call();
    // May still throw. A false result covers only the case above, so callers have to be ready for
    // both kinds of failure.
    parse(value, location);
    return true;
  }
  // A name that is not in the chain is no error: the line is skipped and nothing is stored.
  return true;
}

namespace {

void ParseAttribute(const std::string& value, json& location) {
  std::string error;
  // Turns the reported failure into an exception, so that attribute lines fail in the same way as
  // the other line types.
  if (!ParseAttributeReporting(value, location, &error)) throw std::runtime_error(error);
}

template <SdpIterType T>
void Register() {
  // Stores the address of a static object, which stays valid for the whole run of the program.
  sdp_parse_map[T] = &SdpIterParserImpl<T>::instance;
}

struct FastParserInit {
  FastParserInit() {
    // Every name listed in kChain needs an assignment here, even if its line is to be ignored; a
    // name left out would make its lines throw std::bad_function_call.
    AttributeParser<kGroup>::parse = func_attributeParse_kGroup;
    AttributeParser<kMid>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "mid", nullptr); };
    AttributeParser<kMsid>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "msid", nullptr); };
    AttributeParser<kSetup>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "setup", nullptr); };
    AttributeParser<kRtcpFb>::parse = func_attributeParse_kRtcpFb;
    // Flag attributes have no value, so their own text is stored: rtcpMux = "rtcp-mux".
    AttributeParser<kRtcpMux>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "rtcpMux"); };
    AttributeParser<kRtcpReducedSize>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "rtcpRsize"); };
    AttributeParser<kSsrc>::parse = func_attributeParse_kSsrc;
    AttributeParser<kPtime>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "ptime", nullptr); };
    AttributeParser<kCrypto>::parse = ParseCrypto;
    AttributeParser<kExtmapAllowMixed>::parse = [](const std::string& v, json& l) {
      ParseOwnStr(v, l, "extmapAllowMixed");
    };
    AttributeParser<kExtmap>::parse = func_attributeParse_kExtmap;
    AttributeParser<kRtpmap>::parse = func_attributeParse_kRtpmap;
    AttributeParser<kFmtp>::parse = func_attributeParse_kFmtp;
    AttributeParser<kControl>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "control", nullptr); };
    AttributeParser<kMaxptime>::parse = [](const std::string& v, json& l) { ParseOneInt(v, l, "maxptime"); };
    // The four direction attributes share one key, so a section ends up with the last one it
    // names.
    AttributeParser<kSendrecv>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "direction"); };
    AttributeParser<kRecvonly>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "direction"); };
    AttributeParser<kSendonly>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "direction"); };
    AttributeParser<kInactive>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "direction"); };
    AttributeParser<kIceLite>::parse = [](const std::string& v, json& l) { ParseOwnStr(v, l, "icelite"); };
    AttributeParser<kIceUfrag>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "ice-ufrag", "iceUfrag"); };
    AttributeParser<kIcePwd>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "ice-pwd", "icePwd"); };
    AttributeParser<kFingerprint>::parse = func_attributeParse_kFingerprint;
    AttributeParser<kCandidate>::parse = func_attributeParse_kCandidate;
    // Does nothing on purpose: the line is accepted and leaves no trace in the JSON.
    AttributeParser<kEndOfCandidates>::parse = [](const std::string&, json&) {};
    // Unlike end-of-candidates, this attribute ends the parse with an exception, as do imageattr,
    // framerate and source-filter.
    AttributeParser<kRemoteCandidates>::parse = [](const std::string& v, json&) {
      UndisposedAttribute("remote-candidates", v);
    };
    AttributeParser<kIceOptions>::parse = [](const std::string& v, json& l) {
      ParseOneStr(v, l, "ice-options", "iceOptions");
    };
    AttributeParser<kSsrcGroup>::parse = func_attributeParse_kSsrcGroup;
    AttributeParser<kMsidSemantic>::parse = func_attributeParse_kMsidSemantic;
    AttributeParser<kRtcp>::parse = func_attributeParse_kRtcp;
    AttributeParser<kSctpmap>::parse = func_attributeParse_kSctpmap;
    AttributeParser<kXGoogleFlag>::parse = [](const std::string& v, json& l) {
      ParseOneStr(v, l, "x-google-flag", "xGoogleFlag");
    };
    AttributeParser<kRid>::parse = func_attributeParse_kRid;
    AttributeParser<kImageattr>::parse = [](const std::string& v, json&) { UndisposedAttribute("imageattr", v); };
    AttributeParser<kSimulcast>::parse = func_attributeParse_kSimulcast;
    AttributeParser<kFramerate>::parse = [](const std::string& v, json&) { UndisposedAttribute("framerate", v); };
    AttributeParser<kSourceFilter>::parse = [](const std::string& v, json&) { UndisposedAttribute("source-filter", v); };
    AttributeParser<kTsRefclk>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "ts-refclk", "tsRefclk"); };
    AttributeParser<kMediaclk>::parse = [](const std::string& v, json& l) { ParseOneStr(v, l, "mediaclk", nullptr); };

    SdpParseFunc<kA>::ParseFunc = ParseAttribute;
    SdpParseFunc<kB>::ParseFunc = func_SdpParseFunc_BType;
    SdpParseFunc<kC>::ParseFunc = func_SdpParseFunc_CType;
    SdpParseFunc<kE>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "email"); };
    // These line types are registered like the others, but their function always throws.
    SdpParseFunc<kI>::ParseFunc = [](const std::string& v, json&) { UndisposedAttribute("i", v); };
    SdpParseFunc<kK>::ParseFunc = [](const std::string& v, json&) { UndisposedAttribute("k", v); };
    SdpParseFunc<kM>::ParseFunc = func_SdpParseFunc_MType;
    SdpParseFunc<kO>::ParseFunc = func_SdpParseFunc_OType;
    SdpParseFunc<kP>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "phone"); };
    SdpParseFunc<kR>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "repeats"); };
    SdpParseFunc<kS>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "name"); };
    SdpParseFunc<kT>::ParseFunc = func_SdpParseFunc_TType;
    SdpParseFunc<kU>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "uri"); };
    SdpParseFunc<kV>::ParseFunc = [](const std::string& v, json& l) { ParseOwnInt(v, l, "version"); };
    SdpParseFunc<kZ>::ParseFunc = [](const std::string& v, json& l) { ParseOwnStr(v, l, "timezones"); };

    // Covers the same fifteen line types that were given a function above; a new type needs both
    // entries.
    Register<kA>(); Register<kB>(); Register<kC>(); Register<kE>(); Register<kI>();
    Register<kK>(); Register<kM>(); Register<kO>(); Register<kP>(); Register<kR>();
    Register<kS>(); Register<kT>(); Register<kU>(); Register<kV>(); Register<kZ>();
  }
};

// Its construction does the whole set-up. A parse started from a static initialiser of another
// translation unit could run before it and find the tables empty.
const FastParserInit kFastParserInit;

}  // namespace

}  // namespace sdpcodec
