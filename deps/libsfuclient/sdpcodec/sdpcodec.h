// SDP text <-> SDP session object (a JSON object with one key per line kind and a "media" array).
#ifndef SDPCODEC_SDPCODEC_H_
#define SDPCODEC_SDPCODEC_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdpcodec/grammar.h"

namespace sdpcodec {

// Parser choice for every parse in the process: true (the default) uses the grammar's regular expressions,
// false the fast line parser.
extern std::atomic<bool> useRegexParseSDP;
void parseUseRegex(bool useRegex);

// Longest line value (text after "x=") that the regex mode hands to std::regex. The library's expression
// engine recurses once per character, so longer values would risk the stack; such a line is dropped.
constexpr std::size_t kMaxRegexValueLength = 2048;

// Never throws: a line that cannot be used is dropped (in fast mode with an "SdpCodec Error: " message on
// standard output) and the rest of the text is still parsed.
nlohmann::json parse(const std::string& sdp);

// Applies one grammar rule to a line value at `location` (the session or the current media object).
void parseReg(const grammar::Rule& rule, nlohmann::json& location, const std::string& content);
void attachProperties(const std::smatch& match, nlohmann::json& target, const std::vector<std::string>& fields,
                      const std::string& key, const std::vector<char>& fieldTypes);

nlohmann::json toType(const std::string& text, char type);
bool isInt(const std::string& text);
bool isFloat(const std::string& text);
std::string& trim(std::string& text);

// "a=1;b=x" -> {"a": 1, "b": "x"}; for fmtp config texts.
nlohmann::json parseParams(const std::string& text);
void insertParam(nlohmann::json& object, const std::string& text);
// "96 97" -> {96, 97}; throws std::invalid_argument / std::out_of_range on an item that is not a number.
std::vector<int32_t> parsePayloads(const std::string& text);
nlohmann::json parseImageAttributes(const std::string& text);
// "1,~2;3" -> [[{"scid":"1","paused":false},{"scid":"2","paused":true}],[{"scid":"3","paused":false}]]
nlohmann::json parseSimulcastStreamList(const std::string& text);

// Completes `session` in place (version, name, media, payloads) and writes it with "\r\n" line ends.
// Throws std::invalid_argument when `session` is not an object; a wrongly shaped "media" member makes the
// JSON library throw its own error.
std::string write(nlohmann::json& session);
void makeLine(std::ostream& out, char type, const grammar::Rule& rule, const nlohmann::json& object);

}  // namespace sdpcodec

#endif  // SDPCODEC_SDPCODEC_H_
