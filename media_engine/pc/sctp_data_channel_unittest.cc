/*
 * Drives a data channel by hand against a fake transport and checks what each side sees. Tests
 * build a channel through the fixture, feed it transport events, incoming packets, sends and
 * closes, then read back what the fake provider recorded and what the observer logged. The
 * provider's two flags decide whether a send is accepted, held back or failed, so changing them
 * between calls moves the channel through its buffering and closing paths. The last test exercises
 * the stream id allocator alone, with no channel or provider.
 */
#include "pc/sctp_data_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/sctp_utils.h"

namespace webrtc {
namespace {

// A provider that records what the channel sends and can refuse (block) on demand.
class FakeProvider : public SctpDataChannelProviderInterface {
 public:
  struct Sent {
    cricket::SendDataParams params;
    std::string payload;
  };
  bool SendData(const cricket::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                cricket::SendDataResult* result) override {
    // Tested before `fail`, so with both flags set a send reports a block. Refused sends return
    // before the recording step, which leaves `sent` holding just the accepted messages, in order.
    if (blocked) {
      *result = cricket::SDR_BLOCK;
      return false;
    }
    if (fail) {
      *result = cricket::SDR_ERROR;
      return false;
    }
    sent.push_back({params, std::string(payload.cdata<char>(), payload.size())});
    *result = cricket::SDR_SUCCESS;
    return true;
  }
  void AddSctpDataStream(int sid) override { added.push_back(sid); }
  void RemoveSctpDataStream(int sid) override { removed.push_back(sid); }
  // Follows `blocked` alone. With `fail` set the provider still claims to be ready, so the channel
  // goes on to try the send and meets the error there.
  bool ReadyToSendData() const override { return !blocked; }
  size_t max_message_size() const override { return 1000; }

  bool blocked = false;
  bool fail = false;
  std::vector<Sent> sent;
  std::vector<int> added;
  std::vector<int> removed;
};

class Observer : public DataChannelObserver {
 public:
  explicit Observer(DataChannelInterface* channel) : channel_(channel) {}
  // The callback carries no state, so the log depends on the channel having changed its state
  // before it notifies.
  void OnStateChange() override { states.push_back(channel_->state()); }
  void OnMessage(const DataBuffer& buffer) override {
    messages.push_back(std::string(buffer.data.cdata<char>(), buffer.size()));
  }
  // Each value is the number of bytes that left the buffer, not what remains in it; the drain test
  // adds them up.
  void OnBufferedAmountChange(uint64_t sent) override { buffered.push_back(sent); }
  std::vector<DataChannelInterface::DataState> states;
  std::vector<std::string> messages;
  std::vector<uint64_t> buffered;

 private:
  DataChannelInterface* channel_;
};

cricket::ReceiveDataParams Params(int sid, cricket::DataMessageType type) {
  cricket::ReceiveDataParams p;
  p.sid = sid;
  p.type = type;
  return p;
}

class SctpDataChannelTest : public ::testing::Test {
 protected:
  rtc::scoped_refptr<SctpDataChannel> Make(const DataChannelInit& init, int sid) {
    InternalDataChannelInit config(init);
    auto channel = SctpDataChannel::Create(&provider_, "label", config, rtc::Thread::Current());
    // A negotiated channel carries its id in `init.id`, so those tests pass -1; the others get
    // theirs here. The null test lets a failed Create reach the caller as null.
    if (channel && sid >= 0 && !init.negotiated)
      channel->SetSctpSid(sid);
    return channel;
  }
  // Gives the test thread an rtc::Thread, so that Thread::Current() in Make has one to return.
  // Declared first, it is destroyed after the provider.
  rtc::AutoThread thread_;
  FakeProvider provider_;
};

TEST_F(SctpDataChannelTest, OpenerRetriesABlockedOpenAndSendsOrderedUntilAcked) {
  DataChannelInit init;
  init.ordered = false;
  auto channel = Make(init, 2);
  Observer observer(channel.get());
  channel->RegisterObserver(&observer);
  // Blocked before the transport becomes ready, so the open message is the first thing refused.
  // The channel has to wait in kConnecting and not give up.
  provider_.blocked = true;
  channel->OnTransportReady(true);
  EXPECT_EQ(DataChannelInterface::kConnecting, channel->state());
  EXPECT_TRUE(provider_.sent.empty());
  provider_.blocked = false;
  // The repeated ready signal is what triggers the retry; unblocking the provider does nothing by
  // itself.
  channel->OnTransportReady(true);
  ASSERT_EQ(1u, provider_.sent.size());
  EXPECT_EQ(cricket::DMT_CONTROL, provider_.sent[0].params.type);
  EXPECT_TRUE(IsOpenMessage(rtc::CopyOnWriteBuffer(provider_.sent[0].payload)));
  EXPECT_EQ(DataChannelInterface::kOpen, channel->state());
  EXPECT_EQ(std::vector<int>{2}, provider_.added);

  // Unordered data could overtake the open message and reach a peer that does not know the channel
  // yet, so it goes out ordered until the peer has answered.
  ASSERT_TRUE(channel->Send(DataBuffer("early")));
  EXPECT_TRUE(provider_.sent.back().params.ordered);  // Not yet acknowledged.
  rtc::CopyOnWriteBuffer ack;
  WriteDataChannelOpenAckMessage(&ack);
  channel->OnDataReceived(Params(2, cricket::DMT_CONTROL), ack);
  ASSERT_TRUE(channel->Send(DataBuffer("late")));
  EXPECT_FALSE(provider_.sent.back().params.ordered);
}

TEST_F(SctpDataChannelTest, DataFromThePeerCountsAsTheAck) {
  DataChannelInit init;
  init.ordered = false;
  auto channel = Make(init, 0);
  channel->OnTransportReady(true);
  // A peer that sends data on the stream must have handled the open message, so this lifts the
  // ordered-only rule just as an ack would.
  channel->OnDataReceived(Params(0, cricket::DMT_TEXT), rtc::CopyOnWriteBuffer(std::string("hi")));
  ASSERT_TRUE(channel->Send(DataBuffer("now unordered")));
  EXPECT_FALSE(provider_.sent.back().params.ordered);
  // An ack after that is unexpected and changes nothing.
  rtc::CopyOnWriteBuffer ack;
  WriteDataChannelOpenAckMessage(&ack);
  channel->OnDataReceived(Params(0, cricket::DMT_CONTROL), ack);
  EXPECT_EQ(DataChannelInterface::kOpen, channel->state());
}

TEST_F(SctpDataChannelTest, MessagesBeforeTheObserverAreKeptForIt) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 4;
  auto channel = Make(init, -1);
  channel->OnTransportReady(true);
  EXPECT_TRUE(provider_.sent.empty());  // Negotiated: no open message.
  for (const char* m : {"one", "two"})
    channel->OnDataReceived(Params(4, cricket::DMT_BINARY), rtc::CopyOnWriteBuffer(std::string(m)));
  // Stream 5 is not this channel's 4, so the message is neither kept nor counted: two messages of
  // three bytes make the 6 received bytes below.
  channel->OnDataReceived(Params(5, cricket::DMT_BINARY), rtc::CopyOnWriteBuffer(std::string("other")));
  Observer observer(channel.get());
  channel->RegisterObserver(&observer);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), observer.messages);
  EXPECT_EQ(2u, channel->messages_received());
  EXPECT_EQ(6u, channel->bytes_received());
}

TEST_F(SctpDataChannelTest, ReceiveBufferWithoutReaderIsBoundedAndClosesTheChannel) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 1;
  auto channel = Make(init, -1);
  channel->OnTransportReady(true);
  rtc::CopyOnWriteBuffer chunk(std::string(1024 * 1024, 'z'));
  // The division rounds down, so the loop stores as many whole 1 MiB chunks as fit without passing
  // the limit. The single chunk after it is the one that goes over.
  for (uint64_t i = 0; i < SctpDataChannel::kMaxQueuedReceivedDataBytes / chunk.size(); ++i)
    channel->OnDataReceived(Params(1, cricket::DMT_BINARY), chunk);
  EXPECT_EQ(DataChannelInterface::kOpen, channel->state());
  channel->OnDataReceived(Params(1, cricket::DMT_BINARY), chunk);
  EXPECT_EQ(DataChannelInterface::kClosed, channel->state());
}

TEST_F(SctpDataChannelTest, SendBufferIsBoundedAndDrainsWithReports) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 3;
  auto channel = Make(init, -1);
  Observer observer(channel.get());
  channel->RegisterObserver(&observer);
  channel->OnTransportReady(true);
  provider_.blocked = true;
  const std::string m(1000, 'm');
  uint64_t accepted = 0;
  // Stops at the first refused message. Comparing `accepted` with buffered_amount() then shows
  // that the refused one left nothing behind in the buffer.
  while (channel->Send(DataBuffer(rtc::CopyOnWriteBuffer(m), true)))
    accepted += m.size();
  EXPECT_EQ(accepted, channel->buffered_amount());
  EXPECT_GT(accepted + m.size(), SctpDataChannel::kMaxQueuedSendDataBytes);
  EXPECT_EQ(DataChannelInterface::kOpen, channel->state());  // Full, not broken.
  EXPECT_FALSE(channel->Send(DataBuffer(rtc::CopyOnWriteBuffer(std::string(1001, 'x')), true)));
  provider_.blocked = false;
  channel->OnTransportReady(true);
  EXPECT_EQ(0u, channel->buffered_amount());
  uint64_t reported = 0;
  // How many callbacks the drain is split into is left open; just their sum has to match.
  for (uint64_t r : observer.buffered)
    reported += r;
  EXPECT_EQ(accepted, reported);
  EXPECT_EQ(accepted / m.size(), provider_.sent.size());
}

TEST_F(SctpDataChannelTest, CloseDrainsThenResetsAndClosesOnCompletion) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 6;
  auto channel = Make(init, -1);
  Observer observer(channel.get());
  channel->RegisterObserver(&observer);
  channel->OnTransportReady(true);
  provider_.blocked = true;
  ASSERT_TRUE(channel->Send(DataBuffer("queued")));
  // Closing with data still queued must not reset the stream, or "queued" would be lost. The
  // removal is expected only after the drain.
  channel->Close();
  EXPECT_EQ(DataChannelInterface::kClosing, channel->state());
  EXPECT_TRUE(provider_.removed.empty());  // Still holding data.
  provider_.blocked = false;
  channel->OnTransportReady(true);
  ASSERT_EQ(1u, provider_.sent.size());
  EXPECT_EQ(std::vector<int>{6}, provider_.removed);
  channel->OnClosingProcedureComplete(7);  // Not ours.
  EXPECT_EQ(DataChannelInterface::kClosing, channel->state());
  channel->OnClosingProcedureComplete(6);
  // The initial kConnecting is missing because no change led to it. Each later state appears once,
  // so a repeated notification would fail here.
  EXPECT_EQ((std::vector<DataChannelInterface::DataState>{DataChannelInterface::kOpen, DataChannelInterface::kClosing,
                                                          DataChannelInterface::kClosed}),
            observer.states);
}

TEST_F(SctpDataChannelTest, FailingTransportClosesTheChannel) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 8;
  auto channel = Make(init, -1);
  channel->OnTransportReady(true);
  // A block makes the channel queue, but an error ends it at once, without waiting in kClosing.
  provider_.fail = true;
  EXPECT_FALSE(channel->Send(DataBuffer("x")));
  EXPECT_EQ(DataChannelInterface::kClosed, channel->state());
}

TEST(SctpSidAllocatorTest, ParityFollowsTheDtlsRole) {
  SctpSidAllocator allocator;
  int sid = -1;
  ASSERT_TRUE(allocator.ReserveSid(0));
  // The DTLS client takes even ids and the server odd ones, so both ends can allocate without
  // agreeing first. With 0 reserved the client gets 2, while the server still starts at 1.
  ASSERT_TRUE(allocator.AllocateSid(rtc::SSL_CLIENT, &sid));
  EXPECT_EQ(2, sid);
  ASSERT_TRUE(allocator.AllocateSid(rtc::SSL_SERVER, &sid));
  EXPECT_EQ(1, sid);
  EXPECT_FALSE(allocator.ReserveSid(1));
  EXPECT_FALSE(allocator.ReserveSid(cricket::kMaxSctpSid + 1));
  EXPECT_FALSE(allocator.ReserveSid(-1));
  allocator.ReleaseSid(1);
  ASSERT_TRUE(allocator.AllocateSid(rtc::SSL_SERVER, &sid));
  EXPECT_EQ(1, sid);
  // Exhaust the odd ids.
  SctpSidAllocator full;
  int count = 0;
  while (full.AllocateSid(rtc::SSL_SERVER, &sid))
    ++count;
  EXPECT_EQ(cricket::kMaxSctpStreams / 2, count);
  // Using up the odd ids leaves the even ones free, so the other role can still allocate.
  EXPECT_TRUE(full.AllocateSid(rtc::SSL_CLIENT, &sid));
}

}  // namespace
}  // namespace webrtc
