// The module's registration: at load, for hosts that take a module registered by its constructor, and by
// the plain registration symbol, for hosts that look a module up by name (Node's workers load it that way).
#include "src/main/cpp/napi/napi_module.h"

extern "C" {

static napi_module g_brisvel_module = {
    1, 0, nullptr, brisvel_napi::InitNapiModule, "brisvel_rtc_sdk", nullptr, {nullptr, nullptr, nullptr, nullptr}};

BRISVEL_NAPI_EXPORT __attribute__((constructor)) void RegisterModule() { napi_module_register(&g_brisvel_module); }

BRISVEL_NAPI_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return brisvel_napi::InitNapiModule(env, exports);
}

}  // extern "C"
