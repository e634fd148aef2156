/*
 * Splits text at delimiter characters, builds the render documents as compact JSON, and keeps a
 * canvas's view as text of its own.
 */
#include "ZRoom/zrtc_util.h"

#include <nlohmann/json.hpp>

#include "client/room/room_client_json.h"

namespace ZRtcEngine {
namespace ZRtcUtil {

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    // With delimiters ",;" the text "a,;b" gives "a", "" and "b".
    const size_t at = text.find_first_of(delimiters, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string renderDocument(const std::string& roomId, const std::string& streamId, const std::string& userId,
                           std::optional<int> renderMode) {
  nlohmann::json doc = {{"roomId", roomId}, {"streamId", streamId}, {"userId", userId}};
  // The key is left out, not written as null, when no mode is given.
  if (renderMode) doc["renderMode"] = *renderMode;
  return zrtc::client::room::dumpJson(doc);
}

}  // namespace ZRtcUtil

// A null view is tested first, because a std::string must not be built from a null pointer.
OwnedCanvas::OwnedCanvas(const VideoCanvas& canvas)
    : sourceType_(canvas.sourceType),
      view_(canvas.view ? std::optional<std::string>(canvas.view) : std::nullopt),
      renderMode_(canvas.renderMode) {}

const std::string& OwnedCanvas::viewText() const {
  // Never freed, so the returned reference stays valid through process exit.
  static const std::string* none = new std::string("null");
  return view_ ? *view_ : *none;
}

}  // namespace ZRtcEngine
