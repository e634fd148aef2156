// Feeds arbitrary text to the fast SDP parser and writes what it returns.
// Any exception leaving parse or write, or a memory error, is a finding.
#include <cstdint>
#include <cstdio>
#include <string>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sdpcodec::parseUseRegex(false);
  // Per-line failure reports would flood the run.
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json session = sdpcodec::parse(text);
  sdpcodec::write(session);
  return 0;
}
