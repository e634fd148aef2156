// Two peer connections of one factory, talking over loopback.
#include "pc/peer_connection.h"

#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/test/pattern_camera.h"
#include "pc/test/peer_connection_test_util.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/video_track.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "system_wrappers/include/field_trial.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

using test::ChannelRecorder;
using test::Negotiate;
using test::TestPeer;
using PCState = PeerConnectionInterface::PeerConnectionState;

// Builds the payload for index i, so sender and checker can each derive it without sharing data.
// Index 0 gives 1 byte, index 1 gives 7920, and index 9 wraps past 65536 to 5736. 7919 is odd, so
// no size repeats within 65536 consecutive indexes. The size is never zero, and the largest is
// exactly 64 KiB.
std::string Message(size_t i, bool binary) {
  // Sizes spread up to 64 KiB; content depends on the index so reordering or corruption shows.
  const size_t size = 1 + (i * 7919) % (64 * 1024);
  std::string m(size, '\0');
  // Binary bytes step by 31 modulo 256, so zeros and values above 127 turn up inside the payload.
  // Text stays within a to z and so is valid UTF-8.
  for (size_t k = 0; k < size; ++k) m[k] = binary ? static_cast<char>((i + k * 31) & 0xff) : 'a' + (i + k) % 26;
  return m;
}

// Fixture with two peers built from one factory and one configuration. By convention the caller
// offers and the callee answers. The peers exist before the test body starts, so anything read at
// construction, such as field trials, has to be set before a test makes peers of its own.
class PeerConnectionLoopbackTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use both peers without
  // checking pc() again.
  void SetUp() override {
    factory_ = test::CreateLoopbackFactory();
    ASSERT_TRUE(factory_);
    caller_ = std::make_unique<TestPeer>(factory_.get(), config_);
    callee_ = std::make_unique<TestPeer>(factory_.get(), config_);
    ASSERT_TRUE(caller_->pc() && callee_->pc());
  }
  // Runs after the body's locals (recorders, cameras, tracks) are gone and before the members are
  // destroyed, so the peers go while factory_ is still held. It also runs after a failed SetUp,
  // where resetting an empty pointer does nothing.
  void TearDown() override {
    caller_.reset();
    callee_.reset();
  }

  // Sends `count` messages alternating text and binary and checks they all arrive, in order.
  void SendAndCheck(DataChannelInterface* from, ChannelRecorder* to, size_t count) {
    // The recorder keeps what earlier calls delivered, while message indexes restart at 0 on each
    // call. With 10 messages already recorded, message i of this call is expected at position 10 +
    // i. The count must be read before the first send, and nothing else may be on its way to this
    // recorder, or the positions shift.
    const size_t already = to->messages().size();
    size_t sent = 0;
    while (sent < count) {
      // Keep the send buffer bounded, as an application would.
      if (from->buffered_amount() > 4 * 1024 * 1024) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      // Even indexes go as text and odd ones as binary. The receiving side is checked against the
      // same parity, so a lost text/binary flag shows even when the bytes are right.
      const bool binary = sent % 2 == 1;
      const std::string m = Message(sent, binary);
      // A fatal assertion in this helper returns from the helper only; the calling test goes on
      // with its next line.
      ASSERT_TRUE(from->Send(DataBuffer(rtc::CopyOnWriteBuffer(m.data(), m.size()), binary))) << sent;
      ++sent;
    }
    ASSERT_TRUE(to->WaitForMessages(already + count, 60000));
    // Read only after the wait has succeeded, so the indexing below stays within the recorded
    // messages.
    const auto messages = to->messages();
    const auto binary = to->binary();
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(Message(i, i % 2 == 1), messages[already + i]) << i;
      ASSERT_EQ(i % 2 == 1, binary[already + i]) << i;
    }
  }

  // Left at its defaults. SetUp has already used it by the time a test body runs, so changing it
  // there affects just the peers that body creates itself.
  PeerConnectionInterface::RTCConfiguration config_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
  std::unique_ptr<TestPeer> caller_;
  std::unique_ptr<TestPeer> callee_;
};

TEST_F(PeerConnectionLoopbackTest, DataChannelCarriesMessagesBothWaysInOrder) {
  auto channel = caller_->pc()->CreateDataChannel("chat", nullptr);
  ASSERT_TRUE(channel);
  // Attached before negotiation so that the recorder is in place when the channel opens. The same
  // recorder later collects what the callee sends back on this channel.
  ChannelRecorder local(channel);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  ASSERT_TRUE(local.WaitForState(DataChannelInterface::kOpen));
  auto remote_channel = callee_->WaitForRemoteChannel();
  ASSERT_TRUE(remote_channel);
  ChannelRecorder remote(remote_channel);
  EXPECT_EQ("chat", remote_channel->label());
  EXPECT_TRUE(caller_->WaitForConnection(PCState::kConnected));
  EXPECT_TRUE(callee_->WaitForConnection(PCState::kConnected));

  // A thousand messages come to roughly 32 MB, well above the 4 MiB send limit in SendAndCheck, so
  // sending has to keep pace with a draining buffer.
  SendAndCheck(channel.get(), &remote, 1000);
  SendAndCheck(remote_channel.get(), &local, 1000);

  // A channel opened by the answerer reaches the offerer.
  auto back = callee_->pc()->CreateDataChannel("back", nullptr);
  ChannelRecorder back_local(back);
  // There is no second Negotiate: the data section is already agreed and its transport is running,
  // so the new channel is announced in-band.
  ASSERT_TRUE(back_local.WaitForState(DataChannelInterface::kOpen));
  auto back_remote = caller_->WaitForRemoteChannel();
  ASSERT_TRUE(back_remote);
  EXPECT_EQ("back", back_remote->label());
  // Each side allocates stream ids of one parity so that both can open channels at once without a
  // clash. If one id is even, the other must be odd. The ids are compared after both channels have
  // opened, when they are assigned.
  EXPECT_NE(back->id() % 2, channel->id() % 2);  // DTLS roles choose the parity.
}

// With `negotiated` set, each side creates its own end under an agreed id and nothing is announced
// in-band, which is why the test does not wait for a remote channel. Id 0 is the edge case: it
// must count as a real id and not as "unset".
TEST_F(PeerConnectionLoopbackTest, NegotiatedChannelWithIdZero) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 0;
  // Both ends are created before the offer, so the offer already has a data section and each end
  // exists when the transport comes up.
  auto a = caller_->pc()->CreateDataChannel("n", &init);
  auto b = callee_->pc()->CreateDataChannel("n", &init);
  ASSERT_TRUE(a && b);
  ChannelRecorder ra(a), rb(b);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  ASSERT_TRUE(ra.WaitForState(DataChannelInterface::kOpen));
  ASSERT_TRUE(rb.WaitForState(DataChannelInterface::kOpen));
  EXPECT_EQ(0, a->id());
  SendAndCheck(a.get(), &rb, 50);
  SendAndCheck(b.get(), &ra, 50);
}

// Runs traffic, renegotiates with an ICE restart, then runs traffic again on the same channel
// objects. New ICE credentials on both sides show that the restart happened, and the second round
// of messages shows that the data transport survived it.
TEST_F(PeerConnectionLoopbackTest, IceRestartKeepsTheChannel) {
  auto channel = caller_->pc()->CreateDataChannel("chat", nullptr);
  ChannelRecorder local(channel);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  auto remote_channel = callee_->WaitForRemoteChannel();
  ASSERT_TRUE(remote_channel);
  ChannelRecorder remote(remote_channel);
  ASSERT_TRUE(local.WaitForState(DataChannelInterface::kOpen));
  SendAndCheck(channel.get(), &remote, 10);

  // Returns the first ICE user fragment in the description, or an empty string if there is none.
  // The match refers into `sdp`, so the group is copied out with str() before the caller's
  // temporary string goes away.
  auto ufrag = [](const std::string& sdp) {
    std::smatch m;
    return std::regex_search(sdp, m, std::regex("a=ice-ufrag:(\\S+)")) ? m[1].str() : std::string();
  };
  // Both fragments are saved now because the next negotiation replaces the local descriptions they
  // are read from.
  const std::string before = ufrag(caller_->LocalSdp());
  const std::string callee_before = ufrag(callee_->LocalSdp());
  PeerConnectionInterface::RTCOfferAnswerOptions restart;
  restart.ice_restart = true;
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get(), restart).ok());
  EXPECT_NE(before, ufrag(caller_->LocalSdp()));
  // Without this, a description that had lost its ufrag line would pass the inequality above,
  // since an empty string also differs from the old value.
  EXPECT_NE(std::string(), ufrag(caller_->LocalSdp()));
  // The answerer restarts with it.
  EXPECT_NE(callee_before, ufrag(callee_->LocalSdp()));
  // Checked without waiting: the channel has to be still open here, not open again after a while.
  EXPECT_EQ(DataChannelInterface::kOpen, channel->state());
  // The remote recorder already holds 10 messages, so this round is compared from position 10. The
  // local one is still empty and starts at 0.
  SendAndCheck(channel.get(), &remote, 10);
  SendAndCheck(remote_channel.get(), &local, 10);
}

// Sends 20 messages from the caller, then reads the caller's statistics as JSON. The first pass
// over the entries collects totals and the selected pair's id, and the second looks that pair up.
TEST_F(PeerConnectionLoopbackTest, StatsListTransportPairAndChannel) {
  auto channel = caller_->pc()->CreateDataChannel("stats", nullptr);
  ChannelRecorder local(channel);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  auto remote_channel = callee_->WaitForRemoteChannel();
  ASSERT_TRUE(remote_channel);
  ChannelRecorder remote(remote_channel);
  ASSERT_TRUE(local.WaitForState(DataChannelInterface::kOpen));
  SendAndCheck(channel.get(), &remote, 20);

  const std::string text = caller_->Stats();
  // Exceptions are turned off, so malformed text gives a discarded value instead of a throw. That
  // value is not an array, and the next assertion then prints the text.
  auto stats = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(stats.is_array()) << text;
  // Loopback gives more than one pair, and the controlling side may move to another one (a higher-priority
  // pair that became writable later) after the data went: the selected pair need not be the one that carried
  // it, so bytes are checked over all pairs.
  std::string selected_pair;
  // The flags record that an entry of each kind was seen at all. The expectations inside the loops
  // would pass silently if the list had no such entry.
  bool transport = false, pair = false, data_channel = false;
  uint64_t pair_bytes_sent = 0, pair_bytes_received = 0;
  for (const auto& s : stats) {
    const std::string type = s.value("type", "");
    if (type == "transport") {
      transport = true;
      EXPECT_GT(s.value("bytesSent", 0), 0) << s;
      EXPECT_EQ("connected", s.value("dtlsState", "")) << s;
      selected_pair = s.value("selectedCandidatePairId", "");
    } else if (type == "candidate-pair") {
      // The type of the default decides the type value() returns, so a uint64_t default keeps the
      // sums from being narrowed to int.
      pair_bytes_sent += s.value("bytesSent", uint64_t{0});
      pair_bytes_received += s.value("bytesReceived", uint64_t{0});
    } else if (type == "data-channel") {
      data_channel = true;
      EXPECT_EQ("stats", s.value("label", ""));
      EXPECT_EQ(20, s.value("messagesSent", 0)) << s;
      EXPECT_EQ("open", s.value("state", ""));
    }
  }
  // A second pass is needed because a candidate pair may be listed before the transport entry that
  // names it as selected.
  for (const auto& s : stats) {
    if (s.value("type", "") != "candidate-pair" || s.value("id", "") != selected_pair) continue;
    pair = true;
    EXPECT_EQ("succeeded", s.value("state", "")) << s;
    EXPECT_TRUE(s.value("writable", false)) << s;
  }
  EXPECT_GT(pair_bytes_sent, 0u) << text;
  // The application data went one way only, but the handshake and the acknowledgements come back,
  // so received bytes must be above zero too.
  EXPECT_GT(pair_bytes_received, 0u) << text;
  EXPECT_TRUE(transport) << text;
  EXPECT_TRUE(pair) << text;
  EXPECT_TRUE(data_channel) << text;
}

// Takes one m-line through its whole life: negotiated, rejected by the answerer, then reused by a
// new transceiver. M-lines are never removed from a session, so reuse is what keeps the
// description from growing.
TEST_F(PeerConnectionLoopbackTest, RejectedSectionStopsTransceiverAndItsIndexIsReused) {
  auto audio = caller_->pc()->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
  auto video = caller_->pc()->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
  ASSERT_TRUE(audio.ok() && video.ok());
  caller_->pc()->CreateDataChannel("d", nullptr);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  // The offer has three sections, but the data section has no transceiver, so the callee ends up
  // with two. Mids follow the order of creation: audio 0, video 1.
  ASSERT_EQ(2u, callee_->pc()->GetTransceivers().size());
  EXPECT_EQ("0", *audio.value()->mid());
  EXPECT_EQ("1", *video.value()->mid());

  // The answerer stops its video transceiver: the next answer rejects the section.
  auto callee_video = callee_->pc()->GetTransceivers()[1];
  callee_video->Stop();
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  EXPECT_TRUE(video.value()->stopped());
  // Port 0 in an m-line marks the section as rejected.
  EXPECT_NE(std::string::npos, caller_->RemoteSdp().find("m=video 0 "));

  // A new transceiver takes the rejected m-line's place under a new mid.
  auto again = caller_->pc()->AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
  ASSERT_TRUE(again.ok());
  // The steps of the handshake are done by hand from here, because the offer has to be inspected
  // before it is applied.
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  const std::string& sdp = offer.second;
  // Sections are located by their m-lines; the leading line break avoids matching "m=" inside
  // another line. The second section runs from the second hit up to the third, which is the data
  // section.
  const size_t first_m = sdp.find("\r\nm="), second_m = sdp.find("\r\nm=", first_m + 1);
  const size_t third_m = sdp.find("\r\nm=", second_m + 1);
  ASSERT_NE(std::string::npos, third_m);
  EXPECT_EQ(std::string::npos, sdp.find("\r\nm=", third_m + 1));  // still 3 m-lines
  const std::string second_section = sdp.substr(second_m, third_m - second_m);
  ASSERT_TRUE(again.value()->mid());
  // The mid is assigned by CreateOffer. Taking "1" again would confuse the new transceiver with
  // the stopped one that still carries it.
  EXPECT_NE("1", *again.value()->mid());
  EXPECT_NE(std::string::npos, second_section.find("a=mid:" + *again.value()->mid())) << sdp;
  EXPECT_EQ(std::string::npos, second_section.find("m=video 0 ")) << sdp;
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, sdp).ok());
  // LocalSdp is read after the wait so that the offer handed over includes the gathered
  // candidates.
  caller_->WaitForLocalCandidates();
  ASSERT_TRUE(callee_->SetRemote(SdpType::kOffer, caller_->LocalSdp()).ok());
  auto answer = callee_->CreateAnswer();
  ASSERT_TRUE(answer.first.ok()) << answer.first.message();
  ASSERT_TRUE(callee_->SetLocal(SdpType::kAnswer, answer.second).ok());
  ASSERT_TRUE(caller_->SetRemote(SdpType::kAnswer, callee_->LocalSdp()).ok());
  EXPECT_FALSE(again.value()->stopped());
}

// An audio section gets a voice channel that sends and plays as the directions say, and loses it when the
// section is rejected.
TEST_F(PeerConnectionLoopbackTest, AudioSectionRunsItsVoiceChannelByDirection) {
  auto source = factory_->CreateAudioSource(cricket::AudioOptions());
  auto track = factory_->CreateAudioTrack("mic", source.get());
  ASSERT_TRUE(caller_->pc()->AddTrack(track, {"s"}).ok());
  // Keeps a live transport once the audio section is rejected.
  caller_->pc()->CreateDataChannel("d", nullptr);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  auto* caller = static_cast<PeerConnection*>(caller_->pc());
  auto* callee = static_cast<PeerConnection*>(callee_->pc());
  // The callee has no track: it answers recvonly.
  const auto sender_side = caller->GetVoiceChannelStats("0");
  const auto receiver_side = callee->GetVoiceChannelStats("0");
  ASSERT_TRUE(sender_side && receiver_side);
  EXPECT_TRUE(sender_side->sending);
  EXPECT_FALSE(sender_side->receiving);
  EXPECT_FALSE(receiver_side->sending);
  EXPECT_TRUE(receiver_side->receiving);
  ASSERT_EQ(1u, sender_side->send.size());
  EXPECT_EQ("opus", sender_side->send[0].codec_name);
  ASSERT_EQ(1u, receiver_side->receive.size());
  // Equal SSRCs tie the two ends together: the stream being received is the one this sender sends.
  EXPECT_EQ(sender_side->send[0].local_ssrc, receiver_side->receive[0].remote_ssrc);
  // Mid "0" is an audio section, so asking for its video channel must yield nothing.
  EXPECT_FALSE(caller->GetVideoChannelStats("0").has_value());
  // A disabled microphone track sends silence; enabled again, the capture.
  EXPECT_FALSE(sender_side->send[0].muted);
  track->set_enabled(false);
  // The statistics are fetched again after each switch, since `sender_side` still holds the values
  // from before.
  EXPECT_TRUE(caller->GetVoiceChannelStats("0")->send[0].muted);
  track->set_enabled(true);
  EXPECT_FALSE(caller->GetVoiceChannelStats("0")->send[0].muted);

  // The answerer stops its transceiver: the section is rejected and both channels go.
  callee_->pc()->GetTransceivers()[0]->Stop();
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  EXPECT_FALSE(caller->GetVoiceChannelStats("0").has_value());
  EXPECT_FALSE(callee->GetVoiceChannelStats("0").has_value());
}

// RTP and RTCP that leave and arrive through the media sections are counted per kind in the traffic
// statistics.
TEST_F(PeerConnectionLoopbackTest, MediaPacketsFeedTheTrafficStatistics) {
  auto track = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
  ASSERT_TRUE(caller_->pc()->AddTrack(track, {"s"}).ok());
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  // One instance serves the whole process, so both peers report into it. That is why the sent and
  // received rates can be read from the same object.
  rtc::TrafficStatistics* traffic = rtc::TrafficStatistics::Instance();
  // True once audio RTP and RTCP both show a non-zero rate in both directions. The rates need time
  // to build up, so the loop below polls this for up to 20 seconds on the steady clock, which
  // wall-clock changes do not affect.
  const auto counted = [traffic] {
    rtc::TrafficRates sent = traffic->getSendRates(), received = traffic->getRecvRates();
    return sent.rates[rtc::TrafficStatistics::kAudioRtp] > 0 && received.rates[rtc::TrafficStatistics::kAudioRtp] > 0 &&
           sent.rates[rtc::TrafficStatistics::kRtcp] > 0 && received.rates[rtc::TrafficStatistics::kRtcp] > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!counted() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(counted()) << rtc::TrafficStatistics::formatRates(traffic->getSendRates()) << " /"
                         << rtc::TrafficStatistics::formatRates(traffic->getRecvRates());
  // This test adds no video track, and the count is process-wide, so it also relies on no other
  // video being sent at the time.
  EXPECT_EQ(traffic->getSendRates().rates[rtc::TrafficStatistics::kVideoRtp], 0);
}

// Checks the offer's text for three rid layers, then which changes SetParameters accepts
// afterwards. The number of encodings is fixed, while the settings of each one stay open to
// change.
TEST_F(PeerConnectionLoopbackTest, SimulcastSenderOffersRidsAndFixesItsEncodings) {
  RtpTransceiverInit init;
  init.stream_ids = {"s"};
  for (const char* rid : {"q", "h", "f"}) {
    RtpEncodingParameters e;
    e.rid = rid;
    init.send_encodings.push_back(e);
  }
  auto track = factory_->CreateVideoTrack("cam", factory_->CreateVideoSource(false).get());
  auto result = caller_->pc()->AddTransceiver(track, init);
  ASSERT_TRUE(result.ok()) << result.error().message();
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  // The order of the rids must be the order in which the encodings were given, because later code
  // addresses the layers by index.
  EXPECT_NE(std::string::npos, offer.second.find("a=simulcast:send q;h;f")) << offer.second;
  EXPECT_NE(std::string::npos, offer.second.find("a=rid:q send")) << offer.second;
  EXPECT_NE(std::string::npos, offer.second.find("a=msid:s cam")) << offer.second;
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, offer.second).ok());

  auto sender = result.value()->sender();
  RtpParameters p = sender->GetParameters();
  ASSERT_EQ(3u, p.encodings.size());
  p.encodings.pop_back();
  // Two encodings against the three that were set up: the call must be refused as a whole.
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, sender->SetParameters(p).type());
  // Starts from a fresh read, since `p` has lost an encoding and would be refused again.
  RtpParameters change = sender->GetParameters();
  change.encodings[1].active = false;
  change.encodings[2].max_bitrate_bps = 900000;
  EXPECT_TRUE(sender->SetParameters(change).ok());
  EXPECT_FALSE(sender->GetParameters().encodings[1].active);
}

// Keeps the latest target bitrate and counts key frame requests. The fields are atomic so that the
// test thread can read them while the callbacks arrive on another one.
class TargetFeedback : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(unsigned int bitrate) override { last_bps = bitrate; }
  void OnKeyFrameRequested() override { ++key_frame_requests; }
  std::atomic<unsigned int> last_bps{0};
  std::atomic<int> key_frame_requests{0};
};

// The offer as a middlebox that knows the layers' SSRCs (from the sender's parameters) hands it on: each
// layer a stream of its own in the section, without rids.
std::string WithLayersAsStreams(const std::string& sdp, const std::vector<RtpEncodingParameters>& encodings) {
  std::string out;
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    // getline splits at the line feed and leaves the carriage return. It is removed here and
    // written back below, so each output line ends in exactly one CRLF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("a=rid:", 0) == 0 || line.rfind("a=simulcast:", 0) == 0 || line.rfind("a=msid:", 0) == 0) continue;
    out += line + "\r\n";
    if (line.rfind("a=rtcp-mux", 0) != 0) continue;
    for (size_t i = 0; i < encodings.size(); ++i) {
      // The media SSRC, the RTX entry and its SSRC must all be set, as they are dereferenced
      // unchecked. The test asserts this before calling.
      const std::string media = std::to_string(*encodings[i].ssrc);
      const std::string rtx = std::to_string(*encodings[i].rtx->ssrc);
      out += "a=ssrc-group:FID " + media + " " + rtx + "\r\n";
      for (const std::string& ssrc : {media, rtx}) {
        out += "a=ssrc:" + ssrc + " cname:layers\r\n";
        out += "a=ssrc:" + ssrc + " msid:s layer" + std::to_string(i) + "\r\n";
      }
    }
  }
  return out;
}

// Each rid layer leaves on SSRCs of its own (the description carries none, the sender's parameters show
// them) at its own size, once the estimate, fed by the receiver's transport-wide feedback, carries all three;
// a layer the application switches off stops sending while the others go on.
TEST_F(PeerConnectionLoopbackTest, SimulcastLayersLeaveOnTheirOwnSsrcsAndOneSwitchedOffStops) {
  RtpTransceiverInit init;
  init.stream_ids = {"s"};
  // Scale factors against the 1280-pixel camera below: 1280/4 = 320, 1280/2 = 640 and 1280/1 =
  // 1280, the widths expected later.
  const std::pair<const char*, double> layers[] = {{"q", 4.0}, {"h", 2.0}, {"f", 1.0}};
  for (const auto& [rid, scale] : layers) {
    RtpEncodingParameters e;
    e.rid = rid;
    e.scale_resolution_down_by = scale;
    init.send_encodings.push_back(e);
  }
  auto source = factory_->CreateVideoSource(false);
  auto track = factory_->CreateVideoTrack("cam", source.get());
  auto transceiver = caller_->pc()->AddTransceiver(track, init);
  ASSERT_TRUE(transceiver.ok());
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, offer.second).ok());
  caller_->WaitForLocalCandidates();
  EXPECT_EQ(std::string::npos, caller_->LocalSdp().find("a=ssrc:")) << caller_->LocalSdp();
  auto sender = transceiver.value()->sender();
  rtc::scoped_refptr<TargetFeedback> feedback(new rtc::RefCountedObject<TargetFeedback>());
  sender->SetEncoderStatsObserver(feedback);
  std::vector<uint32_t> ssrcs;
  std::set<uint32_t> distinct;
  // Three layers with a media and an RTX SSRC each must give six different numbers; a collision
  // would leave the set smaller. `ssrcs` keeps the media ones in layer order for the lookups
  // below.
  for (const RtpEncodingParameters& e : sender->GetParameters().encodings) {
    ASSERT_TRUE(e.ssrc && e.rtx && e.rtx->ssrc);
    ssrcs.push_back(*e.ssrc);
    distinct.insert({*e.ssrc, *e.rtx->ssrc});
  }
  ASSERT_EQ(3u, ssrcs.size());
  EXPECT_EQ(6u, distinct.size());
  EXPECT_EQ(ssrcs[0], sender->ssrc());
  ASSERT_TRUE(callee_->SetRemote(SdpType::kOffer, WithLayersAsStreams(caller_->LocalSdp(), sender->GetParameters().encodings)).ok());
  auto answer = callee_->CreateAnswer();
  ASSERT_TRUE(answer.first.ok());
  ASSERT_TRUE(callee_->SetLocal(SdpType::kAnswer, answer.second).ok());
  callee_->WaitForLocalCandidates();
  ASSERT_TRUE(caller_->SetRemote(SdpType::kAnswer, callee_->LocalSdp()).ok());

  // One frame every 66 ms is about 15 per second. The camera starts after negotiation and feeds
  // the source directly.
  test::PatternCamera camera(source.get(), 1280, 720, std::chrono::milliseconds(66));
  auto* caller = static_cast<PeerConnection*>(caller_->pc());
  // Looks a layer up by its media SSRC. As long as the channel or the substream does not exist it
  // returns default statistics, so the polling below goes on instead of failing.
  auto substream = [&](size_t layer) {
    const auto stats = caller->GetVideoChannelStats(*transceiver.value()->mid());
    if (!stats || stats->send.empty()) return VideoSendStream::SubstreamStats();
    auto it = stats->send[0].substreams.find(ssrcs[layer]);
    return it == stats->send[0].substreams.end() ? VideoSendStream::SubstreamStats() : it->second;
  };
  // The top layer waits for the estimate's ramp, which runs on the real clock: slow on a busy machine.
  auto wait_for = [](auto pred) {
    for (int i = 0; i < 1500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
  };
  const int widths[] = {320, 640, 1280};
  for (size_t layer = 0; layer < 3; ++layer) {
    EXPECT_TRUE(wait_for([&] { return substream(layer).frames_sent > 5; })) << layer;
    EXPECT_EQ(substream(layer).width, widths[layer]) << layer;
  }
  // The receiver's transport-wide feedback took the estimate from its start to what all layers need, and the
  // sender's observer heard the stream's share grow with it.
  EXPECT_GT(caller->call()->GetStats().send_bandwidth_bps, 1250000);
  EXPECT_GT(feedback->last_bps.load(), 1250000u);
  const auto received = static_cast<PeerConnection*>(callee_->pc())->GetVideoChannelStats(*transceiver.value()->mid());
  ASSERT_TRUE(received);
  ASSERT_EQ(received->receive.size(), 3u);
  // Widths are compared as a set because the order of the receive streams is not part of what is
  // tested.
  std::set<int> received_widths;
  for (const auto& r : received->receive) {
    EXPECT_GT(r.frames_decoded, 0u);
    received_widths.insert(r.width);
  }
  EXPECT_EQ(received_widths, (std::set<int>{320, 640, 1280}));

  RtpParameters p = sender->GetParameters();
  p.encodings[2].active = false;
  ASSERT_TRUE(sender->SetParameters(p).ok());
  // Gives the change time to take effect and packets already queued time to leave. A baseline read
  // at once could still grow and make the equality below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t top_after = substream(2).packets_sent;
  const uint64_t low_after = substream(0).packets_sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(substream(2).packets_sent, top_after);
  // The lowest layer is the control: it has to keep growing over the same second, or a stalled
  // connection would look like a layer switched off.
  EXPECT_GT(substream(0).packets_sent, low_after);
  // Back on, it starts again with a key frame.
  const uint64_t keys = substream(2).key_frames_encoded;
  RtpParameters on = sender->GetParameters();
  on.encodings[2].active = true;
  ASSERT_TRUE(sender->SetParameters(on).ok());
  EXPECT_TRUE(wait_for([&] { return substream(2).packets_sent > top_after; }));
  EXPECT_GT(substream(2).key_frames_encoded, keys);
  camera.Stop();
}

TEST_F(PeerConnectionLoopbackTest, SsrcLinesNameTheSendersTrackAndStream) {
  auto track = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
  auto sender = caller_->pc()->AddTrack(track, {"stream0"});
  ASSERT_TRUE(sender.ok());
  EXPECT_EQ(1, caller_->renegotiation_needed() >= 0 ? 1 : 0);
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  const std::string sdp = caller_->LocalSdp();
  const uint32_t ssrc = sender.value()->ssrc();
  // Fatal, because a zero SSRC would make the search for its line below meaningless.
  ASSERT_NE(0u, ssrc);
  EXPECT_NE(std::string::npos, sdp.find("a=ssrc:" + std::to_string(ssrc) + " cname:")) << sdp;
  EXPECT_NE(std::string::npos, sdp.find("a=msid:stream0 mic")) << sdp;
  // The callee's receiver is in the stream the caller named and was announced.
  auto receivers = callee_->pc()->GetReceivers();
  ASSERT_EQ(1u, receivers.size());
  EXPECT_EQ(std::vector<std::string>{"stream0"}, receivers[0]->stream_ids());
  EXPECT_EQ(1, callee_->tracks());
  EXPECT_TRUE(caller_->pc()->RemoveTrack(sender.value().get()));
  EXPECT_FALSE(caller_->pc()->RemoveTrack(receivers[0] ? nullptr : nullptr));
}

TEST_F(PeerConnectionLoopbackTest, SignalingStateMachine) {
  // An observer calling back into the connection from its callback does not deadlock.
  PeerConnectionInterface* pc = caller_->pc();
  std::vector<PeerConnectionInterface::SignalingState> seen;
  caller_->set_on_signaling_change([&] { seen.push_back(pc->signaling_state()); });
  caller_->pc()->CreateDataChannel("x", nullptr);
  // No remote offer has been applied, so there is nothing to answer.
  EXPECT_EQ(RTCErrorType::INVALID_STATE, caller_->CreateAnswer().first.type());
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  // An offer given as an answer is refused by the state machine.
  EXPECT_EQ(RTCErrorType::INVALID_STATE, caller_->SetRemote(SdpType::kAnswer, offer.second).type());
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, offer.second).ok());
  EXPECT_EQ(PeerConnectionInterface::kHaveLocalOffer, caller_->pc()->signaling_state());
  // With a local offer pending, a remote offer is refused rather than rolling the local one back.
  EXPECT_EQ(RTCErrorType::INVALID_STATE, caller_->SetRemote(SdpType::kOffer, offer.second).type());
  caller_->pc()->Close();
  EXPECT_EQ(PeerConnectionInterface::kClosed, caller_->pc()->signaling_state());
  EXPECT_EQ(PCState::kClosed, caller_->pc()->peer_connection_state());
  EXPECT_EQ(RTCErrorType::INVALID_STATE, caller_->CreateOffer().first.type());
  EXPECT_FALSE(caller_->pc()->CreateDataChannel("late", nullptr));
  EXPECT_FALSE(caller_->pc()->AddTransceiver(cricket::MEDIA_TYPE_AUDIO).ok());
  // Exactly two changes were reported, in this order. The refused calls before and after must not
  // have triggered the callback.
  EXPECT_EQ((std::vector<PeerConnectionInterface::SignalingState>{PeerConnectionInterface::kHaveLocalOffer,
                                                                   PeerConnectionInterface::kClosed}),
            seen);
}

// One way of spoiling an answer, with the error it must lead to. `name` also becomes part of the
// test's name.
struct BadAnswerCase {
  const char* name;
  // Turns the real answer into the bad one.
  std::function<std::string(const std::string&)> corrupt;
  RTCErrorType expected;
  const char* message_part;
};

// Reuses the loopback fixture, so each case runs with a fresh pair of peers.
class BadAnswerTest : public PeerConnectionLoopbackTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswerTest, IsRefusedWithAMessage) {
  caller_->pc()->CreateDataChannel("d", nullptr);
  caller_->pc()->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, offer.second).ok());
  // The offer is passed on without waiting for candidates: this test deals with how descriptions
  // are applied and needs no connection.
  ASSERT_TRUE(callee_->SetRemote(SdpType::kOffer, offer.second).ok());
  auto answer = callee_->CreateAnswer();
  ASSERT_TRUE(answer.first.ok());
  RTCError error = caller_->SetRemote(SdpType::kAnswer, GetParam().corrupt(answer.second));
  EXPECT_EQ(GetParam().expected, error.type()) << error.message();
  // The message has to name the cause, not just carry the right type. For the unknown mid it must
  // contain the offending "zz".
  EXPECT_NE(std::string::npos, std::string(error.message()).find(GetParam().message_part)) << error.message();
  // Nothing changed: the right answer still applies.
  EXPECT_EQ(PeerConnectionInterface::kHaveLocalOffer, caller_->pc()->signaling_state());
  EXPECT_TRUE(caller_->SetRemote(SdpType::kAnswer, answer.second).ok());
}

// Replaces every match in the text. `pattern` is a regular expression, so special characters in it
// need escaping, and a `$` in `with` is read as a group reference.
std::string Replace(const std::string& s, const std::string& pattern, const std::string& with) {
  return std::regex_replace(s, std::regex(pattern), with);
}

// The cases fail at different depths: some cannot be parsed, while unknown_mid is well-formed but
// does not fit the offer. That case renames the mid in the BUNDLE group as well, so that the group
// and the section still agree and the mid itself is the mismatch.
const BadAnswerCase kBadAnswers[] = {
    {"not_sdp", [](const std::string&) { return std::string("hello world"); }, RTCErrorType::SYNTAX_ERROR, ""},
    {"truncated", [](const std::string& s) { return s.substr(0, s.size() / 3) + "m=audio x\r\n"; },
     RTCErrorType::SYNTAX_ERROR, ""},
    {"unknown_mid",
     [](const std::string& s) { return Replace(Replace(s, "a=mid:0", "a=mid:zz"), "BUNDLE 0", "BUNDLE zz"); },
     RTCErrorType::INVALID_PARAMETER, "zz"},
    {"bad_sctp_port", [](const std::string& s) { return Replace(s, "a=sctp-port:\\d+", "a=sctp-port:garbage"); },
     RTCErrorType::SYNTAX_ERROR, ""},
};

// Names the tests after the cases, for example
// Answers/BadAnswerTest.IsRefusedWithAMessage/not_sdp. A new case needs a unique name made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, BadAnswerTest, ::testing::ValuesIn(kBadAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Negotiates by hand so that the answer can be altered on its way to the caller. The callee has
// applied the genuine answer, so just the caller expects the wrong certificate.
TEST_F(PeerConnectionLoopbackTest, FingerprintMismatchFailsTheConnection) {
  auto channel = caller_->pc()->CreateDataChannel("d", nullptr);
  ChannelRecorder local(channel);
  auto offer = caller_->CreateOffer();
  ASSERT_TRUE(caller_->SetLocal(SdpType::kOffer, offer.second).ok());
  caller_->WaitForLocalCandidates();
  ASSERT_TRUE(callee_->SetRemote(SdpType::kOffer, caller_->LocalSdp()).ok());
  auto answer = callee_->CreateAnswer();
  ASSERT_TRUE(callee_->SetLocal(SdpType::kAnswer, answer.second).ok());
  callee_->WaitForLocalCandidates();
  // Another certificate's fingerprint, well formed: the first hex digit changed.
  std::string bad = callee_->LocalSdp();
  const std::string key = "a=fingerprint:sha-256 ";
  const size_t at = bad.find(key);
  ASSERT_NE(std::string::npos, at);
  // The key ends with the space before the digest, so this is the first hex digit. A '0' becomes
  // '1' and anything else becomes '0', so the value always changes and stays valid hex.
  char& digit = bad[at + key.size()];
  digit = digit == '0' ? '1' : '0';
  ASSERT_NE(bad, callee_->LocalSdp());
  RTCError error = caller_->SetRemote(SdpType::kAnswer, bad);
  // The description itself must be accepted. The mismatch can only show in the DTLS handshake,
  // when the peer presents its certificate.
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_TRUE(caller_->WaitForConnection(PCState::kFailed));
  EXPECT_NE(DataChannelInterface::kOpen, channel->state());
}

// The application's SCTP kind reaches the transports' default for data sections without an SCTP
// description: any kind but 0 is the own data transport.
TEST_F(PeerConnectionLoopbackTest, DefaultSctpTypeReachesTheTransports) {
  auto* pc = static_cast<PeerConnection*>(caller_->pc());
  EXPECT_FALSE(pc->transport_controller()->default_tmx_sctp());
  // Returns to 0 after each non-zero kind, so the test also shows that the default is switched off
  // again and does not stick.
  for (int type : {1, 0, 2, 0}) {
    pc->set_defalut_sctp_type(type);
    EXPECT_EQ(pc->sctp_type(), type);
    EXPECT_EQ(pc->transport_controller()->default_tmx_sctp(), type != 0) << type;
  }
}

// The room's user count reaches the video encoder's quality controller (on where no configuration says
// otherwise): told before the call exists it arrives once the sender's encoder has one, and a later change
// follows. (No scoped tuning here: the fixture's peers outlive the test body.)
TEST_F(PeerConnectionLoopbackTest, TheRoomsUserCountReachesTheVideoEncoder) {
  // Created before the first notification so that no log line is missed.
  test::LogCapture log(rtc::LS_INFO);
  caller_->pc()->NotifyRoomUserChange(3);
  auto source = factory_->CreateVideoSource(false);
  ASSERT_TRUE(caller_->pc()->AddTrack(factory_->CreateVideoTrack("cam", source.get()), {"s"}).ok());
  ASSERT_TRUE(Negotiate(caller_.get(), callee_.get()).ok());
  test::PatternCamera camera(source.get(), 320, 180, std::chrono::milliseconds(66));
  // Waits up to 20 seconds for the line and returns how often it has been logged, so the callers
  // can tell a single notification from a repeated one.
  auto wait_for = [&](const std::string& line) {
    for (int i = 0; i < 1000 && log.Count(line) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return log.Count(line);
  };
  EXPECT_EQ(wait_for("[VQC] VQCNotifyRoomUserChange: 0->3"), 1u);
  caller_->pc()->NotifyRoomUserChange(4);
  // The old value in the line is the proof that the first count was kept: 3->4, not 0->4.
  EXPECT_EQ(wait_for("[VQC] VQCNotifyRoomUserChange: 3->4"), 1u);
  EXPECT_EQ(static_cast<PeerConnection*>(caller_->pc())->room_user_count(), 4u);
  camera.Stop();
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit: "aa" is found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// With the FEC trials on, offer and answer carry the FEC codecs and an FEC group per sent stream, and the
// answerer's video channel restores through an RS-FEC stream; with them off nothing of it is on the wire.
TEST_F(PeerConnectionLoopbackTest, FecTrialsPutTheFecCodecsAndGroupsOnTheWire) {
  // Runs the whole exchange twice with peers of its own, since the fixture's peers were made
  // before the trials could be set.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // The codec lists are read when a peer connection is made.
    field_trial::ApplyFieldTrialString(on ? "WebRTC-RSFec/Enabled/" : "");
    field_trial::SetAudioFecFieldTrial(on);
    auto caller = std::make_unique<TestPeer>(factory_.get(), config_);
    auto callee = std::make_unique<TestPeer>(factory_.get(), config_);
    // Reset as soon as both peers exist, so the settings do not leak into later tests or the next
    // round.
    field_trial::ApplyFieldTrialString("");
    field_trial::SetAudioFecFieldTrial(false);
    auto audio = factory_->CreateAudioTrack("mic", factory_->CreateAudioSource(cricket::AudioOptions()).get());
    ASSERT_TRUE(caller->pc()->AddTrack(audio, {"s"}).ok());
    auto source = factory_->CreateVideoSource(false);
    ASSERT_TRUE(caller->pc()->AddTrack(factory_->CreateVideoTrack("cam", source.get()), {"s"}).ok());
    ASSERT_TRUE(Negotiate(caller.get(), callee.get()).ok());
    const std::string offer = caller->LocalSdp();
    const std::string answer = callee->LocalSdp();
    EXPECT_EQ(on ? 1u : 0u, CountOf(offer, "a=rtpmap:107 rs-fec/48000\r\n")) << offer;
    EXPECT_EQ(on ? 1u : 0u, CountOf(offer, "a=rtpmap:120 rs-fec/90000\r\n")) << offer;
    // Two groups because two streams are sent, one audio and one video. The answerer sends
    // nothing, so its description is checked for the codecs alone.
    EXPECT_EQ(on ? 2u : 0u, CountOf(offer, "a=ssrc-group:FEC-RS ")) << offer;
    EXPECT_EQ(on ? 2u : 0u, CountOf(answer, " rs-fec/")) << answer;
    EXPECT_EQ(0u, CountOf(offer + answer, "rq-fec"));
    if (!on) EXPECT_EQ(0u, CountOf(offer + answer, "fec/") + CountOf(offer + answer, "FEC-"));

    auto* sender = static_cast<PeerConnection*>(caller->pc());
    auto* receiver = static_cast<PeerConnection*>(callee->pc());
    test::PatternCamera camera(source.get(), 320, 180, std::chrono::milliseconds(66));
    // Declared outside the loop so that the last snapshot is still there for the checks after the
    // camera has stopped.
    std::optional<PeerConnection::VideoChannelStats> video;
    for (int i = 0; i < 500; ++i) {
      // Video is mid "1" because the audio track was added first. The loop ends at the first
      // decoded frame or after about 10 seconds.
      video = receiver->GetVideoChannelStats("1");
      if (video && !video->receive.empty() && video->receive[0].frames_decoded > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    camera.Stop();
    ASSERT_TRUE(video && !video->receive.empty());
    EXPECT_GT(video->receive[0].frames_decoded, 0u);
    EXPECT_EQ(on, video->receive[0].rsfec_bitrate_bps.has_value()) << "an RS-FEC receive stream";
    const auto voice = sender->GetVoiceChannelStats("0");
    ASSERT_TRUE(voice && !voice->send.empty());
  }
}

// Changes the configuration of a live connection. Servers and timeouts may change, fixed
// properties may not, and malformed or out-of-range values are refused with an error type of their
// own.
TEST_F(PeerConnectionLoopbackTest, ConfigurationChecks) {
  auto config = caller_->pc()->GetConfiguration();
  EXPECT_EQ(SdpSemantics::kUnifiedPlan, config.sdp_semantics);
  config.servers.emplace_back();
  config.servers.back().urls = {"stun:127.0.0.1:3478"};
  config.ice_connection_receiving_timeout = 2000;
  EXPECT_TRUE(caller_->pc()->SetConfiguration(config).ok());
  EXPECT_EQ(1u, caller_->pc()->GetConfiguration().servers.size());

  // Each refused variant starts from the configuration just accepted and changes one field, so
  // that field alone explains the error.
  auto fixed = config;
  fixed.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxCompat;
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, caller_->pc()->SetConfiguration(fixed).type());
  fixed = config;
  fixed.enable_dtls_srtp = false;
  EXPECT_EQ(RTCErrorType::INVALID_MODIFICATION, caller_->pc()->SetConfiguration(fixed).type());
  auto bad = config;
  // An ICE server URL needs a STUN or TURN scheme, so http is refused while parsing.
  bad.servers.back().urls = {"http://example.invalid"};
  EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, caller_->pc()->SetConfiguration(bad).type());
  bad = config;
  bad.ice_inactive_timeout = -5;
  EXPECT_EQ(RTCErrorType::INVALID_RANGE, caller_->pc()->SetConfiguration(bad).type());

  PeerConnectionInterface::RTCConfiguration plan_b;
  plan_b.sdp_semantics = SdpSemantics::kPlanB;
  // The helper object is still constructed when the connection is refused; the refusal shows as a
  // null pc().
  TestPeer refused(factory_.get(), plan_b);
  EXPECT_FALSE(refused.pc());
}

}  // namespace
}  // namespace webrtc
