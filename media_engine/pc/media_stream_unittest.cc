/*
 * Tests streams, tracks and sources through their public calls, mostly by counting OnChanged()
 * calls. Because notification is synchronous, each count can be checked right after the change
 * that caused it, with no waiting. Observers live on the stack while the notifier keeps raw
 * pointers to them, so tests unregister them before returning, unless the observer has already
 * removed itself.
 */
#include "pc/media_stream.h"

#include "gtest/gtest.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"

namespace webrtc {
namespace {

// Counts calls, so a test can tell a real change from a rejected one.
class CountingObserver : public ObserverInterface {
 public:
  void OnChanged() override { ++changes; }
  int changes = 0;
};

// Unregisters itself on the first change; the notifier must cope.
class SelfRemovingObserver : public ObserverInterface {
 public:
  explicit SelfRemovingObserver(NotifierInterface* n) : notifier(n) {}
  void OnChanged() override {
    ++changes;
    notifier->UnregisterObserver(this);
  }
  // Not owned; the track must still exist when OnChanged() runs.
  NotifierInterface* notifier;
  int changes = 0;
};

TEST(MediaStreamTest, AddFindRemoveTracksAndNotify) {
  auto stream = MediaStream::Create("s0");
  CountingObserver observer;
  stream->RegisterObserver(&observer);
  auto audio = AudioTrack::Create("a0", LocalAudioSource::Create(cricket::AudioOptions()));
  auto video = VideoTrack::Create("v0", VideoTrackSource::Create(false, false));

  EXPECT_TRUE(stream->AddTrack(audio.get()));
  EXPECT_FALSE(stream->AddTrack(audio.get()));  // already there
  EXPECT_TRUE(stream->AddTrack(video.get()));
  // Another track under a taken id would make a=msid ambiguous.
  auto twin = AudioTrack::Create("a0", nullptr);
  EXPECT_FALSE(stream->AddTrack(twin.get()));
  // Two successful adds, audio and video; the repeated add and the twin were rejected without a
  // notification.
  EXPECT_EQ(2, observer.changes);

  EXPECT_EQ(audio.get(), stream->FindAudioTrack("a0").get());
  // Lookups are per kind, so a video id is not found among the audio tracks.
  EXPECT_EQ(nullptr, stream->FindAudioTrack("v0").get());
  EXPECT_EQ(video.get(), stream->FindVideoTrack("v0").get());

  EXPECT_TRUE(stream->RemoveTrack(audio.get()));
  EXPECT_FALSE(stream->RemoveTrack(audio.get()));
  // The cast picks an overload, as a bare nullptr would be ambiguous between audio and video.
  EXPECT_FALSE(stream->AddTrack(static_cast<AudioTrackInterface*>(nullptr)));
  EXPECT_TRUE(stream->GetAudioTracks().empty());
  EXPECT_EQ(1u, stream->GetVideoTracks().size());
  // The two adds plus one removal; the second removal and the null add changed nothing.
  EXPECT_EQ(3, observer.changes);
  stream->UnregisterObserver(&observer);
}

TEST(MediaStreamTrackTest, EnabledFlagNotifiesOnlyOnChange) {
  auto track = VideoTrack::Create("v", VideoTrackSource::Create(true, false));
  EXPECT_EQ("video", track->kind());
  EXPECT_TRUE(track->GetSource()->is_screencast());
  CountingObserver observer;
  track->RegisterObserver(&observer);
  track->RegisterObserver(&observer);  // registered once
  EXPECT_TRUE(track->enabled());
  // Tracks start enabled, so this is no change and is not counted.
  EXPECT_FALSE(track->set_enabled(true));
  EXPECT_TRUE(track->set_enabled(false));
  EXPECT_FALSE(track->enabled());
  // One call for the single real change, which also shows that the double registration had no
  // effect.
  EXPECT_EQ(1, observer.changes);
  track->UnregisterObserver(&observer);
}

TEST(MediaStreamTrackTest, EndedSourceEndsTrack) {
  auto source = RemoteAudioSource::Create();
  auto track = AudioTrack::Create("remote", source);
  EXPECT_EQ("audio", track->kind());
  CountingObserver observer;
  track->RegisterObserver(&observer);
  EXPECT_EQ(MediaStreamTrackInterface::kLive, track->state());
  // Muting the source leaves the track live and notifies no track observer; only ending it does,
  // hence the single change counted below.
  source->SetState(MediaSourceInterface::kMuted);
  EXPECT_EQ(MediaStreamTrackInterface::kLive, track->state());
  source->SetState(MediaSourceInterface::kEnded);
  EXPECT_EQ(MediaStreamTrackInterface::kEnded, track->state());
  EXPECT_EQ(1, observer.changes);
  track->UnregisterObserver(&observer);

  // A track made on an already ended source starts ended.
  auto late = VideoTrack::Create("late", [] {
    auto s = VideoTrackSource::Create(false, true);
    s->SetState(MediaSourceInterface::kEnded);
    return s;
  }());
  EXPECT_EQ(MediaStreamTrackInterface::kEnded, late->state());
}

TEST(MediaStreamTrackTest, ObserverMayUnregisterItselfWhileNotified) {
  auto track = AudioTrack::Create("a", nullptr);
  SelfRemovingObserver first(track.get());
  CountingObserver second;
  track->RegisterObserver(&first);
  track->RegisterObserver(&second);
  // Both observers are called here, and first drops out during its own callback. The next change
  // reaches only second, giving counts of 1 and 2.
  track->set_enabled(false);
  track->set_enabled(true);
  EXPECT_EQ(1, first.changes);
  EXPECT_EQ(2, second.changes);
  // Only second is left to remove.
  track->UnregisterObserver(&second);
}

TEST(RemoteAudioSourceTest, VolumeOutsideRangeIsIgnored) {
  auto source = RemoteAudioSource::Create();
  source->SetVolume(5.0);
  source->SetVolume(-1.0);
  source->SetVolume(11.0);
  // Both -1.0 and 11.0 are dropped rather than clamped, so the earlier 5.0 stays.
  EXPECT_DOUBLE_EQ(5.0, source->volume());
}

}  // namespace
}  // namespace webrtc
