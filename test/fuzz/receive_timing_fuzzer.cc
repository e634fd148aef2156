// Arbitrary network jitter records and frame times through the congestion-burst detector, and arbitrary
// frames (ids, render times, packet sequence numbers) and clock steps through the smart render queue with
// its render block statistics.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/video/i420_buffer.h"
#include "common_video/video_render_block_stat.h"
#include "common_video/video_render_frames.h"
#include "modules/video_coding/ncb_detector.h"
#include "system_wrappers/include/clock.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  webrtc::SimulatedClock clock(1000000);
  // The first byte chooses the detector's shape: peak maintain, activate threshold 0..3.
  webrtc::NcbDetector::Config config;
  config.peak_maintain_enabled = data[0] & 1;
  config.activate_segs_threshold = (data[0] >> 1) & 3;
  webrtc::NcbDetector detector(config);
  auto block_stat = std::make_shared<webrtc::VideoRenderBlockStat>(&clock, 200);
  webrtc::VideoRenderFramesV2 queue(&clock, data[1], data[1] % 8, block_stat);
  // 8 bytes per step: kind, clock step, four value bytes, two more.
  for (size_t i = 2; i + 8 <= size; i += 8) {
    const uint8_t* p = data + i;
    clock.AdvanceTimeMilliseconds(p[1] * 16);
    const int64_t now = clock.TimeInMilliseconds();
    switch (p[0] % 4) {
      case 0: {
        webrtc::NetworkJitterStats stats;
        stats.packet_count = U16(p + 2);
        stats.jitter95 = U16(p + 4);
        stats.jitter100 = U16(p + 6);
        detector.Update(stats, now + static_cast<int16_t>(U16(p + 6)));
        if (detector.GetTargetDelay(now) > 3500) __builtin_trap();
        break;
      }
      case 1: {
        webrtc::VideoFrame frame(webrtc::I420Buffer::Create(2, 2), webrtc::kVideoRotation_0,
                                 (now + static_cast<int16_t>(U16(p + 4)) * 8) * 1000);
        frame.set_id(U16(p + 2));
        frame.set_packet_infos({webrtc::RtpPacketInfo(1, {}, 0, now).set_sequence_number(U16(p + 6))});
        queue.AddFrame(std::move(frame));
        break;
      }
      case 2:
        if (auto frame = queue.FrameToRender()) block_stat->OnRenderedFrame(frame->packet_infos());
        queue.TimeToNextFrameRelease();
        break;
      default: {
        block_stat->SetPaused(p[2] & 1);
        uint32_t render = 0, block = 0;
        uint16_t count = 0;
        float loss = 0;
        block_stat->GetBlockStats(&render, &block, &count, &loss, p[3] & 1);
        if (block > render || loss < 0 || loss > 1) __builtin_trap();
        queue.GetAndResetStats();
        if (p[4] & 1) detector.Reset();
        break;
      }
    }
  }
  return 0;
}
