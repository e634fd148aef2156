// Small pieces the room object and its users share: text splitting, a render target that owns its view
// text, and the render documents handed to the platform wrapper.
#ifndef ZROOM_ZRTC_UTIL_H_
#define ZROOM_ZRTC_UTIL_H_

#include <optional>
#include <string>
#include <vector>

#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {
namespace ZRtcUtil {

// Splits at every character of `delimiters`: an empty text gives no pieces, adjacent delimiters an empty
// piece, a delimiter at the end an empty last piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters);

// {"renderMode"?, "roomId", "streamId", "userId"}, compact; without a render mode it unbinds a view.
std::string renderDocument(const std::string& roomId, const std::string& streamId, const std::string& userId,
                           std::optional<int> renderMode);

}  // namespace ZRtcUtil

// A VideoCanvas kept past the call that gave it: the application's view text is copied, since its pointer is
// valid only while that call runs.
class OwnedCanvas {
 public:
  OwnedCanvas() = default;
  explicit OwnedCanvas(const VideoCanvas& canvas);

  bool hasView() const { return view_.has_value(); }
  // The view as the wrapper takes it (the XComponent id text); null without a view.
  void* view() const { return view_ ? const_cast<char*>(view_->c_str()) : nullptr; }
  const std::string& viewText() const;
  VideoSourceType sourceType() const { return sourceType_; }
  int renderMode() const { return renderMode_; }
  bool sameView(const OwnedCanvas& other) const { return view_ == other.view_; }

 private:
  VideoSourceType sourceType_ = kVideoSourceCamera;
  std::optional<std::string> view_;
  int renderMode_ = 0;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_ZRTC_UTIL_H_
