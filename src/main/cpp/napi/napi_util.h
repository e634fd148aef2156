// Readers of JavaScript values for the binding's methods, and the few value makers they share. Every reader
// tolerates a value of the wrong type (it yields the empty or initial value) and never leaves a JavaScript
// exception pending. JavaScript thread only.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_UTIL_H_
#define SRC_MAIN_CPP_NAPI_NAPI_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "napi/native_api.h"

class NapiUtil {
 public:
  // At most maxLen - 1 bytes of a string value arrive in `out`; a value that is not a string gives "". A
  // maxLen outside 1..4096 leaves `out` unchanged.
  static void JsValueToString(const napi_env& env, const napi_value& value, int maxLen, std::string& out);

  static napi_value SetNapiCallInt32(const napi_env& env, int32_t value);
  static napi_value SetNapiCallBool(const napi_env& env, int32_t value);
  static int StringToInt(const std::string& text);
  static long StringToLong(const std::string& text);
  static float StringToFloat(const std::string& text);
  static bool StringToBool(const std::string& text);
};

// The named string property of an object (or function); "" when it is missing or not a string, or when
// `object` is not an object. No length limit.
std::string GetStringProperty(napi_env env, napi_value object, const char* name);
// The named number property as int32; 0 when missing, not a number, or `object` is not an object.
int32_t GetInt32Property(napi_env env, napi_value object, const char* name);
// The property "data" of `object` as bytes: an ArrayBuffer, or a typed array (its own window of its buffer).
bool GetFrameDataBuffer(napi_env env, napi_value object, void*& data, size_t& byteLength);

namespace brisvel_napi {

constexpr char kLogTag[] = "BrisvelRTCSDK";

// The longest texts the methods read (less one byte): ids and names, and message bodies and documents.
constexpr int kShortText = 2048;
constexpr int kLongText = 4096;

// zrtc_log_print levels.
enum LogLevel { kLogInfo = 0, kLogDebug = 1, kLogWarn = 2, kLogError = 3 };

// The arguments of one call: missing ones read as undefined.
template <size_t N>
struct CallArgs {
  napi_value argv[N];
  size_t argc = N;  // how many the caller passed
  napi_value self = nullptr;
};

template <size_t N>
CallArgs<N> ReadArgs(napi_env env, napi_callback_info info) {
  CallArgs<N> args;
  size_t argc = N;
  napi_get_cb_info(env, info, &argc, N ? args.argv : nullptr, &args.self, nullptr);
  args.argc = argc;
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  for (size_t i = argc; i < N; ++i) args.argv[i] = undefined;
  return args;
}

napi_valuetype TypeOf(napi_env env, napi_value value);
bool IsObjectLike(napi_env env, napi_value value);  // an object or a function

// A number, bool or string of the call; `initial` when the value has another type.
int32_t Int32Of(napi_env env, napi_value value, int32_t initial = 0);
int64_t Int64Of(napi_env env, napi_value value, int64_t initial = 0);
double DoubleOf(napi_env env, napi_value value, double initial = 0);
bool BoolOf(napi_env env, napi_value value, bool initial = false);
std::string StringOf(napi_env env, napi_value value, int maxLen);

napi_value Undefined(napi_env env);
napi_value Int32Value(napi_env env, int32_t value);
napi_value Int64Value(napi_env env, int64_t value);
napi_value BoolValue(napi_env env, bool value);
napi_value StringValue(napi_env env, const std::string& value);
// Text up to its first zero byte.
napi_value CStringValue(napi_env env, const char* text);

// The bytes of an ArrayBuffer argument; nothing for any other value.
struct BufferArg {
  const void* data = nullptr;
  size_t length = 0;
};
BufferArg ArrayBufferOf(napi_env env, napi_value value);

// Calls `object[name](args...)` with `object` as receiver when that property is a function; anything else is
// skipped silently. An exception the method throws goes to the process's uncaught-exception path, as for
// any callback Node makes.
void CallMethodIfFunction(napi_env env, napi_value object, const char* name, size_t argc, const napi_value* argv);
// Calls `function` with `receiver`; an exception it throws goes the same way.
void CallFunction(napi_env env, napi_value receiver, napi_value function, size_t argc, const napi_value* argv);

// "(null)" for a null text, for log lines that print what the engine passed.
inline const char* OrNull(const char* text) { return text ? text : "(null)"; }

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_UTIL_H_
