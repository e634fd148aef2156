// ZRtcRoomImp: the engine's one room: its join state machine and join document, the local user, the table of
// remote users, the other rooms connected to it, and the translation of every report of its room context and
// users into IRtcRoomObserver events on the engine.
//
// Threads: the room's state lives on sdk_thread, the thread that builds it. The engine calls it there, the
// engine's timer ticks it there, and its room context delivers the room client's reports there (posted, in the
// order the room client made them), so no lock guards the tables or the state. Off that thread come only the
// remote users' audio frames (forwarded at once) and first decoded frames (posted back to sdk_thread); the
// ids, which the engine also reads on callers' threads, sit behind ids_mutex_.
#ifndef ZROOM_ZRTC_ROOM_IMP_H_
#define ZROOM_ZRTC_ROOM_IMP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ZContext/i_rtc_room_context.h"
#include "ZRoom/i_rtc_local_user.h"
#include "ZRoom/i_rtc_remote_user.h"
#include "ZRoom/i_rtc_room.h"
#include "rtc_base/async_invoker.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace ZRtcEngine {

class ZRtcLocalUserImp;
class ZRtcRemoteUserImp;

class ZRtcRoomImp : public IRtcRoom,
                    public IRtcRoomContextObserver,
                    public IRtcLocalUserObserver,
                    public IRtcRemoteUserObserver {
 public:
  enum RoomJoinState : int32_t { RoomInit = 0, RoomJoining = 1, RoomJoined = 2, RoomUnJoined = 3 };
  enum LastRoomRequest : int32_t { RequestNone = 0, RequestJoin = 1, RequestLeave = 2 };

  // The record read from a publish notification.
  struct PublishStreamData {
    std::string nickName;
    std::string peerId;
    std::string userId;
    std::string audioStreamId;
    std::string videoStreamId;
  };

  // Without a room context one is made, with a new room client, reporting on the calling thread.
  explicit ZRtcRoomImp(IRtcContext* context, std::shared_ptr<IRtcRoomContext> roomContext = nullptr,
                       VideoCaptureManagerGetter captureManager = VideoCaptureManagerGetter());
  ~ZRtcRoomImp() override;
  ZRtcRoomImp(const ZRtcRoomImp&) = delete;
  ZRtcRoomImp& operator=(const ZRtcRoomImp&) = delete;

  // IRtcRoom.
  int joinRoom(const JoinRoomParams& params) override;
  void setObserver(IRtcRoomObserver* observer) override { observer_.store(observer); }
  int leaveRoom() override;
  int setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int muteLocalAudioStream(bool mute) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int muteRemoteAudioStream(const std::string& userId, bool mute) override;
  int muteRemoteVideoStream(const std::string& userId, VideoSourceType sourceType, bool mute) override;
  int muteAllRemoteAudioStreams(bool mute) override;
  int muteAllRemoteVideoStreams(bool mute) override;
  int subscribeMillionAudio() override;
  int unSubscribeMillionAudio() override;
  int enableInEarMonitoring(bool enabled) override;
  int setSubscribeAudioBlocklist(const std::vector<std::string>& userIds) override;
  int setSubscribeAudioAllowlist(const std::vector<std::string>& userIds) override;
  int setSubscribeVideoBlocklist(const std::vector<std::string>& userIds) override;
  int setSubscribeVideoAllowlist(const std::vector<std::string>& userIds) override;
  std::string getRoomId() override;
  std::string getUserId() override;
  int startPublishMixStream(const RoomStreamMixParam& params) override;
  int stopPublishMixStream() override;
  bool sendSEIMsg(const std::string& message) override;
  bool sendCustomRoomMessage(const std::string& eventName, const std::string& content) override;
  bool sendCustomMessage(const std::string& userId, const std::string& eventName, const std::string& content) override;
  int setAudioCaptureVolume(int channel, int volume) override;
  int connectOtherRoom(const ConnectRoomParams& params) override;
  int disconnectOtherRoom(const ConnectRoomParams& params) override;
  int changeSubscribeVideoStream(const std::string& userId, VideoStreamModelType modelType, VideoStreamType streamType,
                                 VideoSourceType sourceType) override;
  void mixExternalAudioData(const AudioFrame& frame) override;
  void mixShareAudioData(const AudioFrame& frame) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  void onTimerTick() override;
  std::string getUserVideoStreamId(const std::string& userId) override;
  int startPreview(VideoSourceType sourceType) override;
  int stopPreview(VideoSourceType sourceType) override;
  int pushEncodedVideoFrame(const VideoFrame& frame) override;
  void sendEventReport(const std::string& name, int code, const std::vector<std::string>& args) override;
  bool getLocalStreamSourceType(const std::string& streamId, VideoSourceType* sourceType) override;

  // IRtcRoomContextObserver.
  void onRoomError(int code, const std::string& message) override;
  void onJoinRoomSuccess(const std::string& info) override;
  void onUserJoinRoom(const std::string& userId, const std::string& nickName, const std::string& peerId) override;
  void onUserLeaveRoom(const std::string& userId) override;
  void onPublishStreamSuccess(const std::string& info) override;
  void onUserAudioVolumes(const std::string& info) override;
  void onSubscrbeStream(webrtc::MediaStreamTrackInterface* track, const std::string& streamId,
                        bool producerPaused) override;
  void onProducerClosed(const std::string& kind, const std::string& streamId) override;
  void onConsumerClosed(const std::string& kind, const std::string& streamId) override;
  void onSEIMessageReceived(const std::string& streamId, const std::string& message) override;
  void onCustomRoomMessage(const std::string& userId, const std::string& nickName, const std::string& eventName,
                           const std::string& data) override;
  void onCustomMessage(const std::string& userId, const std::string& nickName, const std::string& eventName,
                       const std::string& data) override;
  void onSDKStatsReceived(const std::string& json) override;
  void onKeyFrameRequested(const std::string& streamId) override;
  void onTargetBitrateUpdated(const std::string& streamId, unsigned int bitrate) override;
  void onLinkLost(int code, int type) override;

  // IRtcLocalUserObserver.
  void onVideoPushStateChanged(VideoSourceType sourceType, StreamPublishState oldState, StreamPublishState newState,
                               int elapsed) override;
  void onScreenPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) override;
  void onAudioPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) override;

  // IRtcRemoteUserObserver.
  void onVideoSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override;
  void onAudioSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override;
  void onUserMuteAudio(const std::string& userId, bool muted) override;
  void onUserMuteVideo(const std::string& userId, bool muted) override;
  void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) override;
  void onFirstRemoteVideoFrame(const std::string& userId, int width, int height) override;

  // Remote users (the table follows the room).
  void handleRemoteUsersFromInfo(const nlohmann::json& info);
  void addRemoteUser(const std::string& userId, const std::string& peerId, const std::string& nickName);
  void removeRemoteUser(const std::string& userId);
  ZRtcRemoteUserImp* findRemoteUserById(const std::string& userId);
  std::string findUserIdByStreamId(const std::string& streamId);
  bool parsePublishStreamData(const std::string& text, PublishStreamData& data, nlohmann::json& doc);
  // The camera configuration with the encode level for this many remote users, given to the local user.
  void onRemoteUserCountChanged(int remoteUserCount, int unused);
  std::string findVideoStreamIdByUserId(const std::string& userId);
  std::string findVideoScreenStreamIdByUserId(const std::string& userId);
  // The mixed-stream request, or the empty text when a layout names no known stream.
  std::string convertPublishMixStreamParams(const RoomStreamMixParam& params);
  // The join document handed to the room context.
  std::string buildJoinDocument(const JoinRoomParams& params);

  RoomJoinState roomState() const { return roomState_; }
  LastRoomRequest lastRequest() const { return lastRequest_; }
  ZRtcLocalUserImp* localUser() { return localUser_.get(); }
  size_t remoteUserCount() const { return remoteUsersMap_.size(); }
  const std::vector<ConnectRoomParams>& connectedRooms() const { return connectedRooms_; }

  // Statistics are asked for every this many ticks while joined.
  static constexpr int kStatsIntervalTicks = 2;

 private:
  template <class F>
  void raise(F&& event) {
    if (IRtcRoomObserver* observer = observer_.load()) event(observer);
  }
  // Joined only: outside RoomJoined, -1 with a warning event carrying `message`.
  bool requireJoined(const char* message);
  void setIds(const std::string& roomId, const std::string& userId);
  // Leaves the service's room for a join the application no longer wants.
  void leaveAbandonedJoin();
  // A message sender as the room client names it (its peer id, or its nick name) as its user id when the
  // room knows the peer.
  std::string senderUserId(const std::string& peerOrName);

  std::atomic<IRtcRoomObserver*> observer_{nullptr};
  rtc::Thread* const ownerThread_;
  IRtcContext* const rtcContext_;
  std::shared_ptr<IRtcRoomContext> roomContext_;
  std::unique_ptr<ZRtcLocalUserImp> localUser_;
  std::map<std::string, std::unique_ptr<ZRtcRemoteUserImp>> remoteUsersMap_;
  RoomJoinState roomState_ = RoomInit;
  LastRoomRequest lastRequest_ = RequestNone;
  std::mutex ids_mutex_;
  std::string roomId_;
  std::string userId_;
  int64_t joinStartTime_ = 0;
  // The room context holds a join the service may have taken: it must be left, whatever the room's state.
  bool contextJoined_ = false;
  // The loss of the signalling link was reported for the current join.
  bool linkLost_ = false;
  int statsTicks_ = 0;
  std::vector<ConnectRoomParams> connectedRooms_;
  VideoEncoderConfiguration videoEncoderConfig_;
  // Last: cancels the posted first-frame reports before the rest goes.
  rtc::AsyncInvoker invoker_;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_ZRTC_ROOM_IMP_H_
