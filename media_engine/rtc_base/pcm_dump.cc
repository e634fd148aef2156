/*
 * Names the engine's dump files and appends PCM to them in enciphered form. Samples, frames and
 * floats all end up in Write, which opens the file on its first successful call, enciphers a copy
 * of the block and appends it. The cipher context is set up once per writer and carries on from
 * block to block, so a file deciphers as one chain in write order. Closing drops that context, and
 * its absence marks the writer as finished.
 */
#include "rtc_base/pcm_dump.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/time_utils.h"

std::string GetDumpDirectory() { return getAppFilesDir() + "/dump_data"; }

std::string FormatDumpTimeStamp(int64_t utc_micros) {
  time_t secs = static_cast<time_t>(utc_micros / rtc::kNumMicrosecsPerSec);
  int64_t micros = utc_micros % rtc::kNumMicrosecsPerSec;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
  // microsecond gives second 0 and -1, turned here into second -1 and 999999.
  if (micros < 0) {
    micros += rtc::kNumMicrosecsPerSec;
    --secs;
  }
  struct tm local = {};
  localtime_r(&secs, &local);
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros / 1000));
  for (char* p = text; *p; ++p) {
    if (*p == ' ' || *p == ':' || *p == '.') *p = '-';
  }
  return text;
}

std::string GetDumpTimeStamp() { return FormatDumpTimeStamp(rtc::TimeUTCMicros()); }

namespace {
std::string DumpPathPrefix() {
  return GetDumpDirectory() + "/dump_" + GetDumpTimeStamp() + "_" + std::to_string(rtc::CreateRandomId()) + "_";
}
}  // namespace

std::string GetDumpFilePathBySsrc(uint32_t ssrc) { return DumpPathPrefix() + "ssrc" + std::to_string(ssrc); }

std::string GetDumpFilePathByName(const std::string& name) { return DumpPathPrefix() + name; }

namespace rtc {
namespace {
std::atomic<bool> local_media_dumps_allowed{false};
}  // namespace

void SetLocalMediaDumpsAllowed(bool allowed) { local_media_dumps_allowed.store(allowed); }
bool LocalMediaDumpsAllowed() { return local_media_dumps_allowed.load(); }

int16_t DumpSampleToInt16(float sample) {
  // NaN has no place in the range; it is written as silence.
  if (std::isnan(sample)) return 0;
  float v = sample > 32767.f ? 32767.f : (sample < -32768.f ? -32768.f : sample);
  // The cast below drops the fraction, so half is added away from zero first: -1.5 becomes -2.0
  // and 2.4 becomes 2.9, giving -2 and 2.
  v += v < 0 ? -0.5f : 0.5f;
  if (v > 32767.f) v = 32767.f;
  if (v < -32768.f) v = -32768.f;
  return static_cast<int16_t>(v);
}
}  // namespace rtc

PcmDumpWriter::PcmDumpWriter() : cipher_(std::make_unique<rtc::Aes128Context>()) {
  rtc::DumpCipherKey key = rtc::GetDumpCipherKey();
  cipher_->Init(key.key, key.iv);
}

PcmDumpWriter::~PcmDumpWriter() { Close(); }

void PcmDumpWriter::Write(const char* name, const void* data, size_t size, bool full_path) {
  if (!cipher_) return;  // Closed.
  if (!file_) {
    std::string path = full_path ? std::string(name ? name : "")
                                 : DumpPathPrefix() + (name ? name : "") + ".pcm";
    path += "s";
    file_ = fopen(path.c_str(), "ab");
    if (!file_) {
      // Saved first, since building the log line may change errno.
      int error = errno;
      RTC_LOG(LS_ERROR) << path << " Open Dump File failed " << error;
      return;
    }
    path_ = path;
    RTC_LOG(LS_INFO) << path << " Open Success";
  }
  // An empty block still opens the file but adds nothing to the cipher chain.
  if (size == 0) return;
  // Enciphering works in place, so a copy keeps the caller's audio unchanged.
  std::vector<uint8_t> copy(size);
  EncryptTo(data, size, copy.data());
  if (fwrite(copy.data(), 1, size, file_) != size) ++failed_writes_;
}

void PcmDumpWriter::WriteSamples(const char* name, const int16_t* samples, size_t count, bool full_path) {
  Write(name, samples, count * sizeof(int16_t), full_path);
}

void PcmDumpWriter::WriteFrame(const char* name, const webrtc::AudioFrame& frame, bool full_path) {
  WriteSamples(name, frame.data(), frame.samples(), full_path);
}

void PcmDumpWriter::WriteFloatSamples(const char* name, const float* samples, size_t count, bool full_path) {
  int16_t block[kFloatBlockSamples];
  // 5000 samples go out as 2048, 2048 and 904; with none, Write is not called and no file is
  // opened.
  for (size_t done = 0; done < count;) {
    size_t n = count - done < kFloatBlockSamples ? count - done : kFloatBlockSamples;
    for (size_t i = 0; i < n; ++i) block[i] = rtc::DumpSampleToInt16(samples[done + i]);
    Write(name, block, n * sizeof(int16_t), full_path);
    done += n;
  }
}

void PcmDumpWriter::EncryptTo(const void* src, size_t len, void* dst) {
  std::memcpy(dst, src, len);
  if (cipher_) cipher_->CbcEncrypt(static_cast<uint8_t*>(dst), len);
}

void PcmDumpWriter::Close() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  // From here on Write returns at once; path_ and failed_writes_ stay readable.
  cipher_.reset();
}
