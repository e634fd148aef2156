/*
 * Checks when a transceiver asks for negotiation, how a receiver follows the remote stream ids and
 * how the first packet is announced. The objects are built directly, with a counter in place of
 * the owner's negotiation callback.
 */
#include "pc/rtp_transceiver.h"

#include "gtest/gtest.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"

namespace webrtc {
namespace {

// `last` starts as the data type, so finding video there proves that a call delivered it.
class FirstPacketObserver : public RtpReceiverObserverInterface {
 public:
  void OnFirstPacketReceived(cricket::MediaType type) override {
    ++calls;
    last = type;
  }
  int calls = 0;
  cricket::MediaType last = cricket::MEDIA_TYPE_DATA;
};

TEST(RtpTransceiverTest, DirectionChangesAskForNegotiation) {
  int needed = 0;
  auto t = RtpTransceiver::Create(cricket::MEDIA_TYPE_VIDEO,
                                  RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "s", nullptr, {}, {}),
                                  RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r"),
                                  RtpTransceiverDirection::kSendRecv, [&] { ++needed; });
  // The direction it was created with, so the counter stays at 0; the real change below takes it
  // to 1.
  EXPECT_TRUE(t->SetDirectionWithError(RtpTransceiverDirection::kSendRecv).ok());
  EXPECT_EQ(0, needed);
  EXPECT_TRUE(t->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly).ok());
  EXPECT_EQ(1, needed);
  EXPECT_EQ(RTCErrorType::INVALID_PARAMETER, t->SetDirectionWithError(RtpTransceiverDirection::kStopped).type());
  EXPECT_EQ(RtpTransceiverDirection::kRecvOnly, t->direction());

  // Gives Stop() something to clear; without this the current direction would be empty anyway.
  t->set_current_direction(RtpTransceiverDirection::kRecvOnly);
  t->Stop();
  EXPECT_EQ(2, needed);
  EXPECT_TRUE(t->stopped());
  EXPECT_FALSE(t->current_direction());
  EXPECT_EQ(MediaStreamTrackInterface::kEnded, t->receiver()->track()->state());
  EXPECT_EQ(RTCErrorType::INVALID_STATE, t->SetDirectionWithError(RtpTransceiverDirection::kSendOnly).type());
  // A second stop must leave the counter at 2.
  t->Stop();
  EXPECT_EQ(2, needed);
}

TEST(RtpReceiverTest, StreamsFollowTheRemoteDescription) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_AUDIO, "track-1");
  EXPECT_EQ("audio", receiver->track()->kind());
  EXPECT_EQ("track-1", receiver->track()->id());
  // The repeated "a" is dropped and the order of first appearance kept.
  receiver->SetStreams({"a", "b", "a"});
  ASSERT_EQ((std::vector<std::string>{"a", "b"}), receiver->stream_ids());
  // Stream "b" at index 1. After the list shrinks it must be the same object at index 0, not a new
  // stream with the same id.
  auto kept = receiver->streams()[1];
  EXPECT_EQ(1u, kept->GetAudioTracks().size());
  receiver->SetStreams({"b"});
  EXPECT_EQ(kept.get(), receiver->streams()[0].get());
  // Refused even though the parameters are unchanged.
  EXPECT_FALSE(receiver->SetParameters(receiver->GetParameters()));
}

TEST(RtpReceiverTest, FirstPacketIsToldOnceAndToLateObservers) {
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "v");
  FirstPacketObserver early;
  receiver->SetObserver(&early);
  receiver->NotifyFirstPacketReceived();
  receiver->NotifyFirstPacketReceived();
  EXPECT_EQ(1, early.calls);
  EXPECT_EQ(cricket::MEDIA_TYPE_VIDEO, early.last);
  FirstPacketObserver late;
  // Registered after the packet came in, so it must be told during SetObserver itself.
  receiver->SetObserver(&late);
  EXPECT_EQ(1, late.calls);
  // `late` is destroyed before `receiver`, which must not keep a pointer to it.
  receiver->SetObserver(nullptr);
}

}  // namespace
}  // namespace webrtc
