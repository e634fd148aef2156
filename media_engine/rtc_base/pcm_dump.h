// Dump file names of the media engine and the enciphered PCM dump writer.
//
// Every dump file lies in "dump_data" under the application files directory and is named "dump_", a local
// time stamp, "_", a random number and "_" with a suffix naming the stream, so files of different calls and
// streams never collide.
#ifndef RTC_BASE_PCM_DUMP_H_
#define RTC_BASE_PCM_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "api/audio/audio_frame.h"

#include "rtc_base/aes128.h"

// getAppFilesDir() + "/dump_data".
std::string GetDumpDirectory();
// "2024-03-05-14-07-09-042" for the local time of `utc_micros` (microseconds since the epoch).
std::string FormatDumpTimeStamp(int64_t utc_micros);
// The same for the current wall-clock time.
std::string GetDumpTimeStamp();
// <dump dir>/dump_<time stamp>_<random>_ssrc<ssrc>; a new time stamp and random number per call.
std::string GetDumpFilePathBySsrc(uint32_t ssrc);
// <dump dir>/dump_<time stamp>_<random>_<name>.
std::string GetDumpFilePathByName(const std::string& name);

namespace rtc {
// The local setting under which dumps that record the user (the microphone's input dump) may be written.
// It is set in the process by the application or a developer's build, never from configuration the
// service can push; off by default. Such a dump's own switch takes effect only while this is on.
void SetLocalMediaDumpsAllowed(bool allowed);
bool LocalMediaDumpsAllowed();

// Float samples in the 16-bit range to 16-bit integers: clamped, then rounded half away from zero.
int16_t DumpSampleToInt16(float sample);
}  // namespace rtc

// Appends enciphered 16-bit PCM to one file. Belongs to one component and its audio thread; no lock.
class PcmDumpWriter {
 public:
  static constexpr size_t kFloatBlockSamples = 2048;

  PcmDumpWriter();
  ~PcmDumpWriter();
  PcmDumpWriter(const PcmDumpWriter&) = delete;
  PcmDumpWriter& operator=(const PcmDumpWriter&) = delete;

  // The first successful call opens the file (for appending): `name` itself when `full_path`, otherwise
  // <dump dir>/dump_<time stamp>_<random>_<name>.pcm; an "s" is appended in both cases. A failed open is
  // logged and costs this block; the next call tries again with a fresh name.
  void Write(const char* name, const void* data, size_t size, bool full_path);
  void WriteSamples(const char* name, const int16_t* samples, size_t count, bool full_path);
  // The frame's interleaved samples: samples per channel x channels x 2 bytes (silence when muted).
  void WriteFrame(const char* name, const webrtc::AudioFrame& frame, bool full_path);
  // Converts in blocks of at most kFloatBlockSamples and writes each block.
  void WriteFloatSamples(const char* name, const float* samples, size_t count, bool full_path);
  // Copies `len` bytes to `dst` and CBC-enciphers the copy with this writer's context.
  void EncryptTo(const void* src, size_t len, void* dst);
  // Closes the file and frees the cipher context; the last call on a writer.
  void Close();

  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // Blocks whose write to the file failed or fell short.
  int64_t failed_writes() const { return failed_writes_; }

 private:
  FILE* file_ = nullptr;
  std::unique_ptr<rtc::Aes128Context> cipher_;
  std::string path_;
  int64_t failed_writes_ = 0;
};

#endif  // RTC_BASE_PCM_DUMP_H_
