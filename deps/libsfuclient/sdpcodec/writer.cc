#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {

using nlohmann::json;

namespace {

const std::vector<char>& SessionOrder() {
  static const std::vector<char> order = {'v', 'o', 's', 'i', 'u', 'e', 'p', 'c', 'b', 't', 'r', 'z', 'a'};
  return order;
}

const std::vector<char>& MediaOrder() {
  static const std::vector<char> order = {'i', 'c', 'b', 'a'};
  return order;
}

const std::regex& Placeholder() {
  static const std::regex re("%[sdv%]");
  return re;
}

void WriteValue(std::ostream& out, const json& value) {
  if (value.is_string()) {
    out << value.get_ref<const std::string&>();
  } else {
    out << value.dump();
  }
}

void WriteLetter(std::ostream& out, char letter, const json& location) {
  auto rules = grammar::rulesMap.find(letter);
  if (rules == grammar::rulesMap.end()) return;
  std::set<std::string> keysSeen;
  for (const grammar::Rule& rule : rules->second) {
    if (!rule.key.empty()) {
      // Rules sharing a key (the four directions) write once, through the first of them.
      if (!keysSeen.insert(rule.key).second) continue;
      auto it = location.find(rule.key);
      if (it != location.end() && !it->is_null()) makeLine(out, letter, rule, location);
    } else if (!rule.arrayKey.empty()) {
      auto it = location.find(rule.arrayKey);
      if (it == location.end() || !it->is_array()) continue;
      for (const json& element : *it) makeLine(out, letter, rule, element);
    }
  }
}

}  // namespace

void makeLine(std::ostream& out, char type, const grammar::Rule& rule, const json& object) {
  const json empty = json("");
  const bool keyRule = !rule.key.empty();
  const json* valuesObject = &object;
  if (keyRule) {
    auto it = object.find(rule.key);
    valuesObject = it != object.end() ? &*it : &empty;
  }
  const std::string format = !rule.format.empty() ? rule.format
                             : rule.formatter     ? rule.formatter(*valuesObject)
                                                  : std::string();

  std::vector<const json*> values;
  if (rule.fields.empty()) {
    auto it = object.find(rule.key);
    if (keyRule && it != object.end()) values.push_back(&*it);
  } else {
    for (const std::string& field : rule.fields) {
      const json* value = &empty;
      if (keyRule && valuesObject->is_object() && valuesObject->contains(field)) {
        value = &valuesObject->at(field);
      } else if (object.is_object() && object.contains(field)) {
        value = &object.at(field);
      }
      values.push_back(value);
    }
  }

  std::ostringstream line;
  line << type << '=';
  std::size_t next = 0;
  std::size_t last = 0;
  for (std::sregex_iterator it(format.begin(), format.end(), Placeholder()), end; it != end; ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position(0));
    line.write(format.data() + last, static_cast<std::streamsize>(at - last));
    last = at + 2;
    const char kind = format[at + 1];
    const json* value = next < values.size() ? values[next] : nullptr;
    ++next;
    if (kind == '%') {
      line << '%';
    } else if (kind != 'v' && value) {
      WriteValue(line, *value);
    }
  }
  line.write(format.data() + last, static_cast<std::streamsize>(format.size() - last));
  line << "\r\n";
  out << line.str();
}

std::string write(json& session) {
  if (!session.is_object()) throw std::invalid_argument("given session is not a JSON object");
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
