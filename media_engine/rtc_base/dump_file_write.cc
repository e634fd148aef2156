/*
 * Writes RTP packets and audio samples to numbered dump files on one shared background thread.
 * Callers push records into a mutex-guarded queue and post a Drain, which pops them, opens or
 * rotates the file and writes. Settings, file state and the process-wide totals are touched on
 * that thread alone, so they need no lock and take effect in the order they were posted.
 * Destroying a writer waits for that thread to finish its work.
 */
#include "rtc_base/dump_file_write.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Never freed, so the mutex outlives static destruction.
std::recursive_mutex& DumpThreadMutex() {
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  return *mutex;
}

// Process-wide, touched only on the dump thread.
struct WriteTotals {
  int64_t write_us = 0;
  int64_t bytes = 0;
  int64_t dropped = 0;
  int64_t failed = 0;
  bool dump_disabled = false;
};
WriteTotals& Totals() {
  static WriteTotals* const totals = new WriteTotals();
  return *totals;
}

// Big-endian whatever the host: 0x1234 is stored as 12 34.
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Copies what fits in kCapacity and returns false if the packet was cut. rtp_length still records
// the full size, so a reader of the dump can tell that bytes are missing.
bool DumpRtpPacket::Assign(const uint8_t* packet, size_t size, uint32_t offset_ms) {
  size_t n = size < kCapacity ? size : kCapacity;
  if (n) std::memcpy(data, packet, n);
  length = n;
  rtp_length = size;
  arrival_offset_ms = offset_ms;
  return n == size;
}

size_t WriteRtpDumpFileHeader(FILE* file, size_t* expected) {
  static const char kMagic[] = "#!rtpplay1.0 0.0.0.0/0\n";
  uint8_t header[DumpFileWrite::kRtpDumpHeaderSize] = {};
  // The text goes in without its terminating NUL; the rest of the header stays zero from the
  // initializer.
  std::memcpy(header, kMagic, sizeof(kMagic) - 1);
  // Start seconds, start microseconds, source address, source port and padding: all zero.
  *expected = sizeof(header);
  return fwrite(header, 1, sizeof(header), file);
}

// Writes an 8-byte header and then the payload. A whole 100-byte packet has a record length field
// of 108 and makes *expected 108. The caller detects a short write by comparing the result with
// *expected.
size_t WriteRtpDumpRecord(FILE* file, const DumpRtpPacket& packet, size_t* expected) {
  size_t length = packet.length < DumpRtpPacket::kCapacity ? packet.length : DumpRtpPacket::kCapacity;
  // The record length field is 16 bits: a record must fit in it.
  if (length > 0xffff - 8) length = 0xffff - 8;
  uint8_t header[8];
  PutBe16(header, static_cast<uint16_t>(length + 8));
  PutBe16(header + 2, static_cast<uint16_t>(packet.rtp_length & 0xffff));
  PutBe32(header + 4, packet.arrival_offset_ms);
  *expected = sizeof(header) + length;
  size_t written = fwrite(header, 1, sizeof(header), file);
  // The payload is skipped after an incomplete header, since it would then sit where a reader
  // expects header fields.
  if (written == sizeof(header) && length) written += fwrite(packet.data, 1, length, file);
  return written;
}

// Stores each sample low byte first on any host, so 0x1234 becomes 34 12. `out` must have room for
// 2 * count bytes.
void ConvertDumpSamples(const float* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t v = static_cast<uint16_t>(DumpSampleToInt16(samples[i]));
    out[2 * i] = static_cast<uint8_t>(v);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

DumpBufferQueue::~DumpBufferQueue() = default;

void DumpBufferQueue::Push(std::unique_ptr<DumpRecord> record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A full queue refuses the new record and keeps the older ones: with a limit of 2 and two
  // waiting, the third is dropped and counted. A limit of 0 means unbounded.
  if (max_size_ != 0 && static_cast<int64_t>(records_.size()) >= max_size_) {
    ++dropped_;
    return;  // `record` is freed here.
  }
  records_.push_back(std::move(record));
}

std::unique_ptr<DumpRecord> DumpBufferQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.empty()) return nullptr;
  std::unique_ptr<DumpRecord> record = std::move(records_.front());
  records_.pop_front();
  return record;
}

void DumpBufferQueue::Clear() {
  // Declared before the lock, so it is destroyed after the mutex is released and freeing many
  // records doesn't block a Push.
  std::deque<std::unique_ptr<DumpRecord>> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  gone.swap(records_);
}

size_t DumpBufferQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

void DumpBufferQueue::SetMaxSize(int64_t max_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A lower limit doesn't evict records already waiting; it only affects later pushes.
  max_size_ = max_size;
}

int64_t DumpBufferQueue::TakeDroppedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t dropped = dropped_;
  // Reset together with the read, so each drop is added to the totals once.
  dropped_ = 0;
  return dropped;
}

Thread* DumpFileWrite::DumpThread() {
  std::lock_guard<std::recursive_mutex> lock(DumpThreadMutex());
  static Thread* thread = nullptr;
  if (!thread) {
    thread = Thread::Create().release();  // Kept until the process exits.
    thread->SetName("dump_file_thread");
    thread->Start();
  }
  return thread;
}

DumpFileWrite::DumpFileWrite(int32_t kind, int64_t file_size_limit)
    : file_size_limit_(file_size_limit), kind_(kind) {}

DumpFileWrite::~DumpFileWrite() {
  // When called from another thread, this also waits for tasks posted earlier, which hold a raw
  // `this`. No other call on the object may overlap its destruction.
  RunAndWait([this] {
    Drain();
    CloseCurrentFile();
    cipher_.reset();
  });
  // Frees what Drain left behind, as happens when no path was ever set.
  queue_.Clear();
}

void DumpFileWrite::RunAndWait(std::function<void()> task) {
  Thread* thread = DumpThread();
  // Waiting here on the dump thread itself would never end, because the posted task could not
  // start.
  if (thread->IsCurrent()) {
    task();
    return;
  }
  // A posted task, not a blocking call: it runs after everything posted before it.
  Event done(false, false);
  thread->PostTask(RTC_FROM_HERE, [&task, &done] {
    task();
    done.Set();
  });
  // The task captures locals by reference, so this frame must stay alive until the event is set.
  done.Wait(Event::kForever);
}

void DumpFileWrite::SetFilePath(const std::string& path) {
  // The path is captured by value and is used the next time a file is opened; a file already open
  // keeps its name.
  DumpThread()->PostTask(RTC_FROM_HERE, [this, path] { base_path_ = path; });
}

void DumpFileWrite::SetCrypt(bool on) {
  DumpThread()->PostTask(RTC_FROM_HERE, [this, on] { encipher_ = on; });
}

void DumpFileWrite::SetMaxQueueSize(int size) {
  DumpThread()->PostTask(RTC_FROM_HERE, [this, size] { queue_.SetMaxSize(size); });
}

void DumpFileWrite::CloseFile() {
  DumpThread()->PostTask(RTC_FROM_HERE, [this] {
    // Queued records go into the current file before it closes. A record arriving later makes
    // EnsureFile open the next number.
    Drain();
    CloseCurrentFile();
  });
}

void DumpFileWrite::WriteRtpPacket(std::unique_ptr<DumpRtpPacket> packet) {
  if (!packet) return;
  queue_.Push(std::move(packet));
  // One Drain empties the whole queue, so a later one may find nothing to do.
  DumpThread()->PostTask(RTC_FROM_HERE, [this] { Drain(); });
}

void DumpFileWrite::WriteSamples(const float* samples, size_t count) {
  auto record = std::make_unique<DumpSampleRecord>();
  record->samples.reset(new float[count ? count : 1]);
  // The samples are copied before returning, so the caller may reuse its buffer at once.
  if (count) std::memcpy(record->samples.get(), samples, count * sizeof(float));
  record->count = count;
  queue_.Push(std::move(record));
  DumpThread()->PostTask(RTC_FROM_HERE, [this] { Drain(); });
}

void DumpFileWrite::setDumpDisable(bool on) {
  DumpThread()->PostTask(RTC_FROM_HERE, [on] { Totals().dump_disabled = on; });
}

// Returns the totals gathered since the last call, over all writers in the process, and resets
// them. *us_per_mib is left untouched if nothing was written, so callers should initialize it.
void DumpFileWrite::getFileWriteStat(int64_t* us_per_mib, int64_t* dropped, int64_t* failed) {
  auto read = [us_per_mib, dropped, failed] {
    WriteTotals& totals = Totals();
    // Microseconds per 1048576 bytes: 3000 us for 2097152 bytes gives 1500.
    if (totals.bytes > 0 && us_per_mib) *us_per_mib = totals.write_us * 1048576 / totals.bytes;
    if (dropped) *dropped = totals.dropped;
    if (failed) *failed = totals.failed;
    totals.write_us = totals.bytes = totals.dropped = totals.failed = 0;
  };
  Thread* thread = DumpThread();
  if (thread->IsCurrent()) {
    read();
    return;
  }
  Event done(false, false);
  thread->PostTask(RTC_FROM_HERE, [&read, &done] {
    read();
    done.Set();
  });
  done.Wait(Event::kForever);
}

void DumpFileWrite::Drain() {
  if (Totals().dump_disabled) {
    queue_.Clear();
    return;
  }
  // Without a path the records stay queued. Setting one doesn't write them by itself; the next
  // Drain does.
  if (base_path_.empty()) return;
  while (std::unique_ptr<DumpRecord> record = queue_.Pop()) {
    Totals().dropped += queue_.TakeDroppedCount();
    if (kind_ != kRtpDump && kind_ != kSampleStream) continue;  // Freed unwritten.
    // A record whose file can't be opened is lost and counts as one failure. The next record tries
    // to open the file again.
    if (!EnsureFile()) {
      ++Totals().failed;
      continue;
    }
    // Timing starts after the file is open, so it covers conversion, enciphering and writing but
    // not fopen.
    const int64_t start_us = TimeMicros();
    size_t expected = 0, written = 0;
    if (kind_ == kRtpDump) {
      auto* packet = dynamic_cast<DumpRtpPacket*>(record.get());
      if (!packet) continue;
      written = WriteRtp(*packet, &expected);
    } else {
      auto* samples = dynamic_cast<DumpSampleRecord*>(record.get());
      if (!samples) continue;
      written = WriteSampleRecord(*samples, &expected);
    }
    WriteTotals& totals = Totals();
    totals.write_us += TimeMicros() - start_us;
    // Only what reached the file counts as written; a short or failed write is a failure.
    file_bytes_ += static_cast<int64_t>(written);
    totals.bytes += static_cast<int64_t>(written);
    if (written != expected) ++totals.failed;
  }
}

bool DumpFileWrite::EnsureFile() {
  // The size is checked before a write, not after, so a file can pass the limit by its last
  // record: at 990 bytes with a limit of 1000, a 108-byte record still goes in and the next one
  // starts a new file.
  if (file_ && file_bytes_ < file_size_limit_) return true;
  CloseCurrentFile();
  std::string name = base_path_ + "_" + std::to_string(file_index_);
  // Mode "wb" empties an existing file of the same name.
  file_ = fopen(name.c_str(), "wb");
  if (!file_) {
    // Logs once per run of failures, since every queued record retries the open; a successful open
    // re-arms the message.
    if (!open_failure_reported_) {
      // Saved first, because logging may itself change errno.
      int error = errno;
      RTC_LOG(LS_ERROR) << "DumpFileWrite cannot open " << name << " errno " << error;
      open_failure_reported_ = true;
    }
    return false;
  }
  open_failure_reported_ = false;
  file_bytes_ = 0;
  header_written_ = false;
  // Advances only after a successful open, so a failed attempt leaves no gap in the numbering.
  ++file_index_;
  // Every file starts its own cipher chain from the dump IV, so each one deciphers on its own.
  cipher_.reset();
  return true;
}

void DumpFileWrite::CloseCurrentFile() {
  if (!file_) return;
  // Buffered bytes that cannot be flushed are lost: a failed write as well.
  if (fclose(file_) != 0) ++Totals().failed;
  file_ = nullptr;
}

size_t DumpFileWrite::WriteRtp(const DumpRtpPacket& packet, size_t* expected) {
  size_t written = 0;
  *expected = 0;
  // The file header is written with the first packet, and its bytes count in both written and
  // *expected.
  if (!header_written_) {
    size_t header_expected = 0;
    size_t header_written = WriteRtpDumpFileHeader(file_, &header_expected);
    written += header_written;
    *expected += header_expected;
    // A header that did not make it whole is not retried into the middle of the file.
    header_written_ = true;
    if (header_written != header_expected) return written;
  }
  size_t record_expected = 0;
  written += WriteRtpDumpRecord(file_, packet, &record_expected);
  *expected += record_expected;
  return written;
}

size_t DumpFileWrite::WriteSampleRecord(const DumpSampleRecord& record, size_t* expected) {
  size_t bytes = record.count * 2;
  *expected = bytes;
  // Nothing expected and nothing written, so an empty record isn't counted as a failure.
  if (bytes == 0) return 0;
  std::vector<uint8_t> pcm(bytes);
  ConvertDumpSamples(record.samples.get(), record.count, pcm.data());
  if (encipher_) {
    // Created at the first enciphered record of a file and kept for its later ones.
    if (!cipher_) {
      DumpCipherKey key = GetDumpCipherKey();
      cipher_ = std::make_unique<Aes128Context>();
      cipher_->Init(key.key, key.iv);
    }
    cipher_->CbcEncrypt(pcm.data(), pcm.size());
  }
  return fwrite(pcm.data(), 1, pcm.size(), file_);
}

void RtpDumpRecorder::Record(const uint8_t* packet, size_t size, int64_t now_ms) {
  if (!writer_) {
    RTC_LOG(LS_INFO) << "new DumpFileWrite file:" << path_;
    writer_ = std::make_unique<DumpFileWrite>(DumpFileWrite::kRtpDump);
    writer_->SetFilePath(path_);
    // The first packet sets the time base and gets offset 0. With a start of 5000, a packet at
    // 5250 gets 250.
    start_ms_ = now_ms;
  }
  auto record = std::make_unique<DumpRtpPacket>();
  record->Assign(packet, size, static_cast<uint32_t>(now_ms - start_ms_));
  writer_->WriteRtpPacket(std::move(record));
}

}  // namespace rtc
