/*
 * Owns the receiving end of one remote stream and takes it down in a fixed order: close the media
 * object, destroy it with its handle record, then let go of the transport. release() and the
 * destructor both go through releaseConsumer(), while close() stops after the first step. The
 * record's kind decides which object closeHandle() closes.
 */
#include "client/stream/stream_consumer.h"

#include <utility>

#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace stream {

StreamConsumerInfo::StreamConsumerInfo(const std::string& streamId, std::unique_ptr<ConsumerWrapper> wrapper)
    : StreamInfo(StreamType::kUndefined, std::string(), streamId), consumerWrapper_(std::move(wrapper)) {}

StreamConsumerInfo::StreamConsumerInfo(const std::string& tid, const std::string& streamId, int32_t subLayer,
                                       int32_t subMode, std::shared_ptr<sfuclient::StreamTransport> transport,
                                       std::unique_ptr<ConsumerWrapper> wrapper)
    : StreamInfo(StreamType::kStreamVideo, signal::splitPeerId(streamId), streamId),
      consumerWrapper_(std::move(wrapper)),
      transport(std::move(transport)),
      subLayer(subLayer),
      preferLayer(subLayer),
      subMode(subMode),
      tid(tid) {}

StreamConsumerInfo::~StreamConsumerInfo() {
  releaseConsumer();
  // A record whose handle record was released early may still hold its transport.
  transport.reset();
}

void StreamConsumerInfo::release() { releaseConsumer(); }

// Release leaves consumerId_ set, so after it the null wrapper is what makes this false.
bool StreamConsumerInfo::hasConsumer() const { return !consumerId_.empty() && consumerWrapper_ != nullptr; }

// Callers check consumerWrapper_ first, since it is dereferenced here unchecked. An object that
// does not fit the kind, such as a media consumer in a data record, is not closed here.
void StreamConsumerInfo::closeHandle(const char* op) {
  if (kind == StreamType::kData) {
    if (consumerWrapper_->dataConsumer) {
      RTC_LOG(LS_INFO) << op << " close dataConsumer";
      consumerWrapper_->dataConsumer->Close();
    }
  } else if (kind == StreamType::kUndefined) {
    if (!consumerId_.empty()) RTC_LOG(LS_ERROR) << op << " kind undefine but consumer is not null";
  } else if (consumerWrapper_->consumer) {
    RTC_LOG(LS_INFO) << op << " close consumer";
    consumerWrapper_->consumer->Close();
  }
}

void StreamConsumerInfo::releaseConsumer() {
  RTC_LOG(LS_INFO) << "releaseConsumer start";
  // A second call finds the wrapper gone and only logs, which lets the destructor run this again
  // after an explicit release().
  if (consumerWrapper_) {
    closeHandle("releaseConsumer");
    if (consumerWrapper_->consumer) RTC_LOG(LS_INFO) << "releaseConsumer delete consumer";
    if (consumerWrapper_->dataConsumer) RTC_LOG(LS_INFO) << "releaseConsumer delete dataConsumer";
    // The consumer tells its transport when it goes, so it must go while the transport still lives.
    consumerWrapper_.reset();
    if (transport) {
      RTC_LOG(LS_INFO) << "releaseConsumer release transport";
      transport.reset();
    }
  }
  RTC_LOG(LS_INFO) << "releaseConsumer end";
}

void StreamConsumerInfo::close() {
  RTC_LOG(LS_INFO) << "closeConsumer start";
  // The wrapper and the transport stay, so a later release() goes through closeHandle() again and
  // calls Close() on the same object a second time.
  if (consumerWrapper_) closeHandle("closeConsumer");
  RTC_LOG(LS_INFO) << "closeConsumer end";
}

}  // namespace stream
}  // namespace client
}  // namespace zrtc
