/*
 * Drives two handlers against each other, or one against packets built by hand, on a fake clock
 * and with seeded random numbers. Whatever a handler sends goes through its End into the Link,
 * which logs it and then loses, delays or duplicates it; time moves and packets arrive only while
 * the Link runs. Most handler tests connect first, because a send is refused before that. To study
 * one handler alone they then switch the link off and pass bytes straight to OnPacket, reading its
 * answers from the log, which is still filled. The format and bucket tests need no link.
 */
#include "media/sctp/tmxsctp/tmxsctp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"

namespace tmxsctp_unittest {

using TMXSctp::Handler;
using TMXSctp::HandlerListener;
using TMXSctp::HandlerSettings;
using TMXSctp::Packet;
using TMXSctp::RecvParams;
using TMXSctp::SackBitmap;
using TMXSctp::Session;

// Seeds 0 to 9, which the tests use, differ already in the first byte (0, 3, 7, 10 and so on), so
// even one-byte messages show a mix-up. The expected bytes are rebuilt from size and seed instead
// of being stored.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 1);
  return bytes;
}

struct Message {
  uint32_t sid;
  std::vector<uint8_t> bytes;
  RecvParams params;
};

struct Acked {
  uint32_t sid;
  uint16_t first, last;
};

class Link;

// One end: a handler whose packets travel over the link.
class End : public HandlerListener {
 public:
  End(Link* link, int index, HandlerSettings settings) : link_(link), index_(index), settings_(settings) {}
  // Kept apart from the constructor so that Link can set the fake clock to its start value before
  // either handler exists.
  void Create() { handler = std::make_unique<Handler>(this); }

  void SendPacket(const uint8_t* data, size_t length) override;
  void OnRecvData(uint32_t sid, const uint8_t* data, size_t length, const RecvParams& params) override {
    received.push_back({sid, std::vector<uint8_t>(data, data + length), params});
  }
  void OnRemoteRecvSuccess(uint32_t sid, uint16_t first, uint16_t last, int64_t) override {
    acked.push_back({sid, first, last});
  }
  void OnConnected(Handler*) override { ++connected; }
  HandlerSettings GetSettings() override { return settings_; }

  std::unique_ptr<Handler> handler;
  std::vector<Message> received;
  std::vector<Acked> acked;
  std::vector<std::vector<uint8_t>> sent;
  int connected = 0;

 private:
  Link* const link_;
  const int index_;
  const HandlerSettings settings_;
};

struct Conditions {
  double loss = 0;
  double duplicate = 0;
  int delay_ms = 10;
  int spread_ms = 0;  // Extra random delay: packets overtake each other.
};

// Two ends over an in-memory network on fake time; ticks every 20 ms as the transport does.
class Link {
 public:
  explicit Link(Conditions c = {}, HandlerSettings settings = {}, uint32_t seed = 1)
      : c_(c), rng_(seed), a_(this, 0, settings), b_(this, 1, settings) {
    clock_.SetTimeMs(1000000);
    a_.Create();
    b_.Create();
  }
  End& a() { return a_; }
  End& b() { return b_; }
  rtc::ScopedFakeClock& clock() { return clock_; }

  // The log is filled before the link decides anything, so tests also see packets that are lost or
  // sent while the link is off. A duplicate draws its own delay and can arrive ahead of the first
  // copy.
  void Send(int from, const uint8_t* data, size_t length) {
    (from == 0 ? a_ : b_).sent.emplace_back(data, data + length);
    if (!enabled_ || Chance(c_.loss)) return;
    Queue(1 - from, data, length);
    if (Chance(c_.duplicate)) Queue(1 - from, data, length);
  }

  // Runs `ms` milliseconds of time, delivering due packets and ticking both handlers.
  void Run(int64_t ms) {
    // Packets due in this millisecond are delivered before the ticks, so a timer that falls on the
    // same millisecond already sees their effect.
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceTimeMs(1);
      const int64_t now = rtc::TimeMillis();
      while (!queue_.empty() && queue_.begin()->first <= now) {
        // Taken out of the queue before the call, because the handler may answer from within
        // OnPacket and so add to the same queue.
        InFlight p = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        End& to = p.to == 0 ? a_ : b_;
        if (to.handler) to.handler->OnPacket(p.bytes.data(), p.bytes.size());
      }
      if (now % 20 == 0) {
        if (a_.handler) a_.handler->OnTimer();
        if (b_.handler) b_.handler->OnTimer();
      }
    }
  }
  // Runs until `done` holds, checking every 100 ms, for at most `max_ms`.
  void RunUntil(const std::function<bool()>& done, int64_t max_ms) {
    // Returns without failing when the time is used up, so the caller has to check the result
    // itself. No time passes if the condition already holds.
    for (int64_t t = 0; t < max_ms && !done(); t += 100) Run(100);
  }
  void Connect() {
    // 200 ms holds ten ticks of each handler. On a lossy link the seed decides whether that is
    // enough, so a change to the seed or to the number of random draws can make a test fail here.
    Run(200);
    ASSERT_EQ(a_.handler->state(), Handler::kConnected);
    ASSERT_EQ(b_.handler->state(), Handler::kConnected);
  }
  // Switching off stops only packets sent from now on; those already queued still arrive when time
  // runs. New conditions work the same way: a queued packet keeps its due time.
  void set_enabled(bool on) { enabled_ = on; }
  void set_conditions(Conditions c) { c_ = c; }

 private:
  struct InFlight {
    int to;
    std::vector<uint8_t> bytes;
  };
  // A zero chance returns before drawing, so a clean link uses up no random numbers. The draw lies
  // in [0, 1), so a chance of 1.0 hits every time.
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  void Queue(int to, const uint8_t* data, size_t length) {
    const int spread = c_.spread_ms ? std::uniform_int_distribution<int>(0, c_.spread_ms)(rng_) : 0;
    queue_.emplace(rtc::TimeMillis() + c_.delay_ms + spread, InFlight{to, std::vector<uint8_t>(data, data + length)});
  }

  rtc::ScopedFakeClock clock_;
  Conditions c_;
  std::mt19937 rng_;
  bool enabled_ = true;
  std::multimap<int64_t, InFlight> queue_;  // By due time; equal times keep their order.
  // Both ends come after the queue, the generator and the clock, so they are destroyed first,
  // while everything they send through still exists.
  End a_;
  End b_;
};

// Defined here because End sees only a forward declaration of Link, while this call needs the
// complete class.
void End::SendPacket(const uint8_t* data, size_t length) { link_->Send(index_, data, length); }

// Writes the header byte by byte, high byte first, so malformed packets can be made too. Bytes 9
// to 12 hold the global sequence number and 13 to 16 the timestamp; they start at zero and tests
// patch them by index. An extension record is type, length and value, and the length counts its
// own two leading bytes: {0, 6, 1, 0, 0, 0} is type 0 with four value bytes.
std::vector<uint8_t> Wire(uint8_t flags, uint8_t type, uint16_t seq, uint32_t sid, std::vector<uint8_t> ext,
                          std::vector<uint8_t> payload) {
  std::vector<uint8_t> w = {flags, type, static_cast<uint8_t>(ext.size()), static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq), static_cast<uint8_t>(sid >> 24), static_cast<uint8_t>(sid >> 16),
                            static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), 0, 0, 0, 0, 0, 0, 0, 0};
  w.insert(w.end(), ext.begin(), ext.end());
  w.insert(w.end(), payload.begin(), payload.end());
  return w;
}

// ---- Format ----

TEST(TmxSctpFormat, SerialOrder) {
  // The pairs 32778 and 10 are exactly 32768 apart, the tie that the larger number wins. 40000 is
  // more than half the range ahead of 0, so it counts as older, and 0 follows 65535 across the
  // wrap.
  struct Case {
    uint16_t a, b;
    bool newer;
  } cases[] = {{1, 0, true}, {0, 1, false}, {0, 65535, true}, {32778, 10, true},
               {10, 32778, false}, {5, 5, false}, {32767, 0, true}, {40000, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(TMXSctp::SeqNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_TRUE(TMXSctp::TsAtOrBefore(5, 5));
  // Across the 32-bit wrap, 3 comes 19 ms after 0xFFFFFFF0.
  EXPECT_TRUE(TMXSctp::TsAtOrBefore(0xFFFFFFF0u, 3));
  EXPECT_FALSE(TMXSctp::TsAtOrBefore(3, 0xFFFFFFF0u));
}

TEST(TmxSctpFormat, ParseRejectsMalformedWithoutReadingPastTheEnd) {
  // Record lengths 0 and 1 are too small to cover the record's own two leading bytes, and a length
  // of 6 runs past an area of 4. The size limit is 1417 bytes in all, so 1400 payload bytes pass
  // behind the 17-byte header and 1401 do not. Parse accepts payloads above the 1000-byte fragment
  // limit; the handler turns those away later.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"header only", Wire(0, 4, 0, 255, {}, {}), true},
      {"short", std::vector<uint8_t>(16, 0), false},
      {"ext beyond end", [] { auto w = Wire(0, 3, 0, 1, {}, {}); w[2] = 4; return w; }(), false},
      {"ext over 63", [] { auto w = Wire(0, 3, 0, 1, {}, std::vector<uint8_t>(70, 0)); w[2] = 64; return w; }(),
       false},
      {"record length 0", Wire(0, 0, 0, 1, {0, 0, 0, 0}, {1}), false},
      {"record length 1", Wire(0, 0, 0, 1, {0, 1}, {1}), false},
      {"record past area", Wire(0, 0, 0, 1, {0, 6, 1, 0}, {1}), false},
      {"two records", Wire(0, 0, 0, 1, {0, 6, 1, 0, 0, 0, 1, 4, 0, 0}, {1}), true},
      {"oversize", Wire(0, 0, 0, 1, {}, std::vector<uint8_t>(1401, 0)), false},
      {"largest", Wire(0, 0, 0, 1, {}, std::vector<uint8_t>(1400, 0)), true},
  };
  for (const Case& c : cases) {
    Packet p;
    // Copy into an exact-size heap block so a read past the end shows under the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(p.Parse(exact.get(), c.bytes.size()), c.ok) << c.name;
  }
}

TEST(TmxSctpFormat, ExtensionsAppendAndMovePayload) {
  Packet p;
  const uint8_t payload[] = {9, 8, 7};
  p.Build(0x30, TMXSctp::kData, 1, 2, 3, payload, 3);
  const uint8_t config[4] = {3, 0, 0, 0};
  ASSERT_TRUE(p.SetExt(TMXSctp::kStreamConfig, config, 4));
  const uint8_t loss[2] = {0x12, 0x34};
  ASSERT_TRUE(p.SetExt(TMXSctp::kLossRate, loss, 2));
  const uint8_t loss2[2] = {0x56, 0x78};
  ASSERT_TRUE(p.SetExt(TMXSctp::kLossRate, loss2, 2));  // Rewritten in place, not added twice.
  // The config record takes 2 + 4 bytes and the loss record 2 + 2, which makes 10. Adding the
  // second loss value as a new record would give 14, and FindExt could then return the stale one.
  EXPECT_EQ(p.ext_len(), 10);
  EXPECT_EQ(p.length(), 17u + 10 + 3);
  ASSERT_EQ(p.payload_size(), 3u);
  EXPECT_EQ(0, std::memcmp(p.payload(), payload, 3));
  size_t size = 0;
  const uint8_t* v = p.FindExt(TMXSctp::kLossRate, &size);
  ASSERT_TRUE(v);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(v[0], 0x56);
}

TEST(TmxSctpFormat, SackBitmapFollowsArrivals) {
  struct Step {
    uint16_t seq;
    bool is_new;
    uint16_t base;
    std::vector<uint8_t> bitmap;
  };
  // Bits run from the high end, and the first stands for base + 1. With base 0, number 2 sets 0x40
  // and 3 adds 0x20, giving 0x60. When 0 arrives the base becomes 1 and the bits shift to 0xC0;
  // when 1 arrives the base runs through 2 and 3 to 4 and nothing is left. Number 8 sets the last
  // bit of the first byte, yet the bitmap already has a second, empty byte.
  const std::vector<std::vector<Step>> runs = {
      {{2, true, 0, {0x40}}, {3, true, 0, {0x60}}, {0, true, 1, {0xC0}}, {1, true, 4, {}}},
      {{8, true, 0, {0x01, 0x00}}},
      {{0, true, 1, {}}, {0, false, 1, {}}},
      {{17, true, 0, {0x00, 0x00, 0x80}}, {0, true, 1, {0x00, 0x01}}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SackBitmap record;
    for (const Step& s : runs[r]) {
      EXPECT_EQ(record.Add(s.seq), s.is_new) << "run " << r << " seq " << s.seq;
      EXPECT_EQ(record.base(), s.base) << "run " << r << " seq " << s.seq;
      EXPECT_EQ(record.bitmap(), s.bitmap) << "run " << r << " seq " << s.seq;
    }
  }
  // Base 65535 with its first bit set: 0 was received, and taking 65535 moves the base past it.
  SackBitmap wrap;
  // In-order arrival leaves no bits behind, so the base simply climbs to the last number before
  // the wrap.
  for (uint32_t s = 0; s < 65535; ++s) wrap.Add(static_cast<uint16_t>(s));
  EXPECT_EQ(wrap.base(), 65535);
  wrap.Add(0);
  EXPECT_EQ(wrap.bitmap(), std::vector<uint8_t>{0x80});
  wrap.Add(65535);
  EXPECT_EQ(wrap.base(), 1);
}

TEST(TmxSctpBucket, GrantsEverythingOnceOff) {
  TMXSctp::Bucket bucket;
  // The cycle is 100 ms by default. The grant at 1000 opens one, 1050 would bring it to 2000 of
  // 1500 bytes, and 1100 is already the start of the next.
  bucket.set_budget(1500);
  EXPECT_TRUE(bucket.Consume(1000, 1000));   // First of a cycle.
  EXPECT_FALSE(bucket.Consume(1000, 1050));  // Over the budget within the cycle.
  EXPECT_TRUE(bucket.Consume(1000, 1100));   // Next cycle.
  TMXSctp::Bucket off;
  // The budget is still 0 and there is no controller, the two conditions that turn pacing off.
  // Grants made after that are not recorded, which is why the count stays at 0 after a hundred of
  // them.
  off.OnFirstSend(false);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.Consume(100000, 5000));
  EXPECT_EQ(off.ToString(), " Bucket: inFlight:0");
}

// ---- Handler pair ----

TEST(TmxSctpHandler, FragmentsOnTheWire) {
  struct Case {
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> fragments;  // Payload size, flags & 0x30.
  } cases[] = {{1000, {{1000, 0x30}}}, {1001, {{1000, 0x10}, {1, 0x20}}}, {2500, {{1000, 0x10}, {1000, 0}, {500, 0x20}}}};
  for (const Case& c : cases) {
    Link link;
    link.Connect();
    // Drops the packets of the connection phase from the log, so only what follows the message is
    // examined.
    link.a().sent.clear();
    const auto bytes = Pattern(c.size, 3);
    ASSERT_TRUE(link.a().handler->Send(7, 2, true, true, bytes.data(), bytes.size(), nullptr));
    link.Run(100);
    std::vector<std::pair<size_t, uint8_t>> seen;
    for (const auto& w : link.a().sent) {
      Packet p;
      ASSERT_TRUE(p.Parse(w.data(), w.size()));
      // Skips heartbeats and also repeats, which have their own type; a repeated fragment would
      // otherwise appear twice in the list.
      if (p.type() != TMXSctp::kData) continue;
      seen.emplace_back(p.payload_size(), p.flags() & 0x30);
      EXPECT_EQ(p.ppid(), 2);
    }
    EXPECT_EQ(seen, c.fragments) << c.size;
    ASSERT_EQ(link.b().received.size(), 1u);
    EXPECT_EQ(link.b().received[0].bytes, bytes);
    EXPECT_EQ(link.b().received[0].params.type, 2);
  }
}

TEST(TmxSctpHandler, ConnectsAndRefusesBadSends) {
  Link link;
  const uint8_t x[4] = {1, 2, 3, 4};
  // Before the first heartbeat ack every send is refused.
  EXPECT_FALSE(link.a().handler->Send(1, 2, true, true, x, 4, nullptr));
  link.Connect();
  EXPECT_EQ(link.a().connected, 1);
  std::vector<uint8_t> big(TMXSctp::kMaxMessageSize + 1);
  struct Case {
    const char* name;
    uint32_t sid;
    bool ordered, reliable;
    size_t size;
    bool ok;
  } cases[] = {
      {"first on stream", 1, true, true, 4, true},
      {"sid 1024", 1024, true, true, 4, false},
      {"over the largest message", 2, true, true, big.size(), false},
      {"largest message", 2, true, true, TMXSctp::kMaxMessageSize, true},
      {"unordered on an ordered stream", 1, false, true, 4, false},
      {"unreliable on a reliable stream", 1, true, false, 4, false},
  };
  // The rows share one link and depend on their order: the first opens stream 1 as ordered and
  // reliable, and the last two are refused because their flags differ from that. Two rows are
  // accepted, so two messages arrive; the larger one travels as 263 fragments.
  for (const Case& c : cases) {
    EXPECT_EQ(link.a().handler->Send(c.sid, 2, c.ordered, c.reliable, big.data(), c.size, nullptr), c.ok) << c.name;
  }
  link.Run(2000);
  ASSERT_EQ(link.b().received.size(), 2u);
  EXPECT_EQ(link.b().received[1].bytes.size(), TMXSctp::kMaxMessageSize);
  EXPECT_TRUE(link.a().handler->session(1)->ordered());
}

// Every message arrives once, in order on ordered streams, whatever the network does; every one is reported
// acknowledged back at the sender.
TEST(TmxSctpHandler, DeliversOnceOverLossReorderAndDuplication) {
  struct Case {
    const char* name;
    Conditions net;
    bool timeout_retrans;
  } cases[] = {
      {"clean", {0, 0, 10, 0}, false},
      {"10% loss", {0.10, 0, 10, 0}, false},
      {"reordering and duplicates", {0, 0.2, 10, 30}, false},
      {"30% loss, reordering, duplicates", {0.30, 0.1, 20, 40}, false},
      {"10% loss with time-out repeats", {0.10, 0.05, 10, 10}, true},
  };
  // The sizes sit around the 1000-byte fragment limit and reach the largest message. The 0 makes
  // the counts differ: ten messages are acknowledged but nine are delivered.
  const std::vector<size_t> sizes = {1, 999, 1000, 1001, 5000, 65536, 262144, 3, 0, 12345};
  for (const Case& c : cases) {
    for (bool ordered : {true, false}) {
      HandlerSettings settings;
      settings.timeout_retrans = c.timeout_retrans;
      Link link(c.net, settings, 7);
      link.Connect();
      for (size_t i = 0; i < sizes.size(); ++i) {
        const auto bytes = Pattern(sizes[i], static_cast<uint32_t>(i));
        // This direction is marked unreliable and the other reliable, and both must deliver
        // everything, since fragments are repeated until acknowledged in either mode. Both
        // directions run at once, with only 5 ms between messages.
        ASSERT_TRUE(link.a().handler->Send(5, 2, ordered, false, bytes.data(), bytes.size(), nullptr));
        ASSERT_TRUE(link.b().handler->Send(9, 3, ordered, true, bytes.data(), bytes.size(), nullptr));
        link.Run(5);
      }
      // Waits for the acknowledgements and not for the deliveries, because they come last: a
      // message is reported only when its fragments have been acknowledged.
      link.RunUntil([&] { return link.a().acked.size() == sizes.size() && link.b().acked.size() == sizes.size(); },
                    30000);
      for (End* end : {&link.b(), &link.a()}) {
        std::vector<std::vector<uint8_t>> got;
        for (const Message& m : end->received) got.push_back(m.bytes);
        // An empty message has no fragment and is not delivered.
        std::vector<std::vector<uint8_t>> want;
        for (size_t i = 0; i < sizes.size(); ++i) {
          if (sizes[i]) want.push_back(Pattern(sizes[i], static_cast<uint32_t>(i)));
        }
        // Unordered streams may deliver in whatever order messages complete, so both lists are
        // sorted and only the content and the number of copies are compared.
        if (!ordered) {
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got == want, true) << c.name << (ordered ? " ordered" : " unordered") << " got " << got.size();
      }
      EXPECT_EQ(link.a().acked.size(), sizes.size()) << c.name;
      EXPECT_EQ(link.b().acked.size(), sizes.size()) << c.name;
      EXPECT_TRUE(link.a().handler->SendIdle(5)) << c.name;
    }
  }
}

// Fragments built by hand, fed in a chosen order to a stream opened by the first.
class HandFed {
 public:
  // The link is switched off after connecting, so the answers to hand-fed fragments never reach
  // the other end.
  explicit HandFed(bool ordered) : link_({}, {}, 3) {
    link_.Connect();
    link_.set_enabled(false);
    ordered_ = ordered;
  }
  // Message fragments: seq, begin/end flags, one payload byte.
  void Feed(uint16_t seq, uint8_t flags, uint8_t byte, uint8_t type = TMXSctp::kData) {
    std::vector<uint8_t> ext;
    // Only the first fragment carries the stream config, whose first value byte holds the ordered
    // flag. That first fragment must be of type kData, because a repeat does not open a stream
    // even with a config.
    if (!opened_) ext = {0, 6, static_cast<uint8_t>(ordered_ ? 1 : 0), 0, 0, 0};
    opened_ = true;
    // 0x80 sets the top two bits to 2, the message type that the receiver later reports, and
    // leaves the version at 0.
    auto w = Wire(static_cast<uint8_t>(0x80 | flags), type, seq, 4, ext, {byte});
    link_.b().handler->OnPacket(w.data(), w.size());
  }
  std::string Delivered() {
    std::string text;
    // The comma closes each message, so "aA," is one message of two fragments and "a,A," would be
    // two.
    for (const Message& m : link_.b().received) text += std::string(m.bytes.begin(), m.bytes.end()) + ",";
    return text;
  }
  Link& link() { return link_; }

 private:
  Link link_;
  bool ordered_;
  bool opened_ = false;
};

TEST(TmxSctpHandler, ReassemblyOrderedAndUnordered) {
  // A = fragments 0,1 ("a","A"); B = 2,3,4 ("b","x","B"). Arrival: 0, then all of B, then 1.
  struct Case {
    bool ordered;
    std::string after_b;
    std::string after_all;
  } cases[] = {{true, "", "aA,bxB,"}, {false, "bxB,", "bxB,aA,"}};
  // On the ordered stream B is complete but has to wait for fragment 1, which then releases both
  // messages in one call. On the unordered stream B goes out as soon as fragment 4 arrives, ahead
  // of A.
  for (const Case& c : cases) {
    HandFed fed(c.ordered);
    fed.Feed(0, 0x10, 'a');
    fed.Feed(2, 0x10, 'b');
    fed.Feed(3, 0x00, 'x');
    fed.Feed(4, 0x20, 'B');
    EXPECT_EQ(fed.Delivered(), c.after_b);
    fed.Feed(1, 0x20, 'A');
    EXPECT_EQ(fed.Delivered(), c.after_all);
    fed.Feed(1, 0x20, 'A', TMXSctp::kDataRetrans);  // Late copy: nothing again.
    fed.Feed(0, 0x10, 'a', TMXSctp::kDataRetrans);
    EXPECT_EQ(fed.Delivered(), c.after_all);
    EXPECT_EQ(fed.link().b().received[0].params.type, 2);
  }
}

TEST(TmxSctpHandler, UnknownStreamsAndBadPacketsAreDropped) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool creates_stream;
  } cases[] = {
      {"data with config", Wire(0xB0, 0, 0, 3, {0, 6, 1, 0, 0, 0}, {1}), true},
      {"retrans with config", Wire(0xB0, 1, 0, 3, {0, 6, 1, 0, 0, 0}, {1}), false},
      {"data without config", Wire(0xB0, 0, 0, 3, {}, {1}), false},
      {"version 1", Wire(0xB1, 0, 0, 3, {0, 6, 1, 0, 0, 0}, {1}), false},
      {"sid 1024", Wire(0xB0, 0, 0, 1024, {0, 6, 1, 0, 0, 0}, {1}), false},
      {"empty fragment", Wire(0xB0, 0, 0, 3, {0, 6, 1, 0, 0, 0}, {}), false},
      {"oversize fragment", Wire(0xB0, 0, 0, 3, {0, 6, 1, 0, 0, 0}, std::vector<uint8_t>(1001, 0)), false},
      {"type 2", Wire(0x00, 2, 0, 3, {}, {1}), false},
      {"short sack", Wire(0x00, 3, 0, 3, {}, {1, 2}), false},
  };
  // The first row is a complete one-byte message that opens stream 3 and is delivered at once.
  // Type 2 has no entry among the packet types. A new link for each row keeps the drop count and
  // the streams of one row out of the next.
  for (const Case& c : cases) {
    Link link;
    link.Connect();
    link.set_enabled(false);
    link.b().handler->OnPacket(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(link.b().handler->session(c.bytes[5] << 24 | c.bytes[6] << 16 | c.bytes[7] << 8 | c.bytes[8]) != nullptr,
              c.creates_stream)
        << c.name;
    EXPECT_EQ(link.b().handler->dropped_packets(), c.creates_stream ? 0u : 1u) << c.name;
    EXPECT_EQ(link.b().received.size(), c.creates_stream ? 1u : 0u) << c.name;
  }
}

// The warning for a packet of no stream names its type and length, never its bytes.
TEST(TmxSctpHandler, UnknownPacketWarningCarriesNoPayload) {
  struct Sink : rtc::LogSink {
    void OnLogMessage(const std::string& message) override { lines += message; }
    std::string lines;
  } sink;
  Link link;
  link.Connect();
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
  // Without a config record this data opens no stream, which leads to the warning. Its length is
  // 17 + 6 = 23, and the checks look for the payload both as plain text and as hex digits.
  const auto w = Wire(0x80, 0, 0, 3, {}, {'s', 'e', 'c', 'r', 'e', 't'});
  link.b().handler->OnPacket(w.data(), w.size());
  // The sink lives on the stack, so it has to be detached before the test ends.
  rtc::LogMessage::RemoveLogToStream(&sink);
  EXPECT_NE(sink.lines.find("Recv unknow Packet type:0 len:23"), std::string::npos) << sink.lines;
  EXPECT_EQ(sink.lines.find("736563726574"), std::string::npos);
  EXPECT_EQ(sink.lines.find("secret"), std::string::npos);
}

TEST(TmxSctpHandler, LossReportsOnAcks) {
  Link link;
  link.Connect();
  link.set_enabled(false);
  Handler& h = *link.b().handler;
  link.b().sent.clear();
  auto heartbeat = [&](uint32_t global_seq) {
    auto w = Wire(0, TMXSctp::kHeartBeat, 0, 255, {}, {});
    w[9] = static_cast<uint8_t>(global_seq >> 24);
    w[10] = static_cast<uint8_t>(global_seq >> 16);
    w[11] = static_cast<uint8_t>(global_seq >> 8);
    w[12] = static_cast<uint8_t>(global_seq);
    h.OnPacket(w.data(), w.size());
  };
  // The handler answers a heartbeat from within OnPacket, so the newest log entry is that answer
  // even though the link is off. A result of -1 means the answer carried no loss record.
  auto last_loss = [&]() -> int {
    Packet p;
    EXPECT_TRUE(p.Parse(link.b().sent.back().data(), link.b().sent.back().size()));
    EXPECT_EQ(p.type(), TMXSctp::kHeartBeatAck);
    size_t n = 0;
    const uint8_t* v = p.FindExt(TMXSctp::kLossRate, &n);
    return v ? (v[0] << 8 | v[1]) : -1;
  };
  // Connect() already answered heartbeats, so the report clock runs. Wait out its window, then report on a
  // window of 100 values between 1 and 200.
  link.Run(600);
  heartbeat(5000);  // Due by time: closes the window the connection left.
  link.b().sent.clear();
  // Feeds the odd numbers 1 to 197 and then 200 in place of 199, so 100 values span the range 1 to
  // 200.
  for (uint32_t v = 1; v <= 200; v += 2) heartbeat(v == 199 ? 200 : v);
  // The jump from 5000 to 1 is recorded and exceeds 200: no early report from the count alone.
  EXPECT_EQ(last_loss(), -1);
  link.Run(501);
  heartbeat(201);
  // With 201 included, 100 of 201 numbers are missing. That is 0.4975, which comes to 32604 on a
  // 16-bit scale.
  EXPECT_EQ(last_loss(), 32604);  // 101 of the 201 values 1..201 arrived: 49.75 % lost.
  for (uint32_t v = 202; v < 402; ++v) heartbeat(v);
  EXPECT_EQ(last_loss(), 0);  // 200 values since the report: due at once, nothing lost.
}

// Only a recent echo of our time is a round trip: one from long ago (or made up by the peer) leaves the
// handler's and the streams' estimates alone.
TEST(TmxSctpHandler, RoundTripOnlyFromARecentEcho) {
  Link link;
  link.Connect();
  const uint8_t x[4] = {1, 2, 3, 4};
  ASSERT_TRUE(link.a().handler->Send(1, 2, true, true, x, 4, nullptr));
  link.Run(500);
  link.set_enabled(false);
  Handler& h = *link.a().handler;
  // The default delay is 10 ms each way, hence a round trip of 20.
  ASSERT_EQ(h.rtt(), 20);
  ASSERT_EQ(h.session(1)->srtt(), 20);
  const struct {
    uint32_t age;
    int32_t rtt;
  } cases[] = {{1141195308, 20}, {0x7FFFFFFF, 20}, {60001, 20}, {60000, 60000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    // The clock stands near 1000700 ms here, so the two largest ages wrap below zero in 32 bits.
    // Such an echo looks like a time in the future unless the difference is also taken in 32 bits.
    const uint32_t ts = static_cast<uint32_t>(rtc::TimeMillis()) - c.age;
    auto w = Wire(0, TMXSctp::kHeartBeatAck, 0, 255, {}, {});
    for (int i = 0; i < 4; ++i) w[13 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    // Twice: the second sample is smoothed with the first.
    h.OnPacket(w.data(), w.size());
    h.OnPacket(w.data(), w.size());
    // The handler takes over the new sample in full, while the stream's smoothed value only has to
    // lie between the old estimate and the sample.
    EXPECT_EQ(h.rtt(), c.rtt);
    EXPECT_LE(h.session(1)->srtt(), c.rtt);
    EXPECT_GE(h.session(1)->srtt(), 20);
  }
}

TEST(TmxSctpHandler, HeartbeatAnsweredBeforeConnected) {
  Link link;
  link.set_enabled(false);
  auto w = Wire(0, TMXSctp::kHeartBeat, 0, 255, {}, {});
  w[16] = 42;
  link.b().handler->OnPacket(w.data(), w.size());
  // No time has run, so no timer has sent anything and the answer is the only entry. Answering
  // does not connect a handler: it stays in kConnecting until its own heartbeat is acknowledged.
  ASSERT_EQ(link.b().sent.size(), 1u);
  Packet p;
  ASSERT_TRUE(p.Parse(link.b().sent[0].data(), link.b().sent[0].size()));
  EXPECT_EQ(p.type(), TMXSctp::kHeartBeatAck);
  EXPECT_EQ(p.ts(), 42u);
  EXPECT_EQ(link.b().handler->state(), Handler::kConnecting);
}

// A stream that only receives never times out; one that waits for a SACK does, keeps sending, and a SACK
// brings it back.
TEST(TmxSctpHandler, StreamTimeOutAndRevival) {
  Link link;
  link.Connect();
  const auto bytes = Pattern(3000, 1);
  ASSERT_TRUE(link.a().handler->Send(2, 2, true, true, bytes.data(), bytes.size(), nullptr));
  link.Run(500);
  ASSERT_EQ(link.b().received.size(), 1u);
  link.Run(15000);
  EXPECT_EQ(link.b().handler->session(2)->state(), Session::kConnected);  // Only received.
  EXPECT_EQ(link.a().handler->session(2)->state(), Session::kConnected);  // Nothing waiting.
  link.set_enabled(false);
  ASSERT_TRUE(link.a().handler->Send(2, 2, true, true, bytes.data(), bytes.size(), nullptr));
  // The 15 seconds of silence above did no harm because nothing was waiting. Here 10.5 seconds
  // pass with fragments unacknowledged, and both the stream and the handler time out.
  link.Run(10500);
  EXPECT_EQ(link.a().handler->session(2)->state(), Session::kTimedOut);
  EXPECT_EQ(link.a().handler->state(), Handler::kTimedOut);
  // A timed-out handler still accepts messages, unlike one that has never connected. This message
  // and the one sent while the link was off both arrive once it is back, which with the first
  // makes three.
  ASSERT_TRUE(link.a().handler->Send(2, 2, true, true, bytes.data(), bytes.size(), nullptr));
  link.set_enabled(true);
  link.Run(3000);
  EXPECT_EQ(link.a().handler->session(2)->state(), Session::kConnected);
  EXPECT_EQ(link.b().received.size(), 3u);
  EXPECT_TRUE(link.a().handler->SendIdle(2));
}

TEST(TmxSctpHandler, FullSendCacheRefusesThenFrees) {
  HandlerSettings settings;
  settings.send_cache_limit = 5000;
  Link link({}, settings);
  link.Connect();
  const auto bytes = Pattern(3000, 2);
  // The limit is compared with what the cache already holds, not with what it would hold
  // afterwards. About 3000 bytes let the second message in; about 6000 refuse the third until
  // acknowledgements free the space.
  EXPECT_TRUE(link.a().handler->Send(1, 2, true, true, bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(link.a().handler->Send(1, 2, true, true, bytes.data(), bytes.size(), nullptr));  // Over by one.
  EXPECT_FALSE(link.a().handler->CanQueue(1));
  EXPECT_FALSE(link.a().handler->Send(1, 2, true, true, bytes.data(), bytes.size(), nullptr));
  link.Run(500);
  EXPECT_TRUE(link.a().handler->CanQueue(1));
  EXPECT_EQ(link.b().received.size(), 2u);
}

TEST(TmxSctpHandler, EmptyMessageAckedAtOnce) {
  Link link;
  link.Connect();
  const uint8_t one = 1;
  ASSERT_TRUE(link.a().handler->Send(1, 2, true, true, &one, 1, nullptr));
  uint16_t first = 0;
  ASSERT_TRUE(link.a().handler->Send(1, 2, true, true, nullptr, 0, &first));
  // The one-byte message used number 0, so the empty one starts at 1. It uses up no number, which
  // is why its last is one less than its first. No time has run, so the single acknowledgement can
  // only be for the empty message.
  EXPECT_EQ(first, 1);
  ASSERT_EQ(link.a().acked.size(), 1u);
  EXPECT_EQ(link.a().acked[0].first, 1);
  EXPECT_EQ(link.a().acked[0].last, 0);
}

TEST(TmxSctpHandler, ExtraResendRepeatsEachWithItsOwnGlobalSeq) {
  HandlerSettings settings;
  settings.extra_resend = 2;
  Link link({}, settings);
  link.Connect();
  const auto bytes = Pattern(10, 1);
  ASSERT_TRUE(link.a().handler->Send(1, 2, true, true, bytes.data(), bytes.size(), nullptr));
  link.Run(200);
  link.set_conditions({1.0, 0, 10, 0});  // The second message is lost.
  ASSERT_TRUE(link.a().handler->Send(1, 2, true, true, bytes.data(), bytes.size(), nullptr));
  link.Run(30);
  link.set_conditions({});
  link.a().sent.clear();
  link.Run(300);
  std::vector<uint32_t> globals;
  for (const auto& w : link.a().sent) {
    Packet p;
    ASSERT_TRUE(p.Parse(w.data(), w.size()));
    // The first message used number 0, so number 1 is the lost one.
    if (p.type() == TMXSctp::kDataRetrans && p.seq() == 1) globals.push_back(p.global_seq());
  }
  ASSERT_GE(globals.size(), 3u);
  // Each repeat goes out once plus two extra times, so the packets come in threes. Each copy needs
  // its own global number, or the peer's loss count would be wrong; the receiver still delivers
  // the message only once.
  EXPECT_EQ(globals.size() % 3, 0u);
  EXPECT_EQ(std::set<uint32_t>(globals.begin(), globals.end()).size(), globals.size());
  EXPECT_EQ(link.b().received.size(), 2u);
}

// A sender far ahead of the receiver: fragments beyond the receive window go unacknowledged and come back
// later; nothing is lost and nothing is kept without bound.
TEST(TmxSctpHandler, ReceiveWindowBoundsAndRecovers) {
  HandFed fed(true);
  Handler& b = *fed.link().b().handler;
  fed.Feed(1, 0x30, 'z');
  // The base is still 0, as fragment 0 is missing, so 12289 lies outside the window of 12288. It
  // leaves no trace in the cache, and after 0 arrives the base stops at 2.
  fed.Feed(TMXSctp::kReceiveWindowFragments + 1, 0x30, 'y');  // Beyond the window: refused.
  EXPECT_EQ(b.session(4)->receive_cache_size(), 1u);
  fed.Feed(0, 0x30, 'a');
  EXPECT_EQ(fed.Delivered(), "a,z,");
  EXPECT_EQ(b.session(4)->sack_record().base(), 2);
}

}  // namespace tmxsctp_unittest
