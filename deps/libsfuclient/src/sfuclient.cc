#include "sfuclient.h"

#include <cstdint>

#include "Logger.h"
#include "rtc_base/helpers.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/time_utils.h"

namespace sfuclient {

namespace {
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 8;
}  // namespace

std::string Version() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch);
}

void Initialize() {
  SFU_LOG_DEBUG("sfuclient", "Initialize", "sfuclient v%s", Version().c_str());
  rtc::InitializeSSL();
  // Seeds only the engine's non-secret generator; ICE, DTLS and SRTP secrets come from the secure one.
  rtc::InitRandom(static_cast<int>(static_cast<uint32_t>(rtc::TimeMillis())));
}

void Cleanup() { rtc::CleanupSSL(); }

}  // namespace sfuclient
