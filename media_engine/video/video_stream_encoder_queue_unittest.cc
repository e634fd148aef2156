// The video stream encoder's queue: frames are encoded on "EncoderQueue", not on the thread that captured
// them; a busy encoder does not hold up the capture thread; a picture replaces the pictures still waiting, while
// pre-encoded payloads wait their turn in order (a bounded number of them); rate, layer and configuration calls
// from other threads meet the queued frames under the encoder's locks; and an encoder goes with frames still
// queued without touching them. A frame's pixels are its own once it is queued.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "api/video/encoded_video_frame_buffer.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "rtc_base/event.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "video/video_stream_encoder.h"
#include "video/video_stream_encoder_test_support.h"

namespace webrtc {
namespace video_stream_encoder_queue_unittest {
namespace {

constexpr int kFps = 30;

// Records where and in which order it encodes; holds each frame until let go when gated.
class RecordingEncoder : public test::StandInEncoderBase {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool gated = false;
    int released = 0;  // Frames let through the gate.
    int entered = 0;   // Frames that reached Encode.
    std::vector<std::thread::id> threads;
    std::vector<std::string> queue_names;
    std::vector<uint32_t> timestamps;
    // What the encoder read from each frame: the first luma byte (-1 when unreadable) and the buffer type.
    std::vector<int> lumas;
    std::vector<VideoFrameBuffer::Type> buffer_types;
  };
  explicit RecordingEncoder(Shared* shared) : shared_(shared) {}
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      const int index = shared_->entered++;
      shared_->threads.push_back(std::this_thread::get_id());
      rtc::Thread* thread = rtc::Thread::Current();
      shared_->queue_names.push_back(TaskQueueBase::Current() && thread ? thread->name() : "");
      shared_->timestamps.push_back(frame.timestamp());
      const rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
      const I420BufferInterface* view = buffer->GetI420();
      rtc::scoped_refptr<I420BufferInterface> read;
      if (!view) view = (read = buffer->ToI420()).get();
      shared_->lumas.push_back(view ? view->DataY()[0] : -1);
      shared_->buffer_types.push_back(buffer->type());
      shared_->changed.notify_all();
      shared_->changed.wait(lock, [&] { return !shared_->gated || shared_->released > index; });
    }
    EncodedImage image = test::StandInImage(frame, types, 200);
    Deliver(image);
    return WEBRTC_VIDEO_CODEC_OK;
  }

 private:
  Shared* const shared_;
};

class RecordingFactory : public test::Vp8FactoryBase {
 public:
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<RecordingEncoder>(&shared);
  }
  RecordingEncoder::Shared shared;
};

class QueueFixture {
 public:
  explicit QueueFixture(VideoCodecType type = kVideoCodecVP8)
      : clock_(1000000000), encoder_(std::make_unique<VideoStreamEncoder>(&clock_, &factory_)) {
    encoder_->SetSink(&sink_);
    encoder_->SetFrameDropperEnabled(false);
    EXPECT_TRUE(encoder_->ConfigureEncoder(SdpVideoFormat(type == kVideoCodecH264 ? "H264" : "VP8"),
                                           test::CodecSettings(type, 320, 180, 500, kFps), 1200));
    encoder_->OnBitrateUpdated(DataRate::KilobitsPerSec(500), 0, 50);
  }

  // A frame of its own capture time, 1/kFps after the one before.
  VideoFrame NextFrame(int width = 320, int height = 180) {
    VideoFrame frame = test::PatternFrame(width, height, index_++, kFps);
    capture_us_ += 1000000 / kFps;
    frame.set_timestamp_us(capture_us_);
    return frame;
  }

  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(factory_.shared.mutex);
    return factory_.shared.changed.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return factory_.shared.entered >= count; });
  }
  void Release(int count) {
    std::lock_guard<std::mutex> lock(factory_.shared.mutex);
    factory_.shared.released = count;
    factory_.shared.changed.notify_all();
  }
  void Gate(bool on) {
    std::lock_guard<std::mutex> lock(factory_.shared.mutex);
    factory_.shared.gated = on;
    factory_.shared.changed.notify_all();
  }

  SimulatedClock clock_;
  RecordingFactory factory_;
  test::EncodedCollector sink_;
  std::unique_ptr<VideoStreamEncoder> encoder_;
  int index_ = 0;
  int64_t capture_us_ = 1000000000000;
};

TEST(VideoStreamEncoderQueueTest, FramesAreEncodedOnTheEncoderQueueInTheOrderCaptured) {
  QueueFixture f;
  std::vector<uint32_t> captured;
  std::thread::id capture_thread;
  std::thread capture([&] {
    capture_thread = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      VideoFrame frame = f.NextFrame();
      captured.push_back(static_cast<uint32_t>(frame.timestamp_us() * 90 / 1000));
      f.encoder_->OnFrame(frame);
    }
  });
  capture.join();
  f.encoder_->WaitForQueuedTasks();
  const RecordingEncoder::Shared& shared = f.factory_.shared;
  const VideoStreamEncoder::Stats stats = f.encoder_->GetStats();
  // The queue may fall behind the loop: a picture it had not started is replaced by the next one.
  ASSERT_GE(shared.entered, 1);
  EXPECT_EQ(static_cast<uint64_t>(shared.entered) + stats.frames_dropped_by_queue, 20u);
  size_t next = 0;
  for (uint32_t timestamp : shared.timestamps) {
    while (next < captured.size() && captured[next] != timestamp) ++next;
    ASSERT_LT(next, captured.size()) << "encoded out of capture order: " << timestamp;
    ++next;
  }
  EXPECT_EQ(shared.timestamps.back(), captured.back()) << "the newest frame is never the one dropped";
  for (int i = 0; i < shared.entered; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(shared.threads[i], capture_thread);
    EXPECT_EQ(shared.threads[i], shared.threads[0]) << "one queue";
    EXPECT_EQ(shared.queue_names[i], "EncoderQueue");
  }
  EXPECT_EQ(f.sink_.frames.size(), static_cast<size_t>(shared.entered));
  EXPECT_EQ(stats.frames_received, 20u);
  EXPECT_EQ(stats.frames_encoded, static_cast<uint64_t>(shared.entered));
}

// A frame stuck in the encoder does not hold up the capture thread: the frames captured meanwhile return at
// once, and the newest of them is encoded once it comes out.
TEST(VideoStreamEncoderQueueTest, ABusyEncoderDoesNotHoldUpTheCaptureThread) {
  QueueFixture f;
  f.Gate(true);
  f.encoder_->OnFrame(f.NextFrame());
  ASSERT_TRUE(f.WaitEntered(1));
  // The encoder still holds the first frame: these return at once.
  for (int i = 0; i < 5; ++i) f.encoder_->OnFrame(f.NextFrame());
  EXPECT_EQ(f.encoder_->GetStats().frames_received, 6u);
  EXPECT_EQ(f.factory_.shared.entered, 1);
  f.Release(6);
  f.encoder_->WaitForQueuedTasks();
  EXPECT_EQ(f.factory_.shared.entered, 2);
  EXPECT_EQ(f.sink_.frames.size(), 2u);
}

// Frame 1, a picture, is held in the encoder while frames 2.. arrive, each a picture ('p') or a pre-encoded
// access unit ('u'), on the fixture's simulated clock; then the encoder lets go. A picture replaces every
// picture still waiting (counted dropped by the queue); an access unit is never dropped, and what is encoded
// keeps the order of arrival.
TEST(VideoStreamEncoderQueueTest, FramesArrivingDuringAStalledEncodeLeaveOnlyTheNewestPicture) {
  struct Case {
    const char* arrivals;
    std::vector<int> encoded;  // Frame numbers, in the order encoded.
    uint64_t dropped;
  };
  const Case cases[] = {
      {"", {1}, 0},
      {"p", {1, 2}, 0},
      {"pppp", {1, 5}, 3},
      {"uuuu", {1, 2, 3, 4, 5}, 0},
      {"ppuu", {1, 3, 4, 5}, 1},
      {"pup", {1, 3, 4}, 1},
      {"pupp", {1, 3, 5}, 2},
      {"uppu", {1, 2, 4, 5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrivals);
    test::LogCapture log(rtc::LS_INFO);
    QueueFixture f;
    // Its first byte names the frame: a picture's luma or an access unit's first byte.
    auto frame_of = [&](int n, char kind) {
      VideoFrame frame = f.NextFrame();
      if (kind == 'u') {
        const uint8_t unit[] = {static_cast<uint8_t>(n), 0, 0, 1, 0x65};
        frame.set_video_frame_buffer(
            EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(320, 180, unit, sizeof(unit))));
      } else {
        rtc::scoped_refptr<I420Buffer> picture = I420Buffer::Create(320, 180);
        I420Buffer::SetBlack(picture.get());
        picture->MutableDataY()[0] = static_cast<uint8_t>(n);
        frame.set_video_frame_buffer(picture);
      }
      return frame;
    };
    f.Gate(true);
    f.encoder_->OnFrame(frame_of(1, 'p'));
    ASSERT_TRUE(f.WaitEntered(1));
    const std::string arrivals = c.arrivals;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      f.clock_.AdvanceTimeMicroseconds(1000000 / kFps);
      f.encoder_->OnFrame(frame_of(static_cast<int>(i) + 2, arrivals[i]));
    }
    f.Gate(false);
    f.encoder_->WaitForQueuedTasks();
    EXPECT_EQ(f.factory_.shared.lumas, c.encoded);
    VideoStreamEncoder::Stats stats = f.encoder_->GetStats();
    EXPECT_EQ(stats.frames_dropped_by_queue, c.dropped);
    EXPECT_EQ(stats.frames_encoded, c.encoded.size());
    EXPECT_EQ(stats.frames_received, arrivals.size() + 1);

    // The statistics line, due again 20 s on, counts the replaced pictures among the dropped ones.
    f.clock_.AdvanceTimeMicroseconds(21 * 1000000);
    f.encoder_->OnFrame(frame_of(9, 'p'));
    f.encoder_->WaitForQueuedTasks();
    const std::vector<std::string> lines = log.Matching("[VideoEncodeStats] ");
    ASSERT_EQ(lines.size(), 2u);
    unsigned captured = 0, encoded = 0, dropped = 0;
    const std::string& line = lines[1];
    ASSERT_EQ(3, std::sscanf(line.c_str() + line.find("captured_frame_count:"),
                             "captured_frame_count:%u encode_frame_count:%u dropped_frame_count::%u", &captured,
                             &encoded, &dropped))
        << line;
    // Frames 2.. and the one that made the line due; frame 1's image and those encoded after it.
    EXPECT_EQ(captured, arrivals.size() + 1);
    EXPECT_EQ(encoded, c.encoded.size());
    EXPECT_EQ(dropped, c.dropped);
  }
}

class KeyFrameRequests : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(unsigned int) override {}
  void OnKeyFrameRequested() override { ++count; }
  std::atomic<int> count{0};
};

// Access units wait behind a stalled encoder only up to a bound: the unit that finds 30 waiting is dropped with
// them, and so is every unit after it up to the next key unit; a key frame is asked for once.
TEST(VideoStreamEncoderQueueTest, AccessUnitsBehindAStalledEncoderAreDroppedUpToTheNextKeyUnit) {
  struct Case {
    const char* name;
    std::string arrivals;  // Frames 2..: a delta ('d') or a key ('k') access unit.
    std::vector<int> encoded;
    uint64_t dropped;
    int key_requests;
  };
  const std::string bound(30, 'd');
  std::vector<int> all_of_bound;
  for (int n = 1; n <= 31; ++n) all_of_bound.push_back(n);
  const Case cases[] = {
      {"as many as the bound all wait", bound, all_of_bound, 0, 0},
      {"one more drops them up to the next key unit", bound + "ddkd", {1, 34, 35}, 32, 1},
      {"a key unit at the bound takes the place of the waiting ones", bound + "kd", {1, 32, 33}, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f(kVideoCodecH264);
    rtc::scoped_refptr<rtc::RefCountedObject<KeyFrameRequests>> requests(
        new rtc::RefCountedObject<KeyFrameRequests>());
    f.encoder_->SetEncoderStatsObserver(requests);
    f.Gate(true);
    f.encoder_->OnFrame(f.NextFrame());
    ASSERT_TRUE(f.WaitEntered(1));
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      // Its first byte names the frame; then one slice of an IDR or of a P picture.
      const uint8_t unit[] = {static_cast<uint8_t>(i + 2), 0, 0, 1,
                              static_cast<uint8_t>(c.arrivals[i] == 'k' ? 0x65 : 0x41)};
      VideoFrame frame = f.NextFrame();
      frame.set_video_frame_buffer(
          EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(320, 180, unit, sizeof(unit))));
      f.encoder_->OnFrame(frame);
    }
    f.Gate(false);
    f.encoder_->WaitForQueuedTasks();
    std::vector<int> encoded = f.factory_.shared.lumas;
    encoded[0] = 1;  // The picture's luma, not its number.
    EXPECT_EQ(encoded, c.encoded);
    EXPECT_EQ(f.encoder_->GetStats().frames_dropped_by_queue, c.dropped);
    EXPECT_EQ(requests->count.load(), c.key_requests);
  }
}

// Frames that are dropped before they are queued (no buffer, an unusable size, a time not newer than the last
// frame's) and after (no encoder) are all counted, and none reaches the encoder.
TEST(VideoStreamEncoderQueueTest, DropsOnBothSidesOfTheQueueAreCounted) {
  QueueFixture f;
  const VideoFrame first = f.NextFrame();
  f.encoder_->OnFrame(first);
  // Taken before the last frame comes, which would otherwise replace it.
  f.encoder_->WaitForQueuedTasks();
  f.encoder_->OnFrame(first);  // The same time again.
  f.encoder_->OnFrame(VideoFrame::builder().set_video_frame_buffer(I420Buffer::Create(1, 1)).build());
  f.encoder_->OnFrame(f.NextFrame());
  f.encoder_->WaitForQueuedTasks();
  VideoStreamEncoder::Stats stats = f.encoder_->GetStats();
  EXPECT_EQ(stats.frames_received, 4u);
  EXPECT_EQ(stats.frames_encoded, 2u);
  EXPECT_EQ(stats.frames_dropped_bad_input, 2u);
  EXPECT_EQ(stats.frames_dropped_by_queue, 0u);
  EXPECT_EQ(f.factory_.shared.entered, 2);
}

// Rate, layer, key-frame and configuration calls from a second thread while a capture thread feeds frames:
// the thread sanitizer's case (the encoder's lock order on both sides of the queue). Every frame is accounted.
TEST(VideoStreamEncoderQueueTest, CallsFromOtherThreadsMeetQueuedFrames) {
  QueueFixture f;
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (int i = 0; i < 150; ++i) f.encoder_->OnFrame(f.NextFrame(i < 75 ? 320 : 160, i < 75 ? 180 : 90));
    done = true;
  });
  std::thread control([&] {
    int round = 0;
    while (!done) {
      f.encoder_->OnBitrateUpdated(DataRate::KilobitsPerSec(round % 3 == 2 ? 0 : 300 + round % 5 * 100), 10, 60);
      f.encoder_->SendKeyFrame();
      f.encoder_->SetEncoderFps(round % 2 ? -1 : 20);
      f.encoder_->UpdateDynamicSimulcast({true});
      f.encoder_->OnActiveSimulcastUpdate({true});
      if (round % 10 == 0) {
        EXPECT_TRUE(f.encoder_->ConfigureEncoder(SdpVideoFormat("VP8"),
                                                 test::CodecSettings(kVideoCodecVP8, 320, 180, 500, kFps), 1200));
      }
      (void)f.encoder_->GetStats();
      ++round;
    }
  });
  capture.join();
  control.join();
  f.encoder_->OnBitrateUpdated(DataRate::KilobitsPerSec(500), 0, 50);
  f.encoder_->WaitForQueuedTasks();
  const VideoStreamEncoder::Stats stats = f.encoder_->GetStats();
  EXPECT_EQ(stats.frames_received, 150u);
  EXPECT_EQ(stats.frames_encoded + stats.frames_dropped_by_rate + stats.frames_dropped_bad_input +
                stats.frames_dropped_by_queue,
            150u);
  EXPECT_EQ(f.sink_.frames.size(), stats.frames_encoded);
}

// A producer's surface (a camera's texture): every frame's buffer reads whatever picture it holds when read,
// and the producer draws its next picture into it as soon as the frame is delivered.
struct Surface {
  std::mutex mutex;
  uint8_t picture = 0;
  bool lost = false;  // Reading it back fails.
};

class SurfaceBuffer : public VideoFrameBuffer {
 public:
  SurfaceBuffer(Surface* surface, int width, int height) : surface_(surface), width_(width), height_(height) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override {
    std::lock_guard<std::mutex> lock(surface_->mutex);
    if (surface_->lost) return nullptr;
    rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(width_, height_);
    I420Buffer::SetBlack(i420.get());
    memset(i420->MutableDataY(), surface_->picture, static_cast<size_t>(i420->StrideY()) * height_);
    return i420;
  }

 private:
  Surface* const surface_;
  const int width_;
  const int height_;
};

// Frames 1..5, frame n delivered while the surface shows picture n and the encoder holds frame 1, so the
// frames after it are still queued when the producer has moved on.
struct OwnPixelsCase {
  const char* name;
  bool surface_lost;
  bool pre_encoded;
  std::vector<int> lumas;  // What the encoder read, in order.
  VideoFrameBuffer::Type buffer_type;
  uint64_t dropped;           // On the capture thread.
  uint64_t dropped_by_queue;  // Replaced while waiting.
};

TEST(VideoStreamEncoderQueueTest, EveryQueuedFrameKeepsItsOwnPixels) {
  const OwnPixelsCase cases[] = {
      // Read from the surface at capture: the newest waiting picture is frame 5's own, whatever the producer
      // drew next.
      {"texture", false, false, {1, 5}, VideoFrameBuffer::Type::kI420, 0, 3},
      // A readback that fails drops the frame on the capture thread; none reaches the encoder.
      {"texture lost", true, false, {}, VideoFrameBuffer::Type::kI420, 5, 0},
      // An access unit carries its own bytes: it stays native for the pass-through encoder, and none is dropped.
      {"pre-encoded", false, true, {1, 2, 3, 4, 5}, VideoFrameBuffer::Type::kNative, 0, 0},
  };
  for (const OwnPixelsCase& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    Surface surface;
    surface.lost = c.surface_lost;
    f.Gate(true);
    for (int n = 1; n <= 5; ++n) {
      VideoFrame frame = f.NextFrame();
      {
        std::lock_guard<std::mutex> lock(surface.mutex);
        surface.picture = static_cast<uint8_t>(n);
      }
      if (c.pre_encoded) {
        // Its first byte names the frame (the encoder reads the unit's bytes as its luma).
        const uint8_t unit[] = {static_cast<uint8_t>(n), 0, 0, 1, 0x65};
        frame.set_video_frame_buffer(
            EncodedVideoFrameBuffer::Create(EncodedVideoI420Buffer::Create(320, 180, unit, sizeof(unit))));
      } else {
        frame.set_video_frame_buffer(rtc::scoped_refptr<VideoFrameBuffer>(
            new rtc::RefCountedObject<SurfaceBuffer>(&surface, 320, 180)));
      }
      f.encoder_->OnFrame(frame);
      if (n == 1 && !c.surface_lost) ASSERT_TRUE(f.WaitEntered(1));
    }
    {
      // The producer's next picture, drawn before the queue reaches frames 2..5.
      std::lock_guard<std::mutex> lock(surface.mutex);
      surface.picture = 99;
    }
    f.Release(5);
    f.encoder_->WaitForQueuedTasks();
    const RecordingEncoder::Shared& shared = f.factory_.shared;
    EXPECT_EQ(shared.lumas, c.lumas);
    EXPECT_EQ(shared.buffer_types, std::vector<VideoFrameBuffer::Type>(c.lumas.size(), c.buffer_type));
    EXPECT_EQ(f.encoder_->GetStats().frames_dropped_bad_input, c.dropped);
    EXPECT_EQ(f.encoder_->GetStats().frames_dropped_by_queue, c.dropped_by_queue);
    EXPECT_EQ(f.sink_.frames.size(), c.lumas.size());
  }
}

// Tells when the encoder leaves it: the first thing its destructor does once no queued frame may start.
class LeavingSource : public rtc::VideoSourceInterface<VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*, const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override { left.Set(); }
  rtc::Event left;
};

// Destroyed while one frame is in the encoder and more are queued: the one in the encoder finishes, the
// queued ones are dropped unencoded.
TEST(VideoStreamEncoderQueueTest, DestroyedWithFramesQueued) {
  QueueFixture f;
  LeavingSource source;
  f.encoder_->SetSource(&source);
  f.Gate(true);
  for (int i = 0; i < 4; ++i) f.encoder_->OnFrame(f.NextFrame());
  ASSERT_TRUE(f.WaitEntered(1));
  std::thread release([&] {
    // The destructor waits for the frame in the encoder: let it out then (or after a bound, so a destructor
    // that never leaves the source fails the case instead of hanging it).
    EXPECT_TRUE(source.left.Wait(10000));
    f.Release(4);
  });
  f.encoder_.reset();
  release.join();
  EXPECT_EQ(f.factory_.shared.entered, 1);
  EXPECT_EQ(f.sink_.frames.size(), 1u);
}

}  // namespace
}  // namespace video_stream_encoder_queue_unittest
}  // namespace webrtc
