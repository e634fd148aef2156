// Digests, resource downloads, file helpers, the preload request and the uploads.
#include <openssl/evp.h>
#include <stdio.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "client/common/atomic_file.h"
#include "client/http/http_manager.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

// Two lowercase digits per byte with leading zeros kept: 0x0f becomes "0f", and a 16-byte MD5
// gives 32 characters.
std::string hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

}  // namespace

// An empty string signals failure, here for a null pointer or a negative length. Length 0 with a
// valid pointer is not an error and gives the digest of empty input.
std::string HttpManager::calcBufferMD5(const unsigned char* data, int length) {
  if (!data || length < 0) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data, static_cast<size_t>(length), digest, &n, EVP_md5(), nullptr)) return std::string();
  return hex(digest, n);
}

std::string HttpManager::calcMD5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr)) return std::string();
  return hex(digest, n);
}

std::string HttpManager::calcFileMD5(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    RTC_LOG(LS_ERROR) << "Failed to open file:" << path;
    return std::string();
  }
  // Streamed in chunks, so files of any size are digested without one buffer of their size.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || !EVP_DigestInit_ex(ctx, EVP_md5(), nullptr)) {
    // EVP_MD_CTX_free accepts null, so one branch covers both a failed allocation and a failed
    // initialisation.
    EVP_MD_CTX_free(ctx);
    RTC_LOG(LS_ERROR) << "Memory allocation failed";
    return std::string();
  }
  std::vector<char> buf(64 * 1024);
  // The last read usually hits the end of the file and sets the fail state, yet gcount() still
  // reports its bytes, so they are digested before the loop tests the stream. A 100 KiB file is
  // read as 64 KiB and then 36 KiB.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
  }
  // Reaching the end of the file also sets the fail bit, so only bad() tells a real read error
  // from normal completion.
  if (in.bad()) {
    EVP_MD_CTX_free(ctx);
    RTC_LOG(LS_ERROR) << "Error occurred while reading file:" << path;
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  return hex(digest, n);
}

// Fetches a resource into memory, checks it against `md5` and only then writes it, so a failed
// request or a wrong digest leaves a file already at `path` untouched. The digest is compared as
// text, so `md5` must be lowercase hex.
bool HttpManager::downloadBinFile(const std::string& url, const std::string& path, const std::string& md5) {
  std::string base, rest;
  parseUrl(url, base, rest);
  RTC_LOG(LS_ERROR) << "downloadBinFile url:" << url << " md5:" << md5;
  // Resources are only fetched over verified TLS; a URL of any other scheme is refused before any request.
  if (url.compare(0, 8, "https://") != 0) {
    RTC_LOG(LS_ERROR) << "downloadBinFile refused, not an https url";
    return false;
  }
  HttpCall call;
  call.base = base;
  call.path = rest;
  // Replaces the API reply limit that performHttpCall would otherwise apply.
  call.max_reply_bytes = getMaxDownloadBytes();
  HttpResult r = performHttpCall(call);
  // Only 200 is accepted. Redirects are not followed, so a 302 fails here, as does status -1 when
  // no response came.
  if (r.status != 200) {
    RTC_LOG(LS_ERROR) << "downloadBinFile network error res == null, err:" << r.error << " status:" << r.status;
    return false;
  }
  std::string got = calcMD5(r.body);
  if (got != md5) {
    RTC_LOG(LS_ERROR) << "downloadBinFile faild md5_new:" << got << " md5:" << md5;
    return false;
  }
  std::string error;
  if (!common::writeFileAtomic(path, r.body, &error)) {
    RTC_LOG(LS_ERROR) << "downloadBinFile save fail path:" << path << " (" << error << ")";
    return false;
  }
  RTC_LOG(LS_ERROR) << "downloadBinFile save size:" << r.body.size();
  return true;
}

// Reads the file at `path` into `out`. On failure `out` keeps its old value, and the log is the
// only sign of it, so a caller can clear `out` beforehand to notice.
void HttpManager::readStringToFile(std::string& out, const std::string& path) {
  RTC_LOG(LS_INFO) << "readStringToFile path:" << path;
  std::string content;
  if (!common::readWholeFile(path, &content)) {
    RTC_LOG(LS_ERROR) << "readStringToFile open file fail:" << path;
    return;
  }
  RTC_LOG(LS_INFO) << "readStringToFile strAll size:" << content.size();
  out = std::move(content);
}

bool HttpManager::writeStringToFile(const std::string& content, const std::string& path) {
  RTC_LOG(LS_INFO) << "writeStringToFile path:" << path;
  std::string error;
  if (!common::writeFileAtomic(path, content, &error)) {
    RTC_LOG(LS_ERROR) << "writeStringToFile open file fail:" << path << " (" << error << ")";
    return false;
  }
  return true;
}

// Holds the whole file in memory between reading and writing. The two paths must name different
// files, because the last step would otherwise delete what was just written.
bool HttpManager::copyFileAndDelete(const std::string& source, const std::string& destination) {
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete Failed to open source file.";
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete  Error occurred while reading source file.";
    return false;
  }
  in.close();
  // Written to a temporary file, flushed and renamed: a failed write is reported and keeps the source.
  std::string error;
  if (!common::writeFileAtomic(destination, ss.str(), &error)) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete  Error occurred while writing to destination file. (" << error << ")";
    return false;
  }
  // By now the destination is complete, so a false from here means that both copies exist, not
  // that the copy failed.
  if (remove(source.c_str()) != 0) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete Failed to delete source file.";
    return false;
  }
  RTC_LOG(LS_ERROR) << "copyFileAndDelete remove source file ok.";
  return true;
}

// Allocated once and deliberately never deleted: the detached threads of preloadSDKUrl may still
// write to it while static objects are being destroyed at exit.
rtc::LogLineCache& HttpManager::preloadLogCache() {
  static rtc::LogLineCache* cache = new rtc::LogLineCache();
  return *cache;
}

// Returns at once, and the outcome goes only to the logs. The URL is copied because the thread can
// outlive the caller's string. The outer try handles a thread that cannot be started; the inner
// one is needed because an exception leaving a thread ends the process.
void HttpManager::preloadSDKUrl(const std::string& url) {
  std::string copy = url;
  try {
    std::thread([copy]() {
      // A detached thread has nobody to hand an error to: everything ends in the log cache.
      try {
        std::string base, path;
        parseUrl(copy, base, path);
        writeTimestampedLine(preloadLogCache(),
                             "preloadSDKUrl parseUrl url:" + copy + " host:" + base + " path:" + path);
        HttpCall call;
        call.base = base;
        call.path = path + "/";
        HttpResult r = performHttpCall(call);
        // Any status counts as a response here; only the size of the body is recorded.
        if (r.hasResponse() && !r.body.empty()) {
          writeTimestampedLine(preloadLogCache(), "preloadSDKUrl body size:" + std::to_string(r.body.size()));
        } else if (r.hasResponse()) {
          writeTimestampedLine(preloadLogCache(), "preloadSDKUrl response is null");
        } else {
          writeTimestampedLine(preloadLogCache(), "preloadSDKUrl network error");
        }
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "preloadSDKUrl exception:" << e.what();
      } catch (...) {
        RTC_LOG(LS_ERROR) << "preloadSDKUrl unknown exception";
      }
    }).detach();
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "preloadSDKUrl thread not started:" << e.what();
  }
}

// ---- Uploads

namespace {

// The upload outcome; success needs a 2xx status and a non-empty body.
int postUpload(const char* tag, const std::string& fileName, const std::string& content) {
  const std::string url = getUploadUrl();
  std::string base, path;
  HttpManager::parseUrl(url, base, path);
  RTC_LOG(LS_INFO) << tag << " url:" << url << " host:" << base << " path:" << path << " fileName:" << fileName;
  HttpCall call;
  call.method = "POST";
  call.base = base;
  // The file name is outside input: encoded so it cannot change the request path or query.
  call.path = path + "/" + urlEncode(fileName);
  call.body = content;
  call.content_type = "application/octet-stream";
  // performHttpCall does the compression and adds the header. If compression fails, the result has
  // no response and ends in the first check below.
  call.gzip_body = true;
  HttpResult r = performHttpCall(call);
  if (!r.hasResponse()) {
    RTC_LOG(LS_ERROR) << tag << " error:"
                      << "network error:" << r.error;
    return -1;
  }
  // Tested before the status, so a 500 without a body is logged as "response is null", and a 204
  // without one counts as a failed upload.
  if (r.body.empty()) {
    RTC_LOG(LS_ERROR) << tag << " error:"
                      << "response is null";
    return -1;
  }
  if (r.status < 200 || r.status >= 300) {
    RTC_LOG(LS_ERROR) << tag << " error:"
                      << "status:" << r.status << " body size:" << r.body.size();
    return -1;
  }
  RTC_LOG(LS_INFO) << tag << " finish body size:" << r.body.size() << " status:" << r.status;
  return 0;
}

// The mutex guards the creation of the thread, which happens on first use.
struct UploadThread {
  std::mutex mutex;
  std::unique_ptr<rtc::Thread> thread;
};

UploadThread& uploadThread() {
  // Destroyed at exit: the thread is stopped and tasks not yet run are dropped.
  static UploadThread t;
  return t;
}

// Creates and starts the thread once, even if several callers arrive together. The returned
// pointer stays owned by the static holder, so callers must not delete it or use it once static
// destruction has begun.
rtc::Thread* ensureUploadThread() {
  UploadThread& u = uploadThread();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (!u.thread) {
    u.thread = rtc::Thread::Create();
    u.thread->SetName("upload_rtp_info_thread");
    u.thread->Start();
  }
  return u.thread.get();
}

}  // namespace

// Blocks the calling thread for the read and the whole request, and returns 0 or -1. The file is
// left in place.
int HttpManager::uploadFile(const std::string& filePath) {
  std::string fileName;
  parsePathFile(filePath, fileName);
  RTC_LOG(LS_INFO) << "uploadFile filePath:" << filePath << " fileName:" << fileName;
  std::string content;
  if (!common::readWholeFile(filePath, &content)) {
    RTC_LOG(LS_ERROR) << "uploadFile open failed." << filePath;
    return -1;
  }
  RTC_LOG(LS_INFO) << "uploadFile bufferSize:" << content.size();
  return postUpload("uploadFile", fileName, content);
}

// Queues the upload and returns, with name and content copied into the task. One thread serves the
// queue, so a slow upload delays those behind it. The result is dropped, and failures show up only
// in the log.
void HttpManager::upload_rtp_loss_info(const std::string& fileName, const std::string& content) {
  rtc::Thread* thread = ensureUploadThread();
  thread->PostTask(RTC_FROM_HERE, [fileName, content]() {
    try {
      postUpload("upload_rtp_loss_info", fileName, content);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "upload_rtp_loss_info exception:" << e.what();
    } catch (...) {
      RTC_LOG(LS_ERROR) << "upload_rtp_loss_info unknown exception";
    }
  });
}

// Must not be called on the upload thread itself: the marker could not run while that thread waits
// for it.
void HttpManager::flushUploadThreadForTesting() {
  // A posted marker: it runs after every upload posted before it (a blocking call would jump the queue).
  auto done = std::make_shared<rtc::Event>();
  // The task shares ownership of the event, so the event outlives a Set() that is still finishing
  // when the waiting side returns.
  ensureUploadThread()->PostTask(RTC_FROM_HERE, [done]() { done->Set(); });
  done->Wait(rtc::Event::kForever);
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
