// The SDP grammar: for each line letter an ordered list of rules saying how a line is recognised, where its
// values go in the session object and how the line is written again.
#ifndef SDPCODEC_GRAMMAR_H_
#define SDPCODEC_GRAMMAR_H_

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sdpcodec {
namespace grammar {

struct Rule {
  // Attribute rules only: the attribute name compared with the start of the line's value.
  std::string prefix;
  // Placement: a single value or object under `key`, or one object per line appended to `arrayKey`.
  std::string key;
  std::string arrayKey;
  std::regex pattern;
  // The pattern starts with '^': a search need only try the value's start.
  bool anchored = false;
  // JSON member names of capture groups 1, 2, ... and their type letters ('d', 'f' or 's').
  std::vector<std::string> fields;
  std::vector<char> fieldTypes;
  // Exactly one of the two is set.
  std::string format;
  std::function<std::string(const nlohmann::json&)> formatter;
};

using RulesMap = std::map<char, std::vector<Rule>>;

// Built during static initialisation; read-only afterwards.
extern const RulesMap rulesMap;

// True when `object` is an object whose member `name` is a number or a non-empty string.
bool hasValue(const nlohmann::json& object, const std::string& name);

}  // namespace grammar
}  // namespace sdpcodec

#endif  // SDPCODEC_GRAMMAR_H_
