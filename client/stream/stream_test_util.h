// Handles for the record and registry tests: real producer, consumer and data objects whose transport side
// is a recorder, so every close and every destruction the records cause shows up in one event list.
#ifndef CLIENT_STREAM_STREAM_TEST_UTIL_H_
#define CLIENT_STREAM_STREAM_TEST_UTIL_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/stream/stream_consumer.h"
#include "client/stream/stream_producer.h"
#include "rtc_base/ref_counted_object.h"

namespace zrtc {
namespace testing_util {

// A data channel that only counts what is asked of it.
class CountingChannel : public webrtc::DataChannelInterface {
 public:
  // The label is taken by value and moved in, so a temporary string is not copied again.
  explicit CountingChannel(std::string label) : label_(std::move(label)) {}
  // Only a plain pointer is kept; the observer has to unregister or outlive its use through this
  // field.
  void RegisterObserver(webrtc::DataChannelObserver* o) override { observer = o; }
  void UnregisterObserver() override { observer = nullptr; }
  std::string label() const override { return label_; }
  bool ordered() const override { return true; }
  std::optional<int> maxRetransmitTime() const override { return std::nullopt; }
  std::optional<int> maxRetransmits() const override { return std::nullopt; }
  std::string protocol() const override { return ""; }
  bool negotiated() const override { return false; }
  // Every channel answers with id 1, so tests tell channels apart by their position in
  // HandleRecorder::channels or by label.
  int id() const override { return 1; }
  // Stays open even after Close(), so whether a channel was closed can be told only from
  // closeCalls.
  DataState state() const override { return kOpen; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  // Counts the call and nothing more: the observer is not told and the state does not change. A
  // second close of the same channel therefore shows up as 2.
  void Close() override { ++closeCalls; }
  // Drops the data and reports success, so a sender never sees a failure or a growing buffer.
  bool Send(const webrtc::DataBuffer&) override { return true; }

  webrtc::DataChannelObserver* observer = nullptr;
  int closeCalls = 0;

 private:
  std::string label_;
};

// The transport side and the application side of every handle: records "close <id>" and "destroyed <id>".
struct HandleRecorder : sfuclient::Producer::PrivateListener,
                        sfuclient::Producer::Listener,
                        sfuclient::Consumer::PrivateListener,
                        sfuclient::Consumer::Listener,
                        sfuclient::DataProducer::PrivateListener,
                        sfuclient::DataProducer::Listener,
                        sfuclient::DataConsumer::PrivateListener,
                        sfuclient::DataConsumer::Listener {
  // Producer.
  void OnClose(sfuclient::Producer* p) override { events.push_back("close " + p->GetId()); }
  // The callbacks with empty bodies are there because the listener interfaces ask for them; they
  // leave no event, so a test's expected list holds closes and destructions only.
  void OnReplaceTrack(const sfuclient::Producer*, webrtc::MediaStreamTrackInterface*) override {}
  void OnSetMaxSpatialLayer(const sfuclient::Producer*, uint8_t) override {}
  nlohmann::json OnGetStats(const sfuclient::Producer*) override { return nullptr; }
  void OnUpdateTemporalLayersNumber(const sfuclient::Producer*, int) override {}
  // The id is read during the call and stored as text, so the event stays valid once the object is
  // gone.
  void OnDestroyed(sfuclient::Producer* p) override { events.push_back("destroyed " + p->GetId()); }
  void OnTransportClose(sfuclient::Producer*) override {}
  void OnSceneChanged(sfuclient::Producer*, int, bool) override {}
  void OnKeyFrameRequested(sfuclient::Producer*) override {}
  void OnTargetBitrateUpdated(sfuclient::Producer*, unsigned int) override {}
  // Consumer.
  void OnClose(sfuclient::Consumer* c) override { events.push_back("close " + c->GetId()); }
  nlohmann::json OnGetStats(const sfuclient::Consumer*) override { return nullptr; }
  void OnDestroyed(sfuclient::Consumer* c) override { events.push_back("destroyed " + c->GetId()); }
  void OnTransportClose(sfuclient::Consumer*) override {}
  void OnFirstPacketReceived(sfuclient::Consumer*) override {}
  void OnFirstFrameDecoded(sfuclient::Consumer*) override {}
  void OnSEIMessageReceived(sfuclient::Consumer*, const std::string&) override {}
  // DataProducer.
  void OnClose(sfuclient::DataProducer* d) override { events.push_back("close " + d->GetId()); }
  void OnDestroyed(sfuclient::DataProducer* d) override { events.push_back("destroyed " + d->GetId()); }
  void OnOpen(sfuclient::DataProducer*) override {}
  void OnBufferedAmountChange(sfuclient::DataProducer*, uint64_t) override {}
  void OnTransportClose(sfuclient::DataProducer*) override {}
  // DataConsumer.
  void OnClose(sfuclient::DataConsumer* d) override { events.push_back("close " + d->GetId()); }
  void OnDestroyed(sfuclient::DataConsumer* d) override { events.push_back("destroyed " + d->GetId()); }
  void OnConnecting(sfuclient::DataConsumer*) override {}
  void OnOpen(sfuclient::DataConsumer*) override {}
  void OnClosing(sfuclient::DataConsumer*) override {}
  void OnMessage(sfuclient::DataConsumer*, const webrtc::DataBuffer&) override {}
  void OnTransportClose(sfuclient::DataConsumer*) override {}

  // The recorder is passed as both listeners, which is how closes and destructions end up in the
  // same list. It must outlive every object made here.
  std::unique_ptr<sfuclient::Producer> producer(const std::string& id) {
    return std::make_unique<sfuclient::Producer>(this, this, id, "0", nullptr, nullptr, nlohmann::json::object(),
                                                 nlohmann::json::object());
  }
  // Built like the producer above, with fixed "s", "0" and "p" for the arguments that the event
  // list does not use.
  std::unique_ptr<sfuclient::Consumer> consumer(const std::string& id) {
    return std::make_unique<sfuclient::Consumer>(this, this, id, "s", "0", "p", nullptr, nullptr,
                                                 nlohmann::json::object(), nlohmann::json::object());
  }
  // Each call also adds a channel to `channels`, so the first data object's channel is
  // channels[0], the next one's channels[1].
  std::unique_ptr<sfuclient::DataProducer> dataProducer(const std::string& id, const std::string& label = "chat") {
    return std::make_unique<sfuclient::DataProducer>(this, this, id, channel(label), nlohmann::json::object(),
                                                     nlohmann::json::object());
  }
  // Shares the `channels` list with dataProducer(), so positions follow the order of creation
  // across both kinds.
  std::unique_ptr<sfuclient::DataConsumer> dataConsumer(const std::string& id, const std::string& label = "chat") {
    return std::make_unique<sfuclient::DataConsumer>(this, this, id, "dp", channel(label), nlohmann::json::object(),
                                                     nlohmann::json::object());
  }

  // Handle records holding a fresh object each.
  std::unique_ptr<client::stream::ProducerWrapper> producerWrapper(const std::string& id,
                                                                   const std::string& streamId = "s") {
    // The stream id goes into the handle record only. The stream record gets its own from the
    // test, so "s" here and "s1" there can differ.
    auto w = std::make_unique<client::stream::ProducerWrapper>(streamId);
    w->producer = producer(id);
    return w;
  }
  // Returned as the base type, as StreamProducerInfo's constructor takes it. The base's `producer`
  // stays null and only `dataProducer` is filled.
  std::unique_ptr<client::stream::ProducerWrapper> dataProducerWrapper(const std::string& id,
                                                                       const std::string& label) {
    auto w = std::make_unique<client::stream::DataProducerWrapper>("s", label);
    // The same label goes to the handle record and to the channel, so both give the same answer
    // when asked.
    w->dataProducer = dataProducer(id, label);
    return w;
  }
  std::unique_ptr<client::stream::ConsumerWrapper> consumerWrapper(const std::string& id) {
    auto w = std::make_unique<client::stream::ConsumerWrapper>();
    w->consumer = consumer(id);
    return w;
  }
  // Uses the same record type as a media consumer; only the member that is filled differs, and
  // `consumer` is not set.
  std::unique_ptr<client::stream::ConsumerWrapper> dataConsumerWrapper(const std::string& id) {
    auto w = std::make_unique<client::stream::ConsumerWrapper>();
    w->dataConsumer = dataConsumer(id);
    return w;
  }

  // Hands out the events since the last call and leaves the list empty. After a close has been
  // taken as "close d1", a later release yields just "destroyed d1", so each step can be checked
  // by itself.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }

  // One list for all handles of this recorder, in the order the calls arrive, so the order between
  // different objects can be checked too.
  std::vector<std::string> events;
  // Holds a reference of its own to every channel, which keeps closeCalls readable after the data
  // object has been destroyed.
  std::vector<rtc::scoped_refptr<CountingChannel>> channels;

 private:
  // The plain pointer stays valid after the return because `channels` keeps a reference; growth of
  // the vector moves the references, not the channels. RefCountedObject supplies the reference
  // counting that CountingChannel leaves open.
  CountingChannel* channel(const std::string& label) {
    channels.push_back(rtc::scoped_refptr<CountingChannel>(new rtc::RefCountedObject<CountingChannel>(label)));
    return channels.back().get();
  }
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_STREAM_STREAM_TEST_UTIL_H_
