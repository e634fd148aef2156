/*
 * Forwards factory, audio device and option requests to the process-wide OhosDeviceManager, and
 * connects video tracks or sources to the renderers that VideoRenderManagerImpl holds by surface
 * id. Each bound surface has one entry in videoRenders_, and a new binding replaces it whether it
 * came from a track or a source. Created tracks go into tracks_, which is what keeps the raw
 * pointers given to callers valid. Releasing detaches the sinks first, then drops the tracks, then
 * asks the manager to release the factory. The mutex is not recursive, so helpers ending in Locked
 * expect the caller to hold it.
 */
#include "system_wrappers/ohos/zrtc_context_wrapper_impl.h"

#include <utility>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/audio_options.h"
#include "api/peer_connection_interface.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "rtc_base/logging.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"

namespace ZRtcEngine {

using zrtc::ohos::OhosDeviceManager;

std::unique_ptr<IRtcContextWrapper> createRtcContextWrapper() { return std::make_unique<ZRtcContextWrapperImpl>(); }

ZRtcContextWrapperImpl::ZRtcContextWrapperImpl() {
  RTC_LOG(LS_INFO) << "ZRtcContextWrapperImpl initialized with OhosDeviceManager";
}

// Detaches the remaining sinks before the members go away. It also asks the shared manager to
// release its factory, even if this wrapper never requested one.
ZRtcContextWrapperImpl::~ZRtcContextWrapperImpl() { releasePeerConnectionFactory(); }

// Hands over both options before asking for the factory, since the manager is shared and a changed
// option makes it release the factory it has. Swapping the two calls could return a factory made
// for the old options.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> ZRtcContextWrapperImpl::getPeerConnectionFactory() {
  bool encoded, custom;
  {
    // Both flags are copied under one lock so they form a consistent pair; the lock ends before
    // the manager is called.
    std::lock_guard<std::mutex> lock(mutex_);
    encoded = publishEncodedVideo_;
    custom = enableCustomAudioCapture_;
  }
  OhosDeviceManager::Inst()->SetMediaOptions(encoded, custom);
  return OhosDeviceManager::Inst()->GetPeerConnectionFactory();
}

// The manager takes both options in one call, so the other flag is read and passed on unchanged.
// The change goes to the manager at once, without waiting for the next factory request.
void ZRtcContextWrapperImpl::setPublishEncodedVideo(bool enabled) {
  bool custom;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publishEncodedVideo_ = enabled;
    custom = enableCustomAudioCapture_;
  }
  OhosDeviceManager::Inst()->SetMediaOptions(enabled, custom);
  RTC_LOG(LS_INFO) << "ZRtcContextWrapperImpl::setPublishEncodedVideo enabled=" << (enabled ? 1 : 0);
}

// Mirror of setPublishEncodedVideo. Switching this off makes getCustomAudioDeviceModule and
// getAudioFrameObserver return null.
void ZRtcContextWrapperImpl::setEnableCustomAudioCapture(bool enabled) {
  bool encoded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enableCustomAudioCapture_ = enabled;
    encoded = publishEncodedVideo_;
  }
  OhosDeviceManager::Inst()->SetMediaOptions(encoded, enabled);
  RTC_LOG(LS_INFO) << "ZRtcContextWrapperImpl::setEnableCustomAudioCapture enabled=" << (enabled ? 1 : 0);
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> ZRtcContextWrapperImpl::getAudioDeviceModule() {
  return OhosDeviceManager::Inst()->GetAudioDeviceModule();
}

// The pointer carries no ownership and may be null, so callers have to test it and should not keep
// it across a release or an option change.
zrtc::ohos::AudioFrameObserver* ZRtcContextWrapperImpl::getAudioFrameObserver() {
  return OhosDeviceManager::Inst()->GetAudioFrameObserver();
}

rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> ZRtcContextWrapperImpl::getCustomAudioDeviceModule() {
  return OhosDeviceManager::Inst()->GetCustomAudioDeviceModule();
}

void ZRtcContextWrapperImpl::cleanSendBuffer(float seconds) {
  // The local reference keeps the module alive for the call. Without custom capture it is null and
  // the request does nothing.
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> adm = getCustomAudioDeviceModule();
  if (adm) adm->cleanSendBuffer(seconds);
}

// An empty function removes the callback, as reportFirstVideoFrame tests it before calling.
void ZRtcContextWrapperImpl::setFirstVideoFrameCallback(const FirstVideoFrameCallback& callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstVideoFrameCallback_ = callback;
}

void ZRtcContextWrapperImpl::reportFirstVideoFrame(const std::string& userId, const std::string& text,
                                                   const std::string& roomId, float width, float height) {
  FirstVideoFrameCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calling a copy after the lock is released lets the callback use this wrapper again without
    // deadlocking. In return, a callback that was just replaced may still run once.
    callback = firstVideoFrameCallback_;
  }
  if (callback) callback(userId, text, roomId, width, height);
}

void ZRtcContextWrapperImpl::setPlatformContext(std::shared_ptr<zrtc::PlatformContext> /*context*/) {
  RTC_LOG(LS_INFO) << "ZRtcContextWrapperImpl::setPlatformContext (ohos, no-op)";
}

// Makes a track with the device manager's factory and keeps it until the factory is released.
template <class Track, class Make>
Track* ZRtcContextWrapperImpl::makeKeptTrack(const char* what, Make make) {
  // The local reference keeps the factory alive while make uses the bare pointer.
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      OhosDeviceManager::Inst()->GetPeerConnectionFactory();
  if (!factory) {
    RTC_LOG(LS_ERROR) << what << ": PCF is null";
    return nullptr;
  }
  rtc::scoped_refptr<Track> track = make(factory.get());
  if (!track) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // This stored reference outlives the local one and keeps the returned pointer valid until
  // releasePeerConnectionFactory. Nothing checks ids, so two calls with the same id keep two
  // tracks.
  tracks_.push_back(track);
  return track.get();
}

webrtc::VideoTrackInterface* ZRtcContextWrapperImpl::createVideoTrack(const std::string& id,
                                                                      webrtc::VideoTrackSourceInterface* source) {
  // Capturing by reference is sound because makeKeptTrack runs the lambda before it returns.
  return makeKeptTrack<webrtc::VideoTrackInterface>(
      "createVideoTrack",
      [&](webrtc::PeerConnectionFactoryInterface* factory) { return factory->CreateVideoTrack(id, source); });
}

// Unlike tracks, the source is not kept here; the caller's reference owns it. Its audio options
// come from the device manager.
rtc::scoped_refptr<webrtc::AudioSourceInterface> ZRtcContextWrapperImpl::createAudioSource() {
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      OhosDeviceManager::Inst()->GetPeerConnectionFactory();
  if (!factory) {
    RTC_LOG(LS_ERROR) << "createAudioSource: PCF is null";
    return nullptr;
  }
  return factory->CreateAudioSource(OhosDeviceManager::Inst()->AudioSourceOptions());
}

webrtc::AudioTrackInterface* ZRtcContextWrapperImpl::createAudioTrack(const std::string& id,
                                                                      webrtc::AudioSourceInterface* source) {
  return makeKeptTrack<webrtc::AudioTrackInterface>(
      "createAudioTrack",
      [&](webrtc::PeerConnectionFactoryInterface* factory) { return factory->CreateAudioTrack(id, source); });
}

int ZRtcContextWrapperImpl::renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view,
                                              const std::string& renderJson) {
  RTC_LOG(LS_INFO) << "renderVideoStream params=" << renderJson;
  if (!view) {
    RTC_LOG(LS_WARNING) << "renderVideoStream: view is null";
    return -2;
  }
  // The view is not a window handle but a null-terminated string with the surface id.
  const std::string surfaceId(static_cast<const char*>(view));
  RTC_LOG(LS_INFO) << "renderVideoStream: surfaceId=" << surfaceId;
  std::lock_guard<std::mutex> lock(mutex_);
  // The parameter text is compared as a whole with "stop" and not parsed. Stopping goes by surface
  // alone, so the track passed with it need not be the bound one, and an unbound surface also
  // gives 0.
  if (!track || renderJson == "stop") {
    removeVideoRenderLocked(surfaceId);
    return 0;
  }
  const std::string kind = track->kind();
  // kind is a std::string, so this compares the characters. The downcast to a video track further
  // down relies on this check.
  if (kind != webrtc::MediaStreamTrackInterface::kVideoKind) {
    RTC_LOG(LS_WARNING) << "renderVideoStream: Track is not a video track, kind=" << kind;
    return -5;
  }
  webrtc::VideoRenderManagerImpl* manager = webrtc::VideoRenderManagerImpl::GetInstance();
  if (!manager) {
    RTC_LOG(LS_ERROR) << "renderVideoStream: Failed to get NJSVideoRenderManager instance";
    return -3;
  }
  std::shared_ptr<webrtc::VideoRenderInterface> renderer = manager->GetRender(surfaceId);
  if (!renderer) {
    RTC_LOG(LS_ERROR) << "renderVideoStream: Failed to get render for surfaceId=" << surfaceId;
    return -4;
  }
  // The entry owns the track and the renderer, because the track is given only a bare sink
  // pointer.
  VideoRenderEntry entry;
  entry.track = static_cast<webrtc::VideoTrackInterface*>(track);
  entry.renderer = renderer;
  // Comes after all the checks, so a refused call leaves the old binding in place, and before the
  // new sink is added. Binding the same track to the same surface again uses the same renderer,
  // and removing afterwards would detach the sink just added.
  removeVideoRenderLocked(surfaceId);
  entry.track->AddOrUpdateSink(renderer.get(), rtc::VideoSinkWants());
  videoRenders_[surfaceId] = std::move(entry);
  RTC_LOG(LS_INFO) << "renderVideoStream: added track sink, surfaceId=" << surfaceId;
  return 0;
}

// Same steps as renderVideoStream for a bare source. Only a null source unbinds here: the
// parameter text is logged and otherwise unused, so "stop" has no effect.
int ZRtcContextWrapperImpl::renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view,
                                              const std::string& renderJson) {
  RTC_LOG(LS_INFO) << "renderVideoSource source=" << source
                   << " view=" << (view ? static_cast<const char*>(view) : "null") << " " << renderJson;
  if (!view) {
    RTC_LOG(LS_WARNING) << "renderVideoSource: view is null";
    return -2;
  }
  const std::string surfaceId(static_cast<const char*>(view));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source) {
    removeVideoRenderLocked(surfaceId);
    return 0;
  }
  webrtc::VideoRenderManagerImpl* manager = webrtc::VideoRenderManagerImpl::GetInstance();
  if (!manager) {
    RTC_LOG(LS_ERROR) << "renderVideoSource: Failed to get render manager";
    return -3;
  }
  std::shared_ptr<webrtc::VideoRenderInterface> renderer = manager->GetRender(surfaceId);
  if (!renderer) {
    RTC_LOG(LS_ERROR) << "renderVideoSource: Failed to get render for surfaceId=" << surfaceId;
    return -4;
  }
  VideoRenderEntry entry;
  entry.source = source;
  entry.renderer = renderer;
  // Also clears a track bound to this surface, since both kinds share the map. The order matters
  // for the same reason as with tracks.
  removeVideoRenderLocked(surfaceId);
  source->AddOrUpdateSink(renderer.get(), rtc::VideoSinkWants());
  videoRenders_[surfaceId] = std::move(entry);
  RTC_LOG(LS_INFO) << "renderVideoSource: added source sink, surfaceId=" << surfaceId;
  return 0;
}

// Call with mutex_ held. An unknown surface is ignored.
void ZRtcContextWrapperImpl::removeVideoRenderLocked(const std::string& surfaceId) {
  auto it = videoRenders_.find(surfaceId);
  if (it == videoRenders_.end()) return;
  VideoRenderEntry& entry = it->second;
  // An entry has either a source or a track set. The sink is removed while the entry still holds
  // the renderer, so no bare pointer to a dead renderer stays behind.
  if (entry.source) entry.source->RemoveSink(entry.renderer.get());
  if (entry.track) entry.track->RemoveSink(entry.renderer.get());
  // surfaceId may refer to the key inside this very entry, as it does when everything is released,
  // so it must not be read after the erase.
  videoRenders_.erase(it);
}

// May be called repeatedly: later calls find both containers empty and only repeat the request to
// the manager.
void ZRtcContextWrapperImpl::releasePeerConnectionFactory() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "releasePeerConnectionFactory: renders=" << videoRenders_.size()
                     << ", tracks=" << tracks_.size();
    while (!videoRenders_.empty()) removeVideoRenderLocked(videoRenders_.begin()->first);
    while (!tracks_.empty()) tracks_.pop_back();
  }
  // Runs once the tracks' references are dropped and the mutex is free.
  OhosDeviceManager::Inst()->ReleasePeerConnectionFactory();
}

size_t ZRtcContextWrapperImpl::renderCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return videoRenders_.size();
}

size_t ZRtcContextWrapperImpl::trackCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tracks_.size();
}

}  // namespace ZRtcEngine
