// The library's plain-named entry points.
#include <cstring>

#include "ZEngine/i_rtc_engine.h"
#include "ZEngine/zrtc_engine_imp.h"
#include "ZEngine/zrtc_engine_text.h"
#include "rtc_base/time_utils.h"
#include "src/main/cpp/token_utils.h"

extern "C" {

ZRtcEngine::IRtcEngine* createBrisvelRtcEngine() { return ZRtcEngine::ZRtcEngineImp::getInstance(); }

// Returns a new[] array that the caller owns and has to release with delete[].
char* generateRtcEngineToken(const char* appId, const char* appKey, const char* roomId, const char* userId,
                             const char* signingKey, int64_t timestamp) {
  using ZRtcEngine::textOf;
  const std::string token = TokenUtils::generateToken(textOf(appId), textOf(appKey), textOf(roomId), textOf(userId),
                                                      textOf(signingKey), timestamp);
  // One extra byte for the terminating zero, which the copy includes: 12 characters take 13 bytes.
  char* copy = new char[token.size() + 1];
  std::memcpy(copy, token.c_str(), token.size() + 1);
  return copy;
}

// Nanoseconds, the unit that pushExternalVideoFrame expects in a frame's timestampNs.
int64_t generateCustomPts() { return rtc::TimeNanos(); }

}  // extern "C"
