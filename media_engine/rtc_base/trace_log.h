// The process-wide trace store: the last milestone reached by each long operation ("join-room",
// "publish-<label>", "subscribe-<stream id>"), so a log reader or a test can tell how far one got. Off until
// the engine context switches it on; callable from any thread.
#ifndef RTC_BASE_TRACE_LOG_H_
#define RTC_BASE_TRACE_LOG_H_

#include <map>
#include <mutex>
#include <string>

namespace rtc {

class TraceLog {
 public:
  struct Entry {
    int code = 0;
    // "<file base name>:<line> <message>".
    std::string text;
  };

  static TraceLog* Instance();

  void Enable(bool on);
  bool IsEnabled() const;

  // While on: keeps (code, "file:line msg") as the tag's entry, replacing the previous one, and writes the
  // info line "ZRTC_TRACE <tag> <file>:<line> code:<code> msg:<msg>". While off: nothing.
  void Trace(const std::string& tag, int code, const std::string& message, const char* file, int line);

  // False when the tag has no entry.
  bool Last(const std::string& tag, Entry* out) const;
  void ClearForTesting();

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::map<std::string, Entry> entries_;
};

}  // namespace rtc

// The trace recorder as the room client and the signalling manager call it.
void TracePoint(const std::string& key, int code, const std::string& message, const char* file, int line);

#define ZRTC_TRACE_POINT(key, code, message) TracePoint((key), (code), (message), __FILE__, __LINE__)

#endif  // RTC_BASE_TRACE_LOG_H_
