// Per-frame cost of what the receive timing adds (render decision of the smart render queue, render block
// statistics, histogram jitter estimate and the congestion-burst target), as a ratio to the frame buffer's
// own insert-and-take of the same frame, both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "api/video/i420_buffer.h"
#include "common_video/video_render_block_stat.h"
#include "common_video/video_render_frames.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/ncb_detector.h"
#include "system_wrappers/include/clock.h"
#include "anchor_ratio.h"

namespace {

using Nanos = std::chrono::duration<double, std::nano>;

// Frame 0 is a key frame without references and each later frame depends on the one before it, so
// the ids must be inserted without gaps. The timestamp is in 90 kHz ticks at 33 ms per frame: id 2
// gives 2 * 33 * 90 = 5940.
std::unique_ptr<webrtc::video_coding::RtpFrameObject> Frame(int64_t id, int64_t now_ms) {
  webrtc::RTPVideoHeader header;
  header.codec = webrtc::kVideoCodecVP8;
  header.frame_type = id == 0 ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  auto frame = std::make_unique<webrtc::video_coding::RtpFrameObject>(0, 0, true, 0, now_ms, now_ms,
                                                                      static_cast<uint32_t>(id * 33 * 90), -1, header);
  frame->SetEncodedData(webrtc::EncodedImageBuffer::Create(1000));
  frame->id = id;
  frame->num_references = id == 0 ? 0 : 1;
  frame->references[0] = id - 1;
  return frame;
}

void BM_ReceiveTimingPerFrame(benchmark::State& state) {
  webrtc::SimulatedClock clock(1000 * 1000);
  webrtc::VCMJitterEstimator estimator(&clock);
  webrtc::VCMTiming timing(&clock);
  timing.set_min_playout_delay(0);
  timing.set_max_playout_delay(0);
  webrtc::video_coding::FrameBuffer buffer(&clock, &estimator, &timing, nullptr);
  // A second estimator keeps the samples added in the timing half from changing the state of the
  // one the frame buffer uses.
  webrtc::VCMJitterEstimator timing_estimator(&clock);
  webrtc::NcbDetector detector{webrtc::NcbDetector::Config()};
  auto block_stat = std::make_shared<webrtc::VideoRenderBlockStat>(&clock, 200);
  webrtc::VideoRenderFramesV2 queue(&clock, 10, 5, block_stat);
  const rtc::scoped_refptr<webrtc::I420Buffer> pixels = webrtc::I420Buffer::Create(16, 16);

  Nanos buffer_time{0};
  Nanos timing_time{0};
  int64_t frames = 0;
  int64_t id = 0;
  for (auto _ : state) {
    // Simulated time moves by the same 33 ms that separates the frame timestamps, so the
    // components see a steady stream however fast the loop really runs.
    clock.AdvanceTimeMilliseconds(33);
    const int64_t now = clock.TimeInMilliseconds();
    // New network statistics come every 60 frames, about 2 s of simulated time. The jitter is 1000
    // at ids 0, 300, 600 and 100 at 60, 120, 180 and 240, so the detector sees spikes as well as
    // calm stretches. This runs before the first time stamp and stays out of both sums.
    if (id % 60 == 0) {
      webrtc::NetworkJitterStats stats;
      stats.packet_count = 100;
      stats.jitter95 = id % 300 == 0 ? 1000 : 100;
      detector.Update(stats, now);
    }
    // Three readings split the iteration into two adjoining spans. Building the frame falls in the
    // first span and so counts towards the buffer's cost.
    auto start = std::chrono::steady_clock::now();
    buffer.InsertFrame(Frame(id, now));
    auto taken = buffer.TakeNextFrame(false);
    benchmark::DoNotOptimize(taken);
    auto middle = std::chrono::steady_clock::now();

    timing_estimator.AddFrameDelaySample(id % 7);
    benchmark::DoNotOptimize(std::max<int64_t>(detector.GetTargetDelay(now), timing_estimator.GetJitterEstimate(1.0, {})));
    webrtc::VideoFrame frame(pixels, webrtc::kVideoRotation_0, now * 1000);
    // The id wraps at 16 bits, so frame 65536 gets 0 again.
    frame.set_id(static_cast<uint16_t>(id));
    queue.AddFrame(std::move(frame));
    queue.GetRenderDecision(now);
    // The queue may have nothing to render yet; only a frame that really comes out is recorded in
    // the statistics.
    if (auto out = queue.FrameToRender()) block_stat->OnRenderedFrame(out->packet_infos());
    auto end = std::chrono::steady_clock::now();

    buffer_time += middle - start;
    timing_time += end - middle;
    ++frames;
    ++id;
  }
  // The averages come from the two sums and not from the benchmark's own loop time, which also
  // holds the clock step and the statistics update.
  const double buffer_ns = buffer_time.count() / static_cast<double>(frames);
  const double timing_ns = timing_time.count() / static_cast<double>(frames);
  state.counters["frame_buffer_ns"] = buffer_ns;
  state.counters["receive_timing_ns"] = timing_ns;
  // A value of 0.5 means the timing work costs half as much as the buffer's insert and take; the
  // guard avoids dividing by zero.
  state.counters["ratio"] = buffer_ns > 0 ? timing_ns / buffer_ns : 0;
}
BENCHMARK(BM_ReceiveTimingPerFrame);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
