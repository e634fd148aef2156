// The library's one entry point into the system log, exported with a plain name for native callers.
#ifndef SRC_MAIN_CPP_LOGSTORE_ZRTC_LOG_PRINT_H_
#define SRC_MAIN_CPP_LOGSTORE_ZRTC_LOG_PRINT_H_

#ifdef __cplusplus
extern "C" {
#endif

// Switches every line of zrtc_log_print on or off; true at load, read without synchronisation.
extern __attribute__((visibility("default"))) bool OHOS_LOG_ON;

// Levels: 1 debug, 2 warning, 3 error, 4 fatal, anything else info. The formatted text is cut to 4095 bytes and
// goes to the system log as one private argument.
__attribute__((visibility("default"), format(printf, 3, 4))) void zrtc_log_print(int level, const char* tag,
                                                                                const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif  // SRC_MAIN_CPP_LOGSTORE_ZRTC_LOG_PRINT_H_
