// Two peer connections of two factories on loopback, each with an application-fed audio device: what the
// streams report reaches the senders' and receivers' observers (SEI messages a frame transformer put into
// the sent H.264, first packets and frames, key-frame requests, audio levels), encoded input (H.264 pushed
// beside the encoder, Opus pushed to the sending audio streams) is decoded at the far side, and a remote
// audio track hands out its PCM while its volume sets the stream's gain.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameTransformer.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "pc/peer_connection_factory.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/buffer.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/pc/loopback_media_sources.h"

namespace webrtc {
namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = kRate / 100;

template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms = 10000) {
  // Polls every 10 ms against a monotonic clock. The call after the deadline counts a condition
  // that came true during the final sleep. The predicate runs on the test's thread while callbacks
  // may arrive on others, so it should read atomics or locked copies.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// What the device plays: the last half second, mono.
class Playout : public RemoteAudioDataObserver {
 public:
  void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                            uint64_t channels, uint32_t) override {
    // bytes_per_sample covers a whole frame across the channels, so 16-bit stereo gives 4. Another
    // sample size is dropped here, before the cast below would misread it.
    if (channels == 0 || bytes_per_sample != 2 * channels) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* samples = static_cast<const int16_t*>(data);
    for (uint64_t i = 0; i < samples_per_channel; ++i) played_.push_back(samples[i * channels]);
    if (played_.size() > kRate / 2) played_.erase(played_.begin(), played_.end() - kRate / 2);
  }
  double Rms() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (played_.empty()) return 0;
    double sum = 0;
    for (int16_t s : played_) sum += double(s) * s;
    return std::sqrt(sum / played_.size());
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> played_;
};

// PCM a remote audio track hands out.
class PcmSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
              size_t number_of_frames) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bits_per_sample != 16 || number_of_channels == 0) return;
    rate_ = sample_rate;
    const int16_t* samples = static_cast<const int16_t*>(audio_data);
    for (size_t i = 0; i < number_of_frames; ++i) pcm_.push_back(samples[i * number_of_channels]);
    if (pcm_.size() > 2 * kRate) pcm_.erase(pcm_.begin(), pcm_.end() - 2 * kRate);
    // Goes on growing while pcm_ is trimmed to 96000 samples, so a test can compare two counts to
    // learn that new audio came in.
    ++blocks_;
  }
  int blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  brisvel_test::Spectrum Spectrum() {
    std::lock_guard<std::mutex> lock(mutex_);
    return brisvel_test::Analyse(pcm_, 1, 0, rate_);
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> pcm_;
  int rate_ = kRate;
  int blocks_ = 0;
};

// Collects what a receiver reports about decoding. Callbacks and the test's thread may meet here,
// hence the atomic and the mutex; Messages() returns a copy in arrival order, so the test compares
// it without holding the lock.
class DecodeEvents : public DecoderStatsFeedback {
 public:
  void OnFirstFrameDecoded(cricket::MediaType) override { ++first_frames; }
  void OnSeiMsgReceived(std::string message) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(std::move(message));
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  std::atomic<int> first_frames{0};
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Unlike DecodeEvents this is handed over as a raw pointer, so a test must call
// SetObserver(nullptr) before its instance goes away.
class PacketEvents : public RtpReceiverObserverInterface {
 public:
  void OnFirstPacketReceived(cricket::MediaType) override { ++first_packets; }
  std::atomic<int> first_packets{0};
};

class EncoderEvents : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(unsigned int bitrate) override { last_bitrate = bitrate; }
  void OnKeyFrameRequested() override { ++key_frames; }
  std::atomic<int> key_frames{0};
  std::atomic<unsigned> last_bitrate{0};
};

// width is stored before frames is raised, so a test that has waited for the count reads a width
// already set.
class CountingSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    width = frame.width();
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
};

// One side: its own factory, device and peer connection.
struct Side {
  Side() {
    // The device gets a raw pointer to playout, which is declared first and so destroyed last,
    // after the peer, the factory and this reference to the device.
    adm = ios_adm::CustomAudioDeviceModule::Create(kRate, 1, kRate, 1, &playout);
    factory = test::CreateLoopbackFactory(adm);
    peer = std::make_unique<test::TestPeer>(factory.get(), PeerConnectionInterface::RTCConfiguration());
  }
  ~Side() { peer.reset(); }
  PeerConnection* pc() { return static_cast<PeerConnection*>(peer->pc()); }
  rtc::scoped_refptr<RtpTransceiver> Transceiver(cricket::MediaType type, size_t index = 0) {
    size_t seen = 0;
    // index counts only transceivers of the wanted type, as seen++ runs only after the type
    // matches. With video, audio, audio in the list, audio index 1 gives the third entry; too high
    // an index gives null.
    for (const auto& t : pc()->transceivers())
      if (t->media_type() == type && seen++ == index) return t;
    return nullptr;
  }
  rtc::scoped_refptr<VideoTrackSource> AddVideo() {
    auto source = VideoTrackSource::Create(false, false);
    // AddVideo and AddAudio share the tracks counter, so ids stay distinct within a side: v0, a1,
    // a2 for one video track followed by two audio tracks.
    auto added = peer->pc()->AddTrack(VideoTrack::Create("v" + std::to_string(tracks++), source), {"s"});
    EXPECT_TRUE(added.ok());
    return source;
  }
  void AddAudio() {
    auto track = AudioTrack::Create("a" + std::to_string(tracks++), LocalAudioSource::Create(cricket::AudioOptions()));
    EXPECT_TRUE(peer->pc()->AddTrack(track, {"s"}).ok());
  }

  Playout playout;
  rtc::scoped_refptr<ios_adm::CustomAudioDeviceModule> adm;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory;
  std::unique_ptr<test::TestPeer> peer;
  int tracks = 0;
};

// `a` offers (its offer as `edit` leaves it for `b`), `b` answers; both wait for the connection.
void Connect(Side* a, Side* b, std::string (*edit)(const std::string&) = nullptr) {
  auto offer = a->peer->CreateOffer();
  ASSERT_TRUE(offer.first.ok());
  ASSERT_TRUE(a->peer->SetLocal(SdpType::kOffer, offer.second).ok());
  // The SDP is passed across once and no candidate is sent separately, so it has to be read after
  // gathering; otherwise the other side could miss addresses.
  a->peer->WaitForLocalCandidates();
  const std::string sdp = a->peer->LocalSdp();
  ASSERT_TRUE(b->peer->SetRemote(SdpType::kOffer, edit ? edit(sdp) : sdp).ok());
  auto answer = b->peer->CreateAnswer();
  ASSERT_TRUE(answer.first.ok());
  ASSERT_TRUE(b->peer->SetLocal(SdpType::kAnswer, answer.second).ok());
  b->peer->WaitForLocalCandidates();
  ASSERT_TRUE(a->peer->SetRemote(SdpType::kAnswer, b->peer->LocalSdp()).ok());
  ASSERT_TRUE(a->peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
  ASSERT_TRUE(b->peer->WaitForConnection(PeerConnectionInterface::PeerConnectionState::kConnected));
}

// The access units of the H.264 fixture (SPS, PPS and SEI ride with each key frame).
std::vector<std::vector<uint8_t>> H264AccessUnits() {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/h264_320x180.h264", std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  // True once current holds a slice. Take SPS, PPS, SEI, an IDR slice, then a slice that starts a
  // picture: the first three arrive while this is false and so stay with the IDR slice; the last
  // finds it true and closes a unit of four.
  bool has_slice = false;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = nalu[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // A new picture starts at a parameter set, or at a slice whose first_mb_in_slice is 0 (the bit after
    // the NAL header is 1).
    if (has_slice && (!slice || (nalu[1] & 0x80))) {
      units.push_back(std::move(current));
      current.clear();
      has_slice = false;
    }
    // Copying from start_offset keeps the start code, so each unit stays in Annex B form.
    current.insert(current.end(), stream.data() + index.start_offset, nalu + index.payload_size);
    has_slice |= slice;
  }
  // No later NAL unit closes the last picture. Parameter sets with no slice after them are left
  // out.
  if (has_slice) units.push_back(std::move(current));
  return units;
}

TEST(MediaHooksLoopbackTest, SeiPutInByTheSendersTransformerArrivesByteExact) {
  Side a, b;
  auto source = a.AddVideo();
  Connect(&a, &b, test::PreferH264);
  auto receiver = b.Transceiver(cricket::MEDIA_TYPE_VIDEO)->internal_receiver();
  // Observers and messages are in place before the camera starts, so the test does not miss a
  // message carried by the first frames.
  rtc::scoped_refptr<DecodeEvents> decoded(new rtc::RefCountedObject<DecodeEvents>());
  receiver->SetFrameDecodedObserver(decoded);
  PacketEvents packets;
  receiver->SetObserver(&packets);

  rtc::scoped_refptr<sfuclient::FrameH264SEITransformer> sei(new sfuclient::FrameH264SEITransformer());
  a.Transceiver(cricket::MEDIA_TYPE_VIDEO)->sender()->SetEncoderToPacketizerFrameTransformer(sei);
  // The second message is 303 bytes, too long for a single SEI size byte. The third has control
  // bytes and two bytes that are not valid UTF-8, since the text must come through as raw bytes.
  const std::vector<std::string> sent = {"hello", std::string(300, 'x') + "end",
                                         "\x01\x02\x03 escapes \xff\xfe and UTF-8 \xc3\xa9"};
  for (const std::string& m : sent) {
    ASSERT_TRUE(sei->QueueSEIMessage(std::make_unique<sfuclient::SeiMsg>(
        sfuclient::SEI_PAYLOAD_TYPE_USER_DATA_UNREGISTERED, reinterpret_cast<const uint8_t*>(m.data()),
        static_cast<int32_t>(m.size()))));
  }
  test::PatternCamera camera(source.get(), 320, 180);
  ASSERT_TRUE(WaitFor([&] { return decoded->Messages().size() >= sent.size(); })) << decoded->Messages().size();
  EXPECT_EQ(decoded->Messages(), sent);
  EXPECT_EQ(sei->QueuedSEIMessages(), 0u);
  // A message is handed on as its frame arrives, which may be before the first picture is decoded.
  ASSERT_TRUE(WaitFor([&] { return decoded->first_frames.load() >= 1; }));
  // At 30 frames a second about nine more frames pass in 300 ms, time for a repeated first-frame
  // or first-packet event to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(decoded->first_frames.load(), 1);
  EXPECT_EQ(packets.first_packets.load(), 1);
  // A later observer still hears of the first frame, once.
  rtc::scoped_refptr<DecodeEvents> late(new rtc::RefCountedObject<DecodeEvents>());
  receiver->SetFrameDecodedObserver(late);
  // Checked without waiting, so the event has to be delivered before SetFrameDecodedObserver
  // returns.
  EXPECT_EQ(late->first_frames.load(), 1);
  receiver->SetFrameDecodedObserver(nullptr);
  // packets is declared after b and so destroyed before it; the receiver must let go of the
  // pointer first.
  receiver->SetObserver(nullptr);
}

TEST(MediaHooksLoopbackTest, PushedH264AndOpusAreDecodedAtTheFarSide) {
  Side a, b;
  a.AddVideo();  // Its source stays silent: the application encodes.
  a.AddAudio();
  Connect(&a, &b, test::PreferH264);
  RtpSender* video_sender = a.Transceiver(cricket::MEDIA_TYPE_VIDEO)->internal_sender();
  rtc::scoped_refptr<EncoderEvents> encoder_events(new rtc::RefCountedObject<EncoderEvents>());
  video_sender->SetEncoderStatsObserver(encoder_events);
  // A receive-only sender has no stream to push into.
  EXPECT_EQ(b.Transceiver(cricket::MEDIA_TYPE_VIDEO)->sender()->GetRtpVideoSender(), nullptr);
  EncodedImageCallback* input = video_sender->GetRtpVideoSender();
  ASSERT_NE(input, nullptr);

  RtpReceiver* video_receiver = b.Transceiver(cricket::MEDIA_TYPE_VIDEO)->internal_receiver();
  CountingSink frames;
  static_cast<VideoTrackInterface*>(video_receiver->track().get())->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
  PcmSink pcm;
  auto remote_audio = static_cast<AudioTrackInterface*>(
      b.Transceiver(cricket::MEDIA_TYPE_AUDIO)->internal_receiver()->track().get());
  remote_audio->AddSink(&pcm);

  // 20 ms Opus packets of a 440 Hz tone, as an application's own encoder makes them.
  auto opus = CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(111, SdpAudioFormat("opus", 48000, 2));
  ASSERT_TRUE(opus);
  auto* state = static_cast<PeerConnectionFactory*>(a.factory.get())->audio_state().get();
  const std::vector<std::vector<uint8_t>> units = H264AccessUnits();
  // The push loop cycles through units 0 to 7, so eight are needed.
  ASSERT_GE(units.size(), 8u);
  CodecSpecificInfo h264;
  h264.codecType = kVideoCodecH264;
  auto next = std::chrono::steady_clock::now();
  size_t tone_frame = 0;
  rtc::Buffer encoded;
  uint32_t opus_timestamp = 0;
  const size_t channels = opus->NumChannels();
  size_t blocks_in_packet = 0;
  for (int i = 0; i < 90; ++i) {  // Three seconds at 30 frames a second.
    const std::vector<uint8_t>& unit = units[i % 8];
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(unit.data(), unit.size()));
    // The frame type is set by position: units 0 and 4 go out as key frames, so the fixture must
    // have key frames there. Going from unit 7 back to 0 relies on 0 being one.
    image._frameType = i % 4 == 0 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    image._encodedWidth = 320;
    image._encodedHeight = 180;
    image.capture_time_ms_ = Clock::GetRealTimeClock()->TimeInMilliseconds();
    // RTP video runs on a 90 kHz clock, 90 ticks per millisecond; the cast keeps the low 32 bits,
    // which wrap as RTP timestamps do.
    image.SetTimestamp(static_cast<uint32_t>(image.capture_time_ms_ * 90));
    EXPECT_EQ(input->OnEncodedImage(image, &h264, nullptr).error, EncodedImageCallback::Result::OK) << i;
    // About 33 ms of audio: whole 20 ms packets as the encoder completes them.
    for (int k = 0; k < 3; ++k, tone_frame += kBlock) {
      // tone_frame carries the position across blocks and packets, so the tone has no phase jump
      // at the joins.
      const std::vector<int16_t> tone = brisvel_test::MakeTone(440.0, kRate, kBlock, channels, 8000.0, tone_frame);
      AudioEncoder::EncodedInfo info = opus->Encode(opus_timestamp, tone, &encoded);
      opus_timestamp += kBlock;
      ++blocks_in_packet;
      // The encoder returns nothing until it has a full packet. With 20 ms packets the first block
      // gives 0 bytes, the second completes a packet of 2 * 480 = 960 samples per channel, and the
      // third starts the next, so a packet can span two rounds of the outer loop.
      if (info.encoded_bytes == 0) continue;
      info.encoder_type = AudioEncoder::EncodedInfo::CodecType::kOpus;
      info.samples_per_channel = blocks_in_packet * kBlock;
      blocks_in_packet = 0;
      info.sample_rate_hz = kRate;
      EXPECT_EQ(state->SendEncodedDataToSendingStreams(encoded.data(), encoded.size(), info), 1u);
      // Encode appends to the buffer, so without this the next packet would begin with the bytes
      // of this one.
      encoded.Clear();
    }
    next += std::chrono::microseconds(1000000 / 30);
    std::this_thread::sleep_until(next);
    // About 1.5 s in, the receiver asks for a key frame. The sender's observer must have counted a
    // request by the end, which is how an application that encodes for itself can learn of one.
    if (i == 45) video_receiver->RequestKeyFrame();
  }
  EXPECT_TRUE(WaitFor([&] { return frames.frames.load() >= 60; })) << frames.frames.load();
  EXPECT_EQ(frames.width.load(), 320);
  EXPECT_GE(encoder_events->key_frames.load(), 1);
  EXPECT_GE(pcm.blocks(), 100);
  const brisvel_test::Spectrum spectrum = pcm.Spectrum();
  EXPECT_NEAR(spectrum.peak_hz, 440.0, 15.0);
  EXPECT_GT(spectrum.purity_db, 10.0);
  // pcm and frames are locals declared after b and go before it does, so both sinks are detached
  // here.
  remote_audio->RemoveSink(&pcm);
  video_sender->SetEncoderStatsObserver(nullptr);
  static_cast<VideoTrackInterface*>(video_receiver->track().get())->RemoveSink(&frames);
  // Once the section is gone, the callback refuses.
  a.pc()->Close();
  EncodedImage late;
  late.SetEncodedData(EncodedImageBuffer::Create(units[0].data(), units[0].size()));
  late._frameType = VideoFrameType::kVideoFrameKey;
  EXPECT_EQ(input->OnEncodedImage(late, &h264, nullptr).error, EncodedImageCallback::Result::ERROR_SEND_FAILED);
}

TEST(MediaHooksLoopbackTest, FirstEventsAndLevelsArriveOncePerStreamAndVolumeSetsTheGain) {
  Side a, b;
  auto source = a.AddVideo();
  a.AddAudio();
  a.AddAudio();
  Connect(&a, &b);
  std::vector<rtc::scoped_refptr<DecodeEvents>> decoded;
  std::vector<std::unique_ptr<PacketEvents>> packets;
  for (const auto& t : b.pc()->transceivers()) {
    // Entry i of decoded and of packets belongs to transceiver i. PacketEvents sits behind
    // unique_ptr because its atomic cannot be moved and the receiver's raw pointer must stay valid
    // while the vector grows.
    decoded.emplace_back(new rtc::RefCountedObject<DecodeEvents>());
    packets.push_back(std::make_unique<PacketEvents>());
    t->internal_receiver()->SetFrameDecodedObserver(decoded.back());
    t->internal_receiver()->SetObserver(packets.back().get());
  }
  ASSERT_EQ(decoded.size(), 3u);
  test::PatternCamera camera(source.get(), 320, 180);
  test::ToneMicrophone microphone(a.adm.get(), 440.0, kRate);

  auto first_audio = b.Transceiver(cricket::MEDIA_TYPE_AUDIO, 0);
  auto second_audio = b.Transceiver(cricket::MEDIA_TYPE_AUDIO, 1);
  ASSERT_TRUE(first_audio && second_audio);
  // A received level names the publishing peer of the stream's first CSRC; a direct call has none, so the
  // level comes with no identifier. Silence reads -127.
  const auto hears_tone = [](const rtc::scoped_refptr<RtpTransceiver>& t) {
    return ZRTCAudioLevelValue(t->receiver()->GetAudioLevel()) > -40;
  };
  ASSERT_TRUE(WaitFor([&] {
    return hears_tone(first_audio) && hears_tone(second_audio) &&
           std::all_of(decoded.begin(), decoded.end(), [](const auto& d) { return d->first_frames.load() > 0; });
  }));
  // Leaves half a second for a second first-frame or first-packet event to arrive before the
  // counts are checked for exactly 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i]->first_frames.load(), 1) << i;
    EXPECT_EQ(packets[i]->first_packets.load(), 1) << i;
  }
  // Each stream's level is its own: the sender's under the SSRC it sends with, the receiver's with no peer
  // named; a tone of 8000 is about -15 dBov.
  for (size_t i = 0; i < 2; ++i) {
    auto sent = a.Transceiver(cricket::MEDIA_TYPE_AUDIO, i)->sender();
    auto received = b.Transceiver(cricket::MEDIA_TYPE_AUDIO, i)->receiver();
    EXPECT_EQ(ZRTCAudioLevelId(sent->GetAudioLevel()), sent->ssrc()) << i;
    EXPECT_EQ(ZRTCAudioLevelId(received->GetAudioLevel()), 0u) << i;
    // A sine of peak 8000 has an RMS of about 5657; 20 * log10(5657 / 32768) is about -15.3,
    // inside the band of -18 to -12.
    EXPECT_NEAR(ZRTCAudioLevelValue(sent->GetAudioLevel()), -15, 3) << i;
    EXPECT_NEAR(ZRTCAudioLevelValue(received->GetAudioLevel()), -15, 3) << i;
  }
  EXPECT_NE(a.Transceiver(cricket::MEDIA_TYPE_AUDIO, 0)->sender()->ssrc(),
            a.Transceiver(cricket::MEDIA_TYPE_AUDIO, 1)->sender()->ssrc());

  // The volume of a remote track is its stream's gain; a disabled track plays nothing. Its sink still hears
  // the stream.
  auto output_level = [&](const std::string& mid) {
    // -1 stands for no statistics yet. It meets neither the == 0 nor the > 1000 checks below, so
    // missing statistics are not taken for silence.
    auto stats = b.pc()->GetVoiceChannelStats(mid);
    return stats && !stats->receive.empty() ? stats->receive[0].audio_level : -1;
  };
  const std::string mid = *first_audio->mid();
  // The tone must be audible first; otherwise the later 0 could come from a stream that had not
  // started.
  EXPECT_TRUE(WaitFor([&] { return output_level(mid) > 1000; })) << output_level(mid);
  PcmSink pcm;
  auto track = static_cast<AudioTrackInterface*>(first_audio->receiver()->track().get());
  track->AddSink(&pcm);
  track->GetSource()->SetVolume(0.0);
  EXPECT_TRUE(WaitFor([&] { return output_level(mid) == 0; })) << output_level(mid);
  // Read after the output has gone silent, so the wait below is for blocks delivered while the
  // volume is 0.
  const int blocks = pcm.blocks();
  EXPECT_TRUE(WaitFor([&] { return pcm.blocks() > blocks + 20; }));
  EXPECT_NEAR(pcm.Spectrum().peak_hz, 440.0, 15.0);
  // Full volume is restored and confirmed before the track is disabled, so that the next 0 can be
  // put down to set_enabled(false).
  track->GetSource()->SetVolume(1.0);
  EXPECT_TRUE(WaitFor([&] { return output_level(mid) > 1000; })) << output_level(mid);
  track->set_enabled(false);
  EXPECT_TRUE(WaitFor([&] { return output_level(mid) == 0; })) << output_level(mid);
  track->set_enabled(true);
  EXPECT_TRUE(WaitFor([&] { return output_level(mid) > 1000; })) << output_level(mid);
  track->RemoveSink(&pcm);
  // decoded and packets are destroyed before b, and the receivers were given raw pointers to the
  // PacketEvents, so the observers are cleared while those objects still exist.
  for (const auto& t : b.pc()->transceivers()) {
    t->internal_receiver()->SetFrameDecodedObserver(nullptr);
    t->internal_receiver()->SetObserver(nullptr);
  }
}

}  // namespace
}  // namespace webrtc
