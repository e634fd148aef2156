// Reader of 16-bit PCM WAV files: the header is checked when the file opens, and samples come from the data
// chunk only, never beyond what its size and the file hold.
// One owner at a time; no lock.
#ifndef COMMON_AUDIO_WAV_FILE_H_
#define COMMON_AUDIO_WAV_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace webrtc {

// What a WAV header describes. `format` is the format tag (1 PCM, 3 float; an extensible header reports the
// tag of its sub-format).
struct WavFormat {
  int format = 0;
  int sample_rate = 0;
  size_t num_channels = 0;
  size_t bytes_per_sample = 0;
  // Whole samples (all channels counted) the data chunk holds.
  size_t num_samples = 0;
};

// Reads the RIFF/WAVE header from the file's start up to the first byte of the data chunk. False (logged
// "ReadWavHeader error") when there is no RIFF/WAVE header, no "fmt " chunk before the data, no data chunk,
// or the figures contradict each other (a zero rate or channel count, a block size that is not channels x
// bytes per sample). A data size beyond the end of the file is cut to what the file holds.
bool ReadWavHeader(FILE* file, WavFormat* format);

class WavReader {
 public:
  static constexpr int kWavFormatPcm = 1;
  static constexpr size_t kBytesPerSample = 2;

  // Null when the file cannot be opened ("Invalid file. Could not create file handle for wav file.") or
  // is not 16-bit PCM (logged as above, "kWavFormat != format" or "kBytesPerSample != bytes_per_sample").
  static std::unique_ptr<WavReader> Open(const std::string& path);
  // The same over an open file positioned at its start; takes it (closed also on failure).
  static std::unique_ptr<WavReader> FromFile(FILE* file);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  int sample_rate() const { return format_.sample_rate; }
  size_t num_channels() const { return format_.num_channels; }
  size_t num_samples() const { return format_.num_samples; }

  // Up to `count` interleaved samples into `samples`; returns how many came (fewer at the end of the data
  // or of the file).
  size_t ReadSamples(size_t count, int16_t* samples);

 private:
  WavReader(FILE* file, const WavFormat& format);

  FILE* const file_;
  const WavFormat format_;
  size_t remaining_samples_;
};

}  // namespace webrtc

#endif  // COMMON_AUDIO_WAV_FILE_H_
