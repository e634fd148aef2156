// The engine's view of its one room, the observer through which the room reports to the engine, and the
// records the engine builds for it. The room's operations and its reports run on sdk_thread; only the remote
// audio frames come on the media engine's audio thread.
#ifndef ZROOM_I_RTC_ROOM_H_
#define ZROOM_I_RTC_ROOM_H_

#include <memory>
#include <string>
#include <vector>

#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {

// A declaration is enough here, because the context is only passed on as a pointer.
class IRtcContext;
// Declared ahead of its definition because the observer's operations take a pointer to it.
class IRtcRoom;

// Owned copies of a join's texts; a null text becomes empty.
struct JoinRoomParams {
  std::string roomId;
  std::string userId;
  std::string appId;
  std::string token;
  std::string nonce;
  std::string timestamp;
  std::string pushLiveUrl;
  int32_t roomTemplate = 1;
  bool usedLive = false;
  bool isBroadcaster = false;
  // Subscribing to both kinds and publishing microphone and camera are on unless the caller clears
  // them; encoded video and custom audio capture must be switched on.
  bool autoSubscribeAudio = true;
  bool autoSubscribeVideo = true;
  bool publishMicrophone = true;
  bool publishCamera = true;
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

// One record serves both connectOtherRoom and disconnectOtherRoom. Both flags start as true, so a
// caller that wants otherwise must clear them.
struct ConnectRoomParams {
  std::string roomId;
  std::string userId;
  bool mutualPulling = true;
  bool connected = true;
};

// One picture of the mixed stream with owned texts (an absent text stays absent).
struct RoomVideoLayout {
  // The pointer separates an absent text (null) from an empty one, so check it before reading the
  // string.
  std::unique_ptr<std::string> userId;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  bool audioMix = true;
  bool videoMix = true;
  uint32_t backgroundColor = 0;
  VideoSourceType sourceType = kVideoSourceCamera;
  // Null means that no image was given, as with userId.
  std::unique_ptr<std::string> backgroundImg;
  int32_t renderMode = 0;

  RoomVideoLayout() = default;
  // Explicit, so that a VideoLayout is not turned into an owning copy by accident in a call.
  explicit RoomVideoLayout(const VideoLayout& layout);
  // The copy operations are written by hand because a unique_ptr member cannot be copied. A field
  // added to this struct must be handled in their definitions too, or copies will lose it.
  RoomVideoLayout(const RoomVideoLayout& other);
  RoomVideoLayout& operator=(const RoomVideoLayout& other);
  // Declaring the copy operations suppresses the implicit moves, so these are requested
  // explicitly. Moving hands over the two texts and leaves them null in the old object; without
  // it, a growing vector of layouts would copy every text.
  RoomVideoLayout(RoomVideoLayout&&) = default;
  RoomVideoLayout& operator=(RoomVideoLayout&&) = default;
};

// Holds its texts and layouts by value, so it does not depend on the lifetime of whatever it was
// filled from. Copying it copies each layout through RoomVideoLayout's own copy constructor.
struct RoomStreamMixParam {
  std::string pushLiveUrl;
  int32_t audioSampleRate = 44100;
  int32_t audioBitrate = 64;
  int32_t audioChannels = 2;
  int32_t videoBitrate = 1000;
  int32_t videoWidth = 640;
  int32_t videoHeight = 480;
  int32_t videoFrame = 15;
  int32_t videoGop = 30;
  std::string seiText;
  uint32_t backgroundColor = 0;
  // A plain string, unlike the one in RoomVideoLayout: here an absent image and an empty text look
  // the same.
  std::string backgroundImg;
  std::vector<RoomVideoLayout> layouts;
};

// Implemented by the engine. Every operation's first argument is the calling room.
class IRtcRoomObserver {
 public:
  virtual void onJoinRoomSuccess(IRtcRoom* room, int elapsed) = 0;
  virtual void onConnectionLost(IRtcRoom* room) = 0;
  virtual void onUserJoined(IRtcRoom* room, const std::string& userId, const std::string& nickName, int elapsed) = 0;
  virtual void onUserOffline(IRtcRoom* room, const std::string& userId) = 0;
  virtual void onConnectionStateChanged(IRtcRoom* room, ConnectionStateType state,
                                        ConnectionChangedReasonType reason) = 0;
  virtual void onLeaveRoom(IRtcRoom* room) = 0;
  virtual void onSEIMessageReceived(IRtcRoom* room, const std::string& userId, const std::string& message) = 0;
  virtual void onCustomRoomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                                   const std::string& eventName, const std::string& data) = 0;
  virtual void onCustomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                               const std::string& eventName, const std::string& data) = 0;
  virtual void onAudioStreamPublishStateChanged(IRtcRoom* room, StreamPublishState oldState,
                                                StreamPublishState newState, int elapsed) = 0;
  // The source type is what tells one local video stream's report from another's, as this observer
  // has no separate report for the screen. The audio report needs none.
  virtual void onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType, StreamPublishState oldState,
                                                StreamPublishState newState, int elapsed) = 0;
  virtual void onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int code, const std::string& message) = 0;
  virtual void onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int code,
                                     const std::string& message) = 0;
  virtual void onError(IRtcRoom* room, int code, const std::string& message) = 0;
  virtual void onWarning(IRtcRoom* room, int code, const std::string& message) = 0;
  virtual void onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId, StreamSubscribeState oldState,
                                            StreamSubscribeState newState, int elapsed) = 0;
  virtual void onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId, StreamSubscribeState oldState,
                                            StreamSubscribeState newState, int elapsed) = 0;
  virtual void onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) = 0;
  virtual void onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) = 0;
  virtual void onSDKStatsReceived(IRtcRoom* room, const std::string& json) = 0;
  // Arrives on the audio thread, so it must not touch state reserved for sdk_thread without
  // synchronization. The remote user's observer promises the frame for the call only; copy any
  // samples that are needed later.
  virtual void onRemoteAudioFrame(IRtcRoom* room, const std::string& userId, const AudioFrame& frame) = 0;
  // The stream is identified by its id alone; getLocalStreamSourceType can tell which local source
  // the id belongs to.
  virtual void onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) = 0;
  // Like the key-frame request, this carries a stream id and no source type. The rate is in bits
  // per second.
  virtual void onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId, unsigned int bitrateBps) = 0;
  // The first frame decoded from a remote user's video track.
  virtual void onFirstRemoteVideoFrame(IRtcRoom* room, const std::string& userId, int width, int height) = 0;

 protected:
  // Protected and non-virtual, so the room cannot delete its observer through this interface. The
  // room only borrows it.
  ~IRtcRoomObserver() = default;
};

class IRtcRoom {
 public:
  // Public and virtual, unlike the observer's, because createRtcRoom returns a unique_ptr to this
  // base and the room is destroyed through it.
  virtual ~IRtcRoom() = default;

  virtual int joinRoom(const JoinRoomParams& params) = 0;
  // The pointer is not owned, so the observer must stay alive for as long as the room may report
  // to it.
  virtual void setObserver(IRtcRoomObserver* observer) = 0;
  virtual int leaveRoom() = 0;
  virtual int setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) = 0;
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int muteLocalAudioStream(bool mute) = 0;
  // On the local user, muting unpublishes the stream and unmuting publishes it; the outcome
  // arrives through onVideoStreamPublishStateChanged.
  virtual int muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int muteRemoteAudioStream(const std::string& userId, bool mute) = 0;
  // Takes a source type that IRtcRemoteUser's own operation does not have, so any distinction by
  // source has to be made in the room.
  virtual int muteRemoteVideoStream(const std::string& userId, VideoSourceType sourceType, bool mute) = 0;
  virtual int muteAllRemoteAudioStreams(bool mute) = 0;
  virtual int muteAllRemoteVideoStreams(bool mute) = 0;
  virtual int subscribeMillionAudio() = 0;
  virtual int unSubscribeMillionAudio() = 0;
  virtual int enableInEarMonitoring(bool enabled) = 0;
  // This list and the three below come by const reference, so an implementation that consults them
  // later must keep its own copies.
  virtual int setSubscribeAudioBlocklist(const std::vector<std::string>& userIds) = 0;
  virtual int setSubscribeAudioAllowlist(const std::vector<std::string>& userIds) = 0;
  virtual int setSubscribeVideoBlocklist(const std::vector<std::string>& userIds) = 0;
  virtual int setSubscribeVideoAllowlist(const std::vector<std::string>& userIds) = 0;
  // Returned by value, so the caller's text stays valid after the room changes or is destroyed.
  virtual std::string getRoomId() = 0;
  virtual std::string getUserId() = 0;
  virtual int startPublishMixStream(const RoomStreamMixParam& params) = 0;
  virtual int stopPublishMixStream() = 0;
  // The three send operations answer true or false, unlike the int codes of most operations here;
  // do not test them against 0.
  virtual bool sendSEIMsg(const std::string& message) = 0;
  virtual bool sendCustomRoomMessage(const std::string& eventName, const std::string& content) = 0;
  virtual bool sendCustomMessage(const std::string& userId, const std::string& eventName,
                                 const std::string& content) = 0;
  virtual int setAudioCaptureVolume(int channel, int volume) = 0;
  virtual int connectOtherRoom(const ConnectRoomParams& params) = 0;
  virtual int disconnectOtherRoom(const ConnectRoomParams& params) = 0;
  virtual int changeSubscribeVideoStream(const std::string& userId, VideoStreamModelType modelType,
                                         VideoStreamType streamType, VideoSourceType sourceType) = 0;
  // Neither mixing call returns a result, so a caller cannot learn from it whether the frame was
  // used.
  virtual void mixExternalAudioData(const AudioFrame& frame) = 0;
  virtual void mixShareAudioData(const AudioFrame& frame) = 0;
  // IRtcLocalUser keeps separate encoder settings for video and screen, but this interface offers
  // only the one call.
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  // The user objects expect a tick every second for their 10 s publish and subscribe time-outs, so
  // a room that passes this on needs it at that pace.
  virtual void onTimerTick() = 0;
  virtual std::string getUserVideoStreamId(const std::string& userId) = 0;
  virtual int startPreview(VideoSourceType sourceType) = 0;
  virtual int stopPreview(VideoSourceType sourceType) = 0;
  virtual int pushEncodedVideoFrame(const VideoFrame& frame) = 0;
  virtual void sendEventReport(const std::string& name, int code, const std::vector<std::string>& args) = 0;
  // The source type of a local stream, from the record of its producer; false when the room has no producer
  // with that stream id. Called on the thread that reports the stream's events.
  virtual bool getLocalStreamSourceType(const std::string& streamId, VideoSourceType* sourceType) = 0;
};

// Makes the engine's room object.
std::unique_ptr<IRtcRoom> createRtcRoom(IRtcContext* context);

}  // namespace ZRtcEngine

#endif  // ZROOM_I_RTC_ROOM_H_
