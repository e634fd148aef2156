// The built-in registry of configuration items: key, item type and default text of every item the library
// knows. Filled while the library loads; searched by key only.
#ifndef CLIENT_CONFIG_ZRTC_CONFIG_ITEMS_H_
#define CLIENT_CONFIG_ZRTC_CONFIG_ITEMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

enum ZRTC_Config_VItem_Type : int32_t {
  ZRTC_Config_VItem_Switch = 0,
  ZRTC_Config_VItem_Bool = 1,
  ZRTC_Config_VItem_Int = 2,
  ZRTC_Config_VItem_Float = 3,
  ZRTC_Config_VItem_String = 4,
};

struct ZRTC_Config_VItem {
  ZRTC_Config_VItem_Type type;
  std::string defaultValue;
};

// One fixed row of the built-in list (the same table the tests read).
struct ZRTC_Config_Row {
  const char* key;
  ZRTC_Config_VItem_Type type;
  const char* defaultValue;
};

extern const ZRTC_Config_Row kZRtcConfigRows[];
extern const size_t kZRtcConfigRowCount;

using ZRTC_Config_VMap = std::unordered_map<std::string, ZRTC_Config_VItem>;

// The process-wide registry. Readers hold the configuration manager's lock; the only writer after the fill
// is the weak-device replacement during the manager's init.
ZRTC_Config_VMap& rtcConfigVMap();
#define g_rtc_config_vmap (rtcConfigVMap())

// Whether `value` is acceptable for an item of `type`. No side effect, never throws.
bool checkConfigItemValue(ZRTC_Config_VItem_Type type, const std::string& value);

#endif  // CLIENT_CONFIG_ZRTC_CONFIG_ITEMS_H_
