#include "video/rtp_streams_synchronizer.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/include/ntp_time.h"
#include "test/scoped_tuning.h"
#include "video/av_sync_test_tuning.h"

namespace webrtc {
namespace {

using Tuning = std::map<std::string, std::string>;

// Sender NTP time of a capture instant (ms on the shared simulated clock).
NtpTime NtpOf(int64_t ms) {
  const uint64_t seconds = static_cast<uint64_t>(ms / 1000) + 100000;
  const uint64_t fractions = static_cast<uint64_t>(ms % 1000) * NtpTime::kFractionsPerSecond / 1000;
  return NtpTime(static_cast<uint32_t>(seconds), static_cast<uint32_t>(fractions));
}
int64_t NtpMsOf(int64_t ms) { return NtpOf(ms).ToMs(); }

// One medium of a peer on a simulated link: packets captured every `interval_ms`, arriving `transit_ms`
// later, played `base_delay_ms` (or the minimum delay asked for, when larger) after arrival. Sender
// reports once a second.
class SimulatedStream : public Syncable {
 public:
  SimulatedStream(Clock* clock, uint32_t ssrc, int khz, int interval_ms, int transit_ms, int base_delay_ms,
                  uint32_t rtp_offset)
      : transit_ms_(transit_ms), clock_(clock), ssrc_(ssrc), khz_(khz), interval_ms_(interval_ms),
        base_delay_ms_(base_delay_ms), rtp_offset_(rtp_offset) {}

  uint32_t id() const override { return ssrc_; }
  std::optional<Info> GetInfo() const override {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t capture = LatestCaptureArrivedBy(now);
    if (capture < 0) return std::nullopt;
    Info info;
    info.latest_receive_time_ms = capture + transit_ms_;
    info.latest_received_capture_timestamp = Rtp(capture);
    const int64_t report = (now - transit_ms_) / 1000 * 1000;
    info.capture_time_ntp_secs = NtpOf(report).seconds();
    info.capture_time_ntp_frac = NtpOf(report).fractions();
    info.capture_time_source_clock = Rtp(report);
    info.current_delay_ms = current_delay_ms();
    info.remote_ssrc = ssrc_;
    return info;
  }
  bool GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t capture = PlayingAt(now);
    if (capture < 0 || !playing_) return false;
    *rtp_timestamp = Rtp(capture);
    *time_ms = now - playout_sample_age_ms_;
    return true;
  }
  void SetMinimumPlayoutDelay(int delay_ms) override {
    min_delay_ms_ = delay_ms;
    minimum_delays_.push_back(delay_ms);
  }

  int current_delay_ms() const { return std::max(base_delay_ms_, min_delay_ms_); }
  // The capture instant of what plays at `now`, or -1 before anything plays.
  int64_t PlayingAt(int64_t now) const { return LatestCaptureArrivedBy(now - current_delay_ms()); }
  uint32_t Rtp(int64_t capture_ms) const { return rtp_offset_ + static_cast<uint32_t>(capture_ms * khz_); }

  bool playing_ = true;
  int64_t playout_sample_age_ms_ = 0;
  int transit_ms_;
  std::vector<int> minimum_delays_;

 private:
  int64_t LatestCaptureArrivedBy(int64_t t) const {
    const int64_t sent_by = t - transit_ms_;
    return sent_by < 0 ? -1 : sent_by / interval_ms_ * interval_ms_;
  }

  Clock* const clock_;
  const uint32_t ssrc_;
  const int khz_;
  const int interval_ms_;
  const int base_delay_ms_;
  const uint32_t rtp_offset_;
  int min_delay_ms_ = 0;
};

// A peer's audio (48 kHz, 20 ms, 40 ms playout) and video (90 kHz, 30 fps, 20 ms playout) on one link,
// the video `video_late_ms` behind; the synchroniser runs every second and sees every rendered frame.
class PairFixture {
 public:
  explicit PairFixture(int video_late_ms)
      : clock_(Timestamp::Millis(0)),
        audio_(&clock_, 111, 48, 20, 50, 40, 0xFFFF0000u),
        video_(&clock_, 222, 90, 33, 50 + video_late_ms, 20, 0xFFFFFF00u),
        sync_(&clock_, &video_) {
    sync_.ConfigureSync(&audio_);
  }

  // Runs `seconds` of simulated time in 10 ms steps.
  void RunSeconds(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      clock_.AdvanceTimeMilliseconds(10);
      const int64_t now = clock_.TimeInMilliseconds();
      const int64_t shown = video_.PlayingAt(now);
      if (shown >= 0 && shown != last_shown_) {
        last_shown_ = shown;
        int64_t offset = 0;
        double khz = 0;
        if (sync_.GetStreamSyncOffsetInMs(video_.Rtp(shown), now + render_slack_ms_, &offset, &khz)) {
          last_offset_ms_ = offset;
          last_khz_ = khz;
        }
      }
      if (sync_.TimeUntilNextProcess() <= 0) sync_.Process();
    }
  }
  // How far the audio playing now is ahead of the video shown now, in capture time.
  int64_t PlayoutGapMs() {
    const int64_t now = clock_.TimeInMilliseconds();
    return audio_.PlayingAt(now) - video_.PlayingAt(now);
  }

  SimulatedClock clock_;
  SimulatedStream audio_;
  SimulatedStream video_;
  RtpStreamsSynchronizer sync_;
  int64_t last_shown_ = -1;
  int64_t render_slack_ms_ = 0;  // negative: frames count as rendered late
  int64_t last_offset_ms_ = 0;
  double last_khz_ = 0;
};

Tuning ClassicSync() { return test::ClassicSyncTuning(); }
Tuning LimitedSync() { return test::LimitedSyncTuning(); }

TEST(RtpStreamsSynchronizerTest, VideoLateOnTheLinkMovesTheDelaysByMode) {
  struct Case {
    const char* name;
    Tuning tuning;
    int video_late_ms;
    int min_audio_ms;  // the audio delay after 40 s lies in [min, max]
    int max_audio_ms;
    int max_gap_ms;  // |audio playing − video shown| afterwards
    int max_step_ms;  // the largest change of the audio delay between runs
  };
  const Case cases[] = {
      // Classic: the gap (300 + 20 − 40 = 280) is pulled into the ±80 dead zone in steps of at most 80
      // (the playout gap adds up to a video frame interval of quantisation).
      {"classic, video 300 ms late", ClassicSync(), 300, 200, 280, 115, 80},
      // Limited: 280 is inside the 500 ms it tolerates; no delay is added.
      {"limited, video 300 ms late", LimitedSync(), 300, 0, 0, 300, 0},
      // Limited: 780 is pulled back under the 500 ms tolerance, never more than 40 ms a second; the
      // filtered difference lags, so it overshoots, but never past the 600 ms cap.
      {"limited, video 800 ms late", LimitedSync(), 800, 280, 600, 535, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning(c.tuning);
    PairFixture pair(c.video_late_ms);
    EXPECT_EQ(pair.sync_.limited(), c.tuning.at("enable_limited_avsync") == "true");
    pair.RunSeconds(40);
    const int audio_delay = pair.audio_.current_delay_ms() - 40;
    EXPECT_GE(audio_delay, c.min_audio_ms);
    EXPECT_LE(audio_delay, c.max_audio_ms);
    EXPECT_LE(std::abs(pair.PlayoutGapMs()), c.max_gap_ms);
    int largest_step = 0;
    int previous = 0;
    for (int delay : pair.audio_.minimum_delays_) {
      largest_step = std::max(largest_step, std::abs(delay - previous));
      previous = delay;
    }
    EXPECT_LE(largest_step, c.max_step_ms);
    // Video gets no extra delay while it is the late one.
    for (int delay : pair.video_.minimum_delays_) EXPECT_EQ(delay, 0);
  }
}

TEST(RtpStreamsSynchronizerTest, AudioLateGivesTheVideoTheDelay) {
  test::ScopedTuning tuning(ClassicSync());
  PairFixture pair(0);
  pair.audio_.transit_ms_ = 350;  // audio 300 ms behind the video
  pair.RunSeconds(40);
  ASSERT_FALSE(pair.video_.minimum_delays_.empty());
  EXPECT_GE(pair.video_.minimum_delays_.back(), 240);
  EXPECT_LE(std::abs(pair.PlayoutGapMs()), 80);
}

TEST(RtpStreamsSynchronizerTest, StatisticsSampleFollowsThePlayout) {
  test::ScopedTuning tuning(ClassicSync());
  PairFixture pair(300);
  AVSyncStatsInfo info;
  EXPECT_FALSE(pair.sync_.GetAVSyncStats(&info));  // nothing rendered yet
  pair.RunSeconds(3);
  ASSERT_TRUE(pair.sync_.GetAVSyncStats(&info));
  const int64_t now = pair.clock_.TimeInMilliseconds();
  EXPECT_EQ(info.audio_ntp_ms, NtpMsOf(pair.audio_.PlayingAt(now)));
  EXPECT_EQ(info.video_ntp_ms, NtpMsOf(pair.video_.PlayingAt(now)));
  EXPECT_EQ(info.audio_rtp_timestamp, pair.audio_.Rtp(pair.audio_.PlayingAt(now)));
  EXPECT_EQ(info.video_rtp_timestamp, pair.video_.Rtp(pair.video_.PlayingAt(now)));
  EXPECT_EQ(info.av_sync_diff_ms, pair.PlayoutGapMs());
  EXPECT_NEAR(pair.last_khz_, 90.0, 0.01);
  EXPECT_NEAR(pair.last_offset_ms_, pair.PlayoutGapMs(), 40);

  // The smoothed extra delays trail the delays set, also once the dead zone holds them.
  pair.RunSeconds(30);
  ASSERT_TRUE(pair.sync_.GetAVSyncStats(&info));
  const int target = pair.audio_.minimum_delays_.back();
  EXPECT_GT(info.extra_audio_delay_ms, 0);
  EXPECT_LE(info.extra_audio_delay_ms, target);
  EXPECT_GE(info.extra_audio_delay_ms, target - 40);
  EXPECT_EQ(info.extra_video_delay_ms, 0);
}

TEST(RtpStreamsSynchronizerTest, StatisticsSampleIsWithheldWhenStale) {
  struct Case {
    const char* name;
    int64_t render_slack_ms;  // negative: every frame is rendered late
    int64_t audio_sample_age_ms;
    bool playing;
    bool expected;
  };
  const Case cases[] = {
      {"fresh", 0, 0, true, true},
      {"audio sample 200 ms old", 0, 200, true, true},
      {"audio sample 201 ms old", 0, 201, true, false},
      {"nothing plays", 0, 0, false, false},
      {"late frames only, after 600 ms", -1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning(ClassicSync());
    PairFixture pair(300);
    pair.RunSeconds(3);
    const uint32_t on_time_rtp = pair.video_.Rtp(pair.video_.PlayingAt(pair.clock_.TimeInMilliseconds()));
    pair.render_slack_ms_ = c.render_slack_ms;
    pair.audio_.playout_sample_age_ms_ = c.audio_sample_age_ms;
    pair.audio_.playing_ = c.playing;
    pair.RunSeconds(1);
    AVSyncStatsInfo info;
    EXPECT_EQ(pair.sync_.GetAVSyncStats(&info), c.expected);
    if (c.render_slack_ms < 0) {
      // Late frames still move the video capture time, but not the on-time RTP timestamp.
      pair.render_slack_ms_ = 0;
      pair.audio_.playing_ = true;
      int64_t offset = 0;
      double khz = 0;
      const int64_t now = pair.clock_.TimeInMilliseconds();
      ASSERT_TRUE(pair.sync_.GetStreamSyncOffsetInMs(pair.video_.Rtp(now), now - 1, &offset, &khz));
      pair.audio_.playout_sample_age_ms_ = 0;
      EXPECT_FALSE(pair.sync_.GetAVSyncStats(&info));
      (void)on_time_rtp;
    }
  }
}

TEST(RtpStreamsSynchronizerTest, NothingIsComputedWithoutNewVideoOrAPairing) {
  test::ScopedTuning tuning(ClassicSync());
  PairFixture pair(300);
  pair.RunSeconds(10);
  const size_t runs = pair.audio_.minimum_delays_.size();
  ASSERT_GT(runs, 0u);
  AVSyncStatsInfo before;
  ASSERT_TRUE(pair.sync_.GetAVSyncStats(&before));

  // The video stops arriving: no computation, the smoothed figures keep their values.
  pair.video_.transit_ms_ = 1000000;
  for (int i = 0; i < 3; ++i) {
    pair.clock_.AdvanceTimeMilliseconds(1000);
    EXPECT_LE(pair.sync_.TimeUntilNextProcess(), 0);
    pair.sync_.Process();
    EXPECT_EQ(pair.sync_.TimeUntilNextProcess(), 1000);
  }
  EXPECT_EQ(pair.audio_.minimum_delays_.size(), runs);

  // Unpaired: nothing is computed or reported, and the reset has nobody to reset.
  pair.sync_.ConfigureSync(nullptr);
  pair.video_.transit_ms_ = 350;
  pair.RunSeconds(3);
  EXPECT_EQ(pair.audio_.minimum_delays_.size(), runs);
  AVSyncStatsInfo info;
  EXPECT_FALSE(pair.sync_.GetAVSyncStats(&info));
  int64_t offset = 0;
  double khz = 0;
  EXPECT_FALSE(pair.sync_.GetStreamSyncOffsetInMs(1, 0, &offset, &khz));
  pair.sync_.ResetAudioDelay();
  EXPECT_EQ(pair.audio_.minimum_delays_.size(), runs);

  // Paired again: a new pairing starts from no extra delay; the reset zeroes the audio's delay.
  pair.sync_.ConfigureSync(&pair.audio_);
  pair.sync_.ResetAudioDelay();
  EXPECT_EQ(pair.audio_.minimum_delays_.back(), 0);
}

TEST(RtpToNtpEstimatorTest, MapsAcrossTheWrapAndRestartsOnABackwardReport) {
  RtpToNtpEstimator estimator;
  int64_t ntp_ms = 0;
  EXPECT_FALSE(estimator.UpdateMeasurements(0, 0, 1));
  ASSERT_TRUE(estimator.UpdateMeasurements(NtpOf(1000).seconds(), NtpOf(1000).fractions(), 0xFFFF0000u));
  EXPECT_FALSE(estimator.Estimate(0xFFFF0000u, &ntp_ms));  // one report gives no clock rate
  ASSERT_TRUE(estimator.UpdateMeasurements(NtpOf(2000).seconds(), NtpOf(2000).fractions(), 0xFFFF0000u + 90000));
  ASSERT_TRUE(estimator.Estimate(0xFFFF0000u + 180000, &ntp_ms));  // past the wrap
  EXPECT_EQ(ntp_ms, NtpMsOf(3000));
  EXPECT_NEAR(estimator.EstimatedFrequencyKhz(), 90.0, 1e-9);
  // The sender restarted with a new timeline: the old reports go.
  ASSERT_TRUE(estimator.UpdateMeasurements(NtpOf(2500).seconds(), NtpOf(2500).fractions(), 5));
  EXPECT_FALSE(estimator.Estimate(5, &ntp_ms));
  EXPECT_EQ(estimator.EstimatedFrequencyKhz(), 0.0);
  // A clock that advances one tick in a week maps nothing, rather than to a time beyond any range.
  RtpToNtpEstimator slow;
  ASSERT_TRUE(slow.UpdateMeasurements(NtpOf(1000).seconds(), NtpOf(1000).fractions(), 10));
  ASSERT_TRUE(slow.UpdateMeasurements(NtpOf(1000).seconds() + 604800, NtpOf(1000).fractions(), 11));
  EXPECT_FALSE(slow.Estimate(0x7FFFFFFFu, &ntp_ms));
}

}  // namespace
}  // namespace webrtc
