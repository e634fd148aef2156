// The fast SDP line parser: one stateless parser object per line letter, fixed scan formats, no regular
// expressions. It writes the same session object keys as the grammar, with the differences its tests list.
#ifndef SDPCODEC_FAST_PARSER_H_
#define SDPCODEC_FAST_PARSER_H_

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace sdpcodec {

// Longest text field the scans accept (buffers of 2048 bytes); a longer field fails its line.
constexpr std::size_t kMaxScanField = 2047;
// Longest key or text value of a candidate's extension pair.
constexpr std::size_t kMaxCandidatePairField = 199;

enum SdpIterType : char {
  kA = 'a', kB = 'b', kC = 'c', kE = 'e', kI = 'i', kK = 'k', kM = 'm', kO = 'o',
  kP = 'p', kR = 'r', kS = 's', kT = 't', kU = 'u', kV = 'v', kZ = 'z',
};

// A plain function pointer: constant-initialised to null, so the load-time assignment cannot be undone by
// a later dynamic initialisation.
using SdpLineFunc = void (*)(const std::string&, nlohmann::json&);

class SdpIterParser {
 public:
  virtual ~SdpIterParser() = default;
  // Stores the line's keys in `location` or throws a std::exception describing why the line failed.
  virtual void Parse(const std::string& value, nlohmann::json& location) const = 0;
};

template <SdpIterType T>
struct SdpParseFunc {
  static SdpLineFunc ParseFunc;
  static void Parse(const std::string& value, nlohmann::json& location) {
    if (ParseFunc) ParseFunc(value, location);
  }
};

template <SdpIterType T>
SdpLineFunc SdpParseFunc<T>::ParseFunc = nullptr;

template <SdpIterType T>
class SdpIterParserImpl : public SdpIterParser {
 public:
  static constexpr char kId = static_cast<char>(T);
  static SdpIterParserImpl instance;
  void Parse(const std::string& value, nlohmann::json& location) const override {
    SdpParseFunc<T>::Parse(value, location);
  }
};

template <SdpIterType T>
SdpIterParserImpl<T> SdpIterParserImpl<T>::instance;

// The fifteen letter parsers, filled at library load.
extern std::map<SdpIterType, SdpIterParser*> sdp_parse_map;

// One parse of a whole description on this thread: while it lives, the lines of a section find their lists
// without a search.
class ListMemberScope {
 public:
  ListMemberScope();
  ~ListMemberScope();
  ListMemberScope(const ListMemberScope&) = delete;
  ListMemberScope& operator=(const ListMemberScope&) = delete;
};

// vsscanf with a check: returns `expected` or throws std::runtime_error "parsing error:<input> format:<format>"
// (field widths and length modifiers are left out of the quoted format).
int checked_sscanf(int expected, const std::string& input, const char* format, ...)
    __attribute__((format(scanf, 3, 4)));
[[noreturn]] void UndisposedAttribute(const std::string& name, const std::string& value);
void JsonAddArray(nlohmann::json& object, const std::string& key);
void ParseOneStr(const std::string& value, nlohmann::json& location, const std::string& name, const char* key);
void ParseOneInt(const std::string& value, nlohmann::json& location, const std::string& name);
void ParseOwnStr(const std::string& value, nlohmann::json& location, const std::string& key);
void ParseOwnInt(const std::string& value, nlohmann::json& location, const std::string& key);

// The 'a' letter's parser, with one failure reported in `error` (false) instead of thrown: a line naming an
// attribute whose scan needs a ':' after the name, without it. Other failures throw as the letter parser does.
bool ParseAttributeReporting(const std::string& value, nlohmann::json& location, std::string* error);

void func_SdpParseFunc_BType(const std::string& value, nlohmann::json& location);
void func_SdpParseFunc_CType(const std::string& value, nlohmann::json& location);
void func_SdpParseFunc_MType(const std::string& value, nlohmann::json& location);
void func_SdpParseFunc_OType(const std::string& value, nlohmann::json& location);
void func_SdpParseFunc_TType(const std::string& value, nlohmann::json& location);

}  // namespace sdpcodec

#endif  // SDPCODEC_FAST_PARSER_H_
