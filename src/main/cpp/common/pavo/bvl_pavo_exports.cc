/*
 * Turns calls with plain pointers and numbers into calls on the C++ monitoring client. Arguments
 * are checked for null, copied into a BusinessMonitor or LaunchMonitor and handed on, and the
 * client's own bool comes back as the result. Both business entry points meet in one helper and so
 * share its checks, while the launch entry fills its record itself. No state is kept here; the
 * client pointer passed to each call is the only link between calls.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_exports.h"

#include <map>
#include <string>

#include "src/main/cpp/common/pavo/bvl_pavo_client.h"

namespace {

// Building a std::string from a null pointer is undefined behaviour, so null is turned into ""
// first.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

bool addBusiness(BVLPAVOClientRef* client, const char* key, double value, int32_t status, int32_t delayMill,
                 const char* msg, std::map<std::string, std::string> tags) {
  // A null msg is let through, since text() covers it; only a missing client or key refuses the
  // report.
  if (!client || !key) return false;
  BVLPAVO::BusinessMonitor monitor;
  monitor.key = key;
  monitor.value = value;
  monitor.status = status;
  monitor.delayMill = delayMill;
  monitor.msg = text(msg);
  monitor.tags = std::move(tags);
  return client->addBusinessMonitor(monitor);
}

}  // namespace

extern "C" {

// The cast checks nothing: handle must be the address of a BVLPAVOClient. Null stays null, which
// the other functions refuse.
BVLPAVOClientRef* BVLPAVOClient_fromHandle(void* handle) { return static_cast<BVLPAVOClientRef*>(handle); }

bool BVLPAVOClient_addBusinessMonitor(BVLPAVOClientRef* client, const char* key, double value, int32_t status,
                                      int32_t delayMill, const char* msg) {
  return addBusiness(client, key, value, status, delayMill, msg, {});
}

bool BVLPAVOClient_addBusinessMonitorWithTags(BVLPAVOClientRef* client, const char* key, double value,
                                              int32_t status, int32_t delayMill, const char* msg,
                                              const char* const* tagKeys, const char* const* tagValues,
                                              int32_t tagCount) {
  std::map<std::string, std::string> tags;
  // With a null client or key the loop is skipped and addBusiness returns the false.
  if (client && key && tagKeys && tagValues) {
    // A zero or negative tagCount adds no tags; otherwise both arrays must hold at least tagCount
    // entries.
    for (int32_t i = 0; i < tagCount; ++i) {
      if (!tagKeys[i] || !tagValues[i]) continue;
      // A repeated key keeps its last value: keys {"a","a"} with values {"1","2"} leave a=2.
      tags[tagKeys[i]] = tagValues[i];
    }
  }
  return addBusiness(client, key, value, status, delayMill, msg, std::move(tags));
}

bool BVLPAVOClient_addLaunchMonitor(BVLPAVOClientRef* client, int32_t premain, int32_t main, int32_t ctrl,
                                    int32_t startup, const char* openurl, int64_t start, const char* uniqueId,
                                    const char* ext) {
  if (!client) return false;
  BVLPAVO::LaunchMonitor monitor;
  monitor.premain = premain;
  monitor.main = main;
  monitor.ctrl = ctrl;
  monitor.startup = startup;
  monitor.openurl = text(openurl);
  monitor.start = start;
  monitor.uniqueId = text(uniqueId);
  monitor.ext = text(ext);
  return client->addLaunchMonitor(monitor);
}

void BVLPAVOClient_setUserId(BVLPAVOClientRef* client, const char* userId) {
  // A null userId leaves the current one alone; it does not clear it.
  if (!client || !userId) return;
  client->setUserId(userId);
}

void BVLPAVOClient_setLogLevel(BVLPAVOClientRef* client, int32_t level) {
  if (!client) return;
  // The cast does no range check, so level has to be the number of a LogLevel value.
  client->setLogLevel(static_cast<BVLPAVO::LogLevel>(level));
}

}  // extern "C"
