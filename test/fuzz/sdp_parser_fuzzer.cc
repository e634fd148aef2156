// Feeds arbitrary text to one of the SDP parsers and writes what it returns. The build makes one target per
// parser; SDP_FUZZ_USE_REGEX (0 or 1) picks the regex parser or the fast one.
// Any exception leaving parse or write, or a memory error, is a finding.
#include <cstdint>
#include <cstdio>
#include <string>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

#ifndef SDP_FUZZ_USE_REGEX
#error "SDP_FUZZ_USE_REGEX must be set to 0 or 1"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sdpcodec::parseUseRegex(SDP_FUZZ_USE_REGEX != 0);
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
