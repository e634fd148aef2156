/*
 * Turns a session JSON object into SDP text, with the grammar table deciding what each line looks
 * like. write() first completes the caller's object, then walks a fixed list of line letters for
 * the session and another for each media object. WriteLetter() picks the rules of a letter that
 * have data, and makeLine() fills in one line for each. Lines of one letter come out in the order
 * of the grammar's rules, not in that of the JSON members.
 */
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {

using nlohmann::json;

namespace {

// 'm' is left out because write() appends the media sections itself after the last session line. A
// letter that is not listed here is not written at session level.
const std::vector<char>& SessionOrder() {
  static const std::vector<char> order = {'v', 'o', 's', 'i', 'u', 'e', 'p', 'c', 'b', 't', 'r', 'z', 'a'};
  return order;
}

const std::vector<char>& MediaOrder() {
  static const std::vector<char> order = {'i', 'c', 'b', 'a'};
  return order;
}

// Strings go in raw because dump() would add quotes and escapes: "opus" must come out as opus.
// Other values use their JSON text, so 48000 gives 48000.
void AppendValue(std::string& line, const json& value) {
  if (value.is_string()) {
    line += value.get_ref<const std::string&>();
  } else {
    line += value.dump();
  }
}

void WriteLetter(std::ostream& out, char letter, const json& location) {
  auto rules = grammar::rulesMap.find(letter);
  if (rules == grammar::rulesMap.end()) return;
  // Rules sharing a key (the four directions) write once, through the first of them.
  std::vector<const std::string*> keysSeen;
  for (const grammar::Rule& rule : rules->second) {
    if (!rule.key.empty()) {
      bool seen = false;
      for (const std::string* key : keysSeen) seen = seen || *key == rule.key;
      if (seen) continue;
      keysSeen.push_back(&rule.key);
      auto it = location.find(rule.key);
      // A null member counts as absent and gives no line, while an empty string still gives one,
      // such as "a=mid:".
      if (it != location.end() && !it->is_null()) makeLine(out, letter, rule, location);
    } else if (!rule.arrayKey.empty()) {
      auto it = location.find(rule.arrayKey);
      if (it == location.end() || !it->is_array()) continue;
      // Each element is passed as the object itself, so the rule's fields are looked up directly
      // in it.
      for (const json& element : *it) makeLine(out, letter, rule, element);
    }
  }
}

}  // namespace

void makeLine(std::ostream& out, char type, const grammar::Rule& rule, const json& object) {
  // Serves as the "not found" mark: the code below compares its address, not its content, so a
  // member that is present but empty is not mistaken for a missing one.
  static const json* const empty = new json("");
  const bool keyRule = !rule.key.empty();
  const json* valuesObject = &object;
  if (keyRule) {
    auto it = object.find(rule.key);
    valuesObject = it != object.end() ? &*it : empty;
  }
  std::string formatted;
  // A fixed format wins over the formatter. The formatter sees the keyed member, or the whole
  // element for an array rule, and can choose a format by which fields are there.
  if (rule.format.empty() && rule.formatter) formatted = rule.formatter(*valuesObject);
  const std::string& format = !rule.format.empty() ? rule.format : formatted;

  // Up to a handful of fields per rule: no allocation for them.
  constexpr std::size_t kInline = 16;
  const json* inlineValues[kInline];
  std::vector<const json*> moreValues;
  const json** values = inlineValues;
  std::size_t count = 0;
  if (rule.fields.empty()) {
    auto it = object.find(rule.key);
    if (keyRule && it != object.end()) inlineValues[count++] = &*it;
  } else {
    if (rule.fields.size() > kInline) {
      moreValues.resize(rule.fields.size());
      values = moreValues.data();
    }
    for (const std::string& field : rule.fields) {
      const json* value = empty;
      // Fields are looked up in the keyed member first and then in the surrounding object.
      if (keyRule && valuesObject->is_object()) {
        auto it = valuesObject->find(field);
        if (it != valuesObject->end()) value = &*it;
      }
      if (value == empty && object.is_object()) {
        auto it = object.find(field);
        if (it != object.end()) value = &*it;
      }
      values[count++] = value;
    }
  }

  // The placeholders are "%s", "%d", "%v" and "%%", read left to right without overlap.
  std::string line;
  line.reserve(format.size() + 32);
  line += type;
  line += '=';
  std::size_t next = 0;
  std::size_t last = 0;
  for (std::size_t at = format.find('%'); at != std::string::npos && at + 1 < format.size();
       at = format.find('%', at)) {
    const char kind = format[at + 1];
    if (kind != 's' && kind != 'd' && kind != 'v' && kind != '%') {
      // An unknown pair such as "%x" stays literal text: `last` does not move, so a later append
      // copies it.
      ++at;
      continue;
    }
    line.append(format, last, at - last);
    last = at + 2;
    at = last;
    // Each placeholder uses up one value, even one that prints none. With values 1, 2, 3 the
    // format "%d%v%s" gives "13", so %v skips a field. Placeholders beyond the last value print
    // nothing.
    const json* value = next < count ? values[next] : nullptr;
    ++next;
    if (kind == '%') {
      line += '%';
    } else if (kind != 'v' && value) {
      AppendValue(line, *value);
    }
  }
  line.append(format, last, std::string::npos);
  line += "\r\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string write(json& session) {
  if (!session.is_object()) throw std::invalid_argument("given session is not a JSON object");
  // Only absent members are filled in; this changes the caller's object.
  if (!session.contains("version")) session["version"] = 0;
  if (!session.contains("name")) session["name"] = "-";
  if (!session.contains("media")) session["media"] = json::array();
  for (json& media : session["media"]) {
    if (!media.contains("payloads")) media["payloads"] = "";
  }

  std::ostringstream out;
  for (char letter : SessionOrder()) WriteLetter(out, letter, session);
  const grammar::Rule& mediaRule = grammar::rulesMap.at('m').front();
  for (const json& media : session["media"]) {
    makeLine(out, 'm', mediaRule, media);
    for (char letter : MediaOrder()) WriteLetter(out, letter, media);
  }
  return out.str();
}

}  // namespace sdpcodec
