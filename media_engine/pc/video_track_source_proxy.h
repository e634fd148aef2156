// Wraps a video track source so that its calls run on the threads the source belongs to: state, flags,
// statistics and observers on the signaling thread, sink changes on the worker thread. The inner source is
// released on the signaling thread.
#ifndef PC_VIDEO_TRACK_SOURCE_PROXY_H_
#define PC_VIDEO_TRACK_SOURCE_PROXY_H_

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/thread.h"

namespace webrtc {

class VideoTrackSourceProxy : public VideoTrackSourceInterface {
 public:
  // Null threads run the calls on the caller's thread.
  static rtc::scoped_refptr<VideoTrackSourceInterface> Create(rtc::Thread* signaling_thread,
                                                              rtc::Thread* worker_thread,
                                                              rtc::scoped_refptr<VideoTrackSourceInterface> source);

  // The wrapped source, for callers that feed it frames on their own thread.
  VideoTrackSourceInterface* internal() const { return source_.get(); }

  SourceState state() const override;
  bool remote() const override;
  bool is_screencast() const override;
  std::optional<bool> needs_denoising() const override;
  bool GetStats(Stats* stats) override;
  bool SupportsEncodedOutput() const override;
  void GenerateKeyFrame() override;
  void RegisterObserver(ObserverInterface* observer) override;
  void UnregisterObserver(ObserverInterface* observer) override;
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;

 protected:
  VideoTrackSourceProxy(rtc::Thread* signaling_thread, rtc::Thread* worker_thread,
                        rtc::scoped_refptr<VideoTrackSourceInterface> source);
  ~VideoTrackSourceProxy() override;

 private:
  template <class R, class F>
  R OnSignaling(F&& f) const;
  template <class R, class F>
  R OnWorker(F&& f) const;

  rtc::Thread* const signaling_thread_;
  rtc::Thread* const worker_thread_;
  rtc::scoped_refptr<VideoTrackSourceInterface> source_;
};

}  // namespace webrtc

#endif  // PC_VIDEO_TRACK_SOURCE_PROXY_H_
