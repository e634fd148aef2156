// Arbitrary bytes as a WAV file played by the WAV playing source (through an in-memory file): the header
// checks, the data-size cut and the reads must never run past what the bytes hold, and whatever the file
// says, every block comes out as 10 ms of stereo at the asked rate.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/audio/audio_frame.h"
#include "audio/wav_file_playing_source.h"
#include "common_audio/wav_file.h"

using namespace webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("wav", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  if (std::unique_ptr<WavReader> reader = WavReader::Open(path)) {
    if (reader->num_samples() * WavReader::kBytesPerSample > size) std::abort();
    int16_t buffer[997];
    size_t total = 0;
    while (size_t got = reader->ReadSamples(997, buffer)) total += got;
    if (total > reader->num_samples()) std::abort();
  }

  WavFilePlayingSource source;
  int calls = 0;
  int last = 1;
  source.startPlay(path, [&](int code) {
    ++calls;
    last = code;
  });
  AudioFrame frame;
  const int rates[] = {48000, 16000, 44100};
  for (int i = 0; i < 400 && source.IsPlaying(); ++i) {
    const int rate = rates[i % 3];
    const AudioMixer::Source::AudioFrameInfo info = source.GetAudioFrameWithInfo(rate, &frame);
    if (frame.num_channels() != 2 || frame.samples_per_channel() != static_cast<size_t>(rate / 100)) std::abort();
    if (info == AudioMixer::Source::AudioFrameInfo::kMuted && calls == 1) break;
  }
  if (calls > 1 || (calls == 1 && last != 0 && source.IsPlaying())) std::abort();
  source.stopPlay();
  close(fd);
  return 0;
}
