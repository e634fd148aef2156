// DataProducer and DataConsumer over a scripted channel: which channel states reach which listener, and the
// close paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataConsumer.h"
#include "DataProducer.h"
#include "rtc_base/ref_counted_object.h"

namespace sfuclient {
namespace {

using State = webrtc::DataChannelInterface::DataState;

// Channel driven by hand. Assigning current changes the state silently, while Move also notifies
// the observer, so a test chooses whether a transition is heard. Close only counts the call, so a
// test has to Move through kClosing and kClosed itself to play out a close.
class ScriptedChannel : public webrtc::DataChannelInterface {
 public:
  void RegisterObserver(webrtc::DataChannelObserver* o) override { observer = o; }
  void UnregisterObserver() override { observer = nullptr; }
  std::string label() const override { return "chat"; }
  bool ordered() const override { return true; }
  std::optional<int> maxRetransmitTime() const override { return std::nullopt; }
  std::optional<int> maxRetransmits() const override { return std::nullopt; }
  std::string protocol() const override { return "proto"; }
  bool negotiated() const override { return false; }
  int id() const override { return channelId; }
  State state() const override { return current; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 42; }
  void Close() override { ++closeCalls; }
  // Records the payload in every state and lets only the result depend on it, which separates a
  // message that reached the channel from one it accepted.
  bool Send(const webrtc::DataBuffer& b) override {
    sent.push_back(std::string(b.data.cdata<char>(), b.size()));
    return current == kOpen;
  }

  // Moves to a state and tells the observer, as the engine does on its signaling thread.
  void Move(State s) {
    // Stored first because OnStateChange carries no argument: the observer reads state() back from
    // inside the callback and would otherwise see the old value.
    current = s;
    if (observer) observer->OnStateChange();
  }

  webrtc::DataChannelObserver* observer = nullptr;
  State current = kConnecting;
  int channelId = 5;
  int closeCalls = 0;
  std::vector<std::string> sent;
};

// Writes the callbacks of both classes into one ordered list, so a test compares the whole
// sequence, unwanted calls included. Listener and PrivateListener declare OnClose with the same
// signature, so one override answers both; the tests pass a Recorder only as the application
// listener, which keeps private closes out of calls.
struct Recorder : DataProducer::Listener,
                  DataProducer::PrivateListener,
                  DataConsumer::Listener,
                  DataConsumer::PrivateListener {
  void OnOpen(DataProducer*) override { calls.push_back("open"); }
  void OnClose(DataProducer*) override { calls.push_back("close"); }
  void OnBufferedAmountChange(DataProducer*, uint64_t n) override { calls.push_back("buffered " + std::to_string(n)); }
  void OnTransportClose(DataProducer*) override { calls.push_back("transportclose"); }

  void OnConnecting(DataConsumer*) override { calls.push_back("connecting"); }
  void OnOpen(DataConsumer*) override { calls.push_back("open"); }
  void OnClosing(DataConsumer*) override { calls.push_back("closing"); }
  void OnClose(DataConsumer*) override { calls.push_back("close"); }
  void OnMessage(DataConsumer*, const webrtc::DataBuffer& b) override {
    calls.push_back("message " + std::string(b.data.cdata<char>(), b.size()));
  }
  void OnTransportClose(DataConsumer*) override { calls.push_back("transportclose"); }

  std::vector<std::string> calls;
};

// The transport side: records which private OnClose calls arrive.
struct TransportSide : DataProducer::PrivateListener, DataConsumer::PrivateListener {
  void OnClose(DataProducer*) override { ++producerCloses; }
  void OnClose(DataConsumer*) override { ++consumerCloses; }
  int producerCloses = 0;
  int consumerCloses = 0;
};

class DataChannelTest : public ::testing::Test {
 protected:
  // The fixture holds its own reference, so the channel survives the objects built on it and can
  // be inspected after they are destroyed.
  rtc::scoped_refptr<ScriptedChannel> channel{new rtc::RefCountedObject<ScriptedChannel>()};
  Recorder app;
  TransportSide transport;
  nlohmann::json params{{"streamId", 5}, {"ordered", true}};
  nlohmann::json appData{{"k", "v"}};
};

TEST_F(DataChannelTest, ProducerReportsOnlyOpenAndClosed) {
  DataProducer producer(&transport, &app, "dp1", channel.get(), params, appData);
  ASSERT_EQ(channel->observer, &producer);
  // kConnecting and kClosing have no case of their own in the producer's switch, so four moves
  // leave only open and close.
  for (State s : {State::kConnecting, State::kOpen, State::kClosing, State::kClosed}) channel->Move(s);
  producer.OnBufferedAmountChange(7);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"open", "close", "buffered 7"}));
}

TEST_F(DataChannelTest, ConsumerForwardsEveryStateInOrderAndMessages) {
  // The constructor already reports connecting, since the channel starts in that state. The first
  // Move repeats it, and the single entry expected below shows that the repeat is swallowed.
  DataConsumer consumer(&app, &transport, "dc1", "dp1", channel.get(), params, appData);
  for (State s : {State::kConnecting, State::kOpen}) channel->Move(s);
  channel->observer->OnMessage(webrtc::DataBuffer(std::string("hi")));
  for (State s : {State::kClosing, State::kClosed}) channel->Move(s);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"connecting", "open", "message hi", "closing", "close"}));
}

// The channel can open while the server is asked for its producer's id, before anyone observes it: the
// state found on registering is reported, once, and a late or repeated notification adds nothing.
TEST_F(DataChannelTest, AStateReachedBeforeRegisteringIsReportedOnce) {
  struct Case {
    const char* name;
    bool consumer;
    State before;
    std::vector<State> after;
    std::vector<std::string> calls;
  };
  // In the third row the constructor finds kOpen and reports open; the late kConnecting is a step
  // back and the second kOpen a repeat, so the list stays at one entry. In the second row kOpen
  // after kClosed is dropped too, so a producer that closed early never reports open.
  const Case cases[] = {
      {"producer opened early", false, State::kOpen, {State::kOpen, State::kClosed}, {"open", "close"}},
      {"producer closed early", false, State::kClosed, {State::kOpen, State::kClosed}, {"close"}},
      {"consumer opened early", true, State::kOpen, {State::kConnecting, State::kOpen}, {"open"}},
      {"consumer still connecting", true, State::kConnecting, {State::kConnecting, State::kOpen},
       {"connecting", "open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::scoped_refptr<ScriptedChannel> ch(new rtc::RefCountedObject<ScriptedChannel>());
    ch->current = c.before;
    Recorder rec;
    std::unique_ptr<DataProducer> p;
    std::unique_ptr<DataConsumer> d;
    if (c.consumer) {
      d = std::make_unique<DataConsumer>(&rec, &transport, "id", "pid", ch.get(), params, appData);
    } else {
      p = std::make_unique<DataProducer>(&transport, &rec, "id", ch.get(), params, appData);
    }
    for (State s : c.after) ch->Move(s);
    EXPECT_EQ(rec.calls, c.calls);
  }
}

TEST_F(DataChannelTest, GettersReadTheChannel) {
  DataProducer producer(&transport, &app, "dp1", channel.get(), params, appData);
  EXPECT_EQ(producer.GetLocalId(), "5");
  EXPECT_EQ(producer.GetLabel(), "chat");
  EXPECT_EQ(producer.GetProtocol(), "proto");
  EXPECT_EQ(producer.GetBufferedAmount(), 42u);
  EXPECT_EQ(producer.GetSctpStreamParameters(), params);
  EXPECT_EQ(producer.GetAppData(), appData);
  // Only the channel's id changes while params still says streamId 5, so the 1023 below shows that
  // the local id comes from the channel and not from the stream parameters.
  channel->channelId = 1023;
  DataConsumer consumer(&app, &transport, "dc1", "dp9", channel.get(), params, appData);
  EXPECT_EQ(consumer.GetLocalId(), "1023");
  EXPECT_EQ(consumer.GetDataProducerId(), "dp9");
}

// Which close path tells whom, and what the channel still reports afterwards.
struct ClosePathCase {
  const char* name;
  bool consumer;
  std::vector<const char*> ops;  // "close" or "transport"
  std::vector<std::string> appCalls;
  // Calls to the transport's OnClose: 1 when Close came first, 0 when the transport itself ended
  // the object and so already knows.
  int privateCloses;
};

TEST_F(DataChannelTest, ClosePaths) {
  // Each list starts with open because the channel is open at construction. A producer stays
  // registered after Close, so the later kClosed still gives close. A consumer unregisters in
  // Close and its list ends at open; after a transport close it stays registered and reports
  // closing and close as well.
  const ClosePathCase cases[] = {
      {"producer close keeps observing", false, {"close"}, {"open", "close"}, 1},
      {"producer close twice", false, {"close", "close"}, {"open", "close"}, 1},
      {"producer transport close", false, {"transport"}, {"open", "transportclose", "close"}, 0},
      {"producer transport after close", false, {"close", "transport"}, {"open", "close"}, 1},
      {"consumer close stops observing", true, {"close"}, {"open"}, 1},
      {"consumer transport close", true, {"transport"}, {"open", "transportclose", "closing", "close"}, 0},
      {"consumer transport after close", true, {"close", "transport"}, {"open"}, 1},
      {"consumer close after transport", true, {"transport", "close"},
       {"open", "transportclose", "closing", "close"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::scoped_refptr<ScriptedChannel> ch(new rtc::RefCountedObject<ScriptedChannel>());
    ch->current = State::kOpen;
    Recorder rec;
    TransportSide side;
    std::unique_ptr<DataProducer> p;
    std::unique_ptr<DataConsumer> d;
    if (c.consumer) {
      d = std::make_unique<DataConsumer>(&rec, &side, "id", "pid", ch.get(), params, appData);
    } else {
      p = std::make_unique<DataProducer>(&side, &rec, "id", ch.get(), params, appData);
    }
    for (const char* op : c.ops) {
      bool close = std::string(op) == "close";
      if (p) close ? p->Close() : p->TransportClosed();
      if (d) close ? d->Close() : d->TransportClosed();
    }
    // Holds for the two-step rows as well: the first op sets closed and the second returns before
    // touching the channel.
    EXPECT_EQ(ch->closeCalls, 1);
    EXPECT_TRUE(p ? p->IsClosed() : d->IsClosed());
    // Plays out the rest of the close, which the scripted Close does not do. Whether kClosed gets
    // recorded shows if the object is still observing.
    ch->Move(State::kClosing);
    ch->Move(State::kClosed);
    EXPECT_EQ(rec.calls, c.appCalls);
    EXPECT_EQ(c.consumer ? side.consumerCloses : side.producerCloses, c.privateCloses);
  }
}

TEST_F(DataChannelTest, SendOnClosedProducerStillReachesTheChannel) {
  DataProducer producer(&transport, &app, "dp1", channel.get(), params, appData);
  channel->current = State::kOpen;
  EXPECT_TRUE(producer.Send(webrtc::DataBuffer(std::string("a"))));
  producer.Close();
  channel->current = State::kClosed;
  EXPECT_FALSE(producer.Send(webrtc::DataBuffer(std::string("b"))));
  // The list holds b although its Send returned false: the producer's closed flag does not gate
  // sending, and the false came from the channel's state.
  EXPECT_EQ(channel->sent, (std::vector<std::string>{"a", "b"}));
}

// A channel that outlives its observer must not call into freed memory.
TEST_F(DataChannelTest, DestroyedObjectsLeaveTheChannel) {
  {
    DataProducer producer(&transport, &app, "dp1", channel.get(), params, appData);
    // Leaves the observer registered, so the null pointer checked below is the destructor's work.
    producer.TransportClosed();
  }
  EXPECT_EQ(channel->observer, nullptr);
  channel->Move(State::kClosed);
  {
    // Built on a channel already in kClosed, the consumer reports close from its constructor. That
    // is the close expected at the end; the producer was gone before the Move.
    DataConsumer consumer(&app, &transport, "dc1", "dp1", channel.get(), params, appData);
  }
  EXPECT_EQ(channel->observer, nullptr);
  channel->Move(State::kOpen);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"transportclose", "close"}));
}

}  // namespace
}  // namespace sfuclient
