/*
 * Builds and copies RoomVideoLayout values, whose two text fields are held through unique_ptr and
 * so need their deep copies written by hand. The constructors and the assignment pass both texts
 * through the CopyText overloads, which keep "no text" as null, distinct from an empty string.
 */
#include "ZRoom/i_rtc_room.h"

namespace ZRtcEngine {
namespace {

std::unique_ptr<std::string> CopyText(const char* text) { return text ? std::make_unique<std::string>(text) : nullptr; }

std::unique_ptr<std::string> CopyText(const std::unique_ptr<std::string>& text) {
  return text ? std::make_unique<std::string>(*text) : nullptr;
}

}  // namespace

RoomVideoLayout::RoomVideoLayout(const VideoLayout& layout)
    : userId(CopyText(layout.userId)),
      locationX(layout.locationX),
      locationY(layout.locationY),
      width(layout.width),
      height(layout.height),
      layer(layout.layer),
      audioMix(layout.audioMix),
      videoMix(layout.videoMix),
      backgroundColor(layout.backgroundColor),
      sourceType(layout.sourceType),
      backgroundImg(CopyText(layout.backgroundImg)),
      renderMode(layout.renderMode) {}

// The text members start null and the assignment fills everything, so a field added to operator=
// is covered here too.
RoomVideoLayout::RoomVideoLayout(const RoomVideoLayout& other) { *this = other; }

RoomVideoLayout& RoomVideoLayout::operator=(const RoomVideoLayout& other) {
  // Saves reallocating both texts when a layout is assigned to itself.
  if (this == &other) return *this;
  userId = CopyText(other.userId);
  locationX = other.locationX;
  locationY = other.locationY;
  width = other.width;
  height = other.height;
  layer = other.layer;
  audioMix = other.audioMix;
  videoMix = other.videoMix;
  backgroundColor = other.backgroundColor;
  sourceType = other.sourceType;
  backgroundImg = CopyText(other.backgroundImg);
  renderMode = other.renderMode;
  return *this;
}

}  // namespace ZRtcEngine
