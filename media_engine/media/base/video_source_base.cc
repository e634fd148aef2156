/*
 * Keeps one entry per sink, found by pointer: adding a known sink replaces its wants, and removing
 * an unknown one changes nothing.
 */
#include "media/base/video_source_base.h"

#include <algorithm>

namespace rtc {

VideoSourceBase::VideoSourceBase() = default;
VideoSourceBase::~VideoSourceBase() = default;

void VideoSourceBase::AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink, const VideoSinkWants& wants) {
  if (!sink) return;
  SinkPair* pair = FindSinkPair(sink);
  if (pair) {
    pair->wants = wants;
  } else {
    sinks_.emplace_back(sink, wants);
  }
}

void VideoSourceBase::RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) {
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [sink](const SinkPair& p) { return p.sink == sink; }),
               sinks_.end());
}

// Returns null for an unknown sink. The pointer leads into the vector, so adding or removing sinks
// may invalidate it.
VideoSourceBase::SinkPair* VideoSourceBase::FindSinkPair(const VideoSinkInterface<webrtc::VideoFrame>* sink) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const SinkPair& p) { return p.sink == sink; });
  return it == sinks_.end() ? nullptr : &*it;
}

}  // namespace rtc
