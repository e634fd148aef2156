/* Plain-named functions for native code outside this library that holds the monitoring client as an opaque
 * handle (from BVLPavoReporter::getNativeHandler). Strings are NUL-terminated; a null string stands for "". */
#ifndef SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_EXPORTS_H_
#define SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_EXPORTS_H_

#include <stdbool.h>
#include <stdint.h>

/* Keeps a function visible to other binaries even when the library is built with hidden symbols by
   default. */
#define BVL_PAVO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
namespace BVLPAVO {
/* A forward declaration is enough, as only pointers to the class cross this interface; the
   client's own header stays out. */
class BVLPAVOClient;
}
typedef BVLPAVO::BVLPAVOClient BVLPAVOClientRef;
extern "C" {
#else
/* C callers can hold and pass the pointer but not look inside it. C linkage leaves parameter types
   out of symbol names, so both views of the type link to the same functions. */
typedef struct BVLPAVOClientOpaque BVLPAVOClientRef;
#endif

/* Returns the same address under another type; nothing is created, so there is nothing to release. */
BVL_PAVO_EXPORT BVLPAVOClientRef* BVLPAVOClient_fromHandle(void* handle);
BVL_PAVO_EXPORT bool BVLPAVOClient_addBusinessMonitor(BVLPAVOClientRef* client, const char* key, double value,
                                                      int32_t status, int32_t delayMill, const char* msg);
/* Entry i of tagKeys pairs with entry i of tagValues. A pair with a null half is skipped, and a
   null array means no tags; the report is still made. */
BVL_PAVO_EXPORT bool BVLPAVOClient_addBusinessMonitorWithTags(BVLPAVOClientRef* client, const char* key,
                                                              double value, int32_t status, int32_t delayMill,
                                                              const char* msg, const char* const* tagKeys,
                                                              const char* const* tagValues, int32_t tagCount);
BVL_PAVO_EXPORT bool BVLPAVOClient_addLaunchMonitor(BVLPAVOClientRef* client, int32_t premain, int32_t main,
                                                    int32_t ctrl, int32_t startup, const char* openurl,
                                                    int64_t start, const char* uniqueId, const char* ext);
BVL_PAVO_EXPORT void BVLPAVOClient_setUserId(BVLPAVOClientRef* client, const char* userId);
BVL_PAVO_EXPORT void BVLPAVOClient_setLogLevel(BVLPAVOClientRef* client, int32_t level);

#ifdef __cplusplus
}
#endif

#endif /* SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_EXPORTS_H_ */
