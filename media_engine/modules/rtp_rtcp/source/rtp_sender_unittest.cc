/*
 * Drives an RTPSender and its RtpSenderEgress with a simulated clock and checks the bytes a
 * capturing transport receives. The shared fixture joins both to one packet history, so a packet
 * goes from the sender through the egress to the transport, and a NACK later finds it in that
 * history. Without a pacer this happens inside the sending call, and the results can be read at
 * once; the paced fixture holds packets until the test passes them to the egress. Other fixtures
 * rebuild the pair with the PTP and layer extensions, or add an FEC SSRC. Tests index the captured
 * lists by send order, so it matters which of them they clear between steps.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <memory>
#include <string>
#include <vector>

#include "api/transport/network_types.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/source/rtp_sender_egress.h"
#include "modules/rtp_rtcp/source/rqfec_sender.h"
#include "modules/rtp_rtcp/source/rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/test/rtcp_packet_parser.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/traffic_statistics.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace rtp_sender_unittest {
namespace {

using ::testing::ElementsAre;

// The SSRCs and payload types differ between media and RTX, so one parsed header is enough to tell
// which stream a packet left on.
constexpr uint32_t kSsrc = 0x1000;
constexpr uint32_t kRtxSsrc = 0x2000;
constexpr int kPayloadType = 96;
constexpr int kRtxPayloadType = 97;
// Extension ids are registered twice, with the sender that writes them and with the map that
// parses the output. The two must agree, or the parser would not find what was written.
constexpr int kTransportSeqId = 3;
constexpr int kAbsSendTimeId = 4;

// Keeps the packet reports in arrival order: added[0] is the first packet sent, added[1] the next.
// No test clears it, so the indexes go on counting after transport_.rtp is cleared.
class RecordingFeedbackObserver : public TransportFeedbackObserver {
 public:
  void OnAddPacket(const RtpPacketSendInfo& info) override { added.push_back(info); }
  void OnTransportFeedback(const rtcp::TransportFeedback&) override {}
  std::vector<RtpPacketSendInfo> added;
};

// Hands out 500, 501 and so on. The start is far from the RTP sequence numbers, which begin at
// 100, so a mix-up of the two numberings shows in the expectations.
class CountingAllocator : public TransportSequenceNumberAllocator {
 public:
  uint16_t AllocateSequenceNumber() override { return next++; }
  uint16_t next = 500;
};

// Takes ownership of the packets and never releases them by itself. A test decides when one is
// sent by handing it to the egress.
class QueueingPacer : public RtpPacketSender {
 public:
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override {
    for (auto& p : packets) queued.push_back(std::move(p));
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> queued;
};

// Tests read results from the fakes and from history_, and may replace egress_ and sender_ with a
// pair built from a changed config_.
class RtpSenderTest : public ::testing::Test {
 protected:
  // A null pacer is passed to the sender unless paced is set, and the packets then go straight to
  // the egress.
  explicit RtpSenderTest(bool paced = false, std::optional<uint32_t> fec_ssrc = std::nullopt)
      : clock_(123456000), limiter_(&clock_, 1000), history_(&clock_, true) {
    // The egress keeps its SSRCs and collaborators in const members, so the configuration has to
    // be filled in before the egress is built. A later change to config_ needs a new egress.
    config_.fec_send_ssrc = fec_ssrc;
    config_.clock = &clock_;
    config_.outgoing_transport = &transport_;
    config_.local_media_ssrc = kSsrc;
    config_.rtx_send_ssrc = kRtxSsrc;
    config_.transport_feedback_callback = &feedback_;
    config_.transport_sequence_number_allocator = &allocator_;
    config_.retransmission_rate_limiter = &limiter_;
    // Packets have to be kept for a NACK or payload padding to find them again; up to 100 are
    // asked for here.
    history_.SetStorePacketsStatus(RtpPacketHistory::StorageMode::kStoreAndCull, 100);
    egress_ = std::make_unique<RtpSenderEgress>(config_, &history_);
    sender_ = std::make_unique<RTPSender>(config_, &history_, paced ? &pacer_ : nullptr, egress_.get());
    // A fixed start makes sequence numbers predictable: the first packet is 100, the next 101. The
    // video split test counts on it.
    sender_->SetSequenceNumber(100);
    // Ties RTX payload type 97 to media type 96, so a resent packet of type 96 leaves as 97.
    sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
    sender_->SetRtxStatus(kRtxRetransmitted | kRtxRedundantPayloads);
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(TransportSequenceNumber::kUri, kTransportSeqId));
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(AbsoluteSendTime::kUri, kAbsSendTimeId));
    // The parser's half of the registration; Parse() reads through this map.
    extensions_.Register<TransportSequenceNumber>(kTransportSeqId);
    extensions_.Register<AbsoluteSendTime>(kAbsSendTimeId);
  }

  // Sends one media packet of `payload_size` bytes; returns its sequence number.
  uint16_t SendMedia(size_t payload_size, uint8_t fill = 0xAB) {
    // The packet comes with the sender's SSRC already set; the payload type, timestamp and packet
    // type are left to the caller.
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->SetTimestamp(9000);
    packet->SetMarker(true);
    packet->set_capture_time_ms(clock_.TimeInMilliseconds());
    uint8_t* payload = packet->AllocatePayload(payload_size);
    memset(payload, fill, payload_size);
    // The egress refuses a packet without a type, so this has to be set before sending.
    packet->set_packet_type(RtpPacketMediaType::kVideo);
    // Marks the packet as one that may be resent, which the NACK tests depend on.
    packet->set_allow_retransmission(true);
    EXPECT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    // Read before the packet is moved into SendToNetwork(), after which the pointer is null.
    uint16_t seq = packet->SequenceNumber();
    EXPECT_TRUE(sender_->SendToNetwork(std::move(packet)));
    return seq;
  }

  // A parse failure is recorded as a test failure but does not stop the test, so the returned
  // packet may then be incomplete.
  RtpPacketReceived Parse(const std::vector<uint8_t>& bytes) {
    RtpPacketReceived packet(&extensions_);
    EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    return packet;
  }

  // Declaration order matters. The limiter and history are constructed with the clock's address,
  // and the sender and egress hold pointers to members above them. Destruction runs in reverse, so
  // the sender goes before the egress, and both go before what they point to.
  SimulatedClock clock_;
  test::CapturingTransport transport_;
  RecordingFeedbackObserver feedback_;
  CountingAllocator allocator_;
  QueueingPacer pacer_;
  RateLimiter limiter_;
  RtpPacketHistory history_;
  RtpRtcp::Configuration config_;
  std::unique_ptr<RtpSenderEgress> egress_;
  std::unique_ptr<RTPSender> sender_;
  RtpHeaderExtensionMap extensions_;
};

TEST_F(RtpSenderTest, MediaLeavesWithSendTimeExtensionsAndIsReportedToTheController) {
  uint16_t seq = SendMedia(200);
  ASSERT_EQ(transport_.rtp.size(), 1u);
  RtpPacketReceived sent = Parse(transport_.rtp[0]);
  EXPECT_EQ(sent.Ssrc(), kSsrc);
  EXPECT_EQ(sent.SequenceNumber(), seq);
  // One allocated number, 500, must appear in three places: the extension in the packet, the
  // transport options and the report to the controller. Feedback could not be matched to the
  // packet if they differed.
  EXPECT_EQ(sent.GetExtension<TransportSequenceNumber>(), 500);
  EXPECT_EQ(sent.GetExtension<AbsoluteSendTime>(), AbsoluteSendTime::MsTo24Bits(clock_.TimeInMilliseconds()));
  EXPECT_EQ(transport_.rtp_options[0].packet_id, 500);
  EXPECT_TRUE(transport_.rtp_options[0].included_in_feedback);
  EXPECT_EQ(transport_.rtp_options[0].traffic_type, rtc::TrafficStatistics::kVideoRtp);
  ASSERT_EQ(feedback_.added.size(), 1u);
  EXPECT_EQ(feedback_.added[0].transport_sequence_number, 500);
  EXPECT_EQ(feedback_.added[0].rtp_sequence_number, seq);
  // The reported length is the whole packet as captured, RTP header and extensions included, not
  // just the 200 payload bytes.
  EXPECT_EQ(feedback_.added[0].length, transport_.rtp[0].size());
  EXPECT_TRUE(history_.GetPacketState(seq));
}

TEST_F(RtpSenderTest, NackedPacketLeavesOnRtxWithItsOriginalSequenceNumberInFront) {
  uint16_t seq = SendMedia(50, 0x5A);
  // Clears the packets only. rtp_options and feedback_.added keep the media packet's entry, which
  // is why the retransmission is at index 1 in both below.
  transport_.rtp.clear();
  sender_->OnReceivedNack({seq}, 10);
  ASSERT_EQ(transport_.rtp.size(), 1u);
  RtpPacketReceived rtx = Parse(transport_.rtp[0]);
  EXPECT_EQ(rtx.Ssrc(), kRtxSsrc);
  EXPECT_EQ(rtx.PayloadType(), kRtxPayloadType);
  EXPECT_EQ(rtx.Timestamp(), 9000u);
  EXPECT_TRUE(rtx.Marker());
  // RTX puts the original sequence number in the first two payload bytes, so 50 bytes become 52
  // and the media starts at offset 2.
  ASSERT_EQ(rtx.payload_size(), 52u);
  EXPECT_EQ(ByteReader<uint16_t>::ReadBigEndian(rtx.payload().data()), seq);
  EXPECT_EQ(rtx.payload()[2], 0x5A);
  // The controller hears of it with the media sequence number it repeats.
  ASSERT_EQ(feedback_.added.size(), 2u);
  EXPECT_EQ(feedback_.added[1].ssrc, kRtxSsrc);
  EXPECT_EQ(feedback_.added[1].rtp_sequence_number, seq);
  EXPECT_EQ(feedback_.added[1].packet_type, RtpPacketMediaType::kRetransmission);
  EXPECT_EQ(transport_.rtp_options[1].traffic_type, rtc::TrafficStatistics::kVideoRtx);
  StreamDataCounters rtp_stats, rtx_stats;
  egress_->GetDataCounters(&rtp_stats, &rtx_stats);
  // The counters are kept per stream: the media packet counts as transmitted on the media side,
  // its repeat as retransmitted on the RTX side.
  EXPECT_EQ(rtp_stats.transmitted.packets, 1u);
  EXPECT_EQ(rtx_stats.retransmitted.packets, 1u);
  EXPECT_EQ(history_.GetPacketState(seq)->times_retransmitted, 1u);
}

TEST(RtpTrafficTypeTest, EachKindOfPacketOfEachSenderHasItsType) {
  using T = rtc::TrafficStatistics;
  struct Case {
    RtpPacketMediaType type;
    int audio;
    int video;
  };
  // Audio and video media keep their own type whichever sender carries them, and padding has a
  // single type. The sender's kind decides only for retransmissions and FEC.
  const Case cases[] = {{RtpPacketMediaType::kAudio, T::kAudioRtp, T::kAudioRtp},
                        {RtpPacketMediaType::kVideo, T::kVideoRtp, T::kVideoRtp},
                        {RtpPacketMediaType::kRetransmission, T::kAudioRtx, T::kVideoRtx},
                        {RtpPacketMediaType::kForwardErrorCorrection, T::kAudioFec, T::kVideoFec},
                        {RtpPacketMediaType::kPadding, T::kPadding, T::kPadding}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.audio, RtpTrafficType(true, c.type)) << static_cast<int>(c.type);
    EXPECT_EQ(c.video, RtpTrafficType(false, c.type)) << static_cast<int>(c.type);
  }
}

TEST_F(RtpSenderTest, WithoutRtxTheMediaPacketIsRepeatedAsItWas) {
  sender_->SetRtxStatus(kRtxOff);
  uint16_t seq = SendMedia(50);
  std::vector<uint8_t> original = transport_.rtp[0];
  sender_->OnReceivedNack({seq}, 10);
  ASSERT_EQ(transport_.rtp.size(), 2u);
  RtpPacketReceived repeat = Parse(transport_.rtp[1]);
  // With RTX off the repeat stays on the media SSRC under its old number, and the payload is 50
  // bytes, not 52, as no sequence number is put in front.
  EXPECT_EQ(repeat.Ssrc(), kSsrc);
  EXPECT_EQ(repeat.SequenceNumber(), seq);
  EXPECT_EQ(repeat.payload_size(), 50u);
}

TEST_F(RtpSenderTest, NackAnswersAreBoundByRoundTripAndBudget) {
  uint16_t a = SendMedia(400);
  uint16_t b = SendMedia(400);
  uint16_t c = SendMedia(400);
  transport_.rtp.clear();
  // Unknown numbers are skipped, the rest answered.
  sender_->OnReceivedNack({static_cast<uint16_t>(a - 50), a}, 100);
  // The list holds 50, which was never sent, and 100. The unknown number comes first, which shows
  // that it does not end the handling of the list.
  EXPECT_EQ(transport_.rtp.size(), 1u);
  // Again within the round trip: nothing.
  sender_->OnReceivedNack({a}, 100);
  EXPECT_EQ(transport_.rtp.size(), 1u);
  // A budget for one more packet: the second is refused and the rest of the list dropped.
  limiter_.SetMaxRate(8000);  // 1000 bytes a second: room for one more packet of about 424 bytes.
  // The repeat of a already used about 424 of the 1000 bytes. With b the total is about 848 and
  // fits; c would bring it to about 1272 and is refused.
  sender_->OnReceivedNack({b, c}, 100);
  EXPECT_EQ(transport_.rtp.size(), 1u + 1u);
  // More than the 100 ms round trip has passed since a was resent, so it may go again. With the
  // limit raised, c goes too, which makes four repeats in all.
  clock_.AdvanceTimeMilliseconds(106);
  limiter_.SetMaxRate(100000000);
  sender_->OnReceivedNack({a, c}, 100);
  EXPECT_EQ(transport_.rtp.size(), 2u + 2u);
}

TEST_F(RtpSenderTest, PaddingPrefersOldPayloadOnRtxThenPlainPadding) {
  SendMedia(600);
  auto padding = sender_->GeneratePadding(1000, true);
  ASSERT_FALSE(padding.empty());
  // The stored packet once (600 of the 1000 bytes), then padding-only packets for the rest.
  EXPECT_EQ(padding[0]->Ssrc(), kRtxSsrc);
  // The 600 stored bytes plus the two for the original sequence number.
  EXPECT_EQ(padding[0]->payload_size(), 602u);
  size_t padding_bytes = 0;
  for (size_t i = 1; i < padding.size(); ++i) {
    EXPECT_EQ(padding[i]->payload_size(), 0u);
    EXPECT_EQ(padding[i]->Ssrc(), kRtxSsrc);
    padding_bytes += padding[i]->padding_size();
  }
  // The stored packet covers 600 bytes of the 1000, or 602 if its prefix is counted, so at least
  // 398 must come from plain padding. Going over the target is allowed, as padding comes in whole
  // packets.
  EXPECT_GE(padding_bytes, 400u - 2);
  // The first packet carries old media but is still typed as padding, not as a retransmission, so
  // it is accounted as padding.
  for (auto& p : padding) EXPECT_EQ(p->packet_type(), RtpPacketMediaType::kPadding);
}

// A simulcast layer's media names it by rid; its RTX repairs and padding name it by repaired-rid, and every
// packet carries the mid.
TEST_F(RtpSenderTest, LayerMediaCarriesTheRidAndItsRtxTheRepairedRid) {
  constexpr int kMidId = 5, kRidId = 6, kRepairedRidId = 7;
  for (auto [uri, id] : {std::pair{RtpMid::kUri, kMidId}, {RtpStreamId::kUri, kRidId}, {RepairedRtpStreamId::kUri, kRepairedRidId}}) {
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(uri, id));
  }
  // The parser has to know the three new ids as well, or the extension checks below would find
  // nothing.
  extensions_.Register<RtpMid>(kMidId);
  extensions_.Register<RtpStreamId>(kRidId);
  extensions_.Register<RepairedRtpStreamId>(kRepairedRidId);
  sender_->SetMid("1");
  sender_->SetRid("r2");
  const uint16_t seq = SendMedia(300);
  sender_->OnReceivedNack({seq}, 10);
  ASSERT_EQ(transport_.rtp.size(), 2u);
  const RtpPacketReceived media = Parse(transport_.rtp[0]);
  const RtpPacketReceived rtx = Parse(transport_.rtp[1]);
  EXPECT_EQ(media.GetExtension<RtpStreamId>(), "r2");
  // The two stream ids exclude each other: a receiver has to tell a layer's own packets from the
  // repairs for it.
  EXPECT_FALSE(media.HasExtension<RepairedRtpStreamId>());
  EXPECT_EQ(media.GetExtension<RtpMid>(), "1");
  EXPECT_EQ(rtx.Ssrc(), kRtxSsrc);
  EXPECT_FALSE(rtx.HasExtension<RtpStreamId>());
  EXPECT_EQ(rtx.GetExtension<RepairedRtpStreamId>(), "r2");
  EXPECT_EQ(rtx.GetExtension<RtpMid>(), "1");
  // 300 media bytes and the two-byte original sequence number; the extra extensions go in the
  // header and leave the payload size alone.
  ASSERT_EQ(rtx.payload_size(), 302u);
  EXPECT_EQ(ByteReader<uint16_t>::ReadBigEndian(rtx.payload().data()), seq);

  sender_->SetRtxStatus(kRtxRetransmitted | kRtxRedundantPayloads);
  auto padding = sender_->GeneratePadding(2000, true);
  // The target takes more than one packet, so the loop checks the ids beyond the first one too.
  ASSERT_GT(padding.size(), 1u);
  for (const auto& p : padding) {
    EXPECT_EQ(p->GetExtension<RepairedRtpStreamId>(), "r2");
    EXPECT_EQ(p->GetExtension<RtpMid>(), "1");
    // The ids take header space, which has to come out of the packet size limit and not be added
    // on top of it.
    EXPECT_LE(p->size(), sender_->MaxRtpPacketSize());
  }
}

TEST_F(RtpSenderTest, NoPaddingWithoutABandwidthExtension) {
  sender_->DeregisterRtpHeaderExtension(TransportSequenceNumber::kUri);
  sender_->DeregisterRtpHeaderExtension(AbsoluteSendTime::kUri);
  // Media is sent first, so that a lack of earlier packets cannot be the reason why no padding
  // comes.
  SendMedia(600);
  EXPECT_FALSE(sender_->SupportsPadding());
  EXPECT_TRUE(sender_->GeneratePadding(1000, true).empty());
}

TEST_F(RtpSenderTest, NothingLeavesWhileMediaIsOff) {
  sender_->SetSendingMediaStatus(false);
  auto packet = sender_->AllocatePacket();
  // Allocation still works while media is off; the refusal comes when the packet asks for a
  // sequence number, so no number is used up.
  EXPECT_FALSE(sender_->AssignSequenceNumber(packet.get()));
  EXPECT_TRUE(sender_->GeneratePadding(1000, true).empty());
}

TEST_F(RtpSenderTest, EgressRefusesForeignSsrcsAndUntypedPackets) {
  auto packet = sender_->AllocatePacket();
  // Neither the media, the RTX nor an FEC SSRC of this egress. The packet has a valid type, so the
  // SSRC alone is the reason for the refusal.
  packet->SetSsrc(0x9999);
  packet->set_packet_type(RtpPacketMediaType::kVideo);
  EXPECT_FALSE(egress_->SendPacket(packet.get(), PacedPacketInfo()));
  // The reverse case: the SSRC is the sender's own, but no packet type was set.
  auto untyped = sender_->AllocatePacket();
  EXPECT_FALSE(egress_->SendPacket(untyped.get(), PacedPacketInfo()));
  EXPECT_TRUE(transport_.rtp.empty());
}

TEST_F(RtpSenderTest, VideoFrameIsSplitIntoEvenPacketsWithTheMarkerOnTheLast) {
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  RTPSenderVideo video(video_config);
  std::vector<uint8_t> frame(2500);
  // A running byte pattern, so that pieces swapped, lost or repeated would make the reassembled
  // frame differ.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameKey;
  ASSERT_TRUE(video.SendVideo(kPayloadType, kVideoCodecGeneric, 4242, clock_.TimeInMilliseconds(), frame, header,
                              std::nullopt));
  ASSERT_EQ(transport_.rtp.size(), 3u);
  std::vector<uint8_t> reassembled;
  for (size_t i = 0; i < 3; ++i) {
    RtpPacketReceived p = Parse(transport_.rtp[i]);
    EXPECT_EQ(p.Marker(), i == 2);
    EXPECT_EQ(p.Timestamp(), 4242u);
    EXPECT_EQ(p.SequenceNumber(), static_cast<uint16_t>(100 + i));
    // 2500 bytes over three packets is about 833 each. An even split is expected, not two full
    // packets and a small rest; the tolerance allows for rounding.
    EXPECT_NEAR(static_cast<double>(p.payload_size()), 2500.0 / 3, 2.0);
    reassembled.insert(reassembled.end(), p.payload().begin(), p.payload().end());
  }
  // The payloads joined in order are exactly the frame, so nothing was added to them in this
  // generic setup.
  EXPECT_EQ(reassembled, frame);
  // An empty frame type is refused even though the buffer still holds 2500 bytes.
  header.frame_type = VideoFrameType::kEmptyFrame;
  EXPECT_FALSE(video.SendVideo(kPayloadType, kVideoCodecGeneric, 4243, 0, frame, header, std::nullopt));
}

// Media packets leave room for what RTX adds: every packet of a frame cut to the packet size can be resent.
TEST_F(RtpSenderTest, EveryPacketOfAFrameCanBeResentOnRtx) {
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  RTPSenderVideo video(video_config);
  const size_t max_packet = sender_->MaxRtpPacketSize();
  uint32_t timestamp = 1000;
  for (VideoCodecType codec : {kVideoCodecGeneric, kVideoCodecVP8}) {
    // The sizes move byte by byte around 1175 and its double, 2350, where a packet is nearly full
    // and two extra RTX bytes would push it over the limit. 7000 adds a frame of many packets.
    for (size_t frame_size : {1100, 1174, 1175, 1176, 1177, 2350, 2351, 2352, 7000}) {
      SCOPED_TRACE(std::string(codec == kVideoCodecVP8 ? "VP8" : "generic") + " frame of " + std::to_string(frame_size));
      transport_.rtp.clear();
      std::vector<uint8_t> frame(frame_size, 0x77);
      RTPVideoHeader header;
      header.frame_type = VideoFrameType::kVideoFrameKey;
      // The type-specific header has to match the codec, so the VP8 alternative is put in place
      // before sending.
      if (codec == kVideoCodecVP8) header.video_type_header.emplace<RTPVideoHeaderVP8>();
      ASSERT_TRUE(video.SendVideo(kPayloadType, codec, timestamp += 3000, clock_.TimeInMilliseconds(), frame, header,
                                  std::nullopt));
      std::vector<uint16_t> sent;
      for (const std::vector<uint8_t>& bytes : transport_.rtp) {
        EXPECT_LE(bytes.size(), max_packet);
        sent.push_back(Parse(bytes).SequenceNumber());
      }
      // The whole frame is reported lost. The repeats are appended to the same list, so its first
      // half is media and its second half RTX.
      sender_->OnReceivedNack(sent, 10);
      ASSERT_EQ(transport_.rtp.size(), 2 * sent.size());
      for (size_t i = sent.size(); i < transport_.rtp.size(); ++i) {
        RtpPacketReceived rtx = Parse(transport_.rtp[i]);
        EXPECT_EQ(rtx.Ssrc(), kRtxSsrc);
        EXPECT_LE(transport_.rtp[i].size(), max_packet);
      }
    }
  }
}

TEST_F(RtpSenderTest, AudioMarksTheStartOfEachTalkSpurt) {
  RTPSenderAudio audio(&clock_, sender_.get());
  // Makes payload type 13 known as comfort noise before the first frame; the CN step below uses
  // the same number.
  ASSERT_EQ(audio.RegisterAudioPayload("CN", 13, 8000, 1, 0), 0);
  const uint8_t frame[20] = {1};
  struct Step {
    AudioFrameType type;
    int8_t payload_type;
    bool marker;
  } steps[] = {
      {AudioFrameType::kAudioFrameSpeech, 111, true},   // First packet.
      {AudioFrameType::kAudioFrameSpeech, 111, false},
      {AudioFrameType::kAudioFrameCN, 13, false},       // Comfort noise is never marked.
      {AudioFrameType::kAudioFrameSpeech, 111, true},   // Speech again.
      {AudioFrameType::kAudioFrameSpeech, 111, false},
  };
  for (const Step& step : steps) ASSERT_TRUE(audio.SendAudio(step.type, step.payload_type, 0, frame, sizeof(frame)));
  ASSERT_EQ(transport_.rtp.size(), 5u);
  // The fourth packet is marked because comfort noise came between it and the earlier speech; the
  // second and fifth directly follow speech and are not.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Parse(transport_.rtp[i]).Marker(), steps[i].marker) << i;
  // Speech without any bytes is refused.
  EXPECT_FALSE(audio.SendAudio(AudioFrameType::kAudioFrameSpeech, 111, 0, frame, 0));
}

// Gives the sender the queueing pacer, so nothing reaches the transport until a test calls the
// egress.
class PacedRtpSenderTest : public RtpSenderTest {
 protected:
  PacedRtpSenderTest() : RtpSenderTest(true) {}
};

TEST_F(PacedRtpSenderTest, PacketsWaitInThePacerAndAreStoredWhenSent) {
  SendMedia(100);
  ASSERT_EQ(pacer_.queued.size(), 1u);
  EXPECT_TRUE(transport_.rtp.empty());
  uint16_t seq = pacer_.queued[0]->SequenceNumber();
  // Not yet sent: a NACK finds nothing.
  sender_->OnReceivedNack({seq}, 10);
  EXPECT_EQ(pacer_.queued.size(), 1u);
  // Plays the pacer's part. The egress gets a plain pointer and the packet stays in queued, so the
  // next count of two is this packet and its retransmission.
  ASSERT_TRUE(egress_->SendPacket(pacer_.queued[0].get(), PacedPacketInfo()));
  sender_->OnReceivedNack({seq}, 10);
  ASSERT_EQ(pacer_.queued.size(), 2u);
  EXPECT_EQ(pacer_.queued[1]->packet_type(), RtpPacketMediaType::kRetransmission);
  // While that copy waits, another NACK adds nothing.
  clock_.AdvanceTimeMilliseconds(500);
  sender_->OnReceivedNack({seq}, 10);
  EXPECT_EQ(pacer_.queued.size(), 2u);
}

// Our own extensions: the synchronised capture time is written at send time on media packets only.
class OwnExtensionsRtpSenderTest : public RtpSenderTest {
 protected:
  static constexpr int kPtpId = 9;
  static constexpr int kLayerId = 10;
  // Both clock functions read wall_ms_, so a test controls the timer through that field. It is
  // separate from clock_, which moves independently.
  OwnExtensionsRtpSenderTest() : ptp_([this] { return wall_ms_; }, [this] { return wall_ms_; }) {
    // One exchange: the local clock runs 500 ms ahead of the server's.
    wall_ms_ = 1600;
    // The sync stamped 1000 arrives at 1600, a difference of 600; the request leaving at 1600 is
    // stamped 1200, a difference of -400. Half of 600 - (-400) is the 500 ms offset, which leaves
    // 100 ms for the path each way.
    ptp_.OnMessage(rtc::PtpTimer::kSyncAndFollowUp, 1000);
    ptp_.OnMessage(rtc::PtpTimer::kDelayResponse, 1200);
    wall_ms_ = 2000000;
    config_.enable_ptp_time_rtp_ext = true;
    config_.enable_video_layer_indicator_extension = true;
    config_.ptp_timer = &ptp_;
    // The base class built its pair without these settings, so both are replaced. The egress comes
    // first because the new sender takes its pointer, and the new sender needs its sequence
    // number, RTX setup and extensions again.
    egress_ = std::make_unique<RtpSenderEgress>(config_, &history_);
    sender_ = std::make_unique<RTPSender>(config_, &history_, nullptr, egress_.get());
    sender_->SetSequenceNumber(100);
    sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
    sender_->SetRtxStatus(kRtxRetransmitted);
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(PTPTimeStamp::kUri, kPtpId));
    EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(VideoLayerIndicatorExtension::kUri, kLayerId));
    extensions_.Register<PTPTimeStamp>(kPtpId);
    extensions_.Register<VideoLayerIndicatorExtension>(kLayerId);
  }
  // Declared before ptp_, so it has a value before the timer whose functions read it is
  // constructed.
  int64_t wall_ms_ = 0;
  rtc::PtpTimer ptp_;
};

TEST_F(OwnExtensionsRtpSenderTest, PtpTimeOnMediaWithClampedStagesNotOnRetransmissions) {
  // Server time is the local time less the offset: 2000000 - 500 = 1999500.
  const int64_t ptp_now = wall_ms_ - 500;
  const struct {
    const char* name;
    // Both ages are in milliseconds before sending. Encoding took capture_ago - built_ago and
    // pacing took built_ago: 40 and 10 give 30 and 10, 700 and 300 give 400 and 300, both cut to
    // 254, and 5 and 10 give -5, raised to 0.
    int64_t capture_ago;
    int64_t built_ago;
    uint8_t encode;
    uint8_t pacing;
  } kCases[] = {
      {"30 ms to build, 10 ms to leave", 40, 10, 30, 10},
      {"stages of 300 ms clamp to 254", 700, 300, 254, 254},
      {"a capture after building (clock anomaly) reads 0", 5, 10, 0, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    transport_.rtp.clear();
    const int64_t now = clock_.TimeInMilliseconds();
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->set_capture_time_ms(now - c.capture_ago);
    packet->set_packetized_time_ms(now - c.built_ago);
    packet->AllocatePayload(100);
    packet->set_packet_type(RtpPacketMediaType::kVideo);
    packet->set_allow_retransmission(true);
    ASSERT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    const uint16_t seq = packet->SequenceNumber();
    ASSERT_TRUE(sender_->SendToNetwork(std::move(packet)));
    ASSERT_EQ(transport_.rtp.size(), 1u);
    std::optional<PtpTimeStampValue> value = Parse(transport_.rtp[0]).GetExtension<PTPTimeStamp>();
    ASSERT_TRUE(value);
    // The stamp is the capture moment on the server's clock, cut to 32 bits: in the first case
    // 1999500 - 40 = 1999460.
    EXPECT_EQ(value->ptp_time, static_cast<uint32_t>(ptp_now - c.capture_ago));
    EXPECT_EQ(value->encode_elapsed(), c.encode);
    EXPECT_EQ(value->pacing_elapsed(), c.pacing);
    // The sender fills the first two stages; the third stays marked as not set.
    EXPECT_EQ(value->elapsed[2], PtpTimeStampValue::kNotSet);
    // Reserved but not written: the layer byte stays zero.
    EXPECT_EQ(Parse(transport_.rtp[0]).GetRawExtension<VideoLayerIndicatorExtension>()[0], 0);

    // Its retransmission carries no time.
    sender_->OnReceivedNack({seq}, 10);
    ASSERT_EQ(transport_.rtp.size(), 2u);
    EXPECT_FALSE(Parse(transport_.rtp[1]).GetExtension<PTPTimeStamp>());
    // The 12 bytes are still in the packet, but they hold no readable value, so the packet's
    // layout does not depend on whether a time was written.
    EXPECT_EQ(Parse(transport_.rtp[1]).GetRawExtension<PTPTimeStamp>().size(), 12u);
    // Only the simulated clock moves. wall_ms_ stays, so ptp_now holds for the next case as well.
    clock_.AdvanceTimeMilliseconds(1000);
  }
}

TEST_F(OwnExtensionsRtpSenderTest, VideoFramesCarryTheirLayerIndication) {
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  RTPSenderVideo video(video_config);
  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameKey;
  const std::vector<uint8_t> frame(3000, 1);
  // The fields packed from the top bit, as 1, 0, 10, 11 and 00, give 10101100, or 0xAC.
  const VideoLayerIndication urgent{1, 0, 2, 3, 0};
  ASSERT_TRUE(video.SendVideo(kPayloadType, kVideoCodecGeneric, 1, clock_.TimeInMilliseconds(), frame, header,
                              std::nullopt, &urgent));
  // The third field is 4, which does not fit its two bits. The frame is still sent, but without an
  // indication.
  const VideoLayerIndication refused{0, 0, 4, 3, 0};
  ASSERT_TRUE(video.SendVideo(kPayloadType, kVideoCodecGeneric, 2, clock_.TimeInMilliseconds(), frame, header,
                              std::nullopt, &refused));
  ASSERT_EQ(transport_.rtp.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Each 3000-byte frame takes three packets: the first three all carry the indication, the last
    // three keep the reserved zero byte.
    EXPECT_EQ(Parse(transport_.rtp[i]).GetRawExtension<VideoLayerIndicatorExtension>()[0], i < 3 ? 0xAC : 0x00);
    EXPECT_TRUE(Parse(transport_.rtp[i]).GetExtension<PTPTimeStamp>());
  }
}

TEST_F(OwnExtensionsRtpSenderTest, WithoutAClockOffsetTheReservedZerosStay) {
  // This timer never sees an exchange, so it has no offset to convert the capture time with.
  rtc::PtpTimer unsynchronised([] { return int64_t{1}; }, [] { return int64_t{1}; });
  config_.ptp_timer = &unsynchronised;
  egress_ = std::make_unique<RtpSenderEgress>(config_, &history_);
  sender_ = std::make_unique<RTPSender>(config_, &history_, nullptr, egress_.get());
  EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(PTPTimeStamp::kUri, kPtpId));
  SendMedia(100);
  ASSERT_EQ(transport_.rtp.size(), 1u);
  EXPECT_FALSE(Parse(transport_.rtp[0]).GetExtension<PTPTimeStamp>());
  // The space was reserved when the packet was allocated and stays in it, even though the send
  // step had nothing to write.
  EXPECT_EQ(Parse(transport_.rtp[0]).GetRawExtension<PTPTimeStamp>().size(), 12u);
}

// A video sender with FEC senders on the module's FEC SSRC.
class FecRtpSenderVideoTest : public RtpSenderTest {
 protected:
  // Passed to the base fixture so that the egress accepts packets on it; the FEC senders made by
  // FecConfig() have to use the same one.
  static constexpr uint32_t kFecSsrc = 0x3000;
  FecRtpSenderVideoTest()
      : RtpSenderTest(false, kFecSsrc), tuning_({{"enable_smart_fec", "0"}, {"enable_video_fec_optimize", "1"}}) {}

  FecRtpStream::Config FecConfig(int payload_type) {
    FecRtpStream::Config config;
    config.payload_type = payload_type;
    config.ssrc = kFecSsrc;
    config.protected_media_ssrc = kSsrc;
    config.clock = &clock_;
    return config;
  }
  // Sends a key frame of five packets; returns how many packets of the FEC SSRC left.
  size_t SendKeyFrame(RTPSenderVideo* video) {
    FecProtectionParams delta, key;
    // The two rates differ so that the count shows which was applied. For five packets 102/255
    // gives two repair packets, while 51/255 would give one.
    delta.fec_rate = 51;
    key.fec_rate = 102;
    video->SetFecParameters(delta, key);
    // 5000 bytes need five packets, as four of somewhat under 1200 bytes each would not hold them.
    std::vector<uint8_t> frame(5 * 1000, 7);
    RTPVideoHeader header;
    header.frame_type = VideoFrameType::kVideoFrameKey;
    EXPECT_TRUE(video->SendVideo(kPayloadType, kVideoCodecGeneric, 4242, clock_.TimeInMilliseconds(), frame, header,
                                 std::nullopt));
    size_t fec = 0;
    // Adds one for each packet on the FEC SSRC. It counts everything captured so far, so the
    // result is for one frame only if nothing was sent before.
    for (const auto& bytes : transport_.rtp) fec += Parse(bytes).Ssrc() == kFecSsrc;
    return fec;
  }

  // Constructed after the base fixture and before the test body, so the FEC and video senders made
  // in a test are created with these overrides in place.
  rtc::ScopedTuningForTesting tuning_;
};

TEST_F(FecRtpSenderVideoTest, FecPacketsLeaveBehindTheFrame) {
  // Declared before the video sender, which keeps a pointer to it, so it is destroyed later.
  RSfecSender rsfec(FecConfig(110));
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  video_config.rsfec_sender = &rsfec;
  RTPSenderVideo video(video_config);
  // Level 1: the five packets are one group; the key rate 102 gives two repair packets, behind the media.
  EXPECT_EQ(SendKeyFrame(&video), 2u);
  EXPECT_EQ(Parse(transport_.rtp.back()).Ssrc(), kFecSsrc);
  // Index 4 is the fifth and last media packet, so the two repair packets are at 5 and 6 and do
  // not interrupt the frame.
  EXPECT_EQ(Parse(transport_.rtp[4]).Ssrc(), kSsrc);
  EXPECT_EQ(video.FecPacketOverhead(), rsfec.MaxPacketOverhead());
  // Gives the overhead rates a stretch of time to be measured over.
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_GT(video.FecOverheadRate(), 0u);
  EXPECT_GT(video.FecHeaderOverheadRate(), 0u);
}

// With the RQ-FEC switch on, a frame the RQ-FEC sender cannot protect (it never can: there is no RQ code)
// goes to the RS-FEC sender too, so switching RQ-FEC on does not take every repair packet away.
TEST_F(FecRtpSenderVideoTest, FramesRqFecCannotProtectGoToRsFec) {
  RSfecSender rsfec(FecConfig(110));
  // Shares the SSRC with the RS-FEC sender and differs by payload type, 111 against 110.
  RqfecSender rqfec(FecConfig(111));
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  video_config.rsfec_sender = &rsfec;
  video_config.rqfec_sender = &rqfec;
  video_config.enable_video_rqfec = true;
  RTPSenderVideo video(video_config);
  // The same two packets as with RS-FEC alone: the fallback neither loses nor doubles the
  // protection.
  EXPECT_EQ(SendKeyFrame(&video), 2u);
}

TEST_F(FecRtpSenderVideoTest, RqFecAloneSendsNoRepairPackets) {
  RqfecSender rqfec(FecConfig(111));
  RTPSenderVideo::Config video_config;
  video_config.clock = &clock_;
  video_config.rtp_sender = sender_.get();
  video_config.rqfec_sender = &rqfec;
  video_config.enable_video_rqfec = true;
  RTPSenderVideo video(video_config);
  EXPECT_EQ(SendKeyFrame(&video), 0u);
  // The lack of repair packets does not hold back the media: all five packets of the frame leave.
  EXPECT_EQ(transport_.rtp.size(), 5u);
}

}  // namespace
}  // namespace rtp_sender_unittest
}  // namespace webrtc
