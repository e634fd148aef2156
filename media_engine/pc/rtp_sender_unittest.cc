/*
 * Tests RtpSender on its own, with no peer connection or media channel: which parameter edits it
 * accepts, which tracks it takes, what its handlers hear and how long it holds a frame
 * transformer. Most cases build the three-layer sender, assign ssrcs with SetNegotiated, then go
 * through GetParameters, an edit and SetParameters. That order matters, because a set is accepted
 * only with the transaction of the latest get, and only once. The last test also covers the
 * matching transformer setter of RtpReceiver.
 */
#include "pc/rtp_sender.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/audio_track.h"
#include "pc/rtp_receiver.h"
#include "rtc_base/ref_counted_object.h"
#include "pc/video_track.h"

namespace webrtc {
namespace {

// Only the rid is set. Everything else keeps its default, so an edit made by a test is the only
// difference from a fresh encoding.
RtpEncodingParameters Layer(const std::string& rid) {
  RtpEncodingParameters e;
  e.rid = rid;
  return e;
}

// The order of the layers fixes the indices used below: encodings[0] is "q" and encodings[2] is
// "f". SetNegotiated hands out its ssrcs by the same positions.
rtc::scoped_refptr<RtpSender> SimulcastSender() {
  return RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v", VideoTrack::Create("v", nullptr), {"s"},
                           {Layer("q"), Layer("h"), Layer("f")});
}

// One row of the table: `change` edits the first encoding in place, and `expected` is the error
// type SetParameters must then return, with NONE for an accepted edit.
struct EncodingCase {
  const char* name;
  std::function<void(RtpEncodingParameters*)> change;
  RTCErrorType expected;
};

class SenderParametersTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SenderParametersTest, ChangeOfFirstEncoding) {
  auto sender = SimulcastSender();
  // Negotiating first gives the encodings their ssrcs, so the "ssrc" and "rtx_ssrc" rows alter an
  // assigned value instead of filling an empty one. Lists match by position: the third layer gets
  // 66 as its rtx ssrc, which the next line checks.
  sender->SetNegotiated("0", {11, 22, 33}, "cname", {44, 55, 66});
  EXPECT_EQ(sender->GetParameters().encodings[2].rtx, RtpRtxParameters{66});
  RtpParameters p = sender->GetParameters();
  GetParam().change(&p.encodings[0]);
  RTCError error = sender->SetParameters(p);
  EXPECT_EQ(GetParam().expected, error.type()) << error.message();
  if (error.ok()) {
    // Compares the whole struct, so the edited field must be stored and no other field may change
    // along with it.
    EXPECT_EQ(p.encodings[0], sender->GetParameters().encodings[0]);
  } else {
    // A refusal must carry a message. The bitrate is then compared with the default because rows
    // such as "min_above_max" set it: finding 500000 there would mean a refused edit was partly
    // stored.
    EXPECT_STRNE("", error.message());
    // A refused change leaves the sender as it was.
    EXPECT_EQ(RtpEncodingParameters().max_bitrate_bps, sender->GetParameters().encodings[0].max_bitrate_bps);
  }
}

// Limits are tested from both sides: 1 and 4 temporal layers pass while 0 and 5 fail, and a scale
// of 1.0 passes while 0.5 fails. Values out of range give INVALID_RANGE; changing the identity of
// an encoding (ssrc, rid, rtx) gives INVALID_MODIFICATION. A new row needs a unique name made of
// letters, digits and underscores, since it becomes part of the test name.
const EncodingCase kEncodingCases[] = {
    {"inactive", [](RtpEncodingParameters* e) { e->active = false; }, RTCErrorType::NONE},
    {"bitrates", [](RtpEncodingParameters* e) { e->min_bitrate_bps = 100000, e->max_bitrate_bps = 500000; },
     RTCErrorType::NONE},
    {"equal_bitrates", [](RtpEncodingParameters* e) { e->min_bitrate_bps = e->max_bitrate_bps = 300000; },
     RTCErrorType::NONE},
    {"min_above_max", [](RtpEncodingParameters* e) { e->min_bitrate_bps = 600000, e->max_bitrate_bps = 500000; },
     RTCErrorType::INVALID_RANGE},
    {"negative_max", [](RtpEncodingParameters* e) { e->max_bitrate_bps = -1; }, RTCErrorType::INVALID_RANGE},
    {"framerate_zero", [](RtpEncodingParameters* e) { e->max_framerate = 0.0; }, RTCErrorType::NONE},
    {"framerate_negative", [](RtpEncodingParameters* e) { e->max_framerate = -1.0; }, RTCErrorType::INVALID_RANGE},
    {"scale_one", [](RtpEncodingParameters* e) { e->scale_resolution_down_by = 1.0; }, RTCErrorType::NONE},
    {"scale_below_one", [](RtpEncodingParameters* e) { e->scale_resolution_down_by = 0.5; },
     RTCErrorType::INVALID_RANGE},
    {"temporal_1", [](RtpEncodingParameters* e) { e->num_temporal_layers = 1; }, RTCErrorType::NONE},
    {"temporal_4", [](RtpEncodingParameters* e) { e->num_temporal_layers = 4; }, RTCErrorType::NONE},
    {"temporal_0", [](RtpEncodingParameters* e) { e->num_temporal_layers = 0; }, RTCErrorType::INVALID_RANGE},
    {"temporal_5", [](RtpEncodingParameters* e) { e->num_temporal_layers = 5; }, RTCErrorType::INVALID_RANGE},
    {"ssrc", [](RtpEncodingParameters* e) { e->ssrc = 99; }, RTCErrorType::INVALID_MODIFICATION},
    {"rid", [](RtpEncodingParameters* e) { e->rid = "x"; }, RTCErrorType::INVALID_MODIFICATION},
    {"rtx_ssrc", [](RtpEncodingParameters* e) { e->rtx = RtpRtxParameters{98}; }, RTCErrorType::INVALID_MODIFICATION},
    {"priority_zero", [](RtpEncodingParameters* e) { e->bitrate_priority = 0; }, RTCErrorType::INVALID_RANGE},
};

INSTANTIATE_TEST_SUITE_P(Encodings, SenderParametersTest, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtpSenderTest, EncodingCountIsFixedOnceNegotiated) {
  auto sender = SimulcastSender();
  RtpParameters before = sender->GetParameters();
  before.encodings.pop_back();
  // Before the negotiation the layers may still change.
  EXPECT_TRUE(sender->SetParameters(before).ok());

  // Two ssrcs for the two layers left after "f" was dropped above.
  sender->SetNegotiated("0", {11, 22}, "cname");
  RtpParameters p = sender->GetParameters();
  // Must be an ASSERT, since encodings[1] is read below.
  ASSERT_EQ(2u, p.encodings.size());
  EXPECT_EQ(11u, sender->ssrc());
  EXPECT_EQ(22u, *p.encodings[1].ssrc);
  EXPECT_EQ("0", p.mid);
  // `p` comes from a fresh get, so the refusal is due to the count going from 2 to 3 and not to an
  // old transaction.
  p.encodings.push_back(Layer("f"));
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, sender->SetParameters(p).type());
}

TEST(RtpSenderTest, TransactionMustBeTheLastOneHandedOut) {
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {}, {});
  // Never came from GetParameters, so no transaction is open at all. That is INVALID_STATE, unlike
  // the outdated transaction below, which is INVALID_MODIFICATION.
  RtpParameters never;
  EXPECT_EQ(RTCErrorType::INVALID_STATE, sender->SetParameters(never).type());

  RtpParameters first = sender->GetParameters();
  // The second get replaces the transaction of the first. Refusing `first` must not use up the
  // open transaction, or `second` would fail afterwards.
  RtpParameters second = sender->GetParameters();
  EXPECT_NE(first.transaction_id, second.transaction_id);
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, sender->SetParameters(first).type());
  EXPECT_TRUE(sender->SetParameters(second).ok());
  // Used once.
  EXPECT_FALSE(sender->SetParameters(second).ok());

  // The transaction is current here, so it is the edited mid that gets refused.
  RtpParameters p = sender->GetParameters();
  p.mid = "changed";
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, sender->SetParameters(p).type());

  // Fetched before Stop(), so the parameters themselves are up to date and only the stopped sender
  // can cause the error.
  RtpParameters last = sender->GetParameters();
  sender->Stop();
  EXPECT_EQ(RTCErrorType::INVALID_STATE, sender->SetParameters(last).type());
}

TEST(RtpSenderTest, TrackKindMustMatch) {
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", nullptr, {}, {});
  auto video = VideoTrack::Create("v", nullptr);
  auto audio = AudioTrack::Create("a", nullptr);
  EXPECT_FALSE(sender->SetTrack(video.get()));
  EXPECT_TRUE(sender->SetTrack(audio.get()));
  EXPECT_EQ(audio.get(), sender->track().get());
  // Null is accepted whatever the sender's kind and leaves it without a track. After Stop() even a
  // track of the right kind is refused.
  EXPECT_TRUE(sender->SetTrack(nullptr));
  sender->Stop();
  EXPECT_FALSE(sender->SetTrack(audio.get()));
}

// The media channel hears what it must send: the track, and again when it is disabled or enabled (a
// disabled microphone must go silent); a replaced track is no longer heard.
TEST(RtpSenderTest, TrackHandlerHearsTheEnabledFlagOfTheCurrentTrackOnly) {
  auto first = AudioTrack::Create("a1", nullptr);
  auto second = AudioTrack::Create("a2", nullptr);
  auto sender = RtpSender::Create(cricket::MEDIA_TYPE_AUDIO, "a", first, {}, {});
  std::vector<std::string> heard;
  // Installing the handler calls it at once with the current track, which gives the first entry,
  // "a1 on".
  sender->SetTrackHandler([&](MediaStreamTrackInterface* track) {
    heard.push_back(track ? track->id() + (track->enabled() ? " on" : " off") : "none");
  });
  first->set_enabled(false);
  first->set_enabled(true);
  ASSERT_TRUE(sender->SetTrack(second.get()));
  first->set_enabled(false);  // no longer the sender's track
  second->set_enabled(false);
  ASSERT_TRUE(sender->SetTrack(nullptr));
  // The sender has no track by now, so this must add nothing after "none".
  second->set_enabled(true);
  EXPECT_EQ(heard, (std::vector<std::string>{"a1 on", "a1 off", "a1 on", "a2 on", "a2 off", "none"}));
}

// The media channel applies what the application changed: the parameters at once, then each change that was
// accepted, and nothing of a refused one.
TEST(RtpSenderTest, ParametersHandlerHearsAcceptedChangesOnly) {
  auto sender = SimulcastSender();
  sender->SetNegotiated("0", {11, 22, 33}, "cname");
  std::vector<std::vector<bool>> heard;
  // Hears the current parameters on installation, hence the first {true, true, true}. The
  // transaction id must be empty, as it belongs only to an application's get and set.
  sender->SetParametersHandler([&](const RtpParameters& p) {
    std::vector<bool> active;
    for (const auto& e : p.encodings) active.push_back(e.active);
    heard.push_back(active);
    EXPECT_TRUE(p.transaction_id.empty());
  });
  RtpParameters off = sender->GetParameters();
  off.encodings[2].active = false;
  ASSERT_TRUE(sender->SetParameters(off).ok());
  RtpParameters refused = sender->GetParameters();
  refused.encodings[0].active = false;
  // One bad encoding refuses the whole set. The valid edit of encodings[0] must be dropped with
  // it, which the third entry shows by still starting with true.
  refused.encodings[1].max_bitrate_bps = -5;
  EXPECT_FALSE(sender->SetParameters(refused).ok());
  RtpParameters preference = sender->GetParameters();
  // Leaves the active flags alone, so this accepted change is heard as a second {true, true,
  // false}.
  preference.degradation_preference = DegradationPreference::MAINTAIN_RESOLUTION;
  ASSERT_TRUE(sender->SetParameters(preference).ok());
  EXPECT_EQ(sender->CurrentParameters().degradation_preference, DegradationPreference::MAINTAIN_RESOLUTION);
  // A null handler ends the reports, so the change below is applied but `heard` stays at three
  // entries.
  sender->SetParametersHandler(nullptr);
  RtpParameters unheard = sender->GetParameters();
  unheard.encodings[2].active = true;
  ASSERT_TRUE(sender->SetParameters(unheard).ok());
  EXPECT_EQ(heard, (std::vector<std::vector<bool>>{{true, true, true}, {true, true, false}, {true, true, false}}));
}

TEST(RtpSenderTest, ValidateEncodingsNeedsDistinctRids) {
  EXPECT_FALSE(RtpSender::ValidateEncodings({}).ok());
  // A rid must fit the one-byte header extension that carries it, in the characters of the SDP grammar.
  EXPECT_TRUE(RtpSender::ValidateEncodings({Layer("r0"), Layer("a-B_9"), Layer("sixteen-chars-id")}).ok());
  // 17 characters, one more than the longest rid accepted above.
  EXPECT_FALSE(RtpSender::ValidateEncodings({Layer("r0"), Layer("seventeen-chars-x")}).ok());
  EXPECT_FALSE(RtpSender::ValidateEncodings({Layer("r0"), Layer("r 1")}).ok());
  EXPECT_FALSE(RtpSender::ValidateEncodings({Layer("r0"), Layer("r;1")}).ok());
  // A single encoding may go without a rid. Among several, an empty one is refused, as shown
  // below.
  EXPECT_TRUE(RtpSender::ValidateEncodings({RtpEncodingParameters()}).ok());
  EXPECT_FALSE(RtpSender::ValidateEncodings({Layer("a"), Layer("a")}).ok());
  EXPECT_FALSE(RtpSender::ValidateEncodings({Layer("a"), Layer("")}).ok());
  EXPECT_TRUE(RtpSender::ValidateEncodings({Layer("a"), Layer("b")}).ok());
}

// Ignores its frames; the test only looks at who holds a reference to it.
class NullTransformer : public FrameTransformerInterface {
 public:
  void TransformFrame(std::unique_ptr<video_coding::EncodedFrame>, uint32_t) override {}
};

TEST(FrameTransformerSetters, SenderAndReceiverKeepTheTransformerUntilReplaced) {
  rtc::scoped_refptr<rtc::RefCountedObject<NullTransformer>> transformer =
      new rtc::RefCountedObject<NullTransformer>();
  auto sender = SimulcastSender();
  auto receiver = RtpReceiver::Create(cricket::MEDIA_TYPE_VIDEO, "r");
  // Setting through the interface pointers and reading from the concrete objects shows that the
  // interface calls reach the real setters.
  RtpSenderInterface* sender_interface = sender.get();
  RtpReceiverInterface* receiver_interface = receiver.get();

  sender_interface->SetEncoderToPacketizerFrameTransformer(transformer);
  receiver_interface->SetDepacketizerToDecoderFrameTransformer(transformer);
  EXPECT_EQ(sender->encoder_to_packetizer_frame_transformer().get(), transformer.get());
  EXPECT_EQ(receiver->depacketizer_to_decoder_frame_transformer().get(), transformer.get());
  // The sender and receiver hold references besides the local one. Clearing only one of them would
  // not bring HasOneRef() back below.
  EXPECT_FALSE(transformer->HasOneRef());

  sender_interface->SetEncoderToPacketizerFrameTransformer(nullptr);
  receiver_interface->SetDepacketizerToDecoderFrameTransformer(nullptr);
  EXPECT_EQ(sender->encoder_to_packetizer_frame_transformer().get(), nullptr);
  EXPECT_TRUE(transformer->HasOneRef());

  // The sender's end releases what it holds.
  sender_interface->SetEncoderToPacketizerFrameTransformer(transformer);
  // Drops the only reference to the sender and so destroys it; `sender_interface` must not be used
  // after this.
  sender = nullptr;
  EXPECT_TRUE(transformer->HasOneRef());
}

}  // namespace
}  // namespace webrtc
