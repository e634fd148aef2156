// Device information of the Linux host: the DMI vendor and product names, /etc/os-release, a device type of
// "default" (what the platform answers for a board without a product class). Fixtures override any field.
#include "deviceinfo.h"

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "testing/deviceinfo_testing.h"

namespace {

// The C entry points at the end each pass one field to Answer, which takes an override if one is
// set and otherwise reads the host's files below the configured root. Overrides, root and returned
// texts live in one State, and every function that touches them holds its mutex. Host values are
// read again on each query, so a new root or override shows in the next answer, while pointers
// handed out earlier keep their old text.
constexpr size_t kFieldCount = 6;

struct State {
  std::mutex mutex;
  std::string root;
  // The outer optional says whether the field is overridden, the inner one whether the override is
  // a text or "no value". The index is the enumerator's number, so each DeviceInfoField must stay
  // below kFieldCount.
  std::array<std::optional<std::optional<std::string>>, kFieldCount> overrides;
  // Every text ever answered, so returned pointers stay valid for the process.
  std::set<std::string> texts;
};

State& state() {
  static State* s = new State();
  return *s;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  // A text of blanks only ends here; substr would throw for a start of npos.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

std::string ReadFirstLine(const std::string& root, const char* path) {
  std::ifstream in(root + path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return Trim(line);
}

// A value of os-release, without the quotes around it.
std::string OsRelease(const std::string& root, const std::string& key) {
  std::ifstream in(root + "/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the comparison, so the key "VERSION" does not match a line that starts
    // with "VERSION_CODENAME=". The first matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = Trim(line.substr(key.size() + 1));
    // The length check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string();
}

std::optional<std::string> HostValue(ohos_stub::DeviceInfoField field, const std::string& root) {
  using ohos_stub::DeviceInfoField;
  std::string value;
  switch (field) {
    case DeviceInfoField::kBrand: value = ReadFirstLine(root, "/sys/devices/virtual/dmi/id/sys_vendor"); break;
    case DeviceInfoField::kProductModel: value = ReadFirstLine(root, "/sys/devices/virtual/dmi/id/product_name"); break;
    case DeviceInfoField::kHardwareModel: value = ReadFirstLine(root, "/sys/devices/virtual/dmi/id/board_name"); break;
    case DeviceInfoField::kOsFullName: value = OsRelease(root, "PRETTY_NAME"); break;
    case DeviceInfoField::kOsReleaseType: value = OsRelease(root, "VERSION_CODENAME"); break;
    case DeviceInfoField::kDeviceType: return std::string("default");
  }
  // A missing file, a missing key and a blank value all arrive here as an empty string and count
  // as absent, which Answer turns into a null pointer.
  if (value.empty()) return std::nullopt;
  return value;
}

const char* Answer(ohos_stub::DeviceInfoField field) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto& forced = s.overrides[static_cast<size_t>(field)];
  std::optional<std::string> value = forced ? *forced : HostValue(field, s.root);
  if (!value) return nullptr;
  // Set nodes do not move on later inserts and nothing erases them, so the pointer outlives the
  // lock. Equal texts share one entry, so repeated queries add nothing.
  return s.texts.insert(*value).first->c_str();
}

}  // namespace

namespace ohos_stub {

void SetDeviceInfoOverride(DeviceInfoField field, const char* value) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The conditional has type optional<string>, so a null value still fills the outer optional and
  // leaves the inner one empty. The field then answers null instead of falling back to the host.
  s.overrides[static_cast<size_t>(field)] = value ? std::optional<std::string>(value) : std::nullopt;
}

void ClearDeviceInfoOverrides() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& o : s.overrides) o.reset();
}

void SetDeviceInfoHostRoot(const std::string& root) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The paths appended to the root begin with a slash themselves, so "/" is stored as no prefix.
  s.root = root == "/" ? std::string() : root;
}

}  // namespace ohos_stub

extern "C" {

const char* OH_GetBrand(void) { return Answer(ohos_stub::DeviceInfoField::kBrand); }
const char* OH_GetProductModel(void) { return Answer(ohos_stub::DeviceInfoField::kProductModel); }
const char* OH_GetHardwareModel(void) { return Answer(ohos_stub::DeviceInfoField::kHardwareModel); }
const char* OH_GetOSFullName(void) { return Answer(ohos_stub::DeviceInfoField::kOsFullName); }
const char* OH_GetOsReleaseType(void) { return Answer(ohos_stub::DeviceInfoField::kOsReleaseType); }
const char* OH_GetDeviceType(void) { return Answer(ohos_stub::DeviceInfoField::kDeviceType); }

}  // extern "C"
