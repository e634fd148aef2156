// The module's init function, which every registration of the module calls.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_MODULE_H_
#define SRC_MAIN_CPP_NAPI_NAPI_MODULE_H_

#include "napi/native_api.h"

// The module hides every symbol but the ones marked with this.
#define BRISVEL_NAPI_EXPORT __attribute__((visibility("default")))

namespace brisvel_napi {

// Defines the engine, token and monitoring methods and the log store's methods on `exports` and returns it.
napi_value InitNapiModule(napi_env env, napi_value exports);

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_MODULE_H_
