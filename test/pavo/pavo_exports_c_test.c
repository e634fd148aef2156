/* Calls the monitoring client's plain-named exports from C, looked up with dlsym in a shared library. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Loads a shared library at run time, looks up its C functions by name and calls them through the
   pointer types declared here. These types must be kept equal to the exported signatures by hand,
   since dlsym knows nothing of types. The start function yields a handle, calls on it queue
   records, and advancing the time produces a batch whose JSON text is searched. Failed checks are
   counted, and the count decides the exit status. */
typedef void* (*FromHandleFn)(void*);
typedef bool (*AddBusinessFn)(void*, const char*, double, int32_t, int32_t, const char*);
typedef bool (*AddBusinessTagsFn)(void*, const char*, double, int32_t, int32_t, const char*, const char* const*,
                                  const char* const*, int32_t);
typedef bool (*AddLaunchFn)(void*, int32_t, int32_t, int32_t, int32_t, const char*, int64_t, const char*,
                            const char*);
typedef void (*SetUserIdFn)(void*, const char*);
typedef void (*SetLogLevelFn)(void*, int32_t);
typedef void* (*StartFn)(void);
typedef int (*AdvanceFn)(int);
typedef const char* (*LastBatchFn)(void);

static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it also works in an unbraced if. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Counts a missing symbol and carries on, so one run lists them all; main stops before any null
   pointer is called. */
static void* need(void* lib, const char* name) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    fprintf(stderr, "missing symbol %s\n", name);
    ++failures;
  }
  return sym;
}

int main(void) {
  /* RTLD_NOW resolves the library's functions at load, so a missing dependency fails here rather
     than in a later call. */
  void* lib = dlopen(PAVO_SHIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  FromHandleFn fromHandle = (FromHandleFn)need(lib, "BVLPAVOClient_fromHandle");
  AddBusinessFn addBusiness = (AddBusinessFn)need(lib, "BVLPAVOClient_addBusinessMonitor");
  AddBusinessTagsFn addTagged = (AddBusinessTagsFn)need(lib, "BVLPAVOClient_addBusinessMonitorWithTags");
  AddLaunchFn addLaunch = (AddLaunchFn)need(lib, "BVLPAVOClient_addLaunchMonitor");
  SetUserIdFn setUserId = (SetUserIdFn)need(lib, "BVLPAVOClient_setUserId");
  SetLogLevelFn setLogLevel = (SetLogLevelFn)need(lib, "BVLPAVOClient_setLogLevel");
  StartFn start = (StartFn)need(lib, "pavo_shim_start");
  AdvanceFn advance = (AdvanceFn)need(lib, "pavo_shim_advance");
  LastBatchFn lastBatch = (LastBatchFn)need(lib, "pavo_shim_last_batch");
  if (failures) return 1;

  void* handle = start();
  CHECK(handle != NULL);
  void* client = fromHandle(handle);
  CHECK(client == handle);

  /* Null client or key: refused without touching the client. */
  CHECK(!addBusiness(NULL, "nullclient", 1, 0, 0, "m"));
  CHECK(!addBusiness(client, NULL, 1, 0, 0, "m"));
  CHECK(!addTagged(NULL, "nullclient", 1, 0, 0, "m", NULL, NULL, 0));
  CHECK(!addLaunch(NULL, 1, 2, 3, 4, "u", 5, "nullclient", "e"));
  /* An empty unique id is refused by the client itself. */
  CHECK(!addLaunch(client, 1, 2, 3, 4, "u", 5, NULL, "e"));
  setUserId(NULL, "ignored");
  setUserId(client, NULL);
  setLogLevel(NULL, 0);
  setLogLevel(client, 3);

  CHECK(addBusiness(client, "plain", 1.5, 7, 8, NULL));
  /* The null key is skipped with its value, and the later "a" replaces the earlier one, which
     leaves {"a":"3"}. */
  const char* keys[] = {"a", NULL, "a"};
  const char* values[] = {"1", "2", "3"};
  CHECK(addTagged(client, "tagged", 2, 3, 4, "m", keys, values, 3));
  CHECK(addTagged(client, "nulltags", 0, 0, 0, "", NULL, values, 3));
  CHECK(addTagged(client, "negcount", 0, 0, 0, "", keys, values, -1));
  CHECK(addLaunch(client, 1, 2, 3, 4, NULL, 5, "L1", NULL));
  setUserId(client, "user-7");

  /* In the network test one tick brings the init request and ten more the batch, eleven in all. */
  CHECK(advance(11));
  const char* batch = lastBatch();
  /* The id was set after the records were added and still appears. */
  CHECK(strstr(batch, "\"uid\":\"user-7\"") != NULL);
  /* The call passed 7 and then 8, which come out as sta 7 and del 8. The null message is written
     as an empty string. */
  CHECK(strstr(batch, "{\"t\":\"busi\",\"key\":\"plain\",\"val\":1.5,\"del\":8,\"sta\":7,\"msg\":\"\",\"tag\":{}}") != NULL);
  CHECK(strstr(batch, "{\"t\":\"busi\",\"key\":\"tagged\",\"val\":2,\"del\":4,\"sta\":3,\"msg\":\"m\",\"tag\":{\"a\":\"3\"}}") != NULL);
  CHECK(strstr(batch, "\"key\":\"nulltags\",\"val\":0,\"del\":0,\"sta\":0,\"msg\":\"\",\"tag\":{}") != NULL);
  /* A count of -1 means no tags; the record itself is kept. */
  CHECK(strstr(batch, "\"key\":\"negcount\",\"val\":0,\"del\":0,\"sta\":0,\"msg\":\"\",\"tag\":{}") != NULL);
  CHECK(strstr(batch, "{\"t\":\"laun\",\"pma\":1,\"man\":2,\"ctl\":3,\"stu\":4,\"url\":\"\",\"st\":5,\"und\":\"L1\",\"ext\":\"\"}") != NULL);
  /* Every refused call with a null client that took a text carried this marker. */
  CHECK(strstr(batch, "nullclient") == NULL);
  if (failures) fprintf(stderr, "batch: %s\n", batch);
  printf("%s\n", failures ? "FAILED" : "PASSED");
  return failures ? 1 : 0;
}
