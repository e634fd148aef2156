#include "pc/channel.h"

#include "gtest/gtest.h"

namespace cricket {
namespace {

using webrtc::RtpTransceiverDirection;

TEST(ChannelDirectionsTest, SendAndReceiveFollowBothSides) {
  constexpr auto kSendRecv = RtpTransceiverDirection::kSendRecv;
  constexpr auto kSendOnly = RtpTransceiverDirection::kSendOnly;
  constexpr auto kRecvOnly = RtpTransceiverDirection::kRecvOnly;
  constexpr auto kInactive = RtpTransceiverDirection::kInactive;
  const struct {
    RtpTransceiverDirection local;
    RtpTransceiverDirection remote;
    bool send;
    bool receive;
  } cases[] = {
      {kSendRecv, kSendRecv, true, true},  {kSendRecv, kRecvOnly, true, false}, {kSendRecv, kSendOnly, false, true},
      {kSendOnly, kRecvOnly, true, false}, {kSendOnly, kSendRecv, true, false}, {kRecvOnly, kSendOnly, false, true},
      {kRecvOnly, kSendRecv, false, true}, {kSendRecv, kInactive, false, false}, {kInactive, kSendRecv, false, false},
      {kSendOnly, kSendOnly, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(webrtc::RtpTransceiverDirectionToString(c.local) + std::string(" / ") +
                 webrtc::RtpTransceiverDirectionToString(c.remote));
    const ChannelDirections d = DirectionsFor(c.local, c.remote);
    EXPECT_EQ(d.send, c.send);
    EXPECT_EQ(d.receive, c.receive);
  }
}

}  // namespace
}  // namespace cricket
