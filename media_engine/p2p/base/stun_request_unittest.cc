/*
 * Checks the request and manager against a fake clock, so that the whole retransmission schedule
 * runs without waiting. A test hands a request to the manager, lets the thread run the posted
 * send, and reads the send times and last packet that OnSend recorded. What happened to the
 * request itself is written to an Outcome held by the test, because the request is usually deleted
 * by the time it is checked. That Outcome must outlive its request, whose destructor still writes
 * to it.
 */
#include "p2p/base/stun_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace cricket {
namespace {

struct Outcome {
  int responses = 0;
  int errors = 0;
  int timeouts = 0;
  // Stays -1 until a time-out is seen, since 0 is a possible clock value.
  int64_t timeout_at = -1;
  bool deleted = false;
};

class RecordingRequest : public StunRequest {
 public:
  RecordingRequest(Outcome* out, int type = STUN_BINDING_REQUEST) : out_(out), type_(type) {}
  ~RecordingRequest() override { out_->deleted = true; }

 protected:
  // Giving the message a type here is what lets the manager select and match the request by type.
  void Prepare(StunMessage* msg) override { msg->SetType(type_); }
  void OnResponse(StunMessage*) override { ++out_->responses; }
  void OnErrorResponse(StunMessage*) override { ++out_->errors; }
  void OnTimeout() override {
    ++out_->timeouts;
    out_->timeout_at = rtc::TimeMillis();
  }

 private:
  Outcome* out_;
  int type_;
};

class StunRequestTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  StunRequestTest() : manager_(&thread_) {
    manager_.SignalSendPacket.connect(this, &StunRequestTest::OnSend);
  }

  void OnSend(const void* data, size_t size, StunRequest* req) {
    sent_at_.push_back(rtc::TimeMillis());
    last_packet_.assign(static_cast<const char*>(data), size);
    // Borrowed: valid only while the manager still holds the request.
    last_request_ = req;
    // Deletes the request in the middle of its own send, the case OnMessage has to survive.
    if (clear_on_send_) manager_.Clear();
  }

  RecordingRequest* Make(Outcome* out, int type = STUN_BINDING_REQUEST) {
    auto* r = new RecordingRequest(out, type);
    // Done after construction, because a call from the base constructor would not reach this
    // class's Prepare.
    r->Construct();
    return r;
  }

  std::string Response(const StunRequest* req, int type) {
    StunMessage res;
    res.SetType(type);
    // The id always matches, so the message type alone decides whether the response is accepted.
    res.SetTransactionID(req->id());
    res.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                               rtc::SocketAddress("127.0.0.1", 4000)));
    rtc::ByteBufferWriter buf;
    res.Write(&buf);
    return std::string(buf.Data(), buf.Length());
  }

  // Steps through fake time so each retransmission is scheduled from the moment it was sent. All the times
  // in these tests are multiples of the step.
  void AdvanceTo(int64_t ms) {
    while (rtc::TimeMillis() < ms) clock_.AdvanceTimeMs(std::min<int64_t>(kStepMs, ms - rtc::TimeMillis()));
  }
  static constexpr int64_t kStepMs = 10;

  // Members are destroyed in reverse order: the manager goes before the thread on which it clears
  // its messages, and the clock goes last.
  rtc::ScopedFakeClock clock_;
  rtc::AutoThread thread_;
  StunRequestManager manager_;
  std::vector<int64_t> sent_at_;
  std::string last_packet_;
  StunRequest* last_request_ = nullptr;
  bool clear_on_send_ = false;
};

TEST_F(StunRequestTest, RetransmitsOnBackoffScheduleThenTimesOut) {
  clock_.SetTimeMs(1000);
  Outcome out;
  manager_.Send(Make(&out));
  // Send only posts the request; this runs the first transmission at 1000 ms.
  thread_.ProcessMessages(0);
  // Stops at 40749 ms, one millisecond before the time-out is due.
  AdvanceTo(1000 + STUN_TOTAL_TIMEOUT - 1);
  EXPECT_EQ(0, out.timeouts);
  // The gaps are 250, 500, 1000, 2000 and 4000 ms, then 8000 ms three times.
  EXPECT_EQ((std::vector<int64_t>{1000, 1250, 1750, 2750, 4750, 8750, 16750, 24750, 32750}), sent_at_);
  AdvanceTo(1000 + STUN_TOTAL_TIMEOUT);
  EXPECT_EQ(1, out.timeouts);
  EXPECT_EQ(1000 + STUN_TOTAL_TIMEOUT, out.timeout_at);
  EXPECT_TRUE(out.deleted);
  EXPECT_TRUE(manager_.empty());
  // The turn that times out sends nothing, so the count stays at nine.
  EXPECT_EQ(9u, sent_at_.size());
}

TEST_F(StunRequestTest, ResponsesEndTheTransaction) {
  struct Case {
    const char* name;
    int response_type;
    bool matched;
    int responses, errors;
  } cases[] = {
      {"success", STUN_BINDING_RESPONSE, true, 1, 0},
      {"error", STUN_BINDING_ERROR_RESPONSE, true, 0, 1},
      {"indication with the id", STUN_BINDING_INDICATION, false, 0, 0},
      {"request with the id", STUN_BINDING_REQUEST, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_at_.clear();
    Outcome out;
    manager_.Send(Make(&out));
    thread_.ProcessMessages(0);
    ASSERT_EQ(1u, sent_at_.size());
    std::string res = Response(last_request_, c.response_type);
    EXPECT_EQ(c.matched, manager_.CheckResponse(res.data(), res.size()));
    EXPECT_EQ(c.responses, out.responses);
    EXPECT_EQ(c.errors, out.errors);
    EXPECT_EQ(c.matched, out.deleted);
    EXPECT_EQ(c.matched, manager_.empty());
    // An unanswered request sends at 0, 250 and 750 ms of this second; the next send would come at
    // 1750 ms.
    AdvanceTo(rtc::TimeMillis() + 1000);
    EXPECT_EQ(c.matched ? 1u : 3u, sent_at_.size()) << "retransmissions go on only while unanswered";
    // An unmatched request would otherwise outlive this round's Outcome and write to it when
    // deleted.
    manager_.Clear();
  }
}

TEST_F(StunRequestTest, UnknownIdsAndGarbageAreNotMatched) {
  Outcome out;
  manager_.Send(Make(&out));
  thread_.ProcessMessages(0);
  StunMessage other;
  other.SetType(STUN_BINDING_RESPONSE);
  // Twelve characters, the normal id length, so the lookup fails on the value and not on the size.
  other.SetTransactionID("zzzzzzzzzzzz");
  EXPECT_FALSE(manager_.CheckResponse(&other));
  std::string res = Response(last_request_, STUN_BINDING_RESPONSE);
  // Four bytes short, the packet no longer has the length its header gives.
  EXPECT_FALSE(manager_.CheckResponse(res.data(), res.size() - 4));
  std::string broken = res;
  // The header takes 20 bytes and the attribute type two, so this is the high byte of the length:
  // 8 becomes 0x4008, or 16392.
  broken[22] = 0x40;  // attribute length past the end
  EXPECT_FALSE(manager_.CheckResponse(broken.data(), broken.size()));
  EXPECT_FALSE(manager_.empty());
  // The rejected packets left the request waiting, so the intact response still finds it.
  EXPECT_TRUE(manager_.CheckResponse(res.data(), res.size()));
  EXPECT_TRUE(out.deleted);
}

TEST_F(StunRequestTest, FlushSendsWaitingRequestsOfTheTypeNow) {
  Outcome a, b;
  manager_.SendDelayed(Make(&a, STUN_BINDING_REQUEST), 5000);
  // A different type, to show that a flush by type leaves this request alone.
  manager_.SendDelayed(Make(&b, 0x0003), 5000);
  EXPECT_TRUE(manager_.HasRequest(STUN_BINDING_REQUEST));
  EXPECT_TRUE(manager_.HasRequest(0x0003));
  EXPECT_FALSE(manager_.HasRequest(0x0004));
  // Flush sends inside the call, so the thread needs no run before the check.
  manager_.Flush(STUN_BINDING_REQUEST);
  ASSERT_EQ(1u, sent_at_.size());
  EXPECT_EQ(STUN_BINDING_REQUEST, last_request_->type());
  // The flushed one retransmits from its new start; the other keeps its delay.
  AdvanceTo(250);
  EXPECT_EQ(2u, sent_at_.size());
  AdvanceTo(5000);
  EXPECT_EQ(6u, sent_at_.size()) << "0, 250, 750, 1750 and 3750 ms, and the other at 5000 ms";
  EXPECT_EQ(0x0003, last_request_->type());
  manager_.Flush(kAllRequests);
  // Both requests are still waiting, so each adds one send to the six.
  EXPECT_EQ(8u, sent_at_.size());
  manager_.Clear();  // before the outcomes go
}

TEST_F(StunRequestTest, ClearDeletesWithoutHandlersEvenFromTheSendSignal) {
  Outcome out;
  manager_.Send(Make(&out));
  // Set in time, because the first send is still only posted.
  clear_on_send_ = true;
  thread_.ProcessMessages(0);
  EXPECT_TRUE(out.deleted);
  EXPECT_EQ(0, out.timeouts + out.responses + out.errors);
  clear_on_send_ = false;
  // Runs well past the whole schedule: a turn left in the queue would reach the deleted request or
  // add a second send.
  AdvanceTo(STUN_TOTAL_TIMEOUT * 2);
  EXPECT_EQ(1u, sent_at_.size());
}

TEST_F(StunRequestTest, DeletingTheManagerDeletesItsRequests) {
  Outcome out;
  {
    StunRequestManager local(&thread_);
    // The send is still queued when the manager goes out of scope.
    local.Send(Make(&out));
  }
  EXPECT_TRUE(out.deleted);
  // Lets the thread run, which would call into the deleted request if its posted message had not
  // been removed.
  AdvanceTo(1000);
}

}  // namespace
}  // namespace cricket
