/*
 * Gives codec tests their input pictures, their settings and a place to gather what the codecs put
 * out. Pictures depend only on size and frame index, so a test can draw picture i again and
 * compare it with a decoder's output through Psnr. The collectors append frames under a mutex and
 * signal a condition variable, so a test can wait for frames delivered on a codec's own thread.
 * The file helpers work on whole byte vectors, and Libx264Units chains them: draw, write raw I420,
 * run ffmpeg, read the stream back and cut it into access units.
 */
#include "modules/video_coding/codecs/test/video_codec_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common_video/h264/h264_common.h"
#include "libyuv.h"

namespace webrtc {
namespace test {

// Every suite that encodes draws its frames here, in the -O0 sanitizer tree too: the inner loops touch only
// raw pointers and tables worked out once per frame, never a trigonometric call or an accessor per pixel.
rtc::scoped_refptr<I420Buffer> MovingPattern(int width, int height, int index) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  // The horizontal wave is the same for all rows, so it is worked out once per column; each row
  // then only scales it by its own cosine.
  std::vector<double> sx(width);
  for (int x = 0; x < width; ++x) sx[x] = 80 * std::sin((x + 3.0 * index) / 23.0);
  const double* wave = sx.data();
  uint8_t* y_plane = buffer->MutableDataY();
  const int stride_y = buffer->StrideY();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = y_plane + y * stride_y;
    const double cy = std::cos((y - 2.0 * index) / 17.0);
    // The wave stays within 80 either way, so the sum lies between 48.5 and 208.5 and the cast
    // cannot overflow. The extra 0.5 turns the cast's truncation into rounding.
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(128.5 + wave[x] * cy);
  }
  // The box side is a quarter of the shorter picture side, at most 64: 640x360 gives 64, 17x9
  // gives 2, and 2x2 gives 0, which draws no box.
  const int box = std::min(64, std::min(width, height) / 4);
  // The box's left edge wraps within this span, so the box stays whole: at 640 wide the span is
  // 576, and frame 144 starts again at x = 0. The minimum of 1 keeps the modulo below from
  // dividing by zero.
  const int span_x = std::max(1, width - box);
  const int span_y = std::max(1, height - box);
  const int bx = (4 * index) % span_x;
  const int by = (2 * index) % span_y;
  const int box_w = std::max(0, std::min(bx + box, width) - bx);
  for (int y = by; y < by + box && y < height; ++y) std::fill_n(y_plane + y * stride_y + bx, box_w, 235);
  // U varies along x only and V along y only.
  const int chroma_w = buffer->ChromaWidth();
  // One row of U serves the whole plane, and V needs one cosine per row. Both stay within 88..168,
  // inside a byte.
  std::vector<uint8_t> u_row(chroma_w);
  for (int x = 0; x < chroma_w; ++x)
    u_row[x] = static_cast<uint8_t>(std::lround(128 + 40 * std::sin((x + index) / 31.0)));
  uint8_t* u_plane = buffer->MutableDataU();
  uint8_t* v_plane = buffer->MutableDataV();
  for (int y = 0; y < buffer->ChromaHeight(); ++y) {
    // Planes are filled row by row because a stride may be larger than the plane's width.
    std::copy(u_row.begin(), u_row.end(), u_plane + y * buffer->StrideU());
    std::fill_n(v_plane + y * buffer->StrideV(), chroma_w,
                static_cast<uint8_t>(std::lround(128 + 40 * std::cos((y + index) / 29.0))));
  }
  return buffer;
}

// Both times are computed from the index rather than added up, so rounding does not build up: at
// 30 fps frames 1, 2 and 3 are at 33, 66 and 100 ms, and at 3000, 6000 and 9000 RTP ticks. The
// products are 64-bit so that a large index does not overflow before the division. `fps` must not
// be 0.
VideoFrame PatternFrame(int width, int height, int index, int fps) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(MovingPattern(width, height, index))
      .set_timestamp_rtp(static_cast<uint32_t>(90000LL * index / fps))
      .set_timestamp_ms(1000LL * index / fps)
      .build();
}

std::vector<VideoFrame> PatternFrames(int width, int height, int count, int fps) {
  std::vector<VideoFrame> frames;
  // A negative count would turn into a huge size_t here; with the guard it simply gives no frames.
  frames.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) frames.push_back(PatternFrame(width, height, i, fps));
  return frames;
}

double Psnr(const I420BufferInterface& a, const I420BufferInterface& b) {
  // Pictures of different sizes score 0, so a test that expects a minimum quality fails instead of
  // reading past a plane.
  if (a.width() != b.width() || a.height() != b.height()) return 0;
  double psnr = libyuv::I420Psnr(a.DataY(), a.StrideY(), a.DataU(), a.StrideU(), a.DataV(), a.StrideV(), b.DataY(),
                                 b.StrideY(), b.DataU(), b.StrideU(), b.DataV(), b.StrideV(), a.width(), a.height());
  return std::min(psnr, 99.0);
}

// The maximum rate is four times the start rate, so 1000 kbps may rise to 4000, while the minimum
// is 30 whatever the start. Callers that need other limits change the returned struct before
// InitEncode. The quantizer cap depends on the codec because the scales differ: H.264 ends at 51,
// VP8 at 63.
VideoCodec CodecSettings(VideoCodecType type, int width, int height, int start_kbps, int fps) {
  VideoCodec codec;
  codec.codecType = type;
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  codec.startBitrate = start_kbps;
  codec.maxBitrate = start_kbps * 4;
  codec.minBitrate = 30;
  codec.maxFramerate = fps;
  codec.qpMax = type == kVideoCodecVP8 ? 56 : 51;
  codec.H264()->keyFrameInterval = 0;
  codec.VP8()->keyFrameInterval = 3000;
  return codec;
}

VideoEncoder::Settings EncoderSettings(size_t max_payload_size) {
  return VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, max_payload_size);
}

// The whole rate goes to spatial layer 0, temporal layer 0, in bits per second. A rate of 0 gives
// an allocation of zero, which the pause test relies on.
VideoEncoder::RateControlParameters Rates(uint32_t kbps, double fps) {
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, kbps * 1000);
  return VideoEncoder::RateControlParameters(allocation, fps);
}

// Only a hardware encoder is asked again; from a software encoder NO_OUTPUT is a final answer,
// such as a dropped frame, and offering the frame twice would count the drop twice. The last
// result is returned, so an encoder that never takes the frame still shows up as NO_OUTPUT.
int32_t EncodeWhenTaken(VideoEncoder* encoder, const VideoFrame& frame, const std::vector<VideoFrameType>* types) {
  int32_t result = encoder->Encode(frame, types);
  for (int i = 0; i < 100 && result == WEBRTC_VIDEO_CODEC_NO_OUTPUT &&
                  encoder->GetEncoderInfo().is_hardware_accelerated;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = encoder->Encode(frame, types);
  }
  return result;
}

// The entry is put together before the lock is taken, so the mutex is held only for the append.
// Without `info` or `fragmentation` the entry keeps a default info or an empty fragment list.
EncodedImageCallback::Result EncodedCollector::OnEncodedImage(const EncodedImage& image,
                                                              const CodecSpecificInfo* info,
                                                              const RTPFragmentationHeader* fragmentation) {
  Frame frame;
  frame.image = image;
  if (info) frame.info = *info;
  if (fragmentation)
    for (size_t i = 0; i < fragmentation->Size(); ++i)
      frame.fragments.emplace_back(fragmentation->Offset(i), fragmentation->Length(i));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back(std::move(frame));
  }
  // Signalled after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  arrived_.notify_all();
  return Result(Result::OK, image.Timestamp());
}

bool EncodedCollector::WaitForFrames(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked under the lock before any sleep and after each wake-up, so frames
  // that came earlier count and spurious wake-ups do no harm. More frames than asked for also
  // satisfy it; false means the time ran out.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames.size() >= count; });
}

void EncodedCollector::OnDroppedFrame(DropReason reason) {
  (void)reason;
  // An atomic counter, so no lock is taken. Drops wake nobody: a test waiting for a frame that was
  // dropped waits until its timeout.
  ++dropped;
}

int32_t DecodedCollector::Decoded(VideoFrame& frame) {
  // Goes through the fuller overload so that `qps` gets an entry, here an empty one, for this
  // frame too.
  Decoded(frame, std::nullopt, std::nullopt);
  return 0;
}

void DecodedCollector::Decoded(VideoFrame& frame, std::optional<int32_t> decode_time_ms, std::optional<uint8_t> qp) {
  (void)decode_time_ms;
  // A hardware decoder's texture is read back here, on its thread, before its next picture overwrites it.
  VideoFrame kept = frame;
  if (frame.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative) {
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    // Only the buffer is replaced, so the time stamps copied with the frame stay. If the read-back
    // fails, the native buffer is kept.
    if (i420) kept.set_video_frame_buffer(i420);
  }
  {
    // Both vectors grow under one lock, so frames[i] and qps[i] belong to the same picture.
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back(kept);
    qps.push_back(qp);
  }
  arrived_.notify_all();
}

bool DecodedCollector::WaitForFrames(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames.size() >= count; });
}

// mkdtemp replaces the X's in place, hence the writable, zero-terminated copy of the pattern. An
// unset or empty TMPDIR means /tmp. On failure `path_` stays empty, and the destructor then does
// nothing.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisvel_video_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// Deletes the files directly inside, then the directory, since rmdir takes only an empty one. It
// does not descend: a subdirectory left by a test keeps the directory in place.
TempDir::~TempDir() {
  if (path_.empty()) return;
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      unlink((path_ + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

// Replaces an existing file. If the file cannot be opened, the write does nothing and the stream's
// failed state gives false.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty vector, just like an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command_line) {
  int status = std::system(command_line.c_str());
  if (status == -1) return -1;
  // A command ended by a signal has no exit status and gives -1, as does one that could not be
  // started. Callers therefore test for 0 alone.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When ffmpeg is not installed the shell itself exits with a non-zero status, so this gives false.
bool FfmpegAvailable() {
  return RunCommand("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

namespace {

// IVF numbers are little-endian: 0x1234 is written as 34 12.
void PutLe16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(v & 0xff);
  out->push_back(v >> 8);
}
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((v >> (8 * i)) & 0xff);
}

}  // namespace

std::vector<std::vector<uint8_t>> ReadIvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t offset = 32; offset + 12 <= file.size();) {
    const size_t size = file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16);
    offset += 12;
    // Compares with what is left instead of adding to the offset; the loop condition keeps the
    // offset within the file, so the subtraction cannot wrap. In a 144-byte file the first frame's
    // data starts at 44, so a size of 100 just fits and 101 ends the reading.
    if (size > file.size() - offset) break;
    frames.emplace_back(file.begin() + offset, file.begin() + offset + size);
    offset += size;
  }
  return frames;
}

std::vector<uint8_t> WriteIvf(const std::vector<EncodedImage>& frames, int width, int height, int fps) {
  std::vector<uint8_t> out = {'D', 'K', 'I', 'F'};
  PutLe16(&out, 0);
  PutLe16(&out, 32);
  out.insert(out.end(), {'V', 'P', '8', '0'});
  PutLe16(&out, static_cast<uint16_t>(width));
  PutLe16(&out, static_cast<uint16_t>(height));
  // Rate `fps` over scale 1 makes one time stamp unit last one frame, which is why `pts` below
  // just counts frames and the images' own time stamps are not used.
  PutLe32(&out, static_cast<uint32_t>(fps));
  PutLe32(&out, 1);
  PutLe32(&out, static_cast<uint32_t>(frames.size()));
  PutLe32(&out, 0);
  uint64_t pts = 0;
  for (const EncodedImage& f : frames) {
    PutLe32(&out, static_cast<uint32_t>(f.size()));
    PutLe32(&out, static_cast<uint32_t>(pts));
    PutLe32(&out, static_cast<uint32_t>(pts >> 32));
    out.insert(out.end(), f.data(), f.data() + f.size());
    ++pts;
  }
  return out;
}

std::vector<EncodedImage> SplitAnnexB(const std::vector<uint8_t>& stream) {
  std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(stream.data(), stream.size());
  std::vector<EncodedImage> units;
  // Looks through the whole stream first, because one delimiter anywhere switches the cutting rule
  // for all of it. Empty NAL units are passed over, as they have no header byte to read.
  const bool has_aud = std::any_of(nalus.begin(), nalus.end(), [&](const H264::NaluIndex& n) {
    return n.payload_size > 0 && H264::ParseNaluType(stream[n.payload_start_offset]) == H264::kAud;
  });
  size_t unit_start = 0;
  bool unit_has_slice = false;
  bool unit_is_key = false;
  auto flush = [&](size_t end) {
    // Bytes gathered without any slice make no picture and are left out; the next unit starts at
    // `end` either way.
    if (end > unit_start && unit_has_slice) {
      EncodedImage image;
      image.SetEncodedData(EncodedImageBuffer::Create(stream.data() + unit_start, end - unit_start));
      image._frameType = unit_is_key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
      // 3000 ticks of the 90 kHz clock are one frame at 30 fps; the first unit gets 0 because it
      // is not in `units` yet.
      image.SetTimestamp(static_cast<uint32_t>(units.size() * 3000));
      units.push_back(std::move(image));
    }
    unit_start = end;
    unit_has_slice = false;
    unit_is_key = false;
  };
  for (const H264::NaluIndex& n : nalus) {
    if (n.payload_size == 0) continue;
    const uint8_t type = H264::ParseNaluType(stream[n.payload_start_offset]);
    bool starts_unit;
    if (has_aud) {
      starts_unit = type == H264::kAud;
    } else {
      // first_mb_in_slice is ue(v): 0 encodes as a single 1 bit at the top of the byte after the header.
      const bool first_slice = (type == H264::kIdr || type == H264::kSlice) && n.payload_size > 1 &&
                               (stream[n.payload_start_offset + 1] & 0x80);
      // A first slice cuts only when the unit already holds a slice, which keeps parameter sets
      // with the picture they precede: SPS, PPS, IDR, P, P gives three units, the first holding
      // the SPS, PPS and IDR.
      starts_unit = type == H264::kSps || (first_slice && unit_has_slice);
    }
    // The cut comes before this NAL unit is recorded, otherwise its slice and key flags would go
    // to the unit before it. `start_offset` lies at the start code, so each unit keeps its own.
    if (starts_unit) flush(n.start_offset);
    if (type == H264::kIdr || type == H264::kSlice) unit_has_slice = true;
    if (type == H264::kIdr) unit_is_key = true;
  }
  // The last unit has no successor to close it.
  flush(stream.size());
  return units;
}

// Rows are copied at their visible width, which drops the stride padding, in the order Y, U, V.
std::vector<uint8_t> ToRawI420(const std::vector<rtc::scoped_refptr<I420Buffer>>& frames) {
  std::vector<uint8_t> out;
  for (const auto& f : frames) {
    for (int y = 0; y < f->height(); ++y) out.insert(out.end(), f->DataY() + y * f->StrideY(), f->DataY() + y * f->StrideY() + f->width());
    for (int y = 0; y < f->ChromaHeight(); ++y)
      out.insert(out.end(), f->DataU() + y * f->StrideU(), f->DataU() + y * f->StrideU() + f->ChromaWidth());
    for (int y = 0; y < f->ChromaHeight(); ++y)
      out.insert(out.end(), f->DataV() + y * f->StrideV(), f->DataV() + y * f->StrideV() + f->ChromaWidth());
  }
  return out;
}

std::vector<rtc::scoped_refptr<I420Buffer>> FromRawI420(const std::vector<uint8_t>& bytes, int width, int height) {
  std::vector<rtc::scoped_refptr<I420Buffer>> frames;
  // Odd sizes round chroma up: a 17x9 frame has 9x5 chroma planes and takes 153 + 2 * 45 = 243
  // bytes. An incomplete frame at the end is left out. Width and height must be above 0, as the
  // loop advances by the frame size.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const size_t frame_size = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch;
  for (size_t offset = 0; offset + frame_size <= bytes.size(); offset += frame_size) {
    const uint8_t* y = bytes.data() + offset;
    const uint8_t* u = y + static_cast<size_t>(width) * height;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    frames.push_back(I420Buffer::Copy(width, height, y, width, u, cw, v, cw));
  }
  return frames;
}

std::vector<EncodedImage> Libx264Units(const TempDir& dir, int width, int height, int frames,
                                       int64_t first_capture_ms, std::vector<rtc::scoped_refptr<I420Buffer>>* source,
                                       const std::string& options) {
  std::vector<rtc::scoped_refptr<I420Buffer>> pictures;
  for (int i = 0; i < frames; ++i) pictures.push_back(MovingPattern(width, height, i));
  // The names are fixed, so a second call with the same directory overwrites both files; -y lets
  // ffmpeg do so without asking.
  const std::string raw = dir.File("libx264_source.yuv"), out = dir.File("libx264.h264");
  if (!WriteFile(raw, ToRawI420(pictures))) return {};
  // Without -nostdin ffmpeg would read the caller's standard input (a test tool's commands).
  if (RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) +
                 "x" + std::to_string(height) + " -r 30 -i '" + raw +
                 "' -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 15 " + options +
                 " -pix_fmt yuv420p -f h264 '" + out + "'") != 0)
    return {};
  std::vector<EncodedImage> units = SplitAnnexB(ReadFile(out));
  for (size_t i = 0; i < units.size(); ++i) {
    // Replaces the 3000-tick steps from SplitAnnexB: 90 ticks are 1 ms, the same step as the
    // capture time. With the default start, unit 0 has time stamp 90 and capture time 500, unit 1
    // has 180 and 501.
    units[i].SetTimestamp(static_cast<uint32_t>(90 * (i + 1)));
    units[i].capture_time_ms_ = first_capture_ms + static_cast<int64_t>(i);
    units[i]._encodedWidth = width;
    units[i]._encodedHeight = height;
  }
  // Reached only when ffmpeg succeeded; after a failure `source` is left as it was.
  if (source) *source = pictures;
  return units;
}

}  // namespace test
}  // namespace webrtc
