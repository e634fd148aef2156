// The data-channel link's envelope, timers, notifications and statistics, on fake time, over a channel of
// the test's own (the access exchange and a real peer: test/signal/).
#include "client/signal/impl/signal_client_udp_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/signal/impl/signal_envelope.h"
#include "client/signal/signal_test_util.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace signal {
namespace {

using json = nlohmann::json;

// Stands in for the peer connection's data channel. Outgoing frames pile up in sent_ instead of
// reaching a network, and SetState() plays the transport by changing the state and calling the
// observer on the caller's own thread. Close() just sets a flag and leaves state() alone, so a
// test that wants the closed state must set it itself.
class FakeChannel : public webrtc::DataChannelInterface {
 public:
  void RegisterObserver(webrtc::DataChannelObserver* o) override { observer_ = o; }
  void UnregisterObserver() override { observer_ = nullptr; }
  std::string label() const override { return "ZRTC_SIGNAL"; }
  bool ordered() const override { return true; }
  std::optional<int> maxRetransmitTime() const override { return std::nullopt; }
  std::optional<int> maxRetransmits() const override { return std::nullopt; }
  std::string protocol() const override { return "text"; }
  bool negotiated() const override { return true; }
  int id() const override { return 0; }
  DataState state() const override { return state_; }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  void Close() override { closed_ = true; }
  // Reports success whatever the frame, so the link never meets a refused send here. The mutex
  // lets the test read the frames while another thread sends.
  bool Send(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> g(mutex_);
    // The length is passed explicitly because a compressed frame may contain zero bytes, which
    // would end a C string early.
    sent_.push_back({std::string(buffer.data.cdata<char>(), buffer.size()), buffer.binary});
    return true;
  }

  void SetState(DataState s) {
    // The state is stored before the observer is told, so an observer that asks state() from
    // inside OnStateChange() sees the new value.
    state_ = s;
    if (observer_) observer_->OnStateChange();
  }
  struct Frame {
    std::string bytes;
    bool binary;
  };
  // Hands out a copy made under the lock, so a test can index it while further sends append to
  // sent_.
  std::vector<Frame> sent() {
    std::lock_guard<std::mutex> g(mutex_);
    return sent_;
  }
  webrtc::DataChannelObserver* observer() { return observer_; }
  bool closed_ = false;

 private:
  std::mutex mutex_;
  std::vector<Frame> sent_;
  // Starts as connecting, which is why a link is not open until LinkTest::Open() moves the channel
  // on.
  std::atomic<DataState> state_{kConnecting};
  webrtc::DataChannelObserver* observer_ = nullptr;
};

// Allocated once and never freed, so no destructor runs at exit while a getter could still look in
// here. The getter captures nothing and reaches the values through this function.
std::map<std::string, std::string>& tuning() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

// Replaces the whole set of tuning values; keys of an earlier call do not linger. A key that is
// not in the map reads as an empty string. The instance is reset last, once the new values and the
// getter are both in place.
void setTuning(const std::map<std::string, std::string>& values) {
  tuning() = values;
  setGlobalConfigValueGetter([](const std::string& key) {
    auto it = tuning().find(key);
    return it == tuning().end() ? std::string() : it->second;
  });
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

// One call of the global report callback, with its items copied in their order, since the callback
// gets them by reference.
struct Report {
  std::string type;
  std::vector<std::string> items;
};

// Runs a real link with its own signal thread against a FakeChannel and a fake clock. Listeners,
// acknowledgements and reports may arrive on another thread, so they are collected under mutex_
// and read as copies. A typical test calls Open(), Emit(), Receive() or At(), and then compares
// what was collected.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }
  void TearDown() override {
    // The link goes first, while the callbacks it may still use are in place. The report callback
    // captures this fixture, so it has to be removed before the fixture is destroyed.
    link_.reset();
    setGlobalEventReportCallback(nullptr);
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
    testing_util::setConfigItems(json::object());
  }

  // SetUp() calls this with no tuning; a test that needs some calls it again. The old link is
  // destroyed before the tuning changes, and the new one is built under the new values. Collected
  // events and reports are not cleared.
  void Make(const std::map<std::string, std::string>& tuningValues) {
    link_.reset();
    setTuning(tuningValues);
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> g(mutex_);
      reports_.push_back({type, items});
    });
    clock_.AdvanceTimeMs(1000);
    // Taken after the clock has moved and just before the link is built, so the times given to
    // At() count from the newest link.
    start_ms_ = rtc::TimeMillis();
    // No observer and no factory are needed, because these tests never call connect(); the channel
    // comes from AttachChannelForTesting().
    link_.reset(new SignalUdpClientImpl(nullptr, nullptr, false));
    // Replaces the 5000 ms default. The deadlines in the tests and the "30000" in third place of
    // the expected reports follow from this value.
    link_->set_event_timeout(30000);
    link_->set_fail_listener([this](unsigned n) { Note("fail " + std::to_string(n)); });
    link_->set_open_listener([this](unsigned n) { Note("open " + std::to_string(n)); });
    link_->set_close_listener([this](const int& r) { Note("close " + std::to_string(r)); });
    // The fixture keeps its own reference, so sent frames and closed_ can still be examined after
    // the link has closed.
    channel_ = new rtc::RefCountedObject<FakeChannel>();
    link_->AttachChannelForTesting(channel_);
  }

  void Open() {
    channel_->SetState(webrtc::DataChannelInterface::kOpen);
    // Lets the work that the state change queued on the signal thread finish before opened() is
    // checked.
    Flush();
    ASSERT_TRUE(link_->opened());
  }
  // Waits until the signal thread has worked through its queue. One round covers what is queued
  // now; a task that posts another puts it behind the marker, so further rounds are needed. Three
  // rounds cover a task, the one it posts and the one that posts in turn.
  void Flush() {
    // Posted, not invoked: blocking calls may overtake queued tasks.
    for (int i = 0; i < 3; ++i) {
      rtc::Event done(false, false);
      link_->signal_thread()->PostTask([&done] { done.Set(); });
      ASSERT_TRUE(done.Wait(10000));
    }
  }
  // Advances to `ms` after the link was made, stopping at every statistics tick on the way so each runs on
  // time.
  void At(int64_t ms) {
    int64_t now = rtc::TimeMillis() - start_ms_;
    while (now < ms) {
      // The next multiple of 10000 strictly after now, or ms if that comes sooner. From 1000 to
      // 30500 the stops are 10000, 20000, 30000 and 30500. Standing exactly on 10000 gives 20000,
      // so the loop always moves forward.
      const int64_t next = std::min(ms, (now / 10000 + 1) * 10000);
      clock_.AdvanceTimeMs(next - now);
      Flush();
      now = next;
    }
  }
  // The listeners set in Make() write here, possibly from the signal thread, hence the lock.
  void Note(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(e);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::vector<Report> reports(const std::string& type) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Report> out;
    for (const auto& r : reports_)
      if (r.type == type) out.push_back(r);
    return out;
  }

  // A frame from the service: the envelope compressed the way the link expects.
  void Receive(const json& envelope, bool brotli = false) {
    std::string packed;
    ASSERT_TRUE(SignalCompress(SignalDump(envelope), brotli, &packed));
    // Sent as binary because the link takes compressed frames that way;
    // AcknowledgementsMatchByMessageId shows a text frame being ignored.
    ReceiveBytes(packed, true);
  }
  void ReceiveBytes(const std::string& bytes, bool binary) {
    // Plays the channel by calling the link's observer method directly, then flushes, so the
    // effects can be checked as soon as this returns.
    link_->OnMessage(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), binary));
    Flush();
  }
  // Message type 2 marks an acknowledgement, and the id alone ties it to its request, so the event
  // name may stay empty.
  static json Ack(const std::string& id, const json& data) {
    return {{"msgId", id}, {"msgType", 2}, {"eventName", ""}, {"eventData", data}};
  }
  // The envelope of the i-th sent frame.
  json SentEnvelope(size_t i, bool brotli = false) {
    auto frames = channel_->sent();
    // An index past the last frame gives a null value, which the caller's is_object() check
    // catches.
    if (i >= frames.size()) return json();
    std::string text = frames[i].bytes;
    if (frames[i].binary) {
      // A binary frame is compressed and a text frame is plain JSON. The brotli argument must
      // match the tuning the link was made with, or decoding fails.
      EXPECT_TRUE(SignalDecompress(frames[i].bytes, brotli, &text));
    }
    // Parses without exceptions: malformed text gives a discarded value, which fails the caller's
    // comparison instead of ending the test with a throw.
    return json::parse(text, nullptr, false);
  }
  // Emits `name` and keeps what its acknowledgement gets.
  void Emit(const std::string& name, const std::string& body, const std::string& key) {
    // The key is separate from the request id so that two requests sharing an id can be told
    // apart, as in ReusedIdEndsTheFirstRequest. Replies are appended, so a second reply to one
    // request shows up as a size of 2.
    link_->emit(name, body, [this, key](const std::string& reply) {
      std::lock_guard<std::mutex> g(mutex_);
      acks_[key].push_back(reply);
    });
  }
  std::vector<std::string> acks(const std::string& key) {
    std::lock_guard<std::mutex> g(mutex_);
    // An unknown key yields an empty list, so "no reply yet" and "never asked" look the same.
    return acks_[key];
  }

  // Declared ahead of link_, so it is constructed first and destroyed last, and the link lives
  // wholly on fake time.
  rtc::ScopedFakeClock clock_;
  int64_t start_ms_ = 0;
  std::unique_ptr<SignalUdpClientImpl> link_;
  rtc::scoped_refptr<FakeChannel> channel_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Report> reports_;
  std::map<std::string, std::vector<std::string>> acks_;
};

// The body's requestId becomes the message id if it is a string. A missing or numeric one, a body
// that is not JSON and an array all get a generated id in UUID version 4 form: 36 characters with
// '4' at index 14. A body that is not JSON still goes out, with null as its event data.
TEST_F(LinkTest, RequestEnvelopeAndMessageId) {
  Open();
  struct Row {
    const char* body;
    bool keepsId;
    json eventData;
  } rows[] = {
      {R"({"requestId":"r1","roomId":7})", true, {{"requestId", "r1"}, {"roomId", 7}}},
      {R"({"roomId":7})", false, {{"roomId", 7}}},
      {R"({"requestId":5})", false, {{"requestId", 5}}},
      {"not json", false, nullptr},
      {"[1,2]", false, {1, 2}},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(rows[i].body);
    Emit("ZRTC:Signal:JoinRoom", rows[i].body, "x");
    // Read without a flush, so the frame must have reached the channel by the time emit() returns.
    json env = SentEnvelope(i);
    ASSERT_TRUE(env.is_object());
    EXPECT_TRUE(channel_->sent()[i].binary);
    EXPECT_EQ(env["msgType"], 1);
    EXPECT_EQ(env["eventName"], "ZRTC:Signal:JoinRoom");
    EXPECT_EQ(env["eventData"], rows[i].eventData);
    EXPECT_TRUE(env["timeStamp"].is_number_integer());
    const std::string id = env["msgId"].get<std::string>();
    if (rows[i].keepsId) {
      EXPECT_EQ(id, "r1");
    } else {
      EXPECT_EQ(id.size(), 36u);
      EXPECT_EQ(id[14], '4');
    }
  }
}

TEST_F(LinkTest, NotOnlineAnswersAtOnceWithTheTimeoutReply) {
  Emit("ZRTC:Signal:JoinRoom", R"({"requestId":"r1"})", "r1");
  // There is no flush before this check: a link that is not online replies before emit() returns.
  EXPECT_EQ(acks("r1"), std::vector<std::string>{R"({"msg":"timeout","requestId":"r1","status":-1})"});
  EXPECT_TRUE(channel_->sent().empty());
  // Goes past the 30000 ms deadline and four statistics ticks, to show that no timer was left
  // behind to reply a second time.
  At(40000);
  EXPECT_EQ(acks("r1").size(), 1u);
  EXPECT_TRUE(reports("rtcSignal").empty()) << "no request went out, so no sample";
}

// An envelope smaller than the threshold goes out as plain text, a larger one compressed. With no
// threshold set it is compressed, and with "-1" it is plain. The link is the same for all rows, so
// the setting has to be read per request and not once at construction.
TEST_F(LinkTest, PlainThresholdDecidesTextOrBinary) {
  Open();
  struct Row {
    json threshold;  // null: not set
    bool binary;
  } rows[] = {{nullptr, true}, {"1000000", false}, {"-1", false}, {"10", true}};
  size_t i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.threshold.dump());
    testing_util::setConfigItems(row.threshold.is_null() ? json::object()
                                                         : json{{"dc_signal_plain_threshold", row.threshold}});
    Emit("ZRTC:Signal:Ping", R"({"requestId":"p"})", "p");
    auto frames = channel_->sent();
    ASSERT_EQ(frames.size(), i + 1);
    EXPECT_EQ(frames[i].binary, row.binary);
    if (row.binary) {
      ASSERT_GE(frames[i].bytes.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(frames[i].bytes[0]), 0x1f) << "a gzip stream";
      // The cast matters where char is signed: 0x8b would otherwise be negative and never equal
      // the constant.
      EXPECT_EQ(static_cast<unsigned char>(frames[i].bytes[1]), 0x8b);
    } else {
      EXPECT_EQ(json::parse(frames[i].bytes)["msgId"], "p");
    }
    ++i;
  }
}

TEST(SignalEnvelope, LargeStreamsRoundTripInBothMethods) {
  // Text that does not compress well, so the stream spans several output chunks.
  std::string text;
  uint32_t x = 12345;
  while (text.size() < 200000) {
    // A fixed seed gives the same text on every run, and unsigned overflow simply wraps. The
    // letter is taken from bit 16 upwards because the low bits of such a generator repeat after
    // short cycles. Letters this random hold about 4.7 bits each, so 200000 of them cannot shrink
    // far below 117 KB.
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  for (bool brotli : {false, true}) {
    std::string packed, back;
    ASSERT_TRUE(SignalCompress(text, brotli, &packed));
    EXPECT_GT(packed.size(), kSignalCompressChunk);
    ASSERT_TRUE(SignalDecompress(packed, brotli, &back));
    EXPECT_EQ(back, text);
    // A stream cut in half yields what was decoded before the cut.
    std::string cut;
    // A truncated stream returns false yet leaves the decoded prefix in the output, so callers
    // must go by the return value and not by whether the output is empty.
    EXPECT_FALSE(SignalDecompress(packed.substr(0, packed.size() / 2), brotli, &cut));
    EXPECT_LT(cut.size(), text.size());
    EXPECT_EQ(cut, text.substr(0, cut.size()));
  }
  // A small frame that would inflate past the limit gives nothing rather than the memory it asks for; at
  // the limit exactly it decodes.
  const std::string zeros(1u << 20, '0');
  for (bool brotli : {false, true}) {
    std::string packed, back;
    ASSERT_TRUE(SignalCompress(zeros, brotli, &packed));
    EXPECT_LT(packed.size(), 8192u);
    // The limit is inclusive: with 1048576 characters, a limit of 1048575 fails and 1048576
    // succeeds. Going over it leaves the output empty, unlike the truncated stream above.
    EXPECT_FALSE(SignalDecompress(packed, brotli, &back, zeros.size() - 1));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(SignalDecompress(packed, brotli, &back, zeros.size()));
    EXPECT_EQ(back.size(), zeros.size());
  }
  std::string garbage;
  EXPECT_FALSE(SignalDecompress("not a stream at all", false, &garbage));
  EXPECT_FALSE(SignalDecompress("not a stream at all", true, &garbage));
}

// A field of the wrong type falls back to its default: -1 for the type, an empty string for the id
// and name, null for the data. 2.0 is refused for not being an integer and 99999999999 for not
// fitting an int, while -3 passes as it is. Data that is a string also reads as null.
TEST(SignalEnvelope, ReadingTable) {
  struct Row {
    const char* envelope;
    int type;
    const char* id;
    const char* name;
    const char* data;
  } rows[] = {
      {R"({"msgId":"a","msgType":2,"eventName":"n","eventData":{"x":1}})", 2, "a", "n", R"({"x":1})"},
      {R"({"msgId":"a","msgType":2.0})", -1, "a", "", "null"},
      {R"({"msgId":7,"msgType":"2","eventName":[],"eventData":"s"})", -1, "", "", "null"},
      {R"({"msgType":99999999999})", -1, "", "", "null"},
      {R"({"msgType":-3})", -3, "", "", "null"},
      {"[1]", -1, "", "", "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.envelope);
    SignalEnvelopeFields f = SignalReadEnvelope(json::parse(row.envelope));
    EXPECT_EQ(f.type, row.type);
    EXPECT_EQ(f.msgId, row.id);
    EXPECT_EQ(f.eventName, row.name);
    EXPECT_EQ(SignalDump(f.eventData), row.data);
  }
}

TEST_F(LinkTest, AcknowledgementsMatchByMessageId) {
  Open();
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "r1");
  Emit("ZRTC:Signal:B", R"({"requestId":"r2"})", "r2");
  Emit("ZRTC:Signal:C", R"({"requestId":"r3"})", "r3");
  // Unknown id, fractional type, a text frame and an undecodable frame change nothing.
  Receive(Ack("nobody", {{"status", 1}}));
  // The id is right, but 2.0 is not an integer, so the type reads as -1 and r1 stays pending.
  Receive({{"msgId", "r1"}, {"msgType", 2.0}, {"eventData", {{"status", 1}}}});
  std::string text = SignalDump(Ack("r1", {{"status", 1}}));
  // A well-formed acknowledgement for r1, ignored just because it came as text, although the link
  // itself may send text frames.
  ReceiveBytes(text, false);
  ReceiveBytes("garbage", true);
  EXPECT_TRUE(acks("r1").empty());

  Receive(Ack("r1", {{"status", 1}, {"data", {{"b", 2}, {"a", 1}}}}));
  Receive(Ack("r2", "a string"));
  Receive(Ack("r3", nullptr));
  // The keys come out sorted, because the JSON library keeps objects in key order: the reply is
  // printed afresh, not passed on as received.
  EXPECT_EQ(acks("r1"), std::vector<std::string>{R"({"data":{"a":1,"b":2},"status":1})"});
  EXPECT_EQ(acks("r2"), std::vector<std::string>{"null"});
  EXPECT_EQ(acks("r3"), std::vector<std::string>{"null"});
  // A second acknowledgement of the same id, and the time-out, find the request over.
  Receive(Ack("r1", {{"status", 1}}));
  At(40000);
  EXPECT_EQ(acks("r1").size(), 1u);
  EXPECT_EQ(acks("r2").size(), 1u);
}

TEST_F(LinkTest, ReusedIdEndsTheFirstRequest) {
  Open();
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "first");
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "second");
  // Sending the second request answers the first with the time-out reply at once, so its caller is
  // not left waiting when the id changes hands.
  EXPECT_EQ(acks("first"), std::vector<std::string>{SignalTimeoutReply("r1")});
  Receive(Ack("r1", {{"status", 1}}));
  EXPECT_EQ(acks("second"), std::vector<std::string>{R"({"status":1})"});
  At(40000);
  EXPECT_EQ(acks("first").size(), 1u);
  EXPECT_EQ(acks("second").size(), 1u) << "the first request's timer must not time out the second";
}

TEST_F(LinkTest, TimeoutThenLateAcknowledgementIgnored) {
  Open();
  // Moves the request off the tick grid, so its deadline of 30500 falls between two statistics
  // ticks.
  At(500);
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "r1");
  At(30499);
  EXPECT_TRUE(acks("r1").empty());
  At(30500);
  EXPECT_EQ(acks("r1"), std::vector<std::string>{R"({"msg":"timeout","requestId":"r1","status":-1})"});
  At(31500);
  Receive(Ack("r1", {{"status", 1}}));
  EXPECT_EQ(acks("r1").size(), 1u);
  At(40000);
  auto r = reports("rtcSignal");
  ASSERT_EQ(r.size(), 1u);
  // One sample, one time-out, and average, minimum and maximum all 30000: a request that times out
  // counts with the full waiting time. The late acknowledgement adds no second sample.
  EXPECT_EQ(r[0].items, (std::vector<std::string>{"1004", "1", "30000", "1", "30000", "30000", "30000", "0", "v0"}));
}

TEST_F(LinkTest, StatisticsPerPeriod) {
  Open();
  // r3 goes out at 1000 and times out at 31000; r1 and r2 are answered in 40 and 60 ms.
  At(1000);
  Emit("ZRTC:Signal:C", R"({"requestId":"r3"})", "r3");
  // r3 has been waiting through three ticks by now. A pending request is no sample until it is
  // answered or times out.
  At(30500);
  EXPECT_TRUE(reports("rtcSignal").empty()) << "periods without samples report nothing";
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "r1");
  Emit("ZRTC:Signal:B", R"({"requestId":"r2"})", "r2");
  At(30540);
  Receive(Ack("r1", {{"status", 1}}));
  At(30560);
  Receive(Ack("r2", {{"status", 1}}));
  // Without this stop the clock would jump from 30560 to 40000, and r3's time-out and the
  // statistics tick would fall due together.
  At(31000);
  At(40000);
  auto r = reports("rtcSignal");
  ASSERT_EQ(r.size(), 1u);
  // Three samples, one of them timed out: (30000 + 40 + 60) / 3 = 10033.3, cut to 10033, with
  // minimum 40 and maximum 30000. r3 counts in the period in which it ended, not the one in which
  // it was sent.
  EXPECT_EQ(r[0].items, (std::vector<std::string>{"1004", "3", "30000", "1", "10033", "40", "30000", "0", "v0"}));

  // 0 ms then 50 ms: the 0 ms answer is the minimum.
  Emit("ZRTC:Signal:A", R"({"requestId":"z0"})", "z0");
  Receive(Ack("z0", {{"status", 1}}));
  Emit("ZRTC:Signal:A", R"({"requestId":"z1"})", "z1");
  At(40050);
  Receive(Ack("z1", {{"status", 1}}));
  At(50000);
  r = reports("rtcSignal");
  ASSERT_EQ(r.size(), 2u);
  // The average is (0 + 50) / 2 = 25. The third item is still 30000 although nothing timed out, as
  // it is the configured time-out and not a measurement.
  EXPECT_EQ(r[1].items, (std::vector<std::string>{"1004", "2", "30000", "0", "25", "0", "50", "0", "v0"}));
  At(60000);
  // The samples were used up by the report at 50000, so the next tick has nothing to send.
  EXPECT_EQ(reports("rtcSignal").size(), 2u);
}

TEST_F(LinkTest, NotificationsHeldBackUntilOnlineAndDeliveredOnce) {
  Open();
  std::vector<std::string> got;
  std::mutex m;
  link_->on("ZRTC:Client:Notify", [&](const std::string& d) {
    std::lock_guard<std::mutex> g(m);
    got.push_back(d);
  });
  auto note = [](const json& data) {
    json e = {{"msgId", ""}, {"msgType", 1}, {"eventName", "ZRTC:Client:Notify"}};
    // For null the member is left out altogether; the handler is then expected to get the text
    // "null".
    if (!data.is_null()) e["eventData"] = data;
    return e;
  };
  Receive(note({{"n", 1}}));
  Receive(note(nullptr));
  // No handler has this name, so it must neither reach the other handler nor upset the delivery of
  // the held-back ones.
  Receive({{"msgType", 1}, {"eventName", "ZRTC:Client:Nobody"}, {"eventData", {{"n", 9}}}});
  EXPECT_TRUE(got.empty());
  // An open channel is not enough for delivery: the two notifications wait for this call and then
  // arrive in the order received.
  link_->set_online(true);
  Flush();
  EXPECT_EQ(got, (std::vector<std::string>{R"({"n":1})", "null"}));
  link_->set_online(true);
  Flush();
  EXPECT_EQ(got.size(), 2u) << "held-back notifications are delivered once";
  Receive(note({{"n", 3}}));
  EXPECT_EQ(got.back(), R"({"n":3})");
}

// A small compressed frame that nests 100k deep is refused as not JSON, before any copy or print of it
// could recurse that deep; the link goes on with the next frame.
TEST_F(LinkTest, DeepFrameIsRefusedAndTheLinkGoesOn) {
  Open();
  std::vector<std::string> got;
  link_->on("ZRTC:Client:Notify", [&](const std::string& d) { got.push_back(d); });
  link_->set_online(true);
  const int depth = 100000;
  const std::string deep = R"({"msgId":"","msgType":1,"eventName":"ZRTC:Client:Notify","eventData":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}";
  std::string packed;
  ASSERT_TRUE(SignalCompress(deep, false, &packed));
  // More than 200000 characters pack into under 2000 bytes, so neither the size of the frame nor
  // that of its text gives the nesting away.
  ASSERT_LT(packed.size(), 2000u);
  ReceiveBytes(packed, true);
  EXPECT_TRUE(got.empty());
  Receive({{"msgId", ""}, {"msgType", 1}, {"eventName", "ZRTC:Client:Notify"}, {"eventData", {{"n", 1}}}});
  EXPECT_EQ(got, (std::vector<std::string>{R"({"n":1})"}));
}

// Message type 3 is returned with the very bytes that came in. Comparing the packed form shows
// that the frame is not decoded and compressed again on the way back.
TEST_F(LinkTest, EchoRequestGoesBackUnchanged) {
  Open();
  std::string packed;
  ASSERT_TRUE(SignalCompress(R"({"msgId":"e","msgType":3,"eventData":{"t":1}})", false, &packed));
  ReceiveBytes(packed, true);
  auto frames = channel_->sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].binary);
  EXPECT_EQ(frames[0].bytes, packed);
}

TEST_F(LinkTest, BrotliFramesBothWays) {
  // SetUp() has already made a link without this tuning, so a new one is made, and Open() then
  // works on the new channel.
  Make({{"enable_dc_signal_brotli", "true"}});
  Open();
  Emit("ZRTC:Signal:A", R"({"requestId":"b1"})", "b1");
  EXPECT_EQ(SentEnvelope(0, true)["msgId"], "b1");
  Receive(Ack("b1", {{"status", 1}}), true);
  EXPECT_EQ(acks("b1"), std::vector<std::string>{R"({"status":1})"});
}

TEST_F(LinkTest, ChannelAndIceFailuresReportedOncePerConnect) {
  Open();
  // The number is the one the link hands to its listeners; it is 0 here, where connect() is never
  // called.
  EXPECT_EQ(events(), std::vector<std::string>{"open 0"});
  // A disconnected ICE state already counts as failure and takes the link offline. The failed
  // state and the closed channel that follow add no further event.
  link_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionDisconnected);
  Flush();
  EXPECT_FALSE(link_->opened());
  link_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionFailed);
  channel_->SetState(webrtc::DataChannelInterface::kClosed);
  Flush();
  EXPECT_EQ(events(), (std::vector<std::string>{"open 0", "fail 0"}));
  // Requests now fail at once.
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "r1");
  EXPECT_EQ(acks("r1"), std::vector<std::string>{SignalTimeoutReply("r1")});
}

// A channel that closes by itself is reported to the fail listener; the close listener hears
// nothing.
TEST_F(LinkTest, ChannelClosedAfterOpenFailsWithoutClose) {
  Open();
  channel_->SetState(webrtc::DataChannelInterface::kClosed);
  Flush();
  EXPECT_FALSE(link_->opened());
  EXPECT_EQ(events(), (std::vector<std::string>{"open 0", "fail 0"}));
}

TEST_F(LinkTest, CloseDropsPendingRequestsAndTheirTimers) {
  Open();
  Emit("ZRTC:Signal:A", R"({"requestId":"r1"})", "r1");
  // Drops the pending request without any reply, so a caller that must have an answer cannot count
  // on one after close(). No sample is recorded either.
  link_->close();
  EXPECT_TRUE(channel_->closed_);
  EXPECT_FALSE(link_->opened());
  At(40000);
  EXPECT_TRUE(acks("r1").empty());
  EXPECT_TRUE(reports("rtcSignal").empty());
}

// The first four entries give no record, and the label number is the index minus two: index 4
// becomes ab_test2 and index 5 becomes ab_test3. With just four entries, or six entries against
// five names, the result is null and not an empty array.
TEST(SignalLinkAccess, AbTestRecords) {
  const std::vector<std::string> six = {"n0", "n1", "n2", "n3", "n4", "n5"};
  std::vector<std::pair<bool, bool>> info = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {true, false}, {false, true}};
  EXPECT_EQ(SignalUdpClientImpl::AbTestRecords(info, six),
            json::parse(R"([{"ab_element":"ab_test2","ab_name":"n4","hit_ab":false,"in_ab":true},
                            {"ab_element":"ab_test3","ab_name":"n5","hit_ab":true,"in_ab":false}])"));
  EXPECT_TRUE(SignalUdpClientImpl::AbTestRecords({info.begin(), info.begin() + 4}, {six.begin(), six.begin() + 4})
                  .is_null());
  EXPECT_TRUE(SignalUdpClientImpl::AbTestRecords(info, {six.begin(), six.begin() + 5}).is_null());
  EXPECT_TRUE(SignalUdpClientImpl::AbTestRecords({}, {}).is_null());
}

// The result is 2 when no entry is selected, 1 when the selected score is below the limit, and 0
// otherwise, so a score of exactly 3000 gives 0. The first selected entry decides: 10 wins over
// the later 9000. NaN gives 0 because it does not compare as below the limit; turning the
// comparison round would change that.
TEST(SignalLinkNetwork, Verdicts) {
  SignalUdpClientImpl link(nullptr, nullptr, false);
  auto info = [](float score, bool selected) {
    ZRTCNetWorkInfo i;
    i.ip = "10.0.0.1";
    i.score = score;
    i.isSelect = selected;
    return i;
  };
  struct Row {
    std::vector<ZRTCNetWorkInfo> infos;
    int want;
  } rows[] = {
      {{}, 2},
      {{info(1, false)}, 2},
      {{info(2999.5f, true)}, 1},
      {{info(3000, true)}, 0},
      {{info(5000, false), info(10, true), info(9000, true)}, 1},
      {{info(NAN, true)}, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(link.get_current_network_stats(row.infos, 3000.0f), row.want);
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace zrtc
