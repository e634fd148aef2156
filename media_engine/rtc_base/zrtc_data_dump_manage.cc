/*
 * Collects RTP packets and PCM audio in memory and writes them to one file per name when the dump
 * ends. Callers on other threads hand over records, which AddRecord posts to a single dump thread;
 * items, file prefix and callbacks are touched there, so they need no lock. The enabled flag and a
 * generation number, changed under enable_mutex_, tie records and timers to the dump they belong
 * to. Ending a dump writes the items, reports the file names and then frees everything. Packet
 * loss text is gathered separately under its own mutex.
 */
#include "rtc_base/zrtc_data_dump_manage.h"

#include <cstring>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/thread.h"

namespace rtc {

ZRtcDataDumpItem::ZRtcDataDumpItem(int32_t kind, std::string file_name)
    : file_name_(std::move(file_name)), kind_(kind) {}

ZRtcDataDumpItem::~ZRtcDataDumpItem() {
  // The file is opened at the first written record, so it may still be null here, which fclose
  // does not accept.
  if (file_) fclose(file_);
}

void ZRtcDataDumpItem::Add(std::unique_ptr<DumpRecord> record) {
  // Once full, the item drops new records and keeps the oldest ones.
  if (records_.size() < kMaxRecords) records_.push_back(std::move(record));
}

// Each record leaves the queue before it is written, so memory shrinks along the way and a failed
// record is not retried. The result is false if an open failed or no file exists.
bool ZRtcDataDumpItem::WriteAll() {
  bool opened = true;
  while (!records_.empty()) {
    std::unique_ptr<DumpRecord> record = std::move(records_.front());
    records_.pop_front();
    if (!WriteRecord(record.get())) opened = false;
  }
  // The file stays open until the item is destroyed, but its name is reported before that;
  // flushing lets a reader of the list find the data.
  if (file_) fflush(file_);
  return opened && file_ != nullptr;
}

bool ZRtcDataDumpItem::WriteRecord(DumpRecord* record) {
  if (!file_) {
    file_ = fopen(file_name_.c_str(), "wb");
    if (!file_) return false;  // This record is skipped; the next one tries again.
  }
  size_t expected = 0;
  if (kind_ == kRtpPackets) {
    auto* packet = dynamic_cast<DumpRtpPacket*>(record);
    // A record of the wrong type is skipped. The result still says true, because false is kept for
    // a file that could not be opened.
    if (!packet) return true;
    if (!header_written_) {
      WriteRtpDumpFileHeader(file_, &expected);
      header_written_ = true;
    }
    WriteRtpDumpRecord(file_, *packet, &expected);
    return true;
  }
  std::vector<uint8_t> bytes;
  if (kind_ == kFloatSamples) {
    auto* pcm = dynamic_cast<DumpPCMPacket*>(record);
    if (!pcm || pcm->count == 0) return true;
    // Each float sample becomes two bytes: 480 samples fill 960 bytes.
    bytes.resize(pcm->count * 2);
    ConvertDumpSamples(pcm->samples.get(), pcm->count, bytes.data());
  } else if (kind_ == kPcmBytes) {
    auto* data = dynamic_cast<DumpPCMData*>(record);
    if (!data || data->size == 0) return true;
    bytes.assign(data->data.get(), data->data.get() + data->size);
  } else {
    return true;
  }
  if (encipher_) {
    // Set up once per item and reused for its later records; a new Init for each record would
    // start again from the same iv.
    if (!cipher_) {
      DumpCipherKey key = GetDumpCipherKey();
      cipher_ = std::make_unique<Aes128Context>();
      cipher_->Init(key.key, key.iv);
    }
    cipher_->CbcEncrypt(bytes.data(), bytes.size());
  }
  fwrite(bytes.data(), 1, bytes.size(), file_);
  return true;
}

ZRtcDataDumpManage* ZRtcDataDumpManage::Instance() {
  // Neither the mutex nor the instance is ever destroyed, so callers that run late in process
  // shutdown still find both.
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  std::lock_guard<std::recursive_mutex> lock(*mutex);
  static ZRtcDataDumpManage* instance = nullptr;
  if (!instance) instance = new ZRtcDataDumpManage();
  return instance;
}

ZRtcDataDumpManage::ZRtcDataDumpManage() : thread_(Thread::Create()) {
  thread_->SetName("ZRtcDataDumpThread");
  thread_->Start();
}

ZRtcDataDumpManage::~ZRtcDataDumpManage() {
  // The tasks capture this, so the pending timer is cancelled and the thread stopped before any
  // member goes away.
  invoker_.Clear();
  thread_->Stop();
}

void ZRtcDataDumpManage::setAudioDumpEnable(bool enable, int seconds) {
  // Passing false does nothing; a dump ends through its timer, writeAllDumpToFile() or
  // releaseAll(). A call during a running dump does not extend it.
  if (!enable) return;
  std::lock_guard<std::mutex> lock(enable_mutex_);
  if (enabled_.load()) return;
  if (seconds < kMinDumpSeconds) seconds = kMinDumpSeconds;
  if (seconds > kMaxDumpSeconds) seconds = kMaxDumpSeconds;
  // Raised before the flag is set, so a writer that finds the dump on tags its record with the new
  // number. If the number goes from 4 to 5, the timer carries 5; ending the dump early makes it 6,
  // and the late timer is ignored.
  const uint64_t generation = generation_.fetch_add(1) + 1;
  enabled_.store(true, std::memory_order_release);
  RTC_LOG(LS_INFO) << "ZRtcDataDumpManage timed dump for " << seconds << " s";
  invoker_.AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, thread_.get(), [this, generation] { EndTimedDump(generation); },
      static_cast<uint32_t>(seconds * 1000));
}

void ZRtcDataDumpManage::EndTimedDump(uint64_t generation) {
  // A timer of a dump that was released (or ended) early must not end a later one.
  if (generation_.load() != generation) return;
  writeAllDumpToFile();
}

void ZRtcDataDumpManage::AddRecord(const std::string& name, int32_t kind, std::unique_ptr<DumpRecord> record) {
  if (!isDumpEnabled()) return;
  const uint64_t generation = generation_.load();
  // The record goes into the task; it is freed with the task if the task never runs.
  auto shared = std::make_shared<std::unique_ptr<DumpRecord>>(std::move(record));
  thread_->PostTask(RTC_FROM_HERE, [this, name, kind, generation, shared] {
    // Posted before the dump ended or was released: dropped, so no item outlives its dump.
    if (!isDumpEnabled() || generation_.load() != generation) return;
    auto it = items_.find(name);
    if (it == items_.end()) {
      // With prefix "a" and name "mix", PCM goes to "a_mix.pcms". The prefix is fixed when the
      // item is made; a later change affects only items created after it.
      std::string file = file_name_prefix_ + "_" + name + (kind == ZRtcDataDumpItem::kRtpPackets ? ".rtp" : ".pcms");
      it = items_.emplace(name, std::make_unique<ZRtcDataDumpItem>(kind, std::move(file))).first;
    }
    // The first record of a name fixes its kind; another kind would be written by the wrong rule.
    if (it->second->kind() != kind) return;
    it->second->Add(std::move(*shared));
  });
}

void ZRtcDataDumpManage::writeRtpPacket(const std::string& name, std::unique_ptr<DumpRtpPacket> packet) {
  if (packet) AddRecord(name, ZRtcDataDumpItem::kRtpPackets, std::move(packet));
}

void ZRtcDataDumpManage::writePCMPacket(const std::string& name, std::unique_ptr<DumpPCMPacket> packet) {
  if (packet) AddRecord(name, ZRtcDataDumpItem::kFloatSamples, std::move(packet));
}

void ZRtcDataDumpManage::writePCMPacket(const std::string& name, const float* samples, size_t count) {
  if (!isDumpEnabled() || !samples) return;
  auto packet = std::make_unique<DumpPCMPacket>();
  // The samples are copied because the record is used later on the dump thread, when the caller's
  // buffer may have changed. A count of 0 still allocates one element, and WriteRecord skips the
  // record.
  packet->samples.reset(new float[count ? count : 1]);
  if (count) std::memcpy(packet->samples.get(), samples, count * sizeof(float));
  packet->count = count;
  writePCMPacket(name, std::move(packet));
}

void ZRtcDataDumpManage::writePCMData(const std::string& name, std::unique_ptr<DumpPCMData> data) {
  if (data) AddRecord(name, ZRtcDataDumpItem::kPcmBytes, std::move(data));
}

void ZRtcDataDumpManage::writePCMData(const std::string& name, const void* bytes, size_t size) {
  if (!isDumpEnabled() || !bytes) return;
  auto data = std::make_unique<DumpPCMData>();
  data->data.reset(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(data->data.get(), bytes, size);
  data->size = size;
  writePCMData(name, std::move(data));
}

void ZRtcDataDumpManage::writeAllDumpToFile() {
  {
    std::lock_guard<std::mutex> lock(enable_mutex_);
    // Checked and cleared under the lock, so when the timer and a caller end the same dump
    // together, one of them posts the writing.
    if (!enabled_.load()) return;
    enabled_.store(false, std::memory_order_release);
    // Records whose tasks have not run by now carry the old number and are dropped, so the files
    // hold what had reached the items.
    generation_.fetch_add(1);
  }
  thread_->PostTask(RTC_FROM_HERE, [this] { WriteItemsAndRelease(); });
}

void ZRtcDataDumpManage::WriteItemsAndRelease() {
  std::vector<std::string> files;
  bool open_failure_reported = false;
  for (auto& entry : items_) {
    ZRtcDataDumpItem* item = entry.second.get();
    // Logs the first failure alone, to avoid a line per file; the names of failed files are still
    // passed to the callback.
    if (!item->WriteAll() && !open_failure_reported) {
      RTC_LOG(LS_ERROR) << "ZRtcDataDumpManage cannot write " << item->file_name();
      open_failure_reported = true;
    }
    files.push_back(item->file_name());
  }
  if (file_list_callback_) file_list_callback_(files);
  releaseAll();
}

void ZRtcDataDumpManage::releaseAll() {
  {
    // Anything not yet written is discarded. Clearing the items is posted, so it runs after tasks
    // already queued, and those add nothing because their generation is outdated.
    std::lock_guard<std::mutex> lock(enable_mutex_);
    enabled_.store(false, std::memory_order_release);
    generation_.fetch_add(1);
    // The end timer of the released dump goes with it.
    invoker_.Clear();
  }
  thread_->PostTask(RTC_FROM_HERE, [this] { DestroyItems(); });
}

void ZRtcDataDumpManage::DestroyItems() { items_.clear(); }

void ZRtcDataDumpManage::setFileNamePrefix(const std::string& prefix) {
  // Set on the dump thread, in order with the records: a prefix set before a record is posted from
  // the same thread applies to that record's new item.
  thread_->PostTask(RTC_FROM_HERE, [this, prefix] { file_name_prefix_ = prefix; });
}

void ZRtcDataDumpManage::setDumpFileListCallback(DumpFileListCallback callback) {
  auto shared = std::make_shared<DumpFileListCallback>(std::move(callback));
  thread_->PostTask(RTC_FROM_HERE, [this, shared] { file_list_callback_ = std::move(*shared); });
}

void ZRtcDataDumpManage::setRtpLostInfoCallback(RtpLostInfoCallback callback) {
  auto shared = std::make_shared<RtpLostInfoCallback>(std::move(callback));
  thread_->PostTask(RTC_FROM_HERE, [this, shared] { lost_info_callback_ = std::move(*shared); });
}

void ZRtcDataDumpManage::calcRtpLoss(uint32_t ssrc, uint16_t seq, int64_t ms) {
  std::string full;
  {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    std::string& record = loss_records_[ssrc];
    // Appends "ms:seq,", for example "1000:7,". Text shorter than kLossRecordChars stays here
    // until more entries arrive or clearRtpLossRecords() drops it.
    record += std::to_string(ms);
    record += ':';
    record += std::to_string(seq);
    record += ',';
    if (record.size() < kLossRecordChars) return;
    // Takes the text out and leaves an empty record for the next round. The callback then runs on
    // the dump thread without loss_mutex_, so it cannot hold up threads that record losses.
    full.swap(record);
  }
  auto text = std::make_shared<std::string>(std::move(full));
  thread_->PostTask(RTC_FROM_HERE, [this, ssrc, text] {
    if (lost_info_callback_) lost_info_callback_(ssrc, *text);
  });
}

void ZRtcDataDumpManage::clearRtpLossRecords() {
  std::lock_guard<std::mutex> lock(loss_mutex_);
  loss_records_.clear();
}

std::string ZRtcDataDumpManage::getTimedFileNamePrefix(const std::string& text) {
  // Only builds the text; a prefix takes effect through setFileNamePrefix().
  return GetDumpTimeStamp() + "_" + text;
}

}  // namespace rtc
