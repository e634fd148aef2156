// The engine's side of the room for the room's tests: every event becomes one line "operation args...", in
// the order the room raised them, with the thread it came on.
#ifndef ZROOM_TESTING_RECORDING_ROOM_OBSERVER_H_
#define ZROOM_TESTING_RECORDING_ROOM_OBSERVER_H_

#include <mutex>
#include <string>
#include <vector>

#include "ZRoom/i_rtc_room.h"
#include "rtc_base/thread.h"

namespace ZRtcEngine {
namespace testing {

// Most callbacks format their arguments and hand the line to add(), which stores it with the name
// of the calling thread. Remote audio frames are the exception: they are only counted. The mutex
// lets the test read while the room raises events on another thread, and the getters return copies
// for the same reason.
class RecordingRoomObserver : public IRtcRoomObserver {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Entry i is the thread of line i, provided no event or clear() comes between the calls to
  // lines() and threads().
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // Leaves idsAtLeave_ and the audio counters alone, so a test that counts frames after a clear()
  // has to compare with the earlier count.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    threads_.clear();
  }
  // What the room's ids were when onLeaveRoom was raised.
  std::string idsAtLeave() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idsAtLeave_;
  }
  // Running total since construction, over all streams.
  int audioFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioFrames_;
  }
  // Size of the latest frame only, 0 before the first one.
  uint64_t lastAudioBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastAudioBytes_;
  }

  void onJoinRoomSuccess(IRtcRoom*, int elapsed) override { add("onJoinRoomSuccess " + n(elapsed)); }
  void onConnectionLost(IRtcRoom*) override { add("onConnectionLost"); }
  void onUserJoined(IRtcRoom*, const std::string& userId, const std::string& nickName, int elapsed) override {
    add("onUserJoined " + userId + " " + nickName + " " + n(elapsed));
  }
  void onUserOffline(IRtcRoom*, const std::string& userId) override { add("onUserOffline " + userId); }
  // The enum values are printed as numbers: state 3 with reason 1 gives "onConnectionStateChanged
  // 3 1".
  void onConnectionStateChanged(IRtcRoom*, ConnectionStateType state, ConnectionChangedReasonType reason) override {
    add("onConnectionStateChanged " + n(state) + " " + n(reason));
  }
  void onLeaveRoom(IRtcRoom* room) override {
    {
      // The ids are read during the callback, because the room may change them once it returns.
      // The scope ends before add(), which locks the same non-recursive mutex and would otherwise
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      idsAtLeave_ = room->getRoomId() + "/" + room->getUserId();
    }
    add("onLeaveRoom");
  }
  void onSEIMessageReceived(IRtcRoom*, const std::string& userId, const std::string& message) override {
    add("onSEIMessageReceived " + userId + " " + message);
  }
  void onCustomRoomMessage(IRtcRoom*, const std::string& userId, const std::string& nickName,
                           const std::string& eventName, const std::string& data) override {
    // The bars keep empty fields visible: user "u1" without a nickname, event "ping" and data "x"
    // give "u1||ping|x" after the operation.
    add("onCustomRoomMessage " + userId + "|" + nickName + "|" + eventName + "|" + data);
  }
  void onCustomMessage(IRtcRoom*, const std::string& userId, const std::string& nickName, const std::string& eventName,
                       const std::string& data) override {
    add("onCustomMessage " + userId + "|" + nickName + "|" + eventName + "|" + data);
  }
  void onAudioStreamPublishStateChanged(IRtcRoom*, StreamPublishState oldState, StreamPublishState newState,
                                        int elapsed) override {
    // The operation is shortened here and in the video and subscribe variants, so tests must look
    // for "onAudioPublish", not the method's name. The old state comes before the new one.
    add("onAudioPublish " + n(oldState) + " " + n(newState) + " " + n(elapsed));
  }
  void onVideoStreamPublishStateChanged(IRtcRoom*, VideoSourceType sourceType, StreamPublishState oldState,
                                        StreamPublishState newState, int elapsed) override {
    // The source type comes first, ahead of the old and new states.
    add("onVideoPublish " + n(sourceType) + " " + n(oldState) + " " + n(newState) + " " + n(elapsed));
  }
  void onConnectOtherRoom(IRtcRoom*, const std::string& userId, int code, const std::string& message) override {
    add("onConnectOtherRoom " + userId + " " + n(code) + " " + message);
  }
  void onDisconnectOtherRoom(IRtcRoom*, const std::string& userId, int code, const std::string& message) override {
    add("onDisconnectOtherRoom " + userId + " " + n(code) + " " + message);
  }
  void onError(IRtcRoom*, int code, const std::string& message) override { add("onError " + n(code) + " " + message); }
  void onWarning(IRtcRoom*, int code, const std::string& message) override {
    add("onWarning " + n(code) + " " + message);
  }
  void onVideoSubscribeStateChanged(IRtcRoom*, const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override {
    add("onVideoSubscribe " + userId + " " + n(oldState) + " " + n(newState) + " " + n(elapsed));
  }
  void onAudioSubscribeStateChanged(IRtcRoom*, const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override {
    add("onAudioSubscribe " + userId + " " + n(oldState) + " " + n(newState) + " " + n(elapsed));
  }
  void onUserMuteAudio(IRtcRoom*, const std::string& userId, bool muted) override {
    // The flag is printed as 1 for muted and 0 for unmuted.
    add("onUserMuteAudio " + userId + " " + n(muted));
  }
  void onUserMuteVideo(IRtcRoom*, const std::string& userId, bool muted) override {
    add("onUserMuteVideo " + userId + " " + n(muted));
  }
  void onSDKStatsReceived(IRtcRoom*, const std::string& json) override { add("onSDKStatsReceived " + json); }
  // Frames add nothing to lines_ or threads_, so audio arriving between two events does not
  // disturb a comparison of the lines. The stream's id is ignored.
  void onRemoteAudioFrame(IRtcRoom*, const std::string&, const AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++audioFrames_;
    lastAudioBytes_ = frame.dataSize;
  }
  void onKeyFrameRequested(IRtcRoom*, const std::string& streamId) override { add("onKeyFrameRequested " + streamId); }
  void onTargetBitrateUpdated(IRtcRoom*, const std::string& streamId, unsigned int bitrate) override {
    // Uses to_string directly, since an unsigned value may not fit into the long that n() takes
    // where long has 32 bits.
    add("onTargetBitrateUpdated " + streamId + " " + std::to_string(bitrate));
  }
  void onFirstRemoteVideoFrame(IRtcRoom*, const std::string& userId, int width, int height) override {
    add("onFirstRemoteVideoFrame " + userId + " " + n(width) + "x" + n(height));
  }

 private:
  // Takes integers, bools and unscoped enums alike through their implicit conversion to long.
  static std::string n(long v) { return std::to_string(v); }
  void add(const std::string& line) {
    // Null on a thread that is not an rtc::Thread, which is then stored as an empty name.
    rtc::Thread* current = rtc::Thread::Current();
    // One lock covers both pushes; with two, events from different threads could interleave and
    // the indexes of lines_ and threads_ would no longer match.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    threads_.push_back(current ? current->name() : std::string());
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> threads_;
  std::string idsAtLeave_;
  int audioFrames_ = 0;
  uint64_t lastAudioBytes_ = 0;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZROOM_TESTING_RECORDING_ROOM_OBSERVER_H_
