// The engine's platform wrapper: its one door to the media engine's factory objects (peer-connection factory,
// audio device, tracks and sources) and to rendering into XComponent surfaces. Tracks made through it stay
// alive until the factory is released.
#ifndef SYSTEM_WRAPPERS_OHOS_I_RTC_CONTEXT_WRAPPER_H_
#define SYSTEM_WRAPPERS_OHOS_I_RTC_CONTEXT_WRAPPER_H_

#include <functional>
#include <memory>
#include <string>

#include "api/scoped_refptr.h"

namespace webrtc {
class AudioDeviceModule;
class AudioSourceInterface;
class AudioTrackInterface;
class MediaStreamTrackInterface;
class PeerConnectionFactoryInterface;
class VideoTrackInterface;
class VideoTrackSourceInterface;
namespace ios_adm {
class CustomAudioDeviceModule;
}  // namespace ios_adm
}  // namespace webrtc

namespace zrtc {
class PlatformContext;
namespace ohos {
class AudioFrameObserver;
}  // namespace ohos
}  // namespace zrtc

namespace ZRtcEngine {

// (user id, a second text, room id, width, height) of the first frame a renderer drew.
using FirstVideoFrameCallback =
    std::function<void(const std::string&, const std::string&, const std::string&, float, float)>;

class IRtcContextWrapper {
 public:
  virtual ~IRtcContextWrapper() = default;
  virtual bool initialize() = 0;
  virtual rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() = 0;
  // 0 bound or unbound, -2 no view, -3 no render manager, -4 no renderer for the surface, -5 not video.
  virtual int renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view,
                                const std::string& renderJson) = 0;
  virtual int renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view,
                                const std::string& renderJson) = 0;
  virtual void setFirstVideoFrameCallback(const FirstVideoFrameCallback& callback) = 0;
  virtual rtc::scoped_refptr<webrtc::AudioDeviceModule> getAudioDeviceModule() = 0;
  virtual void cleanSendBuffer(float seconds) = 0;
  // The application-fed audio device while custom audio capture is on; null otherwise.
  virtual rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> getCustomAudioDeviceModule() = 0;
  virtual zrtc::ohos::AudioFrameObserver* getAudioFrameObserver() = 0;
  virtual void setPlatformContext(std::shared_ptr<zrtc::PlatformContext> context) = 0;
  virtual void setPublishEncodedVideo(bool enabled) = 0;
  virtual void setEnableCustomAudioCapture(bool enabled) = 0;
  virtual webrtc::VideoTrackInterface* createVideoTrack(const std::string& id,
                                                        webrtc::VideoTrackSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<webrtc::AudioSourceInterface> createAudioSource() = 0;
  virtual webrtc::AudioTrackInterface* createAudioTrack(const std::string& id,
                                                        webrtc::AudioSourceInterface* source) = 0;
  virtual void releasePeerConnectionFactory() = 0;
};

}  // namespace ZRtcEngine

#endif  // SYSTEM_WRAPPERS_OHOS_I_RTC_CONTEXT_WRAPPER_H_
