// Shared by the codec tests and benchmarks: a moving test pattern, PSNR, callbacks that keep what the
// codecs hand out, Annex-B/IVF files and running ffmpeg.
#ifndef MODULES_VIDEO_CODING_CODECS_TEST_VIDEO_CODEC_TEST_SUPPORT_H_
#define MODULES_VIDEO_CODING_CODECS_TEST_VIDEO_CODEC_TEST_SUPPORT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace webrtc {
namespace test {

// Frame `index` of a smooth pattern drifting across the picture, with a bright box moving 4 pixels a frame.
rtc::scoped_refptr<I420Buffer> MovingPattern(int width, int height, int index);
VideoFrame PatternFrame(int width, int height, int index, int fps);
// Frames 0..count-1 of the pattern (benchmarks feed the same frames every run).
std::vector<VideoFrame> PatternFrames(int width, int height, int count, int fps);

// Peak signal-to-noise ratio over all three planes, dB (capped at 99 for identical pictures).
double Psnr(const I420BufferInterface& a, const I420BufferInterface& b);

VideoCodec CodecSettings(VideoCodecType type, int width, int height, int start_kbps, int fps);
VideoEncoder::Settings EncoderSettings(size_t max_payload_size = 1200);
VideoEncoder::RateControlParameters Rates(uint32_t kbps, double fps);

// Frames a test hands a codec that works on its own thread wait until at most this many have no output yet,
// as a camera or a network paces them: well inside a hardware codec's input buffers and backlog.
constexpr size_t kMaxFramesInFlight = 4;

// A hardware encoder whose codec has no input buffer free yet (its thread, slow on a loaded machine, has not
// offered one) answers NO_OUTPUT and keeps nothing: the same frame is offered again a little later, for up to 2 s.
int32_t EncodeWhenTaken(VideoEncoder* encoder, const VideoFrame& frame,
                        const std::vector<VideoFrameType>* types = nullptr);

class EncodedCollector : public EncodedImageCallback {
 public:
  struct Frame {
    EncodedImage image;
    CodecSpecificInfo info;
    // Offsets and lengths of the NAL units (H.264).
    std::vector<std::pair<size_t, size_t>> fragments;
  };
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override;
  void OnDroppedFrame(DropReason reason) override;
  // Hardware encoders hand out frames on their own thread: true once `count` frames are here (real time,
  // bounded). Read `frames` only after it, when no more are on their way.
  bool WaitForFrames(size_t count, int timeout_ms = 10000);

  std::vector<Frame> frames;
  std::atomic<int> dropped{0};

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
};

class DecodedCollector : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override;
  void Decoded(VideoFrame& frame, std::optional<int32_t> decode_time_ms, std::optional<uint8_t> qp) override;
  // As EncodedCollector::WaitForFrames, for hardware decoders. Texture frames are kept as I420.
  bool WaitForFrames(size_t count, int timeout_ms = 10000);
  std::vector<VideoFrame> frames;
  std::vector<std::optional<uint8_t>> qps;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
};

// A fresh directory under the system temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// Runs a shell command line built by the test from fixed text and temp paths; returns the exit status.
int RunCommand(const std::string& command_line);
bool FfmpegAvailable();

// IVF container (the one ffmpeg reads VP8 from): 32-byte header, then a 12-byte header per frame.
std::vector<uint8_t> WriteIvf(const std::vector<EncodedImage>& frames, int width, int height, int fps);
// The frames of an IVF file, in order (a truncated last frame is left out).
std::vector<std::vector<uint8_t>> ReadIvfFrames(const std::vector<uint8_t>& file);

// Cuts an Annex-B stream into access units at each access unit delimiter (or, without delimiters, before
// each SPS or slice with first_mb 0). Key frames are those with an IDR slice.
std::vector<EncodedImage> SplitAnnexB(const std::vector<uint8_t>& stream);

// ffmpeg's libx264 (baseline or the given options) over frames 0..frames-1 of the moving pattern, cut into
// access units with RTP time stamps 90 (i + 1) and capture times `first_capture_ms` + i and the coded size set;
// empty when ffmpeg fails. The pictures go to `source` when given.
std::vector<EncodedImage> Libx264Units(const TempDir& dir, int width, int height, int frames,
                                       int64_t first_capture_ms = 500,
                                       std::vector<rtc::scoped_refptr<I420Buffer>>* source = nullptr,
                                       const std::string& options = "-crf 18 -profile:v baseline");

// Raw I420 frames, one after another (ffmpeg's rawvideo yuv420p).
std::vector<uint8_t> ToRawI420(const std::vector<rtc::scoped_refptr<I420Buffer>>& frames);
std::vector<rtc::scoped_refptr<I420Buffer>> FromRawI420(const std::vector<uint8_t>& bytes, int width, int height);

}  // namespace test
}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_TEST_VIDEO_CODEC_TEST_SUPPORT_H_
