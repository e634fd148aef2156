// Timed in-memory audio dumps and per-SSRC RTP loss records.
//
// While a timed dump is on, producers hand over RTP packets and PCM blocks under a name; they are kept in
// memory per name and, when the dump's time is up, every item is written to its own file in one go, the list
// of files is reported and the items are forgotten. Everything but the producers' flag check and the loss
// records runs on the manager's thread, "ZRtcDataDumpThread".
#ifndef RTC_BASE_ZRTC_DATA_DUMP_MANAGE_H_
#define RTC_BASE_ZRTC_DATA_DUMP_MANAGE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_base/aes128.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/dump_file_write.h"

namespace rtc {

class Thread;

// Float samples in the 16-bit range.
struct DumpPCMPacket : DumpRecord {
  std::unique_ptr<float[]> samples;
  size_t count = 0;
};

// 16-bit PCM bytes as produced.
struct DumpPCMData : DumpRecord {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

class ZRtcDataDumpItem {
 public:
  enum Kind : int32_t { kFloatSamples = 0, kPcmBytes = 1, kRtpPackets = 2 };
  static constexpr size_t kMaxRecords = 100000;

  ZRtcDataDumpItem(int32_t kind, std::string file_name);
  virtual ~ZRtcDataDumpItem();

  int32_t kind() const { return kind_; }
  const std::string& file_name() const { return file_name_; }
  size_t size() const { return records_.size(); }
  // Keeps the record when the item holds fewer than kMaxRecords, else frees it.
  void Add(std::unique_ptr<DumpRecord> record);
  // Writes every record in order and flushes. Returns false when the file could not be opened.
  bool WriteAll();

 private:
  bool WriteRecord(DumpRecord* record);

  std::deque<std::unique_ptr<DumpRecord>> records_;
  FILE* file_ = nullptr;
  std::unique_ptr<Aes128Context> cipher_;
  const std::string file_name_;
  const int32_t kind_;
  const bool encipher_ = true;
  bool header_written_ = false;
};

class ZRtcDataDumpManage {
 public:
  static constexpr int kMinDumpSeconds = 10;
  static constexpr int kMaxDumpSeconds = 300;
  static constexpr size_t kLossRecordChars = 40000;

  using DumpFileListCallback = std::function<void(const std::vector<std::string>& files)>;
  using RtpLostInfoCallback = std::function<void(uint32_t ssrc, const std::string& text)>;

  static ZRtcDataDumpManage* Instance();

  // Instance() is the way in; tests construct their own.
  ZRtcDataDumpManage();
  ~ZRtcDataDumpManage();
  ZRtcDataDumpManage(const ZRtcDataDumpManage&) = delete;
  ZRtcDataDumpManage& operator=(const ZRtcDataDumpManage&) = delete;

  // Starts a timed dump of `seconds`, clamped to 10..300. Does nothing when `enable` is false or a dump is on.
  void setAudioDumpEnable(bool enable, int seconds);
  bool isDumpEnabled() const { return enabled_.load(std::memory_order_acquire); }

  // While the dump is on the record is added to the name's item on the manager thread; otherwise freed.
  void writeRtpPacket(const std::string& name, std::unique_ptr<DumpRtpPacket> packet);
  void writePCMPacket(const std::string& name, std::unique_ptr<DumpPCMPacket> packet);
  void writePCMPacket(const std::string& name, const float* samples, size_t count);
  void writePCMData(const std::string& name, std::unique_ptr<DumpPCMData> data);
  void writePCMData(const std::string& name, const void* bytes, size_t size);

  // Ends the timed dump now: writes every item, reports the file list and releases everything.
  void writeAllDumpToFile();
  // Ends the dump without writing: clears the flag at once, destroys the items on the manager thread.
  void releaseAll();

  void setFileNamePrefix(const std::string& prefix);
  void setDumpFileListCallback(DumpFileListCallback callback);
  void setRtpLostInfoCallback(RtpLostInfoCallback callback);

  void calcRtpLoss(uint32_t ssrc, uint16_t seq, int64_t ms);
  void clearRtpLossRecords();

  // The dump time stamp, "_", then `text`.
  static std::string getTimedFileNamePrefix(const std::string& text);

  Thread* thread() const { return thread_.get(); }

 private:
  void AddRecord(const std::string& name, int32_t kind, std::unique_ptr<DumpRecord> record);
  void EndTimedDump(uint64_t generation);
  void WriteItemsAndRelease();
  void DestroyItems();

  // Touched only on the manager thread.
  std::unordered_map<std::string, std::unique_ptr<ZRtcDataDumpItem>> items_;
  std::string file_name_prefix_;
  DumpFileListCallback file_list_callback_;
  RtpLostInfoCallback lost_info_callback_;

  std::atomic<bool> enabled_{false};
  // Names one run of the dump: records and the end timer of an earlier run are ignored once it moved on.
  std::atomic<uint64_t> generation_{0};
  std::mutex enable_mutex_;

  std::mutex loss_mutex_;
  std::unordered_map<uint32_t, std::string> loss_records_;

  std::unique_ptr<Thread> thread_;
  AsyncInvoker invoker_;
};

}  // namespace rtc

#endif  // RTC_BASE_ZRTC_DATA_DUMP_MANAGE_H_
