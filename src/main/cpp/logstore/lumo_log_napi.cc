/*
 * Exposes the log store to JavaScript as functions that RegisterLumoLogNapi defines on the
 * module's exports. Arguments are read leniently, with a fallback for a missing or wrongly typed
 * value, and passed on to LUMOCommonLog. Operations that answer later wrap the JavaScript callback
 * in a LogResultChannel, because the facade may answer on its worker or on a request thread, where
 * JavaScript values must not be touched. The channel queues a LogResult, and CallJsLogResult turns
 * it into an object and calls the callback on the JavaScript thread.
 */
#include "src/main/cpp/logstore/lumo_log_napi.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "src/main/cpp/logstore/lumo_common_log.h"

namespace {

using lumolog::LUMOCommonLog;

// What one asynchronous answer carries to JavaScript.
struct LogResult {
  int32_t errCode = 0;
  int32_t httpStatus = 0;
  std::string body;
  std::string path;
  // Set by GetFilePath, so its answer has a path property even when the path is empty; the other
  // answers leave the property out.
  bool hasPath = false;
};

// A null handle counts as undefined, so the readers below can be given the result of a failed
// Property call or an absent argument without checking it first.
napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (!value || napi_typeof(env, value, &type) != napi_ok) return napi_undefined;
  return type;
}

std::string StringArg(napi_env env, napi_value value) {
  if (TypeOf(env, value) != napi_string) return std::string();
  size_t length = 0;
  // With no buffer the call reports the length in bytes without the terminator. For "abc" that is
  // 3, so the buffer gets 4 bytes for the second call and is then trimmed back to 3.
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string text(length + 1, '\0');
  napi_get_value_string_utf8(env, value, &text[0], text.size(), &length);
  text.resize(length);
  return text;
}

int32_t NumberArg(napi_env env, napi_value value, int32_t fallback) {
  int32_t out = fallback;
  // Strings are not converted: "5" is not a number to this check and yields the fallback.
  if (TypeOf(env, value) != napi_number || napi_get_value_int32(env, value, &out) != napi_ok) return fallback;
  return out;
}

bool BoolArg(napi_env env, napi_value value, bool fallback) {
  bool out = fallback;
  if (TypeOf(env, value) != napi_boolean || napi_get_value_bool(env, value, &out) != napi_ok) return fallback;
  return out;
}

napi_value Property(napi_env env, napi_value object, const char* name) {
  napi_valuetype type = TypeOf(env, object);
  // Functions can carry properties too, so they are accepted; for other types the result is null,
  // which the readers turn into their fallback.
  if (type != napi_object && type != napi_function) return nullptr;
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
  return value;
}

struct Args {
  // Six slots match the longest argument list used here, that of Upload.
  napi_value argv[6] = {};
  size_t argc = 0;
};

Args ReadArgs(napi_env env, napi_callback_info info) {
  Args args;
  args.argc = 6;
  // On return argc is the number of arguments passed, which can be above six, while unused slots
  // of argv hold undefined. Handlers therefore compare argc with a minimum and do not use it as an
  // index.
  napi_get_cb_info(env, info, &args.argc, args.argv, nullptr, nullptr);
  return args;
}

napi_value Undefined(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

napi_value CString(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  // The text ends at the first NUL byte here, unlike in the version getters, which pass the size.
  napi_create_string_utf8(env, text.c_str(), NAPI_AUTO_LENGTH, &value);
  return value;
}

void CallJsLogResult(napi_env env, napi_value jsCallback, void* /*context*/, void* data) {
  // Ownership is taken before anything else, so the result is freed on the early return as well.
  // env and jsCallback are null when the function is being torn down with answers still queued.
  std::unique_ptr<LogResult> result(static_cast<LogResult*>(data));
  if (!env || !jsCallback || !result) return;
  napi_value object = nullptr;
  napi_create_object(env, &object);
  napi_value number = nullptr;
  napi_create_int32(env, result->errCode, &number);
  napi_set_named_property(env, object, "errCode", number);
  napi_create_int32(env, result->httpStatus, &number);
  napi_set_named_property(env, object, "httpStatus", number);
  napi_set_named_property(env, object, "body", CString(env, result->body));
  if (result->hasPath) napi_set_named_property(env, object, "path", CString(env, result->path));
  napi_value global = nullptr;
  napi_get_global(env, &global);
  napi_value ignored = nullptr;
  napi_call_function(env, global, jsCallback, 1, &object, &ignored);
  // An exception thrown by the JavaScript callback has no JavaScript caller to go to. It is
  // cleared here and raised again as an uncaught exception, so it does not stay pending in the
  // environment.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    napi_fatal_exception(env, error);
  }
}

// The thread-safe function of one answer. The facade's callback (and every copy of it) shares the channel;
// the first answer queues the result and releases the function. When the facade drops the callback without
// answering (a discarded task), the last copy releases it, so the event loop is not held forever. The
// finaliser clears the handle, so an answer after the environment went away only drops its result.
class LogResultChannel {
 public:
  static std::shared_ptr<LogResultChannel> Create(napi_env env, napi_value callback, const char* name) {
    // Without a function there is nobody to answer, and the handlers then return before asking the
    // facade for anything.
    if (TypeOf(env, callback) != napi_function) return nullptr;
    auto channel = std::shared_ptr<LogResultChannel>(new LogResultChannel());
    napi_value resource_name = CString(env, name);
    auto* finalize_handle = new std::shared_ptr<LogResultChannel>(channel);
    napi_threadsafe_function fn = nullptr;
    // The 0 means a queue without a size limit and the 1 a single owning thread count, so one
    // release is enough to let the function close.
    if (napi_create_threadsafe_function(env, callback, nullptr, resource_name, 0, 1, finalize_handle, &OnFinalized,
                                        nullptr, CallJsLogResult, &fn) != napi_ok) {
      // The finaliser does not run for a function that was not created, so the handle is freed
      // here.
      delete finalize_handle;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(channel->mutex_);
    channel->fn_ = fn;
    return channel;
  }

  ~LogResultChannel() {
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseLocked();
  }

  void Deliver(std::unique_ptr<LogResult> result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the result when the environment has gone or an answer was given before.
    if (!fn_ || released_) return;
    // On success the queue owns the result and CallJsLogResult frees it; on failure the unique_ptr
    // still does. As the queue has no limit, the blocking mode does not make the answering thread
    // wait for room.
    if (napi_call_threadsafe_function(fn_, result.get(), napi_tsfn_blocking) == napi_ok) result.release();
    // Releasing right after queuing loses nothing: an answer already in the queue is still
    // delivered before the function is finalised.
    ReleaseLocked();
  }

 private:
  LogResultChannel() = default;

  void ReleaseLocked() {
    if (!fn_ || released_) return;
    // Guards the single count taken in Create, since the handle must not be used again after its
    // last release.
    released_ = true;
    napi_release_threadsafe_function(fn_, napi_tsfn_release);
  }

  static void OnFinalized(napi_env /*env*/, void* data, void* /*hint*/) {
    std::unique_ptr<std::shared_ptr<LogResultChannel>> handle(static_cast<std::shared_ptr<LogResultChannel>*>(data));
    // The lock is declared after the handle and so is destroyed first: the mutex is unlocked
    // before the shared_ptr lets go of the channel that contains it.
    std::lock_guard<std::mutex> lock((*handle)->mutex_);
    (*handle)->fn_ = nullptr;
  }

  std::mutex mutex_;
  napi_threadsafe_function fn_ = nullptr;
  bool released_ = false;
};

// The body is copied into the result because the reference need not outlive the callback, while
// JavaScript reads it later on its own thread.
lumolog::ResultCallback ResultTo(std::shared_ptr<LogResultChannel> channel) {
  return [channel](int32_t code, int32_t status, const std::string& body) {
    auto result = std::make_unique<LogResult>();
    result->errCode = code;
    result->httpStatus = status;
    result->body = body;
    channel->Deliver(std::move(result));
  };
}

// LUMO_METHOD(Add) defines LUMOLog_Add; LUMO_DESCRIPTOR builds the same name, so the two prefixes
// have to stay equal.
#define LUMO_METHOD(name) napi_value LUMOLog_##name(napi_env env, napi_callback_info info)

LUMO_METHOD(Init) {
  Args args = ReadArgs(env, info);
  napi_value code = nullptr;
  if (args.argc < 1) {
    // With no argument the facade is not called. An argument that is not an object does reach it,
    // with empty directories and the default numbers below.
    napi_create_int32(env, -2, &code);
    return code;
  }
  lumolog::LoganInitConfig config;
  napi_value object = args.argv[0];
  config.logDir = StringArg(env, Property(env, object, "logDir"));
  config.mmapDir = StringArg(env, Property(env, object, "mmapDir"));
  config.fileMaxMB = NumberArg(env, Property(env, object, "fileMaxMB"), 50);
  config.maxReversedDay = NumberArg(env, Property(env, object, "maxReversedDay"), 7);
  config.debug = NumberArg(env, Property(env, object, "debug"), 0);
  config.mirrorToHilog = BoolArg(env, Property(env, object, "mirrorToHilog"), false);
  napi_create_int32(env, LUMOCommonLog::Init(config), &code);
  return code;
}

LUMO_METHOD(IsInitialized) {
  (void)info;
  napi_value value = nullptr;
  napi_get_boolean(env, LUMOCommonLog::IsInitialized(), &value);
  return value;
}

LUMO_METHOD(Add) {
  Args args = ReadArgs(env, info);
  // With one argument argv[1] is undefined, so the level becomes 1.
  if (args.argc >= 1) LUMOCommonLog::AddLog(StringArg(env, args.argv[0]), NumberArg(env, args.argv[1], 1));
  return Undefined(env);
}

LUMO_METHOD(Flush) {
  Args args = ReadArgs(env, info);
  // True blocks the JavaScript thread until the worker has flushed; false or a missing argument
  // just posts the flush.
  if (BoolArg(env, args.argc >= 1 ? args.argv[0] : nullptr, false))
    LUMOCommonLog::FlushSync();
  else
    LUMOCommonLog::Flush();
  return Undefined(env);
}

LUMO_METHOD(GetFilePath) {
  Args args = ReadArgs(env, info);
  if (args.argc < 2) return Undefined(env);
  std::shared_ptr<LogResultChannel> channel = LogResultChannel::Create(env, args.argv[1], "lumoLogGetFilePath");
  if (!channel) return Undefined(env);
  // For a past or refused date the facade calls back before this returns, but the answer still
  // goes through the channel's queue, so JavaScript gets it after the call has ended.
  LUMOCommonLog::GetUploadFilePathByDate(StringArg(env, args.argv[0]),
                                         [channel](int32_t code, const std::string& path) {
                                           auto result = std::make_unique<LogResult>();
                                           result->errCode = code;
                                           result->path = path;
                                           result->hasPath = true;
                                           channel->Deliver(std::move(result));
                                         });
  return Undefined(env);
}

LUMO_METHOD(Upload) {
  Args args = ReadArgs(env, info);
  // The callback is the sixth argument, so a shorter list has nowhere to report to and nothing is
  // uploaded.
  if (args.argc < 6) return Undefined(env);
  std::shared_ptr<LogResultChannel> channel = LogResultChannel::Create(env, args.argv[5], "lumoLogUpload");
  if (!channel) return Undefined(env);
  LUMOCommonLog::UploadByDate(StringArg(env, args.argv[0]), StringArg(env, args.argv[1]), StringArg(env, args.argv[2]),
                              StringArg(env, args.argv[3]), StringArg(env, args.argv[4]), ResultTo(channel));
  return Undefined(env);
}

LUMO_METHOD(AddUploadRecord) {
  Args args = ReadArgs(env, info);
  if (args.argc < 3) return Undefined(env);
  std::shared_ptr<LogResultChannel> channel = LogResultChannel::Create(env, args.argv[2], "lumoLogAddUploadRecord");
  if (!channel) return Undefined(env);
  LUMOCommonLog::AddUploadRecord(StringArg(env, args.argv[0]), StringArg(env, args.argv[1]), ResultTo(channel));
  return Undefined(env);
}

// The four device-id requests that answer through a callback.
using DeviceRequest = void (*)(const std::string&, lumolog::ResultCallback);

// Reads the device id on the JavaScript thread and passes it on as a string. The four functions
// below differ in the facade operation they pass and in the name given to the channel.
napi_value DeviceIdRequest(napi_env env, napi_callback_info info, const char* name, DeviceRequest request) {
  Args args = ReadArgs(env, info);
  if (args.argc < 2) return Undefined(env);
  std::shared_ptr<LogResultChannel> channel = LogResultChannel::Create(env, args.argv[1], name);
  if (!channel) return Undefined(env);
  request(StringArg(env, args.argv[0]), ResultTo(channel));
  return Undefined(env);
}

LUMO_METHOD(QueryNeedUpload) {
  return DeviceIdRequest(env, info, "lumoLogQueryNeedUpload", &LUMOCommonLog::QueryNeedUpload);
}
LUMO_METHOD(DeleteUploaded) {
  return DeviceIdRequest(env, info, "lumoLogDeleteUploaded", &LUMOCommonLog::DeleteLogUploaded);
}
LUMO_METHOD(QueryDevConfig) {
  return DeviceIdRequest(env, info, "lumoLogQueryDevConfig", &LUMOCommonLog::QueryDevConfigNeedUpload);
}
LUMO_METHOD(DeleteDevConfig) {
  return DeviceIdRequest(env, info, "lumoLogDeleteDevConfig", &LUMOCommonLog::DeleteDevConfigUploaded);
}

// The setters that take one string and need it.
napi_value StringSetter(napi_env env, napi_callback_info info, void (*set)(const std::string&)) {
  Args args = ReadArgs(env, info);
  // Without an argument the setting stays as it is. A value that is not a string arrives as empty
  // text, which clears a version but is ignored by SetDomain.
  if (args.argc >= 1) set(StringArg(env, args.argv[0]));
  return Undefined(env);
}

LUMO_METHOD(SetDomain) { return StringSetter(env, info, &LUMOCommonLog::SetDomain); }
LUMO_METHOD(SetAppVersion) { return StringSetter(env, info, &LUMOCommonLog::SetAppVersion); }
LUMO_METHOD(SetBundleVersion) { return StringSetter(env, info, &LUMOCommonLog::SetBundleVersion); }

LUMO_METHOD(SetMirror) {
  Args args = ReadArgs(env, info);
  // A missing or non-boolean argument switches mirroring off.
  LUMOCommonLog::SetMirrorToHilog(BoolArg(env, args.argc >= 1 ? args.argv[0] : nullptr, false));
  return Undefined(env);
}

LUMO_METHOD(SetUploadPlatform) {
  Args args = ReadArgs(env, info);
  // The fallback of 4 equals the facade's initial platform, so a call without a number restores
  // that value.
  LUMOCommonLog::SetUploadPlatform(NumberArg(env, args.argc >= 1 ? args.argv[0] : nullptr, 4));
  return Undefined(env);
}

LUMO_METHOD(GetAppVersion) {
  (void)info;
  const std::string version = LUMOCommonLog::GetAppVersion();
  napi_value value = nullptr;
  // The explicit size keeps the whole stored string, NUL bytes included.
  napi_create_string_utf8(env, version.data(), version.size(), &value);
  return value;
}

LUMO_METHOD(GetBundleVersion) {
  (void)info;
  const std::string version = LUMOCommonLog::GetBundleVersion();
  napi_value value = nullptr;
  napi_create_string_utf8(env, version.data(), version.size(), &value);
  return value;
}

LUMO_METHOD(GetUploadPlatform) {
  (void)info;
  napi_value value = nullptr;
  napi_create_int32(env, LUMOCommonLog::GetUploadPlatform(), &value);
  return value;
}

LUMO_METHOD(ClearAll) {
  (void)info;
  LUMOCommonLog::ClearAllLogs();
  return Undefined(env);
}

LUMO_METHOD(AllFiles) {
  (void)info;
  napi_value object = nullptr;
  napi_create_object(env, &object);
  // Runs on the JavaScript thread and not through the write queue, so lines still waiting there
  // are not counted in the sizes. JavaScript numbers hold such byte counts exactly up to 2^53.
  for (const auto& [date, size] : LUMOCommonLog::AllFilesInfo()) {
    napi_value bytes = nullptr;
    napi_create_int64(env, static_cast<int64_t>(size), &bytes);
    napi_set_named_property(env, object, date.c_str(), bytes);
  }
  return object;
}

#undef LUMO_METHOD

}  // namespace

napi_value RegisterLumoLogNapi(napi_env env, napi_value exports) {
// Fills just the name and the method; getter, setter, value and data stay null. napi_default makes
// the properties read-only and not enumerable, so listing the keys of exports does not show them.
#define LUMO_DESCRIPTOR(js, native) {js, nullptr, LUMOLog_##native, nullptr, nullptr, nullptr, napi_default, nullptr}
  static const napi_property_descriptor kMethods[] = {
      LUMO_DESCRIPTOR("lumoLogInit", Init),
      LUMO_DESCRIPTOR("lumoLogIsInitialized", IsInitialized),
      LUMO_DESCRIPTOR("lumoLogAdd", Add),
      LUMO_DESCRIPTOR("lumoLogFlush", Flush),
      LUMO_DESCRIPTOR("lumoLogGetFilePath", GetFilePath),
      LUMO_DESCRIPTOR("lumoLogUpload", Upload),
      LUMO_DESCRIPTOR("lumoLogAddUploadRecord", AddUploadRecord),
      LUMO_DESCRIPTOR("lumoLogQueryNeedUpload", QueryNeedUpload),
      LUMO_DESCRIPTOR("lumoLogDeleteUploaded", DeleteUploaded),
      LUMO_DESCRIPTOR("lumoLogQueryDevConfig", QueryDevConfig),
      LUMO_DESCRIPTOR("lumoLogDeleteDevConfig", DeleteDevConfig),
      LUMO_DESCRIPTOR("lumoLogSetDomain", SetDomain),
      LUMO_DESCRIPTOR("lumoLogSetMirror", SetMirror),
      LUMO_DESCRIPTOR("lumoLogSetAppVersion", SetAppVersion),
      LUMO_DESCRIPTOR("lumoLogSetBundleVersion", SetBundleVersion),
      LUMO_DESCRIPTOR("lumoLogSetUploadPlatform", SetUploadPlatform),
      LUMO_DESCRIPTOR("lumoLogGetAppVersion", GetAppVersion),
      LUMO_DESCRIPTOR("lumoLogGetBundleVersion", GetBundleVersion),
      LUMO_DESCRIPTOR("lumoLogGetUploadPlatform", GetUploadPlatform),
      LUMO_DESCRIPTOR("lumoLogClearAll", ClearAll),
      LUMO_DESCRIPTOR("lumoLogAllFiles", AllFiles),
  };
#undef LUMO_DESCRIPTOR
  napi_define_properties(env, exports, sizeof(kMethods) / sizeof(kMethods[0]), kMethods);
  return exports;
}
