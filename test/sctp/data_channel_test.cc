// Data channels end to end: two controllers, each over its own SCTP transport, linked by in-memory packet
// transports on separate network and signaling threads.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data_channel_pair.h"
#include "pc/sctp_utils.h"

namespace {

using test::ChannelRecorder;
using test::DataChannelEnd;
using test::WaitUntil;
using webrtc::DataBuffer;
using webrtc::DataChannelInit;
using webrtc::DataChannelInterface;

// Runs real traffic between two DataChannelEnd objects and checks ids, states, contents and
// accounting. Connect assigns the roles, links the two networks and starts both transports; a test
// then creates channels and polls with WaitUntil, because results arrive on other threads. Payload
// derives a message's bytes from its number, so a receiver's copy can be rebuilt and compared, and
// IndexOf recovers that number when messages may be missing. Faults are produced by a drop filter
// on a's network or by writing directly to a's transport.
constexpr auto kConnecting = DataChannelInterface::kConnecting;
constexpr auto kOpen = DataChannelInterface::kOpen;
constexpr auto kClosing = DataChannelInterface::kClosing;
constexpr auto kClosed = DataChannelInterface::kClosed;

// Fills the string with a pattern that depends on index and position, then overwrites the first
// four bytes with the index, high byte first. Index 258 starts 0, 0, 1, 2; with index 1, byte 4 is
// 131 + 28 = 159. Below four bytes there is no room for the index, and size 0 gives an empty
// string.
std::string Payload(int index, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((index * 131 + i * 7) & 0xff);
  if (size >= 4) {
    s[0] = static_cast<char>(index >> 24);
    s[1] = static_cast<char>(index >> 16);
    s[2] = static_cast<char>(index >> 8);
    s[3] = static_cast<char>(index);
  }
  return s;
}

// Reverses the header Payload writes, so the string must hold at least four bytes. The unsigned
// casts stop a byte of 0x80 or more from being sign-extended over the higher ones: index 400 is
// stored as 0, 0, 0x01, 0x90 and comes back as 256 + 144.
int IndexOf(const std::string& s) {
  return (static_cast<uint8_t>(s[0]) << 24) | (static_cast<uint8_t>(s[1]) << 16) | (static_cast<uint8_t>(s[2]) << 8) |
         static_cast<uint8_t>(s[3]);
}

DataBuffer Buffer(const std::string& data, bool binary) {
  return DataBuffer(rtc::CopyOnWriteBuffer(data), binary);
}

class DataChannelTest : public ::testing::Test {
 protected:
  DataChannelTest() : a_("dc_a"), b_("dc_b") {}
  ~DataChannelTest() override {
    // The link is cut while both ends still exist, so neither is torn down while joined to the
    // other.
    test::UnlinkPair(&a_.net, &b_.net);
    a_.Destroy();
    b_.Destroy();
  }

  // DTLS client at a (even ids), server at b (odd ids); then the association.
  void Connect() {
    a_.SetRole(rtc::SSL_CLIENT);
    b_.SetRole(rtc::SSL_SERVER);
    test::LinkPair(&a_.net, &b_.net);
    ASSERT_TRUE(a_.Start());
    ASSERT_TRUE(b_.Start());
  }

  // A channel may open on its network thread before the test attaches the observer, so the first "open" is
  // optional; everything after it must be exact.
  static std::vector<DataChannelInterface::DataState> StatesAfterOpen(ChannelRecorder& recorder) {
    // Works on a copy and drops a single leading kOpen: {kOpen, kClosing, kClosed} becomes
    // {kClosing, kClosed}. A repeated open or an unexpected earlier state stays in the list and
    // fails the caller's comparison.
    std::vector<DataChannelInterface::DataState> states = recorder.states();
    if (!states.empty() && states.front() == DataChannelInterface::kOpen)
      states.erase(states.begin());
    return states;
  }

  ChannelRecorder* Observe(DataChannelInterface* channel) {
    // A deque leaves existing elements where they are when it grows at the end, so pointers handed
    // out earlier and registered with channels remain good. The recorder holds a mutex and cannot
    // be moved, which also rules out a growing vector.
    recorders_.emplace_back();
    recorders_.back().Attach(channel);
    return &recorders_.back();
  }

  // Declared first: the observers outlive the channels that call them.
  std::deque<ChannelRecorder> recorders_;
  DataChannelEnd a_;
  DataChannelEnd b_;
};

TEST_F(DataChannelTest, OpenHandshakeBothWaysCarriesTheChannelSettings) {
  Connect();
  DataChannelInit reliable;
  reliable.protocol = "chat";
  DataChannelInit partial;
  partial.ordered = false;
  partial.maxRetransmits = 2;
  partial.protocol = "game";
  DataChannelInit timed;
  timed.maxRetransmitTime = 300;
  auto ab = a_.Create("from a", reliable);
  auto ab2 = a_.Create("from a again", timed);
  auto ba = b_.Create("from b", partial);
  ASSERT_TRUE(ab && ab2 && ba);
  ChannelRecorder* rab = Observe(ab.get());
  ChannelRecorder* rba = Observe(ba.get());
  // Stream ids by DTLS role: the client even, the server odd.
  EXPECT_EQ(0, ab->id());
  EXPECT_EQ(2, ab2->id());
  EXPECT_EQ(1, ba->id());
  ASSERT_TRUE(WaitUntil([&] { return b_.remote_count() == 2 && a_.remote_count() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && ba->state() == kOpen; }));

  const size_t first = b_.remote_index("from a");
  const size_t second = b_.remote_index("from a again");
  // remote_index returns the count, here 2, for a label it cannot find, so this check must come
  // before the indexes are used.
  ASSERT_TRUE(first < 2 && second < 2);
  auto at_b = b_.remote_channel(first);
  auto at_b2 = b_.remote_channel(second);
  auto at_a = a_.remote_channel(0);
  EXPECT_EQ("from a", at_b->label());
  EXPECT_EQ("chat", at_b->protocol());
  EXPECT_TRUE(at_b->ordered());
  EXPECT_FALSE(at_b->maxRetransmits());
  EXPECT_EQ(0, at_b->id());
  EXPECT_FALSE(at_b->negotiated());
  // The -1 default turns a missing limit into a failed comparison instead of a read from an empty
  // optional.
  EXPECT_EQ(300, at_b2->maxRetransmitTime().value_or(-1));
  EXPECT_EQ("from b", at_a->label());
  EXPECT_EQ("game", at_a->protocol());
  EXPECT_FALSE(at_a->ordered());
  EXPECT_EQ(2, at_a->maxRetransmits().value_or(-1));
  EXPECT_EQ(1, at_a->id());
  EXPECT_EQ(kOpen, at_a->state());

  ASSERT_TRUE(ab->Send(DataBuffer("hello b")));
  ASSERT_TRUE(ba->Send(Buffer("hello a", true)));
  ASSERT_TRUE(at_b->Send(DataBuffer("reply to a")));
  ASSERT_TRUE(WaitUntil([&] { return b_.remote_recorder(first)->message_count() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return a_.remote_recorder(0)->message_count() == 1 && rab->message_count() == 1; }));
  EXPECT_EQ("hello b", b_.remote_recorder(first)->messages()[0].data);
  EXPECT_FALSE(b_.remote_recorder(first)->messages()[0].binary);
  EXPECT_EQ("hello a", a_.remote_recorder(0)->messages()[0].data);
  EXPECT_TRUE(a_.remote_recorder(0)->messages()[0].binary);
  EXPECT_EQ("reply to a", rab->messages()[0].data);
  // b's channel was not closed, so apart from the optional first open its observer must have heard
  // no state change.
  EXPECT_TRUE(StatesAfterOpen(*rba).empty());
  EXPECT_EQ(1u, ab->messages_sent());
  EXPECT_EQ(7u, ab->bytes_sent());
  EXPECT_EQ(1u, at_b->messages_received());
}

// Without a role the parity of the id is undecided, so the channel reports -1 and stays
// connecting. SetRole inside Connect makes the controller assign ids; a is the client, so the
// waiting channel has 0 as soon as Connect returns.
TEST_F(DataChannelTest, ChannelMadeBeforeTheRoleIsKnownGetsItsIdLater) {
  auto early = a_.Create("early", DataChannelInit());
  ASSERT_TRUE(early);
  EXPECT_EQ(-1, early->id());
  EXPECT_EQ(kConnecting, early->state());
  Connect();
  EXPECT_EQ(0, early->id());
  ASSERT_TRUE(WaitUntil([&] { return early->state() == kOpen && b_.remote_count() == 1; }));
}

TEST_F(DataChannelTest, TenThousandMessagesArriveInOrderAndIntact) {
  Connect();
  auto ab = a_.Create("bulk", DataChannelInit());
  ASSERT_TRUE(ab);
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  auto ba = b_.remote_channel(0);
  ChannelRecorder* at_a = Observe(ab.get());
  ChannelRecorder* at_b = b_.remote_recorder(0);

  constexpr int kForward = 10000;
  constexpr int kBackward = 2000;
  // Mostly small messages, every hundredth at the 64 KiB limit, some empty; text and binary mixed.
  auto size_of = [](int i) -> size_t {
    if (i % 100 == 99)
      return 64 * 1024;
    if (i % 250 == 7)
      return 0;
    // Gives 4 to 1203 bytes, enough for the index header: i = 1 gives 4 + 7919 % 1200 = 723. The
    // two special cases above cannot meet, since i % 50 would have to be both 49 and 7.
    return 4 + static_cast<size_t>((i * 7919) % 1200);
  };
  // The reverse direction sends from its own thread so that both ends send and receive under load
  // at the same time.
  std::thread backward([&] {
    for (int i = 0; i < kBackward; ++i)
      ASSERT_TRUE(ba->Send(Buffer(Payload(i, size_of(i)), i % 3 == 0)));
  });
  for (int i = 0; i < kForward; ++i)
    ASSERT_TRUE(ab->Send(Buffer(Payload(i, size_of(i)), i % 2 == 0))) << i;
  backward.join();
  ASSERT_TRUE(WaitUntil([&] { return at_b->message_count() == kForward && at_a->message_count() == kBackward; },
                        60000))
      << at_b->message_count() << " " << at_a->message_count();
  auto forward = at_b->messages();
  for (int i = 0; i < kForward; ++i) {
    ASSERT_EQ(i % 2 == 0, forward[i].binary) << i;
    // Comparing inside ASSERT_TRUE keeps a failure down to the message number; ASSERT_EQ would
    // print payloads of up to 64 KiB.
    ASSERT_TRUE(forward[i].data == Payload(i, size_of(i))) << "message " << i << " differs";
  }
  auto back = at_a->messages();
  for (int i = 0; i < kBackward; ++i)
    ASSERT_TRUE(back[i].data == Payload(i, size_of(i)) && back[i].binary == (i % 3 == 0)) << i;
  EXPECT_EQ(0u, ab->buffered_amount());
  EXPECT_EQ(static_cast<uint32_t>(kForward), ba->messages_received());
}

// One parameter set for the lossy test. The name becomes part of the generated test's name, so it
// must be unique and use just letters, digits and underscores.
struct LossyCase {
  const char* name;
  bool ordered;
  bool by_time;  // maxRetransmitTime 0 instead of maxRetransmits 0.
};

class LossyDataChannelTest : public DataChannelTest, public ::testing::WithParamInterface<LossyCase> {};

TEST_P(LossyDataChannelTest, PartlyReliableChannelDeliversASubsetWithoutStalling) {
  Connect();
  DataChannelInit init;
  init.ordered = GetParam().ordered;
  // One limit is set and the other left empty, because a channel with both is refused, as
  // InvalidConfigsAreRefused checks.
  if (GetParam().by_time)
    init.maxRetransmitTime = 0;
  else
    init.maxRetransmits = 0;
  auto ab = a_.Create("lossy", init);
  ASSERT_TRUE(ab);
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  ChannelRecorder* at_b = b_.remote_recorder(0);

  // A fifth of a's packets are lost, SCTP's control chunks included.
  std::mt19937 rng(42);
  std::mutex rng_mu;
  // The filter captures rng and its mutex by reference, so it has to be removed before this test's
  // locals end. The fixed seed repeats the sequence of draws, but which packet meets which draw
  // still depends on timing.
  a_.net.fake->SetDrop([&](const rtc::CopyOnWriteBuffer&) {
    std::lock_guard<std::mutex> g(rng_mu);
    return rng() % 5 == 0;
  });
  constexpr int kCount = 400;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(ab->Send(Buffer(Payload(i, 200), true)));
  // Loss must last until the channel has handed over its whole queue; otherwise messages still
  // buffered would travel over the clean path.
  ASSERT_TRUE(WaitUntil([&] { return ab->buffered_amount() == 0; }));
  a_.net.fake->SetDrop(nullptr);
  // A message sent after the losses still gets through: nothing waits for what was abandoned.
  std::string marker = Payload(1 << 20, 200);
  bool marker_seen = false;
  // The marker may itself be abandoned on a channel without retransmissions, so it is sent again
  // until one copy arrives: at most 50 tries of 200 ms, about ten seconds. Its index, 1 << 20,
  // lies outside 0 to 399, so it cannot be mistaken for a numbered message.
  for (int attempt = 0; attempt < 50 && !marker_seen; ++attempt) {
    ASSERT_TRUE(ab->Send(Buffer(marker, true)));
    marker_seen = WaitUntil(
        [&] {
          for (const auto& m : at_b->messages()) {
            if (m.data == marker)
              return true;
          }
          return false;
        },
        200);
  }
  ASSERT_TRUE(marker_seen);
  std::set<int> seen;
  int last = -1;
  for (const auto& m : at_b->messages()) {
    // Several copies of the marker may have arrived, so they are left out before the duplicate and
    // order checks.
    if (m.data == marker)
      continue;
    const int index = IndexOf(m.data);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, kCount);
    ASSERT_TRUE(m.data == Payload(index, 200)) << "message " << index << " corrupted";
    EXPECT_TRUE(seen.insert(index).second) << "duplicate " << index;
    // An ordered channel may skip numbers but not go back: 3, 7, 8 passes and 3, 8, 7 fails.
    // Starting last at -1 lets message 0 through.
    if (GetParam().ordered) {
      EXPECT_GT(index, last);
    }
    last = index;
  }
  // The count must fall strictly between 133 (400 / 3) and 400. The upper bound shows that the
  // loss reached the channel, the lower that it did not stall; the drop counter confirms that the
  // filter fired.
  EXPECT_LT(seen.size(), static_cast<size_t>(kCount)) << "nothing was lost";
  EXPECT_GT(seen.size(), static_cast<size_t>(kCount / 3));
  EXPECT_GT(a_.net.fake->dropped(), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, LossyDataChannelTest,
                         ::testing::Values(LossyCase{"unordered_rexmit", false, false},
                                           LossyCase{"ordered_rexmit", true, false},
                                           LossyCase{"unordered_timed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ends create the channel with the same agreed id, so no open message is sent and neither
// side announces a remote channel. That is why both remote counts must still be 0 after a message
// has crossed each way.
TEST_F(DataChannelTest, NegotiatedChannelWithIdZeroNeedsNoHandshake) {
  Connect();
  DataChannelInit init;
  init.negotiated = true;
  init.id = 0;
  // The server side would choose odd ids; a negotiated even id is still fine there.
  auto at_a = a_.Create("neg", init);
  auto at_b = b_.Create("neg", init);
  ASSERT_TRUE(at_a && at_b);
  EXPECT_EQ(0, at_a->id());
  EXPECT_TRUE(at_a->negotiated());
  ChannelRecorder* ra = Observe(at_a.get());
  ChannelRecorder* rb = Observe(at_b.get());
  ASSERT_TRUE(WaitUntil([&] { return at_a->state() == kOpen && at_b->state() == kOpen; }));
  ASSERT_TRUE(at_a->Send(DataBuffer("to b")));
  ASSERT_TRUE(at_b->Send(DataBuffer("to a")));
  ASSERT_TRUE(WaitUntil([&] { return ra->message_count() == 1 && rb->message_count() == 1; }));
  EXPECT_EQ("to b", rb->messages()[0].data);
  EXPECT_EQ("to a", ra->messages()[0].data);
  EXPECT_EQ(0u, a_.remote_count());
  EXPECT_EQ(0u, b_.remote_count());
  // The id is taken now; a channel the engine numbers skips it.
  EXPECT_FALSE(a_.Create("again", init));
  auto next = a_.Create("chosen", DataChannelInit());
  ASSERT_TRUE(next);
  EXPECT_EQ(2, next->id());
}

TEST_F(DataChannelTest, InvalidConfigsAreRefused) {
  Connect();
  struct Case {
    const char* name;
    DataChannelInit init;
  };
  // The entries start from default settings and change just the fields under test, so a refusal
  // can be traced to the named fault.
  std::vector<Case> cases(6);
  cases[0].name = "both limits";
  cases[0].init.maxRetransmits = 1;
  cases[0].init.maxRetransmitTime = 1;
  cases[1].name = "negative retransmits";
  cases[1].init.maxRetransmits = -1;
  cases[2].name = "negative time";
  cases[2].init.maxRetransmitTime = -5;
  cases[3].name = "negotiated without id";
  cases[3].init.negotiated = true;
  cases[4].name = "id past the streams";
  cases[4].init.negotiated = true;
  cases[4].init.id = cricket::kMaxSctpSid + 1;
  cases[5].name = "id below -1";
  cases[5].init.id = -2;
  for (const Case& c : cases)
    EXPECT_FALSE(a_.Create("x", c.init)) << c.name;
  // The open message carries the label length in 16 bits, so 70000 characters exceed the 65535 it
  // can express.
  EXPECT_FALSE(a_.Create(std::string(70000, 'l'), DataChannelInit()));
  // An id without negotiation is the engine's to choose.
  DataChannelInit unnegotiated_id;
  unnegotiated_id.id = 9;
  auto channel = a_.Create("x", unnegotiated_id);
  ASSERT_TRUE(channel);
  // The requested 9 is ignored, and getting 0, the client's first id, also shows that the refused
  // attempts above used up no id.
  EXPECT_EQ(0, channel->id());
}

TEST_F(DataChannelTest, CloseResetsTheStreamAndBothSidesSeeClosed) {
  Connect();
  auto ab = a_.Create("to close", DataChannelInit());
  ASSERT_TRUE(ab);
  ChannelRecorder* ra = Observe(ab.get());
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  auto at_b = b_.remote_channel(0);
  ChannelRecorder* rb = b_.remote_recorder(0);
  // What is still buffered goes out before the reset.
  ASSERT_TRUE(ab->Send(DataBuffer("last words")));
  // Close follows the send at once, without waiting for delivery. The next send must fail straight
  // away, while "last words" must still reach b; the later count of exactly one message proves
  // both.
  ab->Close();
  EXPECT_FALSE(ab->Send(DataBuffer("too late")));
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kClosed && at_b->state() == kClosed; }));
  EXPECT_EQ((std::vector<DataChannelInterface::DataState>{kClosing, kClosed}), StatesAfterOpen(*ra));
  EXPECT_TRUE(rb->Saw(kClosing));
  EXPECT_EQ(kClosed, rb->states().back());
  ASSERT_EQ(1u, rb->message_count());
  EXPECT_EQ("last words", rb->messages()[0].data);
  EXPECT_FALSE(at_b->Send(DataBuffer("closed")));
  // Both ends freed the stream: a negotiated channel can take id 0 again.
  DataChannelInit init;
  init.negotiated = true;
  init.id = 0;
  rtc::scoped_refptr<DataChannelInterface> again_a, again_b;
  // The two ends may free the id at different moments, so creation is retried. A channel that was
  // obtained is kept between polls, because asking again for an id now in use would be refused.
  ASSERT_TRUE(WaitUntil([&] {
    if (!again_a)
      again_a = a_.Create("again", init);
    if (!again_b)
      again_b = b_.Create("again", init);
    return again_a && again_b;
  }));
  ChannelRecorder* rb2 = Observe(again_b.get());
  ASSERT_TRUE(WaitUntil([&] { return again_a->state() == kOpen && again_b->state() == kOpen; }));
  ASSERT_TRUE(again_a->Send(DataBuffer("reused")));
  ASSERT_TRUE(WaitUntil([&] { return rb2->message_count() == 1; }));
}

// a does not call Close here. The peer's reset alone must take its channel through kClosing to
// kClosed, the same sequence as a local close.
TEST_F(DataChannelTest, PeerClosingFirstClosesOurEndToo) {
  Connect();
  auto ab = a_.Create("peer closes", DataChannelInit());
  ASSERT_TRUE(ab);
  ChannelRecorder* ra = Observe(ab.get());
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  b_.remote_channel(0)->Close();
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kClosed && b_.remote_channel(0)->state() == kClosed; }));
  EXPECT_EQ((std::vector<DataChannelInterface::DataState>{kClosing, kClosed}), StatesAfterOpen(*ra));
}

TEST_F(DataChannelTest, BufferedAmountRisesWhileBlockedAndFallsWithReports) {
  Connect();
  auto ab = a_.Create("buffered", DataChannelInit());
  ASSERT_TRUE(ab);
  ChannelRecorder* ra = Observe(ab.get());
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  ChannelRecorder* rb = b_.remote_recorder(0);
  // The path goes silent: SCTP's window fills and the channel starts buffering.
  a_.net.fake->SetDrop([](const rtc::CopyOnWriteBuffer&) { return true; });
  constexpr int kMessages = 64;
  constexpr size_t kSize = 64 * 1024;
  uint64_t previous = 0;
  bool rose = false;
  for (int i = 0; i < kMessages; ++i) {
    // 64 messages of 64 KiB make 4 MiB, meant to overfill the transport so that sends are accepted
    // into the channel's own buffer. With the path silent nothing drains, so the amount may stay
    // level or rise but not fall.
    ASSERT_TRUE(ab->Send(Buffer(Payload(i, kSize), true)));
    const uint64_t now = ab->buffered_amount();
    EXPECT_GE(now, previous);
    rose = rose || now > previous;
    previous = now;
  }
  ASSERT_TRUE(rose);
  const uint64_t peak = ab->buffered_amount();
  EXPECT_GT(peak, 0u);
  // Messages are buffered whole, so the peak is a multiple of 65536; ten waiting messages would
  // make 655360.
  EXPECT_EQ(0u, peak % kSize);
  // Reports made before the path reopens are summed separately and subtracted later, so the
  // comparison covers just the bytes that made up the peak.
  auto reports_before = ra->buffered_reports();
  uint64_t before = 0;
  for (uint64_t r : reports_before)
    before += r;
  a_.net.fake->SetDrop(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ab->buffered_amount() == 0; }, 30000));
  uint64_t after = 0;
  for (uint64_t r : ra->buffered_reports()) {
    EXPECT_EQ(kSize, r);
    after += r;
  }
  // Every buffered byte was reported as it left, and nothing more.
  EXPECT_EQ(peak, after - before);
  // An empty channel buffer means the bytes were handed on, not that they arrived, so delivery
  // needs its own wait.
  ASSERT_TRUE(WaitUntil([&] { return rb->message_count() == kMessages; }, 30000));
  auto got = rb->messages();
  for (int i = 0; i < kMessages; ++i)
    ASSERT_TRUE(got[i].data == Payload(i, kSize)) << i;
}

// Tests both sides of the boundary: one byte over the limit is refused with the channel still
// open, and exactly the limit is delivered. Since b ends with one message of full size, nothing of
// the refused one was sent.
TEST_F(DataChannelTest, SendRefusesMessagesOverTheLimitAndKeepsTheChannel) {
  Connect();
  auto ab = a_.Create("limits", DataChannelInit());
  ASSERT_TRUE(ab);
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  EXPECT_FALSE(ab->Send(Buffer(std::string(cricket::kSctpDefaultMaxMessageSize + 1, 'x'), true)));
  EXPECT_EQ(kOpen, ab->state());
  ASSERT_TRUE(ab->Send(Buffer(std::string(cricket::kSctpDefaultMaxMessageSize, 'y'), true)));
  ASSERT_TRUE(WaitUntil([&] { return b_.remote_recorder(0)->message_count() == 1; }));
  EXPECT_EQ(static_cast<size_t>(cricket::kSctpDefaultMaxMessageSize),
            b_.remote_recorder(0)->messages()[0].data.size());
}

TEST_F(DataChannelTest, MalformedControlMessagesAreIgnored) {
  Connect();
  auto ab = a_.Create("good", DataChannelInit());
  ASSERT_TRUE(ab);
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  // Straight from a's transport: broken open messages, a stray ack, data on streams without a channel,
  // and an open on the stream that is already in use.
  const std::vector<std::pair<int, std::string>> junk = {
      {4, std::string("\x03", 1)},
      {4, std::string("\x03\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12)},
      {4, std::string("\x03\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00", 12)},
      {6, std::string("\x02", 1)},
      {0, std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00z", 13)},
      {8, std::string("\x07junk", 5)},
  };
  // The strings carry explicit lengths because they contain zero bytes, at which a plain literal
  // would be cut short. Each is sent on a's network thread, past the controller, after opening its
  // stream.
  for (const auto& j : junk) {
    a_.net.Run([&] {
      a_.net.sctp->OpenStream(j.first);
      cricket::SendDataParams p;
      p.sid = j.first;
      p.type = cricket::DMT_CONTROL;
      a_.net.sctp->SendData(p, rtc::CopyOnWriteBuffer(j.second));
    });
  }
  a_.net.Run([&] {
    cricket::SendDataParams p;
    p.sid = 8;
    p.type = cricket::DMT_TEXT;
    a_.net.sctp->SendData(p, rtc::CopyOnWriteBuffer(std::string("orphan")));
  });
  // The good channel must still deliver after the junk, and b must still know just that one
  // channel under its first label, so the second open on stream 0 neither replaced nor renamed it.
  ASSERT_TRUE(ab->Send(DataBuffer("still fine")));
  ASSERT_TRUE(WaitUntil([&] { return b_.remote_recorder(0)->message_count() == 1; }));
  EXPECT_EQ("still fine", b_.remote_recorder(0)->messages()[0].data);
  EXPECT_EQ(1u, b_.remote_count());
  EXPECT_EQ("good", b_.remote_channel(0)->label());
}

TEST_F(DataChannelTest, LosingTheAssociationClosesEveryChannel) {
  Connect();
  auto ab = a_.Create("one", DataChannelInit());
  ASSERT_TRUE(ab);
  ChannelRecorder* ra = Observe(ab.get());
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kOpen && b_.remote_count() == 1; }));
  // b's transport goes away: its abort reaches a.
  b_.signaling->Invoke<void>(RTC_FROM_HERE, [&] { b_.controller->SetSctpTransport(nullptr); });
  // The transport is destroyed on its network thread, after b's controller has let go of it on the
  // signaling thread. In the other order the controller would be left holding a dangling pointer.
  b_.net.Run([&] { b_.net.sctp.reset(); });
  // Nobody closes the channel on a, so reaching kClosed must come from the lost association. Later
  // sends are then refused.
  ASSERT_TRUE(WaitUntil([&] { return ab->state() == kClosed; }));
  EXPECT_EQ(kClosed, ra->states().back());
  EXPECT_FALSE(ab->Send(DataBuffer("gone")));
}

}  // namespace
