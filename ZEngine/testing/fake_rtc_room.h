// A room object for engine tests: records every call (with the thread it ran on), answers with configurable
// results and lets a test raise the room's events on the engine.
#ifndef ZENGINE_TESTING_FAKE_RTC_ROOM_H_
#define ZENGINE_TESTING_FAKE_RTC_ROOM_H_

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZRoom/i_rtc_room.h"
#include "rtc_base/thread.h"

namespace ZRtcEngine {
namespace testing {

// Stands in for a room behind the engine under test. Most operations turn their arguments into one
// line of text and pass it to record(), which stores it with the current thread's name and returns
// the value the test configured. The id getters, the stream lookups and the timer tick answer
// without being recorded. A test sets the public fields first, lets the engine run, then reads
// calls() or callNames() and uses observer() to raise events. The call list is guarded by a mutex,
// and the observer and tick count are atomic, because the engine and the test may use them from
// different threads.
class FakeRtcRoom : public IRtcRoom {
 public:
  struct Call {
    std::string what;
    std::string thread;  // name of the rtc::Thread it ran on, empty for another thread
  };

  // The hook runs in the destructor body, before the members are destroyed, so it can still read
  // the recorded calls.
  ~FakeRtcRoom() override {
    if (on_destroyed) on_destroyed();
  }

  // Returns a copy made under the lock, so a test can walk it while another thread goes on
  // recording.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Gets its data through calls() and must not hold mutex_ itself, since std::mutex cannot be
  // locked twice by one thread. Names come in the order in which record() stored them.
  std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const Call& c : calls()) names.push_back(c.what);
    return names;
  }
  // The pointer last given to setObserver: null before the first call and again after the engine
  // clears it. The room does not own it.
  IRtcRoomObserver* observer() { return observer_.load(); }

  // Configuration.
  std::string room_id = "room-1";
  std::string user_id = "user-1";
  // Kept apart from result so that a test can make the join fail while the other operations
  // succeed, or the reverse.
  int join_result = 0;
  // Returned by record(), and so by the int operations other than joinRoom.
  int result = 0;
  // Answer of the three message operations, which report a bool instead of a code.
  bool message_result = true;
  // Stream id to source type, the table behind getLocalStreamSourceType.
  std::map<std::string, VideoSourceType> local_streams;
  std::function<void()> on_destroyed;
  // Runs inside joinRoom on the caller's thread, so a test can raise events before the join has
  // returned.
  std::function<void(const JoinRoomParams&)> on_join;
  std::atomic<int> ticks{0};

  // The call is recorded before the hook runs, and record() has released the lock by then, so the
  // hook may call back into this room or read calls(). The value of record() is dropped in favour
  // of join_result.
  int joinRoom(const JoinRoomParams& params) override {
    record("joinRoom " + params.roomId + " " + params.userId);
    if (on_join) on_join(params);
    return join_result;
  }
  void setObserver(IRtcRoomObserver* observer) override {
    // Recorded before the pointer is stored, so a thread that sees the new observer also finds
    // this entry in calls().
    record(observer ? "setObserver set" : "setObserver null");
    observer_.store(observer);
  }
  int leaveRoom() override { return record("leaveRoom"); }
  int setupRemoteVideo(const std::string& userId, const VideoCanvas& canvas) override {
    // A null view becomes the word "null", because appending a null char pointer to a std::string
    // is undefined.
    return record("setupRemoteVideo " + userId + " " + (canvas.view ? canvas.view : "null"));
  }
  int setupLocalVideo(const VideoCanvas& canvas) override {
    return record(std::string("setupLocalVideo ") + (canvas.view ? canvas.view : "null"));
  }
  int muteLocalAudioStream(bool mute) override { return record("muteLocalAudioStream " + b(mute)); }
  int muteLocalVideoStream(bool mute, VideoSourceType type) override {
    // Enum values are recorded as numbers: muting a source whose value is 0 gives
    // "muteLocalVideoStream 1 0".
    return record("muteLocalVideoStream " + b(mute) + " " + std::to_string(type));
  }
  int muteRemoteAudioStream(const std::string& userId, bool mute) override {
    return record("muteRemoteAudioStream " + userId + " " + b(mute));
  }
  int muteRemoteVideoStream(const std::string& userId, VideoSourceType type, bool mute) override {
    return record("muteRemoteVideoStream " + userId + " " + std::to_string(type) + " " + b(mute));
  }
  int muteAllRemoteAudioStreams(bool mute) override { return record("muteAllRemoteAudioStreams " + b(mute)); }
  int muteAllRemoteVideoStreams(bool mute) override { return record("muteAllRemoteVideoStreams " + b(mute)); }
  int subscribeMillionAudio() override { return record("subscribeMillionAudio"); }
  int unSubscribeMillionAudio() override { return record("unSubscribeMillionAudio"); }
  int enableInEarMonitoring(bool enabled) override { return record("enableInEarMonitoring " + b(enabled)); }
  // The four list setters record a short fixed text, not the method name, and drop the ids, so a
  // test can check that a list was set but not what it held.
  int setSubscribeAudioBlocklist(const std::vector<std::string>&) override { return record("audioBlocklist"); }
  int setSubscribeAudioAllowlist(const std::vector<std::string>&) override { return record("audioAllowlist"); }
  int setSubscribeVideoBlocklist(const std::vector<std::string>&) override { return record("videoBlocklist"); }
  int setSubscribeVideoAllowlist(const std::vector<std::string>&) override { return record("videoAllowlist"); }
  std::string getRoomId() override { return room_id; }
  std::string getUserId() override { return user_id; }
  int startPublishMixStream(const RoomStreamMixParam& params) override {
    // One word per layout follows the count. Two layouts, the first for "u1" and the second
    // without a user id, end the text with "layouts=2 u1 null".
    std::string text =
        "startPublishMixStream " + params.pushLiveUrl + " layouts=" + std::to_string(params.layouts.size());
    for (const RoomVideoLayout& l : params.layouts) text += " " + (l.userId ? *l.userId : std::string("null"));
    return record(text);
  }
  int stopPublishMixStream() override { return record("stopPublishMixStream"); }
  bool sendSEIMsg(const std::string& message) override {
    // The int from record() is ignored here; the caller gets message_result.
    record("sendSEIMsg " + message);
    return message_result;
  }
  bool sendCustomRoomMessage(const std::string& eventName, const std::string& content) override {
    record("sendCustomRoomMessage " + eventName + " " + content);
    return message_result;
  }
  bool sendCustomMessage(const std::string& userId, const std::string& eventName, const std::string& content) override {
    record("sendCustomMessage " + userId + " " + eventName + " " + content);
    return message_result;
  }
  int setAudioCaptureVolume(int channel, int volume) override {
    return record("setAudioCaptureVolume " + std::to_string(channel) + " " + std::to_string(volume));
  }
  int connectOtherRoom(const ConnectRoomParams& p) override {
    return record("connectOtherRoom " + p.roomId + " " + p.userId + " " + b(p.mutualPulling));
  }
  int disconnectOtherRoom(const ConnectRoomParams& p) override {
    return record("disconnectOtherRoom " + p.roomId + " " + p.userId + " " + b(p.mutualPulling));
  }
  int changeSubscribeVideoStream(const std::string& userId, VideoStreamModelType model, VideoStreamType stream,
                                 VideoSourceType source) override {
    // The numbers follow the parameter order: model, stream, source.
    return record("changeSubscribeVideoStream " + userId + " " + std::to_string(model) + " " + std::to_string(stream) +
                  " " + std::to_string(source));
  }
  void mixExternalAudioData(const AudioFrame& frame) override {
    // Only the channel count is kept, so a test cannot check the samples through this call.
    record("mixExternalAudioData " + std::to_string(frame.channels));
  }
  void mixShareAudioData(const AudioFrame& frame) override {
    record("mixShareAudioData " + std::to_string(frame.channels));
  }
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override {
    return record("setVideoEncoderConfiguration " + std::to_string(config.resolution));
  }
  // Counted instead of recorded, so ticks never mix with the entries of calls().
  void onTimerTick() override { ++ticks; }
  // Derived from the id alone, so a test can predict it: "u1" gives "stream-of-u1".
  std::string getUserVideoStreamId(const std::string& userId) override { return "stream-of-" + userId; }
  int startPreview(VideoSourceType type) override { return record("startPreview " + std::to_string(type)); }
  int stopPreview(VideoSourceType type) override { return record("stopPreview " + std::to_string(type)); }
  int pushEncodedVideoFrame(const VideoFrame&) override { return record("pushEncodedVideoFrame"); }
  void sendEventReport(const std::string& name, int code, const std::vector<std::string>& args) override {
    std::string text = "sendEventReport " + name + " " + std::to_string(code);
    // Arguments are appended in order: name "join", code 0 and arguments "a" and "b" give
    // "sendEventReport join 0 a b".
    for (const std::string& a : args) text += " " + a;
    record(text);
  }
  bool getLocalStreamSourceType(const std::string& streamId, VideoSourceType* type) override {
    auto it = local_streams.find(streamId);
    // An unknown stream leaves *type untouched, so the caller must check the return value before
    // using it.
    if (it == local_streams.end()) return false;
    *type = it->second;
    return true;
  }

 private:
  static std::string b(bool v) { return v ? "1" : "0"; }
  int record(const std::string& what) {
    // Null when the caller is not running on an rtc::Thread; the entry then gets an empty thread
    // name.
    rtc::Thread* current = rtc::Thread::Current();
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({what, current ? current->name() : std::string()});
    // Returning the configured result lets an operation record itself and answer in a single
    // statement.
    return result;
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
  // Atomic and outside mutex_, so observer() needs no lock.
  std::atomic<IRtcRoomObserver*> observer_{nullptr};
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZENGINE_TESTING_FAKE_RTC_ROOM_H_
