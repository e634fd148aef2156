/*
 * Builds the lookup tables between message names, action names and their ids, and from error codes
 * to report codes and severity levels. Macro tables are expanded into plain arrays or straight
 * into hash maps; the maps are constructed while the program loads and afterwards just read, so
 * lookups take no lock. Unknown input gets an empty text, -1 or the level "Warn", depending on the
 * lookup.
 */
#include "client/signal/signal_label.h"

namespace zrtc {
namespace client {
namespace signal {

const LabelEntry kLabelTable[] = {
#define ZRTC_LABEL_ENTRY(id, name, text) {name, text},
    ZRTC_SIGNAL_LABEL_TABLE(ZRTC_LABEL_ENTRY)
#undef ZRTC_LABEL_ENTRY
};
const size_t kLabelTableSize = sizeof(kLabelTable) / sizeof(kLabelTable[0]);

namespace {

// Keyed by text, as the notification and request names arrive; the id lookups walk them.
const std::unordered_map<std::string, LABEL_Id>& labelMap() {
  // Allocated once and not freed, so lookups during process exit still find it.
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, LABEL_Id>();
    // emplace keeps the first entry when a text occurs twice.
    for (const auto& e : kLabelTable) m->emplace(e.text, e.id);
    return m;
  }();
  return *map;
}

const std::unordered_map<std::string, ACTION_ID>& actionMap() {
  static const auto* map = new std::unordered_map<std::string, ACTION_ID>{
#define ZRTC_ACTION_ENTRY(id, name, text) {text, name},
      ZRTC_SIGNAL_ACTION_TABLE(ZRTC_ACTION_ENTRY)
#undef ZRTC_ACTION_ENTRY
  };
  return *map;
}

// Built at load, before any entry point can run, so later lookups never race a first construction.
[[maybe_unused]] const bool kTablesBuilt = (labelMap(), actionMap(), true);

}  // namespace

// Compares ids entry by entry. If two texts shared an id, the hash order would decide which is
// returned.
std::string getLabelById(LABEL_Id id) {
  for (const auto& e : labelMap()) {
    if (e.second == id) return e.first;
  }
  return std::string();
}

std::string getActionById(ACTION_ID id) {
  for (const auto& e : actionMap()) {
    if (e.second == id) return e.first;
  }
  return std::string();
}

}  // namespace signal

namespace model {

// The sign is flipped here: an n of 5 is stored as error -5.
const ReportErrorEntry kReportErrorTable[] = {
#define ZRTC_REPORT_ENTRY(n, report) {-n, report},
    ZRTC_REPORT_ERROR_TABLE(ZRTC_REPORT_ENTRY)
#undef ZRTC_REPORT_ENTRY
};
const size_t kReportErrorTableSize = sizeof(kReportErrorTable) / sizeof(kReportErrorTable[0]);

namespace {

const std::unordered_map<int, int>& reportMap() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<int, int>();
    for (const auto& e : kReportErrorTable) m->emplace(e.error, e.report);
    return m;
  }();
  return *map;
}

const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem>& errorLevelMap() {
  static const auto* map = new std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem>{
#define ZRTC_LEVEL_ENTRY(code) {code, {"Error"}},
      ZRTC_ERROR_LEVEL_TABLE(ZRTC_LEVEL_ENTRY)
#undef ZRTC_LEVEL_ENTRY
  };
  return *map;
}

[[maybe_unused]] const bool kReportTableBuilt = (reportMap(), true);

}  // namespace

// Binding the reference builds the level map at load, as the flag above does for the report map.
const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem>& g_rtc_error_level_map = errorLevelMap();

std::string getErrorLevel(const std::string& code) {
  const auto& map = errorLevelMap();
  auto it = map.find(code);
  return it == map.end() ? std::string("Warn") : it->second.level;
}

}  // namespace model

namespace signal {

int getReportByError(int code) {
  for (const auto& e : model::reportMap()) {
    if (e.first == code) return e.second;
  }
  return -1;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
