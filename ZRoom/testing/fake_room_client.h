// A room client for the facade's tests: the real object stands behind it (its threads run), but every
// operation the room context uses is recorded instead of performed, with the thread it was called on. The
// test raises the room client's reports itself through the listener.
#ifndef ZROOM_TESTING_FAKE_ROOM_CLIENT_H_
#define ZROOM_TESTING_FAKE_ROOM_CLIENT_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/room/room_client.h"
#include "rtc_base/thread.h"

namespace ZRtcEngine {
namespace testing {

// Overrides turn their arguments into one line of text and pass it to record(); publishes,
// encodings and statistics callbacks are also kept as objects for tests that need more than the
// text. Only leaveRoom stores the name of its thread. The getters return copies taken under the
// mutex, so a test can walk a result while other threads go on recording.
class FakeRoomClient : public zrtc::client::room::RoomClient {
 public:
  // hasEncodings tells a null encodings pointer from an empty list, since `encodings` is empty in
  // both cases.
  struct Publish {
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    bool hasEncodings = false;
    std::vector<webrtc::RtpEncodingParameters> encodings;
    std::string appData;
  };

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Clears the text lines only; publishes, encode parameters, leave threads and waiting statistics
  // callbacks stay.
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Calls whose text starts with `prefix`.
  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    // calls() hands over a copy, so the mutex is not held during the loop. Searching backwards
    // from position 0 can match only at the start of the line, and an empty prefix returns every
    // call.
    for (const std::string& c : calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  std::vector<Publish> publishes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return publishes_;
  }
  std::vector<std::vector<webrtc::RtpEncodingParameters>> encodeParams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return encodeParams_;
  }
  // The thread names the blocking leave ran on.
  std::vector<std::string> leaveThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return leaveThreads_;
  }
  // The pointer is read without the mutex, so the listener should be set before other threads ask
  // for it.
  Listener* listener() { return listener_; }
  // Answers a statistics request made earlier, as RoomClientThread would.
  bool answerStats(const std::string& json) {
    // The callback is taken out under the lock but run after its release: the mutex is not
    // recursive, and a callback that makes another recorded call would otherwise deadlock.
    StatsCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // False tells the test that no request is waiting for an answer.
      if (statsCallbacks_.empty()) return false;
      // Requests are answered oldest first: after requests A and B, the first answer goes to A and
      // the second to B.
      callback = statsCallbacks_.front();
      statsCallbacks_.erase(statsCallbacks_.begin());
    }
    callback(json);
    return true;
  }
  // Runs inside leaveRoom, as the room client's own work while it leaves.
  std::function<void()> duringLeave;

  void setListener(Listener* listener) override {
    // Kept here so that the test can reach it, and passed on because the real object behind the
    // fake is running.
    listener_ = listener;
    RoomClient::setListener(listener);
  }
  int joinRoom(const std::string& document,
               rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> /*factory*/) override {
    record("joinRoom " + document);
    return 1;
  }
  // The thread and the call are recorded before duringLeave runs, so the hook already finds this
  // leave in calls(). The hook runs without the mutex and may call the client again.
  int leaveRoom(int, int, bool sendLeave) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rtc::Thread* current = rtc::Thread::Current();
      // A thread that is not an rtc::Thread has no current object; an empty name is stored so that
      // each leave still has its entry.
      leaveThreads_.push_back(current ? current->name() : std::string());
    }
    record(std::string("leaveRoom ") + (sendLeave ? "1" : "0"));
    if (duringLeave) duringLeave();
    return 1;
  }
  void onErrorOccur(int code, const std::string& message) override {
    record("onErrorOccur " + std::to_string(code) + " " + message);
  }
  void sendEventReport(const std::string& name, int code, std::vector<std::string> items) override {
    // Items follow the code, separated by spaces: name "join", code 3 and items "a" and "b" give
    // "sendEventReport join 3 a b".
    std::string text = "sendEventReport " + name + " " + std::to_string(code);
    for (const std::string& item : items) text += " " + item;
    record(text);
  }
  int publishStream(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                    std::vector<webrtc::RtpEncodingParameters>* encodings, std::string appData) override {
    // The encodings are copied, as the caller's vector may change or go away after the call.
    Publish p{track, encodings != nullptr, encodings ? *encodings : std::vector<webrtc::RtpEncodingParameters>(),
              appData};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      publishes_.push_back(p);
    }
    // A null pointer reads "none" and an empty list "0", so a publish of track "t1" without
    // encodings and with data "x" gives "publishStream t1 none x".
    record("publishStream " + (track ? track->id() : std::string("null")) + " " +
           (encodings ? std::to_string(encodings->size()) : std::string("none")) + " " + appData);
    return 1;
  }
  // record() returns 0, so the comma expression drops that value and reports 1 to the caller.
  int unPublishStreams(std::string json) override { return record("unPublishStreams " + json), 1; }
  void sendSEIMessage(const std::string& message, const std::string& streamId) override {
    record("sendSEIMessage " + message + " " + streamId);
  }
  // Only the size, dimensions and timestamp are recorded; the payload is not kept.
  void pushEncodedVideoFrame(std::string streamId, zrtc::client::room::ZRTCEncodedVideoFrame frame) override {
    record("pushEncodedVideoFrame " + streamId + " " + std::to_string(frame.dataSize) + " " +
           std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " + std::to_string(frame.timestampNs));
  }
  void setVideoEncodeParams(const std::string& streamId,
                            std::vector<webrtc::RtpEncodingParameters>* encodings) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The list is read straight through the pointer, so callers must pass one even when it is
      // empty.
      encodeParams_.push_back(*encodings);
    }
    record("setVideoEncodeParams " + streamId + " " + std::to_string(encodings->size()));
  }
  bool subscribeStreams(std::string json) override { return record("subscribeStreams " + json), true; }
  bool subscribeStreamsByInfo(std::string json) override { return record("subscribeStreamsByInfo " + json), true; }
  bool unSubscribeStreams(std::string json) override { return record("unSubscribeStreams " + json), true; }
  void changeStreamLayer(std::string streamId, int subModel, int layer) override {
    record("changeStreamLayer " + streamId + " " + std::to_string(subModel) + " " + std::to_string(layer));
  }
  void subscribeMillionAudio() override { record("subscribeMillionAudio"); }
  void unSubscribeMillionAudio() override { record("unSubscribeMillionAudio"); }
  int customSignalToRoom(std::string eventName, std::string data) override {
    return record("customSignalToRoom " + eventName + " " + data), 1;
  }
  int customSignalToPeer(int peerId, std::string eventName, std::string data) override {
    return record("customSignalToPeer " + std::to_string(peerId) + " " + eventName + " " + data), 1;
  }
  void StartLiveConnectMcu(const std::string& json) override { record("StartLiveConnectMcu " + json); }
  void StopLiveConnectMcu(const std::string& json) override { record("StopLiveConnectMcu " + json); }
  void StartUserStreamForwarding(const std::string& json) override { record("StartUserStreamForwarding " + json); }
  void StopUserStreamForwarding(const std::string& json) override { record("StopUserStreamForwarding " + json); }
  void ExitRoomsUserStreamForwarding(const std::string& json) override {
    record("ExitRoomsUserStreamForwarding " + json);
  }
  void getRTCSDKStats(StatsCallback callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before the call is recorded, so a test that sees "getRTCSDKStats" in calls() can
      // use answerStats at once.
      statsCallbacks_.push_back(std::move(callback));
    }
    record("getRTCSDKStats");
  }

 private:
  // Takes the mutex itself, so a caller must have released it first; that is why the overrides
  // above fill their own lists in an inner scope.
  int record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(what);
    return 0;
  }

  // Guards the lists below, but neither listener_ nor duringLeave.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<Publish> publishes_;
  std::vector<std::vector<webrtc::RtpEncodingParameters>> encodeParams_;
  std::vector<std::string> leaveThreads_;
  std::vector<StatsCallback> statsCallbacks_;
  Listener* listener_ = nullptr;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZROOM_TESTING_FAKE_ROOM_CLIENT_H_
