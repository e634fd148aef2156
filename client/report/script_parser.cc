/*
 * Compiles rule lines into blocks of conditions with one action each, and runs them over samples
 * given as lists of strings. loadDataKey() has to come before parse(), because a variable is
 * turned into its sample position while its line is parsed. parse() takes the script line by line
 * through parseIfBlock(), parseConditionExpression() and parseComparison(). evaluate() then walks
 * the blocks in order, fills in the parameters with replaceParam() and calls actionFunc. The
 * tables and blocks are plain members without a lock, so parsing and evaluating must not overlap.
 */
#include "client/report/script_parser.h"

#include <cmath>
#include <exception>
#include <regex>

#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace report {

namespace {

// Removes blanks and tabs at both ends. A carriage return stays, so script lines are expected to
// end in "\n" alone.
std::string trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// For if ($rtt>500) else warn("a","$rtt","b") the groups are "($rtt>500)", "warn", "a", "$rtt" and
// "b". Parameters need at least one character and are separated by a bare comma.
const std::regex& ruleForm() {
  // Greedy condition text: it reaches the last " else " that an action follows.
  static const std::regex re("if (.*) else ([A-Za-z0-9_]+)\\(\"([^\"]+)\",\"([^\"]+)\",\"([^\"]+)\"\\)",
                             std::regex::ECMAScript);
  return re;
}

// The two-character operators come first in the alternation; otherwise ">=5" would be read as ">"
// with the value "=5". The value runs up to the closing parenthesis, including blanks in front of
// it.
const std::regex& comparisonForm() {
  static const std::regex re("\\(\\$([A-Za-z0-9_]+)\\s*(>=|<=|>|<|==|=)\\s*([^)]+)\\)", std::regex::ECMAScript);
  return re;
}

}  // namespace

std::string Condition::toString() const {
  return "varName:" + varName + " variable:" + std::to_string(variable) + " comparison:" + comparison +
         " value:" + value + " valid:" + (valid ? "1" : "0");
}

int Condition::evaluate(const std::vector<std::string>& sample, bool& result) const {
  // A variable that the key table does not know makes the condition false rather than an error, so
  // its rule does not fire but the rules after it still run.
  if (!valid) {
    result = false;
    return 0;
  }
  if (variable < 0 || static_cast<size_t>(variable) >= sample.size()) return -1;
  const std::string& actual = sample[static_cast<size_t>(variable)];
  // "==" compares text and "=" compares numbers: "1.0" against "1" is false with the first and
  // true with the second.
  if (comparison == "==") {
    result = actual == value;
    return 0;
  }
  if (comparison != ">=" && comparison != "<=" && comparison != ">" && comparison != "<" && comparison != "=") {
    return -3;
  }
  double a, b;
  try {
    // stod() reads a leading number and ignores what follows, so "12ms" counts as 12. Text without
    // a number, or one out of range, throws and ends as -4 with the result untouched.
    a = std::stod(actual);
    b = std::stod(value);
  } catch (const std::exception&) {
    return -4;
  }
  if (comparison == ">=") {
    result = a >= b;
  } else if (comparison == "<=") {
    result = a <= b;
  } else if (comparison == ">") {
    result = a > b;
  } else if (comparison == "<") {
    result = a < b;
  } else {
    result = std::fabs(a - b) < 0.00001;
  }
  return 0;
}

std::string ScriptBlock::toString() const {
  const std::string rule(50, '-');
  std::string out = rule + "\n";
  out += "[line]: " + line + "\n";
  for (const auto& c : conditions) out += "[condition]: " + c.toString() + "\n";
  out += "[action]:  func:" + action.func + " param0:" + action.param0 + " param1:" + action.param1 +
         " param2:" + action.param2 + "\n";
  out += rule + "\n";
  return out;
}

// The index in keys becomes the index in each sample, so both must have the same order; of a
// repeated key the last position counts. Blocks already parsed keep their old positions and need
// parsing again after a change.
void ScriptParser::loadDataKey(const char** keys, int count) {
  dataKeys.clear();
  try {
    for (int i = 0; i < count; ++i) dataKeys[keys[i]] = i;
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "[error] ScriptParser loadDataKey exception:" << e.what();
  }
}

std::vector<std::string> ScriptParser::splitExpression(const std::string& s, const std::string& delimiter) {
  std::vector<std::string> parts;
  // Searching for an empty delimiter succeeds at the same place each time without moving on, so
  // the loop below would not end.
  if (delimiter.empty()) {
    parts.push_back(s);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    size_t p = s.find(delimiter, start);
    if (p == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + delimiter.size();
  }
}

// Takes the first comparison found in the part. No match leaves varName empty, which the caller
// treats as a syntax error; an unknown variable is accepted but stays invalid.
Condition ScriptParser::parseComparison(const std::string& part) {
  Condition c;
  std::smatch m;
  if (!std::regex_search(part, m, comparisonForm())) return c;
  c.varName = m[1].str();
  c.comparison = m[2].str();
  c.value = m[3].str();
  auto it = dataKeys.find(c.varName);
  if (it != dataKeys.end()) {
    c.valid = true;
    c.variable = it->second;
  }
  return c;
}

bool ScriptParser::parseConditionExpression(const std::string& expression, std::vector<Condition>& conditions) {
  for (const auto& part : splitExpression(expression, "&&")) {
    Condition c = parseComparison(part);
    if (c.varName.empty() || c.comparison.empty()) {
      RTC_LOG(LS_INFO) << "[error] parseConditionExpression part:" << part;
      return false;
    }
    conditions.push_back(std::move(c));
  }
  return true;
}

bool ScriptParser::parseIfBlock(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, ruleForm())) {
    RTC_LOG(LS_INFO) << "[error] parse IfBlock  :" << line;
    return false;
  }
  ScriptBlock block;
  if (!parseConditionExpression(m[1].str(), block.conditions)) {
    RTC_LOG(LS_INFO) << "[error] parse Condition:" << line;
    return false;
  }
  block.action.func = m[2].str();
  block.action.param0 = m[3].str();
  block.action.param1 = m[4].str();
  block.action.param2 = m[5].str();
  block.line = line;
  blocks.push_back(std::move(block));
  return true;
}

bool ScriptParser::parse(std::string& script) {
  try {
    for (const auto& raw : splitExpression(script, "\n")) {
      const std::string line = trimSpaces(raw);
      if (line.empty()) continue;
      // One line that does not parse empties the whole list, so the rules in front of it do not
      // run either.
      if (!parseIfBlock(line)) {
        blocks.clear();
        return false;
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "[error] ScriptParser parse exception:" << e.what();
  }
  return !blocks.empty();
}

bool ScriptParser::replaceParam(const std::vector<std::string>& sample, const std::string& param, std::string& out) {
  try {
    if (param.empty() || param[0] != '$') {
      out = param;
      return true;
    }
    // With "rtt" at position 2, "$rtt" yields sample[2], while text without the dollar sign is
    // passed through. An unknown name or a sample that is too short fails and leaves out
    // unchanged.
    const std::string name = param.substr(1);
    if (name.empty()) return false;
    auto it = dataKeys.find(name);
    if (it == dataKeys.end() || it->second < 0 || static_cast<size_t>(it->second) >= sample.size()) return false;
    out = sample[static_cast<size_t>(it->second)];
    return true;
  } catch (const std::exception&) {
    RTC_LOG(LS_INFO) << "replaceParam failed param:" << param;
    return false;
  }
}

bool ScriptParser::evaluate(const std::vector<std::string>& sample) {
  try {
    if (blocks.empty()) {
      RTC_LOG(LS_INFO) << "[error] script evaluate empty";
      return false;
    }
    // Rules are independent and several may fire for one sample. An error ends the walk with
    // false, but actions of earlier blocks have already been carried out by then.
    for (const auto& block : blocks) {
      if (block.conditions.empty()) {
        RTC_LOG(LS_INFO) << "[error] script evaluate error line:" << block.line;
        return false;
      }
      bool all = true;
      for (const auto& c : block.conditions) {
        bool result = false;
        if (c.evaluate(sample, result) != 0) {
          RTC_LOG(LS_INFO) << "[error] script evaluate error line:" << block.line;
          return false;
        }
        // The first false condition settles the block, so an error in a later condition of the
        // same rule goes unnoticed for this sample.
        if (!result) {
          all = false;
          break;
        }
      }
      if (!all || !actionFunc) continue;
      // The action is built as a copy: the block keeps its "$" names for the next sample, and the
      // callback runs once all three parameters are resolved.
      Action action;
      action.func = block.action.func;
      if (!replaceParam(sample, block.action.param0, action.param0)) {
        RTC_LOG(LS_INFO) << "[error] script replaceParam failed param0 :" << block.action.param0;
        return false;
      }
      if (!replaceParam(sample, block.action.param1, action.param1)) {
        RTC_LOG(LS_INFO) << "[error] script replaceParam failed param1 :" << block.action.param1;
        return false;
      }
      if (!replaceParam(sample, block.action.param2, action.param2)) {
        RTC_LOG(LS_INFO) << "[error] script replaceParam failed param2 :" << block.action.param2;
        return false;
      }
      actionFunc(action);
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "[error] ScriptParser evaluate exception:" << e.what();
    return false;
  }
}

std::string ScriptParser::toString() const {
  std::string out;
  for (const auto& b : blocks) out += b.toString();
  return out;
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
