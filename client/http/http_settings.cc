/*
 * Holds the process-wide HTTP client settings in one object, built on first use, behind pairs of
 * setters and getters. A setter locks the object's mutex and overwrites its fields; a getter takes
 * the same lock and returns a copy, so callers keep no reference into the shared state. Values
 * written together by one setter are still read by separate getters and may come from different
 * writes, except the test time-outs, which come back in one call.
 */
#include "client/http/http_settings.h"

#include <mutex>
#include <type_traits>

namespace zrtc {
namespace client {
namespace http {

namespace {

struct Settings {
  std::mutex mutex;
  std::string ca_file;
  std::string asr_pin;
  std::string upload_url = "https://upload.brisvel-rtc.invalid/zrtc-upload/mgmt/upload";
  bool fallback_credentials = false;
  bool diagnostics_enabled = false;
  int file_port = 9235;
  int api_port = 9236;
  // 8 << 20 is 8388608 bytes, or 8 MiB.
  size_t max_api_reply = 8u << 20;
  size_t max_download = 256u << 20;
  int test_connect_ms = 0;
  int test_read_ms = 0;
  int test_write_ms = 0;
};

// Never destroyed: helper threads may still read settings during static destruction.
Settings& settings() {
  // The local static is initialised once even when several threads make the first call, so the
  // mutex exists before anyone can lock it.
  static Settings* s = new Settings();
  return *s;
}

}  // namespace

// The getter type drops the reference and const, so a `const std::string&` setting is returned as
// a plain std::string, copied before the lock is released.
#define ZRTC_HTTP_SETTING(setter, getter, type, field)          \
  void setter(type value) {                                     \
    std::lock_guard<std::mutex> lock(settings().mutex);         \
    settings().field = value;                                   \
  }                                                             \
  std::remove_const_t<std::remove_reference_t<type>> getter() { \
    std::lock_guard<std::mutex> lock(settings().mutex);         \
    return settings().field;                                    \
  }

ZRTC_HTTP_SETTING(setHttpCaCertFile, getHttpCaCertFile, const std::string&, ca_file)
ZRTC_HTTP_SETTING(setAsrPinCredential, getAsrPinCredential, const std::string&, asr_pin)
ZRTC_HTTP_SETTING(setUploadUrl, getUploadUrl, const std::string&, upload_url)
ZRTC_HTTP_SETTING(setAccessSdpFallbackSendsCredentials, getAccessSdpFallbackSendsCredentials, bool,
                  fallback_credentials)
ZRTC_HTTP_SETTING(setDiagnosticsServersEnabled, getDiagnosticsServersEnabled, bool, diagnostics_enabled)
#undef ZRTC_HTTP_SETTING

void setDiagnosticsPorts(int file_port, int api_port) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().file_port = file_port;
  settings().api_port = api_port;
}

int getDiagnosticsFilePort() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().file_port;
}

int getDiagnosticsApiPort() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().api_port;
}

void setMaxReplyBytes(size_t api_bytes, size_t download_bytes) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().max_api_reply = api_bytes;
  settings().max_download = download_bytes;
}

size_t getMaxApiReplyBytes() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().max_api_reply;
}

size_t getMaxDownloadBytes() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().max_download;
}

void setTimeoutsForTesting(int connect_ms, int read_ms, int write_ms) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  settings().test_connect_ms = connect_ms;
  settings().test_read_ms = read_ms;
  settings().test_write_ms = write_ms;
}

bool getTimeoutsForTesting(int* connect_ms, int* read_ms, int* write_ms) {
  std::lock_guard<std::mutex> lock(settings().mutex);
  // The connect value alone decides: (0, 500, 500) returns false and leaves the outputs untouched,
  // while (200, 0, 0) returns true and hands out zeros for read and write.
  if (settings().test_connect_ms <= 0) return false;
  *connect_ms = settings().test_connect_ms;
  *read_ms = settings().test_read_ms;
  *write_ms = settings().test_write_ms;
  return true;
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
