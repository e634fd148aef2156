// Diagnostic dump files written on one process-wide thread, "dump_file_thread": producers only copy a
// record into a bounded queue; opening, converting, enciphering and writing happen on that thread.
// Two kinds of stream: RTP packets in the rtpdump format (never enciphered) and 16-bit PCM samples
// (optionally enciphered with the dump cipher). Files are named <base>_<index> and rotate at 50 MiB.
#ifndef RTC_BASE_DUMP_FILE_WRITE_H_
#define RTC_BASE_DUMP_FILE_WRITE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rtc_base/aes128.h"

namespace rtc {

class Thread;

// A record handed to a dump queue.
struct DumpRecord {
  virtual ~DumpRecord() = default;
};

struct DumpRtpPacket : DumpRecord {
  static constexpr size_t kCapacity = 2048;
  uint8_t data[kCapacity];
  uint64_t length = 0;             // Bytes of `data` in use.
  uint64_t rtp_length = 0;         // The packet's full size, written as the record's RTP length.
  uint32_t arrival_offset_ms = 0;  // Since the producer's start.

  // Copies the packet and sets both lengths to its size. A packet longer than kCapacity is cut to it
  // (the RTP length keeps the full size); returns false then.
  bool Assign(const uint8_t* packet, size_t size, uint32_t offset_ms);
};

// Float samples in the 16-bit range.
struct DumpSampleRecord : DumpRecord {
  std::unique_ptr<float[]> samples;
  size_t count = 0;
};

// The rtpdump pieces shared by the dump writers. Each returns the bytes that reached the file and sets
// `expected` to the bytes it should have written.
size_t WriteRtpDumpFileHeader(FILE* file, size_t* expected);
size_t WriteRtpDumpRecord(FILE* file, const DumpRtpPacket& packet, size_t* expected);
// `count` float samples as 16-bit little-endian PCM into `out` (2 * count bytes).
void ConvertDumpSamples(const float* samples, size_t count, uint8_t* out);

class DumpBufferQueue {
 public:
  static constexpr int64_t kDefaultMaxSize = 100;

  virtual ~DumpBufferQueue();

  // Appends, or frees the record and counts it as dropped when the bound (not 0) is reached.
  void Push(std::unique_ptr<DumpRecord> record);
  // The oldest record, or null.
  std::unique_ptr<DumpRecord> Pop();
  void Clear();
  size_t Size() const;
  // 0: no bound.
  void SetMaxSize(int64_t max_size);
  int64_t TakeDroppedCount();

 private:
  std::deque<std::unique_ptr<DumpRecord>> records_;
  int64_t max_size_ = kDefaultMaxSize;
  mutable std::mutex mutex_;
  int64_t dropped_ = 0;
};

class DumpFileWrite {
 public:
  enum Kind : int32_t { kSampleStream = 0, kRtpDump = 1 };
  static constexpr int64_t kDefaultFileSizeLimit = 52428800;  // 50 MiB
  static constexpr size_t kRtpDumpHeaderSize = 39;

  // Touches no file and no thread. `file_size_limit` is the rotation size (tests use a small one).
  explicit DumpFileWrite(int32_t kind, int64_t file_size_limit = kDefaultFileSizeLimit);
  // Waits until every task already posted for this writer has run, then on the dump thread drains, closes
  // the file and frees the cipher context; then frees what is still queued.
  virtual ~DumpFileWrite();
  DumpFileWrite(const DumpFileWrite&) = delete;
  DumpFileWrite& operator=(const DumpFileWrite&) = delete;

  // All posted to the dump thread, in order.
  void SetFilePath(const std::string& path);
  void SetCrypt(bool on);
  void SetMaxQueueSize(int size);
  void CloseFile();

  // From any producer thread: queues the record (ownership passes here) and posts a drain.
  void WriteRtpPacket(std::unique_ptr<DumpRtpPacket> packet);
  void WriteSamples(const float* samples, size_t count);

  // Process-wide. While on, every drain frees the queued records instead of writing them (posted).
  static void setDumpDisable(bool on);
  // Reads and resets the process-wide totals, after every task posted so far has run. `us_per_mib` (time
  // spent per MiB written) is left unchanged when nothing was written; `dropped` gets the dropped records;
  // `failed`, when given, the records whose open or write failed or fell short.
  static void getFileWriteStat(int64_t* us_per_mib, int64_t* dropped, int64_t* failed = nullptr);

  // The dump thread, created on first use.
  static Thread* DumpThread();

 private:
  void Drain();
  bool EnsureFile();
  void CloseCurrentFile();
  // Returns the bytes that reached the file; `expected` gets what should have.
  size_t WriteRtp(const DumpRtpPacket& packet, size_t* expected);
  size_t WriteSampleRecord(const DumpSampleRecord& record, size_t* expected);
  void RunAndWait(std::function<void()> task);

  DumpBufferQueue queue_;
  std::string base_path_;
  const int64_t file_size_limit_;
  int64_t file_bytes_ = 0;
  int32_t file_index_ = 0;
  FILE* file_ = nullptr;
  std::unique_ptr<Aes128Context> cipher_;
  bool encipher_ = false;
  const int32_t kind_;
  bool header_written_ = false;
  bool open_failure_reported_ = false;
};

// The rtpdump of one received stream, for the receivers that keep one while their dump key is on: the
// writer is made at the first packet (its path logged as "new DumpFileWrite file:"), and every packet is a
// record with its time since that first one. Called from the stream's packet path only.
class RtpDumpRecorder {
 public:
  explicit RtpDumpRecorder(std::string path) : path_(std::move(path)) {}
  void Record(const uint8_t* packet, size_t size, int64_t now_ms);

 private:
  const std::string path_;
  std::unique_ptr<DumpFileWrite> writer_;
  int64_t start_ms_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_DUMP_FILE_WRITE_H_
