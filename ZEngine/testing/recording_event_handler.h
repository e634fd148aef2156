// An application handler for engine tests: every call becomes one line "operation room user args...", and
// the text pointers it was given are kept so a test can check they were copies.
#ifndef ZENGINE_TESTING_RECORDING_EVENT_HANDLER_H_
#define ZENGINE_TESTING_RECORDING_EVENT_HANDLER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ZEngine/i_rtc_engine_event_handler.h"

namespace ZRtcEngine {
namespace testing {

// Turns engine events into text lines that a test can compare or wait for. Events that carry a
// connection go through add(), which joins the operation, room id, user id and arguments with
// spaces and remembers the text addresses. An event report goes through addPlain(), and log
// messages go to a list of their own. One mutex guards the three lists, and each new line wakes
// waitForLine(), so a test thread can block until an event raised on another thread has arrived.
class RecordingEventHandler : public IRtcEngineEventHandler {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Addresses for comparison only: the text behind them may be gone once the callback has
  // returned, so they must not be read through. Each event adds its room id and user id, then its
  // non-null text arguments.
  std::vector<const void*> pointers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pointers_;
  }
  // Empties lines and pointers together so that they keep describing the same events; logs_ is
  // left as it is. Calling it between two steps keeps waitForLine() from matching a line of the
  // earlier step.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    pointers_.clear();
  }
  // Lines that begin with `prefix`.
  std::vector<std::string> linesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    // lines() returns a copy that lives until the loop ends, so the lock is not held while
    // matching.
    for (const std::string& line : lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // Returns true at once if a matching line is already there, and false if none has come when the
  // timeout ends. The match is on the prefix only: "onUserJoined room-1 user-1" also matches a
  // line for "user-10".
  bool waitForLine(const std::string& prefix, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      // The predicate runs with mutex_ held, so it reads lines_ directly; calling lines() here
      // would lock the same mutex again.
      for (const std::string& line : lines_)
        if (line.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

  void onJoinRoomSuccess(const RtcConnection& c, int elapsed) override { add("onJoinRoomSuccess", c, {elapsed}); }
  void onLeaveRoom(const RtcConnection& c) override { add("onLeaveRoom", c, {}); }
  void onUserJoined(const RtcConnection& c, const char* userId, const char* nickName, int elapsed) override {
    // For connection "room-1" and "user-1", user "u2", no nickname and elapsed 5, the line is
    // "onUserJoined room-1 user-1 u2 (null) 5".
    add("onUserJoined", c, {text(userId), text(nickName), elapsed});
  }
  void onUserOffline(const RtcConnection& c, const char* userId) override { add("onUserOffline", c, {text(userId)}); }
  void onAudioStreamPublishStateChanged(const RtcConnection& c, StreamPublishState o, StreamPublishState n,
                                        int elapsed) override {
    // Enum states are written as their numbers, the old state before the new one.
    add("onAudioStreamPublishStateChanged", c, {o, n, elapsed});
  }
  void onVideoStreamPublishStateChanged(const RtcConnection& c, VideoSourceType s, StreamPublishState o,
                                        StreamPublishState n, int elapsed) override {
    add("onVideoStreamPublishStateChanged", c, {s, o, n, elapsed});
  }
  void onUserMuteAudio(const RtcConnection& c, const char* userId, bool muted) override {
    // A bool becomes 1 or 0 through the int constructor of Arg.
    add("onUserMuteAudio", c, {text(userId), muted});
  }
  void onUserMuteVideo(const RtcConnection& c, const char* userId, VideoSourceType s, bool muted) override {
    add("onUserMuteVideo", c, {text(userId), s, muted});
  }
  void onAudioSubscribeStateChanged(const RtcConnection& c, const char* userId, StreamSubscribeState o,
                                    StreamSubscribeState n, int elapsed) override {
    add("onAudioSubscribeStateChanged", c, {text(userId), o, n, elapsed});
  }
  void onVideoSubscribeStateChanged(const RtcConnection& c, const char* userId, VideoSourceType s,
                                    StreamSubscribeState o, StreamSubscribeState n, int elapsed) override {
    add("onVideoSubscribeStateChanged", c, {text(userId), s, o, n, elapsed});
  }
  void onAudioVolumeIndication(const RtcConnection& c, const AudioVolumeInfo*, unsigned int count, int total) override {
    // The speaker array is not recorded, only its length and the total.
    add("onAudioVolumeIndication", c, {static_cast<int>(count), total});
  }
  void onVideoSizeChanged(const RtcConnection& c, VideoSourceType s, const char* userId, int w, int h, int r) override {
    // Arguments keep the order of the callback, so the source comes before the user id here but
    // after it in onUserMuteVideo. Expected lines have to follow the same order.
    add("onVideoSizeChanged", c, {s, text(userId), w, h, r});
  }
  void onKeyFrameRequested(const RtcConnection& c, VideoSourceType s, const char* userId) override {
    add("onKeyFrameRequested", c, {s, text(userId)});
  }
  void onTargetBitrateUpdated(const RtcConnection& c, VideoSourceType s, int kbps) override {
    add("onTargetBitrateUpdated", c, {s, kbps});
  }
  void onConnectOtherRoom(const RtcConnection& c, const char* userId, int code, const char* message) override {
    add("onConnectOtherRoom", c, {text(userId), code, text(message)});
  }
  void onDisconnectOtherRoom(const RtcConnection& c, const char* userId, int code, const char* message) override {
    add("onDisconnectOtherRoom", c, {text(userId), code, text(message)});
  }
  // There is no connection to print, and the address is not remembered. The text must not be null,
  // since a std::string is built from it.
  void onEventReportCallback(const char* t) override { addPlain("onEventReportCallback " + std::string(t)); }
  void onLogMessage(const char* message, int level, const std::string& tag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Level 1, tag "net" and message "up" give "1|net|up". Logs stay out of lines_, so they do not
    // disturb tests that compare whole line lists, and waitForLine() cannot see them.
    logs_.push_back(std::to_string(level) + "|" + tag + "|" + message);
  }
  void onSEIMessageReceived(const RtcConnection& c, const char* userId, const char* message) override {
    add("onSEIMessageReceived", c, {text(userId), text(message)});
  }
  void onCustomRoomMessage(const RtcConnection& c, const char* userId, const char* nick, const char* event,
                           const char* data) override {
    add("onCustomRoomMessage", c, {text(userId), text(nick), text(event), text(data)});
  }
  void onCustomMessage(const RtcConnection& c, const char* userId, const char* nick, const char* event,
                       const char* data) override {
    add("onCustomMessage", c, {text(userId), text(nick), text(event), text(data)});
  }
  void onFirstRemoteVideoFrameReceived(const RtcConnection& c, const char* userId, VideoSourceType s, int w, int h,
                                       int elapsed) override {
    add("onFirstRemoteVideoFrameReceived", c, {text(userId), s, w, h, elapsed});
  }
  void onError(const RtcConnection& c, int code, const char* message) override {
    add("onError", c, {code, text(message)});
  }
  void onWarning(const RtcConnection& c, int code, const char* message) override {
    add("onWarning", c, {code, text(message)});
  }
  void onNetworkTypeChanged(const RtcConnection& c, NetworkType type) override {
    add("onNetworkTypeChanged", c, {type});
  }
  void onConnectionLost(const RtcConnection& c) override { add("onConnectionLost", c, {}); }
  void onConnectionStateChanged(const RtcConnection& c, ConnectionStateType s, ConnectionChangedReasonType r) override {
    add("onConnectionStateChanged", c, {s, r});
  }
  void onRtcStats(const RtcConnection& c, const RtcStats& stats) override {
    std::string remote;
    // Joins the remote user ids with commas, putting the separator before every id but the first:
    // "a" and "b" give "a,b".
    for (int32_t i = 0; i < stats.remoteStatsCount; ++i)
      remote += std::string(i ? "," : "") + stats.remoteStats[i].userId;
    // "-" stands for no remote users, so the last field is never blank. Round trip 30, one local
    // entry and remotes "a" and "b" end the line with "30 1 a,b".
    add("onRtcStats", c, {stats.roundTripTime, stats.localStatsCount, remote.empty() ? "-" : remote});
  }

  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }

 private:
  // One argument of a line: a number or a text (whose pointer is remembered).
  struct Arg {
    // The constructors are implicit so that a callback can list numbers and texts together in one
    // braced list.
    Arg(int v) : value(std::to_string(v)) {}                     // NOLINT
    Arg(unsigned v) : value(std::to_string(v)) {}                // NOLINT
    // Leaves pointer null: a string built by the recorder has no engine address worth checking.
    Arg(const std::string& v) : value(v) {}                      // NOLINT
    // A null text prints as "(null)", which keeps the field count stable, and its null pointer
    // makes add() skip it in pointers_.
    Arg(const char* v) : value(v ? v : "(null)"), pointer(v) {}  // NOLINT
    std::string value;
    const void* pointer = nullptr;
  };
  static Arg text(const char* t) { return Arg(t); }

  // The line is built before the lock is taken, so the mutex is held only while the lists grow.
  void add(const char* what, const RtcConnection& c, std::vector<Arg> args) {
    std::ostringstream line;
    line << what << " " << (c.roomId ? c.roomId : "(null)") << " " << (c.userId ? c.userId : "(null)");
    for (const Arg& a : args) line << " " << a.value;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line.str());
    // Room id and user id are stored even when null, so every call adds at least these two entries
    // and the argument texts start at the third.
    pointers_.push_back(c.roomId);
    pointers_.push_back(c.userId);
    for (const Arg& a : args)
      if (a.pointer) pointers_.push_back(a.pointer);
    // Wakes all waiters, since each may wait for a different prefix and must check for itself.
    cond_.notify_all();
  }
  void addPlain(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    cond_.notify_all();
  }

  // Guards all three lists, and is the mutex that cond_ waits with.
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> lines_;
  std::vector<const void*> pointers_;
  std::vector<std::string> logs_;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZENGINE_TESTING_RECORDING_EVENT_HANDLER_H_
