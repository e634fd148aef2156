// The platform's Node-API header. Its C interface is Node.js's Node-API, so on Linux it maps to the
// headers of the node that loads the module; the build puts only those headers on the include path.
#ifndef NAPI_NATIVE_API_H
#define NAPI_NATIVE_API_H

#include <node_api.h>

#endif  // NAPI_NATIVE_API_H
