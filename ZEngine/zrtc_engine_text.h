// Small text helpers of the engine: null-safe reads of the application's texts and a connection record that
// owns its two texts.
#ifndef ZENGINE_ZRTC_ENGINE_TEXT_H_
#define ZENGINE_ZRTC_ENGINE_TEXT_H_

#include <string>
#include <utility>

#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {

// A null text counts as empty.
inline std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }
// For log lines: "null" for a null text.
inline const char* orNull(const char* text) { return text ? text : "null"; }
inline bool isEmpty(const char* text) { return !text || !*text; }

// A room id and a user id with the RtcConnection that points at them; copies point at their own texts.
class ConnectionTexts {
 public:
  ConnectionTexts() = default;
  ConnectionTexts(std::string roomId, std::string userId) : roomId_(std::move(roomId)), userId_(std::move(userId)) {}
  ConnectionTexts(const ConnectionTexts&) = default;
  ConnectionTexts(ConnectionTexts&&) = default;
  ConnectionTexts& operator=(const ConnectionTexts&) = default;
  ConnectionTexts& operator=(ConnectionTexts&&) = default;

  RtcConnection connection() const {
    RtcConnection c;
    c.roomId = roomId_.c_str();
    c.userId = userId_.c_str();
    return c;
  }

 private:
  std::string roomId_;
  std::string userId_;
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_ZRTC_ENGINE_TEXT_H_
