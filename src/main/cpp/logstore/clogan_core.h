// The file core under the log store: buffers records, then appends them to the open daily file as
// compressed, encrypted chunks.
//
// File format (what the log service and test/logstore/decode.js read):
//   file   = chunk*
//   chunk  = 0x01, u32 big-endian N, N bytes of ciphertext, 0x00
//   ciphertext = AES-128-CBC with PKCS#7 padding, under the store's key and IV, of one gzip member (RFC 1952)
//   gzip plaintext = record*
//   record = one compact JSON object and "\n":
//            {"c": text, "f": type flag, "l": time in ms, "n": thread name, "i": thread id, "m": main thread}
// Every chunk starts from the same configured IV. That reuse is what the log service decodes, so it stays;
// the key and IV are a setting of the store.
//
// Records wait in a write cache before they become a chunk: a memory-mapped file in the cache directory when
// it can be mapped (so records that were not yet written survive a crash and are written at the next init),
// otherwise heap memory. The cache holds them enciphered and is wiped at every flush. A chunk is written when
// the cache is full, at every flush and before another file is opened. Once a file holds at least the size
// limit, further records are refused. Bytes of a file that are no whole chunk (a write cut by a crash, a
// spoilt chunk) are moved to "<name>.damaged" when the file is opened; the whole chunks around them stay.
//
// The calls are serialised by an internal mutex; the log store makes them from its write-queue thread.
#ifndef SRC_MAIN_CPP_LOGSTORE_CLOGAN_CORE_H_
#define SRC_MAIN_CPP_LOGSTORE_CLOGAN_CORE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Result codes.
constexpr int CLOGAN_INIT_SUCCESS_MMAP = -1010;
constexpr int CLOGAN_INIT_SUCCESS_MEMORY = -1020;
constexpr int CLOGAN_INIT_FAIL_ARGS = -1030;
constexpr int CLOGAN_OPEN_SUCCESS = -2010;
constexpr int CLOGAN_OPEN_FAIL_NOINIT = -2020;
constexpr int CLOGAN_OPEN_FAIL_NAME = -2030;
constexpr int CLOGAN_OPEN_FAIL_IO = -2040;
constexpr int CLOGAN_WRITE_SUCCESS = -4010;
constexpr int CLOGAN_WRITE_FAIL_NOFILE = -4020;
constexpr int CLOGAN_WRITE_FAIL_EMPTY = -4030;
constexpr int CLOGAN_WRITE_FAIL_MAXFILE = -4040;
constexpr int CLOGAN_WRITE_FAIL_IO = -4050;

// Size of the write cache's data area; a record longer than this becomes a chunk of its own.
constexpr size_t CLOGAN_CACHE_BYTES = 128 * 1024;
// Name of the cache file inside the cache directory.
constexpr const char* CLOGAN_CACHE_FILE = "logan.mmap";

// Non-zero: the core reports its own failures to the system log.
void clogan_debug(int debug);

// Both directories must exist. key and iv are exactly 16 bytes. A later init replaces the earlier one (its
// cached records are written first).
int clogan_init(const std::string& cache_dir, const std::string& file_dir, int64_t max_file_bytes,
                const std::string& key16, const std::string& iv16);

// Opens (creating if needed) `name` inside the file directory for appending. `name` is a plain file name:
// no "/", not "." or "..", at most 100 bytes.
int clogan_open(const std::string& name);

int clogan_write(int flag, const std::string& text, int64_t time_ms, const std::string& thread_name,
                 int64_t thread_id, int is_main);

// Writes the cached records as one chunk. Returns 0, or CLOGAN_WRITE_FAIL_IO when the chunk was lost.
int clogan_flush();

// Tests: closes the file, unmaps the cache and forgets the configuration.
void clogan_reset_for_testing();

#endif  // SRC_MAIN_CPP_LOGSTORE_CLOGAN_CORE_H_
