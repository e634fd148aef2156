// The log store's 21 JavaScript methods. Seven answer through a callback: their results arrive on the
// write-queue thread or an HTTP request thread and reach JavaScript through a thread-safe function that
// lives for one answer and keeps the event loop alive until then.
#ifndef SRC_MAIN_CPP_LOGSTORE_LUMO_LOG_NAPI_H_
#define SRC_MAIN_CPP_LOGSTORE_LUMO_LOG_NAPI_H_

#include "napi/native_api.h"

// Defines the methods on `exports` and returns it.
napi_value RegisterLumoLogNapi(napi_env env, napi_value exports);

#endif  // SRC_MAIN_CPP_LOGSTORE_LUMO_LOG_NAPI_H_
