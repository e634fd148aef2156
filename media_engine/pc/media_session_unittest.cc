/*
 * Checks how offers and answers are made by letting two factories play the two peers of a call.
 * The tests describe the wanted sections as options, have one factory make an offer, and compare
 * the result directly or after a trip through SDP text. In answer tests the second factory replies
 * to that offer, to a recorded one or to one written inline. Renegotiation tests hand the previous
 * description back in, because SSRCs, ICE credentials, payload types and section positions are
 * carried over from there. The two sides share no generator or transport factory, so whatever
 * agrees between them must have travelled in the description.
 */
#include "pc/media_session.h"

#include <fstream>
#include <set>
#include <sstream>

#include "api/jsep_session_description.h"
#include "gtest/gtest.h"
#include "pc/crypto_transport.h"
#include "pc/webrtc_sdp.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace cricket {
namespace {

using webrtc::RtpExtension;
using webrtc::RtpTransceiverDirection;

// Opus comes first because list order is preference order, and the offer test expects payload type
// 111 at the front. The answer to the recorded offer keeps both entries, 111 and then 0.
AudioCodecs EngineAudioCodecs() {
  AudioCodec opus(111, kOpusCodecName, 48000, 0, 2);
  opus.SetParam("minptime", "10");
  opus.SetParam("useinbandfec", "1");
  opus.AddFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc));
  return {opus, AudioCodec(0, kPcmuCodecName, 8000, 0, 1)};
}

// Each media codec is followed by its RTX entry, whose second number is the payload type it
// repairs: 97 for VP8 at 96, 103 for H.264 at 102. The tests below rely on these ids and on this
// order, for example when they expect 96, 97 and then the H.264 pair.
VideoCodecs EngineVideoCodecs() {
  VideoCodec vp8(96, kVp8CodecName);
  for (const auto& fb : {FeedbackParam(kRtcpFbParamNack), FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli),
                         FeedbackParam(kRtcpFbParamCcm, kRtcpFbCcmParamFir), FeedbackParam(kRtcpFbParamTransportCc)})
    vp8.AddFeedbackParam(fb);
  VideoCodec h264(102, kH264CodecName);
  // The profile and packetization mode decide which offered H.264 entry matches. An offer with
  // only 640c1f finds no partner here, so its video section is rejected in a later test.
  h264.SetParam(kH264FmtpProfileLevelId, "42e01f");
  h264.SetParam(kH264FmtpPacketizationMode, "1");
  h264.SetParam(kH264FmtpLevelAsymmetryAllowed, "1");
  h264.AddFeedbackParam(FeedbackParam(kRtcpFbParamNack));
  return {vp8, VideoCodec::CreateRtxCodec(97, 96), h264, VideoCodec::CreateRtxCodec(103, 102)};
}

std::string ReadFixture(const std::string& name) {
  // Binary mode keeps the line ends of the file as they are stored. A file that can't be opened
  // gives an empty string and no failure here, so the caller has to check what it parses.
  std::ifstream in(std::string(JSEP_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MediaSessionTest : public ::testing::Test {
 protected:
  // The factories keep the addresses passed here, so f1_ draws from ssrcs1_ and f2_ from ssrcs2_.
  // Tests may look into a generator afterwards to see which ids have been taken.
  MediaSessionTest() : f1_(&tdf1_, &ssrcs1_), f2_(&tdf2_, &ssrcs2_) {
    for (auto* tdf : {&tdf1_, &tdf2_}) {
      // The policy and the certificate together make DTLS the default for the fixture. The SDES
      // test later turns the policy off and leaves the certificate in place.
      tdf->set_secure(SEC_ENABLED);
      // Create runs once per pass of the loop, so the two peers get different identities and
      // therefore different fingerprints.
      tdf->set_certificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("jsep", rtc::KT_ECDSA)));
    }
    // Both peers get the same capabilities. Where an answer differs from these lists, the
    // difference comes from the offer or from the options of the test.
    for (auto* f : {&f1_, &f2_}) {
      f->set_audio_codecs(EngineAudioCodecs(), EngineAudioCodecs());
      f->set_video_codecs(EngineVideoCodecs(), EngineVideoCodecs());
      // Extensions that occur in both audio and video carry the same id in both lists, 3 for the
      // transport sequence number and 4 for the mid. Bundled sections share one transport, so an
      // id must not mean two things there.
      f->set_audio_rtp_header_extensions({RtpExtension(RtpExtension::kAudioLevelUri, 1),
                                          RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
                                          RtpExtension(RtpExtension::kMidUri, 4)});
      f->set_video_rtp_header_extensions({RtpExtension(RtpExtension::kAbsSendTimeUri, 2),
                                          RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
                                          RtpExtension(RtpExtension::kMidUri, 4),
                                          RtpExtension(RtpExtension::kRidUri, 10)});
    }
  }

  // The data channel type is set even when no data section is passed, so adding Data() to the list
  // is enough to get one. The order of the sections becomes the order of the m= lines.
  static MediaSessionOptions Options(std::vector<MediaDescriptionOptions> sections) {
    MediaSessionOptions options;
    options.bundle_enabled = true;
    options.data_channel_type = DCT_SCTP;
    options.rtcp_cname = "cname1";
    options.media_description_options = std::move(sections);
    return options;
  }

  // An empty track name adds no sender, while the direction stays as given. Answer tests use this
  // for a section that only receives, and the stop test for a section that is about to be
  // rejected.
  static MediaDescriptionOptions Audio(const std::string& mid, const std::string& track,
                                       RtpTransceiverDirection dir = RtpTransceiverDirection::kSendRecv) {
    MediaDescriptionOptions o(MEDIA_TYPE_AUDIO, mid, dir, false);
    if (!track.empty()) o.AddAudioSender(track, {"stream"});
    return o;
  }

  // The layer count goes to the sender, so it has no effect when the track name is empty. With no
  // rids passed, a count above 1 asks for SSRC simulcast with a SIM group.
  static MediaDescriptionOptions Video(const std::string& mid, const std::string& track, int layers = 1,
                                       RtpTransceiverDirection dir = RtpTransceiverDirection::kSendRecv) {
    MediaDescriptionOptions o(MEDIA_TYPE_VIDEO, mid, dir, false);
    if (!track.empty()) o.AddVideoSender(track, {"stream"}, {}, SimulcastLayerList(), layers);
    return o;
  }

  static MediaDescriptionOptions Data(const std::string& mid) {
    return MediaDescriptionOptions(MEDIA_TYPE_DATA, mid, RtpTransceiverDirection::kSendRecv, false);
  }

  // Through the text form and back, as a peer would see it.
  static std::unique_ptr<webrtc::JsepSessionDescription> ThroughText(const SessionDescription& desc) {
    // The wrapper takes ownership of a description, hence the clone; the caller's object stays
    // usable for comparison. Answers pass through here as kOffer too, since the SDP text itself
    // does not say which of the two it is.
    webrtc::JsepSessionDescription jdesc(webrtc::SdpType::kOffer, desc.Clone(), "1", "1");
    std::string text = webrtc::SdpSerialize(jdesc);
    auto parsed = std::make_unique<webrtc::JsepSessionDescription>(webrtc::SdpType::kOffer);
    webrtc::SdpParseError error;
    // EXPECT is used because the fatal ASSERT macros can't be used in a function that returns a
    // value. After a parse failure the caller still gets the object, and the offending text is in
    // the test log.
    EXPECT_TRUE(webrtc::SdpDeserialize(text, parsed.get(), &error)) << error.description << "\n" << text;
    return parsed;
  }

  // Collects the SSRCs in section, stream and listing order and keeps duplicates. Comparing two
  // results therefore also compares order, and comparing the size with that of a set shows whether
  // an SSRC was used twice.
  static std::vector<uint32_t> AllSsrcs(const SessionDescription& desc) {
    std::vector<uint32_t> all;
    for (const auto& content : desc.contents()) {
      for (const auto& stream : content.media_description()->streams())
        all.insert(all.end(), stream.ssrcs.begin(), stream.ssrcs.end());
    }
    return all;
  }

  // The transport factories and generators are declared before the session factories that point to
  // them. Members are destroyed in reverse order, so this keeps the pointers valid for the whole
  // life of f1_ and f2_; moving them below would break that.
  TransportDescriptionFactory tdf1_;
  TransportDescriptionFactory tdf2_;
  rtc::UniqueRandomIdGenerator ssrcs1_;
  rtc::UniqueRandomIdGenerator ssrcs2_;
  MediaSessionDescriptionFactory f1_;
  MediaSessionDescriptionFactory f2_;
};

TEST_F(MediaSessionTest, OfferAudioVideoData) {
  auto offer = f1_.CreateOffer(Options({Audio("0", "a1"), Video("1", "v1"), Data("2")}), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  ASSERT_EQ(3u, offer->contents().size());
  const ContentGroup* bundle = offer->GetGroupByName(GROUP_TYPE_BUNDLE);
  ASSERT_TRUE(bundle);
  EXPECT_EQ((ContentNames{"0", "1", "2"}), bundle->content_names());

  const auto* audio = offer->contents()[0].media_description()->as_audio();
  EXPECT_EQ(kMediaProtocolDtlsSavpf, audio->protocol());
  EXPECT_TRUE(audio->rtcp_mux());
  EXPECT_EQ(111, audio->codecs()[0].id);
  ASSERT_EQ(1u, audio->streams().size());
  // Audio has no RTX or FEC codec in the fixture's lists, so one SSRC is enough for the sender.
  EXPECT_EQ(1u, audio->streams()[0].ssrcs.size());
  EXPECT_EQ("cname1", audio->streams()[0].cname);
  EXPECT_EQ(std::vector<std::string>{"stream"}, audio->streams()[0].stream_ids());

  const auto* video = offer->contents()[1].media_description()->as_video();
  ASSERT_EQ(1u, video->streams().size());
  const StreamParams& stream = video->streams()[0];
  // One layer with RTX needs two SSRCs, the media one first and the RTX one second. The FID group
  // ties them together, which the lookup below confirms by returning the second entry.
  ASSERT_EQ(2u, stream.ssrcs.size());
  uint32_t rtx = 0;
  EXPECT_TRUE(stream.GetFidSsrc(stream.first_ssrc(), &rtx));
  EXPECT_EQ(stream.ssrcs[1], rtx);
  // Header extension ids agree across sections.
  EXPECT_EQ(3, RtpExtension::FindHeaderExtensionByUri(video->rtp_header_extensions(),
                                                      RtpExtension::kTransportSequenceNumberUri)->id);

  const auto* data = offer->contents()[2].media_description()->as_sctp();
  ASSERT_TRUE(data);
  EXPECT_EQ(kMediaProtocolUdpDtlsSctp, data->protocol());
  EXPECT_EQ(5000, data->port());

  // One transport for the bundle, DTLS actpass.
  const TransportDescription* t0 = offer->GetTransportDescriptionByName("0");
  ASSERT_TRUE(t0);
  EXPECT_EQ(CONNECTIONROLE_ACTPASS, t0->connection_role);
  EXPECT_TRUE(t0->identity_fingerprint);
  // Sections 0 and 2 are in the same bundle, so the data section must repeat the ICE user fragment
  // of the first.
  EXPECT_EQ(t0->ice_ufrag, offer->GetTransportDescriptionByName("2")->ice_ufrag);

  auto parsed = ThroughText(*offer);
  // The SSRC lists must match in order as well as in content, so the text form may neither lose
  // nor reorder streams and their repair SSRCs.
  EXPECT_EQ(AllSsrcs(*offer), AllSsrcs(*parsed->description()));
  EXPECT_EQ(video->codecs(), parsed->description()->contents()[1].media_description()->as_video()->codecs());
}

TEST_F(MediaSessionTest, SsrcsAreUniqueAndSimulcastIsGrouped) {
  std::vector<MediaDescriptionOptions> sections;
  for (int i = 0; i < 20; ++i) sections.push_back(Video(std::to_string(i), "v" + std::to_string(i), 3));
  auto offer = f1_.CreateOffer(Options(sections), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  std::vector<uint32_t> all = AllSsrcs(*offer);
  // Three layers take three media and three RTX SSRCs, so 20 sections give 20 * 6 = 120. The many
  // sections make a collision between sections more likely to show up.
  EXPECT_EQ(20u * 6u, all.size());
  EXPECT_EQ(all.size(), std::set<uint32_t>(all.begin(), all.end()).size());
  EXPECT_EQ(0u, std::count(all.begin(), all.end(), 0u));
  // Taken by the crypto transport's datagrams for good, whichever generator the factory uses.
  EXPECT_FALSE(ssrcs1_.AddKnownId(kCryptoTransportSsrc));
  rtc::UniqueRandomIdGenerator fresh;
  MediaSessionDescriptionFactory with_own(&tdf1_);
  MediaSessionDescriptionFactory with_fresh(&tdf1_, &fresh);
  // No offer has been made with this factory yet, so the constructor itself must have reserved the
  // id. AddKnownId returns false when the generator already knows the value.
  EXPECT_FALSE(fresh.AddKnownId(kCryptoTransportSsrc));
  const StreamParams& stream = offer->contents()[0].media_description()->streams()[0];
  const SsrcGroup* sim = stream.get_ssrc_group(kSimSsrcGroupSemantics);
  ASSERT_TRUE(sim);
  // The SIM group lists the three media SSRCs without their RTX partners. The FID lookup that
  // follows must find one partner for each of them.
  EXPECT_EQ(3u, sim->ssrcs.size());
  std::vector<uint32_t> fids;
  stream.GetFidSsrcs(sim->ssrcs, &fids);
  EXPECT_EQ(3u, fids.size());
}

TEST_F(MediaSessionTest, RidSimulcastHasNoSsrcs) {
  // The options are built by hand because the Video helper always passes an empty rid list.
  MediaDescriptionOptions video(MEDIA_TYPE_VIDEO, "0", RtpTransceiverDirection::kSendOnly, false);
  std::vector<RidDescription> rids{{"r0", RidDirection::kSend}, {"r1", RidDirection::kSend}, {"r2", RidDirection::kSend}};
  SimulcastLayerList layers;
  for (const auto& rid : rids) layers.AddLayer(SimulcastLayer(rid.rid, false));
  // Three layers are requested here together with three rids. The rids win: the section must carry
  // no SSRCs and no SIM group, as the layers are told apart by rid.
  video.AddVideoSender("v1", {"0"}, rids, layers, 3);
  auto offer = f1_.CreateOffer(Options({video}), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  auto parsed = ThroughText(*offer);
  const MediaContentDescription* media = parsed->description()->contents()[0].media_description();
  EXPECT_FALSE(media->has_ssrcs());
  ASSERT_EQ(1u, media->streams().size());
  EXPECT_EQ(3u, media->streams()[0].rids().size());
  EXPECT_EQ(3u, media->simulcast_description().send_layers().size());
  EXPECT_EQ("v1", media->streams()[0].id);

  // The peer receiving it has no receive path for rid layers: its answer accepts no simulcast.
  MediaSessionOptions answer_options = Options({Video("0", "", 1, RtpTransceiverDirection::kRecvOnly)});
  auto answer = f2_.CreateAnswer(parsed->description(), answer_options, nullptr);
  ASSERT_TRUE(answer) << f2_.last_error();
  auto answer_text = ThroughText(*answer);
  const MediaContentDescription* answered = answer_text->description()->contents()[0].media_description();
  EXPECT_EQ(RtpTransceiverDirection::kRecvOnly, answered->direction());
  EXPECT_TRUE(answered->simulcast_description().empty());
  EXPECT_TRUE(answered->receive_rids().empty());
  std::string written;
  ASSERT_TRUE(answer_text->ToString(&written));
  // The raw text is searched as well as the parsed fields, so a simulcast or rid line that the
  // parser might drop would still be noticed.
  EXPECT_EQ(std::string::npos, written.find("a=simulcast:")) << written;
  EXPECT_EQ(std::string::npos, written.find("a=rid:")) << written;
}

TEST_F(MediaSessionTest, RenegotiationKeepsSsrcsCredentialsAndPayloadTypes) {
  MediaSessionOptions options = Options({Audio("0", "a1"), Video("1", "v1")});
  auto first = f1_.CreateOffer(options, nullptr);
  ASSERT_TRUE(first);
  // Passing the first offer as the current description is what carries the state over. With null
  // here the factory would have nothing to take the SSRCs or the ICE credentials from.
  auto second = f1_.CreateOffer(options, first.get());
  ASSERT_TRUE(second);
  EXPECT_EQ(AllSsrcs(*first), AllSsrcs(*second));
  EXPECT_EQ(first->GetTransportDescriptionByName("0")->ice_ufrag, second->GetTransportDescriptionByName("0")->ice_ufrag);
  EXPECT_EQ(first->contents()[1].media_description()->as_video()->codecs(),
            second->contents()[1].media_description()->as_video()->codecs());

  // A restart renews the ICE credentials while the media state stays. The user fragment must
  // change from the second offer, yet the SSRCs must still equal those of the very first.
  options.ice_restart_all = true;
  auto restarted = f1_.CreateOffer(options, second.get());
  ASSERT_TRUE(restarted);
  EXPECT_NE(second->GetTransportDescriptionByName("0")->ice_ufrag,
            restarted->GetTransportDescriptionByName("0")->ice_ufrag);
  EXPECT_EQ(AllSsrcs(*first), AllSsrcs(*restarted));

  // An offer may not drop sections of the current description.
  EXPECT_FALSE(f1_.CreateOffer(Options({Audio("0", "a1")}), first.get()));
  EXPECT_FALSE(f1_.last_error().empty());
}

// A payload type the earlier description gave to another codec is not reused for a new one.
TEST_F(MediaSessionTest, NewCodecDoesNotTakeAPayloadTypeInUse) {
  auto first = f1_.CreateOffer(Options({Video("0", "v1")}), nullptr);
  ASSERT_TRUE(first);
  // Pretend the earlier description used 102 for something else.
  auto* video = first->contents()[0].media_description()->as_video();
  // VP8 and its RTX keep 96 and 97, while 102, the id the engine gives to H.264, now belongs to
  // VP9. The next offer has to bring H.264 back under a free id and must leave VP8 at 96.
  VideoCodecs codecs{video->codecs()[0], video->codecs()[1], VideoCodec(102, "VP9")};
  video->set_codecs(codecs);
  auto second = f1_.CreateOffer(Options({Video("0", "v1")}), first.get());
  ASSERT_TRUE(second);
  const VideoCodecs& now = second->contents()[0].media_description()->as_video()->codecs();
  const VideoCodec* h264 = nullptr;
  for (const auto& c : now) {
    if (c.name == kH264CodecName) h264 = &c;
  }
  ASSERT_TRUE(h264);
  EXPECT_NE(102, h264->id);
  EXPECT_EQ(96, now[0].id);
  // Its RTX now points at the new payload type.
  bool found_rtx = false;
  for (const auto& c : now) {
    // The codec type is tested first because at() throws when the parameter is absent. Only an RTX
    // entry is sure to need an apt.
    if (c.GetCodecType() == VideoCodec::CODEC_RTX && c.params.at(kCodecParamAssociatedPayloadType) == std::to_string(h264->id))
      found_rtx = true;
  }
  EXPECT_TRUE(found_rtx);
  std::set<int> ids;
  // The insert reports false for a value already in the set, so a payload type given to two codecs
  // fails with its number in the message.
  for (const auto& c : now) EXPECT_TRUE(ids.insert(c.id).second) << c.id;
}

TEST_F(MediaSessionTest, StoppedSectionKeepsItsPlaceAndIsReused) {
  auto first = f1_.CreateOffer(Options({Audio("0", "a1"), Video("1", "v1"), Video("2", "v2")}), nullptr);
  ASSERT_TRUE(first);
  // The section keeps its mid and kind but has no sender. Leaving it out of the options instead
  // would shorten the list, which CreateOffer refuses when a current description is given.
  MediaDescriptionOptions stopped = Video("1", "");
  stopped.stopped = true;
  auto second = f1_.CreateOffer(Options({Audio("0", "a1"), stopped, Video("2", "v2")}), first.get());
  ASSERT_TRUE(second) << f1_.last_error();
  ASSERT_EQ(3u, second->contents().size());
  EXPECT_TRUE(second->contents()[1].rejected);
  EXPECT_FALSE(second->GetGroupByName(GROUP_TYPE_BUNDLE)->HasContentName("1"));
  auto text = ThroughText(*second);
  std::string serialized = webrtc::SdpSerialize(*text);
  EXPECT_NE(std::string::npos, serialized.find("m=video 0 ")) << serialized;

  // A new transceiver takes over the stopped section's index with a new mid, and fresh SSRCs.
  auto third = f1_.CreateOffer(Options({Audio("0", "a1"), Video("3", "v3"), Video("2", "v2")}), second.get());
  ASSERT_TRUE(third) << f1_.last_error();
  ASSERT_EQ(3u, third->contents().size());
  EXPECT_EQ("3", third->contents()[1].name);
  EXPECT_FALSE(third->contents()[1].rejected);
  const auto& reused = third->contents()[1].media_description()->streams();
  ASSERT_EQ(1u, reused.size());
  EXPECT_EQ("v3", reused[0].id);
  // The first offer is used because mid 1 still had its sender there. The new transceiver must not
  // inherit any of those SSRCs just because it sits at the same index.
  std::vector<uint32_t> old_ssrcs = AllSsrcs(*first);
  for (uint32_t ssrc : reused[0].ssrcs) EXPECT_EQ(0, std::count(old_ssrcs.begin(), old_ssrcs.end(), ssrc));
  EXPECT_TRUE(third->GetGroupByName(GROUP_TYPE_BUNDLE)->HasContentName("3"));

  // With the first section stopped the bundle tag is the first one left.
  MediaDescriptionOptions stopped_audio = Audio("0", "");
  stopped_audio.stopped = true;
  auto fourth = f1_.CreateOffer(Options({stopped_audio, Video("3", "v3"), Video("2", "v2")}), third.get());
  ASSERT_TRUE(fourth);
  // Section 0 is now rejected and out of the group, so the section at index 1, with mid 3, becomes
  // the first name.
  EXPECT_EQ("3", *fourth->GetGroupByName(GROUP_TYPE_BUNDLE)->FirstContentName());
}

// Our answer to Chromium's real offer: its payload types, the codecs we share, RTX after its apt, the H.264
// profile we support, DTLS active, one bundle.
TEST_F(MediaSessionTest, AnswerToChromiumOffer) {
  webrtc::JsepSessionDescription offer(webrtc::SdpType::kOffer);
  webrtc::SdpParseError error;
  ASSERT_TRUE(webrtc::SdpDeserialize(ReadFixture("chromium-offer-av-dc.sdp"), &offer, &error)) << error.description;
  // The receive-only sections have no senders, so the answer must list no audio streams even
  // though the offer may send.
  MediaSessionOptions options = Options({Audio("0", "", RtpTransceiverDirection::kRecvOnly),
                                         Video("1", "", 1, RtpTransceiverDirection::kRecvOnly), Data("2")});
  auto answer = f2_.CreateAnswer(offer.description(), options, nullptr);
  ASSERT_TRUE(answer) << f2_.last_error();
  ASSERT_EQ(3u, answer->contents().size());

  const auto* audio = answer->contents()[0].media_description()->as_audio();
  EXPECT_EQ(RtpTransceiverDirection::kRecvOnly, audio->direction());
  // The answer holds the intersection of both lists, here Opus and PCMU. Entries that f2_ does not
  // have are left out.
  ASSERT_EQ(2u, audio->codecs().size());
  EXPECT_EQ(111, audio->codecs()[0].id);
  EXPECT_EQ(0, audio->codecs()[1].id);
  EXPECT_TRUE(audio->streams().empty());

  const auto* video = answer->contents()[1].media_description()->as_video();
  std::vector<int> ids;
  for (const auto& c : video->codecs()) ids.push_back(c.id);
  // VP8 96 with RTX 97; the offer's Constrained Baseline packetization-mode 1 H.264 is 108, its RTX 109.
  EXPECT_EQ((std::vector<int>{96, 97, 108, 109}), ids);
  EXPECT_EQ("108", video->codecs()[3].params.at(kCodecParamAssociatedPayloadType));
  EXPECT_EQ("42e01f", video->codecs()[2].params.at(kH264FmtpProfileLevelId));
  // Feedback is intersected too. Our VP8 lists NACK with PLI but not REMB, so REMB must not appear
  // in the answer.
  EXPECT_FALSE(video->codecs()[0].HasFeedbackParam(FeedbackParam(kRtcpFbParamRemb)));
  EXPECT_TRUE(video->codecs()[0].HasFeedbackParam(FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli)));
  // Only the extensions both know, with the offer's ids.
  for (const auto& ext : video->rtp_header_extensions()) {
    const RtpExtension* offered = RtpExtension::FindHeaderExtensionByUri(
        offer.description()->contents()[1].media_description()->rtp_header_extensions(), ext.uri);
    ASSERT_TRUE(offered) << ext.uri;
    EXPECT_EQ(offered->id, ext.id);
  }
  // Four is the full length of our own video extension list, so all of ours were found in the
  // offer and nothing else was added. This also keeps the loop above from passing on an empty
  // list.
  EXPECT_EQ(4u, video->rtp_header_extensions().size());

  EXPECT_FALSE(answer->contents()[2].rejected);
  EXPECT_EQ((ContentNames{"0", "1", "2"}), answer->GetGroupByName(GROUP_TYPE_BUNDLE)->content_names());
  const TransportDescription* t = answer->GetTransportDescriptionByName("0");
  ASSERT_TRUE(t);
  EXPECT_EQ(CONNECTIONROLE_ACTIVE, t->connection_role);
  EXPECT_EQ(t->ice_ufrag, answer->GetTransportDescriptionByName("2")->ice_ufrag);
  ThroughText(*answer);
}

TEST_F(MediaSessionTest, AnswerRejectsWhatItCannotTake) {
  // The offer has one section for each outcome: a media kind that is not supported, a video
  // section whose codec can't be matched, and an audio section that can be accepted. All three are
  // in the offered bundle, so the answer also has to shrink the group.
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE t v a\r\n"
      "m=text 9 RTP/AVP 98\r\nc=IN IP4 0.0.0.0\r\na=mid:t\r\na=rtpmap:98 t140/1000\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 100 101\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=rtpmap:100 H264/90000\r\n"
      "a=fmtp:100 profile-level-id=640c1f;packetization-mode=1\r\na=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=sendonly\r\n"
      "a=fingerprint:sha-256 "
      "E7:F8:EC:A2:4E:49:1C:96:63:B9:56:A4:1C:4D:04:09:10:A0:FC:D6:92:18:DE:5B:FC:CD:17:62:C9:5A:DB:E8\r\n"
      "a=setup:actpass\r\n";
  webrtc::JsepSessionDescription offer(webrtc::SdpType::kOffer);
  webrtc::SdpParseError error;
  ASSERT_TRUE(webrtc::SdpDeserialize(sdp, &offer, &error)) << error.description;
  MediaSessionOptions options;
  options.bundle_enabled = true;
  // The list mirrors the offer section by section, and the text section needs an entry too, marked
  // as stopped. The video entry is not stopped; its rejection comes from the codecs.
  options.media_description_options = {
      MediaDescriptionOptions(MEDIA_TYPE_UNSUPPORTED, "t", RtpTransceiverDirection::kInactive, true),
      Video("v", "v1"), Audio("a", "a1")};
  auto answer = f2_.CreateAnswer(offer.description(), options, nullptr);
  ASSERT_TRUE(answer) << f2_.last_error();
  EXPECT_TRUE(answer->contents()[0].rejected);  // unknown kind
  EXPECT_TRUE(answer->contents()[1].rejected);  // only High profile offered
  EXPECT_FALSE(answer->contents()[2].rejected);
  const auto* audio = answer->contents()[2].media_description();
  // The offerer only sends: we receive, and send nothing although we have a track.
  EXPECT_EQ(RtpTransceiverDirection::kRecvOnly, audio->direction());
  EXPECT_TRUE(audio->streams().empty());
  EXPECT_EQ((ContentNames{"a"}), answer->GetGroupByName(GROUP_TYPE_BUNDLE)->content_names());
  auto parsed = ThroughText(*answer);
  std::string text = webrtc::SdpSerialize(*parsed);
  // A rejected section keeps its protocol and its payload type 98, and only the port becomes 0.
  // The peer can then still match the sections by position.
  EXPECT_NE(std::string::npos, text.find("m=text 0 RTP/AVP 98\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("m=video 0 UDP/TLS/RTP/SAVPF")) << text;

  // The options must list every offered section in order.
  options.media_description_options.pop_back();
  // Two entries now face three offered sections, so there is no answer at all instead of one with
  // a section missing.
  EXPECT_FALSE(f2_.CreateAnswer(offer.description(), options, nullptr));
  EXPECT_FALSE(f2_.CreateAnswer(nullptr, options, nullptr));
}

TEST_F(MediaSessionTest, SdesWhenDtlsIsOff) {
  // With the transport policy off no fingerprint is written, and the session factories must
  // provide the keys. Both layers have to be switched, on both sides.
  tdf1_.set_secure(SEC_DISABLED);
  tdf2_.set_secure(SEC_DISABLED);
  f1_.set_secure(SEC_REQUIRED);
  f2_.set_secure(SEC_REQUIRED);
  auto offer = f1_.CreateOffer(Options({Audio("0", "a1"), Video("1", "v1")}), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  auto parsed = ThroughText(*offer);
  const auto* audio = parsed->description()->contents()[0].media_description();
  EXPECT_EQ(kMediaProtocolSavpf, audio->protocol());
  ASSERT_FALSE(audio->cryptos().empty());
  EXPECT_EQ(audio->cryptos(), parsed->description()->contents()[1].media_description()->cryptos());
  EXPECT_FALSE(parsed->description()->GetTransportDescriptionByName("0")->identity_fingerprint);

  auto answer = f2_.CreateAnswer(parsed->description(), Options({Audio("0", "a2"), Video("1", "v2")}), nullptr);
  ASSERT_TRUE(answer) << f2_.last_error();
  const auto& answer_cryptos = answer->contents()[0].media_description()->cryptos();
  // The offer may list several keys, but the answer picks one and repeats its tag and cipher
  // suite. The key itself must differ, since with SDES each side announces the key for the media
  // it sends.
  ASSERT_EQ(1u, answer_cryptos.size());
  EXPECT_EQ(audio->cryptos()[0].tag, answer_cryptos[0].tag);
  EXPECT_EQ(audio->cryptos()[0].cipher_suite, answer_cryptos[0].cipher_suite);
  EXPECT_NE(audio->cryptos()[0].key_params, answer_cryptos[0].key_params);
  // The bundle shares one answer key.
  EXPECT_EQ(answer_cryptos, answer->contents()[1].media_description()->cryptos());

  // Required SDES and an offer without keys: no answer.
  for (auto& content : parsed->description()->contents()) content.media_description()->set_cryptos({});
  EXPECT_FALSE(f2_.CreateAnswer(parsed->description(), Options({Audio("0", "a2"), Video("1", "v2")}), nullptr));
  EXPECT_NE(std::string::npos, f2_.last_error().find("SDES"));
}

TEST_F(MediaSessionTest, CodecPreferencesOrderAndFilter) {
  MediaDescriptionOptions video = Video("0", "v1");
  webrtc::RtpCodecCapability h264;
  h264.name = kH264CodecName;
  h264.kind = MEDIA_TYPE_VIDEO;
  h264.clock_rate = 90000;
  // These parameters leave out the level asymmetry flag that the engine's H.264 sets, and the
  // preference must match all the same.
  h264.parameters = {{kH264FmtpProfileLevelId, "42e01f"}, {kH264FmtpPacketizationMode, "1"}};
  webrtc::RtpCodecCapability rtx;
  rtx.name = kRtxCodecName;
  rtx.kind = MEDIA_TYPE_VIDEO;
  rtx.clock_rate = 90000;
  // RTX is named once and without an apt. The result has two codecs, so it brings in the RTX of
  // H.264, while the one for VP8 goes away together with VP8.
  video.codec_preferences = {h264, rtx};
  auto offer = f1_.CreateOffer(Options({video}), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  const auto& codecs = offer->contents()[0].media_description()->as_video()->codecs();
  ASSERT_EQ(2u, codecs.size());
  EXPECT_EQ(kH264CodecName, codecs[0].name);
  EXPECT_EQ(VideoCodec::CODEC_RTX, codecs[1].GetCodecType());
}

// The own FEC codecs: every sending media SSRC gets an FEC SSRC named by an FEC-RS / FEC-RQ group (one pair
// for both), in offers and in answers; an answer takes the offerer's FEC payload type and apt.
TEST(MediaSessionFecTest, SendersGetFecGroupsForTheFecCodecsListed) {
  const struct {
    const char* name;
    bool rs;
    bool rq;
    int layers;
  } kCases[] = {
      {"none", false, false, 1}, {"rs", true, false, 1}, {"rq", false, true, 1},
      {"rs and rq", true, true, 1}, {"rs, three layers", true, false, 3},
  };
  // New factories and generators are made for each case, since the codec lists differ and no state
  // may leak from one case to the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TransportDescriptionFactory tdf1, tdf2;
    rtc::UniqueRandomIdGenerator ids1, ids2;
    MediaSessionDescriptionFactory f1(&tdf1, &ids1), f2(&tdf2, &ids2);
    AudioCodecs audio = EngineAudioCodecs();
    VideoCodecs video = EngineVideoCodecs();
    if (c.rs) {
      audio.push_back(AudioCodec(107, kRsfecCodecName, 48000, 0, 1));
      video.push_back(VideoCodec(120, kRsfecCodecName));
    }
    // RQ is added to video but not to audio, which is why the audio stream is later expected to
    // have no FEC-RQ group in any case.
    if (c.rq) video.push_back(VideoCodec(121, kRqfecCodecName));
    f1.set_audio_codecs(audio, audio);
    f1.set_video_codecs(video, video);
    // The answerer lists the same codecs under other payload types.
    AudioCodecs audio2 = audio;
    VideoCodecs video2 = video;
    for (auto& codec : audio2)
      if (codec.name == kRsfecCodecName) codec.id = 109;
    // Video FEC moves from 120 and 121 to 125 and 126 on the answering side. If the answer used
    // its own numbers, the payload type checks at the end would see it.
    for (auto& codec : video2)
      if (codec.name == kRsfecCodecName || codec.name == kRqfecCodecName) codec.id += 5;
    f2.set_audio_codecs(audio2, audio2);
    f2.set_video_codecs(video2, video2);

    MediaSessionOptions options;
    options.bundle_enabled = true;
    options.rtcp_cname = "cname";
    MediaDescriptionOptions a(MEDIA_TYPE_AUDIO, "0", RtpTransceiverDirection::kSendRecv, false);
    a.AddAudioSender("a1", {"s"});
    MediaDescriptionOptions v(MEDIA_TYPE_VIDEO, "1", RtpTransceiverDirection::kSendRecv, false);
    v.AddVideoSender("v1", {"s"}, {}, SimulcastLayerList(), c.layers);
    options.media_description_options = {a, v};
    auto offer = f1.CreateOffer(options, nullptr);
    ASSERT_TRUE(offer) << f1.last_error();
    // As a peer reads it.
    webrtc::JsepSessionDescription joffer(webrtc::SdpType::kOffer, offer->Clone(), "1", "1");
    webrtc::JsepSessionDescription parsed(webrtc::SdpType::kOffer);
    webrtc::SdpParseError error;
    ASSERT_TRUE(webrtc::SdpDeserialize(webrtc::SdpSerialize(joffer), &parsed, &error)) << error.description;
    // The options are reused for the answer, with new track names so that the answerer's senders
    // are not the offerer's. The answer's SSRCs come from ids2.
    options.media_description_options[0].sender_options[0].track_id = "a2";
    options.media_description_options[1].sender_options[0].track_id = "v2";
    auto answer = f2.CreateAnswer(parsed.description(), options, nullptr);
    ASSERT_TRUE(answer) << f2.last_error();

    for (const SessionDescription* desc : {static_cast<const SessionDescription*>(parsed.description()),
                                           static_cast<const SessionDescription*>(answer.get())}) {
      const StreamParams& as = desc->contents()[0].media_description()->streams()[0];
      const StreamParams& vs = desc->contents()[1].media_description()->streams()[0];
      uint32_t fec = 0;
      // The lookup must succeed exactly when the case has RS, so a group that appears without its
      // codec is a failure too.
      EXPECT_EQ(c.rs, as.GetFecRsSsrc(as.first_ssrc(), &fec));
      EXPECT_FALSE(as.get_ssrc_group(kFecRqSsrcGroupSemantics));
      std::vector<uint32_t> primaries = {vs.first_ssrc()};
      // A single layer has no SIM group, and its one primary is the first SSRC. With three layers
      // the group supplies all the primaries, and the size check guards against a missing group.
      if (const SsrcGroup* sim = vs.get_ssrc_group(kSimSsrcGroupSemantics)) primaries = sim->ssrcs;
      ASSERT_EQ(static_cast<size_t>(c.layers), primaries.size());
      std::set<uint32_t> fecs;
      for (uint32_t primary : primaries) {
        uint32_t rs = 0, rq = 0;
        EXPECT_EQ(c.rs, vs.GetFecRsSsrc(primary, &rs));
        EXPECT_EQ(c.rq, vs.GetFecRqSsrc(primary, &rq));
        if (c.rs && c.rq) EXPECT_EQ(rs, rq);
        // When both codecs are listed rs equals rq, so either one stands for the layer's FEC SSRC.
        // The set makes sure that two layers never share it.
        if (c.rs || c.rq) EXPECT_TRUE(fecs.insert(rs ? rs : rq).second);
      }
      // Media, RTX and one FEC SSRC per layer, each listed once.
      const size_t per_layer = 2 + ((c.rs || c.rq) ? 1 : 0);
      // Examples: no FEC gives 2 * 1 = 2 SSRCs, RS and RQ together still give 3 because they share
      // one, and RS with three layers gives 3 * 3 = 9.
      EXPECT_EQ(per_layer * c.layers, vs.ssrcs.size());
      EXPECT_EQ(vs.ssrcs.size(), std::set<uint32_t>(vs.ssrcs.begin(), vs.ssrcs.end()).size());
    }

    const auto* answer_video = answer->contents()[1].media_description()->as_video();
    for (const VideoCodec& codec : answer_video->codecs()) {
      if (codec.name != kRsfecCodecName && codec.name != kRqfecCodecName) continue;
      EXPECT_EQ(codec.name == kRsfecCodecName ? 120 : 121, codec.id) << "the offerer's payload type";
    }
    const auto* answer_audio = answer->contents()[0].media_description()->as_audio();
    // The answerer's own number for this codec is 109, so finding 107 shows that the offered
    // payload type was taken. Without RS the codec must be absent.
    EXPECT_EQ(c.rs, std::any_of(answer_audio->codecs().begin(), answer_audio->codecs().end(),
                                [](const AudioCodec& codec) { return codec.name == kRsfecCodecName && codec.id == 107; }));
  }
}

// An offered FEC codec that names a media codec by apt keeps it in the answer, whatever ours says.
TEST_F(MediaSessionTest, AnswerTakesTheOfferersFecApt) {
  VideoCodecs offered = EngineVideoCodecs();
  VideoCodec rs(100, kRsfecCodecName);
  // The two sides disagree on purpose: the offer ties FEC to 96, VP8, while ours ties it to 102,
  // H.264. Both media codecs exist on both sides, so either apt would look valid in the answer.
  rs.SetParam(kCodecParamAssociatedPayloadType, 96);
  offered.push_back(rs);
  f1_.set_video_codecs(offered, offered);
  VideoCodecs ours = EngineVideoCodecs();
  VideoCodec own_rs(120, kRsfecCodecName);
  own_rs.SetParam(kCodecParamAssociatedPayloadType, 102);
  ours.push_back(own_rs);
  f2_.set_video_codecs(ours, ours);
  // No track is given, so this looks at codec negotiation alone, with no streams or SSRC groups
  // involved.
  auto offer = f1_.CreateOffer(Options({Video("0", "", 1, RtpTransceiverDirection::kSendOnly)}), nullptr);
  ASSERT_TRUE(offer) << f1_.last_error();
  auto answer = f2_.CreateAnswer(offer.get(), Options({Video("0", "", 1, RtpTransceiverDirection::kRecvOnly)}), nullptr);
  ASSERT_TRUE(answer) << f2_.last_error();
  const auto& codecs = answer->contents()[0].media_description()->as_video()->codecs();
  auto it = std::find_if(codecs.begin(), codecs.end(), [](const VideoCodec& c) { return c.name == kRsfecCodecName; });
  // This has to be fatal, because the next lines dereference the iterator.
  ASSERT_NE(it, codecs.end());
  EXPECT_EQ(100, it->id);
  EXPECT_EQ("96", it->params.at(kCodecParamAssociatedPayloadType));
}

}  // namespace
}  // namespace cricket
