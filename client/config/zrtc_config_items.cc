#include "client/config/zrtc_config_items.h"

#include <errno.h>
#include <stdlib.h>

const ZRTC_Config_Row kZRtcConfigRows[] = {
#include "client/config/zrtc_config_items_table.inc"
};
const size_t kZRtcConfigRowCount = sizeof(kZRtcConfigRows) / sizeof(kZRtcConfigRows[0]);

namespace {

ZRTC_Config_VMap* buildConfigItemRegistry() {
  auto* map = new ZRTC_Config_VMap();
  map->max_load_factor(1.0f);
  map->reserve(kZRtcConfigRowCount);
  for (size_t i = 0; i < kZRtcConfigRowCount; ++i) {
    const ZRTC_Config_Row& row = kZRtcConfigRows[i];
    // emplace keeps an existing key: the first row of a key wins.
    map->emplace(row.key, ZRTC_Config_VItem{row.type, row.defaultValue});
  }
  return map;
}

// Filled at load, before any thread of the library exists.
const bool kRegistryFilled = (rtcConfigVMap(), true);

}  // namespace

ZRTC_Config_VMap& rtcConfigVMap() {
  // Built once and kept to process exit, so late readers during exit never see a destroyed map.
  static ZRTC_Config_VMap* map = buildConfigItemRegistry();
  return *map;
}

bool checkConfigItemValue(ZRTC_Config_VItem_Type type, const std::string& value) {
  switch (type) {
    case ZRTC_Config_VItem_Switch:
      return value == "0" || value == "1";
    case ZRTC_Config_VItem_Bool:
      return value == "true" || value == "false";
    case ZRTC_Config_VItem_Int: {
      if (value.empty()) return false;
      errno = 0;
      char* end = nullptr;
      strtoll(value.c_str(), &end, 10);
      return end != value.c_str() && errno != ERANGE;
    }
    case ZRTC_Config_VItem_Float: {
      if (value.empty()) return false;
      errno = 0;
      char* end = nullptr;
      strtof(value.c_str(), &end);
      return end != value.c_str() && errno != ERANGE;
    }
    default:
      return true;
  }
}
