// What every stream record of a room has in common: the stream's kind, its ids and whether the application
// still wants it.
#ifndef CLIENT_STREAM_STREAM_INFO_H_
#define CLIENT_STREAM_STREAM_INFO_H_

#include <cstdint>
#include <string>

namespace zrtc {
namespace client {
namespace stream {

struct StreamType {
  enum Type : int32_t {
    kUndefined = 0,
    kAudio = 1,
    // Video on the shared receive transport (and every local video producer).
    kVideo = 2,
    // Video received on its own per-subscription stream transport.
    kStreamVideo = 3,
    kData = 4,
    // Only for counting: every kind.
    kAll = 5,
  };
};

enum class SubscribeState : int32_t {
  kUnsubscribed = 0,
  kSubscribing = 1,
  kSubscribed = 2,
};

// Stored and answered; no value beyond the initial one carries a rule here.
enum class PublishState : int32_t {
  kInitial = 0,
};

class StreamInfo {
 public:
  StreamInfo(StreamType::Type kind, const std::string& peerId, const std::string& streamId)
      : kind(kind), peerId(peerId), streamId(streamId) {}
  virtual ~StreamInfo() = default;

  StreamInfo(const StreamInfo&) = delete;
  StreamInfo& operator=(const StreamInfo&) = delete;

  // Closes the media object and drops the handle record.
  virtual void release() = 0;
  // Closes the media object; the handle record stays for a later release().
  virtual void close() = 0;

  StreamType::Type kind;
  std::string peerId;
  // The server's id of the stream; the registry's main key.
  std::string streamId;
  // A consumer the application still wants (set while subscribing, cleared on unsubscribe).
  bool isNeed{false};
};

}  // namespace stream
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_STREAM_STREAM_INFO_H_
