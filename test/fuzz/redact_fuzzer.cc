// Redaction sees whatever SDP or JSON a peer sent: it must take any bytes, and no ICE password survives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "Redact.h"

namespace {

// Runs the input through both redactors and aborts if a password comes out readable. The SDP
// output is scanned line by line, the JSON output only at its top-level "password" key. Input that
// doesn't parse as JSON ends after the SDP half.
void CheckNoPasswordLeft(const std::string& out) {
  size_t pos = 0;
  while (pos <= out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    std::string line = out.substr(pos, eol - pos);
    // SDP lines may end in CRLF; a kept '\r' would make a correctly redacted value compare
    // unequal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::string kPwd = "a=ice-pwd:";
    if (line.compare(0, kPwd.size(), kPwd) == 0) {
      const std::string value = line.substr(kPwd.size());
      if (!value.empty() && value != sfuclient::kRedacted) std::abort();
    }
    // Without a final newline eol is out.size(), so this steps past it and ends the loop.
    pos = eol + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckNoPasswordLeft(sfuclient::RedactSdp(text));
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_discarded()) {
    nlohmann::json out = sfuclient::RedactJson(doc);
    if (out.is_object() && out.contains("password") && !out["password"].is_null() && out["password"] != sfuclient::kRedacted)
      std::abort();
  }
  return 0;
}
