#include "src/main/cpp/logstore/clogan_core.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/common/atomic_file.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"

namespace {

// Layout of the cache file: a header, then the data area. The header is rewritten after the data, so a crash
// between the two loses at most the record being added. The data area is enciphered (AES-128-CTR under a key
// derived from the store's key, counter = nonce || block number), so the file on disk holds the records no
// more in clear than the chunks do; each flush wipes the area and draws a new nonce, so no key stream serves
// twice. Caches of the first layout ("BLC1") held clear text; they are still recovered, then wiped.
constexpr char kCacheMagic[4] = {'B', 'L', 'C', '2'};
constexpr char kClearCacheMagic[4] = {'B', 'L', 'C', '1'};
constexpr size_t kHeaderBytes = 128;
constexpr size_t kUsedOffset = 4;
constexpr size_t kNameLenOffset = 8;
constexpr size_t kNameOffset = 9;
constexpr size_t kMaxName = 100;
constexpr size_t kNonceOffset = 112;
constexpr size_t kNonceBytes = 8;
// Damaged bytes of a log file are moved into this sibling (appended), never dropped.
constexpr const char* kDamagedSuffix = ".damaged";
constexpr size_t kCacheFileBytes = kHeaderBytes + CLOGAN_CACHE_BYTES;

struct Core {
  std::mutex mu;
  bool debug = false;
  bool inited = false;
  std::string file_dir;
  int64_t max_file = 0;
  unsigned char key[16] = {0};
  unsigned char iv[16] = {0};
  unsigned char cache_key[16] = {0};
  // The data area's key stream, kept keyed: lines are added one after another, so the stream usually goes on
  // from where the last one ended (`cache_stream_at`, or -1 when it must be set up again).
  EVP_CIPHER_CTX* cache_stream = nullptr;
  int64_t cache_stream_at = -1;

  unsigned char* region = nullptr;  // header + data
  bool mapped = false;
  std::unique_ptr<unsigned char[]> heap;

  std::string name;
  int fd = -1;
  int64_t file_size = 0;
};

Core& core() {
  static Core* c = new Core();
  return *c;
}

void debugLog(const Core& c, const char* what, const std::string& detail, int err) {
  if (c.debug) zrtc_log_print(3, "BrisvelRTCSDK", "[clogan] %s %s err=%d", what, detail.c_str(), err);
}

uint32_t readU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(unsigned char* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
  p[2] = (v >> 16) & 0xff;
  p[3] = (v >> 24) & 0xff;
}

size_t cacheUsed(const Core& c) { return readU32(c.region + kUsedOffset); }
void setCacheUsed(Core& c, size_t used) { writeU32(c.region + kUsedOffset, static_cast<uint32_t>(used)); }
unsigned char* cacheData(Core& c) { return c.region + kHeaderBytes; }

std::string cacheName(const Core& c) {
  size_t n = c.region[kNameLenOffset];
  if (n > kMaxName) return std::string();
  return std::string(reinterpret_cast<const char*>(c.region + kNameOffset), n);
}

void setCacheName(Core& c, const std::string& name) {
  c.region[kNameLenOffset] = static_cast<unsigned char>(name.size());
  std::memcpy(c.region + kNameOffset, name.data(), name.size());
}

// Enciphers or deciphers (the same in CTR mode) `n` bytes that sit at `offset` of the data area.
bool cacheCrypt(Core& c, size_t offset, const unsigned char* in, size_t n, unsigned char* out) {
  if (n == 0) return true;
  if (c.cache_stream_at != static_cast<int64_t>(offset)) {
    unsigned char counter[16] = {0};
    std::memcpy(counter, c.region + kNonceOffset, kNonceBytes);
    const uint64_t block = offset / 16;
    for (int i = 0; i < 8; ++i) counter[15 - i] = static_cast<unsigned char>(block >> (8 * i));
    c.cache_stream_at = -1;
    bool ok;
    if (!c.cache_stream) {
      c.cache_stream = EVP_CIPHER_CTX_new();
      ok = c.cache_stream && EVP_EncryptInit_ex(c.cache_stream, EVP_aes_128_ctr(), nullptr, c.cache_key, counter) == 1;
    } else {
      ok = EVP_EncryptInit_ex(c.cache_stream, nullptr, nullptr, nullptr, counter) == 1;
    }
    int len = 0;
    unsigned char skip[16] = {0};
    const int lead = static_cast<int>(offset % 16);
    ok = ok && (lead == 0 || EVP_EncryptUpdate(c.cache_stream, skip, &len, skip, lead) == 1);
    if (!ok) return false;
  }
  int len = 0;
  if (EVP_EncryptUpdate(c.cache_stream, out, &len, in, static_cast<int>(n)) != 1) {
    c.cache_stream_at = -1;
    return false;
  }
  c.cache_stream_at = static_cast<int64_t>(offset + n);
  return true;
}

void dropCacheStream(Core& c) {
  EVP_CIPHER_CTX_free(c.cache_stream);  // Cleanses the key schedule.
  c.cache_stream = nullptr;
  c.cache_stream_at = -1;
}

// A fresh nonce for the data area; the area's earlier bytes mean nothing under it.
void renewCacheNonce(Core& c) {
  c.cache_stream_at = -1;
  if (RAND_bytes(c.region + kNonceOffset, kNonceBytes) != 1) {
    // Never reuse a key stream: fall back to a counter of our own in the unlikely case.
    static uint64_t fallback = 0;
    ++fallback;
    for (size_t i = 0; i < kNonceBytes; ++i)
      c.region[kNonceOffset + i] ^= static_cast<unsigned char>(fallback >> (8 * i));
  }
}

void wipeCache(Core& c, size_t used) {
  OPENSSL_cleanse(cacheData(c), used);
  setCacheUsed(c, 0);
  renewCacheNonce(c);
}

bool deriveCacheKey(Core& c) {
  static const char kLabel[] = "brisvel log cache key";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, kLabel, sizeof(kLabel) - 1) == 1 && EVP_DigestUpdate(ctx, c.key, 16) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &n) == 1 && n >= 16;
  EVP_MD_CTX_free(ctx);
  if (ok) std::memcpy(c.cache_key, digest, 16);
  OPENSSL_cleanse(digest, sizeof(digest));
  return ok;
}

bool validName(const std::string& name) {
  if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
  for (char ch : name)
    if (ch == '/' || ch == '\0') return false;
  return true;
}

bool gzipMember(const unsigned char* data, size_t len, std::string* out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&zs, static_cast<uLong>(len)) + 32);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(len);
  zs.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  zs.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&zs, Z_FINISH);
  out->resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool encrypt(const Core& c, const std::string& plain, std::string* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, c.key, c.iv) == 1;
  out->resize(plain.size() + 16);
  int n1 = 0, n2 = 0;
  ok = ok && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&(*out)[0]), &n1,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&(*out)[0]) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) out->resize(static_cast<size_t>(n1) + n2);
  return ok;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Printable ASCII without '"' or '\\': the JSON text is the text itself between quotes.
bool plainJsonText(const std::string& text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') return false;
  }
  return true;
}

// One record as a JSON line: {"c":text,"f":flag,"l":time,"n":thread,"i":id,"m":main} and '\n'. Most lines
// are plain text and are written directly; any other goes through the JSON library, whose bytes the direct
// form repeats (bytes that are not UTF-8 become U+FFFD instead of costing the whole line).
std::string recordLine(int flag, const std::string& text, int64_t time_ms, const std::string& thread_name,
                       int64_t thread_id, int is_main) {
  if (plainJsonText(text) && plainJsonText(thread_name)) {
    std::string line;
    line.reserve(text.size() + thread_name.size() + 80);
    line += "{\"c\":\"";
    line += text;
    line += "\",\"f\":";
    line += std::to_string(flag);
    line += ",\"l\":";
    line += std::to_string(time_ms);
    line += ",\"n\":\"";
    line += thread_name;
    line += "\",\"i\":";
    line += std::to_string(thread_id);
    line += is_main != 0 ? ",\"m\":true}\n" : ",\"m\":false}\n";
    return line;
  }
  nlohmann::ordered_json rec;
  rec["c"] = text;
  rec["f"] = flag;
  rec["l"] = time_ms;
  rec["n"] = thread_name;
  rec["i"] = thread_id;
  rec["m"] = is_main != 0;
  std::string line = rec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

// Appends one chunk of `len` plaintext bytes to `fd`. A failed write is cut off again, so the file stays a
// sequence of whole chunks.
bool appendChunk(Core& c, int fd, int64_t* file_size, const unsigned char* data, size_t len) {
  std::string zipped, sealed;
  if (!gzipMember(data, len, &zipped) || !encrypt(c, zipped, &sealed)) {
    debugLog(c, "chunk encode failed", std::string(), 0);
    return false;
  }
  std::string frame;
  frame.reserve(sealed.size() + 6);
  frame.push_back('\x01');
  const uint32_t n = static_cast<uint32_t>(sealed.size());
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame += sealed;
  frame.push_back('\0');
  if (!writeAll(fd, frame.data(), frame.size())) {
    int err = errno;
    if (ftruncate(fd, *file_size) != 0) {
      // Nothing more to do; the decoder skips a cut chunk at the end.
    }
    debugLog(c, "chunk write failed", c.name, err);
    return false;
  }
  *file_size += static_cast<int64_t>(frame.size());
  return true;
}

// The records of the data area in clear, or false.
bool readCache(Core& c, size_t used, std::string* plain) {
  plain->resize(used);
  return cacheCrypt(c, 0, c.region + kHeaderBytes, used, reinterpret_cast<unsigned char*>(&(*plain)[0]));
}

bool flushCacheLocked(Core& c) {
  size_t used = cacheUsed(c);
  if (used == 0) return true;
  std::string plain;
  bool ok = readCache(c, used, &plain) && c.fd >= 0 &&
            appendChunk(c, c.fd, &c.file_size, reinterpret_cast<const unsigned char*>(plain.data()), used);
  OPENSSL_cleanse(&plain[0], plain.size());
  wipeCache(c, used);
  return ok;
}

void releaseLocked(Core& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.name.clear();
  c.file_size = 0;
  if (c.mapped) munmap(c.region, kCacheFileBytes);
  c.mapped = false;
  c.region = nullptr;
  c.heap.reset();
  dropCacheStream(c);
  OPENSSL_cleanse(c.cache_key, sizeof(c.cache_key));
  c.inited = false;
}

// The end of the chunk that starts at `pos` of `bytes`, or 0 when no whole chunk starts there.
size_t chunkEnd(const std::string& bytes, size_t pos) {
  const size_t size = bytes.size();
  if (size < 6 || pos > size - 6 || static_cast<unsigned char>(bytes[pos]) != 0x01) return 0;
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(bytes[i])); };
  const size_t n = byte(pos + 1) << 24 | byte(pos + 2) << 16 | byte(pos + 3) << 8 | byte(pos + 4);
  if (n > size - pos - 6 || bytes[pos + 5 + n] != '\0') return 0;
  return pos + 5 + n + 1;
}

// A file must stay a sequence of whole chunks, or nothing appended after a damaged place could be read. A
// crash in the middle of a chunk write leaves a cut chunk at the end; a bad disk block can spoil one in the
// middle. The damaged bytes go to the ".damaged" sibling and the file keeps its whole chunks on both sides:
// from the first break to the nearest place from which whole chunks run to the end of the file.
void setAsideDamage(const Core& c, const std::string& path) {
  std::string bytes;
  if (!zrtc::common::readWholeFile(path, &bytes) || bytes.empty()) return;
  size_t pos = 0;
  while (size_t end = chunkEnd(bytes, pos)) pos = end;
  if (pos == bytes.size()) return;
  // runs_to_end[q]: whole chunks run from q to the end of the file. Filled from the back, in one pass.
  std::vector<bool> runs_to_end(bytes.size() + 1, false);
  runs_to_end[bytes.size()] = true;
  size_t resume = bytes.size();
  for (size_t q = bytes.size(); q-- > pos + 1;) {
    const size_t end = chunkEnd(bytes, q);
    if (end && runs_to_end[end]) {
      runs_to_end[q] = true;
      resume = q;
    }
  }
  const std::string damaged = bytes.substr(pos, resume - pos);
  const std::string side = path + kDamagedSuffix;
  int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || !writeAll(fd, damaged.data(), damaged.size())) {
    // Keep the file as it is rather than lose the damaged bytes; appends then stay unreadable past them.
    debugLog(c, "damaged bytes could not be set aside", side, errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  ::close(fd);
  std::string error;
  if (!zrtc::common::writeFileAtomic(path, bytes.substr(0, pos) + bytes.substr(resume), &error)) {
    debugLog(c, "file rewrite after setting damage aside failed", error, errno);
    return;
  }
  zrtc_log_print(4, "BrisvelRTCSDK", "[clogan] %zu damaged bytes of %s moved to %s", damaged.size(), path.c_str(),
                 side.c_str());
}

// Records a crash left in the cache file go into the file they were meant for.
void recoverCache(Core& c) {
  const bool clear = std::memcmp(c.region, kClearCacheMagic, 4) == 0;
  if (!clear && std::memcmp(c.region, kCacheMagic, 4) != 0) return;
  size_t used = cacheUsed(c);
  std::string name = cacheName(c);
  if (used == 0 || used > CLOGAN_CACHE_BYTES || !validName(name)) return;
  std::string plain;
  if (clear) {
    plain.assign(reinterpret_cast<const char*>(cacheData(c)), used);
  } else if (!readCache(c, used, &plain)) {
    return;
  }
  const std::string path = c.file_dir + "/" + name;
  setAsideDamage(c, path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    debugLog(c, "cache recovery open failed", name, errno);
  } else {
    struct stat st {};
    int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    appendChunk(c, fd, &size, reinterpret_cast<const unsigned char*>(plain.data()), used);
    ::close(fd);
  }
  OPENSSL_cleanse(&plain[0], plain.size());
}

}  // namespace

void clogan_debug(int debug) {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  c.debug = debug != 0;
}

int clogan_init(const std::string& cache_dir, const std::string& file_dir, int64_t max_file_bytes,
                const std::string& key16, const std::string& iv16) {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  if (cache_dir.empty() || file_dir.empty() || max_file_bytes <= 0 || key16.size() != 16 || iv16.size() != 16)
    return CLOGAN_INIT_FAIL_ARGS;
  if (c.inited) {
    flushCacheLocked(c);
    releaseLocked(c);
  }
  c.file_dir = file_dir;
  c.max_file = max_file_bytes;
  std::memcpy(c.key, key16.data(), 16);
  std::memcpy(c.iv, iv16.data(), 16);
  dropCacheStream(c);
  if (!deriveCacheKey(c)) return CLOGAN_INIT_FAIL_ARGS;

  int result = CLOGAN_INIT_SUCCESS_MEMORY;
  const std::string cache_path = cache_dir + "/" + CLOGAN_CACHE_FILE;
  int cfd = ::open(cache_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (cfd >= 0 && ftruncate(cfd, kCacheFileBytes) == 0) {
    void* p = mmap(nullptr, kCacheFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0);
    if (p != MAP_FAILED) {
      c.region = static_cast<unsigned char*>(p);
      c.mapped = true;
      result = CLOGAN_INIT_SUCCESS_MMAP;
    }
  }
  if (cfd >= 0) ::close(cfd);
  if (c.mapped) {
    recoverCache(c);
  } else {
    debugLog(c, "cache map failed, using memory", cache_path, errno);
    c.heap.reset(new unsigned char[kCacheFileBytes]);
    c.region = c.heap.get();
  }
  // Whatever the area held is written or worthless now: wipe it, clear text of an older cache included.
  OPENSSL_cleanse(c.region, kCacheFileBytes);
  std::memcpy(c.region, kCacheMagic, 4);
  renewCacheNonce(c);
  c.inited = true;
  return result;
}

int clogan_open(const std::string& name) {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.inited) return CLOGAN_OPEN_FAIL_NOINIT;
  if (!validName(name)) return CLOGAN_OPEN_FAIL_NAME;
  flushCacheLocked(c);
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.name.clear();
  setCacheName(c, std::string());
  const std::string path = c.file_dir + "/" + name;
  setAsideDamage(c, path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    debugLog(c, "open failed", path, errno);
    return CLOGAN_OPEN_FAIL_IO;
  }
  struct stat st {};
  c.file_size = fstat(fd, &st) == 0 ? st.st_size : 0;
  c.fd = fd;
  c.name = name;
  setCacheName(c, name);
  return CLOGAN_OPEN_SUCCESS;
}

int clogan_write(int flag, const std::string& text, int64_t time_ms, const std::string& thread_name,
                 int64_t thread_id, int is_main) {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.inited || c.fd < 0) return CLOGAN_WRITE_FAIL_NOFILE;
  if (text.empty()) return CLOGAN_WRITE_FAIL_EMPTY;
  if (c.file_size >= c.max_file) return CLOGAN_WRITE_FAIL_MAXFILE;
  std::string line = recordLine(flag, text, time_ms, thread_name, thread_id, is_main);

  size_t used = cacheUsed(c);
  if (used + line.size() > CLOGAN_CACHE_BYTES) {
    if (!flushCacheLocked(c)) return CLOGAN_WRITE_FAIL_IO;
    used = 0;
  }
  if (line.size() > CLOGAN_CACHE_BYTES) {
    return appendChunk(c, c.fd, &c.file_size, reinterpret_cast<const unsigned char*>(line.data()), line.size())
               ? CLOGAN_WRITE_SUCCESS
               : CLOGAN_WRITE_FAIL_IO;
  }
  const bool ok = cacheCrypt(c, used, reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                            cacheData(c) + used);
  OPENSSL_cleanse(&line[0], line.size());
  if (!ok) return CLOGAN_WRITE_FAIL_IO;
  setCacheUsed(c, used + line.size());
  return CLOGAN_WRITE_SUCCESS;
}

int clogan_flush() {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.inited) return 0;
  return flushCacheLocked(c) ? 0 : CLOGAN_WRITE_FAIL_IO;
}

void clogan_reset_for_testing() {
  Core& c = core();
  std::lock_guard<std::mutex> lock(c.mu);
  releaseLocked(c);
  c.debug = false;
}
