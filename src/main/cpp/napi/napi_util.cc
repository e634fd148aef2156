/*
 * Turns JavaScript values into C++ ones and back, for the binding's methods. The readers start
 * from an empty or initial value and let Node-API overwrite it only on success, so a wrong type
 * needs no error path in the caller. Property readers first go through NamedProperty, which admits
 * only objects and functions, and then read the value by type. Byte readers hand out pointers into
 * JavaScript memory, not copies, so the bytes must be used while the value is alive. Calls into
 * JavaScript end in CallFunction, which clears what the callee threw before control returns to
 * native code.
 */
#include "src/main/cpp/napi/napi_util.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/main/cpp/logstore/zrtc_log_print.h"

void NapiUtil::JsValueToString(const napi_env& env, const napi_value& value, int maxLen, std::string& out) {
  if (maxLen < 1 || maxLen > 4096) {
    zrtc_log_print(brisvel_napi::kLogInfo, brisvel_napi::kLogTag, "%s string too long malloc failed",
                   "JsValueToString");
    return;
  }
  // The zero fill is what turns a failed read into "": nothing is written for a value that is not
  // a string, and the assign below then finds a zero at once.
  std::vector<char> buffer(static_cast<size_t>(maxLen), '\0');
  size_t length = 0;
  // The size counts the closing zero, so a maxLen of 4 reads "hello" as "hel".
  napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &length);
  // Assigning from a char pointer stops at the first zero byte, so text with a zero inside is cut
  // there. GetStringProperty keeps such text whole.
  out.assign(buffer.data());
}

napi_value NapiUtil::SetNapiCallInt32(const napi_env& env, int32_t value) { return brisvel_napi::Int32Value(env, value); }

// Zero becomes false and any other number, -1 included, becomes true.
napi_value NapiUtil::SetNapiCallBool(const napi_env& env, int32_t value) {
  napi_value number = brisvel_napi::Int32Value(env, value);
  napi_value result = nullptr;
  napi_coerce_to_bool(env, number, &result);
  return result;
}

// These three read the leading number and ignore the rest: "12ab" gives 12 and "abc" gives 0, so a
// 0 does not tell bad text from a real zero.
int NapiUtil::StringToInt(const std::string& text) { return std::atoi(text.c_str()); }
long NapiUtil::StringToLong(const std::string& text) { return std::atol(text.c_str()); }
float NapiUtil::StringToFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
// Exact match only: "TRUE" and "1" are false.
bool NapiUtil::StringToBool(const std::string& text) { return text == "true"; }

namespace {

// The named property of an object; null when `object` is not one or the read fails.
napi_value NamedProperty(napi_env env, napi_value object, const char* name) {
  if (!brisvel_napi::IsObjectLike(env, object)) return nullptr;
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
  return value;
}

// Bytes per element, needed because Node-API reports the length of a typed array in elements. A
// type not listed gives 0, which makes the byte length 0 too.
size_t TypedArrayElementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array: return 1;
    case napi_int16_array:
    case napi_uint16_array: return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array: return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array: return 8;
  }
  return 0;
}

}  // namespace

std::string GetStringProperty(napi_env env, napi_value object, const char* name) {
  napi_value value = NamedProperty(env, object, name);
  if (!value) return std::string();
  size_t length = 0;
  // The first call has no buffer and only asks for the length, without the closing zero. A value
  // of another type and an empty string both end here.
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok || length == 0) return std::string();
  // One byte more than the text, since Node-API also writes a closing zero; the resize drops it
  // again. For "abc" the length is 3, the buffer 4 and the result 3.
  std::string text(length + 1, '\0');
  napi_get_value_string_utf8(env, value, &text[0], text.size(), &length);
  text.resize(length);
  return text;
}

int32_t GetInt32Property(napi_env env, napi_value object, const char* name) {
  napi_value value = NamedProperty(env, object, name);
  return value ? brisvel_napi::Int32Of(env, value) : 0;
}

// True means that the kind of value was recognised, not that it holds bytes: an empty ArrayBuffer
// gives true with a length of 0. The outputs are cleared first so that an object without usable
// data leaves null and 0.
bool GetFrameDataBuffer(napi_env env, napi_value object, void*& data, size_t& byteLength) {
  data = nullptr;
  byteLength = 0;
  napi_value value = NamedProperty(env, object, "data");
  if (!value) return false;
  bool is = false;
  if (napi_is_arraybuffer(env, value, &is) == napi_ok && is)
    return napi_get_arraybuffer_info(env, value, &data, &byteLength) == napi_ok;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    napi_typedarray_type type;
    size_t length = 0;
    if (napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) != napi_ok) {
      data = nullptr;
      return false;
    }
    // An Int16Array of 480 elements gives 480 * 2 = 960 bytes. The pointer already stands at the
    // start of the array's window, so the byte offset is not asked for.
    byteLength = length * TypedArrayElementSize(type);
    return true;
  }
  // A DataView is an ArrayBufferView too, as the declarations promise: its own window of its buffer.
  if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, value, &byteLength, &data, nullptr, nullptr) != napi_ok) {
      data = nullptr;
      byteLength = 0;
      return false;
    }
    return true;
  }
  return false;
}

namespace brisvel_napi {

// A null handle or a failed query reads as undefined, which lets callers pass on the result of a
// failed property read unchecked.
napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (!value || napi_typeof(env, value, &type) != napi_ok) return napi_undefined;
  return type;
}

bool IsObjectLike(napi_env env, napi_value value) {
  const napi_valuetype type = TypeOf(env, value);
  return type == napi_object || type == napi_function;
}

// Relies on Node-API leaving `out` alone when the value is not a number; the three readers below
// work the same way.
int32_t Int32Of(napi_env env, napi_value value, int32_t initial) {
  int32_t out = initial;
  napi_get_value_int32(env, value, &out);
  return out;
}

int64_t Int64Of(napi_env env, napi_value value, int64_t initial) {
  int64_t out = initial;
  napi_get_value_int64(env, value, &out);
  return out;
}

double DoubleOf(napi_env env, napi_value value, double initial) {
  double out = initial;
  napi_get_value_double(env, value, &out);
  return out;
}

// No truthiness is applied: 1 or "true" gives `initial`, not true.
bool BoolOf(napi_env env, napi_value value, bool initial) {
  bool out = initial;
  napi_get_value_bool(env, value, &out);
  return out;
}

std::string StringOf(napi_env env, napi_value value, int maxLen) {
  std::string out;
  NapiUtil::JsValueToString(env, value, maxLen, out);
  return out;
}

napi_value Undefined(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

napi_value Int32Value(napi_env env, int32_t value) {
  napi_value out = nullptr;
  napi_create_int32(env, value, &out);
  return out;
}

// The result is a JavaScript number, so it is exact only up to 2^53 in magnitude.
napi_value Int64Value(napi_env env, int64_t value) {
  napi_value out = nullptr;
  napi_create_int64(env, value, &out);
  return out;
}

napi_value BoolValue(napi_env env, bool value) {
  napi_value out = nullptr;
  napi_get_boolean(env, value, &out);
  return out;
}

// The size is passed explicitly, so zero bytes inside the text survive, which they do not in
// CStringValue.
napi_value StringValue(napi_env env, const std::string& value) {
  napi_value out = nullptr;
  napi_create_string_utf8(env, value.data(), value.size(), &out);
  return out;
}

napi_value CStringValue(napi_env env, const char* text) {
  napi_value out = nullptr;
  napi_create_string_utf8(env, text ? text : "", NAPI_AUTO_LENGTH, &out);
  return out;
}

BufferArg ArrayBufferOf(napi_env env, napi_value value) {
  BufferArg out;
  bool is = false;
  if (napi_is_arraybuffer(env, value, &is) != napi_ok || !is) return out;
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_arraybuffer_info(env, value, &data, &length) != napi_ok) return out;
  out.data = data;
  // Keeps the pair consistent: a null pointer never comes with a length above 0.
  out.length = data ? length : 0;
  return out;
}

void CallMethodIfFunction(napi_env env, napi_value object, const char* name, size_t argc, const napi_value* argv) {
  napi_value method = NamedProperty(env, object, name);
  if (!method || TypeOf(env, method) != napi_function) return;
  CallFunction(env, object, method, argc, argv);
}

void CallFunction(napi_env env, napi_value receiver, napi_value function, size_t argc, const napi_value* argv) {
  napi_value result = nullptr;
  napi_call_function(env, receiver, function, argc, argv, &result);
  bool pending = false;
  // The exception has to be taken out of the environment before it is reported, because most
  // Node-API calls fail while one is pending. The callee's return value is dropped.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    napi_fatal_exception(env, error);
  }
}

}  // namespace brisvel_napi
