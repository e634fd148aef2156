// ZRtcRemoteUserImp: one other participant: the ids of the audio and video stream it publishes, the subscribe
// state and the application's wish for each, the tracks that arrived, the view its video renders into, and
// the path of its decoded audio to the application.
//
// Threads: every request, the tick and the room client's reports run on sdk_thread. The audio sink is called
// on the media engine's audio thread and the first-frame sink on its decoding thread; what they read
// (observer, audio callback) is guarded by mutex_, and both sinks are detached before their track is let go.
#ifndef ZROOM_ZRTC_REMOTE_USER_IMP_H_
#define ZROOM_ZRTC_REMOTE_USER_IMP_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZContext/i_rtc_room_context.h"
#include "ZRoom/i_rtc_remote_user.h"
#include "ZRoom/zrtc_util.h"
#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"

namespace ZRtcEngine {

class ZRtcRemoteUserImp : public IRtcRemoteUser, public webrtc::AudioTrackSinkInterface {
 public:
  // The application's last request for a stream: receive it, or not.
  enum Wish { kWishNone = 0, kWishReceive = 1, kWishStop = 2 };

  ZRtcRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                    const std::string& userId, const std::string& peerId = std::string());
  ~ZRtcRemoteUserImp() override;
  ZRtcRemoteUserImp(const ZRtcRemoteUserImp&) = delete;
  ZRtcRemoteUserImp& operator=(const ZRtcRemoteUserImp&) = delete;

  // IRtcRemoteUser.
  void setObserver(IRtcRemoteUserObserver* observer) override;
  int setupRemoteVideo(const VideoCanvas& canvas) override;
  int muteRemoteAudioStream(bool mute) override;
  int muteRemoteVideoStream(bool mute) override;
  void handleRemoteUserPublishSuccess(const nlohmann::json& document) override;
  void onTimerTick() override;
  void registerAudioFrameObserver(RemoteAudioFrameCallback callback) override;

  // webrtc::AudioTrackSinkInterface: decoded PCM of the audio track, 16-bit interleaved.
  void OnData(const void* audioData, int bitsPerSample, int sampleRate, size_t numberOfChannels,
              size_t numberOfFrames) override;

  const std::string& userId() const { return userId_; }
  const std::string& peerId() const { return peerId_; }
  const std::string& getVideoStreamId() const { return video_.streamId; }
  const std::string& getAudioStreamId() const { return audio_.streamId; }
  // An empty id means the stream is gone: the video is unsubscribed first.
  void setVideoStreamId(const std::string& streamId);
  void setAudioStreamId(const std::string& streamId);
  // The stream's producer or consumer closed: its id goes, with no report.
  void clearVideoStreamId() { video_.streamId.clear(); }
  void clearAudioStreamId() { audio_.streamId.clear(); }
  // A null track is a closed consumer: it is let go, and the state stays for the room to set.
  void setVideoTrack(webrtc::MediaStreamTrackInterface* track);
  void setAudioTrack(webrtc::MediaStreamTrackInterface* track);
  webrtc::MediaStreamTrackInterface* getVideoTrack() const { return videoTrack_.get(); }
  webrtc::MediaStreamTrackInterface* getAudioTrack() const { return audioTrack_.get(); }
  void startRenderVideoStream();
  void stopRenderVideoStream();
  void updateVideoState(StreamSubscribeState state);
  void updateAudioState(StreamSubscribeState state);
  bool isValidRoomContext() const;

  StreamSubscribeState videoSubscribeState() const { return video_.state; }
  StreamSubscribeState audioSubscribeState() const { return audio_.state; }
  Wish videoWish() const { return video_.wish; }
  Wish audioWish() const { return audio_.wish; }

 private:
  class FirstFrameSink;
  struct Subscription {
    StreamSubscribeState state = kStreamSubscribeIdle;
    Wish wish = kWishNone;
    std::string streamId;
    int64_t startNs = 0;
  };

  int mute(bool video, bool mute);
  // A stream id arrived for a stream the application asked to receive: it is subscribed now.
  void applyWish(bool video);
  void updateState(bool video, StreamSubscribeState state);
  void reportFirstFrame(int width, int height);
  void detachVideoTrack();
  void detachAudioTrack();

  std::shared_ptr<IRtcRoomContext> roomContext_;
  const std::string userId_;
  const std::string peerId_;
  const std::string roomId_;
  Subscription video_;
  Subscription audio_;
  OwnedCanvas canvas_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> videoTrack_;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> audioTrack_;
  std::unique_ptr<FirstFrameSink> firstFrameSink_;
  // Written on sdk_thread under mutex_; the media threads read them under it.
  mutable std::mutex mutex_;
  IRtcRemoteUserObserver* observer_ = nullptr;
  RemoteAudioFrameCallback audioFrameObserver_;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_ZRTC_REMOTE_USER_IMP_H_
