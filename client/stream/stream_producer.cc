/*
 * Owns the sending end of one local stream and closes it before destroying it. release() and the
 * destructor share releaseProducer(), which closes the object and drops the handle record, while
 * close() keeps that record for a later release. Data streams keep their producer in a derived
 * wrapper, which dataWrapper() finds by a checked cast.
 */
#include "client/stream/stream_producer.h"

#include <utility>

#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace stream {

StreamType::Type StreamProducerInfo::KindOfMedia(const std::string& kindText) {
  // Every text other than "audio" counts as video, the empty text and "data" included, so a data
  // record must get its kind another way.
  return kindText == "audio" ? StreamType::kAudio : StreamType::kVideo;
}

StreamProducerInfo::StreamProducerInfo(StreamType::Type kind, const std::string& peerId, const std::string& streamId,
                                       std::unique_ptr<ProducerWrapper> wrapper, const std::string& producerId,
                                       bool isScreen)
    : StreamInfo(kind, peerId, streamId),
      producerWrapper_(std::move(wrapper)),
      isScreen(isScreen),
      producerId_(producerId) {}

StreamProducerInfo::~StreamProducerInfo() { releaseProducer(); }

void StreamProducerInfo::release() { releaseProducer(); }

bool StreamProducerInfo::hasProducer() const { return !producerId_.empty() && producerWrapper_ != nullptr; }

DataProducerWrapper* StreamProducerInfo::dataWrapper() const {
  // Gives null both for a missing wrapper and for one that is not a data wrapper, so callers test
  // the result before using it.
  return dynamic_cast<DataProducerWrapper*>(producerWrapper_.get());
}

std::string StreamProducerInfo::label() const {
  DataProducerWrapper* data = dataWrapper();
  return data ? data->label : std::string();
}

// Needs a non-null producerWrapper_, which both callers check. An undefined kind logs the error
// whether or not a producer id is set, and closes nothing.
void StreamProducerInfo::closeHandle(const char* op) {
  if (kind == StreamType::kData) {
    DataProducerWrapper* data = dataWrapper();
    if (data && data->dataProducer) {
      RTC_LOG(LS_INFO) << op << " close dataProducer";
      data->dataProducer->Close();
    }
  } else if (kind == StreamType::kUndefined) {
    RTC_LOG(LS_ERROR) << op << " kind undefine but producer is not null";
  } else if (producerWrapper_->producer) {
    RTC_LOG(LS_INFO) << op << " close producer";
    producerWrapper_->producer->Close();
  }
}

void StreamProducerInfo::releaseProducer() {
  RTC_LOG(LS_INFO) << "releaseProducer start";
  if (producerWrapper_) {
    closeHandle("releaseProducer");
    // The closed objects go with their handle record: nothing reads them after release.
    if (producerWrapper_->producer) RTC_LOG(LS_INFO) << "releaseProducer delete producer";
    if (DataProducerWrapper* data = dataWrapper(); data && data->dataProducer)
      RTC_LOG(LS_INFO) << "releaseProducer delete dataProducer";
    // From here on hasProducer() is false although producerId_ keeps its value, and a repeated
    // release only logs.
    producerWrapper_.reset();
  }
  RTC_LOG(LS_INFO) << "releaseProducer end";
}

void StreamProducerInfo::close() {
  RTC_LOG(LS_INFO) << "closeProducer start";
  if (producerWrapper_) closeHandle("closeProducer");
  RTC_LOG(LS_INFO) << "closeProducer end";
}

}  // namespace stream
}  // namespace client
}  // namespace zrtc
