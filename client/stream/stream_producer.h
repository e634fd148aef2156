// The record of one stream this client publishes: a media producer or a data producer of the send transport.
#ifndef CLIENT_STREAM_STREAM_PRODUCER_H_
#define CLIENT_STREAM_STREAM_PRODUCER_H_

#include <memory>
#include <string>

#include "DataProducer.h"
#include "Producer.h"
#include "client/stream/stream_info.h"

namespace zrtc {
namespace client {
namespace stream {

// The handle of an audio or video producer. The producer object is owned here: the send transport only
// keeps a plain pointer to it.
struct ProducerWrapper {
  ProducerWrapper() = default;
  explicit ProducerWrapper(const std::string& streamId) : streamId(streamId) {}
  virtual ~ProducerWrapper() = default;

  std::unique_ptr<sfuclient::Producer> producer;
  std::string streamId;
};

// The handle of a data producer; the label is the key of the registry's label operations.
struct DataProducerWrapper : ProducerWrapper {
  DataProducerWrapper() = default;
  DataProducerWrapper(const std::string& streamId, const std::string& label)
      : ProducerWrapper(streamId), label(label) {}

  std::unique_ptr<sfuclient::DataProducer> dataProducer;
  std::string label;
};

class StreamProducerInfo : public StreamInfo {
 public:
  // "audio" exactly is audio; any other media kind text is video.
  static StreamType::Type KindOfMedia(const std::string& kindText);

  StreamProducerInfo(StreamType::Type kind, const std::string& peerId, const std::string& streamId,
                     std::unique_ptr<ProducerWrapper> wrapper, const std::string& producerId, bool isScreen);
  // Closes the producer if it is still open.
  ~StreamProducerInfo() override;

  void release() override;
  void releaseProducer();
  void close() override;

  PublishState getState() const { return state_; }
  void setState(PublishState state) { state_ = state; }
  // True when the producer id is set and the handle record exists (the handle in it is not looked at).
  bool hasProducer() const;
  std::string getProducerId() const { return producerId_; }

  // The handle record as a data producer's, or null (also for a media record).
  DataProducerWrapper* dataWrapper() const;
  // The label of a data producer's handle record; empty without one.
  std::string label() const;

  std::unique_ptr<ProducerWrapper> producerWrapper_;
  // Published with "deviceType" 3: the screen stream.
  bool isScreen{false};

 private:
  // Steps shared by close and release; `op` names the operation in the log lines.
  void closeHandle(const char* op);

  PublishState state_{PublishState::kInitial};
  std::string producerId_;
};

}  // namespace stream
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_STREAM_STREAM_PRODUCER_H_
