// Rule script of the event monitor: lines "if (<cond>) && (<cond>) else func("p0","p1","p2")", compiled
// once and evaluated over statistics samples; every rule whose conditions all hold fires its action.
#ifndef CLIENT_REPORT_SCRIPT_PARSER_H_
#define CLIENT_REPORT_SCRIPT_PARSER_H_

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zrtc {
namespace client {
namespace report {

struct Condition {
  bool valid = false;  // the variable is a key of the table
  int variable = -1;   // its position in the sample
  std::string varName;
  std::string comparison;  // ">=", "<=", ">", "<", "==" or "="
  std::string value;

  // 0 with `result` set, or -1 (position outside the sample), -3 (operator), -4 (not a number).
  int evaluate(const std::vector<std::string>& sample, bool& result) const;
  std::string toString() const;
};

struct Action {
  std::string func;
  std::string param0;
  std::string param1;
  std::string param2;
};

struct ScriptBlock {
  std::vector<Condition> conditions;
  Action action;
  std::string line;
  std::string toString() const;
};

class ScriptParser {
 public:
  void loadDataKey(const char** keys, int count);
  bool parse(std::string& script);
  bool parseIfBlock(const std::string& line);
  bool parseConditionExpression(const std::string& expression, std::vector<Condition>& conditions);
  std::vector<std::string> splitExpression(const std::string& s, const std::string& delimiter);
  Condition parseComparison(const std::string& part);
  bool evaluate(const std::vector<std::string>& sample);
  bool replaceParam(const std::vector<std::string>& sample, const std::string& param, std::string& out);
  std::string toString() const;

  std::vector<ScriptBlock> blocks;
  std::function<void(const Action)> actionFunc;
  std::unordered_map<std::string, int> dataKeys;
};

}  // namespace report
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_SCRIPT_PARSER_H_
