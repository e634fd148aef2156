// One pass of the adaptive subscription manager over 9 received video and 9 audio streams (timed on the worker
// thread it runs on), as a multiple of one rtc::Thread post-and-run to that thread, in the same run. The pass is a full one:
// damaged audio and a lasting overuse, with every stream looked at and none allowed a degrade, so the state
// stays the same from pass to pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/multi_stream_adaptive_sub_manager.h"
#include "api/test/fake_mas_streams.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_message.h"
#include "test/scoped_tuning.h"
#include "anchor_ratio.h"

namespace {

using Nanos = std::chrono::duration<double, std::nano>;
constexpr int kStreams = 9;

void BM_MasPassOverNineVideoAndNineAudioStreams(benchmark::State& state) {
  webrtc::test::ScopedTuning tuning({{"enable_mas_fast_degration", "true"}, {"downgrade_capability", "3"},
                                     {"mas_audio_expand_threshold", "15.0"}, {"mas_recv_base_bwe_scale", "0.7"}});
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  std::vector<std::unique_ptr<webrtc::test::FakeMasVideoStream>> videos;
  std::vector<std::unique_ptr<webrtc::test::FakeMasAudioStream>> audios;
  webrtc::test::FakeReceiveSideCongestionController controller;
  rtc::scoped_refptr<webrtc::MultiStreamAdaptiveSubInterface> manager;
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    manager = webrtc::CreateMultiStreamAdaptiveSubManager(worker.get(), nullptr);
    manager->AddReceiveSideCongestionController(&controller);
    for (int i = 0; i < kStreams; ++i) {
      audios.push_back(std::make_unique<webrtc::test::FakeMasAudioStream>(100 + i));
      audios.back()->Damage(true);
      manager->OnAddAudioReceiveStream(audios.back().get(), &controller);
      videos.push_back(std::make_unique<webrtc::test::FakeMasVideoStream>(1 + i, 600000));
      manager->OnAddVideoReceiveStream(videos.back().get(), &controller);
      webrtc::MultiStreamInfo info;
      info.peer_id = 10 + i;
      info.peer_priority = i % 4;
      info.downgrade_indication = 4;  // the publishers allow no degrade
      info.stream_id = "stream-" + std::to_string(i);
      info.multi_stream_type = 13;
      manager->OnVideoSsrc2StreamIdNotify(1 + i, info, true);
      manager->OnUpdateViewPriority(info.stream_id, i);
    }
  });
  auto* handler = static_cast<webrtc::MultiStreamAdaptiveSubManager*>(manager.get());
  rtc::Message tick;
  tick.phandler = handler;
  tick.message_id = 0;
  // The overuse has lasted long enough to back off.
  for (int i = 0; i < 4; ++i) worker->Invoke<void>(RTC_FROM_HERE, [&] { handler->OnMessage(&tick); });

  Nanos pass_time{0};
  Nanos post_time{0};
  int64_t passes = 0;
  for (auto _ : state) {
    // The pass is timed where it runs; the anchor from the post to the return of its run.
    worker->Invoke<void>(RTC_FROM_HERE, [&] {
      auto start = std::chrono::steady_clock::now();
      handler->OnMessage(&tick);
      pass_time += std::chrono::steady_clock::now() - start;
    });
    auto posted = std::chrono::steady_clock::now();
    worker->Invoke<void>(RTC_FROM_HERE, [] {});
    post_time += std::chrono::steady_clock::now() - posted;
    ++passes;
  }
  const webrtc::MasStrategy strategy =
      worker->Invoke<webrtc::MasStrategy>(RTC_FROM_HERE, [&] { return handler->strategy(); });
  if (strategy != webrtc::MasStrategy::kBackoff) {
    state.SkipWithError((std::string("the passes did not back off: ") + webrtc::MasStrategyName(static_cast<int>(strategy))).c_str());
  }
  const double pass_ns = pass_time.count() / static_cast<double>(passes);
  const double post_ns = post_time.count() / static_cast<double>(passes);
  state.counters["pass_ns"] = pass_ns;
  state.counters["post_and_run_ns"] = post_ns;
  state.counters["ratio"] = post_ns > 0 ? pass_ns / post_ns : 0;
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    for (auto& v : videos) manager->OnRemoveVideoReceiveStream(v.get());
    manager->RemoveReceiveSideCongestionController(&controller);
    manager = nullptr;
  });
  worker->Stop();
}
BENCHMARK(BM_MasPassOverNineVideoAndNineAudioStreams)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
