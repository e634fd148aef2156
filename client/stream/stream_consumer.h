// The record of one remote stream this client receives: a consumer of the shared receive transport, of a
// per-subscription stream transport, a data consumer or a million-audio consumer.
#ifndef CLIENT_STREAM_STREAM_CONSUMER_H_
#define CLIENT_STREAM_STREAM_CONSUMER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Consumer.h"
#include "DataConsumer.h"
#include "Transport.h"
#include "client/stream/stream_info.h"

namespace zrtc {
namespace client {
namespace stream {

// The handle of a consumer (or, for a data record, of a data consumer). The objects are owned here: the
// transports only keep plain pointers to them.
struct ConsumerWrapper {
  ConsumerWrapper() = default;
  ConsumerWrapper(const std::string& peerId, const std::string& streamId) : peerId(peerId), streamId(streamId) {}

  std::unique_ptr<sfuclient::Consumer> consumer;
  std::unique_ptr<sfuclient::DataConsumer> dataConsumer;
  std::string peerId;
  // Filled by the creator (the million-audio path stores the stream id here and "common" as the peer id).
  std::string streamId;
};

class StreamConsumerInfo : public StreamInfo {
 public:
  // A record made from a stream id alone: kind undefined, empty peer id, unsubscribed.
  StreamConsumerInfo(const std::string& streamId, std::unique_ptr<ConsumerWrapper> wrapper);
  // A record of a per-subscription stream transport: kind kStreamVideo, the peer id taken from the stream
  // id, prefer layer equal to the sub layer; the record shares the transport.
  StreamConsumerInfo(const std::string& tid, const std::string& streamId, int32_t subLayer, int32_t subMode,
                     std::shared_ptr<sfuclient::StreamTransport> transport, std::unique_ptr<ConsumerWrapper> wrapper);
  // Closes the consumer if it is still open, then drops the transport.
  ~StreamConsumerInfo() override;

  void release() override;
  void releaseConsumer();
  void close() override;

  std::string getConsumerId() const { return consumerId_; }
  void setConsumerId(const std::string& consumerId) { consumerId_ = consumerId; }
  // True when the consumer id is set and the handle record exists.
  bool hasConsumer() const;
  void setState(SubscribeState state) { state_ = state; }
  SubscribeState getState() const { return state_; }
  void setSubLayer(int32_t layer) { subLayer = layer; }
  void setSubMode(int32_t mode) { subMode = mode; }
  void setPreferLayer(int32_t layer) { preferLayer = layer; }

  std::unique_ptr<ConsumerWrapper> consumerWrapper_;
  // Only for kStreamVideo records; dropped on release, after the consumer that points into it.
  std::shared_ptr<sfuclient::StreamTransport> transport;
  int32_t subLayer{0};
  int32_t preferLayer{0};
  int32_t subMode{0};
  // Transaction id of a per-subscription stream transport.
  std::string tid;

 private:
  void closeHandle(const char* op);

  SubscribeState state_{SubscribeState::kUnsubscribed};
  std::string consumerId_;
};

}  // namespace stream
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_STREAM_STREAM_CONSUMER_H_
