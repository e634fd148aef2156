// The engine context's platform wrapper over the process's device manager and render manager. It keeps what
// is rendered on which surface (so a surface can be rebound or released) and the tracks it made, under one
// mutex: sdk_thread and the room client's thread both bind renderers.
#ifndef SYSTEM_WRAPPERS_OHOS_ZRTC_CONTEXT_WRAPPER_IMPL_H_
#define SYSTEM_WRAPPERS_OHOS_ZRTC_CONTEXT_WRAPPER_IMPL_H_

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/media_stream_interface.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace webrtc {
class VideoRenderInterface;
}  // namespace webrtc

namespace ZRtcEngine {

class ZRtcContextWrapperImpl : public IRtcContextWrapper {
 public:
  ZRtcContextWrapperImpl();
  ~ZRtcContextWrapperImpl() override;

  bool initialize() override { return true; }
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override;
  int renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view, const std::string& renderJson) override;
  int renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view, const std::string& renderJson) override;
  void setFirstVideoFrameCallback(const FirstVideoFrameCallback& callback) override;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> getAudioDeviceModule() override;
  void cleanSendBuffer(float seconds) override;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> getCustomAudioDeviceModule() override;
  zrtc::ohos::AudioFrameObserver* getAudioFrameObserver() override;
  void setPlatformContext(std::shared_ptr<zrtc::PlatformContext> context) override;
  void setPublishEncodedVideo(bool enabled) override;
  void setEnableCustomAudioCapture(bool enabled) override;
  webrtc::VideoTrackInterface* createVideoTrack(const std::string& id,
                                                webrtc::VideoTrackSourceInterface* source) override;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> createAudioSource() override;
  webrtc::AudioTrackInterface* createAudioTrack(const std::string& id, webrtc::AudioSourceInterface* source) override;
  void releasePeerConnectionFactory() override;

  // Where a renderer reports the first frame it drew: the callback the engine installed, if any.
  void reportFirstVideoFrame(const std::string& userId, const std::string& text, const std::string& roomId, float width,
                             float height);

  // The number of bound surfaces and kept tracks.
  size_t renderCount();
  size_t trackCount();

 private:
  struct VideoRenderEntry {
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    std::shared_ptr<webrtc::VideoRenderInterface> renderer;
  };
  void removeVideoRenderLocked(const std::string& surfaceId);
  template <class Track, class Make>
  Track* makeKeptTrack(const char* what, Make make);

  std::mutex mutex_;
  std::unordered_map<std::string, VideoRenderEntry> videoRenders_;
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>> tracks_;
  bool publishEncodedVideo_ = false;
  bool enableCustomAudioCapture_ = false;
  FirstVideoFrameCallback firstVideoFrameCallback_;
};

std::unique_ptr<IRtcContextWrapper> createRtcContextWrapper();

}  // namespace ZRtcEngine

#endif  // SYSTEM_WRAPPERS_OHOS_ZRTC_CONTEXT_WRAPPER_IMPL_H_
