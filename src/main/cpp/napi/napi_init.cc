// The module's spine: its registration at load, the init function that defines every method on the exports
// object, the two start-up methods globalInit and createEngine, and the clean-up when the JavaScript
// environment goes away (the engine first stops calling into the binding, then the functions are released).
#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "src/main/cpp/logstore/lumo_common_log.h"
#include "src/main/cpp/logstore/lumo_log_napi.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_event_handler.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_module.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/napi/napi_video_sink.h"
#include "src/main/cpp/render/njs_video_render_manager.h"

namespace brisvel_napi {
namespace {

#define INIT_LOG(level, ...) zrtc_log_print(level, kLogTag, __VA_ARGS__)

// 1 after globalInit: the context pointer the engine is initialised with.
intptr_t g_startup_marker = 0;

std::mutex& EnvsMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::set<napi_env>& LiveEnvs() {
  static std::set<napi_env>* envs = new std::set<napi_env>();
  return *envs;
}

void ReleaseFunction(ThreadSafeFunctionSlot& slot) {
  if (napi_threadsafe_function fn = slot.Take()) napi_release_threadsafe_function(fn, napi_tsfn_abort);
}

// The environment is going away. The engine lives on (it is the process's), so it is first told to stop
// calling into the binding; only then are the functions it reached JavaScript through released. A callback
// already under way finds no function and drops its data. With the last environment the captures stop and the
// log store drains.
void OnEnvironmentCleanup(void* arg) {
  napi_env env = static_cast<napi_env>(arg);
  BindingContext* context = CurrentContext();
  if (context && context->env == env) {
    context->audioObserverSet = false;
    context->roomAudioObserverSet = false;
    if (context->engine) {
      context->engine->setEventHandler(nullptr);
      context->engine->registerAudioFrameObserver(nullptr);
      context->engine->registerRoomAudioFrameObserver(nullptr);
    }
    ReleaseFunction(context->eventTsfn);
    ReleaseFunction(context->observerTsfn);
    for (napi_ref* ref : {&context->handlerRef, &context->audioObserverRef, &context->roomAudioObserverRef}) {
      if (*ref) napi_delete_reference(env, *ref);
      *ref = nullptr;
    }
    context->roomHeld = false;
    context->env = nullptr;
  }
  ReleaseVideoSinks(env);
  bool last;
  {
    std::lock_guard<std::mutex> lock(EnvsMutex());
    LiveEnvs().erase(env);
    last = LiveEnvs().empty();
  }
  if (last) {
    // The process is ending: its capture threads would otherwise go on delivering while the libraries they
    // draw with (EGL, the platform's camera) are torn down beneath them.
    if (ZRtcEngine::IRtcEngine* engine = CurrentEngine()) {
      engine->stopCameraCapture();
      engine->stopScreenCapture();
    }
    lumolog::LUMOCommonLog::Shutdown();
  }
}

// OpenSSL objects cross between the module and the system's cpp-httplib, so both bind to the one copy the
// process offers first: node's own, inside node. Another major or minor version than the module's is worth
// a line in the log before anything goes wrong.
void CheckOpenSslVersion() {
  const unsigned long running = OpenSSL_version_num();
  if ((running >> 20) != (static_cast<unsigned long>(OPENSSL_VERSION_NUMBER) >> 20))
    INIT_LOG(kLogError, "OpenSSL of the process is %s, the module is built against %s", OpenSSL_version(OPENSSL_VERSION),
             OPENSSL_VERSION_TEXT);
}

napi_property_descriptor Method(const char* name, napi_callback fn, napi_property_attributes attributes = napi_default) {
  return {name, nullptr, fn, nullptr, nullptr, nullptr, attributes, nullptr};
}

}  // namespace

napi_value InitNapiModule(napi_env env, napi_value exports) {
  {
    std::lock_guard<std::mutex> lock(EnvsMutex());
    if (LiveEnvs().insert(env).second) napi_add_env_cleanup_hook(env, OnEnvironmentCleanup, env);
  }
  static std::once_flag once;
  std::call_once(once, [] {
    CheckOpenSslVersion();
    // process.exit() ends the process without the environment's clean-up: the log store still writes what
    // it was given.
    std::atexit([] { lumolog::LUMOCommonLog::Shutdown(); });
  });
  // ArkUI initialises the module again for every XComponent that names it, with the component on the exports.
  ohosrtc::NJSVideoRenderManager::Init(env, exports);
  static const napi_property_descriptor kMethods[] = {
#define BRISVEL_NAPI_DESCRIPTOR(name) \
  Method(#name, methods::name, std::string_view(#name) == "generateToken" ? napi_static : napi_default),
      BRISVEL_NAPI_METHODS(BRISVEL_NAPI_DESCRIPTOR)
#undef BRISVEL_NAPI_DESCRIPTOR
  };
  napi_define_properties(env, exports, sizeof(kMethods) / sizeof(kMethods[0]), kMethods);
  return RegisterLumoLogNapi(env, exports);
}

namespace methods {

napi_value globalInit(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (!lumolog::LUMOCommonLog::IsInitialized()) {
    std::string files;
    if (args.argc >= 1) files = GetStringProperty(env, args.argv[0], "filesDir");
    if (files.empty()) files = getAppFilesDir();
    const std::string dir = files.empty() ? std::string() : files + "/ZRTCLogV2";
    if (dir.empty()) {
      INIT_LOG(kLogError, "LUMOCommonLog init skipped: empty logDir (context.filesDir / ZRtcDataPath both missing)");
    } else {
      lumolog::LoganInitConfig config;
      config.logDir = dir;
      config.fileMaxMB = 50;
      config.maxReversedDay = 7;
      config.debug = 0;
      config.mirrorToHilog = false;
      const int32_t code = lumolog::LUMOCommonLog::Init(config);
      if (code == 0)
        INIT_LOG(kLogInfo, "LUMOCommonLog init ok, dir=%s", dir.c_str());
      else
        INIT_LOG(kLogError, "LUMOCommonLog init failed, code=%d, dir=%s", code, dir.c_str());
    }
  }
  INIT_LOG(kLogError, "NAPI_ZRTCCloudNapi_nativeGlobalInit called");
  g_startup_marker = 1;
  return Undefined(env);
}

napi_value createEngine(napi_env env, napi_callback_info /*info*/) {
  rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  INIT_LOG(kLogError, "NAPI_ZRTCCloudNapi_nativeCreateEngine called");
  // The engine is the process's one engine, so a second call keeps the record its handler and observers
  // already live in.
  BindingContext* context = CurrentContext();
  if (!context) {
    context = new BindingContext();
    context->env = env;
    context->engine = createBrisvelRtcEngine();
    SetCurrentContext(context);
  }
  ZRtcEngine::EngineContext startup;
  startup.flag1 = true;
  startup.flag2 = true;
  startup.context = reinterpret_cast<void*>(g_startup_marker);
  if (context->engine) context->engine->initialize(startup);
  return Int64Value(env, static_cast<int64_t>(reinterpret_cast<intptr_t>(context)));
}

}  // namespace methods
}  // namespace brisvel_napi
