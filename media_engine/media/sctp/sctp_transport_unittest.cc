/*
 * Runs two SCTP ends against each other over a fake packet link and checks what each one reports.
 * The test thread reaches a transport through Run, which executes the call on that end's thread;
 * the transport's signals land in a Listener, and the test polls that with WaitUntil. Most cases
 * start with Connect, then open the same sid on both ends before sending. Two cases bypass the
 * peer and hand crafted notifications or message pieces straight to the handlers, and one injects
 * damaged packets into the link.
 */
#include "media/sctp/sctp_transport.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "media/sctp/sctp_transport_test_peer.h"
#include "sctp_test_util.h"

namespace cricket {
namespace {

using test::SctpEnd;
using test::WaitUntil;

struct Received {
  ReceiveDataParams params;
  std::string data;
};

// Collects what a transport reports, on its network thread; read from the test thread under the lock.
class Listener : public sigslot::has_slots<> {
 public:
  // Called by the fixture before Start, so the listener is in place before the first signal can
  // fire.
  void Attach(SctpTransport* t) {
    t->SignalDataReceived.connect(this, &Listener::OnData);
    t->SignalReadyToSendData.connect(this, &Listener::OnReady);
    t->SignalAssociationChangeCommunicationUp.connect(this, &Listener::OnUp);
    t->SignalClosingProcedureStartedRemotely.connect(this, &Listener::OnRemoteClose);
    t->SignalClosingProcedureComplete.connect(this, &Listener::OnCloseComplete);
    t->SignalClosedAbruptly.connect(this, &Listener::OnAbrupt);
  }
  void OnData(const ReceiveDataParams& p, const rtc::CopyOnWriteBuffer& b) {
    std::lock_guard<std::mutex> g(mu);
    // The explicit length keeps zero bytes inside a message and lets an empty message arrive as an
    // empty string.
    received.push_back({p, std::string(b.cdata<char>(), b.size())});
  }
  // A running count, not a flag: SendBlocking compares it with an earlier reading to notice a new
  // signal.
  void OnReady() { ++ready; }
  void OnUp() { ++up; }
  void OnRemoteClose(int sid) {
    std::lock_guard<std::mutex> g(mu);
    remote_closed.push_back(sid);
  }
  void OnCloseComplete(int sid) {
    std::lock_guard<std::mutex> g(mu);
    close_complete.push_back(sid);
  }
  void OnAbrupt() { ++abrupt; }

  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return received.size();
  }
  // Returns a copy and leaves the list as it is, so count() keeps growing over a test. After one
  // message has been read, the next wait is for a count of 2.
  std::vector<Received> take() {
    std::lock_guard<std::mutex> g(mu);
    return received;
  }
  std::vector<int> completed() {
    std::lock_guard<std::mutex> g(mu);
    return close_complete;
  }
  std::vector<int> remote() {
    std::lock_guard<std::mutex> g(mu);
    return remote_closed;
  }

  // Guards the three vectors. The counters below are atomic and are changed without it.
  std::mutex mu;
  std::vector<Received> received;
  std::vector<int> remote_closed;
  std::vector<int> close_complete;
  std::atomic<int> ready{0};
  std::atomic<int> up{0};
  std::atomic<int> abrupt{0};
};

class SctpTransportTest : public ::testing::Test {
 protected:
  SctpTransportTest() : a_("sctp_a"), b_("sctp_b") {
    a_.Run([this] { la_.Attach(a_.sctp.get()); });
    b_.Run([this] { lb_.Attach(b_.sctp.get()); });
  }
  // The listeners are declared after the ends and so are destroyed before them. The ends are
  // therefore taken down here, while the listeners they signal still exist.
  ~SctpTransportTest() override {
    test::UnlinkPair(&a_, &b_);
    a_.Destroy();
    b_.Destroy();
  }

  // Links before starting, then waits until both ends report the association up. It opens no
  // streams; a test that sends has to call OpenStream itself.
  void Connect(int max_message_size = kSctpDefaultMaxMessageSize) {
    test::LinkPair(&a_, &b_);
    ASSERT_TRUE(a_.Run([&] { return a_.sctp->Start(5000, 5000, max_message_size); }));
    ASSERT_TRUE(b_.Run([&] { return b_.sctp->Start(5000, 5000, max_message_size); }));
    ASSERT_TRUE(WaitUntil([&] { return la_.up == 1 && lb_.up == 1; }));
  }

  // Returns the result SendData writes through its out parameter. That starts as SDR_ERROR, so a
  // call that leaves it unset does not pass for a success.
  SendDataResult Send(SctpEnd* end, int sid, DataMessageType type, const std::string& data, bool ordered = true) {
    return end->Run([&] {
      SendDataParams p;
      p.sid = sid;
      p.type = type;
      p.ordered = ordered;
      SendDataResult r = SDR_ERROR;
      end->sctp->SendData(p, rtc::CopyOnWriteBuffer(data), &r);
      return r;
    });
  }

  // Sends `data` on `end`, waiting out SDR_BLOCK through the ready signal.
  void SendBlocking(SctpEnd* end, Listener* listener, int sid, DataMessageType type, const std::string& data) {
    for (;;) {
      // Read before sending, since the ready signal may fire between a blocked Send and the wait.
      // If the count goes from 1 to 2 in that gap, the wait ends at once; a reading taken after
      // Send would already be 2 and the wait would time out.
      int ready_before = listener->ready;
      SendDataResult r = Send(end, sid, type, data);
      if (r == SDR_SUCCESS)
        return;
      ASSERT_EQ(SDR_BLOCK, r);
      ASSERT_TRUE(WaitUntil([&] { return listener->ready > ready_before; }));
    }
  }

  SctpEnd a_;
  SctpEnd b_;
  Listener la_;
  Listener lb_;
};

TEST_F(SctpTransportTest, AssociationComesUpWithStreamsBothWays) {
  Connect();
  // What a may send on is what b takes in, so the two checks cover one direction from both ends.
  // value_or(0) turns a count that is not known yet into a failure.
  EXPECT_EQ(kMaxSctpStreams, a_.Run([&] { return a_.sctp->max_outbound_streams().value_or(0); }));
  EXPECT_EQ(kMaxSctpStreams, b_.Run([&] { return b_.sctp->max_inbound_streams().value_or(0); }));
  EXPECT_TRUE(a_.Run([&] { return a_.sctp->ReadyToSendData(); }));
}

TEST_F(SctpTransportTest, MessageTypesAndEmptyMessagesKeepTheirType) {
  Connect();
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(1); }));
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(1); }));
  struct Case {
    DataMessageType type;
    std::string data;
  };
  // The binary case passes its length because a plain literal would end at its leading zero byte.
  // Empty text and text of a single zero byte are both listed: an SCTP DATA chunk cannot be empty,
  // yet the two must come out as 0 and 1 bytes.
  const std::vector<Case> cases = {
      {DMT_TEXT, "hello"}, {DMT_BINARY, std::string("\x00\x01\xff", 3)}, {DMT_TEXT, ""},
      {DMT_BINARY, ""},    {DMT_CONTROL, "\x02"},                          {DMT_TEXT, std::string(1, '\0')},
  };
  for (const Case& c : cases)
    ASSERT_EQ(SDR_SUCCESS, Send(&a_, 1, c.type, c.data));
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == cases.size(); }));
  auto got = lb_.take();
  // Comparing by index relies on ordered sending on a single stream.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(1, got[i].params.sid);
    EXPECT_EQ(cases[i].type, got[i].params.type) << i;
    EXPECT_EQ(cases[i].data, got[i].data) << i;
  }
}

TEST_F(SctpTransportTest, LargeMessagesGoOutInFragmentsAndArriveWhole) {
  Connect();
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(2); }));
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(2); }));
  std::vector<std::string> messages;
  for (int i = 0; i < 6; ++i) {
    // The first message is exactly at the limit and each further one is 1000 bytes shorter, so no
    // two have the same length.
    std::string m(kSctpDefaultMaxMessageSize - i * 1000, '\0');
    // Message 0 starts 0, 31, 62 and message 1 starts 1, 32, 63, so swapped messages or misplaced
    // fragments show up in the comparison.
    for (size_t j = 0; j < m.size(); ++j)
      m[j] = static_cast<char>((j * 31 + i) & 0xff);
    messages.push_back(m);
  }
  for (const std::string& m : messages)
    SendBlocking(&a_, &la_, 2, DMT_BINARY, m);
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == messages.size(); }));
  auto got = lb_.take();
  // Compared with == inside EXPECT_TRUE so that a failure prints the index and size, not the
  // contents of two huge strings.
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_TRUE(got[i].data == messages[i]) << i << ": " << got[i].data.size() << " bytes";
}

TEST_F(SctpTransportTest, SizeLimitsOnBothEnds) {
  Connect();
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(3); }));
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(3); }));
  // One byte over the limit given to Start is an error, not SDR_BLOCK: waiting for the ready
  // signal would not help.
  EXPECT_EQ(SDR_ERROR, Send(&a_, 3, DMT_BINARY, std::string(kSctpDefaultMaxMessageSize + 1, 'x')));
  // The receiver takes less than the sender may send: the long one is dropped, the next arrives.
  b_.Run([&] { b_.sctp->set_max_inbound_message_size(1000); });
  SendBlocking(&a_, &la_, 3, DMT_BINARY, std::string(5000, 'y'));
  SendBlocking(&a_, &la_, 3, DMT_TEXT, "after");
  // Both messages are ordered on one stream, so once "after" is here the 5000-byte one has already
  // been dealt with.
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == 1; }));
  EXPECT_EQ("after", lb_.take()[0].data);
}

TEST_F(SctpTransportTest, SendingNeedsAnOpenStream) {
  Connect();
  EXPECT_EQ(SDR_ERROR, Send(&a_, 7, DMT_TEXT, "no stream"));
  // The sids just outside the valid range, one above the top and one below 0.
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->OpenStream(kMaxSctpSid + 1); }));
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->OpenStream(-1); }));
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(7); }));
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->OpenStream(7); }));
}

TEST_F(SctpTransportTest, StartRejectsBadParametersAndPortChanges) {
  test::LinkPair(&a_, &b_);
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->Start(0, 5000, 1000); }));
  // Ports have 16 bits: cut down instead of refused, 70000 would become 4464.
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->Start(5000, 70000, 1000); }));
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->Start(5000, 5000, 0); }));
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->Start(5000, 5000, kSctpDefaultMaxMessageSize + 1); }));
  EXPECT_TRUE(a_.Run([&] { return a_.sctp->Start(5000, 5000, 1000); }));
  // Once started, the ports are fixed, but a repeated Start with the same ports may change the
  // message size, here from 1000 to 2000.
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->Start(5001, 5000, 1000); }));
  EXPECT_TRUE(a_.Run([&] { return a_.sctp->Start(5000, 5000, 2000); }));
  EXPECT_EQ(2000, a_.Run([&] { return a_.sctp->max_message_size(); }));
}

TEST_F(SctpTransportTest, ResetClosesBothDirectionsAndFreesTheSid) {
  Connect();
  // Sid 4 is reset; sid 6 stays open to show that the reset touches one stream only.
  for (int sid : {4, 6}) {
    ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(sid); }));
    ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(sid); }));
  }
  ASSERT_EQ(SDR_SUCCESS, Send(&a_, 4, DMT_TEXT, "before reset"));
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->ResetStream(4); }));
  // Only a asks for the reset; b closes its own direction in answer, so both ends have to report
  // completion.
  ASSERT_TRUE(WaitUntil([&] { return !la_.completed().empty() && !lb_.completed().empty(); }));
  EXPECT_EQ(std::vector<int>{4}, la_.completed());
  EXPECT_EQ(std::vector<int>{4}, lb_.completed());
  // The remote-close signal belongs to the end that did not start the closing, hence b has it and
  // a does not.
  EXPECT_EQ(std::vector<int>{4}, lb_.remote());
  EXPECT_TRUE(la_.remote().empty());
  // Data sent before the reset arrived; the closed sid refuses sending; the other stream is untouched.
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == 1; }));
  EXPECT_EQ("before reset", lb_.take()[0].data);
  EXPECT_EQ(SDR_ERROR, Send(&a_, 4, DMT_TEXT, "after reset"));
  EXPECT_EQ(SDR_SUCCESS, Send(&a_, 6, DMT_TEXT, "other stream"));
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == 2; }));
  // Reusable.
  EXPECT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(4); }));
}

TEST_F(SctpTransportTest, GarbageFromTheTransportIsDropped) {
  Connect();
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->OpenStream(1); }));
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(1); }));
  // Record real packets from a to b, then feed b mutated copies of them and plain noise.
  std::mutex mu;
  std::vector<rtc::CopyOnWriteBuffer> captured;
  // Returning false lets the packet through, so the drop hook serves purely as a recorder here.
  a_.fake->SetDrop([&](const rtc::CopyOnWriteBuffer& p) {
    std::lock_guard<std::mutex> g(mu);
    captured.push_back(p);
    return false;
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(SDR_SUCCESS, Send(&a_, 1, DMT_TEXT, "seed " + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return lb_.count() == 20; }));
  a_.fake->SetDrop(nullptr);
  std::vector<rtc::CopyOnWriteBuffer> seeds;
  {
    std::lock_guard<std::mutex> g(mu);
    seeds = captured;
  }
  ASSERT_FALSE(seeds.empty());
  // A fixed seed gives the same sequence of random numbers in each run.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    // The copy shares its bytes with the seed until it is changed; MutableData and SetSize then
    // give it its own, so the seeds stay as recorded.
    rtc::CopyOnWriteBuffer p = seeds[rng() % seeds.size()];
    switch (i % 4) {
      case 0:  // Flip bytes.
        // The mask is 1 to 255, never 0, so every single flip changes its byte.
        for (int k = 0; k < 3; ++k)
          p.MutableData()[rng() % p.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:  // Truncate.
        // The new size is 0 to one less than the old, which includes the empty packet.
        p.SetSize(rng() % p.size());
        break;
      case 2: {  // Noise.
        p.SetSize(1 + rng() % 1500);
        for (size_t k = 0; k < p.size(); ++k)
          p.MutableData()[k] = static_cast<uint8_t>(rng());
        break;
      }
      case 3:  // Replay unchanged (duplicates).
        break;
    }
    b_.fake->InjectPacket(p);
  }
  ASSERT_EQ(SDR_SUCCESS, Send(&a_, 1, DMT_TEXT, "still alive"));
  // Looks at the last message and not at the count, as the point is that the association still
  // delivers after the noise.
  ASSERT_TRUE(WaitUntil([&] {
    auto got = lb_.take();
    return !got.empty() && got.back().data == "still alive";
  }));
}

// Stream-reset notifications whose own length is shorter than their fixed part are ignored, not read as a
// stream list of some four billion entries.
TEST_F(SctpTransportTest, StreamResetNotificationsCheckTheirOwnLength) {
  Connect();
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->OpenStream(3); }));
  struct Case {
    uint32_t length;  // strreset_length, also the header's sn_length
    size_t bytes;     // handed over
    bool closes;      // sid 3 is reported as closed by the peer
  };
  // The fixed part is 12 bytes, so the claimed lengths are 4, 0, 11, 12 and 14. 12 is valid with
  // an empty list, 14 holds one two-byte sid. The closing case has to stay last because the
  // listener's list is never cleared.
  const Case cases[] = {
      {4, sizeof(sctp_stream_reset_event) + 2, false},
      {0, sizeof(sctp_stream_reset_event) + 2, false},
      {static_cast<uint32_t>(sizeof(sctp_stream_reset_event)) - 1, sizeof(sctp_stream_reset_event) + 2, false},
      {static_cast<uint32_t>(sizeof(sctp_stream_reset_event)), sizeof(sctp_stream_reset_event) + 2, false},
      {static_cast<uint32_t>(sizeof(sctp_stream_reset_event)) + 2, sizeof(sctp_stream_reset_event) + 2, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes, 0);
    sctp_stream_reset_event event;
    std::memset(&event, 0, sizeof(event));
    event.strreset_type = SCTP_STREAM_RESET_EVENT;
    // Incoming means the peer has reset the streams it sends on, which b reports as a remote
    // close.
    event.strreset_flags = SCTP_STREAM_RESET_INCOMING_SSN;
    event.strreset_length = c.length;
    std::memcpy(bytes.data(), &event, sizeof(event));
    const uint16_t sid = 3;
    // Sid 3 is in the buffer in every case, also when the claimed length excludes it. A handler
    // going by the buffer size would report it and fail the first four cases.
    std::memcpy(bytes.data() + sizeof(event), &sid, sizeof(sid));
    b_.Run([&] { SctpTransportTestPeer::Notification(b_.sctp.get(), bytes.data(), bytes.size()); });
    EXPECT_EQ(c.closes, !lb_.remote().empty()) << "length " << c.length;
  }
}

// Pieces of one message join until the end of the record; a piece of another stream drops the unfinished one.
TEST_F(SctpTransportTest, MessagePiecesJoinUntilTheEndOfTheRecord) {
  Connect();
  const uint32_t kText = 51;
  // Run returns only when the handler is done, so the results can be read below without waiting.
  auto piece = [&](const std::string& text, int sid, bool end) {
    b_.Run([&] {
      SctpTransportTestPeer::InboundData(b_.sctp.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                         sid, kText, 1, end);
    });
  };
  piece("hel", 1, false);
  piece("lo", 1, true);
  // Never finished: the piece for sid 2 discards it, so the second message is "other" and not
  // "lostother".
  piece("lost", 1, false);
  piece("other", 2, true);
  const auto got = lb_.take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("hello", got[0].data);
  EXPECT_EQ(1, got[0].params.sid);
  EXPECT_EQ("other", got[1].data);
  EXPECT_EQ(2, got[1].params.sid);
}

TEST_F(SctpTransportTest, ReadyOnlyAfterTheTransportBecomesWritable) {
  ASSERT_TRUE(a_.Run([&] { return a_.sctp->Start(5000, 5000, 1000); }));
  EXPECT_FALSE(a_.Run([&] { return a_.sctp->ReadyToSendData(); }));
  // The result starts as SDR_SUCCESS here, so SDR_BLOCK can only come from SendData. The stream
  // can be opened before there is a link.
  EXPECT_EQ(SDR_BLOCK, a_.Run([&] {
    a_.sctp->OpenStream(1);
    SendDataParams p;
    p.sid = 1;
    SendDataResult r = SDR_SUCCESS;
    a_.sctp->SendData(p, rtc::CopyOnWriteBuffer(std::string("x")), &r);
    return r;
  }));
  test::LinkPair(&a_, &b_);
  // b starts once linked: an unstarted end drops what arrives, so a's first INIT cannot meet an end that is
  // started but not yet connected (which would answer it with an ABORT).
  ASSERT_TRUE(b_.Run([&] { return b_.sctp->Start(5000, 5000, 1000); }));
  ASSERT_TRUE(WaitUntil([&] { return la_.up == 1 && lb_.up == 1; }));
}

}  // namespace
}  // namespace cricket
