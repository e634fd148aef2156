/*
 * Parses configuration text into bitrates, layer lists and per-level caps, and translates between
 * stream types and spatial layers. The two list parsers share a reader that logs and drops bad
 * pieces, and they fall back to built-in values when nothing is left. The profile parser instead
 * writes into the caller's table, one whole entry at a time, so entries it does not load keep
 * their earlier contents. No function here keeps state between calls.
 */
#include "video/mas_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Keeps empty pieces, so n delimiters give n + 1 pieces: "||7" split at '|' yields "", "" and "7".
// Callers decide whether an empty piece is an error or is skipped.
std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(delimiter, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// A base-10 integer after optional blanks, with nothing but blanks after it. Pieces that are not integers
// (or do not fit 64 bits) are left out of the list rather than read as 0.
bool ReadInteger(const std::string& piece, int64_t* out) {
  const char* begin = piece.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // An unmoved end pointer means no digits were found, as in "" or "abc".
  if (end == begin || errno == ERANGE) return false;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  *out = value;
  return true;
}

// The range is checked on the 64-bit value before the cast, so min and max must fit T or the cast
// would change the number. A dropped item leaves no gap: "50000,abc,70000" gives two values, with
// 70000 at index 1.
template <typename T>
std::vector<T> ReadList(const std::string& text, int64_t min, int64_t max, const char* what) {
  std::vector<T> values;
  if (text.empty()) return values;
  for (const std::string& piece : Split(text, ',')) {
    int64_t value = 0;
    if (!ReadInteger(piece, &value) || value < min || value > max) {
      RTC_LOG(LS_ERROR) << "[MAS] Ignoring " << what << " item: \"" << piece << "\"";
      continue;
    }
    values.push_back(static_cast<T>(value));
  }
  return values;
}

// True for an empty string as well, which is why a profile item starting with ':' is read as level
// 0.
bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only; values beyond the int range saturate (they are clamped to a layer afterwards anyway).
int ReadDigits(const std::string& text) {
  int64_t value = 0;
  // Capping after each digit keeps the running value at 2147483647 or less, so the next
  // multiplication by ten cannot overflow 64 bits however long the text is.
  for (char c : text) value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int>::max());
  return static_cast<int>(value);
}

}  // namespace

std::vector<uint32_t> ParseMasSpatialBitrateProfile(const std::string& text) {
  std::vector<uint32_t> bitrates =
      ReadList<uint32_t>(text, 0, std::numeric_limits<uint32_t>::max(), "spatial bitrate profile");
  if (bitrates.empty()) {
    RTC_LOG(LS_WARNING) << "[MAS] No valid layers provided, using default values";
    bitrates = {100000, 200000, 550000, 1100000};
  }
  RTC_LOG(LS_INFO) << "[MAS] Initialized valid spatial layers: " << text;
  return bitrates;
}

MasValidLayers ParseMasValidLayers(const std::string& text) {
  MasValidLayers result;
  // A layer outside 0..3 names no layer the streams have.
  result.layers = ReadList<int32_t>(text, 0, 3, "valid layer");
  if (result.layers.empty()) {
    RTC_LOG(LS_WARNING) << "[MAS] No valid layers provided, using default values";
    result.layers = {0, 1, 3};
  } else {
    // std::unique removes adjacent repeats only, so the sort has to come first: "3,1,1" becomes 1,
    // 1, 3 and then 1, 3. The ascending order also puts the lowest layer at the front.
    std::sort(result.layers.begin(), result.layers.end());
    result.layers.erase(std::unique(result.layers.begin(), result.layers.end()), result.layers.end());
  }
  result.lowest = result.layers.front();
  RTC_LOG(LS_INFO) << "[MAS] Initialized valid spatial layers: " << text;
  return result;
}

// Items are independent, so a rejected one does not stop those after it, and a later item for the
// same level overwrites an earlier one.
void ParseMasPerfProfile(const std::string& text, MasPerfProfile* profile) {
  if (text.empty()) {
    RTC_LOG(LS_WARNING) << "[MAS][MAS_PERF] Empty performance profile, using default settings";
    return;
  }
  for (const std::string& item : Split(text, '|')) {
    if (item.empty()) continue;
    size_t colon = item.find(':');
    if (colon == std::string::npos) {
      RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid format in item: " << item << ", missing ':'";
      continue;
    }
    const std::string index_text = item.substr(0, colon);
    if (!AllDigits(index_text)) {
      RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid index format: " << index_text;
      continue;
    }
    const int index = ReadDigits(index_text);
    // Checked before the table is indexed. An oversized index was saturated by ReadDigits, so it
    // lands here too instead of wrapping to a valid level.
    if (index > kMasMaxPerfLevel || index >= static_cast<int>(profile->size())) {
      RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid performance profile index: " << index << ", skipping";
      continue;
    }
    std::vector<int> values;
    for (const std::string& piece : Split(item.substr(colon + 1), ',')) {
      // Empty pieces do not count towards the ten values, so "0,1,,0" supplies three.
      if (piece.empty()) continue;
      if (!AllDigits(piece)) {
        RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid value format: " << piece;
        break;
      }
      values.push_back(ReadDigits(piece));
    }
    // The entry is written only past this point, so a short list cannot leave it half updated. In
    // "7:3,-2,0" reading stops at "-2" and the count is 1.
    if (values.size() != 10) {
      RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid parameter count for index " << index << ", expected 10, got "
                        << values.size();
      continue;
    }
    // Out-of-range numbers are pulled to the nearest limit and do not reject the item: a spatial 5
    // becomes 3 and a temporal 0 becomes 1.
    auto spatial = [](int v) { return std::clamp(v, 0, 3); };
    auto temporal = [](int v) { return std::clamp(v, 1, 3); };
    MasPerfProfileEntry& e = (*profile)[index];
    e.main_spatial = spatial(values[0]);
    e.main_temporal = temporal(values[1]);
    e.side_spatial = spatial(values[2]);
    e.side_temporal = temporal(values[3]);
    e.equal_spatial = spatial(values[4]);
    e.equal_temporal = temporal(values[5]);
    e.main_mute = values[6] != 0;
    e.side_mute = values[7] != 0;
    e.equal_mute = values[8] != 0;
    e.screen_mute = values[9] != 0;
    RTC_LOG(LS_INFO) << "[MAS][MAS_PERF] Loaded performance profile for index " << index << ": main("
                     << e.main_spatial << "," << e.main_temporal << ") side(" << e.side_spatial << ","
                     << e.side_temporal << ") equal(" << e.equal_spatial << "," << e.equal_temporal
                     << ") mute_flags(main:" << e.main_mute << ", side:" << e.side_mute
                     << ", equal: " << e.equal_mute << ", screen: " << e.screen_mute << ")";
  }
}

int ClampMasPerfLevel(int level) { return std::clamp(level, 0, kMasMaxPerfLevel); }

int32_t MasSdkStreamTypeToLayer(int32_t sdk_stream_type) {
  // Types 10 to 13 carry the layer as an offset from 10, so 12 is layer 2. Types 0 and 1 map to
  // layers 1 and 3, which MasLayerToSdkLayerType turns into 11 and 13, not back into 0 and 1.
  switch (sdk_stream_type) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 10:
    case 11:
    case 12:
    case 13:
      return sdk_stream_type - 10;
    default:
      RTC_LOG(LS_ERROR) << "[MAS] Unknown sdk stream type: " << sdk_stream_type;
      return 3;
  }
}

int32_t MasLayerToSdkLayerType(int32_t layer) {
  if (layer >= 0 && layer <= 3) return layer + 10;
  RTC_LOG(LS_ERROR) << "[MAS] Unknown spatial layer: " << layer;
  return 13;
}

}  // namespace webrtc
