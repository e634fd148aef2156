// ZRtcLocalUserImp: the local participant of the room: the publish state, the application's wish and the
// stream id of its camera (or application-fed) video, its screen and its audio, the encoder settings of
// camera and screen, and the local preview. Its state lives on sdk_thread: the room object calls it there,
// for the room client's reports too (the room context delivers them on that thread).
#ifndef ZROOM_ZRTC_LOCAL_USER_IMP_H_
#define ZROOM_ZRTC_LOCAL_USER_IMP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZContext/i_rtc_room_context.h"
#include "ZRoom/i_rtc_local_user.h"
#include "ZRoom/zrtc_util.h"
#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"

namespace ZRtcEngine {

class ZRtcLocalUserImp : public IRtcLocalUser {
 public:
  // The application's last request for a kind: publish (or preview on), or stop.
  enum Wish { kWishNone = 0, kWishPublish = 1, kWishStop = 2 };

  ZRtcLocalUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                   const std::string& userId, VideoCaptureManagerGetter captureManager = VideoCaptureManagerGetter());
  ~ZRtcLocalUserImp() override;
  ZRtcLocalUserImp(const ZRtcLocalUserImp&) = delete;
  ZRtcLocalUserImp& operator=(const ZRtcLocalUserImp&) = delete;

  // IRtcLocalUser.
  void setObserver(IRtcLocalUserObserver* observer) override { observer_ = observer; }
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int muteLocalScreenStream(bool mute, VideoSourceType sourceType) override;
  int muteLocalAudioStream(bool mute) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  void handleLocalUserPublishSuccess(const nlohmann::json& document) override;
  void onTimerTick() override;
  void setVideoTrack(webrtc::MediaStreamTrackInterface* track) override;
  int startPreview(VideoSourceType sourceType) override;
  int stopPreview(VideoSourceType sourceType) override;
  int pushEncodedVideoFrame(const VideoFrame& frame) override;

  // Unpublishes everything and forgets the room: previews, canvases, stream ids, states (wishes stay).
  void clearRoomResource();
  bool isValidRoomContext() const { return roomContext_ != nullptr; }
  void renderCanvas(const OwnedCanvas& canvas);
  void startRenderLocalVideoStream();
  void stopRenderLocalVideoStream();
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> getVideoSourceBySourceType(VideoSourceType sourceType);

  // The ids of the accepted join; they go into the render documents.
  void setRoomIds(const std::string& roomId, const std::string& userId);
  const std::string& getPeerId() const { return peerId_; }
  void setPeerId(const std::string& peerId) { peerId_ = peerId; }
  const std::string& videoStreamId() const { return video_.streamId; }
  const std::string& screenStreamId() const { return screen_.streamId; }
  const std::string& audioStreamId() const { return audio_.streamId; }
  // The source type behind one of the local streams; false for another id.
  bool sourceTypeOfStream(const std::string& streamId, VideoSourceType* sourceType) const;

  StreamPublishState videoPublishState() const { return video_.state; }
  StreamPublishState screenPublishState() const { return screen_.state; }
  StreamPublishState audioPublishState() const { return audio_.state; }
  const VideoEncoderConfiguration& videoEncoderConfig() const { return videoEncoderConfig_; }
  const VideoEncoderConfiguration& screenEncoderConfig() const { return screenEncoderConfig_; }
  size_t canvasCount() const { return canvases_.size(); }

 private:
  enum Kind { kVideo, kScreen, kAudio };
  struct Publication {
    StreamPublishState state = kStreamPublishIdle;
    Wish wish = kWishNone;
    std::string streamId;
    int64_t startNs = 0;
  };

  Publication& publication(Kind kind);
  int publish(Kind kind, VideoSourceType sourceType);
  int unpublish(Kind kind, VideoSourceType sourceType);
  void onPublished(Kind kind, const std::string& streamId);
  void setState(Kind kind, StreamPublishState state);
  void ensureCapture(VideoSourceType sourceType);
  // The screen's publish starts the screen capture when it does not run; its unpublish stops only a capture
  // that a publish started (the application's own capture, or a preview's, is left to the application).
  void ensureScreenCapture();
  void stopScreenCapture();
  bool hasCanvas() const { return !canvases_.empty(); }

  std::shared_ptr<IRtcRoomContext> roomContext_;
  VideoCaptureManagerGetter captureManager_;
  IRtcLocalUserObserver* observer_ = nullptr;
  Publication video_;
  Publication screen_;
  Publication audio_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> videoTrack_;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> previewSource_;
  std::vector<OwnedCanvas> canvases_;
  VideoEncoderConfiguration videoEncoderConfig_;
  VideoEncoderConfiguration screenEncoderConfig_;
  VideoSourceType videoSourceType_ = kVideoSourceCamera;
  bool startedScreenCapture_ = false;
  std::string peerId_;
  std::string roomId_;
  std::string userId_;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_ZRTC_LOCAL_USER_IMP_H_
