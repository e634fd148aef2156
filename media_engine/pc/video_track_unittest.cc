/*
 * Feeds one frame repeatedly through a source and reads what a track's sinks receive as the track
 * is disabled and enabled, and after they are removed. The sink records only the first luma value
 * of each frame, which is enough to tell picture from black.
 */
#include "pc/video_track.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/video/i420_buffer.h"

namespace webrtc {
namespace {

class Sink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override { luma.push_back(frame.video_frame_buffer()->GetI420()->DataY()[0]); }
  std::vector<int> luma;
};

TEST(VideoTrackTest, DisabledTrackShowsBlackAndEnabledShowsThePicture) {
  rtc::scoped_refptr<VideoTrackSource> source = VideoTrackSource::Create(false, true);
  rtc::scoped_refptr<VideoTrack> track = VideoTrack::Create("v", source);
  Sink sink;
  track->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(16, 16);
  I420Buffer::SetBlack(buffer.get());
  // SetBlack leaves luma at 0, so 180 in the first pixel marks the real picture.
  buffer->MutableDataY()[0] = 180;
  VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(buffer).build();

  source->sink()->OnFrame(frame);
  track->set_enabled(false);
  source->sink()->OnFrame(frame);
  track->set_enabled(true);
  source->sink()->OnFrame(frame);
  EXPECT_EQ((std::vector<int>{180, 0, 180}), sink.luma);

  // A sink added while disabled starts black.
  track->set_enabled(false);
  Sink late;
  track->AddOrUpdateSink(&late, rtc::VideoSinkWants());
  source->sink()->OnFrame(frame);
  EXPECT_EQ((std::vector<int>{0}), late.luma);

  track->RemoveSink(&sink);
  track->RemoveSink(&late);
  source->sink()->OnFrame(frame);
  // Three frames from the first part and one black frame while disabled; the frame after removal
  // adds nothing.
  EXPECT_EQ(4u, sink.luma.size());
  EXPECT_EQ(1u, late.luma.size());
}

}  // namespace
}  // namespace webrtc
