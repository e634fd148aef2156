// The token helper and the monitoring methods: neither needs an engine.
#include <map>
#include <string>

#include "src/main/cpp/common/pavo/bvl_pavo_reporter.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/token_utils.h"

namespace brisvel_napi {
namespace methods {
namespace {

// A null result means that `object` is no object or that the read failed. A property that is
// merely missing reads successfully as undefined, so a non-null result does not prove the property
// is there, and callers still depend on readers that check the type.
napi_value Named(napi_env env, napi_value object, const char* name) {
  if (!IsObjectLike(env, object)) return nullptr;
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
  return value;
}

// `initial` covers both ways of having no number: Named gives null for a non-object, and Int32Of
// keeps `initial` for undefined or another type. Text is not converted, so {logLevel: "2"} read
// with an initial of 3 gives 3.
int32_t Int32Prop(napi_env env, napi_value object, const char* name, int32_t initial) {
  napi_value value = Named(env, object, name);
  return value ? Int32Of(env, value, initial) : initial;
}

}  // namespace

// The five texts are taken by position, and a missing or non-string one becomes "". Each is cut
// without notice to kMax - 1 = 2047 bytes, so a longer input yields the token of its shortened
// text.
napi_value generateToken(napi_env env, napi_callback_info info) {
  CallArgs<6> args = ReadArgs<6>(env, info);
  constexpr int kMax = 2048;
  // With five arguments argc is 5 and the timestamp is 0. A sixth argument that is not a number
  // also gives 0.
  const int64_t timestamp = args.argc > 5 ? Int64Of(env, args.argv[5]) : 0;
  return StringValue(env, TokenUtils::generateToken(StringOf(env, args.argv[0], kMax), StringOf(env, args.argv[1], kMax),
                                                    StringOf(env, args.argv[2], kMax), StringOf(env, args.argv[3], kMax),
                                                    StringOf(env, args.argv[4], kMax), timestamp));
}

// Answers 0 when the reporter accepts the configuration and -1 when it refuses or no argument
// came. An argument that is not an object is not refused here: its texts read as "", the level as
// 3, and the reporter decides.
napi_value pavoInitialize(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (args.argc < 1) {
    zrtc_log_print(kLogError, kLogTag, "NAPI_PAVO_initialize: missing config argument");
    return Int32Value(env, -1);
  }
  napi_value c = args.argv[0];
  BVLPAVO::Config config;
  config.appId = GetStringProperty(env, c, "appId");
  config.appSecret = GetStringProperty(env, c, "appSecret");
  config.sdkVer = GetStringProperty(env, c, "sdkVer");
  config.deviceId = GetStringProperty(env, c, "deviceId");
  config.appVer = GetStringProperty(env, c, "appVer");
  config.appMinVer = GetStringProperty(env, c, "appMinVer");
  config.deviceModel = GetStringProperty(env, c, "deviceModel");
  config.osType = GetStringProperty(env, c, "osType");
  config.osVersion = GetStringProperty(env, c, "osVersion");
  config.channel = GetStringProperty(env, c, "channel");
  config.network = GetStringProperty(env, c, "network");
  config.carrier = GetStringProperty(env, c, "carrier");
  config.resolution = GetStringProperty(env, c, "resolution");
  config.logLevel = static_cast<BVLPAVO::LogLevel>(Int32Prop(env, c, "logLevel", 3));
  // Done after the read so that a missing, non-string or empty sdkVer all end as the same default.
  // The other texts stay empty when absent.
  if (config.sdkVer.empty()) config.sdkVer = "1.0.0";
  return Int32Value(env, BVLPAVO::BVLPavoReporter::getInstance().initialize(config) ? 0 : -1);
}

// Answers a boolean, where pavoInitialize answers 0 or -1. Only a call without arguments is turned
// down here; absent fields fall back to "" or 0 and go to the reporter.
napi_value pavoAddBusinessMonitor(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (args.argc < 1) {
    zrtc_log_print(kLogError, kLogTag, "NAPI_PAVO_addBusinessMonitor: missing argument");
    return BoolValue(env, false);
  }
  napi_value m = args.argv[0];
  const std::string key = GetStringProperty(env, m, "key");
  const std::string msg = GetStringProperty(env, m, "msg");
  napi_value valueProp = Named(env, m, "value");
  const double value = valueProp ? DoubleOf(env, valueProp) : 0;
  const int32_t status = Int32Prop(env, m, "status", 0);
  const int32_t delay = Int32Prop(env, m, "delayMill", 0);
  std::map<std::string, std::string> tags;
  napi_value tagObject = Named(env, m, "tags");
  napi_value names = nullptr;
  uint32_t count = 0;
  // TypeOf accepts the null that Named may give and reports undefined, so absent tags stop at the
  // first test. If any of the three steps fails, the monitor is still sent, with an empty map.
  if (TypeOf(env, tagObject) == napi_object && napi_get_property_names(env, tagObject, &names) == napi_ok &&
      napi_get_array_length(env, names, &count) == napi_ok) {
    for (uint32_t i = 0; i < count; ++i) {
      napi_value name = nullptr;
      napi_value tag = nullptr;
      // A tag whose name or value cannot be read is left out and the rest are kept.
      if (napi_get_element(env, names, i, &name) != napi_ok) continue;
      if (napi_get_property(env, tagObject, name, &tag) != napi_ok) continue;
      // Names keep at most 255 bytes and values 1023. A value that is not a string is stored as
      // "", so {a: "x", b: 5} gives a = "x" and b = "". Names equal in their first 255 bytes share
      // one entry, and the later one wins.
      tags[StringOf(env, name, 256)] = StringOf(env, tag, 1024);
    }
  }
  return BoolValue(env, BVLPAVO::BVLPavoReporter::getInstance().addBusinessMonitor(key, value, status, delay, msg, tags));
}

napi_value pavoAddLaunchMonitor(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (args.argc < 1) {
    zrtc_log_print(kLogError, kLogTag, "NAPI_PAVO_addLaunchMonitor: missing argument");
    return BoolValue(env, false);
  }
  napi_value l = args.argv[0];
  const int32_t premain = Int32Prop(env, l, "premain", 0);
  const int32_t main = Int32Prop(env, l, "main", 0);
  const int32_t ctrl = Int32Prop(env, l, "ctrl", 0);
  const int32_t startup = Int32Prop(env, l, "startup", 0);
  napi_value startProp = Named(env, l, "start");
  const int64_t start = startProp ? Int64Of(env, startProp) : 0;
  const std::string openurl = GetStringProperty(env, l, "openurl");
  const std::string uniqueId = GetStringProperty(env, l, "uniqueId");
  const std::string ext = GetStringProperty(env, l, "ext");
  // `start` goes after `openurl` here, unlike the order in which the fields are read above.
  return BoolValue(env, BVLPAVO::BVLPavoReporter::getInstance().addLaunchMonitor(premain, main, ctrl, startup, openurl,
                                                                                start, uniqueId, ext));
}

napi_value pavoSetUserId(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (args.argc < 1) return Undefined(env);
  // 4096 is the largest limit StringOf accepts; a greater one would make every id read as "". The
  // id keeps at most 4095 bytes, and an argument that is not a string sets an empty id.
  BVLPAVO::BVLPavoReporter::getInstance().setUserId(StringOf(env, args.argv[0], 4096));
  return Undefined(env);
}

}  // namespace methods
}  // namespace brisvel_napi
